#pragma once
// The texts of a report mail: addresses, header fields, the MIME message and its SMTP data
// form. Pure text work on ANSI (code page 1252) texts, built for the program and the host checks.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The address text split at every "," or ";", pieces trimmed, empty ones dropped.
std::vector<std::string> SplitMailAddresses(std::string_view addresses);
// Refused for every way of sending: control characters, blanks, "<", ">" and the double quote
// would end the address early in an SMTP command, a header or a quoted command line.
bool IsAcceptableMailAddress(std::string_view address);

// The From text: a bare address gets the owner's name in quotes before it in brackets; control
// runs become one blank either way, so that the text stays one header line.
std::string MailSenderText(const std::string& sender, const std::string& ownerName);
// The address between "<" and ">" of a "Name <a@b>" text, else the whole text.
std::string MailEnvelopeAddress(std::string_view senderText);

// A header field's text: control runs collapsed, and a text with bytes of 128 or more as RFC 2047
// encoded words of code page 1252.
std::string EncodeMailHeaderText(const std::string& text);
// Quoted-printable (RFC 2045) with CR LF line ends; bare CR or LF count as line ends.
std::string EncodeQuotedPrintable(std::string_view text);
// Base64 in lines of 80 characters, each full line followed by CR LF.
std::string Base64MailLines(const std::string& content);

struct TMailAttachment {
  std::string Name;     // as shown to the recipient
  std::string Content;  // the file's bytes
};

struct TMailMessage {
  std::string Date;    // the mail date of the sending
  std::string Sender;  // MailSenderText
  std::string Subject;
  std::string Recipient;
  std::string MessageId;  // without the brackets
  std::string Body;
  std::vector<TMailAttachment> Attachments;
};

constexpr const char* kMimeBoundary = "=_xcjvnxkbhvfkxzhfdbvzldjhfv";

// The whole message, header to closing boundary, each line ending in CR LF.
std::string BuildMailMessage(const TMailMessage& message);
// The message as the DATA command sends it: bare CR or LF made CR LF, a leading dot doubled on
// every line, and the final line ".", so that no line of the text can end the data early.
std::string SmtpDataText(std::string_view message);
