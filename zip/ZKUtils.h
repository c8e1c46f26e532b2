#pragma once
// Shared routines of the zip component: message formatting, paths, CRC-32 (ZKCrc.h), DOS dates,
// version text, resources, name hashing, extra-field blocks and program-file inspection.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/DateTime.h"
#include "zip/ZKCrc.h"
#include "zip/ZKExtra.h"

class TStream;
struct HICON__;

// One argument of ZKFormat: a number or a text.
class TZKArg {
public:
  TZKArg(int v) : num_(v) {}
  TZKArg(unsigned v) : num_(v) {}
  TZKArg(long v) : num_(v) {}
  TZKArg(unsigned long v) : num_(v) {}
  TZKArg(long long v) : num_(v) {}
  TZKArg(unsigned long long v) : num_(static_cast<long long>(v)) {}
  TZKArg(const void* p) : num_(static_cast<long long>(reinterpret_cast<std::uintptr_t>(p))) {}
  TZKArg(std::wstring v) : isText_(true), text_(std::move(v)) {}
  TZKArg(const wchar_t* v) : isText_(true), text_(v ? v : L"") {}

  bool IsText() const { return isText_; }
  long long Num() const { return num_; }
  const std::wstring& Text() const { return text_; }

private:
  bool isText_ = false;
  long long num_ = 0;
  std::wstring text_;
};

// Formats the component's message texts: %d %u %x %X %s %p %% with an optional "-", width and
// ".precision" (for numbers the least number of digits). A missing argument leaves the
// specifier as written, so a text with too few arguments still reads sensibly.
std::wstring ZKFormat(std::wstring_view format, const std::vector<TZKArg>& args);

// Paths ("\" separates folders; "/" is accepted where names come from archives).
// Adds a final "\" when add is set and it is missing, removes it when add is clear;
// an empty path with add gives "\".
std::wstring DelimitPath(const std::wstring& path, bool add);
// folder + "\" + name with exactly one "\" between them; nothing is put after a drive's ":".
std::wstring PathConcat(const std::wstring& folder, const std::wstring& name);
// The file-name part without folder and extension.
std::wstring ExtractNameOfFile(const std::wstring& path);
// Turns "\" into "/" (toSlash) or "/" into "\".
std::wstring SetSlashW(const std::wstring& path, bool toSlash);
// The same for 8-bit names in the ANSI page, leaving trail bytes of double-byte characters alone.
std::string SetSlash(const std::string& path, bool toSlash);
// True when the last character is "\" or "/".
bool HasSlash(std::wstring_view path);
// Index of the last ch before position before (npos means the whole text); npos when none.
std::size_t LastPos(std::wstring_view text, wchar_t ch, std::size_t before = std::wstring_view::npos);


// Dates. DOS date in the high 16 bits, time in the low 16 bits, taken as local time; 0 when the
// value is no valid date.
TDateTime DOSDateTimeToDateTime(std::uint32_t dosDateTime);
// 0 when the date cannot be written as a DOS date (before 1980 or after 2107).
std::uint32_t DateTimeToDOSDateTime(TDateTime dateTime);
// A FILETIME (UTC, 100 ns ticks) to local DOS date-time; 0 on failure.
std::uint32_t FileTimeToDOSDateTime(std::uint64_t fileTime);
// The DOS date-time of now.
std::uint32_t DOSDateTimeNow();
// Windows XP or later.
bool IsWinXP();

// 1900111 gives "1.9.0.0111".
std::wstring VersStr(int version);

// Resource of the module holding the component (or, when that is a library, of the program):
// "#123" names the number 123. nullptr when not found.
// type is a name or "#" and a number ("#10" for raw data).
std::unique_ptr<TStream> OpenResStream(const std::wstring& name, const std::string& type);

// Self-extracting programs.
// End of the program image (largest end of its sections' raw data); 0 when s is no i386 program.
std::int64_t ProgramImageEnd(TStream& s);
// What follows the program image of the file at path: 17 (older header, attached archive),
// 2065 (older header, detached stub of a multi-part archive), 19 and 2067 (newer header,
// attached or detached), 0 no program image, -7 no recognised header, -10 unreadable. For a
// program image, archiveName becomes the archive the stub belongs to.
int IdentifySFX(const std::wstring& path, std::wstring& archiveName);
// The first icon image of a program's resources as an icon (the caller destroys it).
// Raises EZipKeeper when there is none or it cannot be read.
HICON__* ReadStubIcon(TStream& program);
// Writes icon over the program's first icon image, in that image's size and colour depth.
// Raises EZipKeeper when the icon cannot be written in exactly that space.
void ReplaceStubIcon(TStream& program, HICON__* icon);

// Hash of an entry name, case-insensitive.
std::uint32_t HashFunc(std::wstring_view name);


// A set of enum members (at most 32), as the component's option sets are.
template <typename E>
class TZKSet {
public:
  constexpr TZKSet() = default;
  constexpr TZKSet(std::initializer_list<E> members) {
    for (E m : members) bits_ |= Bit(m);
  }
  static constexpr TZKSet FromBits(std::uint32_t bits) {
    TZKSet s;
    s.bits_ = bits;
    return s;
  }
  constexpr std::uint32_t Bits() const { return bits_; }
  constexpr bool Has(E m) const { return (bits_ & Bit(m)) != 0; }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr TZKSet& Include(E m) {
    bits_ |= Bit(m);
    return *this;
  }
  constexpr TZKSet& Exclude(E m) {
    bits_ &= ~Bit(m);
    return *this;
  }
  constexpr TZKSet operator|(TZKSet o) const { return FromBits(bits_ | o.bits_); }
  constexpr TZKSet operator&(TZKSet o) const { return FromBits(bits_ & o.bits_); }
  constexpr TZKSet operator-(TZKSet o) const { return FromBits(bits_ & ~o.bits_); }
  constexpr bool operator==(const TZKSet&) const = default;

private:
  static constexpr std::uint32_t Bit(E m) { return 1u << static_cast<unsigned>(m); }
  std::uint32_t bits_ = 0;
};
