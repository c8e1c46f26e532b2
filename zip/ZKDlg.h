#pragma once
// The zip component's own modal dialog for messages, questions and password entry, laid out at
// run time around a UTF-16 message.
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

// A label that paints its UTF-16 text word-wrapped with its font; setting the text repaints.
class TZWideLabel {
public:
  // rightToLeft: the text reads and aligns right to left.
  TZWideLabel(HWND parent, int id, const RECT& bounds, HFONT font, const std::wstring& caption,
              bool rightToLeft = false);
  TZWideLabel(const TZWideLabel&) = delete;
  TZWideLabel& operator=(const TZWideLabel&) = delete;

  static constexpr const wchar_t* kClassName = L"TZWideLabel";
  // Drawing flags of the text, also used to measure it; right to left adds kRightToLeft.
  static constexpr UINT kFormat = DT_WORDBREAK | DT_EXPANDTABS | DT_NOPREFIX;
  static constexpr UINT kRightToLeft = DT_RIGHT | DT_RTLREADING;

  HWND Handle() const { return handle_; }
  const std::wstring& Caption() const { return caption_; }
  void SetCaption(const std::wstring& caption);

private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

  HWND handle_ = nullptr;
  std::wstring caption_;
  UINT format_;
};

class TZipDialogBox {
public:
  // Context: bits 16-20 the kind ($10 warning, $11 error, $12 information, $13 confirmation, $14
  // password entry; 0 means $10), bits 0-15 a help or trace number.
  TZipDialogBox(HWND owner, int context);
  TZipDialogBox(const TZipDialogBox&) = delete;
  TZipDialogBox& operator=(const TZipDialogBox&) = delete;
  virtual ~TZipDialogBox();

  // buttons: bit n for button n of Yes, No, OK, Cancel, Abort, Retry, Ignore, CancelAll, NoToAll,
  // YesToAll; an empty title takes the application's.
  // The reading order is the application's (the component's host): right to left mirrors the
  // text and the icon.
  void Setup(const std::wstring& title, const std::wstring& message, unsigned buttons);
  // Beeps for the kind, shows the dialog and gives the modal result of the button pressed (2 when
  // closed by its close box).
  virtual int ShowModal();
  // The typed password after a password entry; empty for every other kind.
  const std::wstring& PasswordText() const { return password_; }

  int Context() const { return context_; }
  UINT BeepType() const { return beep_; }
  int IconId() const { return iconId_; }
  bool HasPasswordEdit() const { return passwordEntry_; }
  bool RightToLeft() const { return rightToLeft_; }

private:
  struct TButton {
    int result;
    std::wstring caption;
    RECT bounds;
    bool isDefault;
    bool isCancel;
  };

  static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls(HWND window);
  INT_PTR Command(HWND window, int id, HWND control);

  int context_;
  UINT beep_ = 0;
  int iconId_ = 0;
  bool passwordEntry_ = false;
  bool rightToLeft_ = false;
  int charWidth_ = 0;
  int lineHeight_ = 0;

  HWND owner_;
  HFONT font_ = nullptr;
  bool ownsFont_ = false;
  std::wstring caption_;
  std::wstring message_;
  SIZE client_{};
  RECT iconBounds_{};
  RECT textBounds_{};
  RECT editBounds_{};
  std::vector<TButton> buttons_;
  std::unique_ptr<TZWideLabel> label_;
  HWND edit_ = nullptr;
  std::wstring password_;
};
