#pragma once
// Running a procedure on the thread that handles an exception: a thread that needs the
// facility's state consistent with the handler's (its options, the report being built) hands
// its procedure over and waits. One hand-over slot for the process, polled by the handling
// thread.
#include <windows.h>

using TSyncProcedure = void (*)(void* data);

// The handling thread's side: from Begin to End the calling thread is the one handling an
// exception, and it runs what others hand over through RunHandedOverProcedure.
void BeginExceptionHandling();
// A procedure still waiting in the slot is left to its caller, who takes it back and runs it.
void EndExceptionHandling();
// The calling thread handles an exception itself (the handler runs on the raising thread, whose
// windows are then to be kept answering).
bool IsHandlingThread();
// Whether a procedure of another thread waits in the slot.
bool HasHandedOverProcedure();
// The calling thread handles an exception and a procedure handed over to it has not finished
// yet: it waits in the slot, or runs.
bool IsProcedurePending();
// Runs the procedure another thread handed over, if any (its exceptions are ignored); false
// when none waits.
bool RunHandedOverProcedure();

// While another thread handles an exception, hands the procedure over and waits (10 ms at a
// time) until that thread has run it; a second caller waits for the slot instead of replacing
// the first's procedure, and a procedure the handling thread did not take before it finished
// is taken back and run here. Otherwise runs it directly, with the slot marked busy. The
// procedure's exceptions are ignored. Then runs the after-sync procedure here.
void SyncWithExceptionThread(TSyncProcedure procedure, void* data);

// What SyncWithExceptionThread runs on its caller's thread once the procedure has run: the
// handler above reads again what the procedure may have changed. nullptr: nothing. Its
// exceptions are ignored.
using TAfterSyncProcedure = void (*)();
void SetAfterSyncProcedure(TAfterSyncProcedure procedure);
