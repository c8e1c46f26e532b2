/*
 * Tests how TZKWorkZip splits one stream into size-limited volumes and reads it back. WriteBlocks
 * feeds a fixed list of blocks through Write, negating the length of the blocks that must stay on
 * one volume. The tests then check the parts on disk: each is within the limit, together they
 * rebuild the stream, no one-volume block straddles a part end, and ReadAcross gets the same bytes
 * back in odd-sized pieces. Other tests cover part naming, field reads at a volume end, and
 * removable disks driven through the component's disk events.
 */
#include <gtest/gtest.h>

#include "TestSupport.h"

#include <cstring>
#include <map>
#include <random>

#include "tests/ziprecords/Floppy.h"
#include "zip/ZKEOC.h"
#include "zip/ZKWZip.h"

namespace {

// One Write call: its byte count and whether it is sent negated.
struct TBlock {
  int size;
  bool oneVolume;  // written with a negated length: never divided between volumes
};

// The same seed gives the same bytes, so a test can compare what it wrote with what it reads or
// finds on disk.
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
    // Write is expected to return the positive count even when the length was sent negated.
    EXPECT_EQ(w.Write(data.data() + at, b.oneVolume ? -b.size : b.size), b.size);
    at += static_cast<std::size_t>(b.size);
  }
  // Closing before any part is inspected, so the last volume is complete on disk.
  w.Close();
  return starts;
}

// The sizes add up to 15788 bytes, so a 4096-byte limit needs at least four volumes.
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
  // The piece sizes cycle, so reads start and end at irregular offsets and many of them cross a
  // volume end.
  static constexpr int kPieces[] = {7, 333, 1024, 4095, 1, 2048};
  for (std::size_t i = 0; got.size() < total; ++i) {
    // The last piece is cut to what remains, so the loop ends exactly at total.
    const int want = static_cast<int>(std::min<std::size_t>(kPieces[i % std::size(kPieces)], total - got.size()));
    std::string piece(static_cast<std::size_t>(want), '\0');
    const int n = r.Read(piece.data(), want);
    EXPECT_EQ(n, want) << "at " << got.size();
    // A short read leaves got unchanged, and without this break the loop would never end.
    if (n != want) break;
    got += piece;
  }
  return got;
}

// The last part is not renamed over a file the user keeps: the message names where it stays.
TEST(Volumes, ARefusedLastPartIsNamed) {
  TScratch scratch;
  TQuietZip quiet;
  quiet.zip.SetMaxVolumeSize(4096);
  quiet.zip.SetMinFreeVolumeSize(1024);
  // With compatible names the last part is finally renamed to set.zip, the name this test then
  // takes up with a user file.
  quiet.zip.SetSpanOptions(TZKSpanOpts{TZKSpanOptsEnum::spCompatName});
  std::vector<std::wstring> told;
  // Only messages with a nonzero code are collected, so exactly one is expected below.
  quiet.zip.OnMessage = [&](TCustomZipKeeper*, int code, const std::wstring& text) {
    if (code) told.push_back(text);
  };
  TZKWorkZip w(quiet.zip);
  w.SetFileName(scratch.Path(L"set.zip"));
  WriteBlocks(w, Pattern(Total(kBlocks), 3), kBlocks);
  // Written after the volumes, so the rename of the last part finds a file already at its target.
  WriteWhole(scratch.Path(L"set.zip"), "kept");
  quiet.zip.OnStatusDisk = [](TCustomZipKeeper*, int, const std::wstring&, TZKZipDiskStatus, TZKDiskAction& action) {
    action = TZKDiskAction::zdaReject;
  };
  EXPECT_LT(w.RenameLastPart(), 0);
  EXPECT_EQ(ReadWhole(scratch.Path(L"set.zip")), "kept");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0], L"Last part left as : " + w.CreatedName);
  // The refused last part still holds data under the name the message gave.
  EXPECT_GT(SizeOf(w.CreatedName), 0);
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
    // Volume counts from 0, so the number of parts is one more.
    const int parts = w.Volume + 1;
    EXPECT_TRUE(SizeOf(scratch.Path(kCases[row].firstPart)) > 0) << "row " << row;
    ASSERT_EQ(w.RenameLastPart(), 0) << "row " << row;
    // Each part within the limit; together they are the stream.
    std::string joined;
    std::vector<std::size_t> ends;
    for (int n = 1; n <= parts; ++n) {
      // Part numbers start at 1; with compatible names only the last part has been renamed to
      // set.zip.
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
      // first and last are the block's first and last byte offsets in the stream.
      const std::size_t first = starts[i], last = starts[i] + static_cast<std::size_t>(kBlocks[i].size) - 1;
      // Each end is the offset just past a part's last byte. A block is divided when that end
      // falls after its first byte and at or before its last: a block at 4000 of 200 bytes spans
      // 4000..4199 and is divided by an end at 4096.
      for (std::size_t end : ends)
        EXPECT_FALSE(first < end && last >= end) << "row " << row << " block " << i << " divided at " << end;
    }
    TZKWorkZip r(quiet.zip);
    r.SetFileName(scratch.Path(L"set.zip"));
    // The reader does not find the parts by itself: it is given their count and the naming scheme
    // the writer used.
    r.TotalVolumes = parts;
    r.SpanKind = w.SpanKind;
    EXPECT_EQ(ReadAcross(r, data.size()), data) << "row " << row;
    r.Close();
  }
}

TEST(Volumes, OneVolumeBlockMovesWhole) {
  TScratch scratch;
  TQuietZip quiet;
  // With a 100-byte limit the numbers below can be traced by hand.
  quiet.zip.SetMaxVolumeSize(100);
  quiet.zip.SetMinFreeVolumeSize(10);
  TZKWorkZip w(quiet.zip);
  w.SetFileName(scratch.Path(L"m.zip"));
  w.MultiVolume = true;
  w.Volume = 0;
  const std::string data = Pattern(200, 3);
  ASSERT_EQ(w.Write(data.data(), 80), 80);
  // 100 minus the 80 bytes written.
  EXPECT_EQ(w.SpaceLeft, 20);
  // 30 bytes with 20 left: all 30 go to the next volume.
  ASSERT_EQ(w.Write(data.data() + 80, -30), 30);
  EXPECT_EQ(w.Volume, 1);
  // The whole 30 bytes went to volume 1, so 100 - 30 = 70 remain there.
  EXPECT_EQ(w.SpaceLeft, 70);
  // This leaves 10 bytes on volume 1, too few for the next 30-byte block.
  ASSERT_EQ(w.Write(data.data() + 110, 60), 60);
  // With bit 17 the writer reports the move instead of writing.
  EXPECT_EQ(w.Write(data.data(), -(30 | 0x20000)), kMovedToNewVolume);
  // The move is reported without writing: volume 1 keeps 30 + 60 = 90 bytes, as the check of
  // m002.zip shows.
  EXPECT_EQ(w.Volume, 2);
  ASSERT_EQ(w.Write(data.data(), -30), 30);
  // A block no volume can hold is an error, not an endless move.
  try {
    // 150 bytes exceed even an empty 100-byte volume.
    w.Write(data.data(), -150);
    ADD_FAILURE() << "no error";
  } catch (const EZipKeeper& e) {
    EXPECT_EQ(e.MsgId(), 175);
  }
  w.Close();
  EXPECT_EQ(ReadWhole(scratch.Path(L"m001.zip")), data.substr(0, 80));
  // Only the first two volumes are checked; the 30 bytes written after the move are not.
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
  // Neither block is marked for one volume, so the writer may split them anywhere; the reads below
  // show that volume 0 ends at offset 60.
  WriteBlocks(w, data, {{60, false}, {68, false}});
  TZKWorkZip r(quiet.zip);
  r.SetFileName(scratch.Path(L"f.zip"));
  r.TotalVolumes = 2;
  r.SelectVolumeForReading(0);
  std::uint8_t buf[64];
  ASSERT_EQ(r.Read(buf, 56), 56);
  static constexpr int kFields[] = {4, 4};  // the volume ends after the first field
  // From offset 56 the first 4-byte field ends exactly at 60, so both fields, 8 bytes in all, come
  // back.
  ASSERT_EQ(r.ReadFields(buf, kFields, 1), 8);
  EXPECT_EQ(std::memcmp(buf, data.data() + 56, 8), 0);
  r.SelectVolumeForReading(0);
  ASSERT_EQ(r.Read(buf, 58), 58);
  // From offset 58 the first field would span 58..61 across the end at 60, and the read reports
  // message 176 instead.
  EXPECT_EQ(IdOf(r.ReadFields(buf, kFields, 1)), 176);  // a field divided by the volume end
}

TEST(Volumes, PartNames) {
  TQuietZip quiet;
  TZKWorkZip w(quiet.zip);
  w.SetFileName(L"C:\\dados\\copia.zip");
  // The numbered form puts three digits before the extension, so 999 is the highest part and 1000
  // throws.
  EXPECT_EQ(w.PartName(1, TZKWorkZip::kSpanNumbered), L"C:\\dados\\copia001.zip");
  EXPECT_EQ(w.PartName(999, TZKWorkZip::kSpanNumbered), L"C:\\dados\\copia999.zip");
  EXPECT_THROW(w.PartName(1000, TZKWorkZip::kSpanNumbered), EZipKeeper);
  EXPECT_EQ(w.PartName(9, TZKWorkZip::kSpanNumberedExt), L"C:\\dados\\copia.z09");
  EXPECT_EQ(w.PartName(12, TZKWorkZip::kSpanNumberedExt), L"C:\\dados\\copia.z12");
  w.TotalVolumes = 12;
  // Once TotalVolumes is known, the last part takes the plain .zip extension instead of .z12.
  EXPECT_EQ(w.PartName(12, TZKWorkZip::kSpanNumberedExt), L"C:\\dados\\copia.zip");
  // Volume numbers count from 0, while the label counts from 1.
  EXPECT_EQ(TZKWorkZip::VolumeLabelOf(0), L"PKBACK#001");
}

TEST(Volumes, RemovableDisksThroughTheDiskEvents) {
  TFloppy floppy(ZIPRECORDS_UNIX_DIR, L'B');
  // Without the run-time drive definitions there is no floppy to write to, so the test is skipped
  // rather than failed.
  if (!floppy.Ok()) GTEST_SKIP() << "no run-time drive definitions here";
  floppy.ClearDisks(8);
  TQuietZip quiet;
  quiet.zip.SetMaxVolumeSize(4096);
  quiet.zip.SetMinFreeVolumeSize(1024);
  std::vector<int> asked;
  quiet.zip.OnGetNextDisk = [&](TCustomZipKeeper*, int seq, int, const std::wstring& drive, bool& abort) {
    EXPECT_EQ(drive, L"B");
    asked.push_back(seq);
    floppy.Swap(seq);
    // After 20 requests the handler sets abort, so a disk that keeps being refused stops the
    // writer instead of looping.
    abort = asked.size() > 20;  // a disk that is never accepted must not hold the test for ever
  };
  const std::string data = Pattern(Total(kBlocks), 11);
  // Disk 1 goes into the drive before writing, so the writer asks only for the disks after it.
  floppy.Swap(1);
  TZKWorkZip w(quiet.zip);
  w.SetFileName(L"B:\\copia.zip");
  ASSERT_TRUE(w.Drive().RemovableFloppy());
  WriteBlocks(w, data, kBlocks);
  const int disks = w.Volume + 1;
  // A removable floppy switches the writer to labelled volumes, all with the same file name.
  EXPECT_EQ(w.SpanKind, TZKWorkZip::kSpanLabelled);
  floppy.Eject();
  ASSERT_GE(disks, 4);
  EXPECT_EQ(static_cast<int>(asked.size()), disks - 1);  // the first disk was in the drive
  std::string joined;
  for (int n = 1; n <= disks; ++n) {
    const std::string part = ReadWhole(floppy.Disk(n) + L"copia.zip");
    EXPECT_LE(part.size(), 4096u) << "disk " << n;
    joined += part;
    // Each disk is labelled with its zero-based volume number.
    EXPECT_EQ(floppy.Label(n), TZKWorkZip::VolumeLabelOf(n - 1)) << "disk " << n;
  }
  EXPECT_EQ(joined, data);
  // Disk 2 labelled the older way, with a blank, is still accepted.
  floppy.Label(2) = L"PKBACK# 002";
  asked.clear();
  // The last disk is left in the drive, so the reader must ask for every disk starting with volume
  // 0, which the count of requests below confirms.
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
