// The parts of the text conversions that only look at bytes: no system call, so the host
// configuration builds them too.
#include "zip/ZKUTF8.h"

// The 5- and 6-byte leads are accepted; 0x80 to 0xBF, 0xFE and 0xFF are not. For example, 0xE4
// gives 3.
int UTF8SeqLen(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC0 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF7) return 4;
  if (lead >= 0xF8 && lead <= 0xFB) return 5;
  if (lead >= 0xFC && lead <= 0xFD) return 6;
  return -1;
}

int UTF8CharCount(std::string_view text) {
  int count = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    int len = UTF8SeqLen(static_cast<unsigned char>(text[i]));
    if (len < 0) return -1;
    if (len > 1) {
      // A sequence cut off by the end fails. "a", C3, A9 counts 1.
      if (i + len > text.size()) return -1;
      for (int k = 1; k < len; ++k) {
        unsigned char c = static_cast<unsigned char>(text[i + k]);
        if (c < 0x80 || c > 0xBF) return -1;
      }
      ++count;
    }
    i += len;
  }
  return count;
}

bool NeedsTranslation(std::string_view text) {
  for (char ch : text) {
    unsigned char c = static_cast<unsigned char>(ch);
    // Only bytes 31 to 126 pass, so a tab or any byte above 126 needs translation.
    if (c > 126 || c <= 30) return true;
  }
  return false;
}

bool NeedsTranslation(std::wstring_view text) {
  for (wchar_t c : text)
    if (c > 126 || c <= 30) return true;
  return false;
}

// Even one "|" makes the name a pattern.
bool IsPlainName(std::wstring_view name) { return name.find_first_of(L"*?|") == std::wstring_view::npos; }
