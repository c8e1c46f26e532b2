/*
 * Tests the run-time inspection of polymorphic objects: class names and ancestry matched by name,
 * pointer checks that fail on freed or overwritten memory without a fault, instance cloning for
 * classes with a registered size, the reportable and language-exception tests, and the handler
 * cache that keeps ten entries.
 */
#include "crash/capture/system/EObjects.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <memory>

#include "rtl/Streams.h"

struct TShape {
  virtual ~TShape() = default;
};
struct TCircle : TShape {};
struct TPrintable {
  virtual ~TPrintable() = default;
};
// TPrintable is the second base, so it does not sit at the object's start.
struct TPrintableCircle : TCircle, TPrintable {};

TEST(EObjects, ClassNamesAndAncestors) {
  auto circle = std::make_unique<TPrintableCircle>();
  EXPECT_TRUE(CheckObjectPointer(circle.get()));
  EXPECT_EQ(GetObjectClassName(circle.get()), "TPrintableCircle");
  // Names match regardless of case and of surrounding spaces.
  EXPECT_TRUE(IsObjectA(circle.get(), "tshape "));
  EXPECT_TRUE(IsObjectA(circle.get(), "TPrintable"));
  EXPECT_FALSE(IsObjectA(circle.get(), "TSquare"));

  auto error = std::make_unique<EReadError>("x");
  EXPECT_EQ(GetObjectClassName(error.get()), "EReadError");
  EXPECT_TRUE(InheritsFromName(typeid(EReadError), "EStreamError"));
  EXPECT_TRUE(InheritsFromName(typeid(EReadError), " exception "));
  EXPECT_FALSE(InheritsFromName(typeid(EReadError), "EWriteError"));
  EXPECT_TRUE(InheritsFromAny(error.get(), {"EAbort", "EStreamError"}));
  EXPECT_EQ(CloneObjectInstance(error.get()).size(), sizeof(EReadError));
  EXPECT_TRUE(CloneObjectInstance(circle.get()).empty());  // no registered size
}

TEST(EObjects, ReportableAndLanguageExceptions) {
  EAbort abort("");
  EConvertError convert("x");
  EAccessViolation violation("x");
  EXPECT_FALSE(IsReportableObject(&abort));
  EXPECT_TRUE(IsReportableObject(&convert));
  EXPECT_TRUE(IsLanguageException(&convert));
  EXPECT_FALSE(IsLanguageException(&violation));
  EXPECT_FALSE(IsReportableObject(nullptr));
}

TEST(EObjects, FreedOrOverwrittenObjectsFailWithoutAFault) {
  // Freed memory: the pages are gone.
  void* block = VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE);
  // A real object in a page of its own, so that releasing the page leaves its address unmapped.
  new (block) TCircle;
  EXPECT_TRUE(CheckObjectPointer(block));
  VirtualFree(block, 0, MEM_RELEASE);
  EXPECT_FALSE(CheckObjectPointer(block));
  EXPECT_EQ(GetObjectClassName(block), "");

  // Overwritten: the vtable pointer is text.
  std::uint8_t garbage[64];
  std::memset(garbage, 0x41, sizeof garbage);
  EXPECT_FALSE(CheckObjectPointer(garbage));

  // A class record whose name holds a control character is no class.
  const void* realTypeVtable = *reinterpret_cast<const void* const*>(&typeid(TShape));
  for (const char* name : {"6TShape", "6TSh\x01pe"}) {
    const void* fakeType[2] = {realTypeVtable, name};
    const void* fakeVtable[2] = {fakeType, nullptr};
    const void* object = &fakeVtable[1];
    // Expected true only for the plain name, whose fifth character is 'a'.
    EXPECT_EQ(CheckObjectPointer(&object), name[4] == 'a') << name;
  }
}

TEST(EObjects, HandlerCacheKeepsTheLastTen) {
  THandlerCache cache;
  // Eleven adds go into ten places, so the first, keyed 0, is dropped; lookups must match all
  // three keys and return the entry's fourth field.
  for (std::uintptr_t i = 0; i < 11; ++i) cache.Add({i, 1, 2, static_cast<std::uint8_t>(i), 0, 0});
  EXPECT_EQ(cache.Count(), 10u);
  THandlerCache::TEntry entry;
  EXPECT_FALSE(cache.Find(0, 1, 2, entry));
  ASSERT_TRUE(cache.Find(10, 1, 2, entry));
  EXPECT_EQ(entry.result, 10);
  EXPECT_FALSE(cache.Find(10, 1, 3, entry));
  cache.Clear();
  EXPECT_EQ(cache.Count(), 0u);
}
