#include "crash/report/format/ERtf.h"

#include <cstddef>
#include <functional>
#include <vector>

namespace {

constexpr const char* kColourTable =
    "{\\colortbl ;\\red0\\green100\\blue100;\\red0\\green0\\blue0;\\red40\\green40\\blue40;\\red0\\green0\\blue160;"
    "\\red160\\green0\\blue0;\\red80\\green80\\blue80;\\red0\\green100\\blue0;}\r\n";

std::string EscapePiece(const std::string& text) {
  static const char* const kHex = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\\' || c == '{' || c == '}') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += "\\par\r\n";
      ++i;
    } else if (c < 0x20 || c >= 0x80) {
      out += "\\'";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

// The raw lines; a final CR LF ends the last line rather than starting an empty one.
std::vector<std::string> RawLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

// A raw line cut at the given positions (clamped, ascending), each piece escaped, with the tag
// of each cut placed before the piece that follows it.
std::string Tagged(const std::string& line, const std::vector<std::pair<std::size_t, std::string>>& cuts) {
  std::string out;
  std::size_t from = 0;
  for (const auto& [at, tag] : cuts) {
    const std::size_t cut = at < from ? from : (at > line.size() ? line.size() : at);
    out += EscapePiece(line.substr(from, cut - from)) + tag;
    from = cut;
  }
  return out + EscapePiece(line.substr(from));
}

std::string Document(const std::string& text, const TRtfFont& font,
                     const std::function<std::string(std::size_t, const std::string&)>& colour) {
  std::string out = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1040{\\fonttbl{\\f0\\fmodern\\fprq1\\fcharset" +
                    std::to_string(font.Charset) + " " + EscapePiece(font.Name) + ";}}\r\n" + kColourTable +
                    "\\f0\\fs" + std::to_string(font.Points * 2) + "\r\n";
  const std::vector<std::string> lines = RawLines(text);
  for (std::size_t i = 0; i < lines.size(); ++i) out += colour(i, lines[i]) + "\\par\r\n";
  return out + "}";
}

bool IsDashLine(const std::string& line) { return !line.empty() && line.find_first_not_of('-') == std::string::npos; }

// Semicolons start grey comments; the piece around them is escaped as usual.
std::string GreySemicolons(const std::string& escaped) {
  std::string out;
  for (char c : escaped) {
    if (c == ';') out += "\\cf6 ";
    out += c;
  }
  return out;
}

}  // namespace

std::string EscapeRTF(const std::string& text) { return EscapePiece(text); }

std::string GeneralToRTF(const std::string& text, const TRtfFont& font) {
  return Document(text, font, [](std::size_t index, const std::string& line) -> std::string {
    if (index == 0) return "\\cf1\\b " + EscapePiece(line) + "\\b0";
    if (!line.empty() && line.back() == ':' && line[0] != ' ') return "\\cf3\\b " + EscapePiece(line) + "\\b0";
    if (IsDashLine(line)) return "\\cf3 " + EscapePiece(line);
    const std::size_t colon = line.find(": ");
    if (colon == std::string::npos) return EscapePiece(line);
    // The field number: leading blanks and the number itself.
    std::size_t number = line.find_first_not_of(' ');
    number = line.find(' ', number);
    if (number == std::string::npos || number > colon) number = 0;
    return "\\cf5 " + Tagged(line, {{number, "\\cf2 "}, {colon + 1, "\\cf4 "}});
  });
}

std::string AssemblerToRTF(const std::string& text, const TRtfFont& font) {
  return Document(text, font, [](std::size_t, const std::string& line) -> std::string {
    if (!line.empty() && line[0] == ';') return GreySemicolons(EscapePiece(line));
    const std::size_t operands = line.size() > 22 ? line.find(' ', 22) : std::string::npos;
    std::vector<std::pair<std::size_t, std::string>> cuts{{14, "\\cf4\\b "}};
    if (operands != std::string::npos) cuts.push_back({operands, "\\b0\\cf7 "});
    std::string out = "\\cf5 " + GreySemicolons(Tagged(line, cuts));
    if (operands == std::string::npos) out += "\\b0";
    return out;
  });
}

std::string CPUToRTF(const std::string& text, const TRtfFont& font, int tabTwips) {
  auto trim = [](const std::string& s) {
    const std::size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return std::string();
    return s.substr(a, s.find_last_not_of(' ') - a + 1);
  };
  return Document(text, font, [&](std::size_t index, const std::string& line) -> std::string {
    const std::size_t number = index + 1;
    if (number == 1) return "\\cf3\\b " + EscapePiece(line) + "\\cf2\\b0";
    if (number == 2) return "\\cf3 " + EscapePiece(line) + "\\cf2";
    // Register pairs "EAX: XXXXXXXX   EDI: XXXXXXXX": the values blue.
    if (number >= 3 && number <= 6)
      return Tagged(line, {{5, "\\cf4 "}, {13, "\\cf2 "}, {21, "\\cf4 "}, {29, "\\cf2 "}});
    if (number == 7) return EscapePiece(line);
    if (number == 8) {
      const std::string left = trim(line.substr(0, line.size() < 21 ? line.size() : 21));
      const std::string right = line.size() > 21 ? trim(line.substr(21)) : std::string();
      return "\\pard\\tx" + std::to_string(tabTwips) + "\\cf3\\b " + EscapePiece(left) + "\\tab " + EscapePiece(right) +
             "\\cf2\\b0";
    }
    // The stack column is 18 characters wide and three blanks part it from the dump: they become
    // the tab, in the dash line and in every dump line alike.
    const std::string head = line.substr(0, line.size() < 18 ? line.size() : 18);
    const std::string tail = line.size() > 21 ? line.substr(21) : std::string();
    if (number == 9) return "\\cf3 " + EscapePiece(head) + "\\tab " + EscapePiece(tail) + "\\cf2";
    // "SSSSSSSS: VVVVVVVV   DDDDDDDD: hh hh ... chars": slot value and bytes blue, characters red.
    std::string out = Tagged(head, {{10, "\\cf4 "}});
    if (line.size() > 18) out += "\\cf2 \\tab " + Tagged(tail, {{31 - 21, "\\cf4 "}, {80 - 21, "\\cf5 "}});
    return out + "\\cf2 ";
  });
}
