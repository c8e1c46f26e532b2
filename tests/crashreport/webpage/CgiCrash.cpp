// A CGI program that fails halfway through its answer, with the crash facility running and its
// report side behind the central handler. check_cgi_capture.py starts it as the web server would
// and reads what its client got and what the report carried.
// Usage: web_crash_cgi FOLDER report|message UPLOAD_PORT
//   report: the options show the whole report (dialog kind 2), which a web program shows as its
//           error page; message: no dialog (kind 0), so the page tells the failure's message.
// The log goes to FOLDER; the report is uploaded to http://127.0.0.1:UPLOAD_PORT/cgi/upload.php.
// FOLDER\\temp.txt names the folder the facility gathers this process's report files in.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/report/side/EReportSide.h"

namespace {

// The part of the page the program got out before it failed, in one write as a buffered
// output stream hands it over.
const char kHalfPage[] =
    "Content-Type: text/html\r\n\r\n"
    "<html><head><title>Pedidos</title></head><body>\r\n"
    "<h1>Pedidos do dia</h1>\r\n<table>\r\n<tr><td>1001</td><td>Dipirona 500 mg</td></tr>\r\n<tr><td>";

__attribute__((noinline)) int ReadNull(volatile int* pointer) {
  return *pointer;  // the order row's data is missing
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  const std::string folder = argv[1], mode = argv[2];
  TExceptionLog facility;
  TVidedoModuleOptionsEx& options = *Facility().Options;
  options.BeginUpdate();
  options.Set(&TVidedoOptionsData::LogOutputPath, folder + "\\");
  options.Set(&TVidedoOptionsData::DialogKind, static_cast<std::uint8_t>(mode == "report" ? 2 : 0));
  options.Set(&TVidedoOptionsData::WebDeliveryMode, static_cast<std::uint8_t>(1));
  options.Set(&TVidedoOptionsData::WebUrl, std::string("http://127.0.0.1/cgi/upload.php"));
  options.Set(&TVidedoOptionsData::WebPortNumber, static_cast<std::uint32_t>(std::atoi(argv[3])));
  // The captured page goes with the report; no dialog of the delivery (no desktop to show it on).
  options.Set(&TVidedoOptionsData::SendSwitches, static_cast<std::uint16_t>(0x40));
  options.EndUpdate();
  // The group held its notices back: the one notice publishes it to the shared copy.
  options.Changed();
  TFacilityReportSide side;
  char temp[MAX_PATH + 32] = "";
  GetTempPathA(MAX_PATH, temp);
  if (FILE* note = std::fopen((folder + "\\temp.txt").c_str(), "wb")) {
    std::fprintf(note, "%sBugReport%08lX\\", temp, GetCurrentProcessId());
    std::fclose(note);
  }

  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), kHalfPage, sizeof kHalfPage - 1, &written, nullptr);
  return ReadNull(nullptr);
}
