#include "crash/capture/snapshot/EHandlerSearch.h"

#include <unwind.h>

#include "crash/capture/debuginfo/EUnwindTables.h"
#include "rtl/Boundary.h"
#include "rtl/Exception.h"

namespace {

struct TSearch {
  void* Object;
  const std::type_info* Type;
  std::uintptr_t Address;
  bool Started;
  bool Done = false;
  TFrameCatch Found;
};

// Whether a catch clause of catchType (nullptr: catch (...)) takes the exception, as the
// run-time's own matching decides, pointer conversions included.
bool Catches(const std::type_info* catchType, void* context) {
  const auto& search = *static_cast<const TSearch*>(context);
  if (!catchType) return true;
  void* object = search.Object;
  if (search.Type->__is_pointer_p()) object = *static_cast<void**>(object);
  return catchType->__do_catch(search.Type, &object, 1);
}

_Unwind_Reason_Code VisitFrame(_Unwind_Context* frame, void* context) {
  auto& search = *static_cast<TSearch*>(context);
  int beforeInstruction = 0;
  std::uintptr_t ip = _Unwind_GetIPInfo(frame, &beforeInstruction);
  if (!search.Started) {
    if (ip != search.Address) return _URC_NO_REASON;
    search.Started = true;
  }
  if (!beforeInstruction) --ip;
  const auto* lsda = static_cast<const std::uint8_t*>(_Unwind_GetLanguageSpecificData(frame));
  if (!lsda) return _URC_NO_REASON;
  const TFrameCatch answer = FindCatch(lsda, _Unwind_GetRegionStart(frame), ip, Catches, &search);
  if (answer.Answer == TFrameAnswer::PassesOn) return _URC_NO_REASON;
  search.Found = answer;
  search.Done = true;
  return _URC_END_OF_STACK;
}

bool IsStackOverflow(void* object, const std::type_info& type) {
  return typeid(EStackOverflow).__do_catch(&type, &object, 1);
}

}  // namespace

bool IsExceptionHandled(void* object, const std::type_info& type, std::uintptr_t address, bool force,
                        std::uint8_t& endKind) {
  endKind = kEndKindNone;
  if (IsStackOverflow(object, type)) return false;
  TSearch search{object, &type, address, address == 0, false, {}};
  _Unwind_Backtrace(VisitFrame, &search);
  if (!search.Started) {
    search.Started = true;
    _Unwind_Backtrace(VisitFrame, &search);
  }
  if (search.Done && search.Found.Answer == TFrameAnswer::Catches) {
    const auto* pad = reinterpret_cast<const void*>(search.Found.LandingPad);
    if (RtlBoundary::IsBoundary(pad)) {
      if (RtlBoundary::IsThreadBoundary(pad)) endKind = kEndKindThreadEnds;
      return false;
    }
  }
  if (force) return true;
  // Nothing catches it, or a call outside every region sends it to std::terminate. A form of
  // the tables this reader does not know counts as handled: a boundary still reports it.
  return search.Done && search.Found.Answer != TFrameAnswer::Terminates;
}
