/*
 * Runs one request at a time, each on a fresh TConnection. Head and Get guard the request with a
 * TRequestScope. Request connects, sends the request and reads the reply header past any interim
 * replies. ReadBody then copies the body in pieces to the stream between the work events.
 * connection_ is set only while a request runs; Disconnect closes it, and the scope checks it to
 * refuse a second request.
 */
#include "net/HttpClient.h"

#include <exception>
#include <limits>
#include <vector>

#include "net/Connection.h"
#include "net/HttpBody.h"
#include "net/HttpReply.h"
#include "net/Url.h"

namespace {
constexpr std::size_t kMaxReplyHeader = 64 * 1024;  // status lines and fields of one reply, 1xx included
constexpr std::size_t kPieceSize = 64 * 1024;

// One request at a time per client: an event handler that started a request of its own
// would pull the running one's connection from under it. The connection ends however
// the request ends.
class TRequestScope {
public:
  TRequestScope(std::unique_ptr<TConnection>& connection, const std::string& url)
      : connection_(connection) {
    // When this throws, the object was never built, so its destructor does not run and the running
    // request keeps its connection.
    if (connection_) throw EHttpTransportError("Another request of this client is still running", url);
  }
  // Resetting here also drops the connection when Request or ReadBody throws.
  ~TRequestScope() { connection_.reset(); }
  TRequestScope(const TRequestScope&) = delete;
  TRequestScope& operator=(const TRequestScope&) = delete;

private:
  std::unique_ptr<TConnection>& connection_;
};
}  // namespace

THttpClient::THttpClient() = default;
THttpClient::~THttpClient() = default;

THttpReplyHead THttpClient::Request(const char* method, const std::string& url) {
  const THttpUrl parts = ParseHttpUrl(url);
  // The hook passes this client to OnWait, so a handler can call Disconnect, which closes
  // connection_ while the wait is under way.
  connection_ = std::make_unique<TConnection>(url, ReadTimeout, [this](std::int64_t idleMs) {
    if (OnWait) OnWait(*this, idleMs);
  });
  connection_->Open(parts, ConnectTimeout);
  // Connection: close makes the host end the connection after the reply, which an until-close body
  // relies on; identity asks for the body without a content coding.
  connection_->SendAll(std::string(method) + " " + parts.target + " HTTP/1.1\r\n" +
                       "Host: " + parts.HostHeader() + "\r\n" +
                       "Accept: */*\r\n"
                       "Accept-Encoding: identity\r\n"
                       "Connection: close\r\n\r\n");

  THttpReplyHead head;
  std::size_t budget = kMaxReplyHeader;
  constexpr char kTooLarge[] = "Reply header too large";
  do {  // interim 1xx replies are read and passed over
    // The budget is shared by all interim replies and the final one. ParseStatusLine clears head,
    // so fields of a 1xx reply are not kept.
    if (!ParseStatusLine(connection_->ReadLine(budget, kTooLarge), head))
      connection_->Fail("Not an HTTP reply");
    for (std::string field; !(field = connection_->ReadLine(budget, kTooLarge)).empty();)
      if (!ApplyHeaderField(field, head)) connection_->Fail("Malformed reply header: " + field);
  } while (head.status < 200);
  if (head.status >= 300) throw EHttpProtocolError(head.status, head.statusLine, url);
  return head;
}

std::int32_t THttpClient::Head(const std::string& url) {
  TRequestScope scope(connection_, url);
  const THttpReplyHead head = Request("HEAD", url);
  // With a Transfer-Encoding the Content-Length does not give the body's size, so no size is
  // reported.
  if (!head.contentLength || head.hasTransferEncoding) return -1;
  return static_cast<std::int32_t>(
      std::min<std::int64_t>(*head.contentLength, std::numeric_limits<std::int32_t>::max()));
}

void THttpClient::Get(const std::string& url, TStream& target) {
  TRequestScope scope(connection_, url);
  ReadBody(Request("GET", url), target);
}

void THttpClient::ReadBody(const THttpReplyHead& head, TStream& target) {
  const TBodyFraming framing = BodyFraming(head, false);
  const std::int64_t expected = framing == TBodyFraming::Length ? *head.contentLength : 0;
  THttpBodyReader body(*connection_, framing, expected);
  std::vector<char> piece(kPieceSize);

  if (OnWorkBegin) OnWorkBegin(expected);
  std::exception_ptr failure;
  try {
    std::int64_t count = 0;
    for (bool ended = false; !ended;) {
      std::size_t filled = 0;
      // A piece is filled completely before it is written unless the body ends, so every write but
      // the last is 64 KiB.
      while (filled < piece.size()) {
        const std::size_t n = body.Read(piece.data() + filled, piece.size() - filled);
        if (n == 0) {
          ended = true;
          break;
        }
        filled += n;
      }
      if (filled == 0) break;
      target.WriteBuffer(piece.data(), static_cast<std::int32_t>(filled));
      count += static_cast<std::int64_t>(filled);
      if (OnWork) OnWork(count);
      // Checked after OnWork, so a Disconnect from that event stops the transfer before another
      // read.
      if (connection_->Closed()) connection_->Fail("Disconnected during the transfer");
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // The end event comes in every case; should it raise, its exception is the one passed on.
  if (OnWorkEnd) OnWorkEnd();
  if (failure) std::rethrow_exception(failure);
}

void THttpClient::Disconnect() {
  if (connection_) connection_->Close();
}
