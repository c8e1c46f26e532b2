#include "tests/crashweb/WebPeers.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "tests/support/Files.h"

namespace webpeers {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) throw std::runtime_error(std::string(name) + " is not set: run under web_peers.py");
  return value;
}

std::uint16_t Port(const char* name) { return static_cast<std::uint16_t>(std::stoi(Environment(name))); }

std::string RecordFolder(const std::string& path) {
  std::string name;
  for (char c : path.substr(path.find_first_not_of('/')))
    name += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
  while (!name.empty() && name.back() == '_') name.pop_back();
  return std::string(WEB_OUTBOX) + "\\" + name + "\\";
}

}  // namespace

std::uint16_t HttpPort() { return Port("WEB_PEER_HTTP_PORT"); }
std::uint16_t HttpsPort() { return Port("WEB_PEER_HTTPS_PORT"); }
std::uint16_t ProxyPort() { return Port("WEB_PEER_PROXY_PORT"); }
std::uint16_t FtpPort() { return Port("WEB_PEER_FTP_PORT"); }
std::uint16_t FtpActivePort() { return Port("WEB_PEER_FTP_ACTIVE_PORT"); }
std::uint16_t FtpFullPort() { return Port("WEB_PEER_FTP_FULL_PORT"); }

std::string HttpUrl(const std::string& path) { return "http://127.0.0.1:" + std::to_string(HttpPort()) + path; }

std::string Recorded(const std::string& path, const std::string& item, const std::string& ifMissing) {
  return testsupport::ReadWhole(RecordFolder(path) + item, ifMissing);
}

void ForgetRecorded(const std::string& path) { testsupport::RemoveTree(RecordFolder(path)); }

std::string FtpReceived(const std::string& name, const std::string& ifMissing) {
  return testsupport::ReadWhole(std::string(WEB_OUTBOX) + "\\ftp\\" + name, ifMissing);
}

}  // namespace webpeers
