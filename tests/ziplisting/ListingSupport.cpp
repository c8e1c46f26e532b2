#include "ListingSupport.h"

#include <windows.h>

#include <cstdio>
#include <stdexcept>

#include "rtl/CodePages.h"

std::wstring Fixture(const std::string& name) {
  std::wstring path = L"Z:" + Utf8ToWide(LISTING_FIXTURES "/" + name);
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

std::wstring Scratch(const std::wstring& name) {
  static const std::wstring folder = [] {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring f = std::wstring(temp) + L"ziplisting_" + std::to_wstring(GetCurrentProcessId()) + L"\\";
    CreateDirectoryW(f.c_str(), nullptr);
    return f;
  }();
  DeleteFileW((folder + name).c_str());
  return folder + name;
}

std::string ReadAll(const std::wstring& name) {
  std::string data;
  if (FILE* f = _wfopen(name.c_str(), L"rb")) {
    char buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) data.append(buffer, n);
    std::fclose(f);
  }
  return data;
}

TZKLister& ListerOf(TZipKeeper& zip) {
  auto* lister = dynamic_cast<TZKLister*>(zip.Lister());
  if (!lister) throw std::runtime_error("no lister");
  return *lister;
}
