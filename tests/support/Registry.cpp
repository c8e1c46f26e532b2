/*
 * Sets a registry string value for the lifetime of a TRegistryValue. The constructor creates or
 * opens the key, records whether the value existed and saves its type and bytes, then writes the
 * new value. The destructor writes the saved data back, or deletes the value when there was none,
 * and then closes the key.
 */
#include "tests/support/Registry.h"

namespace testsupport {

TRegistryValue::TRegistryValue(HKEY root, const std::string& key, const char* name, const std::string& value)
    : root_(root), key_(key), name_(name) {
  RegCreateKeyExA(root_, key_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle_, nullptr);
  DWORD size = 0;
  // This first query passes no buffer and only fetches the size of the old data.
  had_ = RegQueryValueExA(handle_, name_, nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
  old_.resize(size);
  if (had_ && size) RegQueryValueExA(handle_, name_, nullptr, &type_, reinterpret_cast<BYTE*>(old_.data()), &size);
  Set(value);
}

TRegistryValue::~TRegistryValue() {
  if (had_)
    RegSetValueExA(handle_, name_, 0, type_, reinterpret_cast<const BYTE*>(old_.data()),
                   static_cast<DWORD>(old_.size()));
  else RegDeleteValueA(handle_, name_);
  RegCloseKey(handle_);
}

void TRegistryValue::Set(const std::string& value) {
  // The size counts the terminating null, because REG_SZ data includes it.
  RegSetValueExA(handle_, name_, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>(value.size() + 1));
}

}  // namespace testsupport
