#pragma once
// Internal to net/: the body of a reply, read as its framing says (length, chunks, close).
// Without <windows.h>: the host configuration builds it too.
#include <cstddef>
#include <cstdint>
#include <string>

#include "net/HttpReply.h"

// Where a body's bytes come from: the connection, or bytes in memory where the reader is tested
// and fuzzed without a socket.
class TBodySource {
public:
  // One line without its line end, taking its bytes from budget; longer fails with whatIsTooLong.
  virtual std::string ReadLine(std::size_t& budget, const char* whatIsTooLong) = 0;
  // Up to count bytes; 0 only when the source has ended.
  virtual std::size_t ReadSome(char* buffer, std::size_t count) = 0;
  [[noreturn]] virtual void Fail(const std::string& what) const = 0;

protected:
  ~TBodySource() = default;
};

class THttpBodyReader {
public:
  THttpBodyReader(TBodySource& connection, TBodyFraming framing, std::int64_t contentLength);

  // Up to count bytes of the body; 0 once it is complete. A connection that ends before
  // the body does raises EHttpTransportError.
  std::size_t Read(char* buffer, std::size_t count);

private:
  std::size_t ReadChunked(char* buffer, std::size_t count);
  void StartNextChunk();

  TBodySource& connection_;
  TBodyFraming framing_;
  std::int64_t contentLength_;
  std::int64_t received_ = 0;
  std::uint64_t chunkLeft_ = 0;
  bool chunkStarted_ = false;
  bool done_ = false;
};
