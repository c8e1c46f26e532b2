// The existence test of a remote file, against the loopback update host of tests/host
// (started by with_host, which passes its port and served folder in UPDATE_HOST_PORT and
// UPDATE_HOST_ROOT).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "TestFolder.h"
#include "app/Unit1ServerList.h"
#include "net/HttpErrors.h"

namespace {
std::string Served(const std::string& name) {
  std::string path = std::string("Z:") + std::getenv("UPDATE_HOST_ROOT") + "/" + name;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// A file of the given size without writing its bytes: the host only reports its length.
void SparseFile(const std::string& name, std::int64_t size) {
  HANDLE file = CreateFileA(Served(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << name;
  LARGE_INTEGER end;
  end.QuadPart = size;
  EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file)) << name;
  CloseHandle(file);
}

std::string Url(const std::string& path) {
  return "http://127.0.0.1:" + std::string(std::getenv("UPDATE_HOST_PORT")) + "/" + path;
}
}  // namespace

TEST(Remote, ArquivoExisteServidor) {
  ASSERT_NE(std::getenv("UPDATE_HOST_PORT"), nullptr) << "run through tests/host/with_host";
  WriteWhole(Served("lista.txt"), "linha\r\n");
  WriteWhole(Served("vazio.txt"), "");
  SparseFile("dois-giga.bin", std::int64_t{1} << 31);
  SparseFile("quatro-giga.bin", std::int64_t{1} << 32);
  static const struct {
    const char* path;
    bool existe;
  } kCases[] = {
      {"lista.txt", true},
      {"vazio.txt", false},
      {"nada.txt", false},
      {"__404/lista.txt", false},
      // no Content-Length counts as missing
      {"__nolength/lista.txt", false},
      // files of 2 GiB and more are there, whatever a 32-bit length would make of them
      {"dois-giga.bin", true},
      {"quatro-giga.bin", true},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    EXPECT_EQ(ArquivoExisteServidor(Url(kCases[row].path)), kCases[row].existe) << "row " << row;
  }
}

TEST(Remote, UnreachableHostRaises) {
  // Nothing listens on port 1 of the loopback.
  EXPECT_THROW(ArquivoExisteServidor("http://127.0.0.1:1/lista.txt"), EHttpTransportError);
}
