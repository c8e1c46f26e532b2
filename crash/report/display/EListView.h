#pragma once
// The owner-drawn report list of the detail pages: rows drawn by us, header rows as collapsible
// groups with a plus/minus sign, and a small image per row by module kind.
#include <windows.h>

// After <windows.h>, which it needs.
#include <commctrl.h>

#include <memory>
#include <string>
#include <vector>

#include "rtl/GdiHandles.h"

struct TListViewItemRec {
  HWND ListWindow = nullptr;
  std::vector<std::string> Columns;
  int Image = -1;
  int Indented = 0;
  int ColourCode = 0;
  bool Header = false;
  bool Expanded = true;
  bool Separator = false;
  bool Visible = true;
  std::string HeaderText;
  TListViewItemRec* Previous = nullptr;
};

// Images of the rows.
enum : int { kImageLibrary = 0, kImagePackage = 1, kImageProgram = 2, kImageSource = 3 };

class TListViewItems {
public:
  explicit TListViewItems(HWND list);
  ~TListViewItems();
  TListViewItems(const TListViewItems&) = delete;
  TListViewItems& operator=(const TListViewItems&) = delete;

  void AddRow(const std::vector<std::string>& cells, const std::string& headerText, bool isHeader, int colourCode,
              int image);
  void InsertRowIntoControl(TListViewItemRec* row, int position);
  void RemoveRowFromControl(int position);
  void RepaintRows(int first, int last);
  void SetListRedraw(bool on);
  // Toggles the group of control row `row` when it is a header (with signOnly, only when the
  // point, in list coordinates, lies on its sign).
  void ToggleGroupAt(int row, POINT point, bool signOnly);
  bool DrawRow(const DRAWITEMSTRUCT& item);
  void DeleteRow(int index);
  void ClearRows();
  int Count() const { return static_cast<int>(rows_.size()); }
  TListViewItemRec* RowAt(int index) const { return rows_.at(static_cast<std::size_t>(index)).get(); }
  TListViewItemRec* RowOfControlItem(int row) const;
  int IndentStep() const { return indentStep_; }

private:
  void PrepareMetrics();
  int ControlIndexOf(const TListViewItemRec* row) const;

  HWND list_;
  TListViewItemRec* lastItem_ = nullptr;
  TFontHandle boldFont_;
  std::string indentText_;
  int indentStep_ = 0;
  int level_ = 0;
  int columnCount_ = -1;
  std::vector<int> alignments_;
  TBitmapHandle bitmaps_[4];
  TBitmapHandle plus_, minus_;
  TImageListHandle images_;
  TBrushHandle selected_, unselected_, focusFrame_, otherFrame_, band_, line_;
  std::vector<std::unique_ptr<TListViewItemRec>> rows_;
};

// Draws a bitmap with the colour of its top-left pixel left out.
void DrawTransparentBitmap(HDC dc, HBITMAP bitmap, int x, int y, int width, int height);
// The module this code is linked into: where the dialogs' resources are.
HINSTANCE DialogResourceModule();
