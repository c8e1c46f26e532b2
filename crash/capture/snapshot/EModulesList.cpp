/*
 * Keeps the process's loaded modules as shared entries, each built from the loader's file name,
 * the image header, the file's version resource and its write time. FindModuleEntry holds an entry
 * against what is loaded at its base now (file name, image time stamp and size) and remakes it
 * when they differ; it builds entries outside the lock and retakes it to insert, keeping any entry
 * another thread added meanwhile. FillModulesList drops modules that are gone, adds the enumerated
 * ones while filling_ is set, then sorts by handle. Every drop marks the entry Stale first, so a
 * holder of its shared pointer can tell.
 */
#include "crash/capture/snapshot/EModulesList.h"

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/system/ESystemInfo.h"

void ReadVersionData(const std::string& fileName, std::string& description, std::string& version) {
  description.clear();
  version.clear();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(fileName.c_str(), &ignored);
  if (size == 0) return;
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(fileName.c_str(), 0, size, data.data())) return;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) && fixed &&
      length >= sizeof *fixed) {
    char text[64];
    std::snprintf(text, sizeof text, "%lu.%lu.%lu.%lu", fixed->dwFileVersionMS >> 16, fixed->dwFileVersionMS & 0xFFFF,
                  fixed->dwFileVersionLS >> 16, fixed->dwFileVersionLS & 0xFFFF);
    if (std::strcmp(text, "0.0.0.0") != 0) version = text;
  }
  WORD* translation = nullptr;
  // Only the first language and code page pair is used: 0x0409 and 0x04B0 give the key
  // "\StringFileInfo\040904b0\FileDescription".
  if (VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
      translation && length >= 4) {
    char key[64];
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileDescription", translation[0], translation[1]);
    char* value = nullptr;
    // strnlen keeps the text within the length the query reported, whether or not a terminator
    // lies inside it.
    if (VerQueryValueA(data.data(), key, reinterpret_cast<void**>(&value), &length) && value && length > 0)
      description.assign(value, strnlen(value, length));
  }
}

TVidedoFunctionsList::TVidedoFunctionsList(std::vector<TVidedoFunctionInfo> items) : items_(std::move(items)) {
  // A stable sort keeps names that share an address in their given order, so FindContaining's
  // lower_bound yields the one listed first.
  std::stable_sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) { return a.Address < b.Address; });
}

const TVidedoFunctionInfo* TVidedoFunctionsList::FindContaining(std::uintptr_t address) const {
  // upper_bound finds the first routine past the address, so the one before it is the last that
  // starts at or below it. With 0x100 (size 0x20) and 0x200, address 0x110 finds 0x100 since 0x10
  // < 0x20; 0x130 gives nullptr, and a size of 0 never matches.
  auto after =
      std::upper_bound(items_.begin(), items_.end(), address,
                       [](std::uintptr_t value, const TVidedoFunctionInfo& item) { return value < item.Address; });
  if (after == items_.begin()) return nullptr;
  // Of several names of one routine, the first.
  auto item =
      std::lower_bound(items_.begin(), after, (after - 1)->Address,
                       [](const TVidedoFunctionInfo& entry, std::uintptr_t value) { return entry.Address < value; });
  return address - item->Address < item->Size ? &*item : nullptr;
}

namespace {

struct TImageHeader {
  std::uint16_t Characteristics = 0;
  std::uint32_t TimeStamp = 0;
  std::uint32_t ImageSize = 0;
};

// The file header of the module's image (and the image size of its optional header, 0 when that
// is unreadable); false when the file header is unreadable.
bool ReadImageHeader(HMODULE handle, TImageHeader& header) {
  const auto* base = reinterpret_cast<const std::uint8_t*>(handle);
  std::uint32_t newHeader = 0;
  // Offset 60 of the 64-byte DOS header holds the offset of the NT headers; 24 bytes cover their
  // signature and file header.
  if (!IsReadableMemory(base, 64) || base[0] != 'M' || base[1] != 'Z') return false;
  std::memcpy(&newHeader, base + 60, 4);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + newHeader);
  if (newHeader == 0 || !IsReadableMemory(nt, 24) || nt->Signature != IMAGE_NT_SIGNATURE) return false;
  header.Characteristics = nt->FileHeader.Characteristics;
  header.TimeStamp = nt->FileHeader.TimeDateStamp;
  // The image size comes only from a fully readable header, else 0, and IsEntryOf compares it.
  header.ImageSize = IsReadableMemory(nt, sizeof *nt) ? nt->OptionalHeader.SizeOfImage : 0;
  return true;
}

constexpr std::uint16_t kFileDll = 0x2000;

std::uint8_t ModuleKindOf(const TImageHeader* header, const std::string& fileName) {
  // With no header the kind stays unknown, which FindModuleEntry treats as an incomplete entry and
  // remakes on a later lookup.
  if (!header) return kModuleKindUnknown;
  if (!(header->Characteristics & kFileDll)) return kModuleKindProgram;
  // The library is mapped as a data file only to look for resources, and a package needs both
  // named RCDATA resources; if it cannot be mapped it counts as a plain library.
  HMODULE data = LoadLibraryExA(fileName.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!data) return kModuleKindLibrary;
  const bool package = FindResourceA(data, "PACKAGEINFO", MAKEINTRESOURCEA(10)) &&
                       FindResourceA(data, "PACKAGEOPTIONS", MAKEINTRESOURCEA(10));
  FreeLibrary(data);
  return package ? kModuleKindPackage : kModuleKindLibrary;
}

std::uint64_t FileStampOf(const std::string& fileName) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExA(fileName.c_str(), GetFileExInfoStandard, &data)) return 0;
  // 0 when the attributes cannot be read, so a file that later appears or vanishes differs from
  // the stored stamp.
  return (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

std::string ModuleFileName(HMODULE handle) {
  char name[MAX_PATH];
  const DWORD n = GetModuleFileNameA(handle, name, MAX_PATH);
  // 0 on failure gives "", which callers read as nothing loaded there.
  return n ? std::string(name, n) : std::string();
}

// The module loaded at a base now, as far as an entry can be held against it. Asks the loader.
struct TLoadedModule {
  std::string FileName;  // empty: nothing is loaded there any more
  bool HeaderRead = false;
  TImageHeader Header;
};

TLoadedModule LoadedModuleAt(HMODULE handle) {
  TLoadedModule loaded;
  loaded.FileName = ModuleFileName(handle);
  // The header is read only while the loader still names a file at that base.
  if (!loaded.FileName.empty()) loaded.HeaderRead = ReadImageHeader(handle, loaded.Header);
  return loaded;
}

// Whether the entry was made for the module loaded there now, not for one unloaded before it.
bool IsEntryOf(const TVidedoModuleInfo& entry, const TLoadedModule& loaded) {
  return !loaded.FileName.empty() && entry.FileName == loaded.FileName &&
         entry.ImageTimeStamp == loaded.Header.TimeStamp && entry.ImageSize == loaded.Header.ImageSize;
}

// Version data, kind and file time: it reads the file and asks the loader, so it runs outside
// the list's lock.
std::shared_ptr<TVidedoModuleInfo> MakeEntry(HMODULE handle, const TLoadedModule& loaded) {
  auto entry = std::make_shared<TVidedoModuleInfo>();
  entry->Handle = handle;
  entry->FileName = loaded.FileName;
  ReadVersionData(loaded.FileName, entry->Description, entry->Version);
  entry->Size = GetFileSizeByName(loaded.FileName);
  entry->ModuleKind = ModuleKindOf(loaded.HeaderRead ? &loaded.Header : nullptr, loaded.FileName);
  entry->FileDate = GetFileDateTime(loaded.FileName);
  entry->FileStamp = FileStampOf(loaded.FileName);
  entry->ImageTimeStamp = loaded.Header.TimeStamp;
  entry->ImageSize = loaded.Header.ImageSize;
  return entry;
}

}  // namespace

int TVidedoModulesList::Count() const {
  TLockGuard guard(lock_);
  return static_cast<int>(items_.size());
}

std::shared_ptr<TVidedoModuleInfo> TVidedoModulesList::EntryAt(int index) const {
  TLockGuard guard(lock_);
  return items_.at(static_cast<std::size_t>(index));
}

// The caller holds lock_; Stale is set before the erase, so a stack list that still holds the
// entry sees it dropped.
void TVidedoModulesList::DeleteLocked(std::size_t index) {
  items_.at(index)->Stale = true;
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
}

void TVidedoModulesList::Delete(int index) {
  TLockGuard guard(lock_);
  DeleteLocked(static_cast<std::size_t>(index));
}

void TVidedoModulesList::DeleteEntry(const std::shared_ptr<TVidedoModuleInfo>& entry) {
  TLockGuard guard(lock_);
  auto found = std::find(items_.begin(), items_.end(), entry);
  // The match is by pointer, and an entry that another thread removed meanwhile is simply left
  // alone.
  if (found != items_.end()) DeleteLocked(static_cast<std::size_t>(found - items_.begin()));
}

void TVidedoModulesList::Clear() {
  TLockGuard guard(lock_);
  for (auto& item : items_) item->Stale = true;
  items_.clear();
}

std::shared_ptr<TVidedoModuleInfo> TVidedoModulesList::FindModuleEntry(HMODULE handle) {
  if (!handle) return nullptr;
  const TLoadedModule loaded = LoadedModuleAt(handle);
  // The entry is kept when it is of this module and complete (or a fill is running); else it is
  // dropped and made again. Another thread may have made it meanwhile: the first one made stays.
  auto usable = [&]() -> std::shared_ptr<TVidedoModuleInfo> {
    // Searching from the end, the first entry with this handle decides: it is returned when
    // usable, else dropped, and a module gone from its base leaves no entry.
    for (std::size_t i = items_.size(); i-- > 0;) {
      if (items_[i]->Handle != handle) continue;
      if (IsEntryOf(*items_[i], loaded) && (items_[i]->ModuleKind != kModuleKindUnknown || filling_)) return items_[i];
      DeleteLocked(i);
      break;
    }
    return nullptr;
  };
  {
    TLockGuard guard(lock_);
    // LoadedModuleAt and MakeEntry call the loader, so both run with lock_ released.
    if (auto entry = usable()) return entry;
  }
  if (loaded.FileName.empty()) return nullptr;
  auto made = MakeEntry(handle, loaded);
  TLockGuard guard(lock_);
  // Checked again under the lock: if another thread inserted an entry meanwhile, that one is
  // returned and the one just made is discarded.
  if (auto entry = usable()) return entry;
  items_.push_back(made);
  return made;
}

std::shared_ptr<TVidedoModuleInfo> TVidedoModulesList::FindModuleOfAddress(const void* address) {
  HMODULE module = nullptr;
  // No reference is taken, so the module may unload before FindModuleEntry, which then finds no
  // file name and returns nullptr.
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &module))
    return nullptr;
  return FindModuleEntry(module);
}

void TVidedoModulesList::FillModulesList(bool addMissing) {
  std::vector<std::shared_ptr<TVidedoModuleInfo>> entries;
  {
    TLockGuard guard(lock_);
    entries = items_;
  }
  // The entries are copied under the lock and checked outside it, since LoadedModuleAt asks the
  // loader.
  for (const auto& entry : entries)
    if (!IsEntryOf(*entry, LoadedModuleAt(entry->Handle))) DeleteEntry(entry);
  if (addMissing) {
    {
      TLockGuard guard(lock_);
      // While filling_ is set, an entry of unknown kind for the current module is kept instead of
      // being remade.
      filling_ = true;
    }
    std::vector<HMODULE> modules(1024);
    DWORD needed = 0;
    if (EnumProcessModules(GetCurrentProcess(), modules.data(), modules.size() * sizeof(HMODULE), &needed)) {
      // needed may exceed the buffer; the handle count is clamped, so at most 1024 modules are
      // added.
      modules.resize(std::min<std::size_t>(modules.size(), needed / sizeof(HMODULE)));
      for (HMODULE module : modules) FindModuleEntry(module);
    }
    TLockGuard guard(lock_);
    filling_ = false;
  }
  TLockGuard guard(lock_);
  std::sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
    return reinterpret_cast<std::uintptr_t>(a->Handle) < reinterpret_cast<std::uintptr_t>(b->Handle);
  });
}

void TVidedoModulesList::RefreshModulesList() {
  // Only the file system is asked: no loader call under the lock.
  TLockGuard guard(lock_);
  // Iterating downward keeps the indices still to visit valid after DeleteLocked erases.
  for (std::size_t i = items_.size(); i-- > 0;)
    if (FileStampOf(items_[i]->FileName) != items_[i]->FileStamp) DeleteLocked(i);
}

bool IsModuleDLL(HMODULE handle) {
  TImageHeader header;
  if (ReadImageHeader(handle, header)) return (header.Characteristics & kFileDll) != 0;
  // With no readable header, the answer is whether the module holding this code differs from the
  // process's main image.
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&IsModuleDLL), &self);
  return self != GetModuleHandleA(nullptr);
}

std::string GetApplicationVersion() {
  std::string description, version;
  // A nullptr handle names the process's own executable.
  ReadVersionData(ModuleFileName(nullptr), description, version);
  return version;
}
