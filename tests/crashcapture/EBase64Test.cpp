/*
 * Checks the Base64 coder three ways: on the RFC 4648 strings in both directions, on binary rows
 * that the build-time script wrote from Python's base64 module, and on input whose length is not a
 * multiple of four, which must decode to an empty string.
 */
#include "crash/capture/base/EBase64.h"

#include <gtest/gtest.h>

#include "tests/crashcapture/CodecVectors.h"

using namespace codec_vectors;

TEST(EBase64, Rfc4648Vectors) {
  static constexpr struct {
    const char* data;
    const char* encoded;
  } kCases[] = {
      {"", ""},         {"f", "Zg=="},        {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(EncodeBase64String(c.data), c.encoded) << c.data;
    EXPECT_EQ(DecodeBase64String(c.encoded), c.data) << c.encoded;
  }
}

TEST(EBase64, BinaryDataMatchesPythonBase64) {
  const auto rows = Rows("base64");
  ASSERT_EQ(rows.size(), 9u);
  for (const auto& row : rows) {
    const auto data = Bytes(row[1]);
    // A row's fields are split on whitespace, so an empty encoding is stored as "-" and turned
    // back into "" here.
    const std::string expected = row[2] == "-" ? "" : row[2];
    EXPECT_EQ(EncodeBase64(data.data(), data.size()), expected) << row[1];
    EXPECT_EQ(DecodeBase64String(expected), Text(row[1])) << row[2];
  }
}

TEST(EBase64, LengthNotAMultipleOfFourDecodesToNothing) {
  for (const char* text : {"Zm9vY", "Zg=", "Z", "Zm9vYmFyZ"}) EXPECT_EQ(DecodeBase64String(text), "") << text;
}
