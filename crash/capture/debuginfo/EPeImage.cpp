/*
 * Reads the headers of a PE32 image through a stream whose positions are virtual addresses, and
 * fills a TPeImageInfo with the image size, the debug directory address and the section list.
 * ReadPeImageInfo must run first. FindPeSection and FindDebugDirectoryData accept only ranges that
 * InsideImage admits, and ReadImageBytes then fetches the bytes such a range names.
 */
#include "crash/capture/debuginfo/EPeImage.h"

#include <cstring>

namespace {

constexpr std::uint16_t kPe32Magic = 0x10B;
constexpr std::uint32_t kDebugDirectoryIndex = 6;
constexpr std::uint16_t kMaxSections = 96;
constexpr std::size_t kSectionHeader = 40;
constexpr std::size_t kDebugEntry = 28;

bool ReadAt(TStream& image, std::uint32_t at, void* buffer, std::int32_t count) {
  image.SetPosition(at);
  return image.Read(buffer, count) == count;
}

template <typename T>
T Field(const std::uint8_t* bytes) {
  T value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

bool InsideImage(const TPeImageInfo& info, std::uint32_t address, std::uint32_t size) {
  // Two comparisons, so that address plus size cannot wrap: with SizeOfImage 0x1000, address 0xF00
  // and size 0x200, the size exceeds the 0x100 left and the range fails.
  return address <= info.SizeOfImage && size <= info.SizeOfImage - address;
}

}  // namespace

bool ReadPeImageInfo(TStream& image, TPeImageInfo& info) {
  info = {};
  std::uint8_t dos[64];
  if (!ReadAt(image, 0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z') return false;
  // Byte 60 of the DOS header holds the stream offset of the PE signature.
  const std::uint32_t header = Field<std::uint32_t>(dos + 60);
  // The signature and file header take 24 bytes, and the first 96 bytes of the optional header
  // follow: enough for its fixed PE32 fields and the directory count at byte 92.
  std::uint8_t file[24 + 96];
  if (header > 0x10000000 || !ReadAt(image, header, file, sizeof file) || std::memcmp(file, "PE\0\0", 4) != 0 ||
      Field<std::uint16_t>(file + 24) != kPe32Magic)
    return false;
  const std::uint16_t sections = Field<std::uint16_t>(file + 6);
  const std::uint16_t optionalSize = Field<std::uint16_t>(file + 20);
  info.SizeOfImage = Field<std::uint32_t>(file + 24 + 56);
  const std::uint32_t directories = Field<std::uint32_t>(file + 24 + 92);
  // The debug entry is read only when both the directory count and the optional header's declared
  // size reach index 6; an entry of size 0 leaves DebugDirectory at 0.
  if (directories > kDebugDirectoryIndex && optionalSize >= 96 + 8 * (kDebugDirectoryIndex + 1)) {
    std::uint8_t entry[8];
    if (!ReadAt(image, header + 24 + 96 + 8 * kDebugDirectoryIndex, entry, sizeof entry)) return false;
    if (Field<std::uint32_t>(entry + 4) != 0) info.DebugDirectory = Field<std::uint32_t>(entry);
  }
  // At most 96 sections, so the table read below stays within 3840 bytes.
  if (sections > kMaxSections) return false;
  std::vector<std::uint8_t> table(kSectionHeader * sections);
  // The section table starts right after the optional header at its declared size, which can
  // differ from the 96 bytes read above.
  if (!ReadAt(image, header + 24 + optionalSize, table.data(), static_cast<std::int32_t>(table.size()))) return false;
  for (std::size_t i = 0; i < sections; ++i) {
    const std::uint8_t* at = table.data() + i * kSectionHeader;
    TPeSection section;
    section.Name.assign(reinterpret_cast<const char*>(at), strnlen(reinterpret_cast<const char*>(at), 8));
    section.VirtualSize = Field<std::uint32_t>(at + 8);
    section.VirtualAddress = Field<std::uint32_t>(at + 12);
    info.Sections.push_back(std::move(section));
  }
  return true;
}

const TPeSection* FindPeSection(const TPeImageInfo& info, std::string_view name) {
  for (const TPeSection& section : info.Sections)
    if (section.Name == name && InsideImage(info, section.VirtualAddress, section.VirtualSize)) return &section;
  return nullptr;
}

bool FindDebugDirectoryData(TStream& image, const TPeImageInfo& info, std::uint32_t& address, std::uint32_t& size) {
  if (info.DebugDirectory == 0) return false;
  for (const TPeSection& section : info.Sections) {
    // The debug directory must begin exactly at a section's start. Only its first 28-byte entry is
    // read: the data size at byte 16, the data address at byte 20.
    if (section.VirtualAddress != info.DebugDirectory) continue;
    std::uint8_t entry[kDebugEntry];
    if (!ReadAt(image, section.VirtualAddress, entry, sizeof entry)) return false;
    size = Field<std::uint32_t>(entry + 16);
    address = Field<std::uint32_t>(entry + 20);
    return address != 0 && size != 0 && InsideImage(info, address, size);
  }
  return false;
}

bool ReadImageBytes(TStream& image, std::uint32_t address, std::uint32_t size, std::vector<std::uint8_t>& data) {
  // In pieces, so that a size the headers made up costs no more memory than the bytes that
  // really can be read.
  constexpr std::uint32_t kPiece = 0x10000;
  data.clear();
  image.SetPosition(address);
  for (std::uint32_t done = 0; done < size;) {
    const std::uint32_t n = size - done < kPiece ? size - done : kPiece;
    data.resize(done + n);
    if (image.Read(data.data() + done, static_cast<std::int32_t>(n)) != static_cast<std::int32_t>(n)) return false;
    done += n;
  }
  return true;
}
