// Downloads one URL into a file with THttpClient and prints "<bytes> <seconds>" for
// run_http_bench, which sets it against curl.
#include <windows.h>

#include <cstdio>

#include "net/HttpClient.h"
#include "rtl/FileStream.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: http_bench URL FILE\n");
    return 2;
  }
  try {
    LARGE_INTEGER frequency, start, stop;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    std::int64_t size = 0;
    {
      TFileStream file(argv[2], fmCreate);
      THttpClient client;
      client.Get(argv[1], file);
      size = file.Size();
    }  // the file is closed inside the timing, as curl closes its own
    QueryPerformanceCounter(&stop);
    const double seconds =
        static_cast<double>(stop.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    std::printf("%lld %.6f\n", static_cast<long long>(size), seconds);
    return 0;
  } catch (const Exception& e) {
    std::fprintf(stderr, "http_bench: %s: %s\n", e.ClassName(), e.Message().c_str());
    return 1;
  }
}
