#pragma once
// Text conversions of the zip component: entry names come as UTF-8 or in the OEM or ANSI page,
// the component itself works in UTF-16.
#include <string>
#include <string_view>

// Which 8-bit page WideToPage writes.
enum class TZKCodePage { zcpAnsi = 0, zcpOem = 1 };

// UTF-8 to UTF-16; text that is not valid UTF-8 is read as ANSI instead (old archives often
// carry ANSI names without saying so).
std::wstring UTF8OrAnsiToWide(std::string_view text);
// Any code page to UTF-16; when the system refuses, each byte becomes one character (a name
// must stay readable whatever page it came in).
std::wstring PageToWide(std::string_view text, unsigned codePage);
// UTF-16 to the ANSI or OEM page without best-fit guesses; a character the page lacks is
// written as "#$" and its four-digit hexadecimal code, so the name stays unique and readable.
std::string WideToPage(std::wstring_view text, TZKCodePage page);

// Length of the UTF-8 sequence that starts with lead, or -1 when lead cannot start one.
int UTF8SeqLen(unsigned char lead);
// Number of multi-byte sequences in text (0 for 7-bit text), or -1 when it is not valid UTF-8.
int UTF8CharCount(std::string_view text);
// text itself when it is valid UTF-8, else text read as ANSI and written as UTF-8.
std::string EnsureUTF8(std::string_view text);
// True when a name holds a character that 7-bit text cannot carry (above 126 or at or below 30).
bool NeedsTranslation(std::string_view text);
bool NeedsTranslation(std::wstring_view text);
// True unless the name holds a wildcard ("*", "?") or an alternative ("|").
bool IsPlainName(std::wstring_view name);
