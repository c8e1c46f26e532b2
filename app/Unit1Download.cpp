// "Baixar": the download loop over the checked items, with extraction, backup and
// replacement, and the transfer's progress, pause, play and cancel.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "app/Brancos.h"
#include "app/Unit1.h"
#include "app/Unit1Folders.h"
#include "app/Unit1Replace.h"
#include "rtl/CodePages.h"
#include "rtl/FileNames.h"
#include "rtl/Files.h"
#include "rtl/StrUtils.h"
#include "ui/Application.h"
#include "ui/Dialogs.h"

namespace {
// Bytes as mebibytes with two decimals, in the user's decimal separator.
std::string Megabytes(std::int64_t bytes) {
  char separador[8] = ".";
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_SDECIMAL, separador, sizeof separador);
  char texto[64];
  std::snprintf(texto, sizeof texto, "%.2f", static_cast<double>(bytes) / 1024 / 1024);
  std::string resultado = texto;
  std::replace(resultado.begin(), resultado.end(), '.', separador[0]);
  return resultado;
}

// The item nome as it lies in pasta: a folder item under its folder's name, a file without the
// list's padding.
std::string CaminhoItem(const std::string& pasta, const std::string& nome) {
  return pasta + (ItemPasta(nome) ? NomePastaItem(nome) : SemBrancosFinais(nome));
}

// The paths as the file system knows them: the list's padding would spread them over lines.
void MensagemMover(const char* numero, const std::string& origem, const std::string& destino) {
  ShowMessage(std::string(numero) + " - Erro ao tentar mover o arquivo de \"" + SemBrancosFinais(origem) +
              "\" para \"" + SemBrancosFinais(destino) + "\"!)");
}

// The item's earlier copies (caminhos) in the updater's own download folder go before the
// archive is extracted there: one left would pass for the new one. True when none is left; else
// the user is told which file stayed, and the archive goes, since that file would stand in its
// way again.
bool SemAnteriores(const std::vector<std::string>& caminhos, const std::string& arquivo, bool atualizar) {
  for (const std::string& caminho : caminhos) {
    // The archive itself may bear the item's name.
    if (AnsiSameText(caminho, SemBrancosFinais(arquivo))) continue;
    ApagarItem(caminho);
    const std::string resto = RestoDoItem(caminho);
    if (resto.empty()) continue;
    AvisoDescompactar("O arquivo anterior \"" + resto + "\" não pôde ser apagado." +
                      (atualizar ? " A cópia instalada foi mantida." : ""));
    DeleteFile(arquivo);
    return false;
  }
  return true;
}

// Baixando for the loop, cleared however the loop ends, so that an error that leaves it
// does not leave the program believing a download runs.
class TBaixando {
public:
  explicit TBaixando(TWinControl& painel) : painel_(painel) { Baixando = true; }
  ~TBaixando() {
    painel_.Hide();
    Baixando = false;
  }
  TBaixando(const TBaixando&) = delete;
  TBaixando& operator=(const TBaixando&) = delete;

private:
  TWinControl& painel_;
};
}  // namespace

bool TForm1::PastaParaItem() {
  NomeItem = NomePastaItem(NomeItem);
  const std::string destino = PastaProduto + NomeItem;
  const std::string origem = PastaDownload + NomeItem;
  const bool colocada = TrocarItem(destino, [&] {
    // An archive without the item's folder would leave the product an empty one.
    if (!DirectoryExists(origem)) return false;
    if (!ForceDirectories(destino) || ContarItensPasta(destino) != 0) return false;
    TotalArquivos = 0;
    ErroCopia = false;
    CopiarPasta("*.*", origem + "\\", destino + "\\", *ProgressBar1, *StatusBar1);
    if (!ErroCopia) return true;
    ApagarPasta(destino);
    return false;
  });
  // Moved, as a file item is: a copy left in the download folder would come back with the
  // next update of the item, files the server no longer has included.
  if (colocada) ApagarPasta(origem);
  return colocada;
}

void TForm1::ColocarItem(const std::string& nome, const char* numero) {
  std::string origem = PastaDownload + nome;
  std::string destino = PastaProduto + nome;
  bool colocado;
  if (ItemPasta(nome)) {
    colocado = PastaParaItem();
    origem = PastaDownload + NomeItem;
    destino = PastaProduto + NomeItem;
  } else {
    colocado = TrocarItem(destino, [&] { return MoveFile(origem, destino); });
  }
  if (!colocado) MensagemMover(numero, origem, destino);
}

void TForm1::SpeedButton5Click(TComponent*) {
  // The loop pumps messages: a second "Baixar" inside it would run a loop within the loop; and
  // inside a list fetch the loop would work on the list about to be replaced.
  if (Baixando || ListandoArquivos) return;
  {
    TBaixando baixando(*pnl_Download_Cliente);
    pnl_Download_Cliente->SetBounds(301, 43, 287, 257);
    pnl_Download_Cliente->Show();
    gg_DownClie->SetMinValue(0);
    gg_DownClie->SetMaxValue(1);
    TotalMarcados = 0;
    for (int i = 0; i < CheckListBox1->Count(); ++i)
      if (CheckListBox1->Checked(i)) ++TotalMarcados;
    ItemAtual = 0;
    for (int i = 0; i < CheckListBox1->Count() && i < ListaUrls->Count(); ++i) {
      if (!Baixando || Application->Terminated()) break;
      if (!CheckListBox1->Checked(i)) continue;
      BaixarItem(i);
    }
  }
  // "Sair" pressed inside the loop ends the program, not with a message.
  if (!Application->Terminated()) ShowMessage("Fim do procedimento!");
}

void TForm1::BaixarItem(int indice) {
  NomeItem = CheckListBox1->Item(indice);
  const bool atualizar = rbAtualizacao->Checked();
  const bool apenasBaixar = rbApenasBaixar->Checked();
  const bool homologacao = RadioGroup6->ItemIndex() == 1;
  if (atualizar || apenasBaixar) {
    PastaDownload = PastaProduto + (homologacao ? "Homologacao\\" : "Baixados\\");
    ForceDirectories(PastaDownload);
  } else {
    PastaDownload = PastaProduto;
  }
  ++ItemAtual;
  // A missing or failed download leaves ArquivoLocal empty, so an earlier item's file is
  // never taken for this one.
  ArquivoLocal.clear();
  BaixarArquivo("http://www." + (*ListaUrls)[indice], PastaProduto);
  if (ArquivoLocal.empty() || !Baixando || !FileExists(ArquivoLocal)) return;
  if (UpperCase(SemBrancos(ExtractFileExt(ExtractFileName(ArquivoLocal)))) != ".ZIP") return;
  std::string pastaBackup;
  if (atualizar) {
    pastaBackup = PastaProduto + "Backup_Arquivos\\";
    ForceDirectories(pastaBackup);
  }
  // "Baixados\" and "Homologacao\" are the updater's own: what waits there is left from an
  // earlier run ("Apenas Baixar", a failed backup or move) and must give way to this download,
  // or the old file would be installed in its name. The product folder itself, where a new
  // version is installed, is never overwritten without a backup.
  const bool pastaPropria = atualizar || apenasBaixar;
  // Homologação gives an ".exe" item a name of its own, so that it never takes the place of the
  // production program.
  NomeItemDestino = NomeItem;
  // List names come padded with blanks; the extension is judged without them.
  if (homologacao && UpperCase(ExtractFileExt(SemBrancosFinais(NomeItem))) == ".EXE")
    NomeItemDestino = StringReplace(NomeItem, ".exe", "_Homologacao.exe", rfReplaceAll);
  const bool renomear = NomeItemDestino != NomeItem;
  const std::string baixado = CaminhoItem(PastaDownload, NomeItem);
  if (pastaPropria) {
    std::vector<std::string> anteriores{baixado};
    if (renomear) anteriores.push_back(CaminhoItem(PastaDownload, NomeItemDestino));
    if (!SemAnteriores(anteriores, ArquivoLocal, atualizar)) return;
  } else if (renomear && ItemExiste(CaminhoItem(PastaProduto, NomeItemDestino))) {
    // The new file would take the installed one's name: it is kept as every installed file here.
    AvisoDescompactar(ListaMantidos({AnsiToWide(SemBrancosFinais(NomeItemDestino))}, PastaProduto));
    DeleteFile(ArquivoLocal);
    return;
  }
  if (!Descompactar(ArquivoLocal, PastaDownload, true, pastaPropria)) return;
  // What the item names is moved as it stands, a file or a folder; a folder item is a folder.
  if (pastaPropria && !(ItemPasta(NomeItem) ? DirectoryExists(baixado) : ItemExiste(baixado))) {
    AvisoDescompactar("O arquivo baixado \"" + Trim(ExtractFileName(ArquivoLocal)) + "\" não contém \"" +
                      Trim(ExtractFileName(baixado)) + "\"." + (atualizar ? " A cópia instalada foi mantida." : ""));
    return;
  }
  // The engine gives a file the read-only bit its entry carries. Left on, it would stop the
  // updater's own later steps: the delete of this download before the next one, the removal of
  // a folder item's copy once installed, and, on the installed copy, the delete of what the
  // next update sets aside.
  if (pastaPropria) TirarSomenteLeitura(baixado);
  if (homologacao) {
    const std::string destinoBaixado = CaminhoItem(PastaDownload, NomeItemDestino);
    // An archive installed as a new version may lack the item: then there is nothing to rename.
    if (renomear && FileExists(baixado) && !RenameFile(baixado, destinoBaixado)) {
      MensagemMover("0", baixado, destinoBaixado);
      return;
    }
    if (apenasBaixar) return;
    if (FazerBackup(pastaBackup, PastaProduto + NomeItemDestino, false)) ColocarItem(NomeItemDestino, "0");
    else if (atualizar)
      MensagemMover("0", CaminhoItem(PastaDownload, NomeItemDestino), CaminhoItem(PastaProduto, NomeItemDestino));
    return;
  }
  if (apenasBaixar) return;
  try {
    const std::string destino = PastaProduto + NomeItem;
    if (FazerBackup(pastaBackup, destino, false)) {
      ColocarItem(NomeItem, "1");
    } else if (atualizar) {
      if (!(UpperCase(ExtractFileExt(SemBrancosFinais(NomeItem))) == ".DLL" && FileExists(destino)))
        MensagemMover("2", CaminhoItem(PastaDownload, NomeItem), CaminhoItem(PastaProduto, NomeItem));
    }
  } catch (const Exception&) {
  }
}

void TForm1::IdHTTP_DownloadWorkBegin(std::int64_t maximo) {
  gg_DownClie->SetMaxValue(maximo);
  StatusBar1->SetSimpleText("");
  ritmoDownload_.Restart();
  Application->ProcessMessages();
}

void TForm1::IdHTTP_DownloadWork(std::int64_t contagem) {
  if (Pausado) {
    // Sleeps until a message comes, so a paused transfer costs nothing; a quit ends it.
    while (Pausado && !Application->Terminated()) {
      MsgWaitForMultipleObjectsEx(0, nullptr, 250, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
      Application->ProcessMessages();
    }
    return;
  }
  if (ritmoDownload_.Due(contagem >= gg_DownClie->MaxValue())) {
    gg_DownClie->SetProgress(contagem);
    StatusBar1->SetSimpleText("Arquivo " + std::to_string(ItemAtual) + " de " + std::to_string(TotalMarcados) +
                              " - Baixando " + Megabytes(contagem) + " MB de " + Megabytes(gg_DownClie->MaxValue()) +
                              " MB");
  }
  // Messages on every piece all the same: pause and cancel answer at once.
  Application->ProcessMessages();
}

void TForm1::IdHTTP_DownloadWorkEnd() {
  StatusBar1->SetSimpleText("");
  gg_DownClie->SetProgress(0);
  Application->ProcessMessages();
  Application->ProcessMessages();
}

void TForm1::btn_PauseClick(TComponent*) {
  if (Pausado) return;
  Pausado = true;
  btn_Play->Show();
  btn_Pause->Hide();
}

void TForm1::btn_PlayClick(TComponent*) {
  if (!Pausado) return;
  Pausado = false;
  btn_Play->Hide();
  btn_Pause->Show();
}

// Cancel: ends the running transfer and, once its file is cleaned up, the loop.
void TForm1::SpeedButton4Click(TComponent*) {
  Pausado = false;
  IdHTTP_Download->Disconnect();
  edt_Download_Cliente->SetText("");
  btn_Play->Hide();
  btn_Pause->Show();
  Baixando = false;
}
