#pragma once
// The call-stack list as the report's table rows and the titles of its groups (threads and leak
// groups), read through the shared stack-entry flags.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "crash/capture/base/EStackList.h"
#include "crash/report/format/EReportTables.h"

// Texts by number from the options' text table.
using TTextLookup = std::function<std::string(int)>;

// "Calling Thread", "Exception Thread" or "Running Thread" by the entry's flags.
std::string ThreadKindText(std::uint8_t threadKind, const TTextLookup& text);
// "Exception Thread: ID=..; Priority=..; Class=..; [Main] (name)".
std::string ThreadGroupTitle(std::uint8_t threadKind, std::uint32_t threadId, const std::string& priority,
                             const std::string& className, bool isMain, const std::string& threadName,
                             const TTextLookup& text);
// "Memory Leak: Type=..; Total size=..; Count=..", "+" in front of a marked group; the type name
// "Data" shown as text 106.
std::string LeakGroupTitle(const std::string& typeName, std::uint32_t totalSize, std::uint32_t count, bool marked,
                           const TTextLookup& text);

// The entries whose kind is in shownKinds (bit k for kind k), each with its group's title.
std::vector<TCallStackRow> CallStackRowsOf(const TVidedoStackList& list, std::uint8_t shownKinds,
                                           const std::function<std::string(const TVidedoStackEntry&)>& titleOf);
