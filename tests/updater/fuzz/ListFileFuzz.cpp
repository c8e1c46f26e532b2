// libFuzzer target of the server's list file: every line after the three header lines is read
// as a row, its URL's file name taken and its name checked the way the updater does. Nothing may
// fault, the fields stay within their columns, and a name found safe is never a path.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/ServerListFormat.h"
#include "rtl/StrUtils.h"

namespace {
void CheckName(const std::string& nome) {
  if (!NomeSeguro(nome)) return;
  const std::string limpo = Trim(nome);
  if (limpo.empty() || limpo.find("..") != std::string::npos || limpo.find_first_of(":\\/") != std::string::npos)
    std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::size_t from = 0;
  for (int lineNo = 0; from <= text.size(); ++lineNo) {
    const std::size_t end = std::min(text.find('\n', from), text.size());
    const std::string line = text.substr(from, end - from);
    from = end + 1;
    if (lineNo < 3) continue;
    const TLinhaLista row = LerLinhaLista(line);
    if (row.Url.size() > 69 || row.Nome.size() > 173) std::abort();
    CheckName(NomeArquivoUrl(row.Url));
    CheckName(NomeComBoleto(row.Nome));
  }
  return 0;
}
