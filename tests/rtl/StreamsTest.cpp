/*
 * Tests file, memory and resource streams: reading, writing, seeking, resizing, share modes,
 * 64-bit positions and the errors raised on failure. Fixture tests write into a fresh scratch
 * folder. Reason extracts the text that follows the quoted file name in an error message, so a
 * test can check that a reason is present without relying on its wording.
 */
#include <gtest/gtest.h>

#include <string>

#include "rtl/FileStream.h"
#include "rtl/Files.h"
#include "rtl/ResourceStream.h"
#include "rtl/Streams.h"
#include "tests/support/Files.h"

namespace {
// Text after the file name in "Cannot open file "name". reason".
std::string Reason(const std::string& message, const std::string& fileName) {
  // For 'Cannot open file "a.txt". gone' with fileName a.txt this returns "gone"; if the quoted
  // name followed by ". " is missing, it returns an empty string.
  const std::string quoted = "\"" + fileName + "\". ";
  const std::size_t at = message.find(quoted);
  return at == std::string::npos ? std::string() : message.substr(at + quoted.size());
}
}  // namespace

class StreamsTest : public ::testing::Test {
protected:
  testsupport::TScratchFolderA temp{"rtl_test"};
};

// 10 bytes are written, cut to "0123", then "xy" is appended at the end, giving "0123xy"; a read
// of 8 bytes from position 2 returns only the 4 that are left.
TEST_F(StreamsTest, FileStreamWritesReadsSeeksAndResizes) {
  const std::string name = temp / "dados.bin";
  {
    TFileStream out(name, fmCreate);
    out.WriteBuffer("0123456789", 10);
    EXPECT_EQ(out.Size(), 10);
    out.SetSize(4);
    EXPECT_EQ(out.Size(), 4);
    out.Seek(0, TSeekOrigin::soEnd);
    out.WriteBuffer("xy", 2);
  }
  TFileStream in(name, fmOpenRead | fmShareDenyWrite);
  EXPECT_EQ(in.Size(), 6);
  char buffer[8] = {};
  in.SetPosition(2);
  EXPECT_EQ(in.Read(buffer, 8), 4);
  EXPECT_EQ(std::string(buffer, 4), "23xy");
  EXPECT_EQ(in.Read(buffer, 8), 0) << "end of file";
  in.SetPosition(5);
  // One byte remains at position 5, so ReadBuffer, which needs the full count, throws where Read
  // would return a short count.
  EXPECT_THROW(in.ReadBuffer(buffer, 2), EReadError);
  EXPECT_THROW(in.WriteBuffer("z", 1), EWriteError) << "opened for reading only";
}

// The write at 4 GiB + 7 would fall on offset 7 if the position were cut to 32 bits, so the zero
// read back at offset 7 shows the 64-bit position held.
TEST_F(StreamsTest, PositionsBeyondFourGibibytes) {
  // Sparse on the host's file system, so this costs no disk space.
  constexpr std::int64_t kFive = 5LL << 30;
  TFileStream stream(temp / "grande.bin", fmCreate);
  stream.SetSize(kFive);
  EXPECT_EQ(stream.Size(), kFive);
  EXPECT_EQ(stream.Seek(-1, TSeekOrigin::soEnd), kFive - 1);
  stream.WriteBuffer("z", 1);
  EXPECT_EQ(stream.Seek((4LL << 30) + 7, TSeekOrigin::soBeginning), (4LL << 30) + 7);
  stream.WriteBuffer("q", 1);
  char c = 0;
  stream.SetPosition(kFive - 1);
  stream.ReadBuffer(&c, 1);
  EXPECT_EQ(c, 'z');
  stream.SetPosition(7);
  stream.ReadBuffer(&c, 1);
  EXPECT_EQ(c, 0) << "a 32-bit position would have landed here";
}

TEST_F(StreamsTest, OpenAndCreateFailuresNameTheFileAndTheReason) {
  static const struct {
    std::string fileName;
    unsigned mode;
    const char* prefix;
  } kCases[] = {
      {temp / "não existe.txt", fmOpenRead, "Cannot open file \""},
      {temp / "pasta ausente\\novo.txt", fmCreate, "Cannot create file \""},
      {temp / "pasta ausente\\velho.txt", fmOpenReadWrite, "Cannot open file \""},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    try {
      TFileStream stream(c.fileName, c.mode);
      ADD_FAILURE() << "row " << row << ": no exception";
    } catch (const EStreamError& e) {
      // rfind with position 0 returns 0 only when the message begins with the prefix, the file
      // name, a quote and ". ".
      EXPECT_EQ(e.Message().rfind(c.prefix + c.fileName + "\". ", 0), 0u)
          << "row " << row << ": " << e.Message();
      EXPECT_FALSE(Reason(e.Message(), c.fileName).empty()) << "row " << row;
      // Creating reports EFCreateError; opening, even in a folder that does not exist, reports
      // EFOpenError.
      EXPECT_STREQ(e.ClassName(), c.mode == fmCreate ? "EFCreateError" : "EFOpenError")
          << "row " << row;
    }
  }
}

// An exclusive handle refuses any other open. Once it is closed, a reader that denies writing
// still lets a second read-only open through but refuses a read-write one.
TEST_F(StreamsTest, ShareModesKeepOthersOut) {
  const std::string name = temp / "travado.txt";
  TFileStream first(name, fmCreate | fmShareExclusive);
  EXPECT_THROW(TFileStream(name, fmOpenRead | fmShareDenyNone), EFOpenError);
  first.Close();
  TFileStream reader(name, fmOpenRead | fmShareDenyWrite);
  EXPECT_NO_THROW(TFileStream(name, fmOpenRead | fmShareDenyNone));
  EXPECT_THROW(TFileStream(name, fmOpenReadWrite | fmShareDenyNone), EFOpenError);
}

// SaveToFile writes the whole buffer even though the position is 3, and LoadFromFile leaves the
// position at 0.
TEST_F(StreamsTest, MemoryStreamSavesTheWholeStreamWhateverItsPosition) {
  TMemoryStream memory;
  memory.WriteBuffer("conteúdo", 8);
  memory.SetPosition(3);
  memory.SaveToFile(temp / "m.bin");
  EXPECT_EQ(testsupport::ReadWhole(temp / "m.bin"), "conteúdo");

  TMemoryStream loaded;
  loaded.LoadFromFile(temp / "m.bin");
  EXPECT_EQ(std::string(loaded.Bytes().begin(), loaded.Bytes().end()), "conteúdo");
  EXPECT_EQ(loaded.Position(), 0);
  EXPECT_THROW(loaded.LoadFromFile(temp / "ausente.bin"), EFOpenError);
  EXPECT_THROW(loaded.SaveToFile(temp / "ausente\\m.bin"), EFCreateError);
}

namespace {
// Memory whose second page cannot be read, so writing it to a file fails half-way.
class THalfReadableStream : public TCustomMemoryStream {
public:
  // Commits two 4096-byte pages and makes the second one inaccessible, then exposes all 8192 bytes
  // as the stream's memory, so saving reaches the unreadable page halfway through.
  THalfReadableStream() {
    page_ = static_cast<std::uint8_t*>(VirtualAlloc(nullptr, 2 * 4096, MEM_COMMIT, PAGE_READWRITE));
    DWORD old;
    VirtualProtect(page_ + 4096, 4096, PAGE_NOACCESS, &old);
    SetPointer(page_, 2 * 4096);
  }
  // With MEM_RELEASE the size must be 0, which frees the whole two-page allocation.
  ~THalfReadableStream() override { VirtualFree(page_, 0, MEM_RELEASE); }
  std::int32_t Write(const void*, std::int32_t) override { return 0; }
  void SetSize(std::int64_t) override {}

private:
  std::uint8_t* page_;
};
}  // namespace

TEST_F(StreamsTest, FailedSaveLeavesNoTruncatedFile) {
  // A truncated library on disk would never be replaced, since it is only written when missing.
  THalfReadableStream stream;
  // The failed save is expected to raise EWriteError and to leave no file behind.
  EXPECT_THROW(stream.SaveToFile(temp / "parcial.dll"), EWriteError);
  EXPECT_FALSE(FileExists(temp / "parcial.dll"));
}

// A null module handle looks the resource up in this program. The stream is read-only, so writing
// throws, and Memory exposes the resource bytes directly.
TEST(ResourceStream, ReadsAResourceByNameAndType) {
  TResourceStream stream(nullptr, "TESTEDLL", "DLLFILE");
  ASSERT_EQ(stream.Size(), 12);
  char buffer[12];
  stream.ReadBuffer(buffer, 12);
  EXPECT_EQ(std::string(buffer, 12), "MZ test data");
  // Names and types are matched without case.
  EXPECT_EQ(TResourceStream(nullptr, "testedll", "dllfile").Size(), 12);
  EXPECT_THROW(stream.WriteBuffer("x", 1), EStreamError);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 2), "MZ");
}

TEST(ResourceStream, MissingResourceNamesItAndItsType) {
  static constexpr struct {
    const char* name;
    const char* type;
  } kCases[] = {
      {"MIDASDLL", "DLLFILE"},
      {"TESTEDLL", "OUTROTIPO"},
  };
  // In each row either the name or the type does not exist, and the message must quote both of
  // them.
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    try {
      TResourceStream stream(nullptr, kCases[row].name, kCases[row].type);
      ADD_FAILURE() << "row " << row << ": no exception";
    } catch (const EResNotFound& e) {
      EXPECT_NE(e.Message().find(std::string("\"") + kCases[row].name + "\""), std::string::npos)
          << "row " << row << ": " << e.Message();
      EXPECT_NE(e.Message().find(std::string("\"") + kCases[row].type + "\""), std::string::npos)
          << "row " << row << ": " << e.Message();
    }
  }
}

// The position is 5, yet all 12 bytes of the resource are saved.
TEST_F(StreamsTest, ResourceSavedToFileIsTheWholeResource) {
  TResourceStream stream(nullptr, "TESTEDLL", "DLLFILE");
  stream.SetPosition(5);
  stream.SaveToFile(temp / "TESTE.DLL");
  EXPECT_EQ(testsupport::ReadWhole(temp / "TESTE.DLL"), "MZ test data");
}

// Writing "Z" 2 bytes past the end of 6 bytes makes the size 9, with bytes 6 and 7 set to zero.
// After SetSize(3), seeking back 2 lands at 1 and a read returns the 2 bytes "bc". CopyFrom with a
// count of 0 copies the whole 3-byte source after the "x" already in copy.
TEST(MemoryStream, PositionsSizesAndGaps) {
  TMemoryStream stream;
  char buffer[16] = {};
  EXPECT_EQ(stream.Read(buffer, 4), 0) << "empty";
  stream.WriteBuffer("abcdef", 6);
  EXPECT_EQ(stream.Position(), 6);
  // Writing past the end fills the gap with zeros.
  stream.Seek(2, TSeekOrigin::soEnd);
  stream.WriteBuffer("Z", 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(stream.Memory()), 9),
            std::string("abcdef\0\0Z", 9));
  // Shrinking pulls the position back to the new end.
  stream.SetSize(3);
  EXPECT_EQ(stream.Position(), 3);
  EXPECT_EQ(stream.Size(), 3);
  stream.Seek(-2, TSeekOrigin::soCurrent);
  EXPECT_EQ(stream.Read(buffer, 16), 2);
  EXPECT_EQ(std::string(buffer, 2), "bc");
  stream.Seek(-10, TSeekOrigin::soBeginning);
  EXPECT_EQ(stream.Position(), 0) << "no position before the start";

  TMemoryStream copy;
  copy.WriteBuffer("x", 1);
  EXPECT_EQ(copy.CopyFrom(stream, 0), 3);
  EXPECT_EQ(std::string(copy.Bytes().begin(), copy.Bytes().end()), "xabc");
  copy.Clear();
  EXPECT_EQ(copy.Size(), 0);
  EXPECT_EQ(copy.Position(), 0);
}
