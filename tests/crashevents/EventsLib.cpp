// A library carrying its own copy of the crash facility, as a plug-in of the program would: it
// exports the facility's event procedures, and the test steers its handlers through the few
// exports below, each event's procedure changing one choice.
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <string>

#include "crash/capture/handler/EEvents.h"
#include "crash/capture/handler/EExceptionManager.h"
#include "crash/capture/handler/EFreeze.h"
#include "crash/capture/handler/ERaiseHooks.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "rtl/Exception.h"

// A failure of the library's own class that nothing catches; outside the unnamed namespace, so
// that its name is the plain one in every module.
RTL_DECLARE_EXCEPTION(ELibraryRaise, Exception);
RTL_REGISTER_EXCEPTION(ELibraryRaise, Exception);

namespace {

std::atomic<int> liveCreated{0};
std::atomic<int> entered{0};
std::atomic<int> checked{0};

// Until the count is reached, or long enough for it when it can be.
void WaitForCount(const std::atomic<int>& count, int wanted) {
  const DWORD deadline = GetTickCount() + 300;
  while (count < wanted && GetTickCount() < deadline) Sleep(1);
}
char seenClass[64] = "";
std::uint32_t seenAddress = 0;

// The object this library makes of a system exception record: counted, to show it is freed.
class ECountedFault : public Exception {
public:
  explicit ECountedFault(const std::string& message) : Exception(message) { ++liveCreated; }
  ~ECountedFault() override { --liveCreated; }
};
RTL_REGISTER_EXCEPTION(ECountedFault, Exception);

std::unique_ptr<Exception> MakeCountedFault(const EXCEPTION_RECORD&) {
  return std::make_unique<ECountedFault>("made in the library");
}

void Tag(TStringList& list, const char* tag) { list.Add(tag); }

// A failure of the library's own class, which it reports through the program.
RTL_DECLARE_EXCEPTION(ELibraryFault, Exception);
RTL_REGISTER_EXCEPTION(ELibraryFault, Exception);

// The program's entries, looked up by name as a plug-in of the program looks them up.
template <typename Procedure>
Procedure ProgramEntry(HMODULE program, const char* name) {
  return reinterpret_cast<Procedure>(reinterpret_cast<void*>(GetProcAddress(program, name)));
}

DWORD WINAPI RaisingThread(LPVOID go) {
  WaitForSingleObject(go, INFINITE);
  throw ELibraryRaise("raised in a thread of the library");
}

}  // namespace

extern "C" {

__declspec(noinline) void EventsLib_Fault() { OutputDebugStringA("a place in the library"); }

void EventsLib_Steer(const char* choice) {
  const std::string c = choice;
  TDazideRudEvents& events = DazideRudGlobalEvents();
  if (c == "clear") {
    EEventsInit();
    entered = 0;
    checked = 0;
  } else if (c == "notify") {
    events.OnExceptionNotify = [](const TVidedoExceptionRecord&, bool& handle) { handle = false; };
  } else if (c == "handled") {
    events.OnHandledExceptionNotify = [](const TVidedoExceptionRecord&, bool& handle) { handle = false; };
  } else if (c == "action") {
    events.OnExceptionActionNotify = [](const TVidedoExceptionRecord&, std::int32_t action, void* data) {
      *static_cast<std::int32_t*>(data) = action + 100;
    };
  } else if (c == "error") {
    events.OnExceptionErrorNotify = [](const TVidedoExceptionRecord&, std::int32_t error, void* data) {
      *static_cast<std::int32_t*>(data) = error + 200;
    };
  } else if (c == "password") {
    events.OnPasswordRequest = [](const TVidedoExceptionRecord&, std::string& password) {
      password = "steered secret";
    };
  } else if (c == "long password") {
    events.OnPasswordRequest = [](const TVidedoExceptionRecord&, std::string& password) {
      password = std::string(300, 'p');
    };
  } else if (c == "data") {
    events.OnCustomDataRequest = [](const TVidedoExceptionRecord&, TStringList& list) {
      if (list.Count() > 0) list[0] = "Mode=steered";
    };
  } else if (c == "files") {
    events.OnAttachedFilesRequest = [](const TVidedoExceptionRecord&, TStringList& list) {
      list.Add("C:\\steered.log");
    };
  } else if (c == "web") {
    events.OnCustomWebFieldsRequest = [](const TVidedoExceptionRecord&, TStringList& list) { list.Add("steered=1"); };
  } else if (c == "button") {
    events.OnCustomButtonClick = [](const TVidedoExceptionRecord&, bool& result) { result = true; };
  } else if (c == "order") {
    // Two registered handlers and the global variable, each leaving its mark.
    for (const char* tag : {"library handler 1", "library handler 2"}) {
      auto handler = std::make_shared<TDazideRudEvents>();
      handler->OnCustomDataRequest = [tag](const TVidedoExceptionRecord&, TStringList& list) { Tag(list, tag); };
      DazideRudHandlers().Add(handler);
    }
    events.OnCustomDataRequest = [](const TVidedoExceptionRecord&, TStringList& list) { Tag(list, "library global"); };
  } else if (c == "throw") {
    SetExceptionObjectCreator(&MakeCountedFault);
    events.OnExceptionNotify = [](const TVidedoExceptionRecord& record, bool&) {
      const auto* object = static_cast<const Exception*>(record.ExceptionObject);
      std::strncpy(seenClass, object ? object->ClassName() : "", sizeof seenClass - 1);
      seenAddress = CurrentExceptionRecord().ExceptionAddress;
      throw Exception("raised inside the export");
    };
  } else if (c == "hold") {
    // Stays while a second caller could come in, and answers whether the record it entered with
    // stayed current all along; it leaves only once the other caller looked too, or could not
    // have come in.
    events.OnCustomButtonClick = [](const TVidedoExceptionRecord&, bool& result) {
      const std::uint32_t mine = CurrentExceptionRecord().ExceptionAddress;
      ++entered;
      WaitForCount(entered, 2);
      result = CurrentExceptionRecord().ExceptionAddress == mine;
      ++checked;
      WaitForCount(checked, 2);
    };
  }
}

std::uint32_t EventsLib_CurrentAddress() { return CurrentExceptionRecord().ExceptionAddress; }
int EventsLib_LiveCreated() { return liveCreated; }
int EventsLib_Entered() { return entered; }
const char* EventsLib_SeenClass() { return seenClass; }
std::uint32_t EventsLib_SeenAddress() { return seenAddress; }

// Events fired by the library for a failure it reports through the given module.
int EventsLib_FireNotify(HMODULE module) { return FireExceptionNotify(true, module); }

void EventsLib_AskPassword(HMODULE module, char* out, int size) {
  const std::string password = FirePasswordRequest("", module);
  std::strncpy(out, password.c_str(), static_cast<std::size_t>(size) - 1);
  out[size - 1] = '\0';
}

// Reports a failure of the library, with the library's own exception object, through the
// program's ExceptionManager. Answers the manager's result, -1 without it.
int EventsLib_ReportThroughProgram(HMODULE program) {
  const auto manager = ProgramEntry<TExceptionManagerExport>(program, "ExceptionManager");
  if (!manager) return -1;
  static const ELibraryFault fault("failed in the library");
  return manager(&fault, reinterpret_cast<std::uint32_t>(&EventsLib_Fault) + 1, kDisplayAutomatic,
                 ModuleOfAddress(reinterpret_cast<std::uint32_t>(&EventsLib_Fault)));
}

// Starts or stops the library's own facility.
void EventsLib_Facility(int start) {
  if (start) ExceptionLogInit();
  else ExceptionLogDone();
}

// A failure the library's own facility learns of at one of its boundaries, with no object of its
// own to tell: answers its facility's result.
int EventsLib_ReportThroughOwnManager() {
  return ExceptionManager(TRaisedException(), kDisplayAutomatic,
                          ModuleOfAddress(reinterpret_cast<std::uint32_t>(&EventsLib_Fault)));
}

// Asks the program to make its exception object of an access violation in the library.
void* EventsLib_ProgramExceptObject(HMODULE program, int notify) {
  const auto make = ProgramEntry<decltype(&DazideRud_CallExceptObject)>(program, "DazideRud_CallExceptObject");
  if (!make) return nullptr;
  EXCEPTION_RECORD record{};
  record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
  record.ExceptionAddress = reinterpret_cast<void*>(&EventsLib_Fault);
  record.NumberParameters = 2;
  record.ExceptionInformation[0] = 1;
  record.ExceptionInformation[1] = 0x10;
  CONTEXT context{};
  context.ContextFlags = CONTEXT_FULL;
  RtlCaptureContext(&context);
  return make(&record, &context, notify);
}

// The program's answer whether its last exception came from a throw; -1 without the entry.
int EventsLib_ProgramLastThrow(HMODULE program) {
  const auto last = ProgramEntry<decltype(&DazideRud_LastDelphiException)>(program, "DazideRud_LastDelphiException");
  return last ? last() : -1;
}

// The program's last report text, read through its exported variable.
const char* EventsLib_ProgramBugReport(HMODULE program) {
  const auto text = ProgramEntry<const char* const*>(program, "_BugReport");
  return text ? *text : nullptr;
}

// Whether the program has an entry of that (maybe decorated) name.
int EventsLib_ProgramHas(HMODULE program, const char* name) { return ProgramEntry<void*>(program, name) != nullptr; }

void EventsLib_AskFiles(HMODULE module, char* out, int size) {
  TStringList files;
  FireAttachedFilesRequest(files, module);
  std::strncpy(out, files.Text().c_str(), static_cast<std::size_t>(size) - 1);
  out[size - 1] = '\0';
}

// Starts a thread of the library, through its own CreateThread, that raises an exception
// nothing catches once `go` is set.
HANDLE EventsLib_StartRaisingThread(HANDLE go, DWORD* id) { return CreateThread(nullptr, 0, &RaisingThread, go, 0, id); }

// Asks the library's running facility to watch for freezes: whether it started a freeze thread.
int EventsLib_WatchFreezes() {
  CurrentDazideRudOptions().SetFreezeCheck(true);
  const bool watching = FreezeThreadRunning();
  CurrentDazideRudOptions().SetFreezeCheck(false);
  return watching;
}

#ifdef EVENTS_LIB_ENTRY_POINT
// As a library whose units start and stop the facility: in its entry point, under the loader's
// lock, with a failure of its start-up handed to the program's facility.
BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    ExceptionLogInit();
    static const ELibraryFault fault("failed while the library starts");
    TRaisedException raised;
    raised.Object = &fault;
    raised.Type = &typeid(fault);
    raised.Address = reinterpret_cast<std::uint32_t>(&EventsLib_Fault) + 1;
    ExceptionManager(raised, kDisplayAutomatic, module);
  } else if (reason == DLL_PROCESS_DETACH) {
    ExceptionLogDone();
  }
  return TRUE;
}
#endif
}
