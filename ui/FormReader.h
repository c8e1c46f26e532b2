#pragma once
// Reader of the text form description that the program carries as a resource: one
// "object Name: Class ... end" block per component, children nested inside their parent,
// one "Property = value" line per setting. Pure text work, no window involved.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Streams.h"  // EReadError

struct TFormValue {
  enum class Kind { Number, Text, Ident, TextList, Set };
  Kind kind = Kind::Number;
  std::int64_t number = 0;
  std::string text;                // Text and Ident
  std::vector<std::string> items;  // TextList ("a", "b") and Set [x, y]
  int line = 0;
};

struct TFormProperty {
  std::string name;
  TFormValue value;
};

struct TFormObject {
  std::string name;
  std::string className;
  std::vector<TFormProperty> properties;
  std::vector<TFormObject> children;
  int line = 0;
};

// Parses a whole description. Texts are taken as they are (the resource already holds the
// program's ANSI page). Raises EReadError with the line number on a malformed description.
TFormObject ReadFormText(const std::string& text);
