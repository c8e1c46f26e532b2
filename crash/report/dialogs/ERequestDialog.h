#pragma once
// The reproduce request VD_REQUEST: after the detailed exception dialog the user is asked how the
// failure came about; the answer becomes the options' reproduce text and a section of the report.
#include "crash/capture/handler/EExceptionManager.h"

class TVidedoModuleOptions;

struct TReproduceRequest {
  // The module of the exception, which tells the kind of program; none: the facility's own.
  HMODULE Module = nullptr;
  // No report of this exception goes out (the log holds it already).
  bool SendBarred = false;
  // The user left the exception dialog's send choice on.
  bool SendChosen = false;
};

// Shows the dialog modally when the options append a reproduce text to the report, the program
// has windows (neither a web nor a console program), sending is not barred, the report is sent
// or logged, and no exception dialog failed; the text typed, trimmed, is stored in the options.
// True when the dialog was shown.
bool ShowReproduceRequest(TVidedoModuleOptions& options, const TReproduceRequest& request);

// The request for the exception of the context: its answer goes into the report text behind the
// header, as section 7 titled by text 123, before the report is logged or sent. True when the
// dialog was shown.
bool AskReproduceForContext(TExceptionReportContext& context);
