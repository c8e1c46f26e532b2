#pragma once
// A report header with awkward values and the check that an RTF document stays whole, shared by
// the RTF tests and the rich edit read-back.
#include <string>

// Braces outside escapes nest and close: the document is whole.
inline bool BracesBalanced(const std::string& rtf) {
  int depth = 0;
  for (std::size_t i = 0; i < rtf.size(); ++i) {
    if (rtf[i] == '\\') {
      ++i;
      continue;
    }
    if (rtf[i] == '{') ++depth;
    if (rtf[i] == '}' && --depth < 0) return false;
  }
  return depth == 0;
}

inline const std::string kHeader =
    "DazideRud 6.0.20\r\n"
    "\r\n"
    "Application:\r\n"
    "------------\r\n"
    "  1.1 Start Date      : Sun, 13 Dec 2026 01:00:00 -0000\r\n"
    "  1.2 Name/Description: {probe}.exe\\x\r\n"
    "  1.3 Odd bytes       : caf\xe9\x01 tab\there\r\n"
    "\r\n"
    "Exception:\r\n"
    "----------\r\n"
    "  2.1 Date          : Sun, 13 Dec 2026 01:00:01 -0000\r\n"
    "  2.2 Message       : \\{evil}\r\n";
