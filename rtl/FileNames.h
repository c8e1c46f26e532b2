#pragma once
// File-name text, by the platform's rules: "\" separates folders and ":" ends a drive.
#include <string>

// From the last "." of the file-name part on ("" when it has none): "a.b.c" gives ".c".
std::string ExtractFileExt(const std::string& fileName);
// The text after the last "\" or ":".
std::string ExtractFileName(const std::string& fileName);
// Up to and including the last "\" or ":".
std::string ExtractFilePath(const std::string& fileName);
// ExtractFilePath without its final "\", except for a root such as "C:\".
std::string ExtractFileDir(const std::string& fileName);
// Replaces the extension (or appends one); extension includes its ".".
std::string ChangeFileExt(const std::string& fileName, const std::string& extension);
// Appends "\" unless the text ends with one; "" gives "\".
std::string IncludeTrailingPathDelimiter(const std::string& path);
// Removes one final "\" when present.
std::string ExcludeTrailingPathDelimiter(const std::string& path);
