#pragma once
// The zip format as the component, the engine and the self-extractor all read and write it:
// little-endian fields, record signatures, extra-field tags and the fixed parts of the records,
// packed and unpacked field by field so that no struct padding or host order leaks into a file.
// Pure byte work without Windows headers.
#include <cstddef>
#include <cstdint>
#include <string>

namespace zipfmt {

inline std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}
inline std::uint32_t Get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(Get16(p)) | (static_cast<std::uint32_t>(Get16(p + 2)) << 16);
}
inline std::uint64_t Get64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(Get32(p)) | (static_cast<std::uint64_t>(Get32(p + 4)) << 32);
}
inline void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v);
  p[1] = static_cast<std::uint8_t>(v >> 8);
}
inline void Put32(std::uint8_t* p, std::uint32_t v) {
  Put16(p, static_cast<std::uint16_t>(v));
  Put16(p + 2, static_cast<std::uint16_t>(v >> 16));
}
inline void Put64(std::uint8_t* p, std::uint64_t v) {
  Put32(p, static_cast<std::uint32_t>(v));
  Put32(p + 4, static_cast<std::uint32_t>(v >> 32));
}
inline void Append16(std::string& b, std::uint16_t v) {
  std::uint8_t x[2];
  Put16(x, v);
  b.append(reinterpret_cast<const char*>(x), 2);
}
inline void Append32(std::string& b, std::uint32_t v) {
  std::uint8_t x[4];
  Put32(x, v);
  b.append(reinterpret_cast<const char*>(x), 4);
}
inline void Append64(std::string& b, std::uint64_t v) {
  std::uint8_t x[8];
  Put64(x, v);
  b.append(reinterpret_cast<const char*>(x), 8);
}

// Appends one extra block: tag, data size, data.
inline void AppendExtraBlock(std::string& extra, std::uint16_t tag, const std::string& data) {
  Append16(extra, tag);
  Append16(extra, static_cast<std::uint16_t>(data.size()));
  extra += data;
}

constexpr std::uint32_t kLocalSig = 0x04034B50;
constexpr std::uint32_t kCentralSig = 0x02014B50;
constexpr std::uint32_t kDescriptorSig = 0x08074B50;  // also the marker that opens a split set
constexpr std::uint32_t kEndSig = 0x06054B50;
constexpr std::uint32_t kZip64EndSig = 0x06064B50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064B50;
// The settings record the component writes after the self-extractor's program image.
constexpr std::uint32_t kSfxHeaderSig = 0x0C005A44;

constexpr std::uint16_t kTagZip64 = 0x0001;
constexpr std::uint16_t kTagNTFS = 0x000A;
constexpr std::uint16_t kTagUPath = 0x7075;
constexpr std::uint16_t kTagUComment = 0x6375;

constexpr std::uint16_t kFlagEncrypted = 0x1, kFlagDescriptor = 0x8, kFlagUTF8 = 0x800;

constexpr std::uint32_t kMax32 = 0xFFFFFFFF;
constexpr std::uint16_t kMax16 = 0xFFFF;

struct TCentralFixed {
  static constexpr std::size_t kSize = 46;
  std::uint32_t Sig = kCentralSig;
  std::uint16_t VersionMadeBy = 0, VersionNeeded = 0, Flag = 0, Method = 0;
  std::uint32_t DateTime = 0, CRC32 = 0, CompressedSize = 0, UncompressedSize = 0;
  std::uint16_t NameLen = 0, ExtraLen = 0, CommentLen = 0, StartOnDisk = 0, IntAttrib = 0;
  std::uint32_t ExtAttrib = 0, RelOffLocal = 0;

  void Unpack(const std::uint8_t* p);
  void Pack(std::uint8_t* p) const;
};

struct TLocalFixed {
  static constexpr std::size_t kSize = 30;
  std::uint32_t Sig = kLocalSig;
  std::uint16_t VersionNeeded = 0, Flag = 0, Method = 0;
  std::uint32_t DateTime = 0, CRC32 = 0, CompressedSize = 0, UncompressedSize = 0;
  std::uint16_t NameLen = 0, ExtraLen = 0;

  void Unpack(const std::uint8_t* p);
  void Pack(std::uint8_t* p) const;
};

struct TEndFixed {
  static constexpr std::size_t kSize = 22;
  std::uint32_t Sig = kEndSig;
  std::uint16_t ThisDisk = 0, CentralDisk = 0, ThisDiskEntries = 0, TotalEntries = 0;
  std::uint32_t CentralSize = 0, CentralOffset = 0;
  std::uint16_t CommentLen = 0;

  void Unpack(const std::uint8_t* p);
  void Pack(std::uint8_t* p) const;
};

struct TZip64Locator {
  static constexpr std::size_t kSize = 20;
  std::uint32_t Sig = kZip64LocatorSig;
  std::uint32_t EndDisk = 0;
  std::uint64_t EndOffset = 0;
  std::uint32_t TotalDisks = 0;

  void Unpack(const std::uint8_t* p);
  void Pack(std::uint8_t* p) const;
};

struct TZip64End {
  static constexpr std::size_t kSize = 56;
  std::uint32_t Sig = kZip64EndSig;
  std::uint64_t RecordSize = 44;  // bytes after this field
  std::uint16_t VersionMadeBy = 45, VersionNeeded = 45;
  std::uint32_t ThisDisk = 0, CentralDisk = 0;
  std::uint64_t ThisDiskEntries = 0, TotalEntries = 0, CentralSize = 0, CentralOffset = 0;

  void Unpack(const std::uint8_t* p);
  void Pack(std::uint8_t* p) const;
};

// Where the end record lies in the last bytes of a file (window, starting at file offset
// windowStart): the component's listing and the engine's extraction both take this one. Pos is -1
// when there is none. Exact: record and comment close the window.
struct TEndSearch {
  std::ptrdiff_t Pos = -1;
  std::size_t CommentLen = 0;
  bool Exact = false;
};
TEndSearch FindEndRecord(const std::uint8_t* window, std::size_t len, std::int64_t windowStart);

// The most bytes the end record and its comment can take: what the search has to look at.
constexpr std::size_t kEndSearchWindow = TEndFixed::kSize + 0xFFFF;

}  // namespace zipfmt
