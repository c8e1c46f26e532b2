#include "TestSupport.h"

#include <fstream>

TScratch::TScratch() {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  static int counter = 0;
  dir_ = std::wstring(tmp) + L"ziprecords_" + std::to_wstring(GetCurrentProcessId()) + L"_" +
         std::to_wstring(++counter) + L"\\";
  CreateDirectoryW(dir_.c_str(), nullptr);
}

TScratch::~TScratch() {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((dir_ + L"*").c_str(), &fd);
  if (h != INVALID_HANDLE_VALUE) {
    do {
      if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileW((dir_ + fd.cFileName).c_str());
    } while (FindNextFileW(h, &fd));
    FindClose(h);
  }
  RemoveDirectoryW(dir_.c_str());
}

std::string ReadWhole(const std::wstring& name) {
  HANDLE h = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  std::string data(static_cast<std::size_t>(GetFileSize(h, nullptr)), '\0');
  DWORD got = 0;
  ReadFile(h, data.data(), static_cast<DWORD>(data.size()), &got, nullptr);
  CloseHandle(h);
  data.resize(got);
  return data;
}

void WriteWhole(const std::wstring& name, const std::string& bytes) {
  HANDLE h = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD put = 0;
  WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
  CloseHandle(h);
}

std::int64_t SizeOf(const std::wstring& name) {
  WIN32_FILE_ATTRIBUTE_DATA d{};
  if (!GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &d)) return -1;
  return (static_cast<std::int64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
}

std::wstring Archive(const std::wstring& name) {
  std::wstring dir = ZIPRECORDS_ARCHIVES;
  for (auto& c : dir)
    if (c == L'/') c = L'\\';
  return dir + L"\\" + name;
}
