/*
 * Keeps the detailed view's placement and the list column widths as integers in an INI section.
 * Loading reads each value with a default, then FitPlacement makes the result showable. Saving
 * stores the height without the bottom area, and loading adds it back, so a change in bottom area
 * does not drift the stored height.
 */
#include "crash/report/display/EDialogPlacement.h"

#include <algorithm>
#include <cstdlib>

#include "crash/capture/system/ESysUtils.h"

namespace {

constexpr const char* kSection = "Coordinates";

int ReadInt(const std::string& key, int defaultValue) {
  const std::string text = ReadIniFileString(kDialogIniFile, kSection, key, std::to_string(defaultValue));
  char* end = nullptr;
  const long value = std::strtol(text.c_str(), &end, 10);
  // Only a fully numeric value is taken: "12x" or an empty string gives the default.
  return end && end != text.c_str() && *end == '\0' ? static_cast<int>(value) : defaultValue;
}

void WriteInt(const std::string& key, int value) {
  WriteIniFileString(kDialogIniFile, kSection, key, std::to_string(value));
}

}  // namespace

TDialogPlacement FitPlacement(TDialogPlacement p, const RECT& work, SIZE minimum) {
  // Every show state other than 3 reopens as 1.
  if (p.ShowState != 3) p.ShowState = 1;
  const int workWidth = work.right - work.left, workHeight = work.bottom - work.top;
  p.Width = std::max<int>(p.Width, minimum.cx);
  p.Height = std::max<int>(p.Height, minimum.cy);
  if (workWidth > 0) p.Width = std::min(p.Width, workWidth);
  if (workHeight > 0) p.Height = std::min(p.Height, workHeight);
  // With work area 0..1920 and Left 1800, Width 745, the right edge 2545 passes 1920, so Left
  // becomes (1920 - 745) / 2 = 587, and Top is centred the same way.
  if (p.Top < work.top || p.Top + p.Height > work.bottom || p.Left < work.left || p.Left + p.Width > work.right) {
    p.Left = work.left + (workWidth - p.Width) / 2;
    p.Top = work.top + (workHeight - p.Height) / 2;
  }
  return p;
}

TDialogPlacement LoadDialogPlacement(const RECT& work, int bottomArea, SIZE minimum) {
  TDialogPlacement p;
  p.Width = ReadInt("Width", 745);
  // The stored height excludes the bottom area, so the area's current height is added back.
  p.Height = ReadInt("Height", 468) + bottomArea;
  p.Left = ReadInt("Left", work.left + (work.right - work.left - p.Width) / 2);
  p.Top = ReadInt("Top", work.top + (work.bottom - work.top - p.Height) / 2);
  p.ShowState = ReadInt("WindowsState", 1);
  return FitPlacement(p, work, minimum);
}

void SaveDialogPlacement(const TDialogPlacement& p, int bottomArea) {
  // A width of 0 means no placement was recorded, so nothing is written.
  if (p.Width == 0) return;
  if (p.ShowState == 1) {
    WriteInt("Width", p.Width);
    WriteInt("Height", p.Height - bottomArea);
    WriteInt("Left", p.Left);
    WriteInt("Top", p.Top);
  }
  WriteInt("WindowsState", p.ShowState);
}

std::vector<int> LoadColumnWidths(const std::string& prefix, const std::vector<int>& defaults) {
  std::vector<int> widths;
  for (std::size_t i = 0; i < defaults.size(); ++i) widths.push_back(ReadInt(prefix + std::to_string(i), defaults[i]));
  return widths;
}

void SaveColumnWidth(const std::string& prefix, int number, int width) {
  WriteInt(prefix + std::to_string(number), width);
}
