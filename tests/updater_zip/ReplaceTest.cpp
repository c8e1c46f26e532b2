#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "app/Unit1Replace.h"
#include "rtl/Files.h"

namespace {
const std::string kPasta = "C:\\UpdaterReplaceTests\\";

void Escrever(const std::string& nome, const std::string& conteudo) {
  ForceDirectories(nome.substr(0, nome.rfind('\\')));
  std::ofstream(nome, std::ios::binary) << conteudo;
}

std::string Ler(const std::string& nome) {
  std::ifstream arquivo(nome, std::ios::binary);
  std::ostringstream texto;
  texto << arquivo.rdbuf();
  return arquivo ? texto.str() : "<nenhum>";
}

void Limpar(const std::string& pasta) {
  WIN32_FIND_DATAA dados;
  HANDLE busca = FindFirstFileA((pasta + "*").c_str(), &dados);
  if (busca != INVALID_HANDLE_VALUE) {
    do {
      const std::string nome = dados.cFileName;
      if (nome == "." || nome == "..") continue;
      if (dados.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) Limpar(pasta + nome + "\\");
      else DeleteFileA((pasta + nome).c_str());
    } while (FindNextFileA(busca, &dados));
    FindClose(busca);
  }
  RemoveDirectoryA(pasta.c_str());
}

bool SobrouAoLado() {
  WIN32_FIND_DATAA dados;
  HANDLE busca = FindFirstFileA((kPasta + "produto\\~*").c_str(), &dados);
  if (busca == INVALID_HANDLE_VALUE) return false;
  FindClose(busca);
  return true;
}
}  // namespace

TEST(TrocarItem, TheInstalledCopyGoesOnlyOnceTheNewOneIsInPlace) {
  enum TColocar { kMoveArquivo, kFalha, kPastaPelaMetade, kCopiaPasta };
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
      {"RELATORIOS\\a.rpt", "RELATORIOS", kCopiaPasta, true, "novo"},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    Limpar(kPasta);
    ForceDirectories(kPasta + "produto");
    const bool pasta = std::string(c.instalado).find('\\') != std::string::npos;
    const std::string arquivo = pasta ? "RELATORIOS\\a.rpt" : "Sistema.exe";
    if (*c.instalado) Escrever(kPasta + "produto\\" + c.instalado, "velho");
    Escrever(kPasta + "baixados\\" + arquivo, "novo");
    const std::string destino = kPasta + "produto\\RELATORIOS";
    const bool feito = TrocarItem(kPasta + "produto\\" + c.item, [&] {
      switch (c.colocar) {
        case kMoveArquivo: return MoveFile(kPasta + "baixados\\Sistema.exe", kPasta + "produto\\Sistema.exe");
        case kFalha: return false;
        case kPastaPelaMetade:
          Escrever(destino + "\\a.rpt", "pela metade");
          return false;
        case kCopiaPasta:
          return ForceDirectories(destino) &&
                 CopyFile(kPasta + "baixados\\RELATORIOS\\a.rpt", destino + "\\a.rpt", false);
      }
      return false;
    });
    EXPECT_EQ(feito, c.resultado) << "row " << row;
    EXPECT_EQ(Ler(kPasta + "produto\\" + arquivo), c.esperado) << "row " << row;
    EXPECT_FALSE(SobrouAoLado()) << "row " << row;
  }
  Limpar(kPasta);
}

TEST(TrocarItem, AnInstalledCopyHeldOpenStaysAndTheMoveFails) {
  Limpar(kPasta);
  Escrever(kPasta + "produto\\APP.EXE", "velho");
  Escrever(kPasta + "baixados\\APP.EXE", "novo");
  // The running product holds its file open without letting it be moved or deleted.
  HANDLE aberto = CreateFileA((kPasta + "produto\\APP.EXE").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(aberto, INVALID_HANDLE_VALUE);
  const bool feito = TrocarItem(kPasta + "produto\\APP.EXE",
                                [&] { return MoveFile(kPasta + "baixados\\APP.EXE", kPasta + "produto\\APP.EXE"); });
  CloseHandle(aberto);
  EXPECT_FALSE(feito);
  EXPECT_EQ(Ler(kPasta + "produto\\APP.EXE"), "velho");
  EXPECT_EQ(Ler(kPasta + "baixados\\APP.EXE"), "novo");
  EXPECT_FALSE(SobrouAoLado());
  Limpar(kPasta);
}
