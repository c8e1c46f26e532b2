// The zip component from the command line.
//   zkcli list ARCHIVE   one line per entry: name, size, packed size, CRC-32, method, "d" for a
//                        folder; then "entries N"
//   zkcli copy ARCHIVE TARGET [VOLUME_BYTES]
//                        copies every entry into a new archive, in split volumes of at most
//                        VOLUME_BYTES when given
//   zkcli add ARCHIVE [-r] [-D] [-level N] [-password P] [-comment TEXT] [-freshen|-update|-move] SPEC...
//                        adds files under their paths relative to the current folder, hidden
//                        ones included; -r descends into folders, -D leaves folder entries out;
//                        -comment sets the archive comment
//   zkcli extract ARCHIVE DIR [-o] [-password P] [-test] [SPEC...]
//                        extracts the entries (all when no SPEC) into DIR with their folder
//                        names; -o overwrites existing files, -test only checks the entries
// Exit status 0, or the component's error code with its message on standard error.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cwchar>
#include <string>
#include <string_view>
#include <vector>

#include "rtl/CodePages.h"
#include "zip/ZKLister.h"
#include "zip/ZKMsgStr.h"
#include "zip/ZKZipFile.h"
#include "zip/ZipKeeper.h"

namespace {

// A failure never exits with a status a shell reads as success: under Wine only the low byte of
// the code reaches it.
int Fail(const TZipKeeper& zip) {
  const std::string message = WideToUtf8(zip.ErrMessage()) + "\n";
  std::fwrite(message.data(), 1, message.size(), stderr);
  return (zip.ErrCode() & 0xFF) != 0 ? zip.ErrCode() : 1;
}

// Lines go out in large pieces: under Wine every write to standard output is a system call
// through the server.
class TOutput {
public:
  ~TOutput() { Flush(); }
  void Add(std::string_view text) {
    buffer_.append(text);
    if (buffer_.size() >= kPiece) Flush();
  }
  void Flush() {
    std::fwrite(buffer_.data(), 1, buffer_.size(), stdout);
    buffer_.clear();
  }

private:
  static constexpr std::size_t kPiece = 1 << 20;
  std::string buffer_;
};

void AddNumber(std::string& line, char separator, std::uint64_t value, int base = 10, int width = 0) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, value, base).ptr;
  line += separator;
  line.append(static_cast<std::size_t>(std::max<std::ptrdiff_t>(0, width - (end - digits))), '0');
  line.append(digits, end);
}

int List(const std::wstring& archive) {
  TZipKeeper zip;
  zip.SetUnattended(true);
  // Folder entries are listed as the archive holds them.
  zip.SetUseDirOnlyEntries(true);
  zip.SetZipFileName(archive);
  if (zip.ErrCode() != 0) return Fail(zip);
  auto* lister = dynamic_cast<TZKLister*>(zip.Lister());
  if (!lister || !lister->DirectoryLoaded()) return Fail(zip);
  TOutput out;
  std::string line;
  for (int i = 0; i < lister->Count(); ++i) {
    TZKDirEntry& e = lister->DirEntry(i);
    // The line keeps its room from one entry to the next: the name and the numbers go straight
    // into it, with no text in between.
    line.clear();
    AppendInCodePage(line, e.FileName(), kCodePageUtf8);
    AddNumber(line, '\t', static_cast<std::uint64_t>(e.UncompressedSize()));
    AddNumber(line, '\t', static_cast<std::uint64_t>(e.CompressedSize()));
    AddNumber(line, '\t', e.CRC32(), 16, 8);
    AddNumber(line, '\t', e.CompressionMethod());
    if (e.StatusBits() & zst::Folder) line += "\td";
    line += '\n';
    out.Add(line);
  }
  out.Add("entries " + std::to_string(lister->Count()) + "\n");
  return 0;
}

int Copy(const std::wstring& archive, const std::wstring& target, std::int64_t volumeBytes) {
  TZipKeeper zip;
  zip.SetUnattended(true);
  zip.SetZipFileName(archive);
  if (zip.ErrCode() != 0) return Fail(zip);
  auto* lister = dynamic_cast<TZKLister*>(zip.Lister());
  if (!lister || !lister->DirectoryLoaded()) return Fail(zip);
  TZKZipCopy copy(zip);
  copy.SetFileName(target);
  if (volumeBytes > 0) {
    zip.SetMaxVolumeSize(volumeBytes);
    zip.SetMinFreeVolumeSize(0);
    // Parts named as Info-ZIP names them: .z01, .z02, ... and the last one .zip.
    zip.SetSpanOptions(TZKSpanOpts{TZKSpanOptsEnum::spCompatName});
    copy.SetMultiVolume(2);
  } else if (!copy.Create(target)) {
    std::fputs("cannot create the target\n", stderr);
    return 1;
  }
  std::int64_t result;
  try {
    result = copy.WriteCopy(lister->CurrentZip(true, false), true);
  } catch (const EZKException& e) {
    zip.ShowExceptionError(e);
    result = -e.ErrorValue();
  }
  // As the component's own copies do: a failed copy leaves none of its parts.
  if (result < 0) copy.DiscardWritten();
  copy.Close();
  if (result < 0) {
    // The component's own text when it told this failure: it carries the names.
    const std::wstring text = zip.FullErrCode() == -result ? zip.ErrMessage() : LoadText(static_cast<int>(-result));
    const std::string message = WideToUtf8(text) + "\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
    return ZKErrId(static_cast<int>(-result));
  }
  return 0;
}

// The options of add and extract; anything else is a spec. False for an unknown option or a
// missing value.
struct Options {
  bool recurse = false, noFolders = false, overwrite = false, test = false;
  bool freshen = false, update = false, move = false;
  int level = 9;
  std::wstring password, comment;
  std::vector<std::wstring> specs;
  bool Read(int argc, wchar_t** argv, int first) {
    for (int i = first; i < argc; ++i) {
      const std::wstring a = argv[i];
      if (a.size() < 2 || a[0] != L'-') specs.push_back(a);
      else if (a == L"-r") recurse = true;
      else if (a == L"-D") noFolders = true;
      else if (a == L"-o") overwrite = true;
      else if (a == L"-test") test = true;
      else if (a == L"-freshen") freshen = true;
      else if (a == L"-update") update = true;
      else if (a == L"-move") move = true;
      else if (a == L"-level" && i + 1 < argc) level = std::wcstol(argv[++i], nullptr, 10);
      else if (a == L"-password" && i + 1 < argc) password = argv[++i];
      else if (a == L"-comment" && i + 1 < argc) comment = argv[++i];
      else return false;
    }
    return freshen + update + move <= 1 && level >= 0 && level <= 9;
  }
};

int Add(const std::wstring& archive, const Options& o) {
  using A = TZKAddOptsEnum;
  TZipKeeper zip;
  zip.SetUnattended(true);
  TZKAddOpts options{A::AddDirNames, A::AddHiddenFiles};
  if (o.recurse) options.Include(A::AddRecurseDirs);
  if (!o.noFolders) options.Include(A::AddEmptyDirs);
  if (o.freshen) options.Include(A::AddFreshen);
  if (o.update) options.Include(A::AddUpdate);
  if (o.move) options.Include(A::AddMove);
  if (!o.password.empty()) options.Include(A::AddEncrypt);
  zip.SetAddOptions(options);
  zip.SetAddCompLevel(o.level);
  zip.SetPassword(o.password);
  wchar_t here[MAX_PATH * 2];
  const DWORD n = GetCurrentDirectoryW(MAX_PATH * 2, here);
  zip.SetRootDir(std::wstring(here, n < MAX_PATH * 2 ? n : 0));
  // A new archive is no error: the listing of the name is only what Add starts from.
  zip.SetZipFileName(archive);
  if (!o.comment.empty()) zip.SetZipComment(o.comment);
  zip.SetFSpecArgs(o.specs);
  zip.Add();
  return zip.ErrCode() != 0 ? Fail(zip) : 0;
}

int Extract(const std::wstring& archive, const std::wstring& folder, const Options& o) {
  using E = TZKExtrOptsEnum;
  TZipKeeper zip;
  zip.SetUnattended(true);
  zip.SetZipFileName(archive);
  if (zip.ErrCode() != 0) return Fail(zip);
  TZKExtrOpts options{E::ExtrDirNames, E::ExtrForceDirs};
  if (o.overwrite) options.Include(E::ExtrOverWrite);
  if (o.test) options.Include(E::ExtrTest);
  zip.SetExtrOptions(options);
  zip.SetExtrBaseDir(folder);
  zip.SetPassword(o.password);
  zip.SetFSpecArgs(o.specs.empty() ? std::vector<std::wstring>{L"*.*"} : o.specs);
  return zip.Extract() != 0 ? Fail(zip) : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  try {
    if (argc == 3 && std::wstring(argv[1]) == L"list") return List(argv[2]);
    if ((argc == 4 || argc == 5) && std::wstring(argv[1]) == L"copy")
      return Copy(argv[2], argv[3], argc == 5 ? std::wcstoll(argv[4], nullptr, 10) : 0);
    Options o;
    if (argc >= 4 && std::wstring(argv[1]) == L"add" && o.Read(argc, argv, 3) && !o.specs.empty() && !o.test &&
        !o.overwrite)
      return Add(argv[2], o);
    if (argc >= 4 && std::wstring(argv[1]) == L"extract" && o.Read(argc, argv, 4) && !o.recurse && !o.noFolders &&
        !o.freshen && !o.update && !o.move)
      return Extract(argv[2], argv[3], o);
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    return 1;
  }
  std::fputs(
      "usage: zkcli list ARCHIVE\n"
      "       zkcli copy ARCHIVE TARGET [VOLUME_BYTES]\n"
      "       zkcli add ARCHIVE [-r] [-D] [-level N] [-password P] [-freshen|-update|-move] SPEC...\n"
      "       zkcli extract ARCHIVE DIR [-o] [-password P] [-test] [SPEC...]\n",
      stderr);
  return 2;
}
