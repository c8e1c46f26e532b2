/*
 * Tests the handler chain. Install puts a routine in place and returns the one it replaced, Handle
 * calls the current routine, and PassOn hands the exception to a given earlier routine. The
 * handlers below record what they saw in seen. TOuterRoutine empties the chain for each test and
 * restores it at the end.
 */
#include "rtl/ExceptProc.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "rtl/Exception.h"

namespace {
// Shared by both tests and cleared when each TOuterRoutine is made.
std::vector<std::string> seen;
// Each handler keeps the routine its own Install replaced and passes on to it.
TExceptProc beforeFirst = nullptr;
TExceptProc beforeSecond = nullptr;

// Rethrows to read the class name and message of an Exception; any other type gives "other".
std::string Describe(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const Exception& e) {
    return std::string(e.ClassName()) + ": " + e.Message();
  } catch (...) {
    return "other";
  }
}
void First(std::exception_ptr error) {
  seen.push_back("first " + Describe(error));
  // beforeFirst is null in the first test, and the seen list there proves that PassOn to null ends
  // the chain quietly.
  ExceptProc::PassOn(beforeFirst, error);
}
void Second(std::exception_ptr error) {
  seen.push_back("second " + Describe(error));
  ExceptProc::PassOn(beforeSecond, error);
}
void Failing(std::exception_ptr) { throw std::runtime_error("the handler failed"); }

// Puts back whatever routine the test program had when the test ends.
class TOuterRoutine {
public:
  // Installing null empties the chain and hands back the outer routine to restore.
  TOuterRoutine() : outer_(ExceptProc::Install(nullptr)) { seen.clear(); }
  ~TOuterRoutine() { ExceptProc::Install(outer_); }

private:
  TExceptProc outer_;
};
}  // namespace

TEST(ExceptProc, ALaterHandlerSeesTheExceptionFirstAndPassesItOn) {
  const TOuterRoutine outer;
  beforeFirst = ExceptProc::Install(&First);
  beforeSecond = ExceptProc::Install(&Second);
  EXPECT_EQ(beforeFirst, nullptr);
  EXPECT_EQ(beforeSecond, &First);
  ExceptProc::Handle(std::make_exception_ptr(EConvertError("encadeada")));
  // The routine installed last runs first, then passes on to the one before it.
  EXPECT_EQ(seen, (std::vector<std::string>{"second EConvertError: encadeada", "first EConvertError: encadeada"}));
  // Owners leave in reverse order, each putting back the routine it replaced.
  EXPECT_EQ(ExceptProc::Install(beforeSecond), &Second);
  // With Second's predecessor back in place, only First runs.
  ExceptProc::Handle(std::make_exception_ptr(EAbort("só a primeira")));
  EXPECT_EQ(seen.back(), "first EAbort: s\xF3 a primeira");
  EXPECT_EQ(ExceptProc::Install(beforeFirst), &First);
}

// Boundaries call Handle from their catch-all: a handler that throws must not reach them.
TEST(ExceptProc, AFailingHandlerLetsNothingOut) {
  const TOuterRoutine outer;
  const std::exception_ptr error = std::make_exception_ptr(EConvertError("x"));
  beforeFirst = ExceptProc::Install(&Failing);
  EXPECT_NO_THROW(ExceptProc::Handle(error));
  EXPECT_NO_THROW(ExceptProc::PassOn(&Failing, error));
  // beforeFirst still holds Failing, so First passes on to a routine that throws. Only First's
  // entry is recorded and nothing escapes Handle.
  ExceptProc::Install(&First);
  EXPECT_NO_THROW(ExceptProc::Handle(error));
  EXPECT_EQ(seen, std::vector<std::string>{"first EConvertError: x"});
}
