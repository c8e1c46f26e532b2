/*
 * Wraps the system message boxes, the shell folder browser and the file-open common dialog.
 * DialogOwner picks the window each dialog is owned by. SelectDirectory turns the root path into a
 * shell item list held by a TItemIdList. It passes the starting folder to BrowseCallback through
 * lParam and turns the chosen item list back into a path. TOpenDialog keeps its filter, file name
 * and title as plain strings, set directly or by ReadProperty from a form description, and Execute
 * converts them into the structure the open dialog reads.
 */
#include "ui/Dialogs.h"

#include <windows.h>
#include <commdlg.h>
#include <shlobj.h>

#include <exception>
#include <vector>

#include "rtl/Boundary.h"
#include "rtl/CodePages.h"
#include "ui/Application.h"
#include "ui/Form.h"

namespace {

// The main form owns the dialog only while it has a window that is visible; otherwise the dialog
// is unowned, so a hidden or not yet created form is never used as owner.
HWND DialogOwner() {
  TForm* form = Application ? Application->MainForm() : nullptr;
  if (form && form->Handle() && IsWindowVisible(form->Handle())) return form->Handle();
  return nullptr;
}

// Owner of a shell item id list.
class TItemIdList {
public:
  TItemIdList() = default;
  TItemIdList(const TItemIdList&) = delete;
  TItemIdList& operator=(const TItemIdList&) = delete;
  ~TItemIdList() { CoTaskMemFree(list_); }
  // Out hands the slot's address to a function that fills it; it does not free a list already
  // held.
  PIDLIST_ABSOLUTE* Out() { return &list_; }
  // The held list is freed before the new one is taken; CoTaskMemFree ignores null, so resetting
  // an empty owner does nothing.
  void Reset(PIDLIST_ABSOLUTE list) {
    CoTaskMemFree(list_);
    list_ = list;
  }
  PIDLIST_ABSOLUTE Get() const { return list_; }

private:
  PIDLIST_ABSOLUTE list_ = nullptr;
};

// data is the lParam set by SelectDirectory: a pointer to the starting folder's text, or 0 to keep
// the default selection. With wParam TRUE, BFFM_SETSELECTIONA reads lParam as a path. Exceptions
// are caught so they never leave the Windows callback.
RTL_BOUNDARY int CALLBACK BrowseCallback(HWND window, UINT message, LPARAM, LPARAM data) {
  try {
    if (message == BFFM_INITIALIZED && data) SendMessageA(window, BFFM_SETSELECTIONA, TRUE, data);
  } catch (...) {
    if (Application) Application->HandleException(nullptr, std::current_exception());
  }
  return 0;
}

}  // namespace

void ShowMessage(const std::string& text, const std::string& caption) {
  Application->MessageBox(text, caption, MB_OK | MB_ICONINFORMATION);
}

void ShowError(const std::string& text, const std::string& caption) {
  Application->MessageBox(text, caption, MB_OK | MB_ICONERROR);
}

bool ConfirmYesNo(const std::string& text, const std::string& caption) {
  return Application->MessageBox(text, caption, MB_YESNO | MB_ICONQUESTION) == IDYES;
}

bool SelectDirectory(const std::string& caption, const std::string& root, std::string& directory) {
  TItemIdList rootList;
  // If the root cannot be parsed, the list is reset to null and the tree starts at the desktop.
  if (!root.empty()) {
    SFGAOF attributes = 0;
    if (FAILED(SHParseDisplayName(AnsiToWide(root).c_str(), nullptr, rootList.Out(), 0, &attributes)))
      rootList.Reset(nullptr);
  }
  char display[MAX_PATH] = {};
  BROWSEINFOA info{};
  info.hwndOwner = DialogOwner();
  info.pidlRoot = rootList.Get();
  info.pszDisplayName = display;
  info.lpszTitle = caption.c_str();
  info.ulFlags = BIF_RETURNONLYFSDIRS;
  info.lpfn = BrowseCallback;
  // directory is not changed until the dialog has returned, so its c_str pointer stays valid for
  // the callback.
  info.lParam = directory.empty() ? 0 : reinterpret_cast<LPARAM>(directory.c_str());
  TItemIdList chosen;
  // chosen takes ownership of the returned list; null means the user cancelled.
  chosen.Reset(SHBrowseForFolderA(&info));
  if (!chosen.Get()) return false;
  char path[MAX_PATH] = {};
  // This also returns false when the chosen item has no file system path.
  if (!SHGetPathFromIDListA(chosen.Get(), path)) return false;
  // The loop below strips trailing backslashes but keeps three characters, so "C:\" stays whole
  // and "C:\Data\" becomes "C:\Data".
  directory = path;
  while (directory.size() > 3 && directory.back() == '\\') directory.pop_back();
  return true;
}

bool TOpenDialog::Execute() {
  // The filter's "|" separators become the NULs that the dialog expects.
  std::string filter = filter_;
  // "Text|*.txt" becomes "Text\0*.txt"; the two NULs appended next end the list.
  for (char& c : filter)
    if (c == '|') c = '\0';
  if (!filter.empty()) filter += std::string(2, '\0');
  std::vector<char> file(32768, '\0');
  // Copying at most size-1 characters leaves the last byte NUL, so the initial name stays
  // terminated; a longer name is cut.
  fileName_.copy(file.data(), file.size() - 1);
  OPENFILENAMEA dialog{};
  dialog.lStructSize = sizeof(dialog);
  dialog.hwndOwner = DialogOwner();
  dialog.lpstrFilter = filter.empty() ? nullptr : filter.c_str();
  dialog.nFilterIndex = 1;
  dialog.lpstrFile = file.data();
  dialog.nMaxFile = static_cast<DWORD>(file.size());
  dialog.lpstrTitle = title_.empty() ? nullptr : title_.c_str();
  dialog.Flags = OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY;
  if (!GetOpenFileNameA(&dialog)) return false;
  // The string is read up to the first NUL in the buffer.
  fileName_ = file.data();
  return true;
}

// Returns true for the three properties it knows; any other name goes to TComponent.
bool TOpenDialog::ReadProperty(const TFormProperty& property) {
  if (property.name == "Filter") filter_ = PropertyText(property);
  else if (property.name == "FileName") fileName_ = PropertyText(property);
  else if (property.name == "Title") title_ = PropertyText(property);
  else return TComponent::ReadProperty(property);
  return true;
}
