// libFuzzer target of the image-header reader: the bytes taken as a mapped image, its section
// and debug-directory data looked up and read.
#include <cstdint>
#include <vector>

#include "crash/capture/debuginfo/EPeImage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TMemoryStream image;
  image.WriteBuffer(data, static_cast<std::int32_t>(size));
  TPeImageInfo info;
  if (!ReadPeImageInfo(image, info)) return 0;
  std::vector<std::uint8_t> bytes;
  if (const TPeSection* section = FindPeSection(info, "JCLDEBUG"))
    ReadImageBytes(image, section->VirtualAddress, section->VirtualSize, bytes);
  std::uint32_t address, length;
  if (FindDebugDirectoryData(image, info, address, length)) ReadImageBytes(image, address, length, bytes);
  return 0;
}
