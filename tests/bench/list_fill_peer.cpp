// The peer of the list benchmark: a bare Win32 program that does the work of showing the list
// and nothing else. It shows a window, fetches the list as the updater does (HEAD, then GET
// into a file, with the same HTTP client), waits the same two seconds the updater lets a
// fetched list settle, reads the file, fills an owner-drawn list box of the updater's size with
// the name column of each row (redraw off, storage reserved), and ends once it is drawn. It
// prints the number of rows in the list box.
//   list_fill_peer URL LIST_FILE
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "net/HttpClient.h"
#include "rtl/Exception.h"
#include "rtl/FileStream.h"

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

// HEAD, then GET into the file; false when the list is not there.
bool Fetch(const std::string& url, const std::string& file) {
  try {
    THttpClient http;
    if (http.Head(url) <= 0) return false;
    TFileStream target(file, fmCreate);
    http.Get(url, target);
    return true;
  } catch (const Exception& e) {
    std::fprintf(stderr, "list_fill_peer: %s\n", e.Message().c_str());
    return false;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: list_fill_peer URL LIST_FILE\n");
    return 2;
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
  ShowWindow(window, SW_SHOW);
  UpdateWindow(window);
  if (!Fetch(argv[1], argv[2])) return 1;
  Sleep(2000);

  std::ifstream file(argv[2], std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  std::vector<std::string> names;
  std::string line;
  for (int number = 0; std::getline(content, line); ++number) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (number >= 3) names.push_back(line.size() > 138 ? line.substr(138, 173) : std::string());
  }
  SendMessageA(list, WM_SETREDRAW, FALSE, 0);
  SendMessageA(list, LB_INITSTORAGE, names.size(), names.size() * 16);
  for (const std::string& name : names) SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
  SendMessageA(list, WM_SETREDRAW, TRUE, 0);
  InvalidateRect(list, nullptr, TRUE);
  UpdateWindow(window);
  GdiFlush();
  std::printf("%d\n", static_cast<int>(SendMessageA(list, LB_GETCOUNT, 0, 0)));
  DestroyWindow(window);
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) DispatchMessageA(&message);
  return 0;
}
