#pragma once
// Is this an object, and of which class: read from the C++ ABI's run-time type information
// (the type_info in the vtable's slot -1, its name and bases) and from the exception tree's
// registry (instance sizes). Foreign memory is tested for readability before it is read.
#include <cstddef>
#include <cstdint>
#include <string>
#include <typeinfo>
#include <vector>

#include "crash/capture/system/ECriticalSection.h"
#include "rtl/Exception.h"

// An exception of an automation server: the class the server named, and the names of its class
// and parents, by which the exception filters match it.
class TActiveXException : public Exception {
public:
  using Exception::Exception;
  std::string ClassText;
  std::vector<std::string> Parents;
};

// The type_info of a polymorphic object, or nullptr when the memory is not one: the vtable and
// its type_info readable, the type_info one of the ABI's class kinds (of any module's run-time),
// its name readable and made of characters from 32 up.
const std::type_info* ObjectClass(const void* object);
// The class belongs to this module's C++ run-time; another module's (a library that links its
// own) passes the class test too, but its names are in that module's class registry.
bool IsOwnClass(const std::type_info& type);
// A valid class as above; a registered class above 1024 bytes must also be readable whole.
bool CheckObjectPointer(const void* object);
// The demangled class name, at most 64 characters; "" for no object.
std::string GetObjectClassName(const void* object);
// The class an exception object gives the report's "Type" and the failure's ID: the class text
// an automation server's exception stored, else the object's class name; for no readable object
// the class named by whoever described the exception, else "Unknown exception type".
std::string GetExceptionClassText(const void* object, const std::string& describedClass);
std::string ClassNameOf(const std::type_info& type);
// The class, or an ancestor, has this name (upper case, trimmed). A class that fails the class
// test ends the walk.
bool InheritsFromName(const std::type_info& type, const std::string& name);
bool IsObjectA(const void* object, const std::string& name);
bool InheritsFromAny(const void* object, const std::vector<std::string>& names);
// The instance bytes, by the registered size of the object's class; empty when unknown.
std::vector<std::uint8_t> CloneObjectInstance(const void* object);
bool IsReportableObject(const void* object);
// Not an exception the run-time made of a system fault.
bool IsLanguageException(const void* object);
// The object thrown as type seen as Base, adjusted as a catch clause of Base would take it (a
// base that is not the first of several lies inside the object); nullptr when it is none.
template <typename Base>
const Base* AsBase(const void* object, const std::type_info* type) {
  if (!object || !type) return nullptr;
  void* adjusted = const_cast<void*>(object);
  if (!typeid(Base).__do_catch(type, &adjusted, 1)) return nullptr;
  return static_cast<const Base*>(adjusted);
}
// The same for the program's root exception class; a null type: the object's own class.
const Exception* AsProgramException(const void* object, const std::type_info* type);

// The last answers of the handler-chain test, newest last.
class THandlerCache {
public:
  struct TEntry {
    std::uintptr_t address, classId, frame;
    std::uint8_t result;
    std::uintptr_t value1, value2;
  };
  static constexpr std::size_t kCapacity = 10;

  bool Find(std::uintptr_t address, std::uintptr_t classId, std::uintptr_t frame, TEntry& entry);
  // When full the oldest goes; a failure while adding empties the cache.
  void Add(const TEntry& entry);
  void Clear();
  std::size_t Count();

private:
  TCriticalSection lock_;
  std::vector<TEntry> entries_;
};
