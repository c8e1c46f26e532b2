#pragma once
// The stream family: 64-bit sizes and positions, errors as exceptions naming the file.
#include <cstdint>
#include <string>
#include <vector>

#include "rtl/Exception.h"

RTL_DECLARE_EXCEPTION(EStreamError, Exception);
RTL_DECLARE_EXCEPTION(EReadError, EStreamError);
RTL_DECLARE_EXCEPTION(EWriteError, EStreamError);
RTL_DECLARE_EXCEPTION(EFOpenError, EStreamError);
RTL_DECLARE_EXCEPTION(EFCreateError, EStreamError);

enum class TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
  TStream() = default;
  TStream(const TStream&) = delete;
  TStream& operator=(const TStream&) = delete;
  virtual ~TStream() = default;

  // Counted transfers: they return how many bytes moved (0 at the end).
  virtual std::int32_t Read(void* buffer, std::int32_t count) = 0;
  virtual std::int32_t Write(const void* buffer, std::int32_t count) = 0;
  virtual std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) = 0;
  virtual void SetSize(std::int64_t size) = 0;

  std::int64_t Size();
  std::int64_t Position() { return Seek(0, TSeekOrigin::soCurrent); }
  void SetPosition(std::int64_t position) { Seek(position, TSeekOrigin::soBeginning); }

  // Checked transfers: a short read or write raises EReadError or EWriteError.
  void ReadBuffer(void* buffer, std::int32_t count);
  void WriteBuffer(const void* buffer, std::int32_t count);
  // Copies count bytes from source's position, or all of source from its start when count is 0.
  std::int64_t CopyFrom(TStream& source, std::int64_t count);
};

// A stream over a block of memory that someone else keeps.
class TCustomMemoryStream : public TStream {
public:
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;

  const std::uint8_t* Memory() const { return memory_; }
  // The whole stream, whatever its position.
  void SaveToStream(TStream& target);
  // Creates (or replaces) the file with the whole stream; a file that could not be written
  // completely is deleted again, so no truncated copy is left behind.
  void SaveToFile(const std::string& fileName);

protected:
  void SetPointer(const std::uint8_t* memory, std::int64_t size);
  std::int64_t position_ = 0;

private:
  const std::uint8_t* memory_ = nullptr;
  std::int64_t size_ = 0;
};

class TMemoryStream : public TCustomMemoryStream {
public:
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  void SetSize(std::int64_t size) override;

  const std::vector<std::uint8_t>& Bytes() const { return data_; }
  void Clear();
  void LoadFromStream(TStream& source);
  void LoadFromFile(const std::string& fileName);

private:
  void Resize(std::size_t size);
  std::vector<std::uint8_t> data_;
};
