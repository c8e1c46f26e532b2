// Code patches: the routine's first whole instructions move into a trampoline (with their
// branches re-aimed) and a jump to the replacement takes their place.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "crash/capture/handler/EHook.h"
#include "crash/capture/handler/EHookParts.h"
#include "crash/capture/system/EHookWrite.h"
#include "crash/capture/system/ESysUtils.h"

namespace {

constexpr std::uint32_t kJumpSize = 5;
// How far past the patch a routine is searched for branches back into it.
constexpr std::size_t kScanLimit = 4096;

struct TCodePatch {
  std::uint8_t* routine;
  std::uint8_t* trampoline;
  std::uint32_t trampolineSize;
  std::vector<std::uint8_t> savedBytes;
  const void* replacement;
};

std::unique_ptr<std::vector<TCodePatch>> codePatches;

// Trampolines come from executable blocks that are never given back: a thread may still be
// inside one after its patch is undone.
std::uint8_t* AllocateTrampoline(std::uint32_t size) {
  static std::uint8_t* block = nullptr;
  static std::uint32_t left = 0;
  constexpr std::uint32_t kBlock = 64 * 1024;
  size = (size + 15) & ~15u;
  if (size > left) {
    block = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, kBlock, MEM_COMMIT | MEM_RESERVE, PAGE_EXECUTE_READWRITE));
    left = block ? kBlock : 0;
    if (!block) return nullptr;
  }
  std::uint8_t* result = block;
  block += size;
  left -= size;
  return result;
}

bool IsShortBranch(const TDecodedInstruction& d) {
  return !d.TwoByteMap && ((d.Opcode >= 0x70 && d.Opcode <= 0x7F) || (d.Opcode >= 0xE0 && d.Opcode <= 0xE3) ||
                           d.Opcode == 0xEB);
}
bool IsNearBranch(const TDecodedInstruction& d) {
  return d.TwoByteMap ? (d.Opcode >= 0x80 && d.Opcode <= 0x8F) : (d.Opcode == 0xE8 || d.Opcode == 0xE9);
}
// Control does not go on to the next instruction: returns and unconditional jumps.
bool EndsFlow(const TDecodedInstruction& d, const std::uint8_t* code) {
  if (d.TwoByteMap) return false;
  switch (d.Opcode) {
    case 0xC2: case 0xC3: case 0xCA: case 0xCB: case 0xE9: case 0xEB: case 0xEA:
      return true;
    case 0xFF: {
      const unsigned reg = (code[d.PrefixLength + 1] >> 3) & 7;
      return reg == 4 || reg == 5;
    }
    default:
      return false;
  }
}
// The absolute target of a relative branch ending at `end`.
const std::uint8_t* BranchTarget(const TDecodedInstruction& d, const std::uint8_t* code) {
  const std::uint8_t* end = code + d.Length;
  if (IsShortBranch(d)) return end + static_cast<std::int8_t>(end[-1]);
  std::int32_t displacement;
  std::memcpy(&displacement, end - 4, 4);
  return end + displacement;
}

// Bytes readable from `code` on within its memory region, at most `limit`.
std::size_t ReadableFrom(const std::uint8_t* code, std::size_t limit) {
  MEMORY_BASIC_INFORMATION info{};
  if (!VirtualQuery(code, &info, sizeof info) || info.State != MEM_COMMIT || (info.Protect & (PAGE_GUARD | PAGE_NOACCESS)))
    return 0;
  const std::size_t inRegion = static_cast<const std::uint8_t*>(info.BaseAddress) + info.RegionSize - code;
  return inRegion < limit ? inRegion : limit;
}

// The whole instructions covering the jump's 5 bytes; 0 when they cannot be moved: an
// undecodable byte, a routine that ends before 5 bytes, or a 16-bit near branch.
std::uint32_t PatchLength(const std::uint8_t* routine, std::size_t readable) {
  std::uint32_t length = 0;
  while (length < kJumpSize) {
    const TDecodedInstruction d = DecodeInstruction(routine + length, readable - length);
    if (!d.Decoded || (IsNearBranch(d) && d.OperandSize16)) return 0;
    length += d.Length;
    if (length < kJumpSize && EndsFlow(d, routine + length - d.Length)) return 0;
  }
  return length;
}

// True when a branch after the patched bytes, within the routine, lands inside them: it would
// run into the middle of the jump. The routine ends at a return or jump that no branch seen
// so far passes.
bool BranchesBackIntoPatch(const std::uint8_t* routine, std::uint32_t patchLength, std::size_t readable) {
  const std::uint8_t* reach = routine;
  for (std::size_t at = 0; at < readable;) {
    const std::uint8_t* code = routine + at;
    const TDecodedInstruction d = DecodeInstruction(code, readable - at);
    if (!d.Decoded) return false;
    if (IsShortBranch(d) || (IsNearBranch(d) && d.Opcode != 0xE8)) {
      const std::uint8_t* target = BranchTarget(d, code);
      if (at >= patchLength && target >= routine && target < routine + patchLength) return true;
      if (target > reach) reach = target;
    }
    at += d.Length;
    if (EndsFlow(d, code) && routine + at >= reach) return false;
  }
  return false;
}

TCodePatch* FindPatch(const void* address) {
  if (!codePatches) return nullptr;
  for (auto& patch : *codePatches)
    if (patch.routine == address || patch.trampoline == address) return &patch;
  return nullptr;
}

[[noreturn]] void Refuse(const std::string& name) {
  throw EHookingError("Cannot hook the procedure \"" + name + "\".");
}

}  // namespace

void* HookProcedure(void* routine, void* replacement, const std::string& name) {
  routine = const_cast<void*>(SkipImportJump(routine));
  replacement = const_cast<void*>(SkipImportJump(replacement));
  if (!routine) throw EProcNull("Cannot hook a null procedure (\"" + name + "\").");
  if (reinterpret_cast<std::uintptr_t>(routine) >= 0x80000000u && IsSharedAreaPlatform()) RaiseSharedArea(routine);
  if (!codePatches) Refuse(name);
  if (const TCodePatch* existing = FindPatch(routine)) {
    if (existing->routine != routine || existing->replacement != replacement) Refuse(name);
    return existing->trampoline;
  }

  auto* code = static_cast<std::uint8_t*>(routine);
  const std::size_t readable = ReadableFrom(code, kScanLimit);
  const std::uint32_t length = readable >= kJumpSize ? PatchLength(code, readable) : 0;
  if (length == 0 || BranchesBackIntoPatch(code, length, readable)) Refuse(name);

  std::uint32_t slots = 0;
  for (std::uint32_t at = 0; at < length;) {
    const TDecodedInstruction d = DecodeInstruction(code + at, length - at);
    const std::uint8_t* target = IsShortBranch(d) ? BranchTarget(d, code + at) : nullptr;
    if (target && (target < code || target >= code + length)) ++slots;
    at += d.Length;
  }
  const std::uint32_t size = length + kJumpSize + kJumpSize * slots;
  std::uint8_t* trampoline = AllocateTrampoline(size);
  if (!trampoline) Refuse(name);
  std::memcpy(trampoline, code, length);

  // Branches that leave the copied bytes keep their absolute targets; a short one goes through
  // a slot jump after the return jump.
  std::uint8_t* slot = trampoline + length + kJumpSize;
  for (std::uint32_t at = 0; at < length;) {
    const TDecodedInstruction d = DecodeInstruction(code + at, length - at);
    if (IsShortBranch(d) || IsNearBranch(d)) {
      const std::uint8_t* target = BranchTarget(d, code + at);
      std::uint8_t* end = trampoline + at + d.Length;
      if (target < code || target >= code + length) {
        if (IsShortBranch(d)) {
          WriteJump(slot, target);
          end[-1] = static_cast<std::uint8_t>(slot - end);
          slot += kJumpSize;
        } else {
          const std::int32_t displacement = static_cast<std::int32_t>(target - end);
          std::memcpy(end - 4, &displacement, 4);
        }
      }
    }
    at += d.Length;
  }
  WriteJump(trampoline + length, code + length);
  FlushInstructionCache(GetCurrentProcess(), trampoline, size);

  std::uint8_t jump[kJumpSize] = {0xE9};
  const std::int32_t displacement = static_cast<std::int32_t>(static_cast<std::uint8_t*>(replacement) - code - 5);
  std::memcpy(jump + 1, &displacement, 4);
  codePatches->push_back({code, trampoline, size, std::vector<std::uint8_t>(code, code + length), replacement});
  if (!WriteCodeWithThreadsHeld({code, jump, kJumpSize}, code + 1, code + length)) {
    codePatches->pop_back();
    Refuse(name);
  }
  return trampoline;
}

bool UnhookProcedure(void* routineOrTrampoline) {
  bool undone = false;
  while (TCodePatch* patch = FindPatch(routineOrTrampoline)) {
    WriteCodeWithThreadsHeld({patch->routine, patch->savedBytes.data(), patch->savedBytes.size()}, patch->routine + 1,
                             patch->routine + kJumpSize);
    codePatches->erase(codePatches->begin() + (patch - codePatches->data()));
    undone = true;
  }
  return undone;
}

void CodePatchesInit() { codePatches = std::make_unique<std::vector<TCodePatch>>(); }

void CodePatchesDone() {
  if (!codePatches) return;
  while (!codePatches->empty()) UnhookProcedure(codePatches->back().routine);
  codePatches.reset();
}
