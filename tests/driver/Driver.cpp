// Drives the program's windows from outside, as a user would, for end-to-end tests.
//
//   driver wait  WIN [MS]             wait for a visible top-level window; prints its caption
//   driver gone  WIN [MS]             wait until no such window is left
//   driver painted WIN [MS]           repaint a window and wait until it and its controls have drawn
//   driver text  WIN [CTL]            prints a control's text; a message box's message without CTL
//   driver visible WIN CTL            prints 1 or 0
//   driver enabled WIN CTL            prints 1 or 0
//   driver click WIN CTL              presses a button or clicks the middle of a control
//   driver settext WIN CTL TEXT       replaces a control's text
//   driver char  WIN CTL CODE         types one character (13 is Enter)
//   driver key   WIN CTL VK            presses and releases a key on a control (27 is Escape)
//   driver focus WIN CTL              gives a control the keyboard focus
//   driver items WIN CTL              prints "checked<TAB>text" for each item of a list (in a list
//                                     of several choices, "checked" is whether the item is chosen)
//   driver selected WIN CTL           prints the index of the selected item (-1: none)
//   driver count WIN CTL              prints the number of items of a list
//   driver check WIN CTL INDEX 0|1    clicks an item's check box (in a list of several choices, the
//                                     item) until it has that state
//   driver press WIN BUTTON           presses a dialog button by caption ("OK", "Yes") or id
//   driver close WIN                  asks a window to close
//   driver resolve NAME               prints the IPv4 address NAME resolves to (checks hosts files)
//   driver checked WIN CTL            prints 1 or 0: a check box's state
//   driver tab WIN CTL INDEX          clicks a tab of a tab control
//   driver rows WIN CTL               prints each row of a list view, its cells joined by TAB
//   driver treeselected WIN CTL       prints the text of a tree view's selected item
//   driver rowclick WIN CTL ROW X     clicks a list-view row X pixels from its left edge
//   driver rowactivate WIN CTL ROW    double-clicks a list-view row
//   driver clickbeside WIN CTL DX     moves the mouse over the window to DX pixels right of a
//                                     control, level with its middle, and clicks there
//   driver charformat WIN CTL TEXT    prints "RRGGBB bold" of the first TEXT in a rich edit control
//   driver rect WIN [CTL]             prints the window's (or control's) "left top right bottom" on the
//                                     screen and 1 when minimised
//   driver pid WIN                    prints the id of the window's process
//   driver fault WIN ADDRESS [N]      starts a thread (or N, one right after the other) in the window's
//                                     process at ADDRESS (hexadecimal), as a fault from outside;
//                                     prints each thread's id
//   driver mailslot NAME MS READY     makes the mailslot \\.\mailslot\NAME, creates the file READY, waits
//                                     MS ms for one message and prints its bytes in hexadecimal
//   driver clipboard                  prints the clipboard's text
//   driver answers WIN MS [CTL]       sends the window a message every 20 ms for MS ms, or until CTL
//                                     is hidden or the window is gone; prints the longest time the
//                                     window took to answer and the time it watched, in ms
//
// WIN and CTL are selectors: "key=value" parts joined by ";", keys caption, class, name
// (the component name the program publishes) and id. Output is UTF-8. Exit code 0 on
// success, 1 when a window, control or state did not come within the time-out (10 s, or
// the environment variable DRIVER_TIMEOUT_MS), 2 on a usage error.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

// After <windows.h>, which they need.
#include <commctrl.h>
#include <richedit.h>

namespace {

constexpr const wchar_t* kNameProperty = L"ComponentName";

struct TSelector {
  std::wstring caption, className, name;
  int id = -1;
  bool any = true;
};

[[noreturn]] void Usage(const std::wstring& why) {
  fwprintf(stderr, L"driver: %ls\n", why.c_str());
  std::exit(2);
}

[[noreturn]] void NotFound(const std::wstring& what) {
  fwprintf(stderr, L"driver: %ls\n", what.c_str());
  std::exit(1);
}

void Print(const std::wstring& text) {
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), bytes.data(), size, nullptr, nullptr);
  bytes += '\n';
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
}

TSelector ParseSelector(const std::wstring& text) {
  TSelector selector;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find(L';', start);
    if (end == std::wstring::npos) end = text.size();
    const std::wstring part = text.substr(start, end - start);
    const std::size_t equals = part.find(L'=');
    if (equals == std::wstring::npos) Usage(L"bad selector " + text);
    const std::wstring key = part.substr(0, equals), value = part.substr(equals + 1);
    if (key == L"caption") selector.caption = value;
    else if (key == L"class") selector.className = value;
    else if (key == L"name") selector.name = value;
    else if (key == L"id") selector.id = _wtoi(value.c_str());
    else Usage(L"bad selector key " + key);
    selector.any = false;
    start = end + 1;
  }
  return selector;
}

// The caption as the window manager keeps it: no message goes to the window's thread, so a
// busy or starting program cannot hold the search up.
std::wstring Caption(HWND window) {
  wchar_t buffer[1024] = {};
  const int length = InternalGetWindowText(window, buffer, 1024);
  return std::wstring(buffer, static_cast<std::size_t>(length));
}

std::wstring WindowText(HWND window) {
  wchar_t buffer[4096] = {};
  DWORD_PTR length = 0;
  if (!SendMessageTimeoutW(window, WM_GETTEXT, 4096, reinterpret_cast<LPARAM>(buffer), SMTO_ABORTIFHUNG, 5000, &length))
    return {};
  return std::wstring(buffer, length);
}

std::wstring WithoutAccelerator(const std::wstring& text) {
  std::wstring out;
  for (wchar_t c : text)
    if (c != L'&') out += c;
  return out;
}

std::wstring ComponentName(HWND window) {
  const auto atom = static_cast<ATOM>(reinterpret_cast<UINT_PTR>(GetPropW(window, kNameProperty)));
  if (!atom) return {};
  wchar_t name[256] = {};
  const UINT length = GlobalGetAtomNameW(atom, name, 256);
  return std::wstring(name, length);
}

bool Matches(HWND window, const TSelector& selector) {
  if (!selector.className.empty()) {
    wchar_t className[256] = {};
    GetClassNameW(window, className, 256);
    if (_wcsicmp(className, selector.className.c_str()) != 0) return false;
  }
  if (!selector.caption.empty() && WithoutAccelerator(Caption(window)) != WithoutAccelerator(selector.caption))
    return false;
  if (!selector.name.empty() && ComponentName(window) != selector.name) return false;
  if (selector.id >= 0 && GetDlgCtrlID(window) != selector.id) return false;
  return true;
}

int TimeoutMs() {
  const char* value = std::getenv("DRIVER_TIMEOUT_MS");
  return value ? std::atoi(value) : 10000;
}

// Polls until found returns a window or the time-out passes.
HWND WaitFor(const std::function<HWND()>& find, int timeoutMs) {
  const DWORD start = GetTickCount();
  for (;;) {
    if (HWND window = find()) return window;
    if (static_cast<int>(GetTickCount() - start) >= timeoutMs) return nullptr;
    Sleep(100);
  }
}

struct TSearch {
  const TSelector* selector;
  HWND found;
};

BOOL CALLBACK MatchTopLevel(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<TSearch*>(data);
  if (!IsWindowVisible(window) || !Matches(window, *search->selector)) return TRUE;
  search->found = window;
  return FALSE;
}

BOOL CALLBACK MatchChild(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<TSearch*>(data);
  if (!Matches(window, *search->selector)) return TRUE;
  search->found = window;
  return FALSE;
}

HWND FindTopLevel(const TSelector& selector) {
  TSearch search{&selector, nullptr};
  EnumWindows(MatchTopLevel, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND FindChild(HWND parent, const TSelector& selector) {
  TSearch search{&selector, nullptr};
  EnumChildWindows(parent, MatchChild, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

HWND NeedWindow(const std::wstring& text) {
  const TSelector selector = ParseSelector(text);
  HWND window = WaitFor([&] { return FindTopLevel(selector); }, TimeoutMs());
  if (!window) NotFound(L"no window " + text);
  return window;
}

HWND NeedControl(HWND window, const std::wstring& text) {
  const TSelector selector = ParseSelector(text);
  HWND control = WaitFor([&] { return FindChild(window, selector); }, TimeoutMs());
  if (!control) NotFound(L"no control " + text);
  return control;
}

std::wstring ClassOf(HWND window) {
  wchar_t className[256] = {};
  GetClassNameW(window, className, 256);
  return className;
}

void Click(HWND control) {
  const std::wstring className = ClassOf(control);
  if (_wcsicmp(className.c_str(), L"Button") == 0 || className == L"TSpeedButton") {
    PostMessageW(control, BM_CLICK, 0, 0);
    return;
  }
  RECT r{};
  GetClientRect(control, &r);
  const LPARAM at = MAKELPARAM(r.right / 2, r.bottom / 2);
  PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(control, WM_LBUTTONUP, 0, at);
}

BOOL CALLBACK FindUnpainted(HWND window, LPARAM data) {
  if (!IsWindowVisible(window) || !GetUpdateRect(window, nullptr, FALSE)) return TRUE;
  *reinterpret_cast<HWND*>(data) = window;
  return FALSE;
}

// A window that has just shown may not have drawn yet, and a screenshot would catch it black:
// ask for a full repaint, then wait until no part of it is left to draw.
bool Painted(HWND window, int timeoutMs) {
  RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME | RDW_ALLCHILDREN);
  const bool done = WaitFor([&]() -> HWND {
    DWORD_PTR ignored = 0;
    if (!SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_ABORTIFHUNG, 1000, &ignored)) return nullptr;
    HWND unpainted = GetUpdateRect(window, nullptr, FALSE) ? window : nullptr;
    if (!unpainted) EnumChildWindows(window, FindUnpainted, reinterpret_cast<LPARAM>(&unpainted));
    return unpainted ? nullptr : window;
  }, timeoutMs) != nullptr;
  // What a window draws reaches the X server a moment after the paint.
  Sleep(300);
  return done;
}

// A check list keeps each item's check in its data; a list of several choices has its items
// chosen or not.
bool ItemOn(HWND list, int index) {
  if (GetWindowLongW(list, GWL_STYLE) & (LBS_MULTIPLESEL | LBS_EXTENDEDSEL))
    return SendMessageW(list, LB_GETSEL, static_cast<WPARAM>(index), 0) > 0;
  return SendMessageW(list, LB_GETITEMDATA, static_cast<WPARAM>(index), 0) != 0;
}

int CheckItem(HWND list, int index, bool wanted) {
  const int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
  if (index < 0 || index >= count) NotFound(L"no item " + std::to_wstring(index));
  if (ItemOn(list, index) == wanted) return 0;
  SendMessageW(list, LB_SETTOPINDEX, index, 0);
  const int top = static_cast<int>(SendMessageW(list, LB_GETTOPINDEX, 0, 0));
  const int height = static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, 0, 0));
  const LPARAM at = MAKELPARAM(8, (index - top) * height + height / 2);
  PostMessageW(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(list, WM_LBUTTONUP, 0, at);
  const bool done =
      WaitFor([&]() -> HWND { return ItemOn(list, index) == wanted ? list : nullptr; }, TimeoutMs()) != nullptr;
  if (!done) NotFound(L"item " + std::to_wstring(index) + L" did not change");
  return 0;
}

int Resolve(const std::wstring& name) {
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) NotFound(L"no WinSock");
  ADDRINFOW hints{};
  hints.ai_family = AF_INET;
  ADDRINFOW* found = nullptr;
  if (GetAddrInfoW(name.c_str(), nullptr, &hints, &found) != 0 || !found) NotFound(L"cannot resolve " + name);
  wchar_t address[64] = {};
  DWORD length = 64;
  WSAAddressToStringW(found->ai_addr, static_cast<DWORD>(found->ai_addrlen), nullptr, address, &length);
  FreeAddrInfoW(found);
  Print(address);
  WSACleanup();
  return 0;
}

// How long a window keeps a sender waiting: a message sent from outside is only answered when
// the window's thread looks at its queue, which a busy or blocked program does not do.
int Answers(HWND window, int watchMs, HWND until) {
  LARGE_INTEGER frequency, start;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  auto nowMs = [&] {
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 / static_cast<double>(frequency.QuadPart);
  };
  double longest = 0;
  bool hidden = false;
  while (nowMs() < watchMs) {
    if (until && !IsWindowVisible(until)) {
      hidden = true;
      break;
    }
    const double sent = nowMs();
    DWORD_PTR ignored = 0;
    const bool answered = SendMessageTimeoutW(window, WM_NULL, 0, 0, SMTO_NORMAL, 30000, &ignored) != 0;
    if (!answered && !IsWindow(window)) break;
    longest = std::max(longest, nowMs() - sent);
    Sleep(20);
  }
  Print(std::to_wstring(static_cast<int>(longest + 0.5)) + L" " + std::to_wstring(static_cast<int>(nowMs() + 0.5)));
  return until && !hidden ? 1 : 0;
}

// A block in another process's memory, for the control messages that take pointers (a list
// view's or tab control's structures stay in their owner's address space).
class TRemoteBlock {
public:
  TRemoteBlock(HWND window, std::size_t size) : size_(size) {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    process_ = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, processId);
    if (!process_) NotFound(L"cannot open the window's process");
    address_ = VirtualAllocEx(process_, nullptr, size, MEM_COMMIT, PAGE_READWRITE);
    if (!address_) NotFound(L"cannot allocate in the window's process");
  }
  TRemoteBlock(const TRemoteBlock&) = delete;
  TRemoteBlock& operator=(const TRemoteBlock&) = delete;
  ~TRemoteBlock() {
    VirtualFreeEx(process_, address_, 0, MEM_RELEASE);
    CloseHandle(process_);
  }
  LPARAM At(std::size_t offset = 0) const { return reinterpret_cast<LPARAM>(static_cast<char*>(address_) + offset); }
  void Write(const void* data, std::size_t size, std::size_t offset = 0) const {
    WriteProcessMemory(process_, static_cast<char*>(address_) + offset, data, size, nullptr);
  }
  void Read(void* data, std::size_t size, std::size_t offset = 0) const {
    ReadProcessMemory(process_, static_cast<char*>(address_) + offset, data, size, nullptr);
  }

private:
  std::size_t size_;
  HANDLE process_ = nullptr;
  void* address_ = nullptr;
};

std::wstring FromAnsi(const std::string& text) {
  const int size = MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(size), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text.c_str(), static_cast<int>(text.size()), wide.data(), size);
  return wide;
}

void ClickAt(HWND control, int x, int y, bool twice) {
  const LPARAM at = MAKELPARAM(x, y);
  PostMessageW(control, WM_LBUTTONDOWN, MK_LBUTTON, at);
  PostMessageW(control, WM_LBUTTONUP, 0, at);
  if (!twice) return;
  PostMessageW(control, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
  PostMessageW(control, WM_LBUTTONUP, 0, at);
}

RECT RemoteRect(HWND control, UINT message, WPARAM index, LONG left) {
  TRemoteBlock block(control, sizeof(RECT));
  RECT r{left, 0, 0, 0};
  block.Write(&r, sizeof r);
  SendMessageW(control, message, index, block.At());
  block.Read(&r, sizeof r);
  return r;
}

void PrintRows(HWND list) {
  HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
  const int columns = std::max(1, static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0)));
  const int count = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
  constexpr std::size_t kText = 1024;
  TRemoteBlock block(list, sizeof(LVITEMA) + kText);
  for (int row = 0; row < count; ++row) {
    std::wstring line;
    for (int column = 0; column < columns; ++column) {
      LVITEMA item{};
      item.iSubItem = column;
      item.cchTextMax = kText;
      item.pszText = reinterpret_cast<char*>(block.At(sizeof(LVITEMA)));
      block.Write(&item, sizeof item);
      const int length = static_cast<int>(SendMessageW(list, LVM_GETITEMTEXTA, row, block.At()));
      std::string text(static_cast<std::size_t>(std::max(0, length)), '\0');
      if (length > 0) block.Read(text.data(), text.size(), sizeof(LVITEMA));
      if (column) line += L"\t";
      line += FromAnsi(text);
    }
    Print(line);
  }
}

void PrintTreeSelection(HWND tree) {
  const LPARAM selected = SendMessageW(tree, TVM_GETNEXTITEM, TVGN_CARET, 0);
  if (!selected) NotFound(L"no item selected");
  constexpr std::size_t kText = 1024;
  TRemoteBlock block(tree, sizeof(TVITEMA) + kText);
  TVITEMA item{};
  item.mask = TVIF_TEXT;
  item.hItem = reinterpret_cast<HTREEITEM>(selected);
  item.cchTextMax = kText;
  item.pszText = reinterpret_cast<char*>(block.At(sizeof(TVITEMA)));
  block.Write(&item, sizeof item);
  SendMessageW(tree, TVM_GETITEMA, 0, block.At());
  std::string text(kText, '\0');
  block.Read(text.data(), text.size(), sizeof(TVITEMA));
  text.resize(text.find('\0'));
  Print(FromAnsi(text));
}

int CharFormat(HWND edit, const std::wstring& wanted) {
  std::wstring text = WindowText(edit);
  // Positions in the control count a paragraph end as one character.
  text.erase(std::remove(text.begin(), text.end(), L'\n'), text.end());
  const std::size_t at = text.find(wanted);
  if (at == std::wstring::npos) NotFound(L"no text " + wanted);
  SendMessageW(edit, EM_SETSEL, at, at + wanted.size());
  TRemoteBlock block(edit, sizeof(CHARFORMAT2A));
  CHARFORMAT2A format{};
  format.cbSize = sizeof format;
  block.Write(&format, sizeof format);
  SendMessageW(edit, EM_GETCHARFORMAT, SCF_SELECTION, block.At());
  block.Read(&format, sizeof format);
  wchar_t line[32];
  swprintf(line, 32, L"%02X%02X%02X %d", GetRValue(format.crTextColor), GetGValue(format.crTextColor),
           GetBValue(format.crTextColor), (format.dwEffects & CFE_BOLD) ? 1 : 0);
  Print(line);
  return 0;
}

int ReadMailslot(const std::wstring& name, int timeoutMs, const std::wstring& readyFile) {
  HANDLE slot = CreateMailslotW((L"\\\\.\\mailslot\\" + name).c_str(), 0, static_cast<DWORD>(timeoutMs), nullptr);
  if (slot == INVALID_HANDLE_VALUE) NotFound(L"cannot make the mailslot " + name);
  HANDLE ready =
      CreateFileW(readyFile.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  CloseHandle(ready);
  unsigned char message[1024];
  DWORD read = 0;
  const bool got = ReadFile(slot, message, sizeof message, &read, nullptr) != 0;
  CloseHandle(slot);
  if (!got) NotFound(L"no message in the mailslot");
  std::wstring hex;
  for (DWORD i = 0; i < read; ++i) {
    wchar_t byte[3];
    swprintf(byte, 3, L"%02x", message[i]);
    hex += byte;
  }
  Print(hex);
  return 0;
}

int PrintClipboard() {
  if (!OpenClipboard(nullptr)) NotFound(L"clipboard busy");
  HANDLE data = GetClipboardData(CF_UNICODETEXT);
  const wchar_t* text = data ? static_cast<const wchar_t*>(GlobalLock(data)) : nullptr;
  std::wstring copy = text ? text : L"";
  if (text) GlobalUnlock(data);
  CloseClipboard();
  Print(copy);
  return 0;
}

int Run(const std::vector<std::wstring>& args) {
  if (args.size() == 1 && args[0] == L"clipboard") return PrintClipboard();
  if (args[0] == L"mailslot" && args.size() == 4) return ReadMailslot(args[1], _wtoi(args[2].c_str()), args[3]);
  if (args.size() < 2) Usage(L"command and window needed");
  const std::wstring& command = args[0];
  if (command == L"resolve") return Resolve(args[1]);
  auto arg = [&](std::size_t i) -> const std::wstring& {
    if (i >= args.size()) Usage(L"missing argument for " + command);
    return args[i];
  };
  if (command == L"wait") {
    const TSelector selector = ParseSelector(args[1]);
    HWND window = WaitFor([&] { return FindTopLevel(selector); }, args.size() > 2 ? _wtoi(args[2].c_str()) : TimeoutMs());
    if (!window) NotFound(L"no window " + args[1]);
    Print(WindowText(window));
    return 0;
  }
  if (command == L"gone") {
    const TSelector selector = ParseSelector(args[1]);
    HWND left = WaitFor([&]() -> HWND { return FindTopLevel(selector) ? nullptr : GetDesktopWindow(); },
                        args.size() > 2 ? _wtoi(args[2].c_str()) : TimeoutMs());
    if (!left) NotFound(L"window still there: " + args[1]);
    return 0;
  }
  HWND window = NeedWindow(args[1]);
  if (command == L"painted") {
    if (!Painted(window, args.size() > 2 ? _wtoi(args[2].c_str()) : TimeoutMs())) NotFound(L"not painted: " + args[1]);
    return 0;
  }
  if (command == L"answers") {
    HWND until = args.size() > 3 ? NeedControl(window, args[3]) : nullptr;
    return Answers(window, _wtoi(arg(2).c_str()), until);
  }
  if (command == L"rect") {
    RECT r{};
    GetWindowRect(args.size() > 2 ? NeedControl(window, args[2]) : window, &r);
    Print(std::to_wstring(r.left) + L" " + std::to_wstring(r.top) + L" " + std::to_wstring(r.right) + L" " +
          std::to_wstring(r.bottom) + L" " + (IsIconic(window) ? L"1" : L"0"));
    return 0;
  }
  if (command == L"pid" || command == L"fault") {
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    if (command == L"pid") {
      Print(std::to_wstring(processId));
      return 0;
    }
    const auto start = reinterpret_cast<LPTHREAD_START_ROUTINE>(std::wcstoul(arg(2).c_str(), nullptr, 16));
    HANDLE process = OpenProcess(
        PROCESS_CREATE_THREAD | PROCESS_QUERY_INFORMATION | PROCESS_VM_OPERATION | PROCESS_VM_WRITE | PROCESS_VM_READ,
        FALSE, processId);
    if (!process) NotFound(L"cannot open the process of " + args[1]);
    const int count = args.size() > 3 ? std::max(1, _wtoi(args[3].c_str())) : 1;
    std::vector<DWORD> threadIds;
    for (int i = 0; i < count; ++i) {
      DWORD threadId = 0;
      HANDLE thread = CreateRemoteThread(process, nullptr, 0, start, nullptr, 0, &threadId);
      if (!thread) NotFound(L"cannot start a thread in the process of " + args[1]);
      CloseHandle(thread);
      threadIds.push_back(threadId);
    }
    CloseHandle(process);
    for (DWORD threadId : threadIds) Print(std::to_wstring(threadId));
    return 0;
  }
  if (command == L"close") {
    PostMessageW(window, WM_CLOSE, 0, 0);
    return 0;
  }
  if (command == L"press") {
    const std::wstring& button = arg(2);
    TSelector selector;
    selector.className = L"Button";
    if (!button.empty() && iswdigit(button[0])) selector.id = _wtoi(button.c_str());
    else selector.caption = button;
    HWND found = WaitFor([&] { return FindChild(window, selector); }, TimeoutMs());
    if (!found) NotFound(L"no button " + button);
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(found), BN_CLICKED), reinterpret_cast<LPARAM>(found));
    return 0;
  }
  if (command == L"text" && args.size() == 2) {
    // A message box keeps its message in the static control with id 0xFFFF; the zip
    // component's own box in a label of its class.
    if (ClassOf(window) == L"#32770") {
      TSelector selector;
      selector.id = 0xFFFF;
      HWND message = FindChild(window, selector);
      if (!message) message = FindChild(window, ParseSelector(L"class=TZWideLabel"));
      if (message) {
        Print(WindowText(message));
        return 0;
      }
    }
    Print(WindowText(window));
    return 0;
  }
  HWND control = NeedControl(window, arg(2));
  if (command == L"text") {
    Print(WindowText(control));
  } else if (command == L"visible") {
    Print(IsWindowVisible(control) ? L"1" : L"0");
  } else if (command == L"enabled") {
    Print(IsWindowEnabled(control) ? L"1" : L"0");
  } else if (command == L"click") {
    Click(control);
  } else if (command == L"settext") {
    DWORD_PTR ignored = 0;
    SendMessageTimeoutW(control, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(arg(3).c_str()), SMTO_NORMAL, 3000, &ignored);
  } else if (command == L"char") {
    PostMessageW(control, WM_CHAR, static_cast<WPARAM>(_wtoi(arg(3).c_str())), 1);
  } else if (command == L"key") {
    const auto key = static_cast<WPARAM>(_wtoi(arg(3).c_str()));
    PostMessageW(control, WM_KEYDOWN, key, 1);
    PostMessageW(control, WM_KEYUP, key, 0xC0000001);
  } else if (command == L"focus") {
    DWORD thread = GetWindowThreadProcessId(control, nullptr);
    AttachThreadInput(GetCurrentThreadId(), thread, TRUE);
    SetFocus(control);
    AttachThreadInput(GetCurrentThreadId(), thread, FALSE);
  } else if (command == L"items") {
    const int count = static_cast<int>(SendMessageW(control, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      const int length = static_cast<int>(SendMessageW(control, LB_GETTEXTLEN, i, 0));
      std::wstring text(static_cast<std::size_t>(length) + 1, L'\0');
      SendMessageW(control, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
      text.resize(static_cast<std::size_t>(length));
      Print(std::wstring(ItemOn(control, i) ? L"1" : L"0") + L"\t" + text);
    }
  } else if (command == L"count") {
    Print(std::to_wstring(static_cast<int>(SendMessageW(control, LB_GETCOUNT, 0, 0))));
  } else if (command == L"selected") {
    Print(std::to_wstring(static_cast<int>(SendMessageW(control, LB_GETCURSEL, 0, 0))));
  } else if (command == L"checked") {
    Print(SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED ? L"1" : L"0");
  } else if (command == L"tab") {
    const RECT r = RemoteRect(control, TCM_GETITEMRECT, static_cast<WPARAM>(_wtoi(arg(3).c_str())), 0);
    ClickAt(control, (r.left + r.right) / 2, (r.top + r.bottom) / 2, false);
  } else if (command == L"rows") {
    PrintRows(control);
  } else if (command == L"treeselected") {
    PrintTreeSelection(control);
  } else if (command == L"rowclick" || command == L"rowactivate") {
    const RECT r = RemoteRect(control, LVM_GETITEMRECT, static_cast<WPARAM>(_wtoi(arg(3).c_str())), LVIR_BOUNDS);
    const bool activate = command == L"rowactivate";
    ClickAt(control, activate ? (r.left + r.right) / 2 : r.left + _wtoi(arg(4).c_str()), (r.top + r.bottom) / 2,
            activate);
  } else if (command == L"clickbeside") {
    RECT r{};
    GetWindowRect(control, &r);
    POINT at{r.right + _wtoi(arg(3).c_str()), (r.top + r.bottom) / 2};
    ScreenToClient(window, &at);
    PostMessageW(window, WM_MOUSEMOVE, 0, MAKELPARAM(at.x, at.y));
    ClickAt(window, at.x, at.y, false);
  } else if (command == L"charformat") {
    return CharFormat(control, arg(3));
  } else if (command == L"check") {
    return CheckItem(control, _wtoi(arg(3).c_str()), arg(4) == L"1");
  } else {
    Usage(L"unknown command " + command);
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::vector<std::wstring> args(argv + 1, argv + argc);
  return Run(args);
}
