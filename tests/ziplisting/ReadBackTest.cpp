// What a load tells the component besides the entries: the settings of a self-extractor's stub,
// the span and write options of a split set, and each entry as it is listed.
#include <gtest/gtest.h>

#include <windows.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "rtl/CodePages.h"
#include "rtl/Streams.h"
#include "tests/support/Bytes.h"
#include "zip/ZKListerStub.h"
#include "zip/ZKZipFile.h"
#include "zip/ZipKeeper.h"

#include "ListingSupport.h"

namespace {

using O = TZKSFXOpt;
using testsupport::Le16;
using testsupport::Le32;
using testsupport::WriteWhole;

// The program image of the stub the component carries (the resource without its version word).
const std::string& StubImage() {
  static const std::string image = [] {
    std::unique_ptr<TStream> res = OpenResStream(L"ZEResSFX191", "#10");
    std::string bytes(static_cast<std::size_t>(res ? res->Size() : 0), '\0');
    if (res) res->ReadBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
    return bytes.size() > 4 ? bytes.substr(4) : std::string();
  }();
  return image;
}

// The texts as the newer record keeps them: type, UTF-8 text, zero; a zero type ends them.
std::string TextBlock(const std::vector<std::pair<int, std::string>>& texts) {
  std::string block;
  for (const auto& [type, text] : texts) block += static_cast<char>(type) + text + '\0';
  return block + '\0';
}

// The block deflated, with its sizes (the plain size off by sizeError) and CRC-32 in front.
std::string Packed(const std::string& block, int sizeError) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(block.size() + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
  z.avail_in = static_cast<uInt>(block.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  const auto crc = crc32(0, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size()));
  return Le16(static_cast<unsigned>(out.size())) + Le16(static_cast<unsigned>(block.size() + sizeError)) +
         Le32(static_cast<unsigned>(crc)) + out;
}

std::string NewerRecord(unsigned options, unsigned overwrite, unsigned style, std::string block) {
  block.append((4 - block.size() % 4) % 4, '\0');
  return Le32(0x0C005A44) + Le16(static_cast<unsigned>(block.size() + 12)) + Le16(options) + Le16(overwrite) +
         Le16(style) + block;
}

int Read(const std::string& bytes, bool detached, TZKStubSettings& settings) {
  TMemoryStream stub;
  stub.WriteBuffer(bytes.data(), static_cast<std::int32_t>(bytes.size()));
  const int result = ReadStubSettings(stub, detached, settings);
  return result < 0 ? ZKErrId(-result) : result;
}

const std::vector<std::pair<int, std::string>> kTexts = {
    {1, "Instala\xc3\xa7\xc3\xa3o"}, {3, "leia-me.txt"}, {2, "C:\\Quintara"}, {9, "desconhecido"},
    {5, "Instalar agora?"}};

TEST(StubRecord, NewerRecordPlainOrPacked) {
  ASSERT_GT(StubImage().size(), 12000u);
  for (bool packed : {false, true}) {
    SCOPED_TRACE(packed ? "packed" : "plain");
    const std::string block = packed ? Packed(TextBlock(kTexts), 0) : TextBlock(kTexts);
    TZKStubSettings s;
    // soAskFiles, soCheckAutoRunFileName, soCanBeCancelled, soCreateEmptyDirs, soSuccessAlways.
    ASSERT_EQ(Read(StubImage() + NewerRecord(0x1B02 | (packed ? 0x8000 : 0), 1, 36, block), false, s), 0);
    EXPECT_EQ(s.Texts[0], L"Instala\u00e7\u00e3o");
    EXPECT_EQ(s.Texts[1], L"C:\\Quintara");
    EXPECT_EQ(s.Texts[2], L"leia-me.txt");
    EXPECT_EQ(s.Texts[3], L"");
    EXPECT_EQ(s.Texts[4], L"2|Instalar agora?");
    EXPECT_EQ(TZKSFXOpts::FromBits(s.Options),
              (TZKSFXOpts{O::soAskFiles, O::soCheckAutoRunFileName, O::soCanBeCancelled, O::soCreateEmptyDirs,
                          O::soSuccessAlways}));
    EXPECT_EQ(s.Overwrite, 1);
  }
}

TEST(StubRecord, OlderRecord) {
  const std::string texts[] = {"Antigo", "C:\\Destino", "", "HKLM", "Continuar?"};
  std::string record = Le32(0x01005A44) + Le16(0) + Le16(0x1801) + std::string(1, '\0');
  std::string joined;
  for (const auto& t : texts) {
    record += static_cast<char>(t.size());
    joined += t;
  }
  record += Le32(65) + joined;
  TZKStubSettings s;
  ASSERT_EQ(Read(StubImage() + record, false, s), 0);
  EXPECT_EQ(s.Texts[0], L"Antigo");
  EXPECT_EQ(s.Texts[1], L"C:\\Destino");
  EXPECT_EQ(s.Texts[2], L"");
  EXPECT_EQ(s.Texts[3], L"HKLM");
  EXPECT_EQ(s.Texts[4], L"1|Continuar?");
  // Bit 11 is soCreateEmptyDirs; the older record has no bit for soSuccessAlways.
  EXPECT_EQ(TZKSFXOpts::FromBits(s.Options), (TZKSFXOpts{O::soAskCmdLine, O::soCreateEmptyDirs}));
  EXPECT_EQ(s.Overwrite, 0);
}

TEST(StubRecord, DamagedOrMisplacedRecordsAreRefused) {
  const std::string block = TextBlock(kTexts);
  const std::string good = NewerRecord(0, 3, 0, block);
  const std::string directory = Le32(0x02014B50) + std::string(42, '\0');
  std::string noEnd = NewerRecord(0, 3, 0, "\x01sem fim");
  static const struct {
    const char* what;
    std::string bytes;
    bool detached;
    int result;
  } kCases[] = {
      {"record after the image", StubImage() + good, false, 0},
      {"detached, directory after the record", StubImage() + good + directory, true, 0},
      {"detached, nothing after the record", StubImage() + good, true, 178},
      {"unknown signature", StubImage() + Le32(0x0D005A44) + good.substr(4), false, 178},
      {"packed, wrong plain size", StubImage() + NewerRecord(0x8000, 3, 0, Packed(block, 1)), false, 178},
      {"packed, damaged data", StubImage() + NewerRecord(0x8000, 3, 0, Packed(block, 0).replace(9, 3, "xyz")),
       false, 178},
      {"text without its end", StubImage() + noEnd, false, 178},
      {"size beyond the stream", StubImage() + good.substr(0, good.size() - 4), false, 178},
      {"no program", "ZM" + StubImage().substr(2) + good, false, 117},
      {"no more than 12,000 bytes", std::string(12000 - good.size(), 'x') + good, false, 178},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    TZKStubSettings s;
    s.Texts[0] = L"antes";
    EXPECT_EQ(Read(kCases[row].bytes, kCases[row].detached, s), kCases[row].result)
        << "row " << row << ": " << kCases[row].what;
    if (kCases[row].result) {
      EXPECT_EQ(s.Texts[0], L"antes") << "row " << row;
    }
  }
}

struct TSettingsRow {
  const wchar_t* caption;
  const wchar_t* message;
  TZKSFXOpts options;
  TZKOvrOpts overwrite;
  bool packed;  // the texts are long enough to be deflated
};

void Apply(TZipKeeper& zip, const TSettingsRow& r) {
  zip.SetSFXCaption(r.caption);
  zip.SetSFXDefaultDir(L"C:\\Quintara\\Instala\u00e7\u00e3o");
  zip.SetSFXCommandLine(L"><leia-me.txt");
  zip.SetSFXRegFailPath(L"HKCU\\Software\\Quintara");
  zip.SetSFXMessage(r.message);
  zip.SetSFXOptions(r.options);
  zip.SetSFXOverwriteMode(r.overwrite);
}

void ExpectSettings(TZipKeeper& zip, const TSettingsRow& r, std::size_t row) {
  EXPECT_EQ(zip.SFXCaption(), r.caption) << "row " << row;
  EXPECT_EQ(zip.SFXDefaultDir(), L"C:\\Quintara\\Instala\u00e7\u00e3o") << "row " << row;
  EXPECT_EQ(zip.SFXCommandLine(), L"><leia-me.txt") << "row " << row;
  EXPECT_EQ(zip.SFXRegFailPath(), L"HKCU\\Software\\Quintara") << "row " << row;
  EXPECT_EQ(zip.SFXMessage(), r.message) << "row " << row;
  EXPECT_EQ(zip.SFXOptions(), r.options) << "row " << row;
  EXPECT_EQ(zip.SFXOverwriteMode(), r.overwrite) << "row " << row;
}

// A self-extractor made by the component gives its settings back to a component that opens it.
TEST(ReadBack, SelfExtractorSettingsComeBackWithTheArchive) {
  static const std::wstring kLong = L"2|" + std::wstring(150, L'x') + L" Continuar?";
  static const TSettingsRow kRows[] = {
      {L"Quintara", L"1|Instalar agora?",
       {O::soAskCmdLine, O::soAutoRun, O::soCheckAutoRunFileName, O::soCanBeCancelled, O::soCreateEmptyDirs,
        O::soSuccessAlways},
       TZKOvrOpts::ovrNever, false},
      {L"Atualiza\u00e7\u00e3o da farm\u00e1cia", kLong.c_str(), {O::soNoSuccessMsg, O::soForceHideFiles},
       TZKOvrOpts::ovrAlways, true},
  };
  const std::wstring source = Scratch(L"leia-me.txt");
  WriteWhole(source, "Quintara\r\n");
  std::vector<std::wstring> made;
  for (std::size_t row = 0; row < std::size(kRows); ++row) {
    const std::wstring exe = Scratch(L"instalar" + std::to_wstring(row) + L".exe");
    made.push_back(exe);
    {
      TZipKeeper maker;
      maker.SetUnattended(true);
      maker.SetDLLDirectory(Utf8ToWide(ZIPENGINE_DLL_PATH));
      Apply(maker, kRows[row]);
      maker.FSpecArgs() = {source};
      maker.SetZipFileName(exe);
      maker.Add();
      ASSERT_EQ(maker.ErrCode(), 0) << "row " << row << ": " << WideToUtf8(maker.ErrMessage());
    }
    const std::string bytes = ReadWhole(exe);
    ASSERT_GT(bytes.size(), StubImage().size() + 12) << "row " << row;
    EXPECT_EQ((static_cast<unsigned char>(bytes[StubImage().size() + 7]) & 0x80) != 0, kRows[row].packed)
        << "row " << row;

    TZipKeeper reader;
    reader.SetUnattended(true);
    reader.SetZipFileName(exe);
    ASSERT_EQ(reader.ErrCode(), 0) << "row " << row << ": " << WideToUtf8(reader.ErrMessage());
    ASSERT_EQ(ListerOf(reader).Count(), 1) << "row " << row;
    ExpectSettings(reader, kRows[row], row);
    // The stub has no icon: none is taken.
    EXPECT_EQ(reader.SFXIcon(), nullptr) << "row " << row;
    // Read back, not set by the user: the next archive's settings are read too.
    EXPECT_FALSE(reader.NoReadAux()) << "row " << row;
  }

  // Settings the user set stay as they are.
  TZipKeeper keeper;
  keeper.SetUnattended(true);
  Apply(keeper, kRows[1]);
  keeper.SetZipFileName(made[0]);
  ASSERT_EQ(ListerOf(keeper).Count(), 1);
  ExpectSettings(keeper, kRows[1], 1);
}

// A program with an icon in front of the archive gives the component its icon with the settings.
TEST(ReadBack, StubIconIsTaken) {
  TMemoryStream stub;
  {
    const std::string program = ReadWhole(L"C:\\windows\\system32\\notepad.exe");
    ASSERT_FALSE(program.empty());
    stub.WriteBuffer(program.data(), static_cast<std::int32_t>(program.size()));
    const std::int64_t image = ProgramImageEnd(stub);
    ASSERT_GT(image, 12000);
    stub.SetSize(image);
    stub.SetPosition(image);
    const std::string record = NewerRecord(0, 1, 0, TextBlock({{1, "Com \xc3\xad" "cone"}}));
    stub.WriteBuffer(record.data(), static_cast<std::int32_t>(record.size()));
  }
  TZipKeeper zip;
  zip.SetUnattended(true);
  const std::wstring target = Scratch(L"icone.exe");
  {
    TZKZipFile source(zip);
    source.SetFileName(Fixture("iz_tree.zip"));
    ASSERT_GE(source.Open(false, false), 0);
    TZKZipCopy copy(zip);
    copy.Stub = std::make_unique<TMemoryStream>();
    stub.SaveToStream(*copy.Stub);
    ASSERT_TRUE(copy.Create(target));
    ASSERT_EQ(copy.WriteCopy(source, true), source.Count());
    copy.Close();
  }
  TZipKeeper reader;
  reader.SetUnattended(true);
  reader.SetZipFileName(target);
  ASSERT_EQ(reader.ErrCode(), 0) << WideToUtf8(reader.ErrMessage());
  EXPECT_EQ(reader.SFXCaption(), L"Com \u00edcone");
  EXPECT_EQ(reader.SFXOverwriteMode(), TZKOvrOpts::ovrNever);
  ASSERT_NE(reader.SFXIcon(), nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(reader.SFXIcon(), &info));
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
}

// After an operation that leaves a spanned set with its detached stub, the stub is not loaded
// again (that would open the set and ask for its disks); its settings are read instead.
TEST(ReadBack, DetachedStubIsNotReloaded) {
  // Made here: the stub, its record and a copy of iz_tree's directory, closed by an end record
  // on volume 0.
  const std::string tree = ReadWhole(Fixture("iz_tree.zip"));
  const std::size_t end = tree.rfind(std::string("PK\x05\x06", 4));
  ASSERT_NE(end, std::string::npos);
  const auto get32 = [&](std::size_t at) {
    return static_cast<unsigned>(static_cast<unsigned char>(tree[at]) | static_cast<unsigned char>(tree[at + 1]) << 8 |
                                 static_cast<unsigned char>(tree[at + 2]) << 16 |
                                 static_cast<unsigned>(static_cast<unsigned char>(tree[at + 3])) << 24);
  };
  const unsigned size = get32(end + 12), offset = get32(end + 16);
  std::string stub = StubImage() + NewerRecord(0x0200, 0, 65, TextBlock({{1, "Conjunto"}, {5, "Inserir o disco 1"}}));
  const auto at = static_cast<unsigned>(stub.size());
  stub += tree.substr(offset, size) + tree.substr(end, 16) + Le32(at) + Le16(0);
  const std::wstring handmade = Scratch(L"feito.exe");
  WriteWhole(handmade, stub);

  // Made by the component: a spanned add to an ".exe" writes the volumes and the stub beside them.
  const std::wstring spanned = Scratch(L"conjunto.exe");
  {
    std::string data(300000, '\0');
    unsigned seed = 12345;
    for (auto& c : data) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
    const std::wstring source = Scratch(L"dados.bin");
    WriteWhole(source, data);
    TZipKeeper maker;
    maker.SetUnattended(true);
    maker.SetDLLDirectory(Utf8ToWide(ZIPENGINE_DLL_PATH));
    maker.SetMaxVolumeSize(100000);
    maker.SetMinFreeVolumeSize(0);
    maker.SetWriteOptions({TZKWriteOptsEnum::zwoDiskSpan});
    maker.SetSFXCaption(L"Conjunto");
    maker.SetSFXMessage(L"1|Inserir o disco 1");
    maker.SetSFXOptions({O::soCanBeCancelled});
    maker.SetSFXOverwriteMode(TZKOvrOpts::ovrAlways);
    maker.FSpecArgs() = {source};
    maker.SetZipFileName(spanned);
    int updates = 0;
    maker.OnDirUpdate = [&](TCustomZipKeeper*) { ++updates; };
    maker.Add();
    ASSERT_EQ(maker.ErrCode(), 0) << WideToUtf8(maker.ErrMessage());
    std::wstring archive;
    ASSERT_EQ(IdentifySFX(spanned, archive), 2067) << "no detached stub";
    EXPECT_EQ(updates, 0) << "the stub was loaded again after the add";
  }

  for (const std::wstring& name : {handmade, spanned}) {
    SCOPED_TRACE(WideToUtf8(name));
    TZipKeeper zip;
    zip.SetUnattended(true);
    int updates = 0;
    zip.OnDirUpdate = [&](TCustomZipKeeper*) { ++updates; };
    zip.SetZipFileName(name);
    updates = 0;
    TZKLister& lister = ListerOf(zip);
    lister.SetState(TZKLister::lsReloadUnlessStub);
    lister.Done(true);
    EXPECT_EQ(updates, 0);
    EXPECT_EQ(zip.SFXCaption(), L"Conjunto");
    EXPECT_EQ(zip.SFXMessage(), L"1|Inserir o disco 1");
    EXPECT_EQ(zip.SFXOptions(), TZKSFXOpts{O::soCanBeCancelled});
    EXPECT_EQ(zip.SFXOverwriteMode(), TZKOvrOpts::ovrAlways);
  }

  // Any other archive is loaded again.
  TZipKeeper zip;
  zip.SetUnattended(true);
  int updates = 0;
  zip.OnDirUpdate = [&](TCustomZipKeeper*) { ++updates; };
  zip.SetZipFileName(Fixture("iz_tree.zip"));
  updates = 0;
  ListerOf(zip).SetState(TZKLister::lsReloadUnlessStub);
  ListerOf(zip).Done(true);
  EXPECT_EQ(updates, 1);
  EXPECT_EQ(ListerOf(zip).State(), TZKLister::lsLoaded);
}

// A split set leaves the span options that name its parts and asks for spanned writing; a single
// file takes the spanning away and leaves the naming as it was.
TEST(ReadBack, SpanAndWriteOptionsFollowTheArchive) {
  using S = TZKSpanOptsEnum;
  using W = TZKWriteOptsEnum;
  TZipKeeper zip;
  zip.SetUnattended(true);
  // The component's own numbered parts: partes001.zip, partes002.zip, partes003.zip.
  const std::wstring numbered = Scratch(L"partes.zip");
  {
    zip.SetMaxVolumeSize(65536);
    zip.SetMinFreeVolumeSize(0);
    TZKZipFile from(zip);
    from.SetFileName(Fixture("iz_tree.zip"));
    ASSERT_GE(from.Open(false, false), 0);
    TZKZipCopy copy(zip);
    copy.SetFileName(numbered);
    copy.SetMultiVolume(2);
    ASSERT_GE(copy.WriteCopy(from, true), 0) << WideToUtf8(zip.ErrMessage());
    copy.Close();
  }
  // Options that do not say how to span stay whatever happens.
  zip.SetSpanOptions({S::spWipeFiles});
  zip.SetWriteOptions({W::zwoZipTime});
  ASSERT_FALSE(zip.NoReadAux());
  static const struct {
    std::wstring name;
    TZKSpanOpts span;
    TZKWriteOpts write;
  } kCases[] = {
      {Fixture("iz_split.zip"), {S::spNoVolumeName, S::spCompatName, S::spWipeFiles}, {W::zwoDiskSpan, W::zwoZipTime}},
      {numbered, {S::spNoVolumeName, S::spWipeFiles}, {W::zwoDiskSpan, W::zwoZipTime}},
      {Fixture("iz_tree.zip"), {S::spNoVolumeName, S::spWipeFiles}, {W::zwoZipTime}},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    zip.SetZipFileName(kCases[row].name);
    ASSERT_EQ(zip.ErrCode(), 0) << "row " << row << ": " << WideToUtf8(zip.ErrMessage());
    EXPECT_EQ(zip.SpanOptions(), kCases[row].span) << "row " << row;
    EXPECT_EQ(zip.WriteOptions(), kCases[row].write) << "row " << row;
  }
}

// OnNewName tells each entry as it is listed, by its place in the listing.
TEST(Lister, OnNewNameTellsEachListedEntry) {
  TZipKeeper zip;
  zip.SetUnattended(true);
  std::vector<int> added;
  zip.OnNewName = [&](TCustomZipKeeper* sender, int seqNo) {
    EXPECT_EQ(sender, &zip);
    added.push_back(seqNo);
  };
  const auto expectListed = [&](int count, const char* what) {
    ASSERT_EQ(added.size(), static_cast<std::size_t>(count)) << what;
    for (int i = 0; i < count; ++i) EXPECT_EQ(added[i], i) << what;
    added.clear();
  };
  zip.SetZipFileName(Fixture("iz_tree.zip"));
  expectListed(5, "folders hidden");
  zip.SetUseDirOnlyEntries(true);
  EXPECT_TRUE(added.empty()) << "showing folders lists nothing new";
  zip.SetZipFileName(Fixture("iz_tree.zip"));
  expectListed(9, "folders shown");
  // The open archive's directory read again is listed again.
  TZKZipFile& file = ListerOf(zip).CurrentZip(true, false);
  ASSERT_GE(file.Open(false, false), 0);
  file.Close();
  expectListed(9, "read again");
  zip.SetZipFileName(Fixture("no such archive.zip"));
  expectListed(0, "missing archive");
}

}  // namespace
