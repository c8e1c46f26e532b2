#pragma once
// Internal to net/: one TCP connection to an HTTP host, with a receive buffer for
// header lines. Every failure raises EHttpTransportError naming the request's URL.
#include <winsock2.h>

#include <cstddef>
#include <string>
#include <vector>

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

class TConnection {
public:
  // Resolves the host, connects within connectTimeoutMs (over all its addresses) and makes
  // reads give up after readTimeoutMs without data (0: wait for ever).
  TConnection(const THttpUrl& url, std::string urlText, int connectTimeoutMs, int readTimeoutMs);

  void SendAll(const std::string& data);
  // One line without its line end; its bytes are taken from budget, and a line that
  // would exceed it fails, so a reply header cannot grow without bound.
  std::string ReadLine(std::size_t& budget, const char* whatIsTooLong);
  // Up to count bytes out of the receive buffer; 0 only when the host closed the connection.
  std::size_t ReadSome(char* buffer, std::size_t count);

  // Closes the socket at once; every later read or send fails.
  void Close() { socket_.Close(); }
  bool Closed() const { return !socket_.Valid(); }

  [[noreturn]] void Fail(const std::string& what) const;

private:
  std::size_t Receive(char* buffer, std::size_t count);

  std::string urlText_;
  TSocketHandle socket_;
  std::vector<char> buffer_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};
