/*
 * Keeps the exception filter list and the module options of a crash handler, both inside one
 * TVidedoOptionsData under the options' lock_, plus RunProtected, which wraps each start or stop
 * step. Every setter changes data_ under the lock and then calls Changed outside it. Changed does
 * nothing while the BeginUpdate/EndUpdate count is above zero. Otherwise it writes the options to
 * the shared map, but only when they belong to the module holding this code. Batch changes such as
 * Assign, SetDefaults and LoadFromStream raise the count around their work and call Changed once
 * at the end.
 */
#include "crash/capture/handler/ECore.h"

#include <cstdio>

#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/ERaiseHooks.h"
#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/system/ESystemInfo.h"
#include "rtl/FileNames.h"
#include "rtl/FileStream.h"
#include "rtl/StrUtils.h"

// --- filters ---

void TVidedoExceptionsFilters::Add(const TVidedoExceptionFilter& filter) {
  {
    // The filters live inside the owner's data and share its lock. Changed runs after the guard's
    // scope ends, because it takes the same lock.
    TLockGuard lock(owner_.lock_);
    owner_.data_.ExceptionFilters.push_back(filter);
  }
  owner_.Changed();
}

void TVidedoExceptionsFilters::Delete(int index) {
  {
    TLockGuard lock(owner_.lock_);
    auto& list = owner_.data_.ExceptionFilters;
    // An index out of range changes nothing and announces nothing.
    if (index < 0 || index >= static_cast<int>(list.size())) return;
    list.erase(list.begin() + index);
  }
  owner_.Changed();
}

void TVidedoExceptionsFilters::Clear() {
  {
    TLockGuard lock(owner_.lock_);
    owner_.data_.ExceptionFilters.clear();
  }
  owner_.Changed();
}

int TVidedoExceptionsFilters::Count() const {
  TLockGuard lock(owner_.lock_);
  return static_cast<int>(owner_.data_.ExceptionFilters.size());
}

TVidedoExceptionFilter TVidedoExceptionsFilters::Items(int index) const {
  TLockGuard lock(owner_.lock_);
  // at throws std::out_of_range for a bad index instead of reading past the list.
  return owner_.data_.ExceptionFilters.at(index);
}

void TVidedoExceptionsFilters::CopyFrom(const TVidedoExceptionsFilters& other) {
  if (&other == this) return;
  // Copied under the other owner's lock and then stored under this one, so this method never holds
  // both locks at once.
  std::vector<TVidedoExceptionFilter> copy;
  {
    TLockGuard lock(other.owner_.lock_);
    copy = other.owner_.data_.ExceptionFilters;
  }
  {
    TLockGuard lock(owner_.lock_);
    owner_.data_.ExceptionFilters = std::move(copy);
  }
  owner_.Changed();
}

// --- options ---

TVidedoModuleOptions::TVidedoModuleOptions(const std::string& moduleName)
    : moduleName_(moduleName), moduleHandle_(moduleName.empty() ? nullptr : GetModuleHandleA(moduleName.c_str())) {
  SetDefaults();
  // After SetDefaults the count is set to zero, the state in which Changed acts.
  updateLock_ = 0;
}

TVidedoModuleOptions::~TVidedoModuleOptions() {
  // No notice while the object is taken apart.
  ++updateLock_;
}

void TVidedoModuleOptions::SetModule(const std::string& moduleName, HMODULE moduleHandle) {
  TLockGuard lock(lock_);
  moduleName_ = moduleName;
  moduleHandle_ = moduleHandle;
}

bool TVidedoModuleOptions::Active() const {
  TLockGuard lock(lock_);
  return active_;
}

void TVidedoModuleOptions::SetActive(bool value) {
  {
    TLockGuard lock(lock_);
    active_ = value;
  }
  Changed();
}

void TVidedoModuleOptions::SetFreezeCheck(bool value) { Set(&TVidedoOptionsData::FreezeCheck, value); }

void TVidedoModuleOptions::Assign(const TVidedoModuleOptions* source) {
  if (!source) throw EConvertError("Impossible to assign nil as TVidedoModuleOptions.");
  if (source == this) return;
  // The snapshot is taken before this object's lock, so both locks are not held together.
  const TVidedoOptionsData copy = source->Snapshot();
  // The count stays raised through SetFreezeCheck, so any Changed it causes is silent; the catch
  // lowers the count again before rethrowing.
  BeginUpdate();
  try {
    {
      TLockGuard lock(lock_);
      data_ = copy;
    }
    // Through slot 1, so that a derived class hears of the freeze check.
    SetFreezeCheck(copy.FreezeCheck);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
  Changed();
}

void TVidedoModuleOptions::SetDefaults() {
  BeginUpdate();
  {
    TLockGuard lock(lock_);
    data_ = TVidedoOptionsData();
  }
  EndUpdate();
  Changed();
}

void TVidedoModuleOptions::SaveToStream(TStream& stream) {
  std::vector<std::uint8_t> bytes;
  WriteOptionsStream(Snapshot(), bytes);
  stream.WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
}

void TVidedoModuleOptions::SaveToFile(const std::string& fileName) {
  TFileStream file(fileName, fmCreate);
  SaveToStream(file);
}

bool TVidedoModuleOptions::LoadFromStream(TStream& stream, std::uint16_t version) {
  // The rest of the stream, bounded by its real size, so no length inside it can ask for more.
  const std::int64_t left = stream.Size() - stream.Position();
  // A remainder that is negative or too large gives an empty buffer; the resize keeps only the
  // bytes that Read really returned.
  std::vector<std::uint8_t> bytes(left > 0 && left < INT32_MAX ? static_cast<std::size_t>(left) : 0);
  bytes.resize(static_cast<std::size_t>(stream.Read(bytes.data(), static_cast<std::int32_t>(bytes.size()))));
  BeginUpdate();
  bool loaded;
  {
    TLockGuard lock(lock_);
    loaded = ReadOptionsStream(bytes.data(), bytes.size(), version, data_);
  }
  EndUpdate();
  // Changed is called even when ReadOptionsStream fails; the result goes back to the caller.
  Changed();
  return loaded;
}

bool TVidedoModuleOptions::LoadFromFile(const std::string& fileName, std::uint16_t version) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyWrite);
  return LoadFromStream(file, version);
}

TVidedoOptionsData TVidedoModuleOptions::Snapshot() const {
  TLockGuard lock(lock_);
  return data_;
}

void TVidedoModuleOptions::SetLogReportLimit(std::int32_t value) {
  {
    TLockGuard lock(lock_);
    data_.SetLogReportLimit(value);
  }
  Changed();
}

void TVidedoModuleOptions::SetShownFields(std::uint64_t value) {
  // Bits outside kAllShownFields are dropped before storing.
  Set(&TVidedoOptionsData::ShownFields, value & TVidedoOptionsData::kAllShownFields);
}

void TVidedoModuleOptions::SetCustomizedText(int index, const std::string& text) {
  if (index < 0 || index >= kCustomizedTextCount) return;
  {
    TLockGuard lock(lock_);
    data_.CustomizedTexts[index] = text;
  }
  Changed();
}

void TVidedoModuleOptions::SetReproduceText(const std::string& text) { Set(&TVidedoOptionsData::ReproduceText, text); }

void TVidedoModuleOptions::SetSenderAddress(const std::string& address) {
  Set(&TVidedoOptionsData::SmtpSender, address);
}

void TVidedoModuleOptions::SetDialogSwitches(std::uint16_t value) { Set(&TVidedoOptionsData::DialogSwitches, value); }

std::string TVidedoModuleOptions::GetCustomizedText(int index) const {
  if (index < 0 || index >= kCustomizedTextCount) return {};
  std::string text;
  {
    TLockGuard lock(lock_);
    text = data_.CustomizedTexts[index];
  }
  // Expansion works on the copy, after the lock is released.
  return ExpandPercentVariables(text);
}

bool TVidedoModuleOptions::GetLogFileName(const std::string& moduleName, std::string& path) const {
  // The module's own folder, not the current one: the options know the module by its file name.
  const std::string owner = moduleHandle_ ? GetModuleFileNameText(moduleHandle_) : moduleName_;
  std::string name = moduleName.empty() ? RemoveVSHostSuffix(owner) : moduleName;
  if (!ResolveOutputFile(ChangeFileExt(name, ".elf"), path)) return false;
  // With bit 3 of LogSwitches set, the computer name joins the file name, with characters not
  // allowed in file names turned to '_': Logs\App.elf on computer PC1 becomes Logs\App_PC1.elf.
  if (Get(&TVidedoOptionsData::LogSwitches) & (1u << 3)) {
    char computer[MAX_COMPUTERNAME_LENGTH + 1] = {};
    DWORD size = 16;
    if (!GetComputerNameA(computer, &size)) computer[0] = 0;
    std::string suffix = computer;
    for (char& c : suffix)
      if (std::string_view("\"*/:<>?\\|").find(c) != std::string_view::npos) c = '_';
    path = ChangeFileExt(path, "") + "_" + suffix + ExtractFileExt(path);
  }
  return true;
}

bool TVidedoModuleOptions::ResolveOutputFile(const std::string& fileName, std::string& path) const {
  const std::string output = Get(&TVidedoOptionsData::LogOutputPath);
  // An output path ending in .elf, in any letter case, is taken as the whole file name. Otherwise
  // it is a folder, or the given file's own folder when it is empty.
  if (UpperCase(ExtractFileExt(output)) == ".ELF")
    path = output;
  else
    path = IncludeTrailingPathDelimiter(output.empty() ? ExtractFileDir(fileName) : output) + ExtractFileName(fileName);
  ForceFolders(ExtractFileDir(path));
  return MakeAccessibleFilePath(path, true, false);
}

void TVidedoModuleOptions::BeginUpdate() {
  TLockGuard lock(lock_);
  ++updateLock_;
}

void TVidedoModuleOptions::EndUpdate() {
  TLockGuard lock(lock_);
  --updateLock_;
}

void TVidedoModuleOptions::Changed() {
  {
    TLockGuard lock(lock_);
    if (updateLock_ > 0) return;
  }
  HMODULE own = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&RunProtected), &own);
  // own is the module that holds RunProtected, that is, this code's module. Only options of that
  // module reach the shared map.
  if (moduleHandle_ && moduleHandle_ == own) SaveToSharedMap();
}

// --- start/stop guard ---

namespace {

TInternalErrorHook InternalErrorHook = nullptr;
// Compared by exact typeid, so a class derived from it is not passed through.
const std::type_info* PassThroughClass = nullptr;
int CoreInitCount = 0;
bool HostedInIDE = false;

}  // namespace

void SetInternalErrorHook(TInternalErrorHook hook) { InternalErrorHook = hook; }
void SetRunProtectedPassThrough(const std::type_info* exceptionClass) { PassThroughClass = exceptionClass; }

namespace {

// The hook hears of the failure while it is still the exception being handled, so that it can
// read it; the step then ends quietly.
[[noreturn]] void AbandonStep(const std::string& stepName) {
  const TRaisedException raised = RaisedFromExceptionPtr(std::current_exception());
  // A throw's address is that of its call.
  const std::uint32_t address = raised.IsLanguageRaise && raised.Address ? raised.Address - 5 : raised.Address;
  char text[16];
  std::snprintf(text, sizeof text, "%08X", static_cast<unsigned>(address));
  InternalErrorHook(stepName + " (Address: " + text + ")");
  // Thrown from inside RunProtected's handler, this EAbort leaves RunProtected in place of the
  // critical-error Exception.
  throw EAbort("");
}

}  // namespace

void RunProtected(const std::function<void()>& procedure, const std::string& stepName) {
  std::string message;
  try {
    procedure();
    return;
  } catch (const Exception& e) {
    // The pass-through class leaves unchanged, before any hook sees it.
    if (PassThroughClass && typeid(e) == *PassThroughClass) throw;
    if (InternalErrorHook) AbandonStep(stepName);
    message = e.Message();
  } catch (...) {
    if (InternalErrorHook) AbandonStep(stepName);
    message = "General internal error.";
  }
  // Without a hook, any failure becomes one Exception that names the step and the message, for
  // example Critical error at: "ECore.Init" followed by the error text.
  throw Exception("Critical error at: \"" + stepName + "\"\r\nError: \"" + message + "\".");
}

void ECoreInit() {
  // Only the first call does the work; later calls just count.
  if (CoreInitCount++ != 0) return;
  // The IDE host is recognized by the executable's file name, compared upper-cased.
  RunProtected([] { HostedInIDE = UpperCase(ExtractFileName(GetExeFileName())) == "DELPHI32.EXE"; }, "ECore.Init");
}

// Nothing of the core unit needs undoing at its last shut-down.
void ECoreDone() {
  // The count never drops below zero, so an extra call is harmless.
  if (CoreInitCount > 0) --CoreInitCount;
}

bool IsHostedInIDE() { return HostedInIDE; }
