/*
 * Recursive-descent parser for the form description text. pos_ and line_ form the shared cursor:
 * each reader skips blanks and comments first, then consumes its token, and Fail throws EReadError
 * with the current line. ReadObject loops over words until "end", rewinding to reread a nested
 * "object". ReadValue picks the kind of value from its first character.
 */
#include "ui/FormReader.h"

#include <cctype>

namespace {

class TParser {
public:
  // text_ is a reference, so the string must outlive the parser; ReadFormText's argument does for
  // the whole call.
  explicit TParser(const std::string& text) : text_(text) {}

  TFormObject ReadRoot() {
    SkipBlanks();
    TFormObject root = ReadObject();
    SkipBlanks();
    if (pos_ < text_.size()) Fail("text after the last \"end\"");
    return root;
  }

private:
  [[noreturn]] void Fail(const std::string& what) const {
    throw EReadError("Form description, line " + std::to_string(line_) + ": " + what);
  }

  // Blanks, line ends and "#" comments up to the end of their line.
  void SkipBlanks() {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r') {
        ++pos_;
      } else if (c == '#') {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else {
        break;
      }
    }
  }

  // Because '.' is accepted, a dotted name such as Font.Size reads as one identifier.
  static bool IsIdentChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.';
  }

  std::string ReadIdent() {
    SkipBlanks();
    const std::size_t start = pos_;
    while (pos_ < text_.size() && IsIdentChar(text_[pos_])) ++pos_;
    if (start == pos_) Fail("a name was expected");
    return text_.substr(start, pos_ - start);
  }

  void Expect(char c) {
    SkipBlanks();
    if (pos_ >= text_.size() || text_[pos_] != c) Fail(std::string("\"") + c + "\" was expected");
    ++pos_;
  }

  bool Peek(char c) {
    SkipBlanks();
    return pos_ < text_.size() && text_[pos_] == c;
  }

  // Callers skip blanks before this, so line is the line of the "object" word.
  TFormObject ReadObject() {
    TFormObject object;
    object.line = line_;
    if (ReadIdent() != "object") Fail("\"object\" was expected");
    object.name = ReadIdent();
    Expect(':');
    object.className = ReadIdent();
    for (;;) {
      SkipBlanks();
      if (pos_ >= text_.size()) Fail("\"end\" of " + object.name + " is missing");
      // Saving the position and line lets a nested "object" be reread by the recursive ReadObject,
      // which reads that word itself.
      const std::size_t mark = pos_;
      const int markLine = line_;
      const std::string word = ReadIdent();
      if (word == "end") return object;
      if (word == "object") {
        pos_ = mark;
        line_ = markLine;
        object.children.push_back(ReadObject());
        continue;
      }
      Expect('=');
      TFormProperty property{word, ReadValue()};
      object.properties.push_back(std::move(property));
    }
  }

  std::string ReadQuoted() {
    Expect('"');
    std::string out;
    for (;;) {
      if (pos_ >= text_.size() || text_[pos_] == '\n') Fail("unterminated text");
      const char c = text_[pos_++];
      if (c == '"') return out;
      if (c == '\\') {
        if (pos_ >= text_.size()) Fail("unterminated text");
        const char escaped = text_[pos_++];
        if (escaped != '"' && escaped != '\\') Fail("unknown escape in text");
        out += escaped;
      } else {
        out += c;
      }
    }
  }

  // ("a", "b") gives TextList items a and b, [x, y] gives Set items x and y, and an empty () or []
  // gives no items. Anything else is read as an identifier, and ReadIdent fails if its first
  // character cannot start one.
  TFormValue ReadValue() {
    SkipBlanks();
    TFormValue value;
    value.line = line_;
    if (pos_ >= text_.size()) Fail("a value was expected");
    const char c = text_[pos_];
    if (c == '"') {
      value.kind = TFormValue::Kind::Text;
      value.text = ReadQuoted();
    } else if (c == '(') {
      value.kind = TFormValue::Kind::TextList;
      ++pos_;
      while (!Peek(')')) {
        value.items.push_back(ReadQuoted());
        if (!Peek(')')) Expect(',');
      }
      // Skips the ")" that Peek found.
      ++pos_;
    } else if (c == '[') {
      value.kind = TFormValue::Kind::Set;
      ++pos_;
      while (!Peek(']')) {
        value.items.push_back(ReadIdent());
        if (!Peek(']')) Expect(',');
      }
      ++pos_;
    } else if (c == '-' || c == '$' || std::isdigit(static_cast<unsigned char>(c))) {
      value.kind = TFormValue::Kind::Number;
      value.number = ReadNumber();
    } else {
      value.kind = TFormValue::Kind::Ident;
      value.text = ReadIdent();
    }
    return value;
  }

  // "-$1F" sets negative, switches to base 16, reads 1 and F as 31 and returns -31. Fifteen digits
  // at most keep even a hexadecimal value below 2^60, inside int64.
  std::int64_t ReadNumber() {
    bool negative = false;
    if (text_[pos_] == '-') {
      negative = true;
      ++pos_;
    }
    int base = 10;
    if (pos_ < text_.size() && text_[pos_] == '$') {
      base = 16;
      ++pos_;
    }
    std::int64_t number = 0;
    int digits = 0;
    while (pos_ < text_.size()) {
      const char c = static_cast<char>(std::tolower(static_cast<unsigned char>(text_[pos_])));
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else break;
      if (++digits > 15) Fail("number too long");
      number = number * base + digit;
      ++pos_;
    }
    if (digits == 0) Fail("a number was expected");
    // Text like "12px" fails here instead of being split into a number and a name.
    if (pos_ < text_.size() && IsIdentChar(text_[pos_])) Fail("bad character in number");
    return negative ? -number : number;
  }

  const std::string& text_;
  std::size_t pos_ = 0;
  int line_ = 1;
};

}  // namespace

TFormObject ReadFormText(const std::string& text) { return TParser(text).ReadRoot(); }
