#include "app/Unit1Replace.h"

#include "app/Brancos.h"
#include "app/Unit1Folders.h"
#include "rtl/FileNames.h"
#include "rtl/Files.h"

namespace {
bool Existe(const std::string& caminho) { return FileExists(caminho) || DirectoryExists(caminho); }

void Apagar(const std::string& caminho) {
  if (DirectoryExists(caminho)) ApagarPasta(caminho);
  else DeleteFile(caminho);
}
}  // namespace

bool TrocarItem(const std::string& instalado, const std::function<bool()>& colocar) {
  const std::string caminho = SemBrancosFinais(ExcludeTrailingPathDelimiter(instalado));
  const std::string aoLado = ExtractFilePath(caminho) + "~BKPTEV_" + ExtractFileName(caminho);
  bool guardado = false;
  if (Existe(caminho)) {
    Apagar(aoLado);  // what an interrupted run may have left
    guardado = MoveFile(caminho, aoLado);
  }
  if (colocar()) {
    if (guardado) Apagar(aoLado);
    return true;
  }
  if (guardado) {
    if (Existe(caminho)) Apagar(caminho);
    MoveFile(aoLado, caminho);
  }
  return false;
}
