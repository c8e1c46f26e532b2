/*
 * Builds fixture paths on Wine's Z: drive with backslashes, gives scratch paths in one shared
 * folder with any old file deleted first, and casts the keeper's lister to TZKLister or throws.
 */
#include "ListingSupport.h"

#include <windows.h>

#include <stdexcept>

#include "rtl/CodePages.h"

std::wstring Fixture(const std::string& name) {
  std::wstring path = L"Z:" + Utf8ToWide(LISTING_FIXTURES "/" + name);
  for (auto& c : path)
    if (c == L'/') c = L'\\';
  return path;
}

std::wstring Scratch(const std::wstring& name) {
  static const testsupport::TScratchFolder folder(L"ziplisting");
  DeleteFileW(folder.Path(name).c_str());
  return folder.Path(name);
}

TZKLister& ListerOf(TZipKeeper& zip) {
  auto* lister = dynamic_cast<TZKLister*>(zip.Lister());
  if (!lister) throw std::runtime_error("no lister");
  return *lister;
}
