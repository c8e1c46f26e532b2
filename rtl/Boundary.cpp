#include "rtl/Boundary.h"

#include <cstdint>

// Labels in sections of their own around the marked ones: the linker places the sections that
// share the name ".text$" in the order of the names that follow.
__asm__(
    ".section .text$rtlbnd_a,\"xr\"\n"
    "_RtlBoundaryBegin:\n"
    ".section .text$rtlbnd_c,\"xr\"\n"
    "_RtlThreadBoundaryEnd:\n"
    ".section .text$rtlbnd_e,\"xr\"\n"
    "_RtlBoundaryEnd:\n"
    ".text\n");

extern "C" const char RtlBoundaryBegin[] __asm__("_RtlBoundaryBegin");
extern "C" const char RtlThreadBoundaryEnd[] __asm__("_RtlThreadBoundaryEnd");
extern "C" const char RtlBoundaryEnd[] __asm__("_RtlBoundaryEnd");

namespace {

bool Between(const void* code, const char* begin, const char* end) {
  const auto p = reinterpret_cast<std::uintptr_t>(code);
  return p >= reinterpret_cast<std::uintptr_t>(begin) && p < reinterpret_cast<std::uintptr_t>(end);
}

}  // namespace

namespace RtlBoundary {

bool IsThreadBoundary(const void* code) { return Between(code, RtlBoundaryBegin, RtlThreadBoundaryEnd); }
bool IsBoundary(const void* code) { return Between(code, RtlBoundaryBegin, RtlBoundaryEnd); }

}  // namespace RtlBoundary
