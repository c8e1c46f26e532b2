#pragma once
// The component's in-process reader: opens the archive named by ZipFileName, keeps its directory
// loaded and lists its entries for the component's users.
#include <cstdint>
#include <memory>
#include <string>

#include "zip/ZKCenDir.h"
#include "zip/ZipKeeper.h"

class TMemoryStream;
class TZKZipFile;

class TZKLister : public TZKListerWork {
public:
  // What happens to the loaded directory when the running operation ends (lsReadAgain: read
  // again without telling a failure to read).
  enum TState : std::uint8_t {
    lsIdle = 0,
    lsRelease = 1,
    lsLoaded = 2,
    lsReloadUnlessStub = 3,
    lsReload = 4,
    lsReadAgain = 5
  };

  explicit TZKLister(TCustomZipKeeper& zip);
  ~TZKLister() override;

  void Load(const std::wstring& name, bool quiet) override;
  bool DirectoryLoaded() const override;
  bool ArchiveValid() const override;
  std::wstring ArchiveComment() const override;
  void SetShowFolders(bool on) override;
  void Done(bool good) override;

  void Reload() { Load(Zip().ZipFileName(), false); }
  // The loaded archive for an operation on it; raises when there is none (or, with needLoaded,
  // when its directory is not loaded) and asks the user when it changed on disk.
  TZKZipFile& CurrentZip(bool needLoaded, bool checkChanged);
  void Reset() { state_ = lsIdle; }
  void SetState(TState state) { state_ = state; }
  TState State() const { return state_; }

  // The listed entries, in listing order.
  int Count() const { return dir_.Count(); }
  TZKDirEntry& DirEntry(int i) const { return dir_.Entry(i); }
  int HiddenCount() const { return dir_.HiddenCount(); }
  int VolumeCount() const;
  bool MultiVolume() const;

  // The directory listed an entry (its place in the listing): the component's OnNewName is told.
  void EntryListed(int index) const;

private:
  // Reads the directory of name, telling nothing; the open's result. With keepOnFailure a name
  // that cannot be read leaves the listing as it was.
  int Read(const std::wstring& name, bool keepOnFailure);
  // The program in front of a spanned set written as its own ".exe", with its settings record and
  // the first bytes of the directory copy after it; nullptr when name is no such stub.
  std::unique_ptr<TMemoryStream> DetachedStub(const std::wstring& name);
  // The settings of a stub into the component; false when the stub holds none.
  bool TakeStubSettings(TMemoryStream& stub, bool detached);
  // After a load: the self-extractor settings, or the span and write options of what was found.
  void ReadAux(TMemoryStream* detachedStub);

  TZKCenDir dir_;
  TState state_ = lsIdle;
};
