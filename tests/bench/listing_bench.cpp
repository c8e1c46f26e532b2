// Looks every name of each archive given up through the name index and prints the time per
// lookup, in process: with archives of different sizes it shows that lookups do not grow with
// the count. (The listing itself is timed as a whole process by listing_bench.py.)
// Usage: listing_bench ARCHIVE...
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "zip/ZKZipFile.h"
#include "zip/ZipKeeper.h"

namespace {

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Nanoseconds per name looked up by the index, over every name of the archive.
double LookupTime(const std::wstring& archive, int& count) {
  TZipKeeper zip;
  zip.SetUnattended(true);
  TZKZipFile file(zip);
  file.SetFileName(archive);
  if (file.Open(false, false) < 0) return -1;
  count = file.Count();
  std::vector<std::wstring> names;
  for (int i = 0; i < file.Count(); ++i) names.emplace_back(file.Entry(i)->FileName());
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
    std::fputs("usage: listing_bench ARCHIVE...\n", stderr);
    return 2;
  }
  for (int i = 1; i < argc; ++i) {
    int count = 0;
    const double ns = LookupTime(argv[i], count);
    if (ns < 0) {
      std::fputs("lookup failed\n", stderr);
      return 1;
    }
    std::printf("lookup: %.0f ns per name among %d\n", ns, count);
  }
  return 0;
}
