#pragma once
// Texts of the zip component by message id: from the language table in force, else from the
// built-in US English table. The state is program-wide, shared by every component.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Called for every text looked up, with the id and the text found so far; a non-empty text left
// in defStr replaces it.
using TZKLoadStrEvent = std::function<void(int ident, std::wstring& defStr)>;

// The text of the message id in value's low 9 bits; "Resource missing for " + value when no table
// has one.
std::wstring LoadText(int value);

// Loads the table of a language id from the message resource (by primary language when the exact
// id is missing); 1033, or an id above $FFFF, leaves only the built-in table. The id in force.
unsigned SetLanguageID(unsigned id);
// Loads a table by its tag ("BR", " br-x" and "*" for the user's language alike); the tag in force.
std::wstring SetLanguage(const std::wstring& name);
// index 0: the current tag ("US: default" without a table); index n: the tag of the n-th block of the
// resource ("><" when none). kind 0 gives "$" and the language id in hex instead, kind -1 the tag,
// other kinds the system's locale information of that kind.
std::wstring LanguageName(int index, int kind);
// The current table's language id; 1033 when none is loaded.
unsigned CurrentLanguageID();

// The switch behind UseUTF8: on only when asked and the platform is Windows NT. Gives the old value.
bool SetUseUTF8(bool on);
bool UseUTF8();

const TZKLoadStrEvent& OnLoadStr();
void SetOnLoadStr(TZKLoadStrEvent handler);

// The resource name the tables are opened under, and a language block's parts (for tests and tools).
inline constexpr const wchar_t* kZKMessageResource = L"ZEResStr191";
struct TZKLangBlockInfo {
  unsigned languageId;
  std::string tag;
};
// Inflates the table of the language block at offset of a message resource and checks its CRC-32;
// false when the block is damaged or does not fit.
bool ZKReadLangBlock(const std::uint8_t* resource, std::size_t size, std::size_t offset, TZKLangBlockInfo& info,
                     std::vector<std::uint8_t>& table);
// Offset of the block after the one at offset; 0 when there is none.
std::size_t ZKNextLangBlock(const std::uint8_t* resource, std::size_t size, std::size_t offset);
