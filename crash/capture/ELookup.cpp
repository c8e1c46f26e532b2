/*
 * Maps a code address to its unit, class, procedure and line for crash reports. GetAddressLocation
 * finds the module that holds the address through the shared modules list.
 * GetModuleAddressLocation then tries, in order, the module's own enciphered debug block, an
 * external debug-info source and the module's named exports. Each module's lookup data is built on
 * its first lookup and kept in a registry keyed by handle, and nothing in this file removes it.
 * One lock guards both the registry and the modules list.
 */
#include "crash/capture/ELookup.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "crash/capture/ECriticalSection.h"
#include "crash/capture/EDebugSource.h"
#include "crash/capture/EHookLength.h"
#include "crash/capture/ESysUtils.h"

#ifndef CRASH_DEBUG_PASSWORD
#error "CRASH_DEBUG_PASSWORD: the password the build enciphers our modules' debug names under"
#endif

namespace {

// Debug-block code offsets and symbol offsets count from the image base plus this value;
// GetModuleAddressLocation and GetDataBlockSymbolAddress both add it.
constexpr std::uintptr_t kCodeBase = 0x1000;
// Caps the bytes read for one export name, so a name without a terminator stops after this many.
constexpr std::size_t kExportNameMax = 256;

// One named export; Length stays zero outside the code range, so FromExports never matches such an
// entry.
struct TExport {
  std::uintptr_t Address = 0;
  std::uint32_t Length = 0;
  bool InCode = false;
  std::string Name;
};

// What lookups keep of one module, made on its first lookup.
struct TLookupModule {
  // True only when the block was read and its index built.
  bool HasBlock = false;
  TVDDataBlock Block;
  TVDDebugIndex Index;
  // Made only for a module without a usable block.
  std::unique_ptr<TVDDebugInfoSource> Source;
  std::vector<TExport> Exports;  // sorted by address
};

// One lock for the registry and the modules list: lookups may come from the exception thread
// and the leak report at once.
TCriticalSection& LookupLock() {
  static TCriticalSection lock;
  return lock;
}

// Entries are created by Registered and never erased here, so the references and pointers it hands
// out stay valid.
std::map<HMODULE, std::unique_ptr<TLookupModule>>& Registry() {
  static std::map<HMODULE, std::unique_ptr<TLookupModule>> registry;
  return registry;
}

// The image base of a module handle; a module loaded as a data file or image resource has its
// handle's low bits set.
const std::uint8_t* ImageBase(HMODULE module) {
  // For example, handle 0x10000002 gives base 0x10000000.
  return reinterpret_cast<const std::uint8_t*>(reinterpret_cast<std::uintptr_t>(module) & ~std::uintptr_t{3});
}

// Returns the NT headers only when the DOS header, the NT headers and the whole SizeOfImage span
// are readable and both signatures match, so later reads inside the image need no further checks.
const IMAGE_NT_HEADERS32* ReadableHeaders(const std::uint8_t* base) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (!IsReadableMemory(dos, sizeof *dos) || dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  if (!IsReadableMemory(nt, sizeof *nt) || nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
  if (!IsReadableMemory(base, nt->OptionalHeader.SizeOfImage)) return nullptr;
  return nt;
}

void ReadExports(HMODULE module, std::vector<TExport>& exports) {
  const std::uint8_t* base = ImageBase(module);
  const IMAGE_NT_HEADERS32* nt = ReadableHeaders(base);
  // A directory table too short to hold the export entry means no exports, and the list stays
  // empty.
  if (!nt || nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) return;
  const std::uint32_t imageSize = nt->OptionalHeader.SizeOfImage;
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  // The directory must hold a full export table inside the image; comparing with imageSize minus
  // the table size avoids overflowing VirtualAddress plus size.
  if (directory.VirtualAddress == 0 || directory.Size < sizeof(IMAGE_EXPORT_DIRECTORY) ||
      directory.VirtualAddress > imageSize - sizeof(IMAGE_EXPORT_DIRECTORY))
    return;
  const auto* table = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
  // Only the first min(names, functions) name entries are walked; each reaches its routine through
  // the ordinal table.
  const std::uint32_t count = std::min(table->NumberOfNames, table->NumberOfFunctions);
  // Checks a range without adding rva and bytes, so a large rva cannot wrap; bytes is 64-bit
  // because a count times 4 can pass 32 bits.
  auto inImage = [&](std::uint32_t rva, std::uint64_t bytes) { return rva <= imageSize && bytes <= imageSize - rva; };
  if (!inImage(table->AddressOfNames, 4ull * count) || !inImage(table->AddressOfNameOrdinals, 2ull * count) ||
      !inImage(table->AddressOfFunctions, 4ull * table->NumberOfFunctions))
    return;
  const auto* names = reinterpret_cast<const std::uint32_t*>(base + table->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const std::uint16_t*>(base + table->AddressOfNameOrdinals);
  const auto* functions = reinterpret_cast<const std::uint32_t*>(base + table->AddressOfFunctions);
  // The code range in memory, with its end clipped to the image end.
  const std::uintptr_t codeStart = reinterpret_cast<std::uintptr_t>(base) + nt->OptionalHeader.BaseOfCode;
  const std::uintptr_t codeEnd = std::min<std::uintptr_t>(codeStart + nt->OptionalHeader.SizeOfCode,
                                                          reinterpret_cast<std::uintptr_t>(base) + imageSize);
  // Only a module mapped normally, with its low handle bits clear, is asked to resolve a forwarder
  // through GetProcAddress; forwarders of other mappings are skipped.
  const bool mapped = (reinterpret_cast<std::uintptr_t>(module) & 3) == 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // Skips an entry whose ordinal lies outside the function table or whose name lies outside the
    // image.
    if (ordinals[i] >= table->NumberOfFunctions || names[i] >= imageSize) continue;
    TExport item;
    const char* name = reinterpret_cast<const char*>(base + names[i]);
    // The name length is bounded both by kExportNameMax and by the bytes left in the image after
    // the name's start.
    item.Name.assign(name, strnlen(name, std::min<std::size_t>(kExportNameMax, imageSize - names[i])));
    const std::uint32_t rva = functions[ordinals[i]];
    // An address inside the export directory itself is a forwarder string, not code.
    if (rva >= directory.VirtualAddress && rva - directory.VirtualAddress < directory.Size) {
      // A forwarder: the routine lives in another module.
      if (!mapped) continue;
      // The resolved address may lie in another module; an unresolved forwarder is dropped.
      item.Address = reinterpret_cast<std::uintptr_t>(GetProcAddress(module, item.Name.c_str()));
      if (item.Address == 0) continue;
    } else {
      item.Address = reinterpret_cast<std::uintptr_t>(base) + rva;
    }
    // A forwarded routine lives in another module: its code is not measured here.
    item.InCode = item.Address >= codeStart && item.Address < codeEnd;
    exports.push_back(std::move(item));
  }
  std::sort(exports.begin(), exports.end(), [](const TExport& a, const TExport& b) { return a.Address < b.Address; });
  // A routine's length is measured once, up to its return, never past the next export.
  for (std::size_t i = 0; i < exports.size(); ++i) {
    TExport& item = exports[i];
    if (!item.InCode) continue;
    std::uintptr_t limit = codeEnd;
    // The limit is the next export's address, and std::max keeps it no lower than this one, so two
    // exports at the same address give a zero span instead of a wrapped one. For example, exports
    // at 0x401000 and 0x401040 let the first be measured over at most 0x40 bytes.
    if (i + 1 < exports.size()) limit = std::min(limit, std::max(exports[i + 1].Address, item.Address));
    item.Length = RoutineLength(reinterpret_cast<const std::uint8_t*>(item.Address), limit - item.Address);
  }
}

// Tests whether the code starts with one of two byte patterns, checking that those bytes are
// readable before each comparison; the index build receives it as a test at a code offset.
bool IsFramePrologue(const std::uint8_t* code) {
  return (IsReadableMemory(code, 3) && code[0] == 0x55 && code[1] == 0x8B && code[2] == 0xEC) ||
         (IsReadableMemory(code, 1) && code[0] == 0x53);
}

void ReadDataBlockOf(HMODULE module, TLookupModule& lookup) {
  std::uint32_t size = 0;
  const void* data = FindResourceData(module, "VDDATA", MAKEINTRESOURCEA(10), size);  // RT_RCDATA
  if (!data) return;
  try {
    if (!ReadDataBlock(static_cast<const std::uint8_t*>(data), size, true, lookup.Block)) return;
    const std::uint8_t* code = ImageBase(module) + kCodeBase;
    // The name key pairs the block's version with the build's password.
    const TVDNameKey key{lookup.Block.Version, true, CRASH_DEBUG_PASSWORD};
    // Offsets passed to the test count from the image base plus kCodeBase, the same origin that
    // lookups use.
    auto prologue = [code](std::int64_t offset) { return IsFramePrologue(code + offset); };
    lookup.HasBlock = lookup.Index.Build(lookup.Block.DebugData.data(), lookup.Block.DebugData.size(), key, prologue);
  } catch (const std::exception&) {
    lookup.HasBlock = false;
  }
  // The index holds what lookups need; a damaged block counts as absent as a whole.
  std::vector<std::uint8_t>().swap(lookup.Block.DebugData);
  if (!lookup.HasBlock) lookup.Block = TVDDataBlock();
}

// Creates and fills the module's entry on the first call; later calls return the stored entry even
// when it came out empty. Every caller here holds LookupLock while calling it.
TLookupModule& Registered(HMODULE module) {
  std::unique_ptr<TLookupModule>& slot = Registry()[module];
  if (slot) return *slot;
  slot = std::make_unique<TLookupModule>();
  ReadDataBlockOf(module, *slot);
  if (!slot->HasBlock) CreateDebugInfoSource(reinterpret_cast<std::uintptr_t>(ImageBase(module)), slot->Source);
  // The main program's exports are never read, so only other modules get names from exports.
  if (module != GetModuleHandleA(nullptr)) ReadExports(module, slot->Exports);
  return *slot;
}

// upper_bound finds the last export at or below the address, which counts only when the address
// falls within that export's measured length. For example, an export at 0x401000 with Length 0x30
// covers 0x401000 to 0x40102F. A kind of 0 from the name parse means no match.
bool FromExports(const TLookupModule& lookup, std::uintptr_t address, TVidedoStackEntry& entry) {
  const auto& exports = lookup.Exports;
  auto after = std::upper_bound(exports.begin(), exports.end(), address,
                                [](std::uintptr_t value, const TExport& item) { return value < item.Address; });
  if (after == exports.begin()) return false;
  const TExport& item = *(after - 1);
  if (address - item.Address >= item.Length) return false;
  TVDPlace place;
  const std::uint8_t kind = PlaceFromExportName(item.Name, place);
  if (kind == 0) return false;
  entry.Kind = kind;
  entry.UnitName = place.UnitName;
  entry.ClassName = place.ClassName;
  entry.ProcedureName = place.ProcedureName;
  return true;
}

}  // namespace

// Shared with every lookup; in this file it is read only under LookupLock.
TVidedoModulesList& LookupModulesList() {
  static TVidedoModulesList list;
  return list;
}

// Size is zeroed first, so it is 0 whenever nullptr is returned.
const void* FindResourceData(HMODULE module, const char* name, const char* type, std::uint32_t& size) {
  size = 0;
  HRSRC resource = FindResourceA(module, name, type);
  if (!resource) return nullptr;
  HGLOBAL loaded = LoadResource(module, resource);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data) size = SizeofResource(module, resource);
  return data;
}

// The lock is held for the whole lookup, including the first-time build of the module's data.
bool GetModuleAddressLocation(HMODULE module, std::uintptr_t address, TVidedoStackEntry& entry) {
  TLockGuard guard(LookupLock());
  TLookupModule& lookup = Registered(module);
  // Signed 64-bit, so an address below the code origin gives a negative offset instead of
  // wrapping.
  const auto codeOffset = static_cast<std::int64_t>(address) -
                          static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(ImageBase(module)) + kCodeBase);
  TVDPlace place;
  if (lookup.HasBlock && lookup.Index.Find(codeOffset, place)) {
    entry.Kind = kEntryLine;
    entry.Address = address;
    entry.UnitName = std::move(place.UnitName);
    entry.ClassName = std::move(place.ClassName);
    entry.ProcedureName = std::move(place.ProcedureName);
    entry.Line = place.Line;
    entry.LineOffset = place.LineOffset;
    return true;
  }
  TVDLocationInfo info;
  if (lookup.Source && lookup.Source->LookupLocation(address, info)) {
    SetEntryFromLocation(info, entry);
    return true;
  }
  // A match through exports leaves Line at 0, since exports carry no line numbers.
  entry.Address = address;
  entry.Line = 0;
  return FromExports(lookup, address, entry);
}

void GetAddressLocation(std::uintptr_t address, std::int32_t threadId, TVidedoStackEntry& entry,
                        bool isExceptionAddress, std::uint8_t threadKind) {
  // The entry starts cleared, so an address outside every module returns with only the thread data
  // and the address set.
  entry = TVidedoStackEntry();
  entry.ThreadKind = threadKind;
  entry.IsExceptionAddress = isExceptionAddress;
  entry.ThreadId = threadId;
  entry.Address = address;
  {
    // The lock's scope ends before GetModuleAddressLocation takes the lock again.
    TLockGuard guard(LookupLock());
    entry.Module = LookupModulesList().FindModuleOfAddress(reinterpret_cast<const void*>(address));
  }
  if (!entry.Module) return;
  entry.Kind = kEntryModule;
  GetModuleAddressLocation(entry.Module->Handle, address, entry);
}

const TVDDataBlock* FindModuleDataBlock(HMODULE module) {
  TLockGuard guard(LookupLock());
  const TLookupModule& lookup = Registered(module);
  return lookup.HasBlock ? &lookup.Block : nullptr;
}

void* GetDataBlockSymbolAddress(std::uint8_t id) {
  // The running module is the one that holds the facility.
  HMODULE self = nullptr;
  // FROM_ADDRESS finds the module that contains this function, and UNCHANGED_REFCOUNT leaves its
  // load count as it is.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&GetDataBlockSymbolAddress), &self))
    return nullptr;
  const TVDDataBlock* block = FindModuleDataBlock(self);
  if (!block) return nullptr;
  // Returns the first record with the id, placed at its code offset from the image base plus
  // kCodeBase.
  for (const TVDSymbolRecord& record : block->Symbols)
    if (record.Id == id) return const_cast<std::uint8_t*>(ImageBase(self) + kCodeBase + record.CodeOffset);
  return nullptr;
}
