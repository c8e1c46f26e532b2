#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <stdexcept>
#include <typeinfo>

#include "crash/report/delivery/ESendThread.h"
#include "rtl/Exception.h"

// A delivery on its own thread runs after the raise is over: what the program's handlers are told
// of must be the delivery's own, and stay right after the originals are gone.
TEST(KeptException, TheDeliveryHoldsItsOwnCopies) {
  TReportDelivery delivery;
  {
    auto raised = std::make_unique<EAccessViolation>("Access violation at address 00401000");
    EXCEPTION_RECORD record{};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    CONTEXT context{};
    context.Eip = 0x401000;
    delivery.Exception.ExceptionObject = raised.get();
    delivery.Exception.ExceptionType = &typeid(EAccessViolation);
    delivery.Exception.ExceptionRecord = &record;
    delivery.Exception.Context = &context;
    KeepExceptionForDelivery(delivery);
    EXPECT_NE(delivery.Exception.ExceptionObject, raised.get());
    // The originals change and go.
    raised->SetMessage("overwritten");
    record.ExceptionCode = 0;
    context.Eip = 0;
  }
  const TVidedoExceptionRecord& kept = delivery.Exception;
  ASSERT_NE(kept.ExceptionType, nullptr);
  EXPECT_EQ(*kept.ExceptionType, typeid(EAccessViolation));
  const auto* object = static_cast<const Exception*>(kept.ExceptionObject);
  EXPECT_EQ(typeid(*object), typeid(EAccessViolation));
  EXPECT_EQ(object->Message(), "Access violation at address 00401000");
  EXPECT_EQ(kept.ExceptionRecord->ExceptionCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_EQ(kept.Context->Eip, 0x401000u);
  // A copy of the delivery (the thread's) points at the same copies.
  const TReportDelivery thread = delivery;
  EXPECT_EQ(thread.Exception.ExceptionObject, kept.ExceptionObject);
}

TEST(KeptException, AnObjectNothingHereCanCopyIsLeftOut) {
  const std::runtime_error foreign("not of the program's exception tree");
  TReportDelivery delivery;
  delivery.Exception.ExceptionObject = &foreign;
  delivery.Exception.ExceptionType = &typeid(foreign);
  KeepExceptionForDelivery(delivery);
  EXPECT_EQ(delivery.Exception.ExceptionObject, nullptr);
  EXPECT_EQ(delivery.Exception.ExceptionType, nullptr);
  EXPECT_EQ(delivery.Exception.ExceptionRecord, nullptr);
  EXPECT_EQ(delivery.Exception.Context, nullptr);
}
