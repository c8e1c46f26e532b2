#pragma once
// The program's windows as the crash dialogs and the screenshot see them, and the clipboard.
#include <windows.h>

#include <string>

// Visible, not empty, owned by nobody, the desktop or the application window; a tool window
// counts only with the app-window style.
bool IsProgramMainWindow(HWND window);
// The first top-level window of the process, in EnumWindows order, that is a main window.
HWND FindProcessMainWindow(DWORD processId);
// A top-level window of the development environment's class belongs to the process.
bool ProcessHasIDEWindow(DWORD processId);
// The bounding rectangle of the process's visible windows; (-1, -1, -1, -1) when none.
RECT GetProcessWindowsRect(DWORD processId);
bool IsOwnProcessWindow(HWND window);
// Notes the process's top-level windows, so that later ones can be told from them.
void SnapshotProcessWindows();
bool IsNewProcessWindow(HWND window);

// Takes one queued message of the thread and dispatches it; the quit message is posted again
// with its exit code (dropping it would keep the program from ending).
void PumpOneMessage();
// A minimised main window comes back normal and in front before a dialog shows. The central
// handler runs it on the raising thread; a window of another thread (a hung main thread, when a
// freeze is reported) is shown without waiting for it.
void RestoreMainWindow(HWND mainWindow);

// The text as CF_TEXT; it stays on the clipboard after the program's use of it ends.
bool CopyTextToClipboard(const std::string& text);
