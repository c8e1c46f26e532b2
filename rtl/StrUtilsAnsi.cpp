// The helpers that follow the user's locale, through the system; the rest of StrUtils is plain
// byte work that the host configuration builds too.
#include "rtl/StrUtils.h"

#include <windows.h>

std::string AnsiUpperCase(const std::string& text) {
  std::string result = text;
  if (!result.empty()) CharUpperBuffA(result.data(), static_cast<DWORD>(result.size()));
  return result;
}

std::string AnsiLowerCase(const std::string& text) {
  std::string result = text;
  if (!result.empty()) CharLowerBuffA(result.data(), static_cast<DWORD>(result.size()));
  return result;
}

int AnsiCompareText(const std::string& text1, const std::string& text2) {
  return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, text1.data(),
                        static_cast<int>(text1.size()), text2.data(),
                        static_cast<int>(text2.size())) - CSTR_EQUAL;
}

std::string StringReplace(const std::string& text, const std::string& oldPattern,
                          const std::string& newPattern, unsigned flags) {
  if (oldPattern.empty()) return text;
  // Searching an upper-cased copy keeps positions, since the page is single-byte.
  const bool ignoreCase = (flags & rfIgnoreCase) != 0;
  const std::string haystack = ignoreCase ? AnsiUpperCase(text) : text;
  const std::string needle = ignoreCase ? AnsiUpperCase(oldPattern) : oldPattern;
  std::string result;
  std::size_t from = 0;
  for (;;) {
    const std::size_t at = haystack.find(needle, from);
    if (at == std::string::npos) break;
    result.append(text, from, at - from).append(newPattern);
    from = at + needle.size();
    if ((flags & rfReplaceAll) == 0) break;
  }
  return result.append(text, from, std::string::npos);
}
