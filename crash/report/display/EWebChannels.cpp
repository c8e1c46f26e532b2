/*
 * Sends a finished HTML error page back through the web interface the program runs under: ISAPI,
 * CGI or WinCGI. WriteWebErrorPage tests them in that order and uses the first that applies,
 * giving each writer a head from WebPageHead, which is made with true for both CGI kinds. The
 * writers report failures through the caller's reporter. ShowWebErrorPage builds the page, sends
 * it and returns its text whether or not sending worked.
 */
#include "crash/report/display/EWebChannels.h"

#include <httpext.h>

#include "crash/capture/system/EWebState.h"
#include "crash/report/format/EWebPage.h"

namespace {

// One WriteFile call; true only when every byte was written, and true at once for an empty string.
bool WriteAll(HANDLE file, const std::string& bytes) {
  DWORD written = 0;
  return bytes.empty() || (WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                           written == bytes.size());
}

bool WriteISAPI(const std::string& head, const std::string& page, const TWebErrorReporter& report) {
  EXTENSION_CONTROL_BLOCK* ecb = ServerECB;
  if (!ecb) {
    report("ISAPI: ServerECB = nil");
    return false;
  }
  // The status has to be set before the header goes out with it.
  ecb->dwHttpStatusCode = kWebPageStatus;
  DWORD headSize = static_cast<DWORD>(head.size());
  ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, const_cast<char*>(kWebPageStatusText),
                             &headSize, reinterpret_cast<DWORD*>(const_cast<char*>(head.c_str())));
  DWORD pageSize = static_cast<DWORD>(page.size());
  // The result depends only on WriteClient having taken the whole page.
  return ecb->WriteClient(ecb->ConnID, const_cast<char*>(page.data()), &pageSize, 0) && pageSize == page.size();
}

bool WriteCGI(const std::string& head, const std::string& page, const TWebErrorReporter& report) {
  const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
  if (out == nullptr || out == INVALID_HANDLE_VALUE || !WriteAll(out, head)) {
    report("CGI: Cannot write in the ouput file.");
    return false;
  }
  return WriteAll(out, page);
}

bool WriteWinCGI(const std::string& head, const std::string& page, const TWebErrorReporter& report) {
  // OPEN_ALWAYS writes from the start of an existing file, and SetEndOfFile then cuts off any
  // older content beyond the new page.
  const HANDLE file = CreateFileA(WinCGIOutputFile().c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  const bool ok = file != INVALID_HANDLE_VALUE && WriteAll(file, head) && WriteAll(file, page) && SetEndOfFile(file);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  if (!ok) report("WinCGI");
  return ok;
}

}  // namespace

bool WriteWebErrorPage(const std::string& page, HMODULE module, const TWebErrorReporter& report) {
  // The program's own last page stays what it was: the routines that watch its output let the
  // facility's page pass.
  const TWebPageSendingMark mark;
  if (IsISAPIApplication(module)) return WriteISAPI(WebPageHead(false, page.size()), page, report);
  if (IsCGIApplication()) return WriteCGI(WebPageHead(true, page.size()), page, report);
  if (IsWinCGIApplication()) return WriteWinCGI(WebPageHead(true, page.size()), page, report);
  // No reporter call when the program is none of the three kinds.
  return false;
}

std::string ShowWebErrorPage(const TVidedoOptionsData& options, const std::string& intro, const std::string& text,
                             HMODULE module, const TWebErrorReporter& report) {
  const THTMLPage page = BuildWebErrorPage(options, intro, text);
  // The send result is ignored; the page text is returned in every case.
  WriteWebErrorPage(page.Text, module, report);
  return page.Text;
}
