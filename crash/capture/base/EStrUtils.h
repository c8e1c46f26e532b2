#pragma once
// Splitting, searching, replacing and version comparison of the facility's texts. Pure text work.
#include <string>
#include <string_view>
#include <vector>

// Pieces between any of the separator characters, trimmed unless keepSeparators (then each
// piece keeps the separator that ended it); empty pieces only with addEmpty.
std::vector<std::string> SplitStringByChars(std::string_view text, std::string_view separators, bool addEmpty,
                                            bool keepSeparators);
// Leading separators skipped; every trimmed piece, empty ones too, but the last only when not empty.
std::vector<std::string> TokenizeTrimmed(std::string_view separators, std::string_view text);
// The 1-based position of subText at or after start; 0 when absent.
std::size_t PosFrom(std::string_view subText, std::string_view text, std::size_t start);
// Every occurrence, case-sensitive.
std::string ReplaceAllOccurrences(std::string_view text, std::string_view oldText, std::string_view newText);
// B is a later dotted version than A ("1.10" after "1.9"); false when either is empty.
bool IsVersionGreater(std::string_view a, std::string_view b);
