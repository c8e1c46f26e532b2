#include "zipengine/ZEExtract.h"

#include <zlib.h>

#include <deque>
#include <memory>
#include <set>
#include <vector>

#include "zipengine/shared/ZKEngineAbi.h"
#include "zipengine/shared/ZECrypt.h"
#include "zipengine/ZEError.h"
#include "zipengine/shared/ZEFormat.h"
#include "zipengine/ZEHost.h"
#include "zipengine/ZENames.h"
#include "zipengine/shared/ZEPaths.h"
#include "zipengine/ZEPool.h"
#include "zipengine/ZESystem.h"

namespace ze {

using namespace zkabi;

namespace {

constexpr std::size_t kChunk = 1 << 20;

// Where an entry's bytes go: a file under the base folder, a caller stream, or nowhere (test).
struct Target {
  std::wstring Final;  // full path of the file; empty for a stream or a test
  std::wstring Temp;   // the file being written, renamed to Final when good
  void* Stream = nullptr;
  std::int32_t Pipe = -1;
};

enum class Outcome { Good, BadPassword, BadCRC, BadSize, Overlaps, Damaged, Skipped };

// The times an extracted file gets: the stored NTFS times when there are any, else the DOS time.
void Stamp(ZEFile& f, std::uint32_t dosTime, const ZETimes& ntfs) {
  if (ntfs.Modified)
    f.SetTimes(ntfs);
  else
    f.SetDosTime(dosTime);
}

class Extractor {
public:
  explicit Extractor(ZEHost& host) : host_(host), cmd_(host.Command()) {}
  std::int32_t Run();

private:
  struct Selected {
    std::size_t Index;
    std::wstring Name;  // decoded, backslash separators
    std::int32_t Pipe = -1;
  };
  void Select();
  bool Matches(const std::wstring& spec, const std::wstring& name) const;
  void ExtractOne(const Selected& s);
  void ExtractBody(const Selected& s);
  bool MakeFolderCached(const std::wstring& folder);
  bool ObtainPassword(const ZEEntry& e, const std::wstring& name, const unsigned char header[12]);
  Outcome Decode(const ZEEntry& e, const std::wstring& name, ZEFile* file, void* stream, std::uint32_t& crcOut,
                 std::string* memory = nullptr);
  struct PendingWrite;
  void QueueWrite(const Selected& s, const std::wstring& final, std::string data);
  void Drain(bool all);
  void FinishWrites();
  void Settle(PendingWrite& w);
  bool WriteWhole(const std::wstring& final, const ZEEntry& e, const std::string& data);
  static std::uint32_t AttributesOf(const ZEEntry& e);
  ZETimes NtfsTimesOf(const ZEEntry& e) const;
  void Report(Outcome o, const std::wstring& name);
  bool MayReplace(const std::wstring& name, const std::wstring& final, std::size_t index, const ZEFound& existing);

  ZEHost& host_;
  const TZKExecRecord& cmd_;
  std::uint32_t opts_ = 0;
  bool test_ = false;
  std::wstring archive_, base_;
  std::vector<std::wstring> specs_, excludes_;
  std::vector<std::pair<std::int32_t, std::wstring>> pipes_;
  std::string password_;
  bool stopAsking_ = false;
  ZEFile zip_;
  ZEDirectory dir_;
  std::vector<std::uint64_t> rooms_;  // by entry: where its local header and data must end
  std::vector<Selected> chosen_;
  std::set<std::wstring> claimed_;    // files already given to an entry, folded as Windows compares
  std::vector<char> inBuf_, outBuf_;
  std::int32_t good_ = 0;
  std::set<std::wstring> madeFolders_;
  std::deque<std::unique_ptr<PendingWrite>> pending_;
  std::uint64_t pendingBytes_ = 0;
  std::unique_ptr<ZEPool> pool_;  // after pending_: its workers stop before the writes they use go
};

// A good entry held in memory while a worker writes it out under its name.
struct Extractor::PendingWrite {
  const Selected* Item;
  std::wstring Final;
  std::string Data;
  std::uint32_t DosTime, Attributes;
  ZETimes Ntfs;
  std::size_t Ticket = 0;
  enum { Written, NotCreated, Failed } Result = Failed;
  bool Good = true;  // false for damaged data the caller chose to keep
};

void Extractor::QueueWrite(const Selected& s, const std::wstring& final, std::string data) {
  const ZEEntry& e = dir_.Entries[s.Index];
  auto w = std::make_unique<PendingWrite>(PendingWrite{&s, final, std::move(data), e.DosTime, AttributesOf(e), NtfsTimesOf(e)});
  PendingWrite* job = w.get();
  pendingBytes_ += job->Data.size();
  job->Ticket = pool_->Submit([job](unsigned) {
    ZEFile f;
    if (!f.CreateNew(job->Final)) {
      job->Result = PendingWrite::NotCreated;
      return;
    }
    try {
      f.Write(job->Data);
      Stamp(f, job->DosTime, job->Ntfs);
      f.Close();
      if (job->Attributes) SetAttributes(job->Final, job->Attributes);
      job->Result = PendingWrite::Written;
    } catch (...) {
      f.Close();
      DeletePath(job->Final, false);
      job->Result = PendingWrite::Failed;
    }
  });
  pending_.push_back(std::move(w));
  Drain(false);
}

void Extractor::Drain(bool all) {
  constexpr std::uint64_t kHeldBytes = 64u << 20;
  while (!pending_.empty() &&
         (all || pendingBytes_ > kHeldBytes || pending_.size() > 256 || pool_->Done(pending_.front()->Ticket))) {
    PendingWrite& w = *pending_.front();
    pool_->Wait(w.Ticket);
    pendingBytes_ -= w.Data.size();
    Settle(w);
    pending_.pop_front();
  }
}

// After a failure the run ends without further questions, yet the entries decoded before it
// still reach their files, as they would with no workers: a worker may not have started a write
// when the failure came (a duplicate name whose skip aborts, say, right behind its first entry),
// and the pool drops tasks it has not started when it ends.
void Extractor::FinishWrites() {
  for (const auto& w : pending_) pool_->Wait(w->Ticket);
  pending_.clear();
}

// The outcome of a worker's write, on the engine's own thread: a name that was taken meanwhile
// gets the same question as any existing file.
void Extractor::Settle(PendingWrite& w) {
  const ZEEntry& e = dir_.Entries[w.Item->Index];
  if (w.Result == PendingWrite::Written) {
    good_ += w.Good;
    return;
  }
  if (w.Result == PendingWrite::Failed) {
    host_.Message(zeWrite | zeWithPrefix, w.Final);
    return;
  }
  ZEFound existing;
  if (StatPath(w.Final, existing)) {
    if (existing.IsDir) {
      if (host_.Skipped(w.Item->Name, zsFileExists, zeCreate)) throw ZEError{zeCreate, w.Final};
      return;
    }
    if (!MayReplace(w.Item->Name, w.Final, w.Item->Index, existing)) return;
  }
  if (!WriteWhole(w.Final, e, w.Data)) throw ZEError{zeCreate, w.Final};
  good_ += w.Good;
}

// An existing file that the caller does not let go stays as it is. It is reported with a code,
// not as a plain skip: the entry was not extracted, and a caller that counts on the archive's
// content being in place (an update installing what it downloaded) must learn so.
bool Extractor::MayReplace(const std::wstring& name, const std::wstring& final, std::size_t index,
                           const ZEFound& existing) {
  const ZEEntry& e = dir_.Entries[index];
  if (host_.Overwrite(final, (opts_ & ExtrOverwrite) != 0, std::int32_t(index), existing.DosTime >= e.DosTime))
    return true;
  if (host_.Skipped(name, zsNoOverwrite, zeSkipping)) throw ZEError{zeSkipping, name};
  return false;
}

bool Extractor::WriteWhole(const std::wstring& final, const ZEEntry& e, const std::string& data) {
  ZEFile f;
  std::wstring temp;
  if (!f.CreateNew(final)) {
    temp = MakeTempFile(FolderOf(final), L"zke");
    if (temp.empty() || !f.Create(temp)) return false;
  }
  try {
    f.Write(data);
  } catch (const ZEError&) {
    f.Close();
    DeletePath(temp.empty() ? final : temp, false);
    throw;
  }
  Stamp(f, e.DosTime, NtfsTimesOf(e));
  f.Close();
  if (!temp.empty()) {
    const std::uint32_t oldAttr = GetAttributes(final);
    if (oldAttr != kAttrInvalid && (oldAttr & kAttrReadOnly)) SetAttributes(final, oldAttr & ~kAttrReadOnly);
    if (!MoveReplace(temp, final)) {
      DeletePath(temp, false);
      return false;
    }
  }
  if (const std::uint32_t a = AttributesOf(e)) SetAttributes(final, a);
  return true;
}

// The attributes an extracted file gets beyond what a new file has.
std::uint32_t Extractor::AttributesOf(const ZEEntry& e) {
  const int host = e.MadeBy >> 8;
  std::uint32_t a = 0;
  if (host == 0 || host == 3 || host == 10 || host == 11 || host == 14) a = e.ExtAttr & (kAttrReadOnly | kAttrHidden | kAttrSystem);
  if (host == 3 && (e.ExtAttr >> 16) && !((e.ExtAttr >> 16) & 0200)) a |= kAttrReadOnly;
  return a ? a | (e.ExtAttr & kAttrArchive) : 0;
}

ZETimes Extractor::NtfsTimesOf(const ZEEntry& e) const {
  ZETimes t;
  if (opts_ & ExtrNTFS) ReadNtfsExtra(e.Extra, t);
  return t;
}

bool Extractor::MakeFolderCached(const std::wstring& folder) {
  if (madeFolders_.count(folder)) return true;
  if (!MakeFolders(folder)) return false;
  madeFolders_.insert(folder);
  return true;
}

bool Extractor::Matches(const std::wstring& spec, const std::wstring& name) const {
  std::wstring s = spec;
  for (auto& c : s)
    if (c == L'/') c = L'\\';
  if (WildMatch(s, name)) return true;
  // A spec without a folder part matches the name part of any entry.
  return s.find(L'\\') == std::wstring::npos && WildMatch(s, NameOf(name));
}

void Extractor::Select() {
  for (std::size_t i = 0; i < dir_.Entries.size(); ++i) {
    const ZEEntry& e = dir_.Entries[i];
    std::wstring name = DecodeEntryName(e, cmd_.Encoding);
    for (auto& c : name)
      if (c == L'/') c = L'\\';
    bool excluded = false;
    for (const auto& x : excludes_)
      if (Matches(x, name)) excluded = true;
    if (excluded) continue;
    bool chosen = specs_.empty() && pipes_.empty();
    for (const auto& s : specs_)
      if (Matches(s, name)) chosen = true;
    std::int32_t pipe = -1;
    for (const auto& p : pipes_)
      if (Matches(p.second, name)) pipe = p.first;
    if (pipe >= 0 && e.IsDir()) continue;
    if (chosen || pipe >= 0) chosen_.push_back({i, name, pipe});
  }
}

bool Extractor::ObtainPassword(const ZEEntry& e, const std::wstring& name, const unsigned char header[12]) {
  // The check byte is the CRC's high byte, or the time's when sizes follow the data.
  const unsigned char check = (e.Flags & kFlagDescriptor) ? static_cast<unsigned char>(e.DosTime >> 8)
                                                          : static_cast<unsigned char>(e.CRC >> 24);
  if (!password_.empty() && ZECrypt(password_).CheckHeader(header, check)) return true;
  if (stopAsking_) return false;
  std::int32_t tries = cmd_.PasswordReqCount;
  while (tries > 0) {
    std::int32_t repeat = tries;
    std::string pw;
    const int reply = host_.AskPassword(name, repeat, pw);
    if (reply == 3) stopAsking_ = true;
    if (reply != 1) return false;
    if (ZECrypt(pw).CheckHeader(header, check)) {
      password_ = pw;
      return true;
    }
    --tries;
  }
  return false;
}

Outcome Extractor::Decode(const ZEEntry& e, const std::wstring& name, ZEFile* file, void* stream, std::uint32_t& crcOut,
                          std::string* memory) {
  auto readAt = [this](std::uint64_t off, void* buf, std::size_t n) { return zip_.ReadAt(off, buf, n); };
  const std::uint64_t headerLen = LocalHeaderLength(readAt, e);
  if (!headerLen || !LocalNameMatches(readAt, e)) return Outcome::Damaged;
  // Data running into the next entry's header or data: entries that share one stream would
  // each inflate it again.
  const std::uint64_t room = rooms_[std::size_t(&e - dir_.Entries.data())] - e.Offset;
  if (headerLen > room || e.CSize > room - headerLen) return Outcome::Overlaps;
  std::uint64_t left = e.CSize;
  zip_.Seek(e.Offset + headerLen);
  std::unique_ptr<ZECrypt> crypt;
  if (e.Flags & kFlagEncrypted) {
    unsigned char header[12];
    if (left < 12 || zip_.Read(header, 12) != 12) return Outcome::Damaged;
    left -= 12;
    if (!ObtainPassword(e, name, header)) return Outcome::BadPassword;
    crypt = std::make_unique<ZECrypt>(password_);
    crypt->Decrypt(header, 12);
  }
  z_stream z{};
  const bool inflating = e.Method == 8;
  if (inflating && inflateInit2(&z, -MAX_WBITS) != Z_OK) throw ZEError{zeNoMemory, L"inflate"};
  struct ZGuard {
    z_stream* z;
    bool on;
    ~ZGuard() {
      if (on) inflateEnd(z);
    }
  } guard{&z, inflating};
  std::uint32_t crc = crc32(0, nullptr, 0);
  std::uint64_t produced = 0;
  // Never more than the entry's recorded size reaches the file.
  auto put = [&](const char* data, std::size_t n) {
    if (!n) return true;
    if (n > e.USize - produced) return false;
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data), uInt(n));
    produced += n;
    if (file) file->Write(data, n);
    if (memory) memory->append(data, n);
    if (stream && !host_.StreamWrite(stream, data, std::int32_t(n))) throw ZEError{zeWrite, name};
    host_.Progress(std::int64_t(n));
    return true;
  };
  bool ended = !inflating;
  while (left > 0 || !ended) {
    host_.CheckCancel();
    if (left == 0) return Outcome::Damaged;  // inflate wants more than the entry holds
    const std::size_t want = std::size_t(left < inBuf_.size() ? left : inBuf_.size());
    if (zip_.Read(inBuf_.data(), want) != want) return Outcome::Damaged;
    left -= want;
    if (crypt) crypt->Decrypt(reinterpret_cast<unsigned char*>(inBuf_.data()), want);
    if (!inflating) {
      if (!put(inBuf_.data(), want)) return Outcome::BadSize;
      continue;
    }
    z.next_in = reinterpret_cast<Bytef*>(inBuf_.data());
    z.avail_in = uInt(want);
    do {
      z.next_out = reinterpret_cast<Bytef*>(outBuf_.data());
      z.avail_out = uInt(outBuf_.size());
      const int r = inflate(&z, Z_NO_FLUSH);
      if (r == Z_DATA_ERROR || r == Z_NEED_DICT || r == Z_MEM_ERROR || r == Z_STREAM_ERROR) return Outcome::Damaged;
      if (!put(outBuf_.data(), outBuf_.size() - z.avail_out)) return Outcome::BadSize;
      if (r == Z_STREAM_END) ended = true;
      if (r == Z_STREAM_END || r == Z_BUF_ERROR) break;
    } while (z.avail_in || z.avail_out == 0);
    if (ended) break;
  }
  crcOut = crc;
  if (produced != e.USize) return Outcome::BadSize;
  if (crc != e.CRC) return Outcome::BadCRC;
  return Outcome::Good;
}

void Extractor::Report(Outcome o, const std::wstring& name) {
  switch (o) {
    case Outcome::BadPassword:
      if (host_.Skipped(name, zsBadPassword, zePasswordFailed)) throw ZEError{zePasswordFailed, name};
      host_.Message(zePasswordFailed | zeWithPrefix, name);
      break;
    case Outcome::BadCRC: host_.Message(zeError | zeWithPrefix, L"CRC error: " + name); break;
    case Outcome::Damaged:
    case Outcome::BadSize:
    case Outcome::Overlaps: {
      if (host_.Skipped(name, zsGeneralExtractError, zeBadZip)) throw ZEError{zeBadZip, name};
      const wchar_t* why = o == Outcome::BadSize ? L" size differs from its record: "
                           : o == Outcome::Overlaps ? L" data overlaps another entry: "
                                                    : L" ";
      host_.Message(zeBadZip | zeWithPrefix, why + name);
      break;
    }
    default: break;
  }
}

void Extractor::ExtractOne(const Selected& s) {
  const ZEEntry& e = dir_.Entries[s.Index];
  host_.NewItem(s.Name, e.IsDir() ? 0 : std::int64_t(e.USize));
  ExtractBody(s);
  host_.EndItem();
}

void Extractor::ExtractBody(const Selected& s) {
  const ZEEntry& e = dir_.Entries[s.Index];
  if ((e.Flags & 0x40) || (e.Method != 0 && e.Method != 8)) {
    if (host_.Skipped(s.Name, zsCompressionUnknown, zeError)) throw ZEError{zeError, s.Name};
    host_.Message(zeError | zeWithPrefix, L"Unsupported compression: " + s.Name);
    return;
  }
  Target t;
  if (s.Pipe >= 0) {
    t.Pipe = s.Pipe;
    t.Stream = host_.StreamOpen(s.Pipe);
    if (!t.Stream) throw ZEError{zeCreate, L"No stream for " + s.Name};
  } else if (!test_) {
    std::wstring rel;
    bool safe = SafeRelativePath(s.Name, (opts_ & ExtrDirNames) != 0, rel);
    if (!safe && e.IsDir() && !(opts_ & ExtrDirNames)) return;  // folders mean nothing without folder names
    std::wstring changed;
    if (safe && host_.SetExtName(rel, base_, changed)) safe = SafeRelativePath(changed, true, rel);
    if (!safe) {
      if (host_.Skipped(s.Name, zsBadName, zeBadName)) throw ZEError{zeBadName, s.Name};
      host_.Message(zeSkipping | zeWithPrefix, L"unsafe name " + s.Name);
      return;
    }
    t.Final = base_ + rel;
    if (e.IsDir() || rel.empty()) {
      if (!MakeFolders(t.Final)) throw ZEError{zeCreate, t.Final};
      return;
    }
    // Two entries for one file (names that differ only in case, too): the first one wins
    // whatever order the workers finish in.
    if (!claimed_.insert(FoldKey(t.Final)).second) {
      if (host_.Skipped(s.Name, zsDupName, 0)) throw ZEError{zeSkipping, s.Name};
      host_.Message(0, L"duplicate name skipped: " + s.Name);
      return;
    }
    if (!MakeFolderCached(FolderOf(t.Final))) throw ZEError{zeCreate, FolderOf(t.Final)};
  }

  constexpr std::uint64_t kWholeEntryMax = 16u << 20;
  if (!t.Final.empty() && !(opts_ & (ExtrFreshen | ExtrUpdate)) && e.USize <= kWholeEntryMax) {
    // Small entries are decoded here and written out by a worker, which overlaps the system's
    // file calls with the decoding of the next entries.
    std::string data;
    data.reserve(std::size_t(e.USize));
    std::uint32_t crc = 0;
    const Outcome o = Decode(e, s.Name, nullptr, nullptr, crc, &data);
    if (o == Outcome::Good) {
      QueueWrite(s, t.Final, std::move(data));
      return;
    }
    const bool keep = o == Outcome::BadCRC && host_.KeepAfterCRCError(s.Name, crc, e.CRC);
    Report(o, s.Name);
    if (keep) {
      PendingWrite w{&s, t.Final, std::move(data), e.DosTime, AttributesOf(e), NtfsTimesOf(e)};
      w.Result = PendingWrite::NotCreated;
      w.Good = false;
      Settle(w);
    }
    return;
  }

  ZEFile file;
  struct PartGuard {
    ZEFile& f;
    std::wstring path;
    ~PartGuard() {
      f.Close();
      if (!path.empty()) DeletePath(path, false);
    }
  } part{file, L""};
  // A new file is written under its own name and removed again when its data proves bad; one
  // that exists is written beside it and takes its place only when good, so a failure never
  // leaves a half file under the entry's name.
  const bool plain = !(opts_ & (ExtrFreshen | ExtrUpdate));
  if (!t.Final.empty() && !(plain && file.CreateNew(t.Final))) {
    ZEFound existing;
    const bool exists = StatPath(t.Final, existing);
    if (exists && existing.IsDir) {
      if (host_.Skipped(s.Name, zsFileExists, zeCreate)) throw ZEError{zeCreate, t.Final};
      return;
    }
    if (!plain) {
      if (!exists && (opts_ & ExtrFreshen) && !(opts_ & ExtrUpdate)) return;
      if (exists && e.DosTime <= existing.DosTime) return;
    } else if (exists) {
      if (!MayReplace(s.Name, t.Final, s.Index, existing)) return;
    }
    if (exists) {
      t.Temp = MakeTempFile(FolderOf(t.Final), L"zke");
      if (t.Temp.empty() || !file.Create(t.Temp)) throw ZEError{zeCreate, t.Final};
    } else if (!file.CreateNew(t.Final)) {
      throw ZEError{zeCreate, t.Final};
    }
  }
  if (file.IsOpen()) part.path = t.Temp.empty() ? t.Final : t.Temp;
  std::uint32_t crc = 0;
  Outcome o = Decode(e, s.Name, file.IsOpen() ? &file : nullptr, t.Stream, crc);
  if (t.Stream) host_.StreamClose(t.Pipe, t.Stream);
  bool keep = o == Outcome::Good;
  if (o == Outcome::BadCRC && !test_) keep = host_.KeepAfterCRCError(s.Name, crc, e.CRC);
  Report(o, s.Name);
  if (!keep || t.Final.empty()) {
    if (o == Outcome::Good) ++good_;
    return;
  }
  Stamp(file, e.DosTime, NtfsTimesOf(e));
  file.Close();
  if (!t.Temp.empty()) {
    const std::uint32_t oldAttr = GetAttributes(t.Final);
    if (oldAttr != kAttrInvalid && (oldAttr & kAttrReadOnly)) SetAttributes(t.Final, oldAttr & ~kAttrReadOnly);
    if (!MoveReplace(t.Temp, t.Final)) throw ZEError{zeCreate, t.Final};
  }
  part.path.clear();
  if (const std::uint32_t a = AttributesOf(e)) SetAttributes(t.Final, a);
  if (o == Outcome::Good) ++good_;
}

std::int32_t Extractor::Run() {
  opts_ = cmd_.Options;
  test_ = (opts_ & ExtrTest) != 0;
  const std::wstring name = host_.AskString(skArchiveName);
  if (name.empty()) throw ZEError{zeBadOptions, L"No archive name"};
  archive_ = FullPath(name);
  if (!FileExists(archive_) && FileExists(FullPath(ArchiveFileName(name)))) archive_ = FullPath(ArchiveFileName(name));
  const std::wstring baseDir = host_.AskString(skExtrBaseDir);
  base_ = WithSlash(FullPath(baseDir.empty() ? CurrentFolder() : baseDir));
  password_ = Narrow(host_.AskString(skPassword), kCpAnsi);
  std::int32_t count = 0;
  for (std::int32_t i = 0;; ++i) {
    const std::wstring s = host_.AskString(skIncludeSpec, i, &count);
    if (i >= count) break;
    std::wstring pipeName;
    if (s.size() >= 3 && s[1] == L':' && s[0] >= L'0' && s[0] <= L'9')
      pipes_.push_back({s[0] - L'0', s.substr(2)});
    else if (!s.empty() && s != L"*.*" && s != L"*")
      specs_.push_back(s);
    else if (!s.empty())
      specs_.clear(), specs_.push_back(L"*");
  }
  for (std::int32_t i = 0;; ++i) {
    const std::wstring s = host_.AskString(skExcludeSpec, i, &count);
    if (i >= count) break;
    if (!s.empty()) excludes_.push_back(s);
  }
  if (!zip_.OpenRead(archive_)) throw ZEError{zeOpenZip, archive_};
  const int err = ReadDirectory([this](std::uint64_t off, void* buf, std::size_t n) { return zip_.ReadAt(off, buf, n); },
                                zip_.Size(), dir_);
  if (err) throw ZEError{err, archive_};
  rooms_ = EntryRooms(dir_);
  if (!test_ && !FolderExists(base_)) throw ZEError{zeCreate, L"No folder " + base_};
  Select();
  if (chosen_.empty()) {
    host_.Message(0, L"Nothing found in " + archive_);
    return 0;
  }
  std::int64_t total = 0;
  for (const auto& s : chosen_) total += std::int64_t(dir_.Entries[s.Index].USize);
  host_.TotalCount(std::int32_t(chosen_.size()));
  host_.TotalSize(total);
  inBuf_.resize(kChunk);
  outBuf_.resize(kChunk);
  pool_ = std::make_unique<ZEPool>(ZEPool::DefaultThreads());
  try {
    for (const auto& s : chosen_) ExtractOne(s);
    Drain(true);
  } catch (...) {
    FinishWrites();
    throw;
  }
  return good_;
}

}  // namespace

std::int32_t RunExtract(ZEHost& host) {
  Extractor x(host);
  return x.Run();
}

}  // namespace ze
