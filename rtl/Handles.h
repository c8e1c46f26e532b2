#pragma once
// Owners of system handles, each closing its kind with the right call and knowing its own
// invalid value (files and searches use INVALID_HANDLE_VALUE, most others NULL).
#include <windows.h>

#include <utility>

template <typename Traits>
class TOwnedHandle {
public:
  using Type = typename Traits::Type;

  TOwnedHandle() = default;
  explicit TOwnedHandle(Type handle) : handle_(handle) {}
  TOwnedHandle(const TOwnedHandle&) = delete;
  TOwnedHandle& operator=(const TOwnedHandle&) = delete;
  TOwnedHandle(TOwnedHandle&& other) noexcept : handle_(other.Release()) {}
  TOwnedHandle& operator=(TOwnedHandle&& other) noexcept {
    if (this != &other) Reset(other.Release());
    return *this;
  }
  ~TOwnedHandle() { Reset(); }

  Type Get() const { return handle_; }
  bool Valid() const { return handle_ != Traits::Invalid(); }
  explicit operator bool() const { return Valid(); }

  // Gives up ownership without closing.
  Type Release() { return std::exchange(handle_, Traits::Invalid()); }
  void Reset(Type handle = Traits::Invalid()) {
    if (Valid()) Traits::Close(handle_);
    handle_ = handle;
  }

private:
  Type handle_ = Traits::Invalid();
};

struct TFileHandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { CloseHandle(h); }
};
struct TKernelHandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { CloseHandle(h); }
};
struct TFindHandleTraits {
  using Type = HANDLE;
  static Type Invalid() { return INVALID_HANDLE_VALUE; }
  static void Close(Type h) { FindClose(h); }
};
struct TModuleHandleTraits {
  using Type = HMODULE;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { FreeLibrary(h); }
};

// CreateFile results.
using TFileHandle = TOwnedHandle<TFileHandleTraits>;
// Threads, events, mutexes, processes, file mappings: NULL when absent.
using TKernelHandle = TOwnedHandle<TKernelHandleTraits>;
// FindFirstFile searches.
using TFindHandle = TOwnedHandle<TFindHandleTraits>;
// LoadLibrary results.
using TModuleHandle = TOwnedHandle<TModuleHandleTraits>;
