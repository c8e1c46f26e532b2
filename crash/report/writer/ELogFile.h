#pragma once
// The crash log file: the last reports one after another. Every change is kept and applied
// again to the file as it is when saving, under a lock that all processes share, and the file
// is replaced whole by a finished temporary copy: two programs failing at once, or a disk that
// fills up, lose no report and never leave half a log.
#include <functional>
#include <utility>
#include <string>
#include <vector>

#include "crash/report/format/ELogReports.h"

class TLogFile {
public:
  // Makes the file's folder (unless readOnly) and loads the file when it exists.
  TLogFile(const std::string& fileName, bool readOnly);
  // A log without a file, holding the reports given: what a delivery sends, in its XML form.
  explicit TLogFile(TLogReports reports) : readOnly_(true), reports_(std::move(reports)) {}
  TLogFile(const TLogFile&) = delete;
  TLogFile& operator=(const TLogFile&) = delete;

  void AddReport(const std::string& text, int limit);
  // A failure seen before: the stored report with the same exception identifier ("2.7") counts
  // one more ("2.8", labelled countCaption when missing), and true; else the text is added.
  bool AddOrCountReport(const std::string& text, const std::string& id, int limit, const std::string& countCaption);
  bool SetFieldValue(const std::string& key, const std::string& value, int report, const std::string& caption);
  // Under the lock: the file read again, this object's changes applied to it, written to a
  // temporary file and moved over the log. Raises EOSError when it cannot be written; the log
  // on disk is then unchanged.
  void Save();
  // The XML form of the reports, written the same way.
  void SaveXML(const std::string& fileName) const;

  int GetReportCount() const { return reports_.Count(); }
  std::string GetText() const { return reports_.GetText(); }
  std::string GetFieldValue(const std::string& key, int report) const { return reports_.GetFieldValue(key, report); }
  int FindFieldMatch(const std::vector<std::string>& keys, const std::vector<std::string>& values) const {
    return reports_.FindFieldMatch(keys, values);
  }
  const TLogReports& Reports() const { return reports_; }
  const std::string& FileName() const { return fileName_; }

  // The password of enciphered debug names, for the XML form.
  std::string NamesPassword;

private:
  using TChange = std::function<void(TLogReports&)>;
  void Apply(TChange change);

  std::string fileName_;
  bool readOnly_;
  TLogReports reports_;
  std::vector<TChange> pending_;
};

// Writes the bytes to a temporary file beside fileName and moves it into place; raises EOSError
// (naming what) on failure, leaving fileName as it was.
void ReplaceFileContents(const std::string& fileName, const std::string& bytes, const std::string& what);
