/*
 * Finds fixture archives under the configured folder with backslash separators, and reads file
 * sizes, giving -1 when attributes cannot be read.
 */
#include "TestSupport.h"

std::int64_t SizeOf(const std::wstring& name) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &d)) return -1;
  return (static_cast<std::int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

std::wstring Archive(const std::wstring& name) {
  std::wstring dir = ZIPRECORDS_ARCHIVES;
  for (auto& c : dir)
    if (c == L'/') c = L'\\';
  return dir + L"\\" + name;
}
