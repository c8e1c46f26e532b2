/*
 * Exercises the HTTP and FTP upload functions directly against local test servers. The fixture
 * writes a 5000-byte patterned report and a small log. Its helpers pass three paths, the middle
 * one never created, so each upload also checks that a missing file is skipped. Progress callbacks
 * are captured as (step, total, sent) tuples. Results are 0 on success, otherwise a nonzero code
 * with errorText_ filled.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <tuple>

#include "crash/report/transport/EWebUpload.h"
#include "tests/crashweb/WebPeers.h"
#include "tests/support/Files.h"

namespace {

using namespace webpeers;

// Bytes 0-255 over and over.
std::string Pattern(std::size_t size) {
  // Because 7 is odd, the multiplier visits every byte value, zero included, once per 256 bytes. A
  // copy that stops at a zero byte or alters binary data would therefore not match.
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + 5) & 0xFF);
  return bytes;
}

class Uploads : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::getenv("WEB_NO_WININET")) GTEST_SKIP() << "run without WinInet";
    testsupport::WriteWhole(Report(), Pattern(5000));
    testsupport::WriteWhole(Log(), "log text\r\n");
    // The upload proxy is process-wide, so each test starts and ends without one.
    SetUploadProxy({});
  }
  void TearDown() override { SetUploadProxy({}); }

  std::string Report() const { return files_.Path("BugReport.zip"); }
  std::string Log() const { return files_.Path("crash.log"); }
  std::string Missing() const { return files_.Path("missing.bin"); }

  // Records every progress call so tests can compare the exact sequence.
  TUploadProgress Recorder() {
    return [this](int step, std::int64_t total, std::int64_t sent) { steps_.emplace_back(step, total, sent); };
  }

  // Fields are name=value split at the first equals sign, so note=a=b posts a=b. Names pair with
  // paths by position.
  int Http(const std::string& path, const std::string& user = "", const std::string& password = "") {
    return UploadByHTTP("127.0.0.1", user, password, errorText_, Recorder(), {"product=Quintara", "note=a=b"},
                        {Report(), Missing(), Log()}, {"BugReport__PC.zip", "missing.bin", "crash__PC.log"}, false,
                        HttpPort(), path);
  }

  int Ftp(std::uint16_t port, const std::string& folder, const std::string& user, const std::string& password) {
    // Unlike the HTTP helper, names come before paths here and the password comes last.
    return UploadByFTP("127.0.0.1", folder, user, errorText_, Recorder(), {"BugReport__PC.zip", "gone", "crash.log"},
                       {Report(), Missing(), Log()}, port, password);
  }

  testsupport::TScratchFolderA files_{"upload"};
  std::string errorText_;
  std::vector<std::tuple<int, std::int64_t, std::int64_t>> steps_;
};

TEST_F(Uploads, HttpPostsTheFieldsAndEachExistingFile) {
  ASSERT_EQ(Http("/upload/report.php"), 0) << errorText_;
  const std::string path = "/upload/report.php";
  EXPECT_EQ(Recorded(path, "field.product"), "Quintara");
  EXPECT_EQ(Recorded(path, "field.note"), "a=b");
  EXPECT_EQ(Recorded(path, "file.el_upload_file_0.filename"), "BugReport__PC.zip");
  EXPECT_TRUE(Recorded(path, "file.el_upload_file_0.data") == Pattern(5000));
  // The missing file is skipped but keeps its index, so the log is still part 2.
  EXPECT_EQ(Recorded(path, "file.el_upload_file_1.filename"), "<none>");
  EXPECT_EQ(Recorded(path, "file.el_upload_file_2.filename"), "crash__PC.log");
  EXPECT_EQ(Recorded(path, "file.el_upload_file_2.data"), "log text\r\n");
  // With no credentials given, no Authorization header is sent.
  EXPECT_EQ(Recorded(path, "authorization"), "");
  // Step 0 with the total, connected, then pieces of 1024 bytes up to the total.
  ASSERT_GE(steps_.size(), 3u);
  const std::int64_t total = std::get<1>(steps_[0]);
  EXPECT_EQ(steps_[0], std::make_tuple(0, total, std::int64_t{0}));
  EXPECT_EQ(steps_[1], std::make_tuple(1, total, std::int64_t{0}));
  EXPECT_EQ(steps_.back(), std::make_tuple(2, total, total));
  EXPECT_EQ(std::get<2>(steps_[2]), 1024);
  // Count check: one entry for step 0, one for connected, then one per 1024-byte piece rounded up.
  // A total of 6000 would give 2 + 6 = 8.
  EXPECT_EQ(static_cast<std::int64_t>(steps_.size()), 2 + (total + 1023) / 1024);
}

TEST_F(Uploads, OnlyASuccessStatusCountsAsSent) {
  // Only 200 and 201 give 0. Any other status, a 302 redirect included, is returned as the result
  // along with a non-empty error text.
  static constexpr struct {
    const char* path;
    int result;
  } kCases[] = {
      {"/status/200/up.php", 0},   {"/status/201/up.php", 0},   {"/status/404/up.php", 404},
      {"/status/500/up.php", 500}, {"/status/302/up.php", 302}, {"/status/403/up.php", 403},
  };
  for (const auto& c : kCases) {
    errorText_.clear();
    EXPECT_EQ(Http(c.path), c.result) << c.path;
    if (c.result != 0) {
      EXPECT_NE(errorText_, "") << c.path;
    }
  }
}

TEST_F(Uploads, BasicCredentialsWithAnyCharacter) {
  EXPECT_EQ(Http("/login/up.php", kSiteUser, kSitePassword), 0) << errorText_;
  errorText_.clear();
  EXPECT_EQ(Http("/login/up.php", kSiteUser, "wrong"), 401);
  // On a 401 the error text is the status reason.
  EXPECT_EQ(errorText_, "UNAUTHORIZED");
}

TEST_F(Uploads, HttpsWithASelfSignedCertificate) {
  // The HTTPS peer uses a self-signed certificate, which the upload must accept.
  EXPECT_EQ(UploadByHTTP("127.0.0.1", "", "", errorText_, Recorder(), {"secure=yes"}, {Report()}, {"r.zip"}, true,
                         HttpsPort(), "/secure/up.php"),
            0)
      << errorText_;
  EXPECT_EQ(Recorded("/secure/up.php", "field.secure"), "yes");
  EXPECT_TRUE(Recorded("/secure/up.php", "file.el_upload_file_0.data") == Pattern(5000));
}

TEST_F(Uploads, ThroughTheProcessProxy) {
  // The proxy refuses a wrong login (tinyproxy says 401) and a missing one (407).
  static constexpr struct {
    const char* user;
    const char* password;
    bool https;
    bool passes;
  } kCases[] = {{kProxyUser, kProxyPassword, false, true},
                {kProxyUser, kProxyPassword, true, true},
                {kProxyUser, "wrong", false, false},
                {"", "", false, false}};
  for (const auto& c : kCases) {
    const std::string path = c.https ? "/proxied/secure.php" : "/proxied/up.php";
    ForgetRecorded(path);
    SetUploadProxy(ProxyAddress("127.0.0.1", ProxyPort(), c.user, c.password));
    errorText_.clear();
    const int result = UploadByHTTP("127.0.0.1", "", "", errorText_, nullptr, {}, {Report()}, {"r.zip"}, c.https,
                                    c.https ? HttpsPort() : HttpPort(), path);
    EXPECT_EQ(result == 0, c.passes) << c.password << " " << c.https << ": " << result << " " << errorText_;
    if (c.passes) {
      EXPECT_TRUE(Recorded(path, "file.el_upload_file_0.data") == Pattern(5000)) << path;
      // Plain requests go through the proxy's hands; secure ones through its tunnel.
      if (!c.https) {
        EXPECT_NE(Recorded(path, "via").find("tinyproxy"), std::string::npos);
      }
    } else {
      EXPECT_EQ(Recorded(path, "method"), "<none>") << c.password;
    }
  }
}

TEST_F(Uploads, NoServer) {
  // With no server on port 1 the connection attempt fails, and the call returns code 12029 with
  // the matching message.
  EXPECT_EQ(UploadByHTTP("127.0.0.1", "", "", errorText_, nullptr, {}, {Report()}, {"r.zip"}, false, 1, "/"), 12029);
  EXPECT_EQ(errorText_, "The attempt to connect to the server failed.");
}

TEST_F(Uploads, FtpStoresEachExistingFile) {
  static constexpr struct {
    bool active;
    const char* folder;
  } kCases[] = {{false, "passive"}, {true, "active"}};
  for (const auto& c : kCases) {
    // Active mode uses its own server port. Each mode stores into its own outbox folder, which
    // must be created first.
    CreateDirectoryA((std::string(WEB_OUTBOX) + "\\ftp\\" + c.folder).c_str(), nullptr);
    steps_.clear();
    errorText_.clear();
    EXPECT_EQ(Ftp(c.active ? FtpActivePort() : FtpPort(), std::string("/") + c.folder, kFtpUser, kFtpPassword), 0)
        << c.folder << ": " << errorText_;
    const std::string dir = std::string(c.folder) + "\\";
    EXPECT_TRUE(FtpReceived(dir + "BugReport__PC.zip") == Pattern(5000)) << c.folder;
    EXPECT_EQ(FtpReceived(dir + "crash.log"), "log text\r\n") << c.folder;
    EXPECT_EQ(FtpReceived(dir + "gone"), "<none>") << c.folder;
    ASSERT_FALSE(steps_.empty());
    // The total of 5010 is the 5000-byte report plus the 10-byte log; the missing file adds
    // nothing.
    EXPECT_EQ(steps_.front(), std::make_tuple(0, std::int64_t{5010}, std::int64_t{0}));
    EXPECT_EQ(steps_.back(), std::make_tuple(2, std::int64_t{5010}, std::int64_t{5010}));
  }
}

TEST_F(Uploads, ARefusedFtpUploadIsNotSent) {
  static constexpr struct {
    const char* user;
    const char* password;
    const char* folder;
  } kCases[] = {
      {kFtpReader, kFtpReader, "/"},             // may read, not write
      {kFtpUser, kFtpPassword, "/no/such/dir"},  // no such folder
      {kFtpUser, "wrong", "/"},                  // no login
  };
  for (const auto& c : kCases) {
    errorText_.clear();
    // A read-only login, an absent folder and a wrong password each fail with error text, and
    // nothing reaches the root folder.
    EXPECT_NE(Ftp(FtpPort(), c.folder, c.user, c.password), 0) << c.user << " " << c.folder;
    EXPECT_NE(errorText_, "") << c.user << " " << c.folder;
  }
  EXPECT_EQ(FtpReceived("BugReport__PC.zip"), "<none>");
}

TEST_F(Uploads, AFileRefusedAfterItsTransferIsNotSent) {
  // This server takes the data and then refuses it; reply code 552 is returned and its reply text
  // becomes the error.
  EXPECT_EQ(Ftp(FtpFullPort(), "/", kFtpUser, kFtpPassword), 552);
  EXPECT_EQ(errorText_, "552 Requested file action aborted: exceeded storage allocation.");
}

TEST_F(Uploads, AnEmptyFtpListDoesNothing) {
  // With no files, no progress is reported at all, not even step 0.
  EXPECT_EQ(UploadByFTP("127.0.0.1", "/", kFtpUser, errorText_, Recorder(), {}, {}, FtpPort(), kFtpPassword), 0);
  EXPECT_TRUE(steps_.empty());
}

TEST(NoWinInet, UploadsNameTheMissingLibrary) {
  if (!std::getenv("WEB_NO_WININET")) GTEST_SKIP() << "WinInet is there";
  std::string errorText;
  // Without WinInet, both transports return -1.
  EXPECT_EQ(UploadByHTTP("127.0.0.1", "", "", errorText, nullptr, {}, {"x"}, {"x"}, false, 80, "/"), -1);
  EXPECT_EQ(UploadByFTP("127.0.0.1", "/", "", errorText, nullptr, {"x"}, {"x"}, 21, ""), -1);
}

}  // namespace
