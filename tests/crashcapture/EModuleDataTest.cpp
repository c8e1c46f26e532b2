#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>

#include "crash/capture/snapshot/EModuleData.h"

namespace {

// Loaded for the test, freed after it.
class TLoadedModule {
public:
  explicit TLoadedModule(const char* path) : module_(LoadLibraryA(path)) {}
  ~TLoadedModule() {
    if (module_) FreeLibrary(module_);
  }
  TLoadedModule(const TLoadedModule&) = delete;
  TLoadedModule& operator=(const TLoadedModule&) = delete;
  HMODULE Get() const { return module_; }

private:
  HMODULE module_;
};

// Every form a module keeps its block in gives the same answers: its version from the header,
// the block whole with its options.
TEST(EModuleData, ReadsTheBlockInEveryFormAModuleKeepsIt) {
  const TLoadedModule oldLibrary(OLD_LAYOUT_LIB);
  const TLoadedModule appendedLibrary(APPENDED_LIB);
  const struct {
    const char* what;
    HMODULE module;
    std::uint16_t version;
  } rows[] = {
      {"resource of this program", GetModuleHandleA(nullptr), kDataBlockNewestVersion},
      {"resource of an older layout", oldLibrary.Get(), 460},
      {"appended to the library's file", appendedLibrary.Get(), 440},
      {"no block", GetModuleHandleA("kernel32.dll"), 0},
  };
  for (const auto& row : rows) {
    ASSERT_NE(row.module, nullptr) << row.what;
    EXPECT_EQ(DataBlockVersionOf(row.module), row.version) << row.what;
    TVDDataBlock block;
    EXPECT_EQ(ReadModuleDataBlock(row.module, false, block), row.version != 0) << row.what;
    EXPECT_EQ(block.Version, row.version) << row.what;
    EXPECT_EQ(block.Options.empty(), row.version == 0) << row.what;
    EXPECT_TRUE(block.DebugData.empty()) << row.what;
  }
}

}  // namespace
