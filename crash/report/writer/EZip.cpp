/*
 * Writes files as deflated entries of one zip archive through minizip. AddFile opens the next
 * entry and streams the file into it; opening an entry ends the previous one, and Close ends the
 * last entry and the archive. names_ holds the names used so far, so repeats are renamed. With a
 * password the file is read twice: first for its CRC, which the encryption needs when the entry is
 * opened, then for its data.
 */
#include "crash/report/writer/EZip.h"

#include <windows.h>
#include <zip.h>
#include <zlib.h>

#include <vector>

#include "rtl/FileNames.h"
#include "rtl/Files.h"
#include "rtl/Handles.h"
#include "rtl/StrUtils.h"

namespace {

// Read pieces: a large attachment must not need its whole size in one block of a 32-bit
// process that is already failing.
constexpr DWORD kPieceSize = 256 * 1024;
// A zip record keeps the name length in 16 bits.
constexpr std::size_t kMaxNameLength = 0xFFFF;

// Reads the whole open file in pieces, handing each to consume; false on a read error or when
// the file does not hold the expected size.
template <typename Consume>
bool ReadInPieces(HANDLE file, std::uint64_t size, std::vector<char>& buffer, Consume consume) {
  // Rewinds first so the second pass over the same handle starts at the beginning; reading past
  // size means the file grew while read.
  LARGE_INTEGER start{};
  if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) return false;
  std::uint64_t done = 0;
  for (;;) {
    DWORD got = 0;
    if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return false;
    if (got == 0) break;
    done += got;
    if (done > size || !consume(buffer.data(), got)) return false;
  }
  return done == size;
}

}  // namespace

TZipWriter::TZipWriter(const std::string& archiveName, const std::string& password)
    : password_(password) {
  // Any failure leaves handle_ null; AddFile and Close then return false.
  DeleteFile(archiveName);
  handle_ = zipOpen(archiveName.c_str(), APPEND_STATUS_CREATE);
}

TZipWriter::~TZipWriter() { Close(); }

bool TZipWriter::Close() {
  if (!handle_) return false;
  // With no entry ever opened this fails, so an empty archive closes with false.
  const int closeFile = zipCloseFileInZip(handle_);
  const int closeArchive = zipClose(handle_, nullptr);
  handle_ = nullptr;
  return closeFile == ZIP_OK && closeArchive == ZIP_OK;
}

// Compared in upper case: with "log.txt" taken, "LOG.TXT" becomes "LOG (2).TXT" and a third
// becomes "LOG (3).TXT".
std::string TZipWriter::UniqueName(const std::string& nameInArchive) {
  std::string name = nameInArchive;
  const std::string ext = ExtractFileExt(nameInArchive);
  const std::string stem = nameInArchive.substr(0, nameInArchive.size() - ext.size());
  for (int n = 2; names_.count(UpperCase(name)); ++n) name = stem + " (" + std::to_string(n) + ")" + ext;
  return name;
}

bool TZipWriter::AddFile(const std::string& fileName, const std::string& nameInArchive) {
  if (!handle_) return false;
  const std::string name = UniqueName(nameInArchive);
  if (name.empty() || name.size() > kMaxNameLength) return false;

  TFileHandle file(CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return false;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.Get(), &info)) return false;
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  // Entries are opened without Zip64 records, so their sizes must fit 32 bits.
  if (size >= 0xFFFFFFFFu) return false;

  zip_fileinfo entry{};
  FILETIME local;
  WORD dosDate = 0, dosTime = 0;
  // Date in the high 16 bits, time in the low; left 0 when either conversion fails.
  if (FileTimeToLocalFileTime(&info.ftLastWriteTime, &local) && FileTimeToDosDateTime(&local, &dosDate, &dosTime))
    entry.dosDate = (static_cast<uLong>(dosDate) << 16) | dosTime;

  std::vector<char> buffer(kPieceSize);
  // A null password tells minizip to store the entry unencrypted; crc then stays 0.
  const char* password = password_.empty() ? nullptr : password_.c_str();
  uLong crc = 0;
  if (password &&
      !ReadInPieces(file.Get(), size, buffer, [&](const char* data, DWORD count) {
        crc = crc32(crc, reinterpret_cast<const Bytef*>(data), count);
        return true;
      }))
    return false;

  // Deflate at level 9, raw stream (negative window bits), memory level 8.
  if (zipOpenNewFileInZip3(handle_, name.c_str(), &entry, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED, 9, 0,
                           -MAX_WBITS, 8, Z_DEFAULT_STRATEGY, password, crc) != ZIP_OK)
    return false;
  // Recorded only once the entry is open, so a failed open leaves the name free; a failed write
  // below keeps it taken.
  names_.insert(UpperCase(name));
  return ReadInPieces(file.Get(), size, buffer, [&](const char* data, DWORD count) {
    return zipWriteInFileInZip(handle_, data, count) >= 0;
  });
}
