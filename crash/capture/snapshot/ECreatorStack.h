#pragma once
// The stack a thread's creator had when it started the thread, kept with the thread's entry as
// a copy of its bytes, walked for the report's "Calling Thread" group.
#include "crash/capture/snapshot/EStackWalk.h"
#include "crash/capture/snapshot/EThreadsList.h"

// Appends the entry's creator stack to the list as a group of its own (the thread's id, the
// running-thread flag clear). The copy's place in the creator's stack comes from the creator's
// stack top, so that the walk can follow the frame chain in it; nothing is added when the
// creator is no longer in `threads` or the entry has no copy.
void AppendCreatorStack(TVidedoStackList& list, const TVidedoThreadEntry& entry, TVidedoThreadsList& threads,
                        TStackWalkOptions options);
