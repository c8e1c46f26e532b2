#include "zip/ZKUtils.h"

#include <windows.h>
#include <zlib.h>

#include <cstdio>

#include "rtl/CodePages.h"
#include "rtl/ResourceStream.h"
#include "rtl/Streams.h"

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
    std::size_t start = i++;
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
    int precision = -1;
    if (i < format.size() && format[i] == L'.') {
      ++i;
      precision = 0;
      while (i < format.size() && iswdigit(format[i])) precision = precision * 10 + (format[i++] - L'0');
    }
    if (i >= format.size()) {
      out.append(format.substr(start));
      break;
    }
    wchar_t type = format[i++];
    if (next >= args.size() || std::wstring_view(L"dDuUxXsSpP").find(type) == std::wstring_view::npos) {
      out.append(format.substr(start, i - start));
      continue;
    }
    const TZKArg& arg = args[next++];
    std::wstring piece;
    wchar_t t = towlower(type);
    if (t == L's' || arg.IsText()) {
      piece = arg.IsText() ? arg.Text() : std::to_wstring(arg.Num());
      if (t == L's' && precision >= 0 && static_cast<std::size_t>(precision) < piece.size()) piece.resize(precision);
    } else {
      wchar_t buf[40];
      long long v = arg.Num();
      bool negative = false;
      if (t == L'd') {
        negative = v < 0;
        std::swprintf(buf, 40, L"%llu", negative ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v));
      } else if (t == L'u') {
        std::swprintf(buf, 40, L"%lu", static_cast<unsigned long>(v));
      } else if (t == L'p') {
        std::swprintf(buf, 40, L"%08lX", static_cast<unsigned long>(v));
      } else {
        std::swprintf(buf, 40, type == L'x' ? L"%lx" : L"%lX", static_cast<unsigned long>(v));
      }
      piece = buf;
      if (precision > 0 && piece.size() < static_cast<std::size_t>(precision)) piece.insert(0, precision - piece.size(), L'0');
      if (negative) piece.insert(0, 1, L'-');
    }
    if (piece.size() < static_cast<std::size_t>(width)) {
      std::wstring pad(width - piece.size(), L' ');
      piece = left ? piece + pad : pad + piece;
    }
    out += piece;
  }
  return out;
}

std::wstring DelimitPath(const std::wstring& path, bool add) {
  if (path.empty()) return add ? L"\\" : L"";
  bool has = path.back() == L'\\';
  if (add && !has) return path + L'\\';
  if (!add && has) return path.substr(0, path.size() - 1);
  return path;
}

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
    if (IsDBCSLeadByte(static_cast<BYTE>(out[i]))) {
      ++i;  // the trail byte of a double-byte character may look like a backslash
      continue;
    }
    if (out[i] == from) out[i] = to;
  }
  return out;
}

bool HasSlash(std::wstring_view path) { return !path.empty() && (path.back() == L'\\' || path.back() == L'/'); }

std::size_t LastPos(std::wstring_view text, wchar_t ch, std::size_t before) {
  if (before == 0) return std::wstring_view::npos;
  return text.rfind(ch, before == std::wstring_view::npos ? before : before - 1);
}

// zlib's crc32 works a word at a time; a byte-wise table took half the deflate decoder's time.
std::uint32_t ZKCRC32Update(std::uint32_t reg, const void* data, std::size_t length) {
  if (length == 0) return reg;
  return ~static_cast<std::uint32_t>(crc32_z(~reg, static_cast<const Bytef*>(data), length));
}

std::uint32_t ZKCRC32(std::uint32_t crc, const void* data, std::size_t length) {
  if (!data) return crc;
  return ~ZKCRC32Update(~crc, data, length);
}

TDateTime DOSDateTimeToDateTime(std::uint32_t dosDateTime) {
  const unsigned date = dosDateTime >> 16, time = dosDateTime & 0xFFFF;
  TDateTime day, clock;
  if (!TryEncodeDate(1980 + static_cast<int>(date >> 9), (date >> 5) & 15, date & 31, day) ||
      !TryEncodeTime(time >> 11, (time >> 5) & 63, (time & 31) * 2, 0, clock))
    return 0;
  return day + clock;
}

std::uint32_t DateTimeToDOSDateTime(TDateTime dateTime) {
  // Whole seconds first, so 23:59:59.9995 does not become a 24th hour.
  if (dateTime < 0) return 0;
  // A tenth of a second past the whole second keeps the decoding off a float's edge.
  const TDateTime at = (static_cast<double>(static_cast<long long>(dateTime * 86400.0 + 0.5)) + 0.1) / 86400.0;
  int year, month, day, hour, minute, second, ms;
  DecodeDate(at, year, month, day);
  DecodeTime(at, hour, minute, second, ms);
  if (year < 1980 || year > 2107) return 0;
  return (static_cast<std::uint32_t>(year - 1980) << 25) | (month << 21) | (day << 16) | (hour << 11) |
         (minute << 5) | (second / 2);
}

std::uint32_t FileTimeToDOSDateTime(std::uint64_t fileTime) {
  FILETIME utc{static_cast<DWORD>(fileTime), static_cast<DWORD>(fileTime >> 32)};
  FILETIME local;
  WORD date = 0, time = 0;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToDosDateTime(&local, &date, &time)) return 0;
  return (static_cast<std::uint32_t>(date) << 16) | time;
}

std::uint32_t DOSDateTimeNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return FileTimeToDOSDateTime((static_cast<std::uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime);
}

bool IsWinXP() {
  OSVERSIONINFOW info{};
  info.dwOSVersionInfoSize = sizeof info;
  if (!GetVersionExW(&info)) return false;
  return info.dwMajorVersion > 5 || (info.dwMajorVersion == 5 && info.dwMinorVersion > 0);
}

std::wstring VersStr(int version) {
  return ZKFormat(L"%d.%d.%d.%4.4d", {version / 1000000, version % 1000000 / 100000, version % 100000 / 10000,
                                      version % 1000});
}

namespace {

HMODULE ComponentModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ComponentModule), &module);
  return module;
}

std::unique_ptr<TStream> TryResource(HMODULE module, const std::string& name, const std::string& type) {
  try {
    return std::make_unique<TResourceStream>(module, name, type);
  } catch (const Exception&) {
    return nullptr;
  }
}

}  // namespace

std::unique_ptr<TStream> OpenResStream(const std::wstring& name, const std::string& type) {
  std::string id = WideToAnsi(name);
  if (id.size() >= 2 && id[0] == '#') {
    // The system reads "#" and decimal digits as a number; only the digits count.
    std::size_t digits = 1;
    while (digits < id.size() && digits <= 24 && id[digits] >= '0' && id[digits] <= '9') ++digits;
    id.resize(digits);
  }
  HMODULE own = ComponentModule();
  if (auto stream = TryResource(own, id, type)) return stream;
  HMODULE program = GetModuleHandleW(nullptr);
  if (own != program) return TryResource(program, id, type);
  return nullptr;
}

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

namespace {

std::uint16_t Word(std::string_view s, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}

// Calls visit(tag, recordStart, recordLength) for every record that lies wholly inside block.
template <typename Visit>
void ForEachRecord(std::string_view block, Visit visit) {
  std::size_t pos = 0;
  while (pos + 4 <= block.size()) {
    std::uint16_t tag = Word(block, pos), size = Word(block, pos + 2);
    if (pos + 4 + size > block.size()) break;
    if (!visit(tag, pos, static_cast<std::size_t>(size) + 4)) break;
    pos += 4 + size;
  }
}

std::string XDataFilter(std::string_view block, const std::vector<std::uint16_t>& tags, bool keep) {
  std::string out;
  ForEachRecord(block, [&](std::uint16_t tag, std::size_t at, std::size_t len) {
    bool listed = false;
    for (auto t : tags) listed = listed || t == tag;
    if (listed == keep) out.append(block.substr(at, len));
    return true;
  });
  return out;
}

}  // namespace

bool XDataFind(std::string_view block, std::uint16_t tag, std::size_t& dataPos, std::size_t& dataSize) {
  bool found = false;
  ForEachRecord(block, [&](std::uint16_t t, std::size_t at, std::size_t len) {
    if (t != tag) return true;
    dataPos = at + 4;
    dataSize = len - 4;
    found = true;
    return false;
  });
  return found;
}

std::string XDataKeep(std::string_view block, const std::vector<std::uint16_t>& tags) {
  return XDataFilter(block, tags, true);
}

std::string XDataDrop(std::string_view block, const std::vector<std::uint16_t>& tags) {
  return XDataFilter(block, tags, false);
}

void XDataAppend(std::string& to, std::string_view data, std::string_view more) {
  to.append(data);
  to.append(more);
}
