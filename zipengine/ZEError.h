#pragma once
// The engine's internal failure: an engine error code and a text for the caller's message.
#include <string>

namespace ze {

struct ZEError {
  int Code;
  std::wstring Text;
};

// A cancel requested by the caller (a callback reply of -2, or "ZE_Abort").
struct ZECancel {};

}  // namespace ze
