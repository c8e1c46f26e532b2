#include "app/Unit1Libraries.h"

#include <windows.h>

#include "rtl/Files.h"
#include "rtl/Program.h"
#include "rtl/ResourceStream.h"
#include "rtl/SysError.h"

namespace {
// The whole library lands under a temporary name first and is renamed into place, so a
// write cut short never leaves a truncated file that would then count as present.
void GravarDll(const std::string& nome, const std::string& pasta) {
  const std::string alvo = pasta + nome + ".DLL";
  if (FileExists(alvo)) return;
  TResourceStream recurso(nullptr, nome + "DLL", "DLLFILE");
  char temporario[MAX_PATH] = {};
  // The message names the library, not only the folder: that is what the product will miss.
  if (GetTempFileNameA(pasta.c_str(), "dll", 0, temporario) == 0) RaiseLastOSError("Gravando \"" + alvo + "\"");
  try {
    recurso.SaveToFile(temporario);
    if (!MoveFile(temporario, alvo)) {
      const DWORD erro = GetLastError();
      if (!FileExists(alvo)) {
        SetLastError(erro);
        RaiseLastOSError("Gravando \"" + alvo + "\"");
      }
      DeleteFile(temporario);  // another copy got there first
    }
  } catch (...) {
    DeleteFile(temporario);
    throw;
  }
}
}  // namespace

void ExtrairDllEm(const std::string& nome, const std::string& pastaPrograma,
                  const std::vector<std::string>& pastasSistema) {
  GravarDll(nome, pastaPrograma);
  for (const std::string& pasta : pastasSistema)
    if (DirectoryExists(pasta)) GravarDll(nome, pasta);
}

void ExtrairDll(const std::string& nome) {
  ExtrairDllEm(nome, ProgramFolder(), {"C:\\WINDOWS\\system32\\", "C:\\WINDOWS\\SysWOW64\\"});
}
