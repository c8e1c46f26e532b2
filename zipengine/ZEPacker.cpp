#include "zipengine/ZEPacker.h"

#include <zlib.h>

#include "zip/ZKEngineAbi.h"
#include "zipengine/ZECrypt.h"
#include "zipengine/ZEError.h"
#include "zipengine/ZESystem.h"

namespace ze {

ZEPacker::ZEPacker(unsigned threads) {
  for (unsigned i = 0; i < threads; ++i) threads_.emplace_back([this] { Work(); });
}

ZEPacker::~ZEPacker() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    stop_ = true;
  }
  wake_.notify_all();
  for (auto& t : threads_) t.join();
}

std::size_t ZEPacker::Submit(ZEPackJob job) {
  std::lock_guard<std::mutex> guard(lock_);
  slots_.push_back(std::make_unique<Slot>());
  slots_.back()->Job = std::move(job);
  queue_.push_back(slots_.size() - 1);
  wake_.notify_one();
  return slots_.size() - 1;
}

ZEPackJob& ZEPacker::Wait(std::size_t ticket) {
  std::unique_lock<std::mutex> guard(lock_);
  done_.wait(guard, [&] { return slots_[ticket]->Done; });
  return slots_[ticket]->Job;
}

void ZEPacker::Release(std::size_t ticket) {
  std::lock_guard<std::mutex> guard(lock_);
  slots_[ticket]->Job = ZEPackJob{};
}

// What a worker keeps between files: its buffers and its deflate state, so that a file costs no
// allocation but the result's own.
struct ZEPacker::Context {
  std::string In, Out;
  z_stream Z{};
  int Level = -1;
  ~Context() {
    if (Level >= 0) deflateEnd(&Z);
  }
};

void ZEPacker::Work() {
  Context ctx;
  for (;;) {
    std::size_t ticket;
    ZEPackJob* job;
    {
      std::unique_lock<std::mutex> guard(lock_);
      wake_.wait(guard, [&] { return stop_ || !queue_.empty(); });
      if (stop_) return;
      ticket = queue_.front();
      queue_.pop_front();
      job = &slots_[ticket]->Job;
    }
    try {
      Pack(*job, ctx);
    } catch (...) {
      job->Error = zkabi::zeNoMemory;
    }
    {
      std::lock_guard<std::mutex> guard(lock_);
      slots_[ticket]->Done = true;
    }
    done_.notify_all();
  }
}

void ZEPacker::Pack(ZEPackJob& job, Context& ctx) {
  std::string& data = ctx.In;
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
    if (ctx.Level != job.Level) {
      if (ctx.Level >= 0) deflateEnd(&ctx.Z);
      ctx.Z = z_stream{};
      ctx.Level = -1;
      if (deflateInit2(&ctx.Z, job.Level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        job.Error = zkabi::zeNoMemory;
        return;
      }
      ctx.Level = job.Level;
    } else {
      deflateReset(&ctx.Z);
    }
    const std::size_t bound = deflateBound(&ctx.Z, uLong(n));
    if (ctx.Out.size() < bound) ctx.Out.resize(bound);
    ctx.Z.next_in = reinterpret_cast<Bytef*>(data.data());
    ctx.Z.avail_in = uInt(n);
    ctx.Z.next_out = reinterpret_cast<Bytef*>(ctx.Out.data());
    ctx.Z.avail_out = uInt(bound);
    const int r = deflate(&ctx.Z, Z_FINISH);
    const std::size_t packed = bound - ctx.Z.avail_out;
    // Data that deflate could not shrink is stored, as zip tools do.
    if (r == Z_STREAM_END && packed < n) {
      stored = ctx.Out.data();
      storedSize = packed;
      job.Deflated = true;
    }
  }
  if (job.Encrypt) {
    ZECrypt crypt(job.Password);
    job.Data = crypt.MakeHeader(job.CheckByte, job.Seed);
    job.Data.append(stored, storedSize);
    crypt.Encrypt(reinterpret_cast<unsigned char*>(job.Data.data()) + 12, storedSize);
  } else {
    job.Data.assign(stored, storedSize);
  }
}

}  // namespace ze
