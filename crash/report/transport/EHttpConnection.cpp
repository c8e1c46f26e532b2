/*
 * Runs HTTP requests over WinInet one at a time, follows redirects, and reports its steps to the
 * send-progress dialog. The constructor records the site and proxy; Open creates the session and
 * connection handles, SetRequest, AddField and AddFile describe the next request, Execute sends it
 * through SendOnce and FollowTo, and Close releases the handles. Response is cleared at each send
 * and holds the status, headers, body and last error of the final answer. Errors inside a request
 * are stored in Response by SetError and returned as false; failures to load the library, open or
 * close throw EHTTPConnectionError.
 */
#include "crash/report/transport/EHttpConnection.h"

#include <algorithm>
#include <cstdio>

#include "crash/report/transport/EDelivery.h"
#include "crash/report/transport/EWinInet.h"
#include "rtl/FileNames.h"
#include "rtl/FileStream.h"
#include "rtl/Files.h"
#include "rtl/StrUtils.h"

RTL_REGISTER_EXCEPTION(EHTTPConnectionError, Exception);

namespace {

constexpr DWORD kRequestFlags = 0x8460C200;
constexpr DWORD kSecureRequestFlags = 0x84E0F200;
constexpr DWORD kConnectFlags = 0x4400000;
constexpr DWORD kChunkSize = 4096;
constexpr DWORD kRedirectFailed = ERROR_HTTP_REDIRECT_FAILED;

std::string HostText(const char* format, const std::string& host) {
  char text[512];
  std::snprintf(text, sizeof text, format, host.c_str());
  return text;
}

}  // namespace

// Copies every field of the source; a null source throws.
void THTTPResponse::Assign(const THTTPResponse* source) {
  if (!source) throw EHTTPConnectionError("Cannot assign a THTTPResponse class to a NIL value.");
  *this = *source;
}

// Assigning a default-built response empties every field at once.
void THTTPResponse::Clear() { *this = THTTPResponse(); }

// Throws when the WinInet library cannot be loaded, so the other methods use inet_ without
// checking it.
THTTPConnectionBase::THTTPConnectionBase(const THttpAddress& site, const THttpAddress& proxy)
    : inet_(LoadWinInet()) {
  if (!inet_) throw EHTTPConnectionError(std::string("Cannot find the \"") + kWinInetLibrary + "\" library.");
  Host = site.Host;
  Port = site.Port;
  UserName = site.User;
  Password = site.Password;
  Secure = site.Secure();
  // RootPath always ends in "/" so that SetRequest can append a page name: "api" becomes "api/",
  // and an empty path "/".
  RootPath = site.Path.empty() || site.Path.back() != '/' ? site.Path + "/" : site.Path;
  Path = RootPath;
  // The site's own scheme, host and port are kept apart from Secure, Host and Port, which FollowTo
  // may change to another server.
  siteSecure_ = Secure;
  siteHost_ = Host;
  sitePort_ = Port;
  ProxyOn = !proxy.Host.empty();
  if (ProxyOn) ProxySetting = ProxySettingText(proxy);
  ProxyUser = proxy.User;
  ProxyPassword = proxy.Password;
}

THTTPConnectionBase::~THTTPConnectionBase() { CloseHandles(); }

void THTTPConnectionBase::CloseHandles() {
  if (Connection) inet_->InternetCloseHandle(Connection);
  if (Session) inet_->InternetCloseHandle(Session);
  Connection = nullptr;
  Session = nullptr;
}

// The login goes only to the configured site: after a redirect to another scheme, host or port, no
// credentials and no Basic authorization are sent. Host names compare without case.
bool THTTPConnectionBase::AtOwnSite() const {
  return Secure == siteSecure_ && LowerCase(Host) == LowerCase(siteHost_) && Port == sitePort_;
}

bool THTTPConnectionBase::Connect() {
  const bool login = AtOwnSite();
  Connection = inet_->InternetConnect(Session, Host.c_str(), Port, login ? UserName.c_str() : nullptr,
                                      login ? Password.c_str() : nullptr, INTERNET_SERVICE_HTTP, kConnectFlags, 0);
  // SetError returns false, so the result is true exactly when a connection handle was made, and a
  // failure records its error first.
  return Connection != nullptr || SetError(FailedCallError());
}

void THTTPConnectionBase::Open() {
  // Step 0 resets the progress bar, so each connection starts it from the beginning.
  NotifyProgress(0, 0);
  Session = OpenWinInetSession(*inet_, ProxyOn ? ProxySetting : "");
  // The session's error is recorded here, since Connect is not called without a session.
  if (!Session) SetError(FailedCallError());
  // On any failure both handles are released before the throw, leaving none open.
  if (!Session || !Connect()) {
    CloseHandles();
    throw EHTTPConnectionError(HostText("Cannot create an HTTP connection with the host: %s", Host));
  }
  NotifyProgress(1, 0);
}

void THTTPConnectionBase::Close() {
  NotifyProgress(8, 0);
  // The handle members are cleared whether or not closing succeeded, so the destructor does not
  // close them a second time.
  const bool closed = (!Connection || inet_->InternetCloseHandle(Connection)) &&
                      (!Session || inet_->InternetCloseHandle(Session));
  Connection = nullptr;
  Session = nullptr;
  if (!closed) throw EHTTPConnectionError(HostText("Cannot close the HTTP connection with the host: %s", Host));
  NotifyProgress(9, 0);
}

void THTTPConnectionBase::SetRequest(const std::string& page, THTTPRequestKind kind) {
  // Each call starts a fresh request: page is taken relative to the root path, and fields and
  // files of the previous request are dropped.
  Path = RootPath + page;
  RequestKind = kind;
  FormFields.clear();
  Files.clear();
}

void THTTPConnectionBase::AddField(const std::string& name, const std::string& value) {
  FormFields.push_back({name, value});
}

void THTTPConnectionBase::AddFile(const std::string& name, const std::string& fileName) {
  Files.push_back({name, fileName});
}

// All comparisons ignore case, and an empty argument sets no condition, so three empty strings
// match any response.
bool THTTPConnectionBase::ResponseMatches(const std::string& page, const std::string& wanted,
                                          const std::string& unwanted) const {
  const std::string body = LowerCase(Response.Body);
  if (!page.empty() && LowerCase(page) != LowerCase(Response.PageName)) return false;
  if (!wanted.empty() && body.find(LowerCase(wanted)) == std::string::npos) return false;
  return unwanted.empty() || body.find(LowerCase(unwanted)) == std::string::npos;
}

bool THTTPConnectionBase::SetError(std::uint32_t code) {
  Response.LastErrorCode = static_cast<std::int32_t>(code);
  Response.LastErrorText = WinInetErrorText(*inet_, code);
  return false;
}

// Only the two POST kinds have a body; for any other kind contentType is left empty by the caller
// and no Content-Type header goes out.
std::string THTTPConnectionBase::RequestBody(std::string& contentType) const {
  if (RequestKind == hrkPostUrlEncoded) {
    contentType = "Content-Type: application/x-www-form-urlencoded";
    return FormFieldsText(FormFields, false);
  }
  if (RequestKind != hrkPostMultipart) return {};
  const std::string boundary = NewMultipartBoundary();
  contentType = MultipartContentType(boundary);
  std::string body;
  for (const THTTPField& field : FormFields) body += MultipartFieldHead(boundary, field.Name) + field.Value + "\r\n";
  // A file that does not exist still gets a part, with no file name and no content, so the field
  // is present in the form.
  for (const THTTPField& file : Files) {
    const bool exists = FileExists(file.Value);
    body += MultipartFileHead(boundary, file.Name, exists ? ExtractFileName(file.Value) : "");
    if (exists) body += ReadWholeFile(file.Value);
    body += "\r\n";
  }
  return body + MultipartEnd(boundary);
}

bool THTTPConnectionBase::SendOnce(bool withProgress, std::string& location) {
  Response.Clear();
  const std::size_t question = Path.find('?');
  const std::string page = Path.substr(0, question);
  // A query already in the path is kept, and for a GET the fields are appended after it with "&".
  std::string query = question == std::string::npos ? "" : Path.substr(question + 1);
  Response.PageName = PageNameOf(Path);
  if (RequestKind == hrkGet && !FormFields.empty())
    query += (query.empty() ? "" : "&") + FormFieldsText(FormFields, true);
  const std::string object = query.empty() ? page : page + "?" + query;
  std::string contentType;
  std::string body;
  // A failure while building the body ends this send as a recorded error instead of leaving as an
  // exception.
  try {
    body = RequestBody(contentType);
  } catch (const Exception&) {
    return SetError(FailedCallError());
  }
  TInternetHandle request(*inet_, inet_->HttpOpenRequest(Connection, RequestKind == hrkGet ? "GET" : "POST",
                                                         object.c_str(), nullptr, nullptr, nullptr,
                                                         Secure ? kSecureRequestFlags : kRequestFlags, 0));
  if (!request) return SetError(FailedCallError());
  if (Secure) IgnoreUnknownCertificateAuthority(*inet_, request.Get());
  std::string headers = contentType.empty() ? "" : contentType + "\r\n";
  // Authorization goes only to the own site; proxy credentials go both as a header and through
  // SetProxyLogin.
  if (AtOwnSite()) headers += BasicAuthorization(UserName, Password);
  if (ProxyOn) headers += ProxyAuthorization(ProxyUser, ProxyPassword);
  if (!headers.empty() &&
      !inet_->HttpAddRequestHeaders(request.Get(), headers.c_str(), static_cast<DWORD>(headers.size()),
                                    HTTP_ADDREQ_FLAG_ADD | HTTP_ADDREQ_FLAG_REPLACE))
    return SetError(FailedCallError());
  if (ProxyOn) SetProxyLogin(*inet_, request.Get(), ProxyUser, ProxyPassword);

  // A request without a body (the GET that follows a redirect) has nothing left to send at once.
  const auto sending = [&](std::size_t sent) {
    if (withProgress)
      NotifyProgress(6, body.empty() ? 50 : static_cast<int>(std::min<std::size_t>(50, sent * 100 / body.size())));
  };
  // When the send fails, a nonzero status from RefusalStatus is reported as the server's refusal
  // with its status text; otherwise the call's own error is kept.
  if (!SendRequestBody(*inet_, request.Get(), body, kChunkSize, sending, Secure && ProxyOn)) {
    const DWORD code = FailedCallError();
    const DWORD refusal = RefusalStatus(*inet_, request.Get());
    if (refusal == 0) return SetError(code);
    Response.StatusCode = static_cast<std::int32_t>(refusal);
    Response.StatusText = QueryInfoText(*inet_, request.Get(), HTTP_QUERY_STATUS_TEXT);
    Response.LastErrorCode = Response.StatusCode;
    Response.LastErrorText = Response.StatusText;
    return false;
  }
  if (withProgress) NotifyProgress(6, 50);

  DWORD status = 0;
  if (!QueryStatusCode(*inet_, request.Get(), status)) return SetError(FailedCallError());
  Response.StatusCode = static_cast<std::int32_t>(status);
  Response.StatusText = QueryInfoText(*inet_, request.Get(), HTTP_QUERY_STATUS_TEXT);
  Response.RawHeaders = QueryInfoText(*inet_, request.Get(), HTTP_QUERY_RAW_HEADERS_CRLF);
  // A missing or zero Content-Length counts as 1 so the division below cannot divide by zero; the
  // min then caps that half at 50.
  DWORD length = 0;
  DWORD size = sizeof length;
  if (!inet_->HttpQueryInfo(request.Get(), HTTP_QUERY_CONTENT_LENGTH | HTTP_QUERY_FLAG_NUMBER, &length, &size,
                            nullptr) ||
      length == 0)
    length = 1;

  char piece[kChunkSize];
  for (;;) {
    DWORD read = 0;
    if (!inet_->InternetReadFile(request.Get(), piece, sizeof piece, &read)) return SetError(FailedCallError());
    if (read == 0) break;
    Response.Body.append(piece, read);
    // The receiving half adds up to 50 by bytes read against Content-Length: 3000 of 6000 bytes
    // gives 50 + 25 = 75.
    if (withProgress)
      NotifyProgress(6, 50 + static_cast<int>(std::min<std::uint64_t>(50, Response.Body.size() * 50ull / length)));
  }

  // A 200 page may still name a target in its Refresh header; 301, 302 and 303 redirect through
  // Location. Any other status leaves location empty, which ends the loop in Execute.
  if (status == HTTP_STATUS_OK) {
    location = RefreshTarget(HeaderValue(Response.RawHeaders, "Refresh"));
  } else if (status == HTTP_STATUS_MOVED || status == HTTP_STATUS_REDIRECT || status == HTTP_STATUS_REDIRECT_METHOD) {
    location = HeaderValue(Response.RawHeaders, "Location");
    // A redirect that names no target is an answer that cannot be followed.
    if (location.empty()) return SetError(kRedirectFailed);
  }
  return true;
}

// Resolves location against the current URL; a change of scheme, host or port reconnects over the
// same session. The follow-up request is a GET with no fields or files, so a POST body is not sent
// again.
bool THTTPConnectionBase::FollowTo(const std::string& location) {
  THttpAddress here;
  here.Scheme = Secure ? "https" : "http";
  here.Host = Host;
  here.Port = Port;
  here.Path = Path;
  const THttpAddress target = ResolveLocation(here, location);
  if (target.Host.empty()) return SetError(ERROR_INTERNET_INVALID_URL);
  if (target.Secure() != Secure || LowerCase(target.Host) != LowerCase(Host) || target.Port != Port) {
    if (Connection) inet_->InternetCloseHandle(Connection);
    Connection = nullptr;
    Secure = target.Secure();
    Host = target.Host;
    Port = target.Port;
    if (!Connect()) return false;
  }
  Path = target.Path;
  RequestKind = hrkGet;
  FormFields.clear();
  Files.clear();
  return true;
}

bool THTTPConnectionBase::Execute(bool withProgress) {
  Response.Clear();
  // With kMaxRedirects at N, N redirects are followed; a request that asks for one more fails as
  // too many redirects.
  for (int redirects = 0;; ++redirects) {
    std::string location;
    if (!SendOnce(withProgress, location)) return false;
    if (location.empty()) break;
    if (redirects == kMaxRedirects) {
      Response.LastErrorCode = static_cast<std::int32_t>(kRedirectFailed);
      Response.LastErrorText = "Too many redirects.";
      return false;
    }
    if (!FollowTo(location)) return false;
  }
  if (withProgress) NotifyProgress(7, 0);
  // RawBody keeps the bytes as received; in Body each control byte, line breaks included, becomes
  // a space for text searches such as ResponseMatches.
  Response.RawBody = Response.Body;
  for (char& c : Response.Body)
    if (static_cast<unsigned char>(c) < ' ') c = ' ';
  // A status of 0 after a completed send counts as an invalid server response.
  if (Response.StatusCode == 0) return SetError(ERROR_HTTP_INVALID_SERVER_RESPONSE);
  if (Response.StatusCode < 200 || Response.StatusCode > 299) {
    // A refused request is no success, whatever page the server sent with the refusal.
    Response.LastErrorCode = Response.StatusCode;
    Response.LastErrorText = Response.StatusText;
    return false;
  }
  return true;
}

void THTTPConnection::NotifyProgress(int step, int value) {
  // Steps 0 to 9 map to option texts in this order; any other step is ignored.
  static constexpr int kStepTexts[] = {114, 115, 113, 118, 119, 120, 116, 117, 121, 122};
  if (step < 0 || step > 9) return;
  SetSendProgressText(DeliveryText(kStepTexts[step]));
  // Step 0 writes the position to 0 directly, since SetSendProgressPosition only moves forward,
  // then sets 5; steps 1 to 5 add 5 each; step 6 maps its 0-100 value onto 35-100, rounded, so 50
  // gives 35 + 33 = 68; steps 7 to 9 fill the bar.
  if (step == 0) {
    DeliveryState().ProgressPosition = 0;
    SetSendProgressPosition(0);
    SetSendProgressPosition(5);
  } else if (step <= 5) {
    AdvanceSendProgress(5);
  } else if (step == 6) {
    SetSendProgressPosition(35 + (value * 65 + 50) / 100);
  } else {
    SetSendProgressPosition(100);
  }
}
