/*
 * Loads the zip engine library once for the whole program and keeps it while any component holds a
 * use. TakeUse counts uses per component and, on the first, FindAndLoad turns the component's
 * DLLDirectory into a path while LoadByPath loads the library, resolves its entries and checks its
 * versions. GiveBack, Forget and Exec's guard drop uses, and UnloadIfUnused releases the library
 * once no count is left. WriteResourceCopy can decode a copy carried in the program's resources
 * into a temporary file to load instead. The user table, module and version fields are shared
 * under one recursive mutex.
 */
#include "zip/ZKDllLoad.h"

#include <objbase.h>

#include "rtl/CodePages.h"
#include "rtl/FileStream.h"
#include "rtl/Program.h"
#include "rtl/Streams.h"
#include "zip/ZKDecode.h"
#include "zip/ZKMsgStr.h"
#include "zip/ZKUtils.h"
#include "zip/ZKWFuncs.h"
#include "zip/ZKXcpt.h"
#include "zip/ZipKeeper.h"

namespace {

// For the case-blind ".dll" test in FindAndLoad.
std::wstring Lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(towlower(c));
  return s;
}

}  // namespace

TZKDLLLoader& ZKDLLLoader() {
  // Built on first call; at program exit its destructor unloads the library and deletes the
  // temporary copy.
  static TZKDLLLoader loader;
  return loader;
}

TZKDLLLoader::TZKDLLLoader() {
  OpenResource = [] { return OpenResStream(kResourceName, "#10"); };
  ProgramFolder = [] { return AnsiToWide(::ProgramFolder()); };
}

TZKDLLLoader::~TZKDLLLoader() {
  Unload();
  if (!tempPath_.empty()) ZKDeleteFile(tempPath_);
}

void TZKDLLLoader::TraceFor(TCustomZipKeeper* zip, const std::wstring& text) {
  // Only verbose or tracing components receive the text; a null component receives nothing.
  if (!zip || !(zip->Verbosing() || zip->Tracing())) return;
  zip->ReportMessage(0, L"Trace: " + text);
}

TZKDLLLoader::User* TZKDLLLoader::FindUser(TCustomZipKeeper* zip) {
  for (auto& u : users_)
    if (u.zip == zip && zip) return &u;
  return nullptr;
}

void TZKDLLLoader::Clear() {
  exec_ = nullptr;
  versionFn_ = privVersionFn_ = nullptr;
  abort_ = nullptr;
  name_ = nullptr;
  banner_fn_ = nullptr;
  path_ = nullptr;
  version_ = privVersion_ = 0;
  banner_.clear();
}

void TZKDLLLoader::Unload() {
  module_.Reset();
  Clear();
  libraryName_.clear();
}

int TZKDLLLoader::LoadByPath(const std::wstring& path, bool raise, TCustomZipKeeper* zip) {
  Unload();
  lastLoadError_ = 0;
  attemptedPath_ = path;
  // Suppresses the system's error boxes during the load; the error is saved before the old mode is
  // restored.
  const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  module_.Reset(LoadLibraryW(path.c_str()));
  if (!module_) lastLoadError_ = GetLastError();
  SetErrorMode(oldMode);
  if (module_) {
    auto find = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(module_.Get(), name)); };
    // Each entry is looked up only when the one before was there.
    if ((exec_ = reinterpret_cast<ExecFn>(find("ZE_Exec"))) &&
        (versionFn_ = reinterpret_cast<IntFn>(find("ZE_Version"))) &&
        (privVersionFn_ = reinterpret_cast<IntFn>(find("ZE_PrivVersion"))) &&
        (abort_ = reinterpret_cast<AbortFn>(find("ZE_Abort"))) && (name_ = reinterpret_cast<NameFn>(find("ZE_Name"))) &&
        (banner_fn_ = reinterpret_cast<BannerFn>(find("ZE_Banner")))) {
      // ZE_Path may stay null. When a required entry is missing, version_ stays 0 from the Unload
      // above and the check below rejects the library.
      path_ = find("ZE_Path");
      privVersion_ = privVersionFn_();
      version_ = versionFn_();
      char buf[261] = {};
      // At most 260 characters into a zeroed 261-byte buffer keeps the name terminated.
      name_(buf, 260, 0);
      libraryName_ = AnsiToWide(buf);
      const char* b = banner_fn_();
      banner_ = b ? b : "";
    }
    // Needs the exact interface version and at least the minimum private version; a rejected
    // library is unloaded before any report.
    if (version_ != zkabi::kInterfaceVersion || privVersion_ < zkabi::kMinPrivVersion) {
      const std::wstring name = libraryName_.empty() ? path : libraryName_;
      Unload();
      if (raise) {
        TraceFor(zip, ZKFormat(LoadText(18), {attemptedPath_}));
        throw EZipKeeper(ZK_ERR(zuDllLoad, 18), name);
      }
      return 0;
    }
    return privVersion_;
  }
  Clear();
  if (!raise) return 0;
  const std::wstring sysText = ZKSysErrorText(lastLoadError_);
  TraceFor(zip, ZKFormat(LoadText(10), {static_cast<int>(lastLoadError_), sysText, path}));
  throw EZipKeeper(ZK_ERR(zuDllLoad, 19), path + L"\r\n" + sysText);
}

int TZKDLLLoader::WriteResourceCopy(bool versionOnly, TCustomZipKeeper* zip) {
  // Continues only on the first call (-99) or after a version above 1900110 was read; after a
  // failed open (-1) or a failed write (0) it returns -1 at once.
  if (!(resourceVersion_ == -99 || resourceVersion_ > 1900110)) return -1;
  if (resourceVersion_ == -99) resourceVersion_ = -1;
  std::unique_ptr<TStream> res = OpenResource ? OpenResource() : nullptr;
  if (!res) return -1;
  const std::int64_t size = res->Size();
  if (size < kMinResourceSize || size >= kMaxResourceSize) return -1;
  std::int32_t version = 0;
  res->SetPosition(0);
  // The first 4 bytes are the version; the other size - 4 bytes go to ZKDecodeWithHeader.
  res->ReadBuffer(&version, 4);
  resourceVersion_ = version;
  if (version <= 1900110 || versionOnly) return version;
  // The component's TempDir when set, else the system's temporary folder.
  std::wstring folder = zip ? zip->TempDir() : L"";
  if (folder.empty()) {
    wchar_t tempFolder[MAX_PATH + 1] = {};
    const DWORD n = GetTempPathW(MAX_PATH + 1, tempFolder);
    if (n == 0 || n > MAX_PATH) throw EZipKeeper(ZK_ERR(zuDllLoad, 173), false);
    folder = tempFolder;
  }
  GUID guid;
  std::wstring file;
  if (CoCreateGuid(&guid) == S_OK) {
    wchar_t text[64];
    StringFromGUID2(guid, text, 64);
    file = DelimitPath(folder, true) + text + L".dll";
  } else {
    wchar_t name[MAX_PATH];
    if (!GetTempFileNameW(folder.c_str(), L"ZE_", 0, name)) throw EZipKeeper(ZK_ERR(zuDllLoad, 173), false);
    DeleteFileW(name);
    file = std::wstring(name) + L".dll";
  }
  tempPath_ = file;
  bool ok = false;
  {
    // Opened without sharing and closed at the end of this block, before any caller loads the
    // file.
    const TFileHandle h(
        CreateFileW(file.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (h) {
      try {
        THandleStream out(h.Get());
        // Success means decoding returned 0; an exception counts as failure.
        ok = ZKDecodeWithHeader(&out, *res, size - 4) == 0;
      } catch (const Exception&) {
        ok = false;
      }
    }
  }
  if (!ok) {
    // 0 stops later attempts at the first check.
    resourceVersion_ = 0;
    if (ZKFileExists(tempPath_)) ZKDeleteFile(tempPath_);
    tempPath_.clear();
  }
  return resourceVersion_;
}

int TZKDLLLoader::FindAndLoad(TCustomZipKeeper* zip) {
  if (module_) return version_;
  std::wstring dir = DelimitPath(zip ? zip->DLLDirectory() : L"", false);
  // A bare separator counts as no directory.
  if (dir == L"\\") dir.clear();
  // The copy already written is reused when it exists; with no usable version, message 19 is
  // raised.
  if (dir == L"><") {
    // Only the copy carried in the program's resources.
    if (tempPath_.empty() || !ZKFileExists(tempPath_)) {
      tempPath_.clear();
      if (WriteResourceCopy(false, zip) > 1900110) LoadByPath(tempPath_, true, zip);
    } else {
      LoadByPath(tempPath_, true, zip);
    }
    if (version_ <= 0) throw EZipKeeper(ZK_ERR(zuDllLoad, 19), std::wstring(kLibraryName));
    return version_;
  }
  if (!dir.empty()) {
    // A leading "." is joined to the program's folder and normalised; a failed or oversized result
    // keeps the joined text.
    if (dir[0] == L'.') {
      dir = PathConcat(DelimitPath(ProgramFolder(), false), dir);
      wchar_t full[MAX_PATH * 2];
      const DWORD n = GetFullPathNameW(dir.c_str(), MAX_PATH * 2, full, nullptr);
      if (n && n < MAX_PATH * 2) dir = DelimitPath(std::wstring(full, n), false);
    }
    const std::size_t slash = dir.find_last_of(L"\\/");
    const std::wstring namePart = slash == std::wstring::npos ? dir : dir.substr(slash + 1);
    const std::size_t dot = namePart.rfind(L'.');
    // A last part ending in ".dll", in any case, names the library file itself, loaded directly
    // and raising on failure.
    if (!namePart.empty() && dot != std::wstring::npos && Lower(namePart.substr(dot)) == L".dll") {
      LoadByPath(dir, true, zip);
      return version_;
    }
    if (!ZKDirExists(dir)) dir.clear();  // the system's search order then finds it
  }
  bool fallback = false;
  if (dir.empty()) {
    if (resourceVersion_ == -99) WriteResourceCopy(true, zip);
    // With no directory, a resource copy of at least the minimum private version is a fallback, so
    // loading by name does not raise.
    fallback = resourceVersion_ >= zkabi::kMinPrivVersion;
  }
  const int priv = LoadByPath(dir.empty() ? std::wstring(kLibraryName) : PathConcat(dir, kLibraryName), !fallback, zip);
  // A missing or too old library by name loads the resource copy; when that fails too,
  // resourceVersion_ becomes 0.
  if (priv < zkabi::kMinPrivVersion && fallback) {
    const bool haveTemp = !tempPath_.empty() && ZKFileExists(tempPath_);
    if (haveTemp || WriteResourceCopy(false, zip) > 0) {
      if (LoadByPath(tempPath_, false, zip) < zkabi::kMinPrivVersion) resourceVersion_ = 0;
    }
  }
  return version_;
}

int TZKDLLLoader::TakeUse(TCustomZipKeeper* zip) {
  // Recursive because Forget calls GiveBack while holding it.
  std::lock_guard<std::recursive_mutex> guard(lock_);
  User* u = FindUser(zip);
  if (!u) {
    for (auto& free : users_)
      if (!free.zip) {
        u = &free;
        break;
      }
    if (!u) {
      // With no free slot the table grows by four and u points at the first new slot.
      users_.resize(users_.size() + 4);
      u = &users_[users_.size() - 4];
    }
    u->zip = zip;
    u->count = 0;
  }
  ++u->count;
  const int count = u->count;
  if (module_) return count;
  int version = -1;
  // A nested TakeUse during a load, such as from a component's report, does not load again and
  // fails; UnloadIfUnused waits meanwhile.
  ++loadingDepth_;
  try {
    if (loadingDepth_ == 1) version = FindAndLoad(zip);
  } catch (const EZKException& e) {
    if (zip) zip->ShowExceptionError(e);
    version = -1;
  } catch (const Exception& e) {
    if (zip) zip->ShowErrorById(ZK_ERR(zuDllLoad, 1), AnsiToWide(e.Message()));
    version = -1;
  }
  --loadingDepth_;
  // Searched again because reporting during the load may have changed the table.
  u = FindUser(zip);
  if (version < zkabi::kInterfaceVersion) {
    // The slot is freed, dropping the component's earlier uses too.
    if (u) *u = User{};
    TraceFor(zip, ZKFormat(LoadText(10), {static_cast<int>(lastLoadError_), ZKSysErrorText(lastLoadError_), attemptedPath_}));
    return -1;
  }
  TraceFor(zip, ZKFormat(LoadText(8), {libraryName_}));
  return count;
}

int TZKDLLLoader::GiveBack(TCustomZipKeeper* zip) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  User* u = FindUser(zip);
  if (!u) return -1;
  const int left = --u->count;
  // At zero or below the slot is freed; the library goes once no component holds a use.
  if (left <= 0) *u = User{};
  UnloadIfUnused(zip);
  return left < 0 ? 0 : left;
}

void TZKDLLLoader::UnloadIfUnused(TCustomZipKeeper* zip) {
  if (loadingDepth_ != 0 || !module_) return;
  for (const auto& other : users_)
    if (other.zip && other.count > 0) return;
  const std::wstring name = libraryName_;
  Unload();
  TraceFor(zip, ZKFormat(LoadText(9), {name}));
}

bool TZKDLLLoader::InUse(TCustomZipKeeper* zip) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const User* u = FindUser(zip);
  return u && u->count > 0;
}

void TZKDLLLoader::Forget(TCustomZipKeeper* zip) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  GiveBack(zip);
  // The slot is freed even with uses left; UnloadIfUnused gets no component, so nothing is traced.
  if (User* u = FindUser(zip)) *u = User{};
  UnloadIfUnused(nullptr);
}

std::int32_t TZKDLLLoader::Exec(TCustomZipKeeper* zip, zkabi::TZKExecRecord& rec, std::uint32_t& abortKey) {
  if (TakeUse(zip) < 0) return -1;
  // Read after TakeUse, which may have just loaded the library.
  ExecFn exec = exec_;
  // Gives the use back and zeroes the abort key when exec returns or throws.
  struct Back {
    TZKDLLLoader& l;
    TCustomZipKeeper* zip;
    std::uint32_t& key;
    ~Back() {
      l.GiveBack(zip);
      key = 0;
    }
  } back{*this, zip, abortKey};
  return exec(&rec);
}

void TZKDLLLoader::Abort(TCustomZipKeeper* zip, std::uint32_t key) {
  AbortFn fn = nullptr;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const User* u = FindUser(zip);
    // Taken under the lock but called after its release.
    if (u && u->count > 0 && module_) fn = abort_;
  }
  if (fn) fn(key);
}

// The use taken here stays counted.
int TZKDLLLoader::LoadedVersion(TCustomZipKeeper* zip) { return TakeUse(zip) < 0 ? 0 : version_; }
