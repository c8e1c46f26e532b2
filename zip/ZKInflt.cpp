#include "zip/ZKInflt.h"

#include <algorithm>
#include <cstring>

#include "rtl/Exception.h"
#include "rtl/Streams.h"
#include "zip/ZKCrc.h"

// Operation of a table entry: 0 literal; kLength | extra bits (length or distance base); kLink |
// index bits (second-level table at val); kEnd end of block; kInvalid a code that must not occur.
struct TZKInflate::TCode {
  std::uint8_t op;
  std::uint8_t bits;  // bits of the code taken by this level
  std::uint16_t val;
};

namespace {

constexpr std::uint8_t kLength = 0x10;
constexpr std::uint8_t kEnd = 0x20;
constexpr std::uint8_t kLink = 0x40;
constexpr std::uint8_t kInvalid = 0x60;
constexpr unsigned kWindowMask = TZKInflate::kWindowSize - 1;
constexpr unsigned kMaxMatch = 258;
// Input the fast loop may take for one symbol: 15 + 5 + 15 + 13 bits, at most seven bytes as it
// tops its bit buffer up two bytes at a time.
constexpr int kFastInput = 8;

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                             33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Copies a match of length bytes that starts distance bytes back, byte by byte in effect: a match
// may overlap its own output and so repeat it.
inline void CopyForward(std::uint8_t* to, unsigned distance, unsigned length) {
  const std::uint8_t* from = to - distance;
  if (distance >= 4) {
    // Pieces of four never read bytes this copy has not yet written.
    for (; length >= 4; length -= 4, to += 4, from += 4) std::memcpy(to, from, 4);
  } else if (distance == 1) {
    std::memset(to, *from, length);
    return;
  }
  while (length-- > 0) *to++ = *from++;
}

// Copies from bytes after the target, which a forward copy reads before it overwrites them.
inline void CopyAhead(std::uint8_t* to, const std::uint8_t* from, unsigned length) {
  for (; length >= 4; length -= 4, to += 4, from += 4) std::memcpy(to, from, 4);
  while (length-- > 0) *to++ = *from++;
}

}  // namespace

TZKInflate::TZKInflate(TStream* destination, TStream& source, std::int64_t size)
    : destination_(destination),
      source_(source),
      remaining_(std::max<std::int64_t>(0, size)),
      input_(new std::uint8_t[kInputSize]),
      window_(new std::uint8_t[kWindowSize + kMaxMatch]()),
      space_(new TCode[kTableSpace]) {}

TZKInflate::~TZKInflate() = default;

TZKInflate::TResult TZKInflate::Inflate() { return Run(true); }

TZKInflate::TResult TZKInflate::Copy() { return Run(false); }

TZKInflate::TResult TZKInflate::Run(bool inflate) {
  if (destination_ == &source_) return irSameStreams;
  inPos_ = inEnd_ = 0;
  hold_ = 0;
  bitCount_ = 0;
  windowFill_ = 0;
  windowWrapped_ = false;
  crc_ = 0xFFFFFFFFu;
  outputTotal_ = 0;
  try {
    if (!inflate) {
      while (remaining_ > 0) {
        const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(remaining_, kWindowSize));
        const std::int32_t got = source_.Read(window_.get(), want);
        remaining_ -= std::max(got, 0);
        windowFill_ = static_cast<unsigned>(std::max(got, 0));
        if (got != want) return irSourceShort;
        Flush();
      }
    } else {
      if (!fixedBuilt_) BuildFixedTables();
      bool last;
      do {
        last = TakeBits(1) != 0;
        switch (TakeBits(2)) {
          case 0:
            StoredBlock();
            break;
          case 1:
            Codes(fixedLiterals_, fixedDistances_);
            break;
          case 2: {
            TTable literals, distances;
            DynamicTables(literals, distances);
            Codes(literals, distances);
            break;
          }
          default:
            return irBadCodes;
        }
      } while (!last);
    }
    Flush();
  } catch (const TStop& stop) {
    return stop.result;
  }
  crc_ = ~crc_;
  return irDone;
}

// Writing failures end the decoding: going on would report success for output that is not there.
// The fast loop may run a match past the window's end; those bytes move to its start afterwards,
// where the ring would have put them.
void TZKInflate::Flush() {
  if (windowFill_ == 0) return;
  const unsigned count = std::min<unsigned>(windowFill_, kWindowSize);
  crc_ = ZKCRC32Update(crc_, window_.get(), count);
  outputTotal_ += count;
  if (destination_) {
    bool written;
    try {
      written = destination_->Write(window_.get(), static_cast<std::int32_t>(count)) == static_cast<std::int32_t>(count);
    } catch (const Exception&) {
      written = false;
    }
    if (!written) throw TStop{irWriteFailed};
  }
  windowFill_ -= count;
  std::memmove(window_.get(), window_.get() + count, windowFill_);
  windowWrapped_ = true;
}

// Keeps what is left of the input buffer and tops it up from the source; false when nothing came.
bool TZKInflate::FillInput() {
  if (remaining_ <= 0) return false;
  const int left = inEnd_ - inPos_;
  std::memmove(input_.get(), input_.get() + inPos_, static_cast<std::size_t>(left));
  inPos_ = 0;
  inEnd_ = left;
  const auto want = static_cast<std::int32_t>(std::min<std::int64_t>(remaining_, kInputSize - left));
  const std::int32_t got = source_.Read(input_.get() + left, want);
  if (got <= 0) {
    remaining_ = 0;
    return false;
  }
  remaining_ -= got;
  inEnd_ += got;
  return true;
}

void TZKInflate::NeedBits(int count) {
  while (bitCount_ < count) {
    if (inPos_ == inEnd_ && !FillInput()) throw TStop{irTruncated};
    hold_ |= static_cast<std::uint32_t>(input_[inPos_++]) << bitCount_;
    bitCount_ += 8;
  }
}

std::uint32_t TZKInflate::TakeBits(int count) {
  NeedBits(count);
  const std::uint32_t value = hold_ & ((1u << count) - 1);
  hold_ >>= count;
  bitCount_ -= count;
  return value;
}

void TZKInflate::StoredBlock() {
  hold_ >>= bitCount_ & 7;
  bitCount_ &= ~7;
  const std::uint32_t length = TakeBits(16);
  if ((TakeBits(16) ^ 0xFFFFu) != length) throw TStop{irTruncated};
  std::uint32_t left = length;
  for (; left > 0 && bitCount_ > 0; --left) {
    window_[windowFill_++] = static_cast<std::uint8_t>(TakeBits(8));
    if (windowFill_ == kWindowSize) Flush();
  }
  while (left > 0) {
    if (inPos_ == inEnd_ && !FillInput()) throw TStop{irTruncated};
    const auto n = std::min<std::uint32_t>({left, static_cast<std::uint32_t>(inEnd_ - inPos_),
                                            kWindowSize - windowFill_});
    std::memcpy(window_.get() + windowFill_, input_.get() + inPos_, n);
    inPos_ += static_cast<int>(n);
    windowFill_ += n;
    left -= n;
    if (windowFill_ == kWindowSize) Flush();
  }
}

// Canonical codes from code lengths, as a first-level table of rootBits (cut to the longest code)
// with second-level tables for longer codes, laid out from index at of the table space.
TZKInflate::TResult TZKInflate::BuildTable(const std::uint8_t* lengths, int count, TTableKind kind, int rootBits, int at,
                           TTable& table) {
  std::uint16_t perLength[16] = {};
  for (int i = 0; i < count; ++i) ++perLength[lengths[i]];
  int longest = 15;
  while (longest > 0 && perLength[longest] == 0) --longest;
  table.at = at;
  if (longest == 0) {
    // A block of literals only may declare no distance code at all; any use of one is then invalid.
    if (kind != TTableKind::Distances) return irTruncated;
    if (at + 2 > kTableSpace) throw TStop{irTableSpace};
    space_[at] = space_[at + 1] = TCode{kInvalid, 1, 0};
    table.bits = 1;
    table.end = at + 2;
    return irDone;
  }
  int shortest = 1;
  while (perLength[shortest] == 0) ++shortest;
  const int root = std::max(std::min(rootBits, longest), shortest);

  int left = 1;
  for (int len = 1; len <= 15; ++len) {
    left = (left << 1) - perLength[len];
    if (left < 0) return irBadCodes;
  }
  // One code of one bit is the only incomplete code the format allows (a lone distance or literal).
  if (left > 0 && (kind == TTableKind::CodeLengths || longest != 1)) return irBadCodes;

  std::uint16_t offsets[16];
  offsets[1] = 0;
  for (int len = 1; len < 15; ++len) offsets[len + 1] = offsets[len] + perLength[len];
  std::uint16_t sorted[320];
  for (int sym = 0; sym < count; ++sym)
    if (lengths[sym] != 0) sorted[offsets[lengths[sym]]++] = static_cast<std::uint16_t>(sym);

  auto entryOf = [kind](unsigned sym, int bits) {
    const auto b = static_cast<std::uint8_t>(bits);
    if (kind == TTableKind::CodeLengths) return TCode{0, b, static_cast<std::uint16_t>(sym)};
    if (kind == TTableKind::Literals) {
      if (sym < 256) return TCode{0, b, static_cast<std::uint16_t>(sym)};
      if (sym == 256) return TCode{kEnd, b, 0};
      if (sym - 257 < 29) return TCode{static_cast<std::uint8_t>(kLength | kLengthExtra[sym - 257]), b,
                                       kLengthBase[sym - 257]};
      return TCode{kInvalid, b, 0};
    }
    if (sym < 30) return TCode{static_cast<std::uint8_t>(kLength | kDistanceExtra[sym]), b, kDistanceBase[sym]};
    return TCode{kInvalid, b, 0};
  };

  int used = 1 << root;
  if (at + used > kTableSpace) throw TStop{irTableSpace};
  unsigned huff = 0;  // the current code, bit-reversed
  int len = shortest;
  int curr = root;    // index bits of the current table
  int drop = 0;       // code bits taken by the first level, once in a second-level table
  int next = at;      // current table
  const unsigned mask = (1u << root) - 1;
  unsigned low = ~0u;
  for (int i = 0;; ) {
    const TCode here = entryOf(sorted[i], len - drop);
    const unsigned incr = 1u << (len - drop);
    unsigned fill = 1u << curr;
    do {
      fill -= incr;
      space_[next + static_cast<int>((huff >> drop) + fill)] = here;
    } while (fill != 0);

    unsigned step = 1u << (len - 1);
    while (huff & step) step >>= 1;
    huff = step ? (huff & (step - 1)) + step : 0;

    ++i;
    if (--perLength[len] == 0) {
      if (len == longest) break;
      len = lengths[sorted[i]];
    }
    if (len > root && (huff & mask) != low) {
      if (drop == 0) drop = root;
      next += 1 << curr;
      curr = len - drop;
      int room = 1 << curr;
      while (curr + drop < longest) {
        room -= perLength[curr + drop];
        if (room <= 0) break;
        ++curr;
        room <<= 1;
      }
      used += 1 << curr;
      if (at + used > kTableSpace) throw TStop{irTableSpace};
      low = huff & mask;
      space_[at + static_cast<int>(low)] =
          TCode{static_cast<std::uint8_t>(kLink | curr), static_cast<std::uint8_t>(root),
                static_cast<std::uint16_t>(next)};
    }
  }
  if (huff != 0) space_[next + static_cast<int>(huff)] = TCode{kInvalid, static_cast<std::uint8_t>(len - drop), 0};
  table.bits = root;
  table.end = at + used;
  return irDone;
}

void TZKInflate::BuildFixedTables() {
  std::uint8_t lengths[288];
  std::fill(lengths, lengths + 144, 8);
  std::fill(lengths + 144, lengths + 256, 9);
  std::fill(lengths + 256, lengths + 280, 7);
  std::fill(lengths + 280, lengths + 288, 8);
  BuildTable(lengths, 288, TTableKind::Literals, 7, 0, fixedLiterals_);
  std::fill(lengths, lengths + 32, 5);  // codes 30 and 31 exist but are invalid
  BuildTable(lengths, 32, TTableKind::Distances, 5, fixedLiterals_.end, fixedDistances_);
  fixedBuilt_ = true;
}

void TZKInflate::DynamicTables(TTable& literals, TTable& distances) {
  const int literalCount = static_cast<int>(TakeBits(5)) + 257;
  const int distanceCount = static_cast<int>(TakeBits(5)) + 1;
  const int lengthCodes = static_cast<int>(TakeBits(4)) + 4;
  // 288 literal/length and 32 distance codes at most: the 5-bit counts cannot say more.
  std::uint8_t lengths[288 + 32] = {};
  for (int i = 0; i < lengthCodes; ++i) lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(TakeBits(3));
  // The code-length table is done with before the other two are built over it.
  const int base = fixedDistances_.end;
  TTable lengthTable;
  if (TResult r = BuildTable(lengths, 19, TTableKind::CodeLengths, 7, base, lengthTable)) throw TStop{r};

  const int total = literalCount + distanceCount;
  std::uint8_t codeLengths[288 + 32] = {};
  for (int n = 0; n < total;) {
    const std::uint32_t sym = DecodeSlow(lengthTable);
    if (sym < 16) {
      codeLengths[n++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    std::uint8_t value = 0;
    std::uint32_t repeat;
    if (sym == 16) {
      if (n == 0) throw TStop{irBadCodes};
      value = codeLengths[n - 1];
      repeat = 3 + TakeBits(2);
    } else if (sym == 17) {
      repeat = 3 + TakeBits(3);
    } else {
      repeat = 11 + TakeBits(7);
    }
    if (n + static_cast<int>(repeat) > total) throw TStop{irBadCodes};
    while (repeat-- > 0) codeLengths[n++] = value;
  }
  if (codeLengths[256] == 0) throw TStop{irBadCodes};  // without an end code the block could never end
  if (TResult r = BuildTable(codeLengths, literalCount, TTableKind::Literals, 9, base, literals)) throw TStop{r};
  if (TResult r = BuildTable(codeLengths + literalCount, distanceCount, TTableKind::Distances, 6, literals.end, distances))
    throw TStop{r};
}

// One symbol through the bit buffer, reading input only as the code needs it.
std::uint32_t TZKInflate::DecodeSlow(const TTable& table) {
  TCode here = space_[table.at + static_cast<int>(hold_ & ((1u << table.bits) - 1))];
  while (here.bits > bitCount_) {
    if (inPos_ == inEnd_ && !FillInput()) throw TStop{irTruncated};
    hold_ |= static_cast<std::uint32_t>(input_[inPos_++]) << bitCount_;
    bitCount_ += 8;
    here = space_[table.at + static_cast<int>(hold_ & ((1u << table.bits) - 1))];
  }
  if ((here.op & kInvalid) == kLink) {
    hold_ >>= here.bits;
    bitCount_ -= here.bits;
    const int at = here.val;
    const unsigned subMask = (1u << (here.op & 15)) - 1;
    here = space_[at + static_cast<int>(hold_ & subMask)];
    while (here.bits > bitCount_) {
      if (inPos_ == inEnd_ && !FillInput()) throw TStop{irTruncated};
      hold_ |= static_cast<std::uint32_t>(input_[inPos_++]) << bitCount_;
      bitCount_ += 8;
      here = space_[at + static_cast<int>(hold_ & subMask)];
    }
  }
  hold_ >>= here.bits;
  bitCount_ -= here.bits;
  if (here.op == 0) return here.val;
  if (here.op == kEnd) return 256;
  if (here.op & kLength) return 0x10000u | static_cast<std::uint32_t>(here.op & 15) << 24 | here.val;
  throw TStop{irTruncated};
}

void TZKInflate::CopyMatch(unsigned length, unsigned distance) {
  if (distance > windowFill_ && !windowWrapped_) throw TStop{irTruncated};  // before the start of the output
  while (length-- > 0) {
    window_[windowFill_] = window_[(windowFill_ - distance) & kWindowMask];
    if (++windowFill_ == kWindowSize) Flush();
  }
}

void TZKInflate::SlowSymbol(const TTable& literals, const TTable& distances, bool& endOfBlock) {
  const std::uint32_t sym = DecodeSlow(literals);
  if (sym < 256) {
    window_[windowFill_] = static_cast<std::uint8_t>(sym);
    if (++windowFill_ == kWindowSize) Flush();
    return;
  }
  if (sym == 256) {
    endOfBlock = true;
    return;
  }
  unsigned length = sym & 0xFFFF;
  if (int extra = static_cast<int>(sym >> 24)) length += TakeBits(extra);
  const std::uint32_t d = DecodeSlow(distances);
  unsigned distance = d & 0xFFFF;
  if (int extra = static_cast<int>(d >> 24)) distance += TakeBits(extra);
  CopyMatch(length, distance);
}

void TZKInflate::Codes(const TTable& literals, const TTable& distances) {
  for (bool endOfBlock = false; !endOfBlock;) {
    if (inEnd_ - inPos_ < kFastInput) FillInput();
    if (inEnd_ - inPos_ >= kFastInput && windowFill_ < kWindowSize) {
      if (FastCodes(literals, distances)) return;
    } else {
      SlowSymbol(literals, distances, endOfBlock);
    }
  }
}

// Decodes while the input buffer holds a whole symbol's worth of bytes and the window is not full;
// the last match may run up to kMaxMatch - 1 bytes past its end. Returns true at the end of the block.
bool TZKInflate::FastCodes(const TTable& literals, const TTable& distances) {
  const TCode* const space = space_.get();
  const TCode* const lit = space + literals.at;
  const TCode* const dist = space + distances.at;
  const unsigned litBits = static_cast<unsigned>(literals.bits);
  const unsigned distBits = static_cast<unsigned>(distances.bits);
  const std::uint8_t* in = input_.get() + inPos_;
  const std::uint8_t* const inLast = input_.get() + inEnd_ - kFastInput;
  std::uint8_t* const win = window_.get();
  std::uint8_t* out = win + windowFill_;
  std::uint8_t* const outEnd = win + kWindowSize;
  std::uint32_t hold = hold_;
  unsigned bits = static_cast<unsigned>(bitCount_);
  bool endOfBlock = false;
  TResult failure = irDone;
  auto low = [](std::uint32_t value, unsigned count) { return value & ((1u << count) - 1); };

  for (;;) {
    if (bits < 15) {
      hold |= static_cast<std::uint32_t>(in[0]) << bits | static_cast<std::uint32_t>(in[1]) << (bits + 8);
      in += 2;
      bits += 16;
    }
    TCode here = lit[low(hold, litBits)];
  literal:
    hold >>= here.bits;
    bits -= here.bits;
    if (here.op == 0) {
      *out++ = static_cast<std::uint8_t>(here.val);
    } else if (here.op & kLength) {
      unsigned length = here.val;
      if (const unsigned extra = here.op & 15) {
        if (bits < extra) {
          hold |= static_cast<std::uint32_t>(*in++) << bits;
          bits += 8;
        }
        length += low(hold, extra);
        hold >>= extra;
        bits -= extra;
      }
      if (bits < 15) {
        hold |= static_cast<std::uint32_t>(in[0]) << bits | static_cast<std::uint32_t>(in[1]) << (bits + 8);
        in += 2;
        bits += 16;
      }
      here = dist[low(hold, distBits)];
    distance:
      hold >>= here.bits;
      bits -= here.bits;
      if (!(here.op & kLength)) {
        if ((here.op & kInvalid) == kLink) {
          here = space[here.val + low(hold, here.op & 15)];
          goto distance;
        }
        failure = irTruncated;
        break;
      }
      unsigned distance = here.val;
      if (const unsigned extra = here.op & 15) {
        if (bits < extra) {
          hold |= static_cast<std::uint32_t>(in[0]) << bits | static_cast<std::uint32_t>(in[1]) << (bits + 8);
          in += 2;
          bits += 16;
        }
        distance += low(hold, extra);
        hold >>= extra;
        bits -= extra;
      }
      const auto done = static_cast<unsigned>(out - win);
      if (distance > done) {
        if (!windowWrapped_) {
          failure = irTruncated;
          break;
        }
        // The match starts in the part of the window kept from before the last flush: its end of
        // the window first (the reads stay ahead of the writes), then on from the window's start.
        const unsigned from = done + kWindowSize - distance;
        const unsigned head = std::min(length, kWindowSize - from);
        CopyAhead(out, win + from, head);
        CopyForward(out + head, distance, length - head);
      } else {
        CopyForward(out, distance, length);
      }
      out += length;
    } else if ((here.op & kInvalid) == kLink) {
      here = space[here.val + low(hold, here.op & 15)];
      goto literal;
    } else {
      if (here.op == kEnd) {
        endOfBlock = true;
      } else {
        failure = irTruncated;
      }
      break;
    }
    if (in >= inLast) break;
    if (out >= outEnd) break;
  }

  inPos_ = static_cast<int>(in - input_.get());
  hold_ = hold;
  bitCount_ = static_cast<int>(bits);
  windowFill_ = static_cast<unsigned>(out - win);
  if (failure) throw TStop{failure};
  if (windowFill_ >= kWindowSize) Flush();
  return endOfBlock;
}
