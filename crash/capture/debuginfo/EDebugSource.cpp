/*
 * Holds the one installed factory that makes a module's debug-information source, and turns a
 * source's answer into a call-stack entry; the factory pointer is stored and loaded atomically.
 */
#include "crash/capture/debuginfo/EDebugSource.h"

#include <atomic>
#include <vector>

#include "rtl/FileNames.h"

namespace {

std::atomic<TVDDebugInfoSourceFactory> Factory{nullptr};

// At least one part always comes back, so the caller's back() always has an element: "" gives one
// empty part, "a..b" gives "a", "" and "b".
std::vector<std::string> SplitAtDots(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot - start));
    if (dot == std::string::npos) return parts;
    start = dot + 1;
  }
}

}  // namespace

void SetDebugInfoSourceFactory(TVDDebugInfoSourceFactory factory) { Factory.store(factory); }

bool CreateDebugInfoSource(std::uintptr_t module, std::unique_ptr<TVDDebugInfoSource>& source) {
  if (source) return false;
  const TVDDebugInfoSourceFactory factory = Factory.load();
  if (!factory) return false;
  if (factory(module, source)) return true;
  // A failed factory may have filled source; resetting keeps the rule that false leaves it empty.
  source.reset();
  return false;
}

void SetEntryFromLocation(const TVDLocationInfo& info, TVidedoStackEntry& entry) {
  entry.Address = info.LocAddress;
  entry.UnitName = ExtractFileName(info.LocSourceFile.empty() ? info.LocUnit : info.LocSourceFile);
  entry.ClassName.clear();
  entry.ProcedureName.clear();
  if (!info.LocProcedure.empty()) {
    const std::vector<std::string> parts = SplitAtDots(info.LocProcedure);
    entry.ProcedureName = parts.back();
    if (parts.size() >= 3) {
      // Unit, then class (itself dotted when nested), then procedure.
      for (std::size_t i = 1; i + 1 < parts.size(); ++i) entry.ClassName += (i > 1 ? "." : "") + parts[i];
    } else if (parts.size() == 2 && parts[0] != ChangeFileExt(entry.UnitName, "")) {
      // Two parts name a class only when the first is not the unit: unit "Main.pas" with
      // "Main.Run" gives no class, with "TMain.Run" the class TMain.
      entry.ClassName = parts[0];
    }
  }
  entry.Line = info.LocLine;
  entry.LineOffset = info.LocProcedureLineDelta < 0 ? 0 : info.LocProcedureLineDelta;
  // The last fallback keeps the entry's own Module, which this function never sets.
  if (info.LocLine != 0) entry.Kind = kEntryLine;
  else if (!entry.UnitName.empty()) entry.Kind = kEntryUnit;
  else if (!entry.ProcedureName.empty()) entry.Kind = kEntryProcedure;
  else entry.Kind = entry.Module ? kEntryModule : kEntryHidden;
}
