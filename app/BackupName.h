#pragma once
// Names of the dated backup archives. Plain text work on a given moment, no system calls,
// so the tests can pin the clock.
#include <string>

#include "rtl/DateTime.h"

// The Portuguese name of the date's weekday, "Domingo" to "Sábado".
std::string NomeDiaSemana(TDateTime data);

// The archive name (without ".zip") for a backup of the item at caminhoItem taken at momento:
// base + " - " + " dia " + yyyy-mm-dd + " " + weekday + " as " + hh"h " mm"m " ss"s".
// A folder item's path comes upper-cased and without its "(DIR)" mark.
std::string NomeArquivoBackup(const std::string& caminhoItem, TDateTime momento);
