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
