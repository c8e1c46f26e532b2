/*
 * Wraps one Win32 file handle for the zip component, turning failures into negated error values or
 * EZipKeeper exceptions. The handle is stored as an integer, -1 when closed, alongside isOpen_.
 * Create, Open, Reopen and CreateTempFile open it, and Close stamps FileDate as the last-write
 * time on files open for writing. Read and Write are virtual and go through FileRead and
 * FileWrite, which count bytes. The Check methods throw on short transfers, and the copy methods
 * move fixed-size blocks. A temporary file is deleted when the object is destroyed unless Rename
 * kept it.
 */
#include "zip/ZKWorkFile.h"

#include <windows.h>

#include <algorithm>
#include <vector>

#include "rtl/Streams.h"
#include "zip/ZKMsgStr.h"
#include "zip/ZKUtils.h"
#include "zip/ZKWFuncs.h"
#include "zip/ZipKeeper.h"
#include "zipengine/shared/ZKEngineAbi.h"

namespace {
// Turns the stored integer back into the Win32 HANDLE it was made from.
HANDLE H(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
}  // namespace

TZKWorkFile::TZKWorkFile(TCustomZipKeeper& zip) : TZKCore(zip) {}

// Temporary files are removed only after closing. Rename clears isTemp_, so a file given a final
// name is kept.
TZKWorkFile::~TZKWorkFile() {
  Close();
  if (isTemp_ && ZKFileExists(fileName_)) {
    if (Verbose()) Trace(L"Deleting " + fileName_);
    ZKDeleteFile(fileName_);
  }
}

std::int64_t TZKWorkFile::Position() {
  // Moving by zero from FILE_CURRENT reports the current offset. -1 means the file is closed or
  // the call failed.
  if (!isOpen_) return -1;
  LARGE_INTEGER zero{}, at{};
  if (!SetFilePointerEx(H(handle_), zero, &at, FILE_CURRENT)) return -1;
  return at.QuadPart;
}

void TZKWorkFile::SetFileName(const std::wstring& name) {
  // The same name keeps the file open. A new name closes it, and nothing is opened.
  if (name == fileName_) return;
  Close();
  fileName_ = name;
}

std::int64_t TZKWorkFile::Seek(std::int64_t position) {
  if (!isOpen_ || position < 0) return -1;
  LARGE_INTEGER to{}, at{};
  to.QuadPart = position;
  if (!SetFilePointerEx(H(handle_), to, &at, FILE_BEGIN)) return -1;
  return at.QuadPart;
}

void TZKWorkFile::AssignFrom(const TZKWorkFile& other) {
  // Own file is closed. The other object's handle and open state are not copied, so this object
  // must be opened again before use.
  if (&other == this) return;
  Close();
  BytesRead = other.BytesRead;
  BytesWritten = other.BytesWritten;
  fileName_ = other.fileName_;
  isTemp_ = other.isTemp_;
  openMode_ = other.openMode_;
  ProgressMode = other.ProgressMode;
  FileDate = other.FileDate;
  Prefix = other.Prefix;
}

void TZKWorkFile::Close() {
  if (isOpen_ && handle_ != -1) {
    // The date is written only when FileDate is set and the open mode has either of its two low
    // bits set. The DOS value holds the date in its high word and the time in its low word. It is
    // local time, converted to UTC for SetFileTime, and only the last-write time changes. A
    // failure is reported as a warning and the handle is still closed.
    if (FileDate != 0 && (openMode_ & 3) != 0) {
      FILETIME local{}, utc{};
      const bool ok = DosDateTimeToFileTime(HIWORD(FileDate), LOWORD(FileDate), &local) &&
                      LocalFileTimeToFileTime(&local, &utc) && SetFileTime(H(handle_), nullptr, nullptr, &utc);
      const std::wstring date = std::to_wstring(FileDate);
      if (!ok)
        ReportMessage(0, L"Warning: Set file Date" + fileName_ + L" to " + date + L" failed " +
                    ZKSysErrorText(GetLastError()));
      else if (Verbose())
        Trace(L"Set file Date " + fileName_ + L" to " + date);
    }
    CloseHandle(H(handle_));
    Trace(L"Closed " + fileName_);
  }
  // Reset even when nothing was open, so a failed open also leaves a closed state.
  handle_ = -1;
  isOpen_ = false;
}

bool TZKWorkFile::Create(const std::wstring& name) {
  Close();
  // An empty name reuses the current file name. Create resets the byte counters and always records
  // a read-write mode.
  if (fileName_.empty() || !name.empty()) fileName_ = name.empty() ? fileName_ : name;
  Trace(L"Creating " + fileName_);
  const HANDLE h = ZKCreateFile(fileName_);
  if (h == INVALID_HANDLE_VALUE) Trace(L"FileCreate Failed: " + fileName_ + L"  " + ZKSysErrorText(GetLastError()));
  BytesRead = 0;
  BytesWritten = 0;
  openMode_ = zkmode::ReadWrite;
  handle_ = reinterpret_cast<std::intptr_t>(h);
  isOpen_ = h != INVALID_HANDLE_VALUE;
  return isOpen_;
}

bool TZKWorkFile::Open(std::uint32_t mode) {
  Close();
  Trace(L"Opening " + fileName_);
  // Unlike Create, Open leaves BytesRead and BytesWritten as they were.
  const HANDLE h = ZKOpenFile(fileName_, mode);
  if (h == INVALID_HANDLE_VALUE) Trace(L"FileOpen Failed: " + fileName_ + L"  " + ZKSysErrorText(GetLastError()));
  handle_ = reinterpret_cast<std::intptr_t>(h);
  isOpen_ = h != INVALID_HANDLE_VALUE;
  openMode_ = mode;
  return isOpen_;
}

int TZKWorkFile::Reopen(std::uint32_t mode) {
  // Nothing happens when the file is already open in that mode. A failed reopen returns error 164
  // negated.
  if (isOpen_ && openMode_ == mode) return 0;
  Close();
  Trace(L"Reopening " + fileName_);
  if (Open(mode)) return 0;
  Trace(L"Could not File_Reopen: " + fileName_ + L"  " + ZKSysErrorText(GetLastError()));
  return -ZK_ERR(zuWorkFile, 164);
}

std::wstring TZKWorkFile::DisplayName(bool withPrefix) {
  if (withPrefix && !Prefix.empty()) return Prefix + L"<" + fileName_ + L">";
  return fileName_;
}

int TZKWorkFile::FileRead(void* buffer, int length) {
  DWORD got = 0;
  if (!isOpen_ || !ReadFile(H(handle_), buffer, static_cast<DWORD>(length), &got, nullptr))
    return -ZK_ERR(zuWorkFile, 176);
  // BytesRead counts the length asked for, not what arrived. The return value is the real count, 0
  // at the end of the file.
  BytesRead += length;
  return static_cast<int>(got);
}

int TZKWorkFile::FileWrite(const void* buffer, int length) {
  DWORD put = 0;
  if (!isOpen_ || !WriteFile(H(handle_), buffer, static_cast<DWORD>(length), &put, nullptr))
    return -ZK_ERR(zuWorkFile, 180);
  // BytesWritten counts the requested length, the same as in FileRead.
  BytesWritten += length;
  return static_cast<int>(put);
}

// A single file has no volumes, so a negated length is just the same length.
int TZKWorkFile::Read(void* buffer, int length) { return FileRead(buffer, length < 0 ? -length : length); }

int TZKWorkFile::Write(const void* buffer, int length) {
  // A negated length carries volume flags above bit 16; the block itself is the low 17 bits.
  return FileWrite(buffer, length < 0 ? (-length) & 0x1FFFF : length);
}

namespace {
int SumOf(const int* sizes, int highIndex) {
  int total = 0;
  for (int i = 0; i <= highIndex; ++i) total += sizes[i];
  return total;
}
}  // namespace

int TZKWorkFile::ReadFields(void* buffer, const int* sizes, int highIndex) {
  // The fields lie one after another in buffer and move as one block of their summed size.
  return Read(buffer, SumOf(sizes, highIndex));
}

int TZKWorkFile::WriteFields(const void* buffer, const int* sizes, int highIndex) {
  return Write(buffer, SumOf(sizes, highIndex));
}

void TZKWorkFile::CheckRead(void* buffer, int length, int errorValue) {
  const int want = length < 0 ? -length : length;
  // An errorValue of 0 means the default error 176. want is worked out the same way Read treats
  // the length.
  if (Read(buffer, length) != want) throw EZipKeeper(errorValue ? errorValue : ZK_ERR(zuWorkFile, 176), true);
}

void TZKWorkFile::CheckReadFields(void* buffer, const int* sizes, int highIndex, int errorValue) {
  if (ReadFields(buffer, sizes, highIndex) != SumOf(sizes, highIndex))
    throw EZipKeeper(errorValue ? errorValue : ZK_ERR(zuWorkFile, 176), true);
}

void TZKWorkFile::CheckWrite(const void* buffer, int length, int errorValue) {
  // want is masked the same way Write masks the length, so -0x20010 expects 16 bytes.
  const int want = length < 0 ? (-length) & 0x1FFFF : length;
  if (Write(buffer, length) != want) throw EZipKeeper(errorValue ? errorValue : ZK_ERR(zuWorkFile, 180), true);
}

void TZKWorkFile::CheckWriteFields(const void* buffer, const int* sizes, int highIndex, int errorValue) {
  if (WriteFields(buffer, sizes, highIndex) != SumOf(sizes, highIndex))
    throw EZipKeeper(errorValue ? errorValue : ZK_ERR(zuWorkFile, 180), true);
}

std::int64_t TZKWorkFile::CheckSeek(std::int64_t position, int errorValue) {
  const std::int64_t at = Seek(position);
  // Only a positive errorValue replaces the default error 161, whereas the Check methods above
  // replace it on any nonzero value.
  if (at < 0) throw EZipKeeper(errorValue > 0 ? errorValue : ZK_ERR(zuWorkFile, 161), true);
  return at;
}

// The folder is chosen in order: the component's TempDir, then the folder of nearName unless that
// name starts with two separators, then the system temp path. A path of MAX_PATH or longer skips a
// choice. GetTempFileNameW with 0 as its number creates an empty file of a unique name, which is
// then opened read-write and marked temporary.
bool TZKWorkFile::CreateTempFile(const std::wstring& prefix, const std::wstring& nearName) {
  std::wstring folder = Zip().TempDir();
  if (folder.empty() && !nearName.empty() && !(nearName.size() >= 2 && (nearName[0] == L'\\' || nearName[0] == L'/') &&
                                                (nearName[1] == L'\\' || nearName[1] == L'/'))) {
    wchar_t full[MAX_PATH + 1];
    wchar_t* namePart = nullptr;
    const DWORD n = GetFullPathNameW(nearName.c_str(), MAX_PATH, full, &namePart);
    if (n > 0 && n < MAX_PATH) {
      // Cutting the string at the name part leaves the folder with its trailing separator.
      if (namePart) *namePart = L'\0';
      folder = full;
    }
  }
  if (folder.empty()) {
    wchar_t tmp[MAX_PATH + 1];
    const DWORD n = GetTempPathW(MAX_PATH, tmp);
    if (n > 0 && n < MAX_PATH) folder = tmp;
  }
  folder = DelimitPath(folder, true);
  wchar_t name[272];
  if (!GetTempFileNameW(folder.c_str(), prefix.c_str(), 0, name)) {
    Trace(L"Creating temporary name failed " + folder + L"  " + ZKSysErrorText(GetLastError()));
    return false;
  }
  Close();
  fileName_ = name;
  isTemp_ = true;
  Trace(L"Created temporary " + fileName_);
  BytesRead = 0;
  BytesWritten = 0;
  return Open(zkmode::ReadWrite);
}

bool TZKWorkFile::Rename(const std::wstring& newName, bool allowUndo) {
  Trace(L"Rename " + fileName_ + L" to " + newName);
  // The file is kept from here on, even when the rename fails.
  isTemp_ = false;
  Close();
  if (ZKFileExists(fileName_) && ZKFileExists(newName)) {
    Trace(L"Erasing " + newName);
    // The existing target is erased only when both files exist. An erase failure is only traced,
    // and the rename below then decides the result.
    if (const int erased = ZKEraseFile(newName, !allowUndo); erased != 0)
      Trace(L"Erase failed " + newName + L"  " + ZKSysErrorText(static_cast<std::uint32_t>(erased)));
  }
  // On failure fileName_ keeps the old name.
  if (!ZKRenameFile(fileName_, newName)) return false;
  fileName_ = newName;
  return true;
}

bool TZKWorkFile::IsEndOfFile() {
  // A closed file counts as being at its end.
  if (!isOpen_) return true;
  const std::int64_t here = Position();
  return here >= FileSize();
}

bool TZKWorkFile::SetEndOfFile() { return isOpen_ && ::SetEndOfFile(H(handle_)); }

std::int64_t TZKWorkFile::FileSize() {
  LARGE_INTEGER size{};
  // -1 when the file is closed or its size cannot be read.
  if (!isOpen_ || !GetFileSizeEx(H(handle_), &size)) return -1;
  return size.QuadPart;
}

bool TZKWorkFile::FileInformation(TFileInfo& info) {
  BY_HANDLE_FILE_INFORMATION i{};
  if (!isOpen_ || !GetFileInformationByHandle(H(handle_), &i)) return false;
  // Joins each Win32 high/low pair of DWORDs into one 64-bit value.
  auto u64 = [](DWORD hi, DWORD lo) { return (static_cast<std::uint64_t>(hi) << 32) | lo; };
  info.Attributes = i.dwFileAttributes;
  info.CreationTime = u64(i.ftCreationTime.dwHighDateTime, i.ftCreationTime.dwLowDateTime);
  info.LastWriteTime = u64(i.ftLastWriteTime.dwHighDateTime, i.ftLastWriteTime.dwLowDateTime);
  info.VolumeSerial = i.dwVolumeSerialNumber;
  info.Size = u64(i.nFileSizeHigh, i.nFileSizeLow);
  info.Index = u64(i.nFileIndexHigh, i.nFileIndexLow);
  return true;
}

// Both Read and Write are virtual, so a multi-volume source or target crosses volumes here.
// Lengths are passed as positive numbers, so a 10 KiB block may be split between two volumes. A
// negative result from either side is thrown as its own error value. Progress is reported per
// block under the source's name.
std::int64_t TZKWorkFile::CopyFrom(TZKWorkFile& source, std::int64_t count) {
  constexpr int kBlock = 10240;
  std::vector<char> buffer(kBlock);
  std::int64_t done = 0;
  while (count > 0) {
    const int n = static_cast<int>(std::min<std::int64_t>(count, kBlock));
    // A transfer that failed says why (a missing volume, a full disk): that error is kept.
    const int got = source.Read(buffer.data(), n);
    if (got != n) throw EZipKeeper(got < 0 ? -got : ZK_ERR(zuWorkFile, 176), true);
    const int put = Write(buffer.data(), n);
    if (put != n) throw EZipKeeper(put < 0 ? -put : ZK_ERR(zuWorkFile, 180), true);
    count -= n;
    done += n;
    ProgReport(zkabi::actProgress, 0, n, source.FileName());
  }
  return done;
}

std::int64_t TZKWorkFile::CopyTo(TMemoryStream& target, std::int64_t count) {
  constexpr int kBlock = 20480;
  std::vector<char> buffer(kBlock);
  std::int64_t done = 0;
  while (count > 0) {
    const int n = static_cast<int>(std::min<std::int64_t>(count, kBlock));
    // Reads use CheckRead with error 163. A stream that takes fewer bytes than offered throws
    // error 180.
    CheckRead(buffer.data(), n, ZK_ERR(zuWorkFile, 163));
    if (target.Write(buffer.data(), n) != n) throw EZipKeeper(ZK_ERR(zuWorkFile, 180), true);
    count -= n;
    done += n;
  }
  return done;
}

std::int64_t TZKWorkFile::CopyFromStream(TStream& source, std::int64_t count) {
  constexpr int kBlock = 20480;
  // The count is clipped to the bytes left in the stream: size 100 at position 40 with count 1000
  // copies 60.
  count = std::min(count, source.Size() - source.Position());
  std::vector<char> buffer(kBlock);
  std::int64_t done = 0;
  while (count > 0) {
    const int n = static_cast<int>(std::min<std::int64_t>(count, kBlock));
    if (source.Read(buffer.data(), n) != n) throw EZipKeeper(ZK_ERR(zuWorkFile, 163), true);
    CheckWrite(buffer.data(), n, ZK_ERR(zuWorkFile, 163));
    count -= n;
    done += n;
  }
  return done;
}

void TZKWorkFile::ProgReport(int kind, int messageId, std::int64_t amount, const std::wstring& name) {
  std::wstring item = name;
  // An empty name is replaced with the text of messageId when that id is 33 or more.
  if (item.empty() && messageId >= 33) item = LoadText(messageId);
  // ProgressMode 0 drops new-item, total-count and other-item reports, and turns kinds from
  // actNewItem to actItemStep into 0. Mode 2 drops new-item and total-count reports, reports
  // progress as item steps and total size as another item. Any other mode passes every report
  // through unchanged.
  if (ProgressMode == 0) {
    if (kind == zkabi::actNewItem || kind == zkabi::actTotalCount || kind == zkabi::actOtherItem) return;
    if (kind >= zkabi::actNewItem && kind <= zkabi::actItemStep) kind = 0;
  } else if (ProgressMode == 2) {
    if (kind == zkabi::actNewItem || kind == zkabi::actTotalCount) return;
    if (kind == zkabi::actProgress) kind = zkabi::actItemStep;
    if (kind == zkabi::actTotalSize) kind = zkabi::actOtherItem;
  }
  ReportProgress(kind, messageId, amount, item);
}
