/*
 * Implements a self-drawn panel with its own registered window class, a Paint that draws the
 * chosen bevel and a centred one-line caption, and form reading for BevelOuter.
 */
#include "ui/Panel.h"

TPanel::TPanel(TComponent* owner) : TCustomControl(owner) {
  RegisterOwnClass("TPanel");
  SetParentColorFlag(true);
}

void TPanel::SetBevelOuter(TBevelCut bevel) {
  bevelOuter_ = bevel;
  Invalidate();
}

TWinControl::TCreateParams TPanel::CreateParams() const {
  return {"TPanel", WS_CLIPCHILDREN, WS_EX_CONTROLPARENT, false};
}

void TPanel::Paint(HDC dc, const RECT& client) {
  RECT r = client;
  // bvRaised draws the raised inner edge and bvLowered the sunken outer one; without BF_ADJUST r
  // keeps its size, so the caption centres on the whole client area.
  if (bevelOuter_ != TBevelCut::bvNone)
    DrawEdge(dc, &r, bevelOuter_ == TBevelCut::bvRaised ? BDR_RAISEDINNER : BDR_SUNKENOUTER, BF_RECT);
  const std::string caption = Caption();
  if (caption.empty()) return;
  DrawTextA(dc, caption.c_str(), static_cast<int>(caption.size()), &r,
            DT_CENTER | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX);
}

bool TPanel::ReadProperty(const TFormProperty& property) {
  if (property.name == "BevelOuter") {
    const std::string& bevel = PropertyIdent(property);
    if (bevel == "bvNone") SetBevelOuter(TBevelCut::bvNone);
    else if (bevel == "bvLowered") SetBevelOuter(TBevelCut::bvLowered);
    else if (bevel == "bvRaised") SetBevelOuter(TBevelCut::bvRaised);
    else throw EReadError("Form description: unknown bevel " + bevel);
    return true;
  }
  return TWinControl::ReadProperty(property);
}
