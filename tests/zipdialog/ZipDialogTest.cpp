// The zip component's dialog, shown for real and answered from a second thread like a user would:
// find it, read its title, text and buttons, type into the password field, press a button.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/ZipHost.h"
#include "rtl/ExceptProc.h"
#include "rtl/MemoryManager.h"
#include "tests/support/Dialogs.h"
#include "ui/GuiLayer.h"
#include "zip/ZKDlg.h"
#include "zip/ZKHost.h"
#include "zip/ZKMsgStr.h"
#include "zip/ZipKeeper.h"

namespace {

using namespace testsupport;

struct TSeen {
  std::wstring title;
  std::wstring text;
  std::vector<std::wstring> buttons;
  std::vector<RECT> buttonRects;  // in the dialog's client coordinates
  RECT textRect{};
  RECT client{};
  bool hasIcon = false;
  bool hasEdit = false;
};

RECT ChildRect(HWND dialog, HWND child) {
  RECT r;
  GetWindowRect(child, &r);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Asks the test wrapper for a screenshot and waits until it is taken; without the wrapper, none.
void Screenshot(const char* name) {
  const char* folder = std::getenv("ZIPDIALOG_SHOTS");
  if (!folder) return;
  const std::string request = std::string(folder) + "\\zipdialog_" + name + ".request";
  std::ofstream(request) << name;
  for (int i = 0; i < 200 && GetFileAttributesA(request.c_str()) != INVALID_FILE_ATTRIBUTES; ++i) Sleep(50);
}

enum class TAnswer { Click, Escape, Close };

struct TCase {
  const char* name;
  int context;
  unsigned buttons;
  const wchar_t* title;
  const wchar_t* message;
  const wchar_t* typed;  // into the password field, when there is one
  TAnswer answer;
  const wchar_t* press;  // caption of the button clicked
  int result;
  const wchar_t* password;
  std::vector<std::wstring> captions;
  bool icon;
};

// Shows the dialog on this thread while a second one looks at it and answers.
TSeen ShowAndAnswer(const TCase& c, int& result, std::wstring& password) {
  TZipDialogBox box(nullptr, c.context);
  box.Setup(c.title, c.message, c.buttons);
  TSeen seen;
  const DWORD self = GetCurrentThreadId();
  std::thread user([&] {
    HWND dialog = WaitForDialog(10000, self);
    if (!dialog) return;
    Sleep(300);  // let it paint
    seen.title = TextOf(dialog);
    GetClientRect(dialog, &seen.client);
    HWND edit = nullptr, pressed = nullptr;
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      const std::wstring cls = ClassOf(child);
      if (cls == L"Button") {
        seen.buttons.push_back(TextOf(child));
        seen.buttonRects.push_back(ChildRect(dialog, child));
        if (c.press && seen.buttons.back() == c.press) pressed = child;
      } else if (cls == TZWideLabel::kClassName) {
        seen.text = TextOf(child);
        seen.textRect = ChildRect(dialog, child);
      } else if (cls == L"Static") {
        seen.hasIcon = true;
      } else if (cls == L"Edit") {
        seen.hasEdit = true;
        edit = child;
      }
    }
    if (edit && c.typed)
      for (const wchar_t* p = c.typed; *p; ++p) SendMessageW(edit, WM_CHAR, *p, 0);
    Screenshot(c.name);
    if (c.answer == TAnswer::Click && pressed) {
      SendMessageW(pressed, BM_CLICK, 0, 0);
    } else if (c.answer == TAnswer::Escape) {
      GUITHREADINFO info{};
      info.cbSize = sizeof info;
      GetGUIThreadInfo(self, &info);
      PostMessageW(info.hwndFocus ? info.hwndFocus : dialog, WM_KEYDOWN, VK_ESCAPE, 0);
    } else {
      PostMessageW(dialog, WM_CLOSE, 0, 0);
    }
  });
  result = box.ShowModal();
  password = box.PasswordText();
  user.join();
  return seen;
}

constexpr unsigned kYes = 1, kNo = 2, kOk = 4, kCancel = 8, kCancelAll = 128, kYesToAll = 512;

TEST(ZipDialog, EachKindShownAndAnswered) {
  const TCase kCases[] = {
      {"warning", 0, kOk, L"Aviso", L"Zip file was changed!", nullptr, TAnswer::Click, L"&OK", IDOK, L"",
       {L"&OK"}, true},
      {"error", 0x110000, kOk | kCancel, L"Erro", L"Error while reading a central header\r\nsecond line", nullptr,
       TAnswer::Click, L"&Cancel", IDCANCEL, L"", {L"&OK", L"&Cancel"}, true},
      {"information", 0x120000, kOk, L"Info", L"Tabs\tand ünïcödé ✓ 日本", nullptr, TAnswer::Escape, nullptr, IDOK,
       L"", {L"&OK"}, true},
      {"confirmation", 0x130000, kYes | kNo | kCancelAll | kYesToAll, L"Confirm",
       L"Overwrite file 'a&b.txt' in 'C:\\Quintara' ?", nullptr, TAnswer::Click, L"YesToAll", 10, L"",
       {L"&Yes", L"&No", L"CancelAll", L"YesToAll"}, true},
      {"password", 0x140000, kOk | kCancel, L"Password", L"Enter Password ", L"s3nh@ Zip", TAnswer::Click, L"&OK",
       IDOK, L"s3nh@ Zip", {L"&OK", L"&Cancel"}, false},
      {"password_cancelled", 0x140000, kOk | kCancel, L"Password", L"Enter Password ", L"secret", TAnswer::Click,
       L"&Cancel", IDCANCEL, L"", {L"&OK", L"&Cancel"}, false},
      {"escape_takes_no", 0x130000, kYes | kNo, L"Q", L"Question?", nullptr, TAnswer::Escape, nullptr, IDNO, L"",
       {L"&Yes", L"&No"}, true},
      {"no_buttons", 0x120000, 0, L"", L"Nothing to press", nullptr, TAnswer::Close, nullptr, IDCANCEL, L"", {},
       true},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const TCase& c = kCases[row];
    int result = -1;
    std::wstring password;
    const TSeen seen = ShowAndAnswer(c, result, password);
    EXPECT_EQ(result, c.result) << "row " << row;
    EXPECT_EQ(password, c.password) << "row " << row;
    EXPECT_EQ(seen.title, *c.title ? std::wstring(c.title) : std::wstring(L"zipdialog_tests")) << "row " << row;
    EXPECT_EQ(seen.text, c.message) << "row " << row;
    EXPECT_EQ(seen.buttons, c.captions) << "row " << row;
    EXPECT_EQ(seen.hasIcon, c.icon) << "row " << row;
    EXPECT_EQ(seen.hasEdit, c.context == 0x140000) << "row " << row;
    // Text above the buttons, buttons in one centred row inside the dialog.
    if (!seen.buttonRects.empty()) {
      EXPECT_LE(seen.textRect.bottom, seen.buttonRects.front().top) << "row " << row;
      const long left = seen.buttonRects.front().left, right = seen.buttonRects.back().right;
      EXPECT_NEAR(left + right, seen.client.right, 2) << "row " << row;
      EXPECT_LE(seen.buttonRects.front().bottom, seen.client.bottom) << "row " << row;
    }
    EXPECT_LE(seen.textRect.right, seen.client.right) << "row " << row;
  }
}

TEST(ZipDialog, KindsGiveIconsAndBeeps) {
  static constexpr struct {
    int context;
    int icon;
    UINT beep;
  } kCases[] = {
      {0, 0x7F03, 0x30},        {0x100000, 0x7F03, 0x30}, {0x110000, 0x7F01, 0x10}, {0x120000, 0x7F04, 0x40},
      {0x130000, 0x7F02, 0x20}, {0x140000, 0, 0},         {0x170000, 0, 0},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    TZipDialogBox box(nullptr, kCases[row].context);
    EXPECT_EQ(box.IconId(), kCases[row].icon) << "row " << row;
    EXPECT_EQ(box.BeepType(), kCases[row].beep) << "row " << row;
  }
}

TEST(ZipDialog, LongCaptionWidensEveryButton) {
  SetOnLoadStr([](int id, std::wstring& text) {
    if (id == 86) text = L"&Cancel the whole operation and keep the archive as it was";
  });
  const TCase c{"wide_buttons", 0x130000, kYes | kNo | kCancel, L"Q", L"Short", nullptr, TAnswer::Escape, nullptr,
                IDCANCEL, L"", {L"&Yes", L"&No", L"&Cancel the whole operation and keep the archive as it was"}, true};
  int result = -1;
  std::wstring password;
  const TSeen seen = ShowAndAnswer(c, result, password);
  SetOnLoadStr(nullptr);
  EXPECT_EQ(result, IDCANCEL);
  ASSERT_EQ(seen.buttonRects.size(), 3u);
  const long width = seen.buttonRects[0].right - seen.buttonRects[0].left;
  EXPECT_GT(width, 200);
  for (const RECT& r : seen.buttonRects) EXPECT_EQ(r.right - r.left, width);
}

// A host whose application reads right to left.
class TRightToLeftHost : public TZKHost {
public:
  HWND__* Handle() const override { return nullptr; }
  void ProcessMessages() override {}
  std::wstring Title() const override { return L"Quintara"; }
  void BeginBusy() override {}
  void EndBusy() override {}
  bool RightToLeft() const override { return true; }
};

RECT ScreenRect(HWND window) {
  RECT r;
  GetWindowRect(window, &r);
  return r;
}

// Where a shown dialog put its icon and text, on the screen.
struct TPlaces {
  RECT dialog{}, icon{}, text{};
  LONG textStyle = 0;
};

// Runs show (which shows a dialog modally on this thread) while a second thread measures the
// dialog, takes its screenshot and closes it.
TPlaces ShowAndMeasure(const char* shot, const std::function<void()>& show) {
  TPlaces places;
  const DWORD self = GetCurrentThreadId();
  std::thread user([&] {
    HWND dialog = WaitForDialog(10000, self);
    if (!dialog) return;
    Sleep(300);  // let it paint
    places.dialog = ScreenRect(dialog);
    for (HWND child = GetWindow(dialog, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      const std::wstring cls = ClassOf(child);
      if (cls == L"Static") places.icon = ScreenRect(child);
      if (cls == TZWideLabel::kClassName) {
        places.text = ScreenRect(child);
        places.textStyle = GetWindowLongW(child, GWL_EXSTYLE);
      }
    }
    Screenshot(shot);
    PostMessageW(dialog, WM_CLOSE, 0, 0);
  });
  show();
  user.join();
  return places;
}

// In right-to-left reading order the icon stands at the right margin and the text, read and
// aligned right to left, to its left; else the icon is at the left and the text to its right.
void ExpectPlaces(const TPlaces& p, bool rightToLeft) {
  ASSERT_GT(p.icon.right, p.icon.left);
  ASSERT_GT(p.text.right, p.text.left);
  const long center = (p.dialog.left + p.dialog.right) / 2;
  if (rightToLeft) {
    EXPECT_GT(p.icon.left, center);
    EXPECT_LE(p.text.right, p.icon.left);
    EXPECT_TRUE(p.textStyle & WS_EX_RTLREADING);
  } else {
    EXPECT_LT(p.icon.right, center);
    EXPECT_GE(p.text.left, p.icon.right);
    EXPECT_FALSE(p.textStyle & WS_EX_RTLREADING);
  }
}

constexpr wchar_t kDamaged[] = L"Arquivo danificado: leia-me.txt\r\nO arquivo n\u00E3o pode ser aberto.";

// In the application's right-to-left reading order the icon and text are mirrored; the buttons
// keep their row.
TEST(ZipDialog, RightToLeftMirrorsTextAndIcon) {
  static constexpr struct {
    const char* name;
    bool rightToLeft;
  } kCases[] = {{"left_to_right", false}, {"right_to_left", true}};
  TRightToLeftHost host;
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    SCOPED_TRACE(kCases[row].name);
    SetZKHost(kCases[row].rightToLeft ? &host : nullptr);
    TZipDialogBox box(nullptr, 0x110000);
    box.Setup(L"Erro", kDamaged, kOk | kCancel);
    EXPECT_EQ(box.RightToLeft(), kCases[row].rightToLeft);
    const TPlaces places = ShowAndMeasure(kCases[row].name, [&] { box.ShowModal(); });
    SetZKHost(nullptr);
    ExpectPlaces(places, kCases[row].rightToLeft);
  }
}

// The program's own host answers with the application's reading order, which the application
// takes from the default layout the system gives the process: the component's dialogs follow it.
TEST(ZipDialog, TheProgramsRightToLeftReachesTheComponentsDialogs) {
  ASSERT_TRUE(SetProcessDefaultLayout(LAYOUT_RTL));
  {
    TGuiLayer gui;
    TZipHost host;
    TZipKeeper zip;
    zip.SetUnattended(false);
    const TPlaces places = ShowAndMeasure("program_right_to_left", [&] {
      std::wstring message = kDamaged;
      zip.ZipDialog(L"Erro", message, 0x110000, TZKMsgDlgButtons{TZKMsgDlgBtn::mbOK});
    });
    ExpectPlaces(places, true);
  }
  SetProcessDefaultLayout(0);
}

// A memory manager that refuses every block while armed, so that the dialog's set-up fails
// inside its dialog procedure; the routine that receives the exception disarms it.
std::atomic<bool> refuse{false};
TMemoryManager usualManager;
void* RefusingGetMem(std::size_t size) { return refuse ? nullptr : usualManager.GetMem(size); }
std::string routed;
void RecordRouted(std::exception_ptr error) {
  refuse = false;
  try {
    std::rethrow_exception(error);
  } catch (const std::bad_alloc&) {
    routed = "bad_alloc";
  } catch (...) {
    routed = "other";
  }
}

TEST(ZipDialog, AnExceptionInTheDialogProcedureGoesToTheRuntimesRouting) {
  TZipDialogBox box(nullptr, 0x120000);
  box.Setup(L"Falha", L"A prepara\u00E7\u00E3o falha", kOk);
  usualManager = GetMemoryManager();
  TMemoryManager refusing = usualManager;
  refusing.GetMem = &RefusingGetMem;
  routed.clear();
  SetMemoryManager(refusing);
  const TExceptProc previous = ExceptProc::Install(&RecordRouted);
  refuse = true;
  const int result = box.ShowModal();
  refuse = false;
  ExceptProc::Install(previous);
  SetMemoryManager(usualManager);
  EXPECT_EQ(routed, "bad_alloc");
  EXPECT_EQ(result, 0) << "ended without an answer";
}

}  // namespace
