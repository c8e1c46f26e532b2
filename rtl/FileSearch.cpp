/*
 * Wraps FindFirstFileA and FindNextFileA, skipping entries whose hidden, system or folder bits the
 * caller's mask leaves out. The search handle lives in the TSearchRec, so FindNext continues where
 * FindFirst stopped, and FindClose or the record's destruction ends the search.
 */
#include "rtl/FileSearch.h"

namespace {
// Skips entries the mask excludes; fills rec from the first entry that matches.
int FindMatching(TSearchRec& rec, WIN32_FIND_DATAA& data) {
  // Skipped when the entry has any excluded bit, so a hidden folder needs both faHidden and
  // faDirectory in the mask.
  while ((data.dwFileAttributes & rec.ExcludeAttr) != 0) {
    if (!FindNextFileA(rec.FindHandle.Get(), &data)) return static_cast<int>(GetLastError());
  }
  rec.Name = data.cFileName;
  rec.Attr = data.dwFileAttributes;
  // Joins the two 32-bit halves: high 1 and low 0 give 4 GiB.
  rec.Size = (static_cast<std::int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return 0;
}
}  // namespace

int FindFirst(const std::string& pattern, unsigned attr, TSearchRec& rec) {
  rec.ExcludeAttr = ~attr & (faHidden | faSysFile | faDirectory);
  WIN32_FIND_DATAA data;
  rec.FindHandle.Reset(FindFirstFileA(pattern.c_str(), &data));
  if (!rec.FindHandle) return static_cast<int>(GetLastError());
  const int result = FindMatching(rec, data);
  // On no match the handle is released, so a later FindNext answers ERROR_NO_MORE_FILES.
  if (result != 0) FindClose(rec);
  return result;
}

int FindNext(TSearchRec& rec) {
  WIN32_FIND_DATAA data;
  if (!rec.FindHandle) return ERROR_NO_MORE_FILES;
  if (!FindNextFileA(rec.FindHandle.Get(), &data)) return static_cast<int>(GetLastError());
  return FindMatching(rec, data);
}

void FindClose(TSearchRec& rec) { rec.FindHandle.Reset(); }
