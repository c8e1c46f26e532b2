#pragma once
// The main form: the updater page (Panel1) or the zip-tool page (PanelTEVZip), chosen by the
// program's file name when the form is created.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/ProgressPace.h"
#include "app/Unit1State.h"
#include "net/HttpClient.h"
#include "ui/CheckBox.h"
#include "ui/CheckListBox.h"
#include "ui/Dialogs.h"
#include "ui/Edit.h"
#include "ui/Form.h"
#include "ui/Gauge.h"
#include "ui/Label.h"
#include "ui/Panel.h"
#include "ui/ProgressBar.h"
#include "ui/RadioButton.h"
#include "ui/RadioGroup.h"
#include "ui/SpeedButton.h"
#include "ui/StatusBar.h"
#include "zip/ZipKeeper.h"

class TForm1 : public TForm {
public:
  TForm1();
  const char* ClassName() const override { return "TForm1"; }

  TPanel* Panel1 = nullptr;
  TCheckListBox* CheckListBox1 = nullptr;
  TCheckBox* CheckBox1 = nullptr;
  TEdit* Edit4 = nullptr;
  TSpeedButton* SpeedButton1 = nullptr;
  TPanel* Panel3 = nullptr;
  TRadioButton* rbAtualizacao = nullptr;
  TRadioButton* rbInstalacao = nullptr;
  TRadioButton* rbApenasBaixar = nullptr;
  TRadioGroup* RadioGroup6 = nullptr;
  TEdit* EditSalvarEm = nullptr;
  TSpeedButton* SpeedButton2 = nullptr;
  TSpeedButton* SpeedButton5 = nullptr;
  TSpeedButton* SpeedButton3 = nullptr;
  TPanel* pnl_Download_Cliente = nullptr;
  TGauge* gg_DownClie = nullptr;
  TSpeedButton* btn_Pause = nullptr;
  TSpeedButton* btn_Play = nullptr;
  TSpeedButton* SpeedButton4 = nullptr;
  TEdit* edt_Download_Cliente = nullptr;
  TEdit* edt_DonwClieDest = nullptr;
  TPanel* PanelTEVZip = nullptr;
  TEdit* Edit1 = nullptr;
  TEdit* Edit2 = nullptr;
  TEdit* Edit3 = nullptr;
  TRadioButton* rdb_Compact = nullptr;
  TRadioButton* rdb_Descompact = nullptr;
  TSpeedButton* SpeedButton6 = nullptr;
  TSpeedButton* SpeedButton7 = nullptr;
  TSpeedButton* SpeedButton8 = nullptr;
  TSpeedButton* SpeedButton9 = nullptr;
  TOpenDialog* OpenDialog1 = nullptr;
  TStatusBar* StatusBar1 = nullptr;
  TProgressBar* ProgressBar1 = nullptr;
  // Downloads of the list and of the checked items; it waits for a slow host as long as it takes.
  std::unique_ptr<THttpClient> IdHTTP_Download = std::make_unique<THttpClient>();
  // Archive work of the update and of the zip tool; only its progress is shown.
  std::unique_ptr<TZipKeeper> ZipKeeper1 = std::make_unique<TZipKeeper>();

  // Fetches the server's list (the client's own with a client code) and fills the check list.
  void ListarArquivosFTP();
  // Downloads url into PastaDownload under the URL's file name; destino is only shown.
  void BaixarArquivo(const std::string& url, const std::string& destino);

  // The folder step of a folder item: NomeItem becomes the folder's name, and the downloaded
  // folder PastaDownload + NomeItem is moved (copied, then deleted) in place of the installed
  // one, which comes back when that fails. True when the new folder is in place.
  bool PastaParaItem();

  // Zips a file, or a folder tree (a source without extension), into destino + nome + ".zip".
  bool Compactar(const std::string& origem, const std::string& destino, const std::string& nome);
  // Extracts the whole archive into destino; true only for a clean extraction, after which
  // the archive is deleted when asked. A file already in destino is replaced only with
  // substituir; without it nothing is extracted, the message names the files already there,
  // and the archive is deleted when asked.
  bool Descompactar(const std::string& arquivo, const std::string& destino, bool apagarDepois, bool substituir = false);
  // Zips the installed copy of an item into a dated archive in pastaBackup. True when the item
  // may be replaced: the archive is made, or nothing is installed.
  bool FazerBackup(const std::string& pastaBackup, const std::string& caminhoItem, bool apagarOrigem);
  // Each progress step of ZipKeeper1: the percentage in the status bar.
  void ZipKeeper1Progress(TCustomZipKeeper* Sender, TZKProgressDetails& details);
  // Each work event of IdHTTP_Download: the pie gauge and the status text; pause waits here.
  void IdHTTP_DownloadWorkBegin(std::int64_t maximo);
  void IdHTTP_DownloadWork(std::int64_t contagem);
  void IdHTTP_DownloadWorkEnd();
  // While a request of the updater (a download or an existence test) waits for a silent host:
  // the window paints and its buttons answer, the status text tells after a second that
  // nothing arrives, and "Cancelar" or "Sair" pressed meanwhile ends the request.
  void AguardarServidor(THttpClient& Sender, std::int64_t semDadosMs);

  // Once, when the form has been built: chooses the page by the program's file name.
  void FormCreate(TComponent* Sender);
  // Each time the window becomes active.
  void FormActivate(TComponent* Sender);
  // Before the window shows; nothing to do.
  void FormShow(TComponent* Sender);
  // "Selecionar Todos" changed: every item takes its state.
  void CheckBox1Click(TComponent* Sender);
  // The search field gets the focus: its hint text goes away.
  void Edit4Enter(TComponent* Sender);
  // The search text changed: select the first item starting with it.
  void Edit4Change(TComponent* Sender);
  // Enter in the search field searches through the hidden button.
  void Edit4KeyPress(TComponent* Sender, char& Key);
  void SpeedButton1Click(TComponent* Sender);
  void rbAtualizacaoClick(TComponent* Sender);
  void rbApenasBaixarClick(TComponent* Sender);
  void rbInstalacaoClick(TComponent* Sender);
  void SpeedButton2Click(TComponent* Sender);
  // "Sair".
  void SpeedButton3Click(TComponent* Sender);
  void SpeedButton5Click(TComponent* Sender);
  void btn_PauseClick(TComponent* Sender);
  void btn_PlayClick(TComponent* Sender);
  void SpeedButton4Click(TComponent* Sender);
  void SpeedButton6Click(TComponent* Sender);
  void SpeedButton7Click(TComponent* Sender);
  void SpeedButton8Click(TComponent* Sender);
  void rdb_CompactClick(TComponent* Sender);
  void rdb_DescompactClick(TComponent* Sender);

private:
  TProgressPace ritmoDownload_;
  TProgressPace ritmoZip_;
  // Set when an activation failed and reported it: the activation that closing that report
  // brings is skipped.
  bool ativacaoDoErro_ = false;
  // The status text AguardarServidor showed last, to be taken away when its request ends.
  std::string textoEspera_;
  // The product folder the user chose ("Salvar em" or a new installation); empty until then.
  // Every activation keeps it: the folder browser's own closing is one.
  std::string pastaEscolhida_;

  // ArquivoExisteServidor waiting as the downloads do; nothing when "Cancelar" or "Sair" ended it.
  std::optional<bool> ExisteNoServidor(const std::string& url);
  // "Sair" was pressed, or "Cancelar" ended the download loop: no request has anyone waiting for it.
  bool Interrompido() const;
  void LimparEspera();

  void SearchList();
  // One checked item of the download loop: download, extract, back up, replace.
  void BaixarItem(int indice);
  // Puts the download of the item nome (a file, or a folder item by the folder step) in place
  // of the installed copy; a failure shows the move message with numero.
  void ColocarItem(const std::string& nome, const char* numero);
};

extern TForm1* Form1;

// The extraction's failure message ("Aviso"); detalhe, when given, follows it on its own lines.
void AvisoDescompactar(const std::string& detalhe);
// The detail for files an extraction into destino kept, as the archive names them: nothing was
// written, and these stood in the way.
std::string ListaMantidos(const std::vector<std::wstring>& nomes, const std::string& destino);
