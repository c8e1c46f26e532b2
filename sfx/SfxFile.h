/*
 * TFile owns one Win32 file handle and closes it on Reset, Close or destruction, with
 * INVALID_HANDLE_VALUE meaning none is held. ReadAt seeks and then loops until every byte has
 * arrived, while Write is a single call that must write everything.
 */
#pragma once
// Owner of a file handle of the self-extractor, with the reads and writes it needs.
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace sfx {

constexpr std::size_t kBlock = 64 * 1024;

class TFile {
 public:
  explicit TFile(HANDLE h) : h_(h) {}
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;
  ~TFile() { Close(); }
  bool Valid() const { return h_ != INVALID_HANDLE_VALUE; }
  HANDLE Handle() const { return h_; }
  void Reset(HANDLE h) {
    Close();
    h_ = h;
  }
  void Close() {
    if (Valid()) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
  }
  bool ReadAt(std::uint64_t off, void* buf, std::size_t n) const {
    LARGE_INTEGER pos;
    pos.QuadPart = static_cast<LONGLONG>(off);
    if (!SetFilePointerEx(h_, pos, nullptr, FILE_BEGIN)) return false;
    auto* p = static_cast<unsigned char*>(buf);
    while (n > 0) {
      DWORD got = 0;
      // Reads go in pieces of at most kBlock so each count fits a DWORD; a zero-byte read at end
      // of file fails the whole call.
      const DWORD want = n > kBlock ? kBlock : static_cast<DWORD>(n);
      if (!ReadFile(h_, p, want, &got, nullptr) || got == 0) return false;
      p += got;
      n -= got;
    }
    return true;
  }
  bool Write(const void* buf, std::size_t n) const {
    DWORD done = 0;
    return WriteFile(h_, buf, static_cast<DWORD>(n), &done, nullptr) && done == n;
  }

 private:
  HANDLE h_;
};

}  // namespace sfx
