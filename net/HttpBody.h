#pragma once
// Internal to net/: the body of a reply, read as its framing says (length, chunks, close).
#include <cstddef>
#include <cstdint>

#include "net/HttpReply.h"

class TConnection;

class THttpBodyReader {
public:
  THttpBodyReader(TConnection& connection, TBodyFraming framing, std::int64_t contentLength);

  // Up to count bytes of the body; 0 once it is complete. A connection that ends before
  // the body does raises EHttpTransportError.
  std::size_t Read(char* buffer, std::size_t count);

private:
  std::size_t ReadChunked(char* buffer, std::size_t count);
  void StartNextChunk();

  TConnection& connection_;
  TBodyFraming framing_;
  std::int64_t contentLength_;
  std::int64_t received_ = 0;
  std::uint64_t chunkLeft_ = 0;
  bool chunkStarted_ = false;
  bool done_ = false;
};
