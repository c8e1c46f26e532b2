#pragma once
// Root of every exception class of the system, with a registry of the class tree
// (name, parent, instance size) that the crash facility walks by type_info.
#include <cstddef>
#include <string>
#include <typeinfo>

class Exception {
public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  virtual ~Exception() = default;

  // ANSI text (code page 1252), as shown to the user.
  const std::string& Message() const { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  // Name of the most derived registered class ("Exception" at least).
  const char* ClassName() const;

private:
  std::string message_;
};

struct TExceptionClassInfo {
  const std::type_info* type;
  const char* name;
  const std::type_info* parent;  // nullptr for the root
  std::size_t instanceSize;
};

namespace ExceptionClasses {
// Registers a class once; later registrations of the same type are ignored.
void Register(const TExceptionClassInfo& info);
// nullptr when the type was never registered.
const TExceptionClassInfo* Find(const std::type_info& type);
}  // namespace ExceptionClasses

// Declares an exception class derived from Parent with the constructors of Exception,
// and registers it before main runs.
#define RTL_DECLARE_EXCEPTION(Name, Parent)    \
  class Name : public Parent {                 \
  public:                                      \
    using Parent::Parent;                      \
  }

#define RTL_REGISTER_EXCEPTION(Name, Parent)                                              \
  static const bool Name##_registered_ = [] {                                             \
    ExceptionClasses::Register({&typeid(Name), #Name, &typeid(Parent), sizeof(Name)});    \
    return true;                                                                          \
  }()

// The run-time's own classes.
RTL_DECLARE_EXCEPTION(EAbort, Exception);
RTL_DECLARE_EXCEPTION(EAccessViolation, Exception);
RTL_DECLARE_EXCEPTION(EStackOverflow, Exception);
RTL_DECLARE_EXCEPTION(EConvertError, Exception);
