/*
 * Finds a module's debug information in one of three forms and answers address lookups from it.
 * CreateReaderSource builds each kind in turn (map file, TD32, JDBG) and keeps the first whose
 * OpenSource and IsSourceValid both succeed; an exception while opening only moves on to the next
 * kind. All kinds share TVDReaderSource::LookupLocation, which bounds the address by the code
 * section measured at construction and then asks the kind's Locate. Files beside the module share
 * its name with another extension.
 */
#include "crash/capture/snapshot/EDebugInfo.h"

#include <windows.h>

#include "crash/capture/system/EModuleStream.h"
#include "crash/capture/debuginfo/EPeImage.h"
#include "crash/capture/system/ESystemInfo.h"
#include "rtl/FileNames.h"
#include "rtl/Files.h"

namespace {

std::string BesideModule(std::uintptr_t module, const char* extension) {
  // An empty name yields an empty path, which LoadBeside treats as no file.
  const std::string name = GetModuleFileNameText(reinterpret_cast<HMODULE>(module));
  return name.empty() ? std::string() : ChangeFileExt(name, extension);
}

// The whole file, or nothing when it is missing or unreadable.
std::vector<std::uint8_t> LoadBeside(std::uintptr_t module, const char* extension) {
  const std::string fileName = BesideModule(module, extension);
  if (fileName.empty() || !FileExists(fileName)) return {};
  TMemoryStream stream;
  stream.LoadFromFile(fileName);
  return stream.Bytes();
}

template <typename Source>
bool TryKind(std::uintptr_t module, std::unique_ptr<TVDDebugInfoSource>& source) {
  // The candidate is destroyed on failure, and `source` is written only on success, so a failed
  // kind leaves it as it was.
  auto candidate = std::make_unique<Source>(module);
  try {
    if (!candidate->OpenSource() || !candidate->IsSourceValid()) return false;
  } catch (...) {
    // An unreadable file or memory that ran out: this kind has no usable data.
    return false;
  }
  source = std::move(candidate);
  return true;
}

constexpr std::uint32_t kCodeStart = 0x1000;

// The size of the section at the code's start; no bound when the headers cannot be read.
std::uint32_t CodeSectionSize(std::uintptr_t module) {
  THModuleStream image(module);
  TPeImageInfo headers;
  if (ReadPeImageInfo(image, headers))
    for (const TPeSection& section : headers.Sections)
      if (section.VirtualAddress == kCodeStart) return section.VirtualSize;
  // With no bound, LookupLocation refuses only addresses below the code start.
  return 0xFFFFFFFF;
}

}  // namespace

TVDReaderSource::TVDReaderSource(std::uintptr_t module)
    : TVDDebugInfoSource(module), codeSize_(CodeSectionSize(module)) {}

bool TVDReaderSource::LookupLocation(std::uintptr_t address, TVDLocationInfo& info) {
  TVDDebugLocation location;
  // The lower test comes first, because an address below the code start would otherwise give an
  // offset that wraps to a large value.
  if (address < Module() + kCodeStart || AddressToOffset(address) >= codeSize_ ||
      !Locate(static_cast<std::uint32_t>(AddressToOffset(address)), location))
    return false;
  info.LocAddress = address;
  info.LocUnit = location.Unit;
  info.LocProcedure = location.Procedure;
  info.LocProcedureLineDelta = location.ProcedureLineDelta;
  info.LocLine = location.Line;
  info.LocSourceFile = location.SourceFile;
  // The location keeps a pointer to this source, so the source must outlive the info it fills.
  info.LocSource = this;
  return true;
}

bool TVDDebugInfoMap::OpenSource() {
  const std::vector<std::uint8_t> text = LoadBeside(Module(), ".map");
  // A missing or empty map file means this kind has no data.
  if (text.empty()) return false;
  scanner_ = std::make_unique<TVDMapScanner>(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  return scanner_->IsValid();
}

bool TVDDebugInfoMap::Locate(std::uint32_t offset, TVDDebugLocation& location) const {
  return scanner_ && scanner_->Locate(offset, location);
}

TVDPeBorTD32Image::TVDPeBorTD32Image(std::uintptr_t module) {
  THModuleStream image(module);
  TPeImageInfo headers;
  std::uint32_t address, size;
  std::vector<std::uint8_t> data;
  // The debug directory inside the image is tried first; the ".tds" file is read only when it gave
  // no scanner.
  if (ReadPeImageInfo(image, headers) && FindDebugDirectoryData(image, headers, address, size) &&
      ReadImageBytes(image, address, size, data))
    Scan(data);
  if (!scanner_) Scan(LoadBeside(module, ".tds"));
}

void TVDPeBorTD32Image::Scan(const std::vector<std::uint8_t>& data) {
  std::size_t start;
  // The scanner sees the data from the TD32 block's start onward, with the size reduced by the
  // same amount.
  if (FindTD32Block(data.data(), data.size(), start))
    scanner_ = std::make_unique<TVDTD32InfoScanner>(data.data() + start, data.size() - start);
}

bool TVDDebugInfoTD32::OpenSource() {
  image_ = std::make_unique<TVDPeBorTD32Image>(Module());
  return image_->IsTD32DebugPresent() && IsSourceValid();
}

bool TVDDebugInfoTD32::IsSourceValid() const { return image_ && image_->Scanner() && image_->Scanner()->Valid(); }

bool TVDDebugInfoTD32::Locate(std::uint32_t offset, TVDDebugLocation& location) const {
  return IsSourceValid() && image_->Scanner()->Locate(offset, location);
}

bool TVDDebugInfoJedy::OpenSource() {
  THModuleStream image(Module());
  TPeImageInfo headers;
  std::vector<std::uint8_t> data;
  const TPeSection* section = nullptr;
  if (ReadPeImageInfo(image, headers)) section = FindPeSection(headers, "JCLDEBUG");
  if (section) {
    // A section that exists but cannot be read fails this kind; the ".jdbg" file is not tried
    // then.
    if (!ReadImageBytes(image, section->VirtualAddress, section->VirtualSize, data)) return false;
  } else {
    data = LoadBeside(Module(), ".jdbg");
    if (data.empty()) return false;
  }
  // The format is checked afterwards, by IsSourceValid in TryKind.
  scanner_ = std::make_unique<TVDBinDebugScanner>(data.data(), data.size());
  return true;
}

bool TVDDebugInfoJedy::IsSourceValid() const { return scanner_ && scanner_->ValidFormat(); }

bool TVDDebugInfoJedy::Locate(std::uint32_t offset, TVDDebugLocation& location) const {
  return IsSourceValid() && scanner_->Locate(offset, location);
}

bool CreateReaderSource(std::uintptr_t module, std::unique_ptr<TVDDebugInfoSource>& source) {
  // The || stops at the first success, so later kinds are never built once one opens.
  return TryKind<TVDDebugInfoMap>(module, source) || TryKind<TVDDebugInfoTD32>(module, source) ||
         TryKind<TVDDebugInfoJedy>(module, source);
}

void InstallDebugInfoReaders() { SetDebugInfoSourceFactory(&CreateReaderSource); }
