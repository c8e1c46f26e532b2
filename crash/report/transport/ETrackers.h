#pragma once
// A report filed on a web bug tracker by driving the tracker's own pages: log in, look for a bug
// that already records the same exception, then file a new one with the report archive or
// update the one found.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crash/report/transport/EHttpConnection.h"

enum TTrackerResult : std::uint8_t {
  trSent,              // filed, updated, or left alone at its recurrence limit
  trBugClosed,         // the bug found is closed: nothing was changed
  trUnknownError,      // the connection failed before the dialogue
  trInvalidLogin,
  trInvalidSelection,  // the project (or the new-bug form) was refused
  trInvalidSearch,
  trInvalidInsert,
  trInvalidModify,
};

// The entries that end a report's fields: the trial id, OS type, OS build and reproduce text,
// which the trackers read by name and never post as fields of their own.
constexpr std::size_t kTrackerTrailingFields = 4;

// What a tracker is told of the report.
struct TTrackerReport {
  THttpAddress Site;
  THttpAddress Proxy;
  std::string Version;
  std::string Attachment;  // the report archive
  std::string AssignTo;
  std::string Category;
  std::string Project;
  std::string User;
  std::string Password;
  std::string ExceptionID;
  std::string ExceptionMessage;
  std::string ExceptionClass;
  // The lines naming the report's files left out of the archive ("" for none), below the message.
  std::string NotAttached;
  // "name=value" entries, kTrackerTrailingFields of them at the end.
  std::vector<std::string> Fields;
};

class THTTPSendReport {
public:
  virtual ~THTTPSendReport() = default;
  // The dialogue on an open connection; each step that fails ends it with its result.
  virtual TTrackerResult SendReport(THTTPConnectionBase& connection, const TTrackerReport& report) = 0;

  THTTPConnectionClass ConnectionClass = nullptr;

protected:
  // "[v1.0 - 1]: EClass (ID)", the title a recurrence's count is kept in.
  static std::string Summary(const TTrackerReport& report);
  // "EClass (ID)", what finds the bug of the same exception.
  static std::string SearchText(const TTrackerReport& report);
  // The message, then the lines naming the files left out when there are any.
  static std::string Description(const TTrackerReport& report);
  // The description, then the steps to reproduce after a rule when there are any.
  static std::string LongText(const TTrackerReport& report);
  // The value of one of the four entries that end the fields ("VD_OSType").
  static std::string LastField(const TTrackerReport& report, const std::string& name);
  // Executes the request; true when the answer is page (any page when empty) and holds wanted.
  static bool Step(THTTPConnectionBase& connection, const std::string& page, const std::string& wanted,
                   bool withProgress = false);
};

class THTTPMantisSendReport : public THTTPSendReport {
public:
  TTrackerResult SendReport(THTTPConnectionBase& connection, const TTrackerReport& report) override;
};

class THTTPBugzillaSendReport : public THTTPSendReport {
public:
  TTrackerResult SendReport(THTTPConnectionBase& connection, const TTrackerReport& report) override;
};

class THTTPFogBugzSendReport : public THTTPSendReport {
public:
  TTrackerResult SendReport(THTTPConnectionBase& connection, const TTrackerReport& report) override;
};

// A sender class as a value.
using THTTPSendReportClass = std::unique_ptr<THTTPSendReport> (*)();
template <class T>
std::unique_ptr<THTTPSendReport> CreateSendReport() {
  return std::make_unique<T>();
}

// Makes and opens the connection, runs the sender's dialogue and closes it; response gets the
// last answer (its error code and text tell what failed). A connection that cannot be made (no
// WinInet included) gives trUnknownError with the reason as the error text.
TTrackerResult SendReportToTracker(THTTPConnectionClass connectionClass, THTTPSendReportClass senderClass,
                                   const TTrackerReport& report, THTTPResponse& response);
