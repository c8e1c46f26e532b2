#include <gtest/gtest.h>
#include <winsock2.h>

#include <string>

#include "crash/capture/base/EBase64.h"
#include "crash/report/transport/ESockets.h"
#include "tests/crashmail/MailPeers.h"

using namespace mailpeers;

namespace {

// Runs the steps and returns the message of the EVidedoSocketError they raise ("" when none),
// with the time they took.
template <typename F>
std::string FailureOf(F steps, ULONGLONG& elapsedMs) {
  const ULONGLONG start = GetTickCount64();
  std::string message;
  try {
    steps();
  } catch (const EVidedoSocketError& error) {
    message = error.Message();
  }
  elapsedMs = GetTickCount64() - start;
  return message;
}

bool Holds(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

}  // namespace

TEST(ESockets, DialogueWithARealServer) {
  TVidedoClientSMTP client("127.0.0.1", 5000, true, PlainPort());
  client.Connect();
  EXPECT_TRUE(client.Connected);
  EXPECT_EQ(client.Log.rfind("Connected to 127.0.0.1 port " + std::to_string(PlainPort()) + "\r\n220 ", 0), 0u)
      << client.Log;
  // A command that ends in a line end already gets no second one.
  EXPECT_TRUE(client.SendCommand("HELO tester\r\n", {250}));
  EXPECT_TRUE(client.SendCommand("NOOP", {250}));
  EXPECT_TRUE(Holds(client.Log, "HELO tester\r\n250")) << client.Log;
  EXPECT_TRUE(Holds(client.Log, "NOOP\r\n250")) << client.Log;
  // A code that was not expected fails with the whole conversation as the text.
  ULONGLONG ms = 0;
  const std::string failure = FailureOf([&] { client.SendCommand("RCPT TO:<a@b.test>", {250}); }, ms);
  EXPECT_TRUE(Holds(failure, "NOOP\r\n250")) << failure;
  EXPECT_TRUE(Holds(failure, "RCPT TO:<a@b.test>\r\n503")) << failure;
  client.Disconnect();
  EXPECT_FALSE(client.Connected);
  EXPECT_EQ(client.Handle, INVALID_SOCKET);
  EXPECT_EQ(client.Log, "");
}

TEST(ESockets, RepliesThatComeInPieces) {
  // Under a second apart and over a second apart: one reply each time, read whole.
  for (const char* mode : {"split_fast", "split_slow"}) {
    TVidedoClientSMTP client("127.0.0.1", 10000, true, ScriptedPort(mode));
    client.Connect();
    EXPECT_TRUE(Holds(client.Log, "220-welcome\r\n220 ready\r\n")) << mode << client.Log;
    EXPECT_TRUE(client.SendCommand("HELO tester", {250})) << mode;
    EXPECT_EQ(client.LastReplyCode, 250);
  }
}

TEST(ESockets, ServersThatDoNotAnswerAsTheyShould) {
  const struct {
    const char* mode;
    const char* failure;
  } cases[] = {
      {"silent", "Socket timeout."},
      {"long_reply", "Reply too long."},
      // A reply that starts with no code matches none, at once, with the log as the text.
      {"no_digits", "hello, no code here"},
  };
  for (const auto& c : cases) {
    ULONGLONG ms = 0;
    const std::string failure = FailureOf(
        [&] {
          TVidedoClientSMTP client("127.0.0.1", 1500, true, ScriptedPort(c.mode));
          client.Connect();
        },
        ms);
    EXPECT_TRUE(Holds(failure, c.failure)) << c.mode << ": " << failure;
    EXPECT_TRUE(Holds(failure, "Connected to 127.0.0.1")) << c.mode << ": " << failure;
    EXPECT_LT(ms, 5000u) << c.mode;
  }
}

TEST(ESockets, AServerThatStopsReadingDuringTheData) {
  TVidedoClientSMTP client("127.0.0.1", 2000, true, ScriptedPort("stop_reading"));
  client.Connect();
  client.SendCommand("HELO tester", {250});
  client.SendCommand("MAIL FROM:<a@b.test>", {250});
  client.SendCommand("RCPT TO:<c@d.test>", {250});
  client.SendCommand("DATA", {354});
  long long lastSent = 0;
  client.OnSent = [&](TVidedoClientSocket&, long long sent, long long) { lastSent = sent; };
  ULONGLONG ms = 0;
  const std::string data(64 * 1024 * 1024, 'x');
  const std::string failure = FailureOf([&] { client.SendCommand(data, {250}); }, ms);
  // The send gives up after the time-out, and the error still carries the conversation.
  EXPECT_TRUE(Holds(failure, "Error into \"send\"")) << failure.substr(0, 300);
  EXPECT_TRUE(Holds(failure, "DATA\r\n354")) << failure.substr(0, 300);
  EXPECT_LT(ms, 30000u);
  EXPECT_GT(lastSent, 0);
  EXPECT_LT(lastSent, static_cast<long long>(data.size()));
  EXPECT_FALSE(client.Connected);
}

TEST(ESockets, ConnectFailures) {
  ULONGLONG ms = 0;
  // Nothing listens there.
  std::string failure = FailureOf([] { TVidedoClientSMTP("127.0.0.80", 3000, true, 25).Connect(); }, ms);
  EXPECT_EQ(failure.rfind("Connection error: ", 0), 0u) << failure;
  // A name that does not resolve is no connection to 0.0.0.0 (this machine).
  failure = FailureOf([] { TVidedoClientSMTP("no-such-host.invalid", 3000, true, PlainPort()).Connect(); }, ms);
  EXPECT_EQ(failure.rfind("Connection error: ", 0), 0u) << failure;
}

TEST(ESockets, ErrorEventAndQuietErrors) {
  TVidedoClientSMTP client("127.0.0.1", 800, true, ScriptedPort("silent"));
  std::string reported;
  int code = 0;
  client.OnError = [&](TVidedoClientSocket&, int c, const std::string& text) {
    code = c;
    reported = text;
  };
  client.QuietErrors = true;
  EXPECT_THROW(client.Connect(), EAbort);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(reported, "Socket timeout.");
}

TEST(ESockets, MailExchangers) {
  const struct {
    const char* address;
    const char* exchange;  // "" when the lookup must fail
    const char* domain;
  } cases[] = {
      {"dev@mx.test", kExchange, "mx.test"},
      {"mx.test", kExchange, "mx.test"},  // no "@": the whole text is the domain
      {"dev@cnamemx.test", kExchange, "cnamemx.test"},
      {"dev@big.test", kExchange, "big.test"},
      {"dev@nxdomain.test", "", "nxdomain.test"},
      {"dev@empty.test", "", "empty.test"},
      {"dev@truncated.test", "", "truncated.test"},
      {"dev@cname.test", "", "cname.test"},
      {"dev@loop.test", "", "loop.test"},
      {"dev@wrongid.test", "", "wrongid.test"},
      {"dev@bad..test", "", "bad..test"},
  };
  for (const auto& c : cases) {
    std::string exchange, failure;
    try {
      exchange = LookupMX(c.address, 3000);
    } catch (const EVidedoSocketError& error) {
      failure = error.Message();
    }
    EXPECT_EQ(exchange, c.exchange) << c.address;
    if (!*c.exchange) {
      EXPECT_EQ(failure, std::string("Cannot resolve the \"") + c.domain + "\" MX record.") << c.address;
    }
  }
}

TEST(ESockets, ASilentNameServerIsAskedThreeTimes) {
  ULONGLONG ms = 0;
  const std::string failure = FailureOf([] { LookupMX("dev@silent.test", 600); }, ms);
  EXPECT_EQ(failure, "Cannot resolve the \"silent.test\" MX record.");
  // (600 + 150) / 3 + 0, 100 and 200 ms, at the system's server and at the fallback.
  EXPECT_GE(ms, 2 * (250u + 350u + 450u));
  EXPECT_LT(ms, 6000u);
}

TEST(ESockets, NameServersOfTheSystem) {
  EXPECT_EQ(GetDNSServers(), (std::vector<std::string>{kNameServer, kFallbackNameServer}));
}

// Run with a resolv.conf that names only 0.0.0.0 and the fallback at the fake name server.
TEST(DnsFallback, OnlyUnsetServersLeaveTheFallback) {
  const char* mode = std::getenv("MAIL_DNS_MODE");
  if (!mode || std::string(mode) != "fallback") GTEST_SKIP() << "needs the fallback run";
  EXPECT_EQ(GetDNSServers(), std::vector<std::string>{kNameServer});
  EXPECT_EQ(LookupMX("dev@mx.test", 3000), kExchange);
}
