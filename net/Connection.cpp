/*
 * Runs an HTTP connection over a non-blocking TCP socket. Open resolves the host and tries its
 * addresses under one deadline; SendAll writes a request; ReadLine and ReadSome read the reply
 * through buffer_, whose unread bytes lie between begin_ and end_. Every wait goes through
 * WaitSlice, which blocks at most kWaitSliceMs, calls the wait hook and checks Closed. lastData_
 * marks the last progress and the read time-out counts from it. Each failure throws
 * EHttpTransportError carrying the URL text.
 */
#include "net/Connection.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>

#include "net/HttpErrors.h"

namespace {
// WinSock is started once for the process and cleaned up at its end.
class TWinSockSession {
public:
  // result_ is 0 only on success, and only then is the cleanup owed.
  TWinSockSession() {
    WSADATA data;
    result_ = WSAStartup(MAKEWORD(2, 2), &data);
  }
  ~TWinSockSession() {
    if (result_ == 0) WSACleanup();
  }
  TWinSockSession(const TWinSockSession&) = delete;
  TWinSockSession& operator=(const TWinSockSession&) = delete;
  int Result() const { return result_; }

private:
  int result_;
};

// A function-local static: started on the first call and cleaned up at process end; a failed start
// is not retried, its code is returned on every call.
int StartWinSock() {
  static TWinSockSession session;
  return session.Result();
}

// Trailing CR, LF, dots and blanks are cut so the text can be followed by " (WinSock error N)";
// with no system text only "WinSock error N" remains.
std::string SocketErrorText(int code) {
  char text[256] = "";
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(code), 0, text, sizeof text, nullptr);
  while (length > 0 && (text[length - 1] == '\r' || text[length - 1] == '\n' ||
                        text[length - 1] == '.' || text[length - 1] == ' '))
    --length;
  const std::string number = "WinSock error " + std::to_string(code);
  return length == 0 ? number : std::string(text, length) + " (" + number + ")";
}

// Each receive costs a round through the system (much more under Wine than the copy out
// of this buffer), so the body is received in large blocks and handed out in pieces.
constexpr std::size_t kReceiveBufferSize = 1024 * 1024;

struct TAddressListDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// No tick count reaches this value, so a connection without a read time-out never times out.
constexpr std::uint64_t kNoDeadline = ~std::uint64_t{0};
}  // namespace

TSocketHandle& TSocketHandle::operator=(TSocketHandle&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = other.Release();
  }
  return *this;
}

SOCKET TSocketHandle::Release() {
  const SOCKET handle = handle_;
  handle_ = INVALID_SOCKET;
  return handle;
}

void TSocketHandle::Close() {
  if (Valid()) closesocket(Release());
}

// A negative read time-out becomes 0, which TimeOutAfter treats as none.
TConnection::TConnection(std::string urlText, int readTimeoutMs, TWaitHook onWait)
    : urlText_(std::move(urlText)),
      readTimeoutMs_(std::max(readTimeoutMs, 0)),
      onWait_(std::move(onWait)),
      buffer_(kReceiveBufferSize) {}

void TConnection::Open(const THttpUrl& url, int connectTimeoutMs) {
  // Fail throws, so each failing check ends Open.
  if (const int error = StartWinSock()) Fail("WinSock could not start: " + SocketErrorText(error));

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (const int error = getaddrinfo(url.host.c_str(), std::to_string(url.port).c_str(), &hints, &found))
    Fail("Could not resolve " + url.host + ": " + SocketErrorText(error));
  const std::unique_ptr<addrinfo, TAddressListDeleter> addresses(found);

  // One time limit for all addresses of the host together.
  lastData_ = lastHook_ = GetTickCount64();
  // A connect time-out of zero or less still gives 1 ms.
  const std::uint64_t deadline = lastData_ + static_cast<std::uint64_t>(std::max(connectTimeoutMs, 1));
  // Reported when the host resolves to an empty list.
  int lastError = WSAHOST_NOT_FOUND;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    if (GetTickCount64() >= deadline) {
      lastError = WSAETIMEDOUT;
      break;
    }
    socket_ = TSocketHandle(::socket(address->ai_family, address->ai_socktype, address->ai_protocol));
    if (!socket_.Valid()) {
      lastError = WSAGetLastError();
      continue;
    }
    lastError = Connect(*address, deadline);
    // The connected socket stays in socket_, still non-blocking.
    if (lastError == 0) return;
    socket_.Close();
  }
  Fail("Could not connect to " + url.HostHeader() + ": " + SocketErrorText(lastError));
}

// Returns 0 or a WinSock error code. The socket is made non-blocking here and stays so; SendAll
// and Receive depend on WSAEWOULDBLOCK.
int TConnection::Connect(const addrinfo& address, std::uint64_t deadline) {
  u_long nonBlocking = 1;
  if (ioctlsocket(socket_.Get(), FIONBIO, &nonBlocking) == SOCKET_ERROR) return WSAGetLastError();
  if (connect(socket_.Get(), address.ai_addr, static_cast<int>(address.ai_addrlen)) != SOCKET_ERROR) return 0;
  const int error = WSAGetLastError();
  if (error != WSAEWOULDBLOCK) return error;
  // WaitSlice throws on a failed select or when Closed reports true, so those end the attempt too.
  while (!WaitSlice(true, deadline))
    if (GetTickCount64() >= deadline) return WSAETIMEDOUT;
  int socketError = 0;
  int size = sizeof socketError;
  if (getsockopt(socket_.Get(), SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socketError), &size) == SOCKET_ERROR)
    return WSAGetLastError();
  if (socketError != 0) return socketError;
  // Writable means connected; a failed attempt shows only in the exception set.
  fd_set failed;
  FD_ZERO(&failed);
  FD_SET(socket_.Get(), &failed);
  timeval none{0, 0};
  return select(0, nullptr, nullptr, &failed, &none) > 0 ? WSAECONNREFUSED : 0;
}

// Waits until the socket is ready, has failed, or the slice or deadline ends, whichever is first:
// a deadline 30 ms away and a longer slice wait 30 ms. The hook runs at most once per slice length
// and gets the milliseconds since data last moved. True when select reported the socket.
bool TConnection::WaitSlice(bool write, std::uint64_t deadline) {
  const std::uint64_t now = GetTickCount64();
  const std::uint64_t ms = std::min<std::uint64_t>(kWaitSliceMs, deadline > now ? deadline - now : 0);
  fd_set ready;
  fd_set failed;
  FD_ZERO(&ready);
  FD_ZERO(&failed);
  FD_SET(socket_.Get(), &ready);
  FD_SET(socket_.Get(), &failed);
  timeval wait{0, static_cast<long>(ms * 1000)};
  const int n = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &wait);
  if (n == SOCKET_ERROR) Fail("Waiting for the host failed: " + SocketErrorText(WSAGetLastError()));
  const std::uint64_t after = GetTickCount64();
  if (onWait_ && after - lastHook_ >= kWaitSliceMs) {
    lastHook_ = after;
    onWait_(static_cast<std::int64_t>(after - lastData_));
  }
  if (Closed()) Fail("Disconnected while waiting for the host");
  return n > 0;
}

std::uint64_t TConnection::TimeOutAfter(std::uint64_t tick) const {
  return readTimeoutMs_ > 0 ? tick + static_cast<std::uint64_t>(readTimeoutMs_) : kNoDeadline;
}

void TConnection::Fail(const std::string& what) const { throw EHttpTransportError(what, urlText_); }

// The deadline restarts after every accepted piece, so the read time-out bounds one stall, not the
// whole send.
void TConnection::SendAll(const std::string& data) {
  std::size_t sent = 0;
  std::uint64_t deadline = TimeOutAfter(GetTickCount64());
  while (sent < data.size()) {
    if (Closed()) Fail("Disconnected during the request");
    const int count = static_cast<int>(std::min<std::size_t>(data.size() - sent, INT_MAX));
    const int n = send(socket_.Get(), data.data() + sent, count, 0);
    if (n == SOCKET_ERROR) {
      const int error = WSAGetLastError();
      if (error != WSAEWOULDBLOCK) Fail("Sending the request failed: " + SocketErrorText(error));
      if (GetTickCount64() >= deadline) Fail("The host took nothing within the read time-out");
      WaitSlice(true, deadline);
      continue;
    }
    sent += static_cast<std::size_t>(n);
    deadline = TimeOutAfter(GetTickCount64());
  }
  // The host's silence counts from the end of the request.
  lastData_ = GetTickCount64();
}

// Returns as soon as any bytes arrive, or 0 when the host closed the connection. The time-out
// counts from lastData_, the end of the request or the last bytes received.
std::size_t TConnection::Receive(char* buffer, std::size_t count) {
  for (;;) {
    if (Closed()) Fail("Disconnected during the transfer");
    const int n = recv(socket_.Get(), buffer, static_cast<int>(std::min<std::size_t>(count, INT_MAX)), 0);
    if (n != SOCKET_ERROR) {
      lastData_ = GetTickCount64();
      return static_cast<std::size_t>(n);
    }
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) Fail("Receiving failed: " + SocketErrorText(error));
    const std::uint64_t deadline = TimeOutAfter(lastData_);
    if (GetTickCount64() >= deadline) Fail("The host sent nothing within the read time-out");
    WaitSlice(false, deadline);
  }
}
// budget is spent across calls: each line uses its bytes including the line end, e.g. budget 10
// and "abc\r\n" return "abc" and leave 5. The buffer is compacted before growing and doubles only
// when full.
std::string TConnection::ReadLine(std::size_t& budget, const char* whatIsTooLong) {
  for (;;) {
    const char* first = buffer_.data() + begin_;
    const char* last = buffer_.data() + end_;
    const char* lineEnd = std::find(first, last, '\n');
    if (lineEnd != last) {
      const auto used = static_cast<std::size_t>(lineEnd - first) + 1;
      if (used > budget) Fail(whatIsTooLong);
      budget -= used;
      std::string line(first, lineEnd);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      begin_ += used;
      return line;
    }
    // Unread bytes already at the budget mean no line end can fit in it.
    if (end_ - begin_ >= budget) Fail(whatIsTooLong);
    if (begin_ > 0) {
      std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
      end_ -= begin_;
      begin_ = 0;
    }
    if (end_ == buffer_.size()) buffer_.resize(buffer_.size() * 2);
    const std::size_t n = Receive(buffer_.data() + end_, buffer_.size() - end_);
    if (n == 0) Fail("The host closed the connection before the reply was complete");
    end_ += n;
  }
}

// Hands out buffered bytes first and receives only when none are left, filling the whole buffer in
// one call; returns at most count bytes, and 0 when the host closed the connection with nothing
// buffered.
std::size_t TConnection::ReadSome(char* buffer, std::size_t count) {
  if (Closed()) Fail("Disconnected during the transfer");
  if (begin_ == end_) {
    begin_ = 0;
    end_ = Receive(buffer_.data(), buffer_.size());
  }
  const std::size_t n = std::min(count, end_ - begin_);
  std::memcpy(buffer, buffer_.data() + begin_, n);
  begin_ += n;
  return n;
}
