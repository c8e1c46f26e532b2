/*
 * Tests ExtrairDllEm. It writes a library, stored as a "DLLFILE" resource, as name plus ".DLL"
 * into the program folder and into each listed system folder that exists. It never replaces a file
 * already there and leaves no temporary files behind. A failed write raises with the blocked
 * target's quoted path. The helpers here read a resource's bytes, read a file's version, and count
 * folder entries to prove nothing extra was left.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "TestFolder.h"
#include "app/Unit1Libraries.h"
#include "rtl/Exception.h"
#include "rtl/FileSearch.h"
#include "rtl/Files.h"
#include "rtl/ResourceStream.h"

namespace {
// Each name has a resource named name + "DLL".
const char* const kBibliotecas[] = {"ZipEng190", "midas", "gds32", "fbclient", "dbexpint"};

std::string Recurso(const std::string& nome) {
  // A null module handle loads from this executable. The bytes are copied out so written files can
  // be compared byte for byte.
  TResourceStream recurso(nullptr, nome + "DLL", "DLLFILE");
  return std::string(reinterpret_cast<const char*>(recurso.Memory()), static_cast<std::size_t>(recurso.Size()));
}

// "a.b.c.d" from the file's version resource; "" when it has none.
std::string Versao(const std::string& arquivo) {
  // Unused output of GetFileVersionInfoSizeA; a size of 0 means no version resource.
  DWORD lixo = 0;
  const DWORD tamanho = GetFileVersionInfoSizeA(arquivo.c_str(), &lixo);
  if (tamanho == 0) return "";
  std::vector<char> dados(tamanho);
  if (!GetFileVersionInfoA(arquivo.c_str(), 0, tamanho, dados.data())) return "";
  VS_FIXEDFILEINFO* info = nullptr;
  UINT tamanhoInfo = 0;
  if (!VerQueryValueA(dados.data(), "\\", reinterpret_cast<void**>(&info), &tamanhoInfo)) return "";
  return std::to_string(HIWORD(info->dwFileVersionMS)) + "." + std::to_string(LOWORD(info->dwFileVersionMS)) + "." +
         std::to_string(HIWORD(info->dwFileVersionLS)) + "." + std::to_string(LOWORD(info->dwFileVersionLS));
}

int ContarEntradas(const std::string& pasta) {
  int total = 0;
  TSearchRec entrada;
  // Folders count as well as files, all but "." and "..". The folder must end in a backslash,
  // since "*.*" is appended directly.
  for (int r = FindFirst(pasta + "*.*", faAnyFile, entrada); r == 0; r = FindNext(entrada)) {
    if (entrada.Name != "." && entrada.Name != "..") ++total;
  }
  return total;
}
}  // namespace

TEST(Libraries, PayloadsCarryTheirVersions) {
  static const struct {
    const char* nome;
    const char* versao;
  } kCases[] = {
      {"midas", "7.0.4.453"},
      {"gds32", "1.5.2.4731"},
      {"fbclient", "1.5.3.4870"},
      {"dbexpint", "7.1.1523.17956"},
  };
  const std::string raiz = PastaDeTeste();
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    // An empty list of system folders writes to the program folder only.
    ExtrairDllEm(kCases[row].nome, raiz, {});
    const std::string arquivo = raiz + kCases[row].nome + ".DLL";
    EXPECT_EQ(ReadWhole(arquivo), Recurso(kCases[row].nome)) << "row " << row;
    EXPECT_EQ(Versao(arquivo), kCases[row].versao) << "row " << row;
  }
}

TEST(Libraries, ZipEngineIsTheBuiltOne) {
  const std::string raiz = PastaDeTeste();
  ExtrairDllEm("ZipEng190", raiz, {});
  const std::string escrito = ReadWhole(raiz + "ZipEng190.DLL");
  // The file must start with the executable "MZ" signature and match ZIPENGINE_FILE byte for byte.
  EXPECT_EQ(escrito.substr(0, 2), "MZ");
  EXPECT_EQ(escrito, ReadWhole(ZIPENGINE_FILE));
}

TEST(Libraries, WritesEveryTargetThatExists) {
  static const struct {
    bool sistema32;
    bool sysWow64;
  } kCases[] = {{true, true}, {true, false}, {false, true}, {false, false}};
  // All four combinations of the two system folders existing or not.
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const std::string raiz = PastaDeTeste();
    const std::string programa = raiz + "programa\\", s32 = raiz + "system32\\", s64 = raiz + "SysWOW64\\";
    ForceDirectories(programa);
    if (kCases[row].sistema32) ForceDirectories(s32);
    if (kCases[row].sysWow64) ForceDirectories(s64);
    for (const char* nome : kBibliotecas) ExtrairDllEm(nome, programa, {s32, s64});
    for (const char* nome : kBibliotecas) {
      EXPECT_EQ(ReadWhole(programa + nome + ".DLL"), Recurso(nome)) << "row " << row << " " << nome;
      EXPECT_EQ(FileExists(s32 + nome + ".DLL"), kCases[row].sistema32) << "row " << row << " " << nome;
      EXPECT_EQ(FileExists(s64 + nome + ".DLL"), kCases[row].sysWow64) << "row " << row << " " << nome;
    }
    // Nothing else is left behind (no temporary files), and missing folders are not made.
    EXPECT_EQ(ContarEntradas(programa), 5) << "row " << row;
    EXPECT_EQ(DirectoryExists(s32), kCases[row].sistema32) << "row " << row;
    EXPECT_EQ(DirectoryExists(s64), kCases[row].sysWow64) << "row " << row;
    if (kCases[row].sistema32) {
      EXPECT_EQ(ContarEntradas(s32), 5) << "row " << row;
    }
  }
}

TEST(Libraries, NeverReplacesAnExistingFile) {
  const std::string raiz = PastaDeTeste();
  const std::string programa = raiz + "programa\\", s32 = raiz + "system32\\";
  WriteWhole(programa + "midas.DLL", "versao antiga");
  // The upper-case name still counts as the same file, because Windows file names ignore case.
  WriteWhole(s32 + "MIDAS.dll", "outra");
  ExtrairDllEm("midas", programa, {s32});
  EXPECT_EQ(ReadWhole(programa + "midas.DLL"), "versao antiga");
  EXPECT_EQ(ReadWhole(s32 + "midas.DLL"), "outra");
  EXPECT_EQ(ContarEntradas(programa), 1);
  EXPECT_EQ(ContarEntradas(s32), 1);
}

TEST(Libraries, AFailedWriteRaisesNamingTheTargetAndLeavesNoTemporaryFile) {
  // The target that cannot be written (a folder in the way of the file): the program's folder
  // or a system folder alike.
  static constexpr struct {
    const char* bloqueada;
    bool programa, s32, s64;  // written before the raise
  } kCases[] = {
      {"programa", false, false, false},
      {"system32", true, false, false},
      {"SysWOW64", true, true, false},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    const std::string raiz = PastaDeTeste();
    const std::string programa = raiz + "programa\\", s32 = raiz + "system32\\", s64 = raiz + "SysWOW64\\";
    for (const std::string& pasta : {programa, s32, s64}) ForceDirectories(pasta);
    const std::string bloqueio = raiz + c.bloqueada + "\\gds32.DLL";
    ForceDirectories(bloqueio);
    try {
      ExtrairDllEm("gds32", programa, {s32, s64});
      ADD_FAILURE() << "row " << row << ": no error raised";
    } catch (const Exception& e) {
      EXPECT_NE(e.Message().find("\"" + bloqueio + "\""), std::string::npos) << "row " << row << ": " << e.Message();
    }
    EXPECT_EQ(FileExists(programa + "gds32.DLL"), c.programa) << "row " << row;
    EXPECT_EQ(FileExists(s32 + "gds32.DLL"), c.s32) << "row " << row;
    EXPECT_EQ(FileExists(s64 + "gds32.DLL"), c.s64) << "row " << row;
    // At most one entry each: the library or the blocking folder.
    for (const std::string& pasta : {programa, s32, s64})
      EXPECT_LE(ContarEntradas(pasta), 1) << "row " << row << ": a temporary file is left in " << pasta;
  }
}

TEST(Libraries, AFolderThatCannotBeWrittenIsNamedWithTheLibrary) {
  // No temporary file can be made there: the message still names the library the product misses.
  const std::string pasta = PastaDeTeste() + "sumiu\\";
  try {
    ExtrairDllEm("fbclient", pasta, {});
    ADD_FAILURE() << "no error raised";
  } catch (const Exception& e) {
    EXPECT_NE(e.Message().find("\"" + pasta + "fbclient.DLL\""), std::string::npos) << e.Message();
  }
}

TEST(Libraries, MissingResourceRaisesAndWritesNothing) {
  const std::string raiz = PastaDeTeste();
  // An unknown name raises EResNotFound before anything is written.
  EXPECT_THROW(ExtrairDllEm("naoexiste", raiz, {}), EResNotFound);
  EXPECT_EQ(ContarEntradas(raiz), 0);
}
