/*
 * Thin ANSI wrappers over the Win32 file calls, reporting failure as false. The existence tests
 * read the attributes once and tell file from folder by the directory bit. ForceDirectories climbs
 * the parent chain through the file-name helpers, ExpandFileName grows its buffer until the full
 * path fits, and GetTempFolder falls back to the current folder.
 */
#include "rtl/Files.h"

#include "rtl/FileNames.h"

namespace {
DWORD Attributes(const std::string& name) { return GetFileAttributesA(name.c_str()); }
}  // namespace

bool FileExists(const std::string& fileName) {
  const DWORD attributes = Attributes(fileName);
  // INVALID_FILE_ATTRIBUTES also covers a name the system cannot reach, not only a missing one.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool DirectoryExists(const std::string& directory) {
  const DWORD attributes = Attributes(directory);
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

bool CreateDir(const std::string& directory) {
  return CreateDirectoryA(directory.c_str(), nullptr) != 0;
}

bool ForceDirectories(const std::string& directory) {
  if (directory.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  const std::string dir = ExcludeTrailingPathDelimiter(directory);
  // A drive ("C:") or a root is taken as present.
  if (dir.size() < 3 || DirectoryExists(dir) || ExtractFilePath(dir) == dir) return true;
  // C:\a\b recurses to C:\a and then to the root, which trims to "C:" and stops as present.
  if (!ForceDirectories(ExtractFilePath(dir))) return false;
  // Another process may create it between the test and the call.
  return CreateDir(dir) || DirectoryExists(dir);
}

bool RemoveDir(const std::string& directory) { return RemoveDirectoryA(directory.c_str()) != 0; }

bool DeleteFile(const std::string& fileName) { return DeleteFileA(fileName.c_str()) != 0; }

bool CopyFile(const std::string& source, const std::string& target, bool failIfExists) {
  return CopyFileA(source.c_str(), target.c_str(), failIfExists) != 0;
}

bool MoveFile(const std::string& source, const std::string& target) {
  return MoveFileA(source.c_str(), target.c_str()) != 0;
}

bool RenameFile(const std::string& oldName, const std::string& newName) {
  // A plain move, so it fails when newName already exists.
  return MoveFile(oldName, newName);
}

std::string ExpandFileName(const std::string& fileName) {
  std::string result(MAX_PATH, '\0');
  for (;;) {
    const DWORD n = GetFullPathNameA(fileName.c_str(), static_cast<DWORD>(result.size()),
                                     result.data(), nullptr);
    // On failure the name comes back unchanged instead of raising.
    if (n == 0) return fileName;
    // On success n excludes the terminator and is below the buffer size; otherwise it is the size
    // needed, so the buffer grows and the call repeats, as a loop because the current folder can
    // change between calls.
    if (n < result.size()) {
      result.resize(n);
      return result;
    }
    result.resize(n);
  }
}

std::string GetTempFolder() {
  char buffer[MAX_PATH + 1];
  const DWORD n = GetTempPathA(sizeof buffer, buffer);
  // Zero, or a path longer than the buffer, falls back to the full path of the current folder.
  if (n == 0 || n > MAX_PATH) return IncludeTrailingPathDelimiter(ExpandFileName("."));
  // Built with n so the terminator and the unused buffer are left out.
  return IncludeTrailingPathDelimiter(std::string(buffer, n));
}
