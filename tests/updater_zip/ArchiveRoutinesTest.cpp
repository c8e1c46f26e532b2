// Compactar, Descompactar and FazerBackup on small trees in the Wine drive, through the form's
// zip component and the engine the build made.
#include <gtest/gtest.h>
#include <windows.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "MessageBoxes.h"
#include "TestFolder.h"
#include "app/Unit1.h"
#include "app/ZipHost.h"
#include "rtl/CodePages.h"
#include "rtl/Files.h"
#include "ui/GuiLayer.h"

namespace {
const std::string kRaiz = "C:\\UpdaterZipTests\\";

// Names in the folder matching the pattern ("*.zip", "BKPTEV_*"), without the folder.
std::vector<std::string> Nomes(const std::string& padrao) {
  std::vector<std::string> nomes;
  WIN32_FIND_DATAA dados;
  HANDLE busca = FindFirstFileA(padrao.c_str(), &dados);
  if (busca == INVALID_HANDLE_VALUE) return nomes;
  do {
    if (std::string(dados.cFileName) != "." && std::string(dados.cFileName) != "..") nomes.push_back(dados.cFileName);
  } while (FindNextFileA(busca, &dados));
  FindClose(busca);
  return nomes;
}

// Every file of the tree as "relative path=content;" in search order, for comparing trees.
void Arvore(const std::string& pasta, const std::string& relativo, std::string& saida) {
  for (const std::string& nome : Nomes(pasta + "\\*")) {
    const std::string caminho = pasta + "\\" + nome;
    if (DirectoryExists(caminho)) Arvore(caminho, relativo + nome + "\\", saida);
    else saida += relativo + nome + "=" + ReadWhole(caminho) + ";";
  }
}
std::string Arvore(const std::string& pasta) {
  std::string saida;
  Arvore(pasta, "", saida);
  return saida;
}

// The form from its description, without the start-up that chooses the page by program name
// and the activation that fetches the list.
std::string Descricao() {
  std::string texto = Utf8ToAnsi(ReadWhole(FORM_FILE));
  for (const char* evento : {"OnCreate = FormCreate", "OnActivate = FormActivate"}) {
    const std::size_t onde = texto.find(evento);
    if (onde != std::string::npos) texto.erase(onde, std::string(evento).size());
  }
  return texto;
}

const std::regex kNomeBackup(
    "(.*) -  dia \\d{4}-\\d{2}-\\d{2} (Domingo|Segunda-feira|Terça-feira|Quarta-feira|Quinta-feira|Sexta-feira|Sábado)"
    " as \\d{2}h \\d{2}m \\d{2}s\\.zip");
}  // namespace

class ArchiveRoutines : public ::testing::Test {
protected:
  void SetUp() override {
    RemoveTree(kRaiz.substr(0, kRaiz.size() - 1));
    for (const std::string& sobra : Nomes("C:\\BKPTEV_*")) RemoveTree("C:\\" + sobra);
    ForceDirectories(kRaiz);
    form = std::make_unique<TForm1>();
    form->LoadFromText(Descricao());
    form->ZipKeeper1->SetUnattended(true);
    form->ZipKeeper1->SetDLLDirectory(AnsiToWide(ZIPENGINE_FILE));
    ForceDirectories(produto);
    ForceDirectories(backup);
  }
  void TearDown() override {
    form.reset();
    RemoveTree(kRaiz.substr(0, kRaiz.size() - 1));
  }

  // The backup archives, checked to be named as the dated pattern says for base.
  std::vector<std::string> Backups(const std::string& base) {
    std::vector<std::string> nomes = Nomes(backup + "*.zip");
    for (const std::string& nome : nomes) {
      std::smatch partes;
      EXPECT_TRUE(std::regex_match(nome, partes, kNomeBackup)) << nome;
      if (partes.size() > 1) {
        EXPECT_EQ(partes[1].str(), base) << nome;
      }
    }
    return nomes;
  }

  TGuiLayer gui;
  TZipHost zipHost;
  TRespostaMensagens mensagens;
  std::unique_ptr<TForm1> form;
  const std::string produto = kRaiz + "Quintara\\";
  const std::string backup = kRaiz + "Quintara\\Backup_Arquivos\\";
};

TEST_F(ArchiveRoutines, BackupOfAnInstalledFileHoldsItsBytes) {
  WriteWhole(produto + "Sistema.exe", "versao antiga");
  // List names come padded with blanks.
  ASSERT_TRUE(form->FazerBackup(backup, produto + "Sistema.exe     ", false));
  const std::vector<std::string> zips = Backups("Sistema");
  ASSERT_EQ(zips.size(), 1u);
  EXPECT_EQ(ReadWhole(produto + "Sistema.exe"), "versao antiga");  // the source stays unless asked
  ForceDirectories(kRaiz + "conferir");
  ASSERT_TRUE(form->Descompactar(backup + zips[0], kRaiz + "conferir", false));
  EXPECT_NE(Arvore(kRaiz + "conferir").find("Sistema.exe=versao antiga;"), std::string::npos)
      << Arvore(kRaiz + "conferir");
  EXPECT_TRUE(FileExists(backup + zips[0]));  // kept: not asked to delete
  EXPECT_EQ(mensagens.Lidas(), "");
}

TEST_F(ArchiveRoutines, BackupOfAFolderGoesThroughATemporaryCopy) {
  // A file without extension makes the folder no less installed.
  WriteWhole(produto + "RELATORIOS\\LEIAME", "sem extensao");
  WriteWhole(produto + "RELATORIOS\\mensal\\jan.rpt", "janeiro");
  ASSERT_TRUE(form->FazerBackup(backup, produto + "Relatorios (DIR)      ", false));
  const std::vector<std::string> zips = Backups("RELATORIOS");
  ASSERT_EQ(zips.size(), 1u);
  EXPECT_TRUE(Nomes("C:\\BKPTEV_*").empty()) << "the temporary copy stays behind";
  ForceDirectories(kRaiz + "conferir");
  ASSERT_TRUE(form->Descompactar(backup + zips[0], kRaiz + "conferir", true));
  const std::string arvore = Arvore(kRaiz + "conferir");
  EXPECT_NE(arvore.find("LEIAME=sem extensao;"), std::string::npos) << arvore;
  EXPECT_NE(arvore.find("mensal\\jan.rpt=janeiro;"), std::string::npos) << arvore;
  EXPECT_FALSE(FileExists(backup + zips[0]));  // deleted after a clean extraction, as asked
  EXPECT_EQ(Arvore(produto + "RELATORIOS"), "LEIAME=sem extensao;mensal\\jan.rpt=janeiro;");
}

TEST_F(ArchiveRoutines, NothingInstalledNeedsNoArchive) {
  static constexpr struct {
    const char* item;
    const char* criarPasta;  // an empty tree to leave at the item's place, or nullptr
  } kCases[] = {
      {"Sistema.exe", nullptr},
      {"Relatorios (DIR)", nullptr},
      {"Relatorios (DIR)", "RELATORIOS\\vazia"},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    if (kCases[row].criarPasta) ForceDirectories(produto + kCases[row].criarPasta);
    EXPECT_TRUE(form->FazerBackup(backup, produto + kCases[row].item, false)) << "row " << row;
    EXPECT_TRUE(Nomes(backup + "*.zip").empty()) << "row " << row;
  }
}

TEST_F(ArchiveRoutines, BackupFailsWithoutItsFolderAndAsksDeleteOnlyAfterTheArchive) {
  WriteWhole(produto + "APP.EXE", "app");
  EXPECT_FALSE(form->FazerBackup(kRaiz + "nao-existe\\", produto + "APP.EXE", true));
  EXPECT_TRUE(FileExists(produto + "APP.EXE"));
  EXPECT_TRUE(form->FazerBackup(backup, produto + "APP.EXE", true));
  EXPECT_FALSE(FileExists(produto + "APP.EXE"));
  EXPECT_EQ(Backups("APP").size(), 1u);
}

TEST_F(ArchiveRoutines, DamagedOrMissingInputIsRefusedAndKept) {
  WriteWhole(kRaiz + "estragado.zip", "PK\x03\x04 isto nao e um arquivo zip");
  ForceDirectories(kRaiz + "saida");
  static constexpr struct {
    const char* arquivo;
    const char* destino;
    const char* titulo;  // nullptr: the application's
    const char* mensagem;
    bool edit1Amarelo, edit3Amarelo;
  } kCases[] = {
      {"estragado.zip", "saida", "Aviso", "Erro ao tentar descompctar o arquivo!", false, false},
      {"nao-existe.zip", "saida", nullptr, "(1) - Arquivo não encontrado \"C:\\UpdaterZipTests\\nao-existe.zip\"!", true,
       false},
      {"estragado.zip", "nao-existe", nullptr, "Pasta inválida!", false, true},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    EXPECT_FALSE(form->Descompactar(kRaiz + c.arquivo, kRaiz + c.destino, true)) << "row " << row;
    const std::string lidas = mensagens.Lidas();
    const std::string fim = std::string(": ") + c.mensagem + "\n";
    EXPECT_TRUE(lidas.size() >= fim.size() && lidas.compare(lidas.size() - fim.size(), fim.size(), fim) == 0 &&
                lidas.find('\n') == lidas.size() - 1)
        << "row " << row << ": " << lidas;
    if (c.titulo) {
      EXPECT_EQ(lidas.rfind(std::string(c.titulo) + ": ", 0), 0u) << "row " << row << ": " << lidas;
    }
    EXPECT_EQ(form->Edit1->Color(), c.edit1Amarelo ? 0xB3FFFFu : 0xFFFFFFu) << "row " << row;
    EXPECT_EQ(form->Edit3->Color(), c.edit3Amarelo ? 0xB3FFFFu : 0xFFFFFFu) << "row " << row;
    EXPECT_TRUE(FileExists(kRaiz + "estragado.zip")) << "row " << row;
    EXPECT_TRUE(Nomes(kRaiz + "saida\\*").empty()) << "row " << row;
  }
}
