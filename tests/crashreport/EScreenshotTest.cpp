// The screenshot and its PNG files. The files go to SHOT_OUTPUT_DIR, each with the source
// pixels it must show (a PPM) and a note of where; check_screenshots.py then holds them to
// pngcheck and PIL.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "crash/report/format/EPngWriter.h"
#include "crash/report/writer/EScreenshot.h"

namespace {

const std::string kOutput = SHOT_OUTPUT_DIR;

// Joined with a backslash, so names must not start with one.
std::string OutputFile(const std::string& name) { return kOutput + "\\" + name; }

// Top row first, 0x00RRGGBB.
struct TImage {
  int Width = 0, Height = 0;
  std::vector<std::uint32_t> Pixels;
};

// Binary PPM: a header with size and maxval 255, then three bytes per pixel, top row first; char
// keeps the low 8 bits, so 0x3050E0 writes 0x30, 0x50, 0xE0.
void WritePpm(const std::string& name, const TImage& image) {
  std::ofstream out(OutputFile(name), std::ios::binary);
  out << "P6\n" << image.Width << " " << image.Height << "\n255\n";
  for (std::uint32_t p : image.Pixels) out << char(p >> 16) << char(p >> 8) << char(p);
}

// key values..., one per line, read by the checker.
void WriteNote(const std::string& name, const std::string& text) {
  std::ofstream(OutputFile(name), std::ios::binary) << text;
}

// Red 4x, green 5y, blue 2(x + y); for the 64 x 48 used below the maxima are 252, 235 and 220, so
// no channel wraps. Red and green fix x and y, so all 3072 pixels differ, far more than a
// 256-entry palette holds.
TImage Gradient(int width, int height) {
  TImage image{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      image.Pixels.push_back(std::uint32_t(x * 4) << 16 | std::uint32_t(y * 5) << 8 | std::uint32_t((x + y) * 2));
  return image;
}

// Four solid quarters.
TImage Quarters(int width, int height) {
  static constexpr std::uint32_t kColours[] = {0x20C040, 0x3050E0, 0xF0F0A0, 0x101010};
  TImage image{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.Pixels.push_back(kColours[(y * 2 / height) * 2 + x * 2 / width]);
  return image;
}

// The one image the window procedure paints. TPictureWindow sets it and its destructor clears it,
// so only one picture window can live at a time.
const TImage* Painted = nullptr;

void PaintImage(HDC dc, const TImage& image) {
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = image.Width;
  // A negative height gives a top-down bitmap, matching TImage's row order; 32-bit BI_RGB reads
  // each little-endian uint32 as 0x00RRGGBB.
  info.bmiHeader.biHeight = -image.Height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  SetDIBitsToDevice(dc, 0, 0, image.Width, image.Height, 0, 0, 0, image.Height, image.Pixels.data(), &info,
                    DIB_RGB_COLORS);
}

// BeginPaint and EndPaint validate the region, so WM_PAINT stops repeating even when nothing is
// painted.
LRESULT CALLBACK PictureProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_PAINT) {
    PAINTSTRUCT paint;
    HDC dc = BeginPaint(window, &paint);
    if (Painted) PaintImage(dc, *Painted);
    EndPaint(window, &paint);
    return 0;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

// Only the four corners are probed. GetPixel gives 0x00BBGGRR, so the wanted 0x00RRGGBB value is
// rebuilt with RGB before comparing.
bool ScreenShows(const TImage& image, POINT at) {
  HDC screen = GetDC(nullptr);
  bool same = true;
  const POINT probes[] = {{0, 0}, {image.Width - 1, 0}, {0, image.Height - 1}, {image.Width - 1, image.Height - 1}};
  for (const POINT& p : probes) {
    const std::uint32_t want = image.Pixels[std::size_t(p.y) * image.Width + p.x];
    const COLORREF got = GetPixel(screen, at.x + p.x, at.y + p.y);
    same = same && got == RGB(want >> 16, (want >> 8) & 0xFF, want & 0xFF);
  }
  ReleaseDC(nullptr, screen);
  return same;
}

// A frameless window of ours showing the image at that screen position, on screen when made.
class TPictureWindow {
public:
  TPictureWindow(const TImage& image, POINT at) : image_(image) {
    // The static initializer registers the class once per process; later windows reuse the atom.
    static const ATOM kClass = [] {
      WNDCLASSA c{};
      c.lpfnWndProc = PictureProc;
      c.hInstance = GetModuleHandleA(nullptr);
      c.lpszClassName = "ScreenshotTestPicture";
      return RegisterClassA(&c);
    }();
    // Points at the member copy, so the caller's image may go away while the window lives.
    Painted = &image_;
    // A topmost frameless popup, so the window rectangle is exactly the picture at the given
    // screen point.
    window_ = CreateWindowExA(WS_EX_TOPMOST, MAKEINTATOM(kClass), "picture", WS_POPUP | WS_VISIBLE, at.x, at.y,
                              image.Width, image.Height, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    SetForegroundWindow(window_);
    UpdateWindow(window_);
    // The screen shows it once the display has the pixels: polled, not guessed.
    for (int i = 0; i < 500 && !ScreenShows(image_, at); ++i) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
      Sleep(10);
    }
    EXPECT_TRUE(ScreenShows(image_, at)) << "the window never reached the screen";
  }
  TPictureWindow(const TPictureWindow&) = delete;
  TPictureWindow& operator=(const TPictureWindow&) = delete;
  ~TPictureWindow() {
    DestroyWindow(window_);
    Painted = nullptr;
  }
  HWND Handle() const { return window_; }

private:
  TImage image_;
  HWND window_ = nullptr;
};

// One note line, e.g. "picture 100 80\n".
std::string Place(const char* key, LONG x, LONG y) {
  return std::string(key) + " " + std::to_string(x) + " " + std::to_string(y) + "\n";
}

// Captures, saves as name.png and notes the capture's size, where the picture lies in it and
// the expected pixels.
void Shoot(const std::string& name, const TScreenshotSource& source, const TImage& image, POINT at,
           const std::string& extra = "") {
  // The rectangle must be read while the capture is held; the note gives the picture's place
  // relative to the capture's top-left corner.
  CaptureScreenshot(source);
  const RECT area = ScreenshotRect();
  SaveScreenshotAsPNG(OutputFile(name + ".png"));
  ReleaseScreenshot();
  WritePpm(name + ".ppm", image);
  WriteNote(name + ".txt", Place("size", area.right - area.left, area.bottom - area.top) +
                               Place("picture", at.x - area.left, at.y - area.top) + extra);
}

}  // namespace

TEST(EScreenshot, EncoderFilesForThePeers) {
  // Palette index i is colour (i, 255 - i, 3i); the PPM is what the indices must decode to.
  TPalette palette{};
  // Blue 3i wraps modulo 256 above i = 85.
  for (int i = 0; i < 256; ++i) palette[i] = {std::uint8_t(i), std::uint8_t(255 - i), std::uint8_t(i * 3)};
  static constexpr struct {
    const char* name;
    int width, height, stride;
  } kCases[] = {{"enc_1x1", 1, 1, 4}, {"enc_5x3", 5, 3, 8}, {"enc_noise", 900, 700, 900}};
  for (const auto& c : kCases) {
    std::vector<std::uint8_t> indices(std::size_t(c.stride) * c.height);
    std::uint32_t seed = 12345;
    // A linear congruential step with a fixed seed; the index is bits 16 to 23 of each new seed,
    // which wraps modulo 2^32.
    for (auto& b : indices) b = std::uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    TImage image{c.width, c.height, {}};
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const TPaletteEntry& e = palette[indices[std::size_t(y) * c.stride + x]];
        image.Pixels.push_back(std::uint32_t(e.Red) << 16 | std::uint32_t(e.Green) << 8 | e.Blue);
      }
    const auto png = EncodePalettePng(c.width, c.height, indices.data(), c.stride, palette);
    ASSERT_FALSE(png.empty()) << c.name;
    std::ofstream(OutputFile(std::string(c.name) + ".png"), std::ios::binary)
        .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
    WritePpm(std::string(c.name) + ".ppm", image);
    // "exact" marks files whose pixels must match the PPM exactly; without it the checker allows
    // the palette's error, as the cursor shot does.
    WriteNote(std::string(c.name) + ".txt", Place("size", c.width, c.height) + Place("picture", 0, 0) + "exact\n");
  }
}

TEST(EScreenshot, ProgramAreaWithManyColoursIsTheScreenNearestToThePalette) {
  const TImage image = Gradient(64, 48);
  const POINT at{100, 80};
  TPictureWindow window(image, at);
  Shoot("shot_gradient", {}, image, at);
  // The whole monitor that holds our window.
  const RECT area = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  CaptureScreenshot({});
  const RECT captured = ScreenshotRect();
  EXPECT_TRUE(EqualRect(&area, &captured));
  ReleaseScreenshot();
}

TEST(EScreenshot, FocusWindowIsFramedInRedOutsideItsRectangle) {
  const TImage image = Quarters(120, 90);
  const POINT at{300, 200};
  TPictureWindow window(image, at);
  TScreenshotSource source;
  source.FocusWindow = window.Handle();
  Shoot("shot_frame", source, image, at, "exact\nframe\n");
}

TEST(EScreenshot, CursorIsDrawnLessItsHotSpot) {
  const TImage image = Quarters(120, 90);
  const POINT at{300, 200};
  TPictureWindow window(image, at);
  TScreenshotSource source;
  source.Cursor = LoadCursorA(nullptr, MAKEINTRESOURCEA(32512));  // the arrow
  source.CursorPos = {at.x + 20, at.y + 15};
  ICONINFO info{};
  // GetIconInfo hands back bitmaps the caller must delete; only the hot spot is needed, and a
  // monochrome cursor has no colour bitmap.
  ASSERT_TRUE(GetIconInfo(source.Cursor, &info));
  DeleteObject(info.hbmMask);
  if (info.hbmColor) DeleteObject(info.hbmColor);
  // The arrow's shaded edges add colours: the picture is compared within the palette's error,
  // and the 32 x 32 cell from the hot spot must hold the arrow's black.
  const LONG left = source.CursorPos.x - LONG(info.xHotspot) - at.x;
  const LONG top = source.CursorPos.y - LONG(info.yHotspot) - at.y;
  Shoot("shot_cursor", source, image, at, Place("cursor", left, top));
}

TEST(EScreenshot, ForegroundOnlyTakesOurForegroundWindowFromItsOrigin) {
  const TImage image = Quarters(50, 30);  // a width that is no multiple of 4
  const POINT at{500, 400};
  TPictureWindow window(image, at);
  // ForegroundOnly takes the foreground window, so ours must hold the foreground.
  ASSERT_EQ(GetForegroundWindow(), window.Handle());
  TScreenshotSource source;
  source.ForegroundOnly = true;
  Shoot("shot_foreground", source, image, at, "exact\n");
  CaptureScreenshot(source);
  // The capture must be exactly the window's rectangle.
  const RECT expected = {at.x, at.y, at.x + 50, at.y + 30}, captured = ScreenshotRect();
  EXPECT_TRUE(EqualRect(&expected, &captured));
  ReleaseScreenshot();
}

TEST(EScreenshot, ForegroundWindowOfAnotherProgramIsReplacedByOurs) {
  const TImage image = Quarters(40, 40);
  TPictureWindow window(image, {600, 100});
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  char command[] = "notepad.exe";
  ASSERT_TRUE(CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process));
  WaitForInputIdle(process.hProcess, 10000);
  HWND other = nullptr;
  // Polls up to 5 s for Notepad's window; the comma expression sleeps after each failed search.
  for (int i = 0; i < 500 && !other; ++i, Sleep(10)) other = FindWindowA("Notepad", nullptr);
  ASSERT_NE(other, nullptr);
  // The switch may be delayed or refused, hence the poll and a non-fatal check.
  SetForegroundWindow(other);
  for (int i = 0; i < 500 && GetForegroundWindow() != other; ++i) Sleep(10);
  EXPECT_EQ(GetForegroundWindow(), other);
  TScreenshotSource source;
  source.ForegroundOnly = true;
  CaptureScreenshot(source);
  const RECT captured = ScreenshotRect(), screen = {0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  ReleaseScreenshot();
  // Ends Notepad and closes both handles CreateProcess returned before the final comparison.
  TerminateProcess(process.hProcess, 0);
  WaitForSingleObject(process.hProcess, 10000);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  // Our windows' monitor, as without the option, not the other program's window.
  EXPECT_TRUE(EqualRect(&captured, &screen));
}

TEST(EScreenshot, ZeroWidthForegroundWindowGivesOnePixelWideImage) {
  const TImage image = Quarters(1, 20);
  const POINT at{700, 300};
  TPictureWindow window(image, at);
  // Shrinks the window to zero width after it is shown; the capture must still be one pixel wide.
  SetWindowPos(window.Handle(), nullptr, 0, 0, 0, 20, SWP_NOMOVE | SWP_NOZORDER);
  RECT rect;
  GetWindowRect(window.Handle(), &rect);
  ASSERT_EQ(rect.right, rect.left);
  ASSERT_EQ(GetForegroundWindow(), window.Handle());
  TScreenshotSource source;
  source.ForegroundOnly = true;
  CaptureScreenshot(source);
  const RECT captured = ScreenshotRect();
  EXPECT_EQ(captured.right - captured.left, 1);
  EXPECT_EQ(captured.bottom - captured.top, 20);
  SaveScreenshotAsPNG(OutputFile("shot_zero_width.png"));
  ReleaseScreenshot();
  // Only the size is noted: no picture and no PPM for this shot.
  WriteNote("shot_zero_width.txt", Place("size", 1, 20));
}

// Run by crash_screenshot_palette under an 8-bit screen, where the capture takes the system
// palette; colours of the palette's fixed entries show exactly.
TEST(EScreenshotPalette, FixedColoursThroughThePaletteDevice) {
  HDC screen = GetDC(nullptr);
  // RC_PALETTE in RASTERCAPS marks a palette-based display.
  const bool palette = (GetDeviceCaps(screen, RASTERCAPS) & RC_PALETTE) != 0;
  ReleaseDC(nullptr, screen);
  if (!palette) GTEST_SKIP() << "needs an 8-bit screen";
  static constexpr std::uint32_t kFixed[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF};
  TImage image{64, 40, {}};
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 64; ++x) image.Pixels.push_back(kFixed[(y / 20) * 2 + x / 32]);
  const POINT at{200, 150};
  TPictureWindow window(image, at);
  Shoot("palette_fixed", {}, image, at, "exact\n");
}

TEST(EScreenshot, NoNameOrAnUnwritableFileWritesNothingAndRaisesNothing) {
  const TImage image = Quarters(8, 8);
  TPictureWindow window(image, {10, 10});
  CaptureScreenshot({});
  // An empty name must not throw.
  EXPECT_NO_THROW(SaveScreenshotAsPNG(""));
  const std::string unwritable = OutputFile("no such folder\\Screenshot.png");
  EXPECT_NO_THROW(SaveScreenshotAsPNG(unwritable));
  EXPECT_EQ(GetFileAttributesA(unwritable.c_str()), INVALID_FILE_ATTRIBUTES);
  ReleaseScreenshot();
  // Nothing captured: nothing saved.
  const std::string late = OutputFile("after_release.png");
  // Deleted first so a file left by an earlier run cannot satisfy the check; saving after the
  // release must write nothing.
  DeleteFileA(late.c_str());
  SaveScreenshotAsPNG(late);
  EXPECT_EQ(GetFileAttributesA(late.c_str()), INVALID_FILE_ATTRIBUTES);
}
