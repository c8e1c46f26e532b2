// Each activation of the main window: libraries, product folder, server list.
#include "app/Unit1.h"
#include "app/Unit1Libraries.h"
#include "rtl/Files.h"
#include "rtl/Program.h"
#include "ui/Application.h"

namespace {
// Clears the flag however the fetch ends, so that a failed fetch does not leave later
// downloads believing a list is being fetched.
class TListando {
public:
  TListando() { ListandoArquivos = true; }
  ~TListando() { ListandoArquivos = false; }
  TListando(const TListando&) = delete;
  TListando& operator=(const TListando&) = delete;
};
}  // namespace

void TForm1::FormActivate(TComponent*) {
  // The list's wait pumps messages, and a message box of the fetch activates the window again
  // when it closes: that activation is served by the fetch under way, not run inside it.
  // Likewise inside the download loop: a fetch there would replace ListaUrls and PastaProduto
  // under the running loop.
  if (ListandoArquivos || Baixando) return;
  // Closing the error box of a failed activation activates the window again. Running the steps
  // from there would fail the same way and put the box back at once, for ever: that activation
  // is skipped, so the user can read the message and leave, or come back and try again.
  if (ativacaoDoErro_) {
    ativacaoDoErro_ = false;
    return;
  }
  try {
    for (const char* biblioteca : {"ZipEng190", "midas", "gds32", "fbclient", "dbexpint"}) ExtrairDll(biblioteca);
    Compactando = false;
    if (!pastaEscolhida_.empty()) PastaProduto = pastaEscolhida_;
    else PastaProduto = DirectoryExists("C:\\QUINTARA\\") ? "C:\\Quintara\\" : ProgramFolder();
    EditSalvarEm->SetText(PastaProduto);
    TListando listando;
    ListarArquivosFTP();
  } catch (...) {
    ativacaoDoErro_ = true;
    Application->HandleException(this, std::current_exception());
  }
}
