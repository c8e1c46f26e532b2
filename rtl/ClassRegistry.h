#pragma once
// The registry of the system's class trees (the exception classes and TObject's descendants),
// keyed by type_info: class name, parent class, instance size. The crash facility walks
// ancestors by name and prints sizes; ClassName answers from here.
#include <cstddef>
#include <typeinfo>

struct TClassInfo {
  const std::type_info* type;
  const char* name;
  const std::type_info* parent;  // nullptr for a root
  std::size_t instanceSize;
};

namespace ClassRegistry {
// Registers a class once; later registrations of the same type are ignored.
void Register(const TClassInfo& info);
// nullptr when the type was never registered.
const TClassInfo* Find(const std::type_info& type);
// The name of the type, or of its nearest registered ancestor; root when none is registered.
const char* NameOf(const std::type_info& type, const char* root);
}  // namespace ClassRegistry

// Registers the class Name, derived from Parent, before main runs.
#define RTL_REGISTER_CLASS(Name, Parent)                                               \
  static const bool Name##_registered_ = [] {                                          \
    ClassRegistry::Register({&typeid(Name), #Name, &typeid(Parent), sizeof(Name)});    \
    return true;                                                                       \
  }()
