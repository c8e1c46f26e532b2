/*
 * Tests how the crash page reaches a web client through an ISAPI extension. The fixture loads the
 * ISAPI_MODULE library and fills an EXTENSION_CONTROL_BLOCK whose server callbacks record into the
 * global gLog. WriteWebErrorPage must send a 500 header through ServerSupportFunction and the page
 * through WriteClient while WebPageSending is set, then clear the flag. With ServerECB null it
 * reports the missing block through the callback instead. TearDown resets ServerECB so each test
 * starts without a control block.
 */
#include <gtest/gtest.h>
#include <httpext.h>

#include <string>
#include <vector>

#include "crash/capture/system/EWebState.h"
#include "crash/report/display/EWebChannels.h"
#include "crash/report/format/EWebPage.h"

namespace {

// What the fake server heard from the extension.
struct TServerLog {
  DWORD request = 0;
  std::string status, head, body;
  bool markWhileWriting = false;
};
TServerLog gLog;

BOOL WINAPI FakeSupport(HCONN, DWORD request, LPVOID buffer, LPDWORD, LPDWORD dataType) {
  gLog.request = request;
  // For HSE_REQ_SEND_RESPONSE_HEADER the status arrives in buffer and the header text in the
  // dataType argument, hence the casts.
  gLog.status = static_cast<const char*>(buffer);
  gLog.head = reinterpret_cast<const char*>(dataType);
  return TRUE;
}

BOOL WINAPI FakeWriteClient(HCONN, LPVOID buffer, LPDWORD bytes, DWORD) {
  // Appends, so several writes join into one body; the flag is the one seen at the latest write.
  gLog.body.append(static_cast<const char*>(buffer), *bytes);
  gLog.markWhileWriting = WebPageSending;
  return TRUE;
}

class EWebChannels : public ::testing::Test {
protected:
  void SetUp() override {
    module_ = LoadLibraryA(ISAPI_MODULE);
    ASSERT_NE(module_, nullptr);
    // gLog is global, so it is cleared before each test.
    gLog = {};
    ecb_.cbSize = sizeof ecb_;
    ecb_.ServerSupportFunction = FakeSupport;
    ecb_.WriteClient = FakeWriteClient;
  }
  void TearDown() override {
    ServerECB = nullptr;
    FreeLibrary(module_);
  }
  HMODULE module_ = nullptr;
  EXTENSION_CONTROL_BLOCK ecb_{};
};

TEST_F(EWebChannels, KindsOfProgram) {
  EXPECT_TRUE(IsISAPIApplication(module_));
  EXPECT_TRUE(IsWebApplication(module_));
  // The test program itself is a console program with no request: neither web nor windowed.
  EXPECT_FALSE(IsISAPIApplication(GetModuleHandleA(nullptr)));
  EXPECT_TRUE(IsConsoleApplication());
  EXPECT_FALSE(IsCGIApplication());
  EXPECT_FALSE(IsGUIApplication(GetModuleHandleA(nullptr)));
  // A console program that is no web application has no channel: nothing is written and the result
  // is false.
  EXPECT_FALSE(WriteWebErrorPage("<p>x</p>", GetModuleHandleA(nullptr), [](const std::string&) {}));
}

TEST_F(EWebChannels, ISAPIPageGoesThroughTheServerWithTheMarkSet) {
  ServerECB = &ecb_;
  std::vector<std::string> reported;
  const std::string page = "<p>falhou</p>";
  EXPECT_TRUE(WriteWebErrorPage(page, module_, [&](const std::string& t) { reported.push_back(t); }));
  EXPECT_TRUE(reported.empty());
  EXPECT_EQ(ecb_.dwHttpStatusCode, 500u);
  EXPECT_EQ(gLog.request, static_cast<DWORD>(HSE_REQ_SEND_RESPONSE_HEADER));
  EXPECT_EQ(gLog.status, "500 Error");
  // The head is exactly what WebPageHead gives for this page's length.
  EXPECT_EQ(gLog.head, WebPageHead(false, page.size()));
  EXPECT_EQ(gLog.body, page);
  EXPECT_TRUE(gLog.markWhileWriting);
  EXPECT_FALSE(WebPageSending);
}

TEST_F(EWebChannels, ISAPIWithoutControlBlockIsReported) {
  std::vector<std::string> reported;
  EXPECT_FALSE(WriteWebErrorPage("<p>x</p>", module_, [&](const std::string& t) { reported.push_back(t); }));
  EXPECT_EQ(reported, std::vector<std::string>{"ISAPI: ServerECB = nil"});
  EXPECT_TRUE(gLog.body.empty());
}

}  // namespace
