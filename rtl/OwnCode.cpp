#include "rtl/OwnCode.h"

extern "C" void OwnCodeEnd();

// libgcc's lookup of the unwind entry that covers an address.
struct TUnwindBases {
  void* tbase;
  void* dbase;
  void* func;
};
extern "C" const void* _Unwind_Find_FDE(void* pc, TUnwindBases* bases);

bool IsOwnCodeAddress(const void* address) {
  TUnwindBases bases{};
  static const void* const end = _Unwind_Find_FDE(reinterpret_cast<void*>(&OwnCodeEnd), &bases);
  const void* entry = _Unwind_Find_FDE(const_cast<void*>(address), &bases);
  return entry && end && entry < end;
}
