#include "TestFolder.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <sstream>

#include "rtl/FileNames.h"
#include "rtl/Files.h"

void RemoverArvore(const std::string& pasta) {
  WIN32_FIND_DATAA dados;
  HANDLE busca = FindFirstFileA((pasta + "\\*").c_str(), &dados);
  if (busca != INVALID_HANDLE_VALUE) {
    do {
      const std::string nome = dados.cFileName;
      if (nome == "." || nome == "..") continue;
      const std::string caminho = pasta + "\\" + nome;
      SetFileAttributesA(caminho.c_str(), FILE_ATTRIBUTE_NORMAL);
      if (dados.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) RemoverArvore(caminho);
      else DeleteFileA(caminho.c_str());
    } while (FindNextFileA(busca, &dados));
    FindClose(busca);
  }
  RemoveDirectoryA(pasta.c_str());
}

std::string PastaDeTeste() {
  RemoverArvore("C:\\UpdaterTests");
  CreateDirectoryA("C:\\UpdaterTests", nullptr);
  return "C:\\UpdaterTests\\";
}

void CriarArquivo(const std::string& nome, const std::string& conteudo) {
  ForceDirectories(ExtractFileDir(nome));
  std::ofstream arquivo(nome, std::ios::binary);
  arquivo << conteudo;
}

std::string LerArquivo(const std::string& nome) {
  std::ifstream arquivo(nome, std::ios::binary);
  std::ostringstream texto;
  texto << arquivo.rdbuf();
  return texto.str();
}

namespace {
// The scratch folder goes when the tests end, so the Wine drive keeps no trace of them.
class TLimpeza : public ::testing::Environment {
public:
  void TearDown() override { RemoverArvore("C:\\UpdaterTests"); }
};
const auto* const kLimpeza = ::testing::AddGlobalTestEnvironment(new TLimpeza);
}  // namespace
