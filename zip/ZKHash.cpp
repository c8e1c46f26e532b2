/*
 * Keeps a chained hash index of an archive's entries, keyed on each entry's name hash. Nodes store
 * the entry index plus one, so 0 marks a node that Add may reuse; nodes come from blocks and are
 * freed only by Clear. Find and Add check the hash before comparing names with FileNameComp.
 */
#include "zip/ZKHash.h"

#include <iterator>

#include "zip/ZKMatch.h"
#include "zip/ZKZRec.h"
#include "zip/ZKZipFile.h"

int TZKDirHashList::TableSizeFor(int count) {
  // Small counts take the first size at least as large, so 100 gives 131; from 12000 up, the
  // largest size below the count is taken, so 20000 gives 18433.
  if (count < 12000) {
    for (int size : kSizes)
      if (size >= count) return size;
    return kSizes[std::size(kSizes) - 1];
  }
  // Large archives: a table a little smaller than the count keeps chains short and the table
  // within 64 K buckets.
  for (std::size_t i = std::size(kSizes); i-- > 0;)
    if (kSizes[i] < count) return kSizes[i];
  return kSizes[0];
}

void TZKDirHashList::Clear() {
  buckets_.clear();
  blocks_.clear();
  nextSlot_ = -1;
}

void TZKDirHashList::SizeFor(int count) {
  Clear();
  if (count <= 0) return;
  buckets_.assign(static_cast<std::size_t>(TableSizeFor(count)), nullptr);
}

TZKDirHashList::Node* TZKDirHashList::NewNode() {
  // Clear sets nextSlot_ to -1, so the first node after it always starts a fresh block.
  if (blocks_.empty() || nextSlot_ < 0 || nextSlot_ >= kBlockNodes) {
    blocks_.push_back(std::make_unique<Node[]>(kBlockNodes));
    nextSlot_ = 0;
  }
  Node* node = &blocks_.back()[static_cast<std::size_t>(nextSlot_++)];
  node->next = nullptr;
  node->entry = 0;
  return node;
}

TZKZRec* TZKDirHashList::EntryOf(const Node* node) const {
  // An index beyond the owner's current count reads as unused, so Add can reuse the node.
  if (node->entry <= 0 || node->entry > owner_.Count()) return nullptr;
  return owner_.Entry(node->entry - 1);
}

TZKZRec* TZKDirHashList::Add(int index, bool addEvenIfFound) {
  TZKZRec* entry = index >= 0 && index < owner_.Count() ? owner_.Entry(index) : nullptr;
  if (!entry) throw EZipKeeper(ZK_ERR(zuCentral, 1), L"nil ZipDirEntry");
  // An index that was never sized takes 1283 buckets.
  if (buckets_.empty()) buckets_.assign(1283, nullptr);
  const std::uint32_t hash = entry->NameHash();
  Node** link = &buckets_[hash % buckets_.size()];
  Node* unused = nullptr;
  TZKZRec* duplicate = nullptr;
  for (Node* node = *link; node; node = node->next) {
    // The walk goes on to the chain's end so that link ends at the tail, where a new node is hung
    // when no unused node turned up.
    link = &node->next;
    TZKZRec* other = EntryOf(node);
    if (!other) {
      if (!unused) unused = node;
      continue;
    }
    if (!duplicate && other->NameHash() == hash && FileNameComp(other->FileName(), entry->FileName()) == 0) {
      duplicate = other;
      if (!addEvenIfFound) return duplicate;
    }
  }
  if (unused) {
    unused->entry = index + 1;
  } else {
    Node* node = NewNode();
    node->entry = index + 1;
    *link = node;
  }
  return duplicate;
}

int TZKDirHashList::Find(const std::wstring& name, bool includeDiscarded, const TZKZRec* except) const {
  if (buckets_.empty()) return -1;
  // Names are indexed with "\" separators, as the entries give them.
  const std::uint32_t hash = HashFunc(SetSlashW(name, false));
  for (const Node* node = buckets_[hash % buckets_.size()]; node; node = node->next) {
    TZKZRec* entry = EntryOf(node);
    if (!entry || entry == except || entry->NameHash() != hash) continue;
    if (!includeDiscarded && (entry->StatusBits() & zst::Discarded)) continue;
    if (FileNameComp(entry->FileName(), name) == 0) return node->entry - 1;
  }
  return -1;
}
