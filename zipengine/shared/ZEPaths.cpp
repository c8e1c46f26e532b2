/*
 * Name rules for the engine: case-blind wildcard matching with one-star backtracking, folded keys
 * for comparing names, turning a stored entry name into a path under the extraction folder (or
 * refusing it), and matching an extension against a suffix list. The functions are independent and
 * share only Fold, which lower-cases through std::towlower and so follows the current C locale.
 * SafeRelativePath checks each component with IsDeviceName, and IsStoreSuffix builds on
 * LowerExtension.
 */
#include "zipengine/shared/ZEPaths.h"

#include <cwchar>
#include <cwctype>
#include <vector>

namespace ze {

static wchar_t Fold(wchar_t c) { return static_cast<wchar_t>(std::towlower(c)); }

bool HasWildcards(const std::wstring& s) { return s.find_first_of(L"*?") != std::wstring::npos; }

bool WildMatch(const std::wstring& pattern, const std::wstring& name) {
  // starP and starN remember the last '*' and the name position where it began; on a mismatch the
  // star takes one more character and matching resumes just after it. "a*c" against "abbc": the
  // star is at 1 from name position 1, 'c' fails on both 'b's, then matches at 3.
  std::size_t p = 0, n = 0, starP = std::wstring::npos, starN = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == L'*') {
      starP = p++;
      starN = n;
    } else if (p < pattern.size() && (pattern[p] == L'?' || Fold(pattern[p]) == Fold(name[n]) ||
                                      ((pattern[p] == L'\\' || pattern[p] == L'/') && (name[n] == L'\\' || name[n] == L'/')))) {
      // '?' takes any one character, separators included, and either separator in the pattern
      // matches either separator in the name.
      ++p;
      ++n;
    } else if (starP != std::wstring::npos) {
      p = starP + 1;
      n = ++starN;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  // "*.*" also matches names without a dot, as users of zip tools expect.
  if (p + 2 == pattern.size() && pattern[p] == L'.' && pattern[p + 1] == L'*') return true;
  // Trailing stars were skipped above, so "a*" matches "a"; otherwise the whole pattern must be
  // used up.
  return p == pattern.size();
}

// "A\b.TXT" and "a/B.txt" both give "a/b.txt".
std::wstring FoldKey(const std::wstring& name) {
  std::wstring k;
  k.reserve(name.size());
  for (wchar_t c : name) k += c == L'\\' ? L'/' : Fold(c);
  return k;
}

bool IsDeviceName(const std::wstring& part) {
  // Windows looks only at what comes before the first dot, without trailing blanks.
  std::size_t n = part.find(L'.');
  if (n == std::wstring::npos) n = part.size();
  while (n > 0 && part[n - 1] == L' ') --n;
  // Only a base of three or four characters can be a device name: "lpt3 .txt" has the base "lpt3"
  // once the blank is dropped.
  if (n != 3 && n != 4) return false;
  wchar_t base[4];
  for (std::size_t k = 0; k < n; ++k) base[k] = Fold(part[k]);
  // The word list is stepped three characters at a time: a three-character base must equal one of
  // the four words, and a four-character base needs "com" or "lpt" followed by a digit from 1 to
  // 9.
  for (const wchar_t* word = n == 3 ? L"conprnauxnul" : L"comlpt"; *word; word += 3)
    if (std::wcsncmp(base, word, 3) == 0) return n == 3 || (base[3] >= L'1' && base[3] <= L'9');
  return false;
}

bool SafeRelativePath(const std::wstring& stored, bool dirNames, std::wstring& relative) {
  std::wstring s = stored;
  // Every later check sees one separator only.
  for (auto& c : s)
    if (c == L'/') c = L'\\';
  // A leading separator refuses both a rooted path and a share.
  if (s.empty() || s[0] == L'\\') return false;
  if (s.size() >= 2 && s[1] == L':') return false;
  const bool folder = s.back() == L'\\';
  std::vector<std::wstring> parts;
  std::size_t i = 0;
  while (i < s.size()) {
    std::size_t j = s.find(L'\\', i);
    if (j == std::wstring::npos) j = s.size();
    const std::wstring part = s.substr(i, j - i);
    i = j + 1;
    if (part.empty() || part == L".") continue;
    if (part == L"..") {
      // ".." drops the previous component, and with none left the name is refused, so "a/../../b"
      // fails.
      if (parts.empty()) return false;
      parts.pop_back();
      continue;
    }
    // A component made only of dots, such as "...", is refused.
    if (part.find_first_not_of(L'.') == std::wstring::npos) return false;
    for (wchar_t c : part)
      if (c < 32 || std::wcschr(L"<>:\"|?*", c)) return false;
    if (IsDeviceName(part)) return false;
    parts.push_back(part);
  }
  if (parts.empty()) {
    // With no components left, only a folder entry with dirNames is accepted, and it gives the
    // extraction folder itself.
    if (!folder || !dirNames) return false;
    relative.clear();
    return true;
  }
  // Without dirNames a folder entry is refused, and "a/b/c.txt" gives "c.txt".
  if (!dirNames) {
    if (folder) return false;
    relative = parts.back();
    return true;
  }
  relative.clear();
  for (std::size_t k = 0; k < parts.size(); ++k) {
    if (k) relative += L'\\';
    relative += parts[k];
  }
  if (folder) relative += L'\\';
  return true;
}

std::wstring LowerExtension(const std::wstring& name) {
  const auto slash = name.find_last_of(L"\\/");
  const auto dot = name.rfind(L'.');
  // A dot before the last separator belongs to a folder: "d.x/file" has no extension.
  if (dot == std::wstring::npos || (slash != std::wstring::npos && dot < slash)) return L"";
  std::wstring ext = name.substr(dot);
  for (auto& c : ext) c = Fold(c);
  return ext;
}

bool IsStoreSuffix(const std::wstring& suffixes, const std::wstring& name) {
  const std::wstring ext = LowerExtension(name);
  // An extension shorter than two characters is empty or a bare dot and never matches.
  if (ext.size() < 2) return false;
  std::wstring list;
  for (wchar_t c : suffixes) list += Fold(c);
  std::size_t i = 0;
  while (i < list.size()) {
    std::size_t j = list.find_first_of(L":;,", i);
    if (j == std::wstring::npos) j = list.size();
    std::wstring item = list.substr(i, j - i);
    // Items are split at ':', ';' or ',' and get a leading dot if they lack one, so "gif;.PNG"
    // matches "x.png". Empty items stay empty and never equal an extension.
    if (!item.empty() && item[0] != L'.') item = L"." + item;
    if (item == ext) return true;
    i = j + 1;
  }
  return false;
}

}  // namespace ze
