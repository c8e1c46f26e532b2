#pragma once
// Name rules of the engine: wildcard matching and the safe placing of entry names under a folder.
#include <string>

namespace ze {

// "*" and "?" matching without regard to case; "*" also crosses folder separators.
bool WildMatch(const std::wstring& pattern, const std::wstring& name);
bool HasWildcards(const std::wstring& s);

// Turns a stored entry name into a path relative to the extraction folder, with backslashes.
// Refuses (false) a name with a drive, a leading separator, a share, a ".." that climbs out,
// a component of dots only, characters Windows cannot hold in a name, or a device name. A "."
// component is dropped: "a/./b/../c" gives "a\c", and the folder entry "./" alone gives an empty
// path, the extraction folder itself. Without dirNames only the last component is kept. A
// trailing separator marks a folder entry.
bool SafeRelativePath(const std::wstring& stored, bool dirNames, std::wstring& relative);

// Whether a name component opens a device instead of a file: "NUL", "CON", "PRN", "AUX",
// "COM1"-"COM9", "LPT1"-"LPT9" in any case, also with an extension or trailing blanks and dots.
bool IsDeviceName(const std::wstring& part);
// A name as Windows compares names: without regard to case, either separator.
std::wstring FoldKey(const std::wstring& name);

// The extension of a file name including its dot, lower-cased, or empty.
std::wstring LowerExtension(const std::wstring& name);
// Whether name's extension is listed in suffixes (".gif:.png:" form, also ".gif" without colon).
bool IsStoreSuffix(const std::wstring& suffixes, const std::wstring& name);

}  // namespace ze
