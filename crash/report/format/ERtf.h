#pragma once
// Parts of the bug report as RTF documents for the dialog's rich-text pages: the general fields,
// the assembler listing and the CPU part, coloured. Colour tags are placed on the raw lines,
// each piece escaped on its own, so that a report value holding "\", "{" or "}" at a cut never
// breaks the document. Pure text work.
#include <string>

// "\" "{" "}" escaped, CR LF as "\par" + CR LF, other bytes below 0x20 and from 0x80 up as \'hh.
std::string EscapeRTF(const std::string& text);

struct TRtfFont {
  std::string Name = "Courier New";
  int Points = 8;
  int Charset = 0;  // of the system's ANSI code page
};

std::string GeneralToRTF(const std::string& text, const TRtfFont& font);
std::string AssemblerToRTF(const std::string& text, const TRtfFont& font);
// tabTwips: the width of 21 dashes in the report font, in twips.
std::string CPUToRTF(const std::string& text, const TRtfFont& font, int tabTwips);
