#pragma once
// The shared memory copy of a module's options, through which other modules of the process see
// the main module's options: a page-file mapping named after the process id and the module
// handle, holding a 32-bit size, then a marker byte (1 when options are present) and the
// options stream.
#include <windows.h>

#include <cstdint>
#include <string>

#include "crash/capture/handler/ECore.h"
#include "rtl/Handles.h"

// A mapped view of the shared copy; unmapped and closed by its destructor.
class TSharedMapping {
public:
  TSharedMapping() = default;
  TSharedMapping(const TSharedMapping&) = delete;
  TSharedMapping& operator=(const TSharedMapping&) = delete;
  ~TSharedMapping() { Close(); }

  // Creates the mapping with size + 4 bytes, or opens an existing one with its stored size;
  // with size 0 only an existing one is opened. False when none is there.
  bool Create(HMODULE module, std::uint32_t size);
  void Close();
  std::uint8_t* Data() const { return view_ ? view_ + 4 : nullptr; }
  // The usable size: the stored size, bounded by what the view really holds.
  std::uint32_t Size() const { return size_; }

private:
  TKernelHandle mapping_;
  std::uint8_t* view_ = nullptr;
  std::uint32_t size_ = 0;
};

std::string SharedMappingName(DWORD processId, HMODULE module);

// The options of the running module: their changes reach the shared copy.
class TVidedoModuleOptionsEx : public TVidedoModuleOptions {
public:
  using TVidedoModuleOptions::TVidedoModuleOptions;
  ~TVidedoModuleOptionsEx() override;

  // On the current options a change of either also starts or stops the freeze thread: it runs
  // while both are on.
  void SetActive(bool value) override;
  void SetFreezeCheck(bool value) override;

  // Writes the marker and the stream when they fit the mapping; an older, smaller mapping of
  // the same name is never written past its end (its marker is cleared instead).
  void SaveToSharedMap() override;
  void LoadFromSharedMap() override;
  bool SharedCopyWritten() const { return written_; }

private:
  TSharedMapping shared_;
  bool written_ = false;
};
