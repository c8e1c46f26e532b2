#pragma once
// The tables of the bug report (call stack by thread, modules, processes) and its CPU part, as
// text. Cells come from foreign files and C++ names ("operator|"): they are cleaned so that a
// reader can always split the rows again. Pure text work.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// "|" becomes a broken bar (0xA6), CR and LF blanks.
std::string CleanCell(const std::string& text);
// As CleanCell, and ";" a comma and "=" a colon: a thread caption's parts are split at them.
std::string CleanCaptionPart(const std::string& text);

struct TTableRow {
  enum TKind { Row, Caption, Separator, Blank };
  TKind Kind = Row;
  std::vector<std::string> Cells;  // one text for a caption
};

// Writes "|", each cell left-aligned in its column (never cut), "|" after each, CR LF.
void AppendTableRow(std::string& buffer, const std::vector<std::string>& cells, const std::vector<std::size_t>& widths);

// Title + ":", dash line, title row, dash line, the rows, dash line, an empty line. Columns are
// as wide as their title (at least minWidths), their longest cell, and a caption wider than a
// row widens the captionColumn.
std::string BuildTableSection(const std::string& title, const std::vector<std::string>& columnTitles,
                              const std::vector<std::size_t>& minWidths, const std::vector<TTableRow>& rows,
                              std::size_t captionColumn = 0);
// A table section without rows: title + ":", as many dashes as the title has characters + 1.
std::string TitleOnlySection(const std::string& title);

// One shown call-stack entry.
struct TCallStackRow {
  std::uint32_t Address = 0;
  std::string Module, Unit, Class, Procedure;
  int Line = 0, LineOffset = 0;
  std::uint32_t ThreadId = 0;
  // The group's kind (0 for a thread's creation stack) and a new group starting here.
  int GroupKind = 0;
  bool NewGroup = false;
  // The group title's text, cleaned by the caller's caption builder.
  std::string Caption;
};
// Rows grouped by thread: a caption row (after a separator, and an empty row before a group of
// a kind other than 0) wherever the thread, the group kind or a new-group mark changes.
std::vector<TTableRow> CallStackRows(const std::vector<TCallStackRow>& entries);

// "Exception Thread: ID=1; Priority=0; Class=TWorker; [Main] (name)", with every part cleaned.
std::string ThreadCaption(const std::string& kindText, const std::string& idText, std::uint32_t threadId,
                          const std::string& priorityText, const std::string& priority, const std::string& classText,
                          const std::string& className, const std::string& mainText, bool isMain,
                          const std::string& threadName);

std::string Hex8(std::uint32_t value);

// The CPU part: registers (EAX, EDI, EBX, ESI, ECX, ESP, EDX, EIP; "????    " each without a
// context) and the 16 lines of stack slots beside a memory dump when both were readable.
struct TCPUData {
  bool HasContext = false;
  std::uint32_t Eax = 0, Ebx = 0, Ecx = 0, Edx = 0, Edi = 0, Esi = 0, Esp = 0, Eip = 0;
  bool HasDump = false;
  std::uint32_t StackPointer = 0, DumpAddress = 0;
  std::uint8_t Stack[64] = {};
  std::uint8_t Code[256] = {};
  // Bit i: the 16 bytes of dump line i could be read (a fault at an address where nothing is
  // mapped still shows the stack; its bytes read "??").
  std::uint16_t ReadableCodeLines = 0xFFFF;
};
std::string BuildCPUPart(const std::string& registersTitle, const std::string& stackTitle, const std::string& dumpTitle,
                         const TCPUData& data);
