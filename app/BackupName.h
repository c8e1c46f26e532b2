#pragma once
// Names of the dated backup archives. Plain text work on a given moment, no system calls,
// so the tests can pin the clock.
#include <functional>
#include <string>

#include "rtl/DateTime.h"

// The Portuguese name of the date's weekday, "Domingo" to "Sábado".
std::string NomeDiaSemana(TDateTime data);

// The archive name (without ".zip") for a backup of the item at caminhoItem taken at momento:
// base + " - " + " dia " + yyyy-mm-dd + " " + weekday + " as " + hh"h " mm"m " ss"s".
// A folder item's path comes upper-cased and without its "(DIR)" mark.
std::string NomeArquivoBackup(const std::string& caminhoItem, TDateTime momento);

// nome itself when ocupado(nome) is false, else the first of nome + " (2)", " (3)", ... that is
// free: a second backup within the same second must not overwrite the first one's archive.
std::string NomeBackupLivre(const std::string& nome, const std::function<bool(const std::string&)>& ocupado);
