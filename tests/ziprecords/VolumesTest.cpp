#include <gtest/gtest.h>

#include "TestSupport.h"

#include <winioctl.h>

#include <cstring>
#include <map>
#include <random>

#include "zip/ZKEOC.h"
#include "zip/ZKWZip.h"

namespace {

struct TBlock {
  int size;
  bool oneVolume;  // written with a negated length: never divided between volumes
};

std::string Pattern(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng());
  return s;
}

// Writes the blocks into a multi-volume archive; returns where each block starts in the stream.
std::vector<std::size_t> WriteBlocks(TZKWorkZip& w, const std::string& data, const std::vector<TBlock>& blocks) {
  std::vector<std::size_t> starts;
  std::size_t at = 0;
  w.MultiVolume = true;
  w.Volume = 0;
  for (const auto& b : blocks) {
    starts.push_back(at);
    EXPECT_EQ(w.Write(data.data() + at, b.oneVolume ? -b.size : b.size), b.size);
    at += static_cast<std::size_t>(b.size);
  }
  w.Close();
  return starts;
}

const std::vector<TBlock> kBlocks = {{1000, false}, {1500, true}, {46 + 20, true}, {5000, false}, {700, true},
                                     {1999, true},  {1, false},   {3000, true},    {2500, false}, {22, true}};

std::size_t Total(const std::vector<TBlock>& blocks) {
  std::size_t n = 0;
  for (const auto& b : blocks) n += static_cast<std::size_t>(b.size);
  return n;
}

// Reads the whole stream back from volume 0, in pieces that cross volume ends.
std::string ReadAcross(TZKWorkZip& r, std::size_t total) {
  r.SelectVolumeForReading(0);
  std::string got;
  static constexpr int kPieces[] = {7, 333, 1024, 4095, 1, 2048};
  for (std::size_t i = 0; got.size() < total; ++i) {
    const int want = static_cast<int>(std::min<std::size_t>(kPieces[i % std::size(kPieces)], total - got.size()));
    std::string piece(static_cast<std::size_t>(want), '\0');
    const int n = r.Read(piece.data(), want);
    EXPECT_EQ(n, want) << "at " << got.size();
    if (n != want) break;
    got += piece;
  }
  return got;
}

TEST(Volumes, SplitIntoNumberedPartsAndReadBack) {
  static constexpr struct {
    bool compatNames;
    const wchar_t* firstPart;
  } kCases[] = {{false, L"set001.zip"}, {true, L"set.z01"}};
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    TScratch scratch;
    TQuietZip quiet;
    quiet.zip.SetMaxVolumeSize(4096);
    quiet.zip.SetMinFreeVolumeSize(1024);
    if (kCases[row].compatNames) quiet.zip.SetSpanOptions(TZKSpanOpts{TZKSpanOptsEnum::spCompatName});
    const std::string data = Pattern(Total(kBlocks), 7);
    TZKWorkZip w(quiet.zip);
    w.SetFileName(scratch.Path(L"set.zip"));
    const auto starts = WriteBlocks(w, data, kBlocks);
    const int parts = w.Volume + 1;
    EXPECT_TRUE(SizeOf(scratch.Path(kCases[row].firstPart)) > 0) << "row " << row;
    ASSERT_TRUE(w.RenameLastPart()) << "row " << row;
    // Each part within the limit; together they are the stream.
    std::string joined;
    std::vector<std::size_t> ends;
    for (int n = 1; n <= parts; ++n) {
      const std::wstring part = kCases[row].compatNames && n == parts ? L"set.zip" : w.PartName(n, w.SpanKind);
      const std::string bytes = ReadWhole(scratch.Dir() + part.substr(part.find_last_of(L'\\') + 1));
      EXPECT_LE(bytes.size(), 4096u) << "row " << row << " part " << n;
      EXPECT_GT(bytes.size(), 0u) << "row " << row << " part " << n;
      joined += bytes;
      ends.push_back(joined.size());
    }
    EXPECT_EQ(joined, data) << "row " << row;
    for (std::size_t i = 0; i < kBlocks.size(); ++i) {
      if (!kBlocks[i].oneVolume) continue;
      const std::size_t first = starts[i], last = starts[i] + static_cast<std::size_t>(kBlocks[i].size) - 1;
      for (std::size_t end : ends)
        EXPECT_FALSE(first < end && last >= end) << "row " << row << " block " << i << " divided at " << end;
    }
    TZKWorkZip r(quiet.zip);
    r.SetFileName(scratch.Path(L"set.zip"));
    r.TotalVolumes = parts;
    r.SpanKind = w.SpanKind;
    EXPECT_EQ(ReadAcross(r, data.size()), data) << "row " << row;
    r.Close();
  }
}

TEST(Volumes, OneVolumeBlockMovesWhole) {
  TScratch scratch;
  TQuietZip quiet;
  quiet.zip.SetMaxVolumeSize(100);
  quiet.zip.SetMinFreeVolumeSize(10);
  TZKWorkZip w(quiet.zip);
  w.SetFileName(scratch.Path(L"m.zip"));
  w.MultiVolume = true;
  w.Volume = 0;
  const std::string data = Pattern(200, 3);
  ASSERT_EQ(w.Write(data.data(), 80), 80);
  EXPECT_EQ(w.SpaceLeft, 20);
  // 30 bytes with 20 left: all 30 go to the next volume.
  ASSERT_EQ(w.Write(data.data() + 80, -30), 30);
  EXPECT_EQ(w.Volume, 1);
  EXPECT_EQ(w.SpaceLeft, 70);
  ASSERT_EQ(w.Write(data.data() + 110, 60), 60);
  // With bit 17 the writer reports the move instead of writing.
  EXPECT_EQ(w.Write(data.data(), -(30 | 0x20000)), kMovedToNewVolume);
  EXPECT_EQ(w.Volume, 2);
  ASSERT_EQ(w.Write(data.data(), -30), 30);
  // A block no volume can hold is an error, not an endless move.
  try {
    w.Write(data.data(), -150);
    ADD_FAILURE() << "no error";
  } catch (const EZipKeeper& e) {
    EXPECT_EQ(e.MsgId(), 175);
  }
  w.Close();
  EXPECT_EQ(ReadWhole(scratch.Path(L"m001.zip")), data.substr(0, 80));
  EXPECT_EQ(ReadWhole(scratch.Path(L"m002.zip")), data.substr(80, 90));
}

TEST(Volumes, RecordsCrossVolumesOnlyBetweenFields) {
  TScratch scratch;
  TQuietZip quiet;
  quiet.zip.SetMaxVolumeSize(64);
  quiet.zip.SetMinFreeVolumeSize(10);
  const std::string data = Pattern(128, 9);
  TZKWorkZip w(quiet.zip);
  w.SetFileName(scratch.Path(L"f.zip"));
  WriteBlocks(w, data, {{60, false}, {68, false}});
  TZKWorkZip r(quiet.zip);
  r.SetFileName(scratch.Path(L"f.zip"));
  r.TotalVolumes = 2;
  r.SelectVolumeForReading(0);
  std::uint8_t buf[64];
  ASSERT_EQ(r.Read(buf, 56), 56);
  static constexpr int kFields[] = {4, 4};  // the volume ends after the first field
  ASSERT_EQ(r.ReadFields(buf, kFields, 1), 8);
  EXPECT_EQ(std::memcmp(buf, data.data() + 56, 8), 0);
  r.SelectVolumeForReading(0);
  ASSERT_EQ(r.Read(buf, 58), 58);
  EXPECT_EQ(IdOf(r.ReadFields(buf, kFields, 1)), 176);  // a field divided by the volume end
}

TEST(Volumes, PartNames) {
  TQuietZip quiet;
  TZKWorkZip w(quiet.zip);
  w.SetFileName(L"C:\\dados\\copia.zip");
  EXPECT_EQ(w.PartName(1, TZKWorkZip::kSpanNumbered), L"C:\\dados\\copia001.zip");
  EXPECT_EQ(w.PartName(999, TZKWorkZip::kSpanNumbered), L"C:\\dados\\copia999.zip");
  EXPECT_THROW(w.PartName(1000, TZKWorkZip::kSpanNumbered), EZipKeeper);
  EXPECT_EQ(w.PartName(9, TZKWorkZip::kSpanNumberedExt), L"C:\\dados\\copia.z09");
  EXPECT_EQ(w.PartName(12, TZKWorkZip::kSpanNumberedExt), L"C:\\dados\\copia.z12");
  w.TotalVolumes = 12;
  EXPECT_EQ(w.PartName(12, TZKWorkZip::kSpanNumberedExt), L"C:\\dados\\copia.zip");
  EXPECT_EQ(TZKWorkZip::VolumeLabelOf(0), L"PKBACK#001");
}

// Drive B: as a removable disk over a folder of the build tree (Wine's mount manager defines
// drives at run time); disks are folders the test swaps in and out when the component asks.
class TFloppy {
public:
  TFloppy() {
    unixDir_ = std::string(ZIPRECORDS_UNIX_DIR) + "/floppy";
    std::wstring wdir = L"Z:" + std::wstring(unixDir_.begin(), unixDir_.end());
    for (auto& c : wdir)
      if (c == L'/') c = L'\\';
    store_ = wdir + L"_disks\\";
    CreateDirectoryW(wdir.c_str(), nullptr);
    CreateDirectoryW(store_.c_str(), nullptr);
    ok_ = Define(L'b', DRIVE_REMOVABLE, unixDir_);
    if (ok_) Empty(L"B:\\");
  }
  ~TFloppy() {
    if (!ok_) return;
    Empty(L"B:\\");
    Define(L'b', DRIVE_NO_ROOT_DIR, "");
  }
  bool Ok() const { return ok_ && GetDriveTypeW(L"B:\\") == DRIVE_REMOVABLE; }
  // Takes the disk in the drive out (keeping it as disk n) and puts disk m in.
  void Swap(int m) {
    Eject();
    Empty(L"B:\\");
    MoveAll(Disk(m), L"B:\\");
    // A disk brings its own label; the drive reads it when it is defined anew.
    if (!labels_[m].empty()) WriteWhole(L"B:\\.windows-label", std::string(labels_[m].begin(), labels_[m].end()));
    Define(L'b', DRIVE_NO_ROOT_DIR, "");
    Define(L'b', DRIVE_REMOVABLE, unixDir_);
    inDrive_ = m;
  }
  void Eject() {
    if (inDrive_ <= 0) return;
    std::string label = ReadWhole(L"B:\\.windows-label");
    while (!label.empty() && (label.back() == '\n' || label.back() == '\r')) label.pop_back();
    labels_[inDrive_] = std::wstring(label.begin(), label.end());
    DeleteFileW(L"B:\\.windows-label");
    MoveAll(L"B:\\", Disk(inDrive_));
    inDrive_ = 0;
  }
  std::wstring& Label(int n) { return labels_[n]; }
  std::wstring Disk(int n) {
    const std::wstring d = store_ + std::to_wstring(n) + L"\\";
    CreateDirectoryW(d.c_str(), nullptr);
    return d;
  }

private:
  static bool Define(wchar_t letter, ULONG type, const std::string& unixPath) {
    struct TUnixDrive {
      ULONG size, type, fsType;
      DWORD serial;
      ULONGLONG unixDev;
      WCHAR letter;
      USHORT mountPointOffset, deviceOffset, labelOffset;
    };
    std::vector<char> buf(sizeof(TUnixDrive) + unixPath.size() + 1, '\0');
    auto* d = reinterpret_cast<TUnixDrive*>(buf.data());
    d->size = static_cast<ULONG>(buf.size());
    d->type = type;
    d->letter = letter;
    d->mountPointOffset = unixPath.empty() ? 0 : sizeof(TUnixDrive);
    std::memcpy(buf.data() + sizeof(TUnixDrive), unixPath.c_str(), unixPath.size());
    HANDLE mgr = CreateFileW(L"\\\\.\\MountPointManager", GENERIC_READ | GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (mgr == INVALID_HANDLE_VALUE) return false;
    DWORD got = 0;
    const BOOL ok = DeviceIoControl(mgr, CTL_CODE(0x6D, 32, METHOD_BUFFERED, FILE_READ_ACCESS | FILE_WRITE_ACCESS),
                                    buf.data(), d->size, nullptr, 0, &got, nullptr);
    CloseHandle(mgr);
    return ok != 0;
  }
  static void MoveAll(const std::wstring& from, const std::wstring& to) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((from + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
      if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
      DeleteFileW((to + fd.cFileName).c_str());
      MoveFileW((from + fd.cFileName).c_str(), (to + fd.cFileName).c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  static void Empty(const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((dir + fd.cFileName).c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }

  std::string unixDir_;
  std::wstring store_;
  std::map<int, std::wstring> labels_;
  bool ok_ = false;
  int inDrive_ = 0;
};

TEST(Volumes, RemovableDisksThroughTheDiskEvents) {
  TFloppy floppy;
  if (!floppy.Ok()) GTEST_SKIP() << "no run-time drive definitions here";
  for (int n = 1; n <= 8; ++n) {
    const std::wstring d = floppy.Disk(n);
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((d + L"*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) continue;
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((d + fd.cFileName).c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  TQuietZip quiet;
  quiet.zip.SetMaxVolumeSize(4096);
  quiet.zip.SetMinFreeVolumeSize(1024);
  std::vector<int> asked;
  quiet.zip.OnGetNextDisk = [&](TCustomZipKeeper*, int seq, int, const std::wstring& drive, bool& abort) {
    EXPECT_EQ(drive, L"B");
    asked.push_back(seq);
    floppy.Swap(seq);
    abort = asked.size() > 20;  // a disk that is never accepted must not hold the test for ever
  };
  const std::string data = Pattern(Total(kBlocks), 11);
  floppy.Swap(1);
  TZKWorkZip w(quiet.zip);
  w.SetFileName(L"B:\\copia.zip");
  ASSERT_TRUE(w.Drive().RemovableFloppy());
  WriteBlocks(w, data, kBlocks);
  const int disks = w.Volume + 1;
  EXPECT_EQ(w.SpanKind, TZKWorkZip::kSpanLabelled);
  floppy.Eject();
  ASSERT_GE(disks, 4);
  EXPECT_EQ(static_cast<int>(asked.size()), disks - 1);  // the first disk was in the drive
  std::string joined;
  for (int n = 1; n <= disks; ++n) {
    const std::string part = ReadWhole(floppy.Disk(n) + L"copia.zip");
    EXPECT_LE(part.size(), 4096u) << "disk " << n;
    joined += part;
    EXPECT_EQ(floppy.Label(n), TZKWorkZip::VolumeLabelOf(n - 1)) << "disk " << n;
  }
  EXPECT_EQ(joined, data);
  // Disk 2 labelled the older way, with a blank, is still accepted.
  floppy.Label(2) = L"PKBACK# 002";
  asked.clear();
  floppy.Swap(disks);
  TZKWorkZip r(quiet.zip);
  r.SetFileName(L"B:\\copia.zip");
  r.TotalVolumes = disks;
  EXPECT_EQ(ReadAcross(r, data.size()), data);
  r.Close();
  EXPECT_EQ(static_cast<int>(asked.size()), disks);
  floppy.Eject();
}

}  // namespace
