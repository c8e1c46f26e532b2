#pragma once
// Failures of the facility itself. Shown only to someone who can act on them: inside the
// development environment or under a debugger. Then the failure goes to the debugger output,
// into a text file beside the program and into a Yes/No box that offers to mail that file.
// Nothing of it reaches the central handler again, and every box answers itself in the end.
// Internal warnings (below) are the failures the facility goes on after.
#include <windows.h>

#include <cstdint>
#include <string>

struct TExceptionReportContext;

// Call it while the failure is the exception being handled (inside its catch block); without
// one the failure is "General internal error.". original: the exception the facility was
// reporting when it failed, named in the file as the last exception.
void ReportInternalError(const std::string& section, const TExceptionReportContext* original = nullptr);

// What ReportInternalError writes, from its parts (one routine, so that tests build it too).
struct TInternalErrorText {
  std::string Date, OS, Dump, Section, LastException, AddressLine, ClassName, Message;
  // One line per entry, each ending in CR LF.
  std::string CallStack;
};
std::string FormatInternalErrorText(const TInternalErrorText& parts);

// Hands the internal-error file to the user's mail client: true once it went. The report side
// registers it; without one, the user is told to send the file by hand.
using TInternalErrorMailer = bool (*)(const std::string& recipients, const std::string& subject,
                                      const std::string& body, const std::string& fileName);
void SetInternalErrorMailer(TInternalErrorMailer mailer);

// How long the boxes wait for an answer before they close ("No", a warning "OK"; 60 s at start).
void SetInternalErrorBoxTimeout(DWORD milliseconds);

// The file the text goes to: the program's own path with the extension ".log".
std::string InternalErrorFileName();

// Internal warnings: a step of the facility that did not do its work (a report that could not be
// shown or sent) and went on. Never raised; the last one is kept, goes to the debugger output
// with its code's name and the address of the failure being handled, and a report that could not
// go out (codes 5 to 9) is also told in a box captioned "Error." that closes by itself like the
// internal-error boxes.
enum TDazideRudErrorCode {
  eeNone,
  eeShowError,
  eeLogError,
  eeEmailMAPIError,
  eeEmailShellError,
  eeEmailSMTPError,
  eeWebHTTPError,
  eeWebHTTPSError,
  eeWebFTPError,
  eeWebTrakerError
};
void InternalWarning(TDazideRudErrorCode code, const std::string& text);
// Inside a catch block: "[name] message" of the failure being handled, or "General 'name' error."
// for one that carries no message.
void InternalWarningFromException(TDazideRudErrorCode code, const std::string& name);
void ClearInternalWarning();
TDazideRudErrorCode LastInternalWarningCode();
std::string LastInternalWarningText();
// Whether the box is shown (at start it is).
void ShowInternalWarnings(bool shown);
