/*
 * Builds the main form and serves its page choice and the check list's search and selection. The
 * constructor routes the HTTP client's and zip component's events to form methods. It then
 * registers each control and handler under its name through Field and Handler. FormCreate shows
 * one of two panels by the executable's name, and the search field, select-all box and mode
 * buttons act on CheckListBox1.
 */
#include "app/Unit1.h"

#include <windows.h>

#include "rtl/FileNames.h"
#include "rtl/Program.h"
#include "rtl/StrUtils.h"
#include "ui/Application.h"

TForm1* Form1 = nullptr;

TForm1::TForm1() {
  IdHTTP_Download->ReadTimeout = 0;
  // The lambdas capture this; the client and the zip component are unique_ptr members, so they
  // live no longer than the form.
  IdHTTP_Download->OnWorkBegin = [this](std::int64_t maximo) { IdHTTP_DownloadWorkBegin(maximo); };
  IdHTTP_Download->OnWork = [this](std::int64_t contagem) { IdHTTP_DownloadWork(contagem); };
  IdHTTP_Download->OnWorkEnd = [this] { IdHTTP_DownloadWorkEnd(); };
  IdHTTP_Download->OnWait = [this](THttpClient& http, std::int64_t semDadosMs) { AguardarServidor(http, semDadosMs); };
  ZipKeeper1->OnProgress = [this](TCustomZipKeeper* sender, TZKProgressDetails& detalhes) {
    ZipKeeper1Progress(sender, detalhes);
  };
  Field("Panel1", Panel1);
  Field("CheckListBox1", CheckListBox1);
  Field("CheckBox1", CheckBox1);
  Field("Edit4", Edit4);
  Field("SpeedButton1", SpeedButton1);
  Field("Panel3", Panel3);
  Field("rbAtualizacao", rbAtualizacao);
  Field("rbInstalacao", rbInstalacao);
  Field("rbApenasBaixar", rbApenasBaixar);
  Field("RadioGroup6", RadioGroup6);
  Field("EditSalvarEm", EditSalvarEm);
  Field("SpeedButton2", SpeedButton2);
  Field("SpeedButton5", SpeedButton5);
  Field("SpeedButton3", SpeedButton3);
  Field("pnl_Download_Cliente", pnl_Download_Cliente);
  Field("gg_DownClie", gg_DownClie);
  Field("btn_Pause", btn_Pause);
  Field("btn_Play", btn_Play);
  Field("SpeedButton4", SpeedButton4);
  Field("edt_Download_Cliente", edt_Download_Cliente);
  Field("edt_DonwClieDest", edt_DonwClieDest);
  Field("PanelTEVZip", PanelTEVZip);
  Field("Edit1", Edit1);
  Field("Edit2", Edit2);
  Field("Edit3", Edit3);
  Field("rdb_Compact", rdb_Compact);
  Field("rdb_Descompact", rdb_Descompact);
  Field("SpeedButton6", SpeedButton6);
  Field("SpeedButton7", SpeedButton7);
  Field("SpeedButton8", SpeedButton8);
  Field("SpeedButton9", SpeedButton9);
  Field("OpenDialog1", OpenDialog1);
  Field("StatusBar1", StatusBar1);
  Field("ProgressBar1", ProgressBar1);

  Handler("FormCreate", &TForm1::FormCreate);
  Handler("FormActivate", &TForm1::FormActivate);
  Handler("FormShow", &TForm1::FormShow);
  Handler("CheckBox1Click", &TForm1::CheckBox1Click);
  Handler("Edit4Enter", &TForm1::Edit4Enter);
  Handler("Edit4Change", &TForm1::Edit4Change);
  Handler("Edit4KeyPress", &TForm1::Edit4KeyPress);
  Handler("SpeedButton1Click", &TForm1::SpeedButton1Click);
  Handler("rbAtualizacaoClick", &TForm1::rbAtualizacaoClick);
  Handler("rbApenasBaixarClick", &TForm1::rbApenasBaixarClick);
  Handler("rbInstalacaoClick", &TForm1::rbInstalacaoClick);
  Handler("SpeedButton2Click", &TForm1::SpeedButton2Click);
  Handler("SpeedButton3Click", &TForm1::SpeedButton3Click);
  Handler("SpeedButton5Click", &TForm1::SpeedButton5Click);
  Handler("btn_PauseClick", &TForm1::btn_PauseClick);
  Handler("btn_PlayClick", &TForm1::btn_PlayClick);
  Handler("SpeedButton4Click", &TForm1::SpeedButton4Click);
  Handler("SpeedButton6Click", &TForm1::SpeedButton6Click);
  Handler("SpeedButton7Click", &TForm1::SpeedButton7Click);
  Handler("SpeedButton8Click", &TForm1::SpeedButton8Click);
  Handler("rdb_CompactClick", &TForm1::rdb_CompactClick);
  Handler("rdb_DescompactClick", &TForm1::rdb_DescompactClick);
}

void TForm1::FormCreate(TComponent*) {
  SetHeight(370);
  SetWidth(610);
  // The third command-line argument is kept as the client code.
  CodigoCliente = ParamStr(3);
  Panel1->Hide();
  pnl_Download_Cliente->Hide();
  PanelTEVZip->Hide();
  // The name is compared upper-cased, so its case does not matter. Each known name shows its panel
  // filling the client area, and any other name ends the application after the message.
  const std::string name = AnsiUpperCase(ExtractFileName(ProgramFileName()));
  if (name == "RIDARORUVIZ.EXE") {
    Panel1->SetAlign(TAlign::alClient);
    Panel1->Show();
  } else if (name == "VOZEVU.EXE") {
    PanelTEVZip->SetAlign(TAlign::alClient);
    PanelTEVZip->Show();
  } else {
    ShowMessage("Nome da aplicação inválido!");
    Application->Terminate();
  }
}

void TForm1::FormShow(TComponent*) {}

void TForm1::CheckBox1Click(TComponent*) {
  // Every item takes the box's new state, whatever it had before.
  for (int i = 0; i < CheckListBox1->Count(); ++i) CheckListBox1->SetChecked(i, CheckBox1->Checked());
}

void TForm1::Edit4Enter(TComponent*) {
  // Only the hint is cleared, so text already typed stays when the field gets the focus again.
  if (Edit4->Text() == "Procurar") Edit4->SetText("");
}

void TForm1::SearchList() {
  const std::string text = Edit4->Text();
  // LB_SELECTSTRING selects the first item whose text begins with text, ignoring case; a wParam of
  // 0 starts after item 0 and wraps round to it. text is a local, so its buffer lives through the
  // call.
  CheckListBox1->Perform(LB_SELECTSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

void TForm1::Edit4Change(TComponent*) { SearchList(); }

void TForm1::Edit4KeyPress(TComponent*, char& Key) {
  // 13 is the carriage return that Enter gives; BM_CLICK runs SpeedButton1Click, the same search
  // as typing.
  if (Key == 13) SpeedButton1->Perform(BM_CLICK, 0, 0);
}

void TForm1::SpeedButton1Click(TComponent*) { SearchList(); }

void TForm1::rbAtualizacaoClick(TComponent*) {
  // Starts with select-all off; the check list's own click handler is removed, as in a new
  // installation.
  CheckBox1->SetChecked(false);
  CheckListBox1->OnClick = nullptr;
}

void TForm1::rbApenasBaixarClick(TComponent*) {
  // Same reset as an update.
  CheckBox1->SetChecked(false);
  CheckListBox1->OnClick = nullptr;
}
