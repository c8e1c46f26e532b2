#pragma once
// Text between the system's code pages and UTF-16. ANSI is the layer's text type;
// characters a page cannot hold become the page's default character ("?").
#include <string>
#include <string_view>

constexpr unsigned kCodePageAnsi = 0;     // CP_ACP
constexpr unsigned kCodePageOem = 1;      // CP_OEMCP
constexpr unsigned kCodePageUtf8 = 65001; // CP_UTF8

std::wstring CodePageToWide(std::string_view text, unsigned codePage);
std::string WideToCodePage(std::wstring_view text, unsigned codePage);
// The same text appended to out: a caller converting many texts keeps one buffer.
void AppendInCodePage(std::string& out, std::wstring_view text, unsigned codePage);

inline std::wstring AnsiToWide(std::string_view text) { return CodePageToWide(text, kCodePageAnsi); }
inline std::string WideToAnsi(std::wstring_view text) { return WideToCodePage(text, kCodePageAnsi); }
inline std::wstring OemToWide(std::string_view text) { return CodePageToWide(text, kCodePageOem); }
inline std::string WideToOem(std::wstring_view text) { return WideToCodePage(text, kCodePageOem); }
inline std::wstring Utf8ToWide(std::string_view text) { return CodePageToWide(text, kCodePageUtf8); }
inline std::string WideToUtf8(std::wstring_view text) { return WideToCodePage(text, kCodePageUtf8); }

inline std::string AnsiToUtf8(std::string_view text) { return WideToUtf8(AnsiToWide(text)); }
inline std::string Utf8ToAnsi(std::string_view text) { return WideToAnsi(Utf8ToWide(text)); }
inline std::string AnsiToOem(std::string_view text) { return WideToOem(AnsiToWide(text)); }
inline std::string OemToAnsi(std::string_view text) { return WideToAnsi(OemToWide(text)); }
