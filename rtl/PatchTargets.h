#pragma once
// The start-up table of routines that the crash facility patches in place. Each layer enters
// its patchable routines here once, in the start-up order, so the facility finds them by id.
#include <cstddef>

enum class TPatchTargetId : int {
  ApplicationHandleException = 0,
  ApplicationShowException = 1,
};

namespace PatchTargets {
void Register(TPatchTargetId id, void* address);
// nullptr when nothing was registered under the id.
void* Find(TPatchTargetId id);
}  // namespace PatchTargets
