#pragma once
// Splitting of "http://host[:port]/path" into what a request needs.
#include <cstdint>
#include <string>

struct THttpUrl {
  std::string host;
  std::uint16_t port = 80;
  // Path and query as sent on the request line, percent-encoded where the text had
  // blanks, control or non-ASCII bytes; "/" when the URL has no path.
  std::string target;

  // The Host header's value: the host, with the port when it is not 80.
  std::string HostHeader() const;
};

// Raises EHttpTransportError (with the URL) for anything but a plain http URL with a host.
// Blanks around the URL are not part of it: list files pad their URL columns with them.
THttpUrl ParseHttpUrl(const std::string& url);
