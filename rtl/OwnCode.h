#pragma once
// Which code of the program is its own: built by this project, with unwind tables valid at
// every trapping instruction, as opposed to the C run-time, libstdc++ and libgcc linked after
// it. Only a fault in own code may be turned into a C++ exception.
//
// The code itself gives no order to go by (libstdc++ puts each routine in a section of its own,
// sorted by name among our inline code), but the unwind entries are laid out in link order:
// the start-up objects, ours, then the toolchain's libraries. A marker library linked right
// after rtl, the last library of ours, holds the first entry that is no longer ours.
bool IsOwnCodeAddress(const void* address);
