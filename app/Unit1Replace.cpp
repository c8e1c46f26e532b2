#include "app/Unit1Replace.h"

#include "app/Brancos.h"
#include "app/Unit1Folders.h"
#include "rtl/FileNames.h"
#include "rtl/Files.h"

bool TrocarItem(const std::string& instalado, const std::function<bool()>& colocar) {
  const std::string caminho = SemBrancosFinais(ExcludeTrailingPathDelimiter(instalado));
  const std::string aoLado = ExtractFilePath(caminho) + "~BKPTEV_" + ExtractFileName(caminho);
  bool guardado = false;
  if (ItemExiste(caminho)) {
    ApagarItem(aoLado);  // what an interrupted run may have left
    guardado = MoveFile(caminho, aoLado);
  }
  if (colocar()) {
    if (guardado) ApagarItem(aoLado);
    return true;
  }
  if (guardado) {
    if (ItemExiste(caminho)) ApagarItem(caminho);
    MoveFile(aoLado, caminho);
  }
  return false;
}
