/*
 * Builds the text of a mail report: checks on addresses, the sender line, an encoded subject, a
 * quoted-printable body and Base64 attachments. BuildMailMessage puts these together as one
 * multipart/mixed message, and SmtpDataText then prepares it for the SMTP DATA command.
 * ForEachLine is the line splitter shared by both encoders, so that CR, LF and CR LF all come out
 * as CR LF.
 */
#include "crash/report/transport/EMailText.h"

#include "crash/capture/base/EStrUtils.h"
#include "crash/capture/base/ETextFormat.h"
#include "crash/capture/base/EBase64.h"
#include "rtl/FileNames.h"
#include "rtl/StrUtils.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
// RFC 2047 keeps an encoded word within 75 characters: 39 bytes give 52 in Base64, plus 19 of
// "=?windows-1252?B?" and "?=".
constexpr std::size_t kEncodedWordBytes = 39;
// The line limit of quoted-printable, counted without the line end.
constexpr std::size_t kQuotedPrintableLine = 76;
constexpr std::size_t kBase64Line = 80;

// Calls line(text) for each line, without its end; a bare CR, a bare LF or CR LF ends a line.
template <typename F>
void ForEachLine(std::string_view text, F line) {
  // The last piece comes with ended false and is empty when the text ends in a line break.
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r' && text[i] != '\n') continue;
    line(text.substr(start, i - start), true);
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  line(text.substr(start), false);
}

// Quotes and backslashes are dropped after control characters collapse, so a name can never close
// or escape its quoted string.
std::string QuotedPart(const std::string& text) {
  std::string out;
  for (char c : CollapseControlChars(text))
    if (c != '"' && c != '\\') out += c;
  return out;
}

}  // namespace

std::vector<std::string> SplitMailAddresses(std::string_view addresses) {
  return SplitStringByChars(addresses, ",;", false, false);
}

bool IsAcceptableMailAddress(std::string_view address) {
  if (address.empty()) return false;
  for (char c : address) {
    const auto byte = static_cast<unsigned char>(c);
    // Blanks, control bytes, DEL, angle brackets and quotes are refused.
    if (byte <= ' ' || byte == 127 || c == '<' || c == '>' || c == '"') return false;
  }
  return true;
}

std::string MailSenderText(const std::string& sender, const std::string& ownerName) {
  // A bare address is wrapped: sender "a@b" and owner "Me" give "Me" in quotes followed by <a@b>.
  if (sender.find('"') == std::string::npos && sender.find('<') == std::string::npos)
    return "\"" + QuotedPart(ownerName) + "\" <" + CollapseControlChars(sender) + ">";
  return CollapseControlChars(sender);
}

std::string MailEnvelopeAddress(std::string_view senderText) {
  // The last "<" is used; when it has no closing ">", the whole text is returned.
  const std::size_t open = senderText.rfind('<');
  if (open == std::string_view::npos) return std::string(senderText);
  const std::size_t close = senderText.find('>', open);
  if (close == std::string_view::npos) return std::string(senderText);
  return std::string(senderText.substr(open + 1, close - open - 1));
}

std::string EncodeMailHeaderText(const std::string& text) {
  const std::string plain = CollapseControlChars(text);
  bool ascii = true;
  // A single byte of 128 or more makes the whole text encoded.
  for (char c : plain) ascii = ascii && static_cast<unsigned char>(c) < 128;
  if (ascii) return plain;
  std::string out;
  // Cutting every 39 bytes splits no character, since windows-1252 has one byte per character.
  for (std::size_t i = 0; i < plain.size(); i += kEncodedWordBytes) {
    // Encoded words on folded lines: the blanks between them are not part of the text.
    if (i > 0) out += "\r\n ";
    const std::string_view piece = std::string_view(plain).substr(i, kEncodedWordBytes);
    out += "=?windows-1252?B?" + EncodeBase64(piece.data(), piece.size()) + "?=";
  }
  return out;
}

std::string EncodeQuotedPrintable(std::string_view text) {
  std::string out;
  ForEachLine(text, [&](std::string_view line, bool ended) {
    std::size_t column = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
      const auto byte = static_cast<unsigned char>(line[i]);
      const bool lastOfLine = i + 1 == line.size();
      // A space or tab at a line's end is encoded (as "=20"), so that trailing blanks cannot be
      // lost on the way.
      const bool literal = (byte >= 33 && byte <= 126 && byte != '=') || ((byte == ' ' || byte == '\t') && !lastOfLine);
      std::string token = literal ? std::string(1, line[i]) : std::string{'=', kHex[byte >> 4], kHex[byte & 15]};
      // A soft break takes one more column: "=" at the end of the shortened line.
      const std::size_t room = lastOfLine ? kQuotedPrintableLine : kQuotedPrintableLine - 1;
      // E.g. 75 columns used and a literal that is not the last of its line: 76 > 75, so a soft
      // break goes first.
      if (column + token.size() > room) {
        out += "=\r\n";
        column = 0;
      }
      out += token;
      column += token.size();
    }
    if (ended) out += "\r\n";
  });
  return out;
}

std::string Base64MailLines(const std::string& content) {
  const std::string encoded = EncodeBase64(content.data(), content.size());
  std::string out;
  out.reserve(encoded.size() + encoded.size() / kBase64Line * 2);
  for (std::size_t i = 0; i < encoded.size(); i += kBase64Line) {
    out.append(encoded, i, kBase64Line);
    // Every full line of 80 gets a break, the last one too when the length is an exact multiple; a
    // shorter final line gets none.
    if (encoded.size() - i >= kBase64Line) out += "\r\n";
  }
  return out;
}

std::string BuildMailMessage(const TMailMessage& message) {
  const std::string boundary = kMimeBoundary;
  std::string out = "Date: " + message.Date + "\r\n";
  out += "From: " + CollapseControlChars(message.Sender) + "\r\n";
  out += "Subject: " + EncodeMailHeaderText(message.Subject) + "\r\n";
  out += "To: <" + CollapseControlChars(message.Recipient) + ">\r\n";
  out += "Content-Type: multipart/mixed; boundary=\"" + boundary + "\";\r\nMIME-Version: 1.0\r\n";
  out += "Message-ID: <" + CollapseControlChars(message.MessageId) + ">\r\n";
  out += "\r\n";
  out += "This is a multi-part message in MIME format\r\n\r\n--" + boundary + "\r\n";
  out += "Content-Type: text/plain; charset=windows-1252\r\nContent-Transfer-Encoding: quoted-printable\r\n\r\n";
  out += EncodeQuotedPrintable(message.Body) + "\r\n";
  for (const TMailAttachment& attachment : message.Attachments) {
    const std::string name = QuotedPart(attachment.Name);
    // Only a ".png" name, in any case, is sent as image/png.
    const bool isPng = UpperCase(ExtractFileExt(name)) == ".PNG";
    out += "\r\n--" + boundary + "\r\nContent-Type: " + (isPng ? "image/png" : "application/octet-stream") + ";\r\n";
    out += "        name=\"" + name + "\"\r\n";
    out += "Content-Transfer-Encoding: base64\r\n";
    out += "Content-Disposition: attachment;\r\n";
    out += "        filename=\"" + name + "\"\r\n\r\n";
    out += Base64MailLines(attachment.Content) + "\r\n";
  }
  out += "--" + boundary + "--\r\n";
  return out;
}

std::string SmtpDataText(std::string_view message) {
  std::string out;
  out.reserve(message.size() + message.size() / 64 + 8);
  ForEachLine(message, [&](std::string_view line, bool ended) {
    // The empty piece after a final line break is dropped, so no blank line is added; every other
    // line ends in CR LF.
    if (!ended && line.empty()) return;
    // A line starting with "." gets a second one, so it cannot be read as the end of the data.
    if (!line.empty() && line[0] == '.') out += '.';
    out += line;
    out += "\r\n";
  });
  // The closing "." follows the last CR LF and has no line end of its own.
  out += ".";
  return out;
}
