/*
 * Splits, searches and replaces text byte by byte, and orders dotted versions by padding every
 * group to five digits so that plain string comparison follows numeric order. Trimming drops every
 * byte up to and including the blank (code 32) at both ends, so tabs and line ends go as well.
 */
#include "crash/capture/base/EStrUtils.h"

namespace {

std::string TrimBlanks(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return std::string(text.substr(begin, end - begin));
}

// Four groups or more, each padded to five digits; the text after a blank in a group follows
// its padded digits.
std::string NormalizeVersion(std::string_view version) {
  // Example: "1.10" becomes "00001.00010.00000.00000" and "1.9" becomes "00001.00009.00000.00000",
  // and the second sorts lower; "2 beta" becomes "00002 beta.00000.00000.00000".
  std::string out;
  int groups = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = version.find('.', start);
    std::string_view group = version.substr(start, dot == std::string_view::npos ? version.npos : dot - start);
    const std::size_t blank = group.find(' ');
    const std::string_view digits = group.substr(0, blank);
    // A dot goes before every group but the first.
    if (groups++) out += '.';
    if (digits.size() < 5) out.append(5 - digits.size(), '0');
    out += digits;
    if (blank != std::string_view::npos) out += group.substr(blank);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  for (; groups < 4; ++groups) out += ".00000";
  return out;
}

}  // namespace

std::vector<std::string> SplitStringByChars(std::string_view text, std::string_view separators, bool addEmpty,
                                            bool keepSeparators) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  // The loop runs once more at the text's end, so a trailing separator yields a final empty piece,
  // and empty text yields one empty piece; both are kept only with addEmpty.
  while (start <= text.size()) {
    std::size_t end = text.find_first_of(separators, start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    // With keepSeparators the piece is not trimmed and takes the separator that ended it; the last
    // piece has none.
    std::string piece = keepSeparators ? std::string(text.substr(start, end - start + (last ? 0 : 1)))
                                       : TrimBlanks(text.substr(start, end - start));
    if (!piece.empty() || addEmpty) pieces.push_back(std::move(piece));
    start = end + 1;
  }
  return pieces;
}

std::vector<std::string> TokenizeTrimmed(std::string_view separators, std::string_view text) {
  std::vector<std::string> pieces;
  // Example with "," on ",a,,b,": the leading comma is skipped, giving "a", "" and "b", and the
  // empty last piece is dropped.
  std::size_t start = text.find_first_not_of(separators);
  if (start == std::string_view::npos) return pieces;
  for (;;) {
    const std::size_t end = text.find_first_of(separators, start);
    if (end == std::string_view::npos) {
      std::string piece = TrimBlanks(text.substr(start));
      if (!piece.empty()) pieces.push_back(std::move(piece));
      return pieces;
    }
    pieces.push_back(TrimBlanks(text.substr(start, end - start)));
    start = end + 1;
  }
}

std::size_t PosFrom(std::string_view subText, std::string_view text, std::size_t start) {
  // A start of 0 is rejected because positions are 1-based; PosFrom("b", "abcb", 3) searches from
  // index 2 and answers 4.
  if (start < 1 || subText.empty()) return 0;
  const std::size_t at = text.find(subText, start - 1);
  return at == std::string_view::npos ? 0 : at + 1;
}

std::string ReplaceAllOccurrences(std::string_view text, std::string_view oldText, std::string_view newText) {
  // An empty oldText would be found at the same place forever, so the text comes back as it is.
  if (oldText.empty()) return std::string(text);
  std::string out;
  std::size_t start = 0;
  // The search resumes after the replaced text, so newText is never searched again: "a" to "aa" in
  // "aa" gives "aaaa".
  for (std::size_t at; (at = text.find(oldText, start)) != std::string_view::npos; start = at + oldText.size()) {
    out += text.substr(start, at - start);
    out += newText;
  }
  out += text.substr(start);
  return out;
}

bool IsVersionGreater(std::string_view a, std::string_view b) {
  // Both sides are normalized, and B must compare strictly greater, so equal versions answer
  // false.
  return !a.empty() && !b.empty() && NormalizeVersion(b) > NormalizeVersion(a);
}
