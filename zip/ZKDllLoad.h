#pragma once
// Finding, loading, version-checking and sharing the zip engine library: one loader for the
// whole program counts the components that use the library and unloads it after the last one.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "rtl/Handles.h"
#include "zipengine/shared/ZKEngineAbi.h"

class TCustomZipKeeper;
class TStream;

class TZKDLLLoader {
public:
  static constexpr const wchar_t* kLibraryName = L"ZipEng190.dll";
  static constexpr const wchar_t* kResourceName = L"ZEResDll191";
  // A resource copy is believed only within these sizes.
  static constexpr std::int64_t kMinResourceSize = 50000, kMaxResourceSize = 600000;

  TZKDLLLoader();
  TZKDLLLoader(const TZKDLLLoader&) = delete;
  TZKDLLLoader& operator=(const TZKDLLLoader&) = delete;
  ~TZKDLLLoader();

  // The component's count of uses after taking one (loading the library when needed), or -1 when
  // the library could not be loaded; the failure has then been reported to the component.
  int TakeUse(TCustomZipKeeper* zip);
  // The remaining count, or -1 when the component held no use; the last use unloads the library.
  int GiveBack(TCustomZipKeeper* zip);
  bool InUse(TCustomZipKeeper* zip);
  // The component goes: its uses go with it.
  void Forget(TCustomZipKeeper* zip);
  // Runs a command under a use of its own; -1 when no use could be taken. The abort key is
  // cleared afterwards.
  std::int32_t Exec(TCustomZipKeeper* zip, zkabi::TZKExecRecord& rec, std::uint32_t& abortKey);
  void Abort(TCustomZipKeeper* zip, std::uint32_t key);
  // Takes a use for the asking component and gives the version, 0 when the use failed.
  int LoadedVersion(TCustomZipKeeper* zip);

  bool Loaded() const { return module_.Valid(); }
  int Version() const { return version_; }
  int PrivVersion() const { return privVersion_; }
  const std::wstring& LibraryName() const { return libraryName_; }
  const std::string& Banner() const { return banner_; }
  const std::wstring& AttemptedPath() const { return attemptedPath_; }
  DWORD LastLoadError() const { return lastLoadError_; }
  int ResourceVersion() const { return resourceVersion_; }
  const std::wstring& TempLibraryPath() const { return tempPath_; }

  // Where the resource copy is read from; tests give their own.
  std::function<std::unique_ptr<TStream>()> OpenResource;
  // The program's own folder, for a DLLDirectory starting with "."; tests give their own.
  std::function<std::wstring()> ProgramFolder;

private:
  using ExecFn = std::int32_t(ZK_STDCALL*)(zkabi::TZKExecRecord*);
  using IntFn = std::int32_t(ZK_STDCALL*)();
  using AbortFn = std::int32_t(ZK_STDCALL*)(std::uint32_t);
  using NameFn = std::int32_t(ZK_STDCALL*)(void*, std::int32_t, std::int32_t);
  using BannerFn = const char*(ZK_STDCALL*)();
  struct User {
    TCustomZipKeeper* zip = nullptr;
    int count = 0;
  };

  User* FindUser(TCustomZipKeeper* zip);
  int LoadByPath(const std::wstring& path, bool raise, TCustomZipKeeper* zip);
  int FindAndLoad(TCustomZipKeeper* zip);
  int WriteResourceCopy(bool versionOnly, TCustomZipKeeper* zip);
  void UnloadIfUnused(TCustomZipKeeper* zip);
  void Clear();
  void Unload();
  void TraceFor(TCustomZipKeeper* zip, const std::wstring& text);

  std::recursive_mutex lock_;
  std::vector<User> users_;
  TModuleHandle module_;
  ExecFn exec_ = nullptr;
  IntFn versionFn_ = nullptr, privVersionFn_ = nullptr;
  AbortFn abort_ = nullptr;
  NameFn name_ = nullptr;
  BannerFn banner_fn_ = nullptr;
  void* path_ = nullptr;
  int version_ = 0, privVersion_ = 0;
  std::wstring libraryName_ = kLibraryName;
  std::string banner_;
  std::wstring attemptedPath_;
  DWORD lastLoadError_ = 0;
  int loadingDepth_ = 0;
  int resourceVersion_ = -99;
  std::wstring tempPath_;
};

// The one loader of the program.
TZKDLLLoader& ZKDLLLoader();
