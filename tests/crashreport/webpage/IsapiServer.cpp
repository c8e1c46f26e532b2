// Stands for the web server of an ISAPI extension: loads the extension named on the command line,
// starts it and hands it one request. What the extension sends its client goes to the standard
// output as it comes, each piece on its own: "HEADER <status>\n" + the head given with the
// send-response-header request, "BODY <n>\n" + the n bytes of a write, "LATE\n" for anything sent
// to the request's callbacks once the request is over. Then it ends the extension. A server catches
// nothing of the extension's: a failure inside it ends the process once the facility has answered.
#include <windows.h>
#include <httpext.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

void Emit(const std::string& bytes) {
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

BOOL WINAPI ServerSupport(HCONN, DWORD request, LPVOID buffer, LPDWORD, LPDWORD dataType) {
  if (request != HSE_REQ_SEND_RESPONSE_HEADER) return FALSE;
  Emit(std::string("HEADER ") + (buffer ? static_cast<const char*>(buffer) : "") + "\n" +
       (dataType ? reinterpret_cast<const char*>(dataType) : ""));
  return TRUE;
}

BOOL WINAPI WriteClient(HCONN, LPVOID buffer, LPDWORD bytes, DWORD) {
  Emit("BODY " + std::to_string(*bytes) + "\n" + std::string(static_cast<const char*>(buffer), *bytes));
  return TRUE;
}

BOOL WINAPI LateSupport(HCONN, DWORD, LPVOID, LPDWORD, LPDWORD) {
  Emit("LATE\n");
  return FALSE;
}

BOOL WINAPI LateWriteClient(HCONN, LPVOID, LPDWORD, DWORD) {
  Emit("LATE\n");
  return FALSE;
}

char method[] = "GET", query[] = "", path[] = "/estoque", empty[] = "", contentType[] = "";

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const HMODULE extension = LoadLibraryA(argv[1]);
  if (!extension) return 3;
  const auto start = reinterpret_cast<PFN_GETEXTENSIONVERSION>(
      reinterpret_cast<void*>(GetProcAddress(extension, "GetExtensionVersion")));
  const auto run = reinterpret_cast<PFN_HTTPEXTENSIONPROC>(
      reinterpret_cast<void*>(GetProcAddress(extension, "HttpExtensionProc")));
  HSE_VERSION_INFO version{};
  if (!start || !run || !start(&version)) return 4;
  EXTENSION_CONTROL_BLOCK ecb{};
  ecb.cbSize = sizeof ecb;
  ecb.dwVersion = version.dwExtensionVersion;
  ecb.ConnID = reinterpret_cast<HCONN>(1);
  ecb.lpszMethod = method;
  ecb.lpszQueryString = query;
  ecb.lpszPathInfo = path;
  ecb.lpszPathTranslated = empty;
  ecb.lpszContentType = contentType;
  ecb.ServerSupportFunction = ServerSupport;
  ecb.WriteClient = WriteClient;
  run(&ecb);
  // The request is over: whatever still goes to its client is told apart.
  ecb.ServerSupportFunction = LateSupport;
  ecb.WriteClient = LateWriteClient;
  if (const auto stop = reinterpret_cast<PFN_TERMINATEEXTENSION>(
          reinterpret_cast<void*>(GetProcAddress(extension, "TerminateExtension"))))
    stop(HSE_TERM_MUST_UNLOAD);
  return 0;
}
