/*
 * Turns the captured stack list into the report's table rows and builds the captions of their
 * groups from numbered texts of the lookup. CallStackRowsOf filters entries by kind and copies
 * each one's module file name, unit, class, procedure, line and thread into a row. It calls the
 * caller's titleOf only where a new group begins and gives that title to every row up to the next
 * group, so a title builder such as ThreadGroupTitle or LeakGroupTitle runs once per group rather
 * than once per entry.
 */
#include "crash/report/writer/ECallStackRows.h"

#include "crash/capture/snapshot/EModulesList.h"
#include "crash/capture/base/EStackFlags.h"
#include "rtl/FileNames.h"

std::string ThreadKindText(std::uint8_t threadKind, const TTextLookup& text) {
  // With the running flag clear the text is 101 whatever the exception flag says; only running
  // threads are told apart by it.
  if (!(threadKind & kStackThreadRunning)) return text(101);
  // The exception flag picks 99 for the thread that raised and 100 for any other running thread.
  return text(threadKind & kStackExceptionThread ? 99 : 100);
}

std::string ThreadGroupTitle(std::uint8_t threadKind, std::uint32_t threadId, const std::string& priority,
                             const std::string& className, bool isMain, const std::string& threadName,
                             const TTextLookup& text) {
  return ThreadCaption(ThreadKindText(threadKind, text), text(102), threadId, text(103),
                       priority.empty() ? "??" : priority, text(104), className, text(98), isMain, threadName);
}

std::string LeakGroupTitle(const std::string& typeName, std::uint32_t totalSize, std::uint32_t count, bool marked,
                           const TTextLookup& text) {
  const std::string type = typeName == "Data" ? text(106) : typeName;
  // Each label goes through CleanCaptionPart and the numbers are written in decimal, so typeName
  // "Data", totalSize 4096, count 3 and marked give "+", text 105, ": ", text 107 "=" text 106 ";
  // " text 108 "=4096; " text 109 "=3".
  return std::string(marked ? "+" : "") + CleanCaptionPart(text(105)) + ": " + CleanCaptionPart(text(107)) + "=" +
         CleanCaptionPart(type) + "; " + CleanCaptionPart(text(108)) + "=" + std::to_string(totalSize) + "; " +
         CleanCaptionPart(text(109)) + "=" + std::to_string(count);
}

std::vector<TCallStackRow> CallStackRowsOf(const TVidedoStackList& list, std::uint8_t shownKinds,
                                           const std::function<std::string(const TVidedoStackEntry&)>& titleOf) {
  std::vector<TCallStackRow> rows;
  rows.reserve(static_cast<std::size_t>(list.Count()));
  std::string title;
  const TVidedoStackEntry* previous = nullptr;
  for (int i = 0; i < list.Count(); ++i) {
    const TVidedoStackEntry& entry = list.EntryAt(i);
    // The mask has eight bits, so a kind above 7 can never be shown; kind 3, for example, is kept
    // only when bit 0x08 of shownKinds is set.
    if (entry.Kind > 7 || !(shownKinds & (1u << entry.Kind))) continue;
    TCallStackRow row;
    row.Address = static_cast<std::uint32_t>(entry.Address);
    row.Module = entry.Module ? ExtractFileName(entry.Module->FileName) : "";
    row.Unit = entry.UnitName;
    row.Class = entry.ClassName;
    row.Procedure = entry.ProcedureName;
    row.Line = entry.Line;
    row.LineOffset = entry.LineOffset;
    // A negative thread id is written as 0.
    row.ThreadId = static_cast<std::uint32_t>(entry.ThreadId < 0 ? 0 : entry.ThreadId);
    row.GroupKind = entry.ThreadKind & kStackThreadRunning;
    // A group also restarts at an entry flagged as a group start and at the entry of the exception
    // address, even within one thread.
    row.NewGroup = (entry.ThreadKind & kStackGroupStart) != 0 || entry.IsExceptionAddress;
    // A title is made once per group, where the table starts one.
    if (!previous || entry.ThreadId != previous->ThreadId ||
        ((entry.ThreadKind ^ previous->ThreadKind) & ~kStackGroupStart) != 0 || row.NewGroup)
      title = titleOf ? titleOf(entry) : std::string();
    // Rows between titles reuse the last title; with no titleOf every caption stays empty.
    row.Caption = title;
    rows.push_back(std::move(row));
    // The group-start bit is masked out when the next entry's kind is compared with this one, so a
    // change in that bit alone does not start a new title.
    previous = &entry;
  }
  return rows;
}
