#pragma once
// WinInet, loaded when a web delivery first needs it, so that a program without it still starts
// and reports by mail. Internal to the web client and the uploads.
#include <windows.h>
#include <wininet.h>

#include <cstddef>
#include <functional>
#include <string>

struct TWinInet {
  decltype(&InternetOpenA) InternetOpen;
  decltype(&InternetConnectA) InternetConnect;
  decltype(&HttpOpenRequestA) HttpOpenRequest;
  decltype(&HttpAddRequestHeadersA) HttpAddRequestHeaders;
  decltype(&HttpSendRequestA) HttpSendRequest;
  decltype(&HttpSendRequestExA) HttpSendRequestEx;
  decltype(&InternetWriteFile) InternetWriteFile;
  decltype(&HttpEndRequestA) HttpEndRequest;
  decltype(&HttpQueryInfoA) HttpQueryInfo;
  decltype(&InternetCloseHandle) InternetCloseHandle;
  decltype(&InternetQueryOptionA) InternetQueryOption;
  decltype(&InternetSetOptionA) InternetSetOption;
  decltype(&FtpOpenFileA) FtpOpenFile;
  decltype(&InternetGetLastResponseInfoA) InternetGetLastResponseInfo;
  decltype(&InternetOpenUrlA) InternetOpenUrl;
  decltype(&InternetReadFile) InternetReadFile;
  decltype(&InternetGetConnectedState) InternetGetConnectedState;
};

constexpr const char* kWinInetLibrary = "wininet.dll";
// The agent every session names itself with.
constexpr const char* kWinInetAgent = "DazideRud";

// Null when the library or one of the functions is missing. The library stays loaded once found.
const TWinInet* LoadWinInet();

// The server's last response text (at most 3000 characters) when the code says the server
// refused (0 or ERROR_INTERNET_EXTENDED_ERROR), else the text of the WinInet error
// table for the code, else the system's message for it.
std::string WinInetErrorText(const TWinInet& inet, DWORD code);
// The table's text for a WinInet error code; empty for a code it does not list.
std::string WinInetTableText(DWORD code);

// A session named by the agent; through the proxy ("host:port") when one is given.
HINTERNET OpenWinInetSession(const TWinInet& inet, const std::string& proxySetting);
// Certificates of an authority nobody vouches for are taken (self-signed servers of a company).
void IgnoreUnknownCertificateAuthority(const TWinInet& inet, HINTERNET request);
// The proxy's login for the request, each part when set.
void SetProxyLogin(const TWinInet& inet, HINTERNET request, const std::string& user, const std::string& password);
// Sends the request with the body in pieces of chunkSize bytes, then ends it; progress gets the
// bytes sent after each piece. whole sends it in one call instead: a request sent in pieces
// through a proxy's tunnel never reaches the server. False with the system's error left in
// GetLastError.
bool SendRequestBody(const TWinInet& inet, HINTERNET request, const std::string& body, std::size_t chunkSize,
                     const std::function<void(std::size_t sent)>& progress, bool whole);
// The last error of a failed call; never 0, which would read as success.
DWORD FailedCallError();
// After a failed send: the refusing status a server or proxy answered with while the request
// was being sent; 0 when there is none.
DWORD RefusalStatus(const TWinInet& inet, HINTERNET request);
// The answer's status; false when it is not a number.
bool QueryStatusCode(const TWinInet& inet, HINTERNET request, DWORD& status);
std::string QueryInfoText(const TWinInet& inet, HINTERNET request, DWORD info);

// An internet handle that closes itself.
class TInternetHandle {
public:
  TInternetHandle(const TWinInet& inet, HINTERNET handle) : inet_(inet), handle_(handle) {}
  TInternetHandle(const TInternetHandle&) = delete;
  TInternetHandle& operator=(const TInternetHandle&) = delete;
  ~TInternetHandle() {
    if (handle_) inet_.InternetCloseHandle(handle_);
  }
  HINTERNET Get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }

private:
  const TWinInet& inet_;
  HINTERNET handle_;
};
