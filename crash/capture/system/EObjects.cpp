/*
 * Tells whether arbitrary memory holds a polymorphic object, and of which class, through the C++
 * ABI's type information. ObjectClass takes the type_info from the vtable's slot -1.
 * ClassTypeInfoKind sorts that type_info into one of three class kinds, and IsValidName checks its
 * mangled name. AnyAncestor walks single and multiple bases for the name tests. The exception
 * registry supplies display names and instance sizes. THandlerCache keeps the ten latest handler
 * answers under its critical section.
 */
#include "crash/capture/system/EObjects.h"

#include <cxxabi.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include "crash/capture/system/ESysUtils.h"
#include "rtl/StrUtils.h"

RTL_REGISTER_EXCEPTION(TActiveXException, Exception);

namespace {

// A mangled name with no terminator within 256 bytes is rejected.
constexpr std::size_t kMaxNameLength = 256;

// One class of each of the ABI's three kinds, to learn the vtables of their type_info objects.
struct TPlainBase {
  virtual ~TPlainBase() = default;
};
struct TSingleBase : TPlainBase {};
struct TOtherBase {
  virtual ~TOtherBase() = default;
};
struct TMultipleBase : TPlainBase, TOtherBase {};

// In this ABI the first word of a type_info object is its vtable pointer.
const void* TypeInfoVtable(const std::type_info& type) { return *reinterpret_cast<const void* const*>(&type); }

const void* const kClassTypeInfoVtables[3] = {TypeInfoVtable(typeid(TPlainBase)), TypeInfoVtable(typeid(TSingleBase)),
                                              TypeInfoVtable(typeid(TMultipleBase))};

// The type_info classes of the ABI's three kinds, by their mangled names.
const char* const kClassTypeInfoNames[3] = {typeid(abi::__class_type_info).name(),
                                            typeid(abi::__si_class_type_info).name(),
                                            typeid(abi::__vmi_class_type_info).name()};

bool IsNameAt(const char* at, const char* name) {
  const std::size_t size = std::strlen(name) + 1;
  return IsReadableMemory(at, size) && std::memcmp(at, name, size) == 0;
}

// 1 a class without bases, 2 one base, 3 several; 0 not a class's type_info. Another module of
// the process links a C++ run-time of its own, whose type_info objects have vtables of their own:
// those are told by the class of the type_info itself, which the ABI names.
int ClassTypeInfoKind(const void* type) {
  // Two words are read from a type_info: its vtable pointer and its name pointer.
  if (!IsReadableMemory(type, 2 * sizeof(void*))) return 0;
  const char* vtable;
  std::memcpy(&vtable, type, sizeof vtable);
  for (int kind = 0; kind < 3; ++kind)
    if (vtable == kClassTypeInfoVtables[kind]) return kind + 1;
  // For a foreign run-time, the word before its vtable points to the type_info of the type_info's
  // own class; that class's mangled name gives the kind.
  if (!vtable || !IsReadableMemory(vtable - sizeof(void*), sizeof(void*))) return 0;
  const char* metaType;
  std::memcpy(&metaType, vtable - sizeof(void*), sizeof metaType);
  if (!IsReadableMemory(metaType, 2 * sizeof(void*))) return 0;
  const char* metaName;
  // The second word of that type_info holds its name pointer.
  std::memcpy(&metaName, metaType + sizeof(void*), sizeof metaName);
  for (int kind = 0; kind < 3; ++kind)
    if (IsNameAt(metaName, kClassTypeInfoNames[kind])) return kind + 1;
  return 0;
}

bool IsClassTypeInfo(const void* type) { return ClassTypeInfoKind(type) != 0; }

// The mangled name lies in readable memory and holds printable characters only.
bool IsValidName(const char* name) {
  for (std::size_t i = 0; i < kMaxNameLength; ++i) {
    if (!IsReadableMemory(name + i, 1)) return false;
    const auto c = static_cast<unsigned char>(name[i]);
    // An empty name fails; otherwise the first NUL ends a name of characters from 32 up, which
    // passes.
    if (c == 0) return i > 0;
    if (c < 32) return false;
  }
  return false;
}

bool IsValidClass(const std::type_info* type) {
  if (!type || !IsClassTypeInfo(type)) return false;
  const char* name;
  std::memcpy(&name, reinterpret_cast<const char*>(type) + sizeof(void*), sizeof name);
  return IsValidName(name);
}

template <typename Visit>
bool AnyAncestor(const std::type_info* type, Visit visit) {
  // An ancestor that fails the class test ends that branch with false.
  if (!IsValidClass(type)) return false;
  if (visit(*type)) return true;
  const int kind = ClassTypeInfoKind(type);
  // Kind 2 has exactly one base in __base_type; kind 3 lists __base_count bases in __base_info.
  if (kind == 2) return AnyAncestor(static_cast<const abi::__si_class_type_info*>(type)->__base_type, visit);
  if (kind == 3) {
    const auto* multiple = static_cast<const abi::__vmi_class_type_info*>(type);
    for (unsigned i = 0; i < multiple->__base_count; ++i)
      if (AnyAncestor(multiple->__base_info[i].__base_type, visit)) return true;
  }
  return false;
}

}  // namespace

const std::type_info* ObjectClass(const void* object) {
  if (!object || !IsReadableMemory(object, sizeof(void*))) return nullptr;
  const char* vtable;
  std::memcpy(&vtable, object, sizeof vtable);
  if (!vtable || !IsReadableMemory(vtable - sizeof(void*), sizeof(void*))) return nullptr;
  const std::type_info* type;
  // The word just before the vtable address is taken as the class's type_info pointer.
  std::memcpy(&type, vtable - sizeof(void*), sizeof type);
  return IsValidClass(type) ? type : nullptr;
}

bool CheckObjectPointer(const void* object) {
  const std::type_info* type = ObjectClass(object);
  if (!type) return false;
  const TExceptionClassInfo* info = ExceptionClasses::Find(*type);
  // Unregistered classes, and registered ones of up to 1024 bytes, pass on the class test alone. A
  // registered class of 4096 bytes must be readable over all 4096 bytes from the object.
  return !info || info->instanceSize <= 1024 || IsReadableMemory(object, info->instanceSize);
}

std::string ClassNameOf(const std::type_info& type) {
  // A registered name wins over the demangled one.
  if (const TExceptionClassInfo* info = ExceptionClasses::Find(type)) return info->name;
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status),
                                                   std::free);
  // If demangling fails the mangled name is kept; either way it is cut to 64 characters.
  std::string name = status == 0 && demangled ? demangled.get() : type.name();
  return name.substr(0, 64);
}

bool IsOwnClass(const std::type_info& type) {
  const void* vtable = TypeInfoVtable(type);
  // Only this module's three vtables count, so a foreign run-time's type_info answers false.
  return vtable == kClassTypeInfoVtables[0] || vtable == kClassTypeInfoVtables[1] || vtable == kClassTypeInfoVtables[2];
}

std::string GetObjectClassName(const void* object) {
  const std::type_info* type = ObjectClass(object);
  return type ? ClassNameOf(*type) : std::string();
}

std::string GetExceptionClassText(const void* object, const std::string& describedClass) {
  // For a null or failing pointer the described class is used, or the fixed text when that is
  // empty.
  if (!object || !CheckObjectPointer(object)) return describedClass.empty() ? "Unknown exception type" : describedClass;
  const TActiveXException* automation = AsBase<TActiveXException>(object, ObjectClass(object));
  // A non-empty ClassText of an object seen as TActiveXException overrides the class name.
  return automation && !automation->ClassText.empty() ? automation->ClassText : GetObjectClassName(object);
}

bool InheritsFromName(const std::type_info& type, const std::string& name) {
  // Both sides are trimmed and upper-cased, so " eabort" matches EAbort.
  const std::string wanted = UpperCase(Trim(name));
  return AnyAncestor(&type, [&](const std::type_info& t) { return UpperCase(Trim(ClassNameOf(t))) == wanted; });
}

bool IsObjectA(const void* object, const std::string& name) {
  const std::type_info* type = ObjectClass(object);
  return type && InheritsFromName(*type, name);
}

bool InheritsFromAny(const void* object, const std::vector<std::string>& names) {
  for (const auto& name : names)
    if (IsObjectA(object, name)) return true;
  return false;
}

std::vector<std::uint8_t> CloneObjectInstance(const void* object) {
  const std::type_info* type = ObjectClass(object);
  const TExceptionClassInfo* info = type ? ExceptionClasses::Find(*type) : nullptr;
  if (!info || !IsReadableMemory(object, info->instanceSize)) return {};
  const auto* bytes = static_cast<const std::uint8_t*>(object);
  return std::vector<std::uint8_t>(bytes, bytes + info->instanceSize);
}

// EAbort and every class derived from it are never reported.
bool IsReportableObject(const void* object) { return CheckObjectPointer(object) && !IsObjectA(object, "EAbort"); }

bool IsLanguageException(const void* object) {
  // An object that fails the class test matches none of the names, so it counts as a language
  // exception.
  return !InheritsFromAny(object, {"EExternal", "EAccessViolation", "EStackOverflow"});
}

bool THandlerCache::Find(std::uintptr_t address, std::uintptr_t classId, std::uintptr_t frame, TEntry& entry) {
  TLockGuard lock(lock_);
  for (const auto& e : entries_)
    if (e.address == address && e.classId == classId && e.frame == frame) {
      entry = e;
      return true;
    }
  return false;
}

void THandlerCache::Add(const TEntry& entry) {
  TLockGuard lock(lock_);
  try {
    // At ten entries the oldest, at the front, is erased before the new one is appended.
    if (entries_.size() >= kCapacity) entries_.erase(entries_.begin());
    entries_.push_back(entry);
  } catch (...) {
    entries_.clear();
  }
}

void THandlerCache::Clear() {
  TLockGuard lock(lock_);
  entries_.clear();
}

std::size_t THandlerCache::Count() {
  TLockGuard lock(lock_);
  return entries_.size();
}

const Exception* AsProgramException(const void* object, const std::type_info* type) {
  // A given type is used as is; for a null object the null type passes through, and AsBase returns
  // nullptr.
  return AsBase<Exception>(object, type || !object ? type : ObjectClass(object));
}
