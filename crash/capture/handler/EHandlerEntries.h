#pragma once
// The facility's entries in the program's own exception handling: the application's
// HandleException and ShowException (patched in place, patch targets 0 and 1) and the run-time's
// exception hand-over of its boundaries. Each asks the exception manager first and runs the
// program's routine only when the manager answers that the program's own handling is wanted.
bool InstallHandlerEntries();
void RemoveHandlerEntries();
