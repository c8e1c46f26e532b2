/*
 * Implements a framed radio group that creates one plain BUTTON child per item once its own window
 * exists and lays the buttons out in columns on every resize. The children's clicks arrive as
 * WM_COMMAND, and Click runs only when the checked item changes.
 */
#include "ui/RadioGroup.h"

#include <algorithm>

TRadioGroup::TRadioGroup(TComponent* owner) : TCustomControl(owner) { RegisterOwnClass("TRadioGroup"); }

TWinControl::TCreateParams TRadioGroup::CreateParams() const {
  return {"TRadioGroup", WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, false};
}

void TRadioGroup::AfterCreate() {
  // The buttons have no IDs; they are told apart later only by handle.
  buttons_.clear();
  for (std::size_t i = 0; i < items_.size(); ++i) {
    HWND button = CreateWindowExA(0, "BUTTON", items_[i].c_str(),
                                  WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_RADIOBUTTON, 0, 0, 0, 0, Handle(),
                                  nullptr, GetModuleHandleA(nullptr), nullptr);
    SendMessageA(button, WM_SETFONT, reinterpret_cast<WPARAM>(Font().Handle()), FALSE);
    SendMessageA(button, BM_SETCHECK, static_cast<int>(i) == itemIndex_ ? BST_CHECKED : BST_UNCHECKED, 0);
    buttons_.push_back(button);
  }
  ArrangeButtons();
}

void TRadioGroup::ArrangeButtons() {
  if (buttons_.empty()) return;
  const int top = 16;
  // Rows round up and items fill each column top to bottom: 5 items in 2 columns give 3 rows, and
  // item 3 goes to column 1, row 0.
  const int rows = static_cast<int>((buttons_.size() + columns_ - 1) / columns_);
  const int columnWidth = (ClientWidth() - 16) / columns_;
  // The area below the 16-pixel caption strip and a 4-pixel bottom margin is shared out, but a row
  // never gets less than 16 pixels.
  const int rowHeight = std::max(16, (ClientHeight() - top - 4) / rows);
  for (std::size_t i = 0; i < buttons_.size(); ++i) {
    const int column = static_cast<int>(i) / rows;
    const int row = static_cast<int>(i) % rows;
    MoveWindow(buttons_[i], 8 + column * columnWidth, top + row * rowHeight, columnWidth - 4, rowHeight, TRUE);
  }
}

void TRadioGroup::SetItemIndex(int index) {
  // Any index outside the items becomes -1, which unchecks every button; no Click runs from here.
  if (index < -1 || index >= static_cast<int>(items_.size())) index = -1;
  itemIndex_ = index;
  for (std::size_t i = 0; i < buttons_.size(); ++i)
    SendMessageA(buttons_[i], BM_SETCHECK, static_cast<int>(i) == index ? BST_CHECKED : BST_UNCHECKED, 0);
}

void TRadioGroup::Paint(HDC dc, const RECT& client) {
  RECT r = client;
  TEXTMETRICA metrics{};
  GetTextMetricsA(dc, &metrics);
  // The frame begins half a text line down so the caption sits across its top edge.
  r.top += metrics.tmHeight / 2;
  DrawEdge(dc, &r, EDGE_ETCHED, BF_RECT);
  const std::string caption = Caption();
  if (caption.empty()) return;
  SIZE size{};
  GetTextExtentPoint32A(dc, caption.c_str(), static_cast<int>(caption.size()), &size);
  RECT text{8, 0, 8 + size.cx + 4, size.cy};
  // Filling the caption's box opaquely in the control's colour blanks the frame line behind the
  // text.
  SetBkColor(dc, ColorToRGB(Color()));
  SetBkMode(dc, OPAQUE);
  ExtTextOutA(dc, text.left + 2, 0, ETO_OPAQUE, &text, caption.c_str(), static_cast<UINT>(caption.size()), nullptr);
}

LRESULT TRadioGroup::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SIZE:
      ArrangeButtons();
      break;
    case WM_COMMAND:
      if (HIWORD(wParam) == BN_CLICKED) {
        const auto found = std::find(buttons_.begin(), buttons_.end(), reinterpret_cast<HWND>(lParam));
        if (found != buttons_.end()) {
          const int index = static_cast<int>(found - buttons_.begin());
          if (index != itemIndex_) {
            SetItemIndex(index);
            Click();
          }
          return 0;
        }
      }
      break;
    default:
      break;
  }
  return TCustomControl::WndProc(message, wParam, lParam);
}

bool TRadioGroup::ReadProperty(const TFormProperty& property) {
  if (property.name == "Items") {
    if (property.value.kind != TFormValue::Kind::TextList) throw EReadError("Form description: Items needs a list");
    items_ = property.value.items;
  } else if (property.name == "Columns") {
    // Columns is held at 1 or more, so ArrangeButtons never divides by zero.
    columns_ = std::max(1, PropertyInt(property));
  } else if (property.name == "ItemIndex") {
    itemIndex_ = PropertyInt(property);
  } else {
    return TWinControl::ReadProperty(property);
  }
  return true;
}
