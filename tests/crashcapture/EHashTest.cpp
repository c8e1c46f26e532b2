/*
 * Checks MD5 against hashlib digests for inputs around the block boundaries, and CRC16OfString
 * against crc_hqx.
 */
#include "crash/capture/base/EHash.h"

#include <gtest/gtest.h>

#include "tests/crashcapture/CodecVectors.h"

using namespace codec_vectors;

TEST(EHash, MD5MatchesHashlibAcrossBlockBoundaries) {
  const auto rows = Rows("md5");
  ASSERT_EQ(rows.size(), 10u);
  for (const auto& row : rows) {
    const auto data = Bytes(row[1]);
    TMD5Digest digest;
    MD5(digest, data.data(), data.size());
    EXPECT_EQ(Hex(digest.data(), digest.size()), row[2]) << row[1];
  }
}

TEST(EHash, CRC16MatchesCrcHqx) {
  const auto rows = Rows("crc16");
  ASSERT_EQ(rows.size(), 5u);
  // std::stoul reads the expected CRC in column 2 as decimal.
  for (const auto& row : rows) EXPECT_EQ(CRC16OfString(Text(row[1])), std::stoul(row[2])) << row[1];
}
