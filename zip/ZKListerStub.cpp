/*
 * Reads back the settings record that a self-extracting stub keeps right after its program image.
 * ReadStubSettings finds where the image ends and picks the newer or older record layout by the
 * 32-bit signature there. ReadNewer and ReadOlder each fill a local TZKStubSettings and copy it to
 * the caller only on success, so a failed read leaves the caller's settings as they were. Failures
 * come back as negated message values, 178 for any record that does not parse.
 */
#include "zip/ZKListerStub.h"

#include <string_view>

#include "rtl/Streams.h"
#include "zip/ZKDecode.h"
#include "zip/ZKLayout.h"
#include "zip/ZKUTF8.h"
#include "zip/ZKUtils.h"
#include "zip/ZKXcpt.h"

using zk::Get16;
using zk::Get32;

namespace {

constexpr std::int64_t kSmallestStub = 12000;  // anything this small is no stub of ours
constexpr std::uint32_t kNewerRecord = zk::kSfxHeaderSig;
constexpr std::uint32_t kOlderRecord = 0x01005A44;
constexpr std::size_t kNewerFixed = 12;
constexpr std::size_t kOlderFixed = 18;
constexpr std::uint16_t kPackedTexts = 0x8000;

int Bad() { return -ZK_ERR(zuLister, 178); }

// The record keeps bit 10 free: its bits 11 and 12 are the options after soCanBeCancelled.
std::uint32_t MapOptions(std::uint32_t bits) {
  // Bits 0 to 9 keep their places and the record's bits 11 and 12 move down one; for example
  // 0x1801 gives 0x001 | 0x400 | 0x800 = 0xC01.
  std::uint32_t options = bits & 0x3FF;
  if (bits & 0x800) options |= 0x400;
  if (bits & 0x1000) options |= 0x800;
  return options;
}

// The message box style goes back into the message as the prefix it was set with.
void PutStyle(std::uint32_t style, TZKStubSettings& settings) {
  // Bit 0 wins when both bits are set; with neither set the message gets no prefix.
  if (style & 1)
    settings.Texts[4].insert(0, L"1|");
  else if (style & 4)
    settings.Texts[4].insert(0, L"2|");
}

// The text block: records of a type byte and a zero-terminated UTF-8 text, ended by type 0.
bool ReadTexts(std::string_view block, TZKStubSettings& settings) {
  std::size_t i = 0;
  // Types 1 to 5 go to Texts[0] to Texts[4] and higher types are skipped; a zero type byte ends
  // the loop, so type - 1 never underflows.
  while (i < block.size() && block[i] != 0) {
    const auto type = static_cast<unsigned char>(block[i++]);
    const std::size_t end = block.find('\0', i);
    if (end == std::string_view::npos) return false;
    if (type <= 5) settings.Texts[type - 1] = UTF8OrAnsiToWide(block.substr(i, end - i));
    i = end + 1;
  }
  // The block is good only when its closing type-0 byte lies inside it; a block that ends straight
  // after a text's terminator fails.
  return i < block.size();
}

int ReadNewer(const std::uint8_t* p, std::size_t avail, bool detached, TZKStubSettings& settings) {
  if (avail < kNewerFixed) return Bad();
  // The record's size counts its 12 fixed bytes and its text block, and it must fit in what the
  // stub holds after the image.
  const std::size_t size = Get16(p + 4);
  if (size < kNewerFixed || size > avail) return Bad();
  // A detached stub carries the set's central directory right after its record.
  if (detached && (size + 4 > avail || Get32(p + size) != zk::kCentralSig)) return Bad();
  const std::uint16_t options = Get16(p + 6);
  std::string_view block(reinterpret_cast<const char*>(p + kNewerFixed), size - kNewerFixed);
  std::string plain;
  if (options & kPackedTexts) {
    // Packed texts start with an 8-byte head (packed size, plain size, CRC of the plain texts)
    // followed by the packed bytes; the decoded output must have exactly the plain size.
    if (block.size() < 8) return Bad();
    const auto* head = reinterpret_cast<const std::uint8_t*>(block.data());
    const std::size_t packedSize = Get16(head), plainSize = Get16(head + 2);
    std::uint32_t crc = Get32(head + 4);
    if (packedSize + 8 > block.size()) return Bad();
    TMemoryStream packed, out;
    packed.WriteBuffer(head + 8, static_cast<std::int32_t>(packedSize));
    packed.SetPosition(0);
    if (ZKDecode(&out, packed, 8, crc, static_cast<std::int64_t>(packedSize)) != 0 ||
        out.Size() != static_cast<std::int64_t>(plainSize))
      return Bad();
    plain.assign(reinterpret_cast<const char*>(out.Memory()), plainSize);
    // block now views plain, which lives until the function returns.
    block = plain;
  }
  TZKStubSettings read;
  if (!ReadTexts(block, read)) return Bad();
  read.Options = MapOptions(options);
  read.Overwrite = Get16(p + 8);
  PutStyle(Get16(p + 10), read);
  settings = read;
  return 0;
}

int ReadOlder(const std::uint8_t* p, std::size_t avail, TZKStubSettings& settings) {
  if (avail < kOlderFixed) return Bad();
  TZKStubSettings read;
  std::size_t at = kOlderFixed;
  for (int i = 0; i < 5; ++i) {
    // Bytes 9 to 13 hold the five text lengths, and the texts follow the 18 fixed bytes one after
    // another.
    const std::size_t length = p[9 + i];
    if (at + length > avail) return Bad();
    read.Texts[i] = PageToWide(std::string_view(reinterpret_cast<const char*>(p + at), length), 0);
    at += length;
  }
  // The older record knows nothing after soCreateEmptyDirs.
  read.Options = MapOptions(Get16(p + 6) & ~0x1000u);
  read.Overwrite = p[8];
  PutStyle(Get32(p + 14), read);
  settings = read;
  return 0;
}

}  // namespace

int ReadStubSettings(TMemoryStream& stub, bool detached, TZKStubSettings& settings) {
  const std::int64_t size = stub.Size();
  if (size <= kSmallestStub) return Bad();
  const std::int64_t end = ProgramImageEnd(stub);
  // A stub that is no program image gets message 117 rather than 178.
  if (end <= 0) return -ZK_ERR(zuLister, 117);
  // At least the 4-byte signature must follow the image.
  if (end + 4 > size) return Bad();
  const std::uint8_t* p = stub.Memory() + end;
  const auto avail = static_cast<std::size_t>(size - end);
  switch (Get32(p)) {
    case kNewerRecord:
      return ReadNewer(p, avail, detached, settings);
    case kOlderRecord:
      return ReadOlder(p, avail, settings);
    default:
      return Bad();
  }
}
