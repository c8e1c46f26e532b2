#pragma once
// Colours and fonts of the controls.
#include <windows.h>

#include <cstdint>
#include <string>
#include <utility>

#include "rtl/GdiHandles.h"

// A colour as $BBGGRR, or a system colour (bit 31 set, low byte the COLOR_ index).
using TColor = std::uint32_t;

constexpr TColor clBlack = 0x000000;
constexpr TColor clWhite = 0xFFFFFF;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clGray = 0x808080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clSystem = 0x80000000;
constexpr TColor clWindow = clSystem | COLOR_WINDOW;
constexpr TColor clWindowText = clSystem | COLOR_WINDOWTEXT;
constexpr TColor clBtnFace = clSystem | COLOR_BTNFACE;
constexpr TColor clBtnShadow = clSystem | COLOR_BTNSHADOW;
constexpr TColor clGrayText = clSystem | COLOR_GRAYTEXT;
constexpr TColor clHighlight = clSystem | COLOR_HIGHLIGHT;
constexpr TColor clHighlightText = clSystem | COLOR_HIGHLIGHTTEXT;

COLORREF ColorToRGB(TColor color);
// Known colour names of the form description ("clWindow", "clRed", ...); false if unknown.
bool ColorFromName(const std::string& name, TColor& color);

enum TFontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// A font description; the GDI font is made when first asked for and remade after a change.
class TFont {
public:
  TFont() = default;
  TFont(const TFont& other) : name_(other.name_), size_(other.size_), style_(other.style_), color_(other.color_) {}
  TFont& operator=(const TFont& other) {
    name_ = other.name_;
    size_ = other.size_;
    style_ = other.style_;
    color_ = other.color_;
    handle_.Reset();
    return *this;
  }

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); handle_.Reset(); }
  int Size() const { return size_; }  // points
  void SetSize(int size) { size_ = size; handle_.Reset(); }
  unsigned Style() const { return style_; }  // TFontStyle bits
  void SetStyle(unsigned style) { style_ = style; handle_.Reset(); }
  TColor Color() const { return color_; }
  void SetColor(TColor color) { color_ = color; }

  HFONT Handle() const;

private:
  std::string name_ = "Tahoma";
  int size_ = 8;
  unsigned style_ = 0;
  TColor color_ = clWindowText;
  mutable TFontHandle handle_;
};
