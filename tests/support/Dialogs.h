#pragma once
// Modal windows answered like a user would: the test thread sits in the window while a second
// thread (a std::jthread the test starts) finds it, reads it and presses a button.
#include <windows.h>

#include <string>

namespace testsupport {

// A visible dialog box (class "#32770") of this process; of that thread only when thread is not
// 0, and with that title only when title is given. nullptr when there is none.
HWND FindDialog(DWORD thread = 0, const char* title = nullptr);

// FindDialog again and again for up to timeoutMs; nullptr when none came.
HWND WaitForDialog(int timeoutMs, DWORD thread = 0, const char* title = nullptr);

// Waits up to timeoutMs until the window is destroyed or hidden; false when it stayed.
bool WaitUntilGone(HWND window, int timeoutMs);

std::wstring ClassOf(HWND window);
std::wstring TextOf(HWND window);

// The first child of the dialog of that class (and with that text, when text is given).
HWND ChildOf(HWND dialog, const wchar_t* className, const wchar_t* text = nullptr);

}  // namespace testsupport
