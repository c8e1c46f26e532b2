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
#include "ui/Application.h"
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
    // As the program runs it: titled, and the component left to show its own messages.
    Application->SetTitle("DownloadTEV");
    form = std::make_unique<TForm1>();
    form->LoadFromText(Descricao());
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

// Deliberately not the result "true" that would let the installed folder be replaced with no
// archive of it: when the backup cannot be made, the installed folder stays in place.
TEST_F(ArchiveRoutines, AFolderWhoseCopyFailsIsNotBackedUpAndStays) {
  WriteWhole(produto + "RELATORIOS\\LEIAME", "x");
  WriteWhole(produto + "RELATORIOS\\mensal.rpt", "velho");
  // Held open by the product, which lets nobody read it.
  HANDLE preso =
      CreateFileA((produto + "RELATORIOS\\mensal.rpt").c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(preso, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(form->FazerBackup(backup, produto + "Relatorios (DIR)      ", true));
  CloseHandle(preso);
  EXPECT_TRUE(Nomes(backup + "*.zip").empty());
  EXPECT_TRUE(Nomes("C:\\BKPTEV_*").empty()) << "the partial copy stays behind";
  EXPECT_EQ(Arvore(produto + "RELATORIOS"), "LEIAME=x;mensal.rpt=velho;");
  const std::string lidas = mensagens.Lidas();
  const std::string inicio =
      "DownloadTEV: Erro ao copiar: C:\\UPDATERZIPTESTS\\QUINTARA\\RELATORIOS\\mensal.rpt para: "
      "C:\\BKPTEV_RELATORIOS -  dia ";
  EXPECT_EQ(lidas.rfind(inicio, 0), 0u) << lidas;
  EXPECT_EQ(lidas.find('\n'), lidas.size() - 1) << lidas;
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
    const char* mensagens;  // every box shown, in order, as "title: text" lines
    bool edit1Amarelo, edit3Amarelo;
  } kCases[] = {
      // The component tells what is wrong with the archive, then the updater that it failed.
      {"estragado.zip", "saida",
       "DownloadTEV: This archive is not a valid Zip archive\nAviso: Erro ao tentar descompctar o arquivo!\n", false,
       false},
      {"nao-existe.zip", "saida",
       "DownloadTEV: (1) - Arquivo não encontrado \"C:\\UpdaterZipTests\\nao-existe.zip\"!\n", true, false},
      {"estragado.zip", "nao-existe", "DownloadTEV: Pasta inválida!\n", false, true},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    EXPECT_FALSE(form->Descompactar(kRaiz + c.arquivo, kRaiz + c.destino, true)) << "row " << row;
    EXPECT_EQ(mensagens.Lidas(), c.mensagens) << "row " << row;
    EXPECT_EQ(form->Edit1->Color(), c.edit1Amarelo ? 0xB3FFFFu : 0xFFFFFFu) << "row " << row;
    EXPECT_EQ(form->Edit3->Color(), c.edit3Amarelo ? 0xB3FFFFu : 0xFFFFFFu) << "row " << row;
    EXPECT_TRUE(FileExists(kRaiz + "estragado.zip")) << "row " << row;
    EXPECT_TRUE(Nomes(kRaiz + "saida\\*").empty()) << "row " << row;
  }
}

TEST_F(ArchiveRoutines, AFileAlreadyThereIsReplacedOnlyWhenAsked) {
  WriteWhole(kRaiz + "novo\\Sistema.exe", "sistema NOVO");
  WriteWhole(kRaiz + "novo\\leia.txt", "leia NOVO");
  // Two files at the archive's root: a file at a time goes in without its folder.
  ASSERT_TRUE(form->Compactar(kRaiz + "novo\\Sistema.exe", kRaiz, "Sistema"));
  ASSERT_TRUE(form->Compactar(kRaiz + "novo\\leia.txt", kRaiz, "Sistema"));
  const std::string arquivo = kRaiz + "Sistema.zip";
  const std::string copia = kRaiz + "Sistema-copia.zip";
  static constexpr struct {
    bool substituir;
    bool resultado;
    const char* conteudo;  // of saida\Sistema.exe afterwards
    bool leiaEscrito;      // saida\leia.txt, which was not there
    const char* mensagens;
  } kCases[] = {
      // Kept: the old file must not pass for the archive's, nor stand beside the archive's other
      // files; nothing is written and the kept file is named.
      {false, false, "sistema VELHO", false,
       "Aviso: Erro ao tentar descompctar o arquivo!\n\nNada foi descompactado: estes arquivos já existem em "
       "\"C:\\UpdaterZipTests\\saida\\\" e foram mantidos:\nSistema.exe\n"},
      {true, true, "sistema NOVO", true, ""},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    ASSERT_TRUE(CopyFile(arquivo, copia, false)) << "row " << row;
    DeleteFile(kRaiz + "saida\\leia.txt");
    WriteWhole(kRaiz + "saida\\Sistema.exe", "sistema VELHO");
    WriteWhole(kRaiz + "saida\\outro.txt", "fica");
    EXPECT_EQ(form->Descompactar(copia, kRaiz + "saida", true, c.substituir), c.resultado) << "row " << row;
    EXPECT_EQ(ReadWhole(kRaiz + "saida\\Sistema.exe"), c.conteudo) << "row " << row;
    EXPECT_EQ(FileExists(kRaiz + "saida\\leia.txt"), c.leiaEscrito) << "row " << row;
    EXPECT_EQ(ReadWhole(kRaiz + "saida\\outro.txt"), "fica") << "row " << row;
    EXPECT_EQ(mensagens.Lidas(), c.mensagens) << "row " << row;
    // Asked to go, the archive goes either way: kept files would stop it again next time.
    EXPECT_FALSE(FileExists(copia)) << "row " << row;
  }
}

TEST_F(ArchiveRoutines, TheFolderStepMovesTheDownloadInPlaceOrKeepsTheInstalledFolder) {
  enum TFalha { kNenhuma, kSemPastaBaixada, kArquivoPreso };
  static constexpr struct {
    bool instalada;
    TFalha falha;
    bool resultado;
  } kCases[] = {
      {true, kNenhuma, true},
      {false, kNenhuma, true},
      // The archive did not hold the item's folder: the installed one must not become empty.
      {true, kSemPastaBaixada, false},
      {true, kArquivoPreso, false},
  };
  const std::string baixados = produto + "Baixados\\";
  const std::string instalada = "LEIAME=velho;mensal.rpt=velho;";
  const std::string baixada = "anual\\2026.rpt=novo;mensal.rpt=novo;";
  PastaProduto = produto;
  PastaDownload = baixados;
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    RemoveTree(produto + "RELATORIOS");
    RemoveTree(baixados + "RELATORIOS");
    if (c.instalada) {
      WriteWhole(produto + "RELATORIOS\\LEIAME", "velho");
      WriteWhole(produto + "RELATORIOS\\mensal.rpt", "velho");
    }
    if (c.falha != kSemPastaBaixada) {
      WriteWhole(baixados + "RELATORIOS\\mensal.rpt", "novo");
      WriteWhole(baixados + "RELATORIOS\\anual\\2026.rpt", "novo");
    }
    // Held open by another program that lets nobody read it.
    HANDLE preso = c.falha == kArquivoPreso ? CreateFileA((baixados + "RELATORIOS\\mensal.rpt").c_str(), GENERIC_READ,
                                                          0, nullptr, OPEN_EXISTING, 0, nullptr)
                                            : INVALID_HANDLE_VALUE;
    NomeItem = "Relatorios (DIR)" + std::string(157, ' ');
    EXPECT_EQ(form->PastaParaItem(), c.resultado) << "row " << row;
    if (preso != INVALID_HANDLE_VALUE) CloseHandle(preso);
    EXPECT_EQ(NomeItem, "RELATORIOS") << "row " << row;
    EXPECT_EQ(Arvore(produto + "RELATORIOS"), c.resultado ? baixada : c.instalada ? instalada : "") << "row " << row;
    // Moved: nothing of it waits for the next update; after a failure it stays for a look.
    EXPECT_EQ(DirectoryExists(baixados + "RELATORIOS"), !c.resultado && c.falha != kSemPastaBaixada) << "row " << row;
    EXPECT_TRUE(Nomes(produto + "~*").empty()) << "row " << row;
    const std::string lidas = mensagens.Lidas();
    EXPECT_EQ(lidas, c.falha == kArquivoPreso
                         ? "DownloadTEV: Erro ao copiar: " + baixados + "RELATORIOS\\mensal.rpt para: " + produto +
                               "RELATORIOS\\mensal.rpt\n"
                         : "")
        << "row " << row;
  }
}
