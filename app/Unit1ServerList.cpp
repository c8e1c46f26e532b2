// The server's list: fetching it, reading its rows into the check list, and the download of
// one URL that the list fetch and the download loop share.
#include "app/Unit1ServerList.h"

#include <windows.h>

#include <optional>

#include "app/Brancos.h"
#include "app/ServerListFormat.h"
#include "app/Unit1.h"
#include "net/HttpClient.h"
#include "rtl/FileNames.h"
#include "rtl/FileStream.h"
#include "rtl/Files.h"
#include "rtl/StrUtils.h"
#include "ui/Application.h"

namespace {
// One message that is not the user's mouse or keyboard, if any waits; WM_QUIT ends the program.
bool ProcessarUmaSemEntrada() {
  static constexpr UINT kFaixas[][2] = {{0, WM_KEYFIRST - 1}, {WM_KEYLAST + 1, WM_MOUSEFIRST - 1}, {WM_MOUSELAST + 1, 0xFFFF}};
  for (const auto& faixa : kFaixas) {
    MSG mensagem;
    if (!PeekMessageA(&mensagem, nullptr, faixa[0], faixa[1], PM_REMOVE)) continue;
    if (mensagem.message == WM_QUIT) Application->Terminate();
    else DispatchMessageA(&mensagem);
    return true;
  }
  return false;
}

// Every message waiting but the user's clicks and keys: those stay queued until the new list
// is in, as behind a plain sleep, since a check or a "Baixar" taken now would work on the list
// about to replace this one.
void AtenderSemEntrada() {
  while (!Application->Terminated() && ProcessarUmaSemEntrada()) {
  }
}

// Keeps the window painted and answering while the list settles.
void Esperar(DWORD milissegundos) {
  const ULONGLONG fim = GetTickCount64() + milissegundos;
  for (ULONGLONG agora = GetTickCount64(); agora < fim && !Application->Terminated(); agora = GetTickCount64()) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(fim - agora), QS_ALLINPUT & ~QS_INPUT);
    AtenderSemEntrada();
  }
}

// A long list takes a while to fill even with redraw off: the window answers in between.
constexpr int kLinhasEntreMensagens = 2000;
}  // namespace

std::string UrlListaGeral() { return std::string("http://") + UPDATE_HOST + "/quintara.txt"; }

std::string UrlListaCliente(const std::string& codigoCliente) {
  return std::string("http://") + UPDATE_HOST + "/download/Cliente/" + codigoCliente + "/arquivocli.txt";
}

bool ArquivoExisteServidor(const std::string& url, const THttpWaitEvent& aguardar) {
  THttpClient http;
  http.OnWait = aguardar;
  try {
    return http.Head(url) > 0;
  } catch (const EHttpProtocolError&) {
    return false;
  }
}

std::optional<bool> TForm1::ExisteNoServidor(const std::string& url) {
  std::optional<bool> existe;
  try {
    existe = ArquivoExisteServidor(url, IdHTTP_Download->OnWait);
  } catch (const EHttpTransportError&) {
    LimparEspera();
    if (!Interrompido()) throw;
  }
  LimparEspera();
  return existe;
}

bool TForm1::Interrompido() const { return Application->Terminated() || (!Baixando && !ListandoArquivos); }

void TForm1::AguardarServidor(THttpClient& Sender, std::int64_t semDadosMs) {
  if (semDadosMs >= 1000) {
    const std::string arquivo =
        Baixando ? "Arquivo " + std::to_string(ItemAtual) + " de " + std::to_string(TotalMarcados) + " - " : "";
    textoEspera_ = arquivo + "Aguardando o servidor: nada recebido há " + std::to_string(semDadosMs / 1000) + " s";
    if (StatusBar1->SimpleText() != textoEspera_) StatusBar1->SetSimpleText(textoEspera_);
  }
  Application->ProcessMessages();
  if (Interrompido()) Sender.Disconnect();
}

void TForm1::LimparEspera() {
  if (!textoEspera_.empty() && StatusBar1->SimpleText() == textoEspera_) StatusBar1->SetSimpleText("");
  textoEspera_.clear();
}

void TForm1::BaixarArquivo(const std::string& url, const std::string& destino) {
  const std::string nomeArquivo = NomeArquivoUrl(url);
  const std::string nomePasta = NomePastaItem(NomeItem);
  // A list row must not lead a write or a delete outside the download folder.
  if (!NomeSeguro(nomeArquivo) || (!ListandoArquivos && !NomeSeguro(nomePasta))) {
    ShowMessage("Nome inválido na lista: \"" + (NomeSeguro(nomeArquivo) ? Trim(NomeItem) : url) +
                "\". O item não será baixado.");
    return;
  }
  const std::optional<bool> existe = ExisteNoServidor(url);
  if (!existe) return;
  if (!*existe) {
    if (CodigoCliente.empty()) ShowMessage("(3) - Arquivo não encontrado \"" + url + "\"!");
    return;
  }
  // The transfer lands under a temporary name and takes the file's name only when complete,
  // so a failed or cancelled one never destroys a file of that name (an installed one, when
  // the download folder is the product folder).
  const std::string alvo = PastaDownload + nomeArquivo;
  const std::string parcial = PastaDownload + "~" + Trim(nomeArquivo) + ".parcial";
  ArquivoLocal.clear();
  edt_Download_Cliente->SetText(alvo);
  edt_DonwClieDest->SetText(destino + NomeItem);
  bool completo = false;
  {
    TFileStream arquivo(parcial, fmCreate);
    try {
      IdHTTP_Download->Get(url, arquivo);
      completo = true;
    } catch (const Exception&) {
    }
  }
  if (completo && MoveFileExA(parcial.c_str(), alvo.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    ArquivoLocal = alvo;
    return;
  }
  DeleteFile(parcial);
}

void TForm1::ListarArquivosFTP() {
  bool buscar = true;
  if (FileExists(PastaProduto + "quintara.txt")) buscar = DeleteFile(PastaProduto + "quintara.txt");
  if (buscar) {
    if (CodigoCliente.empty()) {
      BaixarArquivo(UrlListaGeral(), PastaProduto);
    } else if (ExisteNoServidor(UrlListaCliente(CodigoCliente)).value_or(false)) {
      BaixarArquivo(UrlListaCliente(CodigoCliente), PastaProduto);
    }
    Esperar(2000);
  }

  LinhasLista = std::make_unique<TStringList>();
  ListaUrls = std::make_unique<TStringList>();
  const std::string arquivoLista = PastaDownload + (CodigoCliente.empty() ? "quintara.txt" : "arquivocli.txt");
  try {
    if (FileExists(arquivoLista)) {
      LinhasLista->LoadFromFile(arquivoLista);
      DeleteFile(arquivoLista);
    }
  } catch (const Exception&) {
    LinhasLista->Clear();
  }

  // Refilled from empty at every fetch, so that item k always belongs to URL k; drawn once, at the end.
  CheckListBox1->BeginUpdate();
  CheckListBox1->Clear();
  for (int i = 3; i < LinhasLista->Count() && !Application->Terminated(); ++i) {
    if (i % kLinhasEntreMensagens == 0) AtenderSemEntrada();
    TLinhaLista linha = LerLinhaLista((*LinhasLista)[i]);
    if (!CodigoCliente.empty()) linha.Nome = NomeComBoleto(linha.Nome);
    ListaUrls->Add(linha.Url);
    CheckListBox1->AddItem(linha.Nome);
  }
  CheckListBox1->EndUpdate();
  Panel3->Hide();
}
