#include <gtest/gtest.h>

#include <iterator>

#include "app/BackupName.h"

TEST(NomeArquivoBackup, DatedPortugueseNames) {
  static constexpr struct {
    const char* item;
    int ano, mes, dia, hora, minuto, segundo;
    const char* nome;
  } kCases[] = {
      {"C:\\Quintara\\Sistema.exe", 2026, 12, 7, 9, 5, 3, "Sistema -  dia 2026-12-07 Segunda-feira as 09h 05m 03s"},
      // List names arrive padded with blanks; the extension is found with its blanks.
      {"C:\\Quintara\\APP.EXE      ", 2026, 12, 8, 23, 59, 59, "APP -  dia 2026-12-08 Terça-feira as 23h 59m 59s"},
      // A folder item reaches here upper-cased, without "(DIR)", still padded.
      {"C:\\Quintara\\RELATORIOS    ", 2026, 12, 13, 0, 0, 0, "RELATORIOS -  dia 2026-12-13 Domingo as 00h 00m 00s"},
      // Every occurrence of the extension goes, and only the last dot starts it.
      {"C:\\Q\\dados.fdb.fdb", 2026, 12, 9, 10, 11, 12, "dados -  dia 2026-12-09 Quarta-feira as 10h 11m 12s"},
      {"C:\\Q\\pacote.tar.gz", 2026, 12, 10, 1, 2, 3, "pacote.tar -  dia 2026-12-10 Quinta-feira as 01h 02m 03s"},
      {"C:\\Q\\leia.txt", 2027, 1, 1, 12, 0, 9, "leia -  dia 2027-01-01 Sexta-feira as 12h 00m 09s"},
      {"C:\\Q\\x.dll", 2026, 12, 12, 15, 30, 0, "x -  dia 2026-12-12 Sábado as 15h 30m 00s"},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    const TDateTime momento = EncodeDate(c.ano, c.mes, c.dia) + EncodeTime(c.hora, c.minuto, c.segundo, 0);
    EXPECT_EQ(NomeArquivoBackup(c.item, momento), c.nome) << "row " << row;
  }
}

TEST(NomeDiaSemana, KnownDates) {
  // Weekdays as Python's datetime gives them (proleptic Gregorian): both sides of the epoch
  // 1899-12-30, leap days of century years and not, and a date with its time of day.
  static constexpr struct {
    int ano, mes, dia, hora;
    const char* nome;
  } kCases[] = {
      {1752, 9, 14, 0, "Quinta-feira"}, {1800, 1, 1, 0, "Quarta-feira"},  {1899, 12, 29, 0, "Sexta-feira"},
      {1899, 12, 30, 0, "Sábado"},      {1899, 12, 31, 0, "Domingo"},      {1900, 1, 1, 0, "Segunda-feira"},
      {1900, 2, 28, 0, "Quarta-feira"}, {1900, 3, 1, 0, "Quinta-feira"},   {1970, 1, 1, 0, "Quinta-feira"},
      {1999, 12, 31, 0, "Sexta-feira"}, {2000, 2, 29, 0, "Terça-feira"},   {2000, 3, 1, 0, "Quarta-feira"},
      {2024, 2, 29, 0, "Quinta-feira"}, {2026, 12, 6, 23, "Domingo"},      {2038, 1, 19, 0, "Terça-feira"},
      {2100, 2, 28, 0, "Domingo"},      {2100, 3, 1, 12, "Segunda-feira"}, {9999, 12, 31, 0, "Sexta-feira"},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    const TDateTime data = EncodeDate(c.ano, c.mes, c.dia) + EncodeTime(c.hora, 0, 0, 0);
    EXPECT_EQ(NomeDiaSemana(data), c.nome) << "row " << row;
  }
}
