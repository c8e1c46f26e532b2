#pragma once
// Telling where an SMTP reply ends and which code it carries. Pure text work: the replies come
// from a server of anyone's making.
#include <cstddef>
#include <string_view>

// A reply never needs more: a longer one fails instead of growing without bound.
constexpr std::size_t kMaxSmtpReplySize = 64 * 1024;

// The text holds a whole reply: it ends in a line end, and its last line is not a continuation
// line ("250-..."). A last line that is not a reply line at all ends the reply too, so that a
// stray text fails at once instead of waiting for the time-out.
bool IsSmtpReplyComplete(std::string_view text);
// The run of decimal digits at the start; -1 when there is none (or it is too long to be a code).
int SmtpReplyCode(std::string_view text);
