// A library standing for an ISAPI extension: what makes a module one is its "HttpExtensionProc",
// exported undecorated as servers look it up.
#include <httpext.h>
#include <windows.h>

extern "C" DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK*) { return HSE_STATUS_SUCCESS; }
