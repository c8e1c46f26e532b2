// An ISAPI extension carrying the crash facility, with its report side behind the central
// handler: started by the server's GetExtensionVersion, it answers a request with half a page
// and then fails. isapi_server runs it as a web server would.
// The server hands the settings over in the environment: ISAPI_CRASH_FOLDER (the log),
// ISAPI_CRASH_PORT (the report goes to http://127.0.0.1:PORT/isapi/upload.php), ISAPI_CRASH_MODE
// (report: the whole report is the error page; message: no dialog, the page tells the message;
// after: the request is answered in full and the extension fails when the server ends it).
#include <windows.h>
#include <httpext.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/report/side/EReportSide.h"

namespace {

std::unique_ptr<TFacilityReportSide> side;

// What the extension gets out before it fails: the page's first part, in one write to the client.
const char kHalfPage[] =
    "<html><head><title>Estoque</title></head><body>\r\n<h1>Estoque</h1>\r\n<ul>\r\n<li>Amoxicilina";

// The rest of the page, when the extension answers in full.
const char kPageEnd[] = "</li>\r\n</ul>\r\n</body></html>";

std::string Setting(const char* name) {
  char value[MAX_PATH] = {};
  GetEnvironmentVariableA(name, value, sizeof value);
  return value;
}

__attribute__((noinline)) int ReadNull(volatile int* pointer) {
  return *pointer;  // the stock row's data is missing
}

}  // namespace

extern "C" {

BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* version) {
  version->dwExtensionVersion = MAKELONG(HSE_VERSION_MINOR, HSE_VERSION_MAJOR);
  lstrcpynA(version->lpszExtensionDesc, "Estoque", HSE_MAX_EXT_DLL_NAME_LEN);
  ExceptionLogInit();
  TVidedoModuleOptionsEx& options = *Facility().Options;
  options.BeginUpdate();
  options.Set(&TVidedoOptionsData::LogOutputPath, Setting("ISAPI_CRASH_FOLDER") + "\\");
  options.Set(&TVidedoOptionsData::DialogKind,
              static_cast<std::uint8_t>(Setting("ISAPI_CRASH_MODE") == "report" ? 2 : 0));
  options.Set(&TVidedoOptionsData::WebDeliveryMode, static_cast<std::uint8_t>(1));
  options.Set(&TVidedoOptionsData::WebUrl, std::string("http://127.0.0.1/isapi/upload.php"));
  options.Set(&TVidedoOptionsData::WebPortNumber,
              static_cast<std::uint32_t>(std::atoi(Setting("ISAPI_CRASH_PORT").c_str())));
  options.Set(&TVidedoOptionsData::SendSwitches, static_cast<std::uint16_t>(0x40));
  options.EndUpdate();
  // The group held its notices back: the one notice publishes it to the shared copy.
  options.Changed();
  side = std::make_unique<TFacilityReportSide>();
  return TRUE;
}

DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
  DWORD size = sizeof kHalfPage - 1;
  ecb->WriteClient(ecb->ConnID, const_cast<char*>(kHalfPage), &size, HSE_IO_SYNC);
  if (Setting("ISAPI_CRASH_MODE") != "after") return static_cast<DWORD>(ReadNull(nullptr));
  DWORD rest = sizeof kPageEnd - 1;
  ecb->WriteClient(ecb->ConnID, const_cast<char*>(kPageEnd), &rest, HSE_IO_SYNC);
  return HSE_STATUS_SUCCESS;
}

BOOL WINAPI TerminateExtension(DWORD) {
  // Fails while the server shuts it down, when no request is open.
  if (Setting("ISAPI_CRASH_MODE") == "after") ReadNull(nullptr);
  side.reset();
  ExceptionLogDone();
  return TRUE;
}
}
