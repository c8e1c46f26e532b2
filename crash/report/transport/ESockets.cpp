/*
 * A blocking-style TCP and UDP client built on non-blocking WinSock sockets, used for the SMTP
 * conversation and for MX lookups over DNS. Connect resolves the host, connects within the
 * time-out and starts Log. SendText and ReceiveSome wait with select until a deadline; WaitReply
 * gathers a whole SMTP reply, and SendCommand sends one line and checks the reply code. Every
 * error goes through RaiseWithLog, which calls OnError and throws with the conversation in Log
 * attached. LookupMX asks each DNS server in turn over UDP.
 */
#include "crash/report/transport/ESockets.h"

#include <iphlpapi.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "crash/report/transport/EDnsMessage.h"
#include "crash/report/transport/ESmtpReply.h"
#include "rtl/Handles.h"
#include "rtl/SysError.h"

namespace {

constexpr std::size_t kSendChunk = 1024;
// A UDP receive returns one datagram, and one larger than the buffer would not be received whole.
constexpr int kReceiveBlock = 64 * 1024;  // a whole datagram of any size
constexpr std::uint16_t kDNSPort = 53;
constexpr DWORD kWinSockVersion11 = 257;

std::string& FallbackDNSServer() {
  // A function-local static, so it is set up on first use and SetFallbackDNSServer can replace it.
  static std::string address = "8.8.8.8";
  return address;
}

// Milliseconds; the 64-bit count does not wrap, so deadline comparisons hold over long uptimes.
std::uint64_t Now() { return GetTickCount64(); }

std::string Quoted(const std::string& text) { return "\"" + text + "\""; }

}  // namespace

TVidedoClientSocket::TVidedoClientSocket(const std::string& host, std::uint32_t timeoutMs, bool stream,
                                         std::uint16_t port)
    : Host(host), Port(port), SocketType(stream ? SOCK_STREAM : SOCK_DGRAM), Timeout(timeoutMs) {
  Address.sin_family = AF_INET;
}

TVidedoClientSocket::~TVidedoClientSocket() {
  CloseSocket();
  // WSACleanup runs only when this object's own WSAStartup succeeded, keeping the calls paired.
  if (winSockStarted_) WSACleanup();
}

void TVidedoClientSocket::CloseSocket() {
  if (Handle != INVALID_SOCKET) closesocket(Handle);
  Handle = INVALID_SOCKET;
  Connected = false;
}

void TVidedoClientSocket::Connect() {
  // Connecting again while connected does nothing; otherwise any old socket is closed first.
  if (Connected) return;
  if (!winSockStarted_) {
    WSADATA data;
    if (const int error = WSAStartup(kWinSockVersion11, &data))
      RaiseSocketError("Invalid socket: " + Quoted(SysErrorMessage(static_cast<std::uint32_t>(error))) + ".");
    winSockStarted_ = true;
  }
  CloseSocket();
  Handle = socket(AF_INET, SocketType, 0);
  if (Handle == INVALID_SOCKET)
    RaiseSocketError("Invalid socket: " + Quoted(SysErrorMessage(static_cast<std::uint32_t>(WSAGetLastError()))) + ".");

  // A name that does not resolve fails here: 0.0.0.0 would reach this very machine.
  in_addr address{};
  address.s_addr = inet_addr(Host.c_str());
  if (address.s_addr == INADDR_NONE && Host != "255.255.255.255") {
    const hostent* found = gethostbyname(Host.c_str());
    if (!found || found->h_addrtype != AF_INET || !found->h_addr_list[0]) {
      const int error = WSAGetLastError();
      CloseSocket();
      RaiseSocketError("Connection error: " +
                       Quoted(SysErrorMessage(static_cast<std::uint32_t>(error ? error : WSAHOST_NOT_FOUND))));
    }
    // Only the first address of the host is used.
    std::copy_n(found->h_addr_list[0], sizeof address, reinterpret_cast<char*>(&address));
  }
  Address.sin_family = AF_INET;
  Address.sin_port = htons(Port);
  Address.sin_addr = address;

  // Non-blocking from here on: every wait, the connect's too, ends with the time-out.
  u_long nonBlocking = 1;
  int error = 0;
  if (ioctlsocket(Handle, FIONBIO, &nonBlocking) == SOCKET_ERROR) error = WSAGetLastError();
  // A non-blocking connect returns WSAEWOULDBLOCK at once; being writable then means done, and
  // SO_ERROR tells whether it worked.
  if (!error && connect(Handle, reinterpret_cast<const sockaddr*>(&Address), sizeof Address) == SOCKET_ERROR) {
    error = WSAGetLastError();
    if (error == WSAEWOULDBLOCK) {
      error = WaitReady(true, Now() + Timeout);
      int socketError = 0;
      int size = sizeof socketError;
      if (!error && getsockopt(Handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socketError), &size) == 0)
        error = socketError;
    }
  }
  if (error) {
    CloseSocket();
    RaiseSocketError("Connection error: " + Quoted(SysErrorMessage(static_cast<std::uint32_t>(error))));
  }
  Connected = true;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(&Address.sin_addr);
  char text[80];
  std::snprintf(text, sizeof text, "Connected to %d.%d.%d.%d port %d\r\n", bytes[0], bytes[1], bytes[2], bytes[3],
                Port);
  // Log starts afresh with this line, and every later exchange is appended to it.
  Log = text;
}

void TVidedoClientSocket::Disconnect() {
  // Unlike CloseSocket, a failing closesocket is reported, and the address and log are cleared as
  // well.
  const int result = Handle != INVALID_SOCKET ? closesocket(Handle) : 0;
  const int error = result == SOCKET_ERROR ? WSAGetLastError() : 0;
  Handle = INVALID_SOCKET;
  Address = sockaddr_in{};
  Address.sin_family = AF_INET;
  Connected = false;
  Log.clear();
  if (result == SOCKET_ERROR)
    RaiseSocketError("Cannot close the socket: " + Quoted(SysErrorMessage(static_cast<std::uint32_t>(error))));
}

int TVidedoClientSocket::WaitReady(bool write, std::uint64_t deadline) {
  for (;;) {
    const std::uint64_t now = Now();
    // The time left is never negative: a deadline already past gives a zero wait, one last poll.
    const std::uint64_t left = deadline > now ? deadline - now : 0;
    fd_set ready, failed;
    FD_ZERO(&ready);
    FD_ZERO(&failed);
    FD_SET(Handle, &ready);
    FD_SET(Handle, &failed);
    // 2500 ms left gives 2 seconds and 500000 microseconds.
    timeval wait{static_cast<long>(left / 1000), static_cast<long>(left % 1000 * 1000)};
    // WinSock ignores the first argument. Read waits use the read set and write waits the write
    // set; both watch the exception set.
    const int n = select(0, write ? nullptr : &ready, write ? &ready : nullptr, &failed, &wait);
    if (n == SOCKET_ERROR) return WSAGetLastError();
    // A failed connect shows in the exception set only.
    if (n > 0 && FD_ISSET(Handle, &failed)) {
      int socketError = 0;
      int size = sizeof socketError;
      getsockopt(Handle, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&socketError), &size);
      return socketError ? socketError : WSAECONNREFUSED;
    }
    if (n > 0) return 0;
    // select may come back early with nothing ready; the loop then waits again for the rest.
    if (Now() >= deadline) return WSAETIMEDOUT;
  }
}

void TVidedoClientSocket::RaiseTransferError(const char* what, int error) {
  const std::string text =
      std::string("Error into ") + Quoted(what) + ": " + Quoted(SysErrorMessage(static_cast<std::uint32_t>(error)));
  // The conversation so far goes into the error before disconnecting clears it.
  const std::string log = std::move(Log);
  // The socket is closed, so Connected is false and later sends and receives return at once.
  CloseSocket();
  Address = sockaddr_in{};
  Address.sin_family = AF_INET;
  Log.clear();
  RaiseWithLog(text, log);
}

void TVidedoClientSocket::RaiseSocketError(const std::string& text) { RaiseWithLog(text, Log); }

void TVidedoClientSocket::RaiseWithLog(const std::string& text, const std::string& log) {
  // OnError sees every error first, with -1 as its code.
  if (OnError) OnError(*this, -1, text);
  // QuietErrors turns every error into an EAbort with an empty text instead.
  if (QuietErrors) throw EAbort("");
  // SendCommand passes Log itself as the text; since the log already holds it, the log alone is
  // thrown rather than the same text twice.
  throw EVidedoSocketError(log.find(text) != std::string::npos ? log : text + "\r\nSocket log:\r\n" + log);
}

std::size_t TVidedoClientSocket::SendText(const std::string& text) {
  // Nothing is sent without a connection; the 0 makes SendCommand raise its error.
  if (!Connected) return 0;
  std::size_t sent = 0;
  while (sent < text.size()) {
    const std::size_t chunkEnd = std::min(text.size(), sent + kSendChunk);
    // A chunk goes out whole: the peer may take it in pieces.
    std::uint64_t deadline = Now() + Timeout;
    while (sent < chunkEnd) {
      const int n = send(Handle, text.data() + sent, static_cast<int>(chunkEnd - sent), 0);
      if (n == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        if (error != WSAEWOULDBLOCK) RaiseTransferError("send", error);
        if (const int failure = WaitReady(true, deadline)) RaiseTransferError("send", failure);
        continue;
      }
      sent += static_cast<std::size_t>(n);
      deadline = Now() + Timeout;
    }
    // A 2500-byte text reports 1024, 2048 and 2500 of 2500.
    if (OnSent) OnSent(*this, static_cast<long long>(sent), static_cast<long long>(text.size()));
  }
  return sent;
}

// 0 means not connected or closed by the peer, -1 means a time-out, and any other error raises.
int TVidedoClientSocket::ReceiveSome(char* buffer, int size, std::uint64_t deadline) {
  for (;;) {
    if (!Connected) return 0;
    const int n = recv(Handle, buffer, size, 0);
    if (n != SOCKET_ERROR) return n;
    const int error = WSAGetLastError();
    if (error != WSAEWOULDBLOCK) RaiseTransferError("recv", error);
    const int failure = WaitReady(false, deadline);
    if (failure == WSAETIMEDOUT) return -1;
    if (failure) RaiseTransferError("recv", failure);
  }
}

std::string TVidedoClientSocket::ReceiveWithin() {
  std::string block(kReceiveBlock, '\0');
  const int n = ReceiveSome(block.data(), kReceiveBlock, Now() + Timeout);
  // A time-out and a closed connection both give an empty text.
  if (n <= 0) return "";
  block.resize(static_cast<std::size_t>(n));
  Log += block;
  return block;
}

std::string TVidedoClientSocket::WaitReply() {
  // One deadline for the whole reply, however many pieces it comes in.
  const std::uint64_t deadline = Now() + Timeout;
  std::string reply;
  char block[4096];
  while (!IsSmtpReplyComplete(reply)) {
    const int n = ReceiveSome(block, sizeof block, deadline);
    if (n < 0) RaiseSocketError("Socket timeout.");
    if (n == 0) RaiseSocketError("Connection closed by the server.");
    reply.append(block, static_cast<std::size_t>(n));
    Log.append(block, static_cast<std::size_t>(n));
    // Checked after appending, so a reply can pass the limit by up to one block before it fails.
    if (reply.size() > kMaxSmtpReplySize) RaiseSocketError("Reply too long.");
  }
  return reply;
}

bool TVidedoClientSocket::ExpectReply(std::initializer_list<std::uint16_t> codes) {
  // LastReplyCode is kept even when it is not among codes; the AUTH steps read it afterwards.
  LastReplyCode = SmtpReplyCode(WaitReply());
  return std::find(codes.begin(), codes.end(), LastReplyCode) != codes.end();
}

bool TVidedoClientSocket::SendCommand(const std::string& text, std::initializer_list<std::uint16_t> codes,
                                      const std::string* logText) {
  std::string line = text;
  // A line without a final CR LF gets one; a text already ending in CR LF, like the DATA text, is
  // sent as it is.
  if (line.size() < 2 || line.compare(line.size() - 2, 2, "\r\n") != 0) line += "\r\n";
  const bool allSent = SendText(line) == line.size();
  if (allSent) Log += logText ? *logText + "\r\n" : line;
  // The error text is the whole log, which by now holds the command (or its hidden form) and the
  // reply.
  if (!allSent || !ExpectReply(codes)) RaiseSocketError(Log);
  return true;
}

void TVidedoClientSMTP::Connect() {
  TVidedoClientSocket::Connect();
  // Any greeting other than 220 fails the connection.
  if (!ExpectReply({220})) RaiseSocketError(Log);
}

void SetFallbackDNSServer(const std::string& address) { FallbackDNSServer() = address; }

std::vector<std::string> GetDNSServers() {
  using TGetNetworkParams = DWORD(WINAPI*)(PFIXED_INFO, PULONG);
  std::vector<std::string> system;
  const TOwnedHandle<TModuleHandleTraits> library(LoadLibraryA("IPHLPAPI.DLL"));
  const auto getNetworkParams = library ? reinterpret_cast<TGetNetworkParams>(reinterpret_cast<void*>(
                                              GetProcAddress(library.Get(), "GetNetworkParams")))
                                        : nullptr;
  ULONG size = 0;
  // The first call asks only for the size; ERROR_BUFFER_OVERFLOW is its expected answer.
  if (getNetworkParams && getNetworkParams(nullptr, &size) == ERROR_BUFFER_OVERFLOW && size > 0) {
    std::vector<std::uint8_t> buffer(size);
    auto* info = reinterpret_cast<FIXED_INFO*>(buffer.data());
    if (getNetworkParams(info, &size) == ERROR_SUCCESS)
      for (const IP_ADDR_STRING* entry = &info->DnsServerList; entry; entry = entry->Next)
        system.emplace_back(entry->IpAddress.String, strnlen(entry->IpAddress.String, sizeof entry->IpAddress.String));
  }
  // The system's servers and the fallback go to DNSServerList for the final list.
  return DNSServerList(system, FallbackDNSServer());
}

std::string LookupMX(const std::string& address, std::uint32_t timeoutMs) {
  const std::size_t at = address.find('@');
  // The domain is what follows the first "@"; a text without one is taken as a domain.
  const std::string domain = at == std::string::npos ? address : address.substr(at + 1);
  const std::vector<std::uint8_t> query = BuildMXQuery(domain);
  if (!query.empty()) {
    const std::string datagram(query.begin(), query.end());
    for (const std::string& server : GetDNSServers()) {
      for (std::uint32_t attempt = 0; attempt < 3; ++attempt) {
        // Time-outs grow with each attempt: 30000 ms gives 10050, 10150 and 10250 ms.
        TVidedoClientSocket client(server, (timeoutMs + 150) / 3 + 100 * attempt, false, kDNSPort);
        client.Connect();
        // A datagram not sent whole counts as a failed attempt.
        if (client.SendText(datagram) != datagram.size()) continue;
        std::string answer;
        try {
          answer = client.ReceiveWithin();
        } catch (const EVidedoSocketError&) {
          break;  // nothing listens there (an unreachable port): the next server
        }
        if (answer.empty()) continue;  // a time-out: once more
        const std::string exchange = ParseMXAnswer(reinterpret_cast<const std::uint8_t*>(answer.data()), answer.size());
        if (!exchange.empty()) return exchange;
        break;  // an answer without an exchange: this server knows none
      }
    }
  }
  throw EVidedoSocketError("Cannot resolve the " + Quoted(domain) + " MX record.");
}

RTL_REGISTER_EXCEPTION(EVidedoSocketError, Exception);
