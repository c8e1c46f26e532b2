#pragma once
// WinInet, loaded when a web delivery first needs it, so that a program without it still starts
// and reports by mail. Internal to the web client and the uploads.
#include <windows.h>
#include <wininet.h>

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

// The server's last response text (at most 3000 characters), else the text of the WinInet error
// table for the code, else the system's message for it.
std::string WinInetErrorText(const TWinInet& inet, DWORD code);
// The table's text for a WinInet error code; empty for a code it does not list.
std::string WinInetTableText(DWORD code);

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
