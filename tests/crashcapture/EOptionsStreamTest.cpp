/*
 * Tests the options stream writer and reader. It covers a full round trip, the reader's special
 * rules (a closing line break dropped, a limit of zero raised to one, versions 600-602
 * renumbered), the conversion of older versions from streams built byte by byte, the refusal of
 * cut or corrupt streams without touching the target, and the text form of the shown-fields mask.
 */
#include "crash/capture/base/EOptionsStream.h"

#include <gtest/gtest.h>

namespace {

// Every streamed field away from its default, texts with bytes above 0x7F (code page 1252).
TVidedoOptionsData Changed() {
  TVidedoOptionsData o;
  int n = 0;
  // Each call appends bytes above 0x7F and a running number, so every string is distinct and a
  // field read into the wrong place shows up.
  auto text = [&n](const char* base) { return std::string(base) + " \xE7\xE3o \x80 " + std::to_string(++n); };
  o.ActivationSwitch = true;
  o.ApplyExceptionFilters = false;
  // Values are picked away from their defaults and often with high bits set (0xFFEE, 0xFFFFFFFE,
  // 0x7FFFFFFF, bits above 32 in ShownFields, a negative timeout), so a field written or read too
  // narrow, or with the wrong sign, changes the result.
  o.LogSwitches = 0xC9;
  o.AppendToLog = true;
  o.WriteLogFile = false;
  o.FirstDialogPage = 3;
  o.FreezeCheck = true;
  o.FreezeTimeoutSeconds = -7;
  for (std::string* s : {&o.SmtpSender, &o.SmtpHost, &o.SmtpLogin, &o.SmtpLoginPassword, &o.MailRecipients,
                         &o.MailSubject, &o.LogOutputPath, &o.WebUrl, &o.WebLogin, &o.WebLoginPassword,
                         &o.AttachedFileList, &o.SupportPageUrl, &o.HtmlTemplate, &o.ProxyUrl, &o.ProxyLogin,
                         &o.ProxyLoginPassword, &o.TrackerLogin, &o.TrackerLoginPassword, &o.TrackerAssignee,
                         &o.TrackerProject, &o.TrackerCategory, &o.TrackerTrialId, &o.ZipArchivePassword,
                         &o.MailBody, &o.TextsLanguage})
    *s = text("field");
  o.SmtpPort = 0xFFEE;
  o.TerminateButtonAction = 0x81;
  o.LogReportLimit = 123456;
  o.TerminateButtonThreshold = 0x7FFFFFFF;
  o.MailDeliveryMode = 3;
  o.ShownFields = 0x8421'0000'F0F1;
  o.WebDeliveryMode = 4;
  o.WebPortNumber = 0xFFFFFFFE;
  o.SendSwitches = 0xFEDC;
  o.DialogSwitches = 0x8001;
  o.DialogAutoCloseSeconds = 99;
  o.CallStackSwitches = 0xF0;
  o.BehaviourSwitches = 0xBEEF;
  o.LeakSwitches = 0x81;
  o.AutoCrashAction = 7;
  o.AutoCrashCount = 77;
  o.AutoCrashWindowMinutes = 777;
  o.CompileSwitches = 0xAA;
  o.DialogKind = 4;
  o.ProxyPortNumber = 3128;
  // One filter with every field set and one with an empty message, so both the full and the empty
  // string cases go through the filter list.
  o.ExceptionFilters = {{false, "EAccessViolation", text("message"), 1, 2, 3, 4}, {true, "EAbort", "", 0, 0, 0, 0}};
  for (auto& t : o.CustomizedTexts) t = text("texto");
  return o;
}

std::vector<std::uint8_t> Write(const TVidedoOptionsData& o) {
  std::vector<std::uint8_t> bytes;
  WriteOptionsStream(o, bytes);
  return bytes;
}

// Builds streams of older versions field by field.
struct TOldStream {
  // Integers are written little-endian in the given number of bytes. A string is a 4-byte length
  // followed by each character XORed with 0x5D, which the reader undoes, as the "t<number>" texts
  // read back in the tests below show.
  std::vector<std::uint8_t> bytes;
  TOldStream& B(std::uint8_t v) { return I(v, 1); }
  TOldStream& I(std::uint64_t v, int size) {
    for (int i = 0; i < size; ++i) bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    return *this;
  }
  TOldStream& S(const std::string& s) {
    I(s.size(), 4);
    for (char c : s) bytes.push_back(static_cast<std::uint8_t>(c ^ 0x5D));
    return *this;
  }
  // Texts of an old stream: each one it carries is "t<number>".
  TOldStream& Texts(int version, std::initializer_list<int> absent) {
    // Below version 6000 an extra string precedes text 68 and the reader must skip it. Indices
    // listed as absent are not written at all, so their defaults must survive the read.
    for (int i = 0; i < kCustomizedTextCount; ++i) {
      if (version < 6000 && i == 68) S("dropped");
      bool skip = false;
      for (int a : absent) skip |= a == i;
      if (!skip) S("t" + std::to_string(i));
    }
    return *this;
  }
};

}  // namespace

TEST(EOptionsStream, EveryFieldSurvivesARoundTrip) {
  TVidedoOptionsData source = Changed();
  // These two fields are not part of the stream: they read back empty and are then copied over, so
  // that operator== compares everything else.
  source.PreBuildCommand = "never streamed";
  source.ReproduceText = "never streamed";
  TVidedoOptionsData loaded;
  const auto bytes = Write(source);
  ASSERT_TRUE(ReadOptionsStream(bytes.data(), bytes.size(), kOptionsStreamVersion, loaded));
  EXPECT_EQ(loaded.PreBuildCommand, "");
  EXPECT_EQ(loaded.ReproduceText, "");
  loaded.PreBuildCommand = loaded.ReproduceText = "never streamed";
  EXPECT_TRUE(loaded == source);
  // Text 157 is the highest index these tests touch, so it shows that the whole text table got
  // through.
  EXPECT_EQ(loaded.CustomizedTexts[157], source.CustomizedTexts[157]);
  EXPECT_EQ(loaded.ExceptionFilters, source.ExceptionFilters);
}

// A single closing CRLF is dropped only when it is the text's sole line break. "a\r\nb\r\n" keeps
// both breaks, and a bare "\n" is kept.
TEST(EOptionsStream, OnlyAClosingLoneLineBreakIsDropped) {
  static constexpr struct {
    const char* written;
    const char* read;
  } kCases[] = {
      {"line\r\n", "line"}, {"a\r\nb", "a\r\nb"}, {"a\r\nb\r\n", "a\r\nb\r\n"}, {"\r\n", ""}, {"\n", "\n"}, {"x", "x"},
  };
  for (const auto& c : kCases) {
    TVidedoOptionsData o, loaded;
    o.MailBody = c.written;
    const auto bytes = Write(o);
    ASSERT_TRUE(ReadOptionsStream(bytes.data(), bytes.size(), kOptionsStreamVersion, loaded));
    EXPECT_EQ(loaded.MailBody, c.read) << c.written;
  }
}

// A stored limit of 0 is read back as 1.
TEST(EOptionsStream, LogReportLimitZeroReadsAsOne) {
  TVidedoOptionsData o, loaded;
  o.LogReportLimit = 0;
  const auto bytes = Write(o);
  ASSERT_TRUE(ReadOptionsStream(bytes.data(), bytes.size(), kOptionsStreamVersion, loaded));
  EXPECT_EQ(loaded.LogReportLimit, 1);
}

TEST(EOptionsStream, Version601IsReadAs6001) {
  // Only 600, 601 and 602 are renumbered; 603 passes through unchanged.
  EXPECT_EQ(NormalizeOptionsVersion(600), 6000);
  EXPECT_EQ(NormalizeOptionsVersion(601), 6001);
  EXPECT_EQ(NormalizeOptionsVersion(602), 6002);
  EXPECT_EQ(NormalizeOptionsVersion(603), 603);
  const TVidedoOptionsData source = Changed();
  const auto bytes = Write(source);
  TVidedoOptionsData loaded;
  // Bytes from the current writer read back intact under version 601, so that version is read with
  // the writer's layout.
  ASSERT_TRUE(ReadOptionsStream(bytes.data(), bytes.size(), 601, loaded));
  EXPECT_TRUE(loaded == source);
}

TEST(EOptionsStream, ShownFieldsOfVersion499AreWidened) {
  std::uint64_t expected = 0;
  // Version 499 has no shown-fields mask of its own, so the reader must build this set from the
  // other fields.
  for (int bit : {4, 5, 9, 12, 13, 14, 15, 22, 23, 24, 25, 30, 31, 32, 33, 34, 35, 41, 42, 43, 44, 45, 46, 47})
    expected |= std::uint64_t{1} << bit;
  TOldStream s;
  s.B(0).B(1).B(0x30).B(1).B(0).B(0).B(0).B(1);  // 1-3, dialog flag, 4, send bits 2, 4 and 0
  s.B(1).B(3).B(1);                                 // 5, 6, dialog switch bit 6
  s.B(1).I(30, 4).S("").S("from@x").S("smtp.x").I(587, 2).S("u").S("p").B(2);  // 7-14
  s.B(1).I(32, 4).I(3, 4).S("to@x").S("subject").B(1).I(0, 4).S("log\\");  // 15-21
  s.I(0, 4).S("body").Texts(499, {2, 11, 12, 13, 14, 21, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 41, 43,
                                  51, 52, 53, 54, 55, 56, 57, 58, 59, 60, 83, 105, 106, 107, 108, 109, 113, 117, 118,
                                  119, 120, 121, 122, 133, 134, 135, 136, 137, 138, 139, 140, 146, 147, 148, 149,
                                  150, 151, 152, 153, 154, 155, 156, 157,
                                  25, 42, 72, 73, 74, 75, 76, 77, 84, 85, 86, 87, 88, 89, 90, 91, 98, 99, 100, 101,
                                  102, 103, 104, 131, 144, 145});
  TVidedoOptionsData o;
  ASSERT_TRUE(ReadOptionsStream(s.bytes.data(), s.bytes.size(), 499, o));
  // Comparing the bit strings makes a failure print which bits differ.
  EXPECT_EQ(ShownFieldsToText(o.ShownFields), ShownFieldsToText(expected));
  EXPECT_EQ(o.DialogKind, 2);                 // the dialog flag was set
  EXPECT_EQ(o.SendSwitches, 0x51 & ~0x10);    // bits 2, 4, 0 set to 0, 0, 1
  EXPECT_EQ(o.FirstDialogPage, 5);
  // 399 is the base in both older-version tests; bit 0x40 comes from the stream's dialog switch,
  // set here and cleared under 421.
  EXPECT_EQ(o.DialogSwitches, 399 | 0x40);
  EXPECT_EQ(o.SmtpPort, 587);
  EXPECT_EQ(o.TerminateButtonAction, 2);
  EXPECT_EQ(o.MailDeliveryMode, 1);
  EXPECT_EQ(o.LogOutputPath, "log\\");
  EXPECT_EQ(o.MailBody, "body");
  EXPECT_EQ(o.CustomizedTexts[0], "t0");
  EXPECT_EQ(o.CustomizedTexts[2], "Error.");       // absent below 6000: default kept
  EXPECT_EQ(o.CustomizedTexts[17], "t17");         // present below 500
  EXPECT_EQ(o.CustomizedTexts[25], "Go to the Support Page");
  EXPECT_EQ(o.CustomizedTexts[68], "t68");         // the string before it was dropped
  EXPECT_EQ(o.CustomizedTexts[156], "The application seems to be frozen.");
  EXPECT_EQ(o.TextsLanguage, "English");
}

TEST(EOptionsStream, OlderVersionRules) {
  // Version 421: the dialog flag inverted, the freeze time in milliseconds, the old freeze
  // message, no sender and no port, a cleared terminate flag, a mail mode chosen by the SMTP host,
  // a narrow field set, a dropped byte, old filters, no texts from 110 on.
  TOldStream head;
  // 90000 in the freeze time is read as milliseconds and becomes 90 seconds, and "Congelou!" ends
  // up as text 156.
  head.B(0).B(1).B(0).B(1).B(0).B(0).B(1).B(0).B(1).I(90000, 4).S("Congelou!").S("smtp.x").S("u").S("p").B(1).B(0);
  head.I(0, 4).I(5, 4).S("").S("").B(1).I(0xFFFFFFFF, 4).B(0xEE).S("");
  // One filter: a count of 1, then the class, the message and an empty string. It is read with the
  // fixed fields true, 2, 2, 0, 0 that the check below expects.
  head.I(1, 4).S("EDivByZero").S("Divis\xE3o").S("");
  // Version 421 carries texts only below 110, with the extra string before 68; any text not
  // written keeps its default, such as "Modules" for 9 and "Send." for 110.
  for (int i = 0; i < 110; ++i) {
    if (i == 68) head.S("dropped");
    static const int kAbsent[] = {9, 10, 15, 16, 22, 23, 24, 41, 47, 48, 68, 81, 25, 42, 72, 73, 74, 75, 76, 77,
                                  84, 85, 86, 87, 88, 89, 90, 91, 98, 99, 100, 101, 102, 103, 104, 2, 11, 12, 13,
                                  14, 21, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 43, 51, 52, 53, 54, 55, 56,
                                  57, 58, 59, 60, 83, 105, 106, 107, 108, 109};
    bool skip = false;
    for (int a : kAbsent) skip |= a == i;
    if (!skip) head.S("t" + std::to_string(i));
  }
  TVidedoOptionsData o;
  ASSERT_TRUE(ReadOptionsStream(head.bytes.data(), head.bytes.size(), 421, o));
  EXPECT_EQ(o.DialogKind, 0);
  EXPECT_EQ(o.AppendToLog, false);
  EXPECT_EQ(o.DialogSwitches, 399 & ~0x40);
  EXPECT_EQ(o.FreezeTimeoutSeconds, 90);
  EXPECT_EQ(o.SmtpSender, "");
  EXPECT_EQ(o.SmtpHost, "smtp.x");
  // With no port in the stream, the port is 25.
  EXPECT_EQ(o.SmtpPort, 25);
  EXPECT_EQ(o.TerminateButtonAction, 0);
  EXPECT_EQ(o.LogReportLimit, 1);
  // Mode 2 follows from the non-empty SMTP host.
  EXPECT_EQ(o.MailDeliveryMode, 2);
  // With no mask in the stream, every field is shown.
  EXPECT_EQ(o.ShownFields, TVidedoOptionsData::kAllShownFields);
  ASSERT_EQ(o.ExceptionFilters.size(), 1u);
  EXPECT_EQ(o.ExceptionFilters[0], (TVidedoExceptionFilter{true, "EDivByZero", "Divis\xE3o", 2, 2, 0, 0}));
  EXPECT_EQ(o.CustomizedTexts[20], "t20");
  EXPECT_EQ(o.CustomizedTexts[19], "t19");
  EXPECT_EQ(o.CustomizedTexts[9], "Modules");
  EXPECT_EQ(o.FirstDialogPage, 1);
  EXPECT_EQ(o.CustomizedTexts[156], "Congelou!");
  EXPECT_EQ(o.CustomizedTexts[110], "Send.");
}

TEST(EOptionsStream, Version5999ReadsTheNarrowerSets) {
  TOldStream s;
  // The fields of version 5999, numbered as in the 499 test.
  s.B(0).B(1).B(0x30).B(0).B(1).B(2).B(0).I(60, 4).S("").S("from").S("host").I(25, 2).S("").S("").B(2);  // 1-14
  s.B(1).I(32, 4).I(3, 4).S("").S("").B(1).I(0, 5).S("");  // 15-21, mode kept from 450 on
  // 0x0200 is the send switches with bit 9 alone set, so clearing bit 9 leaves the 0 expected
  // below.
  s.B(1).S("url").S("").S("").I(80, 4).S("").I(0x0200, 2).B(0x8F).I(0, 4).S("").S("<html/>").B(1).B(0x58);  // 22-34
  s.B(2).I(10, 4).I(1, 4);  // 36-38
  s.I(0, 4).S("").Texts(5999, {41, 17, 18, 2, 11, 12, 13, 14, 21, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 43, 51,
                               52, 53, 54, 55, 56, 57, 58, 59, 60, 83, 105, 106, 107, 108, 109, 113, 117, 118, 119,
                               120, 121, 122, 133, 134, 135, 136, 137, 138, 139, 140, 146, 147, 148, 149, 150, 151,
                               152, 153, 154, 155, 156, 157});
  TVidedoOptionsData o;
  ASSERT_TRUE(ReadOptionsStream(s.bytes.data(), s.bytes.size(), 5999, o));
  EXPECT_EQ(o.MailDeliveryMode, 1);
  EXPECT_EQ(o.SendSwitches, 0);               // bit 9 cleared
  EXPECT_EQ(o.DialogSwitches, 0x8F);
  EXPECT_EQ(o.CallStackSwitches, 0x11);       // bit 4 set
  EXPECT_EQ(o.BehaviourSwitches, 0x58);
  EXPECT_EQ(o.LeakSwitches, 30);
  EXPECT_EQ(o.HtmlTemplate, "<html/>");
  EXPECT_EQ(o.WebUrl, "url");
  // The narrower set of version 5999, bit by bit: 5, 9, 12-15, 22-25, 33-35, 40 and 47.
  EXPECT_EQ(o.ShownFields, (std::uint64_t{1} << 5) | (1u << 9) | (0xFu << 12) | (0xFull << 22) |
                               (0x7ull << 33) | (1ull << 40) | (1ull << 47));
  EXPECT_EQ(o.CustomizedTexts[42], "t42");
  EXPECT_EQ(o.CustomizedTexts[41], "Parameters");
}

// Every failed read must leave the target equal to what it held before, so the reader may not
// store partial results into it.
TEST(EOptionsStream, TruncatedAndCorruptStreamsKeepThePreviousValues) {
  const TVidedoOptionsData previous = Changed();
  const auto bytes = Write(TVidedoOptionsData());
  // Every cut, whether at a field's border or inside it.
  std::vector<std::size_t> cuts = {bytes.size() - 1};
  // Cuts come one byte apart up to 200, then 97 apart, plus the cut of the last byte alone.
  for (std::size_t cut = 0; cut < bytes.size(); cut += cut < 200 ? 1 : 97) cuts.push_back(cut);
  for (std::size_t cut : cuts) {
    TVidedoOptionsData o = previous;
    EXPECT_FALSE(ReadOptionsStream(bytes.data(), cut, kOptionsStreamVersion, o)) << cut;
    EXPECT_TRUE(o == previous) << cut;
  }
  // A string length and a filter count far beyond the stream: no huge allocation, no long loop.
  std::size_t tail = 4 + 4 + TVidedoOptionsData().TextsLanguage.size();  // MailBody, language
  for (const auto& t : TVidedoOptionsData().CustomizedTexts) tail += 4 + t.size();
  static constexpr struct {
    bool fromEnd;
    std::size_t offset;
  } kCorrupt[] = {{false, 11}, {true, 4}};  // SmtpSender's length; the filter count
  for (const auto& c : kCorrupt) {
    auto bad = bytes;
    const std::size_t at = c.fromEnd ? bad.size() - tail - c.offset : c.offset;
    // Writes FF FF FF 7F, which is 0x7FFFFFFF little-endian, the largest positive 32-bit length or
    // count. The reader must reject it from the bytes left instead of allocating or looping that
    // far.
    for (int i = 0; i < 4; ++i) bad[at + i] = i == 3 ? 0x7F : 0xFF;
    TVidedoOptionsData o = previous;
    EXPECT_FALSE(ReadOptionsStream(bad.data(), bad.size(), kOptionsStreamVersion, o)) << at;
    EXPECT_TRUE(o == previous) << at;
  }
}

TEST(EOptionsStream, ANegativeLengthIsAnEmptyText) {
  TVidedoOptionsData o;
  o.SmtpSender = "old";
  auto bytes = Write(TVidedoOptionsData());
  // 0xF0F0F0F0 is negative as a signed 32-bit length. It is read as an empty text, no characters
  // are consumed, and the read still succeeds.
  for (int i = 0; i < 4; ++i) bytes[11 + i] = 0xF0;
  ASSERT_TRUE(ReadOptionsStream(bytes.data(), bytes.size(), kOptionsStreamVersion, o));
  EXPECT_EQ(o.SmtpSender, "");
}

TEST(EOptionsStream, ShownFieldsTextConversion) {
  // The text runs from bit 0 on the left across 48 places: 0b1011 gives "1101" followed by zeros.
  EXPECT_EQ(ShownFieldsToText(0b1011), "110100000000000000000000000000000000000000000000");
  // A shorter text is accepted, with the missing places read as zero.
  EXPECT_EQ(TextToShownFields("1101"), 0b1011u);
  // A value with bits set in all three 16-bit parts survives the trip to text and back.
  EXPECT_EQ(TextToShownFields(ShownFieldsToText(0xA5A5'1234'8001)), 0xA5A5'1234'8001u);
}
