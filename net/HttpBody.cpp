/*
 * Turns a reply body into plain bytes according to its framing. The constructor marks bodies that
 * have none as done, and Read dispatches on the framing. Chunked bodies go through ReadChunked,
 * which calls StartNextChunk whenever the current chunk is used up. An early end of the source
 * becomes a failure through the source's Fail, so a caller sees 0 only for a complete body.
 */
#include "net/HttpBody.h"

#include <algorithm>
#include <string>

namespace {
// Chunk-size lines and trailer fields are short; a host that sends endless ones is refused.
constexpr std::size_t kMaxChunkLine = 4 * 1024;
constexpr std::size_t kMaxTrailer = 64 * 1024;
}  // namespace

THttpBodyReader::THttpBodyReader(TBodySource& connection, TBodyFraming framing,
                                 std::int64_t contentLength)
    : connection_(connection), framing_(framing), contentLength_(contentLength) {
  // No framing and a zero Content-Length both leave nothing to read, so the first Read already
  // returns 0.
  done_ = framing_ == TBodyFraming::None || (framing_ == TBodyFraming::Length && contentLength_ == 0);
}

std::size_t THttpBodyReader::Read(char* buffer, std::size_t count) {
  if (done_ || count == 0) return 0;
  std::size_t n = 0;
  switch (framing_) {
    case TBodyFraming::Length: {
      // Never asks for more than is left: with 100 bytes expected, 90 received and count 64, want
      // is 10.
      const auto want = static_cast<std::size_t>(
          std::min<std::int64_t>(static_cast<std::int64_t>(count), contentLength_ - received_));
      n = connection_.ReadSome(buffer, want);
      if (n == 0)
        connection_.Fail("The host closed the connection after " + std::to_string(received_) +
                         " of " + std::to_string(contentLength_) + " bytes");
      received_ += static_cast<std::int64_t>(n);
      done_ = received_ == contentLength_;
      break;
    }
    case TBodyFraming::Chunked:
      n = ReadChunked(buffer, count);
      break;
    case TBodyFraming::UntilClose:
      n = connection_.ReadSome(buffer, count);
      done_ = n == 0;
      break;
    case TBodyFraming::None:
      break;
  }
  return n;
}

std::size_t THttpBodyReader::ReadChunked(char* buffer, std::size_t count) {
  if (chunkLeft_ == 0) {
    StartNextChunk();
    if (done_) return 0;
  }
  const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(count, chunkLeft_));
  const std::size_t n = connection_.ReadSome(buffer, want);
  if (n == 0) connection_.Fail("The host closed the connection inside a chunked body");
  chunkLeft_ -= n;
  return n;
}

void THttpBodyReader::StartNextChunk() {
  std::size_t budget = kMaxChunkLine;
  // A chunk's data is followed by its line end, which ReadLine returns as an empty line; anything
  // else there means the data was longer than its declared size.
  if (chunkStarted_ && !connection_.ReadLine(budget, "Malformed chunked body").empty())
    connection_.Fail("Malformed chunked body");
  chunkStarted_ = true;
  budget = kMaxChunkLine;
  const std::string line = connection_.ReadLine(budget, "Malformed chunked body");
  if (!ParseChunkSize(line, chunkLeft_)) connection_.Fail("Malformed chunked body");
  if (chunkLeft_ > 0) return;
  // The last chunk: skip trailer fields up to the empty line.
  std::size_t trailerBudget = kMaxTrailer;
  // All trailer lines share one budget, so many short lines are refused just as one long line is.
  while (!connection_.ReadLine(trailerBudget, "Chunked body trailer too large").empty()) {
  }
  done_ = true;
}
