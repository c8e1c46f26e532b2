/*
 * Implements the shared stream algorithms and the two memory streams. Size, ReadBuffer,
 * WriteBuffer and CopyFrom call only the virtuals, so they work for any derived stream.
 * TCustomMemoryStream reads a block set by SetPointer; TMemoryStream owns a byte vector and
 * re-points that block after every resize, keeping memory_, size_ and the vector in step.
 */
#include "rtl/Streams.h"

#include <algorithm>
#include <cstring>

std::int64_t TStream::Size() {
  // Seeks to the end to learn the size and then back, so the position is unchanged afterwards.
  const std::int64_t here = Seek(0, TSeekOrigin::soCurrent);
  const std::int64_t end = Seek(0, TSeekOrigin::soEnd);
  Seek(here, TSeekOrigin::soBeginning);
  return end;
}

void TStream::ReadBuffer(void* buffer, std::int32_t count) {
  if (count > 0 && Read(buffer, count) != count) throw EReadError("Stream read error");
}

void TStream::WriteBuffer(const void* buffer, std::int32_t count) {
  if (count > 0 && Write(buffer, count) != count) throw EWriteError("Stream write error");
}

std::int64_t TStream::CopyFrom(TStream& source, std::int64_t count) {
  // Zero means the whole source: it is rewound first, so its earlier position is lost.
  if (count == 0) {
    source.SetPosition(0);
    count = source.Size();
  }
  constexpr std::int32_t kPiece = 64 * 1024;
  // The buffer is never larger than one 64 KiB piece; a 100-byte copy allocates 100 bytes.
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::int64_t>(count, kPiece)));
  std::int64_t left = count;
  while (left > 0) {
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(left, kPiece));
    source.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    left -= n;
  }
  return count;
}

void TCustomMemoryStream::SetPointer(const std::uint8_t* memory, std::int64_t size) {
  memory_ = memory;
  size_ = size;
}

std::int32_t TCustomMemoryStream::Read(void* buffer, std::int32_t count) {
  // A position past the end, which Seek allows, reads nothing.
  if (count <= 0 || position_ >= size_) return 0;
  const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(count, size_ - position_));
  std::memcpy(buffer, memory_ + position_, static_cast<std::size_t>(n));
  position_ += n;
  return n;
}

std::int64_t TCustomMemoryStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  std::int64_t base = 0;
  if (origin == TSeekOrigin::soCurrent) base = position_;
  if (origin == TSeekOrigin::soEnd) base = size_;
  position_ = std::max<std::int64_t>(0, base + offset);
  return position_;
}

void TCustomMemoryStream::SaveToStream(TStream& target) {
  std::int64_t done = 0;
  while (done < size_) {
    // Pieces of at most 1 GiB fit WriteBuffer's 32-bit count.
    const auto n = static_cast<std::int32_t>(std::min<std::int64_t>(size_ - done, 1 << 30));
    target.WriteBuffer(memory_ + done, n);
    done += n;
  }
}

void TMemoryStream::Resize(std::size_t size) {
  data_.resize(size);
  // The vector may move when resized, so the inherited pointer and size are refreshed every time.
  SetPointer(data_.data(), static_cast<std::int64_t>(data_.size()));
}

std::int32_t TMemoryStream::Write(const void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  const std::int64_t end = position_ + count;
  // Writing past the end grows the vector; bytes between the old end and position_ become zero.
  if (end > static_cast<std::int64_t>(data_.size())) Resize(static_cast<std::size_t>(end));
  std::memcpy(data_.data() + position_, buffer, static_cast<std::size_t>(count));
  position_ = end;
  return count;
}

void TMemoryStream::SetSize(std::int64_t size) {
  const std::int64_t newSize = std::max<std::int64_t>(0, size);
  Resize(static_cast<std::size_t>(newSize));
  position_ = std::min(position_, newSize);
}

void TMemoryStream::Clear() {
  Resize(0);
  position_ = 0;
}

void TMemoryStream::LoadFromStream(TStream& source) {
  source.SetPosition(0);
  const std::int64_t size = source.Size();
  // ReadBuffer takes a 32-bit count, so larger sources are refused before any memory is allocated.
  if (size > INT32_MAX) throw EReadError("Stream too large to load into memory");
  Resize(static_cast<std::size_t>(size));
  if (size > 0) source.ReadBuffer(data_.data(), static_cast<std::int32_t>(size));
  position_ = 0;
}

RTL_REGISTER_EXCEPTION(EStreamError, Exception);
RTL_REGISTER_EXCEPTION(EReadError, EStreamError);
RTL_REGISTER_EXCEPTION(EWriteError, EStreamError);
RTL_REGISTER_EXCEPTION(EFOpenError, EStreamError);
RTL_REGISTER_EXCEPTION(EFCreateError, EStreamError);
