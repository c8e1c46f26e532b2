#pragma once
// A small HTTP/1.1 client: HEAD for a file's size, GET into a stream with work events,
// and Disconnect from inside those events. One connection per request, no proxy, no
// redirects (a 3xx reply is an error status). Failures raise EHttpProtocolError or
// EHttpTransportError (net/HttpErrors.h).
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/HttpErrors.h"
#include "rtl/Streams.h"

class TConnection;
class THttpClient;
struct THttpReplyHead;

// While a request waits for its host: the client, and the milliseconds since the host last
// sent anything (since the wait began when it sent nothing yet).
using THttpWaitEvent = std::function<void(THttpClient& Sender, std::int64_t idleMs)>;

class THttpClient {
public:
  THttpClient();
  ~THttpClient();
  THttpClient(const THttpClient&) = delete;
  THttpClient& operator=(const THttpClient&) = delete;

  // The reply's Content-Length, or -1 when it sends none; lengths beyond the 32-bit range
  // give the largest 32-bit value, so that a huge file still counts as present.
  std::int32_t Head(const std::string& url);
  // Writes the body into target in pieces of 64 KiB, with the work events.
  void Get(const std::string& url, TStream& target);
  // Closes the connection of the running request, if any. Called from a work event, it
  // makes the transfer fail as soon as the event returns; nothing more is read or written.
  void Disconnect();

  // Before the body: its expected size (the Content-Length, 0 when unknown).
  std::function<void(std::int64_t countMax)> OnWorkBegin;
  // After each piece written to the stream: the bytes written so far.
  std::function<void(std::int64_t count)> OnWork;
  // After the body, also when it failed.
  std::function<void()> OnWorkEnd;
  // At least every tenth of a second while connecting or while no data arrives, however long
  // the host keeps silent; Disconnect from here ends the request at once.
  THttpWaitEvent OnWait;

  int ConnectTimeout = 15000;  // milliseconds, for all addresses of the host together
  int ReadTimeout = 60000;     // milliseconds without any data from the host; 0 waits for ever

private:
  THttpReplyHead Request(const char* method, const std::string& url);
  void ReadBody(const THttpReplyHead& head, TStream& target);

  std::unique_ptr<TConnection> connection_;  // set while a request runs
};
