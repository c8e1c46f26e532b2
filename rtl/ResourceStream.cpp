/*
 * Locates a resource through the Windows resource calls and exposes its bytes through the
 * inherited read-only memory stream; writing or resizing raises EStreamError.
 */
#include "rtl/ResourceStream.h"

#include <windows.h>

TResourceStream::TResourceStream(HINSTANCE__* instance, const std::string& name,
                                 const std::string& type) {
  HRSRC info = FindResourceA(instance, name.c_str(), type.c_str());
  // Each step runs only when the one before succeeded, so any failure leaves data null and ends in
  // one EResNotFound.
  HGLOBAL global = info ? LoadResource(instance, info) : nullptr;
  const void* data = global ? LockResource(global) : nullptr;
  if (!data)
    throw EResNotFound("Resource \"" + name + "\" of type \"" + type + "\" not found");
  // Resources live as long as their module; there is nothing to free.
  SetPointer(static_cast<const std::uint8_t*>(data), SizeofResource(instance, info));
}

std::int32_t TResourceStream::Write(const void*, std::int32_t) {
  throw EStreamError("Cannot write to a read-only resource stream");
}

void TResourceStream::SetSize(std::int64_t) {
  throw EStreamError("Cannot resize a read-only resource stream");
}

RTL_REGISTER_EXCEPTION(EResNotFound, Exception);
