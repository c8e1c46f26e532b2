/*
 * Writes an 8-bit palette image as PNG bytes: signature, IHDR, a PLTE of all 256 palette entries,
 * the rows deflated at best compression into IDAT chunks, then IEND. TDeflater gathers deflate
 * output in a buffer of kPngIdatSize bytes and emits a chunk each time it fills. Bad arguments or
 * any zlib failure give an empty vector.
 */
#include "crash/report/format/EPngWriter.h"

#include <zlib.h>

#include <cstring>
#include <string_view>

namespace {

constexpr std::uint32_t kPngMaxDimension = 0x7FFFFFFF;

// Most significant byte first.
void PutBig32(std::vector<std::uint8_t>& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(value >> shift));
}

// Length, type, data, and the CRC-32 of type and data (zlib's is PNG's own).
void PutChunk(std::vector<std::uint8_t>& out, std::string_view type, const std::uint8_t* data, std::size_t size) {
  PutBig32(out, static_cast<std::uint32_t>(size));
  // The CRC covers type and data but not the length, so it starts at the type's offset.
  const std::size_t typeAt = out.size();
  out.insert(out.end(), type.begin(), type.end());
  if (size) out.insert(out.end(), data, data + size);
  const uLong crc = crc32(0, out.data() + typeAt, static_cast<uInt>(out.size() - typeAt));
  PutBig32(out, static_cast<std::uint32_t>(crc));
}

class TDeflater {
public:
  // When deflateInit fails, ok_ stays false and every Put returns false.
  TDeflater() { ok_ = deflateInit(&stream_, Z_BEST_COMPRESSION) == Z_OK; }
  ~TDeflater() {
    if (ok_) deflateEnd(&stream_);
  }
  TDeflater(const TDeflater&) = delete;
  TDeflater& operator=(const TDeflater&) = delete;

  // Feeds the bytes (all of them with Z_FINISH) and writes every full output buffer, and with
  // Z_FINISH the rest, as one IDAT chunk.
  bool Put(std::vector<std::uint8_t>& png, const std::uint8_t* data, std::size_t size, int flush) {
    if (!ok_) return false;
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(size);
    for (;;) {
      // Output continues after the used_ bytes kept from earlier calls, so every chunk but the
      // last is full-sized.
      stream_.next_out = buffer_.data() + used_;
      stream_.avail_out = static_cast<uInt>(buffer_.size() - used_);
      const int result = deflate(&stream_, flush);
      if (result != Z_OK && result != Z_STREAM_END && result != Z_BUF_ERROR) return false;
      used_ = buffer_.size() - stream_.avail_out;
      if (used_ == buffer_.size()) {
        PutChunk(png, "IDAT", buffer_.data(), used_);
        used_ = 0;
        continue;
      }
      if (result == Z_STREAM_END) {
        if (used_) PutChunk(png, "IDAT", buffer_.data(), used_);
        used_ = 0;
        return true;
      }
      // Without Z_FINISH, Put returns once all input is consumed, and the partly filled buffer
      // waits for later calls.
      if (flush != Z_FINISH && stream_.avail_in == 0) return true;
      // Z_BUF_ERROR with Z_FINISH, or with input still left, is taken as failure.
      if (result == Z_BUF_ERROR) return false;
    }
  }

private:
  z_stream stream_{};
  bool ok_ = false;
  std::vector<std::uint8_t> buffer_ = std::vector<std::uint8_t>(kPngIdatSize);
  std::size_t used_ = 0;
};

}  // namespace

std::vector<std::uint8_t> EncodePalettePng(std::uint32_t width, std::uint32_t height, const std::uint8_t* rows,
                                           std::size_t stride, const TPalette& palette) {
  // A stride below width or null rows are refused; stride is the byte distance between source
  // rows.
  if (width == 0 || height == 0 || width > kPngMaxDimension || height > kPngMaxDimension || stride < width || !rows)
    return {};
  static constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> png(kSignature, kSignature + sizeof kSignature);

  std::vector<std::uint8_t> header;
  PutBig32(header, width);
  PutBig32(header, height);
  header.insert(header.end(), {8, 3, 0, 0, 0});  // depth 8, palette, deflate, filter 0, no interlace
  PutChunk(png, "IHDR", header.data(), header.size());

  std::vector<std::uint8_t> colours;
  // All 256 entries go out, 768 bytes, however many colours the image uses.
  for (const TPaletteEntry& entry : palette) colours.insert(colours.end(), {entry.Red, entry.Green, entry.Blue});
  PutChunk(png, "PLTE", colours.data(), colours.size());

  TDeflater deflater;
  // Each row is its filter byte 0 and the indices; the row buffer keeps a wide image's row
  // apart from deflate's uInt-sized input.
  std::vector<std::uint8_t> row(std::size_t{width} + 1);
  // row[0] is zero from the vector's construction and never written, so each row carries filter
  // byte 0; only the first width bytes of each source row are copied.
  for (std::uint32_t y = 0; y < height; ++y) {
    std::memcpy(row.data() + 1, rows + std::size_t{y} * stride, width);
    if (!deflater.Put(png, row.data(), row.size(), Z_NO_FLUSH)) return {};
  }
  if (!deflater.Put(png, nullptr, 0, Z_FINISH)) return {};
  PutChunk(png, "IEND", nullptr, 0);
  return png;
}
