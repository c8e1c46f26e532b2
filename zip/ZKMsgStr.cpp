/*
 * Keeps the program-wide message tables and looks up texts by id. A message resource holds
 * language blocks one after another. Each block has a 12-byte header (language id, a length
 * counting the CRC and the compressed bytes, a tag of up to four characters, a CRC-32), followed
 * by a compressed table that ZKReadLangBlock inflates and checks. SetLanguageID and SetLanguage
 * walk the blocks with ZKNextLangBlock, pick one and load it into the shared state. LoadText reads
 * from that table, falls back to the built-in one, and lets the OnLoadStr handler override the
 * result.
 */
#include "zip/ZKMsgStr.h"

#include <windows.h>

#include <cstdio>
#include <cwctype>
#include <memory>

#include "rtl/Streams.h"
#include "zip/ZKDecode.h"
#include "zip/ZKUtils.h"

extern const std::uint8_t kZKBuiltinBlock[];
extern const std::size_t kZKBuiltinBlockSize;

namespace {

constexpr std::size_t kBlockHeader = 12;
constexpr std::size_t kMaxTable = 20000;
constexpr unsigned kEnglish = 1033;

using TZKLangBlok = std::vector<std::uint8_t>;

struct TLanguageState {
  TZKLangBlok current;  // empty: no table loaded
  std::wstring tag;
  unsigned id = 0;
  TZKLangBlok builtin;
  bool builtinDecoded = false;
  // While set, SetLanguageID and SetLanguage return the language in force without loading
  // anything.
  bool loading = false;
  bool useUTF8 = false;
  TZKLoadStrEvent onLoadStr;

  // The built-in table and the handler are kept; only the loaded language is forgotten.
  void Drop() {
    current.clear();
    tag.clear();
    id = 0;
  }
};

// A function-local static, so the state is built on first use.
TLanguageState& State() {
  static TLanguageState state;
  return state;
}

// Cleared on every way out, so a failed load never leaves the switch set.
class TLoadingGuard {
public:
  TLoadingGuard() { State().loading = true; }
  ~TLoadingGuard() { State().loading = false; }
  TLoadingGuard(const TLoadingGuard&) = delete;
  TLoadingGuard& operator=(const TLoadingGuard&) = delete;
};

// Little-endian: the bytes 09 04 give 0x0409, which is 1033.
std::uint16_t Word(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// Header bytes 4 to 7, stopping at the first zero; each byte is widened unchanged.
std::wstring TagText(const std::uint8_t* header) {
  std::wstring tag;
  for (int i = 4; i < 8 && header[i] != 0; ++i) tag += static_cast<wchar_t>(header[i]);
  return tag;
}

struct TResource {
  std::unique_ptr<TStream> stream;  // keeps the bytes below
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
};

// The message resource of the module holding the component, else of the program; empty when
// neither has one.
TResource OpenMessages() {
  TResource resource;
  resource.stream = OpenResStream(kZKMessageResource, "#10" /* RT_RCDATA */);
  // Only a memory stream exposes its bytes; any other stream leaves data null and size 0, which
  // every walk treats as no blocks.
  if (const auto* memory = dynamic_cast<const TCustomMemoryStream*>(resource.stream.get())) {
    resource.data = memory->Memory();
    resource.size = static_cast<std::size_t>(resource.stream->Size());
  }
  return resource;
}

bool IsAsciiLetter(wchar_t c) { return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z'); }
bool IsAsciiDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// The text of an id in a table, read with every position checked against the table's size.
bool LookUp(const TZKLangBlok& table, int id, std::wstring& text) {
  // Table layout as read here: word 3 is the width flag. From word 4 on come ranges of three words
  // (last id, first id, index of the range's position list), ended by 0xFFFF. Example: id 5 in the
  // range (9, 3, 40) takes its position from word 45. A position of 0 means the id has no text.
  const std::size_t words = table.size() / 2;
  auto word = [&](std::size_t index, unsigned& value) {
    if (index >= words) return false;
    value = Word(table.data() + 2 * index);
    return true;
  };
  unsigned width, last, first, list, position;
  if (!word(3, width)) return false;
  std::size_t range = 4;
  for (;; range += 3) {
    if (!word(range, last)) return false;
    // Only the first range whose last id reaches id is tried.
    if (last == 0xFFFF || last >= static_cast<unsigned>(id)) break;
  }
  if (last == 0xFFFF || !word(range + 1, first) || static_cast<unsigned>(id) < first) return false;
  if (!word(range + 2, list) || !word(list + static_cast<unsigned>(id) - first, position) || position == 0)
    return false;
  text.clear();
  // With a width, the position is a word index into UTF-16 text; without one, it is a byte offset
  // into ANSI text. Either way the text must end in a zero inside the table.
  if (width != 0) {
    for (std::size_t i = position; i < words; ++i) {
      const wchar_t c = static_cast<wchar_t>(Word(table.data() + 2 * i));
      if (c == 0) return true;
      text += c;
    }
    return false;
  }
  std::size_t end = position;
  while (end < table.size() && table[end] != 0) ++end;
  if (end == table.size()) return false;
  const int length = static_cast<int>(end - position);
  if (length == 0) return true;
  const auto* bytes = reinterpret_cast<const char*>(table.data() + position);
  // The first call sizes the string, the second fills it.
  text.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_ACP, 0, bytes, length, nullptr, 0)));
  MultiByteToWideChar(CP_ACP, 0, bytes, length, text.data(), static_cast<int>(text.size()));
  return true;
}

// builtinDecoded is set before decoding, so a block that fails stays empty and is never tried
// again.
const TZKLangBlok& Builtin() {
  TLanguageState& state = State();
  if (!state.builtinDecoded) {
    state.builtinDecoded = true;
    TZKLangBlockInfo info;
    if (!ZKReadLangBlock(kZKBuiltinBlock, kZKBuiltinBlockSize, 0, info, state.builtin)) state.builtin.clear();
  }
  return state.builtin;
}

// The state changes only after the block decoded. On failure, current stays as Drop left it,
// empty.
bool Load(const TResource& resource, std::size_t offset) {
  TLanguageState& state = State();
  TZKLangBlockInfo info;
  TZKLangBlok table;
  if (!ZKReadLangBlock(resource.data, resource.size, offset, info, table)) return false;
  state.current = std::move(table);
  state.id = info.languageId;
  state.tag.assign(info.tag.begin(), info.tag.end());
  return true;
}

std::wstring TagInForce() {
  const std::wstring& tag = State().tag;
  // "US" names the built-in table when no tag is loaded.
  return tag.empty() ? L"US" : tag;
}

}  // namespace

std::size_t ZKNextLangBlock(const std::uint8_t* resource, std::size_t size, std::size_t offset) {
  if (!resource || offset > size || size - offset < kBlockHeader) return 0;
  // Example: a block at 0 with length 100 is followed by one at 108. Since 0 can never be a next
  // block, it also serves as the end mark.
  const std::size_t next = offset + 8 + Word(resource + offset + 2);
  return next < size && size - next >= kBlockHeader ? next : 0;
}

bool ZKReadLangBlock(const std::uint8_t* resource, std::size_t size, std::size_t offset, TZKLangBlockInfo& info,
                     std::vector<std::uint8_t>& table) {
  table.clear();
  if (!resource || offset > size || size - offset < kBlockHeader) return false;
  const std::uint8_t* header = resource + offset;
  const std::size_t length = Word(header + 2);
  // The body must lie wholly inside the resource: a damaged length never reads past it.
  if (length < 4 || size - offset < 8 + length) return false;
  info.languageId = Word(header);
  info.tag.clear();
  for (int i = 4; i < 8 && header[i] != 0; ++i) info.tag += static_cast<char>(header[i]);
  // The CRC is the words at 8 and 10, low word first.
  std::uint32_t crc = static_cast<std::uint32_t>(Word(header + 8)) | static_cast<std::uint32_t>(Word(header + 10)) << 16;

  TMemoryStream source;
  // The body is length - 4 bytes, because length also counts the 4 CRC bytes.
  source.WriteBuffer(header + kBlockHeader, static_cast<std::int32_t>(length - 4));
  source.SetPosition(0);
  TMemoryStream target;
  try {
    // A decode error, whether returned or thrown, counts as a damaged block.
    if (ZKDecode(&target, source, 8, crc, static_cast<std::int64_t>(length - 4)) != 0) return false;
  } catch (const Exception&) {
    return false;
  }
  // A table of kMaxTable bytes or more is refused.
  if (target.Bytes().size() >= kMaxTable) return false;
  table = target.Bytes();
  return true;
}

std::wstring LoadText(int value) {
  TLanguageState& state = State();
  // Only the low 9 bits pick the text: value 600 looks up id 88, but the missing-text message
  // shows 600.
  const int id = value & 511;
  std::wstring text;
  bool found = !state.current.empty() && LookUp(state.current, id, text);
  if (!found) found = LookUp(Builtin(), id, text);
  // The handler sees the text found so far (empty when none); if it leaves the text empty, found
  // keeps its value.
  if (state.onLoadStr) {
    std::wstring replacement = text;
    state.onLoadStr(id, replacement);
    if (!replacement.empty()) {
      text = std::move(replacement);
      found = true;
    }
  }
  if (!found) text = L"Resource missing for " + std::to_wstring(value);
  return text;
}

unsigned SetLanguageID(unsigned id) {
  TLanguageState& state = State();
  if (state.loading) return CurrentLanguageID();
  TLoadingGuard guard;
  state.Drop();
  // Drop runs first, so 1033, or an id above 0xFFFF, leaves only the built-in table.
  if (id == kEnglish || id > 0xFFFF) return kEnglish;
  const TResource resource = OpenMessages();
  std::size_t chosen = 0;
  bool found = false, primaryFound = false;
  std::size_t primary = 0;
  for (std::size_t at = 0; resource.data && resource.size - at >= kBlockHeader;) {
    const unsigned blockId = Word(resource.data + at);
    // An exact id wins at once. An id below 1024 also matches any block with the same low 10 bits.
    // Otherwise the first block sharing the primary language is kept: 0x0816 falls back to 0x0416,
    // since both give 0x016.
    if (blockId == id || (id < 1024 && (blockId & 0x3FF) == id)) {
      chosen = at;
      found = true;
      break;
    }
    if (!primaryFound && (blockId & 0x3FF) == (id & 0x3FF)) {
      primary = at;
      primaryFound = true;
    }
    at = ZKNextLangBlock(resource.data, resource.size, at);
    if (at == 0) break;
  }
  if (!found && primaryFound) {
    chosen = primary;
    found = true;
  }
  // Returns the id of the block loaded, which may differ from the one asked for.
  if (found && Load(resource, chosen)) return state.id;
  return kEnglish;
}

std::wstring SetLanguage(const std::wstring& name) {
  TLanguageState& state = State();
  std::size_t i = 0;
  while (i < name.size() && name[i] == L' ') ++i;
  const std::size_t start = i;
  std::wstring parsed;
  if (i < name.size() && IsAsciiLetter(name[i])) {
    for (; i < name.size() && (IsAsciiLetter(name[i]) || IsAsciiDigit(name[i])); ++i)
      parsed += static_cast<wchar_t>(std::towupper(name[i]));
  }
  // "US", or fewer than two characters, changes nothing, including any table already loaded.
  if (parsed.size() >= 2 && parsed != L"US") {
    if (state.loading) return TagInForce();
    TLoadingGuard guard;
    state.Drop();
    const TResource resource = OpenMessages();
    std::size_t best = 0;
    int bestMatch = 0;
    for (std::size_t at = 0; resource.data && resource.size - at >= kBlockHeader;) {
      const std::wstring tag = TagText(resource.data + at);
      // The first two letters must agree; match counts further agreeing letters and digits, up to
      // four in all. A block matching the whole parsed tag is taken at once. Otherwise the block
      // with the most agreeing characters wins, the first among equals: "PTX" against "PT" keeps
      // it with match 2.
      if (tag.size() >= 2 && IsAsciiLetter(tag[0]) && IsAsciiLetter(tag[1]) && tag[0] == parsed[0] &&
          tag[1] == parsed[1]) {
        int match = 2;
        for (std::size_t k = 2; k < 4 && k < parsed.size() && k < tag.size(); ++k) {
          if (!(IsAsciiLetter(tag[k]) || IsAsciiDigit(tag[k])) || tag[k] != parsed[k]) break;
          ++match;
        }
        if (static_cast<std::size_t>(match) == parsed.size()) {
          best = at;
          bestMatch = match;
          break;
        }
        if (match > bestMatch) {
          best = at;
          bestMatch = match;
        }
      }
      at = ZKNextLangBlock(resource.data, resource.size, at);
      if (at == 0) break;
    }
    // If no block shared two letters, or the load fails, no table remains, because Drop came
    // first.
    if (bestMatch > 0) Load(resource, best);
  } else if (parsed.empty() && name.compare(start, std::wstring::npos, L"*") == 0) {
    SetLanguageID(static_cast<unsigned>(GetUserDefaultLCID() & 0xFFFF));
  }
  return TagInForce();
}

std::wstring LanguageName(int index, int kind) {
  TLanguageState& state = State();
  std::wstring result;
  unsigned id = CurrentLanguageID();
  if (index <= 0) {
    result = state.current.empty() ? L"US: default" : state.tag;
  } else {
    const TResource resource = OpenMessages();
    std::size_t at = 0;
    bool found = resource.data && resource.size >= kBlockHeader;
    // Index n moves n - 1 blocks on from the first.
    for (int n = 1; found && n < index; ++n) {
      at = ZKNextLangBlock(resource.data, resource.size, at);
      found = at != 0;
    }
    if (!found) return L"><";
    result = TagText(resource.data + at);
    id = Word(resource.data + at);
  }
  if (kind == 0) {
    wchar_t hex[8];
    // For example, 1033 gives "$0409".
    std::swprintf(hex, 8, L"$%04X", id & 0xFFFF);
    return hex;
  }
  if (kind != -1) {
    const LCID locale = id < 1 ? 1024 : id;
    wchar_t info[1024];
    const int n = GetLocaleInfoW(locale, static_cast<LCTYPE>(kind), info, 1024);
    // Empty when the system has no information of that kind.
    return n > 0 ? std::wstring(info) : std::wstring();
  }
  return result;
}

unsigned CurrentLanguageID() {
  const TLanguageState& state = State();
  return state.current.empty() ? kEnglish : state.id;
}

bool SetUseUTF8(bool on) {
  TLanguageState& state = State();
  const bool previous = state.useUTF8;
  // The high bit of GetVersion is clear on the NT line, the only one with wide file functions.
  state.useUTF8 = on && (GetVersion() & 0x80000000u) == 0;
  return previous;
}

bool UseUTF8() { return State().useUTF8; }

const TZKLoadStrEvent& OnLoadStr() { return State().onLoadStr; }

void SetOnLoadStr(TZKLoadStrEvent handler) { State().onLoadStr = std::move(handler); }
