#pragma once
// Colour reduction of the screenshot to a 256-entry palette with an octree. Pure byte work.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

struct TPaletteEntry {
  std::uint8_t Red = 0, Green = 0, Blue = 0;
  bool operator==(const TPaletteEntry&) const = default;
};
using TPalette = std::array<TPaletteEntry, 256>;

class TOctreeQuantizer {
public:
  static constexpr std::size_t kMaxColors = 256;

  TOctreeQuantizer();
  ~TOctreeQuantizer();
  TOctreeQuantizer(const TOctreeQuantizer&) = delete;
  TOctreeQuantizer& operator=(const TOctreeQuantizer&) = delete;

  // After each pixel the tree is reduced to at most kMaxColors leaves.
  void AddPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  // The leaves in depth-first order (children 0 to 7), each the mean of its pixels; the
  // entries past the leaves are black.
  TPalette Palette() const;
  std::size_t LeafCount() const { return leafCount_; }

private:
  struct TNode;
  static constexpr int kLeafDepth = 8;

  TNode* NewNode(int depth);
  bool Reduce();

  std::unique_ptr<TNode> root_;
  std::array<TNode*, kLeafDepth> reducible_{};  // per depth, newest first
  std::size_t leafCount_ = 0;
};
