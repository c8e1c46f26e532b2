/*
 * Compresses with zlib as raw deflate, using negative window bits so there is no zlib wrapper.
 * Pack for a ZEPackJob reads the whole file into the reused in_ buffer and computes the CRC. It
 * deflates in one finishing call into out_, keeps the result only if it is smaller, then
 * optionally encrypts behind a 12-byte header. Pack for a ZEBlockJob deflates one piece of a
 * longer stream after priming the dictionary. Ready keeps the deflate state across calls while the
 * level stays the same.
 */
#include "zipengine/ZEPacker.h"

#include "zipengine/shared/ZKEngineAbi.h"
#include "zipengine/shared/ZECrypt.h"
#include "zipengine/ZEError.h"
#include "zipengine/ZESystem.h"

namespace ze {

ZEPackContext::~ZEPackContext() {
  if (level_ >= 0) deflateEnd(&z_);
}

// A fresh deflate state at the level, kept from the last file when the level is the same.
bool ZEPackContext::Ready(int level) {
  // A reset reuses the allocation; level_ -1 means no state exists, which the destructor checks.
  if (level_ == level) return deflateReset(&z_) == Z_OK;
  if (level_ >= 0) deflateEnd(&z_);
  z_ = z_stream{};
  level_ = -1;
  if (deflateInit2(&z_, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  level_ = level;
  return true;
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
      // One spare byte; the buffer only grows between files.
      if (data.size() < size + 1) data.resize(size + 1);
      // USize is the count of bytes actually read, which may be below Size.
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
    if (!Ready(job.Level)) {
      job.Error = zkabi::zeNoMemory;
      return;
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
    // Encrypts only the data after the 12-byte header that MakeHeader returned.
    crypt.Encrypt(reinterpret_cast<unsigned char*>(job.Data.data()) + 12, storedSize);
  } else {
    job.Data.assign(stored, storedSize);
  }
}

void ZEPackContext::Pack(ZEBlockJob& job) {
  const auto* in = reinterpret_cast<const Bytef*>(job.In.data());
  // The first Primer bytes of In become the dictionary, so matches can reach back into the
  // previous piece.
  if (!Ready(job.Level) || (job.Primer && deflateSetDictionary(&z_, in, uInt(job.Primer)) != Z_OK)) {
    job.Error = zkabi::zeNoMemory;
    return;
  }
  const std::size_t n = job.In.size() - job.Primer;
  // The bound holds for a finished stream; a flushed piece may need a few bytes more.
  const std::size_t bound = deflateBound(&z_, uLong(n)) + 64;
  if (job.Out.size() < bound) job.Out.resize(bound);
  z_.next_in = const_cast<Bytef*>(in) + job.Primer;
  z_.avail_in = uInt(n);
  const int flush = job.Last ? Z_FINISH : Z_SYNC_FLUSH;
  std::size_t used = 0;
  for (;;) {
    z_.next_out = reinterpret_cast<Bytef*>(job.Out.data()) + used;
    z_.avail_out = uInt(job.Out.size() - used);
    const int r = deflate(&z_, flush);
    used = job.Out.size() - z_.avail_out;
    if (r == Z_STREAM_ERROR) {
      job.Error = zkabi::zeFatal;
      return;
    }
    // A piece that is not last may have more pending output when the buffer fills, so the buffer
    // doubles and deflate runs again. The last piece loops until the stream ends.
    if (job.Last ? r == Z_STREAM_END : z_.avail_out != 0) break;
    job.Out.resize(job.Out.size() * 2);
  }
  job.Out.resize(used);
}

}  // namespace ze
