// Runs against the loopback update host of tests/host (started by with_host, which
// passes its port and served folder in UPDATE_HOST_PORT and UPDATE_HOST_ROOT).
#include <winsock2.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>

#include "net/HttpClient.h"
#include "tests/support/Files.h"

namespace {
// Empty when the variable is unset; SetUp then fails every test with a hint.
std::string HostPort() {
  const char* port = std::getenv("UPDATE_HOST_PORT");
  return port ? port : "";
}

std::string Url(const std::string& path) { return "http://127.0.0.1:" + HostPort() + "/" + path; }

// The same size always gives the same bytes. Each byte is the top byte of a linear congruential
// state, so the served file and the expected text match without storing either.
std::string Pattern(std::size_t size) {
  std::string data(size, '\0');
  std::uint32_t state = 12345;
  for (char& c : data) {
    state = state * 1103515245u + 12345u;
    c = static_cast<char>(state >> 24);
  }
  return data;
}

// Files written into the served folder before the first test.
const std::string kBody = Pattern(200000);  // three full pieces of 64 KiB and a partial one
// Exactly two 64 KiB pieces, so the last piece ends on the body's end.
const std::string kExact = Pattern(2 * 65536);
const std::string kText = "linha com espa\xE7o\r\n";

// Builds "Z:" plus the served root and the name, with slashes turned into backslashes.
void WriteServed(const std::string& name, const std::string& data) {
  std::string path = std::string("Z:") + std::getenv("UPDATE_HOST_ROOT") + "/" + name;
  for (char& c : path)
    if (c == '/') c = '\\';
  testsupport::WriteWhole(path, data);
}

std::string Text(const TMemoryStream& stream) {
  return std::string(stream.Bytes().begin(), stream.Bytes().end());
}

// OnWorkBegin's maximum, each OnWork count (a running total), and how many begin and end events
// arrived.
struct TWorkLog {
  int begins = 0;
  std::int64_t expected = -1;
  std::vector<std::int64_t> counts;
  int ends = 0;

  // Replaces the client's three handlers. A test may later override OnWork alone.
  void Attach(THttpClient& client) {
    client.OnWorkBegin = [this](std::int64_t countMax) { ++begins, expected = countMax; };
    client.OnWork = [this](std::int64_t count) { counts.push_back(count); };
    client.OnWorkEnd = [this] { ++ends; };
  }
};

class HttpClientTest : public ::testing::Test {
protected:
  // Writes the files once per suite. It returns quietly when the variables are missing, so SetUp
  // reports the problem instead.
  static void SetUpTestSuite() {
    if (HostPort().empty() || !std::getenv("UPDATE_HOST_ROOT")) return;
    WriteServed("body.bin", kBody);
    WriteServed("exact.bin", kExact);
    WriteServed("empty.bin", "");
    WriteServed("name with blanks.txt", kText);
  }
  void SetUp() override {
    ASSERT_FALSE(HostPort().empty()) << "run through tests/host/with_host";
  }
};

// Head gives Content-Length, and -1 when the reply has none or is chunked. Per these rows,
// __continue still gives 200000.
TEST_F(HttpClientTest, HeadGivesContentLengthOrMinusOne) {
  static constexpr struct {
    const char* path;
    std::int32_t length;
  } kCases[] = {
      {"body.bin", 200000},
      {"empty.bin", 0},
      {"__nolength/body.bin", -1},
      {"__chunked/body.bin", -1},
      {"__continue/body.bin", 200000},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    THttpClient client;
    EXPECT_EQ(client.Head(Url(kCases[row].path)), kCases[row].length) << "row " << row;
  }
}

TEST_F(HttpClientTest, GetWritesBodyWithWorkEvents) {
  // Running totals after each 64 KiB piece: 65536, 131072, 196608, then the 3392-byte remainder up
  // to 200000.
  const std::vector<std::int64_t> kBodyCounts{65536, 131072, 196608, 200000};
  const struct {
    const char* path;
    const std::string& body;
    std::int64_t expected;
    std::vector<std::int64_t> counts;
  } kCases[] = {
      {"body.bin", kBody, 200000, kBodyCounts},
      {"__nolength/body.bin", kBody, 0, kBodyCounts},
      {"__chunked/body.bin", kBody, 0, kBodyCounts},
      {"__continue/body.bin", kBody, 200000, kBodyCounts},
      {"__stall=20/body.bin", kBody, 200000, kBodyCounts},
      {"exact.bin", kExact, 131072, {65536, 131072}},
      {"__chunked/exact.bin", kExact, 0, {65536, 131072}},
      {"empty.bin", "", 0, {}},
      {"__nolength/empty.bin", "", 0, {}},
      {"__chunked/empty.bin", "", 0, {}},
  };
  // Without a length, OnWorkBegin gets 0. An empty body still gets one begin and one end, with no
  // work counts.
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    THttpClient client;
    TWorkLog log;
    log.Attach(client);
    TMemoryStream stream;
    client.Get(Url(c.path), stream);
    EXPECT_TRUE(Text(stream) == c.body) << "row " << row << ": " << stream.Bytes().size() << " bytes";
    EXPECT_EQ(log.begins, 1) << "row " << row;
    EXPECT_EQ(log.expected, c.expected) << "row " << row;
    EXPECT_EQ(log.counts, c.counts) << "row " << row;
    EXPECT_EQ(log.ends, 1) << "row " << row;
  }
}

// List files pad their URL column with blanks; a name may hold blanks and ANSI letters.
TEST_F(HttpClientTest, BlankPaddedUrlNamesTheFileWithoutItsPadding) {
  // Trailing blanks after the URL are dropped, for both Get and Head.
  THttpClient client;
  TMemoryStream stream;
  client.Get(Url("name with blanks.txt") + "      ", stream);
  EXPECT_EQ(Text(stream), kText);
  EXPECT_EQ(client.Head(Url("name with blanks.txt   ")), static_cast<std::int32_t>(kText.size()));
}

// Both the status code and the URL must appear in the error.
TEST_F(HttpClientTest, ErrorStatusRaisesProtocolErrorWithUrl) {
  const std::string url = Url("__404/body.bin");
  THttpClient client;
  try {
    client.Head(url);
    ADD_FAILURE() << "HEAD of a missing file succeeded";
  } catch (const EHttpProtocolError& e) {
    EXPECT_EQ(e.ErrorCode(), 404);
    EXPECT_NE(e.Message().find(url), std::string::npos) << e.Message();
    EXPECT_NE(e.Message().find("404"), std::string::npos) << e.Message();
  }
  TWorkLog log;
  log.Attach(client);
  TMemoryStream stream;
  try {
    // The status is checked before the body, so the stream stays empty and OnWorkBegin never
    // fires.
    client.Get(Url("missing.bin"), stream);
    ADD_FAILURE() << "GET of a missing file succeeded";
  } catch (const EHttpProtocolError& e) {
    EXPECT_EQ(e.ErrorCode(), 404);
    EXPECT_NE(e.Message().find(Url("missing.bin")), std::string::npos) << e.Message();
  }
  EXPECT_EQ(stream.Bytes().size(), 0u);
  EXPECT_EQ(log.begins, 0);
}

// A bound socket that does not listen refuses connections, and keeps its port from others.
class TRefusingPort {
public:
  // Binding to port 0 on loopback lets the system choose a free port, which getsockname then
  // reads. Without listen, connects to it are refused, and the port stays taken until the
  // destructor.
  TRefusingPort() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    int size = sizeof address;
    getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
  }
  ~TRefusingPort() {
    closesocket(socket_);
    WSACleanup();
  }
  int Port() const { return port_; }

private:
  SOCKET socket_;
  int port_ = 0;
};

// The rows are a refused port, an unresolvable .invalid host, a non-http scheme, an empty host, a
// port above 65535, and a non-numeric port. Head and Get must each raise a transport error that
// names the URL.
TEST_F(HttpClientTest, TransportFailuresRaiseTransportErrorWithUrl) {
  TRefusingPort refusing;
  ASSERT_NE(refusing.Port(), 0);
  const std::string refused = "http://127.0.0.1:" + std::to_string(refusing.Port()) + "/body.bin";
  const std::string kUrls[] = {
      refused,
      "http://nosuchhost.invalid/body.bin",
      "ftp://127.0.0.1/body.bin",
      "http:///body.bin",
      "http://127.0.0.1:99999/body.bin",
      "http://127.0.0.1:8x/body.bin",
  };
  for (std::size_t row = 0; row < std::size(kUrls); ++row) {
    for (const bool head : {true, false}) {
      THttpClient client;
      TMemoryStream stream;
      try {
        if (head) client.Head(kUrls[row]);
        else client.Get(kUrls[row], stream);
        ADD_FAILURE() << "row " << row << (head ? " HEAD" : " GET") << " succeeded";
      } catch (const EHttpTransportError& e) {
        EXPECT_NE(e.Message().find(kUrls[row]), std::string::npos) << "row " << row << ": " << e.Message();
      }
    }
  }
}

// A drop at 100000 comes after the first 65536-byte piece, so one work event arrives. A drop at 0
// gives none. In every case each begin must get its end.
TEST_F(HttpClientTest, TransferThatEndsEarlyFailsAndSaysSo) {
  static constexpr struct {
    const char* path;
    const char* says;
    std::size_t workEvents;
  } kCases[] = {
      {"__drop=100000/body.bin", "after 100000 of 200000 bytes", 1},
      {"__drop=0/body.bin", "after 0 of 200000 bytes", 0},
      {"__hugeheader/body.bin", "header too large", 0},
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    const auto& c = kCases[row];
    THttpClient client;
    TWorkLog log;
    log.Attach(client);
    TMemoryStream stream;
    try {
      client.Get(Url(c.path), stream);
      ADD_FAILURE() << "row " << row << ": GET succeeded";
    } catch (const EHttpTransportError& e) {
      EXPECT_NE(e.Message().find(c.says), std::string::npos) << "row " << row << ": " << e.Message();
      EXPECT_NE(e.Message().find(Url(c.path)), std::string::npos) << "row " << row << ": " << e.Message();
    }
    EXPECT_EQ(log.counts.size(), c.workEvents) << "row " << row;
    EXPECT_EQ(log.ends, log.begins) << "row " << row;
  }
}

// A listener whose queue is full leaves further connection attempts unanswered.
class TFullListener {
public:
  // A backlog of 1 and eight non-blocking connects fill the queue, and the 200 ms sleep gives them
  // time to land. Further connects then get no answer.
  TFullListener() {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listener_, 1);
    int size = sizeof address;
    getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    for (SOCKET& filler : fillers_) {
      filler = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      u_long nonBlocking = 1;
      ioctlsocket(filler, FIONBIO, &nonBlocking);
      connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    Sleep(200);
  }
  ~TFullListener() {
    for (SOCKET filler : fillers_) closesocket(filler);
    closesocket(listener_);
    WSACleanup();
  }
  int Port() const { return port_; }

private:
  SOCKET listener_;
  SOCKET fillers_[8];
  int port_ = 0;
};

// A 500 ms timeout must fail with WSAETIMEDOUT (10060) after 400 to 3000 ms.
TEST_F(HttpClientTest, UnansweredConnectFailsAfterConnectTimeout) {
  TFullListener listener;
  THttpClient client;
  client.ConnectTimeout = 500;
  const std::string url = "http://127.0.0.1:" + std::to_string(listener.Port()) + "/x";
  const DWORD start = GetTickCount();
  try {
    client.Head(url);
    ADD_FAILURE() << "HEAD succeeded";
  } catch (const EHttpTransportError& e) {
    EXPECT_NE(e.Message().find("10060"), std::string::npos) << e.Message();  // WSAETIMEDOUT
    EXPECT_NE(e.Message().find(url), std::string::npos) << e.Message();
  }
  const DWORD took = GetTickCount() - start;
  EXPECT_GE(took, 400u);
  EXPECT_LT(took, 3000u);
}

// The 300 ms read timeout ends a host that stays silent for 5000 ms well before that.
TEST_F(HttpClientTest, HostThatStaysSilentFailsAfterReadTimeout) {
  THttpClient client;
  client.ReadTimeout = 300;
  TMemoryStream stream;
  const DWORD start = GetTickCount();
  EXPECT_THROW(client.Get(Url("__stall=5000/body.bin"), stream), EHttpTransportError);
  EXPECT_LT(GetTickCount() - start, 3000u);
}

// With a read timeout of 0, only the Disconnect on the tenth wait event can end the request.
// idleMs is the time since the last byte arrived. The silent rows reach at least 800 ms over ten
// ticks, while the trickle keeps resetting it below 600.
TEST_F(HttpClientTest, WaitEventRunsWhileTheHostKeepsTheClientWaitingAndDisconnectEndsIt) {
  TFullListener listener;
  const struct {
    std::string url;
    bool silent;  // nothing at all arrives
  } kCases[] = {
      {"http://127.0.0.1:" + std::to_string(listener.Port()) + "/x", true},  // the connect
      {Url("__silent/body.bin"), true},                                       // the reply head
      {Url("__trickle=450/body.bin"), false},                                 // the body, a byte at a time
  };
  for (std::size_t row = 0; row < std::size(kCases); ++row) {
    THttpClient client;
    client.ReadTimeout = 0;
    std::vector<DWORD> ticks;
    std::int64_t idle = 0;
    client.OnWait = [&](THttpClient& sender, std::int64_t idleMs) {
      ticks.push_back(GetTickCount());
      idle = idleMs;
      if (ticks.size() == 10) sender.Disconnect();
    };
    TMemoryStream stream;
    const DWORD start = GetTickCount();
    EXPECT_THROW(client.Get(kCases[row].url, stream), EHttpTransportError) << "row " << row;
    EXPECT_LT(GetTickCount() - start, 3000u) << "row " << row;
    ASSERT_EQ(ticks.size(), 10u) << "row " << row;
    // The event comes every 100 ms or so; only one that waited for the next byte would leave
    // 450 ms between two. The margin is for a busy machine's scheduling.
    for (std::size_t i = 1; i < ticks.size(); ++i) EXPECT_LT(ticks[i] - ticks[i - 1], 400u) << "row " << row;
    if (kCases[row].silent) EXPECT_GE(idle, 800) << "row " << row;
    else EXPECT_LT(idle, 600) << "row " << row;
  }
}

// Disconnect inside the first work event fails the transfer. The stream keeps just that first 64
// KiB piece, and OnWorkEnd still fires once.
TEST_F(HttpClientTest, DisconnectFromWorkEventFailsTransferAtOnce) {
  for (const char* path : {"body.bin", "__chunked/body.bin", "__nolength/body.bin"}) {
    THttpClient client;
    TWorkLog log;
    log.Attach(client);
    client.OnWork = [&](std::int64_t count) {
      log.counts.push_back(count);
      client.Disconnect();
    };
    TMemoryStream stream;
    EXPECT_THROW(client.Get(Url(path), stream), EHttpTransportError) << path;
    EXPECT_EQ(log.counts, std::vector<std::int64_t>{65536}) << path;
    EXPECT_EQ(stream.Bytes().size(), 65536u) << path;
    EXPECT_EQ(log.ends, 1) << path;

    // The client stays usable for the next request.
    client.OnWork = nullptr;
    TMemoryStream again;
    client.Get(Url(path), again);
    EXPECT_TRUE(Text(again) == kBody) << path;
  }
}
}  // namespace

namespace {
// Each of body.bin's four work events (65536 through 200000) tries a nested Head. That call is
// refused with a transport error, while the outer Get still delivers the whole body.
TEST_F(HttpClientTest, RequestFromInsideAWorkEventIsRefusedAndTheRunningOneGoesOn) {
  THttpClient client;
  int refused = 0;
  client.OnWork = [&](std::int64_t) {
    try {
      client.Head(Url("body.bin"));
    } catch (const EHttpTransportError&) {
      ++refused;
    }
  };
  TMemoryStream stream;
  client.Get(Url("body.bin"), stream);
  EXPECT_EQ(refused, 4);
  EXPECT_TRUE(Text(stream) == kBody) << stream.Bytes().size() << " bytes";
}
}  // namespace
