#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "crash/report/format/EOctree.h"

TEST(EOctree, FewColoursComeBackExactlyInDepthFirstOrderThenBlack) {
  TOctreeQuantizer octree;
  // Added out of order and repeated: the palette follows the tree (red bit, green bit, blue bit
  // from the top bit down), not the order of arrival.
  static constexpr TPaletteEntry kPixels[] = {{255, 255, 255}, {0, 0, 255}, {255, 0, 0}, {0, 0, 255},
                                              {0, 128, 0},     {1, 2, 3},   {255, 0, 0}};
  for (const auto& p : kPixels) octree.AddPixel(p.Red, p.Green, p.Blue);
  EXPECT_EQ(octree.LeafCount(), 5u);
  const TPalette palette = octree.Palette();
  static constexpr TPaletteEntry kExpected[] = {{1, 2, 3}, {0, 0, 255}, {0, 128, 0}, {255, 0, 0}, {255, 255, 255}};
  for (std::size_t i = 0; i < std::size(kExpected); ++i) EXPECT_EQ(palette[i], kExpected[i]) << "entry " << i;
  for (std::size_t i = std::size(kExpected); i < palette.size(); ++i)
    EXPECT_EQ(palette[i], TPaletteEntry{}) << "entry " << i;
}

TEST(EOctree, The257thColourFoldsTheNewestDeepestNodeIntoItsMean) {
  TOctreeQuantizer octree;
  // Each pair 2k, 2k+1 shares its depth-7 node: 128 nodes, 256 leaves.
  for (int grey = 0; grey < 256; ++grey) {
    const auto g = static_cast<std::uint8_t>(grey);
    octree.AddPixel(g, g, g);
  }
  octree.AddPixel(255, 255, 255);
  EXPECT_EQ(octree.LeafCount(), 256u);
  // A new leaf under the first node: the newest node (254 and 255) is folded, integer mean.
  octree.AddPixel(0, 0, 1);
  EXPECT_EQ(octree.LeafCount(), 256u);
  const TPalette palette = octree.Palette();
  EXPECT_EQ(palette[0], (TPaletteEntry{0, 0, 0}));
  EXPECT_EQ(palette[1], (TPaletteEntry{0, 0, 1}));
  for (int grey = 1; grey < 254; ++grey) {
    const auto g = static_cast<std::uint8_t>(grey);
    EXPECT_EQ(palette[grey + 1], (TPaletteEntry{g, g, g})) << "grey " << grey;
  }
  // (254 + 255 + 255) / 3
  EXPECT_EQ(palette[255], (TPaletteEntry{254, 254, 254}));
}

TEST(EOctree, ManyColoursKeepAtMost256LeavesNearTheirPixels) {
  TOctreeQuantizer octree;
  for (int r = 0; r < 256; r += 8)
    for (int g = 0; g < 256; g += 8)
      for (int b = 0; b < 256; b += 8)
        octree.AddPixel(static_cast<std::uint8_t>(r), static_cast<std::uint8_t>(g), static_cast<std::uint8_t>(b));
  EXPECT_LE(octree.LeafCount(), 256u);
  EXPECT_GT(octree.LeafCount(), 256u - 8);
  const TPalette palette = octree.Palette();
  // 32768 colours on an even grid: every pixel has an entry within one 64-wide cell.
  for (int r = 0; r < 256; r += 8)
    for (int g = 0; g < 256; g += 8)
      for (int b = 0; b < 256; b += 8) {
        int best = 1 << 30;
        for (const auto& e : palette) {
          const int dr = e.Red - r, dg = e.Green - g, db = e.Blue - b;
          best = std::min(best, std::max({dr * dr, dg * dg, db * db}));
        }
        ASSERT_LT(best, 64 * 64) << r << "," << g << "," << b;
      }
}

TEST(EOctree, SumsOfAFullScreenOfWhiteDoNotWrap) {
  TOctreeQuantizer octree;
  // 255 x 16,843,010 passes 2^32.
  for (std::uint32_t i = 0; i < 16843010u; ++i) octree.AddPixel(255, 255, 255);
  octree.AddPixel(0, 0, 0);
  const TPalette palette = octree.Palette();
  EXPECT_EQ(palette[0], (TPaletteEntry{0, 0, 0}));
  EXPECT_EQ(palette[1], (TPaletteEntry{255, 255, 255}));
}
