/*
 * Sends the report over SMTP, one session per recipient. SendSMTPMail walks the recipients,
 * finding each one's mail exchanger first when sending directly, and calls SendSMTPMessage. That
 * function connects, greets, logs in when credentials are given and sends the envelope, then
 * builds the MIME message and sends it as DATA. Progress steps and the progress dialog in
 * DeliveryState are updated along the way, and every failure ends as the SMTP warning.
 */
#include "crash/report/transport/ESmtpMail.h"

#include <winsock2.h>

#include "crash/capture/system/ESysUtils.h"
#include "crash/capture/system/ESystemInfo.h"
#include "crash/capture/base/EBase64.h"
#include "crash/report/transport/EDelivery.h"
#include "crash/report/transport/EMailText.h"
#include "crash/report/transport/ESockets.h"
#include "rtl/FileStream.h"
#include "rtl/Files.h"
#include "rtl/StrUtils.h"

namespace {

constexpr const char* kMessageIdDomain = "report.daziderud.invalid";
constexpr int kMaxHostNameLength = 250;
const std::string kHidden = "<hidden>";

std::string LocalHostName() {
  char name[kMaxHostNameLength + 1] = "";
  // On failure the greeting goes out with an empty name.
  if (gethostname(name, sizeof name) != 0) return "";
  // strnlen keeps the length within the buffer even if no terminating zero was written.
  return std::string(name, strnlen(name, sizeof name));
}

void AddAttachments(const std::vector<std::string>& fileNames, std::vector<TMailAttachment>& attachments) {
  for (const std::string& fileName : fileNames) {
    const std::string name = Trim(fileName);
    if (name.empty() || !FileExists(name)) continue;
    // The whole file is read into memory; the name shown to the recipient comes from
    // GetAttachmentName.
    attachments.push_back({GetAttachmentName(name, DeliveryState().Attachments), ReadWholeFile(name)});
  }
}

// Each command with the thread's windows kept answering before and after.
void Command(TVidedoClientSMTP& client, const std::string& text, std::initializer_list<std::uint16_t> codes,
             const std::string* logText = nullptr) {
  PumpSendMessages();
  client.SendCommand(text, codes, logText);
  PumpSendMessages();
}

}  // namespace

bool SendSMTPMessage(const TSmtpMail& mail, const std::string& host, const std::string& recipient,
                     const std::string& user, const std::string& password) {
  try {
    // Checked before connecting; the throw lands in the catch below like every socket error.
    if (!IsAcceptableMailAddress(recipient))
      throw EVidedoSocketError("Invalid recipient address: \"" + recipient + "\".");
    SetSendProgressStep(DeliveryText(114));
    // The port comes from the mail settings (25 for direct sending); the connect waits for the
    // server's 220 greeting.
    TVidedoClientSMTP client(host, kSmtpTimeoutMs, true, mail.Port);
    PumpSendMessages();
    client.Connect();
    PumpSendMessages();

    std::string owner = GetRegisteredOwner();
    if (owner.empty()) owner = GetLoginUserName();
    const std::string senderText = MailSenderText(mail.Sender, owner);
    // With sender "a@b", senderText becomes the quoted owner name before "<a@b>", and the envelope
    // is "a@b" again.
    const std::string envelope = MailEnvelopeAddress(senderText);
    // The null sender "<>" is valid; anything else must not break the command line.
    if (!envelope.empty() && !IsAcceptableMailAddress(envelope))
      client.RaiseSocketError("Invalid sender address: \"" + envelope + "\".");

    SetSendProgressStep(DeliveryText(115));
    if (!user.empty() || !password.empty()) {
      // EHLO opens the extended session that AUTH needs; without credentials the plain HELO is
      // enough.
      Command(client, "EHLO " + LocalHostName(), {250});
      Command(client, "RSET", {250});
      // A server without authentication answers 500 or 502 and still takes the mail; the
      // credentials go only to a server that asked for them.
      Command(client, "AUTH LOGIN", {334, 500, 502});
      if (client.LastReplyCode == 334) {
        // The log gets "<hidden>" instead of the encoded user name and password.
        Command(client, EncodeBase64String(user), {334, 500, 502}, &kHidden);
        if (client.LastReplyCode == 334) Command(client, EncodeBase64String(password), {235, 500, 502}, &kHidden);
      }
    } else {
      Command(client, "HELO " + LocalHostName(), {250});
      Command(client, "RSET", {250});
    }
    Command(client, "MAIL FROM:<" + envelope + ">", {250});

    SetSendProgressStep(DeliveryText(116));
    TMailMessage message;
    message.Date = FormatRFC822Date();
    message.Sender = senderText;
    message.Subject = ExpandPercentVariables(mail.Subject);
    message.Recipient = recipient;
    message.MessageId = std::to_string(GetTickCount()) + "@" + kMessageIdDomain;
    message.Body = ExpandPercentVariables(mail.Body);
    AddAttachments(mail.Attachments, message.Attachments);
    AddAttachments(mail.ExtraFiles, message.Attachments);
    const std::string data = SmtpDataText(BuildMailMessage(message));

    Command(client, "RCPT TO:<" + recipient + ">", {250, 251});
    Command(client, "DATA", {354});
    // Progress bytes are shown only while a progress dialog exists; the callback is dropped right
    // after DATA.
    if (DeliveryState().SendProgressDialog)
      client.OnSent = [](TVidedoClientSocket&, long long sent, long long total) { ShowSendProgressBytes(sent, total); };
    Command(client, data, {250});
    client.OnSent = nullptr;
    TDeliveryState& state = DeliveryState();
    // The dialog is destroyed here only on a direct run; otherwise it is left as it is.
    if (state.DirectRun && state.SendProgressDialog) {
      DestroyWindow(state.SendProgressDialog);
      state.SendProgressDialog = nullptr;
    }
    // No QUIT: closing the connection ends the session.
    return true;
  } catch (const Exception&) {
    // Any Exception from the session, including the checks above, becomes the SMTP warning and
    // false.
    InternalWarningFromException(eeEmailSMTPError, "SMTP");
    return false;
  }
}

bool SendSMTPMail(bool direct, const TSmtpMail& mail) {
  // A copy, so the port can be forced to 25 for direct sending without touching the caller's
  // settings.
  TSmtpMail request = mail;
  if (direct) request.Port = 25;
  const std::vector<std::string> recipients = SplitMailAddresses(mail.Addresses);
  TDeliveryState& state = DeliveryState();
  state.RecipientCount = static_cast<int>(recipients.size());
  bool anyAccepted = false;
  for (std::size_t i = 0; i < recipients.size(); ++i) {
    // Progress starts at zero for each recipient, and RecipientNumber counts from 1.
    state.ProgressPosition = 0;
    SetSendProgressPosition(0);
    state.RecipientNumber = static_cast<int>(i) + 1;
    std::string host = request.Host, user = request.User, password = request.Password;
    if (direct) {
      // A domain that cannot be resolved ends the delivery: each further lookup would wait out
      // the same silent name servers. A message an earlier recipient accepted still went out.
      SetSendProgressStep(DeliveryText(112));
      try {
        host = LookupMX(recipients[i], kSmtpTimeoutMs);
      } catch (const Exception&) {
        InternalWarningFromException(eeEmailSMTPError, "SMTP");
        break;
      }
      // The configured server's credentials are not sent to an exchanger.
      user.clear();
      password.clear();
    }
    // A failure for one recipient does not stop the others.
    if (SendSMTPMessage(request, host, recipients[i], user, password)) anyAccepted = true;
  }
  // Reached also after a failed lookup, so the progress display is closed however the loop ends.
  CloseSendProgress();
  return anyAccepted;
}
