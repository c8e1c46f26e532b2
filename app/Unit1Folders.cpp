/*
 * Walks folder trees through one search helper that skips "." and ".." and never enters reparse
 * points, in order to count, copy, delete, clear read-only bits and find what is left. Counts
 * build up in the shared TotalArquivos and TotalItensComExtensao, so a caller resets them before
 * starting a fresh count. CopiarPasta sizes its progress bar from TotalArquivos only while that is
 * zero, so the first call counts the tree and the nested calls reuse that count. Deletion is
 * refused for empty paths and drive roots.
 */
#include "app/Unit1Folders.h"

#include <windows.h>

#include "app/Brancos.h"
#include "app/Unit1State.h"
#include "rtl/FileNames.h"
#include "rtl/FileSearch.h"
#include "rtl/Files.h"
#include "rtl/StrUtils.h"
#include "ui/Dialogs.h"
#include "ui/ProgressBar.h"
#include "ui/StatusBar.h"

namespace {
bool EhPasta(const TSearchRec& entrada) { return (entrada.Attr & faDirectory) != 0; }

// A junction or symbolic link: never entered, so that no walk leaves the tree it was given.
bool EhLigacao(const TSearchRec& entrada) { return (entrada.Attr & FILE_ATTRIBUTE_REPARSE_POINT) != 0; }

// Calls visitar for each entry matching padrao but "." and ".."; the search closes at the end.
template <class Visitar>
void ParaCadaEntrada(const std::string& padrao, unsigned atributos, Visitar visitar) {
  TSearchRec entrada;
  for (int r = FindFirst(padrao, atributos, entrada); r == 0; r = FindNext(entrada)) {
    if (entrada.Name == "." || entrada.Name == "..") continue;
    visitar(entrada);
  }
}
}  // namespace

std::string IncluirBarraFinal(const std::string& texto) { return IncludeTrailingPathDelimiter(texto); }

std::int32_t ContarArquivos(const std::string& mascara, const std::string& pasta) {
  const std::string raiz = IncluirBarraFinal(pasta);
  // The mask filters folders as well as files: with "*.txt", a subfolder named "docs" is neither
  // counted nor entered.
  ParaCadaEntrada(raiz + mascara, faAnyFile, [&](const TSearchRec& entrada) {
    if (!EhPasta(entrada)) {
      ++TotalArquivos;
    } else if (!EhLigacao(entrada)) {
      // The nested result is ignored because it adds to the same global. The value returned is the
      // total since the caller last reset it, not the count for this folder alone.
      ContarArquivos(mascara, raiz + entrada.Name);
    }
  });
  return TotalArquivos;
}

void CopiarPasta(const std::string& mascara, const std::string& origem, const std::string& destino,
                 TProgressBar& barra, TStatusBar& status) {
  barra.Show();
  // The nested calls below reach this line with TotalArquivos already set, so the bar keeps its
  // maximum across the tree. The count always uses "*.*", whatever mascara is.
  if (TotalArquivos == 0) {
    barra.SetMin(0);
    barra.SetPosition(0);
    barra.SetMax(ContarArquivos("*.*", origem));
  }
  const std::string de = IncluirBarraFinal(origem);
  const std::string para = IncluirBarraFinal(destino);
  ParaCadaEntrada(de + mascara, faAnyFile, [&](const TSearchRec& entrada) {
    if (!EhPasta(entrada)) {
      status.SetSimpleText("Copiando " + de + entrada.Name + " para " + para);
      if (!CopyFile(de + entrada.Name, para + entrada.Name, false)) {
        ErroCopia = true;
        ShowMessage("Erro ao copiar: " + de + entrada.Name + " para: " + para + entrada.Name);
      }
      // The bar advances even after a failed copy, so it can still reach the maximum counted.
      barra.SetPosition(barra.Position() + 1);
    } else if (!EhLigacao(entrada)) {
      ForceDirectories(para + entrada.Name);
      status.SetSimpleText("Copiando " + de + entrada.Name + " para " + para);
      CopiarPasta(mascara, de + entrada.Name, para + entrada.Name, barra, status);
    }
  });
  barra.SetPosition(0);
  barra.Hide();
  status.SetSimpleText("");
}

bool PastaApagavel(const std::string& pasta) {
  std::string raiz = Trim(pasta);
  while (!raiz.empty() && (raiz.back() == '\\' || raiz.back() == '/')) raiz.pop_back();
  // Worked cases: "" and "\" become empty, so false. "C:\" becomes "C:", two characters ending in
  // ':', so false. "D:\dados\" becomes "D:\dados", so true.
  return !raiz.empty() && !(raiz.size() == 2 && raiz[1] == ':');
}

void ApagarPasta(const std::string& pasta) {
  if (!PastaApagavel(pasta)) return;

  ParaCadaEntrada(pasta + "\\*.*", faAnyFile, [&](const TSearchRec& entrada) {
    const std::string nome = pasta + "\\" + entrada.Name;
    if (!EhPasta(entrada)) {
      DeleteFile(nome);
    } else if (EhLigacao(entrada)) {
      RemoveDir(nome);  // the link goes, what it points to stays
    } else {
      ApagarPasta(nome);
    }
  });
  // This runs after the loop because RemoveDir removes only an empty folder. Anything that could
  // not be deleted above keeps the folder too.
  RemoveDir(pasta);
}

void ApagarItem(const std::string& caminho) {
  // Trailing blanks go before the existence test, so a padded name still finds its folder.
  const std::string item = SemBrancosFinais(caminho);
  if (DirectoryExists(item)) ApagarPasta(item);
  else DeleteFile(item);
}

namespace {
void ArquivoSemSomenteLeitura(const std::string& arquivo) {
  const DWORD atributos = GetFileAttributesA(arquivo.c_str());
  // When the attributes cannot be read, the file is left untouched. Otherwise only the read-only
  // bit changes.
  if (atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_READONLY))
    SetFileAttributesA(arquivo.c_str(), atributos & ~FILE_ATTRIBUTE_READONLY);
}

void ArvoreSemSomenteLeitura(const std::string& pasta) {
  ParaCadaEntrada(pasta + "\\*.*", faAnyFile, [&](const TSearchRec& entrada) {
    const std::string nome = pasta + "\\" + entrada.Name;
    if (!EhPasta(entrada)) ArquivoSemSomenteLeitura(nome);
    else if (!EhLigacao(entrada)) ArvoreSemSomenteLeitura(nome);
  });
}
}  // namespace

void TirarSomenteLeitura(const std::string& caminho) {
  const std::string item = SemBrancosFinais(caminho);
  if (DirectoryExists(item)) ArvoreSemSomenteLeitura(item);
  else ArquivoSemSomenteLeitura(item);
}

void ApagarCopia(const std::string& caminho) {
  TirarSomenteLeitura(caminho);
  ApagarItem(caminho);
}

bool ItemExiste(const std::string& caminho) {
  const std::string item = SemBrancosFinais(caminho);
  return FileExists(item) || DirectoryExists(item);
}

namespace {
// The first file of the tree under pasta, links not entered; "" when it holds none.
std::string PrimeiroArquivo(const std::string& pasta) {
  std::string achado;
  ParaCadaEntrada(pasta + "\\*.*", faAnyFile, [&](const TSearchRec& entrada) {
    // After a match, the remaining entries are still enumerated but ignored.
    if (!achado.empty()) return;
    const std::string nome = pasta + "\\" + entrada.Name;
    if (!EhPasta(entrada)) achado = nome;
    else if (!EhLigacao(entrada)) achado = PrimeiroArquivo(nome);
  });
  return achado;
}
}  // namespace

std::string RestoDoItem(const std::string& caminho) {
  const std::string item = SemBrancosFinais(caminho);
  if (!ItemExiste(item)) return "";
  // A folder with no file anywhere under it is named by its own path.
  const std::string arquivo = DirectoryExists(item) ? PrimeiroArquivo(item) : "";
  return arquivo.empty() ? item : arquivo;
}

std::int32_t ContarItensPasta(const std::string& pasta) {
  TotalItensComExtensao = 0;
  return ContarItensComExtensao(pasta);
}

std::int32_t ContarItensComExtensao(const std::string& pasta) {
  std::string raiz = pasta;
  while (!raiz.empty() && (raiz.back() == '\\' || raiz.back() == ' ')) raiz.pop_back();
  ParaCadaEntrada(raiz + "\\*.*", faAnyFile, [&](const TSearchRec& entrada) {
    // A name containing a dot is counted and never entered, even a folder such as "v1.2". A
    // dot-free name is always descended into, even a file, where the search matches nothing. Names
    // made only of dots are not counted.
    const std::size_t ponto = entrada.Name.rfind('.');
    if (ponto != std::string::npos) {
      if (entrada.Name.find_first_not_of('.') != std::string::npos) ++TotalItensComExtensao;
    } else if (!EhLigacao(entrada)) {
      ContarItensComExtensao(raiz + "\\" + entrada.Name + "\\");
    }
  });
  return TotalItensComExtensao;
}

bool PastaSemArquivos(const std::string& pasta) {
  TSearchRec entrada;
  // Directories are left out of the attribute set, so only a file makes FindFirst return 0. A
  // nonzero result means no file was found.
  return FindFirst(IncluirBarraFinal(pasta) + "*.*", faAnyFile & ~faDirectory, entrada) != 0;
}
