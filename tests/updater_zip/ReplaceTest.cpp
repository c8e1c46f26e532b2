#include <gtest/gtest.h>
#include <windows.h>

#include <iterator>
#include <string>

#include "app/Unit1Replace.h"
#include "rtl/Files.h"
#include "tests/support/Files.h"

namespace {
using namespace testsupport;

const std::string kPasta = "C:\\UpdaterReplaceTests\\";

bool SobrouAoLado() {
  WIN32_FIND_DATAA dados;
  HANDLE busca = FindFirstFileA((kPasta + "produto\\~*").c_str(), &dados);
  if (busca == INVALID_HANDLE_VALUE) return false;
  FindClose(busca);
  return true;
}
}  // namespace

TEST(TrocarItem, TheInstalledCopyGoesOnlyOnceTheNewOneIsInPlace) {
  enum TColocar { kMoveArquivo, kFalha, kPastaPelaMetade };
  static constexpr struct {
    const char* instalado;  // relative to produto\, "" when nothing is installed
    const char* item;       // as the list names it, padded
    TColocar colocar;
    bool resultado;
    const char* esperado;  // content of produto\<file> afterwards
  } kCases[] = {
      {"Sistema.exe", "Sistema.exe    ", kMoveArquivo, true, "novo"},
      {"Sistema.exe", "Sistema.exe", kFalha, false, "velho"},
      {"", "Sistema.exe", kMoveArquivo, true, "novo"},
      {"RELATORIOS\\a.rpt", "RELATORIOS\\", kPastaPelaMetade, false, "velho"},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    RemoveTree(kPasta);
    ForceDirectories(kPasta + "produto");
    // Only the folder row has a backslash in its installed path, so it works on RELATORIOS\a.rpt
    // and the other rows work on Sistema.exe.
    const bool pasta = std::string(c.instalado).find('\\') != std::string::npos;
    const std::string arquivo = pasta ? "RELATORIOS\\a.rpt" : "Sistema.exe";
    if (*c.instalado) WriteWhole(kPasta + "produto\\" + c.instalado, "velho");
    WriteWhole(kPasta + "baixados\\" + arquivo, "novo");
    const std::string destino = kPasta + "produto\\RELATORIOS";
    const bool feito = TrocarItem(kPasta + "produto\\" + c.item, [&] {
      switch (c.colocar) {
        case kMoveArquivo: return MoveFile(kPasta + "baixados\\Sistema.exe", kPasta + "produto\\Sistema.exe");
        case kFalha: return false;
        // Writes part of the new folder's content and then reports failure. The expected "velho"
        // shows that the installed folder is back afterwards.
        case kPastaPelaMetade:
          WriteWhole(destino + "\\a.rpt", "pela metade");
          return false;
      }
      return false;
    });
    EXPECT_EQ(feito, c.resultado) << "row " << row;
    EXPECT_EQ(ReadWhole(kPasta + "produto\\" + arquivo, "<nenhum>"), c.esperado) << "row " << row;
    EXPECT_FALSE(SobrouAoLado()) << "row " << row;
  }
  RemoveTree(kPasta);
}

TEST(TrocarItem, AnInstalledCopyHeldOpenStaysAndTheMoveFails) {
  RemoveTree(kPasta);
  WriteWhole(kPasta + "produto\\APP.EXE", "velho");
  WriteWhole(kPasta + "baixados\\APP.EXE", "novo");
  // The running product holds its file open without letting it be moved or deleted.
  HANDLE aberto = CreateFileA((kPasta + "produto\\APP.EXE").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(aberto, INVALID_HANDLE_VALUE);
  // The file was opened above with read sharing only, so it can be neither moved nor deleted while
  // the handle is open. TrocarItem has to give up and leave both copies where they were.
  const bool feito = TrocarItem(kPasta + "produto\\APP.EXE",
                                [&] { return MoveFile(kPasta + "baixados\\APP.EXE", kPasta + "produto\\APP.EXE"); });
  // The handle is closed before the checks so that RemoveTree can delete the file.
  CloseHandle(aberto);
  EXPECT_FALSE(feito);
  EXPECT_EQ(ReadWhole(kPasta + "produto\\APP.EXE", "<nenhum>"), "velho");
  EXPECT_EQ(ReadWhole(kPasta + "baixados\\APP.EXE", "<nenhum>"), "novo");
  EXPECT_FALSE(SobrouAoLado());
  RemoveTree(kPasta);
}
