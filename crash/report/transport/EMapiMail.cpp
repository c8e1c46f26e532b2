/*
 * Sends the report through Simple MAPI. The client's library is found from the registry (current
 * user first, then the machine, else mapi32.dll), its three functions are looked up, and a session
 * is opened that TMapiSession logs off on every way out. The recipients and files then become MAPI
 * descriptors whose text pointers point into local strings, and MAPISendMail sends them. A user
 * cancel counts as success with the cancel flag set.
 */
#include "crash/report/transport/EMapiMail.h"

// mapi.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <mapi.h>
// clang-format on

#include "crash/capture/base/EStrUtils.h"
#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/base/ETextFormat.h"
#include "crash/capture/system/EWindows.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/report/transport/EDelivery.h"
#include "crash/report/transport/EMailText.h"
#include "rtl/Files.h"
#include "rtl/Handles.h"
#include "rtl/StrUtils.h"

namespace {

constexpr std::size_t kMaxRecipientText = 256;
constexpr const char* kClientsKey = "SOFTWARE\\Clients\\Mail";

// The DLLPath of the default mail client named under the root; "" when none.
std::string ClientLibrary(HKEY root) {
  std::string client, path;
  // An empty client name leaves path empty, so the caller goes on to the next root.
  if (ReadRegistryString(root, kClientsKey, "", client) && !client.empty())
    ReadRegistryString(root, std::string(kClientsKey) + "\\" + client, "DLLPath", path);
  return path;
}

template <typename F>
F Function(HMODULE library, const char* name) {
  // GetProcAddress gives a generic function pointer; the detour through void* turns it into the
  // wanted signature. A missing export gives a null pointer.
  return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(library, name)));
}

// The program's main window, when the mail is sent from the main thread: a window of another
// thread must not become the parent of the client's dialogs.
ULONG_PTR ParentWindow() {
  if (GetCurrentThreadId() != Facility().MainThreadID) return 0;
  return reinterpret_cast<ULONG_PTR>(FindProcessMainWindow(GetCurrentProcessId()));
}

bool Fail(const char* text) {
  InternalWarning(eeEmailMAPIError, text);
  return false;
}

// Owns the session: logged off again however the sending ends.
class TMapiSession {
public:
  TMapiSession(LPMAPILOGOFF logoff, LHANDLE session, ULONG_PTR parent)
      : logoff_(logoff), session_(session), parent_(parent) {}
  TMapiSession(const TMapiSession&) = delete;
  TMapiSession& operator=(const TMapiSession&) = delete;
  // The logoff gets the same parent window as the logon.
  ~TMapiSession() { logoff_(session_, parent_, 0, 0); }
  LHANDLE Get() const { return session_; }

private:
  LPMAPILOGOFF logoff_;
  LHANDLE session_;
  ULONG_PTR parent_;
};

}  // namespace

bool SendMAPIMail(const std::string& addresses, const std::string& subject, const std::string& body,
                  const std::vector<std::string>& attachments, const std::vector<std::string>& extraFiles,
                  bool showDialog) {
  // Reset first, so a cancel from an earlier sending is not taken for this one.
  DeliveryState().MailCancelled = false;
  const std::vector<std::string> recipients = SplitMailAddresses(addresses);
  // Every address is checked before any library is loaded; one bad or over-long address fails the
  // whole sending.
  for (const std::string& address : recipients)
    if (!IsAcceptableMailAddress(address) || address.size() > kMaxRecipientText)
      return Fail("Cannot send the MAPI message.");

  std::string path = ClientLibrary(HKEY_CURRENT_USER);
  if (path.empty()) path = ClientLibrary(HKEY_LOCAL_MACHINE);
  TOwnedHandle<TModuleHandleTraits> library(path.empty() ? nullptr
                                                         : LoadLibraryA(ExpandPercentVariables(path).c_str()));
  if (!library) library.Reset(LoadLibraryA("mapi32.dll"));
  if (!library) return Fail("Cannot open the MAPI dll.");

  const auto logon = Function<LPMAPILOGON>(library.Get(), "MAPILogon");
  const auto logoff = Function<LPMAPILOGOFF>(library.Get(), "MAPILogoff");
  const auto sendMail = Function<LPMAPISENDMAIL>(library.Get(), "MAPISendMail");
  if (!logon || !logoff || !sendMail) return Fail("Cannot found the MAPI functions.");

  const ULONG_PTR parent = ParentWindow();
  LHANDLE handle = 0;
  if (logon(parent, nullptr, nullptr, MAPI_LOGON_UI, 0, &handle) != SUCCESS_SUCCESS)
    return Fail("Cannot LogOn into the MAPI service.");
  // Declared after library, the session is destroyed first, so MAPILogoff runs while its library
  // is still loaded.
  const TMapiSession session(logoff, handle, parent);

  // Every text the descriptors point at lives here until the call is over.
  std::vector<std::string> paths, names;
  // The extra files come first. Empty names and missing files are skipped, and files beyond
  // kMaxMapiFiles are dropped.
  for (const std::vector<std::string>* list : {&extraFiles, &attachments})
    for (const std::string& entry : *list) {
      const std::string fileName = Trim(entry);
      if (fileName.empty() || !FileExists(fileName) || paths.size() == kMaxMapiFiles) continue;
      paths.push_back(fileName);
      names.push_back(GetAttachmentName(fileName, DeliveryState().Attachments));
    }
  // The descriptors point into paths and names, which are not changed after this, so the pointers
  // stay valid through the call.
  std::vector<MapiFileDesc> files(paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    files[i].nPosition = 0xFFFFFFFF;
    files[i].lpszPathName = paths[i].data();
    files[i].lpszFileName = names[i].data();
  }
  std::vector<std::string> recipientAddresses;
  for (const std::string& address : recipients) recipientAddresses.push_back("SMTP:" + address);
  // A copy, because lpszName needs a writable char pointer. The name is the bare address, and the
  // address carries the "SMTP:" type.
  std::vector<std::string> recipientNames = recipients;
  std::vector<MapiRecipDesc> recipientList(recipients.size());
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    recipientList[i].ulRecipClass = MAPI_TO;
    recipientList[i].lpszName = recipientNames[i].data();
    recipientList[i].lpszAddress = recipientAddresses[i].data();
  }
  // Only the subject has its control runs collapsed; the body keeps its line ends.
  std::string subjectText = CollapseControlChars(ExpandPercentVariables(subject));
  std::string noteText = ExpandPercentVariables(body);
  MapiMessage message{};
  message.lpszSubject = subjectText.data();
  message.lpszNoteText = noteText.data();
  message.nRecipCount = static_cast<ULONG>(recipientList.size());
  // Empty lists are passed as null pointers with a zero count.
  message.lpRecips = recipientList.empty() ? nullptr : recipientList.data();
  message.nFileCount = static_cast<ULONG>(files.size());
  message.lpFiles = files.empty() ? nullptr : files.data();

  // MAPI_LOGON_UI lets the client ask for a logon if it needs one; MAPI_DIALOG adds the client's
  // send dialog.
  const ULONG result =
      sendMail(session.Get(), parent, &message, showDialog ? MAPI_LOGON_UI | MAPI_DIALOG : MAPI_LOGON_UI, 0);
  if (result == MAPI_USER_ABORT) DeliveryState().MailCancelled = true;
  if (result == SUCCESS_SUCCESS || result == MAPI_USER_ABORT) return true;
  return Fail("Cannot send the MAPI message.");
}

bool SendMAPIMailWithFileList(const std::string& addresses, const std::string& subject, const std::string& body,
                              const std::string& fileNames, bool showDialog) {
  return SendMAPIMail(addresses, subject, body, SplitStringByChars(fileNames, ",;", false, false), {}, showDialog);
}
