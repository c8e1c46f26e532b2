#pragma once
// The MX question sent to a name server and the reading of its answer. Pure byte work: the
// answer is a datagram from the network, read with every offset checked.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

constexpr std::uint16_t kMXQueryId = 0x4141;

// The query for the domain's MX records; empty when the domain cannot be written as labels
// (an empty label, one above 63 bytes, a name above 255 bytes).
std::vector<std::uint8_t> BuildMXQuery(std::string_view domain);

// A name at `position`: labels joined by "."; compression pointers are followed backwards only,
// at most 64 of them, and every byte read lies before `end`. False for a name that breaks any
// of that; `position` then moves just past the name, or past its first pointer.
bool ReadDNSName(const std::uint8_t* data, std::size_t end, std::size_t& position, std::string& name);

// The first non-empty exchange name of the MX records of an answer to BuildMXQuery; "" when the
// answer is not one to use: another identifier, not an answer, an error code, truncated, no
// records, or anything read outside the datagram.
std::string ParseMXAnswer(const std::uint8_t* data, std::size_t size);

// The name servers to ask: the system's entries in order, then the fallback, each trimmed and
// kept only when it is neither empty nor "0.0.0.0" (an unset entry).
std::vector<std::string> DNSServerList(const std::vector<std::string>& systemServers, const std::string& fallback);
