/*
 * Reduces colours with an octree: each pixel walks eight levels, taking one bit of red, green and
 * blue per level, and adds its channels to a leaf at depth 8. Inner nodes are kept on one list per
 * depth, newest first; whenever the leaves exceed kMaxColors, Reduce folds the newest inner node
 * of the deepest level into a leaf. Palette averages each leaf's sums.
 */
#include "crash/report/format/EOctree.h"

struct TOctreeQuantizer::TNode {
  bool Leaf = false;
  // 64-bit: a 4096 x 4096 screen of one colour sums past 32 bits.
  std::uint64_t Count = 0, Red = 0, Green = 0, Blue = 0;
  TNode* NextReducible = nullptr;
  std::array<std::unique_ptr<TNode>, 8> Children;
};

TOctreeQuantizer::TOctreeQuantizer() : root_(NewNode(0)) {}
TOctreeQuantizer::~TOctreeQuantizer() = default;

TOctreeQuantizer::TNode* TOctreeQuantizer::NewNode(int depth) {
  auto* node = new TNode;
  // Nodes above depth 8 go on their depth's list; the root is on list 0, but Reduce never folds
  // it.
  if (depth == kLeafDepth) {
    node->Leaf = true;
    ++leafCount_;
  } else {
    node->NextReducible = reducible_[depth];
    reducible_[depth] = node;
  }
  return node;
}

void TOctreeQuantizer::AddPixel(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  TNode* node = root_.get();
  for (int depth = 0; !node->Leaf; ++depth) {
    const int shift = 7 - depth;
    // At depth 0, red 0x80, green 0x00 and blue 0xFF give 1 << 2 | 0 << 1 | 1 = 5.
    const int index = ((red >> shift) & 1) << 2 | ((green >> shift) & 1) << 1 | ((blue >> shift) & 1);
    auto& child = node->Children[index];
    if (!child) child.reset(NewNode(depth + 1));
    node = child.get();
  }
  ++node->Count;
  node->Red += red;
  node->Green += green;
  node->Blue += blue;
  while (leafCount_ > kMaxColors && Reduce()) {
  }
}

// Folds the newest inner node of the deepest level into a leaf: its children are all leaves,
// since every deeper inner node is still on a deeper list.
bool TOctreeQuantizer::Reduce() {
  int depth = kLeafDepth - 1;
  while (depth > 0 && !reducible_[depth]) --depth;
  TNode* node = reducible_[depth];
  if (depth == 0 || !node) return false;
  reducible_[depth] = node->NextReducible;
  std::size_t children = 0;
  for (auto& child : node->Children) {
    if (!child) continue;
    node->Count += child->Count;
    node->Red += child->Red;
    node->Green += child->Green;
    node->Blue += child->Blue;
    child.reset();
    ++children;
  }
  node->Leaf = true;
  // n child leaves become one leaf: three children lower the count by two.
  leafCount_ -= children - 1;
  return true;
}

TPalette TOctreeQuantizer::Palette() const {
  TPalette palette{};
  std::size_t next = 0;
  auto visit = [&](auto& self, const TNode& node) -> void {
    if (node.Leaf) {
      if (next < palette.size() && node.Count)
        palette[next++] = {static_cast<std::uint8_t>(node.Red / node.Count),
                           static_cast<std::uint8_t>(node.Green / node.Count),
                           static_cast<std::uint8_t>(node.Blue / node.Count)};
      return;
    }
    for (const auto& child : node.Children)
      if (child) self(self, *child);
  };
  visit(visit, *root_);
  return palette;
}
