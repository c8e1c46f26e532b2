// The debug-information sources on loaded copies of the sample library: each kind found beside
// or inside the module and held to addr2line's answers, the order of the kinds, damaged data
// beside a module, and the guarded module stream.
#include <gtest/gtest.h>
#include <windows.h>

#include "crash/capture/snapshot/EDebugInfo.h"
#include "crash/capture/snapshot/ELookup.h"
#include "crash/capture/system/EModuleStream.h"
#include "tests/crashcapture/DebugFixtures.h"
#include "tests/support/Files.h"

using namespace debug_fixtures;

namespace {

// A fixture copy of the sample library, loaded for the test's time.
class TLoadedSample {
public:
  explicit TLoadedSample(const std::string& fileName) : module_(LoadLibraryA(fileName.c_str())) {}
  ~TLoadedSample() {
    if (module_) FreeLibrary(module_);
  }
  TLoadedSample(const TLoadedSample&) = delete;
  TLoadedSample& operator=(const TLoadedSample&) = delete;

  std::uintptr_t Base() const { return reinterpret_cast<std::uintptr_t>(module_); }

private:
  HMODULE module_;
};

// The first address past the code section (the first section of the sample).
std::uintptr_t CodeEnd(std::uintptr_t base) {
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  const IMAGE_SECTION_HEADER* code = IMAGE_FIRST_SECTION(nt);
  return base + code->VirtualAddress + code->Misc.VirtualSize;
}

std::string SampleCopy(const std::string& kind) { return Path("dll/" + kind + "/DebugSample.dll"); }

template <typename Kind>
bool IsKind(const std::unique_ptr<TVDDebugInfoSource>& source) {
  return dynamic_cast<const Kind*>(source.get()) != nullptr;
}

class EDebugInfo : public ::testing::Test {
protected:
  void SetUp() override { InstallDebugInfoReaders(); }
};

}  // namespace

TEST_F(EDebugInfo, EachKindIsFoundAndGivesAddr2linesAnswers) {
  const auto rows = ExpectedRows();
  ASSERT_GT(rows.size(), 1000u);
  static const struct {
    const char* copy;
    bool (*isKind)(const std::unique_ptr<TVDDebugInfoSource>&);
  } kCases[] = {
      {"map", IsKind<TVDDebugInfoMap>},         {"tds", IsKind<TVDDebugInfoTD32>},
      {"td32image", IsKind<TVDDebugInfoTD32>},  {"jdbg", IsKind<TVDDebugInfoJedy>},
      {"jclsection", IsKind<TVDDebugInfoJedy>}, {"both", IsKind<TVDDebugInfoMap>},  // the map comes first
      {"foreign", IsKind<TVDDebugInfoTD32>},  // the linker's own map does not hide the TD32 file
  };
  for (const auto& c : kCases) {
    const TLoadedSample sample(SampleCopy(c.copy));
    ASSERT_NE(sample.Base(), 0u) << c.copy;
    std::unique_ptr<TVDDebugInfoSource> source;
    ASSERT_TRUE(CreateDebugInfoSource(sample.Base(), source)) << c.copy;
    EXPECT_TRUE(c.isKind(source)) << c.copy;
    EXPECT_FALSE(CreateDebugInfoSource(sample.Base(), source)) << c.copy << ": a source is kept as it is";
    int wrong = 0;
    for (const Expected& row : rows) {
      TVDLocationInfo info;
      const std::uintptr_t address = sample.Base() + row.Rva;
      const bool found = source->LookupLocation(address, info);
      const bool same = found && info.LocAddress == address && info.LocSource == source.get() &&
                        info.LocProcedure == row.Unit + "." + row.Function && info.LocLine == row.Line &&
                        info.LocSourceFile == row.SourceFile && info.LocUnit == row.Unit;
      if (!same && ++wrong <= 3)
        ADD_FAILURE() << c.copy << std::hex << " rva " << row.Rva << std::dec << ": addr2line " << row.Function << " "
                      << row.SourceFile << ":" << row.Line << ", source " << found << " " << info.LocProcedure << " "
                      << info.LocSourceFile << ":" << info.LocLine;
    }
    EXPECT_EQ(wrong, 0) << c.copy;
    TVDLocationInfo info;
    EXPECT_FALSE(source->LookupLocation(sample.Base(), info)) << c.copy << ": the headers hold no code";
    EXPECT_FALSE(source->LookupLocation(CodeEnd(sample.Base()), info)) << c.copy << ": past the code";
  }
}

// The address lookup of call-stack entries takes a module's source when it has no data block of
// its own: unit as the source file, the procedure without its unit, and the line.
TEST_F(EDebugInfo, StackEntriesOfAModuleWithASourceNameItsPlaces) {
  const TLoadedSample sample(SampleCopy("jclsection"));
  ASSERT_NE(sample.Base(), 0u);
  TVidedoModulesList modules;
  const auto module = modules.FindModuleEntry(reinterpret_cast<HMODULE>(sample.Base()));
  ASSERT_NE(module, nullptr);
  int wrong = 0;
  for (const Expected& row : ExpectedRows()) {
    TVidedoStackEntry entry;
    const bool found = GetModuleAddressLocation(*module, sample.Base() + row.Rva, entry);
    const bool same = found && entry.Kind == kEntryLine && entry.UnitName == row.SourceFile &&
                      entry.ClassName.empty() && entry.ProcedureName == row.Function && entry.Line == row.Line;
    if (!same && ++wrong <= 3)
      ADD_FAILURE() << std::hex << "rva " << row.Rva << std::dec << ": addr2line " << row.Function << " "
                    << row.SourceFile << ":" << row.Line << ", entry " << int(entry.Kind) << " " << entry.UnitName
                    << " " << entry.ClassName << " " << entry.ProcedureName << " " << entry.Line;
  }
  EXPECT_EQ(wrong, 0);
}

// Damaged or foreign data beside a module: no crash, and the module counts as having no source.
TEST_F(EDebugInfo, DamagedDataBesideAModuleIsNoSource) {
  const std::string tds = File("DebugSample.tds");
  const std::string jdbg = File("DebugSample.jdbg");
  const struct {
    const char* what;
    const char* extension;
    std::string bytes;
  } kCases[] = {
      {"an empty map", ".map", ""},
      {"the linker's own map", ".map", File("foreign.map")},
      {"TD32 cut short", ".tds", tds.substr(0, tds.size() / 2)},
      {"TD32 with a wrong signature", ".tds", "FB08" + tds.substr(4)},
      {"JDBG cut short", ".jdbg", jdbg.substr(0, jdbg.size() - 9)},
      {"JDBG of version 2", ".jdbg", jdbg.substr(0, 4) + '\x02' + jdbg.substr(5)},
  };
  for (const auto& c : kCases) {
    testsupport::TScratchFolderA folder("readers");
    const std::string dll = folder / "DebugSample.dll";
    ASSERT_TRUE(CopyFileA(SampleCopy("map").c_str(), dll.c_str(), FALSE)) << c.what;
    testsupport::WriteWhole(folder / (std::string("DebugSample") + c.extension), c.bytes);
    const TLoadedSample sample(dll);
    ASSERT_NE(sample.Base(), 0u) << c.what;
    std::unique_ptr<TVDDebugInfoSource> source;
    EXPECT_FALSE(CreateDebugInfoSource(sample.Base(), source)) << c.what;
    EXPECT_EQ(source, nullptr) << c.what;
  }
}

TEST_F(EDebugInfo, ModuleWithoutDebugDataHasNoSource) {
  std::unique_ptr<TVDDebugInfoSource> source;
  EXPECT_FALSE(CreateDebugInfoSource(reinterpret_cast<std::uintptr_t>(GetModuleHandleA("kernel32.dll")), source));
  EXPECT_FALSE(CreateDebugInfoSource(reinterpret_cast<std::uintptr_t>(GetModuleHandleA(nullptr)), source));
}

// Reads succeed only over readable bytes: a header of the image, not reserved memory or a read
// that runs into it.
TEST(THModuleStream, ReadsOnlyReadableBytes) {
  auto* block = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 0x20000, MEM_RESERVE, PAGE_NOACCESS));
  ASSERT_NE(block, nullptr);
  ASSERT_NE(VirtualAlloc(block, 0x1000, MEM_COMMIT, PAGE_READWRITE), nullptr);
  block[0xFFE] = 'o';
  block[0xFFF] = 'k';
  THModuleStream stream(reinterpret_cast<std::uintptr_t>(block));
  char two[2] = {};
  stream.SetPosition(0xFFE);
  EXPECT_TRUE(stream.GuardedRead(two, 2));
  EXPECT_EQ(std::string(two, 2), "ok");
  EXPECT_EQ(stream.Position(), 0x1000);
  EXPECT_FALSE(stream.GuardedRead(two, 1));
  stream.SetPosition(0xFFF);
  EXPECT_FALSE(stream.GuardedRead(two, 2)) << "a read running into reserved memory";
  EXPECT_EQ(stream.Position(), 0xFFF) << "a failed read leaves the position";
  EXPECT_EQ(stream.Read(two, 2), 0);
  EXPECT_EQ(stream.Write("x", 1), 0);
  EXPECT_THROW(stream.SetSize(10), EStreamError);
  VirtualFree(block, 0, MEM_RELEASE);

  const TLoadedSample sample(SampleCopy("map"));
  THModuleStream image(sample.Base());
  char mz[2];
  EXPECT_TRUE(image.GuardedRead(mz, 2));
  EXPECT_EQ(std::string(mz, 2), "MZ");
}
