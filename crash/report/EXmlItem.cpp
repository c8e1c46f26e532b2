/*
 * Escapes text for XML and builds an element tree that renders itself as indented text. Each item
 * owns its children and keeps its attributes as one ready-made string, so Render only
 * concatenates. Attribute values are escaped when they are added, and the inner text when it is
 * rendered.
 */
#include "crash/report/EXmlItem.h"

namespace {

// Code page 1252's characters at 0x80-0x9F; its five unassigned bytes keep their own codes, as
// the system's conversion gives them.
constexpr unsigned short kCp1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

void AppendReference(std::string& out, unsigned code) {
  std::string digits = std::to_string(code);
  // Codes below 100 are padded to three digits: '<' (60) becomes "&#060;" and a tab becomes
  // "&#009;".
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  out += "&#" + digits + ";";
}

}  // namespace

std::string EscapeXMLText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c < 32 && c != '\t' && c != '\r' && c != '\n') {
      out += ' ';
    } else if (c >= 0x80 && c <= 0x9F) {
      AppendReference(out, kCp1252High[c - 0x80]);
    } else if (c < 32 || c > 126 || c == '"' || c == '&' || c == '\'' || c == '<' || c == '>') {
      AppendReference(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

TXMLItem& TXMLItem::AddChild(const std::string& name) {
  children_.push_back(std::make_unique<TXMLItem>(name));
  return *children_.back();
}

void TXMLItem::AddAttribute(const std::string& name, const std::string& value) {
  attributes_ += " " + name + "=\"" + EscapeXMLText(value) + "\"";
}

void TXMLItem::Render(std::string& output, const std::string& indentation) const {
  output += indentation + "<" + name_ + attributes_;
  // An item with neither text nor children closes itself as <name attrs/>. The closing tag is
  // indented only when children have put it on a line of its own.
  if (innerText_.empty() && children_.empty()) {
    output += "/>\r\n";
    return;
  }
  output += ">" + EscapeXMLText(innerText_);
  if (!children_.empty()) {
    output += "\r\n";
    for (const auto& child : children_) child->Render(output, indentation + "  ");
    output += indentation;
  }
  output += "</" + name_ + ">\r\n";
}
