/*
 * Loads the WinInet functions by name into one TWinInet table per process and wraps the calls the
 * web uploads make: opening a session with or without a proxy, accepting unknown certificate
 * authorities, setting proxy logins, sending a request body whole or in pieces, and reading the
 * status and headers of the answer. Error codes become text in three tiers: the server's last
 * reply, then the built-in table, then the system's message. Every wrapper takes the table that
 * LoadWinInet returned, so LoadWinInet must succeed before any of them is called.
 */
#include "crash/report/transport/EWinInet.h"

#include <algorithm>
#include <cstring>

#include "rtl/SysError.h"

namespace {

// Each row: the code in five digits, a blank, the message.
constexpr const char* kWinInetErrors[] = {
    "12002 The request has timed out.",
    "12003 The server returned extended information about the error.",
    "12004 An internal error has occurred.",
    "12005 The URL is invalid.",
    "12006 The URL scheme could not be recognized or is not supported.",
    "12007 The server name could not be resolved.",
    "12013 The user name was not accepted by the FTP server.",
    "12014 The password was not accepted by the FTP server.",
    "12015 The login to the FTP server failed.",
    "12016 The requested operation is invalid.",
    "12020 The request cannot be made through a proxy.",
    "12028 The requested item could not be found.",
    "12029 The attempt to connect to the server failed.",
    "12030 The connection with the server has been terminated.",
    "12031 The connection with the server has been reset.",
    "12033 The request to the proxy was invalid.",
    "12037 The date of the server's certificate is invalid.",
    "12038 The name in the server's certificate does not match the host.",
    "12039 A redirect leads from an unsecure to a secure connection.",
    "12040 A redirect leads from a secure to an unsecure connection.",
    "12041 The content is not entirely secure.",
    "12042 Data is about to be posted to an unsecure server.",
    "12043 Data is about to be posted over an unsecure connection.",
    "12044 The server asks for a client certificate.",
    "12045 The certificate authority of the server is unknown or invalid.",
    "12052 Data posted to a secure site is redirected to an unsecure one.",
    "12055 The server's certificate has errors.",
    "12111 The FTP operation was not completed: the session was ended.",
    "12112 Passive mode is not available on the server.",
    "12133 There is no more data.",
    "12150 The requested header could not be found.",
    "12151 The server did not return any headers.",
    "12152 The server response could not be parsed.",
    "12153 The supplied header is invalid.",
    "12160 The request was not redirected.",
    "12161 A cookie of the server needs confirmation.",
    "12162 A cookie of the server was declined.",
    "12163 The connection to the Internet has been lost.",
    "12164 The server is unreachable.",
    "12165 The proxy server is unreachable.",
    "12166 The automatic proxy configuration script has an error.",
    "12167 The automatic proxy configuration script could not be downloaded.",
    "12168 The redirect needs confirmation.",
    "12169 The server's certificate is invalid.",
    "12170 The server's certificate has been revoked.",
    "12171 The function failed due to a security check.",
};

// The reply buffer holds this many characters plus one more for the terminating zero.
constexpr DWORD kMaxResponseText = 3000;

template <typename T>
bool Find(HMODULE library, const char* name, T& function) {
  // GetProcAddress returns a generic procedure pointer; passing it through void* lets it be cast
  // to the exact typed pointer held in TWinInet.
  function = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(library, name)));
  return function != nullptr;
}

bool FindAll(HMODULE library, TWinInet& inet) {
  // All the functions must be found. The && chain stops at the first name that is missing, and
  // LoadWinInet then treats the whole library as unavailable.
  return Find(library, "InternetOpenA", inet.InternetOpen) && Find(library, "InternetConnectA", inet.InternetConnect) &&
         Find(library, "HttpOpenRequestA", inet.HttpOpenRequest) &&
         Find(library, "HttpAddRequestHeadersA", inet.HttpAddRequestHeaders) &&
         Find(library, "HttpSendRequestA", inet.HttpSendRequest) &&
         Find(library, "HttpSendRequestExA", inet.HttpSendRequestEx) &&
         Find(library, "InternetWriteFile", inet.InternetWriteFile) &&
         Find(library, "HttpEndRequestA", inet.HttpEndRequest) && Find(library, "HttpQueryInfoA", inet.HttpQueryInfo) &&
         Find(library, "InternetCloseHandle", inet.InternetCloseHandle) &&
         Find(library, "InternetQueryOptionA", inet.InternetQueryOption) &&
         Find(library, "InternetSetOptionA", inet.InternetSetOption) && Find(library, "FtpOpenFileA", inet.FtpOpenFile) &&
         Find(library, "InternetGetLastResponseInfoA", inet.InternetGetLastResponseInfo) &&
         Find(library, "InternetOpenUrlA", inet.InternetOpenUrl) &&
         Find(library, "InternetReadFile", inet.InternetReadFile) &&
         Find(library, "InternetGetConnectedState", inet.InternetGetConnectedState);
}

}  // namespace

// The result is cached in function-local statics. After the first success, every call returns the
// same table without loading again. After a failure, loaded stays false, so the next call tries
// again. On success the library is never freed, so the pointers stay valid for the life of the
// process.
const TWinInet* LoadWinInet() {
  static TWinInet inet;
  static bool loaded = false;
  if (loaded) return &inet;
  HMODULE library = LoadLibraryA(kWinInetLibrary);
  if (!library) return nullptr;
  // A partly filled table is never handed out, because loaded stays false and the library is
  // released.
  if (!FindAll(library, inet)) {
    FreeLibrary(library);
    return nullptr;
  }
  loaded = true;
  return &inet;
}

std::string WinInetTableText(DWORD code) {
  const std::string key = std::to_string(code);
  for (const char* row : kWinInetErrors)
    if (std::strncmp(row, key.c_str(), 5) == 0 && key.size() == 5) return row + 6;
  return {};
}

std::string WinInetErrorText(const TWinInet& inet, DWORD code) {
  DWORD error = 0;
  char text[kMaxResponseText + 1] = {};
  DWORD length = kMaxResponseText;
  // The thread keeps the last reply of any server: only these codes say it belongs to this error.
  const bool serverSaid = code == 0 || code == ERROR_INTERNET_EXTENDED_ERROR;
  // The length reported back is clamped before the terminator is written, so a longer reply is cut
  // at 3000 characters instead of writing past the buffer.
  if (serverSaid && inet.InternetGetLastResponseInfo(&error, text, &length) && length > 0) {
    text[length < kMaxResponseText ? length : kMaxResponseText] = '\0';
    return text;
  }
  std::string tableText = WinInetTableText(code);
  // A code the table does not list falls through to the system's message for it.
  return tableText.empty() ? SysErrorMessage(code) : tableText;
}

HINTERNET OpenWinInetSession(const TWinInet& inet, const std::string& proxySetting) {
  const bool proxy = !proxySetting.empty();
  // Without a proxy setting, the session uses the system's preconfigured settings. With one, the
  // "<local>" bypass list sends host names without a dot directly instead of through the proxy.
  return inet.InternetOpen(kWinInetAgent, proxy ? INTERNET_OPEN_TYPE_PROXY : INTERNET_OPEN_TYPE_PRECONFIG,
                           proxy ? proxySetting.c_str() : nullptr, proxy ? "<local>" : nullptr, 0);
}

void IgnoreUnknownCertificateAuthority(const TWinInet& inet, HINTERNET request) {
  DWORD flags = 0;
  DWORD length = sizeof flags;
  // The current flags are read first, so that only the unknown-CA flag is added and the others are
  // kept. If the query fails, flags stays 0 and that flag alone is set.
  inet.InternetQueryOption(request, INTERNET_OPTION_SECURITY_FLAGS, &flags, &length);
  flags |= SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  inet.InternetSetOption(request, INTERNET_OPTION_SECURITY_FLAGS, &flags, sizeof flags);
}

void SetProxyLogin(const TWinInet& inet, HINTERNET request, const std::string& user, const std::string& password) {
  // The lengths passed leave out the terminating zero. An empty user or password leaves that
  // option unset.
  if (!user.empty())
    inet.InternetSetOption(request, INTERNET_OPTION_PROXY_USERNAME, const_cast<char*>(user.c_str()),
                           static_cast<DWORD>(user.size()));
  if (!password.empty())
    inet.InternetSetOption(request, INTERNET_OPTION_PROXY_PASSWORD, const_cast<char*>(password.c_str()),
                           static_cast<DWORD>(password.size()));
}

bool SendRequestBody(const TWinInet& inet, HINTERNET request, const std::string& body, std::size_t chunkSize,
                     const std::function<void(std::size_t sent)>& progress, bool whole) {
  // The single call passes the whole body, so progress is reported once, with the full size.
  if (whole) {
    if (!inet.HttpSendRequest(request, nullptr, 0, const_cast<char*>(body.data()), static_cast<DWORD>(body.size())))
      return false;
    if (progress) progress(body.size());
    return true;
  }
  INTERNET_BUFFERSA buffers{};
  buffers.dwStructSize = sizeof buffers;
  buffers.dwBufferTotal = static_cast<DWORD>(body.size());
  // HttpSendRequestEx announces the total size up front, and InternetWriteFile then streams the
  // body. For example, a 100000-byte body with chunkSize 32768 goes out as 32768, 32768, 32768 and
  // 1696 bytes, and progress receives 32768, 65536, 98304 and 100000.
  if (!inet.HttpSendRequestEx(request, &buffers, nullptr, 0, 0)) return false;
  for (std::size_t sent = 0; sent < body.size();) {
    const DWORD piece = static_cast<DWORD>(std::min(chunkSize, body.size() - sent));
    DWORD written = 0;
    if (!inet.InternetWriteFile(request, body.data() + sent, piece, &written)) return false;
    // A write that reports success with zero bytes would leave sent unchanged and loop forever. It
    // is therefore turned into a failure with an aborted-connection error.
    if (written == 0) {
      SetLastError(ERROR_INTERNET_CONNECTION_ABORTED);
      return false;
    }
    sent += written;
    if (progress) progress(sent);
  }
  // HttpEndRequest finishes the send and receives the answer, so the status can be queried only
  // after this.
  return inet.HttpEndRequest(request, nullptr, 0, 0) != FALSE;
}

bool QueryStatusCode(const TWinInet& inet, HINTERNET request, DWORD& status) {
  DWORD length = sizeof status;
  // HTTP_QUERY_FLAG_NUMBER makes WinInet write the status as a DWORD into status instead of as
  // text.
  return inet.HttpQueryInfo(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &length, nullptr) !=
         FALSE;
}

std::string QueryInfoText(const TWinInet& inet, HINTERNET request, DWORD info) {
  DWORD length = 0;
  // The first call passes no buffer only to learn the size needed. A length of 0 means the
  // information is absent.
  inet.HttpQueryInfo(request, info, nullptr, &length, nullptr);
  if (length == 0) return {};
  std::string text(length, '\0');
  if (!inet.HttpQueryInfo(request, info, text.data(), &length, nullptr)) return {};
  // After the second call, length excludes the terminating zero, so the resize drops it from the
  // string.
  text.resize(std::min<std::size_t>(length, text.size()));
  return text;
}

DWORD FailedCallError() {
  const DWORD code = GetLastError();
  // A failed call can leave the last error at 0. Mapping it to an aborted connection keeps the
  // callers' rule that 0 means sent.
  return code != 0 ? code : ERROR_INTERNET_CONNECTION_ABORTED;
}

DWORD RefusalStatus(const TWinInet& inet, HINTERNET request) {
  DWORD status = 0;
  // A 2xx status, or one that cannot be read, counts as no refusal. Any other status, such as a
  // proxy's 407, is returned as the refusal.
  if (!QueryStatusCode(inet, request, status) || (status >= 200 && status <= 299)) return 0;
  return status;
}
