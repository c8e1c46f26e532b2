#pragma once
// Streams over system file handles.
#include <cstdint>
#include <string>

#include "rtl/Handles.h"
#include "rtl/Streams.h"

// Open modes: one access value, or-ed with one share value; fmCreate replaces an existing file.
constexpr unsigned fmCreate = 0xFF00;
constexpr unsigned fmOpenRead = 0x0000;
constexpr unsigned fmOpenWrite = 0x0001;
constexpr unsigned fmOpenReadWrite = 0x0002;
constexpr unsigned fmShareCompat = 0x0000;
constexpr unsigned fmShareExclusive = 0x0010;
constexpr unsigned fmShareDenyWrite = 0x0020;
constexpr unsigned fmShareDenyRead = 0x0030;
constexpr unsigned fmShareDenyNone = 0x0040;

// A stream over a handle that the caller owns. Read and write failures of the system
// raise EReadError / EWriteError, never a silent short count.
class THandleStream : public TStream {
public:
  explicit THandleStream(HANDLE handle) : handle_(handle) {}

  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  std::int64_t Seek(std::int64_t offset, TSeekOrigin origin) override;
  void SetSize(std::int64_t size) override;

  HANDLE Handle() const { return handle_; }

protected:
  // How the stream is named in error messages.
  virtual std::string Describe() const { return "stream"; }
  HANDLE handle_;
};

class TFileStream : public THandleStream {
public:
  // Raises EFCreateError or EFOpenError naming the file and the system's reason.
  TFileStream(const std::string& fileName, unsigned mode);
  ~TFileStream() override;

  const std::string& FileName() const { return fileName_; }
  // Closes the file early; the stream is unusable afterwards.
  void Close();

protected:
  std::string Describe() const override { return "file \"" + fileName_ + "\""; }

private:
  std::string fileName_;
  TFileHandle file_;
};

// The whole file, read while others may write it; raises EFOpenError when it cannot be opened.
std::string ReadWholeFile(const std::string& fileName);
