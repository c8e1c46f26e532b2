/*
 * Compares and orders file names without regard to case, using the Windows upper-case mapping with
 * "/" read as "\". A spec is a list of pieces separated by "|". FileNameMatch splits the name and
 * each piece into a main part and an extension, and it is true when any piece matches.
 * PieceMatches first settles pieces that are wholly wildcards and names whose part lengths already
 * differ. It then matches the extension and the main part, each with Plain, or with Wild when the
 * part holds a "*".
 */
#include "zip/ZKMatch.h"

#include <windows.h>

#include <cstdint>
#include <string>

namespace {

// A piece of a file spec, or the name, split into its main part and extension.
struct TParsed {
  std::size_t mainStart = 0, mainEnd = 0, extStart = 0, extEnd = 0;
  // kDot marks that a dot split the piece, even when nothing follows that dot.
  std::uint8_t desc = 0;
  std::size_t MainLen() const { return mainEnd - mainStart; }
  std::size_t ExtLen() const { return extEnd - extStart; }
};

enum : std::uint8_t {
  kMain = 0x01,
  kMainAllStar = 0x02,
  kMainStar = 0x04,
  kDot = 0x08,
  kExt = 0x10,
  kExtAllStar = 0x20,
  kExtStar = 0x40,
};

std::wstring Prepared(std::wstring_view text) {
  std::wstring out(text);
  if (!out.empty()) CharUpperBuffW(out.data(), static_cast<DWORD>(out.size()));
  for (wchar_t& c : out)
    if (c == L'/') c = L'\\';
  return out;
}

void Describe(const std::wstring& s, std::size_t from, std::size_t to, bool& any, bool& all) {
  any = false;
  // all holds only for a non-empty range made of nothing but "*".
  all = from < to;
  for (std::size_t i = from; i < to; ++i) {
    if (s[i] == L'*') any = true;
    else all = false;
  }
}

// Parses the piece that starts at pos; pos moves past it and its "|". False when it is empty.
bool ParsePiece(const std::wstring& s, std::size_t& pos, TParsed& p) {
  while (pos < s.size() && s[pos] <= L' ') ++pos;
  const std::size_t start = pos;
  std::size_t end = start;
  std::size_t dot = std::wstring::npos;
  std::size_t i = start;
  for (; i < s.size(); ++i) {
    const wchar_t c = s[i];
    if (c < L' ' || c == L'|') break;
    // Spaces inside a piece are kept, but a run of spaces that reaches the end, a control
    // character or "|" is dropped, so "A.TXT  |B" gives the piece "A.TXT".
    if (c == L' ') {
      std::size_t j = i;
      while (j < s.size() && s[j] == L' ') ++j;
      if (j == s.size() || s[j] < L' ' || s[j] == L'|') {
        i = j;
        break;
      }
    }
    // A dot before a folder or drive separator belongs to a folder name.
    if (c == L'\\' || c == L':') dot = std::wstring::npos;
    else if (c == L'.' && i > start) dot = i;
    end = i + 1;
  }
  // pos steps over the terminator even when the piece is empty, so the caller's loop always moves
  // forward.
  pos = i < s.size() ? i + 1 : i;
  if (end == start) return false;
  p = TParsed();
  p.mainStart = start;
  if (dot == std::wstring::npos) {
    p.mainEnd = end;
    p.extStart = p.extEnd = end;
  } else {
    p.mainEnd = dot;
    p.extStart = dot + 1;
    p.extEnd = end;
    p.desc |= kDot;
  }
  bool any, all;
  Describe(s, p.mainStart, p.mainEnd, any, all);
  if (p.MainLen()) p.desc |= kMain;
  if (all) p.desc |= kMainAllStar;
  if (any) p.desc |= kMainStar;
  Describe(s, p.extStart, p.extEnd, any, all);
  if (p.ExtLen()) p.desc |= kExt;
  if (all) p.desc |= kExtAllStar;
  if (any) p.desc |= kExtStar;
  return true;
}

// "?" stands for one character, but never for a "\".
bool CharMatch(wchar_t pattern, wchar_t c) { return pattern == c || (pattern == L'?' && c != L'\\'); }

bool Plain(const wchar_t* p, std::size_t pn, const wchar_t* n, std::size_t nn) {
  if (pn != nn) return false;
  for (std::size_t i = 0; i < pn; ++i)
    if (!CharMatch(p[i], n[i])) return false;
  return true;
}

// "*" matches any run (also of "\"); runs of "*" count as one.
bool Wild(const wchar_t* p, std::size_t pn, const wchar_t* n, std::size_t nn) {
  std::size_t pi = 0, ni = 0, starP = std::wstring::npos, starN = 0;
  while (ni < nn) {
    if (pi < pn && p[pi] == L'*') {
      starP = ++pi;
      starN = ni;
    } else if (pi < pn && CharMatch(p[pi], n[ni])) {
      ++pi;
      ++ni;
    } else if (starP != std::wstring::npos) {
      // After a mismatch the last "*" takes one more name character and matching resumes just past
      // it; "A*C" on "ABBC" lets the star take "B", then "BB", before C matches.
      pi = starP;
      ni = ++starN;
    } else {
      return false;
    }
  }
  while (pi < pn && p[pi] == L'*') ++pi;
  return pi == pn;
}

bool Part(const std::wstring& spec, std::size_t ps, std::size_t pe, bool star, const std::wstring& name,
          std::size_t ns, std::size_t ne) {
  const wchar_t* p = spec.data() + ps;
  const wchar_t* n = name.data() + ns;
  return star ? Wild(p, pe - ps, n, ne - ns) : Plain(p, pe - ps, n, ne - ns);
}

bool PieceMatches(const std::wstring& spec, const TParsed& p, const std::wstring& name, const TParsed& n) {
  // "*.*" and a lone "*" match any name, while "*." goes on to the checks below and so matches
  // only names without an extension.
  if ((p.desc & kMainAllStar) && (p.desc & kExtAllStar)) return true;
  if ((p.desc & kMainAllStar) && !(p.desc & (kDot | kExt | kExtAllStar))) return true;
  // Without a dot in the piece, the name's extension is part of its main part.
  const std::size_t nameMainEnd = (p.desc & kDot) ? n.mainEnd : n.extEnd;
  // These are quick rejects: a part without "*" must be exactly as long as the name's part.
  if ((p.desc & kExt) && !(p.desc & kExtStar) && p.ExtLen() != n.ExtLen()) return false;
  if (!(p.desc & kMainStar) && p.MainLen() != nameMainEnd - n.mainStart) return false;
  if (!(p.desc & kExtAllStar) && (p.desc & kDot)) {
    if (p.desc & kExt) {
      if (!(n.desc & kExt)) return false;
      if (!Part(spec, p.extStart, p.extEnd, p.desc & kExtStar, name, n.extStart, n.extEnd)) return false;
    } else if (n.desc & kExt) {
      return false;
    }
  }
  if (p.desc & kMainAllStar) return true;
  return Part(spec, p.mainStart, p.mainEnd, p.desc & kMainStar, name, n.mainStart, nameMainEnd);
}

}  // namespace

bool FileNameMatch(std::wstring_view spec, std::wstring_view name) {
  // Two empty strings match each other; a single empty string matches nothing.
  if (spec.empty() || name.empty()) return spec.empty() && name.empty();
  const std::wstring s = Prepared(spec), n = Prepared(name);
  TParsed parsedName;
  std::size_t pos = 0;
  // The name is parsed like a piece, so its leading blanks and trailing spaces are dropped and it
  // ends at any "|".
  if (!ParsePiece(n, pos, parsedName)) return false;
  pos = 0;
  while (pos < s.size()) {
    TParsed piece;
    if (ParsePiece(s, pos, piece) && PieceMatches(s, piece, n, parsedName)) return true;
  }
  return false;
}

int FileNameComp(std::wstring_view a, std::wstring_view b) {
  // Orders names after the same upper-casing, so "a/b" and "A\B" compare equal; the result is the
  // difference between the first pair of characters that differ, or else the difference in length.
  const std::wstring x = Prepared(a), y = Prepared(b);
  const std::size_t n = x.size() < y.size() ? x.size() : y.size();
  for (std::size_t i = 0; i < n; ++i)
    if (x[i] != y[i]) return static_cast<int>(x[i]) - static_cast<int>(y[i]);
  return static_cast<int>(x.size()) - static_cast<int>(y.size());
}
