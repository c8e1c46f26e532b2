/*
 * Captures part of the screen into one process-wide GDI record, then turns it into a 256-colour
 * PNG. CaptureScreenshot releases any earlier capture, chooses the window and rectangle, copies
 * the screen into a bitmap selected into a memory context, and draws the focus frame and cursor
 * over it. SaveScreenshotAsPNG builds a palette from the 24-bit pixels with an octree, lets GDI
 * map the bitmap onto an 8-bit DIB section of that palette, reads back indices and colour table,
 * and hands them to the PNG encoder. ReleaseScreenshot puts the context's own objects back before
 * deleting ours. All functions share Capture, so calls must not overlap.
 */
#include "crash/report/writer/EScreenshot.h"

#include <cstdint>
#include <vector>

#include "crash/capture/system/EWindows.h"
#include "crash/report/format/EOctree.h"
#include "crash/report/format/EPngWriter.h"
#include "rtl/FileStream.h"
#include "rtl/GdiHandles.h"

namespace {

// Larger bitmaps than this are not read back: the 24-bit copy alone would not fit.
constexpr std::uint64_t kMaxPixels = 64ull * 1024 * 1024;

// The handles and sizes of the one capture; ReleaseScreenshot frees each non-null handle and
// resets the rest. Width and Height are the captured size; Stride is Width rounded up to a
// multiple of 4 and is the bitmap's width.
struct TCaptureState {
  HWND Window = nullptr;
  HDC WindowDC = nullptr;
  HDC MemoryDC = nullptr;
  HBITMAP Bitmap = nullptr;
  HGDIOBJ FirstBitmap = nullptr;  // the memory context's own, selected back before deleting ours
  HPALETTE Palette = nullptr;
  HPALETTE FirstPalette = nullptr;
  RECT Area{};
  int Width = 0, Height = 0, Stride = 0;
};
TCaptureState Capture;

// found is false when the point lies on no monitor or its information cannot be read; the returned
// rectangle is then all zero.
RECT RectOfMonitorAt(POINT point, bool& found) {
  MONITORINFO info{};
  info.cbSize = sizeof info;
  HMONITOR monitor = MonitorFromPoint(point, MONITOR_DEFAULTTONULL);
  found = monitor && GetMonitorInfoA(monitor, &info);
  return info.rcMonitor;
}

RECT WindowRectOf(HWND window) {
  RECT rect{};
  GetWindowRect(window, &rect);
  return rect;
}

// The process's windows widened to the monitors of their corners; the desktop when there are
// none or a corner lies on no monitor.
RECT ProgramScreenArea() {
  // A rectangle of all -1 is taken to mean the process has no windows.
  const RECT windows = GetProcessWindowsRect(GetCurrentProcessId());
  if (windows.left == -1 && windows.top == -1 && windows.right == -1 && windows.bottom == -1)
    return WindowRectOf(GetDesktopWindow());
  bool topLeftFound = false, bottomRightFound = false;
  const RECT first = RectOfMonitorAt({windows.left, windows.top}, topLeftFound);
  // Right and bottom edges are exclusive, so the last pixel inside is used: a window spanning
  // 0..1920 asks about x 1919, which stays on the first monitor.
  const RECT last = RectOfMonitorAt({windows.right - 1, windows.bottom - 1}, bottomRightFound);
  if (!topLeftFound || !bottomRightFound) return WindowRectOf(GetDesktopWindow());
  // From the top-left monitor's corner to the bottom-right monitor's corner: monitors 0..1920 and
  // 1920..3840, both 1080 high, give 0,0,3840,1080.
  return {first.left, first.top, last.right, last.bottom};
}

// origin is where BitBlt starts reading in the chosen window's context. An own window's context
// begins at its top-left, so 0,0. The desktop's begins at the desktop rectangle's corner: with the
// desktop's left at -1920 and the area's left at 0, origin.x is 1920.
void SelectCaptureArea(const TScreenshotSource& source, POINT& origin) {
  HWND foreground = source.ForegroundOnly ? GetForegroundWindow() : nullptr;
  if (source.ForegroundOnly && !foreground) foreground = GetDesktopWindow();
  // Another program's window never goes into a report: our own windows are taken instead.
  if (foreground && (foreground == GetDesktopWindow() || IsOwnProcessWindow(foreground))) {
    Capture.Window = foreground;
    Capture.Area = WindowRectOf(foreground);
    origin = {0, 0};
  } else {
    Capture.Window = GetDesktopWindow();
    Capture.Area = ProgramScreenArea();
    const RECT desktop = WindowRectOf(Capture.Window);
    origin = {Capture.Area.left - desktop.left, Capture.Area.top - desktop.top};
  }
}

// Only palette devices get this: the 256 system palette entries become a logical palette in the
// memory context, so the copy keeps their colours. The struct gives LOGPALETTE's one-entry array
// room for 256; the context's first palette is kept for ReleaseScreenshot.
void UsePaletteOfDevice() {
  if (!(GetDeviceCaps(Capture.WindowDC, RASTERCAPS) & RC_PALETTE)) return;
  struct {
    LOGPALETTE Header;
    PALETTEENTRY More[255];
  } palette{};
  palette.Header.palVersion = 0x300;
  palette.Header.palNumEntries = 256;
  GetSystemPaletteEntries(Capture.WindowDC, 0, 256, palette.Header.palPalEntry);
  Capture.Palette = CreatePalette(&palette.Header);
  if (Capture.Palette) Capture.FirstPalette = SelectPalette(Capture.MemoryDC, Capture.Palette, FALSE);
}

// The window rectangle is moved into bitmap coordinates, then framed twice, inflated by 2 and by
// 1, giving a 2-pixel red border just outside the focus window.
void DrawFocusFrame(HWND focus) {
  RECT frame;
  if (!focus || !GetWindowRect(focus, &frame)) return;
  OffsetRect(&frame, -Capture.Area.left, -Capture.Area.top);
  TBrushHandle red(CreateSolidBrush(0x0000FF));
  for (int width = 2; width >= 1; --width) {
    RECT ring = frame;
    InflateRect(&ring, width, width);
    FrameRect(Capture.MemoryDC, &ring, red.Get());
  }
}

// GetIconInfo hands its bitmaps to the caller, so both are wrapped for deletion. Position example:
// cursor at 500,300, hot spot 10,10, area corner 100,50 draws at 390,240, at 32 x 32.
void DrawCursor(HCURSOR cursor, POINT position) {
  ICONINFO info{};
  if (!cursor || !GetIconInfo(cursor, &info)) return;
  TBitmapHandle mask(info.hbmMask), colour(info.hbmColor);
  DrawIconEx(Capture.MemoryDC, position.x - static_cast<int>(info.xHotspot) - Capture.Area.left,
             position.y - static_cast<int>(info.yHotspot) - Capture.Area.top, cursor, 32, 32, 0, nullptr, DI_NORMAL);
}

// The width is Stride, not Width: 8-bit rows then carry no padding, and 24-bit rows are Stride * 3
// bytes, already a multiple of 4.
BITMAPINFOHEADER DibHeader(int bitCount) {
  BITMAPINFOHEADER header{};
  header.biSize = sizeof header;
  header.biWidth = Capture.Stride;
  header.biHeight = -Capture.Height;  // top row first
  header.biPlanes = 1;
  header.biBitCount = static_cast<WORD>(bitCount);
  header.biCompression = BI_RGB;
  return header;
}

// GetDIBits wants the bitmap selected into no context while it reads it.
class TReadableBitmap {
public:
  // Puts the context's first bitmap back for the lifetime of the object and selects Capture.Bitmap
  // again at its end, so Capture.Bitmap must be the current capture when it is destroyed.
  TReadableBitmap() { SelectObject(Capture.MemoryDC, Capture.FirstBitmap); }
  TReadableBitmap(const TReadableBitmap&) = delete;
  TReadableBitmap& operator=(const TReadableBitmap&) = delete;
  ~TReadableBitmap() { SelectObject(Capture.MemoryDC, Capture.Bitmap); }
};

struct TPaletteBitmapInfo {
  BITMAPINFOHEADER Header;
  RGBQUAD Colors[256];
};

// Reads the capture as top-down 24-bit pixels stored blue, green, red, and feeds them to the
// octree as red, green, blue. When the read fails the octree is returned with no pixels added.
TPalette ReducedPalette() {
  const std::size_t rowBytes = static_cast<std::size_t>(Capture.Stride) * 3;
  std::vector<std::uint8_t> pixels(rowBytes * static_cast<std::size_t>(Capture.Height));
  BITMAPINFO info{};
  info.bmiHeader = DibHeader(24);
  TOctreeQuantizer octree;
  TReadableBitmap readable;
  if (!GetDIBits(Capture.MemoryDC, Capture.Bitmap, 0, static_cast<UINT>(Capture.Height), pixels.data(), &info,
                 DIB_RGB_COLORS))
    return octree.Palette();
  // The stride's padding columns were never captured: only the real width counts.
  for (int y = 0; y < Capture.Height; ++y) {
    const std::uint8_t* pixel = pixels.data() + rowBytes * static_cast<std::size_t>(y);
    for (int x = 0; x < Capture.Width; ++x, pixel += 3) octree.AddPixel(pixel[2], pixel[1], pixel[0]);
  }
  return octree.Palette();
}

// The capture copied into an 8-bit DIB section of that palette, the system mapping each pixel
// to its nearest entry; it replaces the captured bitmap. Kept as it was when that fails.
void ReduceCapturedBitmap(const TPalette& palette) {
  TPaletteBitmapInfo info{};
  info.Header = DibHeader(8);
  info.Header.biClrUsed = 256;
  // RGBQUAD stores blue, green, red in that order.
  for (std::size_t i = 0; i < palette.size(); ++i)
    info.Colors[i] = {palette[i].Blue, palette[i].Green, palette[i].Red, 0};
  void* bits = nullptr;
  TBitmapHandle reduced(
      CreateDIBSection(Capture.MemoryDC, reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS, &bits, nullptr, 0));
  // A second context is needed because the memory context still holds the source bitmap.
  HDC target = CreateCompatibleDC(Capture.MemoryDC);
  if (!reduced || !target) {
    if (target) DeleteDC(target);
    return;
  }
  {
    TSelectObject select(target, reduced.Get());
    BitBlt(target, 0, 0, Capture.Stride, Capture.Height, Capture.MemoryDC, 0, 0, SRCCOPY);
  }
  DeleteDC(target);
  // The new bitmap is selected first, since GDI will not delete a bitmap still selected into a
  // context; Release passes its ownership to Capture, so ReleaseScreenshot deletes it.
  SelectObject(Capture.MemoryDC, reduced.Get());
  DeleteObject(Capture.Bitmap);
  Capture.Bitmap = reduced.Release();
}

}  // namespace

void CaptureScreenshot(const TScreenshotSource& source) {
  ReleaseScreenshot();
  POINT origin{};
  SelectCaptureArea(source, origin);
  // Coordinates come from the system; 64-bit sums keep a far-off rectangle from wrapping.
  const std::int64_t width = std::int64_t{Capture.Area.right} - Capture.Area.left;
  const std::int64_t height = std::int64_t{Capture.Area.bottom} - Capture.Area.top;
  // Sizes outside 1..65535 become 1; an inverted rectangle thus gives a 1-pixel side.
  Capture.Width = width > 0 && width < 0x10000 ? static_cast<int>(width) : 1;
  Capture.Height = height > 0 && height < 0x10000 ? static_cast<int>(height) : 1;
  // 1366 becomes 1368.
  Capture.Stride = (Capture.Width + 3) & ~3;
  // The area is trimmed to the clamped size so ScreenshotRect matches the bitmap.
  Capture.Area.right = Capture.Area.left + Capture.Width;
  Capture.Area.bottom = Capture.Area.top + Capture.Height;

  Capture.WindowDC = GetWindowDC(Capture.Window);
  // Early returns leave the handles made so far in Capture; SaveScreenshotAsPNG skips without a
  // context and bitmap, and ReleaseScreenshot frees what exists.
  if (!Capture.WindowDC) return;
  Capture.MemoryDC = CreateCompatibleDC(Capture.WindowDC);
  // Made compatible with the window's context, since a fresh memory context would give a
  // monochrome bitmap.
  Capture.Bitmap = CreateCompatibleBitmap(Capture.WindowDC, Capture.Stride, Capture.Height);
  if (!Capture.MemoryDC || !Capture.Bitmap) return;
  Capture.FirstBitmap = SelectObject(Capture.MemoryDC, Capture.Bitmap);
  UsePaletteOfDevice();
  // Only Width columns are copied; the stride's padding columns stay uninitialised.
  BitBlt(Capture.MemoryDC, 0, 0, Capture.Width, Capture.Height, Capture.WindowDC, origin.x, origin.y, SRCCOPY);
  // Frame and cursor are drawn after the copy so they lie on top of it.
  DrawFocusFrame(source.FocusWindow);
  DrawCursor(source.Cursor, source.CursorPos);
}

void SaveScreenshotAsPNG(const std::string& fileName) {
  if (fileName.empty() || !Capture.MemoryDC || !Capture.Bitmap) return;
  // 8192 x 8192 is exactly the limit and still allowed.
  if (std::uint64_t(Capture.Stride) * std::uint64_t(Capture.Height) > kMaxPixels) return;
  // The reduction failing keeps the original bitmap, which is then read as 8-bit below.
  ReduceCapturedBitmap(ReducedPalette());

  TPaletteBitmapInfo info{};
  info.Header = DibHeader(8);
  info.Header.biClrUsed = 256;
  std::vector<std::uint8_t> indices(static_cast<std::size_t>(Capture.Stride) *
                                    static_cast<std::size_t>(Capture.Height));
  {
    TReadableBitmap readable;
    // GetDIBits also fills info.Colors with the bitmap's colour table, which becomes the PNG
    // palette; anything short of every row leaves no file.
    if (GetDIBits(Capture.MemoryDC, Capture.Bitmap, 0, static_cast<UINT>(Capture.Height), indices.data(),
                  reinterpret_cast<BITMAPINFO*>(&info), DIB_RGB_COLORS) != Capture.Height)
      return;
  }
  TPalette palette{};
  for (std::size_t i = 0; i < palette.size(); ++i)
    palette[i] = {info.Colors[i].rgbRed, info.Colors[i].rgbGreen, info.Colors[i].rgbBlue};

  const std::vector<std::uint8_t> png =
      EncodePalettePng(static_cast<std::uint32_t>(Capture.Width), static_cast<std::uint32_t>(Capture.Height),
                       indices.data(), static_cast<std::size_t>(Capture.Stride), palette);
  if (png.empty()) return;
  try {
    TFileStream file(fileName, fmCreate);
    file.WriteBuffer(png.data(), static_cast<std::int32_t>(png.size()));
  } catch (const Exception&) {
    // The report goes on without the file: its attachments drop missing ones.
  }
}

// Original bitmap and palette are selected back before ours are deleted, the window context is
// released with the window it came from, and the reset makes a second call do nothing.
void ReleaseScreenshot() {
  if (Capture.MemoryDC) {
    if (Capture.FirstBitmap) SelectObject(Capture.MemoryDC, Capture.FirstBitmap);
    if (Capture.Palette) SelectPalette(Capture.MemoryDC, Capture.FirstPalette, FALSE);
  }
  if (Capture.Palette) DeleteObject(Capture.Palette);
  if (Capture.Bitmap) DeleteObject(Capture.Bitmap);
  if (Capture.MemoryDC) DeleteDC(Capture.MemoryDC);
  if (Capture.WindowDC) ReleaseDC(Capture.Window, Capture.WindowDC);
  Capture = TCaptureState{};
}

// After a capture, the trimmed area matching the bitmap's Width and Height.
RECT ScreenshotRect() { return Capture.Area; }
