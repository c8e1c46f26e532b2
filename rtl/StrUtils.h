#pragma once
// Text helpers over ANSI strings.
#include <string>

// Remove characters at or below the blank (control characters included).
std::string Trim(const std::string& text);
std::string TrimLeft(const std::string& text);
std::string TrimRight(const std::string& text);

// Only "a".."z" and "A".."Z" change.
std::string UpperCase(const std::string& text);
std::string LowerCase(const std::string& text);
// By the user's locale, so accented letters change too ("ç" to "Ç").
std::string AnsiUpperCase(const std::string& text);
std::string AnsiLowerCase(const std::string& text);
// <0, 0, >0 as text1 sorts before, equal to or after text2, case ignored, by the user's locale.
int AnsiCompareText(const std::string& text1, const std::string& text2);
inline bool AnsiSameText(const std::string& text1, const std::string& text2) {
  return AnsiCompareText(text1, text2) == 0;
}

enum TReplaceFlag : unsigned { rfReplaceAll = 1, rfIgnoreCase = 2 };
// Replaces the first (or, with rfReplaceAll, every) occurrence of oldPattern; with rfIgnoreCase
// the search ignores the case of the letters "A".."Z" and of the locale's accented letters.
std::string StringReplace(const std::string& text, const std::string& oldPattern,
                          const std::string& newPattern, unsigned flags);
