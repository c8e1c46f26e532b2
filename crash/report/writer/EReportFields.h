#pragma once
// The values of the bug report's header fields, read from the system when the report is built.
// No getter raises: a missing call, library or registry value gives "" (or its stated text).
#include <windows.h>

#include <cstdint>
#include <string>
#include <typeinfo>

#include "rtl/DateTime.h"

// A local date-time in the mail form, with the zone in force now, to the minute.
std::string FormatRFC822DateTime(TDateTime localTime);
// The main module's file name (".vshost" removed when hosted), with " - (description)".
std::string GetApplicationNameText(bool hosted);
// The command line less the program's path: the arguments, trimmed.
std::string GetCommandLineParams();
std::string ParamsOfCommandLine(const std::string& commandLine);
// The main module's link time, local, in the mail form; "" when it has none.
std::string GetCompilationDateText();
// The module holding the address: its file name with " - (description)", and its version.
std::string GetModuleNameOfAddress(std::uint32_t address);
std::string GetModuleVersionOfAddress(std::uint32_t address);
// The message an exception object gives the report, ending in ".": an Exception's own text, an
// access violation's rebuilt from its record, else "Unknown error message.".
std::string GetExceptionMessageField(const void* object, const std::type_info* thrownAs,
                                     const EXCEPTION_RECORD* record);
// Every character below 32 but CR and LF becomes a blank.
std::string BlankControlChars(const std::string& text);

std::string GetPrivilegesText();
std::string GetForegroundWindowClass();
std::string GetForegroundWindowText();
std::string GetTotalMemoryText();
std::string GetFreeMemoryText();
std::string GetTotalDiskText();
std::string GetFreeDiskText();
// Days since the system started, from the 64-bit tick count where kernel32 has it.
std::string GetSystemUpTimeText();
std::string GetProcessorText();
std::string GetDisplayModeText();
std::string GetDisplayDPIText();
std::string GetVideoCardText();
std::string GetDefaultPrinterText();
std::string GetServicePackText();
std::string GetLanguageText();
std::string GetCharsetText();

// IP address, mask, gateway, DNS 1, DNS 2 and DHCP of every adapter, joined by " - ".
struct TNetworkFields {
  std::string Address, Mask, Gateway, Dns1, Dns2, Dhcp;
};
TNetworkFields GetNetworkFields();
// "192.168.1.10" as "192.168.001.010"; "" as "000.000.000.000".
std::string DottedAddress(const std::string& address);

// "yyyy-mm-dd hh:nn:ss".
std::string FormatDialogDateTime(TDateTime value);
