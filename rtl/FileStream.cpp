/*
 * THandleStream turns the TStream calls into ReadFile, WriteFile and SetFilePointerEx on a handle
 * it does not close, raising errors that name the stream through Describe. TFileStream opens the
 * file itself, owns the handle in file_ and copies it into handle_ so the inherited methods use
 * it; Close resets both. The open mode is split by the two helpers into access (low two bits) and
 * share (bits 0xF0).
 */
#include "rtl/FileStream.h"

#include "rtl/SysError.h"

namespace {
DWORD ShareFlags(unsigned mode) {
  // fmShareCompat, fmShareExclusive and any other value share nothing.
  switch (mode & 0xF0) {
    case fmShareDenyWrite: return FILE_SHARE_READ;
    case fmShareDenyRead: return FILE_SHARE_WRITE;
    case fmShareDenyNone: return FILE_SHARE_READ | FILE_SHARE_WRITE;
    default: return 0;
  }
}

DWORD AccessFlags(unsigned mode) {
  // fmOpenRead and the remaining value 3 both give read-only access.
  switch (mode & 0x03) {
    case fmOpenWrite: return GENERIC_WRITE;
    case fmOpenReadWrite: return GENERIC_READ | GENERIC_WRITE;
    default: return GENERIC_READ;
  }
}
}  // namespace

std::int32_t THandleStream::Read(void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  DWORD done = 0;
  if (!ReadFile(handle_, buffer, static_cast<DWORD>(count), &done, nullptr)) {
    const DWORD code = GetLastError();
    // End of file, or a pipe whose writer has closed, reads as 0 bytes rather than an error.
    if (code == ERROR_HANDLE_EOF || code == ERROR_BROKEN_PIPE) return 0;
    throw EReadError("Cannot read " + Describe() + ". " + SysErrorMessage(code));
  }
  return static_cast<std::int32_t>(done);
}

std::int32_t THandleStream::Write(const void* buffer, std::int32_t count) {
  if (count <= 0) return 0;
  DWORD done = 0;
  if (!WriteFile(handle_, buffer, static_cast<DWORD>(count), &done, nullptr))
    throw EWriteError("Cannot write " + Describe() + ". " + SysErrorMessage(GetLastError()));
  return static_cast<std::int32_t>(done);
}

std::int64_t THandleStream::Seek(std::int64_t offset, TSeekOrigin origin) {
  // Indexed by TSeekOrigin, whose values must follow this table's order: beginning, current, end.
  static constexpr DWORD kMethod[] = {FILE_BEGIN, FILE_CURRENT, FILE_END};
  LARGE_INTEGER distance, result;
  distance.QuadPart = offset;
  if (!SetFilePointerEx(handle_, distance, &result, kMethod[static_cast<int>(origin)]))
    throw EStreamError("Cannot seek in " + Describe() + ". " + SysErrorMessage(GetLastError()));
  return result.QuadPart;
}

void THandleStream::SetSize(std::int64_t size) {
  // SetEndOfFile cuts at the file pointer, hence the seek first; the pointer is left at the new
  // end.
  Seek(size, TSeekOrigin::soBeginning);
  if (!SetEndOfFile(handle_))
    throw EWriteError("Cannot resize " + Describe() + ". " + SysErrorMessage(GetLastError()));
}

TFileStream::TFileStream(const std::string& fileName, unsigned mode)
    : THandleStream(INVALID_HANDLE_VALUE), fileName_(fileName) {
  // fmCreate is 0xFF00, so its access bits carry nothing and read-write access is requested
  // outright; its share bits still go through ShareFlags, as 0xFF20 & 0xF0 gives fmShareDenyWrite.
  const bool create = (mode & fmCreate) == fmCreate;
  if (create) {
    file_.Reset(CreateFileA(fileName.c_str(), GENERIC_READ | GENERIC_WRITE, ShareFlags(mode),
                            nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_)
      throw EFCreateError("Cannot create file \"" + fileName + "\". " +
                          SysErrorMessage(GetLastError()));
  } else {
    file_.Reset(CreateFileA(fileName.c_str(), AccessFlags(mode), ShareFlags(mode), nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_)
      throw EFOpenError("Cannot open file \"" + fileName + "\". " +
                        SysErrorMessage(GetLastError()));
  }
  handle_ = file_.Get();
}

TFileStream::~TFileStream() = default;

void TFileStream::Close() {
  file_.Reset();
  handle_ = INVALID_HANDLE_VALUE;
}

std::string ReadWholeFile(const std::string& fileName) {
  TFileStream file(fileName, fmOpenRead | fmShareDenyNone);
  // The size is taken once, so a file others are still writing is read only up to that size.
  std::string content(static_cast<std::size_t>(file.Size()), '\0');
  if (!content.empty()) file.ReadBuffer(content.data(), static_cast<std::int32_t>(content.size()));
  return content;
}
