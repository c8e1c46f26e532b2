/*
 * Builds dated archive names for backups from an item path and a given moment, and finds one not
 * yet taken. Base strips the folder, the padded extension and a trailing "(DIR)" mark.
 * NomeArquivoBackup adds the date, weekday and time, and NomeBackupLivre counts upward until the
 * caller's test reports the name free.
 */
#include "app/BackupName.h"

#include <algorithm>
#include <cstdio>

#include "rtl/FileNames.h"
#include "rtl/StrUtils.h"

namespace {
constexpr const char* kDias[] = {"Domingo",      "Segunda-feira", "Terça-feira", "Quarta-feira",
                                 "Quinta-feira", "Sexta-feira",   "Sábado"};

std::string DoisDigitos(int valor) {
  char texto[16];
  std::snprintf(texto, sizeof texto, "%02d", valor);
  return texto;
}

// The item's name without its extension; list names come padded with blanks, which the
// extension may carry and the base must not.
std::string Base(const std::string& caminhoItem) {
  const std::string nome = ExtractFileName(caminhoItem);
  std::string extensao = ExtractFileExt(nome);
  extensao.erase(std::remove(extensao.begin(), extensao.end(), ' '), extensao.end());
  std::string base = extensao.empty() ? nome : StringReplace(nome, extensao, "", rfReplaceAll);
  // Keeps as many leading characters as remain once every "(DIR)" is taken out: "ARQ (DIR)"
  // becomes "ARQ ", trimmed below.
  base.resize(StringReplace(base, "(DIR)", "", rfReplaceAll).size());
  while (!base.empty() && base.back() == ' ') base.pop_back();
  return base;
}
}  // namespace

// Index 0 of kDias is Sunday, so a DayOfWeek of 1 gives "Domingo" and 7 gives "Sábado".
std::string NomeDiaSemana(TDateTime data) { return kDias[DayOfWeek(data) - 1]; }

std::string NomeArquivoBackup(const std::string& caminhoItem, TDateTime momento) {
  int ano = 0, mes = 0, dia = 0, hora = 0, minuto = 0, segundo = 0, milissegundo = 0;
  DecodeDate(momento, ano, mes, dia);
  DecodeTime(momento, hora, minuto, segundo, milissegundo);
  char data[48];
  std::snprintf(data, sizeof data, "%04d-%02d-%02d", ano, mes, dia);
  // At 9:05:07 the tail reads "as 09h 05m 07s"; " - " followed by " dia " leaves two blanks after
  // the dash.
  return Base(caminhoItem) + " - " + " dia " + data + " " + NomeDiaSemana(momento) + " as " + DoisDigitos(hora) +
         "h " + DoisDigitos(minuto) + "m " + DoisDigitos(segundo) + "s";
}

std::string NomeBackupLivre(const std::string& nome, const std::function<bool(const std::string&)>& ocupado) {
  std::string livre = nome;
  // Each try is built from nome itself, "X", "X (2)", "X (3)", never "X (2) (3)".
  for (int numero = 2; ocupado(livre); ++numero) livre = nome + " (" + std::to_string(numero) + ")";
  return livre;
}
