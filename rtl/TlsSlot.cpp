/*
 * Holds one TLS index from construction to destruction; Get and Set read and write the calling
 * thread's own value in it.
 */
#include "rtl/TlsSlot.h"

#include <windows.h>

#include "rtl/SysError.h"

TTlsSlot::TTlsSlot() : index_(TlsAlloc()) {
  if (index_ == TLS_OUT_OF_INDEXES) RaiseLastOSError("TlsAlloc");
}

TTlsSlot::~TTlsSlot() { TlsFree(index_); }

void* TTlsSlot::Get() const { return TlsGetValue(index_); }

void TTlsSlot::Set(void* value) const { TlsSetValue(index_, value); }
