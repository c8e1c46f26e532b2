#include "zipengine/ZEPacker.h"

#include "zip/ZKEngineAbi.h"
#include "zipengine/ZECrypt.h"
#include "zipengine/ZEError.h"
#include "zipengine/ZESystem.h"

namespace ze {

ZEPackContext::~ZEPackContext() {
  if (level_ >= 0) deflateEnd(&z_);
}

void ZEPackContext::Pack(ZEPackJob& job) {
  std::string& data = in_;
  {
    ZEFile in;
    if (!in.OpenRead(job.Path)) {
      job.Error = zkabi::zeNoPermission;
      return;
    }
    try {
      const std::size_t size = std::size_t(in.Size());
      if (data.size() < size + 1) data.resize(size + 1);
      job.USize = in.Read(data.data(), size);
    } catch (const ZEError& e) {
      job.Error = e.Code;
      return;
    }
  }
  const std::size_t n = std::size_t(job.USize);
  job.CRC = crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(n));
  const char* stored = data.data();
  std::size_t storedSize = n;
  if (job.Deflate && n) {
    if (level_ != job.Level) {
      if (level_ >= 0) deflateEnd(&z_);
      z_ = z_stream{};
      level_ = -1;
      if (deflateInit2(&z_, job.Level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        job.Error = zkabi::zeNoMemory;
        return;
      }
      level_ = job.Level;
    } else {
      deflateReset(&z_);
    }
    const std::size_t bound = deflateBound(&z_, uLong(n));
    if (out_.size() < bound) out_.resize(bound);
    z_.next_in = reinterpret_cast<Bytef*>(data.data());
    z_.avail_in = uInt(n);
    z_.next_out = reinterpret_cast<Bytef*>(out_.data());
    z_.avail_out = uInt(bound);
    const int r = deflate(&z_, Z_FINISH);
    const std::size_t packed = bound - z_.avail_out;
    // Data that deflate could not shrink is stored, as zip tools do.
    if (r == Z_STREAM_END && packed < n) {
      stored = out_.data();
      storedSize = packed;
      job.Deflated = true;
    }
  }
  if (job.Encrypt) {
    ZECrypt crypt(job.Password);
    job.Data = crypt.MakeHeader(job.CheckByte, job.Random);
    job.Data.append(stored, storedSize);
    crypt.Encrypt(reinterpret_cast<unsigned char*>(job.Data.data()) + 12, storedSize);
  } else {
    job.Data.assign(stored, storedSize);
  }
}

}  // namespace ze
