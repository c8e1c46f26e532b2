#pragma once
// A small HTTP client over WinInet (loaded at run time) that drives web pages the way a browser
// would: sessions kept by WinInet's cookies, forms sent as a query, url-encoded or multipart,
// redirects followed by hand, and the answer kept for the page readers.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crash/report/transport/EHttpUrl.h"
#include "rtl/Exception.h"

struct TWinInet;

// Creating, opening or closing a connection failed (WinInet missing included).
RTL_DECLARE_EXCEPTION(EHTTPConnectionError, Exception);

// The last answer of a connection.
class THTTPResponse {
public:
  virtual ~THTTPResponse() = default;
  // Raises EHTTPConnectionError for nil.
  virtual void Assign(const THTTPResponse* source);
  virtual void Clear();

  std::int32_t StatusCode = 0;
  std::string StatusText;
  std::string RawHeaders;
  // Control characters are blanks, so that the page readers see one long line.
  std::string Body;
  // The body as it came, for the form fields copied back (a text area keeps its lines).
  std::string RawBody;
  // The last segment of the last request's path ("login.php").
  std::string PageName;
  std::int32_t LastErrorCode = 0;
  std::string LastErrorText;
};

enum THTTPRequestKind : std::uint8_t { hrkGet, hrkPostUrlEncoded, hrkPostMultipart };

class THTTPConnectionBase {
public:
  // Loads WinInet (EHTTPConnectionError naming "wininet.dll" when it or a function is missing)
  // and takes the site and the proxy (a proxy without a host is none). Open is the caller's:
  // a constructor cannot reach the class's own progress.
  THTTPConnectionBase(const THttpAddress& site, const THttpAddress& proxy);
  THTTPConnectionBase(const THTTPConnectionBase&) = delete;
  THTTPConnectionBase& operator=(const THTTPConnectionBase&) = delete;
  virtual ~THTTPConnectionBase();

  // Raise EHTTPConnectionError when the session or the connection cannot be made.
  virtual void Open();
  virtual void Close();
  // Steps 0-9: connecting, connected, login, project, search, modify, sending (value 0-100),
  // sent, disconnecting, disconnected.
  virtual void NotifyProgress(int step, int value) = 0;

  // Path := RootPath + page (a query may follow the page); fields and files are cleared.
  void SetRequest(const std::string& page, THTTPRequestKind kind);
  void AddField(const std::string& name, const std::string& value);
  // A file part of a multipart request; a missing file goes with an empty name and no bytes.
  void AddFile(const std::string& name, const std::string& fileName);

  // Fields read from the last answer's page; each adds name=value when the page has it.
  void CopyInputField(const std::string& name);
  void CopyTextAreaField(const std::string& name);
  void CopySelectField(const std::string& name);
  void SelectOptionField(const std::string& name, const std::string& text);
  // "name=value" entries but the last four, each replacing a field of the same name.
  void AddCustomFields(const std::vector<std::string>& list);
  // False when the summary's number has reached its limit (nothing to update).
  bool BumpSummaryField(const std::string& name);

  // The answer is page (any case; any page when empty), holds wanted and not unwanted (case
  // ignored; an empty text is no test).
  bool ResponseMatches(const std::string& page, const std::string& wanted, const std::string& unwanted) const;
  // Sends the request and follows redirects (at most kMaxRedirects); true when the final answer
  // is a success (2xx). Failures leave the error code and text in Response.
  bool Execute(bool withProgress);

  static constexpr int kMaxRedirects = 10;

  std::string Host;
  std::uint16_t Port = 80;
  std::string UserName;
  std::string Password;
  std::string RootPath = "/";
  std::string Path;
  bool Secure = false;
  THTTPRequestKind RequestKind = hrkGet;
  std::vector<THTTPField> FormFields;
  std::vector<THTTPField> Files;
  bool ProxyOn = false;
  std::string ProxySetting;  // "host:port"
  std::string ProxyUser;
  std::string ProxyPassword;
  void* Session = nullptr;
  void* Connection = nullptr;
  THTTPResponse Response;

private:
  // The credentials go only to the site they were given for: same scheme, host and port.
  bool AtOwnSite() const;
  // Connects to Host and Port; false with the error in Response.
  bool Connect();
  void CloseHandles();
  // One request and its answer; location gets the redirect target, if any.
  bool SendOnce(bool withProgress, std::string& location);
  bool FollowTo(const std::string& location);
  std::string RequestBody(std::string& contentType) const;
  bool SetError(std::uint32_t code);

  const TWinInet* inet_ = nullptr;
  bool siteSecure_ = false;
  std::string siteHost_;
  std::uint16_t sitePort_ = 0;
};

// The connection of a delivery: its progress moves the send-progress dialog.
class THTTPConnection : public THTTPConnectionBase {
public:
  using THTTPConnectionBase::THTTPConnectionBase;
  void NotifyProgress(int step, int value) override;
};

// A connection class as a value: makes the connection and opens it.
using THTTPConnectionClass = std::unique_ptr<THTTPConnectionBase> (*)(const THttpAddress& site,
                                                                      const THttpAddress& proxy);
template <class T>
std::unique_ptr<THTTPConnectionBase> CreateHTTPConnection(const THttpAddress& site, const THttpAddress& proxy) {
  std::unique_ptr<THTTPConnectionBase> connection = std::make_unique<T>(site, proxy);
  connection->Open();
  return connection;
}
