#pragma once
// Internal to net/: one TCP connection to an HTTP host, with a receive buffer for
// header lines. Every failure raises EHttpTransportError naming the request's URL.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "net/HttpBody.h"
#include "net/Url.h"

// Owner of one socket handle.
class TSocketHandle {
public:
  TSocketHandle() = default;
  explicit TSocketHandle(SOCKET handle) : handle_(handle) {}
  TSocketHandle(TSocketHandle&& other) noexcept : handle_(other.Release()) {}
  TSocketHandle& operator=(TSocketHandle&& other) noexcept;
  TSocketHandle(const TSocketHandle&) = delete;
  TSocketHandle& operator=(const TSocketHandle&) = delete;
  ~TSocketHandle() { Close(); }

  SOCKET Get() const { return handle_; }
  bool Valid() const { return handle_ != INVALID_SOCKET; }
  SOCKET Release();
  void Close();

private:
  SOCKET handle_ = INVALID_SOCKET;
};

// Called while a connection waits for its host, at least every kWaitSliceMs, with the
// milliseconds since the host last sent anything (or since the wait began).
using TWaitHook = std::function<void(std::int64_t idleMs)>;

class TConnection final : public TBodySource {
public:
  // The socket never blocks: every wait for the host is cut into slices of this length, so
  // that the hook can keep a window answering and close the connection.
  static constexpr int kWaitSliceMs = 100;

  // Reads give up after readTimeoutMs without data from the host, and sends after as long
  // without the host taking any (0: wait for ever).
  TConnection(std::string urlText, int readTimeoutMs, TWaitHook onWait);

  // Resolves the host and connects within connectTimeoutMs (over all its addresses).
  void Open(const THttpUrl& url, int connectTimeoutMs);
  void SendAll(const std::string& data);
  // One line without its line end; its bytes are taken from budget, and a line that
  // would exceed it fails, so a reply header cannot grow without bound.
  std::string ReadLine(std::size_t& budget, const char* whatIsTooLong) override;
  // Up to count bytes out of the receive buffer; 0 only when the host closed the connection.
  std::size_t ReadSome(char* buffer, std::size_t count) override;

  // Closes the socket at once; every later read or send fails, and so does a wait under way
  // (Close is then called from its hook).
  void Close() { socket_.Close(); }
  bool Closed() const { return !socket_.Valid(); }

  [[noreturn]] void Fail(const std::string& what) const override;

private:
  // 0 when connected by the deadline, else the WinSock error (WSAETIMEDOUT when it passed).
  int Connect(const addrinfo& address, std::uint64_t deadline);
  std::size_t Receive(char* buffer, std::size_t count);
  // Waits one slice at most, and not past the deadline, for the socket to become readable (or
  // writable); runs the hook when a slice has passed since it last ran, and fails when the
  // connection was closed meanwhile. True when the socket is ready.
  bool WaitSlice(bool write, std::uint64_t deadline);
  // When the read time-out runs out for a wait that started at tick (never when it is 0).
  std::uint64_t TimeOutAfter(std::uint64_t tick) const;

  std::string urlText_;
  int readTimeoutMs_;
  TWaitHook onWait_;
  TSocketHandle socket_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
  std::uint64_t lastData_ = 0;  // tick of the last data from the host, or of the wait's start
  std::uint64_t lastHook_ = 0;
};
