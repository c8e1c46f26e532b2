#include "crash/report/writer/EZip.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "rtl/Files.h"
#include "rtl/Handles.h"
#include "tests/crashcapture/CodecVectors.h"
#include "tests/support/Files.h"

// The archives are left in ZIP_OUTPUT_DIR for check_zip_writer.py, which tests them with
// unzip -t and Python's zipfile.
namespace {

const std::string kOut = ZIP_OUTPUT_DIR;

void WriteFile(const std::string& name, const std::vector<std::uint8_t>& data) {
  testsupport::WriteWhole(name, std::string(data.begin(), data.end()));
}

void MakeSources() {
  ForceDirectories(kOut + "\\src\\a");
  ForceDirectories(kOut + "\\src\\b");
  // Larger than one read piece, so it is read and written in several.
  WriteFile(kOut + "\\src\\big.bin", codec_vectors::Pattern(700000));
  WriteFile(kOut + "\\src\\empty.txt", {});
  WriteFile(kOut + "\\src\\a\\report.txt", {'a', '\r', '\n'});
  WriteFile(kOut + "\\src\\b\\report.txt", {'b', '\r', '\n'});
  WriteFile(kOut + "\\src\\locked.log", {'x'});
}

void WriteArchive(const std::string& archive, const std::string& password) {
  // A file another process holds for writing cannot be read safely: it is left out.
  TFileHandle locked(CreateFileA((kOut + "\\src\\locked.log").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                 nullptr));
  ASSERT_TRUE(locked);
  TZipWriter zip(kOut + "\\" + archive, password);
  EXPECT_TRUE(zip.AddFile(kOut + "\\src\\big.bin", "big.bin"));
  EXPECT_TRUE(zip.AddFile(kOut + "\\src\\empty.txt", "empty.txt"));
  EXPECT_FALSE(zip.AddFile(kOut + "\\src\\locked.log", "locked.log"));
  EXPECT_FALSE(zip.AddFile(kOut + "\\src\\missing.txt", "missing.txt"));
  EXPECT_TRUE(zip.AddFile(kOut + "\\src\\a\\report.txt", "report.txt"));
  EXPECT_TRUE(zip.AddFile(kOut + "\\src\\b\\report.txt", "REPORT.txt"));
  EXPECT_FALSE(zip.AddFile(kOut + "\\src\\empty.txt", std::string(65536, 'n')));
  EXPECT_TRUE(zip.Close());
}

}  // namespace

TEST(EZip, WritesArchivesForThePeers) {
  MakeSources();
  // An older archive of the same name is replaced, not appended to.
  WriteFile(kOut + "\\plain.zip", codec_vectors::Pattern(100));
  WriteArchive("plain.zip", "");
  WriteArchive("secret.zip", "s3nh@ forte");
  EXPECT_TRUE(FileExists(kOut + "\\plain.zip"));
  EXPECT_TRUE(FileExists(kOut + "\\secret.zip"));
}

TEST(EZip, ArchiveThatCannotBeCreatedFailsEveryStep) {
  TZipWriter zip(kOut + "\\no such folder\\x.zip", "");
  EXPECT_FALSE(zip.AddFile(kOut + "\\src\\empty.txt", "empty.txt"));
  EXPECT_FALSE(zip.Close());
}
