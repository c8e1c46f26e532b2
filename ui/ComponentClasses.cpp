/*
 * Maps class names from a form description to factories that build an owned component for a given
 * owner. The map is a function-local static, so it exists on first use whatever the order of
 * static initialisation in other layers that register their own classes.
 */
#include "ui/ComponentClasses.h"

#include <map>

#include "ui/CheckBox.h"
#include "ui/CheckListBox.h"
#include "ui/Dialogs.h"
#include "ui/Edit.h"
#include "ui/Gauge.h"
#include "ui/Label.h"
#include "ui/Panel.h"
#include "ui/ProgressBar.h"
#include "ui/RadioButton.h"
#include "ui/RadioGroup.h"
#include "ui/SpeedButton.h"
#include "ui/StatusBar.h"

namespace {
std::map<std::string, TComponentFactory>& Classes() {
  static std::map<std::string, TComponentFactory> classes;
  return classes;
}
}  // namespace

// Registering a name again replaces its earlier factory.
void RegisterComponentClass(const std::string& className, TComponentFactory factory) {
  Classes()[className] = factory;
}

// Uses find rather than operator[], so an unknown name leaves the map unchanged and yields
// nullptr.
TComponentFactory FindComponentClass(const std::string& className) {
  const auto found = Classes().find(className);
  return found == Classes().end() ? nullptr : found->second;
}

// Each key is the exact class name a form description uses; e.g. "TCheckListBox" builds a
// TCheckListBox through MakeComponent.
void RegisterStandardComponentClasses() {
  RegisterComponentClass("TPanel", MakeComponent<TPanel>);
  RegisterComponentClass("TLabel", MakeComponent<TLabel>);
  RegisterComponentClass("TEdit", MakeComponent<TEdit>);
  RegisterComponentClass("TCheckBox", MakeComponent<TCheckBox>);
  RegisterComponentClass("TRadioButton", MakeComponent<TRadioButton>);
  RegisterComponentClass("TRadioGroup", MakeComponent<TRadioGroup>);
  RegisterComponentClass("TSpeedButton", MakeComponent<TSpeedButton>);
  RegisterComponentClass("TCheckListBox", MakeComponent<TCheckListBox>);
  RegisterComponentClass("TStatusBar", MakeComponent<TStatusBar>);
  RegisterComponentClass("TProgressBar", MakeComponent<TProgressBar>);
  RegisterComponentClass("TGauge", MakeComponent<TGauge>);
  RegisterComponentClass("TOpenDialog", MakeComponent<TOpenDialog>);
}
