/*
 * Table tests for the URL and HTTP text helpers used by the crash-report upload. They cover site
 * address parsing, login and port overrides, proxy addresses, percent and form encoding, multipart
 * part heads, header lookup, and refresh and redirect targets. Each row is parsed and every field
 * compared, with the row index in the failure message.
 */
#include <gtest/gtest.h>

#include "crash/report/transport/EHttpUrl.h"

namespace {

TEST(HttpUrl, ParsesTheSiteForm) {
  // A scheme matches without regard to case but is kept as written, so HTTPS still gets 443. A
  // password keeps every colon after the first. A port above 65535 is dropped, leaving 80. A
  // non-digit tail after a colon stays in the path. A host with an underscore, or a scheme with a
  // space, comes out empty while the rest still parses.
  static constexpr struct {
    const char* url;
    const char* scheme;
    const char* user;
    const char* password;
    const char* host;
    std::uint16_t port;
    const char* path;
  } kCases[] = {
      {"http://bugs.example.test/mantis/", "http", "", "", "bugs.example.test", 80, "/mantis/"},
      {"https://h/x", "https", "", "", "h", 443, "/x"},
      {"HTTPS://h", "HTTPS", "", "", "h", 443, "/"},
      // The port the options append goes at the very end, after the path.
      {"http://h/upload.php:8000", "http", "", "", "h", 8000, "/upload.php"},
      {"http://h/dir/:8000/", "http", "", "", "h", 8000, "/dir/"},
      {"http://u:p@h:81/x", "http", "u", "p", "h", 81, "/x"},
      {"http://u:p:q@h/", "http", "u", "p:q", "h", 80, "/"},
      {"http://h:99999/", "http", "", "", "h", 80, "/"},
      {"http://h/a:b", "http", "", "", "h", 80, "/a:b"},
      {"h/x", "", "", "", "h", 80, "/x"},
      // Parts with other characters are not taken.
      {"http://h_x/", "http", "", "", "", 80, "/"},
      {"ht tp://h/", "", "", "", "h", 80, "/"},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const auto& c = kCases[i];
    const THttpAddress a = ParseHttpUrl(c.url);
    EXPECT_EQ(a.Scheme, c.scheme) << "row " << i;
    EXPECT_EQ(a.User, c.user) << "row " << i;
    EXPECT_EQ(a.Password, c.password) << "row " << i;
    EXPECT_EQ(a.Host, c.host) << "row " << i;
    EXPECT_EQ(a.Port, c.port) << "row " << i;
    EXPECT_EQ(a.Path, c.path) << "row " << i;
  }
}

TEST(HttpUrl, LoginAndPortGivenApartReplaceTheText) {
  // Characters that would end the user part of a URL text stay where they belong.
  const THttpAddress a = WebSiteAddress("http://old:pw@h:81/x", 0, "me@home", "p@ss:w/rd");
  EXPECT_EQ(a.Host, "h");
  EXPECT_EQ(a.Port, 81);
  EXPECT_EQ(a.User, "me@home");
  EXPECT_EQ(a.Password, "p@ss:w/rd");
  EXPECT_EQ(a.Path, "/x");
  // An empty login and password fall back to those in the URL text, so the user stays old.
  const THttpAddress b = WebSiteAddress("http://old:pw@h/x", 8080, "", "");
  EXPECT_EQ(b.Port, 8080);
  EXPECT_EQ(b.User, "old");
}

TEST(HttpUrl, Proxies) {
  // Without a host, as with an empty text or a bare port, no setting text is checked. A port of 0
  // falls back to 8080, and a scheme prefix is dropped from the host.
  static constexpr struct {
    const char* url;
    std::uint32_t port;
    const char* host;
    std::uint16_t wantPort;
  } kCases[] = {
      {"", 3128, "", 0},
      {":3128", 3128, "", 0},
      {"127.0.0.1", 0, "127.0.0.1", 8080},
      {"http://proxy.test", 3128, "proxy.test", 3128},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const THttpAddress a = ProxyAddress(kCases[i].url, kCases[i].port, "", "");
    EXPECT_EQ(a.Host, kCases[i].host) << "row " << i;
    if (!a.Host.empty()) {
      EXPECT_EQ(ProxySettingText(a), a.Host + ":" + std::to_string(kCases[i].wantPort)) << i;
    }
  }
}

TEST(HttpUrl, FormEncodings) {
  // Space, ampersand, equals, slash, tilde and the high byte 0xE9 are all encoded, while letters
  // pass through.
  EXPECT_EQ(PercentEncode("a b&c=d/\xE9~"), "a%20b%26c%3Dd%2F%E9%7E");
  const std::vector<THTTPField> fields = {{"bug id", "1 2"}, {"x", ""}};
  // The flag decides whether names are encoded too; values are encoded either way, and an empty
  // value still keeps its equals sign.
  EXPECT_EQ(FormFieldsText(fields, true), "bug%20id=1%202&x=");
  EXPECT_EQ(FormFieldsText(fields, false), "bug id=1%202&x=");
}

TEST(HttpUrl, PartNamesCannotEndTheirHead) {
  // A quote or CR LF in a field or file name is percent-encoded, so it can neither close the
  // quoted string nor begin a new header line.
  const std::string head = MultipartFileHead("B", "a\"b", "x\r\n\"y.zip");
  EXPECT_EQ(head,
            "--B\r\nContent-Disposition: form-data; name=\"a%22b\"; filename=\"x%0D%0A%22y.zip\";\r\n"
            "Content-Type: application/octet-stream\r\n\r\n");
}

TEST(HttpUrl, HeadersAndRefresh) {
  // Header lookup ignores case and the space before the colon, and trims the value; an absent
  // header gives an empty string. The refresh target is the text after url=, in either case,
  // without its quotes; a bare delay gives none.
  const char* raw = "HTTP/1.1 302 Found\r\nlocation :  /next.php \r\nRefresh: 0; URL='/r'\r\n\r\n";
  EXPECT_EQ(HeaderValue(raw, "Location"), "/next.php");
  EXPECT_EQ(HeaderValue(raw, "Cookie"), "");
  EXPECT_EQ(RefreshTarget(HeaderValue(raw, "refresh")), "/r");
  EXPECT_EQ(RefreshTarget("5;url=http://h/x"), "http://h/x");
  EXPECT_EQ(RefreshTarget("5"), "");
}

TEST(HttpUrl, RedirectTargets) {
  THttpAddress from;
  from.Scheme = "http";
  from.Host = "h";
  from.Port = 81;
  from.Path = "/a/b.php?x=/1";
  // A relative name replaces the last segment of the directory taken before the query, so the
  // slash in x=/1 is ignored. A scheme-relative target keeps http but takes default port 80, not
  // 81. Unlike a site URL, a colon and digits inside a query are not read as a port.
  static constexpr struct {
    const char* location;
    const char* scheme;
    const char* host;
    std::uint16_t port;
    const char* path;
  } kCases[] = {
      {"c.php?y=2", "http", "h", 81, "/a/c.php?y=2"},
      {"/d", "http", "h", 81, "/d"},
      {"https://o/z", "https", "o", 443, "/z"},
      {"//o/z", "http", "o", 80, "/z"},
      // A query ending in digits is no port here.
      {"http://o:8080/p?q=a:1", "http", "o", 8080, "/p?q=a:1"},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const THttpAddress a = ResolveLocation(from, kCases[i].location);
    EXPECT_EQ(a.Scheme, kCases[i].scheme) << "row " << i;
    EXPECT_EQ(a.Host, kCases[i].host) << "row " << i;
    EXPECT_EQ(a.Port, kCases[i].port) << "row " << i;
    EXPECT_EQ(a.Path, kCases[i].path) << "row " << i;
  }
  // The page name is the last path segment before the query; a root path has none.
  EXPECT_EQ(PageNameOf("/mantis/login.php?x=/y"), "login.php");
  EXPECT_EQ(PageNameOf("/"), "");
}

}  // namespace
