/*
 * Windowed controls keep their position, text, colour and font in fields until CreateHandle makes
 * the window, and from then on push each change to the window as well. CreateHandle builds a
 * parent's window before its children's, and for a subclassed system class swaps in
 * ControlWindowProc while keeping the old procedure for DefaultHandler. ControlWindowProc finds
 * the object through a window property set by Attach; the parent's WndProc first offers child
 * notifications to the child's ParentNotification and otherwise handles them itself. On
 * WM_NCDESTROY, Detach removes the property and the name atom, restores the procedure and clears
 * the handle.
 */
#include "ui/Control.h"

#include <exception>

#include "rtl/Boundary.h"
#include "ui/Application.h"

namespace {
// Window property under which Attach stores the object pointer and FromHandle reads it back.
constexpr const char* kObjectProperty = "ui.TWinControl";
// Ids are handed out from 100 upward, one per constructed control, and become the child-window id
// that WM_MEASUREITEM is matched against.
int nextControlId = 100;
}  // namespace

TWinControl::TWinControl(TComponent* owner) : TComponent(owner), id_(nextControlId++) {}

// DestroyWindow runs while the object still exists, so WM_NCDESTROY still reaches it and Detach
// runs. The links are then cut both ways; children are only unlinked here, not destroyed.
TWinControl::~TWinControl() {
  if (handle_) DestroyWindow(handle_);
  if (parent_) std::erase(parent_->controls_, this);
  for (TWinControl* child : controls_) child->parent_ = nullptr;
}

// Moves the control from the old parent's list to the end of the new one's; that order is the
// order in which CreateHandle and AlignControls visit children.
void TWinControl::SetParent(TWinControl* parent) {
  if (parent_) std::erase(parent_->controls_, this);
  parent_ = parent;
  if (parent_) parent_->controls_.push_back(this);
}

// The fields are kept even without a window, so that CreateHandle creates the window at these
// bounds.
void TWinControl::SetBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  if (handle_) MoveWindow(handle_, left, top, width, height, TRUE);
}

// Before the window exists this is the stored outer width; afterwards it is the client width
// reported by the window, which excludes borders.
int TWinControl::ClientWidth() const {
  RECT r{};
  if (handle_) GetClientRect(handle_, &r);
  return handle_ ? r.right : width_;
}

int TWinControl::ClientHeight() const {
  RECT r{};
  if (handle_) GetClientRect(handle_, &r);
  return handle_ ? r.bottom : height_;
}

// Showing or hiding an aligned control changes the space left for its siblings, so the parent lays
// them out again; AlignControls skips invisible children.
void TWinControl::SetVisible(bool visible) {
  visible_ = visible;
  if (handle_) ShowWindow(handle_, visible ? SW_SHOW : SW_HIDE);
  if (parent_ && align_ != TAlign::alNone) parent_->AlignControls();
}

void TWinControl::SetEnabled(bool enabled) {
  enabled_ = enabled;
  if (handle_) EnableWindow(handle_, enabled);
}

// Reads the text back from the window, so text changed in the window itself is returned. The
// buffer has room for the terminating zero and is cut to the count GetWindowTextA reports.
std::string TWinControl::Caption() const {
  if (!handle_) return caption_;
  const int length = GetWindowTextLengthA(handle_);
  std::string text(static_cast<std::size_t>(length) + 1, '\0');
  text.resize(static_cast<std::size_t>(GetWindowTextA(handle_, text.data(), length + 1)));
  return text;
}

void TWinControl::SetCaption(const std::string& caption) {
  caption_ = caption;
  if (handle_) {
    SetWindowTextA(handle_, caption.c_str());
    Invalidate();
  }
}

// While parentColor_ is set this walks up the parents, so a control shows the colour of its
// nearest ancestor that stopped following, or the topmost ancestor's own colour.
TColor TWinControl::Color() const {
  if (parentColor_ && parent_) return parent_->Color();
  return color_;
}

// After this the control no longer follows its parent's colour unless SetParentColorFlag turns
// that back on.
void TWinControl::SetColor(TColor color) {
  color_ = color;
  parentColor_ = false;
  Invalidate();
}

const TFont& TWinControl::Font() const {
  if (parentFont_ && parent_) return parent_->Font();
  return font_;
}

// The inherited font is copied in before the first change, so setting one attribute, e.g.
// Font.Size, keeps the parent's name and style.
TFont& TWinControl::FontForChange() {
  if (parentFont_) {
    if (parent_) font_ = parent_->Font();
    parentFont_ = false;
  }
  return font_;
}

void TWinControl::FontChanged() {
  if (handle_) SendMessageA(handle_, WM_SETFONT, reinterpret_cast<WPARAM>(Font().Handle()), TRUE);
  Invalidate();
}

void TWinControl::SetAlign(TAlign align) {
  align_ = align;
  if (parent_) parent_->AlignControls();
}

void TWinControl::SetFocus() {
  if (handle_) ::SetFocus(handle_);
}

bool TWinControl::Focused() const { return handle_ && GetFocus() == handle_; }

void TWinControl::Invalidate() {
  if (handle_) InvalidateRect(handle_, nullptr, TRUE);
}

LRESULT TWinControl::Perform(UINT message, WPARAM wParam, LPARAM lParam) {
  return handle_ ? SendMessageA(handle_, message, wParam, lParam) : 0;
}

// Lays out visible aligned children in three passes over a shrinking rectangle: top ones stacked
// downward, then bottom ones stacked upward, then client ones filling what remains. E.g. in a
// 400x300 client area a 30-high top bar gets 0–30, a 20-high bottom bar gets 280–300, and a client
// panel gets top 30 and height 250. Unaligned children keep their bounds, and several client
// children all receive the same rectangle.
void TWinControl::AlignControls() {
  // Without a window there is no client size; CreateHandle calls this again once the window
  // exists.
  if (!handle_) return;
  RECT area{};
  GetClientRect(handle_, &area);
  for (TAlign pass : {TAlign::alTop, TAlign::alBottom, TAlign::alClient}) {
    for (TWinControl* child : controls_) {
      if (child->align_ != pass || !child->visible_) continue;
      switch (pass) {
        case TAlign::alTop:
          child->SetBounds(area.left, area.top, area.right - area.left, child->height_);
          area.top += child->height_;
          break;
        case TAlign::alBottom:
          child->SetBounds(area.left, area.bottom - child->height_, area.right - area.left, child->height_);
          area.bottom -= child->height_;
          break;
        default:
          child->SetBounds(area.left, area.top, area.right - area.left, area.bottom - area.top);
          break;
      }
    }
  }
}

// The one brush is rebuilt only when the effective colour, possibly inherited, differs from the
// colour it was made for; the mutable fields allow this from const callers.
HBRUSH TWinControl::BackgroundBrush() const {
  const TColor color = Color();
  if (!brush_.Get() || brushColor_ != color) {
    brush_.Reset(CreateSolidBrush(ColorToRGB(color)));
    brushColor_ = color;
  }
  return brush_.Get();
}

void TWinControl::FillBackground(HDC dc) {
  RECT r{};
  GetClientRect(handle_, &r);
  FillRect(dc, &r, BackgroundBrush());
}

void TWinControl::Click() {
  if (OnClick) OnClick(this);
}

// Registers a class of ours once per process; a later call finds it with GetClassInfoExA and
// returns. Windows of such a class start in ControlWindowProc, which takes the object from the
// creation parameters.
void TWinControl::RegisterOwnClass(const char* className, UINT classStyle) {
  WNDCLASSEXA existing{};
  existing.cbSize = sizeof(existing);
  if (GetClassInfoExA(GetModuleHandleA(nullptr), className, &existing)) return;
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof(wc);
  wc.style = classStyle;
  wc.lpfnWndProc = ControlWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.hCursor = LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_ARROW));
  wc.hIcon = LoadIconA(GetModuleHandleA(nullptr), "MAINICON");
  wc.lpszClassName = className;
  if (!RegisterClassExA(&wc)) throw Exception(std::string("Cannot register the window class ") + className);
}

void TWinControl::CreateHandle() {
  if (handle_) return;
  const TCreateParams params = CreateParams();
  // WS_VISIBLE is added only for visible child controls; a disabled control starts with
  // WS_DISABLED.
  DWORD style = params.style | (visible_ && !IsTopLevel() ? WS_VISIBLE : 0) | (enabled_ ? 0 : WS_DISABLED);
  HWND parentWindow = nullptr;
  HMENU menuOrId = nullptr;
  // Child windows carry the control id in place of a menu, and the parent's WM_COMMAND and
  // WM_MEASUREITEM report it.
  if (!IsTopLevel()) {
    style |= WS_CHILD | WS_CLIPSIBLINGS;
    parentWindow = parent_ ? parent_->handle_ : nullptr;
    menuOrId = reinterpret_cast<HMENU>(static_cast<INT_PTR>(id_));
  }
  // Passing this as the creation parameter lets ControlWindowProc attach the object on WM_NCCREATE
  // for our own classes, so messages sent during creation already reach it.
  HWND window = CreateWindowExA(params.exStyle, params.className, caption_.c_str(), style, left_, top_,
                                width_, height_, parentWindow, menuOrId, GetModuleHandleA(nullptr), this);
  if (!window) throw Exception("Cannot create the window of " + Name());
  // A system class never brings our pointer to ControlWindowProc, so the object is attached here
  // and the class procedure is replaced; the old one serves DefaultHandler and is restored by
  // Detach. Messages sent while such a window is being created reach only the system procedure.
  if (params.standardClass) {
    Attach(window);
    oldProc_ = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(ControlWindowProc)));
  }
  // Only named controls get the atom; Detach deletes it.
  if (!Name().empty()) {
    nameAtom_ = GlobalAddAtomA(Name().c_str());
    SetPropA(window, kNameProperty, reinterpret_cast<HANDLE>(static_cast<UINT_PTR>(nameAtom_)));
  }
  // A control described later lies above the ones before it.
  if (!IsTopLevel()) SetWindowPos(window, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Controls start with the system font, so the resolved font, own or inherited, is sent to every
  // new window.
  SendMessageA(window, WM_SETFONT, reinterpret_cast<WPARAM>(Font().Handle()), FALSE);
  AfterCreate();
  // Children are created after the parent window exists because they need its handle as their
  // parent; layout then runs once over the complete set.
  for (TWinControl* child : controls_) child->CreateHandle();
  AlignControls();
}

// Until this property is set, FromHandle finds nothing, and ControlWindowProc passes the window's
// messages to DefWindowProcA except for the creation messages.
void TWinControl::Attach(HWND window) {
  handle_ = window;
  SetPropA(window, kObjectProperty, this);
}

// After this, FromHandle returns nullptr for the window; for a subclassed window the class
// procedure is put back, so later messages no longer pass through ControlWindowProc.
void TWinControl::Detach() {
  RemovePropA(handle_, kObjectProperty);
  if (nameAtom_) {
    RemovePropA(handle_, kNameProperty);
    GlobalDeleteAtom(nameAtom_);
    nameAtom_ = 0;
  }
  if (oldProc_) SetWindowLongPtrA(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(oldProc_));
  handle_ = nullptr;
}

// A null window, or one never attached, gives nullptr.
TWinControl* TWinControl::FromHandle(HWND window) {
  return window ? static_cast<TWinControl*>(GetPropA(window, kObjectProperty)) : nullptr;
}

// For a subclassed system control the original procedure does the default work; for our own
// classes DefWindowProcA does.
LRESULT TWinControl::DefaultHandler(UINT message, WPARAM wParam, LPARAM lParam) {
  if (oldProc_) return CallWindowProcA(oldProc_, handle_, message, wParam, lParam);
  return DefWindowProcA(handle_, message, wParam, lParam);
}

// Finds the child that a parent-bound message concerns from lParam, or from the structure it
// points to, and lets that child's object answer. False leaves the message to the parent's own
// handling, including when the window has no object or is the parent itself.
bool TWinControl::ForwardToChild(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  HWND child = nullptr;
  switch (message) {
    case WM_COMMAND:
      child = reinterpret_cast<HWND>(lParam);
      break;
    case WM_NOTIFY:
      child = reinterpret_cast<const NMHDR*>(lParam)->hwndFrom;
      break;
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX:
      child = reinterpret_cast<HWND>(lParam);
      break;
    case WM_DRAWITEM:
      child = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam)->hwndItem;
      break;
    case WM_MEASUREITEM: {
      // Sent while the child is being created, before its window is known to us.
      const auto* measure = reinterpret_cast<const MEASUREITEMSTRUCT*>(lParam);
      // Matched by control id, the only thing known of the child at this point; only direct
      // children are searched.
      for (TWinControl* c : controls_)
        if (c->id_ == static_cast<int>(measure->CtlID))
          return c->ParentNotification(message, wParam, lParam, result);
      return false;
    }
    default:
      return false;
  }
  TWinControl* target = FromHandle(child);
  return target && target != this && target->ParentNotification(message, wParam, lParam, result);
}

bool TWinControl::ParentNotification(UINT, WPARAM, LPARAM, LRESULT&) { return false; }

// Child notifications come first, so a control with its own answer, e.g. an owner-drawn list on
// WM_DRAWITEM, replaces the defaults below.
LRESULT TWinControl::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  LRESULT result = 0;
  if (ForwardToChild(message, wParam, lParam, result)) return result;
  switch (message) {
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLORLISTBOX: {
      // A child without its own answer: our colours.
      TWinControl* child = FromHandle(reinterpret_cast<HWND>(lParam));
      // A window with no object gets the parent's own colours and brush.
      TWinControl* source = child ? child : this;
      HDC dc = reinterpret_cast<HDC>(wParam);
      // Disabled controls draw their text in clGrayText.
      SetTextColor(dc, ColorToRGB(source->enabled_ ? source->Font().Color() : clGrayText));
      SetBkColor(dc, ColorToRGB(source->Color()));
      return reinterpret_cast<LRESULT>(source->BackgroundBrush());
    }
    // Resizing lays out the aligned children again; the message then still goes to the default
    // handler.
    case WM_SIZE:
      AlignControls();
      break;
    // Only our own classes paint their background here and report it as erased by returning 1;
    // subclassed system controls erase through their own procedure.
    case WM_ERASEBKGND:
      if (!oldProc_) {
        FillBackground(reinterpret_cast<HDC>(wParam));
        return 1;
      }
      break;
    default:
      break;
  }
  return DefaultHandler(message, wParam, lParam);
}

// Each recognised name goes through its setter, so a value read after the window exists also
// reaches the window. An unknown name falls through to TComponent and yields false, and a value of
// the wrong kind raises EReadError through the Property helpers.
bool TWinControl::ReadProperty(const TFormProperty& property) {
  const std::string& name = property.name;
  if (name == "Left") SetLeft(PropertyInt(property));
  else if (name == "Top") SetTop(PropertyInt(property));
  else if (name == "Width") SetWidth(PropertyInt(property));
  else if (name == "Height") SetHeight(PropertyInt(property));
  else if (name == "Caption" || name == "Text") SetCaption(PropertyText(property));
  else if (name == "Visible") SetVisible(PropertyBool(property));
  else if (name == "Enabled") SetEnabled(PropertyBool(property));
  else if (name == "Color") {
    // A number is taken as the colour value as it stands; anything else must be a name that
    // ColorFromName resolves, or reading stops with EReadError.
    TColor color = 0;
    if (property.value.kind == TFormValue::Kind::Number) color = static_cast<TColor>(property.value.number);
    else if (!ColorFromName(PropertyIdent(property), color))
      throw EReadError("Form description: unknown colour " + property.value.text);
    // Through SetColor, a colour from the description also stops the control from following its
    // parent's colour.
    SetColor(color);
  } else if (name == "Font.Name") FontForChange().SetName(PropertyText(property));
  else if (name == "Font.Size") FontForChange().SetSize(PropertyInt(property));
  else if (name == "Font.Color") {
    TColor color = 0;
    if (property.value.kind == TFormValue::Kind::Number) color = static_cast<TColor>(property.value.number);
    else if (!ColorFromName(PropertyIdent(property), color))
      throw EReadError("Form description: unknown colour " + property.value.text);
    FontForChange().SetColor(color);
  } else if (name == "Font.Style") {
    // Each flag in the set is or-ed in, so an empty set gives no style; one unknown flag aborts
    // the whole property.
    if (property.value.kind != TFormValue::Kind::Set) throw EReadError("Form description: Font.Style needs a set");
    unsigned style = 0;
    for (const std::string& item : property.value.items) {
      if (item == "fsBold") style |= fsBold;
      else if (item == "fsItalic") style |= fsItalic;
      else if (item == "fsUnderline") style |= fsUnderline;
      else if (item == "fsStrikeOut") style |= fsStrikeOut;
      else throw EReadError("Form description: unknown font style " + item);
    }
    FontForChange().SetStyle(style);
  } else if (name == "Align") {
    const std::string& align = PropertyIdent(property);
    if (align == "alNone") SetAlign(TAlign::alNone);
    else if (align == "alTop") SetAlign(TAlign::alTop);
    else if (align == "alBottom") SetAlign(TAlign::alBottom);
    else if (align == "alClient") SetAlign(TAlign::alClient);
    else throw EReadError("Form description: unknown alignment " + align);
  } else return TComponent::ReadProperty(property);
  return true;
}

// Only OnClick is known at this level; any other event goes on to TComponent, which reports it
// unknown.
bool TWinControl::ReadEvent(const std::string& event, const std::any& handler, const std::string& handlerName) {
  if (event == "OnClick") {
    AssignHandler(OnClick, handler, event, handlerName);
    return true;
  }
  return TComponent::ReadEvent(event, handler, handlerName);
}

// One window procedure serves our own classes and the subclassed system controls. An exception
// thrown by a control's WndProc does not leave the procedure: it goes to Application, and the
// message is answered with 0.
RTL_BOUNDARY LRESULT CALLBACK ControlWindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // An owner-drawn list tells its parent of every item it drops, thousands when a long list is
  // cleared. None of our controls keeps anything with its items, so this is answered before the
  // look-up of the window's object, which under Wine is a call to the server each time.
  if (message == WM_DELETEITEM) return TRUE;
  TWinControl* control = TWinControl::FromHandle(window);
  // Only the creation messages can attach an object; other messages for a window with no object go
  // to DefWindowProcA.
  if (!control && (message == WM_NCCREATE || message == WM_CREATE)) {
    // Our own classes: the object comes with the creation parameters.
    auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    control = static_cast<TWinControl*>(create->lpCreateParams);
    if (control) control->Attach(window);
  }
  if (!control) return DefWindowProcA(window, message, wParam, lParam);
  // The saved procedure is read first, and the object is then detached so that nothing reaches it
  // after the window is gone. The message itself is finished by the original procedure or by
  // DefWindowProcA.
  if (message == WM_NCDESTROY) {
    WNDPROC old = control->oldProc_;
    control->Detach();
    return old ? CallWindowProcA(old, window, message, wParam, lParam)
               : DefWindowProcA(window, message, wParam, lParam);
  }
  // While the application reports itself busy, every control shows the wait cursor instead of its
  // own.
  if (message == WM_SETCURSOR && Application && Application->Busy()) {
    SetCursor(LoadCursorA(nullptr, reinterpret_cast<LPCSTR>(IDC_WAIT)));
    return TRUE;
  }
  try {
    return control->WndProc(message, wParam, lParam);
  } catch (...) {
    if (Application) Application->HandleException(control, std::current_exception());
    return 0;
  }
}
