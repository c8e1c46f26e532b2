// Address lookups in a module's compiled-in debug data: the index built once against the scan of
// the data as stored, unit after unit, on the same random code offsets.
//   lookup_bench MODULE [ROUNDS]
// The module is mapped as an image resource (not run). The rounds take turns, each timing one
// batch of each; prints lookups per second (min / median / max over the rounds), the ratio of the
// medians, the CPU time of each side over all its batches against their wall time (one thread
// that never waits: the two agree unless the machine takes the core away), and the memory the
// index adds to the process (its peak working set before and after the build).
#include <windows.h>
#include <psapi.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "crash/capture/snapshot/ELookup.h"
#include "crash/capture/snapshot/EModuleData.h"

namespace {

double Seconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Seconds of CPU time of this thread so far (the system counts it in its clock ticks).
double ThreadCpu() {
  FILETIME created, ended, kernel, user;
  GetThreadTimes(GetCurrentThread(), &created, &ended, &kernel, &user);
  auto seconds = [](const FILETIME& t) {
    return static_cast<double>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime) / 1e7;
  };
  return seconds(kernel) + seconds(user);
}

double PeakMegabytes() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  return static_cast<double>(counters.PeakWorkingSetSize) / (1 << 20);
}

void Report(const char* name, std::vector<double> rates) {
  std::sort(rates.begin(), rates.end());
  std::printf("%s: %.0f / %.0f / %.0f lookups per second (min / median / max)\n", name, rates.front(),
              rates[rates.size() / 2], rates.back());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 7;
  HMODULE module = LoadLibraryExA(argv[1], nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  std::uint32_t size = 0;
  const void* data = module ? FindResourceData(module, "VDDATA", MAKEINTRESOURCEA(10), size) : nullptr;
  TVDDataBlock block;
  if (!data || !ReadDataBlock(static_cast<const std::uint8_t*>(data), size, true, block)) {
    std::fprintf(stderr, "lookup_bench: no data block in %s\n", argv[1]);
    return 1;
  }
  const TVDNameKey key{block.Version, true, CRASH_DEBUG_PASSWORD};
  auto prologue = [](std::int64_t) { return false; };
  const std::uint8_t* debug = block.DebugData.data();
  const std::size_t debugSize = block.DebugData.size();

  TVDDebugIndex index;
  const double peakBefore = PeakMegabytes();
  const double buildStart = Seconds();
  if (!index.Build(debug, debugSize, key, prologue)) return 1;
  std::printf("index: %zu ranges, built in %.1f ms; peak working set %.1f MB before, %.1f MB after\n",
              index.RangeCount(), (Seconds() - buildStart) * 1000, peakBefore, PeakMegabytes());

  // Offsets where the data knows a place: a miss would end the scan early for neither side.
  std::mt19937 random(19);
  std::vector<std::int64_t> offsets;
  TVDPlace place;
  while (offsets.size() < 4096) {
    const std::int64_t offset = random() % 0x1000000;
    if (index.Find(offset, place)) offsets.push_back(offset);
  }
  std::vector<double> indexed, scanned;
  std::size_t found = 0;
  double indexCpu = 0, indexWall = 0, scanCpu = 0, scanWall = 0;
  for (int round = 0; round < rounds; ++round) {
    const int indexBatch = 200000, scanBatch = 200;
    double start = Seconds(), cpu = ThreadCpu();
    for (int i = 0; i < indexBatch; ++i)
      found += index.Find(offsets[static_cast<std::size_t>(i) % offsets.size()], place);
    indexWall += Seconds() - start;
    indexCpu += ThreadCpu() - cpu;
    indexed.push_back(indexBatch / (Seconds() - start));
    start = Seconds();
    cpu = ThreadCpu();
    for (int i = 0; i < scanBatch; ++i)
      found += FindInDebugData(debug, debugSize, key, prologue,
                               offsets[static_cast<std::size_t>(i * 17) % offsets.size()], place);
    scanWall += Seconds() - start;
    scanCpu += ThreadCpu() - cpu;
    scanned.push_back(scanBatch / (Seconds() - start));
  }
  Report("index", indexed);
  Report("scan", scanned);
  std::printf("cpu against wall over all batches: index %.3f of %.3f s, scan %.3f of %.3f s\n", indexCpu, indexWall,
              scanCpu, scanWall);
  std::sort(indexed.begin(), indexed.end());
  std::sort(scanned.begin(), scanned.end());
  std::printf("ratio of the medians: %.0fx (goal: at least 100x); %zu found\n",
              indexed[indexed.size() / 2] / scanned[scanned.size() / 2], found);
  return 0;
}
