// Each activation of the main window: libraries, product folder, server list.
#include "app/Unit1.h"
#include "app/Unit1Libraries.h"
#include "rtl/Files.h"
#include "rtl/Program.h"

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
  for (const char* biblioteca : {"ZipEng190", "midas", "gds32", "fbclient", "dbexpint"}) ExtrairDll(biblioteca);
  Compactando = false;
  PastaProduto = DirectoryExists("C:\\QUINTARA\\") ? "C:\\Quintara\\" : ProgramFolder();
  EditSalvarEm->SetText(PastaProduto);
  TListando listando;
  ListarArquivosFTP();
}
