// The exported entry points of the zip engine library. Nothing thrown inside crosses them.
#include <windows.h>

#include <zlib.h>

#include <new>

#include "zipengine/shared/ZKEngineAbi.h"
#include "zipengine/ZEAdd.h"
#include "zipengine/ZEError.h"
#include "zipengine/ZEExtract.h"
#include "zipengine/ZEHost.h"

using namespace zkabi;

namespace {

HMODULE gModule = nullptr;
constexpr std::int32_t kPrivVersion = 1900119;
const char kBanner[] = "ZipEng190 1.9.0.0119 - zip engine with zlib " ZLIB_VERSION;

// Tells the caller what went wrong, unless the callback itself was the trouble.
void Tell(ze::ZEHost& host, int code, const std::wstring& text) {
  // zeAborted is skipped as well, and anything Message throws is swallowed, so reporting never
  // replaces the original error.
  if (code == zeCallback || code == zeBadStructure || code == zeAborted) return;
  try {
    host.Message(code | zeWithPrefix, text);
  } catch (...) {
  }
}

std::int32_t Exec(TZKExecRecord* rec) {
  // A memory descriptor always means compressing from memory; otherwise the AddAlways option
  // chooses adding over extracting.
  const bool isAdd = rec->MemDescriptor || (rec->Options & AddAlways);
  ze::ZEHost host(*rec, isAdd);
  try {
    if (rec->MemDescriptor) return ze::RunMemDeflate(host);
    return isAdd ? ze::RunAdd(host) : ze::RunExtract(host);
  } catch (const ze::ZECancel&) {
    // Failures are returned as the negated error code, and a cancel is returned without a message.
    return -zeCancelled;
  } catch (const ze::ZEError& e) {
    Tell(host, e.Code, e.Text);
    return -e.Code;
  } catch (const std::bad_alloc&) {
    Tell(host, zeNoMemory, L"");
    return -zeNoMemory;
  }
}

}  // namespace

extern "C" {

std::int32_t ZK_STDCALL ZE_Exec(TZKExecRecord* rec) {
  // Checks the record's marker, interface version and callback before anything reads the rest of
  // it.
  if (!rec || rec->Check != kExecCheck || rec->Version != kInterfaceVersion || !rec->MsgCallback) return -zeBadStructure;
  try {
    // The handlers here catch what escapes Exec, such as an exception from ZEHost's constructor or
    // any type Exec does not catch.
    return Exec(rec);
  } catch (const ze::ZECancel&) {
    return -zeCancelled;
  } catch (const ze::ZEError& e) {
    return -e.Code;
  } catch (...) {
    return -zeFatal;
  }
}

std::int32_t ZK_STDCALL ZE_Version() { return kInterfaceVersion; }

std::int32_t ZK_STDCALL ZE_PrivVersion() { return kPrivVersion; }

std::int32_t ZK_STDCALL ZE_Abort(std::uint32_t key) {
  try {
    return ze::ZEHost::Abort(key) ? 1 : 0;
  } catch (...) {
    return 0;
  }
}

// Writes the library's file name; a non-zero third argument asks for UTF-16.
std::int32_t ZK_STDCALL ZE_Name(void* buffer, std::int32_t length, std::int32_t wide) {
  if (!buffer || length <= 0) return 0;
  wchar_t path[MAX_PATH];
  const DWORD n = GetModuleFileNameW(gModule, path, MAX_PATH);
  std::wstring name(path, n < MAX_PATH ? n : 0);
  const auto slash = name.find_last_of(L"\\/");
  if (slash != std::wstring::npos) name.erase(0, slash + 1);
  if (name.empty()) name = L"ZipEng190.dll";
  if (wide) {
    // Leaves room for the terminating zero: with length 5 and a 13-character name, 4 characters
    // are copied.
    const std::int32_t count = std::int32_t(name.size()) < length ? std::int32_t(name.size()) : length - 1;
    wmemcpy(static_cast<wchar_t*>(buffer), name.data(), count);
    static_cast<wchar_t*>(buffer)[count] = 0;
    return count;
  }
  const int count = WideCharToMultiByte(CP_ACP, 0, name.c_str(), int(name.size()), static_cast<char*>(buffer), length - 1,
                                        nullptr, nullptr);
  static_cast<char*>(buffer)[count] = 0;
  return count;
}

const char* ZK_STDCALL ZE_Banner() { return kBanner; }

// Writes the library's full path, ANSI; returns its length.
std::int32_t ZK_STDCALL ZE_Path(char* buffer, std::int32_t length) {
  if (!buffer || length <= 0) return 0;
  const DWORD n = GetModuleFileNameA(gModule, buffer, DWORD(length));
  // When the path fills the buffer the system may leave it unterminated, so the last byte is
  // forced to zero; the returned length is the one the system reported.
  if (n >= DWORD(length)) buffer[length - 1] = 0;
  return std::int32_t(n);
}

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    gModule = instance;
    // Thread start and exit notifications are turned off; only the module handle is kept, for
    // ZE_Name and ZE_Path.
    DisableThreadLibraryCalls(instance);
  }
  return TRUE;
}

}  // extern "C"
