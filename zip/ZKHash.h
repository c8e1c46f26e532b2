#pragma once
// Hash index over the entry names of an open archive: name searches and duplicate checks in
// constant time per name instead of a walk over the whole directory.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TZKZipFile;
class TZKZRec;

class TZKDirHashList {
public:
  explicit TZKDirHashList(TZKZipFile& owner) : owner_(owner) {}
  TZKDirHashList(const TZKDirHashList&) = delete;
  TZKDirHashList& operator=(const TZKDirHashList&) = delete;

  // Clears the index and gives it a table fit for count names; 0 only clears.
  void SizeFor(int count);
  // Indexes entry index of the archive. A live entry of the same name already indexed is the
  // duplicate: it is returned, and the new one is indexed only when addEvenIfFound.
  TZKZRec* Add(int index, bool addEvenIfFound);
  // The index of the first entry of that name other than except (discarded ones only when
  // asked), else -1.
  int Find(const std::wstring& name, bool includeDiscarded, const TZKZRec* except = nullptr) const;
  void Clear();
  bool Empty() const { return buckets_.empty(); }
  int TableSize() const { return static_cast<int>(buckets_.size()); }

  // Table sizes: primes, so that the hash spreads over every bucket.
  static constexpr int kSizes[] = {61,    131,   257,   389,   521,   641,   769,   1031,  1283,  1543,
                                   2053,  2579,  3593,  4099,  5147,  6151,  7177,  8209,  10243, 12289,
                                   14341, 16411, 18433, 20483, 22521, 24593, 28687, 32771, 40961, 65537};
  static int TableSizeFor(int count);

private:
  struct Node {
    Node* next;
    int entry;  // index + 1; 0 = unused
  };
  // Nodes come from blocks so that a large archive makes few allocations.
  static constexpr int kBlockNodes = 511;

  Node* NewNode();
  TZKZRec* EntryOf(const Node* node) const;

  TZKZipFile& owner_;
  std::vector<std::unique_ptr<Node[]>> blocks_;
  int nextSlot_ = -1;
  std::vector<Node*> buckets_;
};
