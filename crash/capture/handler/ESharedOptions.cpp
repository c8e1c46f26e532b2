/*
 * Shares a module's options with other modules of the same process through a named page-file
 * mapping, and ties the freeze thread to the current options' flags. Create opens or makes the
 * mapping, and only the creator writes the 32-bit size header. SaveToSharedMap serializes the
 * options behind a marker byte and copies them in. LoadFromSharedMap opens an existing mapping and
 * reads the stream that follows the marker.
 */
#include "crash/capture/handler/ESharedOptions.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "crash/capture/handler/EFreeze.h"
#include "crash/capture/handler/ExceptionLog.h"
#include "crash/capture/system/ESystemInfo.h"

std::string SharedMappingName(DWORD processId, HMODULE module) {
  // Two 8-digit hex fields plus the terminator, e.g. process 0x1A4 and module 0x400000 give
  // "000001A400400000".
  char name[17];
  std::snprintf(name, sizeof name, "%08X%08X", static_cast<unsigned>(processId),
                static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(module)));
  return name;
}

bool TSharedMapping::Create(HMODULE module, std::uint32_t size) {
  Close();
  const std::string name = SharedMappingName(CurrentProcessID(), module);
  TKernelHandle mapping(OpenFileMappingA(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str()));
  bool existed = mapping.Valid();
  if (!mapping) {
    // The bound keeps size + 4 within 32 bits. A size of 0 may only open a mapping, never create
    // one.
    if (size == 0 || size > 0x7FFFFFFB) return false;
    mapping.Reset(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, size + 4, name.c_str()));
    if (!mapping) return false;
    // Another module may have created it since the open; its header is then kept.
    existed = GetLastError() == ERROR_ALREADY_EXISTS;
  }
  auto* view = static_cast<std::uint8_t*>(MapViewOfFile(mapping.Get(), FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
  if (!view) return false;
  MEMORY_BASIC_INFORMATION info;
  // The view can be larger than the stored size because it is rounded to pages.
  const std::size_t viewSize = VirtualQuery(view, &info, sizeof info) == sizeof info ? info.RegionSize : 0;
  if (viewSize < 4) {
    UnmapViewOfFile(view);
    return false;
  }
  std::uint32_t stored;
  std::memcpy(&stored, view, 4);
  if (!existed) {
    stored = size;
    std::memcpy(view, &stored, 4);
  }
  mapping_ = std::move(mapping);
  view_ = view;
  // Stored 100 in a 4096-byte view gives 100; a stored 5000 is cut to 4092.
  size_ = stored <= viewSize - 4 ? stored : static_cast<std::uint32_t>(viewSize - 4);
  return true;
}

void TSharedMapping::Close() {
  if (view_) UnmapViewOfFile(view_);
  view_ = nullptr;
  size_ = 0;
  mapping_.Reset();
}

TVidedoModuleOptionsEx::~TVidedoModuleOptionsEx() = default;

void TVidedoModuleOptionsEx::SaveToSharedMap() {
  // The marker byte that LoadFromSharedMap checks.
  std::vector<std::uint8_t> bytes{1};
  WriteOptionsStream(Snapshot(), bytes);
  written_ = false;
  if (!shared_.Create(ModuleHandle(), static_cast<std::uint32_t>(bytes.size()))) return;
  if (bytes.size() > shared_.Size()) {
    // A cleared marker keeps readers from loading a stream that is not there.
    if (shared_.Size() > 0) shared_.Data()[0] = 0;
    return;
  }
  std::memcpy(shared_.Data(), bytes.data(), bytes.size());
  written_ = true;
}

void TVidedoModuleOptionsEx::LoadFromSharedMap() {
  TSharedMapping copy;
  if (!copy.Create(ModuleHandle(), 0) || copy.Size() < 1 || copy.Data()[0] == 0) return;
  TMemoryStream stream;
  stream.WriteBuffer(copy.Data() + 1, static_cast<std::int32_t>(copy.Size() - 1));
  stream.SetPosition(0);
  LoadFromStream(stream, kOptionsStreamVersion);
}

void TVidedoModuleOptionsEx::SetActive(bool value) {
  // Only the facility's current options drive the freeze thread; any other instance just stores
  // the value.
  const bool current = this == Facility().Options.get();
  if (current && value == Active()) return;
  TVidedoModuleOptions::SetActive(value);
  if (!current) return;
  if (value && Get(&TVidedoOptionsData::FreezeCheck)) StartFreezeThread();
  else StopFreezeThread();
}

void TVidedoModuleOptionsEx::SetFreezeCheck(bool value) {
  const bool current = this == Facility().Options.get();
  if (current && value == Get(&TVidedoOptionsData::FreezeCheck)) return;
  TVidedoModuleOptions::SetFreezeCheck(value);
  if (!current) return;
  if (value && Active()) StartFreezeThread();
  else StopFreezeThread();
}
