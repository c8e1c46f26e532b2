// The operation and folder choices of the updater page, and "Sair".
#include "app/Unit1.h"
#include "app/Unit1Folders.h"
#include "rtl/Files.h"

void TForm1::rbInstalacaoClick(TComponent*) {
  if (rbInstalacao->Checked()) {
    RadioGroup6->SetItemIndex(0);
    if (!DirectoryExists("C:\\Quintara\\") || PastaSemArquivos("C:\\Quintara\\")) {
      if (ForceDirectories("C:\\Quintara\\")) {
        PastaProduto = "C:\\Quintara\\";
        pastaEscolhida_ = PastaProduto;
        EditSalvarEm->SetText(PastaProduto);
        CheckBox1->SetChecked(true);
        CheckListBox1->OnClick = nullptr;
        return;
      }
    } else {
      ShowMessage("Já existe o diretório \"C:\\QUINTARA\\\"!");
    }
  }
  rbAtualizacao->SetFocus();
  rbAtualizacao->SetChecked(true);
}

void TForm1::SpeedButton2Click(TComponent*) {
  if (!rbAtualizacao->Checked()) {
    ShowMessage("O local para instalação do sistema não pode ser alterado!");
    return;
  }
  if (!ConfirmYesNo("Descompctar arquivo(s) na pasta QUINTARA. Deseja Alterar?")) return;
  std::string pasta = PastaProduto;
  if (SelectDirectory("Selecione uma pasta!", "C:\\", pasta)) {
    PastaProduto = IncluirBarraFinal(pasta);
    pastaEscolhida_ = PastaProduto;
  }
  EditSalvarEm->SetText(PastaProduto);
}

void TForm1::SpeedButton3Click(TComponent*) {
  // A transfer running under this click (its progress events pump messages) must end before
  // the client goes; the client itself is freed with the form.
  try {
    IdHTTP_Download->Disconnect();
  } catch (const Exception&) {
  }
  Close();
}
