/*
 * Finds and inspects this process's dialog boxes by enumerating windows with the Match callback.
 * Match reads a TSearch and stops the enumeration at the first hit. FindDialog enumerates one
 * thread's windows when a thread is given, and all top-level windows otherwise. The wait functions
 * poll on a short sleep until a GetTickCount deadline. ClassOf, TextOf and ChildOf then read the
 * controls of a found dialog.
 */
#include "tests/support/Dialogs.h"

namespace testsupport {
namespace {

struct TSearch {
  DWORD thread;
  const char* title;
  HWND found;
};

BOOL CALLBACK Match(HWND window, LPARAM data) {
  auto& search = *reinterpret_cast<TSearch*>(data);
  DWORD process = 0;
  const DWORD thread = GetWindowThreadProcessId(window, &process);
  // Windows of other processes never match; a thread of 0 lets any thread of this process through.
  if (process != GetCurrentProcessId() || (search.thread && thread != search.thread)) return TRUE;
  // #32770 is the system window class of dialog boxes, message boxes included.
  if (!IsWindowVisible(window) || ClassOf(window) != L"#32770") return TRUE;
  if (search.title) {
    char title[256] = {};
    GetWindowTextA(window, title, sizeof title);
    if (lstrcmpA(title, search.title) != 0) return TRUE;
  }
  search.found = window;
  // Returning FALSE ends the enumeration, so the first match in enumeration order wins.
  return FALSE;
}

}  // namespace

HWND FindDialog(DWORD thread, const char* title) {
  TSearch search{thread, title, nullptr};
  if (thread)
    EnumThreadWindows(thread, Match, reinterpret_cast<LPARAM>(&search));
  else
    EnumWindows(Match, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND WaitForDialog(int timeoutMs, DWORD thread, const char* title) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (HWND dialog = FindDialog(thread, title)) return dialog;
    // The unsigned subtraction still gives the elapsed time when the tick count wraps around.
    if (GetTickCount() - start >= static_cast<DWORD>(timeoutMs)) return nullptr;
    Sleep(20);
  }
}

bool WaitUntilGone(HWND window, int timeoutMs) {
  const DWORD start = GetTickCount();
  while (IsWindow(window) && IsWindowVisible(window)) {
    if (GetTickCount() - start >= static_cast<DWORD>(timeoutMs)) return false;
    Sleep(10);
  }
  return true;
}

std::wstring ClassOf(HWND window) {
  wchar_t name[64] = {};
  // Names are cut to 63 characters plus the terminating null.
  GetClassNameW(window, name, 64);
  return name;
}

std::wstring TextOf(HWND window) {
  // The extra character leaves room for the null. The string is then cut to the count actually
  // copied, which can be shorter.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

HWND ChildOf(HWND dialog, const wchar_t* className, const wchar_t* text) {
  for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
    if (ClassOf(child) == className && (!text || TextOf(child) == text)) return child;
  return nullptr;
}

}  // namespace testsupport
