#pragma once
// Root of the GUI layer's objects: a named component that its owner (the form) frees.
#include <any>
#include <memory>
#include <string>
#include <vector>

#include "rtl/Object.h"
#include "ui/FormReader.h"

class TComponent : public TObject {
public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TComponent* Owner() const { return owner_; }

  // Takes ownership; owned components are freed in reverse order of insertion.
  TComponent* InsertComponent(std::unique_ptr<TComponent> component);
  TComponent* FindComponent(const std::string& name) const;
  std::size_t ComponentCount() const { return components_.size(); }

  // One setting of the form description; false when the class has no such property.
  virtual bool ReadProperty(const TFormProperty& property);
  // An event of the form description with its handler; false when the class has no such event.
  virtual bool ReadEvent(const std::string& event, const std::any& handler, const std::string& handlerName);

protected:
  void DestroyComponents();

private:
  std::string name_;
  TComponent* owner_;
  std::vector<std::unique_ptr<TComponent>> components_;
};

// Helpers for ReadProperty overrides: the value as the expected kind, or EReadError.
int PropertyInt(const TFormProperty& property);
bool PropertyBool(const TFormProperty& property);
const std::string& PropertyText(const TFormProperty& property);
const std::string& PropertyIdent(const TFormProperty& property);
