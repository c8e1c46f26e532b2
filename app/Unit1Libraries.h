#pragma once
// The libraries the program carries in its resources (type "DLLFILE", named after the
// library with "DLL" appended) and writes to disk for the product it installs.
#include <string>
#include <vector>

// Writes nome + ".DLL" into the program's folder and into the Windows system folders that
// exist, wherever no file of that name is present; an existing file is never replaced.
void ExtrairDll(const std::string& nome);

// ExtrairDll with the folders given (each with its final "\"), in that order. A target that
// cannot be written raises, and the targets after it are left for the next try: the product
// the updater installs relies on these copies, and a user without the right to write there
// must learn that they are missing. System folders that do not exist are passed over.
void ExtrairDllEm(const std::string& nome, const std::string& pastaPrograma,
                  const std::vector<std::string>& pastasSistema);
