#pragma once
// Wildcard matching of file specifications against names, and the file-name comparison that
// treats "/" and "\" alike. Case does not matter in either.
#include <string>

// True when one of the "|"-separated pieces of spec matches name. "*" matches any run of
// characters, "?" any one but "\"; "*.*" and "*" match every name, "*." only names without an
// extension. A piece without a dot matches against the whole name.
bool FileNameMatch(const std::wstring& spec, const std::wstring& name);
// Below 0, 0 or above 0 as a sorts before, with or after b.
int FileNameComp(const std::wstring& a, const std::wstring& b);
