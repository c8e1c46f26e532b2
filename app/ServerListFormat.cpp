/*
 * Reads the server list's fixed-width rows and judges the names they carry. LerLinhaLista cuts two
 * column ranges. NomeComBoleto, NomeArquivoUrl and NomeSeguro each work on one name alone and
 * share no state.
 */
#include "app/ServerListFormat.h"

#include <algorithm>

#include "rtl/FileNames.h"
#include "rtl/StrUtils.h"

namespace {
// Columns are 1-based; a line that ends early yields the characters it has.
std::string Colunas(const std::string& linha, std::size_t primeira, std::size_t ultima) {
  if (linha.size() < primeira) return "";
  // substr stops at the line's end: a 100-character line gives columns 69 to 100 as the URL.
  return linha.substr(primeira - 1, ultima - primeira + 1);
}

// January has no token: its slips were never dated this way.
constexpr const char* kMeses[] = {"fevereiro-", "marco-",    "abril-",   "maio-",     "junho-",   "julho-",
                                  "agosto-",    "setembro-", "outubro-", "novembro-", "dezembro-"};
}  // namespace

TLinhaLista LerLinhaLista(const std::string& linha) {
  // Column 138, between the two fields, is skipped.
  return {Colunas(linha, 69, 137), Colunas(linha, 139, 311)};
}

std::string NomeComBoleto(const std::string& nome) {
  const std::string minusculo = LowerCase(nome);
  const bool temMes = std::any_of(std::begin(kMeses), std::end(kMeses),
                                  [&](const char* mes) { return minusculo.find(mes) != std::string::npos; });
  if (!temMes) return nome;
  std::string extensao = ExtractFileExt(nome);
  extensao.erase(std::remove(extensao.begin(), extensao.end(), ' '), extensao.end());
  extensao = UpperCase(extensao);
  // Both tests ignore case, and the extension's blanks are dropped first: "Marco-2.PDF  " gets the
  // prefix, while "marco-2.zip" does not.
  return extensao == ".PDF" || extensao == ".XML" ? "Boleto " + nome : nome;
}

std::string NomeArquivoUrl(const std::string& url) {
  const std::size_t barra = url.rfind('/');
  return barra == std::string::npos ? url : url.substr(barra + 1);
}

bool NomeSeguro(const std::string& nome) {
  const std::string limpo = Trim(nome);
  if (limpo.empty()) return false;
  if (limpo.find("..") != std::string::npos) return false;
  if (limpo.find_first_of(":\\/") != std::string::npos) return false;
  // A name of dots and blanks alone is refused: "." or ". ." leaves find_first_not_of nothing to
  // find.
  return limpo.find_first_not_of(". ") != std::string::npos;
}
