#pragma once
// Replacing an installed file or folder without losing it.
#include <functional>
#include <string>

// Puts a new copy in place of the installed one at instalado (padding blanks and a final "\"
// allowed): the installed copy is set aside beside it ("~BKPTEV_" + its name) and deleted only
// once colocar succeeded; when colocar fails it comes back. True when colocar succeeded.
// Callers back the installed copy up first: its set-aside copy goes even when read-only.
bool TrocarItem(const std::string& instalado, const std::function<bool()>& colocar);
