#pragma once
// Where the web peers of web_peers.py listen, as it hands them to the test program, and what the
// site recorded of each request.
#include <cstdint>
#include <string>

namespace webpeers {

constexpr const char* kSiteUser = "siteuser";
constexpr const char* kSitePassword = "p@ss:w/rd";
constexpr const char* kProxyUser = "proxyuser";
constexpr const char* kProxyPassword = "proxypass";
constexpr const char* kFtpUser = "ftpuser";
constexpr const char* kFtpPassword = "ftppass";
constexpr const char* kFtpReader = "reader";
constexpr const char* kOtherHost = "127.0.0.2";

std::uint16_t HttpPort();
std::uint16_t HttpsPort();
std::uint16_t ProxyPort();
std::uint16_t FtpPort();
// The same server without passive mode.
std::uint16_t FtpActivePort();
// The same server refusing each file once it came in (552).
std::uint16_t FtpFullPort();

// "http://127.0.0.1:port" + path.
std::string HttpUrl(const std::string& path);

// What the site recorded of the last request to path ("method", "query", "authorization",
// "via", "cookie", "field.NAME", "fields" (the names posted, one a line), "file.NAME.filename",
// "file.NAME.data"); ifMissing when it has
// no such item (or saw no such request).
std::string Recorded(const std::string& path, const std::string& item, const std::string& ifMissing = "<none>");
// Forgets what the site recorded of path.
void ForgetRecorded(const std::string& path);
// A file the FTP server received.
std::string FtpReceived(const std::string& name, const std::string& ifMissing = "<none>");

}  // namespace webpeers
