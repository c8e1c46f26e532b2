/*
 * Gives the tests the loopback mail peers' ports, read from variables that mail_peers.py sets, and
 * points the fallback name server at a loopback fake before any test runs. A missing variable
 * throws rather than yielding a port.
 */
#include "tests/crashmail/MailPeers.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <stdexcept>

#include "crash/report/transport/ESockets.h"

namespace mailpeers {
namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  if (!value) throw std::runtime_error(std::string(name) + " is not set: run under mail_peers.py");
  return value;
}

// Lookups never leave the machine: the fallback name server is a loopback fake too.
class TFallbackEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    const char* fallback = std::getenv("MAIL_FALLBACK_DNS");
    SetFallbackDNSServer(fallback ? fallback : kFallbackNameServer);
  }
};
// Registered during static initialization, so gtest calls its SetUp before the first test.
const auto* const kFallback = ::testing::AddGlobalTestEnvironment(new TFallbackEnvironment);

}  // namespace

std::uint16_t PlainPort() { return static_cast<std::uint16_t>(std::stoi(Environment("MAIL_PEER_PLAIN_PORT"))); }
std::uint16_t AuthPort() { return static_cast<std::uint16_t>(std::stoi(Environment("MAIL_PEER_AUTH_PORT"))); }

std::uint16_t ScriptedPort(const std::string& mode) {
  const std::string all = "," + Environment("MAIL_PEER_SCRIPTED");
  // The leading comma lets the first pair match and keeps a mode from matching the tail of another
  // name. With "a=1,silent=2" and "silent", the search for ",silent=" finds it, and substr skips
  // the name plus two characters; stoi then stops at the next comma, giving 2.
  const std::size_t at = all.find("," + mode + "=");
  if (at == std::string::npos) throw std::runtime_error("no scripted server " + mode);
  return static_cast<std::uint16_t>(std::stoi(all.substr(at + mode.size() + 2)));
}

}  // namespace mailpeers
