// Resolves code addresses for check_lookup.py, through the lookups the crash facility uses.
//   lookup_probe self                  addresses of this program (it carries its own data block)
//   lookup_probe library FILE          of a library it loads
//   lookup_probe image FILE            of a module mapped as an image resource (a program, not run)
//   lookup_probe reload FIRST SECOND   of a library FIRST, kept in a stack list; FIRST is unloaded
//                                      and SECOND loaded at its base; then of SECOND
//   lookup_probe ciphered FILE ANSWER  of a library whose names are enciphered under a password of
//                                      its own, with the facility's events set up as at start-up;
//                                      its password event answers as CipherLib_AnswerPassword says
// Addresses come on standard input as offsets from the image base, one hexadecimal number a
// line; each gives one line "offset kind unit|class|procedure|line". In reload mode the offsets
// of FIRST come first, then an empty line, then those of SECOND; each line then starts with the
// library's number (1 or 2) and ends with "|module file|stale", and SECOND's lines come first.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crash/capture/handler/EEvents.h"
#include "crash/capture/snapshot/ELookup.h"

namespace {

int Fail(const char* what) {
  std::fprintf(stderr, "lookup_probe: %s (error %lu)\n", what, GetLastError());
  return 2;
}

std::uintptr_t BaseOf(HMODULE module) { return reinterpret_cast<std::uintptr_t>(module) & ~std::uintptr_t{3}; }

// Offsets up to an empty line or the end of the input.
std::vector<std::uintptr_t> ReadOffsets() {
  std::vector<std::uintptr_t> offsets;
  char line[64];
  while (std::fgets(line, sizeof line, stdin) && line[0] != '\n' && line[0] != '\r')
    offsets.push_back(std::strtoul(line, nullptr, 16));
  return offsets;
}

void Print(const char* prefix, std::uintptr_t offset, const TVidedoStackEntry& entry, bool withModule) {
  std::printf("%s%lx %u %s|%s|%s|%ld", prefix, static_cast<unsigned long>(offset), entry.Kind, entry.UnitName.c_str(),
              entry.ClassName.c_str(), entry.ProcedureName.c_str(), static_cast<long>(entry.Line));
  if (withModule)
    std::printf("|%s|%d", entry.Module ? entry.Module->FileName.c_str() : "",
                entry.Module && entry.Module->Stale.load());
  std::printf("\n");
}

int Reload(const char* first, const char* second) {
  HMODULE module = LoadLibraryA(first);
  if (!module) return Fail("no first library");
  const std::uintptr_t base = BaseOf(module);
  TVidedoStackList kept;
  for (std::uintptr_t offset : ReadOffsets()) {
    TVidedoStackEntry entry;
    GetAddressLocation(base + offset, 0, entry, false, 0);
    kept.Add(std::move(entry));
  }
  FreeLibrary(module);
  module = LoadLibraryA(second);
  if (!module) return Fail("no second library");
  if (BaseOf(module) != base) return Fail("the second library is not at the first one's base");
  for (std::uintptr_t offset : ReadOffsets()) {
    TVidedoStackEntry entry;
    GetAddressLocation(base + offset, 0, entry, false, 0);
    Print("2 ", offset, entry, true);
  }
  for (int i = 0; i < kept.Count(); ++i) Print("1 ", kept.EntryAt(i).Address - base, kept.EntryAt(i), true);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Fail("usage: self | library FILE | image FILE | reload FIRST SECOND | ciphered FILE ANSWER");
  const std::string mode = argv[1];
  if (mode == "reload") return argc == 4 ? Reload(argv[2], argv[3]) : Fail("usage: reload FIRST SECOND");
  HMODULE module = nullptr;
  if (mode == "self") module = GetModuleHandleA(nullptr);
  else if (mode == "library" && argc == 3) module = LoadLibraryA(argv[2]);
  else if (mode == "ciphered" && argc == 4) {
    module = LoadLibraryA(argv[2]);
    using TAnswer = void (*)(int);
    const auto answer =
        module ? reinterpret_cast<TAnswer>(reinterpret_cast<void*>(GetProcAddress(module, "CipherLib_AnswerPassword")))
               : nullptr;
    if (!answer) return Fail("no library that answers password requests");
    EEventsInit();
    answer(std::atoi(argv[3]));
  }
  else if (mode == "image" && argc == 3)
    module = LoadLibraryExA(argv[2], nullptr, LOAD_LIBRARY_AS_IMAGE_RESOURCE | LOAD_LIBRARY_AS_DATAFILE);
  if (!module) return Fail("no module");
  const std::uintptr_t base = BaseOf(module);
  // A module mapped as an image resource is in no modules list: its entry is made here.
  TVidedoModuleInfo image;
  image.Handle = module;
  for (std::uintptr_t offset : ReadOffsets()) {
    TVidedoStackEntry entry;
    if (mode == "image") GetModuleAddressLocation(image, base + offset, entry);
    else GetAddressLocation(base + offset, 0, entry, false, 0);
    Print("", offset, entry, false);
  }
  return 0;
}
