/*
 * Pulls form fields out of raw HTML with a small scanner rather than a full parser. NextElement
 * finds each opening tag of a given name, ReadAttributes splits its attribute text into views into
 * the page, and NamedElement picks the element whose decoded name attribute matches. The public
 * readers take an attribute value, the text up to a closing tag, or the options of a select, and
 * decode entities in what they return. TAttribute and TElement hold string_views into the page, so
 * they are usable only while the page text lives. FindTextAfter and BumpSummaryCount work on plain
 * text and share only the case-blind search.
 */
#include "crash/report/transport/EHtmlForm.h"

#include <cstdint>
#include <vector>

#include "crash/report/format/ECodePage1252.h"

namespace {

constexpr std::size_t kNone = std::string_view::npos;

// Control characters and space count as blank; bytes from 0x80 up do not, since the byte is read
// as unsigned.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// ASCII letters only: case is ignored for A-Z and every other byte is compared exactly.
char LowerChar(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameTextNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (LowerChar(a[i]) != LowerChar(b[i])) return false;
  return true;
}

// A left-to-right scan from from; an empty pattern finds nothing instead of matching at from.
std::size_t FindNoCase(std::string_view text, std::string_view what, std::size_t from) {
  if (what.empty() || text.size() < what.size()) return kNone;
  for (std::size_t i = from; i + what.size() <= text.size(); ++i)
    if (SameTextNoCase(text.substr(i, what.size()), what)) return i;
  return kNone;
}

std::string TrimBlanks(std::string_view text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

struct TAttribute {
  std::string_view Name;
  std::string_view Value;
};

// The attributes from pos up to the ">" that closes the element, which a quoted value may hold.
// Returns the index of that ">", kNone when the text ends first.
std::size_t ReadAttributes(std::string_view text, std::size_t pos, std::vector<TAttribute>& attributes) {
  const std::size_t size = text.size();
  auto skipBlanks = [&] {
    while (pos < size && IsBlank(text[pos])) ++pos;
  };
  // Blanks, slashes (as in a self-closing "/>") and equals signs between attributes are skipped,
  // so "<input name=a />" gives the single attribute name with value a.
  while (pos < size) {
    const char c = text[pos];
    if (c == '>') return pos;
    if (IsBlank(c) || c == '/' || c == '=') {
      ++pos;
      continue;
    }
    const std::size_t nameStart = pos;
    while (pos < size && !IsBlank(text[pos]) && text[pos] != '=' && text[pos] != '>' && text[pos] != '/') ++pos;
    // An attribute with no "=" keeps an empty Value, as "selected" does on an option.
    TAttribute attribute{text.substr(nameStart, pos - nameStart), {}};
    skipBlanks();
    if (pos < size && text[pos] == '=') {
      ++pos;
      skipBlanks();
      // A quoted value runs to the same quote character and may hold blanks and ">"; with no
      // closing quote the element counts as unreadable.
      if (pos < size && (text[pos] == '"' || text[pos] == '\'')) {
        const char quote = text[pos++];
        const std::size_t close = text.find(quote, pos);
        if (close == kNone) return kNone;
        attribute.Value = text.substr(pos, close - pos);
        pos = close + 1;
      } else {
        const std::size_t valueStart = pos;
        while (pos < size && !IsBlank(text[pos]) && text[pos] != '>') ++pos;
        attribute.Value = text.substr(valueStart, pos - valueStart);
      }
    }
    attributes.push_back(attribute);
  }
  return kNone;
}

const TAttribute* FindAttribute(const std::vector<TAttribute>& attributes, std::string_view name) {
  for (const TAttribute& attribute : attributes)
    if (SameTextNoCase(attribute.Name, name)) return &attribute;
  return nullptr;
}

struct TElement {
  std::vector<TAttribute> Attributes;
  std::size_t Close = kNone;  // the ">" that ends the opening tag
};

// The next element of the tag ("<input", any case) from pos; none when the page has no more.
std::optional<TElement> NextElement(std::string_view page, std::string_view tag, std::size_t& pos) {
  // The tag is matched as a prefix, so "<inputx" also matches here; the check below accepts a tag
  // only when a blank or ">" follows it.
  while ((pos = FindNoCase(page, tag, pos)) != kNone) {
    const std::size_t after = pos + tag.size();
    // pos moves past a rejected match so the search goes on; for an accepted one it moves past the
    // closing ">", where the next call resumes.
    pos = after;
    if (after < page.size() && (IsBlank(page[after]) || page[after] == '>')) {
      TElement element;
      element.Close = ReadAttributes(page, after, element.Attributes);
      // An element whose tag never closes ends the search for the rest of the page.
      if (element.Close == kNone) return std::nullopt;
      pos = element.Close + 1;
      return element;
    }
  }
  return std::nullopt;
}

// The first element of the tag whose name attribute is name.
std::optional<TElement> NamedElement(std::string_view page, std::string_view tag, std::string_view name) {
  std::size_t pos = 0;
  while (std::optional<TElement> element = NextElement(page, tag, pos)) {
    const TAttribute* attribute = FindAttribute(element->Attributes, "name");
    // The name is compared after its entities are decoded, exactly and with case.
    if (attribute && DecodeHTMLEntities(attribute->Value) == name) return element;
  }
  return std::nullopt;
}

// The text from after the opening tag to the closing tag (to the page's end when it has none).
std::string_view Content(std::string_view page, const TElement& element, std::string_view closing) {
  const std::size_t start = element.Close + 1;
  const std::size_t end = FindNoCase(page, closing, start);
  // An npos count takes the rest of the page when no closing tag follows.
  return page.substr(start, end == kNone ? kNone : end - start);
}

struct TOption {
  std::string Value;
  std::string Text;
  bool Selected = false;
};

std::vector<TOption> SelectOptions(std::string_view page, std::string_view name) {
  std::vector<TOption> options;
  const std::optional<TElement> select = NamedElement(page, "<select", name);
  if (!select) return options;
  const std::string_view content = Content(page, *select, "</select");
  std::size_t pos = 0;
  while (std::optional<TElement> element = NextElement(content, "<option", pos)) {
    TOption option;
    // An option's text runs to the next "<"; entities are decoded before trimming, so a "&nbsp;"
    // at either end stays as byte 0xA0, which TrimBlanks does not treat as blank.
    const std::size_t textEnd = content.find('<', element->Close + 1);
    option.Text = TrimBlanks(DecodeHTMLEntities(
        content.substr(element->Close + 1, textEnd == kNone ? kNone : textEnd - element->Close - 1)));
    const TAttribute* value = FindAttribute(element->Attributes, "value");
    // Without a value attribute the trimmed text serves as the value, as a browser submits it.
    option.Value = value ? DecodeHTMLEntities(value->Value) : option.Text;
    option.Selected = FindAttribute(element->Attributes, "selected") != nullptr;
    options.push_back(std::move(option));
  }
  return options;
}

std::optional<std::string> SelectedOf(const std::vector<TOption>& options) {
  for (const TOption& option : options)
    if (option.Selected) return option.Value;
  // With several marked, the first wins; with none marked, the first option; no result only for a
  // select with no options.
  if (options.empty()) return std::nullopt;
  return options.front().Value;
}

// The character of a numeric entity's digits at pos ("&#" already read); sets end past the ";".
std::optional<char> NumericEntity(std::string_view text, std::size_t pos, std::size_t& end) {
  std::uint32_t code = 0;
  std::size_t i = pos;
  // Once the code passes 0x10FFFF it stops growing, so a long run of digits cannot overflow 32
  // bits; the loop still consumes all the digits.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
    if (code <= 0x10FFFF) code = code * 10 + static_cast<std::uint32_t>(text[i] - '0');
  // At least one digit, then ";" directly after them: "&#65" without ";" is left as plain text.
  if (i == pos || i >= text.size() || text[i] != ';') return std::nullopt;
  end = i + 1;
  // "&#0;" gives "?", the same as a code the code page cannot hold.
  const int byte = code == 0 ? -1 : UnicodeToCp1252(code);
  return byte < 0 ? '?' : static_cast<char>(byte);
}

}  // namespace

std::string DecodeHTMLEntities(std::string_view text) {
  static constexpr struct {
    std::string_view Name;
    char Character;
  } kNamed[] = {{"&amp;", '&'}, {"&quot;", '"'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&nbsp;", '\xA0'}, {"&apos;", '\''}};
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '&') {
      out += text[i++];
      continue;
    }
    bool decoded = false;
    for (const auto& entity : kNamed)
      if (text.substr(i, entity.Name.size()) == entity.Name) {
        out += entity.Character;
        i += entity.Name.size();
        decoded = true;
        break;
      }
    if (decoded) continue;
    std::size_t end = 0;
    if (text.substr(i, 2) == "&#")
      if (const std::optional<char> c = NumericEntity(text, i + 2, end)) {
        out += *c;
        i = end;
        continue;
      }
    // An "&" that starts no known entity is copied, and scanning resumes at the next byte.
    out += text[i++];
  }
  return out;
}

std::optional<std::string> HTMLAttribute(std::string_view attributes, std::string_view name) {
  std::vector<TAttribute> list;
  // The returned index is ignored: attributes read before an unclosed quote or the end of the text
  // still count.
  ReadAttributes(attributes, 0, list);
  const TAttribute* attribute = FindAttribute(list, name);
  if (!attribute) return std::nullopt;
  return DecodeHTMLEntities(attribute->Value);
}

std::optional<std::string> HTMLInputValue(std::string_view page, std::string_view name) {
  const std::optional<TElement> input = NamedElement(page, "<input", name);
  if (!input) return std::nullopt;
  const TAttribute* value = FindAttribute(input->Attributes, "value");
  // A found input with no value attribute gives "" rather than none, so callers can tell an empty
  // field from a missing one.
  return value ? DecodeHTMLEntities(value->Value) : std::string();
}

std::optional<std::string> HTMLTextAreaText(std::string_view page, std::string_view name) {
  const std::optional<TElement> area = NamedElement(page, "<textarea", name);
  if (!area) return std::nullopt;
  std::string_view content = Content(page, *area, "</textarea");
  // Only one leading line break is dropped; further blank lines are part of the content.
  if (content.substr(0, 2) == "\r\n") content.remove_prefix(2);
  else if (!content.empty() && content[0] == '\n') content.remove_prefix(1);
  return DecodeHTMLEntities(content);
}

std::optional<std::string> HTMLSelectedOption(std::string_view page, std::string_view name) {
  return SelectedOf(SelectOptions(page, name));
}

std::optional<std::string> HTMLOptionByText(std::string_view page, std::string_view name, std::string_view text) {
  const std::vector<TOption> options = SelectOptions(page, name);
  for (const TOption& option : options)
    if (option.Text == text) return option.Value;
  // When no option's trimmed text equals text exactly, the selected option answers instead.
  return SelectedOf(options);
}

std::string FindTextAfter(std::string_view body, std::string_view marker, int n) {
  if (n < 1) return "";
  std::size_t pos = 0;
  for (int i = 0; i < n; ++i) {
    // Each search starts right after the previous marker, so overlapping occurrences count once:
    // "aaa" holds the marker "aa" once.
    pos = FindNoCase(body, marker, pos);
    if (pos == kNone) return "";
    pos += marker.size();
  }
  std::size_t end = pos;
  while (end < body.size() && std::string_view(" \"&'<>\\").find(body[end]) == kNone) ++end;
  return std::string(body.substr(pos, end - pos));
}

TSummaryCount BumpSummaryCount(std::string& summary) {
  // Each " - " is tried in turn; the first followed by digits and "]" holds the count, so "[Error
  // - 12]" becomes "[Error - 13]".
  for (std::size_t at = summary.find(" - "); at != std::string::npos; at = summary.find(" - ", at + 1)) {
    const std::size_t digits = at + 3;
    std::size_t end = digits;
    while (end < summary.size() && summary[end] >= '0' && summary[end] <= '9') ++end;
    if (end == digits || end >= summary.size() || summary[end] != ']') continue;
    std::uint32_t count = 0;
    // Accumulation stops once the limit is reached, so a long digit run cannot overflow; 9998 is
    // raised to 9999, while 9999 or "12345" give AtLimit and leave the summary unchanged.
    for (std::size_t i = digits; i < end && count < kSummaryCountLimit; ++i)
      count = count * 10 + static_cast<std::uint32_t>(summary[i] - '0');
    if (count >= kSummaryCountLimit) return TSummaryCount::AtLimit;
    summary.replace(digits, end - digits, std::to_string(count + 1));
    return TSummaryCount::Raised;
  }
  return TSummaryCount::NoCount;
}
