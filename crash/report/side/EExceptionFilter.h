#pragma once
// Which of the options' exception filters an exception falls under.
#include <vector>

#include "crash/capture/base/EOptionsStream.h"

// The first active filter that matches the object, or -1. An automation server's exception
// matches by its own list of class names; any other object by its class or an ancestor's name,
// for filters of kind 0, kind 1 when handled, kind 2 when not.
int FindExceptionFilter(const std::vector<TVidedoExceptionFilter>& filters, const void* object, bool handled);
