#pragma once
// Event types of the controls and the binding of a handler found by name in a form description.
#include <any>
#include <functional>
#include <string>

#include "ui/FormReader.h"

class TComponent;

using TNotifyEvent = std::function<void(TComponent* Sender)>;
using TKeyPressEvent = std::function<void(TComponent* Sender, char& Key)>;

// The handler table of a form holds each handler as a std::function of its own signature;
// an event accepts only a handler of its exact type.
template <class E>
void AssignHandler(E& event, const std::any& handler, const std::string& eventName,
                   const std::string& handlerName) {
  const E* typed = std::any_cast<E>(&handler);
  if (!typed) throw EReadError("Handler " + handlerName + " does not fit the event " + eventName);
  event = *typed;
}
