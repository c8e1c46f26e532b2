// The self-extractor: reads the settings record behind its own program image, shows the
// opening message, asks for the folder (and, with soAskFiles, which files) and extracts the archive
// that follows into it.
// "/auto [folder]" extracts without any question or message (into the default folder when no
// folder is given). Exit codes: 0 done, 1 some entries not extracted, 2 no archive, 3 stopped.
#include <shlobj.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "sfx/SfxExtract.h"
#include "sfx/SfxFile.h"
#include "sfx/SfxHeader.h"
#include "sfx/SfxIds.h"

namespace {

// Returned by Main and so by wWinMain; Finish chooses among them from the result.
enum TExitCode { ecDone = 0, ecSomeFailed = 1, ecNoArchive = 2, ecStopped = 3 };

// The dialog procedures and the capture-free job callbacks reach this state only through the
// global g.
struct TSfxState {
  sfx::TSfxHeader header;
  // The header's UTF-8 texts widened, by kind.
  std::wstring texts[sfx::stCount];
  std::wstring self;  // the program's own file
  std::wstring caption;
  std::wstring folder;  // chosen target
  std::uint16_t overwrite = sfx::kOvrConfirm;
  // Cleared only when soAskCmdLine offers the checkbox and the user unchecks it.
  bool runCommand = true;
  bool unattended = false;
  // Set during the real extraction, so that IDOK is ignored and Cancel or WM_CLOSE asks to stop.
  bool busy = false;
  // Set by Stop or WM_CLOSE and read by Pump, which then makes Progress return false.
  bool stop = false;
  HWND dialog = nullptr;
  HWND files = nullptr;  // the file list the user chose from; null: every file
  sfx::TSfxResult result;
  // Set once the dialog has extracted, so Main does not extract again.
  bool extracted = false;
};

TSfxState g;

std::wstring Widen(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Expands only with soExpandVariables. The first call returns the size including the zero, and the
// text is kept as given when the second call fails or reports another size; a result reported as
// 20 is kept as 19 characters.
std::wstring Expand(const std::wstring& s) {
  if (!(g.header.Options & sfx::soExpandVariables) || s.empty()) return s;
  const DWORD n = ExpandEnvironmentStringsW(s.c_str(), nullptr, 0);
  std::wstring out(n, L'\0');
  if (n == 0 || ExpandEnvironmentStringsW(s.c_str(), out.data(), n) != n) return s;
  out.resize(n - 1);
  return out;
}

std::wstring Number(int n) {
  wchar_t text[16];
  wsprintfW(text, L"%d", n);
  return text;
}

// Keeps the trailing backslash, and a path without any backslash gives an empty string.
std::wstring FolderOf(const std::wstring& path) { return path.substr(0, path.find_last_of(L'\\') + 1); }

// The settings record starts where the program image ends: at the largest end of its sections.
bool ReadOwnHeader() {
  wchar_t path[MAX_PATH * 2];
  const DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH * 2);
  // A name that fills the buffer may be cut off, so it is refused.
  if (n == 0 || n >= MAX_PATH * 2) return false;
  g.self.assign(path, n);
  // The image's own headers in memory give the section table, and the end of the furthest
  // section's raw data in the file is where the appended record begins.
  const auto* base = reinterpret_cast<const unsigned char*>(GetModuleHandleW(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
  DWORD end = 0;
  for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i)
    end = std::max<DWORD>(end, section[i].PointerToRawData + section[i].SizeOfRawData);
  sfx::TFile file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
  LARGE_INTEGER size{};
  // A file no longer than the image carries no record.
  if (!file.Valid() || !GetFileSizeEx(file.Handle(), &size) || size.QuadPart <= end) return false;
  // The record's size is a 16-bit field.
  std::vector<unsigned char> record(static_cast<std::size_t>(std::min<LONGLONG>(size.QuadPart - end, 65536)));
  return file.ReadAt(end, record.data(), record.size()) && sfx::ReadHeader(record.data(), record.size(), g.header);
}

// "HKCU\key\value" or "HKLM\key\value" names a registry value that holds the folder.
bool RegistryFolder(const std::wstring& where, std::wstring& folder) {
  // Both short and long root names are recognized, compared without case.
  static const struct {
    const wchar_t* prefix;
    HKEY root;
  } kRoots[] = {{L"HKCU\\", HKEY_CURRENT_USER},
                {L"HKEY_CURRENT_USER\\", HKEY_CURRENT_USER},
                {L"HKLM\\", HKEY_LOCAL_MACHINE},
                {L"HKEY_LOCAL_MACHINE\\", HKEY_LOCAL_MACHINE}};
  for (const auto& r : kRoots) {
    const std::size_t len = wcslen(r.prefix);
    // where must be longer than the prefix, so "HKCU\" alone is not a registry path.
    if (where.size() <= len || _wcsnicmp(where.c_str(), r.prefix, len) != 0) continue;
    const std::size_t cut = where.find_last_of(L'\\');
    // The last backslash splits key from value: "HKCU\Software\X\Dir" reads value "Dir" of key
    // "Software\X", and "HKCU\Dir" reads "Dir" with an empty key.
    const std::wstring key = where.substr(len, cut > len ? cut - len : 0), value = where.substr(cut + 1);
    wchar_t data[MAX_PATH * 2] = {};
    // size leaves room for a final zero, and RRF_NOEXPAND keeps %variables% so that Expand decides
    // about them.
    DWORD size = sizeof data - sizeof(wchar_t), type = 0;
    // RegGetValue opens and closes the key itself and ends the text with a zero.
    if (RegGetValueW(r.root, key.c_str(), value.c_str(), RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND, &type,
                     data, &size) != ERROR_SUCCESS ||
        !data[0])
      return false;
    folder = data;
    return true;
  }
  return false;
}

// When the default folder text looks like a registry path ("HK..." with a backslash) but cannot be
// read, the RegFailPath text is used instead. An empty result means the program's own folder, and
// a relative one goes under it: "Setup" beside "C:\dl\x.exe" becomes "C:\dl\Setup".
std::wstring DefaultFolder() {
  std::wstring folder = Expand(g.texts[sfx::stDefaultDir]);
  // RegistryFolder writes folder only on success, so after a failure the text is still there for
  // the checks below.
  if (RegistryFolder(folder, folder)) return Expand(folder);
  if (folder.size() > 2 && _wcsnicmp(folder.c_str(), L"HK", 2) == 0 && folder.find(L'\\') != std::wstring::npos)
    folder = Expand(g.texts[sfx::stRegFailPath]);
  if (folder.empty()) return FolderOf(g.self);
  // A relative folder lies beside the program.
  if (folder[0] != L'\\' && (folder.size() < 2 || folder[1] != L':')) folder = FolderOf(g.self) + folder;
  return folder;
}

int Ask(const std::wstring& text, UINT style) {
  // MB_TASKMODAL disables the program's windows while the box is up, even when g.dialog is null.
  return MessageBoxW(g.dialog, text.c_str(), g.caption.c_str(), style | MB_TASKMODAL);
}

// Keeps the window alive while extracting; false when the user stopped.
bool Pump() {
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    // A WM_QUIT taken here is posted again so the outer loop still sees it, and the extraction is
    // told to stop.
    if (msg.message == WM_QUIT) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      g.stop = true;
      break;
    }
    // Messages go through IsDialogMessage so keyboard navigation and the Stop button work while
    // extracting.
    if (!g.dialog || !IsDialogMessageW(g.dialog, &msg)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }
  return !g.stop;
}

INT_PTR CALLBACK PasswordProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
  // answer points at the caller's string: it brings the entry name in and takes the password out,
  // and it is cleared so that Cancel returns it empty.
  static std::wstring* answer;
  switch (msg) {
    case WM_INITDIALOG:
      answer = reinterpret_cast<std::wstring*>(lp);
      SetDlgItemTextW(dlg, IDC_SFX_PWNAME, (L"Password for " + *answer + L":").c_str());
      answer->clear();
      return TRUE;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK) {
        wchar_t text[256] = {};
        GetDlgItemTextW(dlg, IDC_SFX_PASSWORD, text, 256);
        *answer = text;
        // The local buffer holding the password is wiped; the returned string keeps its copy.
        SecureZeroMemory(text, sizeof text);
      }
      if (LOWORD(wp) == IDOK || LOWORD(wp) == IDCANCEL) EndDialog(dlg, LOWORD(wp));
      return TRUE;
  }
  return FALSE;
}

bool AskDisk(int volume, int total) {
  // Unattended runs never wait for a disk. The drive named is the program's path up to its first
  // backslash, such as "A:\".
  if (g.unattended) return false;
  const std::wstring drive = g.self.substr(0, g.self.find(L'\\') + 1);
  return Ask(L"Please insert disk " + Number(volume) + L" of " + Number(total) + L" in drive " + drive + L".",
             MB_OKCANCEL | MB_ICONINFORMATION) == IDOK;
}

// With soAskFiles the user picks the files to extract from a list, unless soForceHideFiles
// keeps that list from ever showing.
bool FilesOffered() { return (g.header.Options & sfx::soAskFiles) && !(g.header.Options & sfx::soForceHideFiles); }

// Extracts the archive, or, given list, only tells list each entry's name.
void RunExtraction(void (*list)(const std::wstring& name) = nullptr) {
  // keepAll and replaceAll last for one call, so a Shift answer holds for the rest of that
  // extraction.
  sfx::TSfxJob job;
  job.List = list;
  job.Archive = g.self;
  // The listbox row at the entry's directory index is asked whether it is selected.
  if (g.files)
    job.Chosen = [](int index) { return SendMessageW(g.files, LB_GETSEL, static_cast<WPARAM>(index), 0) > 0; };
  job.Target = g.folder;
  job.Overwrite = g.overwrite;
  job.EmptyDirs = (g.header.Options & sfx::soCreateEmptyDirs) != 0;
  bool keepAll = false, replaceAll = false;
  job.AskOverwrite = [&](const std::wstring& path) {
    if (g.unattended || keepAll) return 1;
    if (replaceAll) return 0;
    // Yes replaces, No keeps; with Shift held the answer holds for the files that follow.
    const int answer = Ask(path + L"\n\nThis file exists already. Replace it?\n(Hold Shift to answer for all files.)",
                           MB_YESNOCANCEL | MB_ICONQUESTION);
    // Shift is read after the box returns, so it must still be held when the box is answered.
    const bool all = GetKeyState(VK_SHIFT) < 0;
    if (answer == IDCANCEL) return 2;
    // Example: Shift held with No sets keepAll, and every later existing file is kept without
    // asking.
    if (all) (answer == IDYES ? replaceAll : keepAll) = true;
    return answer == IDYES ? 0 : 1;
  };
  std::wstring lastPassword;
  job.AskPassword = [&](const std::wstring& name) {
    // An empty answer ends the password tries for that entry.
    if (g.unattended) return std::wstring();
    std::wstring answer = name;
    if (DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SFX_PASSWORD), g.dialog, PasswordProc,
                        reinterpret_cast<LPARAM>(&answer)) != IDOK)
      return std::wstring();
    return answer;
  };
  job.AskDisk = AskDisk;
  job.Progress = [](int index, int count, const std::wstring& name) {
    // Only calls made before an entry (index >= 0) update the status line; every call pumps
    // messages unless the run is unattended.
    if (g.dialog && index >= 0)
      SetDlgItemTextW(g.dialog, IDC_SFX_STATUS, (Number(index + 1) + L" of " + Number(count) + L": " + name).c_str());
    return g.unattended || Pump();
  };
  // A listing run reads only the directory and leaves g.result, busy and extracted untouched.
  if (list) {
    sfx::Extract(job);
    return;
  }
  g.busy = true;
  g.result = sfx::Extract(job);
  g.busy = false;
  g.extracted = true;
}

// The chosen folder goes into the folder box, and the shell's item list is freed with
// CoTaskMemFree.
void Browse(HWND dlg) {
  BROWSEINFOW bi{};
  bi.hwndOwner = dlg;
  bi.lpszTitle = L"Extract the files to:";
  bi.ulFlags = BIF_RETURNONLYFSDIRS;
  if (LPITEMIDLIST item = SHBrowseForFolderW(&bi)) {
    wchar_t path[MAX_PATH];
    if (SHGetPathFromIDListW(item, path)) SetDlgItemTextW(dlg, IDC_SFX_FOLDER, path);
    CoTaskMemFree(item);
  }
}

// The controls ShowFiles moves when the list opens or closes.
constexpr int kBelowFiles[] = {IDC_SFX_STATUS, IDC_SFX_SHOWFILES, IDOK, IDCANCEL};

// Shows or hides the file list with its label: what lies below it moves down or up by the height
// the template gives the list (84 dialog units), and the dialog grows or shrinks as much.
void ShowFiles(HWND dlg, bool show) {
  HWND list = GetDlgItem(dlg, IDC_SFX_FILES);
  // The list's current visibility is read from its style, so a repeated call moves nothing.
  const bool shown = (GetWindowLongW(list, GWL_STYLE) & WS_VISIBLE) != 0;
  if (shown != show) {
    RECT block{0, 0, 0, 84};
    // MapDialogRect turns the 84 dialog units into pixels for this dialog's font.
    MapDialogRect(dlg, &block);
    const int dy = show ? block.bottom : -block.bottom;
    for (int id : kBelowFiles) {
      HWND control = GetDlgItem(dlg, id);
      RECT r;
      GetWindowRect(control, &r);
      // Screen rectangles are mapped to the dialog's client coordinates before the controls are
      // moved.
      MapWindowPoints(nullptr, dlg, reinterpret_cast<POINT*>(&r), 2);
      SetWindowPos(control, nullptr, r.left, r.top + dy, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    }
    RECT window;
    GetWindowRect(dlg, &window);
    SetWindowPos(dlg, nullptr, 0, 0, window.right - window.left, window.bottom - window.top + dy,
                 SWP_NOMOVE | SWP_NOZORDER);
  }
  ShowWindow(list, show ? SW_SHOW : SW_HIDE);
  ShowWindow(GetDlgItem(dlg, IDC_SFX_FILESLABEL), show ? SW_SHOW : SW_HIDE);
  // The Show files button appears only while the list is hidden and files can be chosen.
  ShowWindow(GetDlgItem(dlg, IDC_SFX_SHOWFILES), !show && FilesOffered() ? SW_SHOW : SW_HIDE);
}

void StartFromDialog(HWND dlg) {
  wchar_t text[MAX_PATH * 2] = {};
  GetDlgItemTextW(dlg, IDC_SFX_FOLDER, text, MAX_PATH * 2);
  g.folder = text;
  // An empty folder box does nothing, and the dialog stays open.
  if (g.folder.empty()) return;
  // An archive that could not be listed is not asked about: the extraction says what is wrong.
  HWND list = GetDlgItem(dlg, IDC_SFX_FILES);
  if (FilesOffered() && SendMessageW(list, LB_GETCOUNT, 0, 0) > 0) {
    // With no row selected nothing starts, and the dialog stays open for another choice.
    if (SendMessageW(list, LB_GETSELCOUNT, 0, 0) <= 0) {
      Ask(L"Choose at least one file to extract.", MB_OK | MB_ICONINFORMATION);
      return;
    }
    // g.files makes RunExtraction pass the list's selection as Chosen.
    g.files = list;
  }
  g.overwrite = IsDlgButtonChecked(dlg, IDC_SFX_OVR_ALWAYS)  ? sfx::kOvrAlways
                : IsDlgButtonChecked(dlg, IDC_SFX_OVR_NEVER) ? sfx::kOvrNever
                                                             : sfx::kOvrConfirm;
  if (g.header.Options & sfx::soAskCmdLine) g.runCommand = IsDlgButtonChecked(dlg, IDC_SFX_RUN) == BST_CHECKED;
  // Tables rather than brace lists, which the compiler keeps among the writable data.
  static constexpr int kInputs[] = {IDC_SFX_FOLDER,    IDC_SFX_BROWSE,      IDC_SFX_OVR_ALWAYS,
                                    IDC_SFX_OVR_NEVER, IDC_SFX_OVR_CONFIRM, IDC_SFX_RUN,
                                    IDC_SFX_SHOWFILES, IDC_SFX_FILES,       IDOK};
  // Inputs stay disabled while the extraction runs inside this call, with Pump keeping the dialog
  // responsive.
  for (int id : kInputs) EnableWindow(GetDlgItem(dlg, id), FALSE);
  const bool canStop = (g.header.Options & sfx::soCanBeCancelled) != 0;
  SetDlgItemTextW(dlg, IDCANCEL, L"Stop");
  // Cancel becomes Stop and is enabled only with soCanBeCancelled.
  EnableWindow(GetDlgItem(dlg, IDCANCEL), canStop);
  RunExtraction();
  // The dialog ends with IDOK after extracting, whatever the result; Main then sees g.extracted
  // and goes on to Finish.
  EndDialog(dlg, IDOK);
}

constexpr int kOverwriteBox[] = {IDC_SFX_OVRGROUP, IDC_SFX_OVR_ALWAYS, IDC_SFX_OVR_NEVER, IDC_SFX_OVR_CONFIRM};

INT_PTR CALLBACK MainProc(HWND dlg, UINT msg, WPARAM wp, LPARAM) {
  switch (msg) {
    case WM_INITDIALOG: {
      // g.dialog is set first, so the list callback below and any message boxes find the dialog.
      g.dialog = dlg;
      SetWindowTextW(dlg, g.caption.c_str());
      SetDlgItemTextW(dlg, IDC_SFX_FOLDER, g.folder.c_str());
      const int ovr = g.overwrite == sfx::kOvrAlways  ? IDC_SFX_OVR_ALWAYS
                      : g.overwrite == sfx::kOvrNever ? IDC_SFX_OVR_NEVER
                                                      : IDC_SFX_OVR_CONFIRM;
      CheckRadioButton(dlg, IDC_SFX_OVR_ALWAYS, IDC_SFX_OVR_CONFIRM, ovr);
      if (g.header.Options & sfx::soHideOverWriteBox)
        for (int id : kOverwriteBox) ShowWindow(GetDlgItem(dlg, id), SW_HIDE);
      const std::wstring& command = g.texts[sfx::stCommandLine];
      if ((g.header.Options & sfx::soAskCmdLine) && !command.empty()) {
        SetDlgItemTextW(dlg, IDC_SFX_RUN, (L"&Run afterwards: " + Expand(command)).c_str());
        CheckDlgButton(dlg, IDC_SFX_RUN, BST_CHECKED);
      } else {
        ShowWindow(GetDlgItem(dlg, IDC_SFX_RUN), SW_HIDE);
      }
      // The list is filled by a listing run over the archive, and then every row is selected
      // (index -1 means all rows).
      if (FilesOffered()) {
        RunExtraction([](const std::wstring& name) {
          SendMessageW(GetDlgItem(g.dialog, IDC_SFX_FILES), LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(name.c_str()));
        });
        SendMessageW(GetDlgItem(dlg, IDC_SFX_FILES), LB_SETSEL, TRUE, -1);
      }
      ShowFiles(dlg, FilesOffered() && !(g.header.Options & sfx::soInitiallyHideFiles));
      return TRUE;
    }
    case WM_COMMAND:
      switch (LOWORD(wp)) {
        case IDOK:
          if (!g.busy) StartFromDialog(dlg);
          return TRUE;
        case IDCANCEL:
          // During extraction Cancel asks Pump to stop, and it is only enabled then with
          // soCanBeCancelled.
          if (g.busy)
            g.stop = true;
          else
            EndDialog(dlg, IDCANCEL);
          return TRUE;
        case IDC_SFX_BROWSE:
          Browse(dlg);
          return TRUE;
        case IDC_SFX_SHOWFILES:
          ShowFiles(dlg, true);
          SetFocus(GetDlgItem(dlg, IDC_SFX_FILES));
          return TRUE;
      }
      break;
    case WM_CLOSE:
      // Closing during extraction stops it only with soCanBeCancelled; otherwise the close is
      // ignored until the extraction ends.
      if (g.busy)
        g.stop = (g.header.Options & sfx::soCanBeCancelled) != 0;
      else
        EndDialog(dlg, IDCANCEL);
      return TRUE;
  }
  return FALSE;
}

// The command line runs in the target folder; a program named without a folder that was
// extracted there is started from there.
bool RunCommand() {
  // Example: "setup.exe /q" with folder "D:\t\" and an extracted D:\t\setup.exe becomes
  // "D:\t\setup.exe" in quotes followed by " /q".
  std::wstring command = Expand(g.texts[sfx::stCommandLine]);
  std::wstring folder = g.folder;
  if (folder.back() != L'\\') folder += L'\\';
  const bool quoted = command[0] == L'"';
  const std::size_t end = quoted ? command.find(L'"', 1) : command.find(L' ');
  const std::wstring program =
      quoted ? command.substr(1, end == std::wstring::npos ? std::wstring::npos : end - 1) : command.substr(0, end);
  // rest skips the closing quote of a quoted program, so the arguments keep their leading space.
  const std::size_t rest = end == std::wstring::npos ? command.size() : end + (quoted ? 1 : 0);
  const bool relative = program.find(L':') == std::wstring::npos && program[0] != L'\\';
  if (relative && GetFileAttributesW((folder + program).c_str()) != INVALID_FILE_ATTRIBUTES)
    command = L"\"" + folder + program + L"\"" + command.substr(rest);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // The process runs with the target folder as its working folder; its handles are closed at once,
  // and it is not waited for.
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &si, &pi))
    return false;
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

// Turns the result into a report and an exit code: no archive, stopped, or done with or without
// failures. At most ten failures are listed.
int Finish() {
  const sfx::TSfxResult& r = g.result;
  if (r.NoArchive) {
    if (!g.unattended) Ask(L"The archive in this program cannot be read; it may be damaged.", MB_OK | MB_ICONERROR);
    return ecNoArchive;
  }
  std::wstring report = Number(r.Extracted) + L" file(s) extracted to " + g.folder + L".";
  if (r.Kept) report += L"\n" + Number(r.Kept) + L" existing file(s) kept.";
  if (!r.Failed.empty()) {
    report += L"\n\nNot extracted:";
    for (std::size_t i = 0; i < r.Failed.size() && i < 10; ++i) report += L"\n" + r.Failed[i];
    if (r.Failed.size() > 10) report += L"\n...";
  }
  if (r.Stopped) {
    if (!g.unattended) Ask(L"Extraction stopped.\n" + report, MB_OK | MB_ICONWARNING);
    return ecStopped;
  }
  // soSuccessAlways lets the command run despite failures, while the exit code still reports them.
  const bool good = r.Failed.empty() || (g.header.Options & sfx::soSuccessAlways);
  // The report shows when something failed, and otherwise unless soNoSuccessMsg.
  if (!g.unattended && (!r.Failed.empty() || !(g.header.Options & sfx::soNoSuccessMsg)))
    Ask(report, MB_OK | (r.Failed.empty() ? MB_ICONINFORMATION : MB_ICONWARNING));
  // The command runs only after a good result and when it was not declined; a failed start is
  // reported unless the run is unattended.
  if (good && g.runCommand && !g.texts[sfx::stCommandLine].empty() && !RunCommand() && !g.unattended)
    Ask(L"The command cannot be run:\n" + Expand(g.texts[sfx::stCommandLine]), MB_OK | MB_ICONERROR);
  return r.Failed.empty() ? ecDone : ecSomeFailed;
}

int Main() {
  std::wstring folder;
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  // An argv[1] of "/auto" makes the run unattended, and argv[2], when given, is the target folder.
  if (argv && argc >= 2 && _wcsicmp(argv[1], L"/auto") == 0) {
    g.unattended = true;
    if (argc >= 3) folder = argv[2];
    // "C:\x\" on a command line reads as C:\x" (the backslash escapes the quote).
    while (!folder.empty() && folder.back() == L'"') folder.pop_back();
  }
  if (argv) LocalFree(argv);
  if (!ReadOwnHeader()) {
    if (!g.unattended)
      MessageBoxW(nullptr, L"This program carries no archive to extract.", L"Self-extracting archive",
                  MB_OK | MB_ICONERROR);
    return ecNoArchive;
  }
  // Kind 0 is no text kind, so widening starts at 1.
  for (int i = 1; i < sfx::stCount; ++i) g.texts[i] = Widen(g.header.Texts[i]);
  const std::wstring name = g.self.substr(g.self.find_last_of(L'\\') + 1);
  g.caption = g.texts[sfx::stCaption].empty() ? name : g.texts[sfx::stCaption];
  // An overwrite value other than the three known modes is treated as kOvrConfirm.
  g.overwrite = g.header.Overwrite == sfx::kOvrAlways  ? sfx::kOvrAlways
                : g.header.Overwrite == sfx::kOvrNever ? sfx::kOvrNever
                                                       : sfx::kOvrConfirm;
  g.folder = DefaultFolder();

  // A folder given on the command line overrides the default.
  if (!folder.empty()) g.folder = folder;

  if (!g.unattended) {
    if (!g.texts[sfx::stMessage].empty()) {
      // MessageStyle 0 means an information box with OK; with other styles, Cancel or No ends the
      // run with ecStopped.
      const int answer =
          Ask(g.texts[sfx::stMessage], g.header.MessageStyle ? g.header.MessageStyle : MB_OK | MB_ICONINFORMATION);
      if (answer == IDCANCEL || answer == IDNO) return ecStopped;
    }
    // soAutoRun skips the dialog, but with soCheckAutoRunFileName only when the program's file
    // name starts with '!'.
    const bool autoRun =
        (g.header.Options & sfx::soAutoRun) && (!(g.header.Options & sfx::soCheckAutoRunFileName) || name[0] == L'!');
    if (!autoRun &&
        DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SFX_MAIN), nullptr, MainProc, 0) != IDOK)
      return ecStopped;
  }
  // Unattended and autorun starts extract here; after the dialog the extraction has already
  // happened.
  if (!g.extracted) RunExtraction();
  // Finish's boxes then have no owner, because the dialog is gone.
  g.dialog = nullptr;
  return Finish();
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) { return Main(); }
