/*
 * Entries sit on the heap one by one, so a reference Add answers survives later appends and
 * deletions of other entries.
 */
#include "crash/capture/base/EStackList.h"

TVidedoStackEntry& TVidedoStackList::Add(TVidedoStackEntry entry) {
  items_.push_back(std::make_unique<TVidedoStackEntry>(std::move(entry)));
  return *items_.back();
}

void TVidedoStackList::Delete(int index) {
  items_.at(index).reset();
  items_.erase(items_.begin() + index);
}
