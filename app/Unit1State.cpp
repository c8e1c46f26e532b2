/*
 * Defines the unit's shared flags, paths and counters with their starting values. The string lists
 * stay null until ListarArquivosFTP creates them.
 */
#include "app/Unit1State.h"

bool Pausado = false;
bool Baixando = false;
bool Compactando = false;
bool ListandoArquivos = false;
bool ErroCopia = false;
std::string PastaProduto;
std::string PastaDownload;
std::string ArquivoLocal;
std::string CodigoCliente;
std::string NomeItem;
std::string NomeItemDestino;
std::unique_ptr<TStringList> ListaUrls;
std::unique_ptr<TStringList> LinhasLista;
std::int32_t TotalMarcados = 0;
std::int32_t ItemAtual = 0;
std::int32_t TotalArquivos = 0;
std::int32_t TotalItensComExtensao = 0;
