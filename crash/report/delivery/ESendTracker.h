#pragma once
// The web delivery to a bug tracker: what the options and the report tell the tracker, and what
// its result means to the user and to the internal warning.
#include <string>

#include "crash/report/transport/EHttpUrl.h"
#include "crash/report/delivery/ESendReport.h"

struct TVidedoOptionsData;

// The report filed on the tracker of the options' web mode (4 Bugzilla, 5 FogBugz, 6 Mantis),
// with the custom web fields and the four the trackers read; the bug's text names the files left
// out of the archive, and with none of them readable nothing is asked of the tracker and the
// delivery fails with the eeWebTrakerError warning. The progress dialog is closed
// afterwards; a closed bug is told in a box (in place of the result box) when the dialog was
// shown or the result box is asked for; a failure leaves the eeWebTrakerError warning. True when
// the report counts as sent (a closed bug included).
bool SendReportToWebTracker(const TReportDelivery& delivery, const TVidedoOptionsData& options,
                            const THttpAddress& site);
// The warning text of a failed tracker result (2-7): its options text, then the last answer's
// error code and text.
std::string TrackerWarningText(int result, int errorCode, const std::string& errorText);
