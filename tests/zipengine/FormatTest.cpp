// The engine's record reader driven directly over bytes in memory; the host configuration runs
// these too.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zipengine/shared/ZEFormat.h"

namespace {
ze::ZEReadAt Over(const std::string& file) {
  return [&file](std::uint64_t off, void* buf, std::size_t n) {
    if (off > file.size() || n > file.size() - off) return false;
    if (n) std::memcpy(buf, file.data() + off, n);
    return true;
  };
}
}  // namespace

TEST(Format, LocalHeaderLengthOnlyForAWholeHeader) {
  ze::ZEEntry e;
  e.Name = "name.txt";
  const std::string header = ze::BuildLocalHeader(e, false);
  static const struct {
    const char* what;
    std::size_t keep;         // bytes of the header left in the file
    std::uint64_t expected;   // 0: damaged
  } kCases[] = {
      {"whole header", 38, 38},
      // found by fuzzing: a name cut off by the end of the file was counted as present
      {"name cut off", 35, 0},
      {"fixed part only", 30, 0},
      {"fixed part cut off", 20, 0},
  };
  for (const auto& c : kCases) {
    const std::string file = header.substr(0, c.keep);
    EXPECT_EQ(ze::LocalHeaderLength(Over(file), e), c.expected) << c.what;
  }
  std::string wrongSig = header;
  wrongSig[2] = 9;
  EXPECT_EQ(ze::LocalHeaderLength(Over(wrongSig), e), 0u);
}
