/*
 * Uploads report files to a server, either as one multipart HTTP POST or as FTP stores one file at
 * a time, through WinInet loaded at run time and behind one process-wide proxy. Both functions
 * read every file into memory before connecting, and report progress in stages: 0 once the bytes
 * are known, 1 once connected, and 2 with the running byte count. They return 0 on success, -1
 * when WinInet cannot be loaded, and otherwise a WinInet or Win32 code, an HTTP status or an FTP
 * reply code. Most failure paths fill errorText with the reason.
 */
#include "crash/report/transport/EWebUpload.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "crash/report/transport/EWinInet.h"
#include "rtl/Exception.h"
#include "rtl/FileNames.h"
#include "rtl/FileStream.h"
#include "rtl/Files.h"

namespace {

constexpr DWORD kUploadFlags = 0x8468C200;
constexpr DWORD kSecureUploadFlags = 0x84E8F200;
constexpr std::size_t kUploadChunk = 1024;
constexpr int kWinInetMissing = -1;
constexpr int kStatusNotANumber = 0x7FFFFFFF;

// A function-local static, so the proxy exists on first use; SetUploadProxy writes it and both
// uploads read it.
THttpAddress& ProcessProxy() {
  static THttpAddress proxy;
  return proxy;
}

// An empty host means a direct connection, so no proxy setting is passed to the session.
std::string ProxySetting() { return ProcessProxy().Host.empty() ? "" : ProxySettingText(ProcessProxy()); }

// With names {"a.zip"} and files {x, y}, index 0 gives "a.zip" and index 1 gives
// ExtractFileName(y).
std::string NameAt(const std::vector<std::string>& names, std::size_t index, const std::string& file) {
  return index < names.size() && !names[index].empty() ? names[index] : ExtractFileName(file);
}

// A failed WinInet call: its code, and the server's or the table's text unless one is set.
int Failure(const TWinInet& inet, std::string& errorText) {
  const DWORD code = FailedCallError();
  // Only fills an empty errorText, so a text set earlier is kept.
  if (errorText.empty()) errorText = WinInetErrorText(inet, code);
  return static_cast<int>(code);
}

// The server's last reply ("550 Permission denied."), as WinInet keeps it.
std::string LastReply(const TWinInet& inet) {
  DWORD error = 0;
  char text[1024] = {};
  // One byte is held back so the buffer stays terminated, and the min below guards against a
  // length reported beyond the buffer.
  DWORD length = sizeof text - 1;
  if (!inet.InternetGetLastResponseInfo(&error, text, &length)) return {};
  std::string reply(text, std::min<DWORD>(length, sizeof text - 1));
  // A reply of several lines ends with its last one, which carries the final code.
  while (!reply.empty() && (reply.back() == '\r' || reply.back() == '\n')) reply.pop_back();
  // "250-Hello\r\n250 Done\r\n" is trimmed to "250-Hello\r\n250 Done" and gives "250 Done".
  const std::size_t lastLine = reply.find_last_of('\n');
  return lastLine == std::string::npos ? reply : reply.substr(lastLine + 1);
}

int ReplyCode(const std::string& reply) {
  // Three leading digits are required: "550 Denied" gives 550, while "OK" and "12" give 0. For an
  // all-digit reply find_first_not_of returns npos, which passes the test.
  if (reply.size() < 3 || reply.find_first_not_of("0123456789") < 3) return 0;
  return std::atoi(reply.substr(0, 3).c_str());
}

// A refused FTP command: WinInet may leave no error of its own, the server's reply says it all.
int FtpRefusal(const TWinInet& inet, std::string& errorText) {
  // Read first, because LastReply makes further WinInet calls that can replace the last error.
  const DWORD code = GetLastError();
  if (code != 0 && code != ERROR_INTERNET_EXTENDED_ERROR) {
    if (errorText.empty()) errorText = WinInetErrorText(inet, code);
    return static_cast<int>(code);
  }
  const std::string reply = LastReply(inet);
  if (errorText.empty()) errorText = reply.empty() ? WinInetErrorText(inet, code) : reply;
  const int replyCode = ReplyCode(reply);
  // A reply of "550 Permission denied." returns 550 with that text; a reply without a code falls
  // back to ERROR_INTERNET_EXTENDED_ERROR.
  return replyCode != 0 ? replyCode : ERROR_INTERNET_EXTENDED_ERROR;
}

// The server answered the request for passive mode as one it does not know.
bool PassiveModeRefused(const TWinInet& inet) {
  const int code = ReplyCode(LastReply(inet));
  return GetLastError() == ERROR_FTP_NO_PASSIVE_MODE || code == 500 || code == 502;
}

// Stores one file; 0 when the server confirmed it.
int StoreFile(const TWinInet& inet, HINTERNET connection, const std::string& remote, const std::string& bytes,
              std::int64_t total, std::int64_t& sent, const TUploadProgress& progress, std::string& errorText) {
  HINTERNET file = inet.FtpOpenFile(connection, remote.c_str(), GENERIC_WRITE, FTP_TRANSFER_TYPE_BINARY, 0);
  if (!file) return FtpRefusal(inet, errorText);
  for (std::size_t done = 0; done < bytes.size();) {
    const DWORD piece = static_cast<DWORD>(std::min(kUploadChunk, bytes.size() - done));
    DWORD written = 0;
    // A write that reports 0 bytes counts as a failure, since done would never advance and the
    // loop would not end.
    if (!inet.InternetWriteFile(file, bytes.data() + done, piece, &written) || written == 0) {
      const int code = FtpRefusal(inet, errorText);
      inet.InternetCloseHandle(file);
      return code;
    }
    done += written;
    // sent runs across all files, so progress stage 2 counts against the total of the whole
    // upload.
    sent += written;
    if (progress) progress(2, total, sent);
  }
  if (!inet.InternetCloseHandle(file)) return FtpRefusal(inet, errorText);
  // Only the server's word after the transfer says the file is complete there.
  const std::string reply = LastReply(inet);
  const int code = ReplyCode(reply);
  // Only these two codes count as confirmation; any other reply is returned with the reply as the
  // text.
  if (code == 226 || code == 250) return 0;
  if (errorText.empty()) errorText = reply;
  return code != 0 ? code : ERROR_INTERNET_EXTENDED_ERROR;
}

}  // namespace

void SetUploadProxy(const THttpAddress& proxy) { ProcessProxy() = proxy; }

const THttpAddress& UploadProxy() { return ProcessProxy(); }

int UploadByHTTP(const std::string& host, const std::string& user, const std::string& password, std::string& errorText,
                 const TUploadProgress& progress, const std::vector<std::string>& fields,
                 const std::vector<std::string>& files, const std::vector<std::string>& names, bool https,
                 std::uint16_t port, const std::string& path) {
  const TWinInet* inet = LoadWinInet();
  if (!inet) return kWinInetMissing;
  const std::string boundary = NewMultipartBoundary();
  std::string body;
  for (const std::string& field : fields) {
    // A field "os=Win" posts os with the value Win; a field without '=' posts the whole text as
    // the name with an empty value.
    const std::size_t equals = field.find('=');
    body += MultipartFieldHead(boundary, field.substr(0, equals)) +
            (equals == std::string::npos ? "" : field.substr(equals + 1)) + "\r\n";
  }
  try {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!FileExists(files[i])) continue;
      // Part names follow the index in files, so a missing file leaves a gap (el_upload_file_0,
      // then el_upload_file_2).
      body += MultipartFileHead(boundary, "el_upload_file_" + std::to_string(i), NameAt(names, i, files[i])) +
              ReadWholeFile(files[i]) + "\r\n";
    }
  } catch (const Exception& e) {
    errorText = e.Message();
    // A file that cannot be read ends the upload before any connection is made.
    return static_cast<int>(ERROR_READ_FAULT);
  }
  body += MultipartEnd(boundary);
  const auto total = static_cast<std::int64_t>(body.size());
  if (progress) progress(0, total, 0);

  const TInternetHandle session(*inet, OpenWinInetSession(*inet, ProxySetting()));
  if (!session) return Failure(*inet, errorText);
  const TInternetHandle connection(
      *inet, inet->InternetConnect(session.Get(), host.c_str(), port, nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0));
  if (!connection) return Failure(*inet, errorText);
  if (progress) progress(1, total, 0);
  const TInternetHandle request(*inet, inet->HttpOpenRequest(connection.Get(), "POST", path.c_str(), nullptr, nullptr,
                                                             nullptr, https ? kSecureUploadFlags : kUploadFlags, 0));
  if (!request) return Failure(*inet, errorText);
  if (https) IgnoreUnknownCertificateAuthority(*inet, request.Get());
  std::string headers = MultipartContentType(boundary) + "\r\n" + BasicAuthorization(user, password);
  // The proxy credentials header is added only when a proxy is set.
  if (!ProcessProxy().Host.empty()) headers += ProxyAuthorization(ProcessProxy().User, ProcessProxy().Password);
  if (!inet->HttpAddRequestHeaders(request.Get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                   HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE))
    return Failure(*inet, errorText);
  SetProxyLogin(*inet, request.Get(), ProcessProxy().User, ProcessProxy().Password);
  const auto sending = [&](std::size_t sent) {
    if (progress) progress(2, total, static_cast<std::int64_t>(sent));
  };
  if (!SendRequestBody(*inet, request.Get(), body, kUploadChunk, sending, https && !ProcessProxy().Host.empty())) {
    const DWORD code = FailedCallError();
    const DWORD refusal = RefusalStatus(*inet, request.Get());
    if (refusal == 0) {
      // The send call's error is put back before Failure reads it, since RefusalStatus's own calls
      // may have replaced it.
      SetLastError(code);
      return Failure(*inet, errorText);
    }
    errorText = QueryInfoText(*inet, request.Get(), HTTP_QUERY_STATUS_TEXT);
    return static_cast<int>(refusal);
  }
  DWORD status = 0;
  // A status of 0 is no answer at all (a proxy that hung up), never a success.
  if (!QueryStatusCode(*inet, request.Get(), status) || status == 0) return kStatusNotANumber;
  // Whatever page a refusal comes with, only a success status means the server took the report.
  if (status >= 200 && status <= 299) return 0;
  errorText = QueryInfoText(*inet, request.Get(), HTTP_QUERY_STATUS_TEXT);
  return static_cast<int>(status);
}

int UploadByFTP(const std::string& host, const std::string& folder, const std::string& user, std::string& errorText,
                const TUploadProgress& progress, const std::vector<std::string>& names,
                const std::vector<std::string>& files, std::uint16_t port, const std::string& password) {
  // With no files there is nothing to send, so 0 is returned before WinInet is even loaded.
  if (files.empty()) return 0;
  const TWinInet* inet = LoadWinInet();
  if (!inet) return kWinInetMissing;
  // Read before connecting: a file that cannot be read ends the upload before it starts.
  std::vector<std::pair<std::string, std::string>> stored;
  std::int64_t total = 0;
  try {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (!FileExists(files[i])) continue;
      stored.emplace_back(NameAt(names, i, files[i]), ReadWholeFile(files[i]));
      // total counts only the files that exist, so skipped files do not skew the progress.
      total += static_cast<std::int64_t>(stored.back().second.size());
    }
  } catch (const Exception& e) {
    errorText = e.Message();
    return static_cast<int>(ERROR_READ_FAULT);
  }
  if (progress) progress(0, total, 0);
  const TInternetHandle session(*inet, OpenWinInetSession(*inet, ProxySetting()));
  if (!session) return Failure(*inet, errorText);
  const auto connect = [&](DWORD flags) {
    return inet->InternetConnect(session.Get(), host.c_str(), port, user.c_str(), password.c_str(),
                                 INTERNET_SERVICE_FTP, flags, 0);
  };
  bool passive = true;
  HINTERNET connection = connect(INTERNET_FLAG_PASSIVE);
  if (!connection) return FtpRefusal(*inet, errorText);
  if (progress) progress(1, total, 0);
  // "" becomes "/", "up" becomes "up/", and "up/" is kept as it is.
  const std::string base = folder.empty() || folder.back() != '/' ? folder + "/" : folder;
  std::int64_t sent = 0;
  int result = 0;
  // Stops at the first failure, so later files are not sent.
  for (std::size_t i = 0; i < stored.size() && result == 0; ++i) {
    const std::string remote = base + stored[i].first;
    result = StoreFile(*inet, connection, remote, stored[i].second, total, sent, progress, errorText);
    // Falls back at most once per upload: passive is cleared, and the files after this one stay on
    // the active connection.
    if (result != 0 && passive && PassiveModeRefused(*inet)) {
      // A server that does not know passive mode: once more in active mode.
      inet->InternetCloseHandle(connection);
      passive = false;
      connection = connect(0);
      if (!connection) return FtpRefusal(*inet, errorText);
      // Cleared because the helpers fill only an empty errorText, so the retry's reason replaces
      // the passive-mode one.
      errorText.clear();
      result = StoreFile(*inet, connection, remote, stored[i].second, total, sent, progress, errorText);
    }
  }
  // Closed on success and on failure alike; result is 0 or the code of the file that stopped the
  // loop.
  inet->InternetCloseHandle(connection);
  return result;
}
