#pragma once
// Base of every windowed control: one static window procedure finds the C++ object of a
// window and calls its virtual handlers; messages that Win32 sends a parent about a child
// (commands, notifications, colours, owner drawing) are handed to the child's object.
#include <windows.h>

#include <string>
#include <vector>

#include "ui/Component.h"
#include "ui/Events.h"
#include "ui/Graphics.h"

enum class TAlign { alNone, alTop, alBottom, alClient };

class TWinControl : public TComponent {
public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;

  HWND Handle() const { return handle_; }
  TWinControl* Parent() const { return parent_; }
  // Only before the window exists (while the form is being built).
  void SetParent(TWinControl* parent);
  const std::vector<TWinControl*>& Controls() const { return controls_; }

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetBounds(int left, int top, int width, int height);
  void SetLeft(int left) { SetBounds(left, top_, width_, height_); }
  void SetTop(int top) { SetBounds(left_, top, width_, height_); }
  void SetWidth(int width) { SetBounds(left_, top_, width, height_); }
  void SetHeight(int height) { SetBounds(left_, top_, width_, height); }
  int ClientWidth() const;
  int ClientHeight() const;

  bool Visible() const { return visible_; }
  virtual void SetVisible(bool visible);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);

  // The window text: a caption for buttons and panels, the text of an edit.
  std::string Caption() const;
  void SetCaption(const std::string& caption);
  std::string Text() const { return Caption(); }
  void SetText(const std::string& text) { SetCaption(text); }

  // Background colour; follows the parent until set.
  TColor Color() const;
  void SetColor(TColor color);
  // Font; follows the parent until changed through FontForChange.
  const TFont& Font() const;
  TFont& FontForChange();
  void FontChanged();

  TAlign Align() const { return align_; }
  void SetAlign(TAlign align);

  void SetFocus();
  bool Focused() const;
  void Invalidate();
  // Sends a message to the control's window (0 when it has none).
  LRESULT Perform(UINT message, WPARAM wParam, LPARAM lParam);

  TNotifyEvent OnClick;

  // Makes the window of this control and then of its children.
  void CreateHandle();

  bool ReadProperty(const TFormProperty& property) override;
  bool ReadEvent(const std::string& event, const std::any& handler, const std::string& handlerName) override;

  // The object behind a window of ours, or nullptr.
  static TWinControl* FromHandle(HWND window);
  // Window property holding a global atom with the component's name, so that tools
  // outside the process (the test driver) find controls by name.
  static constexpr const char* kNameProperty = "ComponentName";

protected:
  struct TCreateParams {
    const char* className;
    DWORD style;
    DWORD exStyle;
    bool standardClass;  // a system class that we subclass, not one of ours
  };
  virtual TCreateParams CreateParams() const = 0;
  // Pushes the state kept so far into the new window.
  virtual void AfterCreate() {}
  virtual LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT DefaultHandler(UINT message, WPARAM wParam, LPARAM lParam);
  // A message that Win32 sent the parent about this control; true when handled.
  virtual bool ParentNotification(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
  virtual void Click();
  HBRUSH BackgroundBrush() const;
  void FillBackground(HDC dc);
  void AlignControls();
  int ControlId() const { return id_; }
  void SetParentColorFlag(bool follows) { parentColor_ = follows; }
  // Top-level windows (forms) differ in creation.
  virtual bool IsTopLevel() const { return false; }

  static void RegisterOwnClass(const char* className, UINT classStyle = CS_DBLCLKS);

private:
  friend LRESULT CALLBACK ControlWindowProc(HWND, UINT, WPARAM, LPARAM);
  void Attach(HWND window);
  void Detach();
  bool ForwardToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);

  HWND handle_ = nullptr;
  WNDPROC oldProc_ = nullptr;
  ATOM nameAtom_ = 0;
  TWinControl* parent_ = nullptr;
  std::vector<TWinControl*> controls_;
  int id_;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool visible_ = true;
  bool enabled_ = true;
  std::string caption_;
  TColor color_ = clBtnFace;
  bool parentColor_ = true;
  TFont font_;
  bool parentFont_ = true;
  TAlign align_ = TAlign::alNone;
  mutable TBrushHandle brush_;
  mutable TColor brushColor_ = 0;
};

LRESULT CALLBACK ControlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
