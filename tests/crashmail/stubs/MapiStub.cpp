// A Simple MAPI library for the tests, registered as the mail client: it records every call
// into the file MAPI_STUB_RECORD names and answers as MAPI_STUB_ANSWER says ("sent", "cancel",
// "failure", "logon_failure"). Built once without MAPISendMail, as a library that lacks it.
// mapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <mapi.h>
// clang-format on

#include <cstdio>
#include <string>

namespace {

// The process's environment as the test sets it now (the C run-time's copy is taken at start).
std::string Environment(const char* name) {
  char value[1024] = "";
  const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
  return length < sizeof value ? std::string(value, length) : "";
}

std::string Answer() {
  const std::string answer = Environment("MAPI_STUB_ANSWER");
  return answer.empty() ? "sent" : answer;
}

void Record(const std::string& line) {
  const std::string name = Environment("MAPI_STUB_RECORD");
  if (name.empty()) return;
  if (FILE* file = std::fopen(name.c_str(), "ab")) {
    std::fputs((line + "\n").c_str(), file);
    std::fclose(file);
  }
}

std::string Text(const char* text) { return text ? text : "(null)"; }

}  // namespace

extern "C" {

ULONG WINAPI MAPILogon(ULONG_PTR parent, LPSTR profile, LPSTR password, FLAGS flags, ULONG, LPLHANDLE session) {
  Record("logon parent=" + std::to_string(parent) + " profile=" + Text(profile) + " password=" + Text(password) +
         " flags=" + std::to_string(flags));
  if (Answer() == "logon_failure") return MAPI_E_LOGON_FAILURE;
  *session = 0x5E55;
  return SUCCESS_SUCCESS;
}

ULONG WINAPI MAPILogoff(LHANDLE session, ULONG_PTR parent, FLAGS, ULONG) {
  Record("logoff session=" + std::to_string(session) + " parent=" + std::to_string(parent));
  return SUCCESS_SUCCESS;
}

#ifndef MAPI_STUB_WITHOUT_SEND
ULONG WINAPI MAPISendMail(LHANDLE session, ULONG_PTR parent, lpMapiMessage message, FLAGS flags, ULONG) {
  Record("send session=" + std::to_string(session) + " parent=" + std::to_string(parent) +
         " flags=" + std::to_string(flags));
  Record("subject=" + Text(message->lpszSubject));
  Record("note=" + Text(message->lpszNoteText));
  for (ULONG i = 0; i < message->nRecipCount; ++i) {
    const MapiRecipDesc& r = message->lpRecips[i];
    Record("recipient class=" + std::to_string(r.ulRecipClass) + " name=" + Text(r.lpszName) +
           " address=" + Text(r.lpszAddress));
  }
  for (ULONG i = 0; i < message->nFileCount; ++i) {
    const MapiFileDesc& f = message->lpFiles[i];
    Record("file position=" + std::to_string(f.nPosition) + " path=" + Text(f.lpszPathName) +
           " name=" + Text(f.lpszFileName));
  }
  const std::string answer = Answer();
  if (answer == "cancel") return MAPI_USER_ABORT;
  if (answer == "failure") return MAPI_E_FAILURE;
  return SUCCESS_SUCCESS;
}
#endif
}
