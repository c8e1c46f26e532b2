#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "crash/capture/debuginfo/EUnwindTables.h"

namespace {

struct TBase {};
struct TOther {};

// Catch clauses for TBase and catch (...) take the exception; any other type does not.
bool TakesBase(const std::type_info* catchType, void*) { return !catchType || *catchType == typeid(TBase); }

void PutPointer(std::vector<std::uint8_t>& bytes, const void* pointer) {
  std::uint8_t raw[sizeof pointer];
  std::memcpy(raw, &pointer, sizeof pointer);
  bytes.insert(bytes.end(), raw, raw + sizeof pointer);
}

void PutU32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

constexpr std::uintptr_t kRegion = 0x1000;

// The tables GCC writes for a function without PIC: call sites in ULEB128, types as absolute
// pointers. Regions 10-20 (catch TOther, then catch (...)), 20-30 (no landing pad), 30-40
// (clean-up only), 40-50 (a throw() list of allowed types), none at 50-60, 60-70 (catch TBase).
std::vector<std::uint8_t> AbsoluteTables() {
  const std::vector<std::uint8_t> sites = {0x10, 0x10, 0x40, 1,  //
                                           0x20, 0x10, 0x00, 0,  //
                                           0x30, 0x10, 0x50, 0,  //
                                           0x40, 0x10, 0x60, 5,  //
                                           0x60, 0x10, 0x70, 7};
  // Records at 1 (filter 2, next at +1), 3 (filter 1, end), 5 (filter -1, end), 7 (filter 3).
  const std::vector<std::uint8_t> actions = {2, 1, 1, 0, 0x7F, 0, 3, 0};
  std::vector<std::uint8_t> types;  // filter 3, 2, 1 in this order before the base
  PutPointer(types, &typeid(TBase));
  PutPointer(types, &typeid(TOther));
  PutPointer(types, nullptr);
  std::vector<std::uint8_t> lsda = {0xFF, 0x00};
  lsda.push_back(static_cast<std::uint8_t>(1 + 1 + sites.size() + actions.size() + types.size()));
  lsda.push_back(0x01);
  lsda.push_back(static_cast<std::uint8_t>(sites.size()));
  lsda.insert(lsda.end(), sites.begin(), sites.end());
  lsda.insert(lsda.end(), actions.begin(), actions.end());
  lsda.insert(lsda.end(), types.begin(), types.end());
  return lsda;
}

}  // namespace

TEST(EUnwindTables, WhatAFrameDoesWithAnException) {
  const std::vector<std::uint8_t> lsda = AbsoluteTables();
  const struct {
    std::uintptr_t offset;
    TFrameAnswer answer;
    std::uintptr_t landingPad;  // from the region's start
  } kCases[] = {
      {0x05, TFrameAnswer::Terminates, 0},  // before every region
      {0x10, TFrameAnswer::Catches, 0x40},  // TOther passed over, then catch (...)
      {0x1F, TFrameAnswer::Catches, 0x40}, {0x25, TFrameAnswer::PassesOn, 0},   {0x35, TFrameAnswer::PassesOn, 0},
      {0x45, TFrameAnswer::Unknown, 0},    {0x55, TFrameAnswer::Terminates, 0},  // between regions
      {0x65, TFrameAnswer::Catches, 0x70}, {0x70, TFrameAnswer::Terminates, 0},  // past the last
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    const TFrameCatch found = FindCatch(lsda.data(), kRegion, kRegion + c.offset, TakesBase, nullptr);
    EXPECT_EQ(found.Answer, c.answer) << "row " << row;
    EXPECT_EQ(found.LandingPad, c.landingPad ? kRegion + c.landingPad : 0) << "row " << row;
  }
}

// As GCC writes them for position-independent code: an explicit landing-pad base, call sites
// in 4 bytes, types through a slot addressed relative to the entry.
TEST(EUnwindTables, RelativeIndirectTypesAndALandingPadBase) {
  static struct {
    std::uint8_t lsda[64];
    const std::type_info* slot;
  } block{};
  std::vector<std::uint8_t> bytes = {0x00};
  PutPointer(bytes, reinterpret_cast<const void*>(0x5000));  // landing-pad base
  bytes.push_back(0x9B);                                     // indirect | pc-relative | sdata4
  const std::size_t offsetAt = bytes.size();
  bytes.push_back(0);
  bytes.push_back(0x03);  // udata4
  bytes.push_back(13);    // one site: three 4-byte values and its action
  PutU32(bytes, 0x10);
  PutU32(bytes, 0x10);
  PutU32(bytes, 0x20);
  bytes.push_back(1);
  bytes.insert(bytes.end(), {1, 0});  // filter 1, end
  const std::size_t entry = bytes.size();
  bytes.resize(entry + 4);
  bytes[offsetAt] = static_cast<std::uint8_t>(bytes.size() - offsetAt - 1);
  ASSERT_LE(bytes.size(), sizeof block.lsda);
  block.slot = &typeid(TBase);
  const auto displacement = static_cast<std::int32_t>(reinterpret_cast<std::intptr_t>(&block.slot) -
                                                      reinterpret_cast<std::intptr_t>(block.lsda + entry));
  std::memcpy(bytes.data() + entry, &displacement, 4);
  std::memcpy(block.lsda, bytes.data(), bytes.size());
  TFrameCatch found = FindCatch(block.lsda, kRegion, kRegion + 0x18, TakesBase, nullptr);
  EXPECT_EQ(found.Answer, TFrameAnswer::Catches);
  EXPECT_EQ(found.LandingPad, 0x5020u);
  block.slot = &typeid(TOther);
  found = FindCatch(block.lsda, kRegion, kRegion + 0x18, TakesBase, nullptr);
  EXPECT_EQ(found.Answer, TFrameAnswer::PassesOn);
}
