#pragma once
// The detailed view's placement and the detail lists' column widths, kept in "DazideRud.ini"
// section "Coordinates".
#include <windows.h>

#include <string>
#include <vector>

#include "crash/report/display/EDialogState.h"

inline constexpr const char* kDialogIniFile = "DazideRud.ini";

// A saved placement made fit to show: a minimised state reopens normal (an ownerless modal
// dialog reopened minimised looks like a hung program), the size at least the minimum and at
// most the work area, and a rectangle that leaves the work area on any side centred in it.
TDialogPlacement FitPlacement(TDialogPlacement placement, const RECT& workArea, SIZE minimum);

// Read with the defaults centred in the work area; heights exclude the bottom area.
TDialogPlacement LoadDialogPlacement(const RECT& workArea, int bottomArea, SIZE minimum);
// Nothing when no width was recorded; size and position only for show state 1.
void SaveDialogPlacement(const TDialogPlacement& placement, int bottomArea);

// Widths under prefix + number; defaults where missing or not a number.
std::vector<int> LoadColumnWidths(const std::string& prefix, const std::vector<int>& defaults);
void SaveColumnWidth(const std::string& prefix, int number, int width);
