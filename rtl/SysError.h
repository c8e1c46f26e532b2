#pragma once
// System error codes as text and as exceptions.
#include <cstdint>
#include <string>

#include "rtl/Exception.h"

// The system's own text for an error code (GetLastError value), without the final line break.
std::string SysErrorMessage(std::uint32_t code);

class EOSError : public Exception {
public:
  EOSError(std::string message, std::uint32_t errorCode)
      : Exception(std::move(message)), errorCode_(errorCode) {}
  std::uint32_t ErrorCode() const { return errorCode_; }

private:
  std::uint32_t errorCode_;
};

// Raises EOSError for GetLastError(), its message led by what was being done.
[[noreturn]] void RaiseLastOSError(const std::string& doing);
