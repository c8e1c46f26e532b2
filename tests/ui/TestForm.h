#pragma once
// Internal to the GUI layer's tests: the test form, a GUI layer per test, and an answerer of
// message boxes that runs on a second thread while the test thread sits in the box.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/Dialogs.h"
#include "ui/CheckBox.h"
#include "ui/CheckListBox.h"
#include "ui/Edit.h"
#include "ui/Form.h"
#include "ui/Gauge.h"
#include "ui/StatusBar.h"
#include "ui/GuiLayer.h"
#include "ui/RadioButton.h"
#include "ui/SpeedButton.h"

class TTestForm : public TForm {
public:
  TTestForm() {
    Field("Button1", Button1);
    Field("List1", List1);
    Field("Edit1", Edit1);
    Field("Radio1", Radio1);
    Field("Radio2", Radio2);
    Field("Check1", Check1);
    Field("Gauge1", Gauge1);
    Field("StatusBar1", StatusBar1);
    Handler("FormActivate", &TTestForm::FormActivate);
    Handler("Button1Click", &TTestForm::Button1Click);
    Handler("List1ClickCheck", &TTestForm::List1ClickCheck);
    Handler("RadioClick", &TTestForm::RadioClick);
    Handler("CheckClick", &TTestForm::CheckClick);
  }
  const char* ClassName() const override { return "TTestForm"; }

  TSpeedButton* Button1 = nullptr;
  TCheckListBox* List1 = nullptr;
  TEdit* Edit1 = nullptr;
  TRadioButton* Radio1 = nullptr;
  TRadioButton* Radio2 = nullptr;
  TCheckBox* Check1 = nullptr;
  TGauge* Gauge1 = nullptr;
  TStatusBar* StatusBar1 = nullptr;

  void FormActivate(TComponent*) { ++activations; }
  void Button1Click(TComponent*) {
    ++clicks;
    if (!throwMessage.empty()) throw Exception(throwMessage);
  }
  void List1ClickCheck(TComponent*) { ++checkClicks; }
  void RadioClick(TComponent* Sender) { radioSenders += Sender->Name() + ";"; }
  void CheckClick(TComponent*) { ++checkBoxClicks; }

  int activations = 0;
  int clicks = 0;
  int checkClicks = 0;
  int checkBoxClicks = 0;
  std::string radioSenders;
  std::string throwMessage;
};

// A fresh GUI layer and the test form as the main form, for each test.
class GuiTest : public testing::Test {
protected:
  void SetUp() override {
    gui = std::make_unique<TGuiLayer>();
    Application->SetTitle("Teste");
    Application->CreateForm(form);
  }
  void TearDown() override { gui.reset(); }

  std::unique_ptr<TGuiLayer> gui;
  TTestForm* form = nullptr;
};

// Waits on its own thread for a visible dialog box of this process, then lets answer read it
// and press a button (answer runs on that thread; the test thread sits in the dialog).
class TDialogAnswer {
public:
  template <class F>
  explicit TDialogAnswer(F answer)
      : thread_([this, answer] {
          if (HWND box = testsupport::WaitForDialog(10000)) {
            Sleep(200);  // let the dialog finish its start-up
            answer(box);
            seen_ = true;
          }
        }) {}
  bool Seen() {
    if (thread_.joinable()) thread_.join();
    return seen_;
  }
  // The texts of the dialog's static controls, one after another.
  static std::string StaticTexts(HWND box) {
    std::string texts;
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
      char className[32] = {};
      GetClassNameA(child, className, sizeof(className));
      char text[512] = {};
      if (lstrcmpiA(className, "Static") == 0 && GetWindowTextA(child, text, sizeof(text)) > 0) texts += text + std::string("|");
    }
    return texts;
  }

private:
  std::atomic<bool> seen_{false};
  std::jthread thread_;
};

// Waits on its own thread for a visible message box titled title, reads its message and
// presses the button with the given id.
class TMessageBoxAnswer {
public:
  TMessageBoxAnswer(const char* title, int button)
      : thread_([this, title, button] {
          if (HWND box = testsupport::WaitForDialog(10000, 0, title)) {
            char text[1024] = {};
            GetDlgItemTextA(box, 0xFFFF, text, sizeof(text));
            text_ = text;
            PostMessageA(box, WM_COMMAND, button, 0);
          }
        }) {}
  // The message read, "" when no box came within 10 seconds.
  std::string Text() {
    if (thread_.joinable()) thread_.join();
    return text_;
  }

private:
  std::string text_;
  std::jthread thread_;
};
