#pragma once
// Where the mail peers of mail_peers.py listen, as it hands them to the test program.
#include <cstdint>
#include <string>

namespace mailpeers {

constexpr const char* kExchange = "127.0.0.78";    // the mail exchanger of every good domain
constexpr const char* kNameServer = "127.0.0.77";  // the name server of resolv.conf
constexpr const char* kFallbackNameServer = "127.0.0.79";

std::uint16_t PlainPort();
std::uint16_t AuthPort();
// A scripted server: auth500, auth502, auth_then_refuse, refuse_data, split_fast, split_slow,
// silent, stop_reading, long_reply, no_digits.
std::uint16_t ScriptedPort(const std::string& mode);

}  // namespace mailpeers
