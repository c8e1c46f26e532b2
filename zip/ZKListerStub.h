#pragma once
// The settings a self-extracting stub carries in the record after its program image, read back
// for the component: texts, options, overwrite mode and message style.
#include <cstdint>
#include <string>

class TMemoryStream;

struct TZKStubSettings {
  // Caption, default folder, command line, registry-failure path and message, as the record
  // numbers its texts 1 to 5; the message with its "1|" or "2|" style prefix put back.
  std::wstring Texts[5];
  std::uint32_t Options = 0;    // TZKSFXOpts members
  std::uint16_t Overwrite = 0;  // 0 always, 1 never, else confirm
};

// Reads the record from stub (a program image and the record, more than 12,000 bytes). A detached
// stub's record must be followed by the central directory it carries. 0, or a negated error
// value: message 117 when stub is no program, 178 when no sound record follows the image.
int ReadStubSettings(TMemoryStream& stub, bool detached, TZKStubSettings& settings);
