/*
 * Table tests of ParseHttpUrl: each accepted URL is checked for host, port, request target and
 * Host header, and each refused one must throw EHttpTransportError.
 */
#include "net/Url.h"

#include <gtest/gtest.h>

#include "net/HttpErrors.h"

namespace {
// The rows show that the scheme matches in any letter case and the port defaults to 80, which the
// Host header then leaves out. The fragment is dropped and blanks around the URL are ignored.
// Spaces, quotes, angle brackets and bytes above 0x7F become percent escapes, while an existing
// escape is kept. A missing path becomes "/", even before a query.
TEST(ParseHttpUrl, SplitsHostPortAndEscapedTarget) {
  static constexpr struct {
    const char* url;
    const char* host;
    int port;
    const char* target;
    const char* hostHeader;
  } kCases[] = {
      {"http://www.host.com.br/download/a.zip", "www.host.com.br", 80, "/download/a.zip", "www.host.com.br"},
      {"HTTP://Host:8080", "Host", 8080, "/", "Host:8080"},
      {"http://h:80/x?y=1#part", "h", 80, "/x?y=1", "h"},
      {"  http://h/a/b c.zip     ", "h", 80, "/a/b%20c.zip", "h"},
      {"http://h/Fun\xE7\xE3o \"x\"<>.txt", "h", 80, "/Fun%E7%E3o%20%22x%22%3C%3E.txt", "h"},
      {"http://h/a%20b", "h", 80, "/a%20b", "h"},
      {"http://h?q", "h", 80, "/?q", "h"},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    const THttpUrl url = ParseHttpUrl(c.url);
    EXPECT_EQ(url.host, c.host) << "row " << row;
    EXPECT_EQ(url.port, c.port) << "row " << row;
    EXPECT_EQ(url.target, c.target) << "row " << row;
    EXPECT_EQ(url.HostHeader(), c.hostHeader) << "row " << row;
  }
}

// Refused are an empty string, a missing or other scheme, an empty host, and a port that is empty,
// 0 or above 65535.
TEST(ParseHttpUrl, RefusesWhatIsNoPlainHttpUrl) {
  static constexpr const char* kUrls[] = {
      "", "www.host.com/a", "https://h/a", "http://", "http://:80/a", "http://h:0/", "http://h:65536/",
      "http://h:/a", "http://h:123456/",
  };
  for (std::size_t row = 0; row < std::size(kUrls); ++row)
    EXPECT_THROW(ParseHttpUrl(kUrls[row]), EHttpTransportError) << "row " << row;
}
}  // namespace
