// Backup, compress and extract through the form's zip component, and the zip-tool page.
#include <windows.h>

#include <vector>

#include "app/BackupName.h"
#include "app/Brancos.h"
#include "app/Unit1.h"
#include "app/Unit1Folders.h"
#include "rtl/CodePages.h"
#include "rtl/FileNames.h"
#include "rtl/Files.h"
#include "rtl/StrUtils.h"
#include "ui/Dialogs.h"
#include "zip/ZKLister.h"
#include "zip/ZKZRec.h"

namespace {
// A bad field turns yellow before its message shows, so the user sees which one it is.
constexpr TColor kCampoBom = 0xFFFFFF;
constexpr TColor kCampoRuim = 0xB3FFFF;
// Where a folder item is copied before its backup: this prefix and the archive's name.
constexpr char kPrefixoCopia[] = "C:\\BKPTEV_";

// Compactando for the whole of a routine, however it ends; a nested routine leaves it as
// its caller had it.
class TCompactando {
public:
  TCompactando() : antes_(Compactando) { Compactando = true; }
  ~TCompactando() { Compactando = antes_; }
  TCompactando(const TCompactando&) = delete;
  TCompactando& operator=(const TCompactando&) = delete;

private:
  bool antes_;
};

// The progress text goes when the routine ends, however it ends.
class TLimpaStatus {
public:
  explicit TLimpaStatus(TStatusBar& status) : status_(status) {}
  ~TLimpaStatus() { status_.SetSimpleText(""); }
  TLimpaStatus(const TLimpaStatus&) = delete;
  TLimpaStatus& operator=(const TLimpaStatus&) = delete;

private:
  TStatusBar& status_;
};

// How many kept files the message names; a whole product would not fit a message box.
constexpr std::size_t kArquivosMantidosNaMensagem = 10;

// The files of the loaded archive that are already under destino, in the archive's order and
// as the archive names them: an extraction without overwriting would keep them as they are.
std::vector<std::wstring> ArquivosJaExistentes(const TZipKeeper& zip, const std::wstring& destino) {
  std::vector<std::wstring> existentes;
  const auto* lister = dynamic_cast<const TZKLister*>(zip.Lister());
  if (!lister || !lister->DirectoryLoaded()) return existentes;
  for (int i = 0; i < lister->Count(); ++i) {
    const std::wstring nome(lister->DirEntry(i).FileName());
    if (nome.empty() || nome.back() == L'\\') continue;  // a folder may be there already
    if (GetFileAttributesW((destino + nome).c_str()) != INVALID_FILE_ATTRIBUTES) existentes.push_back(nome);
  }
  return existentes;
}
}  // namespace

std::string ListaMantidos(const std::vector<std::wstring>& nomes, const std::string& destino) {
  std::string texto = "Nada foi descompactado: estes arquivos já existem em \"" + destino + "\" e foram mantidos:";
  for (std::size_t i = 0; i < nomes.size() && i < kArquivosMantidosNaMensagem; ++i)
    texto += "\n" + WideToAnsi(nomes[i]);
  if (nomes.size() > kArquivosMantidosNaMensagem)
    texto += "\n... e mais " + std::to_string(nomes.size() - kArquivosMantidosNaMensagem);
  return texto;
}

void AvisoDescompactar(const std::string& detalhe) {
  ShowMessage("Erro ao tentar descompctar o arquivo!" + (detalhe.empty() ? std::string() : "\n\n" + detalhe), "Aviso");
}

bool TForm1::Compactar(const std::string& origem, const std::string& destino, const std::string& nome) {
  TCompactando compactando;
  TLimpaStatus limpaStatus(*StatusBar1);
  // What is there decides, whatever its name looks like (a folder named with a dot, a file without
  // an extension); only a missing source is judged by its name.
  const bool pasta = DirectoryExists(origem) || (!FileExists(origem) && ExtractFileExt(origem).empty());
  Edit1->SetColor(kCampoBom);
  Edit3->SetColor(kCampoBom);
  const bool paginaZip = PanelTEVZip->Visible();
  if (pasta ? !DirectoryExists(origem) : !FileExists(origem)) {
    if (paginaZip) Edit1->SetColor(kCampoRuim);
    ShowMessage(std::string(pasta ? "(2) - Diretório não encontrado " : "(2) - Arquivo não encontrado ") + "\"" +
                origem + "\"!");
    return false;
  }
  // An empty folder text would become "\", the root of the current drive.
  const std::string alvo = IncluirBarraFinal(destino);
  if (Trim(destino).empty() || !DirectoryExists(alvo)) {
    if (paginaZip) Edit3->SetColor(kCampoRuim);
    ShowMessage("Diretório inválido!");
    return false;
  }
  if (paginaZip) {
    if (!ExtractFileExt(nome).empty()) {
      Edit2->SetColor(kCampoRuim);
      ShowMessage("Informe o nome do arquivo sem a extensão \"" + ExtractFileExt(nome) + "\" por favor!");
      return false;
    }
    Edit2->SetColor(kCampoBom);
  }
  // The archive is named with its ".zip" here: a name whose base has a dot would otherwise
  // count as having an extension and be written without one.
  const std::string arquivo = alvo + nome + ".zip";
  try {
    TZipKeeper& zip = *ZipKeeper1;
    zip.FSpecArgs().clear();
    if (pasta) {
      zip.FSpecArgs().push_back(AnsiToWide(IncluirBarraFinal(origem) + "*.*"));
      zip.SetAddOptions({TZKAddOptsEnum::AddDirNames, TZKAddOptsEnum::AddRecurseDirs});
    } else {
      zip.FSpecArgs().push_back(AnsiToWide(origem));
    }
    // A new archive is not yet there to be read: that is no error to show the user.
    const bool novo = !FileExists(arquivo);
    const bool semDialogos = zip.Unattended();
    if (novo) zip.SetUnattended(true);
    zip.SetZipFileName(AnsiToWide(arquivo));
    if (novo) zip.SetUnattended(semDialogos);
    ritmoZip_.Restart();
    zip.Add();
    // An add that failed on the way may still leave an archive behind.
    return zip.ErrCode() == 0 && FileExists(arquivo);
  } catch (const Exception&) {
    return false;
  }
}

bool TForm1::Descompactar(const std::string& arquivo, const std::string& destino, bool apagarDepois, bool substituir) {
  TLimpaStatus limpaStatus(*StatusBar1);
  if (!FileExists(arquivo)) {
    Edit1->SetColor(kCampoRuim);
    ShowMessage("(1) - Arquivo não encontrado \"" + arquivo + "\"!");
    return false;
  }
  Edit1->SetColor(kCampoBom);
  if (!DirectoryExists(destino)) {
    Edit3->SetColor(kCampoRuim);
    ShowMessage("Pasta inválida!");
    return false;
  }
  Edit3->SetColor(kCampoBom);
  bool extraido = false;
  std::vector<std::wstring> mantidos;
  try {
    TZipKeeper& zip = *ZipKeeper1;
    zip.FSpecArgs().clear();
    TZKExtrOpts opcoes{TZKExtrOptsEnum::ExtrDirNames};
    if (substituir) opcoes.Include(TZKExtrOptsEnum::ExtrOverWrite);
    zip.SetExtrOptions(opcoes);
    zip.FSpecArgs().push_back(L"*.*");
    zip.SetActive(true);
    zip.SetZipFileName(AnsiToWide(arquivo));
    zip.SetExtrBaseDir(AnsiToWide(destino));
    // Without overwriting, files already there would be kept beside the new ones: a mix of two
    // versions. Nothing is written then, and the user learns which files stood in the way.
    if (!substituir) mantidos = ArquivosJaExistentes(zip, AnsiToWide(IncluirBarraFinal(destino)));
    if (mantidos.empty()) {
      ritmoZip_.Restart();
      // Only a clean extraction counts: after a failed one the update must not go on to back
      // up, delete and replace the installed copy with files that are not there.
      extraido = zip.Extract() == 0 && zip.ErrCode() == 0;
    }
  } catch (const Exception&) {
    extraido = false;
  }
  if (!mantidos.empty()) {
    AvisoDescompactar(ListaMantidos(mantidos, IncluirBarraFinal(destino)));
    // The archive waits nowhere for a second try: the same files would stand in its way.
    if (apagarDepois) DeleteFile(arquivo);
    return false;
  }
  if (!extraido) {
    AvisoDescompactar("");
    return false;
  }
  if (apagarDepois) DeleteFile(arquivo);
  return true;
}

bool TForm1::FazerBackup(const std::string& pastaBackup, const std::string& caminhoItem, bool apagarOrigem) {
  TCompactando compactando;
  if (!DirectoryExists(pastaBackup)) return false;
  // A name marked "(DIR)" or without an extension is a folder's: upper-cased, without its mark.
  // The archive's name has always been made from it, and stored backups keep their names.
  const bool nomeDePasta = ItemPasta(caminhoItem) || SemBrancos(ExtractFileExt(caminhoItem)).empty();
  const std::string item = nomeDePasta ? NomePastaItem(caminhoItem) : SemBrancosFinais(caminhoItem);
  // What is installed there is kept as it is, a folder or a file, whatever its name looks like (a
  // folder named with a dot, a file without an extension).
  const bool pasta = DirectoryExists(item);
  // Nothing installed, nothing to lose: the item may be put in place without an archive.
  if (pasta) {
    TotalArquivos = 0;
    const bool vazia = ContarArquivos("*.*", item) == 0;
    TotalArquivos = 0;
    if (vazia) return true;
  } else if (!FileExists(item)) {
    return true;
  }
  // Two items of one run may share a name: each backup gets an archive, and a folder copy, of its own.
  const std::string nome = NomeBackupLivre(NomeArquivoBackup(item, Now()), [&](const std::string& candidato) {
    return FileExists(pastaBackup + candidato + ".zip") || DirectoryExists(kPrefixoCopia + candidato);
  });
  std::string origem = item;
  std::string copia;
  if (pasta) {
    // The archive is made from a copy, so that files the product holds open do not stop it.
    copia = kPrefixoCopia + nome;
    if (!ForceDirectories(copia)) return false;
    TotalArquivos = 0;
    ErroCopia = false;
    CopiarPasta("*.*", item, copia, *ProgressBar1, *StatusBar1);
    if (ErroCopia) {
      ApagarCopia(copia);
      return false;
    }
    origem = copia;
  }
  bool feito = false;
  try {
    feito = Compactar(origem, pastaBackup, nome);
  } catch (const Exception&) {
    feito = false;
  }
  // Read-only files copied with their bit go too; the archive already holds the bit.
  if (pasta) ApagarCopia(copia);
  if (feito && apagarOrigem) {
    if (pasta) ApagarPasta(item);
    else DeleteFile(item);
  }
  return feito;
}

void TForm1::ZipKeeper1Progress(TCustomZipKeeper*, TZKProgressDetails& details) {
  const int percentual = details.TotalPercent();
  if (!ritmoZip_.Due(percentual >= 100)) return;
  const std::string texto =
      percentual == 0 ? std::string()
                      : std::string(Compactando ? "Compactando arquivo " : "Descompactando arquivo ") +
                            std::to_string(percentual) + "%";
  // Each new text costs a repaint; the same one again would show nothing new.
  if (texto != StatusBar1->SimpleText()) StatusBar1->SetSimpleText(texto);
}

void TForm1::SpeedButton6Click(TComponent*) {
  if (rdb_Descompact->Checked()) Descompactar(Edit1->Text(), Edit3->Text(), false);
  else Compactar(Edit1->Text(), Edit3->Text(), Edit2->Text());
}

void TForm1::SpeedButton7Click(TComponent*) {
  OpenDialog1->Execute();
  const std::string escolhido = OpenDialog1->FileName();
  const std::string extensao = ExtractFileExt(escolhido);
  const std::string nome = ExtractFileName(escolhido);
  Edit1->SetText(escolhido);
  Edit2->SetText(extensao.empty() ? nome : StringReplace(nome, extensao, "", rfReplaceAll));
  Edit3->SetText(ExtractFileDir(escolhido));
  OpenDialog1->SetFileName("");
}

void TForm1::SpeedButton8Click(TComponent*) {
  std::string pasta = Edit3->Text();
  if (SelectDirectory("Selecione uma pasta", "C:\\", pasta)) Edit3->SetText(pasta);
}

void TForm1::rdb_CompactClick(TComponent*) {
  Edit1->SetText("");
  Edit2->SetText("");
  Edit3->SetText("");
  OpenDialog1->SetFilter("");
}

void TForm1::rdb_DescompactClick(TComponent*) {
  Edit1->SetText("");
  Edit2->SetText("");
  Edit3->SetText("");
  OpenDialog1->SetFilter("Todos os arquivos zip|*.zip");
}
