/*
 * Builds a new zip archive or updates an existing one from files, folders and caller streams, and
 * separately deflates one caller stream in memory. Run reads the settings, reads the old archive's
 * directory, collects candidates from the include specs and chooses which ones replace or add
 * entries. It then writes a temporary file: the old prefix, old entries copied raw or replaced
 * where they stood, new entries after them, and finally the central directory. Files up to
 * kWholeFileMax are compressed ahead on a worker pool, larger files are deflated in pieces across
 * the workers, and streams and folders are written on the calling thread. The temporary file
 * replaces the archive only once it is complete; after that, archive bits are cleared and moved
 * sources are deleted.
 */
#include "zipengine/ZEAdd.h"

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cwctype>
#include <map>
#include <memory>
#include <vector>

#include "zipengine/shared/ZKEngineAbi.h"
#include "zipengine/shared/ZECrypt.h"
#include "zipengine/ZEError.h"
#include "zipengine/shared/ZEFormat.h"
#include "zipengine/ZEHost.h"
#include "zipengine/ZENames.h"
#include "zipengine/ZEPacker.h"
#include "zipengine/ZEPool.h"
#include "zipengine/shared/ZEPaths.h"
#include "zipengine/ZESystem.h"

namespace ze {

using namespace zkabi;

namespace {

// Size of inBuf_, outBuf_ and each piece in DeflateBlocks, and the flush threshold for the central
// directory buffer.
constexpr std::size_t kChunk = 1 << 20;
// Files up to this size are read whole and packed by one worker each, several files at once;
// larger ones are deflated in pieces of kChunk bytes on all the workers.
constexpr std::uint64_t kWholeFileMax = 16u << 20;

// One file, folder or caller stream chosen for the archive.
struct Candidate {
  // Also the key for AddCandidate's check against the archive itself and the target of Finish's
  // attribute reset and delete.
  std::wstring Path;    // full path; empty for a stream
  // Matched case-folded against old entry names by Choose, so "A.txt" replaces an old "a.txt".
  std::wstring Stored;  // name in the archive, "/" separators, folders end with "/"
  bool IsDir = false;
  // The caller's stream number; -1 for a file or folder, which is how the writers tell the two
  // apart.
  std::int32_t Pipe = -1;
  // Taken from the directory listing or the stream; it decides between the buffered and block
  // paths and feeds the progress totals.
  std::uint64_t Size = 0;
  // Zero means unknown; Prepare then stamps the current time.
  std::uint32_t DosTime = 0;
  std::uint32_t Attributes = 0;
  ZETimes Times;
};

// Compares only the leading prefix.size() characters after folding, so a path under base_ matches
// whatever its case.
bool StartsWithFolded(const std::wstring& s, const std::wstring& prefix) {
  return s.size() >= prefix.size() && FoldKey(s.substr(0, prefix.size())) == FoldKey(prefix);
}

// A pipe spec is a digit and a colon in front of the name: "0:data.bin".
bool IsPipeSpec(const std::wstring& spec, std::int32_t& number, std::wstring& name) {
  // Needs at least one name character after "N:", and only one digit is read, so pipes 0 to 9
  // exist. A drive spec such as "C:x" fails the digit test and is treated as a path.
  if (spec.size() < 3 || spec[1] != L':' || spec[0] < L'0' || spec[0] > L'9') return false;
  number = spec[0] - L'0';
  name = spec.substr(2);
  return true;
}

// Holds all state for one add run; Run is the only entry point and calls the private steps in a
// fixed order.
class Adder {
public:
  explicit Adder(ZEHost& host) : host_(host), cmd_(host.Command()) {}
  std::int32_t Run();

private:
  void ReadSettings();
  void Collect();
  void CollectSpec(const std::wstring& spec);
  void Walk(const std::wstring& folder, const std::wstring& pattern, bool isTop);
  bool Wanted(const ZEFound& f) const;
  bool Excluded(const std::wstring& full, const std::wstring& stored) const;
  std::wstring StoredName(const std::wstring& full) const;
  void AddCandidate(Candidate c);
  void OpenOld();
  ZEEntry CopyOld(const ZEEntry& e);
  void Prepare(const Candidate& c, ZEEntry& e, int& level);
  bool Unreadable(const Candidate& c, int code);
  bool WriteStreamed(const Candidate& c, ZEEntry& e, int level);
  bool WriteBuffered(const Candidate& c, ZEEntry& e, const ZEPackJob& job);
  void WriteData(const Candidate& c, ZEEntry& e, int level, bool encrypt);
  template <class Emit>
  void DeflateBlocks(ZEFile& in, int level, Emit& emit, std::uint32_t& crc, std::uint64_t& size);
  template <class Job>
  std::size_t Pack(Job& job);
  void Finish(const std::vector<const Candidate*>& written);

  // What goes in: the old entries by folded name, the candidates replacing old entries (by old
  // index) and those added, with the work they make.
  struct Choice {
    // Folded decoded name of each old entry, mapped to its index in oldDir_.Entries.
    std::map<std::wstring, std::size_t> OldKeys;
    // Same length as the old directory; a null slot keeps that old entry.
    std::vector<const Candidate*> Replacing;
    std::vector<const Candidate*> Adding;
    // Sum of candidate sizes that will be written, reported to the host as the progress total.
    std::int64_t TotalSize = 0;
    // Number of entries to be written: all Adding plus the non-null Replacing slots. Zero makes
    // Run stop early.
    std::int32_t Work = 0;
  };
  // One entry of the new archive: an old entry kept, or a candidate with its entry and packing.
  struct Step {
    // Exactly one of Old and New is set by Plan.
    const ZEEntry* Old = nullptr;
    const Candidate* New = nullptr;
    ZEEntry Entry;
    int Level = 9;
    // SIZE_MAX means no pool job was queued, so the step is written by WriteStreamed.
    std::size_t Ticket = SIZE_MAX;
    // Filled and packed on a worker ahead of time; it is reset after writing to free the
    // compressed data.
    ZEPackJob Job;
  };
  Choice Choose() const;
  void CopyPrefix();
  std::vector<Step> Plan(const Choice& choice);
  std::vector<ZEEntry> WriteEntries(std::vector<Step>& plan, const Choice& choice,
                                    std::vector<const Candidate*>& written);
  void WriteDirectory(const std::vector<ZEEntry>& entries);

  ZEHost& host_;
  const TZKExecRecord& cmd_;
  std::uint32_t opts_ = 0;
  std::wstring archive_, base_, tempDir_, suffixes_;
  std::vector<std::wstring> excludes_;
  std::string password_;
  // The archive comment the caller asked for; empty keeps the comment the archive has.
  std::string comment_;
  // In discovery order; pointers into it are held by Choice and Step, so it must not grow after
  // Choose.
  std::vector<Candidate> found_;
  // Folded stored name to index in found_, used to drop duplicates as candidates arrive.
  std::map<std::wstring, std::size_t> foundKeys_;
  // Folders whose contents were walked, kept so Finish can remove them after a move.
  std::vector<std::wstring> walkedFolders_;
  ZEFile old_;
  bool hasOld_ = false;
  ZEDirectory oldDir_;
  ZEFile out_;
  // Latest DosTime written, used for the archive's own time when AddZipTime is set.
  std::uint32_t newest_ = 0;
  // Both are sized to kChunk at the start of Run; CopyOld, CopyPrefix and WriteData read and write
  // through them.
  std::vector<char> inBuf_, outBuf_;
  // The workers, while the entries are written.
  ZEPool* pool_ = nullptr;
  // One packing context per worker thread, indexed by the worker number the pool passes in.
  std::vector<std::unique_ptr<ZEPackContext>>* packers_ = nullptr;
};

void Adder::ReadSettings() {
  opts_ = cmd_.Options;
  // The archive name must be resolved first, since the password prompt and every error mention it.
  const std::wstring name = host_.AskString(skArchiveName);
  if (name.empty()) throw ZEError{zeBadOptions, L"No archive name"};
  archive_ = FullPath(ArchiveFileName(name));
  const std::wstring root = host_.AskString(skRootDir);
  // Relative include specs and stored names are taken from this folder, which always ends in a
  // separator.
  base_ = WithSlash(root.empty() ? CurrentFolder() : FullPath(root));
  tempDir_ = host_.AskString(skTempDir);
  suffixes_ = host_.AskString(skStoreSuffixes);
  comment_ = host_.AskZipComment();
  std::int32_t count = 0;
  // The first call fills count. For example, with count 2, indexes 0 and 1 are read and the call
  // for index 2 ends the loop; empty specs are skipped.
  for (std::int32_t i = 0;; ++i) {
    const std::wstring s = host_.AskString(skExcludeSpec, i, &count);
    if (i >= count) break;
    if (!s.empty()) excludes_.push_back(s);
  }
  if (opts_ & AddEncrypt) {
    password_ = Narrow(host_.AskString(skPassword), kCpAnsi);
    std::int32_t repeat = 1;
    // Asks the host only when no password was supplied; a cancelled prompt or a still empty
    // password ends the run.
    if (password_.empty() && host_.AskPassword(archive_, repeat, password_) != 1)
      throw ZEError{zePasswordCancelled, L"No password for " + archive_};
    if (password_.empty()) throw ZEError{zePasswordCancelled, L"No password for " + archive_};
  }
}

bool Adder::Wanted(const ZEFound& f) const {
  // Hidden or system items, folders included, are dropped unless AddHidden is set.
  if (!(opts_ & AddHidden) && (f.Attributes & (kAttrHidden | kAttrSystem))) return false;
  // Folders skip the archive-bit and date filters, so their contents are still visited.
  if (f.IsDir) return true;
  if ((opts_ & AddArchiveOnly) && !(f.Attributes & kAttrArchive)) return false;
  // A FromDate of zero disables the date filter.
  if (cmd_.FromDate && f.DosTime < cmd_.FromDate) return false;
  return true;
}

bool Adder::Excluded(const std::wstring& full, const std::wstring& stored) const {
  // A pattern can hit the stored name, the full path or the bare file name.
  for (const auto& x : excludes_)
    if (WildMatch(x, stored) || WildMatch(x, full) || WildMatch(x, NameOf(full))) return true;
  return false;
}

std::wstring Adder::StoredName(const std::wstring& full) const {
  std::wstring rel;
  // With AddNoDirNames every file is stored by its bare name, so files with the same name in
  // different folders collide in AddCandidate.
  if (opts_ & AddNoDirNames) {
    rel = NameOf(full);
  } else if (StartsWithFolded(full, base_)) {
    // Example: base "C:\Data\" and full "C:\Data\a\b.txt" give "a\b.txt", which becomes "a/b.txt"
    // below.
    rel = full.substr(base_.size());
  } else if (full.size() > 2 && full[0] == L'\\' && full[1] == L'\\') {
    // A share: drop "\\server\share\".
    auto i = full.find(L'\\', 2);
    // Skips the server part and then the share part. For example, "\\srv\sh\x\y" yields "x\y";
    // with no third separator the name is empty and AddCandidate drops it.
    i = i == std::wstring::npos ? full.size() : full.find(L'\\', i + 1);
    rel = i == std::wstring::npos ? L"" : full.substr(i + 1);
  } else {
    // Outside the base on a drive, only "X:\" is cut, so "D:\x\y" is stored as "x/y".
    rel = full.size() > 3 && full[1] == L':' ? full.substr(3) : full;
  }
  for (auto& c : rel)
    if (c == L'\\') c = L'/';
  while (!rel.empty() && rel[0] == L'/') rel.erase(0, 1);
  return rel;
}

void Adder::AddCandidate(Candidate c) {
  // The archive being written is never added to itself.
  if (!c.Path.empty() && FoldKey(c.Path) == FoldKey(archive_)) return;
  if (c.Stored.empty() || c.Stored == L"/") return;
  if (!c.IsDir) {
    std::wstring changed = c.Stored;
    // The host may rename files but not folders; its name is taken only when non-empty and gets
    // "/" separators.
    if (host_.SetAddName(c.Path.empty() ? c.Stored : c.Path, changed) && !changed.empty()) {
      for (auto& ch : changed)
        if (ch == L'\\') ch = L'/';
      c.Stored = changed;
    }
  }
  const std::wstring key = FoldKey(c.Stored);
  // The first candidate with a given folded name wins. A later folder is dropped silently, while a
  // later file is reported to the host, which ends the run if Skipped returns true.
  if (foundKeys_.count(key)) {
    if (c.IsDir) return;
    if (host_.Skipped(c.Path.empty() ? c.Stored : c.Path, zsDupName, zeDuplicateName))
      throw ZEError{zeDuplicateName, L"Duplicate name " + c.Stored};
    return;
  }
  foundKeys_[key] = found_.size();
  found_.push_back(std::move(c));
}

void Adder::Walk(const std::wstring& folder, const std::wstring& pattern, bool isTop) {
  host_.CheckCancel();
  const bool recurse = (opts_ & AddRecurse) != 0;
  // Folder entries are made only when empty folders are kept and folder names are stored at all.
  const bool emptyDirs = !(opts_ & AddNoEmptyDirs) && !(opts_ & AddNoDirNames);
  std::vector<ZEFound> items = ListFolder(folder, L"*");
  // Sorting by folded name gives the same entry order on every run.
  std::sort(items.begin(), items.end(), [](const ZEFound& a, const ZEFound& b) { return FoldKey(a.Name) < FoldKey(b.Name); });
  // The top folder of a wildcard spec is not recorded, so a move never removes the folder the
  // pattern pointed into; CollectSpec records a plainly named folder itself.
  if (!isTop) walkedFolders_.push_back(folder);
  for (const auto& f : items) {
    if (!Wanted(f)) continue;
    const std::wstring full = WithSlash(folder) + f.Name;
    if (f.IsDir) {
      if (!recurse) continue;
      // An excluded folder gets no entry of its own but is still walked below.
      if (emptyDirs && !Excluded(full, StoredName(full))) {
        Candidate c;
        c.Path = full;
        c.Stored = StoredName(full) + L"/";
        c.IsDir = true;
        c.DosTime = f.DosTime;
        c.Times = f.Times;
        c.Attributes = f.Attributes;
        AddCandidate(c);
      }
      // The pattern applies only to file names, so "*.txt" with recursion picks text files in
      // every subfolder.
      Walk(full, pattern, false);
      continue;
    }
    if (!WildMatch(pattern, f.Name)) continue;
    Candidate c;
    c.Path = full;
    c.Stored = StoredName(full);
    if (Excluded(full, c.Stored)) continue;
    c.Size = f.Size;
    c.DosTime = f.DosTime;
    c.Times = f.Times;
    c.Attributes = f.Attributes;
    AddCandidate(c);
  }
}

void Adder::CollectSpec(const std::wstring& spec) {
  std::int32_t pipe = -1;
  std::wstring pipeName;
  if (IsPipeSpec(spec, pipe, pipeName)) {
    Candidate c;
    c.Pipe = pipe;
    c.Stored = pipeName;
    for (auto& ch : c.Stored)
      if (ch == L'\\') ch = L'/';
    std::int64_t size = 0;
    // The host reports size, time and attributes; an unknown stream is either skipped or, if
    // Skipped returns true, fatal.
    if (!host_.StreamIdentify(pipe, size, c.DosTime, c.Attributes)) {
      if (host_.Skipped(spec, zsNotFound, zeNotFound)) throw ZEError{zeNotFound, L"Stream not found: " + spec};
      return;
    }
    // A negative size counts as zero, which also makes Prepare store the stream rather than
    // deflate it.
    c.Size = std::uint64_t(size < 0 ? 0 : size);
    if (!c.DosTime) c.DosTime = NowDos();
    AddCandidate(c);
    return;
  }
  std::wstring path = spec;
  // A drive letter, a leading backslash or a leading slash marks an absolute spec; anything else
  // is taken under base_.
  const bool absolute = (path.size() > 1 && path[1] == L':') || (!path.empty() && (path[0] == L'\\' || path[0] == L'/'));
  const std::wstring full = FullPath(absolute ? path : base_ + path);
  const std::wstring last = NameOf(full);
  if (HasWildcards(last)) {
    const std::wstring folder = FolderOf(full);
    // Wildcards are allowed only in the last part, and the folder before it must exist.
    if (HasWildcards(folder) || !FolderExists(folder)) {
      if (host_.Skipped(spec, zsNotFound, zeNotFound)) throw ZEError{zeNotFound, L"Not found: " + spec};
      return;
    }
    Walk(folder, last, true);
    return;
  }
  ZEFound f;
  if (!StatPath(full, f)) {
    if (host_.Skipped(spec, zsNotFound, zeNotFound)) throw ZEError{zeNotFound, L"Not found: " + spec};
    return;
  }
  if (f.IsDir) {
    // The root folder itself (a spec of ".") has no name of its own in the archive.
    const bool isRoot = FoldKey(WithSlash(full)) == FoldKey(base_);
    if (!isRoot && !(opts_ & AddNoEmptyDirs) && !(opts_ & AddNoDirNames)) {
      Candidate c;
      c.Path = full;
      c.Stored = StoredName(full) + L"/";
      c.IsDir = true;
      c.DosTime = f.DosTime;
      c.Times = f.Times;
      c.Attributes = f.Attributes;
      AddCandidate(c);
    }
    // Recorded here because Walk does not record its top folder.
    walkedFolders_.push_back(full);
    Walk(full, L"*", true);
    return;
  }
  Candidate c;
  c.Path = full;
  c.Stored = StoredName(full);
  c.Size = f.Size;
  c.DosTime = f.DosTime;
  c.Times = f.Times;
  c.Attributes = f.Attributes;
  // Only files named directly are checked against the excludes here; walked items are checked in
  // Walk.
  if (!Excluded(full, c.Stored)) AddCandidate(c);
}

void Adder::Collect() {
  std::int32_t count = 0;
  std::vector<std::wstring> specs;
  for (std::int32_t i = 0;; ++i) {
    const std::wstring s = host_.AskString(skIncludeSpec, i, &count);
    if (i >= count) break;
    if (!s.empty()) specs.push_back(s);
  }
  if (specs.empty()) {
    // Freshen and update can work without specs: they then look at every file under the root.
    if (!(opts_ & (AddFreshen | AddUpdate))) throw ZEError{zeNothingToDo, L"No files to add"};
    specs.push_back(L"*.*");
  }
  for (const auto& s : specs) CollectSpec(s);
}

void Adder::OpenOld() {
  ZEFound f;
  // No archive, or a folder with that name, means a new archive; hasOld_ stays false.
  if (!StatPath(archive_, f) || f.IsDir) return;
  if (f.Size == 0) return;  // an empty file, such as a fresh temporary name, is a new archive
  if (!old_.OpenRead(archive_)) throw ZEError{zeOpenZip, L"Cannot open " + archive_};
  const std::uint64_t size = old_.Size();
  // Reads the central directory through random-access reads of the old file into oldDir_.
  const int err = ReadDirectory([this](std::uint64_t off, void* buf, std::size_t n) { return old_.ReadAt(off, buf, n); },
                                size, oldDir_);
  if (err) throw ZEError{err, archive_};
  hasOld_ = true;
}

ZEEntry Adder::CopyOld(const ZEEntry& e) {
  auto readAt = [this](std::uint64_t off, void* buf, std::size_t n) { return old_.ReadAt(off, buf, n); };
  const std::uint64_t headerLen = LocalHeaderLength(readAt, e);
  // A zero length means the local header could not be read or does not match.
  if (!headerLen) throw ZEError{zeBadZip, L"Damaged local header: " + Widen(e.Name, kCpUtf8)};
  std::uint64_t length = headerLen + e.CSize;
  if (e.Flags & kFlagDescriptor) {
    unsigned char d[4];
    // The descriptor after the data holds the CRC and two sizes: 12 bytes with 32-bit sizes, or 20
    // with 64-bit ones, optionally preceded by a 4-byte signature, which is probed here.
    const bool zip64 = e.CSize >= kMax32 || e.USize >= kMax32;
    const bool signed4 = old_.ReadAt(e.Offset + length, d, 4) && Get32(d) == kDescriptorSig;
    length += (signed4 ? 4 : 0) + (zip64 ? 20 : 12);
  }
  ZEEntry copy = e;
  // Only the offset changes; the bytes are copied unchanged, including any encryption and
  // descriptor.
  copy.Offset = out_.Position();
  old_.Seek(e.Offset);
  while (length) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(length, inBuf_.size()));
    if (old_.Read(inBuf_.data(), n) != n) throw ZEError{zeUnexpectedEnd, archive_};
    out_.Write(inBuf_.data(), n);
    length -= n;
  }
  return copy;
}

void Adder::WriteData(const Candidate& c, ZEEntry& e, int level, bool encrypt) {
  ZEFile in;
  void* stream = nullptr;
  if (c.Pipe >= 0) {
    stream = host_.StreamOpen(c.Pipe);
    std::int64_t pos = 0;
    // The stream is rewound first, so a stream can be read from its start.
    if (!stream || !host_.StreamSeek(stream, 0, 0, pos)) throw ZEError{zeRead, L"Cannot open stream " + c.Stored};
  } else if (!c.IsDir && !in.OpenRead(c.Path)) {
    throw ZEError{zeNoPermission, c.Path};
  }
  std::unique_ptr<ZECrypt> crypt;
  if (encrypt) {
    crypt = std::make_unique<ZECrypt>(password_);
    unsigned char random[11];
    RandomBytes(random, sizeof random);
    // The 12-byte encryption header goes first and counts in the compressed size; its check byte
    // is the high byte of the DOS time, which suits the descriptor-flagged entries Prepare makes.
    out_.Write(crypt->MakeHeader(static_cast<unsigned char>(e.DosTime >> 8), random));
    e.CSize = 12;
  }
  const bool deflating = e.Method == 8;
  // Every compressed or stored byte passes through here: it is encrypted when needed, written and
  // counted in CSize.
  auto emit = [&](char* data, std::size_t n) {
    if (!n) return;
    if (crypt) crypt->Encrypt(reinterpret_cast<unsigned char*>(data), n);
    out_.Write(data, n);
    e.CSize += n;
  };
  std::uint32_t crc = crc32(0, nullptr, 0);
  // Only files larger than kWholeFileMax reach the block path, and only while the pool exists,
  // that is, during WriteEntries.
  if (deflating && !stream && pool_ && c.Size > kWholeFileMax) {
    DeflateBlocks(in, level, emit, crc, e.USize);
    e.CRC = crc;
    return;
  }
  z_stream z{};
  // Negative window bits give raw deflate with no zlib wrapper, as zip entries need.
  if (deflating && deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK)
    throw ZEError{zeNoMemory, L"deflate"};
  // Frees the deflate state on every exit, including exceptions from reads, writes or cancel.
  struct ZGuard {
    z_stream* z;
    bool on;
    ~ZGuard() {
      if (on) deflateEnd(z);
    }
  } guard{&z, deflating};
  bool done = c.IsDir;
  while (!done) {
    host_.CheckCancel();
    std::size_t got = 0;
    if (stream) {
      const std::int32_t r = host_.StreamRead(stream, inBuf_.data(), std::int32_t(inBuf_.size()));
      got = std::size_t(r);
    } else {
      got = in.Read(inBuf_.data(), inBuf_.size());
    }
    // A short read marks the end. A file of exactly 1 MiB first reads a full buffer, then 0 bytes,
    // and that empty read carries Z_FINISH.
    done = got < inBuf_.size();
    crc = crc32(crc, reinterpret_cast<Bytef*>(inBuf_.data()), uInt(got));
    e.USize += got;
    if (deflating) {
      z.next_in = reinterpret_cast<Bytef*>(inBuf_.data());
      z.avail_in = uInt(got);
      const int flush = done ? Z_FINISH : Z_NO_FLUSH;
      int r;
      do {
        z.next_out = reinterpret_cast<Bytef*>(outBuf_.data());
        z.avail_out = uInt(outBuf_.size());
        r = deflate(&z, flush);
        if (r == Z_STREAM_ERROR) throw ZEError{zeFatal, L"deflate"};
        emit(outBuf_.data(), outBuf_.size() - z.avail_out);
      } while (flush == Z_FINISH ? r != Z_STREAM_END : z.avail_out == 0);
    } else {
      emit(inBuf_.data(), got);
    }
    if (got) host_.Progress(std::int64_t(got));
  }
  // The stream is closed only on success; an exception leaves it to the caller.
  if (stream) host_.StreamClose(c.Pipe, stream);
  e.CRC = crc;
}

template <class Job>
std::size_t Adder::Pack(Job& job) {
  // The job is captured by reference, so it must stay alive and unmoved until the ticket is waited
  // for.
  return pool_->Submit([&job, packers = packers_](unsigned worker) {
    try {
      (*packers)[worker]->Pack(job);
    } catch (...) {
      // Any exception on a worker becomes an error code on the job, which the writer turns into a
      // thrown error or a skip.
      job.Error = zeNoMemory;
    }
  });
}

// A large file is deflated in pieces on all the workers at once, a few pieces per worker ahead,
// and written in order as one stream.
template <class Emit>
void Adder::DeflateBlocks(ZEFile& in, int level, Emit& emit, std::uint32_t& crc, std::uint64_t& size) {
  constexpr std::size_t kDictionary = 32 << 10;
  struct Slot {
    ZEBlockJob Job;
    std::size_t Ticket = SIZE_MAX;
  };
  // Two slots per worker keep each worker busy while earlier pieces are written. With 4 threads
  // there are 8 slots, and reading the 9th piece first waits for the 1st to be written.
  std::vector<Slot> slots(2 * pool_->Threads());
  // Pieces still on the workers are waited for before their buffers go, even on an error.
  struct Drain {
    ZEPool& pool;
    std::vector<Slot>& slots;
    ~Drain() {
      for (auto& s : slots)
        if (s.Ticket != SIZE_MAX) pool.Wait(s.Ticket);
    }
  } drain{*pool_, slots};
  std::size_t queued = 0, written = 0;
  auto writeNext = [&] {
    // Slots are written in queue order, so the output is one continuous deflate stream whatever
    // order the workers finish in.
    Slot& s = slots[written++ % slots.size()];
    pool_->Wait(s.Ticket);
    s.Ticket = SIZE_MAX;
    if (s.Job.Error) throw ZEError{s.Job.Error, L"deflate"};
    emit(s.Job.Out.data(), s.Job.Out.size());
    // The primer bytes were counted with the previous piece, so only new bytes count as progress.
    const std::size_t got = s.Job.In.size() - s.Job.Primer;
    if (got) host_.Progress(std::int64_t(got));
  };
  std::string tail;
  for (bool last = false; !last;) {
    host_.CheckCancel();
    if (queued - written == slots.size()) writeNext();
    ZEBlockJob& job = slots[queued % slots.size()].Job;
    // Each piece starts with the last 32 KiB of input before it, given to the worker as history
    // through Primer, so matches can reach across piece boundaries.
    job.In.assign(tail);
    job.Primer = tail.size();
    job.In.resize(job.Primer + kChunk);
    const std::size_t got = in.Read(job.In.data() + job.Primer, kChunk);
    job.In.resize(job.Primer + got);
    // As in WriteData, a short read is the last piece; a file that is an exact multiple of kChunk
    // ends with a piece that has no new bytes.
    last = got < kChunk;
    // The CRC and size cover only new bytes, never the primer.
    crc = crc32(crc, reinterpret_cast<const Bytef*>(job.In.data()) + job.Primer, uInt(got));
    size += got;
    tail.assign(job.In, job.In.size() - std::min(job.In.size(), kDictionary));
    job.Level = level;
    job.Last = last;
    job.Error = 0;
    slots[queued++ % slots.size()].Ticket = Pack(job);
  }
  while (written < queued) writeNext();
}

void Adder::Prepare(const Candidate& c, ZEEntry& e, int& level) {
  e = ZEEntry{};
  // MadeBy 45 and the Needed values below follow the zip version-needed convention: 10 for stored,
  // 20 for deflate or folders, 45 for zip64.
  e.MadeBy = 45;  // FAT host: the external attributes are DOS attributes
  e.DosTime = c.DosTime ? c.DosTime : NowDos();
  e.ExtAttr = c.IsDir ? kAttrDirectory | (c.Attributes & 0x27) : (c.Attributes & 0x27);
  EncodeEntryName(c.Stored, cmd_.Encoding, e);
  if (e.Flags & kFlagUTF8) {
    // Unzip tools turn FAT-host names from the OEM page even when flagged UTF-8; a Unix host with
    // its permission bits beside the DOS attributes keeps such names as they are.
    const std::uint32_t mode = c.IsDir ? 040755 : (c.Attributes & kAttrReadOnly) ? 0100444 : 0100644;
    e.MadeBy = (3 << 8) | 45;
    e.ExtAttr |= mode << 16;
  }
  const std::wstring shown = c.Path.empty() ? c.Stored : c.Path;
  std::string comment;
  if (host_.FileComment(shown, comment)) e.Comment = comment.substr(0, 0xFFFF);
  // The command level is clamped to 0 to 9 (for example, 12 becomes 9 and -1 becomes 0) before the
  // host may change it per file.
  level = cmd_.CompLevel < 0 ? 0 : cmd_.CompLevel > 9 ? 9 : cmd_.CompLevel;
  std::string extra;
  host_.CompLevelAndExtra(shown, level, extra);
  // The host's extra field loses any tag 1 block, since zip64 data is written by the entry
  // builders.
  e.Extra = RemoveExtra(extra, 1);
  // The full times beside the DOS time, which keeps only even seconds.
  if ((opts_ & AddNTFS) && c.Times.Modified) e.Extra = RemoveExtra(e.Extra, kTagNTFS) + BuildNtfsExtra(c.Times);
  // Folders, level 0, store suffixes and empty files are stored; everything else is deflated.
  e.Method = (c.IsDir || level == 0 || IsStoreSuffix(suffixes_, c.Stored) || c.Size == 0) ? 0 : 8;
  e.Needed = e.Method == 8 ? 20 : (c.IsDir ? 20 : 10);
  // Encrypted files always get a data descriptor.
  if ((opts_ & AddEncrypt) && !c.IsDir) e.Flags |= kFlagEncrypted | kFlagDescriptor;
}

bool Adder::Unreadable(const Candidate& c, int code) {
  const int type = code == zeNoPermission ? zsNoOpen : zsReadError;
  // The host decides: Skipped returning true ends the run with the error, otherwise the item is
  // left out and false is returned.
  if (host_.Skipped(c.Path, type, code)) throw ZEError{code, c.Path};
  return false;
}

bool Adder::WriteStreamed(const Candidate& c, ZEEntry& e, int level) {
  if (c.Pipe < 0 && !c.IsDir) {
    // Opening the file first lets an unreadable file be skipped before its header is written.
    ZEFile probe;
    if (!probe.OpenRead(c.Path)) return Unreadable(c, zeNoPermission);
  }
  const bool encrypt = (e.Flags & kFlagEncrypted) != 0;
  host_.NewItem(c.Stored, c.IsDir ? 0 : std::int64_t(c.Size));
  // Whether the local header needs zip64 is fixed from the listed size before any data is written.
  const bool zip64Local = !c.IsDir && NeedsZip64Local(c.Size);
  if (zip64Local) e.Needed = 45;
  e.Offset = out_.Position();
  out_.Write(BuildLocalHeader(e, zip64Local));
  const std::uint64_t dataStart = out_.Position();
  WriteData(c, e, level, encrypt);
  // Data that deflate could not shrink is written again stored, as zip tools do.
  if (e.Method == 8 && e.CSize > e.USize + (encrypt ? 12 : 0) && c.Pipe < 0) {
    out_.Seek(dataStart);
    e.Method = 0;
    e.Needed = zip64Local ? 45 : 10;
    e.CSize = 0;
    e.USize = 0;
    WriteData(c, e, 0, encrypt);
    out_.Truncate();
  }
  // The header goes again with the final method and, without a descriptor, the sizes and CRC.
  if (e.Flags & kFlagDescriptor) out_.Write(BuildDescriptor(e, zip64Local));
  const std::uint64_t end = out_.Position();
  out_.Seek(e.Offset);
  out_.Write(BuildLocalHeader(e, zip64Local));
  out_.Seek(end);
  if (e.DosTime > newest_) newest_ = e.DosTime;
  host_.EndItem();
  return true;
}

bool Adder::WriteBuffered(const Candidate& c, ZEEntry& e, const ZEPackJob& job) {
  // A pack job error, such as an unopenable file, is treated like an unreadable file.
  if (job.Error) return Unreadable(c, job.Error);
  host_.NewItem(c.Stored, std::int64_t(c.Size));
  // The worker may have stored the data instead of deflating, so method and version come from the
  // job.
  e.Method = job.Deflated ? 8 : 0;
  e.Needed = job.Deflated ? 20 : 10;
  e.CRC = job.CRC;
  e.USize = job.USize;
  e.CSize = job.Data.size();
  e.Offset = out_.Position();
  // Sizes and CRC are known here, so the local header is written once; files this small never need
  // zip64.
  out_.Write(BuildLocalHeader(e, false));
  out_.Write(job.Data);
  if (e.Flags & kFlagDescriptor) out_.Write(BuildDescriptor(e, false));
  if (e.DosTime > newest_) newest_ = e.DosTime;
  if (job.USize) host_.Progress(std::int64_t(job.USize));
  host_.EndItem();
  return true;
}

void Adder::Finish(const std::vector<const Candidate*>& written) {
  const bool allowUndo = (opts_ & AddAllowUndo) != 0;
  // Clears the archive bit on each written file so a later archive-only add skips it until it
  // changes.
  if (opts_ & AddResetArchive)
    for (const auto* c : written)
      if (!c->IsDir && c->Pipe < 0) {
        const std::uint32_t a = GetAttributes(c->Path);
        if (a != kAttrInvalid) SetAttributes(c->Path, a & ~kAttrArchive);
      }
  // Deletion happens only after the new archive has replaced the old one.
  if (!(opts_ & AddMove)) return;
  for (const auto* c : written) {
    if (c->IsDir || c->Pipe >= 0) continue;
    if (!DeletePath(c->Path, allowUndo)) host_.Message(zeDeleteFailed | zeWithPrefix, c->Path);
  }
  // Folders emptied by the move go too, deepest first; folders still holding files stay.
  std::vector<std::wstring> folders = walkedFolders_;
  for (const auto* c : written)
    if (c->IsDir) folders.push_back(c->Path);
  // Longer paths first, so children are removed before their parents; RemoveFolder is expected to
  // leave folders that still hold anything.
  std::sort(folders.begin(), folders.end(), [](const std::wstring& a, const std::wstring& b) { return a.size() > b.size(); });
  folders.erase(std::unique(folders.begin(), folders.end()), folders.end());
  for (const auto& f : folders)
    if (FoldKey(WithSlash(f)) != FoldKey(base_)) RemoveFolder(f);
}

// Decides, per candidate, whether it goes in: freshen and update look at the old entry's time.
Adder::Choice Adder::Choose() const {
  Choice choice;
  for (std::size_t i = 0; i < oldDir_.Entries.size(); ++i)
    choice.OldKeys[FoldKey(DecodeEntryName(oldDir_.Entries[i], EncAuto))] = i;
  // Update overrides freshen. Freshen replaces only newer files and adds none; update also adds
  // new files.
  const bool freshen = (opts_ & AddFreshen) && !(opts_ & AddUpdate);
  const bool update = (opts_ & AddUpdate) != 0;
  choice.Replacing.assign(oldDir_.Entries.size(), nullptr);
  for (const auto& c : found_) {
    const auto it = choice.OldKeys.find(FoldKey(c.Stored));
    if (it != choice.OldKeys.end()) {
      const ZEEntry& old = oldDir_.Entries[it->second];
      // Equal times count as not newer, so re-adding an unchanged file is skipped.
      if ((freshen || update) && c.DosTime <= old.DosTime) continue;
      choice.Replacing[it->second] = &c;
    } else {
      if (freshen) continue;
      choice.Adding.push_back(&c);
    }
    choice.TotalSize += std::int64_t(c.Size);
  }
  choice.Work = std::int32_t(choice.Adding.size());
  for (const auto* r : choice.Replacing)
    if (r) ++choice.Work;
  return choice;
}

// Bytes in front of the first old entry (a self-extractor stub) stay in front.
void Adder::CopyPrefix() {
  // Nothing to copy for a new archive or an archive starting with its first entry.
  if (!hasOld_ || !oldDir_.Prefix) return;
  std::uint64_t left = oldDir_.Prefix;
  old_.Seek(0);
  while (left) {
    const std::size_t n = std::size_t(std::min<std::uint64_t>(left, inBuf_.size()));
    if (old_.Read(inBuf_.data(), n) != n) throw ZEError{zeUnexpectedEnd, archive_};
    out_.Write(inBuf_.data(), n);
    left -= n;
  }
}

// The order of the new archive: old entries stay where they were (replaced in place), new ones
// follow. The caller's questions on each new entry come first.
std::vector<Adder::Step> Adder::Plan(const Choice& choice) {
  std::vector<Step> plan;
  for (std::size_t i = 0; i < oldDir_.Entries.size(); ++i) {
    Step st;
    if (choice.Replacing[i])
      st.New = choice.Replacing[i];
    else
      st.Old = &oldDir_.Entries[i];
    plan.push_back(std::move(st));
  }
  for (const auto* c : choice.Adding) {
    Step st;
    st.New = c;
    plan.push_back(std::move(st));
  }
  for (auto& st : plan)
    if (st.New) Prepare(*st.New, st.Entry, st.Level);
  return plan;
}

// Writes the entries in the plan's order; small files are read and compressed ahead on worker
// threads meanwhile. Gives the entries written, and in written the candidates that went in.
std::vector<ZEEntry> Adder::WriteEntries(std::vector<Step>& plan, const Choice& choice,
                                         std::vector<const Candidate*>& written) {
  std::vector<std::unique_ptr<ZEPackContext>> contexts(ZEPool::DefaultThreads());
  for (auto& c : contexts) c = std::make_unique<ZEPackContext>();
  ZEPool pool(unsigned(contexts.size()));
  pool_ = &pool;
  packers_ = &contexts;
  // Up to 96 MiB of small files, and at most 1024 steps ahead, are queued before they are needed.
  constexpr std::uint64_t kAheadBytes = 96u << 20;
  std::size_t next = 0;
  std::uint64_t ahead = 0;
  auto buffered = [&](const Step& st) {
    // Only plain files of kWholeFileMax or less are packed on the pool; folders, streams and
    // larger files go through WriteStreamed.
    return st.New && !st.New->IsDir && st.New->Pipe < 0 && st.New->Size <= kWholeFileMax;
  };
  std::vector<ZEEntry> entries;
  for (std::size_t i = 0; i < plan.size(); ++i) {
    host_.CheckCancel();
    // The current step is always queued if buffered; later ones only while the byte budget lasts.
    for (; next < plan.size() && (next <= i || (ahead < kAheadBytes && next < i + 1024)); ++next) {
      Step& st = plan[next];
      if (!buffered(st)) continue;
      ZEPackJob& job = st.Job;
      job.Path = st.New->Path;
      job.Level = st.Level;
      job.Deflate = st.Entry.Method == 8;
      job.Encrypt = (st.Entry.Flags & kFlagEncrypted) != 0;
      job.Password = password_;
      job.CheckByte = static_cast<unsigned char>(st.Entry.DosTime >> 8);
      // Each job gets its own random bytes for the encryption header.
      if (job.Encrypt) RandomBytes(job.Random, sizeof job.Random);
      st.Ticket = Pack(job);
      ahead += st.New->Size;
    }
    Step& st = plan[i];
    if (st.Old) {
      entries.push_back(CopyOld(*st.Old));
      continue;
    }
    bool done;
    if (st.Ticket != SIZE_MAX) {
      pool_->Wait(st.Ticket);
      done = WriteBuffered(*st.New, st.Entry, st.Job);
      // Releases the compressed data of this step so memory stays near the look-ahead budget.
      st.Job = ZEPackJob{};
      ahead -= st.New->Size;
    } else {
      done = WriteStreamed(*st.New, st.Entry, st.Level);
    }
    if (done) {
      entries.push_back(st.Entry);
      written.push_back(st.New);
    } else if (const auto it = choice.OldKeys.find(FoldKey(st.New->Stored)); it != choice.OldKeys.end()) {
      entries.push_back(CopyOld(oldDir_.Entries[it->second]));  // an unreadable replacement keeps the old entry
    }
  }
  // The pool is local to this call, so the pointers are cleared before it is destroyed.
  pool_ = nullptr;
  packers_ = nullptr;
  return entries;
}

// The central directory and the end records after the entries.
void Adder::WriteDirectory(const std::vector<ZEEntry>& entries) {
  const std::uint64_t cdOffset = out_.Position();
  std::string cd;
  for (const auto& e : entries) {
    cd += BuildCentralHeader(e);
    // The directory is written in pieces of about 1 MiB rather than built whole in memory.
    if (cd.size() > kChunk) {
      out_.Write(cd);
      cd.clear();
    }
  }
  out_.Write(cd);
  const std::uint64_t cdSize = out_.Position() - cdOffset;
  // An empty comment_ keeps the old archive's comment.
  out_.Write(BuildEnd(entries.size(), cdSize, cdOffset, comment_.empty() ? oldDir_.Comment : comment_));
}

std::int32_t Adder::Run() {
  // The buffers must be sized before any copying or writing uses them.
  inBuf_.resize(kChunk);
  outBuf_.resize(kChunk);
  ReadSettings();
  OpenOld();
  Collect();
  const Choice choice = Choose();
  // With nothing to write, an existing archive is left untouched; without one, the run is an
  // error.
  if (choice.Work == 0) {
    if (!hasOld_) throw ZEError{zeNothingToDo, L"Nothing to add to " + archive_};
    host_.Trace(L"Nothing to do");
    return 0;
  }

  // The new archive is written beside the old one and takes its place only when complete.
  const std::wstring tempFolder = tempDir_.empty() ? FolderOf(archive_) : tempDir_;
  if (!FolderExists(tempFolder)) throw ZEError{zeCreate, L"No folder for " + archive_};
  // Leftover files with the same prefix from earlier runs are cleared from the temporary folder
  // before a new name is made.
  RemoveStaleTempFiles(tempFolder, L"zke");
  const std::wstring temp = MakeTempFile(tempFolder, L"zke");
  if (temp.empty()) throw ZEError{zeTempFile, tempFolder};
  // On any exception the temporary file is closed and deleted; keep is set only after it has
  // replaced the archive.
  struct TempGuard {
    ZEFile& out;
    std::wstring path;
    bool keep = false;
    ~TempGuard() {
      out.Close();
      if (!keep) DeletePath(path, false);
    }
  } guard{out_, temp};
  if (!out_.Create(temp)) throw ZEError{zeTempFile, temp};

  host_.TotalCount(choice.Work);
  host_.TotalSize(choice.TotalSize);
  CopyPrefix();
  std::vector<Step> plan = Plan(choice);
  std::vector<const Candidate*> written;
  const std::vector<ZEEntry> entries = WriteEntries(plan, choice, written);
  host_.CheckCancel();
  WriteDirectory(entries);
  if (opts_ & AddZipTime) out_.SetDosTime(newest_);
  out_.Close();
  // The old archive must be closed before it can be replaced.
  old_.Close();
  if (!MoveReplace(temp, archive_)) throw ZEError{zeWrite, L"Cannot replace " + archive_};
  guard.keep = true;
  Finish(written);
  // Returns the number of entries written in this run, not counting old entries kept.
  return std::int32_t(written.size());
}

}  // namespace

std::int32_t RunAdd(ZEHost& host) {
  Adder a(host);
  return a.Run();
}

std::int32_t RunMemDeflate(ZEHost& host) {
  const TZKExecRecord& cmd = host.Command();
  auto* d = static_cast<TZKMemStreamDescriptor*>(cmd.MemDescriptor);
  // Both source and destination streams must be given.
  if (!d->Source || !d->Destination) throw ZEError{zeBadOptions, L"No stream"};
  std::int64_t size = d->Size, pos = 0;
  if (size < 0) {
    // A negative size means unknown: seeking to the end reports the length, then the stream is
    // rewound.
    if (!host.StreamSeek(d->Source, 0, 2, size)) throw ZEError{zeSeek, L"Source stream"};
  }
  if (!host.StreamSeek(d->Source, 0, 0, pos)) throw ZEError{zeSeek, L"Source stream"};
  std::string data(std::size_t(size), '\0');
  if (size && host.StreamRead(d->Source, data.data(), std::int32_t(size)) != size) throw ZEError{zeRead, L"Source stream"};
  const std::uint32_t crc = crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
  std::string packed = data;
  int method = 0;
  if (d->Method == 8) {
    z_stream z{};
    // Levels outside 1 to 9 become 9, unlike Adder, where 0 means store.
    const int level = cmd.CompLevel < 1 || cmd.CompLevel > 9 ? 9 : cmd.CompLevel;
    if (deflateInit2(&z, level, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) throw ZEError{zeNoMemory, L""};
    // deflateBound makes the buffer large enough for one Z_FINISH call to produce the whole
    // output.
    std::string out(deflateBound(&z, uLong(data.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    const int r = deflate(&z, Z_FINISH);
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    if (r != Z_STREAM_END) throw ZEError{zeFatal, L"deflate"};
    packed = out;
    method = 8;
  }
  if (cmd.Options & AddEncrypt) {
    const std::string password = Narrow(host.AskString(skPassword), kCpAnsi);
    if (password.empty()) throw ZEError{zePasswordCancelled, L""};
    ZECrypt crypt(password);
    unsigned char random[11];
    RandomBytes(random, sizeof random);
    // The check byte is the high byte of the CRC, since this data has no data descriptor.
    std::string head = crypt.MakeHeader(static_cast<unsigned char>(crc >> 24), random);
    crypt.Encrypt(reinterpret_cast<unsigned char*>(packed.data()), packed.size());
    packed = head + packed;
  }
  if (!packed.empty() && !host.StreamWrite(d->Destination, packed.data(), std::int32_t(packed.size())))
    throw ZEError{zeWrite, L"Destination stream"};
  // The method actually used and the CRC of the uncompressed data are written back to the caller's
  // descriptor.
  d->Method = method;
  d->CRC = crc;
  return 1;
}

}  // namespace ze
