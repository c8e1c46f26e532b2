#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crash/report/transport/EDnsMessage.h"

namespace {

using TBytes = std::vector<std::uint8_t>;

void Word(TBytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value >> 8));
  out.push_back(static_cast<std::uint8_t>(value));
}

void Name(TBytes& out, const std::string& dotted) {
  std::size_t start = 0;
  while (start < dotted.size()) {
    std::size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    out.push_back(static_cast<std::uint8_t>(dot - start));
    out.insert(out.end(), dotted.begin() + static_cast<long>(start), dotted.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  out.push_back(0);
}

// An answer to the query for "example.com": header, the question, then the records.
struct TAnswer {
  std::uint16_t id = kMXQueryId;
  std::uint16_t flags = 0x8180;  // an answer, recursion desired and available, no error
  TBytes records;
  std::uint16_t count = 0;

  // A record for the question's name (a pointer to offset 12) with the given data.
  void Record(std::uint16_t type, const TBytes& data) {
    Word(records, 0xC00C);
    Word(records, type);
    Word(records, 1);
    Word(records, 0);
    Word(records, 60);
    Word(records, static_cast<std::uint16_t>(data.size()));
    records.insert(records.end(), data.begin(), data.end());
    ++count;
  }
  TBytes Bytes() const {
    TBytes out;
    Word(out, id);
    Word(out, flags);
    Word(out, 1);
    Word(out, count);
    Word(out, 0);
    Word(out, 0);
    Name(out, "example.com");
    Word(out, 15);
    Word(out, 1);
    out.insert(out.end(), records.begin(), records.end());
    return out;
  }
};

// Offset of the first record's data: header 12, question 13 + 4, record head 12.
constexpr std::size_t kFirstData = 12 + 13 + 4 + 12;

TBytes MXData(const std::string& exchange, std::uint16_t preference = 10) {
  TBytes data;
  Word(data, preference);
  Name(data, exchange);
  return data;
}

std::string Parse(const TBytes& bytes) { return ParseMXAnswer(bytes.data(), bytes.size()); }

}  // namespace

TEST(EDnsMessage, QueryBytes) {
  const TBytes expected = {0x41, 0x41, 0x01, 0x00, 0,   1, 0,   0,   0,   0, 0, 0,  7, 'e', 'x',
                           'a',  'm',  'p',  'l',  'e', 3, 'c', 'o', 'm', 0, 0, 15, 0, 1};
  EXPECT_EQ(BuildMXQuery("example.com"), expected);
}

TEST(EDnsMessage, QueryRefusesNamesThatAreNotLabels) {
  const std::string longest(63, 'a');
  EXPECT_FALSE(BuildMXQuery(longest + ".com").empty());
  const char* const bad[] = {"", ".", "a..b", ".a", "a."};
  for (const char* name : bad) EXPECT_TRUE(BuildMXQuery(name).empty()) << name;
  EXPECT_TRUE(BuildMXQuery(longest + "a.com").empty());
  std::string tooLong;
  while (tooLong.size() < 256) tooLong += "abcdefg.";
  tooLong += "com";
  EXPECT_TRUE(BuildMXQuery(tooLong).empty());
}

TEST(EDnsMessage, TheExchangeOfAnAnswer) {
  TAnswer plain;
  plain.Record(15, MXData("mx.example.com"));
  EXPECT_EQ(Parse(plain.Bytes()), "mx.example.com");

  // "mail" followed by a pointer to the question's name.
  TAnswer compressed;
  TBytes data;
  Word(data, 5);
  data.insert(data.end(), {4, 'm', 'a', 'i', 'l', 0xC0, 12});
  compressed.Record(15, data);
  EXPECT_EQ(Parse(compressed.Bytes()), "mail.example.com");

  // Records of other types are passed over.
  TAnswer withAlias;
  withAlias.Record(5, TBytes{5, 'o', 't', 'h', 'e', 'r', 0});
  withAlias.Record(15, MXData("mx2.example.com"));
  EXPECT_EQ(Parse(withAlias.Bytes()), "mx2.example.com");

  // The first exchange named gives the result.
  TAnswer two;
  two.Record(15, MXData("first.example.com", 20));
  two.Record(15, MXData("second.example.com", 10));
  EXPECT_EQ(Parse(two.Bytes()), "first.example.com");
}

TEST(EDnsMessage, AnswersNotToUse) {
  struct TCase {
    const char* what;
    std::uint16_t id, flags;
    bool withRecord;
  } const cases[] = {
      {"another identifier", 0x4142, 0x8180, true}, {"a question, not an answer", kMXQueryId, 0x0180, true},
      {"name error", kMXQueryId, 0x8183, true},     {"server failure", kMXQueryId, 0x8182, true},
      {"truncated", kMXQueryId, 0x8380, true},      {"no records", kMXQueryId, 0x8180, false},
  };
  for (const TCase& c : cases) {
    TAnswer answer;
    answer.id = c.id;
    answer.flags = c.flags;
    if (c.withRecord) answer.Record(15, MXData("mx.example.com"));
    EXPECT_EQ(Parse(answer.Bytes()), "") << c.what;
  }
  TAnswer aliasOnly;
  aliasOnly.Record(5, TBytes{5, 'o', 't', 'h', 'e', 'r', 0});
  EXPECT_EQ(Parse(aliasOnly.Bytes()), "");
}

TEST(EDnsMessage, PointersGoBackwardsOnlyAndNotForEver) {
  // The exchange name points at itself.
  TAnswer self;
  self.Record(15, TBytes{0, 10, 0xC0, static_cast<std::uint8_t>(kFirstData + 2)});
  EXPECT_EQ(Parse(self.Bytes()), "");

  // The exchange name points forwards, at a name further on.
  TAnswer forward;
  forward.Record(15, TBytes{0, 10, 0xC0, static_cast<std::uint8_t>(kFirstData + 4), 2, 'm', 'x', 0});
  EXPECT_EQ(Parse(forward.Bytes()), "");

  // A chain of backward pointers: each link points at the one before; 64 jumps are followed,
  // 65 are not.
  for (const int jumps : {64, 65}) {
    TBytes data{0, 10};
    TBytes chain{2, 'm', 'x', 0};  // at kFirstData + 2
    std::size_t previous = kFirstData + 2;
    for (int i = 0; i < jumps; ++i) {
      const std::size_t at = kFirstData + 2 + chain.size();
      chain.push_back(static_cast<std::uint8_t>(0xC0 | previous >> 8));
      chain.push_back(static_cast<std::uint8_t>(previous));
      previous = at;
    }
    data.insert(data.end(), chain.begin(), chain.end());
    TAnswer answer;
    answer.Record(15, data);
    TBytes bytes = answer.Bytes();
    // Read from the chain's last link.
    std::size_t position = previous;
    std::string name;
    EXPECT_EQ(ReadDNSName(bytes.data(), bytes.size(), position, name), jumps <= 64) << jumps;
    if (jumps <= 64) {
      EXPECT_EQ(name, "mx");
      EXPECT_EQ(position, previous + 2);
    }
  }
}

TEST(EDnsMessage, EveryCutOfAnAnswerIsReadInside) {
  TAnswer answer;
  answer.Record(5, TBytes{5, 'o', 't', 'h', 'e', 'r', 0});
  answer.Record(15, MXData("mx.example.com"));
  const TBytes whole = answer.Bytes();
  ASSERT_EQ(Parse(whole), "mx.example.com");
  for (std::size_t size = 0; size < whole.size(); ++size) {
    // A copy of exactly that size, so that the sanitizer sees any read past its end.
    const TBytes cut(whole.begin(), whole.begin() + static_cast<long>(size));
    EXPECT_EQ(Parse(cut), "") << size;
  }
}

TEST(EDnsMessage, ADataLengthPastTheRecordsEnd) {
  TAnswer answer;
  answer.Record(15, MXData("mx.example.com"));
  TBytes bytes = answer.Bytes();
  bytes[kFirstData - 1] += 1;  // one byte more than there is
  EXPECT_EQ(Parse(bytes), "");
  // An exchange whose labels run past its record, into the bytes after it.
  TAnswer overrun;
  overrun.Record(15, TBytes{0, 10, 5, 'm', 'x'});
  overrun.Record(5, TBytes{1, 'a', 0});
  EXPECT_EQ(Parse(overrun.Bytes()), "");
}

TEST(EDnsMessage, TheServersToAsk) {
  EXPECT_EQ(DNSServerList({" 10.0.0.1 ", "0.0.0.0", " 0.0.0.0", "", "10.0.0.2"}, "127.0.0.9"),
            (std::vector<std::string>{"10.0.0.1", "10.0.0.2", "127.0.0.9"}));
  EXPECT_EQ(DNSServerList({"0.0.0.0"}, "127.0.0.9"), std::vector<std::string>{"127.0.0.9"});
  EXPECT_EQ(DNSServerList({}, "127.0.0.9"), std::vector<std::string>{"127.0.0.9"});
}
