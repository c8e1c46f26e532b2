#pragma once
// Classes that a form description may name, registered at start-up of the GUI layer (and by
// other layers for their own components).
#include <memory>
#include <string>

class TComponent;

using TComponentFactory = std::unique_ptr<TComponent> (*)(TComponent* owner);

void RegisterComponentClass(const std::string& className, TComponentFactory factory);
// nullptr when the class is unknown.
TComponentFactory FindComponentClass(const std::string& className);

template <class T>
std::unique_ptr<TComponent> MakeComponent(TComponent* owner) {
  return std::make_unique<T>(owner);
}

// The controls of this layer.
void RegisterStandardComponentClasses();
