// Lists an archive by setting ZipFileName, a few times, and prints the best time in
// milliseconds; then looks every name up through the name index and prints the time per lookup.
// Usage: listing_bench ARCHIVE [SMALL_ARCHIVE]
//   with SMALL_ARCHIVE the lookups are also timed there, to show they do not grow with the count.
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "zip/ZKLister.h"
#include "zip/ZKZipFile.h"
#include "zip/ZipKeeper.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Best of five loads, in milliseconds; count gets the number of entries listed.
double ListTime(const std::wstring& archive, int& count) {
  double best = 1e30;
  for (int round = 0; round < 5; ++round) {
    TZipKeeper zip;
    zip.SetUnattended(true);
    zip.SetUseDirOnlyEntries(true);
    const auto start = Clock::now();
    zip.SetZipFileName(archive);
    const double ms = Ms(Clock::now() - start);
    auto* lister = dynamic_cast<TZKLister*>(zip.Lister());
    count = lister ? lister->Count() : -1;
    if (zip.ErrCode() != 0) return -1;
    if (ms < best) best = ms;
  }
  return best;
}

// Nanoseconds per name looked up by the index, over every name of the archive.
double LookupTime(const std::wstring& archive) {
  TZipKeeper zip;
  zip.SetUnattended(true);
  TZKZipFile file(zip);
  file.SetFileName(archive);
  if (file.Open(false, false) < 0) return -1;
  std::vector<std::wstring> names;
  for (int i = 0; i < file.Count(); ++i) names.push_back(file.Entry(i)->FileName());
  const auto build = Clock::now();
  file.UseHash(true);
  std::printf("index of %d names made in %.1f ms\n", file.Count(), Ms(Clock::now() - build));
  const auto start = Clock::now();
  int found = 0;
  for (const auto& name : names) {
    int index = -1;
    if (file.FindName(name, index, false)) ++found;
  }
  const double ns = std::chrono::duration<double, std::nano>(Clock::now() - start).count();
  if (found != static_cast<int>(names.size())) return -1;
  return names.empty() ? 0 : ns / static_cast<double>(names.size());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2) {
    std::fputs("usage: listing_bench ARCHIVE [SMALL_ARCHIVE]\n", stderr);
    return 2;
  }
  int count = 0;
  const double ms = ListTime(argv[1], count);
  if (ms < 0) {
    std::fputs("listing failed\n", stderr);
    return 1;
  }
  std::printf("component list: %d entries in %.1f ms\n", count, ms);
  std::printf("lookup: %.0f ns per name among %d\n", LookupTime(argv[1]), count);
  if (argc > 2) {
    int small = 0;
    ListTime(argv[2], small);
    std::printf("lookup: %.0f ns per name among %d\n", LookupTime(argv[2]), small);
  }
  return 0;
}
