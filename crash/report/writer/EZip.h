#pragma once
// The report's attachment archive: files deflated into one zip archive, optionally encrypted
// with the archive password.
#include <set>
#include <string>

class TZipWriter {
public:
  // Replaces an existing file of that name. An empty password means none.
  TZipWriter(const std::string& archiveName, const std::string& password);
  TZipWriter(const TZipWriter&) = delete;
  TZipWriter& operator=(const TZipWriter&) = delete;
  ~TZipWriter();

  // The file is read in pieces, with writes by others denied while it is read. A second file of
  // the same name in the archive is stored as "name (2).ext" and so on. False when the file
  // cannot be read whole, the name is longer than a zip record holds, or the archive failed.
  bool AddFile(const std::string& fileName, const std::string& nameInArchive);
  // Closes the last entry and the archive; true when both closed cleanly. Called by the
  // destructor when not called before.
  bool Close();

private:
  std::string UniqueName(const std::string& nameInArchive);

  void* handle_ = nullptr;
  std::string password_;
  std::set<std::string> names_;  // upper case, as a Windows extraction compares them
};
