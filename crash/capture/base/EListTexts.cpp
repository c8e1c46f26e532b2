/*
 * Turns the raw values of the module and process lists into the texts the report prints; each
 * function stands alone and keeps no state.
 */
#include "crash/capture/base/EListTexts.h"

std::string SizeInKbText(std::uint32_t bytes) {
  if (bytes == 0) return "";
  // Adding 512 before dividing rounds to the nearest kilobyte (1536 bytes gives "2 Kb", 1535 gives
  // "1 Kb"), and the 64-bit widening keeps that addition from overflowing near the top of the
  // range.
  return std::to_string((static_cast<std::uint64_t>(bytes) + 512) / 1024) + " Kb";
}

std::string PriorityClassText(std::uint32_t priorityClass) {
  switch (priorityClass) {
    case 32: return "Normal";
    case 64: return "Low";
    case 128: return "High";
    case 256: return "Real-Time";
    case 0x4000: return "Below-Normal";
    case 0x8000: return "Above-Normal";
    default: return "";
  }
}

std::string NumberOrUnknownText(std::uint32_t value) { return value == 0 ? "??" : std::to_string(value); }

std::string ShortVersionText(const std::string& version) {
  const auto first = version.find('.');
  const auto second = first == std::string::npos ? first : version.find('.', first + 1);
  return second == std::string::npos ? version : version.substr(0, second + 1) + "x";
}

std::string ModuleFolderText(const std::string& path) {
  // With no backslash, rfind gives npos and npos + 1 wraps to 0, so the folder is empty.
  std::string folder = path.substr(0, path.rfind('\\') + 1);
  if (folder.rfind("\\??\\", 0) == 0) folder.erase(0, 4);
  if (!folder.empty() && folder.back() == ':') folder.pop_back();
  return folder;
}
