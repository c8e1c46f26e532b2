#pragma once
// The crash options of one module: the fields and texts of TVidedoOptionsData behind a lock,
// with change notices, the exception filters and the stream, file and shared-copy forms.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <typeinfo>

#include "crash/capture/system/ECriticalSection.h"
#include "crash/capture/base/EOptionsStream.h"
#include "rtl/Object.h"
#include "rtl/Streams.h"

class TVidedoModuleOptions;

// The filter list of an options object; every change is a change of its owner.
class TVidedoExceptionsFilters {
public:
  explicit TVidedoExceptionsFilters(TVidedoModuleOptions& owner) : owner_(owner) {}

  void Add(const TVidedoExceptionFilter& filter);
  void Delete(int index);
  void Clear();
  int Count() const;
  // A copy: the list may change under another thread's hands.
  TVidedoExceptionFilter Items(int index) const;
  void CopyFrom(const TVidedoExceptionsFilters& other);

private:
  TVidedoModuleOptions& owner_;
};

class TVidedoModuleOptions : public TObject {
public:
  explicit TVidedoModuleOptions(const std::string& moduleName);
  ~TVidedoModuleOptions() override;
  TVidedoModuleOptions(const TVidedoModuleOptions&) = delete;
  TVidedoModuleOptions& operator=(const TVidedoModuleOptions&) = delete;

  // Slots 0-9 of the design, in order.
  virtual void SetActive(bool value);
  virtual void SetFreezeCheck(bool value);
  // Raises EConvertError for nil; assigning the object to itself does nothing.
  virtual void Assign(const TVidedoModuleOptions* source);
  virtual void SetDefaults();
  virtual void SaveToStream(TStream& stream);
  virtual void SaveToFile(const std::string& fileName);
  // The version travels with the call: the compiled-in block's version word, or the
  // facility's own for the shared copy. A corrupt stream changes nothing (false).
  virtual bool LoadFromStream(TStream& stream, std::uint16_t version);
  virtual bool LoadFromFile(const std::string& fileName, std::uint16_t version);
  virtual void SaveToSharedMap() {}
  virtual void LoadFromSharedMap() {}

  // Every field at once, as one consistent copy: what other threads read.
  TVidedoOptionsData Snapshot() const;
  // One field, read under the lock.
  template <typename T>
  T Get(T TVidedoOptionsData::*field) const {
    TLockGuard lock(lock_);
    return data_.*field;
  }
  // The setter of any plain field: store, then the change notice.
  template <typename T, typename V>
  void Set(T TVidedoOptionsData::*field, V&& value) {
    {
      TLockGuard lock(lock_);
      data_.*field = std::forward<V>(value);
    }
    Changed();
  }
  void SetLogReportLimit(std::int32_t value);
  void SetShownFields(std::uint64_t value);
  void SetCustomizedText(int index, const std::string& text);
  void SetReproduceText(const std::string& text);
  void SetSenderAddress(const std::string& address);
  void SetDialogSwitches(std::uint16_t value);

  // Text index (0-157) with its %NAME% variables expanded; "" for an index out of range.
  std::string GetCustomizedText(int index) const;
  // The log file's path for a module (the own module for ""), see ResolveOutputFile.
  bool GetLogFileName(const std::string& moduleName, std::string& path) const;
  // FileName's name in the log output folder (or the log output path itself when it names an
  // ".elf" file), its folder created, made accessible.
  bool ResolveOutputFile(const std::string& fileName, std::string& path) const;

  void BeginUpdate();
  void EndUpdate();
  // The change notice: the running module's options reach the shared copy at once.
  void Changed();

  bool Active() const;
  const std::string& ModuleName() const { return moduleName_; }
  HMODULE ModuleHandle() const { return moduleHandle_; }
  // The module the options are of: what its log file is named after and whose shared copy they
  // read and, for the running module, write. Assign leaves it as it is.
  void SetModule(const std::string& moduleName, HMODULE moduleHandle);
  std::int32_t UpdateLock() const { return updateLock_; }
  TVidedoExceptionsFilters& ExceptionFilters() { return filters_; }
  const TVidedoExceptionsFilters& ExceptionFilters() const { return filters_; }

private:
  friend class TVidedoExceptionsFilters;

  mutable TCriticalSection lock_;
  TVidedoOptionsData data_;
  TVidedoExceptionsFilters filters_{*this};
  bool active_ = true;
  std::string moduleName_;
  HMODULE moduleHandle_ = nullptr;
  std::int32_t updateLock_ = 0;
};

// The start/stop guard of the facility's units. An exception of the pass-through class goes on
// unchanged; with the internal-error hook set, the hook hears of the failure and the step ends
// with EAbort; else an Exception names the step.
void RunProtected(const std::function<void()>& procedure, const std::string& stepName);
using TInternalErrorHook = void (*)(const std::string& text);
void SetInternalErrorHook(TInternalErrorHook hook);
// The class RunProtected lets through (by type): none by default.
void SetRunProtectedPassThrough(const std::type_info* exceptionClass);

// The facility's core unit: notes whether the process is the development environment.
void ECoreInit();
void ECoreDone();
bool IsHostedInIDE();
