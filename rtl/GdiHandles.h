#pragma once
// Owners of GDI objects and image lists, for the GUI layer's controls and for the crash
// facility's raw dialogs alike; all of them are NULL when absent.
#include <windows.h>
#include <commctrl.h>

#include "rtl/Handles.h"

template <typename H>
struct TGdiObjectTraits {
  using Type = H;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { DeleteObject(h); }
};
struct TImageListTraits {
  using Type = HIMAGELIST;
  static Type Invalid() { return nullptr; }
  static void Close(Type h) { ImageList_Destroy(h); }
};

using TBrushHandle = TOwnedHandle<TGdiObjectTraits<HBRUSH>>;
using TFontHandle = TOwnedHandle<TGdiObjectTraits<HFONT>>;
using TBitmapHandle = TOwnedHandle<TGdiObjectTraits<HBITMAP>>;
// ImageList_Create results; destroying the list frees the bitmaps it holds.
using TImageListHandle = TOwnedHandle<TImageListTraits>;

// Selects an object into a device context for one scope: the object selected before comes
// back, so the owner of the selected one can delete it afterwards.
class TSelectObject {
public:
  TSelectObject(HDC dc, HGDIOBJ object) : dc_(dc), old_(SelectObject(dc, object)) {}
  TSelectObject(const TSelectObject&) = delete;
  TSelectObject& operator=(const TSelectObject&) = delete;
  ~TSelectObject() { SelectObject(dc_, old_); }

private:
  HDC dc_;
  HGDIOBJ old_;
};
