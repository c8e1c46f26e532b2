/*
 * Runs the notification events of an exception report, both here and in the module that raised the
 * exception. While a report runs, TCurrentExceptionScope makes its record the current one. Each
 * Fire* function copies that record and calls the matching DazideRud_* export of the raising
 * module, if that module qualifies. It then runs this module's handlers, newest first, followed by
 * the global events, and passes the result (handle flag, password, string list) from each stage to
 * the next. The exported entry points do the reverse for a calling module: under one lock they
 * make the caller's record current, run the local handlers, write the results back and restore the
 * previous record.
 */
#include "crash/capture/handler/EEvents.h"

#include <algorithm>
#include <cstring>
#include <typeinfo>

#include "crash/capture/system/ECriticalSection.h"
#include "crash/capture/handler/EEventExports.h"
#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/snapshot/ELookup.h"
#include "crash/capture/snapshot/EModuleData.h"
#include "crash/capture/system/EObjects.h"
#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/system/ESystemInfo.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "rtl/Exception.h"

namespace {

// The record that handlers and exports see; TCurrentExceptionScope and TExportEntry replace it and
// put the previous one back when they end, so nested reports unwind in order.
TVidedoExceptionRecord currentRecord;
// Optional hook for building exception objects from a system record; when it is nullptr,
// DefaultExceptionObject is used.
TExceptionObjectCreator objectCreator = nullptr;

// One export at a time: each saves the current record on entry and puts it back on leaving, so
// two at once would put back each other's.
TCriticalSection& ExportLock() {
  static TCriticalSection lock;
  return lock;
}

// The module whose exported events are to run first, or nullptr.
HMODULE ExportingModule(HMODULE given) {
  // An explicit module wins; otherwise the raising module is found from the exception address.
  const HMODULE module = given ? given : ModuleOfAddress(currentRecord.ExceptionAddress);
  // The facility's own module is skipped because its handlers already run through FireLocal. A
  // module with an incompatible data block could misread TVidedoExceptionRecord.
  if (!module || module == FacilityModule() || !IsDataVersionCompatible(DataBlockVersionOf(module))) return nullptr;
  return module;
}

template <typename Procedure>
Procedure ExportOf(HMODULE module, const char* name) {
  // A null module or a missing export both yield nullptr, so callers only need one check before
  // calling.
  return module ? reinterpret_cast<Procedure>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

// The registered handlers newest first, then the global variable.
template <typename Event, typename... Args>
void FireLocal(Event TDazideRudEvents::*event, Args&&... args) {
  // NewestFirst returns a copy, so a handler may add or remove handlers without disturbing this
  // loop.
  for (const auto& handler : DazideRudHandlers().NewestFirst())
    if (const Event& procedure = (*handler).*event) procedure(args...);
  // Args are passed as named lvalues, so a handler that takes a reference (handle flag, password
  // text, list) changes the caller's variable, and the next handler sees that change.
  if (const Event& procedure = DazideRudGlobalEvents().*event) procedure(args...);
}

void ToShortString(const std::string& text, unsigned char* target) {
  // Example: a 300-character text is stored as length byte 255 followed by its first 255
  // characters; the target must hold 256 bytes.
  const std::size_t length = std::min<std::size_t>(text.size(), kShortStringMax);
  target[0] = static_cast<unsigned char>(length);
  std::memcpy(target + 1, text.data(), length);
}

std::string FromShortString(const unsigned char* source) {
  // Reads exactly the count held in the length byte; the characters need no terminator.
  return std::string(reinterpret_cast<const char*>(source + 1), source[0]);
}

// The caller's buffer holds at most maxLength characters, and a short string no more than 255.
void CopyPasswordBack(const std::string& password, unsigned char* target, std::int32_t maxLength) {
  // Example: maxLength 8 and a 10-character password give a length byte of 8 and the first 8
  // characters. A negative maxLength clamps to 0, which writes an empty string.
  const std::int32_t limit = std::clamp<std::int32_t>(maxLength, 0, kShortStringMax);
  ToShortString(password.substr(0, static_cast<std::size_t>(limit)), target);
}

void __stdcall AssignStrings(void* owner, std::int32_t count, const char* const* items) {
  // The Assign callback handed to other modules; owner is always a TStringList of this module, and
  // a null item becomes an empty line.
  TStringList& list = *static_cast<TStringList*>(owner);
  list.Clear();
  for (std::int32_t i = 0; i < count; ++i) list.Add(items[i] ? items[i] : "");
}

// A list lent to another module: pointers to its own lines, and the way back into it.
class TLentStrings {
public:
  // The pointers refer to the list's own strings, so the list must stay unchanged and alive while
  // the lent block is in use.
  explicit TLentStrings(TStringList& list) {
    for (int i = 0; i < list.Count(); ++i) items_.push_back(list[i].c_str());
    // Owner and Assign let the borrowing module replace the whole list through AssignStrings,
    // rather than writing into these pointers.
    strings_ = {static_cast<std::int32_t>(items_.size()), items_.data(), &list, &AssignStrings};
  }
  TDazideRudStrings* Strings() { return &strings_; }

private:
  std::vector<const char*> items_;
  TDazideRudStrings strings_{};
};

// The system exceptions this module would have made of the record itself.
std::unique_ptr<Exception> DefaultExceptionObject(const EXCEPTION_RECORD& record) {
  std::string className, message;
  DescribeSystemException(record, className, message);
  // Codes not listed here, floating-point ones included, become EExternalException; every object
  // gets the message from DescribeSystemException.
  switch (record.ExceptionCode) {
    case EXCEPTION_ACCESS_VIOLATION:
      return std::make_unique<EAccessViolation>(message);
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
      return std::make_unique<EDivByZero>(message);
    case EXCEPTION_INT_OVERFLOW:
      return std::make_unique<EIntOverflow>(message);
    case EXCEPTION_PRIV_INSTRUCTION:
      return std::make_unique<EPrivilege>(message);
    case EXCEPTION_STACK_OVERFLOW:
      return std::make_unique<EStackOverflow>(message);
    default:
      return std::make_unique<EExternalException>(message);
  }
}

// A valid object whose class this module defines: another module's object would be read through
// this module's idea of its class.
const std::type_info* OwnObjectClass(const void* object) {
  const std::type_info* type = object ? ObjectClass(object) : nullptr;
  // The type_info must lie in the facility's module image; a class from any other module is
  // rejected, and so is a null or unreadable object.
  if (!type || ModuleOfAddress(reinterpret_cast<std::uint32_t>(type)) != FacilityModule()) return nullptr;
  return type;
}

// The stay of one export call: the caller's record is current, with an exception object this
// module can read; all undone on leaving, whatever the handlers did.
class TExportEntry {
public:
  // lock_ is declared first, so the lock is taken before saved_ is copied and released only after
  // the destructor has restored the record.
  explicit TExportEntry(const TVidedoExceptionRecord* record) : lock_(ExportLock()), saved_(currentRecord) {
    // A null record is treated as an empty record.
    TVidedoExceptionRecord copy = record ? *record : TVidedoExceptionRecord();
    copy.ExceptionType = OwnObjectClass(copy.ExceptionObject);
    if (!copy.ExceptionType) {
      copy.ExceptionObject = nullptr;
      // An object of a foreign class is dropped; when the raw system record is readable, a local
      // object is built from it instead, owned by created_.
      if (copy.ExceptionRecord && IsReadableMemory(copy.ExceptionRecord, sizeof(EXCEPTION_RECORD))) {
        created_ = MakeExceptionObject(*copy.ExceptionRecord);
        if (created_) {
          copy.ExceptionObject = created_.get();
          copy.ExceptionType = &typeid(*created_);
        }
      }
    }
    // Handlers may read ExceptionMessage without checking it for null.
    if (!copy.ExceptionMessage) copy.ExceptionMessage = "";
    currentRecord = copy;
  }
  ~TExportEntry() {
    // The created object is freed before the old record returns, while the record that points at
    // it is still current.
    created_.reset();
    currentRecord = saved_;
  }
  TExportEntry(const TExportEntry&) = delete;
  TExportEntry& operator=(const TExportEntry&) = delete;

private:
  TLockGuard lock_;
  TVidedoExceptionRecord saved_;
  std::unique_ptr<Exception> created_;
};

// Runs one export's local stages. Nothing may unwind into the calling module: its unwinder
// does not know this module's frames.
template <typename Body>
void InExport(const TVidedoExceptionRecord* record, Body body) {
  // The entry is destroyed during unwinding, before the catch, so the record is restored and the
  // lock released even when a handler throws.
  try {
    TExportEntry entry(record);
    body();
  } catch (...) {
  }
}

void ExportedNotify(TExceptionNotifyEvent TDazideRudEvents::*event, const TVidedoExceptionRecord* record,
                    std::uint8_t* handle) {
  InExport(record, [&] {
    // A null handle counts as false and nothing is written back.
    bool value = handle && *handle;
    FireLocal(event, currentRecord, value);
    if (handle) *handle = value;
  });
}

void ExportedStrings(TStringsRequestEvent TDazideRudEvents::*event, const TVidedoExceptionRecord* record,
                     TDazideRudStrings* strings) {
  InExport(record, [&] {
    TStringList list;
    // The caller's lines are copied into a local list, so the handlers work on strings this module
    // owns.
    if (strings)
      for (std::int32_t i = 0; i < strings->Count; ++i) list.Add(strings->Items[i] ? strings->Items[i] : "");
    FireLocal(event, currentRecord, list);
    // The result goes back through the caller's own Assign while the local list is still alive,
    // since the lent pointers refer to it.
    if (strings && strings->Assign) {
      TLentStrings back(list);
      strings->Assign(strings->Owner, back.Strings()->Count, back.Strings()->Items);
    }
  });
}

void ExportedPassword(const TVidedoExceptionRecord* record, unsigned char* password, std::int32_t maxLength) {
  InExport(record, [&] {
    // The plain export's short-string buffer is read as the starting password; a null buffer
    // starts from empty text.
    std::string text = password ? FromShortString(password) : std::string();
    FireLocal(&TDazideRudEvents::OnPasswordRequest, currentRecord, text);
    // The caller's maxLength caps what is written back; a null buffer gets nothing.
    if (password) CopyPasswordBack(text, password, maxLength);
  });
}

using TNotifyExport = void(__stdcall*)(const TVidedoExceptionRecord*, std::uint8_t*);
using TCodeExport = void(__stdcall*)(const TVidedoExceptionRecord*, std::int32_t, void*);
using TStringsExport = void(__stdcall*)(const TVidedoExceptionRecord*, TDazideRudStrings*);
using TPasswordExport = void(__stdcall*)(unsigned char*, std::int32_t);
using TPasswordExportEx = void(__stdcall*)(const TVidedoExceptionRecord*, unsigned char*, std::int32_t);

bool FireNotify(const char* exportName, TExceptionNotifyEvent TDazideRudEvents::*event, bool handle, HMODULE module) {
  // A copy, so the export and the local handlers all get the same record even if a stage changes
  // currentRecord.
  const TVidedoExceptionRecord record = currentRecord;
  if (auto procedure = ExportOf<TNotifyExport>(ExportingModule(module), exportName)) {
    // The flag crosses the module boundary as one byte; any nonzero reply counts as true.
    std::uint8_t value = handle;
    procedure(&record, &value);
    handle = value != 0;
  }
  // Local handlers get the export's answer and may change it again; the final value is returned.
  FireLocal(event, record, handle);
  return handle;
}

void FireCode(const char* exportName, TExceptionActionNotifyEvent TDazideRudEvents::*event,
              const TVidedoExceptionRecord& record, std::int32_t code, void* data, HMODULE module) {
  // The export runs first, then the local handlers, with the same code and data pointer.
  if (auto procedure = ExportOf<TCodeExport>(ExportingModule(module), exportName)) procedure(&record, code, data);
  FireLocal(event, record, code, data);
}

void FireStrings(const char* exportName, TStringsRequestEvent TDazideRudEvents::*event, TStringList& list,
                 HMODULE module) {
  const TVidedoExceptionRecord record = currentRecord;
  if (auto procedure = ExportOf<TStringsExport>(ExportingModule(module), exportName)) {
    // The export may replace the list through the lent Assign; local handlers then see the
    // replaced contents.
    TLentStrings lent(list);
    procedure(&record, lent.Strings());
  }
  FireLocal(event, record, list);
}

}  // namespace

void TDazideRudList::Add(const std::shared_ptr<TDazideRudEvents>& handler) {
  const TLockGuard guard(lock_);
  handlers_.push_back(handler);
}

void TDazideRudList::Remove(const std::shared_ptr<TDazideRudEvents>& handler) {
  const TLockGuard guard(lock_);
  // Removes every entry that holds this handler, duplicates included.
  handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), handler), handlers_.end());
}

void TDazideRudList::Clear() {
  const TLockGuard guard(lock_);
  handlers_.clear();
}

std::vector<std::shared_ptr<TDazideRudEvents>> TDazideRudList::NewestFirst() const {
  const TLockGuard guard(lock_);
  // A reversed copy taken under the lock; callers iterate it without holding the lock.
  return {handlers_.rbegin(), handlers_.rend()};
}

TDazideRudList& DazideRudHandlers() {
  static TDazideRudList handlers;
  return handlers;
}

TDazideRudEvents& DazideRudGlobalEvents() {
  static TDazideRudEvents events;
  return events;
}

const TVidedoExceptionRecord& CurrentExceptionRecord() { return currentRecord; }

HMODULE RaisingModuleOf(const TVidedoExceptionRecord& record) { return ModuleOfAddress(record.ExceptionAddress); }

void SetExceptionObjectCreator(TExceptionObjectCreator creator) { objectCreator = creator; }

std::unique_ptr<Exception> MakeExceptionObject(const EXCEPTION_RECORD& record) {
  // A creator that returns nullptr leaves TExportEntry with no exception object.
  return objectCreator ? objectCreator(record) : DefaultExceptionObject(record);
}

HMODULE ModuleOfAddress(std::uint32_t address) {
  HMODULE module = nullptr;
  // Address 0 yields nullptr without a lookup. The unchanged-refcount flag means the handle needs
  // no release, and a failed lookup also yields nullptr.
  if (address &&
      !GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(address), &module))
    return nullptr;
  return module;
}

TCurrentExceptionScope::TCurrentExceptionScope(const TExceptionReportContext& context) : saved_(currentRecord) {
  TVidedoExceptionRecord record;
  record.ExceptionObject = context.Exception.Object;
  record.ExceptionAddress = context.ExceptionAddress;
  record.ThreadID = context.Params.ThreadID;
  record.ExceptionRecord = context.Params.ExceptionRecord;
  record.Module = context.Module;
  // Points into the context's string, so the context must outlive this scope.
  record.ExceptionMessage = context.Message.c_str();
  record.Context = context.Params.Context;
  record.Handled = context.Params.Handled;
  record.ExceptionType = context.Exception.Type;
  currentRecord = record;
}

TCurrentExceptionScope::~TCurrentExceptionScope() { currentRecord = saved_; }

bool FireExceptionNotify(bool handle, HMODULE module) {
  return FireNotify("DazideRud_ExceptionNotifyEvent", &TDazideRudEvents::OnExceptionNotify, handle, module);
}

bool FireHandledExceptionNotify(bool handle, HMODULE module) {
  return FireNotify("DazideRud_HandledExceptionNotifyEvent", &TDazideRudEvents::OnHandledExceptionNotify, handle,
                    module);
}

void FireExceptionAction(TVidedoExceptionRecord record, std::int32_t action, void* data, HMODULE module) {
  FireCode("DazideRud_ExceptionActionNotifyEvent", &TDazideRudEvents::OnExceptionActionNotify, record, action, data,
           module);
}

void FireExceptionError(TVidedoExceptionRecord record, std::int32_t error, void* data, HMODULE module) {
  FireCode("DazideRud_ExceptionErrorNotifyEvent", &TDazideRudEvents::OnExceptionErrorNotify, record, error, data,
           module);
}

std::string FirePasswordRequest(const std::string& password, HMODULE module) {
  const TVidedoExceptionRecord record = currentRecord;
  // The text is cut to 255 characters first, so it fits the short-string buffer both ways.
  std::string text = password.substr(0, kShortStringMax);
  const HMODULE exporting = ExportingModule(module);
  TShortString buffer;
  ToShortString(text, buffer);
  // The Ex export, which also gets the record, is preferred; the plain export is used only when
  // the Ex one is missing.
  if (auto procedure = ExportOf<TPasswordExportEx>(exporting, "DazideRud_PasswordRequestEventEx")) {
    procedure(&record, buffer, kShortStringMax);
    text = FromShortString(buffer);
  } else if (auto plain = ExportOf<TPasswordExport>(exporting, "DazideRud_PasswordRequestEvent")) {
    plain(buffer, kShortStringMax);
    text = FromShortString(buffer);
  }
  // Local handlers may still change the password after the raising module has answered.
  FireLocal(&TDazideRudEvents::OnPasswordRequest, record, text);
  return text;
}

void FireCustomDataRequest(TStringList& list, HMODULE module) {
  FireStrings("DazideRud_CustomDataRequestEventEx", &TDazideRudEvents::OnCustomDataRequest, list, module);
}

void FireAttachedFilesRequest(TStringList& list, HMODULE module) {
  FireStrings("DazideRud_AttachedFilesRequestEvent", &TDazideRudEvents::OnAttachedFilesRequest, list, module);
}

void FireCustomWebFieldsRequest(TStringList& list, HMODULE module) {
  FireStrings("DazideRud_CustomWebFieldsRequestEvent", &TDazideRudEvents::OnCustomWebFieldsRequest, list, module);
}

bool FireCustomButtonClick(bool result, HMODULE module) {
  return FireNotify("DazideRud_CustomButtonClickEvent", &TDazideRudEvents::OnCustomButtonClick, result, module);
}

void EEventsInit() {
  DazideRudHandlers().Clear();
  // Clears all global events, along with the handlers, the current record and the creator, so
  // every start begins empty.
  DazideRudGlobalEvents() = TDazideRudEvents();
  currentRecord = TVidedoExceptionRecord();
  objectCreator = nullptr;
  // Another module's debug names are read under the password its events give.
  SetDebugPasswordRequest(&FirePasswordRequest);
}

void EEventsDone() {
  // Reuses Init for the reset, then removes the password hook that Init installed.
  EEventsInit();
  SetDebugPasswordRequest(nullptr);
}

extern "C" {

void __stdcall DazideRud_ExceptionNotifyEvent(const TVidedoExceptionRecord* record, std::uint8_t* handle) {
  ExportedNotify(&TDazideRudEvents::OnExceptionNotify, record, handle);
}

void __stdcall DazideRud_HandledExceptionNotifyEvent(const TVidedoExceptionRecord* record, std::uint8_t* handle) {
  ExportedNotify(&TDazideRudEvents::OnHandledExceptionNotify, record, handle);
}

void __stdcall DazideRud_ExceptionActionNotifyEvent(const TVidedoExceptionRecord* record, std::int32_t action,
                                                    void* data) {
  InExport(record, [&] { FireLocal(&TDazideRudEvents::OnExceptionActionNotify, currentRecord, action, data); });
}

void __stdcall DazideRud_ExceptionErrorNotifyEvent(const TVidedoExceptionRecord* record, std::int32_t error,
                                                   void* data) {
  InExport(record, [&] { FireLocal(&TDazideRudEvents::OnExceptionErrorNotify, currentRecord, error, data); });
}

void __stdcall DazideRud_PasswordRequestEvent(unsigned char* password, std::int32_t maxLength) {
  // The plain export carries no record, so the caller's current record is used; TExportEntry
  // copies it before replacing it.
  ExportedPassword(&currentRecord, password, maxLength);
}

void __stdcall DazideRud_PasswordRequestEventEx(const TVidedoExceptionRecord* record, unsigned char* password,
                                                std::int32_t maxLength) {
  ExportedPassword(record, password, maxLength);
}

void __stdcall DazideRud_CustomDataRequestEventEx(const TVidedoExceptionRecord* record, TDazideRudStrings* list) {
  ExportedStrings(&TDazideRudEvents::OnCustomDataRequest, record, list);
}

void __stdcall DazideRud_AttachedFilesRequestEvent(const TVidedoExceptionRecord* record, TDazideRudStrings* list) {
  ExportedStrings(&TDazideRudEvents::OnAttachedFilesRequest, record, list);
}

void __stdcall DazideRud_CustomWebFieldsRequestEvent(const TVidedoExceptionRecord* record, TDazideRudStrings* list) {
  ExportedStrings(&TDazideRudEvents::OnCustomWebFieldsRequest, record, list);
}

void __stdcall DazideRud_CustomButtonClickEvent(const TVidedoExceptionRecord* record, std::uint8_t* result) {
  // The button result goes through the notify path: its byte is read in and written back like a
  // handle flag.
  ExportedNotify(&TDazideRudEvents::OnCustomButtonClick, record, result);
}
}
