#pragma once
// The debug-information sources that the build tools leave beside or inside a module: a
// detailed map file, TD32 data and JDBG data, tried in that order.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "crash/capture/debuginfo/EBinDebug.h"
#include "crash/capture/debuginfo/EDebugSource.h"
#include "crash/capture/debuginfo/EMapScanner.h"
#include "crash/capture/debuginfo/ETD32.h"

// What the three kinds share: a lookup answers only for addresses in the module's code section
// (JDBG units have no end, and an address below the code would wrap around to a large offset).
class TVDReaderSource : public TVDDebugInfoSource {
public:
  explicit TVDReaderSource(std::uintptr_t module);
  bool LookupLocation(std::uintptr_t address, TVDLocationInfo& info) final;

protected:
  virtual bool Locate(std::uint32_t offset, TVDDebugLocation& location) const = 0;

private:
  std::uint32_t codeSize_;
};

class TVDDebugInfoMap : public TVDReaderSource {
public:
  using TVDReaderSource::TVDReaderSource;
  // The module's file name with ".map"; only a map with code segments and procedures counts.
  bool OpenSource() override;

protected:
  bool Locate(std::uint32_t offset, TVDDebugLocation& location) const override;

private:
  std::unique_ptr<TVDMapScanner> scanner_;
};

// Finds a module's TD32 data: through the debug directory in its image, else in the ".tds" file
// beside it.
class TVDPeBorTD32Image {
public:
  explicit TVDPeBorTD32Image(std::uintptr_t module);

  bool IsTD32DebugPresent() const { return scanner_ != nullptr; }
  // Nullptr when no data passed the signature test.
  const TVDTD32InfoScanner* Scanner() const { return scanner_.get(); }

private:
  void Scan(const std::vector<std::uint8_t>& data);

  std::unique_ptr<TVDTD32InfoScanner> scanner_;
};

class TVDDebugInfoTD32 : public TVDReaderSource {
public:
  using TVDReaderSource::TVDReaderSource;
  bool OpenSource() override;
  bool IsSourceValid() const override;

protected:
  bool Locate(std::uint32_t offset, TVDDebugLocation& location) const override;

private:
  std::unique_ptr<TVDPeBorTD32Image> image_;
};

class TVDDebugInfoJedy : public TVDReaderSource {
public:
  using TVDReaderSource::TVDReaderSource;
  // The "JCLDEBUG" section of the image, else the ".jdbg" file beside the module.
  bool OpenSource() override;
  bool IsSourceValid() const override;

protected:
  bool Locate(std::uint32_t offset, TVDDebugLocation& location) const override;

private:
  std::unique_ptr<TVDBinDebugScanner> scanner_;
};

// The first kind, in the order map, TD32, JDBG, whose data opens and is valid; damaged data of
// one kind lets the next be tried.
bool CreateReaderSource(std::uintptr_t module, std::unique_ptr<TVDDebugInfoSource>& source);
// Installs CreateReaderSource as the factory of CreateDebugInfoSource: a start-up step.
void InstallDebugInfoReaders();
