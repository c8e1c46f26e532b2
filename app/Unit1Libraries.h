#pragma once
// The libraries the program carries in its resources (type "DLLFILE", named after the
// library with "DLL" appended) and writes to disk for the product it installs.
#include <string>
#include <vector>

// Writes nome + ".DLL" into the program's folder and into the Windows system folders that
// exist, wherever no file of that name is present; an existing file is never replaced.
void ExtrairDll(const std::string& nome);

// ExtrairDll with the folders given (each with its final "\"). A failure in the program's
// folder raises; one in a system folder is skipped, so that a user without rights there
// still gets the program running. System folders that do not exist are passed over.
void ExtrairDllEm(const std::string& nome, const std::string& pastaPrograma,
                  const std::vector<std::string>& pastasSistema);
