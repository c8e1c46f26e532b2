/*
 * Finds where a multi-line SMTP reply ends and reads the code it starts with.
 */
#include "crash/report/transport/ESmtpReply.h"

namespace {
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

bool IsSmtpReplyComplete(std::string_view text) {
  if (text.empty() || text.back() != '\n') return false;
  const std::string_view withoutEnd = text.substr(0, text.size() - 1);
  const std::size_t lineEnd = withoutEnd.rfind('\n');
  // "250-a\r\n250 b\r\n" has the last line "250 b\r", with no hyphen in the fourth place, so it is
  // complete; "250-a\r\n" alone waits for more.
  const std::string_view last = lineEnd == std::string_view::npos ? withoutEnd : withoutEnd.substr(lineEnd + 1);
  const bool continuation =
      last.size() >= 4 && IsDigit(last[0]) && IsDigit(last[1]) && IsDigit(last[2]) && last[3] == '-';
  return !continuation;
}

int SmtpReplyCode(std::string_view text) {
  int code = 0;
  std::size_t digits = 0;
  while (digits < text.size() && IsDigit(text[digits])) {
    // A seventh digit gives -1: "250 OK" gives 250, "1234567" gives -1.
    if (digits == 6) return -1;
    code = code * 10 + (text[digits] - '0');
    ++digits;
  }
  return digits == 0 ? -1 : code;
}
