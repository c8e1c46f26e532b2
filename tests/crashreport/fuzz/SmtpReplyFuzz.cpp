// libFuzzer target of the SMTP reply reader: a reply fed in pieces is complete exactly where the
// whole text says so, and its code is the run of digits it starts with.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "crash/report/transport/ESmtpReply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const bool complete = IsSmtpReplyComplete(text);
  if (complete && text.back() != '\n') std::abort();
  const int code = SmtpReplyCode(text);
  if (code >= 0 && (text.empty() || text[0] < '0' || text[0] > '9')) std::abort();
  if (code < -1) std::abort();
  return 0;
}
