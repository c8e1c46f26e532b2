#pragma once
// State shared by the routines of the updater's main unit: one instance each for the whole
// run. Folder texts end with "\" where they are joined.
#include <cstdint>
#include <memory>
#include <string>

#include "rtl/StringList.h"

extern bool Pausado;             // a download is paused
extern bool Baixando;            // the download loop runs
extern bool Compactando;         // a backup or compression runs
extern bool ListandoArquivos;    // the activation fetches the server's list
extern bool ErroCopia;           // a file of a folder copy failed
extern std::string PastaProduto;   // the product folder, shown in "Salvar em:"
extern std::string PastaDownload;  // where the current download goes; empty until the first
extern std::string ArquivoLocal;   // full path of the file the last download wrote
extern std::string CodigoCliente;  // the third command-line argument; empty when absent
extern std::string NomeItem;       // display text of the list item being handled
extern std::string NomeItemDestino;  // the item's name in the product folder (test builds of ".exe" are renamed)
extern std::unique_ptr<TStringList> ListaUrls;    // URL column, item k of the check list is URL k
extern std::unique_ptr<TStringList> LinhasLista;  // raw lines of the fetched list
extern std::int32_t TotalMarcados;  // checked items when "Baixar" started
extern std::int32_t ItemAtual;      // 1-based number of the checked item being downloaded
extern std::int32_t TotalArquivos;          // running file count of a folder tree
extern std::int32_t TotalItensComExtensao;  // running count of names with an extension
