#pragma once
// Operations on whole archive files inside the component: the self-extractor stub with its
// settings record, the empty self-extractor, and (with the archive classes) conversion,
// spanned self-extractors, volumes and joining.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "zip/ZKZipFile.h"
#include "zip/ZipKeeper.h"

class TMemoryStream;
class TStream;

// Size bounds of a stub (version word and program together), both excluded.
constexpr std::int64_t kMinStubSize = 12000;
constexpr std::int64_t kMaxStubSize = 80000;
// Stubs older than this are refused.
constexpr int kMinStubVersion = 1900000;
// The largest text block the settings record takes.
constexpr std::size_t kMaxSFXTextBlock = 4000;

class TZKFileOpr : public TZKOprWork {
 public:
  static constexpr const wchar_t* kStubResource = L"ZEResSFX191";
  static constexpr const wchar_t* kStubFile = L"ZKSFX191.bin";
  static constexpr const wchar_t* kStubFileU = L"ZKSFXU191.bin";

  explicit TZKFileOpr(TCustomZipKeeper& zip);
  ~TZKFileOpr() override;

  // Finds and loads the stub and appends the settings record. 0 or a negated error value.
  int PrepareStub();
  // The stub, its settings record and an empty end record, as a new file. 0 or a negated error value.
  int WriteEmptySFX(const std::wstring& fileName);
  // The stub and every entry of source as a self-extractor named target (source's name with
  // ".exe" when empty); an existing target is replaced once the new file is complete.
  int ConvertToSFX(const std::wstring& target, TZKZipFile& source);
  // Every entry of the archive source onto volumes named after target; the first volume leaves
  // keepFree bytes free (the component's KeepFreeOnDisk1 when negative).
  int CopyToVolumes(const std::wstring& source, const std::wstring& target, std::int64_t keepFree = -1);
  // The single-file archive a spanned add has the engine work on: a new temporary name, holding
  // a copy of every entry of the component's loaded archive when it has any. 0 or a negated
  // error value (the error is reported).
  int MakeSpanTemp(std::wstring& temp);
  // The single-file archive temp made by a spanned add, onto the volumes of target: a name
  // ending in ".exe" becomes a self-extracting set with its stub beside the volumes. 0 or a
  // negated error value; temp is deleted on success and kept, named in the error, on failure.
  int WriteOutToVolumes(const std::wstring& temp, const std::wstring& target);
  // The archive as volumes named after target with ".zip" and, beside them, target as a
  // detached stub holding their directory. 0 or a negated error value.
  int WriteSpannedSFX(const std::wstring& target, TZKZipFile& archive);
  // The multi-volume archive source as one file: target (given the extension ".ZIP", or a temporary
  // name when empty) is cleared when the copy fails. all copies every entry, else the selected ones.
  int JoinVolumes(const std::wstring& source, std::wstring& target, bool all);
  // Deflates source into destination; the engine worker overrides it, here it only fails.
  virtual int MemDeflate(TStream* destination, TStream* source, std::uint32_t& crc, std::uint8_t& method,
                         std::int64_t size);

  // The prepared stub (program and settings record), or nullptr.
  TMemoryStream* Stub() const { return stub_.get(); }
  // The settings record with its text block, from the component's settings. Raises EZipKeeper.
  std::string BuildSFXHeader();

  // Where stubs are looked for besides the program's folder; tests point them elsewhere.
  std::function<std::wstring()> ProgramFolder;
  std::function<std::unique_ptr<TStream>(const std::wstring& name)> OpenResource;

 private:
  // The version of a stub: the first 4 bytes, or badSize when the stub's size is out of bounds.
  static int StubVersion(TStream& stub, int badSize);
  int ResourceVersion(const std::wstring& name);
  // The stub file SFXPath names: its path and version (-1 none usable); named when SFXPath gives a folder.
  std::wstring FindStubFile(int& version, bool& named);
  void LoadStub();

  std::unique_ptr<TMemoryStream> stub_;
};

// The detached stub of a spanned self-extracting set: the program with its settings record,
// then a copy of the set's directory whose end record names the volume after the set's last.
class TZKLoader : public TZKZipFile {
 public:
  // stub: the prepared program and settings record.
  TZKLoader(TCustomZipKeeper& zip, TMemoryStream* stub);

  // Writes the stub for set as the file name. 0 or a negated error value; nothing is left
  // under name on failure.
  int WriteDetached(TZKZipFile& set, const std::wstring& name);

 private:
  TMemoryStream* stub_;
};
