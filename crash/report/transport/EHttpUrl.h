#pragma once
// The texts of the web client: addresses of sites and proxies, form encodings, multipart bodies
// and the redirect targets of an answer. Pure text work: the host configuration builds it too.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct THttpAddress {
  std::string Scheme;  // as written; empty when it held other than letters, digits, "-" and "."
  std::string User;
  std::string Password;
  std::string Host;  // empty when it held other than letters, digits, "-" and "."
  std::uint16_t Port = 0;
  std::string Path;  // from the "/" after the host; "/" when none
  // "https" in any case.
  bool Secure() const;
};

struct THTTPField {
  std::string Name;
  std::string Value;
};

// scheme "://" [user ":" password "@"] host [":" port] "/" path. A ":" and digits at the very
// end of the text (a final "/" aside) are the port wherever the path ends; otherwise the port
// after the host, else 443 for https, else defaultPort.
THttpAddress ParseHttpUrl(std::string_view url, std::uint16_t defaultPort = 80);
// A site of the options: the URL, with a port (when not 0), user and password given apart from
// its text, each replacing what the text holds.
THttpAddress WebSiteAddress(std::string_view url, std::uint32_t port, const std::string& user,
                            const std::string& password);
// A proxy of the options: none (no host) when the text is empty or starts with ":"; 8080 by
// default.
THttpAddress ProxyAddress(std::string_view url, std::uint32_t port, const std::string& user,
                          const std::string& password);
// "host:port", as a proxy setting names a proxy.
std::string ProxySettingText(const THttpAddress& proxy);

// Letters and digits stay; every other byte becomes "%" and two upper-case hex digits.
std::string PercentEncode(std::string_view text);
// name=value pairs joined by "&"; values always percent-encoded, names when asked.
std::string FormFieldsText(const std::vector<THTTPField>& fields, bool encodeNames);

// "Authorization: Basic ..." with its line end; empty when neither is set.
std::string BasicAuthorization(const std::string& user, const std::string& password);
// "Proxy-Authorization: Basic ..." alike. WinInet answers no proxy challenge of a request sent in
// pieces, so the login goes with the request (and with the tunnel's CONNECT) from the start.
std::string ProxyAuthorization(const std::string& user, const std::string& password);

// "-----------------------------" + three groups of four upper-case hex digits.
std::string MultipartBoundary(std::uint16_t a, std::uint16_t b, std::uint16_t c);
// A boundary of three random groups (each 0-65534): each request gets its own, so that no file's
// bytes can hold the one in use.
std::string NewMultipartBoundary();
std::string MultipartContentType(const std::string& boundary);
// The opening of one part, up to the blank line (files: with their name and content type).
std::string MultipartFieldHead(const std::string& boundary, const std::string& name);
std::string MultipartFileHead(const std::string& boundary, const std::string& name, const std::string& fileName);
std::string MultipartEnd(const std::string& boundary);

// The header's value (name in any case) in a raw header block; empty when absent.
std::string HeaderValue(std::string_view rawHeaders, std::string_view name);
// The address after "url=" (any case) of a Refresh header; empty when none.
std::string RefreshTarget(std::string_view refresh);
// The target of a redirect seen from the page it came from: absolute, from the root, or beside
// the page.
THttpAddress ResolveLocation(const THttpAddress& from, std::string_view location);
// The page of a path: its last segment, without the query.
std::string PageNameOf(std::string_view path);
