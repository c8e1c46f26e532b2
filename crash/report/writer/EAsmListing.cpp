/*
 * Builds a disassembly of the code around an exception address. It copies up to 70 readable bytes
 * on each side and searches for an earlier instruction start whose decoded chain lands exactly on
 * the address. It then disassembles forward, placing a comment header wherever the located
 * procedure or line changes, and marks the faulting instruction. Jump, call and address operands
 * are renamed through the debug lookup or the object class found at the target, and pointer
 * immediates get the bytes they point at as a quoted comment. Finally the comments are aligned in
 * one column, and the title's dash line is sized to the widest line.
 */
#include "crash/report/writer/EAsmListing.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "crash/capture/base/EHookLength.h"
#include "crash/capture/snapshot/ELookup.h"
#include "crash/capture/system/EObjects.h"
#include "crash/capture/system/ESysUtils.h"
#include "crash/report/format/EDisAsm.h"
#include "crash/report/format/EReportTables.h"

namespace {

// The number of bytes copied before and after the exception address, when readable.
constexpr std::uint32_t kReach = 70;
// At most ten instructions are kept before the faulting one, and at most ten are shown after it.
constexpr int kMaxBefore = 10;
constexpr int kMaxAfter = 10;

const void* Pointer(std::uint32_t address) {
  return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(address));
}

bool Readable(std::uint32_t address, std::uint32_t size) { return IsReadableMemory(Pointer(address), size); }

std::string UnitWithoutExtension(const std::string& unit) {
  const std::size_t dot = unit.rfind('.');
  return dot == std::string::npos ? unit : unit.substr(0, dot);
}

// Joins the unit (without its extension), the class and the procedure with dots, skipping empty
// parts. For example, "Main.pas", "" and "Run" give "Main.Run".
std::string JoinName(const TVidedoStackEntry& entry) {
  std::string name;
  for (const std::string* part : {&entry.UnitName, &entry.ClassName, &entry.ProcedureName}) {
    const std::string piece = part == &entry.UnitName ? UnitWithoutExtension(*part) : *part;
    if (piece.empty()) continue;
    if (!name.empty()) name += '.';
    name += piece;
  }
  return name;
}

bool Locate(std::uint32_t address, TVidedoStackEntry& entry) {
  GetAddressLocation(address, 0, entry, false, 0);
  // The entry counts as located only when its kind is kEntryProcedure or later. Otherwise, the
  // caller shows no name for the address.
  return entry.Kind >= kEntryProcedure;
}

// A jump, call or address target shown by the name of the place it leads to, or, for data the
// debug information does not name, by the class of the object that lives there.
void NameTarget(std::uint32_t target, std::string& text) {
  TVidedoStackEntry entry;
  std::string name;
  if (Locate(target, entry)) {
    name = JoinName(entry);
    if (entry.LineOffset > 1) name += " (Line=" + std::to_string(entry.Line) + ")";
  } else if (CheckObjectPointer(Pointer(target))) {
    name = GetObjectClassName(Pointer(target));
  }
  // When neither the lookup nor an object check names the target, the disassembler's own text is
  // kept.
  if (!name.empty()) text = name;
}

void OnTarget(std::uintptr_t, std::uint32_t, std::uint32_t target, std::string& text) { NameTarget(target, text); }
void OnAddress(std::uintptr_t, std::uint32_t, std::uint32_t value, std::string& text) { NameTarget(value, text); }

// A 32-bit immediate that points at readable bytes gets them as a text comment.
void OnImmediate(std::uintptr_t, std::uint32_t, std::uint32_t size, std::uint32_t value, std::string& text,
                 bool isSigned) {
  // Only unsigned 4-byte immediates at or above 0x10000 that point at a readable byte are
  // examined.
  if (size != 4 || isSigned || value < 0x10000 || !Readable(value, 1)) return;
  std::string shown;
  bool ended = false;
  // Up to 32 bytes are read, stopping at a zero byte or at the first unreadable byte. Control
  // characters show as dots, and "..." marks a string with no terminator in reach. For example,
  // "Hi\n" followed by a zero gives "  ; 'Hi.'".
  for (std::uint32_t i = 0; i < 32 && Readable(value + i, 1); ++i) {
    const auto c = *static_cast<const unsigned char*>(Pointer(value + i));
    if (c == 0) {
      ended = true;
      break;
    }
    shown += c < 32 ? '.' : static_cast<char>(c);
  }
  text += "  ; '" + shown + "'" + (ended ? "" : "...");
}

struct TInstruction {
  std::uint32_t address;
  std::string text;
};

// Removes trailing blanks only; leading blanks stay.
std::string Trimmed(const std::string& text) {
  std::size_t end = text.size();
  while (end > 0 && text[end - 1] == ' ') --end;
  return text.substr(0, end);
}

}  // namespace

std::string BuildAssemblerListing(std::uint32_t exceptionAddress, const std::string& titleText, std::string& title) {
  const std::string heading = titleText + ":";
  title = heading + "\r\n" + std::string(heading.size(), '-');
  // Addresses below kReach are refused, because first = exceptionAddress - kReach would wrap
  // around.
  if (exceptionAddress < kReach || !Readable(exceptionAddress, 4)) return "";
  std::uint32_t first = exceptionAddress - kReach;
  while (first < exceptionAddress && !Readable(first, exceptionAddress - first + 4)) ++first;
  std::uint32_t end = exceptionAddress + kReach;
  while (end > exceptionAddress + 4 && !Readable(exceptionAddress, end - exceptionAddress)) --end;
  // One copy of the readable window: the decoders never look outside it.
  std::vector<std::uint8_t> window(end - first);
  std::memcpy(window.data(), Pointer(first), window.size());
  const std::uint32_t target = exceptionAddress - first;

  // The first start whose instructions land exactly on the exception address.
  std::vector<std::uint32_t> starts;
  // Decoding from a wrong byte can step over the target. Each start offset is therefore tried in
  // turn, and the first whose chain hits the target exactly wins. At start == target the chain is
  // empty and matches, so the search always ends, with starts empty.
  for (std::uint32_t start = 0; start <= target; ++start) {
    starts.clear();
    std::uint32_t at = start;
    while (at < target) {
      starts.push_back(at);
      at += DecodeInstruction(window.data() + at, window.size() - at).Length;
    }
    if (at == target) break;
  }
  // Only the last kMaxBefore starts are kept, so the listing begins at most ten instructions
  // before the fault.
  if (starts.size() > kMaxBefore) starts.erase(starts.begin(), starts.end() - kMaxBefore);
  std::uint32_t at = starts.empty() ? target : starts.front();

  TDisAsm disassembler;
  disassembler.OnJumpTarget = OnTarget;
  disassembler.OnCallTarget = OnTarget;
  disassembler.OnAddress = OnAddress;
  disassembler.OnImmediate = OnImmediate;
  std::vector<std::string> lines;
  std::size_t keepFrom = 0;
  std::string lastName, lastPosition;
  int after = 0;
  while (at < window.size()) {
    const std::uint32_t address = first + at;
    std::uint32_t size = 1;
    std::string text;
    DisassembleInstruction(disassembler, window.data() + at, window.size() - at, address, size, text);
    TVidedoStackEntry entry;
    std::string name, position;
    // name and position come from the debug lookup of this instruction's own address. A position
    // is given only for entries of kind kEntryLine.
    if (Locate(address, entry)) {
      name = JoinName(entry);
      if (entry.Kind == kEntryLine)
        position = "Line=" + std::to_string(entry.Line) + " - Offset=" + std::to_string(entry.LineOffset);
    }
    std::string header;
    const bool newName = name != lastName;
    if (newName && !name.empty()) header = name + " ";
    if (position != lastPosition && !position.empty()) header += header.empty() ? position : "(" + position + ")";
    header = Trimmed(header);
    if (!header.empty()) {
      // keepFrom records the last new-procedure header at or before the fault, so the lines of
      // earlier procedures are dropped after the loop.
      if (newName && !name.empty() && address <= exceptionAddress) keepFrom = lines.size();
      if (!lines.empty()) lines.push_back(";");
      lines.push_back("; " + header);
      lines.push_back("; " + std::string(header.size(), '-'));
    }
    lastName = name;
    lastPosition = position;
    std::string line = Hex8(address) + "  " + Trimmed(text);
    if (address == exceptionAddress)
      line += line.find(';') == std::string::npos ? "  ; <-- EXCEPTION" : " <-- EXCEPTION";
    lines.push_back(line);
    at += size;
    // Counting starts only after the faulting instruction. The listing stops after kMaxAfter
    // instructions, or when an instruction's first byte lies in 0xC2..0xCB.
    if (address > exceptionAddress) {
      const std::uint8_t opcode = window[at - size];
      if (++after >= kMaxAfter || (opcode >= 0xC2 && opcode <= 0xCB)) break;
    }
  }
  lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(keepFrom));
  // A separator line left at the top by the cut is removed.
  if (!lines.empty() && lines.front() == ";") lines.erase(lines.begin());

  // Comments in one column, two blanks behind the longest instruction.
  std::size_t column = 0;
  for (const std::string& line : lines)
    if (line[0] != ';') column = std::max(column, Trimmed(line.substr(0, line.find(';'))).size() + 2);
  std::size_t longest = heading.size();
  std::string out;
  for (std::string& line : lines) {
    const std::size_t semicolon = line.find(';');
    // Only comments that start left of the column are pushed right; header lines are left as they
    // are.
    if (line[0] != ';' && semicolon != std::string::npos && semicolon < column) {
      const std::string code = Trimmed(line.substr(0, semicolon));
      line = code + std::string(column - code.size(), ' ') + line.substr(semicolon);
    }
    longest = std::max(longest, line.size());
    out += line + "\r\n";
  }
  // The title is rebuilt here, now that the widest line is known.
  title = heading + "\r\n" + std::string(longest, '-');
  return out;
}
