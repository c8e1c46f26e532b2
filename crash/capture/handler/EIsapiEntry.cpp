#include "crash/capture/handler/EIsapiEntry.h"

#include <windows.h>
#include <httpext.h>

#include <atomic>

#include "crash/capture/handler/EHook.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/capture/system/EProgramKind.h"
#include "crash/capture/system/EWebState.h"

namespace {

using TExtensionProc = DWORD(WINAPI*)(EXTENSION_CONTROL_BLOCK*);
using TWriteClient = BOOL(WINAPI*)(HCONN, LPVOID, LPDWORD, DWORD);

TExtensionProc realExtensionProc = nullptr;
// The server's own callback; a server hands every request the same one.
std::atomic<TWriteClient> realWriteClient{nullptr};

BOOL WINAPI WriteClientCapture(HCONN connection, LPVOID buffer, LPDWORD bytes, DWORD reserved) {
  try {
    if (buffer && bytes) CaptureLastHTMLPage(buffer, *bytes, true);
  } catch (...) {
    // Without memory for a copy the page is not kept; the client still gets it.
  }
  const TWriteClient write = realWriteClient;
  return write ? write(connection, buffer, bytes, reserved) : FALSE;
}

DWORD WINAPI IsapiEntry(EXTENSION_CONTROL_BLOCK* ecb) {
  if (ecb) {
    ServerECB = ecb;
    if (ecb->WriteClient && ecb->WriteClient != &WriteClientCapture) {
      realWriteClient = ecb->WriteClient;
      ecb->WriteClient = &WriteClientCapture;
    }
  }
  const DWORD status = realExtensionProc(ecb);
  // An answered request is done with its control block, which the server may reuse or free: a
  // later failure has no client to answer. A pending one keeps it until it is done.
  if (status != HSE_STATUS_PENDING) ServerECB.compare_exchange_strong(ecb, nullptr);
  return status;
}

}  // namespace

void InstallIsapiEntry() {
  ServerECB = nullptr;
  const HMODULE module = FacilityModule();
  if (!IsISAPIApplication(module)) return;
  void* entry = reinterpret_cast<void*>(GetProcAddress(module, "HttpExtensionProc"));
  try {
    realExtensionProc = reinterpret_cast<TExtensionProc>(
        HookProcedure(entry, reinterpret_cast<void*>(&IsapiEntry), "HttpExtensionProc"));
  } catch (const EHookError&) {
    // A routine the engine cannot move leaves the extension as it was: its requests are answered,
    // without the page of a failure.
  }
}
