#pragma once
// Wildcard matching of file specifications against names, and the file-name comparison that
// treats "/" and "\" alike. Case does not matter in either.
#include <string_view>

// True when one of the "|"-separated pieces of spec matches name. "*" matches any run of
// characters, "?" any one but "\"; "*.*" and "*" match every name, "*." only names without an
// extension. A piece without a dot matches against the whole name.
bool FileNameMatch(std::wstring_view spec, std::wstring_view name);
// Below 0, 0 or above 0 as a sorts before, with or after b.
int FileNameComp(std::wstring_view a, std::wstring_view b);
