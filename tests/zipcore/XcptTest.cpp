/*
 * Checks the packed error values and the EZipKeeper exception built from them. ZKErrUnit,
 * ZKErrLine and ZKErrId split a value into unit, line and id, and ZKErrValue packs the three back
 * into the same value. The exception tests then show four things: the message text comes from the
 * id plus its numeric or text arguments; a negative value is stored positive; an id with no text
 * gives "Unknown error (id)" with MsgId 1; and EZipKeeper is registered with EZKException as its
 * parent.
 */
#include <gtest/gtest.h>

#include "zip/ZKXcpt.h"

namespace {

TEST(ZKXcpt, PackedValuesUnpack) {
  static constexpr struct {
    int value, unit, line, id;
  } kCases[] = {
      {185193630, 22, 629, 158},
      {12337351, 1, 3856, 199},
      {10101761, 1, 1673, 1},
      {51614919, 6, 1253, 199},
  };
  // Each row is checked in both directions, unpacking the value and repacking its parts, so a
  // packing change that breaks only one direction still fails.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const auto& c = kCases[i];
    EXPECT_EQ(ZKErrUnit(c.value), c.unit) << "row " << i;
    EXPECT_EQ(ZKErrLine(c.value), c.line) << "row " << i;
    EXPECT_EQ(ZKErrId(c.value), c.id) << "row " << i;
    EXPECT_EQ(ZKErrValue(c.unit, c.line, c.id), c.value) << "row " << i;
  }
}

TEST(ZKXcpt, MessageComesFromTheIdAndItsArguments) {
  EZipKeeper e(12337351, 10, 9);
  EXPECT_EQ(e.MessageText(), L"Index (10) outside range 0..9");
  EXPECT_EQ(e.Message(), "Index (10) outside range 0..9");
  EXPECT_EQ(e.MsgId(), 199);
  EXPECT_EQ(e.ErrorValue(), 12337351);
  EXPECT_TRUE(e.Display());
  EXPECT_EQ(e.ArgKind(), 0);
}

TEST(ZKXcpt, TextArgumentsAreKept) {
  EZipKeeper e(ZKErrValue(16, 1, 141), L"a.zip", L"b.exe");
  EXPECT_EQ(e.ArgKind(), 2);
  EXPECT_EQ(e.Arg1(), L"a.zip");
  EXPECT_EQ(e.Arg2(), L"b.exe");
  EXPECT_EQ(e.MessageText(), L"Copying a file from 'a.zip' to 'b.exe' failed");
}

TEST(ZKXcpt, ValueIsCarriedPositive) {
  EZipKeeper e(-ZKErrValue(30, 5, 176), false);
  EXPECT_EQ(e.ErrorValue(), ZKErrValue(30, 5, 176));
  EXPECT_FALSE(e.Display());
  EXPECT_EQ(e.MessageText(), L"Error reading file");
}

TEST(ZKXcpt, IdWithoutTextBecomesUnknownError) {
  EZipKeeper e(ZKErrValue(1, 1, 500), true);
  EXPECT_EQ(e.MessageText(), L"Unknown error (500)");
  EXPECT_EQ(e.MsgId(), 1);
}

TEST(ZKXcpt, ClassesAreRegisteredUnderTheRoot) {
  try {
    throw EZipKeeper(ZKErrValue(1, 1, 2), false);
  } catch (const Exception& e) {
    EXPECT_STREQ(e.ClassName(), "EZipKeeper");
    const TExceptionClassInfo* info = ExceptionClasses::Find(typeid(EZipKeeper));
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(*info->parent, typeid(EZKException));
  }
}

}  // namespace
