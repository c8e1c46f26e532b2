// Linked after every library of ours and before the toolchain's (see rtl/OwnCode.h): this
// routine's address is where the program's own plain code ends.
extern "C" __attribute__((noinline, used)) void OwnCodeEnd() { __asm__ volatile(""); }
