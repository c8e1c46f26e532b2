#pragma once
// Reading of a reply's status line and header fields, and how its body is delimited.
#include <cstdint>
#include <optional>
#include <string>

enum class TBodyFraming { None, Length, Chunked, UntilClose };

struct THttpReplyHead {
  int status = 0;
  std::string statusLine;  // "HTTP/1.1 404 Not Found", for messages
  std::optional<std::int64_t> contentLength;
  bool hasTransferEncoding = false;
  bool chunked = false;  // the last transfer coding is "chunked"
};

// False when the line is no "HTTP/x.y NNN reason" status line.
bool ParseStatusLine(const std::string& line, THttpReplyHead& head);
// Takes one "Name: value" line into head. False when the line is no header field or a
// Content-Length is malformed or contradicts an earlier one.
bool ApplyHeaderField(const std::string& line, THttpReplyHead& head);
// A chunk-size line ("1a2b" with optional ";extension"); false when it is no hex size.
bool ParseChunkSize(const std::string& line, std::uint64_t& size);
// How the body of a final reply to the given method ends.
TBodyFraming BodyFraming(const THttpReplyHead& head, bool headRequest);
