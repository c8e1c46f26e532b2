#include <gtest/gtest.h>
// commctrl.h needs windows.h before it.
// clang-format off
#include <windows.h>
#include <commctrl.h>
// clang-format on

#include <string>

#include "crash/capture/base/EBase64.h"
#include "crash/capture/handler/EInternalError.h"
#include "crash/report/transport/EDelivery.h"
#include "crash/report/transport/ESmtpMail.h"
#include "tests/crashmail/MailPeers.h"
#include "tests/support/Files.h"

// Messages that reach aiosmtpd are kept by mail_peers.py and checked afterwards with Python's
// email package by check_mail_messages.py, which finds each by its subject.
using namespace mailpeers;

namespace {

// Bytes 0-255 over and over, from an offset, so that each attachment differs.
std::string Pattern(std::size_t size, int offset) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(offset)) & 0xFF);
  return bytes;
}

class SmtpMail : public ::testing::Test {
protected:
  void SetUp() override {
    // The failed sends made here are read from the last warning, not answered in boxes.
    ShowInternalWarnings(false);
    ClearInternalWarning();
    DeliveryState() = TDeliveryState{};
    testsupport::WriteWhole(files_.Path("sixty.bin"), Pattern(60, 1));
    testsupport::WriteWhole(files_.Path("Screenshot.png"), Pattern(1000, 2));
    testsupport::WriteWhole(files_.Path("report.txt"), "line one\r\n.\r\n..\r\nlast line\r\n");
    testsupport::WriteWhole(files_.Path("big.bin"), Pattern(300000, 3));
  }

  TSmtpMail Mail(const std::string& subject, std::uint16_t port) const {
    TSmtpMail mail;
    mail.Sender = "reporter@example.test";
    mail.Host = "127.0.0.1";
    mail.Port = port;
    mail.Subject = subject;
    mail.Body = "Ol\xE1, houve um erro.\r\n.\r\n..\r\nFim.";
    mail.Addresses = "dev@example.test";
    return mail;
  }

  std::string File(const std::string& name) const { return files_.Path(name); }

  testsupport::TScratchFolderA files_{"smtpmail"};
};

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST_F(SmtpMail, WithoutLogin) {
  TSmtpMail mail = Mail("Plain session Relat\xF3rio", PlainPort());
  mail.Attachments = {File("sixty.bin"), File("missing.bin"), " ", File("Screenshot.png")};
  mail.ExtraFiles = {File("report.txt")};
  EXPECT_TRUE(SendSMTPMail(false, mail));
  EXPECT_EQ(LastInternalWarningCode(), eeNone) << LastInternalWarningText();
}

TEST_F(SmtpMail, WithLogin) {
  TSmtpMail mail = Mail("Login session", AuthPort());
  mail.User = "reporter";
  mail.Password = "s3cret";
  mail.Sender = "Support Team <support@example.test>";
  mail.Attachments = {File("big.bin")};
  EXPECT_TRUE(SendSMTPMail(false, mail));
  EXPECT_EQ(LastInternalWarningCode(), eeNone) << LastInternalWarningText();
}

TEST_F(SmtpMail, AWrongPasswordFailsWithTheCredentialsHidden) {
  TSmtpMail mail = Mail("Wrong password", AuthPort());
  mail.User = "reporter";
  mail.Password = "wrong";
  EXPECT_FALSE(SendSMTPMail(false, mail));
  EXPECT_EQ(LastInternalWarningCode(), eeEmailSMTPError);
  const std::string& text = LastInternalWarningText();
  EXPECT_EQ(text.rfind("[SMTP] ", 0), 0u) << text;
  EXPECT_TRUE(Holds(text, "AUTH LOGIN\r\n334 ")) << text;
  EXPECT_TRUE(Holds(text, "<hidden>\r\n535 ")) << text;
  EXPECT_FALSE(Holds(text, EncodeBase64String("reporter"))) << text;
  EXPECT_FALSE(Holds(text, EncodeBase64String("wrong"))) << text;
}

TEST_F(SmtpMail, CredentialsGoOnlyToAServerThatAsksForThem) {
  // 500 or 502 to AUTH: no authentication there, and the mail still goes.
  for (const char* mode : {"auth500", "auth502"}) {
    ClearInternalWarning();
    TSmtpMail mail = Mail(mode, ScriptedPort(mode));
    mail.User = "reporter";
    mail.Password = "s3cret";
    EXPECT_TRUE(SendSMTPMail(false, mail)) << mode << LastInternalWarningText();
  }
  // Both asked for: each hidden in the log that the failure carries.
  TSmtpMail mail = Mail("refused sender", ScriptedPort("auth_then_refuse"));
  mail.User = "reporter";
  mail.Password = "s3cret";
  EXPECT_FALSE(SendSMTPMail(false, mail));
  const std::string& text = LastInternalWarningText();
  EXPECT_TRUE(Holds(text, "AUTH LOGIN\r\n334 VXNlcm5hbWU6\r\n<hidden>\r\n334 UGFzc3dvcmQ6\r\n<hidden>\r\n235 "))
      << text;
  EXPECT_TRUE(Holds(text, "MAIL FROM:<reporter@example.test>\r\n550 ")) << text;
  EXPECT_FALSE(Holds(text, EncodeBase64String("s3cret"))) << text;
}

TEST_F(SmtpMail, TheDialogueWithoutLogin) {
  // The server refuses the message at its end, so that the warning shows the whole dialogue.
  TSmtpMail mail = Mail("Dialogue", ScriptedPort("refuse_data"));
  mail.Body = "a\r\n.\r\nb";
  EXPECT_FALSE(SendSMTPMail(false, mail));
  const std::string& text = LastInternalWarningText();
  const std::size_t helo = text.find("HELO ");
  ASSERT_NE(helo, std::string::npos) << text;
  const std::string dialogue = text.substr(helo, text.find("\r\n", helo) - helo);
  EXPECT_TRUE(Holds(text, dialogue + "\r\n250 ok\r\nRSET\r\n250 ok\r\nMAIL FROM:<reporter@example.test>\r\n250 ok\r\n"
                                     "RCPT TO:<dev@example.test>\r\n250 ok\r\nDATA\r\n354 go on\r\nDate: "))
      << text;
  // The line "." of the body went out doubled, and the data ends with the one "." line.
  EXPECT_TRUE(Holds(text, "\r\na\r\n..\r\nb\r\n")) << text;
  EXPECT_TRUE(Holds(text, "--=_xcjvnxkbhvfkxzhfdbvzldjhfv--\r\n.\r\n554 message refused\r\n")) << text;
}

TEST_F(SmtpMail, RepliesInPieces) {
  EXPECT_TRUE(SendSMTPMail(false, Mail("pieces", ScriptedPort("split_fast")))) << LastInternalWarningText();
}

TEST_F(SmtpMail, RecipientsThatWouldBreakTheDialogueAreRefused) {
  TSmtpMail mail = Mail("Bad recipient", PlainPort());
  mail.Addresses = "dev@example.test>\r\nRCPT TO:<evil@example.test";
  EXPECT_FALSE(SendSMTPMail(false, mail));
  EXPECT_EQ(LastInternalWarningCode(), eeEmailSMTPError);
  EXPECT_TRUE(Holds(LastInternalWarningText(), "Invalid recipient address")) << LastInternalWarningText();
  // A sender address that would do the same.
  mail = Mail("Bad sender", PlainPort());
  mail.Sender = "a@b.test>\r\nRCPT TO:<evil@example.test";
  EXPECT_FALSE(SendSMTPMail(false, mail));
  EXPECT_TRUE(Holds(LastInternalWarningText(), "Invalid sender address")) << LastInternalWarningText();
}

TEST_F(SmtpMail, DirectToTheMailExchangers) {
  TSmtpMail mail = Mail("Direct two recipients", 2525);
  mail.User = "ignored";  // direct delivery never logs in
  mail.Password = "ignored";
  // The first refused by the exchanger, the second accepted: the mail went out.
  mail.Addresses = "refused@mx.test; dev@mx.test";
  EXPECT_TRUE(SendSMTPMail(true, mail));
  EXPECT_TRUE(Holds(LastInternalWarningText(), "RCPT TO:<refused@mx.test>\r\n550")) << LastInternalWarningText();
}

TEST_F(SmtpMail, DirectWithADomainWithoutExchanger) {
  TSmtpMail mail = Mail("Direct one domain unknown", 25);
  mail.Addresses = "dev@nxdomain.test";
  EXPECT_FALSE(SendSMTPMail(true, mail));
  EXPECT_EQ(LastInternalWarningText(), "[SMTP] Cannot resolve the \"nxdomain.test\" MX record.");
  // The failed lookup ends the delivery: the recipient before it has its message, the one after
  // it is not tried.
  ClearInternalWarning();
  mail.Addresses = "other@mx.test, dev@nxdomain.test, third@mx.test";
  EXPECT_TRUE(SendSMTPMail(true, mail));
  EXPECT_EQ(LastInternalWarningText(), "[SMTP] Cannot resolve the \"nxdomain.test\" MX record.");
  mail.Addresses = "dev@nxdomain.test, third@mx.test";
  EXPECT_FALSE(SendSMTPMail(true, mail));
}

TEST_F(SmtpMail, ProgressOnTheDialog) {
  InitCommonControls();
  HWND dialog = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 300, 100, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(dialog);
  HWND text =
      CreateWindowExA(0, "STATIC", "", WS_CHILD, 0, 0, 300, 20, dialog, reinterpret_cast<HMENU>(100), nullptr, nullptr);
  HWND bar = CreateWindowExA(0, PROGRESS_CLASSA, "", WS_CHILD, 0, 30, 300, 20, dialog, reinterpret_cast<HMENU>(101),
                             nullptr, nullptr);
  ASSERT_TRUE(text && bar);
  DeliveryState().SendProgressDialog = dialog;
  TSmtpMail mail = Mail("Progress", PlainPort());
  mail.Attachments = {File("big.bin")};
  EXPECT_TRUE(SendSMTPMail(false, mail));
  char shown[200] = "";
  GetWindowTextA(text, shown, sizeof shown);
  EXPECT_STREQ(shown, "Message 1/1: Sending message...");
  EXPECT_EQ(SendMessageA(bar, PBM_GETPOS, 0, 0), 100);
  EXPECT_EQ(DeliveryState().ProgressPosition, 100);

  // Closed at the end of the delivery, the dialog is forgotten.
  EXPECT_EQ(DeliveryState().SendProgressDialog, nullptr);

  // On the raising thread the dialog goes with the message, and its handle with it.
  DeliveryState().SendProgressDialog = dialog;
  DeliveryState().DirectRun = true;
  EXPECT_TRUE(SendSMTPMail(false, mail));
  EXPECT_FALSE(IsWindow(dialog));
  EXPECT_EQ(DeliveryState().SendProgressDialog, nullptr);
}
