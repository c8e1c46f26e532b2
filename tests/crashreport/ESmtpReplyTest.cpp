#include <gtest/gtest.h>

#include "crash/report/transport/ESmtpReply.h"

namespace {

struct TReplyCase {
  const char* text;
  bool complete;
  int code;
};

constexpr TReplyCase kReplies[] = {
    {"250 OK\r\n", true, 250},
    {"250 OK", false, 250},  // the line end has not come yet
    {"250 OK\r", false, 250},
    {"250-first\r\n", false, 250},  // a continuation line: more follows
    {"250-first\r\n250 last\r\n", true, 250},
    {"250-first\r\n250-second\r\n", false, 250},
    {"250-first\r\n25", false, 250},
    {"250\r\n", true, 250},                 // a code alone
    {"hello, no code here\r\n", true, -1},  // ends at once, matching no code
    {"\r\n", true, -1},
    {"", false, -1},
    {"2500000000000\r\n", true, -1},  // too long to be a code
    {"354 go on\n", true, 354},
};

}  // namespace

TEST(ESmtpReply, CompletionAndCode) {
  for (std::size_t i = 0; i < std::size(kReplies); ++i) {
    const TReplyCase& c = kReplies[i];
    EXPECT_EQ(IsSmtpReplyComplete(c.text), c.complete) << "row " << i;
    EXPECT_EQ(SmtpReplyCode(c.text), c.code) << "row " << i;
  }
}

TEST(ESmtpReply, ALongReplyLineIsReadWhole) {
  const std::string reply = "220 " + std::string(60000, 'x') + "\r\n";
  EXPECT_FALSE(IsSmtpReplyComplete(std::string_view(reply).substr(0, reply.size() - 1)));
  EXPECT_TRUE(IsSmtpReplyComplete(reply));
  EXPECT_EQ(SmtpReplyCode(reply), 220);
}
