#pragma once
// A read-only stream over a loaded module's memory, from its base on. Every read is guarded:
// headers and tables of a module may point anywhere.
#include <cstdint>

#include "rtl/Streams.h"

class THModuleStream : public TCustomMemoryStream {
public:
  explicit THModuleStream(std::uintptr_t module);

  // True only when the count bytes at the position were readable and all were read.
  bool GuardedRead(void* buffer, std::int32_t count);
  // The guarded read: count, or 0 when any of the bytes is not readable.
  std::int32_t Read(void* buffer, std::int32_t count) override;
  std::int32_t Write(const void* buffer, std::int32_t count) override;
  void SetSize(std::int64_t size) override;
};
