/*
 * Tests ClassRegistry. RTL_REGISTER_CLASS records a class under its parent, and ClassName on an
 * object answers the nearest registered class of its dynamic type. Find by type_info gives the
 * name, parent type and instance size. A record Find returned keeps its address while many more
 * classes register.
 */
#include "rtl/ClassRegistry.h"

#include <gtest/gtest.h>

#include <memory>
#include <utility>

#include "rtl/Exception.h"
#include "rtl/Object.h"
#include "rtl/Thread.h"

namespace {
// A thread class of its own, as the crash facility's threads will be, and one left unregistered.
class TNamedThread : public TThread {
protected:
  void Execute() override {}
  // The padding makes TNamedThread larger than TThread, so a record that carried the parent's size
  // would fail the size check.
  int padding_[5] = {};
};
// Never registered, so its objects must walk up to TNamedThread for a name.
class TUnnamedThread : public TNamedThread {};
class TPlainObject : public TObject {};

// Each N gives a distinct type, so every registration below is a new record.
template <int N>
struct TLate {};
// The fold expression registers one record per N, all named "TLate", with no parent.
template <int... N>
void RegisterLateClasses(std::integer_sequence<int, N...>) {
  (ClassRegistry::Register({&typeid(TLate<N>), "TLate", nullptr, sizeof(TLate<N>)}), ...);
}
}  // namespace

RTL_REGISTER_CLASS(TNamedThread, TThread);

TEST(ClassRegistry, ObjectsAnswerTheNearestRegisteredClass) {
  const TObject root;
  std::unique_ptr<TObject> named = std::make_unique<TNamedThread>();
  std::unique_ptr<TObject> unnamed = std::make_unique<TUnnamedThread>();
  // Unregistered, with TObject as its nearest registered ancestor.
  const TPlainObject plain;
  static const struct {
    const TObject* object;
    const char* name;
  } kCases[] = {
      {&root, "TObject"},
      {named.get(), "TNamedThread"},
      {unnamed.get(), "TNamedThread"},
      {&plain, "TObject"},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row)
    EXPECT_STREQ(kCases[row].object->ClassName(), kCases[row].name) << "row " << row;
}

TEST(ClassRegistry, ObjectTreeIsWalkableByTypeInfoWithSizes) {
  static const struct {
    const std::type_info* type;
    const char* name;
    const char* parent;
    std::size_t size;
  } kCases[] = {
      {&typeid(TObject), "TObject", nullptr, sizeof(TObject)},
      {&typeid(TThread), "TThread", "TObject", sizeof(TThread)},
      {&typeid(TNamedThread), "TNamedThread", "TThread", sizeof(TNamedThread)},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    const TClassInfo* info = ClassRegistry::Find(*c.type);
    ASSERT_NE(info, nullptr) << "row " << row;
    EXPECT_STREQ(info->name, c.name) << "row " << row;
    EXPECT_EQ(info->instanceSize, c.size) << "row " << row;
    if (c.parent == nullptr) {
      EXPECT_EQ(info->parent, nullptr) << "row " << row;
    } else {
      ASSERT_NE(info->parent, nullptr) << "row " << row;
      EXPECT_STREQ(ClassRegistry::Find(*info->parent)->name, c.parent) << "row " << row;
    }
  }
  // Keeps the test honest: without differing sizes, the instanceSize rows could not tell a class
  // from its parent.
  EXPECT_GT(sizeof(TNamedThread), sizeof(TThread));
}

// What Find answered stays valid while more classes register.
TEST(ClassRegistry, AnswersStayInPlaceWhenClassesAreAdded) {
  const TClassInfo* before = ClassRegistry::Find(typeid(TThread));
  ASSERT_NE(before, nullptr);
  // Two hundred late registrations; if records lived in storage that moves as it grows, the
  // pointer taken before would no longer match.
  RegisterLateClasses(std::make_integer_sequence<int, 200>());
  EXPECT_EQ(ClassRegistry::Find(typeid(TThread)), before);
  EXPECT_STREQ(before->name, "TThread");
}
