#pragma once
// Reading the fields of a form out of a web page as a tracker sends it: the raw page, so that
// the lines of a text area stay as they are. Pure text work: the host configuration builds it too.
#include <optional>
#include <string>
#include <string_view>

// "&amp;", "&quot;", "&lt;", "&gt;", "&nbsp;", "&apos;" and "&#N;" decoded in one pass, so that
// what an entity yields is never read as the start of another. A code the page's code page
// (1252) cannot hold becomes "?"; anything else that starts with "&" stays as it is.
std::string DecodeHTMLEntities(std::string_view text);

// The decoded value of the attribute name (any case) of an element's attribute text, quoted with
// either quote or bare, blanks allowed around "="; an attribute without a value gives "".
std::optional<std::string> HTMLAttribute(std::string_view attributes, std::string_view name);

// The fields of the page named name; none when the page has no such field.
// An input element's value ("" when it has none).
std::optional<std::string> HTMLInputValue(std::string_view page, std::string_view name);
// A text area's content with its lines; the line break right after the opening tag, which the
// page holds for layout only, is not part of it.
std::optional<std::string> HTMLTextAreaText(std::string_view page, std::string_view name);
// The value of a select's selected option (the first option when none is marked, as a browser
// sends it).
std::optional<std::string> HTMLSelectedOption(std::string_view page, std::string_view name);
// The value of the select's option whose text is text; the selected option when none is.
std::optional<std::string> HTMLOptionByText(std::string_view page, std::string_view name, std::string_view text);

// The text after the n-th (from 1) occurrence of marker, case ignored, up to the first blank,
// double quote, "&", single quote, "<", ">" or backslash; "" when there are fewer occurrences.
std::string FindTextAfter(std::string_view body, std::string_view marker, int n = 1);

// A summary's recurrence count, the number between " - " and "]": raised by one while it is below
// the limit; a summary without one stays as it is.
enum class TSummaryCount { NoCount, Raised, AtLimit };
constexpr unsigned kSummaryCountLimit = 9999;
TSummaryCount BumpSummaryCount(std::string& summary);
