#pragma once
// The engine's Windows layer: text code pages, files, folders, times. Internal to the engine.
#include <cstdint>
#include <string>
#include <vector>

#include "zipengine/shared/ZEFormat.h"

namespace ze {

constexpr unsigned kCpAnsi = 0, kCpOem = 1, kCpUtf8 = 65001;
std::wstring Widen(const std::string& s, unsigned codePage);
std::string Narrow(const std::wstring& s, unsigned codePage);
// Narrows to the OEM page; false when some character has no OEM form.
bool NarrowOemExact(const std::wstring& s, std::string& out);
bool IsValidUtf8(const std::string& s);

// A file handle with an owner; every failure raises ZEError with the given code.
class ZEFile {
public:
  ZEFile() = default;
  ~ZEFile();
  ZEFile(const ZEFile&) = delete;
  ZEFile& operator=(const ZEFile&) = delete;

  bool OpenRead(const std::wstring& path);
  bool Create(const std::wstring& path);
  // Creates the file only when it does not exist yet.
  bool CreateNew(const std::wstring& path);
  void Close();
  bool IsOpen() const { return handle_ != nullptr; }
  // Returns the bytes read, fewer only at the end; raises on a read failure.
  std::size_t Read(void* buf, std::size_t n);
  void Write(const void* buf, std::size_t n);
  void Write(const std::string& s) { Write(s.data(), s.size()); }
  void Seek(std::uint64_t pos);
  std::uint64_t Position();
  void Truncate();
  std::uint64_t Size();
  bool ReadAt(std::uint64_t pos, void* buf, std::size_t n);
  // Sets the last-write time from a DOS date-time (local time).
  void SetDosTime(std::uint32_t dosTime);
  // Sets the times that are known (not 0).
  void SetTimes(const ZETimes& t);

private:
  void* handle_ = nullptr;
};

struct ZEFound {
  std::wstring Name;
  bool IsDir = false;
  std::uint32_t Attributes = 0;
  std::uint64_t Size = 0;
  std::uint32_t DosTime = 0;
  ZETimes Times;
};

// Items of a folder matching pattern ("*" for all), without "." and "..".
std::vector<ZEFound> ListFolder(const std::wstring& folder, const std::wstring& pattern);
bool StatPath(const std::wstring& path, ZEFound& found);
bool FolderExists(const std::wstring& path);
bool FileExists(const std::wstring& path);
bool MakeFolders(const std::wstring& path);
std::wstring FullPath(const std::wstring& path);
std::wstring CurrentFolder();
std::wstring WithSlash(const std::wstring& folder);
std::wstring FolderOf(const std::wstring& path);
std::wstring NameOf(const std::wstring& path);
// A new unused file name in folder; the file is created empty.
std::wstring MakeTempFile(const std::wstring& folder, const std::wstring& prefix);
// Removes the files of folder that MakeTempFile named with prefix and that no process holds open:
// what a killed process left behind.
void RemoveStaleTempFiles(const std::wstring& folder, const std::wstring& prefix);
bool MoveReplace(const std::wstring& from, const std::wstring& to);
bool DeletePath(const std::wstring& path, bool allowUndo);
bool RemoveFolder(const std::wstring& path);
bool SetAttributes(const std::wstring& path, std::uint32_t attributes);
std::uint32_t GetAttributes(const std::wstring& path);
bool SetFolderTime(const std::wstring& path, std::uint32_t dosTime);
std::uint32_t NowDos();
// Bytes from the system's cryptographic random source; raises when there is none.
void RandomBytes(unsigned char* out, std::size_t n);
std::uint32_t SystemErrorCode();

constexpr std::uint32_t kAttrReadOnly = 0x1, kAttrHidden = 0x2, kAttrSystem = 0x4, kAttrDirectory = 0x10,
                        kAttrArchive = 0x20, kAttrInvalid = 0xFFFFFFFFu;

}  // namespace ze
