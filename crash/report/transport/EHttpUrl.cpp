/*
 * Builds and reads the texts of the HTTP client. It parses site and proxy URLs into THttpAddress,
 * percent-encodes form fields, and makes Basic authorization lines and multipart boundaries and
 * heads. It also reads header values, Refresh targets and redirect locations from an answer. The
 * helpers in the unnamed namespace fold case and trim blanks for ASCII only, so results never
 * depend on the locale. ParseUrl is the one parser: ParseHttpUrl lets a trailing ":digits" be the
 * port, while ResolveLocation takes only the port after the host.
 */
#include "crash/report/transport/EHttpUrl.h"

#include <cstdio>
#include <random>

#include "crash/capture/base/EBase64.h"

namespace {

// Only ASCII letters, digits, "-" and "."; a bracketed IPv6 host or an underscore fails this test.
bool IsNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

// An empty text passes, so an empty scheme or host stays empty.
bool IsName(std::string_view text) {
  for (char c : text)
    if (!IsNameChar(c)) return false;
  return true;
}

// At most five digits, so the value cannot overflow before PortOf checks its range: "99999" passes
// here.
bool IsDigits(std::string_view text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Digits that name a port (1-65535); 0 otherwise.
std::uint16_t PortOf(std::string_view digits) {
  // "8080" gives 8080, while "70000" and "0" give 0, which callers read as no port.
  if (!IsDigits(digits)) return 0;
  unsigned value = 0;
  for (char c : digits) value = value * 10 + static_cast<unsigned>(c - '0');
  return value <= 0xFFFF ? static_cast<std::uint16_t>(value) : 0;
}

char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameTextAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

// A plain case-blind scan from the start; an empty wanted text is found at 0.
std::size_t FindAscii(std::string_view text, std::string_view wanted) {
  if (wanted.size() > text.size()) return std::string_view::npos;
  for (std::size_t i = 0; i + wanted.size() <= text.size(); ++i)
    if (SameTextAscii(text.substr(i, wanted.size()), wanted)) return i;
  return std::string_view::npos;
}

// Every byte up to the space counts as blank, control characters included.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  return text;
}

// A name or file name inside the double quotes of a part's head: a quote or a line break there
// would end the head early and let the text forge parts of its own.
std::string QuotedPartName(const std::string& text) {
  // Only the quote, CR and LF are replaced; a "%" already in the text stays as it is.
  std::string quoted;
  for (char c : text) {
    if (c == '"')
      quoted += "%22";
    else if (c == '\r')
      quoted += "%0D";
    else if (c == '\n')
      quoted += "%0A";
    else
      quoted += c;
  }
  return quoted;
}

THttpAddress ParseUrl(std::string_view url, std::uint16_t defaultPort, bool portAtEnd) {
  THttpAddress address;
  std::string_view rest = url;
  // A scheme made of other characters is cleared, but its "://" is still removed.
  if (const std::size_t at = rest.find("://"); at != std::string_view::npos) {
    address.Scheme = std::string(rest.substr(0, at));
    if (!IsName(address.Scheme)) address.Scheme.clear();
    rest.remove_prefix(at + 3);
  }
  std::string text(rest);
  // E.g. "host/dir:8080/": body "host/dir:8080", port 8080, text "host/dir", then the final slash
  // comes back, so the path is "/dir/".
  if (portAtEnd) {
    const bool finalSlash = !text.empty() && text.back() == '/';
    const std::string_view body = std::string_view(text).substr(0, text.size() - (finalSlash ? 1 : 0));
    const std::size_t colon = body.rfind(':');
    if (colon != std::string_view::npos && IsDigits(body.substr(colon + 1))) {
      address.Port = PortOf(body.substr(colon + 1));
      text = std::string(body.substr(0, colon));
      if (finalSlash && (text.empty() || text.back() != '/')) text += '/';
    }
  }
  const std::size_t slash = text.find('/');
  std::string_view authority = std::string_view(text).substr(0, slash);
  address.Path = slash == std::string::npos ? "/" : text.substr(slash);
  // The last "@" ends the user info, and the first ":" in it splits user from password, so a
  // password may hold ":".
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInfo = authority.substr(0, at);
    const std::size_t colon = userInfo.find(':');
    address.User = std::string(userInfo.substr(0, colon));
    if (colon != std::string_view::npos) address.Password = std::string(userInfo.substr(colon + 1));
    authority.remove_prefix(at + 1);
  }
  // The port after the host counts only when no trailing port was found; a port that is not digits
  // gives 0 and so falls to the default.
  if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    if (address.Port == 0) address.Port = PortOf(authority.substr(colon + 1));
    authority = authority.substr(0, colon);
  }
  if (IsName(authority)) address.Host = std::string(authority);
  if (address.Port == 0) address.Port = address.Secure() ? 443 : defaultPort;
  return address;
}

void SetLogin(THttpAddress& address, std::uint32_t port, const std::string& user, const std::string& password) {
  // A port of 0 or above 65535 leaves the parsed port in place.
  if (port != 0 && port <= 0xFFFF) address.Port = static_cast<std::uint16_t>(port);
  // User and password are replaced together, so giving only a user also drops a password taken
  // from the URL.
  if (!user.empty() || !password.empty()) {
    address.User = user;
    address.Password = password;
  }
}

}  // namespace

bool THttpAddress::Secure() const { return SameTextAscii(Scheme, "https"); }

THttpAddress ParseHttpUrl(std::string_view url, std::uint16_t defaultPort) { return ParseUrl(url, defaultPort, true); }

THttpAddress WebSiteAddress(std::string_view url, std::uint32_t port, const std::string& user,
                            const std::string& password) {
  THttpAddress address = ParseHttpUrl(url, 80);
  SetLogin(address, port, user, password);
  return address;
}

THttpAddress ProxyAddress(std::string_view url, std::uint32_t port, const std::string& user,
                          const std::string& password) {
  // Empty or ":8080" means no proxy: an address with no host and port 0.
  if (url.empty() || url.front() == ':') return {};
  THttpAddress address = ParseHttpUrl(url, 8080);
  SetLogin(address, port, user, password);
  return address;
}

std::string ProxySettingText(const THttpAddress& proxy) { return proxy.Host + ":" + std::to_string(proxy.Port); }

std::string PercentEncode(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (char c : text) {
    // "-", "_", "." and "~" are encoded too, and a space becomes "%20", never "+".
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      encoded += c;
    } else {
      const auto byte = static_cast<unsigned char>(c);
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

std::string FormFieldsText(const std::vector<THTTPField>& fields, bool encodeNames) {
  std::string text;
  for (const THTTPField& field : fields) {
    // Fields go in order; duplicate names are all sent.
    if (!text.empty()) text += '&';
    text += (encodeNames ? PercentEncode(field.Name) : field.Name) + "=" + PercentEncode(field.Value);
  }
  return text;
}

std::string BasicAuthorization(const std::string& user, const std::string& password) {
  if (user.empty() && password.empty()) return {};
  // The line ends in CR LF so that it can be appended to a header block as it stands.
  return "Authorization: Basic " + EncodeBase64String(user + ":" + password) + "\r\n";
}

std::string ProxyAuthorization(const std::string& user, const std::string& password) {
  if (user.empty() && password.empty()) return {};
  return "Proxy-Authorization: Basic " + EncodeBase64String(user + ":" + password) + "\r\n";
}

std::string MultipartBoundary(std::uint16_t a, std::uint16_t b, std::uint16_t c) {
  char groups[16];
  // Each 16-bit group prints as four hex digits: twelve characters and the terminator fit in 16.
  std::snprintf(groups, sizeof groups, "%04X%04X%04X", a, b, c);
  return std::string(27, '-') + groups;
}

std::string NewMultipartBoundary() {
  // Seeded once, so later calls go on along the same sequence instead of seeding again.
  static std::minstd_rand random(std::random_device{}());
  std::uniform_int_distribution<int> group(0, 65534);
  return MultipartBoundary(static_cast<std::uint16_t>(group(random)), static_cast<std::uint16_t>(group(random)),
                           static_cast<std::uint16_t>(group(random)));
}

std::string MultipartContentType(const std::string& boundary) {
  return "Content-Type: multipart/form-data; boundary=" + boundary;
}

std::string MultipartFieldHead(const std::string& boundary, const std::string& name) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + QuotedPartName(name) + "\";\r\n\r\n";
}

std::string MultipartFileHead(const std::string& boundary, const std::string& name, const std::string& fileName) {
  return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"" + QuotedPartName(name) +
         "\"; filename=\"" + QuotedPartName(fileName) + "\";\r\nContent-Type: application/octet-stream\r\n\r\n";
}

std::string MultipartEnd(const std::string& boundary) { return "--" + boundary + "--\r\n"; }

// Lines split at LF; a CR left at a line's end goes with TrimBlanks. The first header of the name
// wins, and a line without ":", such as the status line, is skipped.
std::string HeaderValue(std::string_view rawHeaders, std::string_view name) {
  std::size_t start = 0;
  while (start < rawHeaders.size()) {
    std::size_t end = rawHeaders.find('\n', start);
    if (end == std::string_view::npos) end = rawHeaders.size();
    const std::string_view line = rawHeaders.substr(start, end - start);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos && SameTextAscii(TrimBlanks(line.substr(0, colon)), name))
      return std::string(TrimBlanks(line.substr(colon + 1)));
    start = end + 1;
  }
  return {};
}

std::string RefreshTarget(std::string_view refresh) {
  // "0; URL='/next.php'" gives "/next.php".
  const std::size_t at = FindAscii(refresh, "url=");
  if (at == std::string_view::npos) return {};
  std::string_view target = TrimBlanks(refresh.substr(at + 4));
  // Quotes are stripped only as a matching pair around the whole target.
  if (target.size() >= 2 && (target.front() == '\'' || target.front() == '"') && target.back() == target.front())
    target = target.substr(1, target.size() - 2);
  return std::string(target);
}

THttpAddress ResolveLocation(const THttpAddress& from, std::string_view location) {
  location = TrimBlanks(location);
  // An absolute target is parsed without the trailing-port rule, so ":digits" at the end of its
  // path stays in the path.
  if (location.find("://") != std::string_view::npos) return ParseUrl(location, 80, false);
  // "//host/x" keeps the scheme of the page it came from.
  if (location.substr(0, 2) == "//") return ParseUrl(from.Scheme + ":" + std::string(location), 80, false);
  // A target on the same site keeps the scheme, host, port and credentials of from.
  THttpAddress address = from;
  if (!location.empty() && location.front() == '/') {
    address.Path = std::string(location);
  } else {
    // The query is cut before the directory is found: from "/a/b.php?x=/y", "c.php" gives
    // "/a/c.php". A path without "/" gives the location alone.
    const std::string_view path = std::string_view(from.Path).substr(0, from.Path.find('?'));
    address.Path = std::string(path.substr(0, path.rfind('/') + 1)) + std::string(location);
  }
  return address;
}

std::string PageNameOf(std::string_view path) {
  // "/a/login.php?x=1" gives "login.php"; "/a/" gives an empty name.
  path = path.substr(0, path.find('?'));
  return std::string(path.substr(path.rfind('/') + 1));
}
