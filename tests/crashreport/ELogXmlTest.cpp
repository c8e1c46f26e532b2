#include <gtest/gtest.h>

#include "crash/report/ELogItem.h"
#include "crash/report/ELogXml.h"
#include "crash/report/EReportTables.h"

namespace {

std::string Report() {
  TLogItem item(0);
  item.AddSection("Exception");
  item.AddField("Message", "a: <b>\r\n\r\nc \x85", true);
  item.AddField("ID", "12AB", true);
  std::vector<TCallStackRow> entries(3);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].Address = 0x401000 + static_cast<std::uint32_t>(i);
    entries[i].Procedure = i == 1 ? "@Outer" : "operator|";
    entries[i].Line = 5;
    entries[i].ThreadId = i == 2 ? 9 : 8;
    entries[i].GroupKind = i == 2 ? 0 : 1;
    entries[i].Caption =
        i == 2 ? "Calling Thread: ID=9; Priority=1" : "Exception Thread: ID=8; Priority=0; Class=TWorker; [Main]";
  }
  return "DazideRud 6.0.20\r\n\r\n" + item.GetText() + "\r\n" +
         BuildTableSection("Call Stack Information", {"Address", "Module", "Unit", "Class", "Procedure/Method", "Line"},
                           {8}, CallStackRows(entries), 4) +
         TitleOnlySection("Modules Information") + TitleOnlySection("Processes Information") +
         "Assembler Information:\r\n----------------------\r\n\r\n" + TitleOnlySection("Registers");
}

}  // namespace

TEST(ELogXml, ReportReadBackIntoElements) {
  TLogReports reports;
  reports.AddReport(Report(), -1);
  const std::string xml = BuildLogXML(reports, "");
  EXPECT_EQ(
      xml,
      "<Doc>\r\n"
      "  <Log Version=\"6.0.20\">\r\n"
      "    <General>\r\n"
      "      <Group ID=\"1\" Label=\"Exception\">\r\n"
      "        <Line ID=\"1.1\" Label=\"Message\" Value=\"a: &#060;b&#062;&#013;&#010;&#013;&#010;c &#8230;\"/>\r\n"
      "        <Line ID=\"1.2\" Label=\"ID\" Value=\"12AB\"/>\r\n"
      "      </Group>\r\n"
      "    </General>\r\n"
      "    <CallStack>\r\n"
      "      <ExceptionThread ID=\"8\" Priority=\"0\" Class=\"TWorker\" MainThread=\"True\">\r\n"
      "        <Line Address=\"00401000\" Module=\"\" Unit=\"\" Class=\"\" Procedure=\"operator&#166;\" "
      "Number=\"5\" Offset=\"0\"/>\r\n"
      "        <Line Address=\"00401001\" Module=\"\" Unit=\"\" Class=\"\" Procedure=\"_Outer\" Number=\"5\" "
      "Offset=\"0\"/>\r\n"
      "        <CallingThread ID=\"9\" Priority=\"1\" Class=\"\" MainThread=\"False\">\r\n"
      "          <Line Address=\"00401002\" Module=\"\" Unit=\"\" Class=\"\" Procedure=\"operator&#166;\" "
      "Number=\"5\" Offset=\"0\"/>\r\n"
      "        </CallingThread>\r\n"
      "      </ExceptionThread>\r\n"
      "    </CallStack>\r\n"
      "    <Modules/>\r\n"
      "    <Processes/>\r\n"
      "    <Assembler/>\r\n"
      "    <CPU/>\r\n"
      "  </Log>\r\n"
      "</Doc>\r\n");
}
