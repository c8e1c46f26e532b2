#pragma once
// The events through which application code follows and steers the handling of an exception.
// Every module carrying the facility keeps its own handlers; the module that handles an
// exception raised in another one first calls that module's exported event procedure, so the
// raising module sees its own events, then its own registered handlers (newest first), then its
// global event variable. What crosses modules is plain C data: each module has its own memory
// manager, so nothing one allocates is freed by another.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <typeinfo>
#include <vector>

#include "crash/capture/system/ECriticalSection.h"
#include "rtl/StringList.h"

struct TExceptionReportContext;
class Exception;

// Nine 32-bit slots, copied by value into every event. The message points at text of the
// module that fired the event, alive for the duration of the call.
struct TVidedoExceptionRecord {
  const void* ExceptionObject = nullptr;
  std::uint32_t ExceptionAddress = 0;
  std::uint32_t ThreadID = 0;
  const EXCEPTION_RECORD* ExceptionRecord = nullptr;
  HMODULE Module = nullptr;
  const char* ExceptionMessage = "";
  const CONTEXT* Context = nullptr;
  std::uint32_t Handled = 0;
  // The class of the object, when the raise told it (a thrown object need not be polymorphic).
  const std::type_info* ExceptionType = nullptr;
};
static_assert(sizeof(TVidedoExceptionRecord) == 36, "nine 32-bit slots");

// handle: true lets the facility go on with the report; a handler clears it to stop.
using TExceptionNotifyEvent = std::function<void(const TVidedoExceptionRecord&, bool& handle)>;
// action 0 before the display, 1 after it.
using TExceptionActionNotifyEvent = std::function<void(const TVidedoExceptionRecord&, std::int32_t action, void* data)>;
using TExceptionErrorNotifyEvent = std::function<void(const TVidedoExceptionRecord&, std::int32_t error, void* data)>;
using TPasswordRequestEvent = std::function<void(const TVidedoExceptionRecord&, std::string& password)>;
using TStringsRequestEvent = std::function<void(const TVidedoExceptionRecord&, TStringList& list)>;
using TCustomButtonClickEvent = std::function<void(const TVidedoExceptionRecord&, bool& result)>;

// One event procedure per event; an empty one is skipped. Registered handler objects and the
// module's global event variables alike.
struct TDazideRudEvents {
  TExceptionNotifyEvent OnExceptionNotify;
  TExceptionNotifyEvent OnHandledExceptionNotify;
  TExceptionActionNotifyEvent OnExceptionActionNotify;
  TExceptionErrorNotifyEvent OnExceptionErrorNotify;
  TPasswordRequestEvent OnPasswordRequest;
  TStringsRequestEvent OnCustomDataRequest;
  TStringsRequestEvent OnAttachedFilesRequest;
  TStringsRequestEvent OnCustomWebFieldsRequest;
  TCustomButtonClickEvent OnCustomButtonClick;
};

// The registered handler objects of this module, in the order registered.
class TDazideRudList {
public:
  void Add(const std::shared_ptr<TDazideRudEvents>& handler);
  void Remove(const std::shared_ptr<TDazideRudEvents>& handler);
  void Clear();
  // Newest first, a copy: a handler may register or remove handlers while it runs.
  std::vector<std::shared_ptr<TDazideRudEvents>> NewestFirst() const;

private:
  // Handlers are added and removed on any thread while a dispatch reads them on another.
  mutable TCriticalSection lock_;
  std::vector<std::shared_ptr<TDazideRudEvents>> handlers_;
};

TDazideRudList& DazideRudHandlers();
// The module's global event variables.
TDazideRudEvents& DazideRudGlobalEvents();

// The record the events of this module receive; changed only while a report is built and while
// an export runs.
const TVidedoExceptionRecord& CurrentExceptionRecord();

// The module that holds the record's exception address, whose exported events run first; the
// record's Module is the module whose facility reports the exception.
HMODULE RaisingModuleOf(const TVidedoExceptionRecord& record);

// Makes the exception of a report the current record for as long as it lives.
class TCurrentExceptionScope {
public:
  explicit TCurrentExceptionScope(const TExceptionReportContext& context);
  ~TCurrentExceptionScope();
  TCurrentExceptionScope(const TCurrentExceptionScope&) = delete;
  TCurrentExceptionScope& operator=(const TCurrentExceptionScope&) = delete;

private:
  TVidedoExceptionRecord saved_;
};

// The firing operations: each runs the other module's export, the registered handlers newest
// first, then the global variable. The module whose export is asked is module, else the one
// holding the current record's address; never this module, and only when its data block's
// version is one this facility speaks.
bool FireExceptionNotify(bool handle, HMODULE module = nullptr);
bool FireHandledExceptionNotify(bool handle, HMODULE module = nullptr);
void FireExceptionAction(TVidedoExceptionRecord record, std::int32_t action, void* data, HMODULE module = nullptr);
void FireExceptionError(TVidedoExceptionRecord record, std::int32_t error, void* data, HMODULE module = nullptr);
// The password travels as a short string: at most 255 characters.
std::string FirePasswordRequest(const std::string& password, HMODULE module = nullptr);
void FireCustomDataRequest(TStringList& list, HMODULE module = nullptr);
void FireAttachedFilesRequest(TStringList& list, HMODULE module = nullptr);
void FireCustomWebFieldsRequest(TStringList& list, HMODULE module = nullptr);
bool FireCustomButtonClick(bool result, HMODULE module = nullptr);

// Makes this module's own exception object of a system exception record, for an export whose
// caller's object is of another module's class (nullptr: the run-time's classes).
using TExceptionObjectCreator = std::unique_ptr<Exception> (*)(const EXCEPTION_RECORD& record);
void SetExceptionObjectCreator(TExceptionObjectCreator creator);
// This module's exception object of a system exception record, made as above.
std::unique_ptr<Exception> MakeExceptionObject(const EXCEPTION_RECORD& record);

// The module whose image holds the address, or nullptr.
HMODULE ModuleOfAddress(std::uint32_t address);

// Clears the handlers and the global variables (start-up and shut-down).
void EEventsInit();
void EEventsDone();
