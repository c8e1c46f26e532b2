// Adds a folder tree to an archive at level 9 through the component and the engine library,
// then extracts it again, and prints the seconds of each step:
//   engine_bench TREE ARCHIVE OUTPUT_FOLDER ENGINE_DLL
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "zip/ZKDllOpr.h"
#include "zip/ZipKeeper.h"

namespace {

class NoLister : public TZKListerWork {
public:
  using TZKListerWork::TZKListerWork;
  void Load(const std::wstring&, bool) override {}
  bool DirectoryLoaded() const override { return false; }
  bool ArchiveValid() const override { return true; }
  std::wstring ArchiveComment() const override { return {}; }
  void SetShowFolders(bool) override {}
};

double Seconds() {
  LARGE_INTEGER f, c;
  QueryPerformanceFrequency(&f);
  QueryPerformanceCounter(&c);
  return double(c.QuadPart) / double(f.QuadPart);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fputs("usage: engine_bench TREE ARCHIVE OUTPUT_FOLDER ENGINE_DLL\n", stderr);
    return 2;
  }
  TCustomZipKeeper::MakeListerWorker = [](TCustomZipKeeper& z) { return std::make_unique<NoLister>(z); };
  TZipKeeper zip;
  zip.SetUnattended(true);
  zip.SetDLLDirectory(argv[4]);
  zip.SetDLL_Load(true);  // the library's loading is not what is measured
  zip.SetAddOptions({TZKAddOptsEnum::AddDirNames, TZKAddOptsEnum::AddRecurseDirs});
  zip.SetAddCompLevel(9);
  zip.SetRootDir(argv[1]);
  zip.FSpecArgs() = {L"*.*"};
  zip.SetZipFileName(argv[2]);
  double t = Seconds();
  zip.Add();
  const double add = Seconds() - t;
  if (zip.ErrCode()) {
    std::fwprintf(stderr, L"add failed: %d %ls\n", zip.ErrCode(), zip.ErrMessage().c_str());
    return 1;
  }
  zip.SetExtrOptions({TZKExtrOptsEnum::ExtrDirNames, TZKExtrOptsEnum::ExtrOverWrite});
  zip.FSpecArgs() = {L"*.*"};
  zip.SetExtrBaseDir(argv[3]);
  t = Seconds();
  const int code = zip.Extract();
  const double extract = Seconds() - t;
  if (code) {
    std::fwprintf(stderr, L"extract failed: %d %ls\n", code, zip.ErrMessage().c_str());
    return 1;
  }
  std::printf("add %.2f\nextract %.2f\n", add, extract);
  return 0;
}
