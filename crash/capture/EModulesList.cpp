/*
 * Builds and keeps the process's module list for reports. MakeEntry gathers a module's file name,
 * version resource, size, kind and file dates. FindModuleEntry returns a stored entry or makes
 * one, FillModulesList prunes unloaded modules and can add every loaded one, and
 * RefreshModulesList drops entries whose file changed. Entries leave the list only through Delete
 * or Clear, which mark each one Stale first so that other holders of the shared pointer can tell.
 */
#include "crash/capture/EModulesList.h"

#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "crash/capture/ESysUtils.h"
#include "crash/capture/ESystemInfo.h"

// The version is formatted from the four 16-bit parts of the fixed file info; the description
// comes from the first language and code-page pair in the translation table.
void ReadVersionData(const std::string& fileName, std::string& description, std::string& version) {
  description.clear();
  version.clear();
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(fileName.c_str(), &ignored);
  // A size of 0 means there is no version resource, and both outputs stay empty.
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
  // At least 4 bytes are needed to hold one language word and one code-page word.
  if (VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length) &&
      translation && length >= 4) {
    char key[64];
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\FileDescription", translation[0], translation[1]);
    char* value = nullptr;
    if (VerQueryValueA(data.data(), key, reinterpret_cast<void**>(&value), &length) && value && length > 0)
      description.assign(value, strnlen(value, length));
  }
}

namespace {

// The characteristics of the module's file header, read from its image; false when unreadable.
bool ReadCharacteristics(HMODULE handle, std::uint16_t& characteristics) {
  const auto* base = reinterpret_cast<const std::uint8_t*>(handle);
  std::uint32_t newHeader = 0;
  // The new-header offset sits at byte 60 of the first 64 bytes; a zero offset or a wrong
  // signature counts as unreadable.
  if (!IsReadableMemory(base, 64) || base[0] != 'M' || base[1] != 'Z') return false;
  std::memcpy(&newHeader, base + 60, 4);
  const std::uint8_t* header = base + newHeader;
  if (newHeader == 0 || !IsReadableMemory(header, 24) || std::memcmp(header, "PE\0\0", 4) != 0) return false;
  // The characteristics field lies 22 bytes past the start of the PE signature.
  std::memcpy(&characteristics, header + 22, 2);
  return true;
}

constexpr std::uint16_t kFileDll = 0x2000;

// Without the DLL flag the module is a program. A DLL counts as a package only when its file,
// mapped as data, has both resources; otherwise it is a library, and that includes a file that
// cannot be mapped.
std::uint8_t ModuleKindOf(HMODULE handle, const std::string& fileName) {
  std::uint16_t characteristics = 0;
  if (!ReadCharacteristics(handle, characteristics)) return kModuleKindUnknown;
  if (!(characteristics & kFileDll)) return kModuleKindProgram;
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
  // Joins the two halves of the last-write FILETIME; gives 0 when the attributes cannot be read.
  return (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) | data.ftLastWriteTime.dwLowDateTime;
}

std::string ModuleFileName(HMODULE handle) {
  char name[MAX_PATH];
  const DWORD n = GetModuleFileNameA(handle, name, MAX_PATH);
  return n ? std::string(name, n) : std::string();
}

}  // namespace

void TVidedoModulesList::Delete(int index) {
  // Marks the entry Stale before erasing it, so a stack list still sharing it sees that it was
  // dropped; at() throws on a bad index.
  items_.at(index)->Stale = true;
  items_.erase(items_.begin() + index);
}

void TVidedoModulesList::Clear() {
  for (auto& item : items_) item->Stale = true;
  items_.clear();
}

std::shared_ptr<TVidedoModuleInfo> TVidedoModulesList::MakeEntry(HMODULE handle) {
  const std::string fileName = ModuleFileName(handle);
  // A handle without a file name gives nullptr and adds no entry.
  if (fileName.empty()) return nullptr;
  auto entry = std::make_shared<TVidedoModuleInfo>();
  entry->Handle = handle;
  entry->FileName = fileName;
  ReadVersionData(fileName, entry->Description, entry->Version);
  entry->Size = GetFileSizeByName(fileName);
  entry->ModuleKind = ModuleKindOf(handle, fileName);
  entry->FileDate = GetFileDateTime(fileName);
  entry->FileStamp = FileStampOf(fileName);
  return entry;
}

std::shared_ptr<TVidedoModuleInfo> TVidedoModulesList::FindModuleEntry(HMODULE handle) {
  if (!handle) return nullptr;
  // Searches from the end. A complete entry, or any entry during a fill, is returned. Outside a
  // fill, an entry of unknown kind is deleted and built again, so a module whose header could not
  // be read gets another try.
  for (int i = Count() - 1; i >= 0; --i) {
    if (items_[i]->Handle != handle) continue;
    if (items_[i]->ModuleKind != kModuleKindUnknown || filling_) return items_[i];
    Delete(i);
    break;
  }
  auto entry = MakeEntry(handle);
  // A failed MakeEntry adds nothing and returns nullptr.
  if (entry) items_.push_back(entry);
  return entry;
}

std::shared_ptr<TVidedoModuleInfo> TVidedoModulesList::FindModuleOfAddress(const void* address) {
  HMODULE module = nullptr;
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          static_cast<LPCSTR>(address), &module))
    return nullptr;
  return FindModuleEntry(module);
}

void TVidedoModulesList::FillModulesList(bool addMissing) {
  // Walks backwards, so deleting an entry does not shift the indices still to be visited.
  for (int i = Count() - 1; i >= 0; --i)
    if (ModuleFileName(items_[i]->Handle).empty()) Delete(i);
  if (addMissing) {
    // While this is set, FindModuleEntry keeps entries of unknown kind instead of rebuilding them.
    filling_ = true;
    std::vector<HMODULE> modules(1024);
    DWORD needed = 0;
    // The buffer holds up to 1024 handles. Because needed is the byte count of all modules, the
    // resize keeps only the filled slots, or the first 1024 when there are more.
    if (EnumProcessModules(GetCurrentProcess(), modules.data(), modules.size() * sizeof(HMODULE), &needed)) {
      modules.resize(std::min<std::size_t>(modules.size(), needed / sizeof(HMODULE)));
      for (HMODULE module : modules) FindModuleEntry(module);
    }
    filling_ = false;
  }
  Sort();
}

void TVidedoModulesList::RefreshModulesList() {
  // Any change of the last-write stamp drops the entry, including a file that can no longer be
  // read (stamp 0); the next lookup of the module builds a new one.
  for (int i = Count() - 1; i >= 0; --i)
    if (FileStampOf(items_[i]->FileName) != items_[i]->FileStamp) Delete(i);
}

void TVidedoModulesList::Sort() {
  std::sort(items_.begin(), items_.end(), [](const auto& a, const auto& b) {
    return reinterpret_cast<std::uintptr_t>(a->Handle) < reinterpret_cast<std::uintptr_t>(b->Handle);
  });
}

bool IsModuleDLL(HMODULE handle) {
  std::uint16_t characteristics = 0;
  if (ReadCharacteristics(handle, characteristics)) return (characteristics & kFileDll) != 0;
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&IsModuleDLL), &self);
  return self != GetModuleHandleA(nullptr);
}

std::string GetApplicationVersion() {
  std::string description, version;
  // A null handle names the program's own file.
  ReadVersionData(ModuleFileName(nullptr), description, version);
  return version;
}
