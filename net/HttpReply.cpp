/*
 * Parses a reply header line by line into a THttpReplyHead. ParseStatusLine starts a new head,
 * ApplyHeaderField records the fields that decide framing, and BodyFraming then picks how the body
 * ends. ParseChunkSize serves the chunked body reader.
 */
#include "net/HttpReply.h"

#include <limits>

namespace {
bool IsSpace(char c) { return c == ' ' || c == '\t'; }

std::string Trimmed(const std::string& text) {
  std::size_t first = 0;
  std::size_t last = text.size();
  while (first < last && IsSpace(text[first])) ++first;
  while (last > first && IsSpace(text[last - 1])) --last;
  return text.substr(first, last - first);
}

std::string Lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

bool ParseDecimal(const std::string& text, std::int64_t& value) {
  if (text.empty()) return false;
  std::int64_t result = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    const int digit = c - '0';
    // Stops before result * 10 + digit could pass the int64 maximum, so an oversized length fails
    // instead of wrapping; signs and blanks are not digits and fail too.
    if (result > (std::numeric_limits<std::int64_t>::max() - digit) / 10) return false;
    result = result * 10 + digit;
  }
  value = result;
  return true;
}
}  // namespace

bool ParseStatusLine(const std::string& line, THttpReplyHead& head) {
  // "HTTP/" digit "." digit SP 3DIGIT [SP reason]
  if (line.size() < 12 || line.compare(0, 5, "HTTP/") != 0 || line[8] != ' ') return false;
  int status = 0;
  for (std::size_t i = 9; i < 12; ++i) {
    if (line[i] < '0' || line[i] > '9') return false;
    status = status * 10 + (line[i] - '0');
  }
  if (line.size() > 12 && line[12] != ' ') return false;
  if (status < 100) return false;
  // Clearing head drops the fields of any interim reply that came before.
  head = THttpReplyHead{};
  head.status = status;
  head.statusLine = line;
  return true;
}

bool ApplyHeaderField(const std::string& line, THttpReplyHead& head) {
  const std::size_t colon = line.find(':');
  if (colon == std::string::npos || colon == 0) return false;
  const std::string name = Lower(line.substr(0, colon));
  const std::string value = Trimmed(line.substr(colon + 1));
  if (name == "content-length") {
    std::int64_t length = 0;
    if (!ParseDecimal(value, length)) return false;
    // A repeated Content-Length with the same value is accepted; a different one leaves the length
    // undecidable.
    if (head.contentLength && *head.contentLength != length) return false;
    head.contentLength = length;
  } else if (name == "transfer-encoding") {
    head.hasTransferEncoding = true;
    // Only the last coding counts: "gzip, chunked" is chunked, while "chunked, gzip" is not and is
    // read until the connection closes.
    const std::size_t comma = value.rfind(',');
    const std::string last = comma == std::string::npos ? value : value.substr(comma + 1);
    head.chunked = Lower(Trimmed(last)) == "chunked";
  }
  return true;
}

bool ParseChunkSize(const std::string& line, std::uint64_t& size) {
  // An extension after ';' is dropped before the digits are read, so "1a;name=x" gives 26.
  const std::string digits = Trimmed(line.substr(0, line.find(';')));
  if (digits.empty() || digits.size() > 15) return false;  // 15 hex digits stay far below 2^63
  std::uint64_t result = 0;
  for (char c : digits) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    result = result * 16 + static_cast<std::uint64_t>(digit);
  }
  size = result;
  return true;
}

TBodyFraming BodyFraming(const THttpReplyHead& head, bool headRequest) {
  // HEAD replies, interim replies, 204 and 304 never carry a body, whatever their fields say.
  if (headRequest || head.status < 200 || head.status == 204 || head.status == 304)
    return TBodyFraming::None;
  // A Transfer-Encoding overrides any Content-Length; without chunked as its last coding, the body
  // runs until the connection closes.
  if (head.hasTransferEncoding) return head.chunked ? TBodyFraming::Chunked : TBodyFraming::UntilClose;
  if (head.contentLength) return TBodyFraming::Length;
  return TBodyFraming::UntilClose;
}
