#include "zip/ZKArena.h"

#include <cstdint>

void* TZKArena::Take(std::size_t size, std::size_t align) {
  const std::size_t pad = (align - reinterpret_cast<std::uintptr_t>(next_) % align) % align;
  if (next_ && pad + size <= left_) {
    std::byte* room = next_ + pad;
    next_ = room + size;
    left_ -= pad + size;
    return room;
  }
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
