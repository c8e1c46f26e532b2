#pragma once
// A registry value set for a test and put back as it was afterwards.
#include <windows.h>

#include <string>

namespace testsupport {

class TRegistryValue {
public:
  TRegistryValue(HKEY root, const std::string& key, const char* name, const std::string& value);
  ~TRegistryValue();
  TRegistryValue(const TRegistryValue&) = delete;
  TRegistryValue& operator=(const TRegistryValue&) = delete;
  void Set(const std::string& value);

private:
  HKEY root_;
  std::string key_;
  const char* name_;
  HKEY handle_ = nullptr;
  bool had_ = false;
  DWORD type_ = REG_SZ;
  std::string old_;
};

}  // namespace testsupport
