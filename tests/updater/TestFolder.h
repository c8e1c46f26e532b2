#pragma once
// A scratch folder on the Wine drive C:, emptied before each test that uses it.
#include <string>

// "C:\UpdaterTests\" after removing whatever an earlier test left there.
std::string PastaDeTeste();
// Creates the file with the given content (folders on the way included).
void CriarArquivo(const std::string& nome, const std::string& conteudo = "x");
std::string LerArquivo(const std::string& nome);
// Removes a tree with the system's calls only, so that the tests do not lean on the helpers
// they test.
void RemoverArvore(const std::string& pasta);
