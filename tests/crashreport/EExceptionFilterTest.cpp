#include <gtest/gtest.h>

#include "crash/capture/system/EObjects.h"
#include "crash/report/side/EExceptionFilter.h"

namespace {

// An automation exception that is not the first base of its class: its list of names lies inside
// the object, where a catch clause of its class would find it.
struct TServerState {
  virtual ~TServerState() = default;
  int Filler[7] = {1, 2, 3, 4, 5, 6, 7};
};
struct TServerFault : TServerState, TActiveXException {
  using TActiveXException::TActiveXException;
};

}  // namespace

TEST(EExceptionFilter, FirstActiveMatchByKindClassAndAncestors) {
  EConvertError convert("x");
  TActiveXException automation("y");
  automation.Parents = {"EOleException", "EOleSysError"};
  TServerFault server("z");
  server.Parents = {"EOleSysError"};
  const void* serverObject = dynamic_cast<const void*>(&server);
  auto filter = [](bool active, const char* name, std::uint8_t kind) {
    TVidedoExceptionFilter f;
    f.Active = active;
    f.ExceptionClassName = name;
    f.FilterKind = kind;
    return f;
  };
  const std::vector<TVidedoExceptionFilter> filters = {
      filter(false, "EConvertError", 0),  // 0: inactive
      filter(true, "EConvertError", 1),   // 1: handled only
      filter(true, "exception", 2),       // 2: an ancestor, not handled only
      filter(true, "EOLESYSERROR", 2),    // 3: the automation exception's own list, any kind
      filter(true, "Exception", 0),       // 4: every Exception
  };
  static const struct {
    const void* object;
    bool handled;
    int index;
  } kCases[] = {{&convert, true, 1}, {&convert, false, 2}, {&automation, true, 3}, {serverObject, true, 3}, {nullptr, false, -1}};
  for (std::size_t i = 0; i < std::size(kCases); ++i)
    EXPECT_EQ(FindExceptionFilter(filters, kCases[i].object, kCases[i].handled), kCases[i].index) << "row " << i;
  EXPECT_EQ(FindExceptionFilter({filter(true, "EAbort", 0)}, &convert, false), -1);
}
