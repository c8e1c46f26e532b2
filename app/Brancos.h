#pragma once
// Names from the server list come padded with blanks to the width of their column.
#include <string>

// Without any blank (an extension such as ".zip  " compares as ".zip").
std::string SemBrancos(std::string texto);
// Without the blanks at its end only; other whitespace stays.
std::string SemBrancosFinais(std::string texto);
// The folder a folder item's name (or path) stands for: upper-cased, every "(DIR)" mark and
// the padding at its end taken out.
std::string NomePastaItem(const std::string& nome);
// True when the list name marks a folder item: "(DIR)" in any case.
bool ItemPasta(const std::string& nome);
