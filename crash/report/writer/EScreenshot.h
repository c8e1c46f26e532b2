#pragma once
// The screenshot of a report: the program's screen area at the exception, reduced to 256
// colours and written as a PNG file. One capture at a time, process-wide: capture, save and
// release run in that order on the handling thread.
#include <windows.h>

#include <string>

// What the handler noted at the exception.
struct TScreenshotSource {
  bool ForegroundOnly = false;  // only the foreground window, when it is one of ours
  HWND FocusWindow = nullptr;   // framed in red when it still has a rectangle
  HCURSOR Cursor = nullptr;     // drawn at CursorPos less its hot spot
  POINT CursorPos{};
};

void CaptureScreenshot(const TScreenshotSource& source);
// Nothing for an empty name or no capture; a file that cannot be written is left out silently.
void SaveScreenshotAsPNG(const std::string& fileName);
void ReleaseScreenshot();
// The captured area in screen coordinates (its size at least 1 x 1); empty before a capture.
RECT ScreenshotRect();
