/*
 * Checks how a reply head is parsed and what framing it implies. Read feeds the status line to
 * ParseStatusLine and every later line to ApplyHeaderField, stopping at the first refusal.
 * BodyFraming then gives the body framing from the head; with true as its second argument it gives
 * None in every valid row here. ParseChunkSize, tested on its own, reads the hex size from a chunk
 * line.
 */
#include "net/HttpReply.h"

#include <gtest/gtest.h>

#include <vector>

namespace {
struct TExpectedHead {
  bool valid;
  int status;
  // Compared through value_or(-1), so -1 stands for a field that never appeared.
  std::int64_t contentLength;  // -1: none
  TBodyFraming framing;
};

// Stops at the first line that is refused. The head may then be partly filled, and the rows with
// valid false do not inspect it.
THttpReplyHead Read(const std::vector<const char*>& lines, bool& valid) {
  THttpReplyHead head;
  valid = ParseStatusLine(lines[0], head);
  for (std::size_t i = 1; valid && i < lines.size(); ++i) valid = ApplyHeaderField(lines[i], head);
  return head;
}

// A repeated Content-Length is accepted only with an equal value. Chunked wins over a length but
// keeps it (9). "chunked, gzip" is not plain chunked, so that body runs until close. 204 and 100
// carry no body. A status outside three digits, or below 100 as in 099, is refused.
TEST(HttpReply, StatusAndFieldsGiveLengthAndFraming) {
  const struct {
    std::vector<const char*> lines;
    TExpectedHead expected;
  } kCases[] = {
      {{"HTTP/1.1 200 OK", "Content-Length: 12"}, {true, 200, 12, TBodyFraming::Length}},
      {{"HTTP/1.0 200", "content-length:   7  "}, {true, 200, 7, TBodyFraming::Length}},
      {{"HTTP/1.1 200 OK"}, {true, 200, -1, TBodyFraming::UntilClose}},
      {{"HTTP/1.1 200 OK", "Content-Length: 5", "Content-Length: 5"}, {true, 200, 5, TBodyFraming::Length}},
      {{"HTTP/1.1 200 OK", "Transfer-Encoding: Chunked", "Content-Length: 9"},
       {true, 200, 9, TBodyFraming::Chunked}},
      {{"HTTP/1.1 200 OK", "Transfer-Encoding: chunked, gzip"}, {true, 200, -1, TBodyFraming::UntilClose}},
      {{"HTTP/1.1 204 No Content"}, {true, 204, -1, TBodyFraming::None}},
      {{"HTTP/1.1 100 Continue"}, {true, 100, -1, TBodyFraming::None}},
      {{"HTTP/1.1 200 OK", "Content-Length: 5", "Content-Length: 6"}, {false, 0, 0, TBodyFraming::None}},
      {{"HTTP/1.1 200 OK", "Content-Length: -1"}, {false, 0, 0, TBodyFraming::None}},
      {{"HTTP/1.1 200 OK", "Content-Length: 1e3"}, {false, 0, 0, TBodyFraming::None}},
      {{"HTTP/1.1 200 OK", "Content-Length: 99999999999999999999"}, {false, 0, 0, TBodyFraming::None}},
      {{"HTTP/1.1 200 OK", "no colon here"}, {false, 0, 0, TBodyFraming::None}},
      {{"HTTP/1.1 2000 OK"}, {false, 0, 0, TBodyFraming::None}},
      {{"ICY 200 OK"}, {false, 0, 0, TBodyFraming::None}},
      {{"HTTP/1.1 099 Odd"}, {false, 0, 0, TBodyFraming::None}},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    bool valid = false;
    const THttpReplyHead head = Read(c.lines, valid);
    ASSERT_EQ(valid, c.expected.valid) << "row " << row;
    if (!valid) continue;
    EXPECT_EQ(head.status, c.expected.status) << "row " << row;
    EXPECT_EQ(head.contentLength.value_or(-1), c.expected.contentLength) << "row " << row;
    EXPECT_EQ(BodyFraming(head, false), c.expected.framing) << "row " << row;
    EXPECT_EQ(BodyFraming(head, true), TBodyFraming::None) << "row " << row;
  }
}

TEST(HttpReply, ChunkSizeLines) {
  static constexpr struct {
    const char* line;
    bool valid;
    std::uint64_t size;
  } kCases[] = {
      {"0", true, 0},           {"1a2B", true, 0x1a2b}, {"ff;name=value", true, 255},
      {"10 ", true, 16},        {"", false, 0},         {"xyz", false, 0},
      {"-1", false, 0},         {"1000000000000000", false, 0},  // beyond 15 hex digits
  };
  // A size is hex digits, and anything after ";" or a trailing blank is ignored. The 16-digit
  // value 1000000000000000 is refused as beyond 15 hex digits.
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    std::uint64_t size = 0;
    EXPECT_EQ(ParseChunkSize(kCases[row].line, size), kCases[row].valid) << "row " << row;
    if (kCases[row].valid) {
      EXPECT_EQ(size, kCases[row].size) << "row " << row;
    }
  }
}
}  // namespace
