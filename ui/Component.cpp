/*
 * Keeps each component's owned children as unique pointers, destroying them back to front when the
 * owner goes, and supplies the typed readers that ReadProperty overrides use on form-description
 * values. Property and event reading is a virtual chain whose base versions here answer false, so
 * a name no override recognises ends up reported as unknown.
 */
#include "ui/Component.h"

TComponent::TComponent(TComponent* owner) : owner_(owner) {}

TComponent::~TComponent() { DestroyComponents(); }

// Popping from the back destroys the last inserted component first, so components go in reverse
// order of insertion.
void TComponent::DestroyComponents() {
  while (!components_.empty()) components_.pop_back();
}

TComponent* TComponent::InsertComponent(std::unique_ptr<TComponent> component) {
  components_.push_back(std::move(component));
  return components_.back().get();
}

// Searches direct children only, in insertion order; with duplicate names the first one inserted
// is returned.
TComponent* TComponent::FindComponent(const std::string& name) const {
  for (const auto& component : components_)
    if (component->Name() == name) return component.get();
  return nullptr;
}

bool TComponent::ReadProperty(const TFormProperty&) { return false; }

bool TComponent::ReadEvent(const std::string&, const std::any&, const std::string&) { return false; }

namespace {
// The message carries the line of the form description, so a Width given as quoted text reports
// that line and "needs a number".
[[noreturn]] void WrongKind(const TFormProperty& property, const char* expected) {
  throw EReadError("Form description, line " + std::to_string(property.value.line) + ": " +
                   property.name + " needs " + expected);
}
}  // namespace

int PropertyInt(const TFormProperty& property) {
  if (property.value.kind != TFormValue::Kind::Number) WrongKind(property, "a number");
  return static_cast<int>(property.value.number);
}

// Only the identifiers True and False are accepted; a number or a quoted text raises EReadError.
bool PropertyBool(const TFormProperty& property) {
  if (property.value.kind == TFormValue::Kind::Ident) {
    if (property.value.text == "True") return true;
    if (property.value.text == "False") return false;
  }
  WrongKind(property, "True or False");
}

const std::string& PropertyText(const TFormProperty& property) {
  if (property.value.kind != TFormValue::Kind::Text) WrongKind(property, "a quoted text");
  return property.value.text;
}

const std::string& PropertyIdent(const TFormProperty& property) {
  if (property.value.kind != TFormValue::Kind::Ident) WrongKind(property, "a name");
  return property.value.text;
}
