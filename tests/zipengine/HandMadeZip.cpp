/*
 * Builds zip archives in memory from RawEntry rows with the engine's own header writers, so a row
 * can carry a wrong CRC, a method or stored bytes of its own. Two archives are derived from the
 * same two-file zip with a damaged end record.
 */
#include "tests/zipengine/HandMadeZip.h"

#include <zlib.h>

#include "zipengine/shared/ZEFormat.h"

RawEntry Plain(const std::string& name, const std::string& data) {
  RawEntry r;
  r.Name = name;
  r.Data = data;
  return r;
}

std::string MakeZip(const std::vector<RawEntry>& entries) {
  std::string out, cd;
  for (const auto& r : entries) {
    ze::ZEEntry e;
    e.Name = r.Name;
    e.Method = r.Method;
    e.DosTime = kDos2024;
    // Without an override the CRC is zlib's crc32 of the plain data.
    e.CRC = r.CRC ? *r.CRC : std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(r.Data.data()), uInt(r.Data.size())));
    const std::string& stored = r.Packed.empty() ? r.Data : r.Packed;
    e.CSize = stored.size();
    e.USize = r.Data.size();
    e.Offset = out.size();
    out += ze::BuildLocalHeader(e, false) + stored;
    cd += ze::BuildCentralHeader(e);
  }
  const std::uint64_t at = out.size();
  return out + cd + ze::BuildEnd(entries.size(), cd.size(), at, "");
}

std::string Deflate(const std::string& data) {
  z_stream z{};
  // Negative window bits give raw deflate with no zlib header or trailer, as zip entries store it.
  deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, uLong(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = uInt(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = uInt(out.size());
  deflate(&z, Z_FINISH);
  out.resize(out.size() - z.avail_out);
  deflateEnd(&z);
  return out;
}

static std::string TwoFiles() { return MakeZip({Plain("a.txt", "a"), Plain("b.txt", "b")}); }

std::string EndRecordCommentTooLong() {
  std::string z = TwoFiles();
  // With an empty comment the end record is the last 22 bytes, and bytes 20 and 21 hold the
  // comment length, little-endian: 0xF4 + 1 * 256 = 500.
  const std::size_t end = z.size() - 22;
  z[end + 20] = char(0xF4);  // 500 bytes of comment, of which 10 are there
  z[end + 21] = 1;
  return z + "comentario";
}

std::string EndRecordHiddenInComment() {
  std::string z = TwoFiles();
  const std::size_t end = z.size() - 22;
  // A record of one entry in a directory of 10 bytes at offset 0, closed by its empty comment.
  std::string fake("PK\x05\x06\0\0\0\0\x01\0\x01\0\x0A\0\0\0\0\0\0\0\0\0", 22);
  // A comment length of 22 makes the appended record the whole comment, so that record also ends
  // the file.
  z[end + 20] = 22;
  return z + fake;
}
