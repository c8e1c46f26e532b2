/*
 * Splits file-name text by searching backwards for the last delimiter. The extension functions
 * also stop at a backslash or colon, so a dot inside a folder name is never taken for an
 * extension.
 */
#include "rtl/FileNames.h"

namespace {
// Index of the last character of fileName found in delimiters, or npos.
std::size_t LastDelimiter(const std::string& fileName, const char* delimiters) {
  return fileName.find_last_of(delimiters);
}
}  // namespace

std::string ExtractFileExt(const std::string& fileName) {
  const std::size_t at = LastDelimiter(fileName, ".\\:");
  // For C:\a.b\c the last delimiter is the backslash, so there is no extension and the result is
  // empty.
  if (at == std::string::npos || fileName[at] != '.') return {};
  return fileName.substr(at);
}

std::string ExtractFileName(const std::string& fileName) {
  const std::size_t at = LastDelimiter(fileName, "\\:");
  return at == std::string::npos ? fileName : fileName.substr(at + 1);
}

std::string ExtractFilePath(const std::string& fileName) {
  const std::size_t at = LastDelimiter(fileName, "\\:");
  return at == std::string::npos ? std::string() : fileName.substr(0, at + 1);
}

std::string ExtractFileDir(const std::string& fileName) {
  std::size_t at = LastDelimiter(fileName, "\\:");
  if (at == std::string::npos) return {};
  if (at > 0 && fileName[at] == '\\' && fileName[at - 1] != '\\' && fileName[at - 1] != ':')
    return fileName.substr(0, at);
  return fileName.substr(0, at + 1);
}

std::string ChangeFileExt(const std::string& fileName, const std::string& extension) {
  const std::size_t at = LastDelimiter(fileName, ".\\:");
  // Without an extension the new one is appended: "a" with ".txt" gives "a.txt".
  if (at == std::string::npos || fileName[at] != '.') return fileName + extension;
  return fileName.substr(0, at) + extension;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == '\\') return path;
  return path + '\\';
}

std::string ExcludeTrailingPathDelimiter(const std::string& path) {
  // Only one delimiter is removed; a path ending in two backslashes keeps one.
  if (!path.empty() && path.back() == '\\') return path.substr(0, path.size() - 1);
  return path;
}
