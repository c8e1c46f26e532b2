#include "crash/capture/snapshot/ELookup.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "crash/capture/system/ECriticalSection.h"
#include "crash/capture/debuginfo/EDebugSource.h"
#include "crash/capture/base/EHookLength.h"
#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/system/ESystemInfo.h"
#include "rtl/FileStream.h"

#ifndef CRASH_DEBUG_PASSWORD
#error "CRASH_DEBUG_PASSWORD: the password the build enciphers our modules' debug names under"
#endif

namespace {

constexpr std::uintptr_t kCodeBase = 0x1000;
constexpr std::size_t kExportNameMax = 256;

struct TExport {
  std::uintptr_t Address = 0;
  bool InCode = false;
  std::string Name;
};

// A module's debug information is read outside every lock; this one only orders the threads
// that read the same module at once, so that the first one's objects are the ones kept.
TCriticalSection& InstallLock() {
  static TCriticalSection lock;
  return lock;
}

// The image base of a module handle; a module loaded as a data file or image resource has its
// handle's low bits set.
const std::uint8_t* ImageBase(HMODULE module) {
  return reinterpret_cast<const std::uint8_t*>(reinterpret_cast<std::uintptr_t>(module) & ~std::uintptr_t{3});
}

const IMAGE_NT_HEADERS32* ReadableHeaders(const std::uint8_t* base) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (!IsReadableMemory(dos, sizeof *dos) || dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  if (!IsReadableMemory(nt, sizeof *nt) || nt->Signature != IMAGE_NT_SIGNATURE) return nullptr;
  if (!IsReadableMemory(base, nt->OptionalHeader.SizeOfImage)) return nullptr;
  return nt;
}

std::vector<TVidedoFunctionInfo> ReadExports(HMODULE module) {
  std::vector<TVidedoFunctionInfo> exports;
  const std::uint8_t* base = ImageBase(module);
  const IMAGE_NT_HEADERS32* nt = ReadableHeaders(base);
  if (!nt || nt->OptionalHeader.NumberOfRvaAndSizes <= IMAGE_DIRECTORY_ENTRY_EXPORT) return exports;
  const std::uint32_t imageSize = nt->OptionalHeader.SizeOfImage;
  const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (directory.VirtualAddress == 0 || directory.Size < sizeof(IMAGE_EXPORT_DIRECTORY) ||
      directory.VirtualAddress > imageSize - sizeof(IMAGE_EXPORT_DIRECTORY))
    return exports;
  const auto* table = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + directory.VirtualAddress);
  const std::uint32_t count = std::min(table->NumberOfNames, table->NumberOfFunctions);
  auto inImage = [&](std::uint32_t rva, std::uint64_t bytes) { return rva <= imageSize && bytes <= imageSize - rva; };
  if (!inImage(table->AddressOfNames, 4ull * count) || !inImage(table->AddressOfNameOrdinals, 2ull * count) ||
      !inImage(table->AddressOfFunctions, 4ull * table->NumberOfFunctions))
    return exports;
  const auto* names = reinterpret_cast<const std::uint32_t*>(base + table->AddressOfNames);
  const auto* ordinals = reinterpret_cast<const std::uint16_t*>(base + table->AddressOfNameOrdinals);
  const auto* functions = reinterpret_cast<const std::uint32_t*>(base + table->AddressOfFunctions);
  const std::uintptr_t codeStart = reinterpret_cast<std::uintptr_t>(base) + nt->OptionalHeader.BaseOfCode;
  const std::uintptr_t codeEnd = std::min<std::uintptr_t>(codeStart + nt->OptionalHeader.SizeOfCode,
                                                          reinterpret_cast<std::uintptr_t>(base) + imageSize);
  const bool mapped = (reinterpret_cast<std::uintptr_t>(module) & 3) == 0;
  std::vector<TExport> found;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (ordinals[i] >= table->NumberOfFunctions || names[i] >= imageSize) continue;
    TExport item;
    const char* name = reinterpret_cast<const char*>(base + names[i]);
    item.Name.assign(name, strnlen(name, std::min<std::size_t>(kExportNameMax, imageSize - names[i])));
    const std::uint32_t rva = functions[ordinals[i]];
    if (rva >= directory.VirtualAddress && rva - directory.VirtualAddress < directory.Size) {
      // A forwarder: the routine lives in another module.
      if (!mapped) continue;
      item.Address = reinterpret_cast<std::uintptr_t>(GetProcAddress(module, item.Name.c_str()));
      if (item.Address == 0) continue;
    } else {
      item.Address = reinterpret_cast<std::uintptr_t>(base) + rva;
    }
    // A forwarded routine lives in another module: its code is not measured here.
    item.InCode = item.Address >= codeStart && item.Address < codeEnd;
    found.push_back(std::move(item));
  }
  // Names of one routine keep the order of the name table.
  std::stable_sort(found.begin(), found.end(),
                   [](const TExport& a, const TExport& b) { return a.Address < b.Address; });
  // A routine's length is measured once, up to its return, never past the next routine.
  std::size_t next = 0;
  std::uint32_t length = 0;
  for (std::size_t i = 0; i < found.size(); ++i) {
    TExport& item = found[i];
    if (i == 0 || item.Address != found[i - 1].Address) {
      while (next < found.size() && found[next].Address <= item.Address) ++next;
      const std::uintptr_t limit = next < found.size() ? std::min(codeEnd, found[next].Address) : codeEnd;
      length =
          item.InCode ? RoutineLength(reinterpret_cast<const std::uint8_t*>(item.Address), limit - item.Address) : 0;
    }
    exports.push_back(TVidedoFunctionInfo{std::move(item.Name), static_cast<std::uint32_t>(item.Address), length});
  }
  return exports;
}

std::atomic<TDebugPasswordRequest> passwordRequest{nullptr};

// The module that holds the facility, whose own names are enciphered under the build's password.
HMODULE RunningModule() {
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&RunningModule), &self);
  return self;
}

// What the names of a block need: the running module knows its own password; another module's
// is asked for, our build's password offered first, as a library built beside the program
// shares it. A password that the block's check refuses leaves the names unreadable.
TVDNameKey NameKeyOf(HMODULE module, const TVDDataBlock& block) {
  TVDNameKey key{block.Version, false, CRASH_DEBUG_PASSWORD};
  if (block.Version >= 500 && module != RunningModule())
    if (const TDebugPasswordRequest request = passwordRequest.load()) key.Password = request(key.Password, module);
  key.PasswordKnown = DebugPasswordFits(block, key.Password);
  return key;
}

bool IsFramePrologue(const std::uint8_t* code) {
  return (IsReadableMemory(code, 3) && code[0] == 0x55 && code[1] == 0x8B && code[2] == 0xEC) ||
         (IsReadableMemory(code, 1) && code[0] == 0x53);
}

// The block appended to the module's file, read from the file's end; false when the file ends
// otherwise. Read failures raise (the caller takes the block as absent).
bool ReadAppendedBlock(HMODULE module, TVDDataBlock& block) {
  const std::string fileName = (reinterpret_cast<std::uintptr_t>(module) & 3) == 0 ? GetModuleFileNameText(module) : "";
  if (fileName.empty()) return false;
  TFileStream file(fileName, fmOpenRead | fmShareDenyNone);
  const std::int64_t size = file.Size();
  std::uint8_t last[kAppendedDataBlockTrailer];
  if (size < static_cast<std::int64_t>(sizeof last)) return false;
  file.Seek(-static_cast<std::int64_t>(sizeof last), TSeekOrigin::soEnd);
  file.ReadBuffer(last, sizeof last);
  const std::size_t whole = AppendedDataBlockSize(last, sizeof last);
  if (whole == 0 || static_cast<std::int64_t>(whole) > size) return false;
  std::vector<std::uint8_t> data(whole);
  file.Seek(-static_cast<std::int64_t>(whole), TSeekOrigin::soEnd);
  file.ReadBuffer(data.data(), static_cast<std::int32_t>(whole));
  return ReadAppendedDataBlock(data.data(), data.size(), true, block);
}

// Nullptr when the module has no block, or a damaged one (it counts as absent as a whole): the
// resource "VDDATA", else a block appended to the module's file.
std::unique_ptr<const TVDModuleDataBlock> ReadModuleDataBlock(HMODULE module) {
  auto read = std::make_unique<TVDModuleDataBlock>();
  try {
    std::uint32_t size = 0;
    const void* data = FindResourceData(module, "VDDATA", MAKEINTRESOURCEA(10), size);  // RT_RCDATA
    if (data ? !ReadDataBlock(static_cast<const std::uint8_t*>(data), size, true, read->Block)
             : !ReadAppendedBlock(module, read->Block))
      return nullptr;
    const std::uint8_t* code = ImageBase(module) + kCodeBase;
    const TVDNameKey key = NameKeyOf(module, read->Block);
    auto prologue = [code](std::int64_t offset) { return IsFramePrologue(code + offset); };
    if (!read->Index.Build(read->Block.DebugData.data(), read->Block.DebugData.size(), key, prologue)) return nullptr;
  } catch (...) {
    // A file that cannot be read, memory that ran out, a password event that failed: any fault
    // while reading makes the block count as absent.
    return nullptr;
  }
  // The index holds what lookups need.
  std::vector<std::uint8_t>().swap(read->Block.DebugData);
  return read;
}

// Reads the module's debug information and exports on its first lookup. The reading may take
// the loader lock, so no lock is held meanwhile; two threads may read the same module at once,
// and the first to finish installs its objects.
void ReadDebugInformation(TVidedoModuleInfo& module) {
  if (module.DebugRead.load(std::memory_order_acquire)) return;
  const HMODULE handle = module.Handle;
  std::unique_ptr<const TVDModuleDataBlock> block = ReadModuleDataBlock(handle);
  std::unique_ptr<TVDDebugInfoSource> source;
  if (!block) CreateDebugInfoSource(reinterpret_cast<std::uintptr_t>(ImageBase(handle)), source);
  TVidedoFunctionsList exports;
  if (handle != GetModuleHandleA(nullptr)) exports = TVidedoFunctionsList(ReadExports(handle));
  TLockGuard guard(InstallLock());
  if (module.DebugRead.load(std::memory_order_relaxed)) return;
  module.DataVersion = block ? block->Block.Version : 0;
  module.DataBlock = std::move(block);
  module.DebugSource = std::move(source);
  module.Functions = std::move(exports);
  module.DebugRead.store(true, std::memory_order_release);
}

std::atomic<const TUnitNames*> hiddenUnits{nullptr};
std::atomic<int> hiddenShown{0};

bool IsHiddenUnit(const std::string& unit) {
  const TUnitNames* units = hiddenUnits.load();
  return units && hiddenShown.load() == 0 && units->Contains(unit);
}

bool FromExports(const TVidedoFunctionsList& exports, std::uintptr_t address, TVidedoStackEntry& entry) {
  const TVidedoFunctionInfo* item = exports.FindContaining(address);
  if (!item) return false;
  TVDPlace place;
  const std::uint8_t kind = PlaceFromExportName(item->Name, place);
  if (kind == 0) return false;
  entry.Kind = kind;
  entry.UnitName = place.UnitName;
  entry.ClassName = place.ClassName;
  entry.ProcedureName = place.ProcedureName;
  return true;
}

}  // namespace

bool TUnitNames::Contains(const std::string& unit) const {
  return Names && std::binary_search(Names, Names + Count, unit.c_str(),
                                     [](const char* a, const char* b) { return std::strcmp(a, b) < 0; });
}

void SetHiddenUnits(const TUnitNames* units) { hiddenUnits.store(units); }

THiddenUnitsShown::THiddenUnitsShown() { ++hiddenShown; }
THiddenUnitsShown::~THiddenUnitsShown() { --hiddenShown; }

TVidedoModulesList& LookupModulesList() {
  static TVidedoModulesList list;
  return list;
}

const void* FindResourceData(HMODULE module, const char* name, const char* type, std::uint32_t& size) {
  size = 0;
  HRSRC resource = FindResourceA(module, name, type);
  if (!resource) return nullptr;
  HGLOBAL loaded = LoadResource(module, resource);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data) size = SizeofResource(module, resource);
  return data;
}

bool GetModuleAddressLocation(TVidedoModuleInfo& module, std::uintptr_t address, TVidedoStackEntry& entry) {
  ReadDebugInformation(module);
  const auto codeOffset =
      static_cast<std::int64_t>(address) -
      static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(ImageBase(module.Handle)) + kCodeBase);
  TVDPlace place;
  if (module.DataBlock && module.DataBlock->Index.Find(codeOffset, place)) {
    entry.Address = address;
    // Known, and left out on purpose: no other source may name it.
    if (IsHiddenUnit(place.UnitName)) {
      entry.Kind = kEntryModule;
      entry.UnitName.clear();
      entry.ClassName.clear();
      entry.ProcedureName.clear();
      entry.Line = 0;
      entry.LineOffset = 0;
      return true;
    }
    entry.Kind = kEntryLine;
    entry.UnitName = std::move(place.UnitName);
    entry.ClassName = std::move(place.ClassName);
    entry.ProcedureName = std::move(place.ProcedureName);
    entry.Line = place.Line;
    entry.LineOffset = place.LineOffset;
    return true;
  }
  TVDLocationInfo info;
  if (module.DebugSource && module.DebugSource->LookupLocation(address, info)) {
    SetEntryFromLocation(info, entry);
    return true;
  }
  entry.Address = address;
  entry.Line = 0;
  return FromExports(module.Functions, address, entry);
}

void GetAddressLocation(std::uintptr_t address, std::int32_t threadId, TVidedoStackEntry& entry,
                        bool isExceptionAddress, std::uint8_t threadKind) {
  entry = TVidedoStackEntry();
  entry.ThreadKind = threadKind;
  entry.IsExceptionAddress = isExceptionAddress;
  entry.ThreadId = threadId;
  entry.Address = address;
  entry.Module = LookupModulesList().FindModuleOfAddress(reinterpret_cast<const void*>(address));
  if (!entry.Module) return;
  entry.Kind = kEntryModule;
  GetModuleAddressLocation(*entry.Module, address, entry);
}

std::shared_ptr<const TVDDataBlock> FindModuleDataBlock(HMODULE module) {
  std::shared_ptr<TVidedoModuleInfo> entry = LookupModulesList().FindModuleEntry(module);
  if (!entry) return nullptr;
  ReadDebugInformation(*entry);
  if (!entry->DataBlock) return nullptr;
  // Shares the entry's life: the block stays valid after the list drops the entry.
  return std::shared_ptr<const TVDDataBlock>(entry, &entry->DataBlock->Block);
}

void* GetDataBlockSymbolAddress(std::uint8_t id) {
  const HMODULE self = RunningModule();
  if (!self) return nullptr;
  const std::shared_ptr<const TVDDataBlock> block = FindModuleDataBlock(self);
  if (!block) return nullptr;
  for (const TVDSymbolRecord& record : block->Symbols)
    if (record.Id == id) return const_cast<std::uint8_t*>(ImageBase(self) + kCodeBase + record.CodeOffset);
  return nullptr;
}

const char* DebugNamesPassword() { return CRASH_DEBUG_PASSWORD; }

void SetDebugPasswordRequest(TDebugPasswordRequest request) { passwordRequest.store(request); }
