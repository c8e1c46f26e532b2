/*
 * Gathers the values of the report's header fields from the running process and the machine: the
 * application and module names with their descriptions and versions, the command line, the build
 * time, the exception message, privileges, the foreground window, memory, disk, uptime, processor,
 * display, video card, printer, language and network adapters, plus the two date formats. Each
 * getter stands alone and reads the system when called. Most return an empty string when a system
 * call fails, so one missing value leaves its field blank without stopping the others. The helpers
 * in the anonymous namespace trim registry and version texts, find the module holding an address
 * and format byte sizes.
 */
#include "crash/report/writer/EReportFields.h"

#include <iphlpapi.h>
#include <winspool.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "crash/capture/snapshot/EModulesList.h"
#include "crash/capture/system/EObjects.h"
#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/system/ESystemInfo.h"
#include "crash/capture/base/ETextFormat.h"
#include "rtl/FileNames.h"
#include "rtl/Handles.h"

namespace {

// Every byte up to and including the space, control characters among them, is stripped from both
// ends; text that is all blanks becomes "".
std::string Trim(const std::string& text) {
  std::size_t begin = 0, end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

std::string MachineText(const std::string& key, const std::string& value) {
  std::string text;
  // A missing or unreadable registry value gives "".
  return ReadRegistryString(HKEY_LOCAL_MACHINE, key, value, text) ? Trim(text) : std::string();
}

// Local time minus UTC in minutes, standard or daylight as now in force.
int LocalBiasMinutes() {
  TIME_ZONE_INFORMATION zone;
  const DWORD which = GetTimeZoneInformation(&zone);
  // Bias is UTC minus local time, so the standard or daylight bias now in force is added and the
  // sum negated: Bias -60 with DaylightBias -60 during daylight time gives 120.
  LONG bias = zone.Bias;
  if (which == TIME_ZONE_ID_DAYLIGHT) bias += zone.DaylightBias;
  else if (which == TIME_ZONE_ID_STANDARD) bias += zone.StandardBias;
  else if (which == TIME_ZONE_ID_INVALID) bias = 0;
  return static_cast<int>(-bias);
}

std::string WithDescription(const std::string& fileName) {
  std::string description, version;
  ReadVersionData(fileName, description, version);
  description = Trim(description);
  const std::string name = ExtractFileName(fileName);
  // "C:\App\Tool.exe" with description "Tool" gives "Tool.exe - (Tool)"; without a description
  // only "Tool.exe".
  return description.empty() ? name : name + " - (" + description + ")";
}

std::string ModuleFileOfAddress(std::uint32_t address) {
  MEMORY_BASIC_INFORMATION info{};
  // Only an address inside a mapped image belongs to a module; address 0, heap or stack memory
  // give "".
  if (address == 0 || !VirtualQuery(reinterpret_cast<const void*>(address), &info, sizeof info) ||
      info.Type != MEM_IMAGE)
    return "";
  // For an image region the allocation base is the module's load address, which serves as its
  // handle.
  return GetModuleFileNameText(static_cast<HMODULE>(info.AllocationBase));
}

std::string Megabytes(unsigned long long bytes) {
  // Rounds to the nearest megabyte: 1572864 bytes, which is 1.5 MB, give "2 Mb".
  return std::to_string(static_cast<unsigned long long>(std::llround(static_cast<double>(bytes) / 1048576.0))) + " Mb";
}

// "0.##" of the gigabytes.
std::string Gigabytes(unsigned long long bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", static_cast<double>(bytes) / 1073741824.0);
  std::string out = text;
  while (out.back() == '0') out.pop_back();
  if (out.back() == '.') out.pop_back();
  return out + " Gb";
}

bool AppDiskSpace(ULARGE_INTEGER& available, ULARGE_INTEGER& total) {
  const std::string exe = GetExeFileName();
  // The root is taken from the executable's drive letter; a path without one, such as a network
  // path, falls back to "C:\".
  const std::string root = (exe.size() >= 2 && exe[1] == ':' ? exe.substr(0, 2) : std::string("C:")) + "\\";
  ULARGE_INTEGER free{};
  // available is the space open to the calling user, total is the volume's size.
  return GetDiskFreeSpaceExA(root.c_str(), &available, &total, &free) != 0;
}

std::string ScreenCaps(int index) {
  HDC screen = GetDC(nullptr);
  if (!screen) return "";
  const int value = GetDeviceCaps(screen, index);
  // The screen device context is released before the value is returned.
  ReleaseDC(nullptr, screen);
  return std::to_string(value);
}

std::string ProductVersionOf(const std::string& fileName) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(fileName.c_str(), &ignored);
  if (!size) return "";
  std::vector<char> data(size);
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!GetFileVersionInfoA(fileName.c_str(), 0, size, data.data()) ||
      !VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || !fixed)
    return "";
  return std::to_string(HIWORD(fixed->dwProductVersionMS)) + "." + std::to_string(LOWORD(fixed->dwProductVersionMS)) +
         "." + std::to_string(HIWORD(fixed->dwProductVersionLS)) + "." +
         std::to_string(LOWORD(fixed->dwProductVersionLS));
}

}  // namespace

std::string FormatRFC822DateTime(TDateTime localTime) {
  int year, month, day, hour, minute, second, ms;
  DecodeDate(localTime, year, month, day);
  DecodeTime(localTime, hour, minute, second, ms);
  // The offset is the one in force at the moment of the call, not at the date given.
  return FormatMailDate({year, month, day, DayOfWeek(localTime) - 1, hour, minute, second, LocalBiasMinutes()});
}

std::string GetApplicationNameText(bool hosted) {
  std::string fileName = GetExeFileName();
  if (!hosted) return WithDescription(fileName);
  std::string description, version;
  ReadVersionData(fileName, description, version);
  // The version data is still read from the running file, but the name shown is the one left after
  // RemoveVSHostSuffix.
  const std::string name = ExtractFileName(RemoveVSHostSuffix(fileName));
  description = Trim(description);
  return description.empty() ? name : name + " - (" + description + ")";
}

std::string ParamsOfCommandLine(const std::string& commandLine) {
  std::string text = commandLine;
  std::size_t end;
  // The program name comes first: a quoted one ends at the closing quote, any other at the first
  // space.
  if (!text.empty() && text[0] == '"') {
    const std::size_t quote = text.find('"', 1);
    end = quote == std::string::npos ? text.size() : quote + 1;
  } else {
    end = text.find(' ');
    if (end == std::string::npos) end = text.size();
  }
  // One character after the program name is skipped and the rest trimmed: "\"C:\My App\a.exe\" -x"
  // gives "-x"; with no closing quote or no space the result is "".
  return Trim(end < text.size() ? text.substr(end + 1) : std::string());
}

std::string GetCommandLineParams() { return ParamsOfCommandLine(GetCommandLineA()); }

std::string GetCompilationDateText() {
  const auto* base = reinterpret_cast<const std::uint8_t*>(GetModuleHandleA(nullptr));
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  // The headers of the running executable are read in place from its loaded image.
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
  const DWORD stamp = nt->FileHeader.TimeDateStamp;
  // A time stamp of 0 means none was stored, and the field is left empty.
  if (stamp == 0) return "";
  // Seconds since 1970 (UTC) as a local date-time value.
  const TDateTime utc = 25569.0 + stamp / 86400.0;
  // Example: stamp 86400 gives 25570.0, one day after the 1970 start, then shifted by the local
  // offset in days.
  return FormatRFC822DateTime(utc + LocalBiasMinutes() / 1440.0);
}

std::string GetModuleNameOfAddress(std::uint32_t address) {
  const std::string file = ModuleFileOfAddress(address);
  return file.empty() ? "" : WithDescription(file);
}

std::string GetModuleVersionOfAddress(std::uint32_t address) {
  const std::string file = ModuleFileOfAddress(address);
  std::string description, version;
  // An address outside any module gives an empty version.
  if (!file.empty()) ReadVersionData(file, description, version);
  return version;
}

std::string BlankControlChars(const std::string& text) {
  std::string out = text;
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 32 && c != '\r' && c != '\n') c = ' ';
  return out;
}

std::string GetExceptionMessageField(const void* object, const std::type_info* thrownAs,
                                     const EXCEPTION_RECORD* record) {
  std::string message = "Unknown error message.";
  const std::type_info* type = object ? ObjectClass(object) : nullptr;
  // A program exception object gives its own message; anything else keeps the stock text.
  if (const Exception* exception = AsProgramException(object, thrownAs)) message = exception->Message();
  // An access violation is described both for an object of a class inheriting "EACCESSVIOLATION"
  // and for a system exception that arrived as a record without any object.
  const bool violation = (type && InheritsFromName(*type, "EACCESSVIOLATION")) || (!object && record);
  if (violation && record && IsReadableMemory(record, sizeof *record) &&
      record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
    // Parameter value 1 is shown as "Write"; every other value is shown as "Read".
    const char* operation = record->ExceptionInformation[0] == 1 ? "Write" : "Read";
    const auto data = static_cast<std::uint32_t>(record->ExceptionInformation[1]);
    const auto code = reinterpret_cast<std::uintptr_t>(record->ExceptionAddress);
    MEMORY_BASIC_INFORMATION info{};
    const std::string module = ModuleFileOfAddress(static_cast<std::uint32_t>(code));
    char text[512];
    // The module is named only when the faulting code address lies in a module and its memory is
    // committed.
    if (!module.empty() && VirtualQuery(record->ExceptionAddress, &info, sizeof info) && info.State == MEM_COMMIT)
      std::snprintf(text, sizeof text, "Access violation at address %08X in module '%s'. %s of address %08X",
                    static_cast<unsigned>(code), ExtractFileName(module).c_str(), operation,
                    static_cast<unsigned>(data));
    else
      std::snprintf(text, sizeof text, "Access violation at address %08X. %s of address %08X",
                    static_cast<unsigned>(code), operation, static_cast<unsigned>(data));
    message = text;
  }
  // The message always ends with a period: "Out of memory" becomes "Out of memory.", and an empty
  // one becomes ".".
  if (message.empty() || message.back() != '.') message += '.';
  return message;
}

std::string GetPrivilegesText() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return "";
  TKernelHandle token(raw);
  DWORD size = 0;
  // The first call, with no buffer, only asks for the size.
  GetTokenInformation(token.Get(), TokenPrivileges, nullptr, 0, &size);
  if (size == 0) return "";
  std::vector<std::uint8_t> data(size);
  if (!GetTokenInformation(token.Get(), TokenPrivileges, data.data(), size, &size)) return "";
  const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(data.data());
  std::string out;
  for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
    LUID luid = privileges->Privileges[i].Luid;
    char name[256] = {};
    DWORD length = sizeof name - 1;
    if (!LookupPrivilegeNameA(nullptr, &luid, name, &length)) continue;
    // Each privilege is one CRLF line with its name padded to 31 characters and " - ON" or " -
    // OFF" after it; privileges whose names cannot be looked up are left out.
    out += PadRightBlanks(name, 31) +
           ((privileges->Privileges[i].Attributes & SE_PRIVILEGE_ENABLED) ? " - ON" : " - OFF") + "\r\n";
  }
  return out;
}

std::string GetForegroundWindowClass() {
  char name[257] = {};
  HWND window = GetForegroundWindow();
  // A class name of up to 256 characters; no foreground window gives "".
  return window && GetClassNameA(window, name, 256) ? name : "";
}

std::string GetForegroundWindowText() {
  char text[257] = {};
  HWND window = GetForegroundWindow();
  if (!window) return "";
  DefWindowProcA(window, WM_GETTEXT, 256, reinterpret_cast<LPARAM>(text));
  // Reads at most 256 characters of the window's text and passes them through
  // CollapseControlChars.
  return CollapseControlChars(text);
}

std::string GetTotalMemoryText() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  // Installed physical memory, in megabytes.
  return GlobalMemoryStatusEx(&status) ? Megabytes(status.ullTotalPhys) : "";
}

std::string GetFreeMemoryText() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  return GlobalMemoryStatusEx(&status) ? Megabytes(status.ullAvailPhys) : "";
}

std::string GetTotalDiskText() {
  ULARGE_INTEGER available{}, total{};
  return AppDiskSpace(available, total) ? Gigabytes(total.QuadPart) : "";
}

std::string GetFreeDiskText() {
  ULARGE_INTEGER available{}, total{};
  return AppDiskSpace(available, total) ? Gigabytes(available.QuadPart) : "";
}

std::string GetSystemUpTimeText() {
  // The 32-bit count wraps after 49.7 days.
  using TTickCount64 = ULONGLONG(WINAPI*)();
  const auto tick64 = reinterpret_cast<TTickCount64>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "GetTickCount64")));
  // GetTickCount64 is looked up by name at run time, so the program still loads where it is
  // absent, and then the 32-bit count is used.
  const unsigned long long ms = tick64 ? tick64() : GetTickCount();
  return FormatDuration(static_cast<long long>(ms / 1000));
}

std::string GetProcessorText() {
  const std::string key = "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
  std::string name = MachineText(key, "ProcessorNameString");
  // The processor's full name is preferred; without it vendor and identifier are joined, and
  // without both the text is "Unknown processor".
  if (!name.empty()) return name;
  const std::string vendor = MachineText(key, "VendorIdentifier"), identifier = MachineText(key, "Identifier");
  if (!vendor.empty() || !identifier.empty()) return vendor + " - " + identifier;
  return "Unknown processor";
}

std::string GetDisplayModeText() {
  HDC screen = GetDC(nullptr);
  if (!screen) return "";
  char text[64];
  // For example "1920 x 1080, 32 bit".
  std::snprintf(text, sizeof text, "%d x %d, %d bit", GetDeviceCaps(screen, HORZRES), GetDeviceCaps(screen, VERTRES),
                GetDeviceCaps(screen, BITSPIXEL));
  ReleaseDC(nullptr, screen);
  return text;
}

// Logical pixels per inch along the screen's height.
std::string GetDisplayDPIText() { return ScreenCaps(LOGPIXELSY); }

std::string GetVideoCardText() {
  DISPLAY_DEVICEA device{};
  device.cb = sizeof device;
  std::string name;
  std::string key;
  for (DWORD i = 0; EnumDisplayDevicesA(nullptr, i, &device, 0); ++i) {
    // Only the primary display adapter is reported.
    if (device.StateFlags & DISPLAY_DEVICE_PRIMARY_DEVICE) {
      name = Trim(device.DeviceString);
      key = device.DeviceKey;
      break;
    }
  }
  if (name.empty()) return "";
  // "\Registry\Machine\System\..." names the adapter's key under HKEY_LOCAL_MACHINE.
  const std::string machine = "\\Registry\\Machine\\";
  // The prefix is matched without regard to case; a key in any other form is used as it stands.
  if (key.size() > machine.size() && _strnicmp(key.c_str(), machine.c_str(), machine.size()) == 0)
    key = key.substr(machine.size());
  std::string version = MachineText(key, "DriverVersion");
  HKEY opened;
  DWORD memory = 0;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &opened) == ERROR_SUCCESS) {
    DWORD size = sizeof memory;
    // The size is read into a DWORD; a missing value or a failed read leaves 0, and the RAM part
    // is then dropped.
    if (RegQueryValueExA(opened, "HardwareInformation.MemorySize", nullptr, nullptr, reinterpret_cast<BYTE*>(&memory),
                         &size) != ERROR_SUCCESS)
      memory = 0;
    RegCloseKey(opened);
  }
  if (memory == 0) return name + " (driver " + version + ")";
  // Bytes become MB by integer division: 268435456 gives "256 MB".
  return name + " (driver " + version + " - RAM " + std::to_string(memory / 1048576) + " MB)";
}

std::string GetDefaultPrinterText() {
  char name[1025] = {};
  DWORD size = sizeof name - 1;
  // No default printer, or an empty name, gives "".
  if (!GetDefaultPrinterA(name, &size) || !name[0]) return "";
  HANDLE printer = nullptr;
  if (!OpenPrinterA(name, &printer, nullptr)) return "";
  DWORD needed = 0;
  // The first call only reports the size needed; the buffer has at least one byte.
  GetPrinterDriverA(printer, nullptr, 2, nullptr, 0, &needed);
  std::vector<std::uint8_t> data(needed ? needed : 1);
  std::string result;
  if (needed && GetPrinterDriverA(printer, nullptr, 2, data.data(), needed, &needed)) {
    const auto* info = reinterpret_cast<const DRIVER_INFO_2A*>(data.data());
    std::string version = ProductVersionOf(info->pDriverPath ? info->pDriverPath : "");
    std::string compact;
    // Spaces are removed from the version text.
    for (char c : version)
      if (c != ' ') compact += c;
    // Without a driver name or a version the result stays "".
    if (info->pName && !compact.empty()) result = std::string(info->pName) + " (driver " + compact + ")";
  }
  ClosePrinter(printer);
  return result;
}

std::string GetServicePackText() { return Trim(GetWindowsVersion().servicePack); }

std::string GetLanguageText() {
  char text[128] = {};
  const LCID locale = MAKELCID(GetSystemDefaultLangID(), SORT_DEFAULT);
  // The English name of the system default language.
  return GetLocaleInfoA(locale, LOCALE_SENGLANGUAGE, text, sizeof text) ? text : "";
}

std::string GetCharsetText() {
  const int charset = GetSystemCharset();
  // A negative charset is shown as "".
  return charset < 0 ? "" : std::to_string(charset);
}

std::string DottedAddress(const std::string& address) {
  unsigned parts[4] = {};
  if (std::sscanf(address.c_str(), "%u.%u.%u.%u", &parts[0], &parts[1], &parts[2], &parts[3]) != 4)
    return "000.000.000.000";
  char text[32];
  std::snprintf(text, sizeof text, "%03u.%03u.%03u.%03u", parts[0] & 255, parts[1] & 255, parts[2] & 255,
                parts[3] & 255);
  return text;
}

TNetworkFields GetNetworkFields() {
  TNetworkFields fields;
  ULONG size = 0;
  // The first call only sizes the buffer; any other answer, such as no adapters or an error,
  // leaves every field empty.
  if (GetAdaptersInfo(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return fields;
  std::vector<std::uint8_t> data(size);
  auto* adapters = reinterpret_cast<IP_ADAPTER_INFO*>(data.data());
  if (GetAdaptersInfo(adapters, &size) != ERROR_SUCCESS) return fields;
  for (const IP_ADAPTER_INFO* adapter = adapters; adapter; adapter = adapter->Next) {
    // Each adapter adds its first address, mask, gateway, DHCP state and two DNS servers to the
    // fields, each followed by " - ", so position n in every field belongs to the same adapter.
    fields.Address += DottedAddress(adapter->IpAddressList.IpAddress.String) + " - ";
    fields.Mask += DottedAddress(adapter->IpAddressList.IpMask.String) + " - ";
    fields.Gateway += DottedAddress(adapter->GatewayList.IpAddress.String) + " - ";
    // The DHCP state is padded with spaces to line up with the dotted addresses in the other
    // fields.
    fields.Dhcp += adapter->DhcpEnabled ? "ON              - " : "OFF             - ";
    // An adapter without DNS servers shows zeros for both.
    std::string dns1 = "000.000.000.000", dns2 = "000.000.000.000";
    ULONG perSize = 0;
    if (GetPerAdapterInfo(adapter->Index, nullptr, &perSize) == ERROR_BUFFER_OVERFLOW && perSize) {
      std::vector<std::uint8_t> per(perSize);
      auto* info = reinterpret_cast<IP_PER_ADAPTER_INFO*>(per.data());
      if (GetPerAdapterInfo(adapter->Index, info, &perSize) == ERROR_SUCCESS) {
        dns1 = DottedAddress(info->DnsServerList.IpAddress.String);
        if (info->DnsServerList.Next) dns2 = DottedAddress(info->DnsServerList.Next->IpAddress.String);
      }
    }
    fields.Dns1 += dns1 + " - ";
    fields.Dns2 += dns2 + " - ";
  }
  for (std::string* value :
       {&fields.Address, &fields.Mask, &fields.Gateway, &fields.Dns1, &fields.Dns2, &fields.Dhcp}) {
    // The trailing separator is cut: "A - B - " becomes "A - B".
    if (value->size() >= 3 && value->compare(value->size() - 3, 3, " - ") == 0) value->resize(value->size() - 3);
  }
  return fields;
}

std::string FormatDialogDateTime(TDateTime value) {
  int year, month, day, hour, minute, second, ms;
  DecodeDate(value, year, month, day);
  DecodeTime(value, hour, minute, second, ms);
  char text[32];
  // Zero-padded as year-month-day hours:minutes:seconds, so the texts sort in time order;
  // milliseconds are dropped.
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", year, month, day, hour, minute, second);
  return text;
}
