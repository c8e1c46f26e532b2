#pragma once
// The server's list file: fixed-width rows of URL and display name, and the names that
// become local paths. Plain text work, no system calls, so the tests drive it directly.
#include <string>

// One row of the list: both fields as they stand in the line, padding blanks kept.
struct TLinhaLista {
  std::string Url;   // without its "http://www." prefix
  std::string Nome;  // shown in the check list; "(DIR)" in it marks a folder item
};

// The fields of one line after the three header lines; a short line gives what it has.
TLinhaLista LerLinhaLista(const std::string& linha);

// The per-client list shows month-dated PDF and XML files as bank slips: the name gets
// "Boleto " in front. Other names come back unchanged.
std::string NomeComBoleto(const std::string& nome);

// The text after the last "/" of the URL (the whole URL when it has none).
std::string NomeArquivoUrl(const std::string& url);

// Whether a name from the list can be used as one file or folder name inside our folders:
// not empty after trimming, no "..", ":", "\" or "/", and not only dots and blanks (the
// system drops trailing dots and blanks, so "." and ". ." name the folder itself).
bool NomeSeguro(const std::string& nome);
