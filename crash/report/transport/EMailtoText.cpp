/*
 * Builds the mailto command line. Texts are percent-encoded byte by byte, and the body is cut so
 * that the whole command, with every "%1" filled in, stays within the given length.
 */
#include "crash/report/transport/EMailtoText.h"

#include "crash/capture/base/EStrUtils.h"

namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool KeptAsIs(unsigned char byte) {
  return byte == '-' || (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
         byte >= 128;
}

std::size_t CountOf(std::string_view text, std::string_view what) {
  std::size_t count = 0;
  // Counts matches that do not overlap: "%1%1" gives 2.
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

}  // namespace

std::string EncodeMailtoText(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (KeptAsIs(byte)) {
      out += c;
    } else {
      out += '%';
      // A space (32) becomes "%20": the high four bits pick "2", the low four bits "0".
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

std::string BuildMailtoCommand(std::string_view command, std::string_view addresses, std::string_view subject,
                               std::string_view body, std::string_view shortenedNote, std::size_t maxLength) {
  const std::string head = "mailto:" + std::string(addresses) + "?Subject=" + EncodeMailtoText(subject) + "&Body=";
  std::string encodedBody = EncodeMailtoText(body);
  const std::size_t uses = CountOf(command, "%1");
  // Each "%1" (two characters) is replaced by head plus body, so the body costs uses times its
  // length. For example, command "prog %1" with a head of 40 characters gives 7 - 2 + 40 = 45
  // fixed characters.
  const std::size_t fixedLength = command.size() - 2 * uses + uses * head.size();
  const auto fits = [&](std::size_t bodyLength) { return fixedLength + uses * bodyLength <= maxLength; };
  // With no "%1" the body never reaches the command line, so it is not cut.
  if (uses > 0 && !fits(encodedBody.size())) {
    // Cut at whole source bytes: each is one character or one "%XX" of the encoded body.
    const std::string note = EncodeMailtoText(shortenedNote);
    encodedBody.clear();
    for (char c : body) {
      const std::size_t next = KeptAsIs(static_cast<unsigned char>(c)) ? 1 : 3;
      // The note's room is kept free at each step, so a byte is taken only when the note still
      // fits after it.
      if (!fits(encodedBody.size() + next + note.size())) break;
      encodedBody += EncodeMailtoText(std::string_view(&c, 1));
    }
    encodedBody += note;
  }
  return ReplaceAllOccurrences(command, "%1", head + encodedBody);
}
