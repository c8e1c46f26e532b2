#pragma once
// The headers of a PE image as the loader laid it out (each section at its virtual address),
// read through a stream over the image: the sections and the debug directory's data. Pure byte
// work over untrusted headers: every read is checked, every range kept inside the image.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/Streams.h"

struct TPeSection {
  std::string Name;
  std::uint32_t VirtualAddress = 0;
  std::uint32_t VirtualSize = 0;
};

struct TPeImageInfo {
  std::uint32_t SizeOfImage = 0;
  std::uint32_t DebugDirectory = 0;  // address of the debug directory, 0 without one
  std::vector<TPeSection> Sections;
};

// False when the stream holds no PE32 image.
bool ReadPeImageInfo(TStream& image, TPeImageInfo& info);
// The section of this name whose range lies inside the image; nullptr when there is none.
const TPeSection* FindPeSection(const TPeImageInfo& info, std::string_view name);
// The data that the debug directory entry at the start of the section holding the debug
// directory describes: its address and size, inside the image. False without one.
bool FindDebugDirectoryData(TStream& image, const TPeImageInfo& info, std::uint32_t& address, std::uint32_t& size);
// Size bytes at address into data; false when any of them cannot be read.
bool ReadImageBytes(TStream& image, std::uint32_t address, std::uint32_t size, std::vector<std::uint8_t>& data);
