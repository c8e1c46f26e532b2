/*
 * Keeps the archive of a report that could not be sent beside the log file and holds down how many
 * such archives pile up there. KeepFailedReport moves the archive into the log's folder under a
 * name no file has yet, then calls PruneKeptReports. Pruning lists the folder's files whose names
 * start with "BugReport" and end in ".zip", sorts the names and deletes the earliest ones until
 * limit remain.
 */
#include "crash/report/writer/EKeptReports.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "crash/capture/system/ESystemInfo.h"
#include "rtl/FileNames.h"
#include "rtl/Files.h"

namespace {

constexpr const char* kKeptName = "BugReport.zip";

bool StartsWithNoCase(const std::string& text, const std::string& start) {
  // Only the first start.size() characters of text are compared, without regard to case and under
  // the invariant locale.
  return text.size() >= start.size() &&
         CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, text.c_str(), static_cast<int>(start.size()), start.c_str(),
                        static_cast<int>(start.size())) == CSTR_EQUAL;
}

bool EndsWithNoCase(const std::string& text, const std::string& end) {
  // Compares the tail of text of the same length as end, ignoring case.
  return text.size() >= end.size() && lstrcmpiA(text.c_str() + text.size() - end.size(), end.c_str()) == 0;
}

// The name with "_2", "_3" ... before the extension until no file of that name is there.
std::string UnusedName(const std::string& folder, const std::string& name) {
  const std::string extension = ExtractFileExt(name);
  const std::string base = name.substr(0, name.size() - extension.size());
  std::string candidate = name;
  // For "BugReport.zip" already there the candidates are "BugReport_2.zip", then
  // "BugReport_3.zip", and so on until one is free.
  for (int n = 2; FileExists(folder + candidate); ++n) candidate = base + "_" + std::to_string(n) + extension;
  return candidate;
}

}  // namespace

std::string KeepFailedReport(const std::string& archive, const TAttachmentSettings& settings) {
  // Without a log name or an archive on disk nothing is kept and "" is returned.
  if (settings.LogFileName.empty() || !FileExists(archive)) return "";
  const std::string folder = ExtractFilePath(settings.LogFileName);
  const std::string kept = folder + UnusedName(folder, GetAttachmentName(kKeptName, settings));
  // MOVEFILE_COPY_ALLOWED lets the move cross volumes by copying; if it fails, "" is returned and
  // nothing is pruned.
  if (!MoveFileExA(archive.c_str(), kept.c_str(), MOVEFILE_COPY_ALLOWED)) return "";
  PruneKeptReports(folder, kKeptReportLimit);
  return kept;
}

void PruneKeptReports(const std::string& folder, int limit) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((folder + "*.zip").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::string name = found.cFileName;
    // The pattern matches by short names too; only the facility's own archives are its to delete.
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) && StartsWithNoCase(name, "BugReport") &&
        EndsWithNoCase(name, ".zip"))
      names.push_back(name);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  std::sort(names.begin(), names.end());
  // Order is by name, not by file time; with 12 names and a limit of 10 the loop deletes the names
  // at indexes 0 and 1.
  for (std::size_t i = 0; i + static_cast<std::size_t>(limit) < names.size(); ++i) ForceDeleteFile(folder + names[i]);
}
