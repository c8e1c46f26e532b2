// Files one report on a web bug tracker and tells what happened, for check_trackers.py:
//
//   tracker_probe PARAMETERS_FILE
//
// The file holds "Key=Value" lines in code page 1252 ("\r", "\n" and "\\" escaped): Tracker
// (mantis, bugzilla or fogbugz), Url, Proxy, Version, Attachment, AssignTo, Category, Project,
// User, Password, ExceptionID, ExceptionMessage, ExceptionClass, and Field once per custom
// field, in order. Every progress step goes to standard output as "progress STEP VALUE", the last
// answer's error as "error CODE TEXT"; the exit code is the tracker's result.
#include <cstdio>
#include <fstream>
#include <map>
#include <string>

#include "crash/report/ETrackers.h"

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
