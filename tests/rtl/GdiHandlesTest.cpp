/*
 * Tests the scoped GDI owners. Each owner deletes its object when it leaves scope, and the
 * image-list owner also takes the list's bitmap with it. TSelectObject selects an object into a
 * device context and puts the previous one back at scope end, so the owner can then delete its
 * own. GetObjectType on the raw handle tells whether GDI still knows the object.
 */
#include "rtl/GdiHandles.h"

#include <gtest/gtest.h>

// GetObjectType answers 0 for a handle that GDI no longer knows.
TEST(GdiHandles, EachOwnerDeletesItsObject) {
  // Each row makes an object and a function whose owner lives only for the function's body.
  static const struct {
    const char* kind;
    DWORD type;
    HGDIOBJ (*make)();
    void (*ownForAScope)(HGDIOBJ);
  } kCases[] = {
      {"brush", OBJ_BRUSH, [] { return HGDIOBJ(CreateSolidBrush(RGB(10, 20, 30))); },
       [](HGDIOBJ h) { TBrushHandle owner(static_cast<HBRUSH>(h)); }},
      {"font", OBJ_FONT,
       [] {
         return HGDIOBJ(CreateFontA(-12, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                                    CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH, "Tahoma"));
       },
       [](HGDIOBJ h) { TFontHandle owner(static_cast<HFONT>(h)); }},
      {"bitmap", OBJ_BITMAP, [] { return HGDIOBJ(CreateBitmap(8, 8, 1, 32, nullptr)); },
       [](HGDIOBJ h) { TBitmapHandle owner(static_cast<HBITMAP>(h)); }},
  };
  for (const auto& c : kCases) {
    const HGDIOBJ object = c.make();
    ASSERT_EQ(GetObjectType(object), c.type) << c.kind;
    // The owner is gone when this returns, so the handle must be deleted.
    c.ownForAScope(object);
    EXPECT_EQ(GetObjectType(object), 0u) << c.kind;
  }
}

TEST(GdiHandles, ImageListOwnerDestroysTheListWithItsBitmaps) {
  HBITMAP images = nullptr;
  {
    TImageListHandle list(ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 1, 1));
    ASSERT_TRUE(list);
    const TBitmapHandle picture(CreateBitmap(16, 16, 1, 32, nullptr));
    // The first image gets index 0. ImageList_Add copies the picture, so the bitmap read back
    // through IMAGEINFO belongs to the list.
    ASSERT_EQ(ImageList_Add(list.Get(), picture.Get(), nullptr), 0);
    IMAGEINFO info{};
    ASSERT_TRUE(ImageList_GetImageInfo(list.Get(), 0, &info));
    images = info.hbmImage;
    ASSERT_EQ(GetObjectType(images), static_cast<DWORD>(OBJ_BITMAP));
  }
  // The list's own bitmap went with the list.
  EXPECT_EQ(GetObjectType(images), 0u);
}

// The owner of a selected object can only delete it once the device context lets it go.
TEST(GdiHandles, SelectionEndsWithItsScope) {
  const HDC dc = CreateCompatibleDC(nullptr);
  ASSERT_NE(dc, nullptr);
  // The context's starting brush, which the selection must restore.
  const HGDIOBJ before = GetCurrentObject(dc, OBJ_BRUSH);
  HGDIOBJ brush = nullptr;
  {
    TBrushHandle owner(CreateSolidBrush(RGB(1, 2, 3)));
    brush = owner.Get();
    {
      const TSelectObject selected(dc, owner.Get());
      EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), brush);
    }
    // Leaving the selection's scope restores the starting brush.
    EXPECT_EQ(GetCurrentObject(dc, OBJ_BRUSH), before);
  }
  // Deselected first, the brush could then be deleted by its owner.
  EXPECT_EQ(GetObjectType(brush), 0u);
  DeleteDC(dc);
}
