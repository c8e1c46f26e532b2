#pragma once
// Memory for many small blocks that all end together. A directory of 200,000 records takes a
// few large heap blocks instead of several per record: under Wine every heap call takes the
// heap's lock, and those calls were half the time of a large listing.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

class TZKArena {
public:
  TZKArena() = default;
  TZKArena(const TZKArena&) = delete;
  TZKArena& operator=(const TZKArena&) = delete;

  // Room for size bytes at a multiple of align (a power of two up to that of std::max_align_t),
  // valid until Clear.
  void* Take(std::size_t size, std::size_t align) {
    const std::size_t pad = (0 - reinterpret_cast<std::uintptr_t>(next_)) & (align - 1);
    if (next_ && pad + size <= left_) {
      std::byte* room = next_ + pad;
      next_ = room + size;
      left_ -= pad + size;
      return room;
    }
    return TakeNewChunk(size);
  }
  // A copy of text that lives until Clear.
  template <class Char>
  std::basic_string_view<Char> Copy(std::basic_string_view<Char> text) {
    if (text.empty()) return {};
    auto* room = static_cast<Char*>(Take(text.size() * sizeof(Char), alignof(Char)));
    text.copy(room, text.size());
    return {room, text.size()};
  }
  // Frees every block at once; whatever was placed here must have been destroyed before.
  void Clear();

private:
  // Room at the start of a new chunk, or of a block of its own for a large size.
  void* TakeNewChunk(std::size_t size);

  static constexpr std::size_t kChunk = 256 << 10;
  std::vector<std::unique_ptr<std::byte[]>> chunks_;
  std::byte* next_ = nullptr;
  std::size_t left_ = 0;
};
