/*
 * Builds self-extracting archives and moves archives between a single file and a set of volumes.
 * LoadStub finds the extractor stub in a named resource, a file beside the program or a given
 * path, and PrepareStub appends a header built from the component's SFX settings; every SFX writer
 * calls PrepareStub first and then writes the stub ahead of the archive data. CopyToVolumes and
 * JoinVolumes copy an archive into a spanned set or back into one file. MakeSpanTemp and
 * WriteOutToVolumes route a re-spanning through a temporary file, and WriteSpannedSFX places the
 * stub on its own beside the volumes through TZKLoader. Failures come back as negated error
 * values, and most are also shown to the user.
 */
#include "zip/ZKFileOpr.h"

#include <windows.h>

#include <vector>

#include "rtl/CodePages.h"
#include "rtl/FileStream.h"
#include "rtl/Handles.h"
#include "rtl/Program.h"
#include "rtl/Streams.h"
#include "zip/ZKLayout.h"
#include "zip/ZKLister.h"
#include "zip/ZKMsgStr.h"
#include "zip/ZKUtils.h"
#include "zip/ZKWFuncs.h"

namespace {

using zk::Append16;
using zk::Append32;

bool StartsWith(const std::wstring& s, const wchar_t* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// The program folder and the resource opener are held as replaceable functions, and resources are
// opened with type "#10".
TZKFileOpr::TZKFileOpr(TCustomZipKeeper& zip) : TZKOprWork(zip) {
  ProgramFolder = [] { return AnsiToWide(::ProgramFolder()); };
  OpenResource = [](const std::wstring& name) { return OpenResStream(name, "#10"); };
}

TZKFileOpr::~TZKFileOpr() = default;

// As defined here, deflating is unavailable and always fails with 140, so BuildSFXHeader keeps its
// text block uncompressed.
int TZKFileOpr::MemDeflate(TStream*, TStream*, std::uint32_t&, std::uint8_t&, std::int64_t) {
  Trace(L"Deflate not available");
  return -ZK_ERR(zuFileOpr, 140);
}

// The first four bytes of a stub hold its version, read in host byte order. A stream whose size is
// outside the bounds (both exclusive), or that cannot give four bytes, yields badSize instead.
int TZKFileOpr::StubVersion(TStream& stub, int badSize) {
  const std::int64_t size = stub.Size();
  if (size <= kMinStubSize || size >= kMaxStubSize) return badSize;
  std::int32_t version = 0;
  stub.SetPosition(0);
  if (stub.Read(&version, 4) != 4) return badSize;
  return version;
}

// Returns -2 when the resource is missing or is not a stub.
int TZKFileOpr::ResourceVersion(const std::wstring& name) {
  std::unique_ptr<TStream> res = OpenResource(name);
  return res ? StubVersion(*res, -2) : -2;
}

// Looks for the stub file named by SFXPath, using kStubFile when SFXPath names no file, and
// returns its path with version set, or an empty path. named is set when the path has a folder
// that does not start with '.'.
std::wstring TZKFileOpr::FindStubFile(int& version, bool& named) {
  const std::wstring& given = Zip().SFXPath();
  const std::size_t cut = given.find_last_of(L"\\/:");
  const std::wstring folderPart = cut == std::wstring::npos ? L"" : given.substr(0, cut + 1);
  std::wstring file = cut == std::wstring::npos ? given : given.substr(cut + 1);
  if (file.empty()) file = kStubFile;
  const std::wstring own = DelimitPath(ProgramFolder(), true);
  named = false;
  version = -1;
  for (;;) {
    const std::wstring path = folderPart + file;
    std::vector<std::wstring> places;
    // A bare name is tried in the program folder and then as given; a path starting with '.' is
    // tried only under the program folder; a path with another folder is tried only as given.
    if (given.size() < 2 || (folderPart.empty() && path[0] != L'.')) {
      places = {own + path, path};
    } else if (path[0] == L'.') {
      places = {own + path};
    } else {
      places = {path};
      named = true;
    }
    for (const std::wstring& place : places) {
      TFileHandle h(ZKOpenFile(place, 0x20));  // read, deny write
      if (!h) continue;
      THandleStream s(h.Get());
      try {
        version = StubVersion(s, -1);
      } catch (const Exception&) {
        version = -1;
      }
      if (version < 0) continue;
      Trace(L"found stub: " + place + L" " + VersStr(version));
      return place;
    }
    // The Unicode build of the stub is the fallback of the default name.
    if (_wcsicmp(file.c_str(), kStubFile) != 0) return {};
    file = kStubFileU;
  }
}

// An SFXPath of the form ">name<" picks a resource by name, and "><" alone picks kStubResource.
// Anything else chooses between the carried resource and a stub file by version. Only the body
// after the four version bytes is kept.
void TZKFileOpr::LoadStub() {
  stub_.reset();
  const std::wstring& path = Zip().SFXPath();
  std::unique_ptr<TStream> source;
  if (path.size() >= 2 && path.front() == L'>' && path.back() == L'<') {
    std::wstring name = path.substr(1, path.size() - 2);
    if (name.empty()) name = kStubResource;
    source = OpenResource(name);
    if (!source || StubVersion(*source, -2) < kMinStubVersion) throw EZipKeeper(ZK_ERR(zuFileOpr, 137), name);
  } else {
    int resVersion = ResourceVersion(kStubResource);
    Trace(L"resource stub: " + VersStr(resVersion));
    int fileVersion = -1;
    bool named = false;
    const std::wstring file = FindStubFile(fileVersion, named);
    // A stub the user named wins over the carried one whatever their versions.
    if (named) resVersion = 0;
    // A file is used when it reaches kMinStubVersion and is not older than the resource. E.g. a
    // file at 3 and a resource at 4 picks the resource, unless the file was named.
    if (!file.empty() && fileVersion >= kMinStubVersion && fileVersion >= resVersion) {
      TFileHandle h(ZKOpenFile(file, 0x20));
      if (!h) throw EZipKeeper(ZK_ERR(zuFileOpr, 137), file);
      // The file is copied into memory so that its handle can close when this branch ends.
      auto copy = std::make_unique<TMemoryStream>();
      THandleStream s(h.Get());
      try {
        s.SetPosition(0);
        copy->CopyFrom(s, 0);
      } catch (const Exception&) {
        throw EZipKeeper(ZK_ERR(zuFileOpr, 155), true);
      }
      source = std::move(copy);
    } else if (resVersion >= kMinStubVersion) {
      source = OpenResource(kStubResource);
    }
    if (!source) throw EZipKeeper(ZK_ERR(zuFileOpr, 137), kStubResource);
  }
  // The stub body skips the 4-byte version. A short copy is an error, and any non-component
  // exception becomes error 155.
  const std::int64_t body = source->Size() - 4;
  auto stub = std::make_unique<TMemoryStream>();
  try {
    source->SetPosition(4);
    if (stub->CopyFrom(*source, body) != body) throw EZipKeeper(ZK_ERR(zuFileOpr, 155), true);
  } catch (const EZKException&) {
    throw;
  } catch (const Exception&) {
    throw EZipKeeper(ZK_ERR(zuFileOpr, 155), true);
  }
  // When SFXIcon is set, it replaces the icon inside the in-memory stub.
  if (HICON icon = Zip().SFXIcon()) ReplaceStubIcon(*stub, icon);
  stub_ = std::move(stub);
}

// The header is a signature, a 16-bit total length (block plus 12 header bytes), option bits, an
// overwrite code and a message-box style, followed by the text block padded to a multiple of four.
std::string TZKFileOpr::BuildSFXHeader() {
  TCustomZipKeeper& z = Zip();
  std::wstring message = z.SFXMessage();
  std::uint16_t style = 0;
  // A leading "1|" or "2|" selects the message-box buttons and is removed; every other message
  // gets style 0.
  if (StartsWith(message, L"1|")) {
    style = MB_OKCANCEL | MB_ICONINFORMATION;
    message.erase(0, 2);
  } else if (StartsWith(message, L"2|")) {
    style = MB_YESNO | MB_ICONQUESTION;
    message.erase(0, 2);
  } else if (StartsWith(message, L"||")) {
    // "||" escapes a message that itself begins with "|".
    message.erase(0, 1);
  }
  std::string block;
  // Each non-empty text is added as a kind byte, its UTF-8 and a NUL, e.g. caption "Go" adds 1,
  // 'G', 'o', 0. One more NUL ends the list, so a block with no texts is a single 0.
  const auto put = [&block](char kind, const std::wstring& text) {
    if (text.empty()) return;
    block += kind;
    block += WideToUtf8(text);
    block += '\0';
  };
  put(1, z.SFXCaption());
  put(3, z.SFXCommandLine());
  put(2, z.SFXDefaultDir());
  put(5, message);
  put(4, z.SFXRegFailPath());
  block += '\0';
  if (block.size() > kMaxSFXTextBlock) throw EZipKeeper(ZK_ERR(zuFileOpr, 138), true);

  const TZKSFXOpts opts = z.SFXOptions();
  // The low nine option bits pass through unchanged, and three options map to higher bits.
  std::uint32_t options = opts.Bits() & 0x1FF;
  if (opts.Has(TZKSFXOpt::soCanBeCancelled)) options |= 0x200;
  if (opts.Has(TZKSFXOpt::soCreateEmptyDirs)) options |= 0x800;
  if (opts.Has(TZKSFXOpt::soSuccessAlways)) options |= 0x1000;
  // A block over 100 bytes is replaced only when the packed data plus its 8-byte head (packed
  // size, plain size, CRC) is smaller; 0x8000 is then set in the options.
  if (block.size() > 100) {
    TMemoryStream plain, packed;
    plain.WriteBuffer(block.data(), static_cast<std::int32_t>(block.size()));
    plain.SetPosition(0);
    std::uint32_t crc = 0;
    std::uint8_t method = 2;
    if (MemDeflate(&packed, &plain, crc, method, static_cast<std::int64_t>(block.size())) == 0 && method == 2 &&
        static_cast<std::size_t>(packed.Size()) + 8 < block.size()) {
      std::string head;
      Append16(head, static_cast<std::uint16_t>(packed.Size()));
      Append16(head, static_cast<std::uint16_t>(block.size()));
      Append32(head, ZKCRC32(0, block.data(), block.size()));
      block =
          head + std::string(reinterpret_cast<const char*>(packed.Memory()), static_cast<std::size_t>(packed.Size()));
      options |= 0x8000;
    }
  }
  // Pads to a multiple of four bytes: 13 bytes get 3 NULs, and 16 get none.
  block.append((4 - block.size() % 4) % 4, '\0');
  std::string header;
  Append32(header, zk::kSfxHeaderSig);
  Append16(header, static_cast<std::uint16_t>(block.size() + 12));
  Append16(header, static_cast<std::uint16_t>(options));
  const TZKOvrOpts ovr = z.SFXOverwriteMode();
  // Overwrite-always is written as 0, never as 1, and every other mode as 3.
  Append16(header, ovr == TZKOvrOpts::ovrAlways ? 0 : ovr == TZKOvrOpts::ovrNever ? 1 : 3);
  Append16(header, style);
  return header + block;
}

// The header is appended after the stub body. On failure stub_ is dropped so that a half-built
// stub is not reused.
int TZKFileOpr::PrepareStub() {
  try {
    LoadStub();
    const std::string header = BuildSFXHeader();
    stub_->Seek(0, TSeekOrigin::soEnd);
    stub_->WriteBuffer(header.data(), static_cast<std::int32_t>(header.size()));
  } catch (const EZKException& e) {
    stub_.reset();
    ShowExceptionError(e);
    return -e.ErrorValue();
  }
  return stub_ ? 0 : -ZK_ERR(zuFileOpr, 200);
}

int TZKFileOpr::WriteEmptySFX(const std::wstring& fileName) {
  Trace(L"Write empty SFX");
  if (PrepareStub() < 0 || !stub_) return -ZK_ERR(zuFileOpr, 163);
  // The signature and 18 zero bytes form an end record for an archive with no entries, placed
  // right after the stub.
  std::string end;
  Append32(end, zk::kEndSig);
  end.append(18, '\0');
  bool written = false;
  {
    // The handle closes at the end of this block, before a failed file is deleted.
    TFileHandle h(ZKCreateFile(fileName));
    if (!h) return -ZK_ERR(zuFileOpr, 180);
    THandleStream s(h.Get());
    try {
      const auto size = static_cast<std::int32_t>(stub_->Size());
      written = s.Write(stub_->Memory(), size) == size &&
                s.Write(end.data(), static_cast<std::int32_t>(end.size())) == static_cast<std::int32_t>(end.size());
    } catch (const Exception&) {
      written = false;
    }
  }
  if (!written) {
    // No half-written program is left to be mistaken for a self-extractor.
    ZKDeleteFile(fileName);
    return -ZK_ERR(zuFileOpr, 180);
  }
  Trace(L"finished write empty SFX");
  return 0;
}

namespace {

std::wstring WithExtension(const std::wstring& name, const std::wstring& extension) {
  const std::size_t part = name.find_last_of(L"\\/:");
  const std::size_t dot = name.rfind(L'.');
  if (dot == std::wstring::npos || (part != std::wstring::npos && dot < part)) return name + extension;
  return name.substr(0, dot) + extension;
}

}  // namespace

int TZKFileOpr::ConvertToSFX(const std::wstring& target, TZKZipFile& source) {
  Trace(L"ConvertToSFX");
  // With no target, the archive name with ".exe" is used, e.g. "C:\x\data.zip" becomes
  // "C:\x\data.exe".
  const std::wstring name = target.empty() ? WithExtension(source.FileName(), L".exe") : target;
  if (PrepareStub() < 0 || !stub_) return -ZK_ERR(zuFileOpr, 200);
  // An existing target is replaced only once the new file is complete.
  const bool replace = ZKFileExists(name);
  // When an existing target is replaced, the new file is written as ".zsx" beside it and renamed
  // once the old file is removed.
  const std::wstring written = replace ? WithExtension(name, L".zsx") : name;
  // Set once the old target is gone: from then on the new file is the only copy and stays.
  bool targetGone = false;
  try {
    std::int64_t result;
    {
      // The copy gets its own duplicate of the prepared stub, and this scope closes it before the
      // old target is touched.
      TZKZipCopy copy(Zip());
      copy.Stub = std::make_unique<TMemoryStream>();
      copy.Stub->WriteBuffer(stub_->Memory(), static_cast<std::int32_t>(stub_->Size()));
      if (!copy.Create(written)) throw EZipKeeper(ZK_ERR(zuFileOpr, 171), true);
      result = copy.WriteCopy(source, true);
      copy.Close();
    }
    if (result < 0) throw EZipKeeper(static_cast<int>(-result), true);
    if (replace) {
      if (Zip().HowToDelete() == TZKDeleteOpts::htdAllowUndo)
        ZKEraseFile(name, false);
      else
        ZKDeleteFile(name);
      targetGone = true;
      if (!ZKRenameFile(written, name)) throw EZipKeeper(ZK_ERR(zuFileOpr, 141), written, name);
    }
  } catch (const EZKException& e) {
    // A copy that failed, also by raising, leaves no part of a self-extractor behind.
    if (!targetGone) ZKDeleteFile(written);
    ShowExceptionError(e);
    return -e.ErrorValue();
  }
  return 0;
}

// Copies source into a spanned set named target, leaving keepFree bytes free on the first volume.
// The written volumes are discarded when the copy fails or raises.
int TZKFileOpr::CopyToVolumes(const std::wstring& source, const std::wstring& target, std::int64_t keepFree) {
  try {
    if (source.empty()) throw EZipKeeper(ZK_ERR(zuFileOpr, 123), true);
    if (target.empty()) throw EZipKeeper(ZK_ERR(zuFileOpr, 171), true);
    TZKZipFile from(Zip());
    from.SetFileName(source);
    const int opened = from.Open(false, false);
    if (opened < 0) throw EZipKeeper(-opened, true);
    TZKZipCopy copy(Zip());
    copy.SetFileName(target);
    copy.SetMultiVolume(2);
    copy.KeepFreeOnFirst = keepFree;
    std::int64_t result;
    try {
      result = copy.WriteCopy(from, true);
    } catch (const Exception&) {
      copy.DiscardWritten();
      throw;
    }
    if (result < 0) copy.DiscardWritten();
    copy.Close();
    if (result < 0) throw EZipKeeper(static_cast<int>(-result), true);
  } catch (const EZKException& e) {
    ShowExceptionError(e);
    return -e.ErrorValue();
  }
  return 0;
}

// target is both read and set. A name with a file part has its old file erased and its extension
// set to ".ZIP", and an empty name becomes a temporary name. all is passed on to WriteCopy. target
// is cleared on failure.
int TZKFileOpr::JoinVolumes(const std::wstring& source, std::wstring& target, bool all) {
  try {
    const std::size_t part = target.find_last_of(L"\\/:");
    if (!target.empty() && part + 1 < target.size()) {
      ZKEraseFile(target, Zip().HowToDelete() == TZKDeleteOpts::htdFinal);
      target = WithExtension(target, L".ZIP");
    } else if (target.empty()) {
      target = Zip().MakeTempFileName();
      if (target.empty()) throw EZipKeeper(ZK_ERR(zuFileOpr, 173), true);
    }
    TZKZipFile from(Zip());
    from.SetFileName(source);
    const int opened = from.Open(false, false);
    if (opened < 0) throw EZipKeeper(-opened, true);
    std::int64_t result;
    {
      TZKZipCopy copy(Zip());
      if (!copy.Create(target)) throw EZipKeeper(ZK_ERR(zuFileOpr, 171), true);
      result = copy.WriteCopy(from, all);
      copy.Close();
    }
    if (result < 0) {
      // No partial archive is left behind under the name.
      ZKDeleteFile(target);
      target.clear();
      throw EZipKeeper(static_cast<int>(-result), true);
    }
  } catch (const EZKException& e) {
    ShowExceptionError(e);
    return -e.ErrorValue();
  } catch (const Exception&) {
    // A non-component exception also removes the partial file and is reported as error 160.
    if (!target.empty()) ZKDeleteFile(target);
    target.clear();
    const EZipKeeper e(ZK_ERR(zuFileOpr, 160), true);
    ShowExceptionError(e);
    return -e.ErrorValue();
  }
  return 0;
}

// Names the temporary file that a new spanned set is built from and fills it with the current
// archive; temp is left empty when that fails.
int TZKFileOpr::MakeSpanTemp(std::wstring& temp) {
  temp = Zip().MakeTempFileName();
  if (temp.empty()) {
    const EZipKeeper e(ZK_ERR(zuFileOpr, 173), true);
    ShowExceptionError(e);
    return -e.ErrorValue();
  }
  ReportMessage(0, ZKFormat(LoadText(7), {temp}));
  // The new set replaces the old one: whatever the old one holds goes into it first. An archive
  // the listing could not read (held by another program, its folder away for the moment) is read
  // here again: the add fails with the reader's error rather than leave its entries out.
  const auto* lister = dynamic_cast<const TZKLister*>(CurrentLister());
  const bool listed = lister && lister->DirectoryLoaded();
  // With a loaded listing, the visible plus hidden entries decide; otherwise the archive file's
  // existence does. When there is nothing to copy, 0 is returned with temp named but nothing
  // joined into it.
  if (listed ? lister->Count() + lister->HiddenCount() == 0 : !ZKFileExists(Zip().ZipFileName())) return 0;
  const int joined = JoinVolumes(Zip().ZipFileName(), temp, true);
  if (joined < 0) temp.clear();
  return joined;
}

namespace {

// Needs a name before ".exe", so ".exe" alone does not count; the test ignores case.
bool IsExe(const std::wstring& name) {
  return name.size() > 4 && _wcsicmp(name.c_str() + name.size() - 4, L".exe") == 0;
}

// Returns -1 when the attributes cannot be read.
std::int64_t SizeOfFile(const std::wstring& name) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return -1;
  return static_cast<std::int64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

// Falls back to 512 when the drive cannot be queried, and never returns less than 1, so rounding
// up to it never divides by zero.
std::int64_t ClusterSize(const std::wstring& root) {
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  if (!GetDiskFreeSpaceW(root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters)) return 512;
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(sectorsPerCluster) * bytesPerSector);
}

using zk::kTagNTFS;
using zk::kTagUPath;
using zk::kTagZip64;

// The bytes of an extra block the detached stub keeps of an entry: NTFS times only when they
// carry more than their bare header.
std::string KeptNTFS(const std::string& extra) {
  // Only NTFS records whose data is longer than 31 bytes are kept.
  std::size_t at = 0, size = 0;
  if (!XDataFind(extra, kTagNTFS, at, size) || size + 4 <= 35) return {};
  return XDataKeep(extra, {kTagNTFS});
}

// What the first volume must leave free for the stub and the copy of the directory.
std::int64_t DetachedStubSize(std::int64_t stubSize, TZKZipFile& archive) {
  // Each entry counts a 46-byte central header, its name, its kept NTFS times and any Zip64 and
  // UTF-8 name records with their 4-byte headers. The end records then add 56 + 20 + 22 bytes with
  // Zip64, or 22 without.
  std::int64_t size = stubSize;
  bool zip64 = false;
  for (int i = 0; i < archive.Count(); ++i) {
    TZKZRec& e = *archive.Entry(i);
    const std::string extra = e.ExtraField();
    size += 46 + e.FileNameLength() + KeptNTFS(extra).size();
    for (const std::uint16_t tag : {kTagZip64, kTagUPath}) {
      std::size_t at = 0, length = 0;
      if (!XDataFind(extra, tag, at, length)) continue;
      size += static_cast<std::int64_t>(length) + 4;
      if (tag == kTagZip64) zip64 = true;
    }
  }
  // The Zip64 end record (56) and its locator (20) come before the end record.
  return size + (zip64 ? 56 + 42 : 22);
}

}  // namespace

// A target ending in ".exe" becomes a spanned self-extractor, and anything else a plain spanned
// set. The temporary file is deleted only on success.
int TZKFileOpr::WriteOutToVolumes(const std::wstring& temp, const std::wstring& target) {
  int r;
  if (!IsExe(target)) {
    r = CopyToVolumes(temp, target);
  } else {
    TZKZipFile archive(Zip());
    archive.SetFileName(temp);
    r = archive.Open(false, false);
    if (r >= 0) r = WriteSpannedSFX(target, archive);
  }
  if (r < 0) {
    // A failed write may have replaced parts of the set it was written over: the temporary file
    // then holds the only whole copy of the archive, so it stays and the message says where.
    ShowErrorById(ZK_ERR(zuFileOpr, 171), L" Error " + std::to_wstring(ZKErrId(-r)) + L"\r\n" +
                                                 ZKFormat(LoadText(7), {temp}));
    return r;
  }
  ZKDeleteFile(temp);
  return 0;
}

int TZKFileOpr::WriteSpannedSFX(const std::wstring& target, TZKZipFile& archive) {
  if (PrepareStub() < 0 || !stub_) return -ZK_ERR(zuFileOpr, 200);
  TCustomZipKeeper& z = Zip();
  try {
    if (ZKFileExists(target)) ZKDeleteFile(target);
    const std::wstring volumes = WithExtension(target, L".zip");
    TZKWorkDrive drive;
    drive.SetDrive(volumes);
    // The component's volume size is used first. On a removable floppy with no size set, the
    // disk's total size is used instead.
    std::int64_t volumeSize = z.MaxVolumeSize();
    if (drive.RemovableFloppy() && volumeSize <= 0 && drive.ReadVolume(true)) volumeSize = drive.TotalSize();
    const std::int64_t stubSize = stub_->Size();
    // With no volume size, or when the stub and the archive fit together in one volume, a single
    // self-extractor is written instead.
    if (volumeSize <= 0 || stubSize + SizeOfFile(archive.FileName()) <= volumeSize) {
      Trace(L"Too small for span sfx");
      return ConvertToSFX(target, archive);
    }
    const std::int64_t cluster = ClusterSize(drive.Root());
    // The first volume keeps room for the stub and the copy of the directory.
    std::int64_t reserve = z.KeepFreeOnDisk1() + DetachedStubSize(stubSize, archive) + 26;
    // Rounded up to whole clusters: a reserve of 10000 with 4096-byte clusters becomes 12288.
    reserve = (reserve + cluster - 1) / cluster * cluster;
    // Volumes are capped at 2147483647 bytes.
    volumeSize = std::min<std::int64_t>(volumeSize, 2147483647);
    if (volumeSize < reserve) throw EZipKeeper(ZK_ERR(zuFileOpr, 136), true);
    // The archive is closed so that CopyToVolumes can open it by name.
    archive.Close();
    int r = CopyToVolumes(archive.FileName(), volumes, reserve);
    if (r < 0) return r;
    // The directory is read while the last disk is still in the drive; the stub goes onto the
    // first disk, beside the first volume.
    TZKZipFile set(z);
    set.SetFileName(volumes);
    r = set.Open(false, false);
    // Only a floppy needs the disk change; on any other drive the stub is written straight after
    // the set opens.
    if (r >= 0 && drive.RemovableFloppy()) {
      set.Close();
      TZKWorkZip first(z);
      first.SetFileName(volumes);
      first.RequestFirstDisk();
    }
    if (r >= 0) {
      TZKLoader loader(z, stub_.get());
      r = loader.WriteDetached(set, target);
    }
    if (r < 0) throw EZipKeeper(-r, true);
  } catch (const EZKException& e) {
    ShowExceptionError(e);
    return -e.ErrorValue();
  }
  return 0;
}

// stub_ is borrowed: the prepared stub stays owned by the TZKFileOpr that passes it in.
TZKLoader::TZKLoader(TCustomZipKeeper& zip, TMemoryStream* stub) : TZKZipFile(zip), stub_(stub) {}

// Writes a file that holds the stub and a copy of the set's central directory. Entries that
// Dropped reports are skipped, each kept entry gets a reduced extra field, and an empty result is
// error 12. The file is deleted when Commit fails.
int TZKLoader::WriteDetached(TZKZipFile& set, const std::wstring& name) {
  Trace(L"Write detached SFX stub");
  if (!stub_ || stub_->Size() == 0) return -ZK_ERR(zuFileOpr, 163);
  ClearEntries();
  SetCapacity(set.Count());
  for (int i = 0; i < set.Count(); ++i) {
    TZKZRec* from = set.Entry(i);
    if (Dropped(*from)) continue;
    auto entry = std::make_unique<TZKZRec>(this);
    entry->AssignFrom(from);
    // Zip64 and UTF-8 names stay with the record; of the rest only the NTFS times are kept.
    const int kept = entry->SetExtraField(KeptNTFS(from->ExtraField()));
    if (kept < 0) return kept;
    AddEntry(std::move(entry));
  }
  if (Count() == 0) return -ZK_ERR(zuFileOpr, 12);
  Stub = std::make_unique<TMemoryStream>();
  Stub->WriteBuffer(stub_->Memory(), static_cast<std::int32_t>(stub_->Size()));
  if (!Create(name)) return -ZK_ERR(zuFileOpr, 171);
  // The end record names the volume after the set's last: the stub is not one of the volumes.
  Volume = set.TotalVolumes;
  const std::int64_t r = Commit(false);
  Close();
  if (r < 0) {
    ZKDeleteFile(name);
    return static_cast<int>(r);
  }
  return 0;
}
