/*
 * Checks InflateBuffer against zlib streams read from test vector files. Complete streams must
 * inflate to the expected bytes, including a very large output from a small input. Any incomplete,
 * dictionary-dependent or corrupt stream must raise EZLibError carrying zlib's message text.
 */
#include "crash/capture/base/EZlib2.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/crashcapture/CodecVectors.h"

using namespace codec_vectors;

TEST(EZlib2, WholeStreamsInflate) {
  const auto whole = File("whole.z");
  ASSERT_FALSE(whole.empty());
  EXPECT_EQ(InflateBuffer(whole.data(), whole.size()), Pattern(100000));
  const auto empty = File("empty.z");
  // A valid stream that holds no data inflates to an empty result without raising.
  EXPECT_TRUE(InflateBuffer(empty.data(), empty.size()).empty());
}

TEST(EZlib2, SmallStreamInflatesToTenMebibytes) {
  const auto bomb = File("bomb.z");
  ASSERT_LT(bomb.size(), 11000u);
  const auto out = InflateBuffer(bomb.data(), bomb.size());
  // Under 11000 input bytes must give exactly 10 << 20 = 10485760 output bytes, so the output is
  // not capped below that size.
  ASSERT_EQ(out.size(), 10u << 20);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(EZlib2, AnythingButACompleteStreamRaises) {
  static constexpr struct {
    const char* file;
    const char* message;
  } kCases[] = {
      {"truncated.z", "buffer error"},
      {"no_trailer.z", "buffer error"},
      {"dictionary.z", "need dictionary"},
      {"garbage.z", "data error"},
  };
  for (const auto& c : kCases) {
    const auto input = File(c.file);
    ASSERT_FALSE(input.empty()) << c.file;
    try {
      InflateBuffer(input.data(), input.size());
      ADD_FAILURE() << c.file << " inflated without an error";
    } catch (const EZLibError& e) {
      EXPECT_EQ(e.Message(), c.message) << c.file;
    }
  }
  // Zero-length input is not a complete stream either, so it raises.
  EXPECT_THROW(InflateBuffer("", 0), EZLibError);
}
