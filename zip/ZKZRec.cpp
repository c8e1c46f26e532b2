/*
 * Holds one central-directory entry of a ZIP archive and moves it to and from the archive file
 * that its owner keeps open. TZKIRec carries the fixed fields and status bits. TZKZRec adds the
 * stored name, extra field and comment, kept in an arena when PlaceIn made the record, or else in
 * a TOwned block allocated on first need, with views into whichever holds them. Read fills a
 * record from the file; Write and WriteAsLocal emit the central and local headers, adding Zip64
 * blocks as the sizes need. Encode stores name and comment again in the chosen encoding, and the
 * decoded name is cached until the stored name changes.
 */
#include "zip/ZKZRec.h"

#include <new>

#include "rtl/CodePages.h"
#include "zip/ZKArena.h"
#include "zip/ZKEOC.h"
#include "zip/ZKUTF8.h"
#include "zip/ZKUtils.h"
#include "zip/ZipKeeper.h"

using namespace zk;

namespace {
// Any character below 31 or above 126 makes the text need a code page; text without such
// characters is widened byte for byte.
bool Outside7Bit(std::string_view s) {
  for (unsigned char c : s)
    if (c < 31 || c > 126) return true;
  return false;
}
bool Outside7Bit(std::wstring_view s) {
  for (wchar_t c : s)
    if (c < 31 || c > 126) return true;
  return false;
}
// Maps each byte to the wide character of the same value; used for 7-bit text and as Decode's last
// fallback.
std::wstring Widen(std::string_view s) {
  std::wstring w(s.size(), L'\0');
  for (std::size_t i = 0; i < s.size(); ++i) w[i] = static_cast<unsigned char>(s[i]);
  return w;
}
bool EndsWithSeparator(std::wstring_view s) { return !s.empty() && (s.back() == L'\\' || s.back() == L'/'); }

// versionMadeBy ranges whose text Encoded reads as OEM; a value matches when it lies between a
// pair, both ends included.
constexpr unsigned kMadeByOEMHosts[][2] = {{0, 0xFF}, {0x0600, 0x06FF}, {0x0B32, 0x0B32}};

// A block kept on one volume travels as a negated length of 17 bits; a longer one (a record of a
// foreign archive with every length near its maximum) goes as it is rather than be cut.
int OneVolume(std::size_t size) {
  // Example: a 46-byte fixed part with a 20-byte name gives -66, which asks the owner to keep the
  // block on one volume.
  return size <= 0x1FFFF ? -static_cast<int>(size) : static_cast<int>(size);
}
}  // namespace

// Copies every fixed field and the status bits, so the cached hash and its valid bit travel
// together; a null or self argument leaves the record as it is.
void TZKIRec::AssignFrom(const TZKIRec* other) {
  if (!other || other == this) return;
  method_ = other->method_;
  compressedSize_ = other->compressedSize_;
  crc_ = other->crc_;
  startOnDisk_ = other->startOnDisk_;
  extAttrib_ = other->extAttrib_;
  nameHash_ = other->nameHash_;
  intAttrib_ = other->intAttrib_;
  dateTime_ = other->dateTime_;
  relOffLocal_ = other->relOffLocal_;
  statusBits_ = other->statusBits_;
  uncompressedSize_ = other->uncompressedSize_;
  versionNeeded_ = other->versionNeeded_;
}

// Works on the unsigned form, so the top bit of the stored int32 is handled like any other bit.
void TZKIRec::SetStatusBit(std::uint32_t bits, bool on) {
  statusBits_ = static_cast<std::int32_t>(on ? (static_cast<std::uint32_t>(statusBits_) | bits)
                                             : (static_cast<std::uint32_t>(statusBits_) & ~bits));
}

// New sizes can change whether a local Zip64 block is needed, so the built local extra is marked
// stale.
void TZKIRec::SetSizes(std::int64_t compressed, std::int64_t uncompressed) {
  compressedSize_ = compressed;
  uncompressedSize_ = uncompressed;
  SetStatusBit(zst::Changed, true);
  SetStatusBit(zst::LocalExtraBuilt, false);
}

void TZKIRec::SetLocation(std::uint32_t volume, std::int64_t offset) {
  startOnDisk_ = volume;
  relOffLocal_ = offset;
  SetStatusBit(zst::Changed, true);
}

// The record is constructed in arena memory and remembers the arena.
TZKRecPtr TZKZRec::PlaceIn(TZKArena& arena, TZKEOC* owner) {
  return TZKRecPtr(new (arena.Take(sizeof(TZKZRec), alignof(TZKZRec))) TZKZRec(owner, &arena));
}

// An arena record only has its destructor run, and the arena keeps the memory; any other record is
// deleted.
void TZKRecRelease::operator()(TZKZRec* rec) const {
  if (rec && rec->arena_) rec->~TZKZRec();
  else delete rec;
}

void TZKZRec::AssignFrom(const TZKIRec* other) {
  if (!other || other == this) return;
  TZKIRec::AssignFrom(other);
  if (const auto* z = dynamic_cast<const TZKZRec*>(other)) {
    // Keep copies each part into this record's own storage, so the copy never points into the
    // other record's arena or TOwned block.
    extra_ = Keep(z->extra_, &TOwned::extra);
    SetDecodedName(z->name_);
    flag_ = z->flag_;
    comment_ = Keep(z->comment_, &TOwned::comment);
    headerName_ = Keep(z->headerName_, &TOwned::headerName);
    // The local extra is copied only when there is something to copy or TOwned already exists, so
    // no block is allocated for nothing.
    if (own_ || !z->LocalExtra().empty()) Own().localExtra = z->LocalExtra();
    // Encode creates the other record's TOwned before it sets renamed_, so own_ is present here.
    if (z->renamed_) Own().nameAsStored = z->own_->nameAsStored;
    renamed_ = z->renamed_;
    versionMadeBy_ = z->versionMadeBy_;
  }
}

// Reads one central record at the current position. It returns 1 when Zip64 values were applied, 0
// when there were none, -1 when the owner is closed, or a negated error value.
int TZKZRec::Read() {
  if (!owner_ || !owner_->IsOpen()) return -1;
  // An early error return leaves only this bit set.
  statusBits_ = zst::Reading;
  // Widths of the fixed central fields in order; ReadFields takes them with the index of the last
  // one, and they add up to 46 bytes.
  static constexpr int kFields[] = {4, 1, 1, 2, 2, 2, 2, 2, 4, 4, 4, 2, 2, 2, 2, 2, 4, 4};
  std::uint8_t fixed[TCentralFixed::kSize];
  if (owner_->ReadFields(fixed, kFields, static_cast<int>(std::size(kFields)) - 1) !=
      static_cast<int>(TCentralFixed::kSize))
    return -ZK_ERR(zuCentral, 152);
  TCentralFixed c;
  c.Unpack(fixed);
  if (c.Sig != kCentralSig) return -ZK_ERR(zuCentral, 119);
  versionMadeBy_ = c.VersionMadeBy;
  versionNeeded_ = c.VersionNeeded;
  flag_ = c.Flag;
  method_ = c.Method;
  dateTime_ = c.DateTime;
  crc_ = c.CRC32;
  compressedSize_ = c.CompressedSize;
  uncompressedSize_ = c.UncompressedSize;
  startOnDisk_ = c.StartOnDisk;
  intAttrib_ = static_cast<std::int16_t>(c.IntAttrib);
  extAttrib_ = c.ExtAttrib;
  relOffLocal_ = c.RelOffLocal;
  // Each part is read straight into where it is kept (the lengths are 16-bit each: at most
  // 192 KiB however damaged the record is); a directory of 200,000 records makes no copies.
  const auto readPart = [this](std::string_view& part, std::uint16_t length, TSlot slot) {
    char* room = Room(length, slot);
    part = std::string_view(room, length);
    // A zero-length part skips the read and counts as read.
    return length == 0 || owner_->Read(room, length) == length;
  };
  if (!readPart(headerName_, c.NameLen, &TOwned::headerName)) return -ZK_ERR(zuCentral, 154);
  if (!readPart(extra_, c.ExtraLen, &TOwned::extra)) return -ZK_ERR(zuCentral, 204);
  if (!readPart(comment_, c.CommentLen, &TOwned::comment)) return -ZK_ERR(zuCentral, 151);
  NameStored();
  // Clearing the decoded name makes FileName decode the new stored name on first use.
  SetDecodedName({});
  // A local extra built earlier belongs to the old content and is dropped.
  if (own_) own_->localExtra.clear();
  // Starting from zero also clears the cached encoding and the hash-valid bit.
  statusBits_ = 0;
  if (!headerName_.empty() && headerName_.back() == '/') statusBits_ |= zst::Folder;
  TZip64Values v;
  // Below zero is a failure, zero means no Zip64 block, and above zero means values were found.
  const int zip64 = ReadCentralZip64(c, extra_, v);
  if (zip64 <= 0) return zip64 < 0 ? -ZK_ERR(zuCentral, 181) : 0;
  // Only fields that hold the 32-bit or 16-bit maximum take the Zip64 value, because the format
  // puts only those fields in the block.
  if (c.UncompressedSize == kMax32) uncompressedSize_ = static_cast<std::int64_t>(v.Uncompressed);
  if (c.CompressedSize == kMax32) compressedSize_ = static_cast<std::int64_t>(v.Compressed);
  if (c.RelOffLocal == kMax32) relOffLocal_ = static_cast<std::int64_t>(v.Offset);
  if (c.StartOnDisk == kMax16) startOnDisk_ = v.StartDisk;
  return 1;
}

void TZKZRec::ApplyVersions(bool zip64) {
  ApplyVersionRule(versionMadeBy_, versionNeeded_, method_, flag_, zip64);
}

// Writes the central header and moves any size, offset or volume that does not fit its field into
// a Zip64 block. It returns the bytes written, -1 when the owner is closed, or a negated error
// value.
int TZKZRec::Write() {
  if (!owner_ || !owner_->IsOpen()) return -1;
  NameStored();
  TCentralFixed c;
  TBytes z64;
  auto big = [&](std::int64_t v, std::uint32_t& field) {
    // A value equal to the maximum also moves, since in the field it would read as the marker.
    // Example: a compressed size of 5,000,000,000 writes 0xFFFFFFFF and appends 8 bytes, in the
    // order uncompressed, compressed, offset, disk.
    if (v >= static_cast<std::int64_t>(kMax32)) {
      field = kMax32;
      Append64(z64, static_cast<std::uint64_t>(v));
    } else {
      field = static_cast<std::uint32_t>(v);
    }
  };
  big(uncompressedSize_, c.UncompressedSize);
  big(compressedSize_, c.CompressedSize);
  big(relOffLocal_, c.RelOffLocal);
  if (startOnDisk_ >= kMax16) {
    c.StartOnDisk = kMax16;
    Append32(z64, startOnDisk_);
  } else {
    c.StartOnDisk = static_cast<std::uint16_t>(startOnDisk_);
  }
  const bool zip64 = !z64.empty();
  if (zip64) {
    // Zip64 data needs version needed 45 or more, so the version rule runs again when the value is
    // lower.
    if ((versionNeeded_ & 0xFF) < 45) ApplyVersions(true);
    TBytes block;
    AppendExtraBlock(block, kTagZip64, z64);
    TBytes rest = XDataDrop(extra_, {kTagZip64});
    // The new Zip64 block goes before the other blocks; if the total would pass the 16-bit extra
    // length, extra_ is left as it was.
    if (block.size() + rest.size() <= 0xFFFF) extra_ = Keep(block + rest, &TOwned::extra);
  } else {
    extra_ = Keep(XDataDrop(extra_, {kTagZip64}), &TOwned::extra);
  }
  // Versions are recomputed when the local extra has not been built, and always when Zip64 is in
  // use.
  if (!(statusBits_ & zst::LocalExtraBuilt) || zip64) ApplyVersions(zip64);
  c.VersionMadeBy = versionMadeBy_;
  c.VersionNeeded = versionNeeded_;
  c.Flag = flag_;
  c.Method = method_;
  c.DateTime = dateTime_;
  c.CRC32 = crc_;
  c.NameLen = static_cast<std::uint16_t>(headerName_.size());
  c.ExtraLen = static_cast<std::uint16_t>(extra_.size());
  c.CommentLen = static_cast<std::uint16_t>(comment_.size());
  c.IntAttrib = static_cast<std::uint16_t>(intAttrib_);
  c.ExtAttrib = extAttrib_;
  std::string block(TCentralFixed::kSize, '\0');
  c.Pack(reinterpret_cast<std::uint8_t*>(block.data()));
  block.append(headerName_).append(extra_).append(comment_);
  // A negative result from Write is already a negated error value and is passed on.
  const int n = owner_->Write(block.data(), OneVolume(block.size()));
  if (n < 0) return n;
  // A short write gets its own error, and Changed is cleared only after the whole header is out.
  if (n != static_cast<int>(block.size())) return -ZK_ERR(zuCentral, 153);
  SetStatusBit(zst::Changed, false);
  return n;
}

// Built once until something marks it stale. It holds a Zip64 block with both sizes when either
// size reaches the 32-bit maximum, then the central blocks minus Zip64, NTFS and Unicode comment.
void TZKZRec::BuildLocalExtra() {
  if (statusBits_ & zst::LocalExtraBuilt) return;
  TBytes& local = Own().localExtra;
  local.clear();
  SetStatusBit(zst::LocalZip64, false);
  if (uncompressedSize_ >= static_cast<std::int64_t>(kMax32) || compressedSize_ >= static_cast<std::int64_t>(kMax32)) {
    TBytes z;
    Append64(z, static_cast<std::uint64_t>(uncompressedSize_));
    Append64(z, static_cast<std::uint64_t>(compressedSize_));
    AppendExtraBlock(local, kTagZip64, z);
    SetStatusBit(zst::LocalZip64, true);
  }
  local += XDataDrop(extra_, {kTagZip64, kTagNTFS, kTagUComment});
  SetStatusBit(zst::LocalExtraBuilt, true);
}

// Building the local extra here makes the size match what WriteAsLocal writes: fixed part, stored
// name and local extra.
std::int64_t TZKZRec::LocalHeaderSize() {
  BuildLocalExtra();
  return static_cast<std::int64_t>(TLocalFixed::kSize + headerName_.size() + LocalExtra().size());
}

// Writes the local header with the given date and CRC instead of the record's own; the results are
// as for Write.
int TZKZRec::WriteAsLocal(std::uint32_t dosDateTime, std::uint32_t crc) {
  if (!owner_ || !owner_->IsOpen()) return -1;
  BuildLocalExtra();
  // A descriptor is kept only for encrypted data, whose header check needs it.
  if ((flag_ & 9) == 8) flag_ = static_cast<std::uint16_t>(flag_ & ~8);
  TLocalFixed l;
  // With a local Zip64 block both size fields hold the marker; with a descriptor this code leaves
  // them unset.
  if (statusBits_ & zst::LocalZip64) {
    l.CompressedSize = kMax32;
    l.UncompressedSize = kMax32;
    ApplyVersions(true);
  } else if (flag_ & 8) {
    // WriteDataDescriptor later picks 8-byte or 4-byte sizes from the version needed that results
    // here.
    ApplyVersions(true);
  } else {
    l.CompressedSize = static_cast<std::uint32_t>(compressedSize_);
    l.UncompressedSize = static_cast<std::uint32_t>(uncompressedSize_);
  }
  l.VersionNeeded = versionNeeded_;
  l.Flag = flag_;
  l.Method = method_;
  l.DateTime = dosDateTime;
  l.CRC32 = crc;
  l.NameLen = static_cast<std::uint16_t>(headerName_.size());
  l.ExtraLen = static_cast<std::uint16_t>(LocalExtra().size());
  std::string block(TLocalFixed::kSize, '\0');
  l.Pack(reinterpret_cast<std::uint8_t*>(block.data()));
  block.append(headerName_).append(LocalExtra());
  const int n = owner_->Write(block.data(), OneVolume(block.size()));
  if (n < 0) return n;
  if (n != static_cast<int>(block.size())) return -ZK_ERR(zuCentral, 166);
  SetStatusBit(zst::Changed, false);
  return n;
}

// Writes the descriptor only when flag bit 3 is set, and returns 0 otherwise. Sizes take 8 bytes
// each when version needed is above 44, so the block is 24 bytes, else 16.
int TZKZRec::WriteDataDescriptor() {
  if (!owner_ || !owner_->IsOpen()) return -1;
  if (!(flag_ & 8)) return 0;
  std::string d;
  Append32(d, kDescriptorSig);
  Append32(d, crc_);
  if ((versionNeeded_ & 0xFF) > 44) {
    Append64(d, static_cast<std::uint64_t>(compressedSize_));
    Append64(d, static_cast<std::uint64_t>(uncompressedSize_));
  } else {
    Append32(d, static_cast<std::uint32_t>(compressedSize_));
    Append32(d, static_cast<std::uint32_t>(uncompressedSize_));
  }
  // Any result other than the full length, negative ones included, is reported as the descriptor
  // error.
  const int n = owner_->Write(d.data(), -static_cast<int>(d.size()));
  if (n != static_cast<int>(d.size())) return -ZK_ERR(zuCentral, 157);
  return n;
}

// Checks that the local header at the record's offset has the local signature and the stored name.
// It returns 0 on a match or a negated error value, and exceptions from volume selection or reads
// become values.
int TZKZRec::VerifyLocal() {
  if (!owner_ || !owner_->IsOpen()) return -ZK_ERR(zuCentral, 164);
  try {
    // The offset is relative to the volume where the entry starts, so that volume is selected
    // first.
    if (owner_->MultiVolume && static_cast<int>(startOnDisk_) != owner_->Volume)
      owner_->SelectVolumeForReading(static_cast<int>(startOnDisk_));
    auto fail = [&]() {
      owner_->Trace(std::wstring(L"could not read local header: ").append(FileName()));
      return -ZK_ERR(zuCentral, 165);
    };
    if (owner_->Seek(relOffLocal_) != relOffLocal_) return fail();
    std::uint8_t fixed[TLocalFixed::kSize];
    // The signature is read alone, then the other 26 fixed bytes field by field.
    if (owner_->Read(fixed, -4) != 4 || Get32(fixed) != kLocalSig) return fail();
    static constexpr int kFields[] = {2, 2, 2, 2, 2, 4, 4, 4, 2, 2};
    if (owner_->ReadFields(fixed + 4, kFields, static_cast<int>(std::size(kFields)) - 1) != 26) return fail();
    TLocalFixed l;
    l.Unpack(fixed);
    // The entry is named where the difference is found; the caller passes the value on.
    auto differ = [&]() {
      const int value = ZK_ERR(zuCentral, 167);
      owner_->ShowError(value, {std::wstring(FileName())}, false);
      return -value;
    };
    // A length mismatch fails before name and extra are read.
    if (l.NameLen != NameAsStored().size()) return differ();
    std::string rest(static_cast<std::size_t>(l.NameLen) + l.ExtraLen, '\0');
    if (!rest.empty() && owner_->Read(rest.data(), static_cast<int>(rest.size())) != static_cast<int>(rest.size()))
      return fail();
    // The local extra is read but not compared; only the name part must match.
    if (rest.compare(0, l.NameLen, NameAsStored()) != 0) return differ();
    return 0;
  } catch (const EZipKeeper& e) {
    return -e.ErrorValue();
  } catch (const Exception&) {
    return -ZK_ERR(zuCentral, 1);
  }
}

// Order of tests: the ZIP format's UTF-8 flag (bit 11), then a usable Unicode path or comment
// block, then the made-by value, else none.
TZKEncodingOpts TZKZRec::Encoded() {
  if (flag_ & 0x800) return TZKEncodingOpts::zeoUTF8;
  if (!UsableUTF8Block(ExtraData(kTagUPath), headerName_).empty() ||
      !UsableUTF8Block(ExtraData(kTagUComment), comment_).empty())
    return TZKEncodingOpts::zeoUPath;
  for (const auto& range : kMadeByOEMHosts)
    if (versionMadeBy_ >= range[0] && versionMadeBy_ <= range[1]) return TZKEncodingOpts::zeoOEM;
  return TZKEncodingOpts::zeoNone;
}

TBytes TZKZRec::ExtraData(std::uint16_t tag) {
  std::size_t pos = 0, size = 0;
  if (!XDataFind(extra_, tag, pos, size)) return {};
  return TBytes(extra_.substr(pos, size));
}

// The component's Encoding setting wins unless it is automatic. Otherwise Encoded's result is
// cached in the status bits, and a field of 0 is worked out again.
TZKEncodingOpts TZKZRec::ReadEncoding() {
  TZKEncodingOpts enc = owner_ ? owner_->Zip().Encoding() : TZKEncodingOpts::zeoAuto;
  if (enc != TZKEncodingOpts::zeoAuto) return enc;
  unsigned cached = (static_cast<std::uint32_t>(statusBits_) & zst::EncodingMask) >> zst::EncodingShift;
  if (cached == 0) {
    cached = static_cast<unsigned>(Encoded());
    statusBits_ = static_cast<std::int32_t>((static_cast<std::uint32_t>(statusBits_) & ~zst::EncodingMask) |
                                            (cached << zst::EncodingShift));
  }
  return static_cast<TZKEncodingOpts>(cached);
}

// 7-bit text is widened directly unless Unicode blocks are in use; otherwise the encoding picks
// the conversion, and an empty result falls back to widening the bytes.
std::wstring TZKZRec::Decode(std::string_view stored, std::uint16_t utf8Tag) {
  const TZKEncodingOpts enc = ReadEncoding();
  std::wstring text;
  if (enc == TZKEncodingOpts::zeoUPath || Outside7Bit(stored)) {
    switch (enc) {
      case TZKEncodingOpts::zeoOEM:
        text = PageToWide(stored, kCodePageOem);
        break;
      case TZKEncodingOpts::zeoUTF8:
        text = UTF8OrAnsiToWide(stored);
        break;
      case TZKEncodingOpts::zeoUPath:
        text = UTF8OrAnsiToWide(UsableUTF8Block(ExtraData(utf8Tag), stored));
        break;
      default:
        text = PageToWide(stored, kCodePageAnsi);
        break;
    }
  } else {
    text = Widen(stored);
  }
  if (text.empty()) text = Widen(stored);
  return text;
}

// Arena records use TOwned only for the local extra and the name kept at a rename.
TZKZRec::TOwned& TZKZRec::Own() {
  if (!own_) own_ = std::make_unique<TOwned>();
  return *own_;
}

// Records without TOwned share one empty value.
const TBytes& TZKZRec::LocalExtra() const {
  static const TBytes kNone;
  return own_ ? own_->localExtra : kNone;
}

// Takes space from the arena when there is one, else resizes the slot's string, so an earlier view
// of that slot no longer holds.
char* TZKZRec::Room(std::size_t length, TSlot slot) {
  if (arena_) return static_cast<char*>(arena_->Take(length, 1));
  std::string& kept = Own().*slot;
  kept.resize(length);
  return kept.data();
}

// Returns a view of the copy. An arena copy lasts as long as the arena; a TOwned slot is replaced
// by the next Keep or Room for that slot.
std::string_view TZKZRec::Keep(std::string_view bytes, TSlot slot) {
  if (arena_) return arena_->Copy(bytes);
  std::string& kept = Own().*slot;
  kept.assign(bytes.data(), bytes.size());
  return kept;
}

void TZKZRec::SetDecodedName(std::wstring_view text) {
  if (arena_) {
    name_ = arena_->Copy(text);
  } else {
    Own().name = text;
    name_ = own_->name;
  }
}

// Decodes on first use and caches the name with backslashes for slashes; for example, stored
// "dir/a.txt" gives "dir\a.txt". An empty stored name gives an empty name each time.
std::wstring_view TZKZRec::FileName() {
  if (!name_.empty() || headerName_.empty()) return name_;
  // A 7-bit name reads the same in every code page: it widens where it is kept, with no text
  // in between.
  const bool plain = ReadEncoding() != TZKEncodingOpts::zeoUPath && !Outside7Bit(headerName_);
  const std::wstring decoded = plain ? std::wstring() : Decode(headerName_, kTagUPath);
  const std::size_t n = plain ? headerName_.size() : decoded.size();
  wchar_t* room = nullptr;
  // The name is written straight into its final storage so that name_ can view it.
  if (arena_) {
    room = static_cast<wchar_t*>(arena_->Take(n * sizeof(wchar_t), alignof(wchar_t)));
  } else {
    Own().name.assign(n, L'\0');
    room = own_->name.data();
  }
  for (std::size_t i = 0; i < n; ++i) {
    const wchar_t c = plain ? static_cast<unsigned char>(headerName_[i]) : decoded[i];
    room[i] = c == L'/' ? L'\\' : c;
  }
  name_ = std::wstring_view(room, n);
  return name_;
}

std::wstring TZKZRec::FileComment() { return comment_.empty() ? std::wstring() : Decode(comment_, kTagUComment); }

// Hashes the decoded name on first use; Encode clears HashValid so that a renamed entry is hashed
// again.
std::uint32_t TZKZRec::NameHash() {
  if (!(statusBits_ & zst::HashValid)) {
    nameHash_ = HashFunc(FileName());
    SetStatusBit(zst::HashValid, true);
  }
  return nameHash_;
}

int TZKZRec::SetExtFileAttrib(std::uint32_t value) {
  if (value == extAttrib_) return 0;
  extAttrib_ = value;
  SetStatusBit(zst::Changed, true);
  return 0;
}

int TZKZRec::SetDateTime(std::uint32_t dosDateTime) {
  if (dosDateTime == dateTime_) return 0;
  if (Encrypted()) return -ZK_ERR(zuCentral, 114);
  // A DOS value that converts to 0 is logged and refused.
  if (DOSDateTimeToDateTime(dosDateTime) == 0) {
    if (owner_) owner_->Trace(std::wstring(L"Invalid date ").append(FileName()));
    return -ZK_ERR(zuCentral, 135);
  }
  dateTime_ = dosDateTime;
  SetStatusBit(zst::Changed, true);
  return 0;
}

int TZKZRec::SetExtraField(const TBytes& bytes) {
  if (bytes == extra_) return 0;
  // The current Zip64 and Unicode blocks are kept, and any such blocks in bytes are dropped,
  // because Write and Encode manage them. For example, an empty value leaves only those kept
  // blocks.
  TBytes merged = XDataKeep(extra_, {kTagZip64, kTagUPath, kTagUComment}) +
                  XDataDrop(bytes, {kTagZip64, kTagUPath, kTagUComment});
  if (merged == extra_) return 0;
  // Name, new extra, local extra and comment together must not pass 0xFFFE.
  if (headerName_.size() + merged.size() + LocalExtra().size() + comment_.size() > 0xFFFE)
    return -ZK_ERR(zuCentral, 112);
  extra_ = Keep(merged, &TOwned::extra);
  SetStatusBit(zst::LocalExtraBuilt, false);
  SetStatusBit(zst::Changed, true);
  return 0;
}

int TZKZRec::SetFileComment(const std::wstring& text) {
  if (text == FileComment()) return 0;
  return Encode(std::wstring(FileName()), text);
}

// Stores name and comment again under the current Encoding setting.
int TZKZRec::Reencode() { return Encode(std::wstring(FileName()), FileComment()); }

int TZKZRec::SetFileName(const std::wstring& name) {
  const TCleanName clean = CleanEntryName(name);
  if (!clean.Note.empty() && owner_) owner_->Trace(clean.Note);
  if (!clean.Ok) return -ZK_ERR(zuCentral, 103);
  const std::wstring current(FileName());
  // The new name must keep the folder or file kind of the current one, judged by a trailing
  // separator, and must differ from it.
  if (EndsWithSeparator(clean.Name) != EndsWithSeparator(current) || clean.Name == current)
    return -ZK_ERR(zuCentral, 113);
  return Encode(clean.Name, FileComment());
}

// Name and comment are stored in one pass because their encodings depend on each other. With the
// automatic setting, UTF-8 is used only when both have non-7-bit text, otherwise Unicode blocks;
// if neither has such text, the OEM branch adds no block. Example: name "é.txt" with an empty
// comment gets an OEM name plus a Unicode path block.
int TZKZRec::Encode(const std::wstring& name, const std::wstring& comment) {
  // A name the owner reports for a live entry is refused before anything changes.
  if (owner_ && owner_->HasLiveEntryNamed(name, this)) return -ZK_ERR(zuCentral, 104);
  const std::wstring escaped = EscapeEntryName(name);
  const bool nameWide = Outside7Bit(escaped), commentWide = Outside7Bit(comment);
  std::string storedName, storedComment;
  std::uint16_t flag = static_cast<std::uint16_t>(flag_ & ~0x800);
  std::uint16_t madeBy = static_cast<std::uint16_t>((versionMadeBy_ & 0xFF00) | 30);
  // Old Unicode blocks are dropped and rebuilt below only if still needed.
  TBytes extra = XDataDrop(extra_, {kTagUPath, kTagUComment});
  bool addedBlock = false;
  TZKEncodingOpts enc = owner_ ? owner_->Zip().Encoding() : TZKEncodingOpts::zeoAuto;
  if (enc == TZKEncodingOpts::zeoAuto)
    enc = nameWide && commentWide ? TZKEncodingOpts::zeoUTF8 : TZKEncodingOpts::zeoUPath;
  if (!nameWide && !commentWide) enc = TZKEncodingOpts::zeoOEM;
  switch (enc) {
    case TZKEncodingOpts::zeoUTF8:
      storedName = WideToUtf8(escaped);
      storedComment = WideToUtf8(comment);
      flag = static_cast<std::uint16_t>(flag | 0x800);
      break;
    case TZKEncodingOpts::zeoNone:
      storedName = WideToPage(escaped, TZKCodePage::zcpAnsi);
      storedComment = WideToPage(comment, TZKCodePage::zcpAnsi);
      if (Outside7Bit(storedName) || Outside7Bit(storedComment)) madeBy = 0x0B1E;
      break;
    default:
      storedName = WideToPage(escaped, TZKCodePage::zcpOem);
      storedComment = WideToPage(comment, TZKCodePage::zcpOem);
      if (enc == TZKEncodingOpts::zeoUPath) {
        if (nameWide) {
          AppendExtraBlock(extra, kTagUPath, MakeUTF8Block(WideToUtf8(escaped), storedName));
          addedBlock = true;
        }
        if (commentWide) {
          AppendExtraBlock(extra, kTagUComment, MakeUTF8Block(WideToUtf8(comment), storedComment));
          addedBlock = true;
        }
      }
      break;
  }
  // On this failure nothing in the record has changed yet.
  if (storedName.size() + extra.size() + storedComment.size() >= 0xFFFF) return -ZK_ERR(zuCentral, 112);
  // Any change to the extra makes the built local extra stale.
  if (addedBlock || extra.size() != extra_.size()) SetStatusBit(zst::LocalExtraBuilt, false);
  // The first rename keeps the name that the local header still holds, and later renames keep that
  // first one.
  if (!renamed_ && storedName != headerName_) {
    Own().nameAsStored = headerName_;
    renamed_ = true;
  }
  headerName_ = Keep(storedName, &TOwned::headerName);
  comment_ = Keep(storedComment, &TOwned::comment);
  extra_ = Keep(extra, &TOwned::extra);
  flag_ = flag;
  versionMadeBy_ = madeBy;
  // The decoded name, hash and cached encoding are reset so they are worked out from the new
  // stored text.
  SetDecodedName({});
  SetStatusBit(zst::HashValid | zst::EncodingMask, false);
  SetStatusBit(zst::Folder, !headerName_.empty() && headerName_.back() == '/');
  // Versions are recomputed for the new flag, with Zip64 when either size reaches the 32-bit
  // maximum.
  ApplyVersions(uncompressedSize_ >= static_cast<std::int64_t>(kMax32) ||
                compressedSize_ >= static_cast<std::int64_t>(kMax32));
  SetStatusBit(zst::Changed, true);
  return 0;
}

std::int64_t TZKCopyRec::LocalSize() {
  // Local header, compressed data, and 16 more bytes when flag bit 3 marks a data descriptor.
  return LocalHeaderSize() + CompressedSize() + ((Flag() & 8) ? 16 : 0);
}
