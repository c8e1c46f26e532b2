/*
 * Drives the test form's controls both through window messages and through their own setters. Each
 * test then checks the wrapper's state against what Windows reports, so a wrapper whose copy
 * drifts from the window is caught. The cases cover the check list box's prefix search and its
 * check-box-only toggling, the edit's background colour, radio grouping, check box click events,
 * the gauge's percentage, status bar placement and Tab order. Every test runs on the fresh GUI
 * layer and form that GuiTest builds.
 */
#include "TestForm.h"

#include <commctrl.h>

TEST_F(GuiTest, CheckListBoxSelectsByStartTextLikeAListBox) {
  // The items mix upper and lower case so the cases can show that matching ignores case: "BETI"
  // finds "Betina" even though "beta" also starts with "be".
  for (const char* item : {"Alpha", "beta", "Betina", "Gamma"}) form->List1->AddItem(item);
  static constexpr struct {
    const char* text;
    int selected;  // -1: no match, the selection stays
  } kCases[] = {{"be", 1}, {"BETI", 2}, {"alp", 0}, {"gamma", 3}, {"z", -1}};
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    // Every row starts from item 3 so a failed search can be told apart from a move. On "z"
    // nothing matches, LB_ERR comes back and the index must still be 3.
    form->List1->SetItemIndex(3);
    // The search text goes by pointer in lParam. Only the row with no match checks the return
    // value; the others check where the selection landed.
    const LRESULT result = form->List1->Perform(LB_SELECTSTRING, 0, reinterpret_cast<LPARAM>(kCases[row].text));
    if (kCases[row].selected < 0) {
      EXPECT_EQ(result, LB_ERR) << "row " << row;
      EXPECT_EQ(form->List1->ItemIndex(), 3) << "row " << row;
    } else {
      EXPECT_EQ(form->List1->ItemIndex(), kCases[row].selected) << "row " << row;
    }
  }
}

TEST_F(GuiTest, CheckListBoxTogglesOnlyFromTheCheckBox) {
  form->List1->AddItem("one");
  form->List1->AddItem("two");
  form->List1->SetChecked(0, true);
  EXPECT_TRUE(form->List1->Checked(0));
  EXPECT_FALSE(form->List1->Checked(1));
  const int y = 16 + 8;  // middle of the second item
  // With items 16 pixels high, y = 24 falls in the second item. A press and release at x = 100
  // lands on the text, so item 1 is selected but stays unchecked. The second click, at x = 8, is
  // in the check box at the left edge and toggles it.
  SendMessageA(form->List1->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(100, y));
  SendMessageA(form->List1->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(100, y));
  EXPECT_FALSE(form->List1->Checked(1));
  EXPECT_EQ(form->List1->ItemIndex(), 1);
  SendMessageA(form->List1->Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(8, y));
  SendMessageA(form->List1->Handle(), WM_LBUTTONUP, 0, MAKELPARAM(8, y));
  EXPECT_TRUE(form->List1->Checked(1));
  // List1ClickCheck ran once, for the check box click only; the click on the text did not count.
  EXPECT_EQ(form->checkClicks, 1);
  // An index past the two items throws instead of answering false.
  EXPECT_THROW(form->List1->Checked(5), Exception);
}

TEST_F(GuiTest, EditColourIsTheDescribedBgrValue) {
  static constexpr struct {
    TColor color;
    COLORREF painted;
  } kCases[] = {{0xB3FFFF, RGB(0xFF, 0xFF, 0xB3)}, {0xFFFFFF, RGB(0xFF, 0xFF, 0xFF)}};
  // A memory DC stands in for the edit's paint DC. The form must set the DC's background colour
  // and also return a brush of the same colour.
  HDC dc = CreateCompatibleDC(nullptr);
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    // TColor 0xB3FFFF and RGB(0xFF, 0xFF, 0xB3) are the same number, since RGB packs red into the
    // low byte. So the colour must reach the DC unchanged, with 0xB3 as blue.
    form->Edit1->SetColor(kCases[row].color);
    const auto brush = reinterpret_cast<HBRUSH>(
        SendMessageA(form->Handle(), WM_CTLCOLOREDIT, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(form->Edit1->Handle())));
    EXPECT_EQ(GetBkColor(dc), kCases[row].painted) << "row " << row;
    LOGBRUSH described{};
    // Reading the returned brush's LOGBRUSH checks the brush's own colour, not only the one set on
    // the DC.
    GetObjectA(brush, sizeof(described), &described);
    EXPECT_EQ(described.lbColor, kCases[row].painted) << "row " << row;
  }
  DeleteDC(dc);
}

TEST_F(GuiTest, RadioButtonsUncheckTheirNeighbours) {
  form->Radio1->SetChecked(true);
  // BM_CLICK goes through the button's own click handling, so Radio1 must be cleared both in the
  // wrapper and in the window, which BM_GETCHECK reads.
  SendMessageA(form->Radio2->Handle(), BM_CLICK, 0, 0);
  EXPECT_FALSE(form->Radio1->Checked());
  EXPECT_TRUE(form->Radio2->Checked());
  EXPECT_EQ(SendMessageA(form->Radio1->Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  // Clicking the checked one again changes nothing and runs no handler.
  SendMessageA(form->Radio2->Handle(), BM_CLICK, 0, 0);
  // "Radio1;" comes from the SetChecked(true) at the start, which ran RadioClick too. Radio2
  // appears once because the second click on it changed nothing.
  EXPECT_EQ(form->radioSenders, "Radio1;Radio2;");
}

TEST_F(GuiTest, CheckBoxRunsOnClickOnEveryChangeOnly) {
  form->Check1->SetChecked(true);
  // This repeat changes nothing, so the count of 2 comes from the first SetChecked and from the
  // click that unchecks.
  form->Check1->SetChecked(true);
  SendMessageA(form->Check1->Handle(), BM_CLICK, 0, 0);
  EXPECT_FALSE(form->Check1->Checked());
  EXPECT_EQ(SendMessageA(form->Check1->Handle(), BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(form->checkBoxClicks, 2);
}

TEST_F(GuiTest, GaugeShowsThePercentageDone) {
  static constexpr struct {
    std::int64_t min, max, progress;
    int percent;
  } kCases[] = {
      {0, 1, 0, 0},       {0, 100, 50, 50},   {0, 0, 5, 0},  // an empty range shows 0
      {0, 200, 300, 100}, {10, 20, 5, 0},                    // clamped to the range
      {0, 3000000000LL, 1500000000LL, 50},                   // beyond 32 bits
  };
  // Min is set before max and then progress, each row over the previous one. In the examples, 300
  // of 0..200 clamps to 100 and 5 of 10..20 gives 0. 1500000000 of 3000000000 gives 50, which
  // needs arithmetic wider than a 32-bit int.
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    form->Gauge1->SetMinValue(kCases[row].min);
    form->Gauge1->SetMaxValue(kCases[row].max);
    form->Gauge1->SetProgress(kCases[row].progress);
    EXPECT_EQ(form->Gauge1->PercentDone(), kCases[row].percent) << "row " << row;
    // The caption is the number followed by "%", e.g. "50%".
    EXPECT_EQ(form->Gauge1->Caption(), std::to_string(kCases[row].percent) + "%") << "row " << row;
  }
}

TEST_F(GuiTest, StatusBarShowsItsSimpleTextAtTheBottom) {
  form->StatusBar1->SetSimpleText("Arquivo 1 de 2 - Baixando 0,50 MB");
  EXPECT_EQ(form->StatusBar1->Caption(), "Arquivo 1 de 2 - Baixando 0,50 MB");  // what tools read
  RECT bar{}, client{};
  GetWindowRect(form->StatusBar1->Handle(), &bar);
  // The bar's screen rectangle is mapped, as two points, into the form's client coordinates. It
  // can then be compared with the client rectangle: it must touch the bottom edge and span the
  // full width.
  MapWindowPoints(nullptr, form->Handle(), reinterpret_cast<POINT*>(&bar), 2);
  GetClientRect(form->Handle(), &client);
  EXPECT_EQ(bar.bottom, client.bottom);
  EXPECT_EQ(bar.right - bar.left, client.right);
}

TEST_F(GuiTest, TabMovesTheFocusInTheOrderOfTheDescription) {
  // Focus can move by Tab only once the form is visible and its pending messages are handled.
  form->Show();
  Application->ProcessMessages();
  form->Radio2->SetChecked(true);
  form->Edit1->SetFocus();
  // Speed buttons, the gauge and the status bar never take the focus; of radio buttons side
  // by side only the checked one does, as in a dialog box.
  const HWND expected[] = {form->Radio2->Handle(), form->Check1->Handle(), form->List1->Handle(),
                           form->Edit1->Handle()};
  for (std::size_t row = 0; row < std::size(expected); ++row) {
    // Each Tab keydown is posted to whichever control holds the focus and handled by the pump.
    // Four steps go round from Edit1 and back to Edit1.
    PostMessageA(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
    Application->ProcessMessages();
    EXPECT_EQ(GetFocus(), expected[row]) << "row " << row;
  }
  // Shift+Tab goes back.
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  // Shift is marked down only in this thread's key state table, not by a real key event. It is
  // released right after the pump so nothing after this test sees it held.
  keys[VK_SHIFT] = 0x80;
  SetKeyboardState(keys);
  PostMessageA(GetFocus(), WM_KEYDOWN, VK_TAB, 0);
  Application->ProcessMessages();
  keys[VK_SHIFT] = 0;
  SetKeyboardState(keys);
  // One step back from Edit1 lands on List1, the control before it in the order.
  EXPECT_EQ(GetFocus(), form->List1->Handle());
}
