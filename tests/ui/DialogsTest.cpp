/*
 * Runs the folder browser and the open dialog modally on the test thread. Meanwhile a
 * TDialogAnswer thread reads the box and posts OK or Cancel to it. The tests then check the
 * returned result, the texts shown and the string or file name passed back.
 */
#include "TestForm.h"
#include "ui/Dialogs.h"

TEST_F(GuiTest, FolderBrowserShowsItsCaptionAndStartsAtTheFolder) {
  form->Show();
  Application->ProcessMessages();
  static constexpr struct {
    int button;
    bool chosen;
    const char* directory;  // afterwards
  } kCases[] = {{IDOK, true, "C:\\windows"}, {IDCANCEL, false, "C:\\windows\\"}};
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    std::string seenTexts;
    TDialogAnswer answer([&](HWND box) {
      seenTexts = TDialogAnswer::StaticTexts(box);
      PostMessageA(box, WM_COMMAND, kCases[row].button, 0);
    });
    // Taken just before the call, so the check afterwards counts only the activation from closing
    // this browser.
    const int activations = form->activations;
    // The start folder has a trailing backslash. OK returns the chosen folder without it, while
    // Cancel leaves the string as it was.
    std::string directory = "C:\\windows\\";
    EXPECT_EQ(SelectDirectory("Selecione uma pasta!", "C:\\", directory), kCases[row].chosen) << "row " << row;
    ASSERT_TRUE(answer.Seen()) << "row " << row;
    EXPECT_NE(seenTexts.find("Selecione uma pasta!"), std::string::npos) << "row " << row << ": " << seenTexts;
    EXPECT_STRCASEEQ(directory.c_str(), kCases[row].directory) << "row " << row;
    // Closing the browser, by OK or Cancel, activates the form again.
    Application->ProcessMessages();
    EXPECT_EQ(form->activations, activations + 1) << "row " << row;
  }
}

TEST_F(GuiTest, OpenDialogOffersItsFilterAndReturnsTheChosenFile) {
  char windows[MAX_PATH] = {};
  GetWindowsDirectoryA(windows, MAX_PATH);
  const std::string file = std::string(windows) + "\\win.ini";
  TOpenDialog dialog(nullptr);
  dialog.SetFilter("Todos os arquivos zip|*.zip|Textos|*.ini");
  dialog.SetFileName(file);
  std::string filterShown;
  TDialogAnswer answer([&](HWND box) {
    char text[256] = {};
    GetDlgItemTextA(box, 0x470, text, sizeof(text));  // the file-type box
    filterShown = text;
    PostMessageA(box, WM_COMMAND, IDOK, 0);
  });
  // Execute is true on OK, and FileName keeps the file that was preselected.
  ASSERT_TRUE(dialog.Execute());
  ASSERT_TRUE(answer.Seen());
  EXPECT_EQ(filterShown, "Todos os arquivos zip");
  EXPECT_STRCASEEQ(dialog.FileName().c_str(), file.c_str());

  TDialogAnswer cancel([](HWND box) { PostMessageA(box, WM_COMMAND, IDCANCEL, 0); });
  // The second run is cancelled: Execute is false and FileName still holds the earlier file.
  EXPECT_FALSE(dialog.Execute());
  EXPECT_TRUE(cancel.Seen());
  EXPECT_STRCASEEQ(dialog.FileName().c_str(), file.c_str());
}
