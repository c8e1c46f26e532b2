#pragma once
// The component's handle on one file: open, create, temporary, reopen, close with the file date,
// rename, counted and checked transfers, block copies.
#include <cstdint>
#include <string>

#include "zip/ZKCore.h"

class TStream;
class TMemoryStream;

// Access and sharing of Open and Reopen, as the file functions take them.
namespace zkmode {
constexpr std::uint32_t Read = 0x0, Write = 0x1, ReadWrite = 0x2;
constexpr std::uint32_t ShareExclusive = 0x10, ShareDenyWrite = 0x20, ShareDenyNone = 0x40;
}  // namespace zkmode

class TZKWorkFile : public TZKCore {
public:
  explicit TZKWorkFile(TCustomZipKeeper& zip);
  TZKWorkFile(const TZKWorkFile&) = delete;
  TZKWorkFile& operator=(const TZKWorkFile&) = delete;
  ~TZKWorkFile() override;

  // Current position; -1 when closed.
  virtual std::int64_t Position();
  // Closes the file first when the name differs.
  virtual void SetFileName(const std::wstring& name);
  // Absolute; the new position, or -1 when closed or refused.
  virtual std::int64_t Seek(std::int64_t position);
  // Takes everything but the handle: the copy is closed.
  virtual void AssignFrom(const TZKWorkFile& other);
  virtual void Close();
  virtual bool Create(const std::wstring& name);
  virtual bool Open(std::uint32_t mode);
  // 0, or the negated error value (message 164) when the file cannot be opened again.
  virtual int Reopen(std::uint32_t mode);
  virtual std::wstring DisplayName(bool withPrefix);
  // Counted transfers: the bytes moved, or the negated error value after a failure.
  // A negative length asks that the block stay on one volume (see TZKWorkZip).
  virtual int Read(void* buffer, int length);
  virtual int ReadFields(void* buffer, const int* sizes, int highIndex);
  virtual int Write(const void* buffer, int length);
  virtual int WriteFields(const void* buffer, const int* sizes, int highIndex);

  // Checked transfers raise EZipKeeper with errorValue (or the read / write message) when short.
  void CheckRead(void* buffer, int length, int errorValue = 0);
  void CheckReadFields(void* buffer, const int* sizes, int highIndex, int errorValue = 0);
  void CheckWrite(const void* buffer, int length, int errorValue = 0);
  void CheckWriteFields(const void* buffer, const int* sizes, int highIndex, int errorValue = 0);
  // errorValue -1 or 0 means the seek message.
  std::int64_t CheckSeek(std::int64_t position, int errorValue = 0);

  // A unique file in TempDir, beside nearName, or in the system's temporary folder; deleted when
  // this object goes.
  bool CreateTempFile(const std::wstring& prefix, const std::wstring& nearName);
  // Gives the file a new name, replacing a file of that name: the replaced file goes through the
  // shell's delete, to the recycle bin when allowUndo.
  bool Rename(const std::wstring& newName, bool allowUndo);
  bool IsEndOfFile();
  bool SetEndOfFile();
  // Size of the open file; -1 when closed.
  std::int64_t FileSize();
  // Attributes, times, serial, size and index of the open file (false when closed or refused).
  struct TFileInfo {
    std::uint32_t Attributes = 0;
    std::uint64_t CreationTime = 0, LastWriteTime = 0;
    std::uint32_t VolumeSerial = 0;
    std::uint64_t Size = 0, Index = 0;
    bool operator==(const TFileInfo&) const = default;
  };
  bool FileInformation(TFileInfo& info);

  std::int64_t CopyFrom(TZKWorkFile& source, std::int64_t count);
  std::int64_t CopyTo(TMemoryStream& target, std::int64_t count);
  std::int64_t CopyFromStream(TStream& source, std::int64_t count);
  // Reports progress as ReportProgress takes it (kind one of the engine's progress actions),
  // filtered and mapped by ProgressMode.
  void ProgReport(int kind, int messageId, std::int64_t amount, const std::wstring& name);

  const std::wstring& FileName() const { return fileName_; }
  bool IsOpen() const { return isOpen_; }
  bool IsTemp() const { return isTemp_; }
  std::uint32_t OpenMode() const { return openMode_; }

  std::wstring Prefix;
  std::int64_t BytesRead = 0;
  std::int64_t BytesWritten = 0;
  std::uint8_t ProgressMode = 0;
  std::uint32_t FileDate = 0;  // DOS date-time set on close; 0 = none

protected:
  // The raw transfers of this file, without volume handling.
  int FileRead(void* buffer, int length);
  int FileWrite(const void* buffer, int length);
  std::intptr_t Handle() const { return handle_; }

private:
  std::wstring fileName_;
  std::intptr_t handle_ = -1;
  bool isOpen_ = false;
  bool isTemp_ = false;
  std::uint32_t openMode_ = 0;
};
