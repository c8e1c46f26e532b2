/*
 * Tests the exception class tree. RTL_DECLARE_EXCEPTION and RTL_REGISTER_EXCEPTION define a class
 * under a parent and record it. ExceptionClasses::Find by type_info gives the name and the
 * parent's type. A thrown exception caught as Exception keeps its message and most-derived name.
 * The last table checks the run-time layer's classes, whose headers are included only for their
 * types.
 */
#include "rtl/Exception.h"

#include <gtest/gtest.h>

#include "rtl/ResourceStream.h"
#include "rtl/Streams.h"
#include "rtl/StringList.h"
#include "rtl/SysError.h"
#include "rtl/Thread.h"

// Declares ETestDerived with EConvertError as its base, then records it with that parent so Find
// knows it.
RTL_DECLARE_EXCEPTION(ETestDerived, EConvertError);
RTL_REGISTER_EXCEPTION(ETestDerived, EConvertError);

// Each parent is looked up again by its type_info to check its name; Exception is the root, with a
// null parent.
TEST(Exception, ClassTreeIsWalkableByTypeInfo) {
  static constexpr struct {
    const std::type_info* type;
    const char* name;
    const char* parent;
  } kCases[] = {
      {&typeid(Exception), "Exception", nullptr},
      {&typeid(EAbort), "EAbort", "Exception"},
      {&typeid(EConvertError), "EConvertError", "Exception"},
      {&typeid(ETestDerived), "ETestDerived", "EConvertError"},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    const TExceptionClassInfo* info = ExceptionClasses::Find(*c.type);
    ASSERT_NE(info, nullptr) << "row " << row;
    EXPECT_STREQ(info->name, c.name) << "row " << row;
    if (c.parent == nullptr) {
      EXPECT_EQ(info->parent, nullptr) << "row " << row;
    } else {
      ASSERT_NE(info->parent, nullptr) << "row " << row;
      EXPECT_STREQ(ExceptionClasses::Find(*info->parent)->name, c.parent) << "row " << row;
    }
  }
}

// Caught through the root type, the object still reports ETestDerived, so ClassName follows the
// dynamic type rather than the catch clause.
TEST(Exception, CaughtByRootKeepsMessageAndMostDerivedName) {
  try {
    throw ETestDerived("valor inválido");
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "valor inv\xE1lido");  // ANSI page 1252
    EXPECT_STREQ(e.ClassName(), "ETestDerived");
  }
}

// Every row has a parent. The stream errors hang under EStreamError and the rest directly under
// Exception.
TEST(Exception, RunTimeLayerClassesAreRegisteredWithTheirParents) {
  static constexpr struct {
    const std::type_info* type;
    const char* name;
    const char* parent;
  } kCases[] = {
      {&typeid(EStreamError), "EStreamError", "Exception"},
      {&typeid(EReadError), "EReadError", "EStreamError"},
      {&typeid(EWriteError), "EWriteError", "EStreamError"},
      {&typeid(EFOpenError), "EFOpenError", "EStreamError"},
      {&typeid(EFCreateError), "EFCreateError", "EStreamError"},
      {&typeid(EResNotFound), "EResNotFound", "Exception"},
      {&typeid(EStringListError), "EStringListError", "Exception"},
      {&typeid(EOSError), "EOSError", "Exception"},
      {&typeid(EThread), "EThread", "Exception"},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    const TExceptionClassInfo* info = ExceptionClasses::Find(*c.type);
    ASSERT_NE(info, nullptr) << "row " << row;
    EXPECT_STREQ(info->name, c.name) << "row " << row;
    // Asserted before the parent is dereferenced, so a missing parent ends the row instead of
    // faulting.
    ASSERT_NE(info->parent, nullptr) << "row " << row;
    EXPECT_STREQ(ExceptionClasses::Find(*info->parent)->name, c.parent) << "row " << row;
  }
}
