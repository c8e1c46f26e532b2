// The leak detector against the plain memory-manager table: the same program built twice,
// leaks_bench_on carrying options that turn the detector on. Prints, for its side, one
// "figure: value" line each:
//   pairs ns             per new/delete pair of 32 bytes on one thread
//   random new ns        per block, 100,000 blocks of 16 to 79 bytes made while the heap grows
//   random delete ns     per block, the same blocks freed in random order
//   random again ns      new and delete per block, the same once more in the heap now grown
//   threads ns           per pair with 8 threads at once
//   threads longest ms   the longest single new or delete among them
//   threads 99.9% us     the time 99.9% of those calls stay within
//   report ms            with "leak N": N blocks leaked, from the end of main to the report's end
// With "padded" every block of the figures is asked 312 bytes larger (the detector's header and
// footer): run with the plain table, it tells the cost of the bigger blocks from the detector's
// own work. leaks_bench.py runs the sides in turns and prints the ratios.
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "crash/capture/leaks/ELeaks.h"

namespace {

double Seconds() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

char* volatile Sink;
// Added to every block of the figures: 0, or the detector's overhead for the padded control.
std::size_t Padding = 0;

double Pairs(int count) {
  const double start = Seconds();
  for (int i = 0; i < count; ++i) {
    Sink = new char[32 + Padding];
    delete[] Sink;
  }
  return (Seconds() - start) * 1e9 / count;
}

// New and delete per block of `count` blocks freed in random order, in ns.
void RandomOrder(int count, double& made, double& freed) {
  std::vector<char*> blocks(static_cast<std::size_t>(count));
  std::mt19937 random(1);
  double start = Seconds();
  for (auto& block : blocks) block = new char[16 + Padding + random() % 64];
  made = (Seconds() - start) * 1e9 / count;
  std::shuffle(blocks.begin(), blocks.end(), random);
  start = Seconds();
  for (char* block : blocks) delete[] block;
  freed = (Seconds() - start) * 1e9 / count;
}

// Every single call's time is kept (in storage made beforehand), for the longest and the 99.9th
// percentile: one long call on a loaded machine is often a thread that lost its core.
void Threads(int threads, int count, double& perPair, double& longest, double& p999) {
  std::vector<std::vector<float>> calls(static_cast<std::size_t>(threads), std::vector<float>(2 * count));
  std::atomic<int> ready{0};
  std::vector<std::thread> running;
  const double start = Seconds();
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      ++ready;
      while (ready < threads) {
      }
      float* mine = calls[static_cast<std::size_t>(t)].data();
      for (int i = 0; i < count; ++i) {
        const double before = Seconds();
        char* block = new char[48 + Padding];
        const double made = Seconds();
        block[0] = 1;
        delete[] block;
        mine[2 * i] = static_cast<float>(made - before);
        mine[2 * i + 1] = static_cast<float>(Seconds() - made);
      }
    });
  for (auto& thread : running) thread.join();
  perPair = (Seconds() - start) * 1e9 / (double(count) * threads);
  std::vector<float> all;
  all.reserve(static_cast<std::size_t>(threads) * 2 * count);
  for (const auto& mine : calls) all.insert(all.end(), mine.begin(), mine.end());
  std::sort(all.begin(), all.end());
  longest = all.back() * 1e3;
  p999 = all[all.size() * 999 / 1000] * 1e6;
}

double MainEnded = 0;
void OnAfter() {
  if (MainEnded) std::printf("report ms: %.2f\n", (Seconds() - MainEnded) * 1e3);
}

}  // namespace

int main(int argc, char** argv) {
  TLeakCallbacks callbacks;
  callbacks.AfterFinalization = OnAfter;
  SetLeakCallbacks(callbacks);
  std::printf("detector: %s\n", LeaksActive() ? "on" : "off");
  if (argc > 2 && std::strcmp(argv[1], "leak") == 0) {
    const int count = std::atoi(argv[2]);
    for (int i = 0; i < count; ++i) Sink = new char[16];
    std::fflush(stdout);
    MainEnded = Seconds();
    return 0;
  }
  if (argc > 1 && std::strcmp(argv[1], "padded") == 0) Padding = BlockOverHead + BlockOverFoot;
  std::printf("pairs ns: %.1f\n", Pairs(1000000));
  double made = 0, freed = 0;
  RandomOrder(100000, made, freed);
  std::printf("random new ns: %.1f\nrandom delete ns: %.1f\n", made, freed);
  RandomOrder(100000, made, freed);
  std::printf("random again ns: %.1f\n", made + freed);
  double perPair = 0, longest = 0, p999 = 0;
  Threads(8, 100000, perPair, longest, p999);
  std::printf("threads ns: %.1f\nthreads longest ms: %.2f\nthreads 99.9%% us: %.2f\n", perPair, longest, p999);
  return 0;
}
