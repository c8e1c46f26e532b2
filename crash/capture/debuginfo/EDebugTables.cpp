/*
 * Bounded little-endian reads over a borrowed byte block, binary search of address-sorted tables,
 * and the lookup that joins a module's procedure, line and source tables into one place. Locate
 * takes from each table the last entry at or below the offset, refuses entries before the unit's
 * start, and measures the line from the line entry at the procedure's own address.
 */
#include "crash/capture/debuginfo/EDebugTables.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

bool TVDByteReader::U8(std::size_t offset, std::uint8_t& value) const {
  if (!Has(offset, 1)) return false;
  value = data_[offset];
  return true;
}

bool TVDByteReader::U16(std::size_t offset, std::uint16_t& value) const {
  if (!Has(offset, 2)) return false;
  // Little-endian: bytes 34 12 read as 0x1234.
  value = static_cast<std::uint16_t>(data_[offset] | data_[offset + 1] << 8);
  return true;
}

bool TVDByteReader::U32(std::size_t offset, std::uint32_t& value) const {
  if (!Has(offset, 4)) return false;
  value = static_cast<std::uint32_t>(data_[offset]) | static_cast<std::uint32_t>(data_[offset + 1]) << 8 |
          static_cast<std::uint32_t>(data_[offset + 2]) << 16 | static_cast<std::uint32_t>(data_[offset + 3]) << 24;
  return true;
}

bool TVDByteReader::CString(std::size_t offset, std::size_t maxLength, std::string& value) const {
  if (offset > size_) return false;
  // One byte past maxLength is searched so the NUL can follow a full-length string: with maxLength
  // 3, "abc" then NUL reads and "abcd" then NUL fails. An offset at the very end gives limit 0 and
  // fails.
  const std::size_t limit = std::min(maxLength + 1, size_ - offset);
  const void* end = limit ? std::memchr(data_ + offset, 0, limit) : nullptr;
  if (!end) return false;
  value.assign(reinterpret_cast<const char*>(data_ + offset), static_cast<const std::uint8_t*>(end) - (data_ + offset));
  return true;
}

std::ptrdiff_t LastAtOrBelow(const std::vector<TVDAddressEntry>& table, std::uint32_t offset) {
  const auto above = std::upper_bound(table.begin(), table.end(), offset,
                                      [](std::uint32_t value, const TVDAddressEntry& e) { return value < e.Address; });
  // upper_bound finds the first entry above offset and the one before it answers, so of equal
  // addresses the last in table order wins, and an empty table gives -1.
  return (above - table.begin()) - 1;
}

void SortByAddress(std::vector<TVDAddressEntry>& table) {
  std::stable_sort(table.begin(), table.end(),
                   [](const TVDAddressEntry& a, const TVDAddressEntry& b) { return a.Address < b.Address; });
}

std::int32_t TVDLocationTables::AddName(std::string name) {
  names_.push_back(std::move(name));
  return static_cast<std::int32_t>(names_.size() - 1);
}

const std::string& TVDLocationTables::NameAt(std::int32_t index) const {
  // Any index outside the names, negative included, yields a static empty string, so the returned
  // reference stays valid.
  static const std::string kNone;
  return index >= 0 && static_cast<std::size_t>(index) < names_.size() ? names_[index] : kNone;
}

namespace {

const TVDAddressEntry* EntryFrom(const std::vector<TVDAddressEntry>& table, std::uint32_t offset,
                                 std::uint32_t unitStart) {
  const std::ptrdiff_t i = LastAtOrBelow(table, offset);
  // Entries below unitStart belong to an earlier unit and count as not found.
  return i >= 0 && table[i].Address >= unitStart ? &table[i] : nullptr;
}

}  // namespace

void TVDLocationTables::Locate(std::uint32_t offset, std::uint32_t unitStart, TVDDebugLocation& location) const {
  const TVDAddressEntry* line = EntryFrom(Lines, offset, unitStart);
  location.Line = line ? line->Value : 0;
  if (const TVDAddressEntry* source = EntryFrom(Sources, offset, unitStart))
    location.SourceFile = NameAt(source->Value);
  const TVDAddressEntry* procedure = EntryFrom(Procedures, offset, unitStart);
  if (!procedure) return;
  location.Procedure = NameAt(procedure->Value);
  const TVDAddressEntry* first = EntryFrom(Lines, procedure->Address, unitStart);
  if (!line || !first) return;
  // Damaged tables can hold any line numbers: a distance that no routine spans counts as none.
  const std::int64_t delta = std::int64_t{line->Value} - first->Value;
  location.ProcedureLineDelta = delta >= 0 && delta <= INT32_MAX ? static_cast<std::int32_t>(delta) : 0;
}

std::string JoinDotted(std::string_view head, std::string_view tail) {
  std::string text;
  text.reserve(head.size() + 1 + tail.size());
  text.append(head).append(1, '.').append(tail);
  return text;
}

std::string UnmangleAtName(std::string_view name) {
  if (name.size() < 2 || name[0] != '@' || name[1] == '$') return std::string(name);
  // Drops the '@' and everything from the first '$' (to the end when there is none):
  // "@Unit@TForm@Click$qqrv" gives "Unit.TForm.Click" after the replace.
  std::string text(name.substr(1, name.find('$') - 1));
  if (!text.empty() && text.back() == '@') text.pop_back();
  // Only the first "@@" changes, its second '@' becoming '_': "@A@@B$x" gives "A._B".
  if (const auto twin = text.find("@@"); twin != std::string::npos) text[twin + 1] = '_';
  std::replace(text.begin(), text.end(), '@', '.');
  return text;
}
