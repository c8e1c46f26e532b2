#pragma once
// The detail pages of the exception dialog's detailed view: general, call stack, modules,
// processes, assembler and CPU, one child dialog at a time inside the tab control.
#include <windows.h>

#include <array>
#include <cstdint>
#include <string>

enum : int { kPageGeneral = 0, kPageCallStack, kPageModules, kPageProcesses, kPageAssembler, kPageCPU, kPageCount };

// The page a tab shows (tabs exist only for the pages the log switches turn on); a negative
// index names the page itself.
int PageOfTab(int index, std::uint8_t logSwitches);
int TabOfPage(int page, std::uint8_t logSwitches);
void ShowDetailPage(int index, HWND dialog);
void FitPageToTabs(HWND dialog);
void DestroyDetailPage();

// Streams RTF into a rich edit control.
bool LoadRTF(HWND control, const std::string& rtf);
// A negative colour is a system colour (its low byte the index).
void SetRichEditBackground(HWND control, long colour);

// The message the development environment reads from its mailslot: 376 bytes, name fields cut
// to 89 bytes and a NUL.
using TSourceLocationMessage = std::array<std::uint8_t, 376>;
TSourceLocationMessage BuildSourceLocationMessage(const std::string& unit, const std::string& className,
                                                  const std::string& procedure, std::int32_t line, std::int32_t column,
                                                  std::uint32_t moduleLow, std::uint32_t moduleHigh);
// Line and value of a line cell "120[3]" (value -1 without "[").
void ParseLineCell(const std::string& cell, std::int32_t& line, std::int32_t& column);
