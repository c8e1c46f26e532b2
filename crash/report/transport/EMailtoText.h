#pragma once
// The command line that hands a report to the registered mail program as a "mailto:" address.
// Pure text work.
#include <cstddef>
#include <string>
#include <string_view>

// "-", digits and ASCII letters stay, and so does every byte of 128 or more; every other byte
// becomes "%" and two upper-case hexadecimal digits.
std::string EncodeMailtoText(std::string_view text);

// The mail program's command with every "%1" replaced by "mailto:" + addresses + "?Subject=" +
// the encoded subject + "&Body=" + the encoded body. When that is longer than maxLength, the
// body is cut (never inside a "%XX") and `shortenedNote` added to it, so that the command fits.
std::string BuildMailtoCommand(std::string_view command, std::string_view addresses, std::string_view subject,
                               std::string_view body, std::string_view shortenedNote, std::size_t maxLength);
