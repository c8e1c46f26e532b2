#pragma once
// The report as a MIME message over SMTP: through the configured server, or straight to each
// recipient's mail exchanger. Failures become the SMTP internal warning, never an exception.
#include <cstdint>
#include <string>
#include <vector>

struct TSmtpMail {
  std::string Sender;  // SmtpSender: an address, or a "Name <address>" text
  std::string Host;
  std::uint16_t Port = 25;
  std::string User;
  std::string Password;
  std::vector<std::string> Attachments;  // full file names; missing ones are left out
  std::vector<std::string> ExtraFiles;   // sent after the attachments
  std::string Body;
  std::string Subject;
  std::string Addresses;  // separated by "," or ";"
};

// The time-out of every wait of a session, and of the exchanger lookup.
constexpr std::uint32_t kSmtpTimeoutMs = 30000;

// Each recipient gets a message of its own; direct: port 25 of the recipient's mail exchanger,
// without login. True when any recipient's message was accepted.
bool SendSMTPMail(bool direct, const TSmtpMail& mail);
// One session for one recipient with the given host and login.
bool SendSMTPMessage(const TSmtpMail& mail, const std::string& host, const std::string& recipient,
                     const std::string& user, const std::string& password);
