#pragma once
// A small TCP/UDP client over WinSock with a time-out on every wait and a text log of the whole
// conversation, the SMTP command layer on it, and the lookup of a domain's mail exchanger.
#include <winsock2.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

#include "rtl/Exception.h"
#include "rtl/Object.h"

// Its message carries the socket log, so that a warning shows the whole conversation.
RTL_DECLARE_EXCEPTION(EVidedoSocketError, Exception);

class TVidedoClientSocket : public TObject {
public:
  // stream: TCP, else UDP. Nothing is connected yet.
  TVidedoClientSocket(const std::string& host, std::uint32_t timeoutMs, bool stream, std::uint16_t port);
  TVidedoClientSocket(const TVidedoClientSocket&) = delete;
  TVidedoClientSocket& operator=(const TVidedoClientSocket&) = delete;
  // Closes the socket and never raises.
  ~TVidedoClientSocket() override;

  // Resolves the host and connects within the time-out; nothing when connected.
  virtual void Connect();
  // Closes the socket and clears the log; raises when closing fails (after resetting).
  virtual void Disconnect();

  // Sends the text in chunks of at most 1024 bytes, each to its end, firing OnSent after each;
  // waits no longer than the time-out for the peer to take more. Returns the count sent.
  std::size_t SendText(const std::string& text);
  // One datagram, or what has arrived, within the time-out; "" when nothing came.
  std::string ReceiveWithin();
  // A whole reply (ESmtpReply) within one time-out; raises "Socket timeout." when it did not
  // come whole, and fails on a reply above kMaxSmtpReplySize.
  std::string WaitReply();
  // WaitReply, then whether its code (kept in LastReplyCode) is one of codes.
  bool ExpectReply(std::initializer_list<std::uint16_t> codes);
  // Sends the text (with "\r\n" unless it ends so) and expects one of codes; a mismatch raises
  // with the log as text. logText, when given, stands in the log for what was sent.
  bool SendCommand(const std::string& text, std::initializer_list<std::uint16_t> codes,
                   const std::string* logText = nullptr);
  // Fires OnError, then raises EVidedoSocketError, or EAbort when QuietErrors.
  [[noreturn]] void RaiseSocketError(const std::string& text);

  sockaddr_in Address{};
  std::string Host;
  std::uint16_t Port;
  int SocketType;
  std::uint32_t Timeout;
  bool QuietErrors = false;
  bool Connected = false;
  SOCKET Handle = INVALID_SOCKET;
  std::string Log;
  int LastReplyCode = -1;
  std::function<void(TVidedoClientSocket& sender, int code, const std::string& text)> OnError;
  std::function<void(TVidedoClientSocket& sender, long long position, long long total)> OnSent;

private:
  // Closes without raising.
  void CloseSocket();
  [[noreturn]] void RaiseWithLog(const std::string& text, const std::string& log);
  // Bytes received (0 when the peer closed), or -1 when nothing came by the deadline.
  int ReceiveSome(char* buffer, int size, std::uint64_t deadline);
  // Disconnects (the log is kept in the raised text), then raises "Error into "what": ...".
  [[noreturn]] void RaiseTransferError(const char* what, int error);
  // Waits until the socket can be read (or written): 0, or WSAETIMEDOUT when the deadline
  // passed, or the socket's error (a connect that failed).
  int WaitReady(bool write, std::uint64_t deadline);

  bool winSockStarted_ = false;
};

class TVidedoClientSMTP : public TVidedoClientSocket {
public:
  using TVidedoClientSocket::TVidedoClientSocket;
  // Connects and expects the greeting 220.
  void Connect() override;
};

// The name servers of the system in their order, then the fallback; "0.0.0.0" entries dropped.
std::vector<std::string> GetDNSServers();
// The fallback name server appended to the system's list; tests point it at a loopback fake.
void SetFallbackDNSServer(const std::string& address);
// The mail exchanger of the address's domain (the text after the first "@", else the whole
// text), asking each name server up to three times; raises EVidedoSocketError when none names one.
std::string LookupMX(const std::string& address, std::uint32_t timeoutMs);
