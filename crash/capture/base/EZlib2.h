#pragma once
// Whole-buffer inflation of zlib streams (the compressed parts of the compiled-in data block) and
// of gzip members (a web program's compressed page).
// Pure byte work.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rtl/Exception.h"

RTL_DECLARE_EXCEPTION(EZLibError, Exception);

// Raises EZLibError, with zlib's message, unless the input holds one complete zlib stream.
std::vector<std::uint8_t> InflateBuffer(const void* input, std::size_t inputSize);
// The same for one gzip member: raises unless the input holds a complete one.
std::vector<std::uint8_t> GunzipBuffer(const void* input, std::size_t inputSize);
