#include "app/Unit1Replace.h"

#include "app/Brancos.h"
#include "app/Unit1Folders.h"
#include "rtl/FileNames.h"
#include "rtl/Files.h"

bool TrocarItem(const std::string& instalado, const std::function<bool()>& colocar) {
  const std::string caminho = SemBrancosFinais(ExcludeTrailingPathDelimiter(instalado));
  const std::string aoLado = ExtractFilePath(caminho) + "~BKPTEV_" + ExtractFileName(caminho);
  bool guardado = false;
  // The set-aside copy is the installed one, already in a backup: a read-only bit an archive entry
  // gave it must not keep it here, or the next update could not set its copy aside.
  if (ItemExiste(caminho)) {
    ApagarCopia(aoLado);  // what an interrupted run may have left
    guardado = MoveFile(caminho, aoLado);
  }
  if (colocar()) {
    if (guardado) ApagarCopia(aoLado);
    return true;
  }
  if (guardado) {
    if (ItemExiste(caminho)) ApagarItem(caminho);
    MoveFile(aoLado, caminho);
  }
  return false;
}
