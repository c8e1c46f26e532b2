#pragma once
// Name rules of the engine: wildcard matching and the safe placing of entry names under a folder.
#include <string>

namespace ze {

// "*" and "?" matching without regard to case; "*" also crosses folder separators.
bool WildMatch(const std::wstring& pattern, const std::wstring& name);
bool HasWildcards(const std::wstring& s);

// Turns a stored entry name into a path relative to the extraction folder, with backslashes.
// Refuses (false) a name with a drive, a leading separator, a share, a ".." that climbs out,
// a component of dots only, or characters Windows cannot hold in a name. "a/./b/../c" gives "a\c".
// Without dirNames only the last component is kept. A trailing separator marks a folder entry.
bool SafeRelativePath(const std::wstring& stored, bool dirNames, std::wstring& relative);

// The extension of a file name including its dot, lower-cased, or empty.
std::wstring LowerExtension(const std::wstring& name);
// Whether name's extension is listed in suffixes (".gif:.png:" form, also ".gif" without colon).
bool IsStoreSuffix(const std::wstring& suffixes, const std::wstring& name);

}  // namespace ze
