#include "zip/ZKLister.h"

#include <windows.h>

#include <cwchar>

#include "rtl/Streams.h"
#include "zip/ZKListerStub.h"
#include "zip/ZKMsgStr.h"
#include "zip/ZKUTF8.h"
#include "zip/ZKZipFile.h"

namespace {

// Bounds of the program and settings record in front of a spanned set's directory copy.
constexpr std::int64_t kMinDetachedStub = 12000;
constexpr std::int64_t kMaxDetachedStub = 80000;
// A directory copy shorter than one central record with a name is none.
constexpr std::int64_t kMinDetachedDirectory = 46;

bool HasExeExtension(const std::wstring& name) {
  return name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".exe") == 0;
}

}  // namespace

TZKLister::TZKLister(TCustomZipKeeper& zip) : TZKListerWork(zip), dir_(*this) {
  dir_.SetShowFolders(zip.UseDirOnlyEntries());
}

TZKLister::~TZKLister() = default;

int TZKLister::Read(const std::wstring& name, bool keepOnFailure) {
  auto archive = std::make_unique<TZKZipFile>(Zip());
  TZKZipFile& zip = *archive;
  zip.SetFileName(name);
  const int result = zip.Open(false, false);
  if (result < 0 && keepOnFailure) return result;
  dir_.Detach();
  state_ = lsIdle;
  // Attached once read, so the component hears of each entry once and of one listing's end.
  dir_.Attach(std::move(archive));
  if (result >= 0) {
    // The directory stays in memory; the file is not held open between operations.
    zip.Close();
    state_ = lsLoaded;
    // Also after an operation changed the archive: what the component shows is what it holds.
    TakeComment();
  }
  return result;
}

void TZKLister::Load(const std::wstring& name, bool quiet) {
  dir_.Detach();
  state_ = lsIdle;
  if (!name.empty()) {
    const int result = Read(name, false);
    if (result < 0) ShowErrorById(ZKErrId(-result) == 123 ? ZK_ERR(zuLister, 123) : -result);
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
    std::unique_ptr<TMemoryStream> detached;
    switch (state_) {
      case lsRelease:
        dir_.Detach();
        state_ = lsIdle;
        if (Zip().OnDirUpdate) Zip().OnDirUpdate(&Zip());
        break;
      case lsReadAgain:
        // The archive as a failed write left it (a split set always as it was) is read again, so
        // that the next operation starts from its entries; the write's failure stays the one told.
        // When it cannot be read now (another program holds it, its folder is away for a moment),
        // the listing the operation started from stays: the older set is whole, so that listing
        // still describes it, and a later add keeps its entries.
        if (DetachedStub(Zip().ZipFileName())) {
          dir_.Detach();
          state_ = lsIdle;
        } else if (Read(Zip().ZipFileName(), true) < 0) {
          state_ = DirectoryLoaded() ? lsLoaded : lsIdle;
        }
        if (Zip().OnDirUpdate) Zip().OnDirUpdate(&Zip());
        break;
      case lsReloadUnlessStub:
        // Loading a detached stub would open its spanned set and ask for the disks again.
        detached = DetachedStub(Zip().ZipFileName());
        if (!detached) Reload();
        break;
      case lsReload:
        Reload();
        break;
      default:
        break;
    }
    if (state_ > lsRelease) ReadAux(detached.get());
  } else if (zip) {
    zip->ArchiveState &= zas::Persistent;
  }
  TZKListerWork::Done(good);
}

std::unique_ptr<TMemoryStream> TZKLister::DetachedStub(const std::wstring& name) {
  if (!HasExeExtension(name)) return nullptr;
  TZKZipFile file(Zip());
  file.SetFileName(name);
  if (file.ReadEnd(true) < 0) return nullptr;
  const std::int64_t stubSize = file.EOCPosition - file.CentralSize;
  // The directory copy lies in the stub itself, whether its end record says volume 0 or the
  // volume after the set's last.
  if (!file.IsOpen() || file.CentralDisk != static_cast<std::uint32_t>(file.Volume) || file.FileKind != 3 ||
      file.CentralSize < kMinDetachedDirectory ||
      stubSize < kMinDetachedStub || stubSize > kMaxDetachedStub)
    return nullptr;
  // The record is checked against the first directory signature after it.
  auto stub = std::make_unique<TMemoryStream>();
  if (file.Seek(0) != 0 || file.CopyTo(*stub, stubSize + 4) != stubSize + 4) return nullptr;
  TZKStubSettings settings;
  if (ReadStubSettings(*stub, true, settings) < 0) return nullptr;
  return stub;
}

bool TZKLister::TakeStubSettings(TMemoryStream& stub, bool detached) {
  TZKStubSettings read;
  if (ReadStubSettings(stub, detached, read) < 0) return false;
  HICON icon = nullptr;
  try {
    icon = ReadStubIcon(stub);
  } catch (const EZKException& e) {
    // A stub without icons simply has none; a damaged one is told and its settings left alone.
    if (e.MsgId() != 146 && e.MsgId() != 147) {
      ShowExceptionError(e);
      return false;
    }
  }
  TZKSFXSettings settings;
  settings.Caption = read.Texts[0];
  settings.DefaultDir = read.Texts[1];
  settings.CommandLine = read.Texts[2];
  settings.RegFailPath = read.Texts[3];
  settings.Message = read.Texts[4];
  settings.Options = TZKSFXOpts::FromBits(read.Options);
  settings.OverwriteMode = read.Overwrite == 0   ? TZKOvrOpts::ovrAlways
                           : read.Overwrite == 1 ? TZKOvrOpts::ovrNever
                                                 : TZKOvrOpts::ovrConfirm;
  Zip().TakeSFXSettings(settings, icon);
  return true;
}

void TZKLister::ReadAux(TMemoryStream* detachedStub) {
  TZKZipFile* zip = dir_.Archive();
  // Once per load: later operations leave what the user set since.
  const bool fresh = zip && (zip->ArchiveState & zas::InfoCaptured);
  if (zip) zip->ArchiveState &= ~zas::InfoCaptured;
  if (Zip().NoReadAux() || (!fresh && !detachedStub)) return;
  TMemoryStream* stub = detachedStub ? detachedStub : zip->Stub.get();
  if (stub && TakeStubSettings(*stub, detachedStub != nullptr)) return;
  if (!fresh) return;
  TZKSpanOpts span = Zip().SpanOptions();
  TZKWriteOpts write = Zip().WriteOptions();
  if (MultiVolume()) {
    span.Exclude(TZKSpanOptsEnum::spNoVolumeName).Exclude(TZKSpanOptsEnum::spCompatName);
    if (zip->SpanKind != TZKWorkZip::kSpanLabelled) span.Include(TZKSpanOptsEnum::spNoVolumeName);
    if (zip->SpanKind == TZKWorkZip::kSpanNumberedExt) span.Include(TZKSpanOptsEnum::spCompatName);
    write.Include(TZKWriteOptsEnum::zwoDiskSpan);
  } else {
    write.Exclude(TZKWriteOptsEnum::zwoDiskSpan);
  }
  Zip().TakeSpanSettings(span, write);
}

void TZKLister::EntryListed(int index) const {
  TCustomZipKeeper& zip = Zip();
  if (zip.OnNewName) zip.OnNewName(&zip, index);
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
