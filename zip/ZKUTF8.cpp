/*
 * Converts entry-name text between UTF-8, the ANSI or OEM page, and UTF-16 through the Windows
 * conversion calls. Each conversion has a fallback, so a name always yields some text: invalid
 * UTF-8 is read as ANSI, a page the system refuses maps byte to character, and characters a page
 * lacks become hexadecimal codes.
 */
#include "zip/ZKUTF8.h"

#include <windows.h>

#include <cstdio>

#include "rtl/CodePages.h"
#include "rtl/Exception.h"

namespace {

// MultiByteToWideChar into a wide string; false when the system refuses the text.
bool ToWide(std::string_view text, unsigned codePage, DWORD flags, std::wstring& out) {
  out.clear();
  if (text.empty()) return true;
  // The first call only measures the output.
  int n = MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (n <= 0) return false;
  out.resize(n);
  return MultiByteToWideChar(codePage, flags, text.data(), static_cast<int>(text.size()), out.data(), n) == n;
}

}  // namespace

std::wstring UTF8OrAnsiToWide(std::string_view text) {
  std::wstring out;
  // MB_ERR_INVALID_CHARS makes bad UTF-8 fail instead of being replaced, so it drops through to
  // ANSI.
  if (ToWide(text, CP_UTF8, MB_ERR_INVALID_CHARS, out)) return out;
  return PageToWide(text, CP_ACP);
}

std::wstring PageToWide(std::string_view text, unsigned codePage) {
  try {
    return CodePageToWide(text, codePage);
  } catch (const EConvertError&) {
    std::wstring out(text.size(), L'\0');
    // Each byte keeps its value: 0xE9 becomes U+00E9.
    for (std::size_t i = 0; i < text.size(); ++i) out[i] = static_cast<unsigned char>(text[i]);
    return out;
  }
}

std::string WideToPage(std::wstring_view text, TZKCodePage page) {
  const UINT cp = page == TZKCodePage::zcpOem ? CP_OEMCP : CP_ACP;
  std::string out;
  // Character by character, so that each unmappable character is replaced by its own code
  // (a whole-string conversion cannot tell which source character a default byte stands for).
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t len = 1;
    // A surrogate pair is converted together; an unpaired surrogate is converted alone.
    if (IS_HIGH_SURROGATE(text[i]) && i + 1 < text.size() && IS_LOW_SURROGATE(text[i + 1])) len = 2;
    char buf[8];
    BOOL usedDefault = FALSE;
    int n = WideCharToMultiByte(cp, WC_NO_BEST_FIT_CHARS, text.data() + i, static_cast<int>(len), buf,
                                sizeof buf, "\x1b", &usedDefault);
    if (n <= 0 || usedDefault) {
      for (std::size_t k = 0; k < len; ++k) {
        char hex[8];
        // U+4E2D missing from the page gives "#$4E2D"; a pair writes one code for each half.
        std::snprintf(hex, sizeof hex, "#$%04X", static_cast<unsigned>(text[i + k]));
        out += hex;
      }
    } else {
      out.append(buf, n);
    }
    i += len;
  }
  return out;
}

std::string EnsureUTF8(std::string_view text) {
  // Valid UTF-8, including plain 7-bit text, comes back unchanged.
  if (UTF8CharCount(text) >= 0) return std::string(text);
  return WideToUtf8(PageToWide(text, CP_ACP));
}
