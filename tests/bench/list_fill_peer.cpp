// The peer of the list benchmark: a bare Win32 program that does only what showing the list
// needs. It reads a list file, fills an owner-drawn list box of the updater's size with the
// name column of each row (redraw off, storage reserved), shows it, and ends once it is drawn.
//   list_fill_peer LIST_FILE
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {
HWND list = nullptr;

LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_MEASUREITEM:
      reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->itemHeight = 16;
      return TRUE;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item->itemID == static_cast<UINT>(-1)) return TRUE;
      char text[512] = "";
      SendMessageA(item->hwndItem, LB_GETTEXT, item->itemID, reinterpret_cast<LPARAM>(text));
      RECT r = item->rcItem;
      FillRect(item->hDC, &r, GetSysColorBrush(COLOR_WINDOW));
      r.left += 18;
      DrawTextA(item->hDC, text, -1, &r, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
      return TRUE;
    }
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    default:
      return DefWindowProcA(window, message, wParam, lParam);
  }
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: list_fill_peer LIST_FILE\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  std::vector<std::string> names;
  std::string line;
  for (int number = 0; std::getline(content, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number >= 3) names.push_back(line.size() > 138 ? line.substr(138, 173) : std::string());
  }

  WNDCLASSA windowClass{};
  windowClass.lpfnWndProc = WindowProc;
  windowClass.hInstance = GetModuleHandleA(nullptr);
  windowClass.lpszClassName = "ListFillPeer";
  windowClass.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
  RegisterClassA(&windowClass);
  HWND window = CreateWindowA("ListFillPeer", "Peer", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT, 611, 373,
                              nullptr, nullptr, windowClass.hInstance, nullptr);
  list = CreateWindowExA(WS_EX_CLIENTEDGE, "LISTBOX", "",
                         WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOINTEGRALHEIGHT,
                         6, 72, 285, 225, window, nullptr, windowClass.hInstance, nullptr);
  SendMessageA(list, WM_SETREDRAW, FALSE, 0);
  SendMessageA(list, LB_INITSTORAGE, names.size(), names.size() * 16);
  for (const std::string& name : names) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  SendMessageA(list, WM_SETREDRAW, TRUE, 0);
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  GdiFlush();
  std::printf("%d\n", static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0)));
  DestroyWindow(window);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  return 0;
}
