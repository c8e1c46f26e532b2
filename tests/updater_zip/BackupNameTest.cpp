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

TEST(NomeDiaSemana, SundayToSaturday) {
  static constexpr const char* kDias[] = {"Domingo",      "Segunda-feira", "Terça-feira", "Quarta-feira",
                                          "Quinta-feira", "Sexta-feira",   "Sábado"};
  // 2026-12-06 is a Sunday.
  for (int row = 0; row < 7; ++row)
    EXPECT_STREQ(NomeDiaSemana(EncodeDate(2026, 12, 6 + row)).c_str(), kDias[row]) << "row " << row;
}
