#include "zip/ZKArena.h"

void* TZKArena::TakeNewChunk(std::size_t size) {
  // A block of more than a quarter chunk gets a chunk of its own, so that the current chunk's
  // rest is not thrown away for it.
  if (size > kChunk / 4) return chunks_.emplace_back(new std::byte[size]).get();
  chunks_.emplace_back(new std::byte[kChunk]);
  next_ = chunks_.back().get() + size;
  left_ = kChunk - size;
  return chunks_.back().get();
}

void TZKArena::Clear() {
  chunks_.clear();
  next_ = nullptr;
  left_ = 0;
}
