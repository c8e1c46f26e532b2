#include "rtl/ClassRegistry.h"

#include <cxxabi.h>

#include <deque>
#include <mutex>

#include "rtl/Exception.h"
#include "rtl/Object.h"

namespace {
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
// A deque, so that what Find answered stays in place when later classes register.
std::deque<TClassInfo>& Registry() {
  // The roots are here rather than registered, so that they exist before any static initialiser asks.
  static std::deque<TClassInfo> classes{
      {&typeid(Exception), "Exception", nullptr, sizeof(Exception)},
      {&typeid(TObject), "TObject", nullptr, sizeof(TObject)},
  };
  return classes;
}

// The class a type derives from first, from the Itanium ABI's type_info; nullptr for none.
const std::type_info* FirstBase(const std::type_info& type) {
  if (const auto* single = dynamic_cast<const abi::__si_class_type_info*>(&type)) return single->__base_type;
  if (const auto* multiple = dynamic_cast<const abi::__vmi_class_type_info*>(&type))
    if (multiple->__base_count > 0) return multiple->__base_info[0].__base_type;
  return nullptr;
}
}  // namespace

void ClassRegistry::Register(const TClassInfo& info) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  for (const auto& known : Registry())
    if (*known.type == *info.type) return;
  Registry().push_back(info);
}

const TClassInfo* ClassRegistry::Find(const std::type_info& type) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  for (const auto& known : Registry())
    if (*known.type == type) return &known;
  return nullptr;
}

const char* ClassRegistry::NameOf(const std::type_info& type, const char* root) {
  for (const std::type_info* walk = &type; walk; walk = FirstBase(*walk))
    if (const TClassInfo* info = Find(*walk)) return info->name;
  return root;
}
