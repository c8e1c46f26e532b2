/*
 * Stores one address per id in a fixed table of 64 slots; Register ignores ids outside it, Find
 * returns nullptr for them, and a second Register for an id overwrites the first.
 */
#include "rtl/PatchTargets.h"

#include <array>

namespace {
constexpr std::size_t kSlots = 64;
std::array<void*, kSlots>& Table() {
  static std::array<void*, kSlots> table{};
  return table;
}
}  // namespace

void PatchTargets::Register(TPatchTargetId id, void* address) {
  const auto slot = static_cast<std::size_t>(id);
  if (slot < kSlots) Table()[slot] = address;
}

void* PatchTargets::Find(TPatchTargetId id) {
  const auto slot = static_cast<std::size_t>(id);
  return slot < kSlots ? Table()[slot] : nullptr;
}
