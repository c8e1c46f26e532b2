/*
 * Hands the report to the mail program registered for mailto links. Every recipient is checked
 * first, then the registered command is filled in by BuildMailtoCommand and started as a new
 * process. The started program is brought to the front and waited for, but only up to waitMs, so a
 * mail window left open for the user does not hold up the delivery.
 */
#include "crash/report/transport/EMailto.h"

#include <windows.h>

#include <vector>

#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/system/EWindows.h"
#include "crash/report/transport/EDelivery.h"
#include "crash/report/transport/EMailText.h"
#include "crash/report/transport/EMailtoText.h"
#include "rtl/Handles.h"
#include "rtl/SysError.h"

namespace {

// CreateProcess takes at most 32767 characters with the final zero.
constexpr std::size_t kMaxCommandLine = 32766;
// Up to this long for the new program to be ready for input before its window is looked for.
constexpr DWORD kInputIdleWaitMs = 10000;
constexpr DWORD kWindowShowWaitMs = 2000;
constexpr const char* kShortenedNote = "\r\n\r\n[The report was shortened to fit the command line.]";

}  // namespace

bool SendMailtoMail(const std::string& addresses, const std::string& subject, const std::string& message,
                    const std::string& reportText, std::uint32_t waitMs) {
  for (const std::string& address : SplitMailAddresses(addresses)) {
    if (!IsAcceptableMailAddress(address)) {
      InternalWarning(eeEmailShellError, "Invalid recipient address: \"" + address + "\".");
      return false;
    }
  }
  std::string command;
  // The default value of this key is the command; each "%1" in it receives the mailto text.
  ReadRegistryString(HKEY_CLASSES_ROOT, "mailto\\shell\\open\\command", "", command);
  command = BuildMailtoCommand(ExpandPercentVariables(command), addresses, ExpandPercentVariables(subject),
                               ExpandPercentVariables(message) + "\r\n\r\n\r\n" + reportText, kShortenedNote,
                               kMaxCommandLine);

  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWMAXIMIZED;
  PROCESS_INFORMATION started{};
  // CreateProcessA may write into its command line, so it gets a writable, zero-ended copy instead
  // of the string's own buffer.
  std::vector<char> commandLine(command.begin(), command.end());
  commandLine.push_back('\0');
  if (!CreateProcessA(nullptr, commandLine.data(), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, nullptr,
                      &startup, &started)) {
    InternalWarning(eeEmailShellError, SysErrorMessage(GetLastError()));
    return false;
  }
  const TKernelHandle process(started.hProcess);
  const TKernelHandle thread(started.hThread);

  WaitForInputIdle(process.Get(), kInputIdleWaitMs);
  // The process handle is signalled only when the program ends, so this is a pause of up to two
  // seconds for its window to appear, cut short if the program has already ended.
  WaitForSingleObject(process.Get(), kWindowShowWaitMs);
  if (HWND window = FindProcessMainWindow(started.dwProcessId))
    SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);

  // A mail program that stays open for the user to write has taken the mail all the same; the
  // delivery must not wait for it for ever.
  const DWORD waited = WaitForSingleObject(process.Get(), waitMs);
  if (waited == WAIT_TIMEOUT) return true;
  DWORD exitCode = 0;
  // True only when the program has ended within waitMs and its exit code could be read; a failed
  // wait gives false.
  return waited == WAIT_OBJECT_0 && GetExitCodeProcess(process.Get(), &exitCode);
}
