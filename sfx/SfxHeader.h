#pragma once
// The settings record a self-extractor carries right after its program image: options,
// overwrite mode, message style and the texts (caption, default folder, command line, ...).
#include <cstddef>
#include <cstdint>
#include <string>

#include "zipengine/shared/ZipFormat.h"

namespace sfx {

constexpr std::uint32_t kHeaderSig = zipfmt::kSfxHeaderSig;

// Option bits of the record.
enum : std::uint16_t {
  soAskCmdLine = 0x0001,
  soAskFiles = 0x0002,
  soHideOverWriteBox = 0x0004,
  soAutoRun = 0x0008,
  soNoSuccessMsg = 0x0010,
  soExpandVariables = 0x0020,
  soInitiallyHideFiles = 0x0040,
  soForceHideFiles = 0x0080,
  soCheckAutoRunFileName = 0x0100,
  soCanBeCancelled = 0x0200,
  soCreateEmptyDirs = 0x0800,
  soSuccessAlways = 0x1000,
  soCompressedTexts = 0x8000,
};

// Overwrite modes of the record.
enum : std::uint16_t { kOvrAlways = 0, kOvrNever = 1, kOvrConfirm = 3 };

// Kinds of the texts, as the record numbers them.
enum TSfxText { stCaption = 1, stDefaultDir = 2, stCommandLine = 3, stRegFailPath = 4, stMessage = 5, stCount = 6 };

struct TSfxHeader {
  std::uint16_t Options = 0;
  std::uint16_t Overwrite = kOvrConfirm;
  // The message box style of the opening message (0 when it only informs).
  std::uint16_t MessageStyle = 0;
  std::string Texts[stCount];  // UTF-8, by kind; empty when absent
  // Bytes of the record with its texts.
  std::size_t Size = 0;
};

// Reads the record from the bytes that follow the program image; false when there is none or
// it is damaged (a compressed text block that does not inflate to its size and CRC).
bool ReadHeader(const unsigned char* p, std::size_t n, TSfxHeader& header);

}  // namespace sfx
