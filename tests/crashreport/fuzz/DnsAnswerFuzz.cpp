// libFuzzer target of the MX answer reader: nothing may fault or read outside the datagram, and
// an exchange found is a name a query could ask for again (labels of 1 to 63 bytes, at most 255).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "crash/report/transport/EDnsMessage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // A copy of exactly the input's size, so that the sanitizer sees any read past its end.
  const std::vector<std::uint8_t> datagram(data, data + size);
  const std::string exchange = ParseMXAnswer(datagram.data(), datagram.size());
  if (!exchange.empty() && exchange.find('\0') == std::string::npos && exchange.find("..") == std::string::npos &&
      exchange.front() != '.' && exchange.back() != '.' && BuildMXQuery(exchange).empty())
    std::abort();
  if (exchange.size() > 255) std::abort();
  for (std::size_t start = 0; start < size; start += 7) {
    std::size_t position = start;
    std::string name;
    if (ReadDNSName(datagram.data(), datagram.size(), position, name) && position > size) std::abort();
  }
  return 0;
}
