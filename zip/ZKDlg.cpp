/*
 * Builds and runs a modal message dialog in code, without a dialog resource. The constructor picks
 * the icon, the beep and password mode from the context and measures the font. Setup then measures
 * the buttons and the message and stores every control's bounds, so it must run before ShowModal.
 * ShowModal runs an empty template whose WM_INITDIALOG calls CreateControls to create the controls
 * at those bounds, and Command ends the dialog with the pressed button's result. The message is
 * shown by a TZWideLabel, a registered class that keeps its font as a window property and paints
 * its caption itself.
 */
#include "zip/ZKDlg.h"

#include <algorithm>
#include <exception>

#include "rtl/ExceptProc.h"
#include "zip/ZKHost.h"
#include "zip/ZKMsgStr.h"

namespace {

// One kKinds row per kind: the icon passed to LoadIconW and the type passed to MessageBeep.
struct TKind {
  int iconId;  // system icon, 0 for none
  UINT beep;   // message-beep type, 0 for none
};
// By the kind's low three bits: warning, error, information, confirmation, password entry.
constexpr TKind kKinds[] = {{0x7F03, 0x30}, {0x7F01, 0x10}, {0x7F04, 0x40}, {0x7F02, 0x20}, {0, 0}};

// A caption text id, read with LoadText, and the modal result; a row's index is the button's bit
// in Setup's mask.
struct TButtonKind {
  int messageId;
  int result;
};
constexpr TButtonKind kButtons[] = {{83, IDYES},   {84, IDNO},    {85, IDOK}, {86, IDCANCEL}, {87, IDABORT},
                                    {88, IDRETRY}, {89, IDIGNORE}, {90, 8},   {91, 9},        {92, 10}};
// Indices into kButtons, and bits of the mask, used to choose the default and cancel buttons.
constexpr int kYes = 0, kNo = 1, kOk = 2, kCancel = 3, kRetry = 5;

// Ids of the icon, the label and the edit; each button uses its modal result as its id.
constexpr int kIconId = 100;
constexpr int kTextId = 101;
constexpr int kEditId = 102;
constexpr int kPasswordLength = 80;
constexpr int kIconSize = 32;
// Shared by ShowModal's template and by AdjustWindowRectEx in CreateControls, so the computed
// frame matches the window.
constexpr DWORD kStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
constexpr DWORD kExStyle = WS_EX_DLGMODALFRAME;

// Average character width and line height of the font, from a sample of 64 characters.
SIZE FontMeasures(HDC dc) {
  static constexpr wchar_t kSample[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZ abcdefghijklmnopqrstuvwxyz 0123456789";
  SIZE size{};
  // The sample holds exactly 64 characters, so a 448-pixel extent gives an average width of 7.
  GetTextExtentPoint32W(dc, kSample, 64, &size);
  return {size.cx / 64, size.cy};
}

// The application's title: the owner's caption, else the program's name without extension.
std::wstring ApplicationTitle(HWND owner) {
  wchar_t text[512] = {};
  if (owner && GetWindowTextW(owner, text, 512) > 0) return text;
  GetModuleFileNameW(nullptr, text, 512);
  std::wstring name(text);
  // With no separator find_last_of gives npos, and npos + 1 wraps to 0, so the whole name is kept;
  // "C:\Apps\Tool.exe" gives "Tool.exe", then "Tool" below.
  name = name.substr(name.find_last_of(L"\\/") + 1);
  return name.substr(0, name.rfind(L'.'));
}

void RegisterLabelClass(WNDPROC procedure) {
  // The static initializer runs once per process, so the first label's procedure is registered and
  // later calls do nothing.
  static const bool registered = [procedure] {
    WNDCLASSW wc{};
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));
    wc.lpszClassName = TZWideLabel::kClassName;
    return RegisterClassW(&wc) != 0;
  }();
  (void)registered;
}

}  // namespace

TZWideLabel::TZWideLabel(HWND parent, int id, const RECT& bounds, HFONT font, const std::wstring& caption,
                         bool rightToLeft)
    : caption_(caption), format_(rightToLeft ? kFormat | kRightToLeft : kFormat) {
  RegisterLabelClass(&WindowProc);
  handle_ = CreateWindowExW(rightToLeft ? WS_EX_RTLREADING | WS_EX_RIGHT : 0, kClassName, caption.c_str(), WS_CHILD | WS_VISIBLE, bounds.left, bounds.top,
                            bounds.right - bounds.left, bounds.bottom - bounds.top, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), GetModuleHandleW(nullptr), nullptr);
  if (!handle_) return;
  // WM_PAINT reads the object back from here; before this line it finds none and paints only the
  // background.
  SetWindowLongPtrW(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SendMessageW(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
}

void TZWideLabel::SetCaption(const std::wstring& caption) {
  caption_ = caption;
  if (!handle_) return;
  SetWindowTextW(handle_, caption_.c_str());
  // WM_PAINT draws caption_, not the window text, so the repaint is forced here.
  InvalidateRect(handle_, nullptr, TRUE);
}

// Paints the caption; the font arrives with WM_SETFONT like any control's. An exception goes to
// the run-time's routing, never into Win32.
LRESULT CALLBACK TZWideLabel::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    switch (message) {
      case WM_SETFONT:
        // The default procedure keeps no font, so the handle is kept as a property; the low word
        // of lParam is the redraw flag.
        SetPropW(window, L"TZWideLabel.Font", reinterpret_cast<HANDLE>(wParam));
        if (LOWORD(lParam)) InvalidateRect(window, nullptr, TRUE);
        return 0;
      case WM_GETFONT:
        return reinterpret_cast<LRESULT>(GetPropW(window, L"TZWideLabel.Font"));
      case WM_ERASEBKGND:
        // The background counts as erased because WM_PAINT fills the whole client area.
        return 1;
      case WM_PAINT: {
        auto* self = reinterpret_cast<TZWideLabel*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        PAINTSTRUCT paint;
        HDC dc = BeginPaint(window, &paint);
        RECT area;
        GetClientRect(window, &area);
        FillRect(dc, &area, GetSysColorBrush(COLOR_BTNFACE));
        const HGDIOBJ old = SelectObject(dc, GetPropW(window, L"TZWideLabel.Font"));
        SetBkMode(dc, TRANSPARENT);
        SetTextColor(dc, GetSysColor(COLOR_BTNTEXT));
        if (self) DrawTextW(dc, self->caption_.c_str(), static_cast<int>(self->caption_.size()), &area, self->format_);
        SelectObject(dc, old);
        EndPaint(window, &paint);
        return 0;
      }
      case WM_NCDESTROY:
        // Break, not return, so DefWindowProcW still completes the destruction.
        RemovePropW(window, L"TZWideLabel.Font");
        break;
    }
  } catch (...) {
    ExceptProc::Handle(std::current_exception());
    return 0;
  }
  return DefWindowProcW(window, message, wParam, lParam);
}

TZipDialogBox::TZipDialogBox(HWND owner, int context) : context_(context), owner_(owner) {
  int kind = (context >> 16) & 0x1F;
  if (kind == 0) kind = 0x10;
  // Example: context 0x130007 gives kind 0x13 and index 3, confirmation; any kind whose low three
  // bits are 4 to 7 becomes index 4, password entry.
  const int index = std::min(kind & 7, 4);
  iconId_ = kKinds[index].iconId;
  beep_ = kKinds[index].beep;
  passwordEntry_ = index == 4;

  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  // The created font is deleted by the destructor; the stock fallback below is never deleted.
  if (SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) {
    font_ = CreateFontIndirectW(&metrics.lfMessageFont);
    ownsFont_ = font_ != nullptr;
  }
  if (!font_) font_ = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  HDC dc = GetDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, font_);
  const SIZE measures = FontMeasures(dc);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  charWidth_ = measures.cx;
  lineHeight_ = measures.cy;
}

TZipDialogBox::~TZipDialogBox() {
  if (ownsFont_) DeleteObject(font_);
}

void TZipDialogBox::Setup(const std::wstring& title, const std::wstring& message, unsigned buttons) {
  const int w = charWidth_, h = lineHeight_;
  rightToLeft_ = ZKHost() && ZKHost()->RightToLeft();
  caption_ = title.empty() ? ApplicationTitle(owner_) : title;
  message_ = message;
  // Dialog units become pixels, a quarter of the average width across and an eighth of the line
  // height down; with w = 7 and h = 16, MulDiv rounds to margins of 14 and 16, gaps of 18 and 20,
  // and buttons 28 high, at least 88 wide and 7 apart.
  const int marginX = MulDiv(8, w, 4), marginY = MulDiv(8, h, 8);
  const int gapX = MulDiv(10, w, 4), gapY = MulDiv(10, h, 8);
  const int buttonHeight = MulDiv(14, h, 8), buttonSpace = MulDiv(4, w, 4);
  int buttonWidth = MulDiv(50, w, 4);

  HDC dc = GetDC(nullptr);
  const HGDIOBJ old = SelectObject(dc, font_);
  const bool anyOk = buttons & (1u << kOk), anyYes = buttons & (1u << kYes);
  // With Yes|No (mask 3) Yes is the default and No the cancel; with only OK, OK is both; a chosen
  // bit absent from the mask leaves no such button.
  const int defaultButton = anyOk ? kOk : anyYes ? kYes : kRetry;
  const int cancelButton = (buttons & (1u << kCancel)) ? kCancel : (buttons & (1u << kNo)) ? kNo : kOk;
  buttons_.clear();
  for (int bit = 0; bit < 10; ++bit) {
    if (!(buttons & (1u << bit))) continue;
    TButton button{kButtons[bit].result, LoadText(kButtons[bit].messageId), {}, bit == defaultButton,
                   bit == cancelButton};
    RECT r{0, 0, 0, 0};
    DrawTextW(dc, button.caption.c_str(), static_cast<int>(button.caption.size()), &r, DT_CALCRECT | DT_SINGLELINE);
    // All buttons share one width: the widest caption plus 8 when that beats the minimum.
    buttonWidth = std::max(buttonWidth, static_cast<int>(r.right - r.left) + 8);
    buttons_.push_back(std::move(button));
  }
  // The message wraps at half the screen width; DT_CALCRECT with the label's own flags returns the
  // height the label will need.
  RECT text{0, 0, GetSystemMetrics(SM_CXSCREEN) / 2, 0};
  DrawTextW(dc, message_.c_str(), static_cast<int>(message_.size()), &text,
            DT_CALCRECT | TZWideLabel::kFormat | (rightToLeft_ ? TZWideLabel::kRightToLeft : 0));
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);

  const int textWidth = text.right - text.left, textHeight = text.bottom - text.top;
  const bool icon = iconId_ != 0;
  const int contentWidth = textWidth + (icon ? kIconSize + gapX : 0);
  const int contentHeight = icon ? std::max(textHeight, kIconSize) : textHeight;
  const int count = static_cast<int>(buttons_.size());
  // Example: three buttons 88 wide with 7 between need 3 * 88 + 2 * 7 = 278 pixels.
  const int buttonsWidth = count > 0 ? count * buttonWidth + (count - 1) * buttonSpace : 0;
  int innerWidth = std::max(contentWidth, buttonsWidth);
  int innerHeight = contentHeight + buttonHeight;
  int editHeight = 0;
  if (passwordEntry_) {
    innerWidth = std::max(innerWidth, 80 * w);
    // Tall enough for the font's characters inside the edit's border.
    editHeight = std::max(15, h + 2 * GetSystemMetrics(SM_CYEDGE) + 4);
    const int editTop = marginY + contentHeight + gapY;
    editBounds_ = {marginX, editTop, marginX + std::max(80 * w, textWidth), editTop + editHeight};
    innerHeight += editHeight + marginY;
  }
  // Example with no icon or edit, a 200 by 32 text and one OK button: the height is 32 + 28 + 20 +
  // 2 * 16 = 112 and the width 228; the button spans 68 to 96, leaving the 16-pixel margin.
  client_ = {2 * marginX + innerWidth, innerHeight + gapY + 2 * marginY};
  iconBounds_ = {marginX, marginY, marginX + kIconSize, marginY + kIconSize};
  const int textLeft = marginX + (icon ? kIconSize + gapX : 0);
  textBounds_ = {textLeft, marginY, textLeft + textWidth, marginY + textHeight};
  if (rightToLeft_) {
    // Mirrored: the icon at the right margin, the text to its left.
    iconBounds_ = {client_.cx - iconBounds_.right, iconBounds_.top, client_.cx - iconBounds_.left, iconBounds_.bottom};
    textBounds_ = {client_.cx - textBounds_.right, textBounds_.top, client_.cx - textBounds_.left, textBounds_.bottom};
  }

  int x = (client_.cx - buttonsWidth) / 2;
  // The buttons go below the content, and below the edit when there is one.
  const int top = contentHeight + marginY + gapY + (passwordEntry_ ? editHeight + gapY : 0);
  for (TButton& button : buttons_) {
    button.bounds = {x, top, x + buttonWidth, top + buttonHeight};
    x += buttonWidth + buttonSpace;
  }
}

int TZipDialogBox::ShowModal() {
  // Password entry has beep 0 and stays silent.
  if (beep_ != 0) MessageBeep(beep_);
  // An empty in-memory template: the controls are made when the dialog starts.
  struct alignas(4) {
    // The three zero words mean no menu, the default dialog class and an empty title; with no
    // items and zero size, CreateControls supplies the rest.
    DLGTEMPLATE header;
    WORD menu, windowClass, title;
  } dialog{};
  dialog.header.style = kStyle;
  // The caption reads in the application's order too.
  dialog.header.dwExtendedStyle = kExStyle | (rightToLeft_ ? WS_EX_RTLREADING : 0);
  // A dialog closed without OK, or shown again, reports no old password.
  password_.clear();
  const INT_PTR result = DialogBoxIndirectParamW(GetModuleHandleW(nullptr), &dialog.header, owner_, &DialogProc,
                                                 reinterpret_cast<LPARAM>(this));
  // A failure (-1), like an exception ending the dialog with 0, comes back as 0.
  return result < 0 ? 0 : static_cast<int>(result);
}

void TZipDialogBox::CreateControls(HWND window) {
  SetWindowTextW(window, caption_.c_str());
  RECT frame{0, 0, client_.cx, client_.cy};
  // The client size from Setup becomes the outer size, and the window is centred on the primary
  // screen.
  AdjustWindowRectEx(&frame, kStyle, FALSE, kExStyle);
  const int width = frame.right - frame.left, height = frame.bottom - frame.top;
  SetWindowPos(window, nullptr, (GetSystemMetrics(SM_CXSCREEN) - width) / 2,
               (GetSystemMetrics(SM_CYSCREEN) - height) / 2, width, height, SWP_NOZORDER);
  const HINSTANCE instance = GetModuleHandleW(nullptr);
  auto child = [&](const wchar_t* cls, const wchar_t* text, DWORD style, const RECT& r, int id) {
    HWND control = CreateWindowExW(cls == std::wstring(L"Edit") ? WS_EX_CLIENTEDGE : 0, cls, text,
                                   WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                                   window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), instance, nullptr);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return control;
  };
  // Creation order is the tab order: the password edit first, then the buttons.
  if (passwordEntry_) {
    edit_ = child(L"Edit", L"", WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, editBounds_, kEditId);
    SendMessageW(edit_, EM_SETPASSWORDCHAR, L'*', 0);
    SendMessageW(edit_, EM_LIMITTEXT, kPasswordLength, 0);
  }
  // Focus goes to the edit, else to the default button; edit_ is null for other kinds, since it
  // starts null and WM_DESTROY clears it.
  HWND focus = edit_;
  for (const TButton& button : buttons_) {
    HWND control = child(L"Button", button.caption.c_str(),
                         WS_TABSTOP | (button.isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON), button.bounds,
                         button.result);
    if (button.isDefault) {
      SendMessageW(window, DM_SETDEFID, static_cast<WPARAM>(button.result), 0);
      if (!focus) focus = control;
    }
  }
  if (iconId_ != 0) {
    HWND image = child(L"Static", L"", SS_ICON, iconBounds_, kIconId);
    SendMessageW(image, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, MAKEINTRESOURCEW(iconId_))), 0);
    // The 32-pixel size is set again after the icon, which can resize an SS_ICON static.
    SetWindowPos(image, nullptr, iconBounds_.left, iconBounds_.top, kIconSize, kIconSize, SWP_NOZORDER);
  }
  // Replacing label_ frees a label from an earlier showing.
  label_ = std::make_unique<TZWideLabel>(window, kTextId, textBounds_, font_, message_, rightToLeft_);
  if (focus) SetFocus(focus);
}

INT_PTR TZipDialogBox::Command(HWND window, int id, HWND control) {
  int result = id;
  if (!control && (id == IDOK || id == IDCANCEL)) {
    // Enter and Escape: the default and the cancel button answer, when the dialog has them.
    const auto found = std::find_if(buttons_.begin(), buttons_.end(), [id](const TButton& b) {
      return id == IDOK ? b.isDefault : b.isCancel;
    });
    // Without a matching button the key is swallowed and the dialog stays open.
    if (found == buttons_.end()) return TRUE;
    result = found->result;
  } else if (std::none_of(buttons_.begin(), buttons_.end(), [id](const TButton& b) { return b.result == id; })) {
    return FALSE;
  }
  // Only OK in a password dialog reads the edit; any other answer leaves password_ empty.
  if (edit_ && result == IDOK) {
    const int length = GetWindowTextLengthW(edit_);
    // The buffer holds the terminator that GetWindowTextW writes, and resize drops it.
    password_.assign(static_cast<std::size_t>(length) + 1, L'\0');
    GetWindowTextW(edit_, password_.data(), length + 1);
    password_.resize(static_cast<std::size_t>(length));
  }
  EndDialog(window, result);
  return TRUE;
}

// Runs on the thread that shows the dialog; an exception goes to the run-time's routing and ends
// the dialog without an answer.
INT_PTR CALLBACK TZipDialogBox::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  try {
    // DWLP_USER is set only in WM_INITDIALOG, so self is null for earlier messages.
    auto* self = reinterpret_cast<TZipDialogBox*>(GetWindowLongPtrW(window, DWLP_USER));
    switch (message) {
      case WM_INITDIALOG:
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        reinterpret_cast<TZipDialogBox*>(lParam)->CreateControls(window);
        return FALSE;  // the focus is set
      case WM_COMMAND:
        if (self && HIWORD(wParam) == BN_CLICKED) return self->Command(window, LOWORD(wParam), reinterpret_cast<HWND>(lParam));
        return FALSE;
      case WM_CLOSE:
        // The close box ends with IDCANCEL even when the dialog has no Cancel button.
        EndDialog(window, IDCANCEL);
        return TRUE;
      case WM_DESTROY:
        // Command and a later CreateControls must not use the destroyed edit's handle.
        if (self) self->edit_ = nullptr;
        return FALSE;
    }
  } catch (...) {
    ExceptProc::Handle(std::current_exception());
    EndDialog(window, 0);
    return TRUE;
  }
  return FALSE;
}
