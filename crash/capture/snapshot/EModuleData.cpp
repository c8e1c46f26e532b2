#include "crash/capture/snapshot/EModuleData.h"

#include <cstring>
#include <string>
#include <vector>

#include "crash/capture/base/EOptionsStream.h"
#include "crash/capture/system/ESystemInfo.h"
#include "rtl/FileStream.h"

namespace {

// Where the module keeps its block: the resource's bytes in the image, or the end of its file.
struct TModuleDataPlace {
  const std::uint8_t* Resource = nullptr;
  std::uint32_t ResourceSize = 0;
  std::string FileName;
  // Of the appended form: the block with its trailer, counted from the file's end.
  std::size_t AppendedSize = 0;
};

// A module loaded as a data file or image resource has its handle's low bits set: it has no
// file of its own to read.
std::string MappedModuleFileName(HMODULE module) {
  return (reinterpret_cast<std::uintptr_t>(module) & 3) == 0 ? GetModuleFileNameText(module) : std::string();
}

// Read failures of the file raise (the callers take the block as absent).
bool FindDataPlace(HMODULE module, TModuleDataPlace& place) {
  const void* data = FindResourceData(module, "VDDATA", MAKEINTRESOURCEA(10), place.ResourceSize);  // RT_RCDATA
  if (data) {
    place.Resource = static_cast<const std::uint8_t*>(data);
    return true;
  }
  place.FileName = MappedModuleFileName(module);
  if (place.FileName.empty()) return false;
  TFileStream file(place.FileName, fmOpenRead | fmShareDenyNone);
  const std::int64_t size = file.Size();
  std::uint8_t last[kAppendedDataBlockTrailer];
  if (size < static_cast<std::int64_t>(sizeof last)) return false;
  file.Seek(-static_cast<std::int64_t>(sizeof last), TSeekOrigin::soEnd);
  file.ReadBuffer(last, sizeof last);
  place.AppendedSize = AppendedDataBlockSize(last, sizeof last);
  return place.AppendedSize != 0 && static_cast<std::int64_t>(place.AppendedSize) <= size;
}

// The first count bytes of the appended block (all of it for count 0).
std::vector<std::uint8_t> ReadAppended(const TModuleDataPlace& place, std::size_t count) {
  std::vector<std::uint8_t> data(count ? count : place.AppendedSize);
  TFileStream file(place.FileName, fmOpenRead | fmShareDenyNone);
  file.Seek(-static_cast<std::int64_t>(place.AppendedSize), TSeekOrigin::soEnd);
  file.ReadBuffer(data.data(), static_cast<std::int32_t>(data.size()));
  return data;
}

}  // namespace

const void* FindResourceData(HMODULE module, const char* name, const char* type, std::uint32_t& size) {
  size = 0;
  HRSRC resource = FindResourceA(module, name, type);
  if (!resource) return nullptr;
  HGLOBAL loaded = LoadResource(module, resource);
  const void* data = loaded ? LockResource(loaded) : nullptr;
  if (data) size = SizeofResource(module, resource);
  return data;
}

bool ReadModuleDataBlock(HMODULE module, bool readDebugData, TVDDataBlock& block) {
  try {
    TModuleDataPlace place;
    if (!FindDataPlace(module, place)) return false;
    if (place.Resource) return ReadDataBlock(place.Resource, place.ResourceSize, readDebugData, block);
    const std::vector<std::uint8_t> data = ReadAppended(place, 0);
    return ReadAppendedDataBlock(data.data(), data.size(), readDebugData, block);
  } catch (...) {
    // A file that cannot be read, memory that ran out: the block counts as absent.
    return false;
  }
}

std::uint16_t DataBlockVersionOf(HMODULE module) {
  try {
    TModuleDataPlace place;
    if (!FindDataPlace(module, place)) return 0;
    std::uint16_t version = 0;
    if (place.Resource) {
      // The marker, then the version.
      std::uint32_t marker = 0;
      if (place.ResourceSize < sizeof marker + sizeof version) return 0;
      std::memcpy(&marker, place.Resource, sizeof marker);
      if (marker != kDataBlockMarker && marker != kDataBlockMarkerOld) return 0;
      std::memcpy(&version, place.Resource + sizeof marker, sizeof version);
    } else {
      // The trailer holds the marker; the block starts with the version.
      if (place.AppendedSize < kAppendedDataBlockTrailer + sizeof version) return 0;
      const std::vector<std::uint8_t> head = ReadAppended(place, sizeof version);
      std::memcpy(&version, head.data(), sizeof version);
    }
    return NormalizeOptionsVersion(version);
  } catch (...) {
    return 0;
  }
}
