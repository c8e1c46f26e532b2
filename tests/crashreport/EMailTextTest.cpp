/*
 * Checks the text builders behind sending a report by SMTP: splitting and checking addresses,
 * sender and envelope addresses, encoded header words, quoted-printable and Base64 bodies, the
 * DATA text, and a whole MIME message. Each function takes strings and returns a string. Short
 * cases compare literal output. Long inputs are split back into lines to check line limits and
 * that decoding gives back the input.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash/capture/base/EBase64.h"
#include "crash/report/transport/EMailText.h"

// Addresses are split on ";" and ",", trimmed, and empty entries are dropped. An address is
// refused when it is empty or holds a space, tab, control character, line end, angle bracket or
// quote.
TEST(EMailText, AddressesSplitAndChecked) {
  EXPECT_EQ(SplitMailAddresses(" a@b.test ; c@d.test,,e@f.test ;"),
            (std::vector<std::string>{"a@b.test", "c@d.test", "e@f.test"}));
  const struct {
    const char* address;
    bool acceptable;
  } cases[] = {
      {"dev@example.test", true},
      {"first.last+tag@example.test", true},
      {"", false},
      {"a b@example.test", false},
      {"a@b\r\nRCPT TO:x", false},
      {"a@b\x7f", false},
      {"<a@b>", false},
      {"a@b>", false},
      {"a\"@b", false},
      {"a@b\t", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsAcceptableMailAddress(c.address), c.acceptable) << c.address;
}

TEST(EMailText, SenderAndEnvelope) {
  // A bare address gets the name, with its quotes removed, quoted in front of it. A sender that
  // already has "<" is used as it stands. Line ends become spaces, so the result stays on one
  // header line.
  EXPECT_EQ(MailSenderText("bugs@example.test", "Ana \"Bia\" Silva"), "\"Ana Bia Silva\" <bugs@example.test>");
  EXPECT_EQ(MailSenderText("Support <bugs@example.test>", "Ana"), "Support <bugs@example.test>");
  EXPECT_EQ(MailSenderText("bugs@example.test\r\nBcc: x@y", "Ana"), "\"Ana\" <bugs@example.test Bcc: x@y>");
  const struct {
    const char* sender;
    const char* envelope;
  } cases[] = {
      {"\"Ana\" <bugs@example.test>", "bugs@example.test"},
      {"Support Team <bugs@example.test>", "bugs@example.test"},
      {"bugs@example.test", "bugs@example.test"},
      {"<bugs@example.test", "<bugs@example.test"},
      {"\"Ana\" <>", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MailEnvelopeAddress(c.sender), c.envelope) << c.sender;
}

TEST(EMailText, HeaderTexts) {
  // ASCII text passes through with each CRLF turned into one space. Text with a byte above 127
  // becomes windows-1252 Base64 encoded words.
  EXPECT_EQ(EncodeMailHeaderText("Bug report"), "Bug report");
  EXPECT_EQ(EncodeMailHeaderText("Bug\r\nBcc: x@y"), "Bug Bcc: x@y");
  const std::string accented = "Relat\xF3rio de erro";
  EXPECT_EQ(EncodeMailHeaderText(accented), "=?windows-1252?B?" + EncodeBase64String(accented) + "?=");
  // A long text becomes several words, each within 75 characters, on folded lines.
  std::string longText;
  for (int i = 0; i < 10; ++i) longText += "Relat\xF3rio ";
  const std::string encoded = EncodeMailHeaderText(longText);
  std::string decoded;
  std::size_t start = 0;
  // The output is split at each fold "\r\n ", and every word must be at most 75 characters. The
  // decoded parts, joined, must give back the original text.
  while (start < encoded.size()) {
    std::size_t end = encoded.find("\r\n ", start);
    if (end == std::string::npos) end = encoded.size();
    const std::string word = encoded.substr(start, end - start);
    EXPECT_LE(word.size(), 75u);
    ASSERT_EQ(word.rfind("=?windows-1252?B?", 0), 0u);
    // 17 is the length of "=?windows-1252?B?", and 19 also counts the closing "?=".
    decoded += DecodeBase64String(word.substr(17, word.size() - 19));
    start = end + 3;
  }
  EXPECT_EQ(decoded, longText);
}

TEST(EMailText, QuotedPrintable) {
  const struct {
    const char* text;
    const char* encoded;
  } cases[] = {
      {"plain text", "plain text"},
      {"a=b", "a=3Db"},
      {"caf\xE9", "caf=E9"},
      {"blank at the end \r\nnext", "blank at the end=20\r\nnext"},
      {"tab\t", "tab=09"},
      {"bare\nline\rends", "bare\r\nline\r\nends"},
      {".\r\n..\r\n", ".\r\n..\r\n"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeQuotedPrintable(c.text), c.encoded) << c.text;

  // Long lines get soft breaks and no line is above 76 characters.
  const std::string longLine = std::string(100, 'x') + "\xE9" + std::string(100, '=');
  const std::string encoded = EncodeQuotedPrintable(longLine);
  std::string joined;
  std::size_t start = 0;
  // Every line up to its CRLF must be at most 76 characters, and each one except the last must end
  // in a soft "=".
  while (start <= encoded.size()) {
    std::size_t end = encoded.find("\r\n", start);
    if (end == std::string::npos) end = encoded.size();
    std::string line = encoded.substr(start, end - start);
    EXPECT_LE(line.size(), 76u) << line;
    if (end != encoded.size()) {
      ASSERT_EQ(line.back(), '=');
      line.pop_back();
    }
    joined += line;
    start = end + 2;
  }
  // Joining the lines without their "=" gives the unbroken encoding, so no =XX was split by a
  // break.
  EXPECT_EQ(
      joined, std::string(100, 'x') + "=E9" + [] {
        std::string s;
        for (int i = 0; i < 100; ++i) s += "=3D";
        return s;
      }());
}

TEST(EMailText, Base64Lines) {
  // The Base64 text is cut into 80-character lines. Each complete line ends in CRLF and a shorter
  // last line does not: 60 bytes give 80 characters plus CRLF, and 61 bytes give 84, split 80 and
  // 4.
  EXPECT_EQ(Base64MailLines(""), "");
  EXPECT_EQ(Base64MailLines("abc"), "YWJj");
  const std::string sixty(60, 'a');  // exactly one line of 80
  EXPECT_EQ(Base64MailLines(sixty), EncodeBase64String(sixty) + "\r\n");
  const std::string more(61, 'a');
  const std::string full = EncodeBase64String(more);
  EXPECT_EQ(Base64MailLines(more), full.substr(0, 80) + "\r\n" + full.substr(80));
}

// A dot that starts a line is doubled, bare CR and LF become CRLF, and a CRLF is added if the text
// lacks a final one. Then the closing "." is appended. An empty message gives just ".".
TEST(EMailText, DataTextEndsOnlyWhereItShould) {
  const struct {
    const char* message;
    const char* data;
  } cases[] = {
      {"a\r\n.\r\nb\r\n", "a\r\n..\r\nb\r\n."},
      {"..\r\n.x\r\n", "...\r\n..x\r\n."},
      {"bare\rcr\nand lf", "bare\r\ncr\r\nand lf\r\n."},
      {".", "..\r\n."},
      {"", "."},
  };
  for (const auto& c : cases) EXPECT_EQ(SmtpDataText(c.message), c.data) << c.message;
}

// The header order, boundary and part layout are fixed: a quoted-printable text part, then each
// attachment in Base64, here image/png for the .png file and application/octet-stream for the
// other. The recipient and message ID get angle brackets, and the body's dot line is not doubled
// at this step.
TEST(EMailText, Message) {
  TMailMessage message;
  message.Date = "Sun, 13 Dec 2026 01:02:03 -0300";
  message.Sender = "\"Ana\" <bugs@example.test>";
  message.Subject = "Relat\xF3rio";
  message.Recipient = "dev@example.test";
  message.MessageId = "1234@example.test";
  message.Body = "Ol\xE1\r\n.\r\n";
  message.Attachments = {{"shot.png", "\x89PNG"}, {"log.txt", std::string(60, 'z')}};
  const std::string text = BuildMailMessage(message);
  const std::string expected =
      "Date: Sun, 13 Dec 2026 01:02:03 -0300\r\n"
      "From: \"Ana\" <bugs@example.test>\r\n"
      "Subject: =?windows-1252?B?UmVsYXTzcmlv?=\r\n"
      "To: <dev@example.test>\r\n"
      "Content-Type: multipart/mixed; boundary=\"=_xcjvnxkbhvfkxzhfdbvzldjhfv\";\r\n"
      "MIME-Version: 1.0\r\n"
      "Message-ID: <1234@example.test>\r\n"
      "\r\n"
      "This is a multi-part message in MIME format\r\n\r\n"
      "--=_xcjvnxkbhvfkxzhfdbvzldjhfv\r\n"
      "Content-Type: text/plain; charset=windows-1252\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
      "Ol=E1\r\n.\r\n\r\n"
      "\r\n--=_xcjvnxkbhvfkxzhfdbvzldjhfv\r\n"
      "Content-Type: image/png;\r\n"
      "        name=\"shot.png\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment;\r\n"
      "        filename=\"shot.png\"\r\n\r\n"
      "iVBORw==\r\n"
      "\r\n--=_xcjvnxkbhvfkxzhfdbvzldjhfv\r\n"
      "Content-Type: application/octet-stream;\r\n"
      "        name=\"log.txt\"\r\n"
      "Content-Transfer-Encoding: base64\r\n"
      "Content-Disposition: attachment;\r\n"
      "        filename=\"log.txt\"\r\n\r\n" +
      EncodeBase64String(std::string(60, 'z')) +
      "\r\n\r\n"
      "--=_xcjvnxkbhvfkxzhfdbvzldjhfv--\r\n";
  EXPECT_EQ(text, expected);
}
