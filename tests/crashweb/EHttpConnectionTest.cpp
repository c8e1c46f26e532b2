/*
 * Tests the HTTP connection class against local web peers: each test opens a site, sets a request
 * with fields or files, runs Execute, then checks what the peer recorded for that path through
 * Recorded and what came back in Response. Progress goes through NotifyProgress, which the
 * recording subclass keeps in order so whole step sequences can be compared. The order of use is
 * Open, SetRequest, AddField/AddFile, Execute, then Close. The fixture skips every test when
 * WEB_NO_WININET is set, and the last test runs only then.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <utility>
#include <vector>

#include "crash/report/transport/EHttpConnection.h"
#include "tests/crashweb/WebPeers.h"
#include "tests/support/Files.h"

namespace {

using namespace webpeers;

// The base class calls NotifyProgress; this subclass only appends each (step, value) pair to
// Steps, in call order, so tests can compare either the last step or the whole sequence.
class TRecordingConnection : public THTTPConnectionBase {
public:
  using THTTPConnectionBase::THTTPConnectionBase;
  void NotifyProgress(int step, int value) override { Steps.emplace_back(step, value); }
  std::vector<std::pair<int, int>> Steps;
};

// Builds the site address with port 0 and the given credentials, then opens it. Per the
// failed-connection test, Open alone records (0,0) and (1,0) and does not yet reach the server.
std::unique_ptr<TRecordingConnection> OpenSite(const std::string& url, const std::string& user = "",
                                               const std::string& password = "", const THttpAddress& proxy = {}) {
  auto connection = std::make_unique<TRecordingConnection>(WebSiteAddress(url, 0, user, password), proxy);
  connection->Open();
  return connection;
}

class HttpConnection : public ::testing::Test {
protected:
  void SetUp() override {
    // Without WinInet no connection can be built, so these tests cannot run; NoWinInet below
    // covers that case instead.
    if (std::getenv("WEB_NO_WININET")) GTEST_SKIP() << "run without WinInet";
  }
};

TEST_F(HttpConnection, GetSendsTheFieldsAsAQuery) {
  auto site = OpenSite(HttpUrl("/form/"));
  site->SetRequest("get.php", hrkGet);
  site->AddField("bug id", "7 & 8");
  site->AddField("x", "\xE9");
  ASSERT_TRUE(site->Execute(false)) << site->Response.LastErrorText;
  EXPECT_EQ(Recorded("/form/get.php", "method"), "GET");
  // Fields are joined with "&" and percent-encoded byte by byte: the space becomes %20, "&"
  // becomes %26 and the single byte 0xE9 becomes %E9, so "7 & 8" is sent as "7%20%26%208".
  EXPECT_EQ(Recorded("/form/get.php", "query"), "bug%20id=7%20%26%208&x=%E9");
  EXPECT_EQ(site->Response.StatusCode, 200);
  // PageName is the last segment of the requested path: "/form/get.php" gives "get.php".
  EXPECT_EQ(site->Response.PageName, "get.php");
  EXPECT_EQ(site->Response.Body, "GET /form/get.php ok");
}

TEST_F(HttpConnection, PostsReachTheServersFormParser) {
  testsupport::TScratchFolderA dir("web");
  const std::string report = dir.Path("report.zip");
  // Bytes that would end a part early in a careless reader.
  const std::string bytes = std::string("PK\x03\x04\0\r\n--\r\n", 12) + std::string(10000, '\xFF');
  testsupport::WriteWhole(report, bytes);
  static constexpr struct {
    THTTPRequestKind kind;
    const char* page;
  } kCases[] = {{hrkPostUrlEncoded, "encoded.php"}, {hrkPostMultipart, "multipart.php"}};
  for (const auto& c : kCases) {
    auto site = OpenSite(HttpUrl("/form"));
    site->SetRequest(c.page, c.kind);
    site->AddField("summary", "[v1.0 - 3]: EAccessViolation (0A1B2C3D)");
    site->AddField("text", "line 1\r\nline 2 & 50% = \"all\"");
    site->AddFile("file", report);
    // A file that does not exist does not fail Execute; under multipart the peer records it as a
    // part with empty data.
    site->AddFile("missing", dir.Path("missing.zip"));
    ASSERT_TRUE(site->Execute(true)) << c.page << ": " << site->Response.LastErrorText;
    const std::string path = std::string("/form/") + c.page;
    EXPECT_EQ(Recorded(path, "method"), "POST") << c.page;
    EXPECT_EQ(Recorded(path, "field.summary"), "[v1.0 - 3]: EAccessViolation (0A1B2C3D)") << c.page;
    EXPECT_EQ(Recorded(path, "field.text"), "line 1\r\nline 2 & 50% = \"all\"") << c.page;
    if (c.kind == hrkPostMultipart) {
      EXPECT_EQ(Recorded(path, "file.file.filename"), "report.zip");
      EXPECT_EQ(Recorded(path, "file.file.data"), bytes);
      EXPECT_EQ(Recorded(path, "file.missing.data"), "");
    }
    // Sending then reading, each half of the bar, and the end.
    ASSERT_FALSE(site->Steps.empty());
    // Step 7 with value 0 closes each Execute; step 6 carries the percentage of the bar.
    EXPECT_EQ(site->Steps.back(), std::make_pair(7, 0)) << c.page;
    int last = 0;
    // Step 6 values must never decrease, stay at or below 100, and end at exactly 100.
    for (const auto& [step, value] : site->Steps)
      if (step == 6) {
        EXPECT_GE(value, last) << c.page;
        EXPECT_LE(value, 100) << c.page;
        last = value;
      }
    EXPECT_EQ(last, 100) << c.page;
  }
}

TEST_F(HttpConnection, FollowsRedirectsUpToTen) {
  static constexpr struct {
    const char* path;
    bool arrives;
  } kCases[] = {{"hops/10", true}, {"hops/11", false}};
  for (const auto& c : kCases) {
    auto site = OpenSite(HttpUrl("/"));
    site->SetRequest(c.path, hrkGet);
    EXPECT_EQ(site->Execute(false), c.arrives) << c.path;
    if (c.arrives) {
      EXPECT_EQ(site->Response.Body, "arrived");
      // After the hops, PageName is the last segment of the final page, here "0".
      EXPECT_EQ(site->Response.PageName, "0");
    } else {
      EXPECT_NE(site->Response.LastErrorCode, 0) << c.path;
      EXPECT_NE(site->Response.LastErrorText, "") << c.path;
    }
  }
}

TEST_F(HttpConnection, ARedirectAfterAPostIsAGetWithoutFields) {
  auto site = OpenSite(HttpUrl("/moved/"));
  site->SetRequest("post.php", hrkPostUrlEncoded);
  site->AddField("name", "value");
  ASSERT_TRUE(site->Execute(false)) << site->Response.LastErrorText;
  EXPECT_EQ(Recorded("/moved/post.php", "field.name"), "value");
  EXPECT_EQ(Recorded("/moved/landing", "method"), "GET");
  EXPECT_EQ(Recorded("/moved/landing", "query"), "");
  // The redirect target is fetched with GET, an empty query and no form fields, while the original
  // POST still delivered its field.
  EXPECT_EQ(Recorded("/moved/landing", "field.name"), "<none>");
  EXPECT_EQ(site->Response.PageName, "landing");
}

TEST_F(HttpConnection, FollowsARefreshHeader) {
  auto site = OpenSite(HttpUrl("/"));
  site->SetRequest("refresh/start.php", hrkGet);
  ASSERT_TRUE(site->Execute(false)) << site->Response.LastErrorText;
  EXPECT_EQ(site->Response.PageName, "page.php");
  EXPECT_EQ(site->Response.Body, "GET /refreshed/page.php ok");
}

TEST_F(HttpConnection, CredentialsGoOnlyToTheirOwnSite) {
  auto site = OpenSite(HttpUrl("/"), kSiteUser, kSitePassword);
  site->SetRequest("login/page.php", hrkGet);
  ASSERT_TRUE(site->Execute(false)) << site->Response.LastErrorText;
  EXPECT_EQ(site->Response.Body, "welcome");
  ForgetRecorded("/there/k");
  site->SetRequest("away/k", hrkGet);
  ASSERT_TRUE(site->Execute(false)) << site->Response.LastErrorText;
  // The redirect to another host carries no authorization header. The later hop back to the first
  // host sends the same header the login page received.
  EXPECT_EQ(Recorded("/there/k", "host"), std::string(kOtherHost) + ":" + std::to_string(HttpPort()));
  EXPECT_EQ(Recorded("/there/k", "authorization"), "");
  EXPECT_EQ(Recorded("/back/k", "authorization"), Recorded("/login/page.php", "authorization"));
}

TEST_F(HttpConnection, OnlyA2xxAnswerIsASuccess) {
  static constexpr struct {
    const char* page;
    bool success;
  } kCases[] = {{"200", true}, {"201", true}, {"204", true}, {"404", false}, {"500", false}, {"304", false}};
  for (const auto& c : kCases) {
    auto site = OpenSite(HttpUrl("/status/"));
    site->SetRequest(c.page, hrkGet);
    EXPECT_EQ(site->Execute(false), c.success) << c.page;
    EXPECT_EQ(site->Response.StatusCode, std::atoi(c.page)) << c.page;
    if (!c.success) {
      EXPECT_EQ(site->Response.LastErrorCode, std::atoi(c.page)) << c.page;
    }
  }
}

TEST_F(HttpConnection, KeepsTheSessionCookieAndBlanksControlCharacters) {
  auto site = OpenSite(HttpUrl("/"));
  site->SetRequest("session/start.php", hrkGet);
  ASSERT_TRUE(site->Execute(false)) << site->Response.LastErrorText;
  // The expected body has two spaces between "line one" and "line two", where the page's control
  // characters stood.
  EXPECT_EQ(site->Response.Body, "line one  line two <b>member</b>");
  static constexpr struct {
    const char* page;
    const char* wanted;
    const char* unwanted;
    bool matches;
  } kCases[] = {
      {"HOME.PHP", "<B>Member", "", true}, {"", "line two", "", true},        {"other.php", "", "", false},
      {"home.php", "absent", "", false},   {"home.php", "", "MEMBER", false}, {"home.php", "", "absent", true},
  };
  // The rows show that page names and wanted text compare without regard to case, that an empty
  // page name matches any page, and that an unwanted text found in any case makes the match fail.
  for (std::size_t i = 0; i < std::size(kCases); ++i)
    EXPECT_EQ(site->ResponseMatches(kCases[i].page, kCases[i].wanted, kCases[i].unwanted), kCases[i].matches)
        << "row " << i;
}

TEST_F(HttpConnection, HttpsWithASelfSignedCertificate) {
  auto site = OpenSite("https://127.0.0.1:" + std::to_string(HttpsPort()) + "/secure/");
  // Secure follows from the https scheme of the URL; the peer's self-signed certificate must still
  // let Execute succeed.
  EXPECT_TRUE(site->Secure);
  site->SetRequest("form.php", hrkPostMultipart);
  site->AddField("a", "b");
  ASSERT_TRUE(site->Execute(false)) << site->Response.LastErrorCode << " " << site->Response.LastErrorText;
  EXPECT_EQ(Recorded("/secure/form.php", "field.a"), "b");
}

TEST_F(HttpConnection, ThroughAProxyThatAsksForCredentials) {
  static constexpr struct {
    const char* user;
    const char* password;
    bool https;
    bool passes;
  } kCases[] = {{kProxyUser, kProxyPassword, false, true},
                {kProxyUser, kProxyPassword, true, true},
                {"", "", false, false},
                {kProxyUser, "wrong", false, false}};
  for (const auto& c : kCases) {
    ForgetRecorded("/proxied/page.php");
    const std::string url =
        c.https ? "https://127.0.0.1:" + std::to_string(HttpsPort()) + "/proxied/" : HttpUrl("/proxied/");
    auto site = OpenSite(url, "", "", ProxyAddress("127.0.0.1", ProxyPort(), c.user, c.password));
    site->SetRequest("page.php", hrkPostUrlEncoded);
    site->AddField("a", "b");
    // Good credentials pass over both plain HTTP and HTTPS; an empty or wrong password must fail.
    EXPECT_EQ(site->Execute(false), c.passes) << c.password << " " << c.https << ": " << site->Response.LastErrorText;
    if (c.passes) {
      // Plain requests go through the proxy's hands, secure ones through its tunnel.
      if (!c.https) {
        EXPECT_NE(Recorded("/proxied/page.php", "via").find("tinyproxy"), std::string::npos);
      }
      EXPECT_EQ(Recorded("/proxied/page.php", "field.a"), "b") << c.https;
    } else {
      // The proxy refuses (401 or 407) and may close the connection while the request is sent.
      EXPECT_NE(site->Response.LastErrorCode, 0) << c.password;
      // A refused request never reaches the page, so the peer has no recorded method for it.
      EXPECT_EQ(Recorded("/proxied/page.php", "method"), "<none>") << c.password;
    }
  }
}

TEST_F(HttpConnection, ARedirectThroughAProxyWithProgressSendsAnEmptyGet) {
  // Through the proxy's tunnel the request goes out whole; the GET after the redirect has no
  // body, and its progress must not divide by that empty size.
  auto site = OpenSite("https://127.0.0.1:" + std::to_string(HttpsPort()) + "/moved/", "", "",
                       ProxyAddress("127.0.0.1", ProxyPort(), kProxyUser, kProxyPassword));
  site->SetRequest("tracker.php", hrkPostUrlEncoded);
  site->AddField("a", "b");
  ASSERT_TRUE(site->Execute(true)) << site->Response.LastErrorText;
  EXPECT_EQ(Recorded("/moved/landing", "method"), "GET");
  EXPECT_EQ(site->Response.PageName, "landing");
  // The sending half of each request reaches 50, the reading half 100.
  std::vector<std::pair<int, int>> sendingDone;
  for (const auto& step : site->Steps)
    if (step == std::pair<int, int>{6, 50}) sendingDone.push_back(step);
  EXPECT_GE(sendingDone.size(), 2u);
  EXPECT_EQ(site->Steps.back(), (std::pair<int, int>{7, 0}));
}

TEST_F(HttpConnection, ProgressAndAFailedConnection) {
  // A port nobody listens on: the connection is made lazily, so the request fails.
  auto site = OpenSite("http://127.0.0.1:1/");
  EXPECT_EQ(site->Steps, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}}));
  site->SetRequest("page.php", hrkGet);
  EXPECT_FALSE(site->Execute(true));
  // The connect failure is only reported at Execute, with WinInet's error code and its message
  // text.
  EXPECT_EQ(site->Response.LastErrorCode, 12029);
  EXPECT_EQ(site->Response.LastErrorText, "The attempt to connect to the server failed.");
  site->Steps.clear();
  site->Close();
  // Close records its own pair of steps, (8,0) then (9,0), after Steps was cleared.
  EXPECT_EQ(site->Steps, (std::vector<std::pair<int, int>>{{8, 0}, {9, 0}}));
}

TEST(HttpResponse, AssignFromNilRaises) {
  THTTPResponse response;
  response.StatusCode = 200;
  THTTPResponse copy;
  copy.Assign(&response);
  EXPECT_EQ(copy.StatusCode, 200);
  try {
    // Assigning from a null response throws EHTTPConnectionError instead of copying, while
    // assigning from a real response copies StatusCode.
    copy.Assign(nullptr);
    FAIL() << "no exception";
  } catch (const EHTTPConnectionError& e) {
    EXPECT_EQ(e.Message(), "Cannot assign a THTTPResponse class to a NIL value.");
  }
}

TEST(NoWinInet, NoConnectionCanBeMade) {
  if (!std::getenv("WEB_NO_WININET")) GTEST_SKIP() << "WinInet is there";
  try {
    // Construction itself throws when WinInet is missing, with a message naming wininet.dll.
    TRecordingConnection connection(ParseHttpUrl("http://127.0.0.1/"), {});
    FAIL() << "no exception";
  } catch (const EHTTPConnectionError& e) {
    EXPECT_NE(e.Message().find("wininet.dll"), std::string::npos) << e.Message();
  }
}

}  // namespace
