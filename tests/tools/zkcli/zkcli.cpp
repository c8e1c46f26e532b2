// The zip component from the command line.
//   zkcli list ARCHIVE   one line per entry: name, size, packed size, CRC-32, method, "d" for a
//                        folder; then "entries N"
//   zkcli copy ARCHIVE TARGET [VOLUME_BYTES]
//                        copies every entry into a new archive, in split volumes of at most
//                        VOLUME_BYTES when given
// Exit status 0, or the component's error code with its message on standard error.
#include <fcntl.h>
#include <io.h>

#include <cstdio>
#include <cwchar>
#include <string>

#include "rtl/CodePages.h"
#include "zip/ZKLister.h"
#include "zip/ZKMsgStr.h"
#include "zip/ZKZipFile.h"
#include "zip/ZipKeeper.h"

namespace {

void Out(const std::string& text) { std::fwrite(text.data(), 1, text.size(), stdout); }

int Fail(const TZipKeeper& zip) {
  const std::string message = WideToUtf8(zip.ErrMessage()) + "\n";
  std::fwrite(message.data(), 1, message.size(), stderr);
  return zip.ErrCode() != 0 ? zip.ErrCode() : 1;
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
  std::string text;
  for (int i = 0; i < lister->Count(); ++i) {
    TZKDirEntry& e = lister->DirEntry(i);
    char numbers[96];
    std::snprintf(numbers, sizeof numbers, "\t%lld\t%lld\t%08x\t%u", static_cast<long long>(e.UncompressedSize()),
                  static_cast<long long>(e.CompressedSize()), static_cast<unsigned>(e.CRC32()),
                  static_cast<unsigned>(e.CompressionMethod()));
    text += WideToUtf8(e.FileName());
    text += numbers;
    if (e.StatusBits() & zst::Folder) text += "\td";
    text += '\n';
    if (text.size() > 60000) {
      Out(text);
      text.clear();
    }
  }
  text += "entries " + std::to_string(lister->Count()) + "\n";
  Out(text);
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
  const std::int64_t result = copy.WriteCopy(lister->CurrentZip(true, false), true);
  copy.Close();
  if (result < 0) {
    const std::string message = WideToUtf8(LoadText(static_cast<int>(-result))) + "\n";
    std::fwrite(message.data(), 1, message.size(), stderr);
    return ZKErrId(static_cast<int>(-result));
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
  try {
    if (argc == 3 && std::wstring(argv[1]) == L"list") return List(argv[2]);
    if ((argc == 4 || argc == 5) && std::wstring(argv[1]) == L"copy")
      return Copy(argv[2], argv[3], argc == 5 ? std::wcstoll(argv[4], nullptr, 10) : 0);
  } catch (const Exception& e) {
    std::fprintf(stderr, "%s\n", e.Message().c_str());
    return 1;
  }
  std::fputs("usage: zkcli list ARCHIVE | copy ARCHIVE TARGET [VOLUME_BYTES]\n", stderr);
  return 2;
}
