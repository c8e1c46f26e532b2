/*
 * An owner-drawn list box that stores each item's check state as its item data, 1 or 0. DrawItem
 * paints the check box and the text, a click in the left check column or a space toggles the item
 * and raises OnClickCheck, and a change of selection raises Click. The parent forwards
 * WM_MEASUREITEM, WM_DRAWITEM and WM_COMMAND to ParentNotification.
 */
#include "ui/CheckListBox.h"

namespace {
// The width of the left column: clicks within it plus 2 pixels toggle, and the text starts after
// it.
constexpr int kCheckWidth = 16;
}

// The background color also gives the brush DrawItem fills each item with.
TCheckListBox::TCheckListBox(TComponent* owner) : TWinControl(owner) { SetColor(clWindow); }

TWinControl::TCreateParams TCheckListBox::CreateParams() const {
  return {"LISTBOX",
          WS_TABSTOP | WS_VSCROLL | LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT,
          WS_EX_CLIENTEDGE, true};
}

int TCheckListBox::Count() const {
  return static_cast<int>(SendMessageA(Handle(), LB_GETCOUNT, 0, 0));
}

// The length is read first; the buffer gets one extra byte for the terminator, which is trimmed
// off afterwards.
std::string TCheckListBox::Item(int index) const {
  const LRESULT length = SendMessageA(Handle(), LB_GETTEXTLEN, index, 0);
  if (length == LB_ERR) throw Exception(Name() + ": no item " + std::to_string(index));
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  SendMessageA(Handle(), LB_GETTEXT, index, reinterpret_cast<LPARAM>(text.data()));
  text.resize(static_cast<std::size_t>(length));
  return text;
}

int TCheckListBox::AddItem(const std::string& text) {
  // Straight to the list box: nothing of ours answers this message, and the way through our
  // window procedure (a window property lookup, a server call under Wine) costs more than the
  // adding itself in a list of thousands.
  return static_cast<int>(DefaultHandler(LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str())));
}

void TCheckListBox::Clear() { SendMessageA(Handle(), LB_RESETCONTENT, 0, 0); }

void TCheckListBox::BeginUpdate() {
  // Only the outermost BeginUpdate stops redrawing.
  if (updating_++ == 0) SendMessageA(Handle(), WM_SETREDRAW, FALSE, 0);
}

void TCheckListBox::EndUpdate() {
  // An EndUpdate without a matching BeginUpdate is ignored; only the outermost EndUpdate redraws.
  if (updating_ == 0 || --updating_ > 0) return;
  SendMessageA(Handle(), WM_SETREDRAW, TRUE, 0);
  RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_FRAME);
}

bool TCheckListBox::Checked(int index) const {
  const LRESULT data = SendMessageA(Handle(), LB_GETITEMDATA, index, 0);
  if (data == LB_ERR) throw Exception(Name() + ": no item " + std::to_string(index));
  return data != 0;
}

// Item data is the check state, so setting it to 0 or 1 is the whole change.
void TCheckListBox::SetChecked(int index, bool checked) {
  if (SendMessageA(Handle(), LB_SETITEMDATA, index, checked ? 1 : 0) == LB_ERR)
    throw Exception(Name() + ": no item " + std::to_string(index));
  RECT r{};
  if (SendMessageA(Handle(), LB_GETITEMRECT, index, reinterpret_cast<LPARAM>(&r)) != LB_ERR)
    InvalidateRect(Handle(), &r, FALSE);
}

int TCheckListBox::ItemIndex() const { return static_cast<int>(SendMessageA(Handle(), LB_GETCURSEL, 0, 0)); }

void TCheckListBox::SetItemIndex(int index) { SendMessageA(Handle(), LB_SETCURSEL, index, 0); }

void TCheckListBox::SetItemHeight(int height) {
  itemHeight_ = height;
  Perform(LB_SETITEMHEIGHT, 0, height);
}

// OnClickCheck runs only on a toggle from the user; SetChecked alone does not raise it.
void TCheckListBox::Toggle(int index) {
  SetChecked(index, !Checked(index));
  if (OnClickCheck) OnClickCheck(this);
}

void TCheckListBox::DrawItem(const DRAWITEMSTRUCT& item) {
  // itemID is -1 when an empty list is drawn, for example to show focus.
  if (item.itemID == static_cast<UINT>(-1)) return;
  HDC dc = item.hDC;
  RECT r = item.rcItem;
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  FillRect(dc, &r, BackgroundBrush());
  // A 13-pixel square, 2 pixels in from the left and centred vertically: with a 20-pixel item, top
  // is r.top + 3.
  RECT box{r.left + 2, r.top + (r.bottom - r.top - 13) / 2, r.left + 15, 0};
  box.bottom = box.top + 13;
  DrawFrameControl(dc, &box, DFC_BUTTON, DFCS_BUTTONCHECK | (item.itemData ? DFCS_CHECKED : 0) | DFCS_FLAT);
  RECT text = r;
  text.left += kCheckWidth + 2;
  if (selected) FillRect(dc, &text, GetSysColorBrush(COLOR_HIGHLIGHT));
  const std::string caption = Item(static_cast<int>(item.itemID));
  TSelectObject font(dc, Font().Handle());
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, selected ? GetSysColor(COLOR_HIGHLIGHTTEXT) : ColorToRGB(Font().Color()));
  text.left += 2;
  // Blanks at the end draw nothing, but would count as text too wide and bring an ellipsis
  // (list names come padded to a fixed width).
  const std::size_t shown = caption.find_last_not_of(' ') + 1;
  DrawTextA(dc, caption.c_str(), static_cast<int>(shown), &text,
            DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
  if (item.itemState & ODS_FOCUS) {
    text.left -= 2;
    DrawFocusRect(dc, &text);
  }
}

LRESULT TCheckListBox::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      // LB_ITEMFROMPOINT puts the index in the low word and 1 in the high word when the point is
      // outside the items.
      const LRESULT hit = SendMessageA(Handle(), LB_ITEMFROMPOINT, 0, lParam);
      const int index = LOWORD(hit);
      // The default handling runs first, so the clicked item is selected before its check flips.
      const LRESULT result = TWinControl::WndProc(message, wParam, lParam);
      // The x coordinate is signed and must fall within 18 pixels. A double click toggles twice,
      // once for its WM_LBUTTONDOWN and once for its WM_LBUTTONDBLCLK.
      if (HIWORD(hit) == 0 && static_cast<short>(LOWORD(lParam)) < kCheckWidth + 2) Toggle(index);
      return result;
    }
    case WM_CHAR:
      if (wParam == ' ' && ItemIndex() >= 0) {
        Toggle(ItemIndex());
        // Returning 0 keeps the blank from reaching the list box.
        return 0;
      }
      break;
    default:
      break;
  }
  return TWinControl::WndProc(message, wParam, lParam);
}

bool TCheckListBox::ParentNotification(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_MEASUREITEM:
      // With LBS_OWNERDRAWFIXED this sets the height of every item; SetItemHeight changes it later
      // with LB_SETITEMHEIGHT.
      reinterpret_cast<MEASUREITEMSTRUCT*>(lParam)->itemHeight = static_cast<UINT>(itemHeight_);
      result = TRUE;
      return true;
    case WM_DRAWITEM:
      DrawItem(*reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      result = TRUE;
      return true;
    case WM_COMMAND:
      if (HIWORD(wParam) == LBN_SELCHANGE) {
        // A selection change raises Click, while check changes go only to OnClickCheck.
        Click();
        result = 0;
        return true;
      }
      return false;
    default:
      return false;
  }
}

bool TCheckListBox::ReadProperty(const TFormProperty& property) {
  if (property.name == "ItemHeight") {
    // Sent through SetItemHeight, so both the stored height and the list box follow the form's
    // value.
    SetItemHeight(PropertyInt(property));
    return true;
  }
  return TWinControl::ReadProperty(property);
}

bool TCheckListBox::ReadEvent(const std::string& event, const std::any& handler, const std::string& handlerName) {
  if (event == "OnClickCheck") {
    // OnClickCheck is handled here because the base class does not know this event.
    AssignHandler(OnClickCheck, handler, event, handlerName);
    return true;
  }
  return TWinControl::ReadEvent(event, handler, handlerName);
}
