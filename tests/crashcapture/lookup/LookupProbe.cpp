// Resolves code addresses for check_lookup.py, through the lookups the crash facility uses.
//   lookup_probe self               addresses of this program (it carries its own data block)
//   lookup_probe library FILE       of a library it loads
//   lookup_probe image FILE         of a module mapped as an image resource (a program, not run)
// Addresses come on standard input as offsets from the image base, one hexadecimal number a
// line; each gives one line "offset kind unit|class|procedure|line".
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "crash/capture/ELookup.h"

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "lookup_probe: %s (error %lu)\n", what, GetLastError());
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Fail("usage: self | library FILE | image FILE");
  const std::string mode = argv[1];
  HMODULE module = nullptr;
  if (mode == "self") module = GetModuleHandleA(nullptr);
  else if (mode == "library" && argc == 3) module = LoadLibraryA(argv[2]);
  else if (mode == "image" && argc == 3)
    module = LoadLibraryExA(argv[2], nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return Fail("no module");
  const auto base = reinterpret_cast<std::uintptr_t>(module) & ~std::uintptr_t{3};
  char line[64];
  while (std::fgets(line, sizeof line, stdin)) {
    const std::uintptr_t offset = std::strtoul(line, nullptr, 16);
    TVidedoStackEntry entry;
    if (mode == "image") GetModuleAddressLocation(module, base + offset, entry);
    else GetAddressLocation(base + offset, 0, entry, false, 0);
    std::printf("%lx %u %s|%s|%s|%ld\n", static_cast<unsigned long>(offset), entry.Kind, entry.UnitName.c_str(),
                entry.ClassName.c_str(), entry.ProcedureName.c_str(), static_cast<long>(entry.Line));
  }
  return 0;
}
