#include "crash/capture/handler/EModuleOptions.h"

#include "crash/capture/handler/EEvents.h"
#include "crash/capture/handler/ESharedOptions.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/capture/snapshot/EModuleData.h"
#include "crash/capture/system/ESystemInfo.h"
#include "rtl/FileNames.h"
#include "rtl/Streams.h"

namespace {

// Changes of the chosen options are no changes of any module's own: nothing is published.
class TUpdateScope {
public:
  explicit TUpdateScope(TVidedoModuleOptions& options) : options_(options) { options_.BeginUpdate(); }
  ~TUpdateScope() { options_.EndUpdate(); }
  TUpdateScope(const TUpdateScope&) = delete;
  TUpdateScope& operator=(const TUpdateScope&) = delete;

private:
  TVidedoModuleOptions& options_;
};

}  // namespace

bool LoadBlockOptions(const TVDDataBlock& block, TVidedoModuleOptions& options) {
  TMemoryStream stream;
  stream.WriteBuffer(block.Options.data(), static_cast<std::int32_t>(block.Options.size()));
  stream.SetPosition(0);
  return options.LoadFromStream(stream, block.Version);
}

bool LoadModuleOptions(HMODULE module, TVidedoModuleOptionsEx& options) {
  if (!module) return false;
  const TUpdateScope scope(options);
  if (module == FacilityModule()) {
    const TVidedoModuleOptionsEx& own = CurrentDazideRudOptions();
    options.Assign(&own);
    options.SetModule(own.ModuleName(), own.ModuleHandle());
    return true;
  }
  TVDDataBlock block;
  if (!ReadModuleDataBlock(module, false, block)) return false;
  // A block of an older version leaves out fields of the newer ones: those keep the defaults.
  options.SetDefaults();
  options.SetModule(ExtractFileName(GetModuleFileNameText(module)), module);
  LoadBlockOptions(block, options);
  options.LoadFromSharedMap();
  return true;
}

void ChooseExceptionOptions(std::uint32_t address, HMODULE module, TVidedoModuleOptionsEx& chosen) {
  const HMODULE self = FacilityModule();
  const HMODULE program = GetModuleHandleA(nullptr);
  const HMODULE fallback = module == self ? program : self;
  // The fallback is this module or the program, and this module always has options.
  HMODULE from = self;
  for (const HMODULE candidate : {ModuleOfAddress(address), module, fallback}) {
    if (LoadModuleOptions(candidate, chosen)) {
      from = candidate;
      break;
    }
  }
  if (from != program && (chosen.Get(&TVidedoOptionsData::BehaviourSwitches) & kUseMainModuleOptions))
    LoadModuleOptions(program, chosen);
}

void ReloadChosenOptions(TVidedoModuleOptionsEx& chosen) {
  const TUpdateScope scope(chosen);
  chosen.LoadFromSharedMap();
}
