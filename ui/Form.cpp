/*
 * Builds a top-level window from its text description. Load reads the RCDATA resource named after
 * the upper-cased class name. LoadFromText parses it, reads the form's own properties and
 * recursively creates the child components, creates the window, resolves the Field bindings and
 * then runs OnCreate. A property whose name starts with "On" and whose value is an identifier is
 * bound to a handler registered by name with Handler. WndProc turns WM_CLOSE into Close and defers
 * OnActivate through a posted message, and SelectNext walks the tab stops.
 */
#include "ui/Form.h"

#include <exception>

#include "rtl/ResourceStream.h"
#include "rtl/StrUtils.h"
#include "ui/Application.h"
#include "ui/ComponentClasses.h"

namespace {
// Posted on WM_ACTIVATE so that OnActivate runs after the handler that opened a message box
// or dialog has returned, never nested inside it.
constexpr UINT kActivateMessage = WM_APP + 1;

std::string LoadDescriptionResource(const std::string& className) {
  TResourceStream resource(nullptr, UpperCase(className), "#10");  // RT_RCDATA
  return std::string(reinterpret_cast<const char*>(resource.Memory()), static_cast<std::size_t>(resource.Size()));
}
}  // namespace

TForm::TForm() : TWinControl(nullptr) {
  SetParentColorFlag(false);
  // Qualifying TWinControl::SetVisible bypasses the form's own SetVisible, which would centre the
  // window and run OnShow.
  TWinControl::SetVisible(false);
}

TForm::~TForm() {
  if (Handle()) DestroyWindow(Handle());
  DestroyComponents();
}

void TForm::Load() { LoadFromText(LoadDescriptionResource(ClassName())); }

// The order matters. Fields are resolved only after BuildChildren has made the components
// FindComponent looks up. OnCreate runs last, and its exceptions go to the application handler, so
// loading still completes.
void TForm::LoadFromText(const std::string& text) {
  const TFormObject description = ReadFormText(text);
  if (description.className != ClassName())
    throw EReadError("Form resource describes " + description.className + ", not " + ClassName());
  SetName(description.name);
  ReadObject(this, description);
  BuildChildren(description, this);
  RegisterOwnClass(ClassName());
  CreateHandle();
  for (auto& field : fields_) field.second();
  if (OnCreate) {
    try {
      OnCreate(this);
    } catch (...) {
      Application->HandleException(this, std::current_exception());
    }
  }
}

// Each child comes from the factory registered for its class and is owned by the form. A window
// control is parented to the enclosing control before its properties are read. For example, an
// Edit1 nested in Panel1 is owned by the form and has Panel1 as parent. Components that are not
// controls may hold no children.
void TForm::BuildChildren(const TFormObject& description, TWinControl* parent) {
  for (const TFormObject& child : description.children) {
    TComponentFactory factory = FindComponentClass(child.className);
    if (!factory)
      throw EReadError("Form description, line " + std::to_string(child.line) + ": unknown class " + child.className);
    TComponent* component = InsertComponent(factory(this));
    component->SetName(child.name);
    auto* control = dynamic_cast<TWinControl*>(component);
    if (control) control->SetParent(parent);
    ReadObject(component, child);
    if (control) BuildChildren(child, control);
    else if (!child.children.empty())
      throw EReadError("Form description, line " + std::to_string(child.line) + ": " + child.name + " cannot hold controls");
  }
}

void TForm::ReadObject(TComponent* component, const TFormObject& description) {
  for (const TFormProperty& property : description.properties) {
    // "OnClick = Button1Click" is bound as an event, while an On-property with a text or number
    // value goes to ReadProperty like any other.
    if (property.name.starts_with("On") && property.value.kind == TFormValue::Kind::Ident) {
      BindEvent(component, property);
    } else if (!component->ReadProperty(property)) {
      throw EReadError("Form description, line " + std::to_string(property.value.line) + ": " +
                       description.className + " has no property " + property.name);
    }
  }
}

// Handlers are stored as std::any holding a std::function, and ReadEvent's AssignHandler rejects
// one whose type differs from the event's.
void TForm::BindEvent(TComponent* component, const TFormProperty& property) {
  const std::string& handlerName = property.value.text;
  const auto found = handlers_.find(handlerName);
  if (found == handlers_.end())
    throw EReadError(std::string("Form ") + ClassName() + " has no handler " + handlerName);
  if (!component->ReadEvent(property.name, found->second, handlerName))
    throw EReadError("Form description, line " + std::to_string(property.value.line) + ": " +
                     component->Name() + " has no event " + property.name);
}

bool TForm::ReadProperty(const TFormProperty& property) {
  if (property.name == "Position") {
    const std::string& position = PropertyIdent(property);
    if (position == "poDesktopCenter") position_ = TPosition::poDesktopCenter;
    else if (position == "poDesigned") position_ = TPosition::poDesigned;
    else throw EReadError("Form description: unknown position " + position);
    return true;
  }
  // Visible is accepted and ignored.
  if (property.name == "Visible") return true;  // forms are shown by the application
  return TWinControl::ReadProperty(property);
}

bool TForm::ReadEvent(const std::string& event, const std::any& handler, const std::string& handlerName) {
  if (event == "OnCreate") AssignHandler(OnCreate, handler, event, handlerName);
  else if (event == "OnShow") AssignHandler(OnShow, handler, event, handlerName);
  else if (event == "OnActivate") AssignHandler(OnActivate, handler, event, handlerName);
  else return TWinControl::ReadEvent(event, handler, handlerName);
  return true;
}

TWinControl::TCreateParams TForm::CreateParams() const {
  return {ClassName(), WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_CLIPCHILDREN, 0, false};
}

// Hiding, or a form without a window, goes straight to the base. Only the first showing centres:
// for a work area of 0,0,1920,1040 and an 800x600 form, the left edge is (1920-800)/2=560 and the
// top edge is (1040-600)/2=220. OnShow runs before the window becomes visible.
void TForm::SetVisible(bool visible) {
  if (!visible || !Handle()) {
    TWinControl::SetVisible(visible);
    return;
  }
  if (!shown_ && position_ == TPosition::poDesktopCenter) {
    RECT work{};
    SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    SetBounds(work.left + (work.right - work.left - Width()) / 2, work.top + (work.bottom - work.top - Height()) / 2,
              Width(), Height());
  }
  shown_ = true;
  if (OnShow) OnShow(this);
  TWinControl::SetVisible(true);
  SetForegroundWindow(Handle());
  UpdateWindow(Handle());
}

namespace {
// Windows that take the focus from the keyboard, depth first in the order of the description
// (the windows' z-order is the reverse, so later controls paint above earlier ones).
void CollectTabStops(const TWinControl& parent, std::vector<HWND>& stops) {
  for (const TWinControl* child : parent.Controls()) {
    HWND window = child->Handle();
    if (!window || !IsWindowVisible(window) || !IsWindowEnabled(window)) continue;
    if (GetWindowLongA(window, GWL_STYLE) & WS_TABSTOP) stops.push_back(window);
    // Child windows that FromHandle maps to a control are not added here; the loop adds only
    // windows that have no control object.
    for (HWND inner = GetWindow(window, GW_CHILD); inner; inner = GetWindow(inner, GW_HWNDNEXT)) {
      // Items a control made itself (a radio group's buttons) are not in Controls().
      if (!TWinControl::FromHandle(inner) && IsWindowVisible(inner) && (GetWindowLongA(inner, GWL_STYLE) & WS_TABSTOP))
        stops.push_back(inner);
    }
    CollectTabStops(*child, stops);
  }
}
}  // namespace

// at stays equal to size() when the focus is on none of the stops, and then the first or last stop
// is taken. With 3 stops and the focus on index 0, going backward gives (0+3-1)%3=2. Adding the
// size before subtracting keeps the unsigned index from wrapping.
void TForm::SelectNext(bool forward) {
  std::vector<HWND> stops;
  CollectTabStops(*this, stops);
  if (stops.empty()) return;
  const HWND focus = GetFocus();
  std::size_t at = stops.size();
  for (std::size_t i = 0; i < stops.size(); ++i)
    if (stops[i] == focus) at = i;
  std::size_t next;
  if (at == stops.size()) next = forward ? 0 : stops.size() - 1;
  else next = forward ? (at + 1) % stops.size() : (at + stops.size() - 1) % stops.size();
  ::SetFocus(stops[next]);
}

// The main form is hidden as well after Terminate.
void TForm::Close() {
  if (Application && Application->MainForm() == this) Application->Terminate();
  Hide();
}

LRESULT TForm::WndProc(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CLOSE:
      Close();
      return 0;
    case WM_ACTIVATE:
      // activatePending_ folds repeated activations into one posted message until it is handled;
      // the break still passes WM_ACTIVATE on to the base.
      if (LOWORD(wParam) != WA_INACTIVE && !activatePending_) {
        activatePending_ = true;
        PostMessageA(Handle(), kActivateMessage, 0, 0);
      }
      break;
    case kActivateMessage:
      activatePending_ = false;
      // Skipped while a message box or dialog is up; its closing activates us again.
      if (GetActiveWindow() == Handle() && OnActivate) OnActivate(this);
      return 0;
    default:
      break;
  }
  return TWinControl::WndProc(message, wParam, lParam);
}
