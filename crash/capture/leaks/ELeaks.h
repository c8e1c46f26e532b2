#pragma once
// The memory-leak detector: it stands in front of rtl's memory-manager table, gives every block
// a header with the stacks of its allocation and a check word behind it, keeps every live block
// in one list, catches overruns and second frees, and hands the blocks still alive, grouped by
// the place that made them, to the crash facility when the program ends, and to its callbacks
// after the static destructors. Blocks from malloc (zlib, the C run-time) do not pass the table
// and are not seen.
#include <cstddef>
#include <cstdint>

constexpr std::size_t BlockOverHead = 304;
constexpr std::size_t BlockOverFoot = 8;
static_assert(BlockOverHead % 8 == 0 && BlockOverFoot % 8 == 0 && (BlockOverHead + BlockOverFoot) % 8 == 0,
              "blocks must keep the 8-byte alignment of the manager below");

constexpr std::uint32_t kLeakCheckWord = 0x100FAB10;
constexpr int kLeakStackDepth = 35;
// At most this many groups are reported.
constexpr int kMaxLeakGroups = 1025;

// The option byte of the options resource.
enum : std::uint8_t {
  kLeaksEnabled = 0x01,
  kLeaksRemoveSons = 0x02,  // a child leak joins the group of the object that made it
  // 0x04 hid the known leaks of a class library; our run-time keeps nothing alive on purpose.
  kLeaksFreeAll = 0x08,         // the leaked blocks are freed after the report
  kLeaksReportOverruns = 0x10,  // overruns and second frees call their callbacks
};

// Set by the crash facility's start-up; each is called only when set. None may raise: a free
// cannot pass an exception on.
struct TLeakCallbacks {
  void (*Overrun)() = nullptr;
  void (*MultiFree)() = nullptr;
  void (*AfterFinalization)() = nullptr;
  void (*LeaksBegin)() = nullptr;
  // The class name, or "Data"; the group's bytes and blocks; its call sites, most recent first,
  // kLeakStackDepth of them with the unused ones 0.
  void (*OneLeak)(const char* name, std::uint32_t totalSize, std::uint32_t count,
                  const std::uintptr_t* stack) = nullptr;
  void (*LeaksEnd)(void* unused) = nullptr;
};

// The option byte of an options resource's header, or 0 when the header is not one: magic
// 0x100FAB10 or 0x000FAB10 at 0, version at 4 (600-602 stand for 6000-6002; below 6000 it is
// ignored), option byte at 14, "use the main program's options" at 15.
std::uint8_t LeakOptionsOfHeader(const std::uint8_t* data, std::size_t size, bool& useMainOptions);

// The detector installed itself at start-up (its options said so) and has not ended yet.
bool LeaksActive();
// Callbacks of the report at the unit's end, after the static destructors, and of overruns and
// second frees.
void SetLeakCallbacks(const TLeakCallbacks& callbacks);
TLeakCallbacks LeakCallbacks();

// How many blocks have been allocated so far: a report since this mark looks only at blocks made
// after it.
std::uint32_t LeakAllocationMark();
// Reports now, before the static destructors, through `callbacks`, the blocks made after the
// mark (not 0) that nothing reaches any more from the program's static data, directly or
// through other blocks; grouped as the report at the end groups them. The blocks stay as they
// were: the report after the static destructors names those still alive then once more. False
// when the detector is not active.
bool ReportLeaksSince(std::uint32_t mark, const TLeakCallbacks& callbacks);
