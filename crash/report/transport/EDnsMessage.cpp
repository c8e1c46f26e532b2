/*
 * Builds the DNS question for a domain's MX records, reads the first mail exchanger out of a name
 * server's reply, and lists the servers to ask. BuildMXQuery writes a 12-byte header and one
 * question. ParseMXAnswer checks the reply's header, skips its questions, then walks the answer
 * records until an MX record yields a name. Every read goes through ReadWord or ReadDNSName, which
 * take their bound explicitly and return false rather than step past it, so one failed read ends
 * the parse with "".
 */
#include "crash/report/transport/EDnsMessage.h"

#include "rtl/StrUtils.h"

namespace {

constexpr std::uint16_t kTypeMX = 15;
constexpr std::uint16_t kClassIN = 1;
constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxNameLength = 255;
constexpr int kMaxPointerJumps = 64;

// Network byte order, high byte first: 0x0100 becomes the bytes 0x01, 0x00.
void PutWord(std::vector<std::uint8_t>& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value & 0xFF));
}

// The first test keeps end - position from wrapping when position already lies past end; on
// failure position and value are left untouched.
bool ReadWord(const std::uint8_t* data, std::size_t end, std::size_t& position, std::uint16_t& value) {
  if (position > end || end - position < 2) return false;
  value = static_cast<std::uint16_t>(data[position] << 8 | data[position + 1]);
  position += 2;
  return true;
}

}  // namespace

std::vector<std::uint8_t> BuildMXQuery(std::string_view domain) {
  std::vector<std::uint8_t> query;
  // Header: identifier, flags, a question count of 1, then zero counts for answers, authority and
  // additional records.
  PutWord(query, kMXQueryId);
  PutWord(query, 0x0100);  // recursion desired
  PutWord(query, 1);
  for (int i = 0; i < 3; ++i) PutWord(query, 0);
  // Starts at 1 for the root's zero byte; each label adds its size plus its length byte, so
  // "mail.example.com" counts 1 + 5 + 8 + 4 = 18.
  std::size_t nameLength = 1;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = domain.find('.', start);
    // With no dot left, the rest of the domain is the last label; an empty domain, a trailing dot
    // or two dots in a row give an empty label and so an empty query.
    const std::string_view label = domain.substr(start, dot == std::string_view::npos ? domain.npos : dot - start);
    if (label.empty() || label.size() > 63) return {};
    nameLength += label.size() + 1;
    if (nameLength > kMaxNameLength) return {};
    query.push_back(static_cast<std::uint8_t>(label.size()));
    query.insert(query.end(), label.begin(), label.end());
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The zero byte of the root ends the name; type and class follow it.
  query.push_back(0);
  PutWord(query, kTypeMX);
  PutWord(query, kClassIN);
  return query;
}

bool ReadDNSName(const std::uint8_t* data, std::size_t end, std::size_t& position, std::string& name) {
  name.clear();
  std::size_t at = position;
  bool jumped = false;
  int jumps = 0;
  std::size_t wireLength = 1;  // as BuildMXQuery counts it: each label with its length byte, and the root
  for (;;) {
    if (at >= end) return false;
    const std::uint8_t length = data[at];
    // The two top bits set mark a compression pointer: its low 6 bits and the next byte form an
    // offset into the datagram, so 0xC0 0x0C points at offset 12, just past the header.
    if (length >= 0xC0) {
      if (end - at < 2) return false;
      const std::size_t target = static_cast<std::size_t>(length & 0x3F) << 8 | data[at + 1];
      // The caller's position moves past the first pointer only; labels read after a jump lie
      // elsewhere and must not move it.
      if (!jumped) position = at + 2;
      jumped = true;
      // Only backwards, so that no chain of pointers can go round in a loop.
      if (target >= at || ++jumps > kMaxPointerJumps) return false;
      at = target;
      continue;
    }
    if (length >= 0x40) return false;  // the reserved label kinds
    if (length == 0) {
      if (!jumped) position = at + 1;
      return true;
    }
    // at < end holds here, so end - at - 1 cannot wrap; every byte of the label must lie before
    // end.
    if (end - at - 1 < length) return false;
    // The length is counted across jumps as well, so a pointer chain cannot assemble a name above
    // 255 bytes.
    wireLength += length + 1u;
    if (wireLength > kMaxNameLength) return false;
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(data + at + 1), length);
    at += 1 + length;
  }
}

std::string ParseMXAnswer(const std::uint8_t* data, std::size_t size) {
  std::size_t position = 0;
  std::uint16_t id = 0, flags = 0, questions = 0, answers = 0;
  if (!ReadWord(data, size, position, id) || !ReadWord(data, size, position, flags) ||
      !ReadWord(data, size, position, questions) || !ReadWord(data, size, position, answers))
    return "";
  // The reply bit, the truncation bit and the four-bit response code of the standard header flags.
  const bool isAnswer = (flags & 0x8000) != 0;
  const bool truncated = (flags & 0x0200) != 0;
  const int errorCode = flags & 0x000F;
  if (id != kMXQueryId || !isAnswer || truncated || errorCode != 0 || answers == 0) return "";
  // Only 8 of the 12 header bytes were read; the last two counts are not needed, so reading
  // resumes after the header.
  position = kHeaderSize;
  std::string name;
  // The echoed questions are read only to find where the answers begin.
  for (std::uint16_t i = 0; i < questions; ++i) {
    std::uint16_t type = 0, klass = 0;
    if (!ReadDNSName(data, size, position, name) || !ReadWord(data, size, position, type) ||
        !ReadWord(data, size, position, klass))
      return "";
  }
  for (std::uint16_t i = 0; i < answers; ++i) {
    std::uint16_t type = 0, klass = 0, ttlHigh = 0, ttlLow = 0, dataLength = 0;
    if (!ReadDNSName(data, size, position, name) || !ReadWord(data, size, position, type) ||
        !ReadWord(data, size, position, klass) || !ReadWord(data, size, position, ttlHigh) ||
        !ReadWord(data, size, position, ttlLow) || !ReadWord(data, size, position, dataLength))
      return "";
    // The record's data must fit in what was received; recordEnd then bounds the MX reading below.
    if (size - position < dataLength) return "";
    const std::size_t recordEnd = position + dataLength;
    if (type == kTypeMX) {
      std::size_t at = position;
      std::uint16_t preference = 0;
      std::string exchange;
      // The exchange may point back into the rest of the datagram, but its own labels end
      // with the record.
      if (ReadWord(data, recordEnd, at, preference) && ReadDNSName(data, recordEnd, at, exchange) && !exchange.empty())
        return exchange;
    }
    // A record of another type, or an MX whose data does not read, is skipped by its declared
    // length.
    position = recordEnd;
  }
  return "";
}

std::vector<std::string> DNSServerList(const std::vector<std::string>& systemServers, const std::string& fallback) {
  std::vector<std::string> servers;
  // Duplicates are not removed: an entry equal to the fallback appears twice.
  const auto add = [&](const std::string& entry) {
    const std::string address = Trim(entry);
    if (!address.empty() && address != "0.0.0.0") servers.push_back(address);
  };
  for (const std::string& entry : systemServers) add(entry);
  add(fallback);
  return servers;
}
