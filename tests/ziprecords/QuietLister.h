#pragma once
// A lister that takes the archive name and reads nothing, for tests of workers that do not
// need the listing.
#include <string>

#include "zip/ZipKeeper.h"

class TQuietLister : public TZKListerWork {
 public:
  using TZKListerWork::TZKListerWork;
  void Load(const std::wstring&, bool) override {}
  bool DirectoryLoaded() const override { return false; }
  bool ArchiveValid() const override { return true; }
  std::wstring ArchiveComment() const override { return {}; }
  void SetShowFolders(bool) override {}
};
