#include <gtest/gtest.h>

#include <string>

#include "app/ServerListFormat.h"

namespace {
// A list row as the host writes it: URL from column 69, name from column 139, blank-padded.
std::string Linha(const std::string& url, const std::string& nome) {
  std::string linha(68, '#');
  linha += url + std::string(69 - url.size(), ' ') + "|" + nome + std::string(173 - nome.size(), ' ');
  return linha;
}
const std::string kUrlPadded = "quintara.test/arquivos/Quintara.zip" + std::string(34, ' ');
const std::string kNomePadded = "Quintara.exe" + std::string(161, ' ');
}  // namespace

TEST(ListFormat, FieldsByColumn) {
  static const struct {
    std::string linha;
    std::string url;
    std::string nome;
  } kCases[] = {
      // a full row keeps the padding blanks of both fields
      {Linha("quintara.test/arquivos/Quintara.zip", "Quintara.exe"), kUrlPadded, kNomePadded},
      // characters after column 311 are ignored
      {Linha("quintara.test/arquivos/Quintara.zip", "Quintara.exe") + "EXTRA", kUrlPadded, kNomePadded},
      // a line ending inside the name gives the name as far as it goes
      {std::string(68, ' ') + kUrlPadded + " Relat", kUrlPadded, "Relat"},
      // a line ending inside the URL gives part of the URL and no name
      {std::string(68, ' ') + "quintara.test/a", "quintara.test/a", ""},
      // a line ending at column 138 gives no name
      {std::string(68, ' ') + kUrlPadded + " ", kUrlPadded, ""},
      // a short line gives nothing
      {"cabecalho", "", ""},
      {"", "", ""},
      // "(DIR)" stays part of the name
      {Linha("quintara.test/arquivos/Relatorios.zip", "Relatorios (DIR)"),
       "quintara.test/arquivos/Relatorios.zip" + std::string(32, ' '), "Relatorios (DIR)" + std::string(157, ' ')},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const TLinhaLista linha = LerLinhaLista(kCases[row].linha);
    EXPECT_EQ(linha.Url, kCases[row].url) << "row " << row;
    EXPECT_EQ(linha.Nome, kCases[row].nome) << "row " << row;
  }
}

TEST(ListFormat, BoletoRule) {
  static const struct {
    const char* nome;
    const char* esperado;
  } kCases[] = {
      {"fevereiro-2024.pdf", "Boleto fevereiro-2024.pdf"},
      {"marco-2024.pdf", "Boleto marco-2024.pdf"},
      {"abril-2024.pdf", "Boleto abril-2024.pdf"},
      {"maio-2024.pdf", "Boleto maio-2024.pdf"},
      {"junho-2024.pdf", "Boleto junho-2024.pdf"},
      {"julho-2024.pdf", "Boleto julho-2024.pdf"},
      {"agosto-2024.pdf", "Boleto agosto-2024.pdf"},
      {"setembro-2024.pdf", "Boleto setembro-2024.pdf"},
      {"outubro-2024.pdf", "Boleto outubro-2024.pdf"},
      {"novembro-2024.pdf", "Boleto novembro-2024.pdf"},
      {"dezembro-2024.pdf", "Boleto dezembro-2024.pdf"},
      // January has no token
      {"janeiro-2024.pdf", "janeiro-2024.pdf"},
      // the token in any case, the extension in any case and padded with blanks
      {"Cliente MARCO-2024.PDF      ", "Boleto Cliente MARCO-2024.PDF      "},
      {"Nota Maio-2024.Xml  ", "Boleto Nota Maio-2024.Xml  "},
      {"abril-2024. p d f", "Boleto abril-2024. p d f"},
      // other extensions, or none, stay
      {"marco-2024.txt", "marco-2024.txt"},
      {"marco-2024", "marco-2024"},
      {"marco-2024.pdf.zip", "marco-2024.pdf.zip"},
      // the month needs its dash
      {"marco 2024.pdf", "marco 2024.pdf"},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    EXPECT_EQ(NomeComBoleto(kCases[row].nome), kCases[row].esperado) << "row " << row;
  }
}

TEST(ListFormat, NomeArquivoUrl) {
  static const struct {
    const char* url;
    const char* nome;
  } kCases[] = {
      {"http://www.quintara.test/arquivos/Quintara.zip", "Quintara.zip"},
      {"http://www.quintara.test/arquivos/Quintara.zip    ", "Quintara.zip    "},
      {"http://www.quintara.test/arquivos/", ""},
      {"Quintara.zip", "Quintara.zip"},
      {"", ""},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    EXPECT_EQ(NomeArquivoUrl(kCases[row].url), kCases[row].nome) << "row " << row;
  }
}

TEST(ListFormat, NomeSeguro) {
  static const struct {
    const char* nome;
    bool seguro;
  } kCases[] = {
      {"Quintara.zip", true},
      {"Quintara.zip      ", true},
      {"RELATORIOS ", true},
      {"Boleto marco-2024.pdf", true},
      {"", false},
      {"     ", false},
      {".", false},
      {"..", false},
      {". .", false},
      {"..\\..\\Windows", false},
      {"a\\b", false},
      {"a/b", false},
      {"C:", false},
      {"C:\\Windows", false},
      {"x..y", false},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    EXPECT_EQ(NomeSeguro(kCases[row].nome), kCases[row].seguro) << "row " << row;
  }
}
