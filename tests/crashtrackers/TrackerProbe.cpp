// Files one report on a web bug tracker and tells what happened, for check_trackers.py:
//
//   tracker_probe PARAMETERS_FILE
//
// The file holds "Key=Value" lines in code page 1252 ("\r", "\n" and "\\" escaped): Tracker
// (mantis, bugzilla or fogbugz), Url, Proxy, Version, Attachment, AssignTo, Category, Project,
// User, Password, ExceptionID, ExceptionMessage, ExceptionClass, and Field once per custom
// field, in order. Every progress step goes to standard output as "progress STEP VALUE", the last
// answer's error as "error CODE TEXT"; the exit code is the tracker's result.
//
// With "Delivery=TEMP_FOLDER" the report goes the whole way of a delivery instead: options with
// the tracker's web mode and the SendSwitches given (the send dialog, the result box), the
// attachment packed into the report archive in TEMP_FOLDER, the Field entries added by a handler
// of the custom-web-fields request, TrialId and ReproduceText as the options' own;
// "Unreadable=FILE" is a file of the report (after the Attachment, when there is one) that the
// probe holds open for writing. Every message box is answered and its text written as "box TEXT";
// then "sent 0|1", "closed-shown 0|1" and "warning CODE TEXT" (line breaks as "\n").
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include "crash/capture/handler/ECore.h"
#include "crash/capture/handler/EEvents.h"
#include "crash/capture/handler/EInternalError.h"
#include "crash/report/transport/EDelivery.h"
#include "crash/report/delivery/ESendReport.h"
#include "crash/report/transport/ETrackers.h"
#include "tests/support/Dialogs.h"

namespace {

class TRecordingConnection : public THTTPConnectionBase {
public:
  using THTTPConnectionBase::THTTPConnectionBase;
  void NotifyProgress(int step, int value) override {
    std::printf("progress %d %d\n", step, value);
    std::fflush(stdout);
  }
};

std::string Unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      out += next == 'r' ? '\r' : next == 'n' ? '\n' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\r' ? std::string("\\r") : c == '\n' ? std::string("\\n") : std::string(1, c);
  return out;
}

constexpr int kMessageBoxText = 0xFFFF;

int Deliver(std::map<std::string, std::string>& values, const std::vector<std::string>& fields) {
  // The program's handler adds the custom fields, as a program would.
  const auto handler = std::make_shared<TDazideRudEvents>();
  handler->OnCustomWebFieldsRequest = [&](const TVidedoExceptionRecord&, TStringList& list) {
    for (const std::string& field : fields) list.Add(field);
  };
  DazideRudHandlers().Add(handler);
  const std::map<std::string, std::uint8_t> kModes = {{"bugzilla", 4}, {"fogbugz", 5}, {"mantis", 6}};
  TVidedoModuleOptions options{""};
  options.Set(&TVidedoOptionsData::MailDeliveryMode, std::uint8_t{0});
  options.Set(&TVidedoOptionsData::WebDeliveryMode, kModes.at(values["Tracker"]));
  options.Set(&TVidedoOptionsData::WebUrl, values["Url"]);
  options.Set(&TVidedoOptionsData::WebPortNumber, std::uint32_t{0});
  options.Set(&TVidedoOptionsData::ProxyUrl, values["Proxy"]);
  options.Set(&TVidedoOptionsData::TrackerLogin, values["User"]);
  options.Set(&TVidedoOptionsData::TrackerLoginPassword, values["Password"]);
  options.Set(&TVidedoOptionsData::TrackerProject, values["Project"]);
  options.Set(&TVidedoOptionsData::TrackerCategory, values["Category"]);
  options.Set(&TVidedoOptionsData::TrackerAssignee, values["AssignTo"]);
  options.Set(&TVidedoOptionsData::TrackerTrialId, values["TrialId"]);
  options.Set(&TVidedoOptionsData::ReproduceText, values["ReproduceText"]);
  options.Set(&TVidedoOptionsData::SendSwitches, static_cast<std::uint16_t>(std::stoi(values["SendSwitches"])));
  options.Set(&TVidedoOptionsData::BehaviourSwitches, std::uint16_t{0});
  options.Set(&TVidedoOptionsData::AppendToLog, false);
  options.Set(&TVidedoOptionsData::ZipArchivePassword, std::string());
  TReportDelivery delivery;
  delivery.Options = &options;
  delivery.ReportText = "Report text";
  delivery.ExceptionID = values["ExceptionID"];
  delivery.ExceptionClass = values["ExceptionClass"];
  delivery.ExceptionMessage = values["ExceptionMessage"];
  delivery.Attachments.TempFolder = values["Delivery"];
  delivery.Attachments.AttachedFileList = values["Attachment"];
  // A file of the report that the program holds open for writing, which cannot be read.
  HANDLE held = INVALID_HANDLE_VALUE;
  if (const std::string& unreadable = values["Unreadable"]; !unreadable.empty()) {
    held = CreateFileA(unreadable.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, 0, nullptr);
    DWORD written = 0;
    WriteFile(held, "held", 4, &written, nullptr);
    std::string& files = delivery.Attachments.AttachedFileList;
    files = files.empty() ? unreadable : files + ";" + unreadable;
  }

  const std::string caption = options.GetCustomizedText(0);
  // A failed post's warning is printed below, not shown.
  ShowInternalWarnings(false);
  std::atomic<bool> done{false};
  std::thread answerer([&] {
    while (!done) {
      const HWND box = testsupport::WaitForDialog(200, 0, caption.c_str());
      if (!box) continue;
      char text[1024] = "";
      GetDlgItemTextA(box, kMessageBoxText, text, sizeof text);
      std::printf("box %s\n", Escape(text).c_str());
      std::fflush(stdout);
      PostMessageA(box, WM_COMMAND, IDOK, 0);
      testsupport::WaitUntilGone(box, 5000);
    }
  });
  const bool sent = SendBugReport(delivery);
  done = true;
  answerer.join();
  if (held != INVALID_HANDLE_VALUE) CloseHandle(held);
  DazideRudHandlers().Remove(handler);
  const TDeliveryState& state = DeliveryState();
  std::printf("sent %d\nclosed-shown %d\nwarning %d %s\n", sent ? 1 : 0, state.BugClosedShown ? 1 : 0,
              static_cast<int>(LastInternalWarningCode()), Escape(LastInternalWarningText()).c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 100;
  std::ifstream file(argv[1], std::ios::binary);
  std::map<std::string, std::string> values;
  TTrackerReport report;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos) continue;
    const std::string key = line.substr(0, equals);
    const std::string value = Unescape(line.substr(equals + 1));
    if (key == "Field")
      report.Fields.push_back(value);
    else
      values[key] = value;
  }
  if (!values["Delivery"].empty()) return Deliver(values, report.Fields);
  report.Site = ParseHttpUrl(values["Url"]);
  report.Proxy = ProxyAddress(values["Proxy"], 0, "", "");
  report.Version = values["Version"];
  report.Attachment = values["Attachment"];
  report.AssignTo = values["AssignTo"];
  report.Category = values["Category"];
  report.Project = values["Project"];
  report.User = values["User"];
  report.Password = values["Password"];
  report.ExceptionID = values["ExceptionID"];
  report.ExceptionMessage = values["ExceptionMessage"];
  report.ExceptionClass = values["ExceptionClass"];
  const std::map<std::string, THTTPSendReportClass> kSenders = {
      {"mantis", CreateSendReport<THTTPMantisSendReport>},
      {"bugzilla", CreateSendReport<THTTPBugzillaSendReport>},
      {"fogbugz", CreateSendReport<THTTPFogBugzSendReport>},
  };
  const auto sender = kSenders.find(values["Tracker"]);
  if (sender == kSenders.end()) return 100;
  THTTPResponse response;
  const TTrackerResult result =
      SendReportToTracker(CreateHTTPConnection<TRecordingConnection>, sender->second, report, response);
  std::printf("error %d %s\n", static_cast<int>(response.LastErrorCode), response.LastErrorText.c_str());
  return result;
}
