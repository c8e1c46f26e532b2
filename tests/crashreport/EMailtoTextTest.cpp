/*
 * Checks how a mailto URL is encoded and placed into a mail program's command line. A long body is
 * cut so the command fits a length limit.
 */
#include <gtest/gtest.h>

#include <string>

#include "crash/report/transport/EMailtoText.h"

TEST(EMailtoText, Encoding) {
  // Letters, digits, "-" and bytes above 127 stay as they are. Space, ".", "@", "%", "&", "?" and
  // line ends become %XX.
  EXPECT_EQ(EncodeMailtoText("a-Z9 .@%&?\r\n\xE9"), "a-Z9%20%2E%40%25%26%3F%0D%0A\xE9");
  EXPECT_EQ(EncodeMailtoText(""), "");
}

TEST(EMailtoText, CommandWithTheWholeBody) {
  // Each "%1" in the command becomes the whole URL. The cut note is added only when the body has
  // to be shortened.
  EXPECT_EQ(BuildMailtoCommand("\"C:\\mail.exe\" -compose \"%1\"", "dev@example.test", "Bug 1", "a b", "[cut]", 1000),
            "\"C:\\mail.exe\" -compose \"mailto:dev@example.test?Subject=Bug%201&Body=a%20b\"");
  EXPECT_EQ(BuildMailtoCommand("m %1 %1", "x@y", "s", "b", "", 1000),
            "m mailto:x@y?Subject=s&Body=b mailto:x@y?Subject=s&Body=b");
}

// For every limit from 80 to 199, the command must fit and end with the encoded note before the
// closing quote. The body kept must be a prefix of the full one, never stopping inside a %XX.
TEST(EMailtoText, ALongBodyIsCutBetweenEncodedBytes) {
  const std::string command = "\"C:\\mail.exe\" \"%1\"";
  const std::string note = "\r\n[shortened]";
  std::string body;
  // Every third character is a space, encoded as "%20", so the limits fall both inside and between
  // escapes.
  for (int i = 0; i < 400; ++i) body += i % 3 ? "x" : " ";  // alternating one and three characters
  const std::string full = BuildMailtoCommand(command, "dev@example.test", "s", body, note, 100000);
  for (std::size_t limit = 80; limit < 200; ++limit) {
    const std::string cut = BuildMailtoCommand(command, "dev@example.test", "s", body, note, limit);
    EXPECT_LE(cut.size(), limit) << limit;
    const std::string encodedNote = EncodeMailtoText(note);
    // The 1 skips the closing quote after the note.
    const std::size_t noteAt = cut.size() - 1 - encodedNote.size();
    EXPECT_EQ(cut.substr(noteAt, encodedNote.size()), encodedNote) << limit;
    // What stays of the body is a whole-character beginning of the full one.
    const std::string kept = cut.substr(0, noteAt);
    EXPECT_EQ(full.compare(0, kept.size(), kept), 0) << limit;
    EXPECT_TRUE(full[kept.size()] == '%' || full[kept.size()] == 'x') << limit;
    // Nothing of a "%XX" is lost: the kept text leaves no "%" without its two digits.
    const std::size_t percent = kept.rfind('%');
    EXPECT_TRUE(percent == std::string::npos || percent + 3 <= kept.size()) << limit;
  }
}
