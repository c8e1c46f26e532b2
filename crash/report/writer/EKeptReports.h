#pragma once
// Failed reports kept beside the log: the attachment archive moved there, and only the newest
// ten of the facility's own archives left.
#include <string>

#include "crash/report/format/EAttachments.h"

constexpr int kKeptReportLimit = 10;

// Moves the archive to the log's folder under its attachment name, with " (2)" and so on before
// the extension when that name is taken, then prunes. The kept name; "" when it could not move.
std::string KeepFailedReport(const std::string& archive, const TAttachmentSettings& settings);
// Deletes the first names in sort order of the kept archives ("BugReport*.zip") in the folder
// until limit remain; other archives stay.
void PruneKeptReports(const std::string& folder, int limit);
