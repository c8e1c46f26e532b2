#pragma once
// A top-level window built from its form description resource (an RCDATA resource named
// after the form class, upper-cased). The derived class names its component fields and its
// event handlers; both are bound by name when the form is loaded.
#include <any>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ui/Control.h"

enum class TPosition { poDesigned, poDesktopCenter };

class TForm : public TWinControl {
public:
  TForm();
  ~TForm() override;

  // The window class and the name of the description resource.
  virtual const char* ClassName() const = 0;

  // Reads the description, makes the windows, binds fields and handlers, runs OnCreate.
  void Load();
  // Reads a description given as text (the resource's content).
  void LoadFromText(const std::string& description);

  void SetVisible(bool visible) override;
  // The main form ends the application; another form is hidden.
  void Close();
  // Moves the focus to the next (or previous) control that takes it, in the order of the
  // description, wrapping round; Tab and Shift+Tab call it.
  void SelectNext(bool forward);

  TPosition Position() const { return position_; }
  void SetPosition(TPosition position) { position_ = position; }

  // Called once, after the form is built and before it is shown.
  TNotifyEvent OnCreate;
  // Called just before the form becomes visible.
  TNotifyEvent OnShow;
  // Called each time the form becomes the active window: at its first showing, after a
  // message box or dialog of the program closes, and when the user comes back from
  // another program.
  TNotifyEvent OnActivate;

  bool ReadProperty(const TFormProperty& property) override;
  bool ReadEvent(const std::string& event, const std::any& handler, const std::string& handlerName) override;

protected:
  template <class T>
  void Field(const char* name, T*& field) {
    fields_.emplace_back(name, [this, &field, name] {
      field = dynamic_cast<T*>(FindComponent(name));
      if (!field) throw EReadError(std::string("Form ") + ClassName() + ": no component " + name + " of the expected class");
    });
  }
  template <class C, class... A>
  void Handler(const char* name, void (C::*method)(A...)) {
    handlers_[name] = std::function<void(A...)>(
        [this, method](A... args) { (static_cast<C*>(this)->*method)(std::forward<A>(args)...); });
  }

  TCreateParams CreateParams() const override;
  LRESULT WndProc(UINT message, WPARAM wParam, LPARAM lParam) override;
  bool IsTopLevel() const override { return true; }

private:
  void ReadObject(TComponent* component, const TFormObject& description);
  void BuildChildren(const TFormObject& description, TWinControl* parent);
  void BindEvent(TComponent* component, const TFormProperty& property);

  std::vector<std::pair<std::string, std::function<void()>>> fields_;
  std::map<std::string, std::any> handlers_;
  TPosition position_ = TPosition::poDesigned;
  bool shown_ = false;
  bool activatePending_ = false;
};
