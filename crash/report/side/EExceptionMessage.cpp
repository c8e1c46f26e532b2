/*
 * The custom and last message texts live in one function-local static, made on first use, and
 * share one lock. The setters and the reader may therefore run on different threads, and the
 * reader returns the custom text whenever it is nonempty.
 */
#include "crash/report/side/EExceptionMessage.h"

#include "crash/capture/system/ECriticalSection.h"

namespace {

struct TMessages {
  TCriticalSection lock;
  std::string custom, last;
};

TMessages& Messages() {
  static TMessages messages;
  return messages;
}

}  // namespace

void SetCustomExceptionMessage(const std::string& text) {
  TMessages& messages = Messages();
  TLockGuard guard(messages.lock);
  messages.custom = text;
}

void SetLastExceptionMessage(const std::string& text) {
  TMessages& messages = Messages();
  TLockGuard guard(messages.lock);
  messages.last = text;
}

std::string GetExceptionMessageText() {
  TMessages& messages = Messages();
  TLockGuard guard(messages.lock);
  return messages.custom.empty() ? messages.last : messages.custom;
}
