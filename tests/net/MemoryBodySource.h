#pragma once
// A body source over bytes in memory, handing them out at most `piece` at a time as a socket
// might; a failure throws TMemorySourceFailure with the reader's text.
#include <algorithm>
#include <cstring>
#include <stdexcept>
#include <string>

#include "net/HttpBody.h"

struct TMemorySourceFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class TMemoryBodySource final : public TBodySource {
public:
  TMemoryBodySource(std::string bytes, std::size_t piece) : bytes_(std::move(bytes)), piece_(piece) {}

  std::string ReadLine(std::size_t& budget, const char* whatIsTooLong) override {
    const std::size_t end = bytes_.find('\n', at_);
    if (end == std::string::npos) {
      if (bytes_.size() - at_ >= budget) Fail(whatIsTooLong);
      Fail("closed before the line ended");
    }
    const std::size_t used = end - at_ + 1;
    if (used > budget) Fail(whatIsTooLong);
    budget -= used;
    std::string line = bytes_.substr(at_, end - at_);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    at_ = end + 1;
    return line;
  }

  std::size_t ReadSome(char* buffer, std::size_t count) override {
    const std::size_t n = std::min({count, piece_, bytes_.size() - at_});
    std::memcpy(buffer, bytes_.data() + at_, n);
    at_ += n;
    return n;
  }

  [[noreturn]] void Fail(const std::string& what) const override { throw TMemorySourceFailure(what); }

  std::size_t Left() const { return bytes_.size() - at_; }

private:
  std::string bytes_;
  std::size_t piece_;
  std::size_t at_ = 0;
};
