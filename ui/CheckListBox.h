#pragma once
// A list box whose items carry a check box. It is a real list box underneath, so it answers
// the list-box messages (LB_SELECTSTRING and kin); the checked state lives in the item data.
#include <string>

#include "ui/Control.h"

class TCheckListBox : public TWinControl {
public:
  explicit TCheckListBox(TComponent* owner);

  int Count() const;
  std::string Item(int index) const;
  int AddItem(const std::string& text);
  void Clear();
  // Between BeginUpdate and EndUpdate the list does not redraw: filled with redraw on, each new
  // item repaints it and resets its scroll bar, which costs seconds for a few thousand items.
  // EndUpdate draws it once. Calls nest.
  void BeginUpdate();
  void EndUpdate();
  bool Checked(int index) const;
  void SetChecked(int index, bool checked);
  int ItemIndex() const;
  void SetItemIndex(int index);
  int ItemHeight() const { return itemHeight_; }
  void SetItemHeight(int height);

  // When an item's check box is toggled by the user.
  TNotifyEvent OnClickCheck;

  bool ReadProperty(const TFormProperty& property) override;
  bool ReadEvent(const std::string& event, const std::any& handler, const std::string& handlerName) override;

protected:
  TCreateParams CreateParams() const override;
  LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  bool ParentNotification(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
  void DrawItem(const DRAWITEMSTRUCT& item);
  void Toggle(int index);
  int itemHeight_ = 16;
  int updating_ = 0;
};
