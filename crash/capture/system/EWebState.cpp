#include "crash/capture/system/EWebState.h"

#include <windows.h>

#include <cstring>

#include "crash/capture/base/EZlib2.h"

namespace {

// Written by whichever thread answers a request, read by the handler's thread. A slim lock needs
// no start-up and allocates nothing.
SRWLOCK pageLock = SRWLOCK_INIT;
std::string lastPage;

std::string PageText(const unsigned char* bytes, std::size_t size, bool untilZero) {
  if (size >= 2 && bytes[0] == 0x1F && bytes[1] == 0x8B) {
    try {
      const std::vector<std::uint8_t> text = GunzipBuffer(bytes, size);
      return std::string(text.begin(), text.end());
    } catch (const Exception&) {
      // A body cut short, or one that only looks compressed: what was written is kept.
    }
  }
  if (untilZero) {
    const void* zero = std::memchr(bytes, 0, size);
    if (zero) size = static_cast<std::size_t>(static_cast<const unsigned char*>(zero) - bytes);
  }
  return std::string(reinterpret_cast<const char*>(bytes), size);
}

}  // namespace

void CaptureLastHTMLPage(const void* data, std::size_t size, bool untilZero) {
  if (WebPageSending || !data) return;
  std::string page = PageText(static_cast<const unsigned char*>(data), size, untilZero);
  AcquireSRWLockExclusive(&pageLock);
  lastPage.swap(page);
  ReleaseSRWLockExclusive(&pageLock);
}

std::string LastHTMLPage() {
  AcquireSRWLockShared(&pageLock);
  std::string page = lastPage;
  ReleaseSRWLockShared(&pageLock);
  return page;
}

void ClearLastHTMLPage() {
  std::string none;
  AcquireSRWLockExclusive(&pageLock);
  lastPage.swap(none);
  ReleaseSRWLockExclusive(&pageLock);
}
