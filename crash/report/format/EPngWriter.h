#pragma once
// The screenshot's file: an 8-bit palette PNG (signature, IHDR, PLTE, IDAT chunks, IEND) with
// the rows deflated by zlib. Pure byte work.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "crash/report/format/EOctree.h"

// IDAT chunks hold at most this many bytes: the deflate output buffer.
constexpr std::size_t kPngIdatSize = 0x3FFFF;

// The rows of palette indices, top first, each `stride` bytes after the one before (at least
// width). Width and height are at least 1 and at most 2^31 - 1, as PNG allows; an empty
// result for sizes outside that or a failure of deflate.
std::vector<std::uint8_t> EncodePalettePng(std::uint32_t width, std::uint32_t height, const std::uint8_t* rows,
                                           std::size_t stride, const TPalette& palette);
