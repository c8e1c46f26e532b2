/*
 * Reads a linker map file's text and builds the tables an address lookup searches. Parse walks the
 * lines with one forward-only cursor through the segment class table, the detailed segment map,
 * publics by name, publics by value and then each "Line numbers for" block, passing every parsed
 * row to an item method; an absent header leaves the cursor in place, but a section placed before
 * an earlier one is missed. TVDMapScanner keeps code-segment rows only: segments become unit
 * ranges, publics by value become procedures, and line rows become lines plus one source entry per
 * unit.
 */
#include "crash/capture/debuginfo/EMapScanner.h"

#include <initializer_list>
#include <vector>

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

std::string_view TrimLeft(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  return s;
}

std::string_view Trim(std::string_view s) {
  s = TrimLeft(s);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The next blank-separated word of s, removed from it.
std::string_view TakeWord(std::string_view& s) {
  s = TrimLeft(s);
  std::size_t n = 0;
  while (n < s.size() && !IsBlank(s[n])) ++n;
  const std::string_view word = s.substr(0, n);
  s.remove_prefix(n);
  return word;
}

int HexValue(char c) {
  if (IsDigit(c)) return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Hexadecimal digits at the start of s, at most eight of them after leading zeros.
bool TakeHex(std::string_view& s, std::uint32_t& value) {
  std::size_t n = 0;
  std::uint64_t v = 0;
  while (n < s.size() && HexValue(s[n]) >= 0) {
    v = v << 4 | static_cast<std::uint64_t>(HexValue(s[n]));
    // Checking after each digit stops before the value leaves 64 bits; on failure s is left as it
    // was.
    if (v > 0xFFFFFFFFu) return false;
    ++n;
  }
  if (n == 0) return false;
  value = static_cast<std::uint32_t>(v);
  s.remove_prefix(n);
  return true;
}

bool TakeDecimal(std::string_view& s, std::int32_t& value) {
  std::size_t n = 0;
  std::int64_t v = 0;
  while (n < s.size() && IsDigit(s[n])) {
    v = v * 10 + (s[n] - '0');
    // Above INT32_MAX fails: "2147483648" is rejected, leaving s unmoved.
    if (v > 0x7FFFFFFF) return false;
    ++n;
  }
  if (n == 0) return false;
  value = static_cast<std::int32_t>(v);
  s.remove_prefix(n);
  return true;
}

// "SSSS:OOOOOOOO", or a bare segment number meaning offset 0.
bool TakeAddress(std::string_view& s, TVDMapAddress& address) {
  s = TrimLeft(s);
  address = {};
  if (!TakeHex(s, address.Segment)) return false;
  if (!s.empty() && s.front() == ':') {
    s.remove_prefix(1);
    // A colon with no hex digit after it fails the whole address.
    return TakeHex(s, address.Offset);
  }
  return true;
}

// "000A1234H".
bool TakeLength(std::string_view& s, std::uint32_t& length) {
  s = TrimLeft(s);
  if (!TakeHex(s, length)) return false;
  if (!s.empty() && (s.front() == 'H' || s.front() == 'h')) s.remove_prefix(1);
  return true;
}

// The word after "<letter>=" in the row, e.g. the unit after "M=".
std::string_view FieldAfter(std::string_view row, char letter) {
  for (std::string_view rest = row; !rest.empty();) {
    std::string_view word = TakeWord(rest);
    // Whole words are matched: in "C=CODE S=.text M=System" the letter 'M' yields "System"; an
    // absent letter yields an empty view.
    if (word.size() >= 2 && word[0] == letter && word[1] == '=') return word.substr(2);
  }
  return {};
}

class TMapLines {
public:
  explicit TMapLines(std::string_view text) {
    while (!text.empty()) {
      const std::size_t end = text.find('\n');
      lines_.push_back(text.substr(0, end));
      // A final newline adds no empty line; a carriage return left at a line's end counts as blank
      // to the trimming helpers.
      text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
  }

  // Moves past the first line from the cursor holding the words in this order; the cursor
  // stays when there is none.
  bool FindHeader(std::initializer_list<std::string_view> words) {
    for (std::size_t i = next_; i < lines_.size(); ++i) {
      std::size_t at = 0;
      bool all = true;
      for (const std::string_view word : words) {
        // Each word is searched as a substring after the end of the previous one: "Start Length
        // Name Class" matches, "Name Start Length Class" does not.
        at = lines_[i].find(word, at);
        if (at == std::string_view::npos) {
          all = false;
          break;
        }
        at += word.size();
      }
      if (all) {
        next_ = i + 1;
        return true;
      }
    }
    return false;
  }

  // The next line starting with prefix after blanks, the cursor past it.
  bool FindLineStarting(std::string_view prefix, std::string_view& rest) {
    for (std::size_t i = next_; i < lines_.size(); ++i) {
      const std::string_view line = TrimLeft(lines_[i]);
      if (line.substr(0, prefix.size()) == prefix) {
        next_ = i + 1;
        rest = line.substr(prefix.size());
        return true;
      }
    }
    return false;
  }

  // The rows of a table: blank lines skipped first, then every line that starts with a digit.
  template <typename Row>
  void ForEachRow(Row row) {
    while (next_ < lines_.size() && Trim(lines_[next_]).empty()) ++next_;
    // The first line not starting with a digit ends the table and stays under the cursor for the
    // next search.
    while (next_ < lines_.size()) {
      const std::string_view line = TrimLeft(lines_[next_]);
      if (line.empty() || !IsDigit(line.front())) break;
      row(line);
      ++next_;
    }
  }

private:
  std::vector<std::string_view> lines_;
  std::size_t next_ = 0;
};

// SegmentItem, PublicsByValueItem and LineNumbersItem drop rows of any other segment.
constexpr std::uint32_t kCodeSegment = 1;

}  // namespace

void TVDAbstractMapParser::Parse(std::string_view text) {
  TMapLines lines(text);
  if (lines.FindHeader({"Start", "Length", "Name", "Class"})) {
    lines.ForEachRow([this](std::string_view row) {
      TVDMapAddress address;
      std::uint32_t length;
      // A row that does not parse is skipped and the table goes on.
      if (!TakeAddress(row, address) || !TakeLength(row, length)) return;
      const std::string_view name = TakeWord(row);
      ClassTableItem(address, length, name, TakeWord(row));
    });
  }
  if (lines.FindHeader({"Detailed", "map", "of", "segments"})) {
    lines.ForEachRow([this](std::string_view row) {
      TVDMapAddress address;
      std::uint32_t length;
      if (!TakeAddress(row, address) || !TakeLength(row, length)) return;
      SegmentItem(address, length, FieldAfter(row, 'C'), FieldAfter(row, 'M'));
    });
  }
  const auto publics = [&lines](std::string_view title, auto item) {
    // The name is the rest of the row after the address, trimmed, so it may hold blanks.
    if (!lines.FindHeader({"Address", "Publics", "by", title})) return;
    lines.ForEachRow([&item](std::string_view row) {
      TVDMapAddress address;
      if (TakeAddress(row, address)) item(address, Trim(row));
    });
  };
  publics("Name", [this](const TVDMapAddress& a, std::string_view name) { PublicsByNameItem(a, name); });
  publics("Value", [this](const TVDMapAddress& a, std::string_view name) { PublicsByValueItem(a, name); });
  std::string_view header;
  while (lines.FindLineStarting("Line numbers for", header)) {
    const std::size_t open = header.find('(');
    // " System(System.pas) segment .text" gives unit "System" and source "System.pas"; without '('
    // the whole trimmed rest is the unit and the source is empty.
    const std::string_view unit = Trim(header.substr(0, open));
    std::string_view source;
    if (open != std::string_view::npos) {
      source = header.substr(open + 1);
      source = Trim(source.substr(0, source.find(')')));
    }
    LineNumberUnitItem(unit, source);
    lines.ForEachRow([this](std::string_view row) {
      // A row carries several line-and-address pairs; the first malformed pair ends the row,
      // dropping the pairs after it.
      for (row = TrimLeft(row); !row.empty() && IsDigit(row.front()); row = TrimLeft(row)) {
        std::int32_t lineNumber;
        TVDMapAddress address;
        if (!TakeDecimal(row, lineNumber) || !TakeAddress(row, address)) return;
        LineNumbersItem(lineNumber, address);
      }
    });
  }
}

TVDMapScanner::TVDMapScanner(std::string_view text) {
  Parse(text);
  // Only procedures need sorting: LineNumbersItem admits a line only above the last admitted one,
  // across units too, so Lines and Sources arrive sorted.
  SortByAddress(tables_.Procedures);
}

void TVDMapScanner::SegmentItem(const TVDMapAddress& address, std::uint32_t length, std::string_view,
                                std::string_view unitName) {
  // A length that would carry the end past 32 bits drops the segment, e.g. offset 0xFFFFF000 with
  // length 0x2000.
  if (address.Segment != kCodeSegment || length > 0xFFFFFFFFu - address.Offset) return;
  const std::uint32_t end = address.Offset + length;
  segments_.push_back({address.Offset, end, std::string(unitName)});
  // topValidAddress_ is the greatest segment end so far; lines are checked against it, which
  // relies on the segment map being read before the line numbers.
  if (end > topValidAddress_) topValidAddress_ = end;
}

void TVDMapScanner::PublicsByValueItem(const TVDMapAddress& address, std::string_view name) {
  if (address.Segment != kCodeSegment) return;
  tables_.Procedures.push_back({address.Offset, tables_.AddName(std::string(name))});
}

void TVDMapScanner::LineNumberUnitItem(std::string_view unitName, std::string_view sourceName) {
  currentUnit_ = unitName;
  currentSource_ = tables_.AddName(std::string(sourceName));
  newUnit_ = true;
  // haveRawLine_ restarts per unit, but haveLine_ and lastOffset_ do not, so a unit whose lines
  // lie below an earlier unit's loses them.
  haveRawLine_ = false;
}

void TVDMapScanner::LineNumbersItem(std::int32_t lineNumber, const TVDMapAddress& address) {
  // Noted before the rejection test, from the raw rows, and only for the first unit whose rows
  // fall back in address.
  if (haveRawLine_ && address.Offset < lastRawOffset_ && firstUnorderedUnit_.empty())
    firstUnorderedUnit_ = currentUnit_;
  haveRawLine_ = true;
  lastRawOffset_ = address.Offset;
  // Lookups search the lines by address: a line that does not rise above the one before, or
  // lies outside the code, would misplace every line after it.
  if (address.Segment != kCodeSegment || address.Offset > topValidAddress_ ||
      (haveLine_ && address.Offset <= lastOffset_)) {
    ++rejectedLines_;
    return;
  }
  haveLine_ = true;
  lastOffset_ = address.Offset;
  tables_.Lines.push_back({address.Offset, lineNumber});
  if (newUnit_) {
    // The source entry sits at the unit's first admitted line, so a unit with none admitted gets
    // no source entry.
    tables_.Sources.push_back({address.Offset, currentSource_});
    newUnit_ = false;
  }
}

bool TVDMapScanner::Locate(std::uint32_t offset, TVDDebugLocation& location) const {
  // Searched from the last segment back, so where segments overlap the later one in the map
  // answers.
  for (auto segment = segments_.rbegin(); segment != segments_.rend(); ++segment) {
    if (offset < segment->Start || offset >= segment->End) continue;
    location = {};
    location.Unit = segment->Unit;
    // Only table entries from the segment's start on count; true is returned even when no
    // procedure or line is found there.
    tables_.Locate(offset, segment->Start, location);
    return true;
  }
  return false;
}
