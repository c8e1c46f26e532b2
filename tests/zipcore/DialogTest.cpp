#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

#include "tests/support/Dialogs.h"
#include "zip/ZipKeeper.h"

namespace {

using namespace testsupport;

// One answer of the user: what to type into the password field and which button to press.
struct TAnswer {
  std::wstring typed;
  std::wstring press;
};

// Answers the dialogs that the thread shows, one after the other; records their titles and texts.
class TUser {
public:
  TUser(DWORD thread, std::vector<TAnswer> answers)
      : thread_(thread), answers_(std::move(answers)), worker_([this] { Run(); }) {}
  void Join() {
    if (worker_.joinable()) worker_.join();
  }
  std::vector<std::wstring> titles;

private:
  void Run() {
    for (const TAnswer& answer : answers_) {
      HWND dialog = WaitForDialog(10000, thread_);
      if (!dialog) return;
      Sleep(100);
      titles.push_back(TextOf(dialog));
      if (HWND edit = ChildOf(dialog, L"Edit"))
        for (wchar_t c : answer.typed) SendMessageW(edit, WM_CHAR, c, 0);
      if (HWND pressed = ChildOf(dialog, L"Button", answer.press.c_str())) SendMessageW(pressed, BM_CLICK, 0, 0);
      // Wait until this dialog has gone before looking for the next.
      WaitUntilGone(dialog, 10000);
    }
  }
  DWORD thread_;
  std::vector<TAnswer> answers_;
  std::jthread worker_;
};

TEST(ZipKeeperDialogs, PasswordsTypedIntoTheComponentsDialog) {
  static const struct {
    std::vector<TAnswer> answers;
    std::wstring password;
    TZKMsgDlgBtn response;
    int errCode;
  } kCases[] = {
      {{{L"segredo", L"&OK"}, {L"segredo", L"&OK"}}, L"segredo", TZKMsgDlgBtn::mbOK, 0},
      {{{L"segredo", L"&Cancel"}}, L"", TZKMsgDlgBtn::mbCancel, 0},
      {{{L"segredo", L"&OK"}, {L"outro", L"&OK"}, {L"", L"&OK"}}, L"", TZKMsgDlgBtn::mbOK, 134},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    TZipKeeper zip;
    TZKMsgDlgBtn response = TZKMsgDlgBtn::mbYes;
    std::wstring password;
    {
      TUser user(GetCurrentThreadId(), kCases[i].answers);
      password = zip.GetAddPassword(response);
    }
    EXPECT_EQ(password, kCases[i].password) << "row " << i;
    EXPECT_EQ(response, kCases[i].response) << "row " << i;
    EXPECT_EQ(zip.ErrCode(), kCases[i].errCode) << "row " << i;
  }
}

TEST(ZipKeeperDialogs, ExtractPasswordOffersCancelAll) {
  TZipKeeper zip;
  TZKMsgDlgBtn response = TZKMsgDlgBtn::mbYes;
  std::wstring password;
  {
    TUser user(GetCurrentThreadId(), {{L"x", L"CancelAll"}});
    password = zip.GetExtrPassword(response);
    EXPECT_EQ(password, L"");
  }
  EXPECT_EQ(response, TZKMsgDlgBtn::mbNoToAll);
}

TEST(ZipKeeperDialogs, ErrorsShowTheMessageWithTheTitleAndContext) {
  TZipKeeper zip;
  zip.SetVerbose(true);
  TUser user(GetCurrentThreadId(), {{L"", L"&OK"}});
  zip.ShowError(ZKErrValue(12, 1, 123), L"Input file does not exist", true);
  user.Join();
  // With verbose output the title carries the dialog's context number.
  EXPECT_EQ(user.titles, std::vector<std::wstring>{L"zipcore_tests   (10000)"});
  EXPECT_EQ(zip.ErrCode(), 123);
}

}  // namespace
