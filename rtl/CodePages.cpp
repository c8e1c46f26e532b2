#include "rtl/CodePages.h"

#include <windows.h>

#include <climits>

#include "rtl/Exception.h"

namespace {
int CheckedLength(std::size_t size) {
  if (size > static_cast<std::size_t>(INT_MAX)) throw EConvertError("Text too long to convert");
  return static_cast<int>(size);
}
}  // namespace

std::wstring CodePageToWide(std::string_view text, unsigned codePage) {
  if (text.empty()) return {};
  const int length = CheckedLength(text.size());
  const int needed = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
  if (needed <= 0) throw EConvertError("Text cannot be read in code page " + std::to_string(codePage));
  std::wstring result(static_cast<std::size_t>(needed), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), length, result.data(), needed);
  return result;
}

std::string WideToCodePage(std::wstring_view text, unsigned codePage) {
  std::string result;
  AppendInCodePage(result, text, codePage);
  return result;
}

void AppendInCodePage(std::string& out, std::wstring_view text, unsigned codePage) {
  if (text.empty()) return;
  const int length = CheckedLength(text.size());
  // No best-fit look-alikes: a fullwidth "．．" or a division slash must not turn into ".." or
  // "\" in a file name.
  const DWORD flags = codePage == CP_UTF8 || codePage == CP_UTF7 ? 0 : WC_NO_BEST_FIT_CHARS;
  const std::size_t at = out.size();
  // UTF-8 takes at most three bytes for each UTF-16 unit: with that much room one call does,
  // where asking for the length first would convert every text twice.
  const bool bounded = codePage == CP_UTF8 && text.size() <= static_cast<std::size_t>(INT_MAX / 3);
  int room =
      bounded ? length * 3 : WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
  if (room > 0) {
    out.resize(at + static_cast<std::size_t>(room));
    room = WideCharToMultiByte(codePage, flags, text.data(), length, out.data() + at, room, nullptr, nullptr);
  }
  out.resize(at + static_cast<std::size_t>(room > 0 ? room : 0));
  if (room <= 0) throw EConvertError("Text cannot be written in code page " + std::to_string(codePage));
}
