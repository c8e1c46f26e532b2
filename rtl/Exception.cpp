#include "Exception.h"

#include <mutex>
#include <vector>

namespace {
std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
std::vector<TExceptionClassInfo>& Registry() {
  static std::vector<TExceptionClassInfo> classes{
      {&typeid(Exception), "Exception", nullptr, sizeof(Exception)}};
  return classes;
}
}  // namespace

void ExceptionClasses::Register(const TExceptionClassInfo& info) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  for (const auto& known : Registry())
    if (*known.type == *info.type) return;
  Registry().push_back(info);
}

const TExceptionClassInfo* ExceptionClasses::Find(const std::type_info& type) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  for (const auto& known : Registry())
    if (*known.type == type) return &known;
  return nullptr;
}

const char* Exception::ClassName() const {
  const TExceptionClassInfo* info = ExceptionClasses::Find(typeid(*this));
  return info ? info->name : "Exception";
}

RTL_REGISTER_EXCEPTION(EAbort, Exception);
RTL_REGISTER_EXCEPTION(EAccessViolation, Exception);
RTL_REGISTER_EXCEPTION(EStackOverflow, Exception);
RTL_REGISTER_EXCEPTION(EConvertError, Exception);
