/*
 * Tests the updater's folder helpers on real files under a fresh PastaDeTeste folder. They cover
 * adding a trailing backslash, counting files and items, testing a folder for files, copying a
 * tree while driving a progress bar and status bar, deleting a tree while keeping what cannot go,
 * naming what stayed, and refusing drive roots. TotalArquivos, TotalItensComExtensao and ErroCopia
 * are shared globals, so tests set them before the calls that read or add to them.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "TestFolder.h"
#include "app/Unit1Folders.h"
#include "app/Unit1State.h"
#include "rtl/Files.h"
#include "ui/ProgressBar.h"
#include "ui/StatusBar.h"

TEST(Folders, IncluirBarraFinal) {
  static const struct {
    const char* texto;
    const char* esperado;
  } kCases[] = {
      {"C:\\Quintara", "C:\\Quintara\\"},
      {"C:\\Quintara\\", "C:\\Quintara\\"},
      {"", "\\"},
  };
  // A backslash is added only when missing, so "" becomes a lone "\".
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    EXPECT_EQ(IncluirBarraFinal(kCases[row].texto), kCases[row].esperado) << "row " << row;
  }
}

TEST(Folders, ContarArquivosAddsTheTree) {
  const std::string raiz = PastaDeTeste();
  for (const char* nome : {"a.txt", "b.txt", "c", "sub\\d.txt", "sub\\fundo\\e.dat"}) WriteWhole(raiz + nome, "x");
  // An empty folder adds nothing to the count.
  CreateDir(raiz + "vazia");
  TotalArquivos = 0;
  EXPECT_EQ(ContarArquivos("*.*", raiz), 5);
  // The count runs on; callers reset it.
  EXPECT_EQ(ContarArquivos("*.*", raiz + "sub"), 7);
  TotalArquivos = 0;
  // A folder that does not exist adds nothing.
  EXPECT_EQ(ContarArquivos("*.*", raiz + "nada"), 0);
}

TEST(Folders, ContarItensPasta) {
  static const struct {
    std::vector<const char*> arquivos;
    std::vector<const char*> pastas;
    int esperado;
  } kCases[] = {
      {{}, {}, 0},
      {{}, {"sub"}, 0},
      {{"a.txt"}, {}, 1},
      {{}, {"sub.d"}, 1},
      // a file without an extension is searched as a folder and yields nothing
      {{"leiame"}, {}, 0},
      // names without an extension are entered, those with one are not
      {{"sub\\a.txt", "sub\\fundo\\b.txt", "sub.d\\c.txt"}, {}, 3},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const std::string raiz = PastaDeTeste();
    for (const char* nome : kCases[row].arquivos) WriteWhole(raiz + nome, "x");
    for (const char* nome : kCases[row].pastas) ForceDirectories(raiz + nome);
    // Set to 99 to show that ContarItensPasta starts its own count from zero, unlike
    // ContarArquivos.
    TotalItensComExtensao = 99;
    EXPECT_EQ(ContarItensPasta(raiz), kCases[row].esperado) << "row " << row;
    // Trailing backslashes and blanks of the folder text do not matter.
    EXPECT_EQ(ContarItensPasta(raiz + " \\ "), kCases[row].esperado) << "row " << row;
  }
}

TEST(Folders, PastaSemArquivos) {
  static const struct {
    std::vector<const char*> arquivos;
    // Only files at the folder's own level count; folders and files further down do not.
    std::vector<const char*> pastas;
    bool esperado;
  } kCases[] = {
      {{}, {}, true},
      {{}, {"sub", "outra.d"}, true},
      // files further down do not count
      {{"sub\\a.txt"}, {}, true},
      {{"a.txt"}, {}, false},
      {{"leiame"}, {"sub"}, false},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const std::string raiz = PastaDeTeste();
    for (const char* nome : kCases[row].arquivos) WriteWhole(raiz + nome, "x");
    for (const char* nome : kCases[row].pastas) ForceDirectories(raiz + nome);
    EXPECT_EQ(PastaSemArquivos(raiz), kCases[row].esperado) << "row " << row;
    // The same answer without the trailing backslash.
    EXPECT_EQ(PastaSemArquivos(raiz.substr(0, raiz.size() - 1)), kCases[row].esperado) << "row " << row;
  }
  const std::string raiz = PastaDeTeste();
  WriteWhole(raiz + "oculto.txt", "x");
  SetFileAttributesA((raiz + "oculto.txt").c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  // A hidden system file still counts as a file.
  EXPECT_FALSE(PastaSemArquivos(raiz)) << "hidden system file";
}

class CopiarPastaTest : public ::testing::Test {
protected:
  // Resets the shared globals and starts the bar hidden with status text "antes". The tests can
  // then see CopiarPasta clear the status.
  void SetUp() override {
    raiz_ = PastaDeTeste();
    TotalArquivos = 0;
    ErroCopia = false;
    barra_.Hide();
    status_.SetSimpleText("antes");
  }
  std::string raiz_;
  TProgressBar barra_{nullptr};
  TStatusBar status_{nullptr};
};

// Files in the destination are overwritten by the source copies, and files only in the destination
// are kept.
TEST_F(CopiarPastaTest, CopiesTheTreeOverwriting) {
  WriteWhole(raiz_ + "origem\\a.txt", "novo a");
  WriteWhole(raiz_ + "origem\\sub\\b.txt", "novo b");
  WriteWhole(raiz_ + "origem\\sub\\fundo\\c.txt", "novo c");
  WriteWhole(raiz_ + "destino\\a.txt", "velho a");
  WriteWhole(raiz_ + "destino\\fica.txt", "fica");
  CopiarPasta("*.*", raiz_ + "origem", raiz_ + "destino", barra_, status_);
  EXPECT_EQ(ReadWhole(raiz_ + "destino\\a.txt"), "novo a");
  EXPECT_EQ(ReadWhole(raiz_ + "destino\\sub\\b.txt"), "novo b");
  EXPECT_EQ(ReadWhole(raiz_ + "destino\\sub\\fundo\\c.txt"), "novo c");
  EXPECT_EQ(ReadWhole(raiz_ + "destino\\fica.txt"), "fica");
  EXPECT_FALSE(ErroCopia);
  // The bar was sized by the tree's file count and ends hidden at 0, the status cleared.
  EXPECT_EQ(barra_.Max(), 3);
  EXPECT_EQ(TotalArquivos, 3);
  EXPECT_EQ(barra_.Position(), 0);
  EXPECT_FALSE(barra_.Visible());
  EXPECT_EQ(status_.SimpleText(), "");
}

TEST_F(CopiarPastaTest, KeepsTheBarMaximumOnceCounted) {
  WriteWhole(raiz_ + "origem\\a.txt", "x");
  ForceDirectories(raiz_ + "destino");
  // With TotalArquivos already 40, no recount happens and Max stays 40. Trailing backslashes on
  // both paths are accepted too.
  barra_.SetMax(40);
  TotalArquivos = 40;
  CopiarPasta("*.*", raiz_ + "origem\\", raiz_ + "destino\\", barra_, status_);
  EXPECT_EQ(barra_.Max(), 40);
  EXPECT_TRUE(FileExists(raiz_ + "destino\\a.txt"));
}

TEST_F(CopiarPastaTest, EmptySourceCreatesNothing) {
  ForceDirectories(raiz_ + "origem");
  ForceDirectories(raiz_ + "destino");
  CopiarPasta("*.*", raiz_ + "origem", raiz_ + "destino", barra_, status_);
  // The destination gets neither files nor folders from an empty source.
  EXPECT_TRUE(PastaSemArquivos(raiz_ + "destino"));
  EXPECT_EQ(ContarItensPasta(raiz_ + "destino"), 0);
  EXPECT_FALSE(barra_.Visible());
  EXPECT_EQ(status_.SimpleText(), "");
}

TEST(Folders, ApagarPastaRemovesTheTree) {
  const std::string raiz = PastaDeTeste();
  for (const char* nome : {"alvo\\a.txt", "alvo\\sub\\b.txt", "alvo\\sub\\fundo\\c", "vizinho\\d.txt"})
    WriteWhole(raiz + nome, "x");
  ForceDirectories(raiz + "alvo\\vazia");
  // A hidden file does not stop the deletion.
  SetFileAttributesA((raiz + "alvo\\sub\\b.txt").c_str(), FILE_ATTRIBUTE_HIDDEN);
  ApagarPasta(raiz + "alvo");
  EXPECT_FALSE(DirectoryExists(raiz + "alvo"));
  EXPECT_TRUE(FileExists(raiz + "vizinho\\d.txt"));
  // A folder that does not exist is no error.
  ApagarPasta(raiz + "alvo");
  EXPECT_TRUE(DirectoryExists(raiz + "vizinho"));
}

TEST(Folders, ApagarPastaLeavesWhatItCannotDelete) {
  const std::string raiz = PastaDeTeste();
  WriteWhole(raiz + "alvo\\aberto.txt", "x");
  WriteWhole(raiz + "alvo\\sub\\b.txt", "x");
  {
    // A file held open without delete sharing stays, and so does its folder.
    HANDLE aberto = CreateFileA((raiz + "alvo\\aberto.txt").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(aberto, INVALID_HANDLE_VALUE);
    // The handle lacks FILE_SHARE_DELETE, so this file cannot be deleted while it is open. Its
    // folder then cannot go either, while the sibling "sub" is removed.
    ApagarPasta(raiz + "alvo");
    CloseHandle(aberto);
  }
  EXPECT_TRUE(FileExists(raiz + "alvo\\aberto.txt"));
  EXPECT_FALSE(DirectoryExists(raiz + "alvo\\sub"));
}

TEST(Folders, RestoDoItemNamesWhatStayed) {
  const std::string raiz = PastaDeTeste();
  WriteWhole(raiz + "arquivo.exe", "x");
  // RestoDoItem gives "" for a missing item and a file's own path for a file. Trailing blanks are
  // trimmed. For a folder it gives the file found in its tree, and the folder itself only when its
  // whole tree has no file.
  ForceDirectories(raiz + "cheia\\vazia");  // a folder without a file is passed over
  WriteWhole(raiz + "cheia\\sub\\preso.rpt", "x");
  ForceDirectories(raiz + "oca\\sub");
  static const struct {
    const char* item;
    const char* resto;  // under raiz; nullptr for nothing
  } kCases[] = {
      {"falta.exe", nullptr},
      {"arquivo.exe", "arquivo.exe"},
      {"arquivo.exe   ", "arquivo.exe"},  // the list's padding
      {"cheia", "cheia\\sub\\preso.rpt"},  // the file, not the folder, is what the user can act on
      {"oca", "oca"},                      // a folder without a file anywhere in its tree
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    // A null expected value means the empty string.
    const std::string esperado = kCases[row].resto ? raiz + kCases[row].resto : "";
    EXPECT_EQ(RestoDoItem(raiz + kCases[row].item), esperado) << "row " << row;
  }
}

TEST(Folders, PastaApagavelRefusesRoots) {
  static const struct {
    const char* pasta;
    bool apagavel;
  } kCases[] = {
      {"", false},      {"   ", false},  {"\\", false},          {"C:", false},
      {"C:\\", false},  {"c:\\\\", false}, {"Z:/", false},        {"C:\\Quintara\\Baixados\\X", true},
      {"Baixados", true}, {"C:\\a", true},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    // Empty or blank text, a lone backslash, and a drive with any backslashes or a forward slash
    // are refused. Any path below a root, or a bare relative name, may be deleted.
    EXPECT_EQ(PastaApagavel(kCases[row].pasta), kCases[row].apagavel) << "row " << row;
  }
}
