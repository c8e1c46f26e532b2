#pragma once
// Folder search with the platform's attribute masks: plain files always match; hidden,
// system and folder entries only when their bit is in the mask.
#include <cstdint>
#include <string>

#include "rtl/Handles.h"

constexpr unsigned faReadOnly = 0x01;
constexpr unsigned faHidden = 0x02;
constexpr unsigned faSysFile = 0x04;
constexpr unsigned faVolumeID = 0x08;
constexpr unsigned faDirectory = 0x10;
constexpr unsigned faArchive = 0x20;
constexpr unsigned faAnyFile = 0x3F;

// One entry of a running search; the search closes when the record dies.
struct TSearchRec {
  std::string Name;
  unsigned Attr = 0;
  std::int64_t Size = 0;

  TFindHandle FindHandle;
  unsigned ExcludeAttr = 0;
};

// 0 and the first matching entry in rec, or the system's error code (ERROR_FILE_NOT_FOUND,
// ERROR_PATH_NOT_FOUND, ...) when nothing matches.
int FindFirst(const std::string& pattern, unsigned attr, TSearchRec& rec);
// 0 and the next matching entry, or ERROR_NO_MORE_FILES at the end.
int FindNext(TSearchRec& rec);
void FindClose(TSearchRec& rec);
