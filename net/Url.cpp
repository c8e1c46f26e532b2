/*
 * Turns a URL string into host, port and request target. Blanks around it are cut, the scheme is
 * matched without regard to case, and the authority is split at its colon. The path and query are
 * percent-encoded where needed. Each refusal raises EHttpTransportError carrying the URL as given.
 */
#include "net/Url.h"

#include "net/HttpErrors.h"

namespace {
// Every control byte counts as blank here, as does the space, not only spaces and tabs.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 0x20; }

bool NeedsEscape(unsigned char c) {
  switch (c) {
    case '"': case '<': case '>': case '`': case '{': case '}': case 0x7F:
      return true;
    default:
      return c <= 0x20 || c >= 0x80;
  }
}

// '%' itself is not escaped, so escapes already in the URL pass unchanged; a space becomes "%20".
std::string EscapeTarget(const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (NeedsEscape(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += ch;
    }
  }
  return out;
}

// Only text is lowered, so prefix must be given in lower case.
bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (std::size_t i = 0; prefix[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}
}  // namespace

std::string THttpUrl::HostHeader() const {
  return port == 80 ? host : host + ":" + std::to_string(port);
}

THttpUrl ParseHttpUrl(const std::string& url) {
  std::size_t first = 0;
  std::size_t last = url.size();
  while (first < last && IsBlank(url[first])) ++first;
  while (last > first && IsBlank(url[last - 1])) --last;
  const std::string text = url.substr(first, last - first);

  static constexpr char kScheme[] = "http://";
  if (!StartsWithNoCase(text, kScheme)) throw EHttpTransportError("Not an http URL", url);
  const std::size_t authorityStart = sizeof(kScheme) - 1;
  std::size_t authorityEnd = text.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = text.size();
  const std::string authority = text.substr(authorityStart, authorityEnd - authorityStart);

  THttpUrl result;
  const std::size_t colon = authority.find(':');
  result.host = authority.substr(0, colon);
  if (result.host.empty()) throw EHttpTransportError("URL without a host name", url);
  if (colon != std::string::npos) {
    const std::string digits = authority.substr(colon + 1);
    unsigned long port = 0;
    // At most five digits keep port below 100000 while it is summed, so it cannot overflow before
    // the range check.
    bool valid = !digits.empty() && digits.size() <= 5;
    for (char c : digits) {
      if (c < '0' || c > '9') valid = false;
      else port = port * 10 + static_cast<unsigned long>(c - '0');
    }
    if (!valid || port == 0 || port > 65535) throw EHttpTransportError("Invalid port in URL", url);
    result.port = static_cast<std::uint16_t>(port);
  }

  std::string target = text.substr(authorityEnd);
  target = target.substr(0, target.find('#'));  // fragments stay with the client
  if (target.empty() || target[0] != '/') target.insert(0, "/");
  result.target = EscapeTarget(target);
  return result;
}
