#include "zip/ZKLister.h"

#include "zip/ZKMsgStr.h"
#include "zip/ZKUTF8.h"
#include "zip/ZKZipFile.h"

TZKLister::TZKLister(TCustomZipKeeper& zip) : TZKListerWork(zip) { dir_.SetShowFolders(zip.UseDirOnlyEntries()); }

TZKLister::~TZKLister() = default;

void TZKLister::Load(const std::wstring& name, bool quiet) {
  dir_.Detach();
  state_ = lsIdle;
  if (!name.empty()) {
    auto archive = std::make_unique<TZKZipFile>(Zip());
    TZKZipFile& zip = *archive;
    zip.SetFileName(name);
    dir_.Attach(std::move(archive));
    const int result = zip.Open(false, false);
    if (result >= 0) {
      // The directory stays in memory; the file is not held open between operations.
      zip.Close();
      state_ = lsLoaded;
    } else if (ZKErrId(-result) == 123) {
      ShowErrorById(ZK_ERR(zuLister, 123));
    } else {
      ShowErrorById(-result);
    }
  }
  if (!quiet && Zip().OnDirUpdate) Zip().OnDirUpdate(&Zip());
}

bool TZKLister::DirectoryLoaded() const {
  const TZKZipFile* zip = dir_.Archive();
  return zip && (zip->ArchiveState & zas::Loaded);
}

bool TZKLister::ArchiveValid() const { return DirectoryLoaded() && dir_.Archive()->LastOpenResult() >= 0; }

std::wstring TZKLister::ArchiveComment() const {
  const TZKZipFile* zip = dir_.Archive();
  if (!zip) return {};
  // Archive comments carry no encoding mark: UTF-8 when they read as such, else the ANSI page.
  return UTF8OrAnsiToWide(zip->ZipComment());
}

void TZKLister::SetShowFolders(bool on) { dir_.SetShowFolders(on); }

void TZKLister::Done(bool good) {
  TZKZipFile* zip = dir_.Archive();
  if (good) {
    switch (state_) {
      case lsRelease:
        dir_.Detach();
        state_ = lsIdle;
        if (Zip().OnDirUpdate) Zip().OnDirUpdate(&Zip());
        break;
      case lsReloadUnlessStub:
      case lsReload:
        Reload();
        break;
      default:
        break;
    }
  } else if (zip) {
    zip->ArchiveState &= zas::Persistent;
  }
  TZKListerWork::Done(good);
}

TZKZipFile& TZKLister::CurrentZip(bool needLoaded, bool checkChanged) {
  const std::wstring& name = Zip().ZipFileName();
  if (name.empty()) throw EZipKeeper(ZK_ERR(zuLister, 133), true);
  if (needLoaded && !DirectoryLoaded()) throw EZipKeeper(ZK_ERR(zuLister, 127), true);
  if (!dir_.Archive()) dir_.Attach(std::make_unique<TZKZipFile>(Zip()));
  TZKZipFile& zip = *dir_.Archive();
  if (checkChanged && (zip.ArchiveState & zas::Changed)) {
    std::wstring message = LoadText(61);
    const bool go = Zip().Unattended() ||
                    Dialog(L"", message, 0, TZKMsgDlgButtons{TZKMsgDlgBtn::mbOK, TZKMsgDlgBtn::mbCancel}.Bits()) == 1;
    if (!go) throw EZipKeeper(ZK_ERR(zuLister, 4), true);
    zip.ArchiveState = 0;
  }
  if (zip.FileName().empty()) {
    zip.SetFileName(name);
    zip.PartShownName = name;
  }
  return zip;
}

int TZKLister::VolumeCount() const {
  const TZKZipFile* zip = dir_.Archive();
  return zip ? zip->TotalVolumes : 0;
}

bool TZKLister::MultiVolume() const {
  const TZKZipFile* zip = dir_.Archive();
  return zip && zip->TotalVolumes > 1;
}
