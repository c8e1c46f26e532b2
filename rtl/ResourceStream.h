#pragma once
// A read-only stream over a resource of a module.
#include <string>

#include "rtl/Streams.h"

RTL_DECLARE_EXCEPTION(EResNotFound, Exception);

struct HINSTANCE__;

class TResourceStream : public TCustomMemoryStream {
public:
  // instance nullptr means the program's own module. A name "#123" is the number 123.
  // A missing resource raises EResNotFound naming it and its type.
  TResourceStream(HINSTANCE__* instance, const std::string& name, const std::string& type);

  // The resource cannot change: these raise EStreamError.
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  void SetSize(std::int64_t size) override;
};
