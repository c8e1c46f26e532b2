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

int StartWinSock() {
  static TWinSockSession session;
  return session.Result();
}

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

// 0 when connected, else the WinSock error (WSAETIMEDOUT when the time ran out).
int ConnectWithin(SOCKET socket, const addrinfo& address, int timeoutMs) {
  u_long nonBlocking = 1;
  if (ioctlsocket(socket, FIONBIO, &nonBlocking) == SOCKET_ERROR) return WSAGetLastError();
  if (connect(socket, address.ai_addr, static_cast<int>(address.ai_addrlen)) == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) return error;
    fd_set writable;
    fd_set failed;
    FD_ZERO(&writable);
    FD_ZERO(&failed);
    FD_SET(socket, &writable);
    FD_SET(socket, &failed);
    timeval wait{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    const int ready = select(0, nullptr, &writable, &failed, &wait);
    if (ready == 0) return WSAETIMEDOUT;
    if (ready == SOCKET_ERROR) return WSAGetLastError();
    int socketError = 0;
    int size = sizeof socketError;
    if (getsockopt(socket, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socketError), &size) ==
        SOCKET_ERROR)
      return WSAGetLastError();
    if (socketError != 0) return socketError;
    if (FD_ISSET(socket, &failed)) return WSAECONNREFUSED;
  }
  u_long blocking = 0;
  if (ioctlsocket(socket, FIONBIO, &blocking) == SOCKET_ERROR) return WSAGetLastError();
  return 0;
}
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

TConnection::TConnection(const THttpUrl& url, std::string urlText, int connectTimeoutMs,
                         int readTimeoutMs)
    : urlText_(std::move(urlText)), buffer_(kReceiveBufferSize) {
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
  const ULONGLONG deadline = GetTickCount64() + static_cast<ULONGLONG>(std::max(connectTimeoutMs, 1));
  int lastError = WSAHOST_NOT_FOUND;
  for (const addrinfo* address = found; address != nullptr; address = address->ai_next) {
    const ULONGLONG now = GetTickCount64();
    if (now >= deadline) {
      lastError = WSAETIMEDOUT;
      break;
    }
    TSocketHandle socket(::socket(address->ai_family, address->ai_socktype, address->ai_protocol));
    if (!socket.Valid()) {
      lastError = WSAGetLastError();
      continue;
    }
    lastError = ConnectWithin(socket.Get(), *address, static_cast<int>(deadline - now));
    if (lastError == 0) {
      socket_ = std::move(socket);
      break;
    }
  }
  if (!socket_.Valid())
    Fail("Could not connect to " + url.HostHeader() + ": " + SocketErrorText(lastError));

  const DWORD timeout = static_cast<DWORD>(std::max(readTimeoutMs, 0));
  setsockopt(socket_.Get(), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
             sizeof timeout);
  setsockopt(socket_.Get(), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout),
             sizeof timeout);
}

void TConnection::Fail(const std::string& what) const { throw EHttpTransportError(what, urlText_); }

void TConnection::SendAll(const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    if (Closed()) Fail("Disconnected during the request");
    const int count = static_cast<int>(std::min<std::size_t>(data.size() - sent, INT_MAX));
    const int n = send(socket_.Get(), data.data() + sent, count, 0);
    if (n == SOCKET_ERROR) Fail("Sending the request failed: " + SocketErrorText(WSAGetLastError()));
    sent += static_cast<std::size_t>(n);
  }
}

std::size_t TConnection::Receive(char* buffer, std::size_t count) {
  if (Closed()) Fail("Disconnected during the transfer");
  const int n = recv(socket_.Get(), buffer, static_cast<int>(std::min<std::size_t>(count, INT_MAX)), 0);
  if (n == SOCKET_ERROR) {
    const int error = WSAGetLastError();
    if (error == WSAETIMEDOUT) Fail("The host sent nothing within the read time-out");
    Fail("Receiving failed: " + SocketErrorText(error));
  }
  return static_cast<std::size_t>(n);
}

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
