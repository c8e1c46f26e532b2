/*
 * Escapes code page 1252 text into ASCII XML and renders a TXMLItem tree. Each item owns its
 * children and collects its escaped attributes as text as they are added. Render writes the item
 * and then its children one level deeper.
 */
#include "crash/report/format/EXmlItem.h"

#include "crash/report/format/ECodePage1252.h"

namespace {

void AppendReference(std::string& out, unsigned code) {
  std::string digits = std::to_string(code);
  // References get at least three digits: 9 becomes "&#009;" and 200 becomes "&#200;".
  if (digits.size() < 3) digits.insert(0, 3 - digits.size(), '0');
  out += "&#" + digits + ";";
}

}  // namespace

std::string EscapeXMLText(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    // Tab, CR and LF pass this test and end in the last branch, so they are written as "&#009;",
    // "&#013;" and "&#010;".
    if (c < 32 && c != '\t' && c != '\r' && c != '\n') {
      out += ' ';
    } else if (c >= 0x80 && c <= 0x9F) {
      AppendReference(out, Cp1252ToUnicode(c));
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
  if (innerText_.empty() && children_.empty()) {
    output += "/>\r\n";
    return;
  }
  output += ">" + EscapeXMLText(innerText_);
  if (!children_.empty()) {
    output += "\r\n";
    for (const auto& child : children_) child->Render(output, indentation + "  ");
    // The closing tag is indented only after children; with inner text alone it follows on the
    // same line.
    output += indentation;
  }
  output += "</" + name_ + ">\r\n";
}
