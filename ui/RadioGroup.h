#pragma once
// A framed group of radio buttons laid out in columns; ItemIndex is the checked one (-1: none).
#include <string>
#include <vector>

#include "ui/CustomControl.h"

class TRadioGroup : public TCustomControl {
public:
  explicit TRadioGroup(TComponent* owner);

  const std::vector<std::string>& Items() const { return items_; }
  int Columns() const { return columns_; }
  int ItemIndex() const { return itemIndex_; }
  void SetItemIndex(int index);

  bool ReadProperty(const TFormProperty& property) override;

protected:
  TCreateParams CreateParams() const override;
  void AfterCreate() override;
  LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  void Paint(HDC dc, const RECT& client) override;

private:
  void ArrangeButtons();

  std::vector<std::string> items_;
  std::vector<HWND> buttons_;
  int columns_ = 1;
  int itemIndex_ = -1;
};
