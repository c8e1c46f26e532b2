// Downloads one URL into a file with THttpClient, for run_http_bench, which times it as a whole
// process against curl.
#include <cstdio>

#include "net/HttpClient.h"
#include "rtl/FileStream.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: http_bench URL FILE\n");
    return 2;
  }
  try {
    TFileStream file(argv[2], fmCreate);
    THttpClient client;
    client.Get(argv[1], file);
    return 0;
  } catch (const Exception& e) {
    std::fprintf(stderr, "http_bench: %s: %s\n", e.ClassName(), e.Message().c_str());
    return 1;
  }
}
