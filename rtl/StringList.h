#pragma once
// A list of ANSI lines; as text, every line ends with CR LF.
#include <string>
#include <vector>

#include "rtl/Exception.h"

RTL_DECLARE_EXCEPTION(EStringListError, Exception);

class TStringList {
public:
  int Count() const { return static_cast<int>(strings_.size()); }
  // Raises EStringListError for an index outside 0..Count()-1.
  const std::string& operator[](int index) const;
  std::string& operator[](int index);

  // The index of the new line.
  int Add(const std::string& line);
  void Insert(int index, const std::string& line);
  void Delete(int index);
  void Clear() { strings_.clear(); }
  // The first line equal to text, case ignored; -1 when none.
  int IndexOf(const std::string& text) const;

  // Every line followed by CR LF.
  std::string Text() const;
  // Splits at CR LF, LF or CR; a final line break adds no empty line.
  void SetText(const std::string& text);

  // Raise EFOpenError / EFCreateError naming the file.
  void LoadFromFile(const std::string& fileName);
  void SaveToFile(const std::string& fileName) const;

private:
  void CheckIndex(int index, int limit) const;
  std::vector<std::string> strings_;
};
