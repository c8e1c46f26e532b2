/*
 * Trims the server list's padding and reads the "(DIR)" folder mark in any case.
 */
#include "app/Brancos.h"

#include <algorithm>

#include "rtl/StrUtils.h"

std::string SemBrancos(std::string texto) {
  texto.erase(std::remove(texto.begin(), texto.end(), ' '), texto.end());
  return texto;
}

std::string SemBrancosFinais(std::string texto) {
  while (!texto.empty() && texto.back() == ' ') texto.pop_back();
  return texto;
}

std::string NomePastaItem(const std::string& nome) {
  // The mark goes before the trimming, so the blanks that stood before it go too: "APP (DIR)"
  // gives "APP".
  return SemBrancosFinais(StringReplace(AnsiUpperCase(nome), "(DIR)", "", rfReplaceAll));
}

bool ItemPasta(const std::string& nome) { return AnsiUpperCase(nome).find("(DIR)") != std::string::npos; }
