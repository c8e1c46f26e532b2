// A second library for the lookup tests, linked at the same image base as the first: loaded after
// the first is unloaded, it takes the first's place, and its places must not be the first's.
#include <cstdint>
#include <string>
#include <vector>

namespace otherlib {

class TCounter {
public:
  void Count(const std::string& text) {
    for (char c : text)
      if (c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u') ++vowels_;
  }
  int Vowels() const { return vowels_; }

private:
  int vowels_ = 0;
};

std::uint32_t Checksum(const std::vector<std::uint8_t>& bytes) {
  std::uint32_t sum = 1, other = 0;
  for (std::uint8_t b : bytes) {
    sum = (sum + b) % 65521;
    other = (other + sum) % 65521;
  }
  return (other << 16) | sum;
}

}  // namespace otherlib

extern "C" __declspec(dllexport) int OtherLibWork(int seed) {
  otherlib::TCounter counter;
  counter.Count(std::string(static_cast<std::size_t>(seed % 5 + 1), 'e') + "bcdfa");
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(seed % 11 + 4), static_cast<std::uint8_t>(seed));
  return counter.Vowels() + static_cast<int>(otherlib::Checksum(bytes) & 0xFF);
}
