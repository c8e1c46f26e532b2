// The leak detector against the plain memory-manager table: the same program built twice,
// leaks_bench_on carrying options that turn the detector on. Prints, for its side:
//   pairs: ns per new/delete pair of 32 bytes on one thread
//   random: ns per block for 100,000 live blocks freed in random order
//   threads: ns per pair with 8 threads at once, and the longest single new or delete
//   report: with "leak N" N blocks leaked, the time from the end of main to the report's end
// run_leaks_bench runs both sides and prints the ratios.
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

double Pairs(int count) {
  const double start = Seconds();
  for (int i = 0; i < count; ++i) {
    Sink = new char[32];
    delete[] Sink;
  }
  return (Seconds() - start) * 1e9 / count;
}

double RandomOrder(int count) {
  std::vector<char*> blocks(static_cast<std::size_t>(count));
  std::mt19937 random(1);
  const double start = Seconds();
  for (auto& block : blocks) block = new char[16 + random() % 64];
  std::shuffle(blocks.begin(), blocks.end(), random);
  for (char* block : blocks) delete[] block;
  return (Seconds() - start) * 1e9 / count;
}

void Threads(int threads, int count, double& perPair, double& worst) {
  std::vector<double> worstOf(static_cast<std::size_t>(threads));
  std::atomic<int> ready{0};
  std::vector<std::thread> running;
  const double start = Seconds();
  for (int t = 0; t < threads; ++t)
    running.emplace_back([&, t] {
      ++ready;
      while (ready < threads) {
      }
      double longest = 0;
      for (int i = 0; i < count; ++i) {
        const double before = Seconds();
        char* block = new char[48];
        block[0] = 1;
        delete[] block;
        longest = std::max(longest, Seconds() - before);
      }
      worstOf[static_cast<std::size_t>(t)] = longest;
    });
  for (auto& thread : running) thread.join();
  perPair = (Seconds() - start) * 1e9 / (double(count) * threads);
  worst = *std::max_element(worstOf.begin(), worstOf.end()) * 1e3;
}

double MainEnded = 0;
void OnAfter() {
  if (MainEnded) std::printf("report: %.1f ms\n", (Seconds() - MainEnded) * 1e3);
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
  std::printf("pairs: %.0f ns\n", Pairs(1000000));
  std::printf("random: %.0f ns\n", RandomOrder(100000));
  double perPair = 0, worst = 0;
  Threads(8, 100000, perPair, worst);
  std::printf("threads: %.0f ns, longest %.2f ms\n", perPair, worst);
  return 0;
}
