/*
 * Keeps the rows of an owner-drawn report list as records owned by TListViewItems, while the list
 * control holds items whose lParam points at those records, so drawing and clicks can find them.
 * AddRow appends a record and inserts it at the end of the control; the first call reads the
 * columns, their alignments and the indent width. A header row opens a group that runs to the next
 * separator row, and ToggleGroupAt inserts or removes that group's items in the control while the
 * records stay in rows_. DrawRow paints each item from its record, and DeleteRow removes the
 * control item before the record is freed.
 */
#include "crash/report/display/EListView.h"

#include <algorithm>

namespace {

// Width and height of the plus/minus picture that DrawRow copies, and that ToggleGroupAt's hit
// test matches.
constexpr int kSignSize = 13;
// PrepareMetrics adds blanks until the indent text is at least this many pixels wide.
constexpr int kIndentPixels = 14;
// A font whose blank is zero pixels wide must not grow the indent for ever.
constexpr int kIndentBlanksMax = 14;

HBITMAP LoadNamedBitmap(const char* name) { return LoadBitmapA(DialogResourceModule(), name); }

}  // namespace

// Asking for the module that holds this function's own address gives the module this code is
// linked into; with an unchanged reference count, nothing has to be freed.
HINSTANCE DialogResourceModule() {
  HMODULE module = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCSTR>(&DialogResourceModule), &module);
  return module;
}

void DrawTransparentBitmap(HDC dc, HBITMAP bitmap, int x, int y, int width, int height) {
  HDC source = CreateCompatibleDC(dc);
  HDC mask = CreateCompatibleDC(dc);
  HBITMAP maskBitmap = CreateBitmap(width, height, 1, 1, nullptr);
  HGDIOBJ oldSource = SelectObject(source, bitmap);
  HGDIOBJ oldMask = SelectObject(mask, maskBitmap);
  // The mask: 1 where the picture has its top-left pixel's colour.
  const COLORREF oldBack = SetBkColor(source, GetPixel(source, 0, 0));
  // Copying a colour picture to a one-bit bitmap sets the bits that match the source's background
  // colour, which is the top-left pixel here, and clears all others.
  BitBlt(mask, 0, 0, width, height, source, 0, 0, SRCCOPY);
  SetBkColor(source, oldBack);
  // When the one-bit mask is copied into a colour DC, set bits take the background colour (white)
  // and clear bits take the text colour (black), which is why both are set first.
  const COLORREF oldDcBack = SetBkColor(dc, RGB(255, 255, 255));
  const COLORREF oldDcText = SetTextColor(dc, RGB(0, 0, 0));
  // Screen AND mask keeps the background where the picture is transparent ...
  BitBlt(dc, x, y, width, height, mask, 0, 0, SRCAND);
  // ... and the picture with its transparent part black is ORed in.
  HDC masked = CreateCompatibleDC(dc);
  HBITMAP maskedBitmap = CreateCompatibleBitmap(dc, width, height);
  HGDIOBJ oldMasked = SelectObject(masked, maskedBitmap);
  BitBlt(masked, 0, 0, width, height, source, 0, 0, SRCCOPY);
  // Here set mask bits become black and clear bits white, so ANDing blacks out the transparent
  // part and keeps the picture as it is.
  SetBkColor(masked, RGB(0, 0, 0));
  SetTextColor(masked, RGB(255, 255, 255));
  BitBlt(masked, 0, 0, width, height, mask, 0, 0, SRCAND);
  // OR adds the picture over the black hole the first AND left, and leaves the background
  // untouched where the copy is black.
  BitBlt(dc, x, y, width, height, masked, 0, 0, SRCPAINT);
  SetBkColor(dc, oldDcBack);
  SetTextColor(dc, oldDcText);
  // Each bitmap is deselected from its DC before it is deleted, and the DCs are deleted last.
  SelectObject(masked, oldMasked);
  DeleteObject(maskedBitmap);
  DeleteDC(masked);
  SelectObject(mask, oldMask);
  SelectObject(source, oldSource);
  DeleteObject(maskBitmap);
  DeleteDC(mask);
  DeleteDC(source);
}

// The four bitmaps are loaded in the order of kImageLibrary to kImageSource, so an image index
// from the row enum picks the matching picture.
TListViewItems::TListViewItems(HWND list) : list_(list) {
  const char* names[4] = {"VD_DLL", "VD_BPL", "VD_VCL", "VD_PAS"};
  for (int i = 0; i < 4; ++i) bitmaps_[i].Reset(LoadNamedBitmap(names[i]));
  plus_.Reset(LoadNamedBitmap("VD_PLUS"));
  minus_.Reset(LoadNamedBitmap("VD_MINUS"));
  // 16×16 images; magenta in the bitmaps is masked out when they are added.
  images_.Reset(ImageList_Create(16, 16, ILC_COLOR24 | ILC_MASK, 4, 4));
  for (auto& bitmap : bitmaps_) ImageList_AddMasked(images_.Get(), bitmap.Get(), RGB(255, 0, 255));
  SendMessageA(list_, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(images_.Get()));
  selected_.Reset(CreateSolidBrush(RGB(204, 218, 241)));
  unselected_.Reset(CreateSolidBrush(RGB(255, 255, 255)));
  focusFrame_.Reset(CreateSolidBrush(RGB(49, 106, 197)));
  otherFrame_.Reset(CreateSolidBrush(RGB(152, 181, 226)));
  band_.Reset(CreateSolidBrush(RGB(123, 164, 224)));
  line_.Reset(CreateSolidBrush(RGB(206, 203, 194)));
}

TListViewItems::~TListViewItems() {
  // The control lets go of the image list before it is destroyed: it must not free it again.
  if (IsWindow(list_)) {
    SendMessageA(list_, LVM_SETIMAGELIST, LVSIL_SMALL, 0);
    // Every control item points at a record that rows_.clear() frees, so the items go first.
    SendMessageA(list_, LVM_DELETEALLITEMS, 0, 0);
  }
  rows_.clear();
}

void TListViewItems::PrepareMetrics() {
  HWND header = reinterpret_cast<HWND>(SendMessageA(list_, LVM_GETHEADER, 0, 0));
  // At least one column, even when the header reports none, so Columns[0] and alignments_[0]
  // always exist.
  columnCount_ = std::max(1, static_cast<int>(SendMessageA(header, HDM_GETITEMCOUNT, 0, 0)));
  alignments_.assign(static_cast<std::size_t>(columnCount_), 0);
  for (int i = 0; i < columnCount_; ++i) {
    LVCOLUMNA column{};
    column.mask = LVCF_FMT;
    SendMessageA(list_, LVM_GETCOLUMNA, i, reinterpret_cast<LPARAM>(&column));
    const int format = column.fmt & LVCFMT_JUSTIFYMASK;
    // Stored as 0 = left, 1 = centre, 2 = right, which DrawRow turns back into DT_ flags.
    alignments_[static_cast<std::size_t>(i)] = format == LVCFMT_RIGHT ? 2 : format == LVCFMT_CENTER ? 1 : 0;
  }
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(list_, WM_GETFONT, 0, 0));
  HDC dc = GetDC(list_);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  indentText_.clear();
  // Example: blanks 4 pixels wide give 4 blanks (16 ≥ 14), so indentStep_ is 16; blanks 0 pixels
  // wide stop after 14 blanks, and indentStep_ falls back to 14.
  for (int blanks = 0; blanks < kIndentBlanksMax && size.cx < kIndentPixels; ++blanks) {
    indentText_ += ' ';
    GetTextExtentPoint32A(dc, indentText_.c_str(), static_cast<int>(indentText_.size()), &size);
  }
  indentStep_ = std::max(static_cast<int>(size.cx), kIndentPixels);
  SelectObject(dc, old);
  ReleaseDC(list_, dc);
  LOGFONTA logFont{};
  // The bold header font is copied from the list's font, or from the default GUI font when
  // WM_GETFONT returns none.
  GetObjectA(font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT), sizeof logFont, &logFont);
  logFont.lfWeight = FW_BOLD;
  boldFont_.Reset(CreateFontIndirectA(&logFont));
}

void TListViewItems::AddRow(const std::vector<std::string>& cells, const std::string& headerText, bool isHeader,
                            int colourCode, int image) {
  // columnCount_ starts at -1, so the metrics are read once, on the first row added.
  if (columnCount_ < 0) PrepareMetrics();
  auto row = std::make_unique<TListViewItemRec>();
  row->ListWindow = list_;
  row->Columns = cells;
  // Padded to at least the column count, so every column has a cell and Columns[0] exists even for
  // an empty cells list.
  row->Columns.resize(static_cast<std::size_t>(std::max<int>(columnCount_, static_cast<int>(cells.size()))));
  row->Image = image;
  row->Header = isHeader;
  row->ColourCode = colourCode;
  std::string joined;
  for (const std::string& cell : cells) joined += cell;
  // A separator is a non-header row whose cells hold nothing but blanks, tabs or line breaks.
  row->Separator = !isHeader && joined.find_first_not_of(" \t\r\n") == std::string::npos;
  // level_ counts headers since the last separator; ordinary rows after the second one are
  // indented. Example: header, row (level 1, plain), header, row (level 2, indented), blank row
  // (level back to 0).
  if (isHeader) ++level_;
  if (row->Separator) level_ = 0;
  if (!row->Separator && level_ >= 2 && !isHeader) {
    row->Columns[0] = indentText_ + row->Columns[0];
    row->Indented = 1;
  }
  row->HeaderText = headerText;
  row->Previous = lastItem_;
  // Previous links each row to the last non-separator row before it; a separator row breaks the
  // chain.
  lastItem_ = row->Separator ? nullptr : row.get();
  rows_.push_back(std::move(row));
  InsertRowIntoControl(rows_.back().get(), -1);
}

void TListViewItems::InsertRowIntoControl(TListViewItemRec* row, int position) {
  LVITEMA item{};
  item.mask = LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM;
  // A negative position means append: the current item count is the index just past the last item.
  item.iItem = position < 0 ? static_cast<int>(SendMessageA(list_, LVM_GETITEMCOUNT, 0, 0)) : position;
  item.pszText = const_cast<char*>(row->Header ? row->HeaderText.c_str() : row->Columns[0].c_str());
  item.iImage = row->Image;
  // The record must outlive the control item, because DrawRow and RowOfControlItem read it through
  // this pointer.
  item.lParam = reinterpret_cast<LPARAM>(row);
  const int index = static_cast<int>(SendMessageA(list_, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
  for (std::size_t column = 1; column < row->Columns.size(); ++column) {
    LVITEMA sub{};
    sub.iSubItem = static_cast<int>(column);
    sub.pszText = const_cast<char*>(row->Columns[column].c_str());
    SendMessageA(list_, LVM_SETITEMTEXTA, index, reinterpret_cast<LPARAM>(&sub));
  }
}

void TListViewItems::RemoveRowFromControl(int position) { SendMessageA(list_, LVM_DELETEITEM, position, 0); }

void TListViewItems::RepaintRows(int first, int last) { SendMessageA(list_, LVM_REDRAWITEMS, first, last); }

void TListViewItems::SetListRedraw(bool on) { SendMessageA(list_, WM_SETREDRAW, on ? TRUE : FALSE, 0); }

TListViewItemRec* TListViewItems::RowOfControlItem(int row) const {
  LVITEMA item{};
  item.mask = LVIF_PARAM;
  item.iItem = row;
  // Null when the control has no item at that index.
  if (!SendMessageA(list_, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item))) return nullptr;
  return reinterpret_cast<TListViewItemRec*>(item.lParam);
}

int TListViewItems::ControlIndexOf(const TListViewItemRec* row) const {
  LVFINDINFOA find{};
  find.flags = LVFI_PARAM;
  find.lParam = reinterpret_cast<LPARAM>(row);
  // Searching from -1 covers every item; the result is -1 when the record is not in the control,
  // as for a hidden row.
  return static_cast<int>(SendMessageA(list_, LVM_FINDITEMA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&find)));
}

void TListViewItems::ToggleGroupAt(int row, POINT point, bool signOnly) {
  TListViewItemRec* header = RowOfControlItem(row);
  if (!header || !header->Header) return;
  RECT bounds{};
  // LVM_GETITEMRECT reads which rectangle to return from the left field.
  bounds.left = LVIR_BOUNDS;
  SendMessageA(list_, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&bounds));
  if (signOnly) {
    // The sign is drawn where the header's shift puts it; the click has to hit what is drawn.
    const int s = header->ColourCode == 0 ? indentStep_ : 0;
    const int x = point.x - bounds.left, y = point.y - bounds.top;
    // The sign is copied to x = shift+1 through shift+13, and the test accepts a slightly smaller
    // square. Example: with indentStep_ 16 and ColourCode 0, x offsets 18 to 28 and y offsets 2 to
    // 12 toggle.
    if (x < s + 2 || x > s + 12 || y < 2 || y > 12) return;
  }
  header->Expanded = !header->Expanded;
  // Redraw stays off while several items are inserted or removed, and comes back on before the
  // repaint.
  SetListRedraw(false);
  auto it = std::find_if(rows_.begin(), rows_.end(), [&](const auto& r) { return r.get() == header; });
  // shown is the control index of the last shown row, so each row that reappears goes just below
  // the one before it.
  int shown = row;
  // The group is every record after the header up to the next separator, inner headers and their
  // rows included.
  for (++it; it != rows_.end() && !(*it)->Separator; ++it) {
    TListViewItemRec* member = it->get();
    const bool wasVisible = member->Visible;
    member->Visible = header->Expanded;
    if (member->Visible && !wasVisible) {
      InsertRowIntoControl(member, ++shown);
      // A collapsed inner group keeps its own rows hidden.
      if (member->Header && !member->Expanded) break;
    } else if (!member->Visible && wasVisible) {
      RemoveRowFromControl(ControlIndexOf(member));
    }
  }
  SetListRedraw(true);
  // The header's sign changes, so that item is redrawn, and the rows below it have moved, so the
  // whole list is invalidated.
  RepaintRows(row, row);
  InvalidateRect(list_, nullptr, TRUE);
}

bool TListViewItems::DrawRow(const DRAWITEMSTRUCT& item) {
  auto* row = reinterpret_cast<TListViewItemRec*>(item.itemData);
  // An item without a record is still reported as drawn.
  if (!row) return true;
  HDC dc = item.hDC;
  // The DC is the control's for this paint only: its mode is set at every draw.
  SetBkMode(dc, TRANSPARENT);
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  const RECT& r = item.rcItem;
  const int indent = row->Indented ? indentStep_ : 0;
  // Headers with ColourCode 0 are shifted right by one indent step, and ToggleGroupAt's hit test
  // uses the same shift.
  const int shift = row->Header && row->ColourCode == 0 ? indentStep_ : 0;
  RECT fill{r.left + indent + 2 + shift, r.top, r.right, r.bottom};
  FillRect(dc, &fill, selected ? selected_.Get() : unselected_.Get());
  HGDIOBJ oldFont = nullptr;
  if (row->Header) {
    // Header text is navy for code 1, dark red for code 3, grey for any other code.
    const COLORREF colour = row->ColourCode == 1   ? RGB(0, 0, 128)
                            : row->ColourCode == 3 ? RGB(128, 0, 0)
                                                   : RGB(96, 96, 96);
    SetTextColor(dc, colour);
    RECT band{r.left + shift, r.bottom - 2, r.right, r.bottom};
    FillRect(dc, &band, band_.Get());
    oldFont = SelectObject(dc, boldFont_.Get());
    // The text starts 15 pixels past the shift to clear the 13-pixel sign drawn at shift+1.
    RECT text{r.left + shift + 15, r.top - 1, r.right, r.bottom - 1};
    DrawTextA(dc, row->HeaderText.c_str(), -1, &text, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
    SelectObject(dc, oldFont);
    HDC memory = CreateCompatibleDC(dc);
    // Minus for an expanded group, plus for a collapsed one.
    HGDIOBJ oldBitmap = SelectObject(memory, row->Expanded ? minus_.Get() : plus_.Get());
    BitBlt(dc, r.left + shift + 1, r.top + 1, kSignSize, kSignSize, memory, 0, 0, SRCCOPY);
    SelectObject(memory, oldBitmap);
    DeleteDC(memory);
  } else {
    if (row->Image >= 0) ImageList_Draw(images_.Get(), row->Image, dc, r.left + indent + 2, r.top, ILD_TRANSPARENT);
    if (!row->Separator) {
      RECT line{r.left + indent + 2, r.bottom - 1, r.right, r.bottom};
      FillRect(dc, &line, line_.Get());
    }
    SetTextColor(dc, RGB(0, 0, 0));
    int left = r.left;
    for (int column = 0; column < columnCount_ && column < static_cast<int>(row->Columns.size()); ++column) {
      const int width = static_cast<int>(SendMessageA(list_, LVM_GETCOLUMNWIDTH, column, 0));
      // Cells follow each other by the running total of column widths. Example: column 0 100 wide
      // puts its text from 20 to 98, past the 16-pixel image; column 1 80 wide gets 106 to 174.
      RECT text{left + (column == 0 ? 20 : 6), r.top, left + width - (column == 0 ? 2 : 6), r.bottom};
      std::string cell = row->Columns[static_cast<std::size_t>(column)];
      if (column == 0 && row->Indented) {
        // The indent is drawn as space before the image, not as text.
        cell = cell.substr(std::min(cell.size(), indentText_.size()));
        text.left += indent;
      }
      const int align = alignments_[static_cast<std::size_t>(column)];
      DrawTextA(dc, cell.c_str(), -1, &text,
                DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX |
                    (align == 2   ? DT_RIGHT
                     : align == 1 ? DT_CENTER
                                  : DT_LEFT));
      left += width;
    }
  }
  if (item.itemState & ODS_FOCUS) {
    RECT frame{r.left + indent + 2, r.top, r.right, r.bottom};
    // Dark blue when the row is selected and the list has focus, lighter blue otherwise.
    FrameRect(dc, &frame, selected && GetFocus() == list_ ? focusFrame_.Get() : otherFrame_.Get());
  }
  return true;
}

void TListViewItems::DeleteRow(int index) {
  // index counts records in rows_, not control items; at() throws std::out_of_range for a bad
  // index.
  TListViewItemRec* row = RowAt(index);
  // The control's item points at the record: it goes first.
  if (row->Visible) {
    const int position = ControlIndexOf(row);
    if (position >= 0) RemoveRowFromControl(position);
  }
  // No record may keep a Previous pointer to the record about to be freed.
  for (auto& other : rows_)
    if (other->Previous == row) other->Previous = nullptr;
  if (lastItem_ == row) lastItem_ = nullptr;
  rows_.erase(rows_.begin() + index);
}

void TListViewItems::ClearRows() {
  while (!rows_.empty()) DeleteRow(0);
}
