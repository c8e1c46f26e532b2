/*
 * Converts TColor values to GDI COLORREFs, looks up colour names used by form descriptions, and
 * creates TFont's GDI font when first asked for.
 */
#include "ui/Graphics.h"


// clWindow goes to GetSysColor(COLOR_WINDOW), while clNavy, 0x800000, passes through masked to 24
// bits.
COLORREF ColorToRGB(TColor color) {
  if (color & clSystem) return GetSysColor(static_cast<int>(color & 0xFF));
  return color & 0xFFFFFF;
}

// Linear lookup; a name not in the table leaves color untouched and returns false.
bool ColorFromName(const std::string& name, TColor& color) {
  static constexpr struct {
    const char* name;
    TColor color;
  } kNames[] = {
      {"clBlack", clBlack},         {"clWhite", clWhite},
      {"clRed", clRed},             {"clGray", clGray},
      {"clNavy", clNavy},           {"clWindow", clWindow},
      {"clWindowText", clWindowText}, {"clBtnFace", clBtnFace},
      {"clBtnShadow", clBtnShadow}, {"clGrayText", clGrayText},
  };
  for (const auto& known : kNames) {
    if (name == known.name) {
      color = known.color;
      return true;
    }
  }
  return false;
}

HFONT TFont::Handle() const {
  if (!handle_.Get()) {
    HDC screen = GetDC(nullptr);
    // Points become a negative pixel height, which asks for the character height: 8 points at 96
    // dpi gives -MulDiv(8,96,72) = -11. The handle is cached in the mutable handle_ until a setter
    // resets it.
    const int height = -MulDiv(size_, GetDeviceCaps(screen, LOGPIXELSY), 72);
    ReleaseDC(nullptr, screen);
    handle_.Reset(CreateFontA(height, 0, 0, 0, (style_ & fsBold) ? FW_BOLD : FW_NORMAL,
                              (style_ & fsItalic) != 0, (style_ & fsUnderline) != 0,
                              (style_ & fsStrikeOut) != 0, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                              CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE,
                              name_.c_str()));
  }
  return handle_.Get();
}
