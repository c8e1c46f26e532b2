/*
 * Keeps lines in a vector of strings with bounds-checked access and converts between it and CR LF
 * text. Loading reads the whole file into a TMemoryStream and splits its bytes; saving joins the
 * lines and writes them through a memory stream, whose SaveToFile deletes a partly written file.
 */
#include "rtl/StringList.h"

#include "rtl/Streams.h"
#include "rtl/StrUtils.h"

// limit is the largest allowed index: Count()-1 for access and Delete, Count() for Insert, so
// inserting at Count() appends.
void TStringList::CheckIndex(int index, int limit) const {
  if (index < 0 || index > limit)
    throw EStringListError("List index out of bounds (" + std::to_string(index) + ")");
}

const std::string& TStringList::operator[](int index) const {
  CheckIndex(index, Count() - 1);
  return strings_[static_cast<std::size_t>(index)];
}

std::string& TStringList::operator[](int index) {
  CheckIndex(index, Count() - 1);
  return strings_[static_cast<std::size_t>(index)];
}

int TStringList::Add(const std::string& line) {
  strings_.push_back(line);
  return Count() - 1;
}

void TStringList::Insert(int index, const std::string& line) {
  CheckIndex(index, Count());
  strings_.insert(strings_.begin() + index, line);
}

void TStringList::Delete(int index) {
  CheckIndex(index, Count() - 1);
  strings_.erase(strings_.begin() + index);
}

int TStringList::IndexOf(const std::string& text) const {
  // Compares by the user's locale with case ignored, scanning from the front.
  for (int i = 0; i < Count(); ++i)
    if (AnsiSameText(strings_[static_cast<std::size_t>(i)], text)) return i;
  return -1;
}

std::string TStringList::Text() const {
  std::string text;
  for (const auto& line : strings_) text.append(line).append("\r\n");
  return text;
}

void TStringList::SetText(const std::string& text) {
  strings_.clear();
  std::size_t start = 0;
  // Each pass takes text up to the next CR or LF, then skips one CR, LF or CR LF: "a\r\n\r\nb"
  // gives "a", "", "b"; "a\n" gives only "a"; "" gives no lines.
  while (start < text.size()) {
    std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string::npos) end = text.size();
    strings_.push_back(text.substr(start, end - start));
    start = end;
    if (start < text.size() && text[start] == '\r') ++start;
    if (start < text.size() && text[start] == '\n') ++start;
  }
}

void TStringList::LoadFromFile(const std::string& fileName) {
  TMemoryStream stream;
  stream.LoadFromFile(fileName);
  const auto& bytes = stream.Bytes();
  SetText(std::string(bytes.begin(), bytes.end()));
}

void TStringList::SaveToFile(const std::string& fileName) const {
  const std::string text = Text();
  TMemoryStream stream;
  stream.WriteBuffer(text.data(), static_cast<std::int32_t>(text.size()));
  stream.SaveToFile(fileName);
}

RTL_REGISTER_EXCEPTION(EStringListError, Exception);
