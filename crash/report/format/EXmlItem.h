#pragma once
// The small element tree the XML log is written with. Texts are ANSI (code page 1252); the
// document is plain ASCII: everything else is a character reference. Pure text work.
#include <memory>
#include <string>
#include <vector>

// A value as an attribute or inner text holds it: quote, "&", apostrophe, "<", ">" and every
// character outside 32-126 as "&#NNN;" with its Unicode code (0x80-0x9F as code page 1252 has
// them); control characters other than tab, CR and LF, which XML cannot hold, as blanks.
std::string EscapeXMLText(const std::string& text);

class TXMLItem {
public:
  explicit TXMLItem(std::string name) : name_(std::move(name)) {}
  TXMLItem(const TXMLItem&) = delete;
  TXMLItem& operator=(const TXMLItem&) = delete;

  // A new child, owned by this item.
  TXMLItem& AddChild(const std::string& name);
  void AddAttribute(const std::string& name, const std::string& value);
  void SetInnerText(const std::string& text) { innerText_ = text; }
  // Indented two blanks per level, lines ended by CR LF.
  void Render(std::string& output, const std::string& indentation = "") const;

private:
  std::string name_;
  std::vector<std::unique_ptr<TXMLItem>> children_;
  std::string innerText_;
  std::string attributes_;
};
