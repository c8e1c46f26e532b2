#pragma once
// The archive comment, written in place into the end record of the archive.
#include <string>

#include "zip/ZKFileOpr.h"

class TZKModOpr : public TZKFileOpr {
 public:
  using TZKFileOpr::TZKFileOpr;

  void SetComment(const std::wstring& comment) override;
};
