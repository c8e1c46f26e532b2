/*
 * Builds and checks the parts of entry records: version fields, entry names cleaned for storage or
 * escaped, the Zip64 extended-information block, and the UTF-8 text blocks that carry a CRC-32 of
 * the stored bytes. The functions stand alone; they share only the byte helpers and the CRC.
 */
#include "zip/ZKRecFormat.h"

#include <cstdio>

#include "zip/ZKCrc.h"
#include "zip/ZKExtra.h"
#include "zip/ZKUTF8.h"

namespace zk {

void ApplyVersionRule(std::uint16_t& versionMadeBy, std::uint16_t& versionNeeded, std::uint16_t method,
                      std::uint16_t flag, bool zip64) {
  // The high byte (the host system) is always kept. Example: method 8 needs 20, with flag 0x20 it
  // needs 27, and with Zip64 45. Method 11, and methods above 12, get 45.
  if ((versionMadeBy & 0xFF) > 45 || (versionNeeded & 0xFF) > 45) return;
  unsigned made = versionMadeBy & 0xFF;
  if (zip64)
    made = 45;
  else if (made == 45)
    made = 30;
  versionMadeBy = static_cast<std::uint16_t>((versionMadeBy & 0xFF00) | made);
  unsigned need = 45;
  if (method == 0)
    need = 10;
  else if (method <= 8)
    need = 20;
  else if (method == 9)
    need = 21;
  else if (method == 10)
    need = 25;
  else if (method == 12)
    need = 46;
  if ((flag & 0x20) && need < 27) need = 27;
  if (zip64 && need < 45) need = 45;
  versionNeeded = static_cast<std::uint16_t>((versionNeeded & 0xFF00) | need);
}

namespace {
bool DeviceChar(wchar_t c) {
  return c < 32 || c == L':' || c == L'*' || c == L'?' || c == L'<' || c == L'>' || c == L'|';
}
}  // namespace

TCleanName CleanEntryName(std::wstring_view in) {
  TCleanName r;
  std::wstring name(in);
  for (auto& c : name)
    if (c == L'/') c = L'\\';
  // \\srv\share\dir\a.txt becomes dir\a.txt, and \\srv\share becomes empty. "\\\" (empty server)
  // and "\\srv\" are refused.
  if (name.size() >= 2 && name[0] == L'\\' && name[1] == L'\\') {
    // \\server\share\rest: the server and the share are no part of an entry name.
    const std::size_t server = name.find(L'\\', 2);
    const std::size_t share = server == std::wstring::npos ? server : name.find(L'\\', server + 1);
    if (server == std::wstring::npos || server == 2 || server + 1 == name.size()) {
      r.Note = L"Invalid filespec: " + std::wstring(in);
      return r;
    }
    name = share == std::wstring::npos ? std::wstring() : name.substr(share + 1);
  } else if (name.size() >= 2 && name[1] == L':') {
    name.erase(0, 2);
    if (!name.empty() && name[0] == L'\\') name.erase(0, 1);
  }
  while (name.size() >= 2 && name[0] == L'.' && name[1] == L'\\') name.erase(0, 2);
  if (name.size() > 260) {
    r.Note = L"Truncated " + name + L" to " + name.substr(0, 260);
    name.resize(260);
  }
  r.Name = name;
  // Name is set even when Ok stays false; a name left at exactly 260 characters is refused.
  if (name.empty() || name.size() >= 260) return r;
  if (name[0] == L' ' || name[0] == L'.' || name[0] == L'\\') return r;
  if (name.back() == L' ' || name.back() == L'.') return r;
  std::size_t part = 0;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const wchar_t c = name[i];
    const wchar_t next = i + 1 < name.size() ? name[i + 1] : L'\0';
    if (DeviceChar(c)) return r;
    if (c == L'.' && (next == L'\\' || (next != L'\0' && next < 32))) return r;
    if (c == L' ' && next == L'\\') return r;
    if (c == L'\\' && (next == L'.' || next == L' ' || next == L'\\')) return r;
    // part counts characters since the last separator, so a part of 256 characters is refused.
    part = c == L'\\' ? 0 : part + 1;
    if (part > 255) return r;
  }
  r.Ok = true;
  return r;
}

std::wstring EscapeEntryName(std::wstring_view name) {
  std::wstring out;
  for (wchar_t c : name) {
    if (c == L'\\') {
      out += L'/';
    } else if (c < 32 || c == L'\'' || c == L'*' || c == L':' || c == L'<' || c == L'>' || c == L'?' ||
               c == L'|') {
      wchar_t hex[8];
      // For example, "a:b" becomes "a#$3Ab".
      std::swprintf(hex, 8, L"#$%02X", static_cast<unsigned>(c));
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

bool ReadZip64Block(const TBytes& data, TZip64Values& v, bool uncompressed, bool compressed, bool offset,
                    bool startDisk) {
  std::size_t at = 0;
  auto take64 = [&](std::uint64_t& out) {
    // The fields follow in block order, each present only when asked for. Testing the remaining
    // size by subtraction cannot overflow, since at never passes the size.
    if (data.size() - at < 8) return false;
    out = Get64(Bytes(data) + at);
    at += 8;
    return true;
  };
  if (uncompressed && !take64(v.Uncompressed)) return false;
  if (compressed && !take64(v.Compressed)) return false;
  if (offset && !take64(v.Offset)) return false;
  if (startDisk) {
    if (data.size() - at < 4) return false;
    v.StartDisk = Get32(Bytes(data) + at);
  }
  return true;
}

std::string UsableUTF8Block(const TBytes& data, std::string_view stored) {
  // Layout: version byte 1, a 4-byte CRC, then the text; 5 bytes or fewer leave no text.
  if (data.size() <= 5 || data[0] != 1) return {};
  if (Get32(Bytes(data) + 1) != ZKCRC32(0, stored.data(), stored.size())) return {};
  std::string text = data.substr(5);
  if (UTF8CharCount(text) < 0) return {};
  return text;
}

int ReadCentralZip64(const TCentralFixed& c, std::string_view extra, TZip64Values& v) {
  // A version needed whose low byte is 44 or less yields 0 without looking at the extra field.
  if ((c.VersionNeeded & 0xFF) <= 44) return 0;
  std::size_t pos = 0, size = 0;
  if (!XDataFind(extra, kTagZip64, pos, size)) return 0;
  if (!ReadZip64Block(TBytes(extra.substr(pos, size)), v, c.UncompressedSize == kMax32,
                      c.CompressedSize == kMax32, c.RelOffLocal == kMax32, c.StartOnDisk == kMax16))
    return -1;
  // Values beyond a signed 64-bit count cannot be sizes or offsets of any file.
  return v.Uncompressed > INT64_MAX || v.Compressed > INT64_MAX || v.Offset > INT64_MAX ? -1 : 1;
}

TBytes MakeUTF8Block(const std::string& utf8, const std::string& stored) {
  // The same layout UsableUTF8Block reads: version 1, CRC of the stored bytes, the UTF-8 text.
  TBytes d(1, '\x01');
  Append32(d, ZKCRC32(0, stored.data(), stored.size()));
  d += utf8;
  return d;
}

}  // namespace zk
