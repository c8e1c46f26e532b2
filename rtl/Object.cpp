/*
 * Looks up the object's class name in the class registry by its dynamic type, taken from
 * typeid(*this).
 */
#include "rtl/Object.h"

#include <typeinfo>

#include "rtl/ClassRegistry.h"

const char* TObject::ClassName() const { return ClassRegistry::NameOf(typeid(*this), "TObject"); }
