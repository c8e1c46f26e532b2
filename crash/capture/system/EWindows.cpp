/*
 * Answers questions about the process's top-level windows. Each query collects them with
 * EnumWindows, keeps those whose owning process matches, and hands them in that order to a visitor
 * that can stop the walk. SnapshotProcessWindows stores the list that IsNewProcessWindow compares
 * against, so until it runs every window counts as new.
 */
#include "crash/capture/system/EWindows.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "crash/capture/system/ESystemInfo.h"

namespace {

// Filled only by SnapshotProcessWindows; it is read and written without a lock.
std::vector<HWND> WindowsAtStart;

std::string ClassNameOf(HWND window) {
  // Zeroed so that a failed call yields an empty name; longer names are cut to 255 characters.
  char name[256] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

DWORD ProcessOf(HWND window) {
  // Stays 0 when the call fails.
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  return process;
}

struct TWindowList {
  DWORD processId;
  std::vector<HWND> windows;
};

BOOL CALLBACK CollectWindow(HWND window, LPARAM param) {
  auto* list = reinterpret_cast<TWindowList*>(param);
  if (ProcessOf(window) == list->processId) list->windows.push_back(window);
  // Enumeration always goes on; the process test above is the only filter.
  return TRUE;
}

// The process's top-level windows in EnumWindows order.
std::vector<HWND> ProcessWindows(DWORD processId) {
  TWindowList list{processId, {}};
  EnumWindows(CollectWindow, reinterpret_cast<LPARAM>(&list));
  return list.windows;
}

// Calls visit for each top-level window of the process until it answers false.
template <typename Visit>
void ForEachProcessWindow(DWORD processId, Visit visit) {
  // The list is complete before the first visit, so windows made or destroyed by a visitor do not
  // change the walk.
  for (HWND window : ProcessWindows(processId))
    if (!visit(window)) return;
}

}  // namespace

bool IsProgramMainWindow(HWND window) {
  RECT rect;
  if (!IsWindowVisible(window) || !GetWindowRect(window, &rect) || IsRectEmpty(&rect)) return false;
  const LONG exStyle = GetWindowLongA(window, GWL_EXSTYLE);
  if ((exStyle & WS_EX_TOOLWINDOW) && !(exStyle & WS_EX_APPWINDOW)) return false;
  HWND owner = GetWindow(window, GW_OWNER);
  // One tool-window owner between the window and the application window is passed over.
  if (owner && ClassNameOf(owner) != "TApplication" && (GetWindowLongA(owner, GWL_EXSTYLE) & WS_EX_TOOLWINDOW))
    owner = GetWindow(owner, GW_OWNER);
  return !owner || owner == GetDesktopWindow() || ClassNameOf(owner) == "TApplication";
}

HWND FindProcessMainWindow(DWORD processId) {
  HWND found = nullptr;
  ForEachProcessWindow(processId, [&](HWND window) {
    if (IsProgramMainWindow(window)) found = window;
    // Stops at the first main window; found stays nullptr when none qualifies.
    return found == nullptr;
  });
  return found;
}

void PumpOneMessage() {
  MSG message;
  if (!PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) return;
  if (message.message == WM_QUIT) {
    PostQuitMessage(static_cast<int>(message.wParam));
    return;
  }
  TranslateMessage(&message);
  DispatchMessageA(&message);
}

void RestoreMainWindow(HWND mainWindow) {
  if (!mainWindow || !IsWindow(mainWindow) || !IsIconic(mainWindow)) return;
  PostMessageA(mainWindow, WM_SYSCOMMAND, SC_RESTORE, 0);
  // Gives the posted restore a chance to be handled when this thread owns the window; only one
  // queued message is taken.
  PumpOneMessage();
  if (GetWindowThreadProcessId(mainWindow, nullptr) == GetCurrentThreadId()) ShowWindow(mainWindow, SW_SHOWNORMAL);
  else ShowWindowAsync(mainWindow, SW_SHOWNORMAL);
  SetForegroundWindow(mainWindow);
}

bool ProcessHasIDEWindow(DWORD processId) {
  bool found = false;
  ForEachProcessWindow(processId, [&](HWND window) {
    // Set again for each window, but the walk stops at the first match, so true means one was
    // seen.
    found = ClassNameOf(window) == "TAppBuilder";
    return !found;
  });
  return found;
}

RECT GetProcessWindowsRect(DWORD processId) {
  RECT bounds{-1, -1, -1, -1};
  bool any = false;
  ForEachProcessWindow(processId, [&](HWND window) {
    RECT rect;
    // Windows of zero or negative width are skipped; the height is not checked.
    if (IsWindowVisible(window) && GetWindowRect(window, &rect) && rect.right > rect.left) {
      if (any) UnionRect(&bounds, &bounds, &rect);
      else bounds = rect;
      any = true;
    }
    return true;
  });
  return bounds;
}

bool IsOwnProcessWindow(HWND window) { return ProcessOf(window) == CurrentProcessID(); }

void SnapshotProcessWindows() {
  WindowsAtStart = ProcessWindows(CurrentProcessID());
}

bool IsNewProcessWindow(HWND window) {
  return std::find(WindowsAtStart.begin(), WindowsAtStart.end(), window) == WindowsAtStart.end();
}

bool CopyTextToClipboard(const std::string& text) {
  if (!OpenClipboard(nullptr)) return false;
  bool done = false;
  if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE | GMEM_DDESHARE, text.size() + 1)) {
    if (void* memory = GlobalLock(block)) {
      std::memcpy(memory, text.c_str(), text.size() + 1);
      GlobalUnlock(block);
      // The clipboard is emptied only once the copy is ready, so a failed allocation or lock
      // leaves its old content.
      EmptyClipboard();
      done = SetClipboardData(CF_TEXT, block) != nullptr;
    }
    // Once set, the block belongs to the clipboard.
    if (!done) GlobalFree(block);
  }
  CloseClipboard();
  return done;
}
