/*
 * Checks BuildLogXML, which turns stored text reports back into an XML document, including how it
 * deciphers enciphered unit, class and procedure names when given the password. The first test
 * compares the whole XML of one report built with TLogItem and the table helpers. The others pass
 * one call stack row through StackXML and look only at its Line element. Encipher makes cipher
 * text with the TEA helpers, while the last test takes cipher text from TVDDebugIndex instead.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "crash/capture/base/EEncrypt.h"
#include "crash/capture/base/EBase64.h"
#include "crash/capture/debuginfo/EDebugData.h"
#include "crash/report/format/ELogItem.h"
#include "crash/report/format/ELogXml.h"
#include "crash/report/format/EReportTables.h"

namespace {

// Two stack rows are on thread 8, the main and exception thread, and one is on thread 9 with group
// kind 0. The message holds markup, a blank line and a byte above 127 to test escaping.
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

// Markup characters, line ends and bytes above 127 become decimal references, at least three
// digits long: "<" becomes &#060;, CR &#013; and byte 0x85 &#8230;. In procedure names, "|"
// becomes &#166; and "@" becomes "_". The calling thread nests inside the exception thread,
// title-only sections become empty elements, and Registers appears as CPU.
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

namespace {

// The names' cipher as the debug-data build step applies it: CBC from the fixed vector, a last
// partial block XORed with the enciphered chain.
std::string Encipher(const std::string& password, const std::string& plain) {
  static constexpr std::uint8_t kVector[8] = {0x3C, 0x9E, 0x51, 0xA7, 0xD2, 0x08, 0x6B, 0xF4};
  // This sets the key that the following TEAEncryptBlock calls use, so it must come first.
  TEASetKeyFromText(password);
  std::uint8_t chain[8];
  // Each call starts the chain from the same vector.
  std::memcpy(chain, kVector, 8);
  std::string out;
  std::size_t at = 0;
  // Each whole 8-byte block is XORed with the previous cipher block and enciphered. The result is
  // both output and the next chain value. Because at never passes size, the unsigned subtraction
  // cannot wrap.
  for (; plain.size() - at >= 8; at += 8) {
    std::uint8_t block[8];
    for (int i = 0; i < 8; ++i) block[i] = static_cast<std::uint8_t>(plain[at + i]) ^ chain[i];
    TEAEncryptBlock(block, chain);
    out.append(reinterpret_cast<const char*>(chain), 8);
  }
  // A tail of 1 to 7 bytes is not padded. The last chain block is enciphered once more and XORed
  // over the tail, so the cipher text keeps the plain text's length: "ReportProbe" gives 8 + 3
  // bytes.
  if (at < plain.size()) {
    std::uint8_t pad[8];
    TEAEncryptBlock(chain, pad);
    for (std::size_t i = at; i < plain.size(); ++i)
      out += static_cast<char>(static_cast<std::uint8_t>(plain[i]) ^ pad[i - at]);
  }
  return "?" + EncodeBase64String(out);
}

// Wraps one call stack row in a minimal report, builds its XML with the given password, and
// returns that row's Line element up to, but not including, "/>".
std::string StackXML(const std::string& unit, const std::string& klass, const std::string& procedure,
                     const std::string& password) {
  TCallStackRow row;
  row.Unit = unit;
  row.Class = klass;
  row.Procedure = procedure;
  row.Caption = "Exception Thread: ID=1";
  TLogReports reports;
  reports.AddReport(
      "DazideRud 6.0.20\r\n\r\n" + BuildTableSection("Call Stack Information",
                                                     {"Address", "Module", "Unit", "Class", "Procedure/Method", "Line"},
                                                     {8}, CallStackRows({row}), 4),
      -1);
  const std::string xml = BuildLogXML(reports, password);
  const std::size_t line = xml.find("<Line Address=");
  return xml.substr(line, xml.find("/>", line) - line);
}

}  // namespace

TEST(ELogXml, EncipheredNamesReadWithThePassword) {
  const std::string key = "names key";
  // marked puts a "p" between the "?" and the same Base64 text.
  const std::string unit = Encipher(key, "ReportProbe"), marked = "?p" + Encipher(key, "ReportProbe").substr(1);
  const std::string method = Encipher(key, "TBits.Run"), klass = Encipher(key, "TWorker");
  static const struct {
    std::string unit, klass, procedure, password, expected;
  } kCases[] = {
      {unit, "", method, key, "Unit=\"ReportProbe.pas\" Class=\"TBits\" Procedure=\"Run\""},
      {marked, klass, Encipher(key, "Execute"), key,
       "Unit=\"ReportProbe.cpp\" Class=\"TWorker\" Procedure=\"Execute\""},
      {unit, "", method, "", "Unit=\"" + unit + "\" Class=\"\" Procedure=\"" + method + "\""},
      {unit, "", method, "other key", "Unit=\"" + unit + "\" Class=\"\" Procedure=\"" + method + "\""},
      {"u.cpp", "", "Plain", key, "Unit=\"u.cpp\" Class=\"\" Procedure=\"Plain\""},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    // With the right key, a unit after "?" reads back with ".pas" added and after "?p" with
    // ".cpp". A qualified procedure name is split into class and method when no class is given.
    // With no password or a wrong one, the cells are written as stored, and plain names are never
    // changed.
    const std::string line = StackXML(kCases[i].unit, kCases[i].klass, kCases[i].procedure, kCases[i].password);
    EXPECT_NE(line.find(kCases[i].expected), std::string::npos) << "row " << i << ": " << line;
  }
  // A cipher text whose Base64 begins with "p" without the unit's mark.
  for (int n = 0; n < 2000; ++n) {
    const std::string name = "Unit" + std::to_string(n);
    const std::string cell = Encipher(key, name);
    // cell[0] is the "?", so cell[1] is the first Base64 character.
    if (cell[1] != 'p') continue;
    EXPECT_NE(StackXML(cell, "", "", key).find("Unit=\"" + name + ".pas\""), std::string::npos) << cell;
    // One such name is enough. If none of the 2000 turns up, the test fails below instead of
    // passing without a check.
    return;
  }
  ADD_FAILURE() << "no cipher text begins with p";
}

TEST(ELogXml, NamesTheLookupCouldNotDecipherReadWithThePassword) {
  // Compact debug data of one unit and one qualified procedure, its names enciphered under key;
  // names shorter than a cipher block are their cipher text's cipher text.
  const std::string key = "names key";
  // Each field is a length byte, with bit 0x80 marking a qualified name, followed by the name
  // transformed in place by TEADecryptCBCWithKey under key.
  auto field = [&](std::string name, bool qualified) {
    TEADecryptCBCWithKey(key, name.data(), name.data(), name.size());
    return std::string(1, static_cast<char>(name.size() | (qualified ? 0x80 : 0))) + name;
  };
  // Copies the value's bytes in the machine's own byte order.
  auto int32 = [](std::int32_t value) {
    std::string out(4, '\0');
    std::memcpy(out.data(), &value, 4);
    return out;
  };
  const std::string table = "\x01" + field("Run", true) + field("TJob", false);
  // The last integer before the table gives its size in bytes, and the table follows right after
  // it.
  const std::string data = int32(1) + field("a.cpp", false) + int32(7) + int32(0) + int32(50) +
                           int32(static_cast<std::int32_t>(table.size())) + table;
  TVDDebugIndex index;
  TVDPlace place;
  ASSERT_TRUE(index.Build(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), {6020, false, ""}, nullptr));
  // Find succeeds for address 20, and the unit name begins "?p", so the index left the names
  // enciphered.
  ASSERT_TRUE(index.Find(20, place));
  ASSERT_EQ(place.UnitName.substr(0, 2), "?p");
  // Given the same key, the XML step reads all three names as plain text.
  EXPECT_NE(StackXML(place.UnitName, place.ClassName, place.ProcedureName, key)
                .find("Unit=\"a.cpp\" Class=\"TJob\" Procedure=\"Run\""),
            std::string::npos)
      << place.UnitName << " " << place.ClassName << " " << place.ProcedureName;
}
