#pragma once
// Names from the server list come padded with blanks to the width of their column.
#include <string>

// Without any blank (an extension such as ".zip  " compares as ".zip").
std::string SemBrancos(std::string texto);
// Without the blanks at its end only; other whitespace stays.
std::string SemBrancosFinais(std::string texto);
