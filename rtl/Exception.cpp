/*
 * Registers the run-time's exception classes, each with Exception as parent, during static
 * initialisation so ClassName can find them by type.
 */
#include "Exception.h"

const char* Exception::ClassName() const {
  return ClassRegistry::NameOf(typeid(*this), "Exception");
}

RTL_REGISTER_EXCEPTION(EAbort, Exception);
RTL_REGISTER_EXCEPTION(EAccessViolation, Exception);
RTL_REGISTER_EXCEPTION(EStackOverflow, Exception);
RTL_REGISTER_EXCEPTION(EConvertError, Exception);
RTL_REGISTER_EXCEPTION(EAssertionFailed, Exception);
RTL_REGISTER_EXCEPTION(EDivByZero, Exception);
RTL_REGISTER_EXCEPTION(EIntOverflow, Exception);
RTL_REGISTER_EXCEPTION(EPrivilege, Exception);
RTL_REGISTER_EXCEPTION(EExternalException, Exception);

void AssertionFailed(const std::string& message, const char* source, int line) {
  throw EAssertionFailed(message + " (" + source + ", line " + std::to_string(line) + ")");
}
