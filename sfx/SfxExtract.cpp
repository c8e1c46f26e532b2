/*
 * Extracts the entries of an archive, read through TSfxArchive, into the job's target folder.
 * Extract builds a TExtractor whose Run reads the directory, then either lists the entry names or
 * walks the entries in order, filtered by Chosen and reported to Progress. One checks each entry's
 * path and the overwrite rule, then has Write decode the entry into a temporary file beside the
 * target. That file replaces the target only after the whole entry was read, inflated and checked
 * against its size and CRC. The outcome goes into the caller's TSfxResult as counts and "name:
 * reason" lines.
 */
#include "sfx/SfxExtract.h"

#include <windows.h>
#include <zlib.h>

#include "sfx/SfxArchive.h"
#include "sfx/SfxFile.h"
#include "sfx/SfxHeader.h"
#include "zipengine/shared/ZECrypt.h"
#include "zipengine/shared/ZEFormat.h"
#include "zipengine/shared/ZEPaths.h"

namespace sfx {

namespace {

// Converts bytes of code page page to UTF-16 in two calls, the first for the size and the second
// for the text; a failed size call gives an empty string.
std::wstring Widen(const std::string& s, UINT page) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(page, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(n > 0 ? n : 0, L'\0');
  if (n > 0) MultiByteToWideChar(page, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

// Names are UTF-8 when flagged, else in the OEM page unless a UTF-8 path field matches them.
std::wstring EntryName(const ze::ZEEntry& e) {
  if (e.Flags & ze::kFlagUTF8) return Widen(e.Name, CP_UTF8);
  std::string up;
  // The Unicode path extra holds a version byte of 1, the CRC-32 of the stored name, and then the
  // UTF-8 name; it is used only when that CRC matches, so an extra that no longer fits the stored
  // name is ignored.
  if (ze::FindExtra(e.Extra, ze::kTagUPath, up) && up.size() > 5 && up[0] == 1 &&
      ze::Get32(reinterpret_cast<const unsigned char*>(up.data() + 1)) ==
          crc32(0, reinterpret_cast<const Bytef*>(e.Name.data()), static_cast<uInt>(e.Name.size())))
    return Widen(up.substr(5), CP_UTF8);
  return Widen(e.Name, CP_OEMCP);
}

// Backslashes at index 0 and right after a drive colon are skipped, so "C:\a\b\" creates "C:\a"
// and then "C:\a\b"; a failed create is accepted when the path already is a folder.
bool MakeFolders(const std::wstring& path) {
  // path ends with "\"; every folder on the way is made, parents first.
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (path[i] != L'\\' || i == 0 || path[i - 1] == L':') continue;
    const std::wstring folder = path.substr(0, i);
    if (!CreateDirectoryW(folder.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      const DWORD a = GetFileAttributesW(folder.c_str());
      if (a == INVALID_FILE_ATTRIBUTES || !(a & FILE_ATTRIBUTE_DIRECTORY)) return false;
    }
  }
  return true;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

class TExtractor {
 public:
  TExtractor(const TSfxJob& job, TSfxResult& result)
      : job_(job), result_(result), archive_(job.Archive, job.AskDisk) {}

  void Run() {
    ze::ZEDirectory dir;
    if (!archive_.ReadDirectory(dir)) {
      result_.NoArchive = true;
      return;
    }
    if (job_.List) {
      // List mode ends after naming the entries, and nothing is created.
      for (const ze::ZEEntry& e : dir.Entries) job_.List(EntryName(e));
      return;
    }
    base_ = job_.Target;
    // base_ always ends with a backslash, so relative entry paths can be appended directly.
    if (base_.empty() || base_.back() != L'\\') base_ += L'\\';
    if (!MakeFolders(base_)) {
      result_.Failed.push_back(job_.Target + L": the folder cannot be made");
      return;
    }
    const int count = static_cast<int>(dir.Entries.size());
    // Indexes are positions in the directory, the same order in which List reported the names, so
    // Chosen can match an index to a listed row.
    for (int i = 0; i < count && !result_.Stopped; ++i) {
      if (job_.Chosen && !job_.Chosen(i)) continue;
      const ze::ZEEntry& e = dir.Entries[i];
      const std::wstring name = EntryName(e);
      // Progress returning false stops the loop before this entry is touched.
      if (job_.Progress && !job_.Progress(i, count, name)) {
        result_.Stopped = true;
        break;
      }
      One(e, name);
    }
  }

 private:
  void Fail(const std::wstring& name, const wchar_t* why) { result_.Failed.push_back(name + L": " + why); }

  void One(const ze::ZEEntry& e, const std::wstring& name) {
    std::wstring relative;
    // A refused name is counted as failed, and nothing is written for it.
    if (!ze::SafeRelativePath(name, true, relative)) return Fail(name, L"the name leaves the folder or is not valid");
    const std::wstring path = base_ + relative;
    if (relative.empty() || relative.back() == L'\\') {  // "./" is the folder itself
      if (job_.EmptyDirs && !MakeFolders(path)) Fail(name, L"the folder cannot be made");
      return;
    }
    // The entry's parent folders are made first, up to the backslash before the file name.
    if (!MakeFolders(path.substr(0, path.find_last_of(L'\\') + 1))) return Fail(name, L"the folder cannot be made");
    if (Exists(path)) {
      // answer uses AskOverwrite's codes: kOvrAlways gives 0 (replace), kOvrNever and any unknown
      // mode give 1 (keep), and kOvrConfirm asks, or keeps when no asker is set.
      int answer = job_.Overwrite == kOvrAlways ? 0 : 1;
      if (job_.Overwrite == kOvrConfirm) answer = job_.AskOverwrite ? job_.AskOverwrite(path) : 1;
      if (answer == 2) {
        result_.Stopped = true;
        return;
      }
      if (answer != 0) {
        ++result_.Kept;
        return;
      }
    }
    // Only stored (0) and deflated (8) entries are handled; this check comes after the overwrite
    // question.
    if (e.Method != 0 && e.Method != 8) return Fail(name, L"compression method not supported");
    // Written beside the target first, so a failed entry leaves an existing file as it was.
    const std::wstring temp = path + L".sfx~";
    const wchar_t* why = Write(e, name, temp);
    if (why) {
      DeleteFileW(temp.c_str());
      return Fail(name, why);
    }
    // The target's attributes are reset first, so a read-only target does not block the replace.
    SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    if (!MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING)) {
      DeleteFileW(temp.c_str());
      return Fail(name, L"the file cannot be replaced");
    }
    // Only DOS-style hosts store Windows attributes; read-only, hidden and system are kept.
    const unsigned host = e.MadeBy >> 8;
    // Example: ExtAttr 0x21 from host 0 sets read-only and archive; 0x20 alone sets nothing,
    // because none of the low three bits is present.
    if ((host == 0 || host == 10 || host == 11 || host == 14) && (e.ExtAttr & 0x07))
      SetFileAttributesW(path.c_str(), e.ExtAttr & 0x27);
    ++result_.Extracted;
  }

  // Returns null on success or the reason text. The local header's length is read on the entry's
  // disk, and the data starts right after it and spans CSize bytes, possibly across volumes
  // through ReadAt.
  const wchar_t* Write(const ze::ZEEntry& e, const std::wstring& name, const std::wstring& temp) {
    const std::uint64_t header = ze::LocalHeaderLength(
        [&](std::uint64_t off, void* buf, std::size_t n) { return archive_.ReadAt(e.Disk, off, buf, n); }, e);
    if (header == 0) return L"the entry is damaged";
    std::uint64_t at = e.Offset + header, left = e.CSize;
    std::string password;
    ze::ZECrypt* crypt = nullptr;
    // cipher is declared outside the password loop so crypt can point at it; it is rebuilt from
    // each password tried.
    ze::ZECrypt cipher{std::string()};
    if (e.Flags & ze::kFlagEncrypted) {
      // An encrypted entry begins with a 12-byte header, which must fit within CSize.
      if (left < 12) return L"the entry is damaged";
      unsigned char head[12];
      if (!archive_.ReadAt(e.Disk, at, head, 12)) return L"read error";
      // The check byte is the high byte of the CRC, or of the time when sizes follow the data.
      const auto check = static_cast<unsigned char>((e.Flags & ze::kFlagDescriptor) ? e.DosTime >> 8 : e.CRC >> 24);
      bool right = false;
      // Up to three passwords are tried, and an empty answer ends the tries at once. Each check
      // works on a fresh copy, so every password starts from the header's bytes as read.
      for (int tries = 0; tries < 3 && !right; ++tries) {
        const std::wstring given = job_.AskPassword ? job_.AskPassword(name) : std::wstring();
        if (given.empty()) break;
        password = Narrow(given);
        cipher = ze::ZECrypt(password);
        unsigned char copy[12];
        std::copy(head, head + 12, copy);
        right = cipher.CheckHeader(copy, check);
      }
      if (!right) return L"password missing or wrong";
      crypt = &cipher;
      // The data proper starts after the 12-byte header and is 12 bytes shorter.
      at += 12;
      left -= 12;
    }
    TFile out(CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!out.Valid()) return L"the file cannot be made";
    z_stream z{};
    // Window bits of -15 select raw deflate without a zlib header, as ZIP stores it; on failure
    // One removes the already created temp file.
    if (e.Method == 8 && inflateInit2(&z, -15) != Z_OK) return L"out of memory";
    std::vector<unsigned char> in(kBlock), plain(kBlock);
    std::uint32_t crc = 0;
    std::uint64_t written = 0;
    const wchar_t* why = nullptr;
    // Stored data has no stream end to reach, so ended starts true for it.
    bool ended = e.Method != 8;
    while (!why && left > 0) {
      // Progress with index -1 between blocks lets the caller pump messages and stop without
      // naming an entry position.
      if (job_.Progress && !job_.Progress(-1, 0, name)) {
        result_.Stopped = true;
        why = L"stopped";
        break;
      }
      const std::size_t n = left > kBlock ? kBlock : static_cast<std::size_t>(left);
      if (!archive_.ReadAt(e.Disk, at, in.data(), n)) {
        why = L"read error";
        break;
      }
      at += n;
      left -= n;
      if (crypt) crypt->Decrypt(in.data(), n);
      if (e.Method == 0) {
        crc = crc32(crc, in.data(), static_cast<uInt>(n));
        written += n;
        if (!out.Write(in.data(), n)) why = L"write error";
        continue;
      }
      z.next_in = in.data();
      z.avail_in = static_cast<uInt>(n);
      // Each input block is inflated in pieces of the output buffer's size until the block is used
      // up or the stream ends; input after the stream end is ignored.
      while (!why && !ended && z.avail_in > 0) {
        z.next_out = plain.data();
        z.avail_out = static_cast<uInt>(plain.size());
        const int rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) why = L"the data is damaged";
        const std::size_t got = plain.size() - z.avail_out;
        crc = crc32(crc, plain.data(), static_cast<uInt>(got));
        written += got;
        if (got && !out.Write(plain.data(), got)) why = L"write error";
        if (rc == Z_STREAM_END) ended = true;
        // Z_BUF_ERROR with no output means inflate needs more input than this block holds, so the
        // next block is read.
        if (rc == Z_BUF_ERROR && got == 0) break;
      }
    }
    if (e.Method == 8) inflateEnd(&z);
    // The checks run in order: the deflate stream reached its end, the byte count equals USize,
    // and the CRC matches; a cut-off stream fails the first.
    if (!why && (!ended || written != e.USize || crc != e.CRC)) why = L"the data is damaged (CRC or size)";
    if (!why) {
      FILETIME local, utc;
      // The DOS date is the high word of DosTime and the time is the low word; it is local time,
      // converted to UTC before it becomes the write time, and a failed conversion leaves the time
      // as written.
      if (DosDateTimeToFileTime(static_cast<WORD>(e.DosTime >> 16), static_cast<WORD>(e.DosTime), &local) &&
          LocalFileTimeToFileTime(&local, &utc))
        SetFileTime(out.Handle(), nullptr, nullptr, &utc);
    }
    return why;
  }

  // Passwords of old archives are bytes of the ANSI page.
  static std::string Narrow(const std::wstring& w) {
    const int n = WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string s(n > 0 ? n : 0, '\0');
    if (n > 0) WideCharToMultiByte(CP_ACP, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr, nullptr);
    return s;
  }

  const TSfxJob& job_;
  TSfxResult& result_;
  TSfxArchive archive_;
  std::wstring base_;
};

}  // namespace

// TExtractor holds references to job and result, so it lives only for this call.
TSfxResult Extract(const TSfxJob& job) {
  TSfxResult result;
  TExtractor(job, result).Run();
  return result;
}

}  // namespace sfx
