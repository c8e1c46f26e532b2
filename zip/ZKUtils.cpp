/*
 * Implements the component's shared helpers: a small printf-like formatter, which the version text
 * also uses, path and slash edits, conversions between DOS date-times, TDateTime and FILETIME, a
 * case-insensitive name hash, resource lookup in the component's own module and then the program,
 * and inspection of Windows program files. The program-file routines share ReadAt and
 * SectionTable. ProgramImageEnd finds where the image's section data stops, and IdentifySFX reads
 * the records that follow it. FindIconImage walks the resource tree to the first icon image, which
 * ReadStubIcon reads and ReplaceStubIcon overwrites in place. The inspection functions turn
 * failures into 0 or negative codes, while the icon functions raise EZipKeeper.
 */
#include "zip/ZKUtils.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "rtl/CodePages.h"
#include "rtl/FileStream.h"
#include "rtl/ResourceStream.h"
#include "rtl/Streams.h"
#include "zip/ZKLayout.h"
#include "zip/ZKUTF8.h"
#include "zip/ZKWFuncs.h"
#include "zip/ZKXcpt.h"

// Walks format once, copying plain characters and consuming one argument per usable specifier, in
// order. Example: "%-5.3d|" with -7 formats the magnitude "7", pads it to precision 3 as "007",
// adds the sign for "-007", then left-justifies to width 5 as "-007 |".
std::wstring ZKFormat(std::wstring_view format, const std::vector<TZKArg>& args) {
  std::wstring out;
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    wchar_t c = format[i];
    if (c != L'%') {
      out += c;
      ++i;
      continue;
    }
    // start marks the "%" so that an unusable specifier can be copied out unchanged.
    std::size_t start = i++;
    // "%%" gives one "%" and takes no argument; it is checked before any flag, width or precision.
    if (i < format.size() && format[i] == L'%') {
      out += L'%';
      ++i;
      continue;
    }
    bool left = false;
    if (i < format.size() && format[i] == L'-') {
      left = true;
      ++i;
    }
    int width = 0;
    while (i < format.size() && iswdigit(format[i])) width = width * 10 + (format[i++] - L'0');
    // -1 means no precision was given; a bare "." gives 0.
    int precision = -1;
    if (i < format.size() && format[i] == L'.') {
      ++i;
      precision = 0;
      while (i < format.size() && iswdigit(format[i])) precision = precision * 10 + (format[i++] - L'0');
    }
    // A specifier cut off by the end of format is copied out as written and ends the loop.
    if (i >= format.size()) {
      out.append(format.substr(start));
      break;
    }
    wchar_t type = format[i++];
    // An unknown type letter or a missing argument copies the specifier text unchanged and
    // consumes no argument, so later specifiers still pair with the arguments in order.
    if (next >= args.size() || std::wstring_view(L"dDuUxXsSpP").find(type) == std::wstring_view::npos) {
      out.append(format.substr(start, i - start));
      continue;
    }
    const TZKArg& arg = args[next++];
    std::wstring piece;
    wchar_t t = towlower(type);
    // A text argument prints as text whatever the type letter, and a number under %s becomes its
    // decimal text. Precision truncates only under %s, so "%.3s" of "abcdef" gives "abc".
    if (t == L's' || arg.IsText()) {
      piece = arg.IsText() ? arg.Text() : std::to_wstring(arg.Num());
      if (t == L's' && precision >= 0 && static_cast<std::size_t>(precision) < piece.size()) piece.resize(precision);
    } else {
      wchar_t buf[40];
      long long v = arg.Num();
      bool negative = false;
      // %d formats the magnitude as unsigned, negating through unsigned so that the most negative
      // value cannot overflow. The "-" is added after zero padding so that it stays in front of
      // the zeros.
      if (t == L'd') {
        negative = v < 0;
        std::swprintf(buf, 40, L"%llu", negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v));
      } else if (t == L'u') {
        // %u, %x, %X and %p keep only what fits in unsigned long, which has 32 bits on Windows, so
        // -1 under %u prints 4294967295 with no sign.
        std::swprintf(buf, 40, L"%lu", static_cast<unsigned long>(v));
      } else if (t == L'p') {
        // %p always prints at least eight upper-case hex digits.
        std::swprintf(buf, 40, L"%08lX", static_cast<unsigned long>(v));
      } else {
        // Tests the original letter, because t was lowered, to choose lower- or upper-case hex.
        std::swprintf(buf, 40, type == L'x' ? L"%lx" : L"%lX", static_cast<unsigned long>(v));
      }
      piece = buf;
      // Precision is the least number of digits here; 0 adds nothing.
      if (precision > 0 && piece.size() < static_cast<std::size_t>(precision)) piece.insert(0, precision - piece.size(), L'0');
      if (negative) piece.insert(0, 1, L'-');
    }
    // Width pads with spaces only, on the right when "-" was given and otherwise on the left.
    if (piece.size() < static_cast<std::size_t>(width)) {
      std::wstring pad(width - piece.size(), L' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
  }
  return out;
}

// Only a final backslash counts, so "dir/" with add gives "dir/\".
std::wstring DelimitPath(const std::wstring& path, bool add) {
  if (path.empty()) return add ? L"\\" : L"";
  bool has = path.back() == L'\\';
  if (add && !has) return path + L'\\';
  if (!add && has) return path.substr(0, path.size() - 1);
  return path;
}

// Examples: "C:" and "x.txt" give "C:x.txt", "a\" and "\b" give "a\b", and "a" and "b" give "a\b".
// An empty side returns the other side unchanged.
std::wstring PathConcat(const std::wstring& folder, const std::wstring& name) {
  if (folder.empty()) return name;
  if (name.empty()) return folder;
  wchar_t last = folder.back();
  bool folderEnds = last == L'\\';
  bool nameStarts = name.front() == L'\\';
  if (folderEnds && nameStarts) return folder + name.substr(1);
  if (folderEnds || nameStarts || last == L':') return folder + name;
  return folder + L'\\' + name;
}

// Cuts at the last "\", "/" or ":" first, so a dot in a folder name is never taken as the
// extension. "C:\d.v\a.b.zip" gives "a.b", and ".cfg" gives an empty name.
std::wstring ExtractNameOfFile(const std::wstring& path) {
  std::size_t slash = path.find_last_of(L"\\/:");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.rfind(L'.');
  if (dot != std::wstring::npos) name.resize(dot);
  return name;
}

std::wstring SetSlashW(const std::wstring& path, bool toSlash) {
  std::wstring out = path;
  wchar_t from = toSlash ? L'\\' : L'/';
  wchar_t to = toSlash ? L'/' : L'\\';
  for (wchar_t& c : out)
    if (c == from) c = to;
  return out;
}

std::string SetSlash(const std::string& path, bool toSlash) {
  std::string out = path;
  char from = toSlash ? '\\' : '/';
  char to = toSlash ? '/' : '\\';
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Lead bytes are judged by the system's ANSI code page. A lead byte in the last position just
    // ends the loop.
    if (IsDBCSLeadByte(static_cast<BYTE>(out[i]))) {
      ++i;  // the trail byte of a double-byte character may look like a backslash
      continue;
    }
    if (out[i] == from) out[i] = to;
  }
  return out;
}

bool HasSlash(std::wstring_view path) { return !path.empty() && (path.back() == L'\\' || path.back() == L'/'); }

// rfind from before - 1 finds the last ch strictly before index before. For "a\b\c" with before 3
// it gives 1; with before 0 nothing lies before, so the result is npos.
std::size_t LastPos(std::wstring_view text, wchar_t ch, std::size_t before) {
  if (before == 0) return std::wstring_view::npos;
  return text.rfind(ch, before == std::wstring_view::npos ? before : before - 1);
}

// The year offset from 1980 is in bits 25-31, month in 21-24, day in 16-20, hour in 11-15, minute
// in 5-10 and halved seconds in 0-4. 0x00210000 gives midnight, 1 Jan 1980. A month or day of 0
// fails encoding and yields 0.
TDateTime DOSDateTimeToDateTime(std::uint32_t dosDateTime) {
  const unsigned date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
  TDateTime day, clock;
  if (!TryEncodeDate(1980 + static_cast<int>(date >> 9), (date >> 5) & 15, date & 31, day) ||
      !TryEncodeTime(time >> 11, (time >> 5) & 63, (time & 31) * 2, 0, clock))
    return 0;
  return day + clock;
}

// Rounds to the nearest second, then packs the fields the way DOSDateTimeToDateTime reads them.
// Seconds are stored halved, so 12:30:45 packs as (12 << 11) | (30 << 5) | 22 and reads back as
// 12:30:44.
std::uint32_t DateTimeToDOSDateTime(TDateTime dateTime) {
  // Whole seconds first, so 23:59:59.9995 does not become a 24th hour.
  if (dateTime < 0) return 0;
  // A tenth of a second past the whole second keeps the decoding off a float's edge.
  const TDateTime at = (static_cast<double>(static_cast<long long>(dateTime * 86400.0 + 0.5)) + 0.1) / 86400.0;
  int year, month, day, hour, minute, second, ms;
  DecodeDate(at, year, month, day);
  DecodeTime(at, hour, minute, second, ms);
  // 1980 to 2107 is the span of the 7-bit year offset, 0 to 127.
  if (year < 1980 || year > 2107) return 0;
  return (static_cast<std::uint32_t>(year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) |
         (minute << 5) | (second / 2);
}

// Converts to local time because DOS date-times carry no time zone. Either system call failing,
// including for dates the DOS form cannot hold, gives 0.
std::uint32_t FileTimeToDOSDateTime(std::uint64_t fileTime) {
  FILETIME utc{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  FILETIME local;
  WORD date = 0, time = 0;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToDosDateTime(&local, &date, &time)) return 0;
  return (static_cast<std::uint32_t>(date) << 16) | time;
}

// Applies the same local conversion as FileTimeToDOSDateTime to the current UTC time.
std::uint32_t DOSDateTimeNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return FileTimeToDOSDateTime((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

// Version 5.1 and later counts; 5.0 does not.
bool IsWinXP() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExW(&info)) return false;
  return info.dwMajorVersion > 5 || (info.dwMajorVersion == 5 && info.dwMinorVersion > 0);
}

// 1900111 splits into 1, 9 and 0, and then 111, which "%4.4d" prints as "0111". The thousands
// digit is never shown.
std::wstring VersStr(int version) {
  return ZKFormat(L"%d.%d.%d.%4.4d", {version / 1000000, version % 1000000 / 100000, version % 100000 / 10000,
                                      version % 1000});
}

namespace {

// Asks for the module containing this function's own code, so when the component sits in a library
// the result is that library. The reference count is left unchanged, so nothing needs freeing; on
// failure the result stays nullptr.
HMODULE ComponentModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ComponentModule), &module);
  return module;
}

// Any Exception raised while constructing the stream becomes nullptr, so the caller can go on to
// another module.
std::unique_ptr<TStream> TryResource(HMODULE module, const std::string& name, const std::string& type) {
  try {
    return std::make_unique<TResourceStream>(module, name, type);
  } catch (const Exception&) {
    return nullptr;
  }
}

}  // namespace

std::unique_ptr<TStream> OpenResStream(const std::wstring& name, const std::string& type) {
  // The name goes to the ANSI page because the resource stream takes 8-bit names.
  std::string id = WideToAnsi(name);
  // Example: "#12ab" is cut to "#12". At most 24 digits are kept, and a "#" with no digit after it
  // is cut to "#".
  if (id.size() >= 2 && id[0] == '#') {
    // The system reads "#" and decimal digits as a number; only the digits count.
    std::size_t digits = 1;
    while (digits < id.size() && digits <= 24 && id[digits] >= '0' && id[digits] <= '9') ++digits;
    id.resize(digits);
  }
  // The component's own module is searched first, and the program is searched only when it is a
  // different module, so each module is tried at most once.
  HMODULE own = ComponentModule();
  if (auto stream = TryResource(own, id, type)) return stream;
  HMODULE program = GetModuleHandleW(nullptr);
  if (own != program) return TryResource(program, id, type);
  return nullptr;
}

// Upper-cases with the system's rules first, so names that differ only in case hash the same. Each
// character shifts the hash left four bits and is added. When the hash reaches bit 28, the top
// nibble is folded into bits 4-7 and cleared, which keeps the result below 0x10000000.
std::uint32_t HashFunc(std::wstring_view name) {
  std::wstring upper(name);
  if (!upper.empty()) CharUpperBuffW(upper.data(), static_cast<DWORD>(upper.size()));
  std::uint32_t h = 0;
  for (wchar_t c : upper) {
    h = (h << 4) + c;
    if (h >= 0x10000000u) h = (h ^ ((h >> 28) << 4)) & 0x0FFFFFFFu;
  }
  return h;
}

// ---- Self-extracting programs ----

namespace {

using zk::Get16;
using zk::Get32;
using zk::kCentralSig;
using zk::kLocalSig;

// A negative offset fails before any seek, and success needs the full count to be read. Stream
// exceptions pass through to the caller.
bool ReadAt(TStream& s, std::int64_t at, void* buffer, std::int32_t count) {
  if (at < 0) return false;
  s.SetPosition(at);
  return s.Read(buffer, count) == count;
}

// The section table of an i386 program: where it starts and how many sections it has.
bool SectionTable(TStream& s, std::int64_t& table, int& count, std::int64_t& optional) {
  // Checks "MZ", then reads the offset of the newer header from byte 60 and checks that header's
  // signature and machine field. The optional header follows the 24 bytes of signature and file
  // header, and the section table is taken to start 224 bytes after that.
  std::uint8_t mz[64], pe[24];
  if (!ReadAt(s, 0, mz, 64) || mz[0] != 'M' || mz[1] != 'Z') return false;
  const std::int64_t header = Get32(mz + 60);
  if (!ReadAt(s, header, pe, 24) || Get32(pe) != 0x4550 || Get16(pe + 4) != 0x14C) return false;
  count = static_cast<int>(Get16(pe + 6));
  optional = header + 24;
  table = optional + 224;
  return true;
}

}  // namespace

// Each 40-byte section header gives its raw size at 16 and its file offset at 20, and the image
// ends at the largest offset plus size. Example: sections at 0x400 of size 0x200 and at 0x600 of
// size 0x1000 end at 0x1600. A failed read or a stream exception gives 0, as for a non-program.
std::int64_t ProgramImageEnd(TStream& s) {
  try {
    std::int64_t table, optional;
    int count;
    if (!SectionTable(s, table, count, optional)) return 0;
    std::int64_t end = 0;
    for (int i = 0; i < count; ++i) {
      std::uint8_t sec[40];
      if (!ReadAt(s, table + 40 * i, sec, 40)) return 0;
      const std::int64_t last = static_cast<std::int64_t>(Get32(sec + 20)) + Get32(sec + 16);
      if (last > end) end = last;
    }
    return end;
  } catch (const Exception&) {
    return 0;
  }
}

int IdentifySFX(const std::wstring& path, std::wstring& archiveName) {
  TZKFileHandle handle = ZKOpenFile(path, 0x20);  // read, deny write
  if (handle == kZKInvalidFile) return -10;
  THandleStream file(handle);
  int result = -7;
  try {
    const std::int64_t end = ProgramImageEnd(file);
    if (end <= 0) {
      ZKCloseFile(handle);
      return 0;
    }
    // With no separator, find_last_of gives npos and npos + 1 wraps to 0, so folder is empty.
    // Otherwise folder keeps the separator.
    std::wstring folder = path.substr(0, path.find_last_of(L"\\/:") + 1 == 0 ? 0 : path.find_last_of(L"\\/:") + 1);
    // The default archive name is the folder, the program's name without its extension, and
    // ".zip"; a stored name or extension replaces its part.
    std::wstring base = ExtractNameOfFile(path), ext = L".zip";
    std::uint8_t rec[12];
    std::int64_t at = end;
    if (!ReadAt(file, at, rec, 8)) {
      result = -7;
    } else if (Get32(rec) == 0x01005A44) {
      at += Get16(rec + 4);
      if (ReadAt(file, at, rec, 8) && Get32(rec) == 0x010A5A44) {
        at += Get16(rec + 4);
        if (ReadAt(file, at, rec, 4) && Get32(rec) == kLocalSig) {
          result = 17;
        } else if (ReadAt(file, at, rec, 12) && Get32(rec) == 0x01145A44) {
          const std::int32_t nameLen = static_cast<std::int32_t>(Get16(rec + 4)), extLen = static_cast<std::int32_t>(Get16(rec + 6));
          std::string name(nameLen, '\0'), extension(extLen, '\0');
          at += 12;
          // For the detached case, the stored name and extension follow the 12-byte record, and
          // then another 12-byte record and a central-directory signature must come next.
          if (ReadAt(file, at, name.data(), nameLen) && ReadAt(file, at + nameLen, extension.data(), extLen) &&
              ReadAt(file, at + nameLen + extLen, rec, 12) && Get32(rec) == 0x02145A44 &&
              ReadAt(file, at + nameLen + extLen + 12, rec, 4) && Get32(rec) == kCentralSig) {
            if (nameLen) base = PageToWide(name, 0);
            // A stored extension with or without its leading dot both give ".ext".
            if (extLen) ext = (extension[0] == '.' ? L"" : L".") + PageToWide(extension, 0);
            result = 2065;
          }
        }
      }
    } else if (Get32(rec) == zk::kSfxHeaderSig) {
      at += Get16(rec + 4);
      if (ReadAt(file, at, rec, 4)) {
        if (Get32(rec) == kCentralSig) result = 2067;
        else if (Get32(rec) == kLocalSig) result = 19;
      }
    }
    // Set for every program image read without exception, including when the result is -7.
    archiveName = folder + base + ext;
  } catch (const Exception&) {
    result = -10;
  }
  // Every path that does not return early closes the handle here, including after an exception.
  ZKCloseFile(handle);
  return result;
}

namespace {

// File offset and size of the program's first icon image; raises the component's error.
void FindIconImage(TStream& s, std::int64_t& offset, std::uint32_t& size) {
  std::int64_t table, optional;
  int count;
  if (!SectionTable(s, table, count, optional)) throw EZipKeeper(ZK_ERR(zuUtils, 117), true);
  std::uint8_t dir[8];
  // Byte 112 of the optional header holds the resource directory's address and size, and both must
  // be nonzero.
  if (!ReadAt(s, optional + 112, dir, 8)) throw EZipKeeper(ZK_ERR(zuUtils, 143), true);
  const std::uint32_t rva = Get32(dir);
  if (rva == 0 || Get32(dir + 4) == 0) throw EZipKeeper(ZK_ERR(zuUtils, 147), true);
  std::int64_t sectionFile = -1;
  std::uint32_t sectionVA = 0, sectionSize = 0;
  // The directory belongs to the section whose span, the larger of its virtual and raw sizes,
  // contains the directory's address. Only the raw size bounds the reads that follow.
  for (int i = 0; i < count; ++i) {
    std::uint8_t sec[40];
    if (!ReadAt(s, table + 40 * i, sec, 40)) throw EZipKeeper(ZK_ERR(zuUtils, 144), true);
    const std::uint32_t va = Get32(sec + 12), raw = Get32(sec + 16);
    const std::uint32_t span = std::max(Get32(sec + 8), raw);
    if (rva >= va && rva - va < span) {
      sectionFile = Get32(sec + 20);
      sectionVA = va;
      sectionSize = raw;
      break;
    }
  }
  if (sectionFile < 0) throw EZipKeeper(ZK_ERR(zuUtils, 147), true);
  // root is the directory's file offset: the section's file start plus the directory's distance
  // into the section.
  const std::int64_t root = sectionFile + (rva - sectionVA);
  // Offsets in the tree count from its root and must stay inside the section.
  auto inside = [&](std::uint32_t off, std::uint32_t len) {
    // Adds in 64 bits so that large offsets cannot wrap around and pass the check.
    return static_cast<std::uint64_t>(rva - sectionVA) + off + len <= sectionSize;
  };
  // Reads a directory's 16-byte header, adds the named and numbered entry counts at 12 and 14, and
  // loads that many 8-byte (id, offset) entries into out.
  auto entries = [&](std::uint32_t dirOff, std::vector<std::uint8_t>& out) {
    std::uint8_t head[16];
    if (!inside(dirOff, 16) || !ReadAt(s, root + dirOff, head, 16)) throw EZipKeeper(ZK_ERR(zuUtils, 143), true);
    const std::uint32_t n = Get16(head + 12) + Get16(head + 14);
    out.assign(n * 8, 0);
    if (n && (!inside(dirOff + 16, n * 8) || !ReadAt(s, root + dirOff + 16, out.data(), static_cast<std::int32_t>(n * 8))))
      throw EZipKeeper(ZK_ERR(zuUtils, 143), true);
    return n;
  };
  std::vector<std::uint8_t> list;
  std::uint32_t next = 0;
  bool found = false;
  // At the top level, looks for the entry with id 3 whose offset has its high bit set, which marks
  // a subdirectory.
  for (std::uint32_t i = 0, n = entries(0, list); i < n; ++i) {
    const std::uint32_t id = Get32(&list[i * 8]), off = Get32(&list[i * 8 + 4]);
    if (id == 3 && (off & 0x80000000u)) {
      next = off & 0x7FFFFFFF;
      found = true;
      break;
    }
  }
  if (!found) throw EZipKeeper(ZK_ERR(zuUtils, 146), true);
  // Down the first entry of each level to the first data entry.
  for (int level = 0; level < 2; ++level) {
    if (entries(next, list) == 0) throw EZipKeeper(ZK_ERR(zuUtils, 146), true);
    const std::uint32_t off = Get32(&list[4]);
    // The first level must lead to a further directory. At the next level, a clear high bit means
    // a data entry, and the descent ends there.
    if (level == 0 && !(off & 0x80000000u)) throw EZipKeeper(ZK_ERR(zuUtils, 146), true);
    next = off & 0x7FFFFFFF;
    if (!(off & 0x80000000u)) break;
  }
  std::uint8_t data[16];
  if (!inside(next, 16) || !ReadAt(s, root + next, data, 16)) throw EZipKeeper(ZK_ERR(zuUtils, 143), true);
  // A data entry holds the image's address and size. The image must lie within the section's raw
  // data and be at least 40 bytes, the size of its bitmap header.
  const std::uint32_t imageRva = Get32(data);
  size = Get32(data + 4);
  if (imageRva < sectionVA || !inside(imageRva - sectionVA - (rva - sectionVA), size) || size < 40)
    throw EZipKeeper(ZK_ERR(zuUtils, 148), true);
  // Converts the address to a file offset the same way as root.
  offset = sectionFile + (imageRva - sectionVA);
}

}  // namespace

// Reads the whole image at its file offset. Width and height 0 let the icon take its size from the
// image, and 0x00030000 is the format version that CreateIconFromResourceEx takes.
HICON ReadStubIcon(TStream& program) {
  std::int64_t offset;
  std::uint32_t size;
  FindIconImage(program, offset, size);
  std::vector<std::uint8_t> image(size);
  if (!ReadAt(program, offset, image.data(), static_cast<std::int32_t>(size))) throw EZipKeeper(ZK_ERR(zuUtils, 143), true);
  HICON icon = CreateIconFromResourceEx(image.data(), size, TRUE, 0x00030000, 0, 0, LR_DEFAULTCOLOR);
  if (!icon) throw EZipKeeper(ZK_ERR(zuUtils, 149), true);
  return icon;
}

void ReplaceStubIcon(TStream& program, HICON icon) {
  std::int64_t offset;
  std::uint32_t size;
  FindIconImage(program, offset, size);
  std::uint8_t header[40];
  if (!ReadAt(program, offset, header, 40)) throw EZipKeeper(ZK_ERR(zuUtils, 143), true);
  // In the bitmap header, width is at 4, height at 8 and depth at 14. The stored height counts
  // colour and mask together, so it is halved.
  const int width = static_cast<int>(Get32(header + 4)), height = static_cast<int>(Get32(header + 8)) / 2;
  int depth = static_cast<int>(Get16(header + 14));
  // Rounds the depth up to 4, 8, 16 or 24 and refuses anything deeper.
  depth = depth <= 4 ? 4 : depth <= 8 ? 8 : depth <= 16 ? 16 : depth <= 24 ? 24 : 0;
  if (depth == 0 || width <= 0 || height <= 0) throw EZipKeeper(ZK_ERR(zuUtils, 145), true);
  // Example: a 32 by 32 image at 4 bits has 64 palette bytes, 16-byte colour rows and 4-byte mask
  // rows, so 40 + 64 + 512 + 128 = 744 bytes in all. Any other stored size is refused, so the new
  // image fits exactly.
  const std::uint32_t palette = depth < 24 ? (1u << depth) * 4 : 0;
  const std::uint32_t colourRow = ((width * depth + 31) / 32) * 4, maskRow = ((width + 31) / 32) * 4;
  const std::uint64_t total = 40ull + palette + static_cast<std::uint64_t>(colourRow) * height +
                              static_cast<std::uint64_t>(maskRow) * height;
  if (total != size) throw EZipKeeper(ZK_ERR(zuUtils, 149), true);

  std::vector<std::uint8_t> image(size, 0);
  struct {
    BITMAPINFOHEADER head;
    RGBQUAD colours[256];
  } info{};
  info.head.biSize = sizeof(BITMAPINFOHEADER);
  info.head.biWidth = width;
  info.head.biHeight = height;
  info.head.biPlanes = 1;
  info.head.biBitCount = static_cast<WORD>(depth);
  info.head.biCompression = BI_RGB;
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  // The colour bitmap matches the screen and the mask is monochrome. Both are drawn through the
  // same memory DC.
  HBITMAP colour = CreateCompatibleBitmap(screen, width, height);
  HBITMAP mask = CreateBitmap(width, height, 1, 1, nullptr);
  bool ok = dc && colour && mask;
  if (ok) {
    HGDIOBJ old = SelectObject(dc, colour);
    ok = DrawIconEx(dc, 0, 0, icon, width, height, 0, nullptr, DI_IMAGE) != 0;
    SelectObject(dc, mask);
    ok = ok && DrawIconEx(dc, 0, 0, icon, width, height, 0, nullptr, DI_MASK) != 0;
    // Restoring the old bitmap deselects the mask, because GetDIBits needs each bitmap out of any
    // DC.
    SelectObject(dc, old);
  }
  if (ok && depth <= 8) {
    // A palette of exactly 2^depth entries, as the stub's image has.
    info.head.biClrUsed = 0;
  }
  // GetDIBits converts to the header's depth, fills info.colours for palette depths, and must
  // return height scan lines. The colour bits go after the header and palette.
  ok = ok && GetDIBits(dc, colour, 0, height, image.data() + 40 + palette, reinterpret_cast<BITMAPINFO*>(&info),
                       DIB_RGB_COLORS) == height;
  if (ok && palette) std::memcpy(image.data() + 40, info.colours, palette > sizeof info.colours ? sizeof info.colours : palette);
  struct {
    BITMAPINFOHEADER head;
    RGBQUAD colours[2];
  } maskInfo{};
  maskInfo.head = info.head;
  maskInfo.head.biBitCount = 1;
  maskInfo.head.biSizeImage = 0;
  maskInfo.head.biClrUsed = 0;
  // Mask rows follow the colour rows and are read through a 1-bit copy of the header.
  ok = ok && GetDIBits(dc, mask, 0, height, image.data() + 40 + palette + colourRow * height,
                       reinterpret_cast<BITMAPINFO*>(&maskInfo), DIB_RGB_COLORS) == height;
  // GDI objects are released before any error is raised.
  if (mask) DeleteObject(mask);
  if (colour) DeleteObject(colour);
  if (dc) DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  if (!ok) throw EZipKeeper(ZK_ERR(zuUtils, 145), true);
  // The header keeps the icon's double height (colour above mask) and the rounded depth.
  std::memcpy(image.data(), header, 40);
  image[14] = static_cast<std::uint8_t>(depth);
  image[15] = 0;
  // Writes over the same bytes it read, so the stream must accept writes at offset.
  program.SetPosition(offset);
  if (program.Write(image.data(), static_cast<std::int32_t>(size)) != static_cast<std::int32_t>(size))
    throw EZipKeeper(ZK_ERR(zuUtils, 145), true);
}
