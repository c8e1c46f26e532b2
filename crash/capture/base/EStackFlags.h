#pragma once
// What a stack entry's ThreadKind says about the group it belongs to: one set of bits that the
// walks' callers set and that the bug report's call-stack table and the dialog's call-stack page
// both read. No <windows.h>.
#include <cstdint>

enum : std::uint8_t {
  // The thread's own stack; clear for the stack its creator had when it started the thread.
  kStackThreadRunning = 0x01,
  // The thread that raised the exception.
  kStackExceptionThread = 0x02,
  // A group of leaked blocks instead of a thread.
  kStackLeakGroup = 0x04,
  // The caller marks this leak group ("+" before its title).
  kStackLeakMarked = 0x08,
  // Set on the first entry of a group only (a walk stores ThreadKind with all its entries: the
  // caller adds this bit to the first afterwards): a new group title goes before it even on the
  // same thread, as before an exception address.
  kStackGroupStart = 0x10,
};

// The kinds of entries the views show for the options' call-stack switches: lines always,
// procedures with bit 0, units with bit 1 (a set of kinds, bit k for kind k).
constexpr std::uint8_t GetCallStackViewFlags(std::uint8_t callStackSwitches) {
  return static_cast<std::uint8_t>(0x10 | (callStackSwitches & 1 ? 0x04 : 0) | (callStackSwitches & 2 ? 0x08 : 0));
}
