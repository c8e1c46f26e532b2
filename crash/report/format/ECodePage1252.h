#pragma once
// Code page 1252, the page the report's texts are kept in, and Unicode: the table the texts
// that leave as character references and those that come back as entities both go through.
#include <cstdint>

// The Unicode code of a byte of the page; its five unassigned bytes keep their own codes, as the
// system's conversion gives them.
std::uint32_t Cp1252ToUnicode(unsigned char c);
// The byte of the page that holds a Unicode code; -1 when the page has none.
int UnicodeToCp1252(std::uint32_t code);
