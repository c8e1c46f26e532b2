#pragma once
// The crash options as plain values, and their stream form: the one format of the compiled-in
// data block, the shared copy and option files. Pure byte work: the build step that writes a
// program's compiled-in options runs it on the host.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crash/capture/base/ETexts.h"

struct TVidedoExceptionFilter {
  bool Active = true;
  std::string ExceptionClassName;
  std::string ExceptionMessage;
  std::uint8_t FilterKind = 0;
  std::uint8_t DialogChoice = 0;
  std::uint8_t HandlerChoice = 0;
  std::uint8_t ActionChoice = 0;

  bool operator==(const TVidedoExceptionFilter&) const = default;
};

// Every field with its default; sets are bit sets, bit 0 the lowest.
struct TVidedoOptionsData {
  TVidedoOptionsData();

  std::string SmtpSender;
  std::string SmtpHost;
  std::uint16_t SmtpPort = 25;
  std::string SmtpLogin, SmtpLoginPassword;
  std::string ProxyUrl, ProxyLogin, ProxyLoginPassword;
  std::uint16_t ProxyPortNumber = 8080;
  std::string TrackerLogin, TrackerLoginPassword, TrackerAssignee, TrackerProject, TrackerCategory, TrackerTrialId;
  std::string ZipArchivePassword;
  std::string PreBuildCommand, PostBuildSuccessCommand, PostBuildFailureCommand;
  std::uint8_t CompileSwitches = 1;
  std::uint8_t TerminateButtonAction = 2;
  bool FreezeCheck = false;
  std::int32_t FreezeTimeoutSeconds = 60;
  std::uint64_t ShownFields = kAllShownFields;
  std::uint8_t DialogKind = 2;
  std::vector<TVidedoExceptionFilter> ExceptionFilters;
  std::array<std::string, kCustomizedTextCount> CustomizedTexts;
  std::string TextsLanguage = "English";
  bool ActivationSwitch = false;
  bool ApplyExceptionFilters = true;
  bool AppendToLog = false;
  bool WriteLogFile = true;
  std::uint8_t LogSwitches = 0x30;
  std::uint16_t SendSwitches = 0x51;
  std::uint8_t FirstDialogPage = 0;
  std::int32_t LogReportLimit = 32;  // never 0: see SetLogReportLimit
  std::int32_t TerminateButtonThreshold = 3;
  std::string LogOutputPath;
  std::string MailRecipients, MailSubject, MailBody;
  std::uint8_t MailDeliveryMode = 0;
  std::uint8_t WebDeliveryMode = 0;
  std::string AttachedFileList;
  std::uint16_t DialogSwitches = 399;
  std::int32_t DialogAutoCloseSeconds = 0;
  std::string SupportPageUrl;
  std::string HtmlTemplate;
  std::uint8_t AutoCrashAction = 2;
  std::int32_t AutoCrashCount = 10;
  std::int32_t AutoCrashWindowMinutes = 1;
  std::uint8_t CallStackSwitches = 15;
  std::uint16_t BehaviourSwitches = 88;
  std::uint8_t LeakSwitches = 30;
  std::string WebUrl;
  std::uint32_t WebPortNumber = 0;
  std::string WebLoginPassword, WebLogin;
  std::string ReproduceText;

  static constexpr std::uint64_t kAllShownFields = (std::uint64_t{1} << 48) - 1;

  void SetLogReportLimit(std::int32_t value) { LogReportLimit = value == 0 ? 1 : value; }
  bool operator==(const TVidedoOptionsData&) const = default;
};

// The facility's own stream version, also the newest block version accepted.
constexpr std::uint16_t kOptionsStreamVersion = 6020;
// 600 to 602 stand for 6000 to 6002.
std::uint16_t NormalizeOptionsVersion(std::uint16_t version);

// The 6000-and-later layout, the only one written.
void WriteOptionsStream(const TVidedoOptionsData& options, std::vector<std::uint8_t>& out);

// Reads a stream of the given version into options. Every length and count is checked against
// the bytes left: a stream that ends early or holds a length beyond its end is refused whole
// (false) and options keep every previous value.
bool ReadOptionsStream(const std::uint8_t* data, std::size_t size, std::uint16_t version, TVidedoOptionsData& options);

// The byte length of a stream of the given version at the start of data, where a block carries
// it without one (versions before 500); false when it does not read.
bool OptionsStreamLength(const std::uint8_t* data, std::size_t size, std::uint16_t version, std::size_t& length);

// A 48-bit set as "0"/"1" characters, bit 0 first, and back.
std::string ShownFieldsToText(std::uint64_t set);
std::uint64_t TextToShownFields(const std::string& text);
