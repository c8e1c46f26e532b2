#pragma once
// Root of every exception class of the system; the class tree is in the class registry.
#include <string>

#include "rtl/ClassRegistry.h"

class Exception {
public:
  explicit Exception(std::string message) : message_(std::move(message)) {}
  virtual ~Exception() = default;

  // ANSI text (code page 1252), as shown to the user.
  const std::string& Message() const { return message_; }
  void SetMessage(std::string message) { message_ = std::move(message); }
  // Name of the class, or of its nearest registered ancestor ("Exception" at least).
  const char* ClassName() const;
  // A copy that outlives the raise (the crash report's delivery thread keeps one); a class that
  // does not declare its own gives a copy of its nearest ancestor that does.
  virtual Exception* Clone() const { return new Exception(*this); }

private:
  std::string message_;
};

// The exception tree's names for the class registry.
using TExceptionClassInfo = TClassInfo;
namespace ExceptionClasses = ClassRegistry;

// Declares an exception class derived from Parent with the constructors of Exception,
// and registers it before main runs.
#define RTL_DECLARE_EXCEPTION(Name, Parent)                  \
  class Name : public Parent {                               \
  public:                                                    \
    using Parent::Parent;                                    \
    Name* Clone() const override { return new Name(*this); } \
  }

#define RTL_REGISTER_EXCEPTION(Name, Parent) RTL_REGISTER_CLASS(Name, Parent)

// A failed assertion, raised as EAssertionFailed: the message with the source and line where
// the assertion stands, as "message (source, line N)".
[[noreturn]] void AssertionFailed(const std::string& message, const char* source, int line);

// The run-time's own classes.
RTL_DECLARE_EXCEPTION(EAbort, Exception);
RTL_DECLARE_EXCEPTION(EAccessViolation, Exception);
RTL_DECLARE_EXCEPTION(EStackOverflow, Exception);
RTL_DECLARE_EXCEPTION(EConvertError, Exception);
RTL_DECLARE_EXCEPTION(EAssertionFailed, Exception);
// System faults of the program's own code, as the crash facility turns them into exceptions.
RTL_DECLARE_EXCEPTION(EDivByZero, Exception);
RTL_DECLARE_EXCEPTION(EIntOverflow, Exception);
RTL_DECLARE_EXCEPTION(EPrivilege, Exception);
RTL_DECLARE_EXCEPTION(EExternalException, Exception);
