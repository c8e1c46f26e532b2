#pragma once
// Whole files and scratch folders for tests. Narrow names are in the ANSI code page, as the
// A-functions take them; every folder name handed back ends in "\".
#include <string>

namespace testsupport {

// The file's bytes; ifMissing when it cannot be opened.
std::string ReadWhole(const std::wstring& name, const std::string& ifMissing = "");
std::string ReadWhole(const std::string& name, const std::string& ifMissing = "");

// Writes the bytes over whatever was there, making missing folders on the way; throws
// std::runtime_error when the file cannot be written.
void WriteWhole(const std::wstring& name, const std::string& bytes);
void WriteWhole(const std::string& name, const std::string& bytes);

bool Exists(const std::wstring& name);
bool Exists(const std::string& name);

// Removes the folder with everything in it, read-only files included; a missing one is fine.
void RemoveTree(const std::wstring& folder);
void RemoveTree(const std::string& folder);

// The folder made empty (and made, with its parents, when missing).
std::wstring FreshFolder(const std::wstring& folder);
std::string FreshFolder(const std::string& folder);

// A name under the temporary folder no other scratch folder of any test program has: prefix,
// this process and a serial number (the test programs run side by side).
std::wstring UniqueTempName(const std::wstring& prefix);
std::string UniqueTempName(const std::string& prefix);

// A new empty folder under the temporary folder, removed with everything in it at the end.
template <class S>
class TBasicScratchFolder {
public:
  explicit TBasicScratchFolder(const S& prefix) : dir_(FreshFolder(UniqueTempName(prefix))) {}
  ~TBasicScratchFolder() { RemoveTree(dir_); }
  TBasicScratchFolder(const TBasicScratchFolder&) = delete;
  TBasicScratchFolder& operator=(const TBasicScratchFolder&) = delete;

  const S& Dir() const { return dir_; }
  S Path(const S& name) const { return dir_ + name; }
  S operator/(const S& name) const { return dir_ + name; }

private:
  S dir_;
};
using TScratchFolder = TBasicScratchFolder<std::wstring>;
using TScratchFolderA = TBasicScratchFolder<std::string>;

}  // namespace testsupport
