#pragma once
// Folder helpers of the updater: counting, copying and deleting folder trees. They keep
// their running counts in the unit's shared state (Unit1State.h).
#include <cstdint>
#include <string>

class TProgressBar;
class TStatusBar;

// The text with "\" appended unless it already ends with one ("" gives "\").
std::string IncluirBarraFinal(const std::string& texto);
// Adds the files of the tree under pasta that match mascara to TotalArquivos; returns it.
std::int32_t ContarArquivos(const std::string& mascara, const std::string& pasta);
// Copies the tree, replacing files that exist; progress on barra, each file named in status.
// A file that cannot be copied sets ErroCopia, is reported, and the copy goes on.
void CopiarPasta(const std::string& mascara, const std::string& origem, const std::string& destino,
                 TProgressBar& barra, TStatusBar& status);
// Deletes the tree and the folder; what cannot be deleted stays, silently. Refused unless
// PastaApagavel.
void ApagarPasta(const std::string& pasta);
// What is at caminho (padding blanks allowed) goes, a file or a folder tree; what cannot be
// deleted stays, silently.
void ApagarItem(const std::string& caminho);
// The read-only bit goes from the file at caminho (padding blanks allowed), or from every file of
// the tree when it is a folder (links not entered); other attributes stay.
void TirarSomenteLeitura(const std::string& caminho);
// ApagarItem, read-only files included: for what the updater holds only for a while, the copy of
// an installed item made for its backup, or the installed copy set aside once a backup holds it.
// What cannot be deleted stays, silently.
void ApagarCopia(const std::string& caminho);
// True when caminho (padding blanks allowed) is a file or a folder.
bool ItemExiste(const std::string& caminho);
// What is left at caminho (padding blanks allowed), to name to the user: "" when nothing is
// there; the first file found in the tree when it is a folder holding one; else caminho.
std::string RestoDoItem(const std::string& caminho);
// False for an empty path and a drive root ("", "\", "C:", "C:\"): "" + "\*.*" would be the
// root of the current drive, and a root is nobody's download.
bool PastaApagavel(const std::string& pasta);
// The number of names in the tree that carry an extension, descending only into names
// without one.
std::int32_t ContarItensPasta(const std::string& pasta);
// ContarItensPasta without the reset: adds to TotalItensComExtensao and returns it.
std::int32_t ContarItensComExtensao(const std::string& pasta);
// True when the folder holds no file (subfolders do not count, nor do their files).
bool PastaSemArquivos(const std::string& pasta);
