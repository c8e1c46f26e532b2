/*
 * Checks that THttpBodyReader delivers a reply body under each framing: chunked, a fixed length,
 * until the host closes, and none. ReadAll feeds wire text from an in-memory source in 3-byte
 * pieces and reads 7 bytes at a time, so chunk lines and data cross read boundaries. Every refusal
 * here, malformed text included, arrives as TMemorySourceFailure, which ReadAll turns into "!" and
 * its text. The length cases also check how much of the source is left, so the reader must not
 * take bytes past the body.
 */
#include "net/HttpBody.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/net/MemoryBodySource.h"

namespace {
// The whole body as the reader delivers it, reading 7 bytes at a time from a source that hands
// out 3 at a time; "!" and the failure text when it fails.
std::string ReadAll(const std::string& wire, TBodyFraming framing, std::int64_t length,
                    std::size_t* left = nullptr) {
  // The 3-byte source pieces against the 7-byte reads force the reader to join partial lines and
  // data.
  TMemoryBodySource source(wire, 3);
  THttpBodyReader reader(source, framing, length);
  std::string body;
  try {
    char piece[7];
    while (const std::size_t n = reader.Read(piece, sizeof piece)) body.append(piece, n);
  } catch (const TMemorySourceFailure& e) {
    body = std::string("!") + e.what();
  }
  // Left is what the reader never took, for example the bytes that belong to a following reply.
  if (left) *left = source.Left();
  return body;
}

TEST(HttpBody, ChunkedBodiesAreJoinedOrRefused) {
  const struct {
    const char* wire;
    const char* body;
  } kCases[] = {
      {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world"},
      {"5;name=value\r\nhello\r\n0\r\n\r\n", "hello"},
      {"A\nabcdefghij\n0\n\n", "abcdefghij"},
      {"3\r\nabc\r\n0\r\nTrailer: x\r\nOther: y\r\n\r\n", "abc"},
      {"0\r\n\r\n", ""},
      // The line after a chunk's data must be empty: data longer than its size is not taken.
      {"3\r\nabcdef\r\n0\r\n\r\n", "!Malformed chunked body"},
      {"zz\r\nabc\r\n0\r\n\r\n", "!Malformed chunked body"},
      {"\r\n", "!Malformed chunked body"},
      {"-1\r\nabc\r\n0\r\n\r\n", "!Malformed chunked body"},
      {"FFFFFFFFFFFFFFFFF\r\n", "!Malformed chunked body"},
      {"5\r\nhel", "!The host closed the connection inside a chunked body"},
      {"3\r\nabc\r\n", "!closed before the line ended"},
      {"3\r\nabc\r\n0\r\nTrailer: x", "!closed before the line ended"},
  };
  // Chunked framing takes its end from the zero-size chunk, so the length passed is -1.
  for (const auto& c : kCases) EXPECT_EQ(ReadAll(c.wire, TBodyFraming::Chunked, -1), c.body) << c.wire;
}

// A size line of 5000 zeros is refused before it is ever parsed. A trailer of 5000 fields, about
// 105000 bytes, is refused as too large.
TEST(HttpBody, EndlessChunkLinesAndTrailersAreRefused) {
  EXPECT_EQ(ReadAll(std::string(5000, '0') + "1\r\nx\r\n0\r\n\r\n", TBodyFraming::Chunked, -1),
            "!Malformed chunked body");
  std::string trailer = "0\r\n";
  for (int i = 0; i < 5000; ++i) trailer += "X-Field: 0123456789\r\n";
  EXPECT_EQ(ReadAll(trailer + "\r\n", TBodyFraming::Chunked, -1), "!Chunked body trailer too large");
}

// A length of 10 over 20 wire bytes leaves 10 in the source. A length of 0 leaves all 8.
// UntilClose takes everything, and None takes nothing.
TEST(HttpBody, LengthBodyTakesNoMoreThanItsLength) {
  std::size_t left = 0;
  EXPECT_EQ(ReadAll("0123456789next reply", TBodyFraming::Length, 10, &left), "0123456789");
  EXPECT_EQ(left, 10u);
  EXPECT_EQ(ReadAll("01234", TBodyFraming::Length, 10), "!The host closed the connection after 5 of 10 bytes");
  EXPECT_EQ(ReadAll("anything", TBodyFraming::Length, 0, &left), "");
  EXPECT_EQ(left, 8u);
  EXPECT_EQ(ReadAll("all of it", TBodyFraming::UntilClose, -1), "all of it");
  EXPECT_EQ(ReadAll("ignored", TBodyFraming::None, -1), "");
}
}  // namespace
