/*
 * Tests the link between a keeper and a trace window. A window of class TSnifferForm answers
 * message 48962 with a chosen reply and records the WM_COPYDATA texts that operations send it.
 * With the engine maker cleared, Add fails at once, so each test sees only the start, trace and
 * failure lines the keeper sends.
 */
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <vector>

#include "zip/ZipKeeper.h"

namespace {

// A stand-in for the trace viewer: answers the hello with a reply and records what it is sent.
struct Sniffer {
  static inline LRESULT helloReply = 0;
  static inline LRESULT copyReply = 1;
  static inline std::vector<std::pair<WPARAM, std::string>> received;
  static inline std::vector<LPARAM> modes;

  static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == 48962) {
      // Records lParam as the mode the keeper asked for. In these tests that is 1 with verbose
      // output and 2 with trace.
      modes.push_back(lParam);
      return helloReply;
    }
    if (message == WM_COPYDATA) {
      const auto* data = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
      // wParam is recorded as the trace id, and the last byte of the data is left out of the
      // recorded text.
      received.emplace_back(wParam, std::string(static_cast<const char*>(data->lpData), data->cbData - 1));
      return copyReply;
    }
    return DefWindowProcW(window, message, wParam, lParam);
  }
};

class TraceWindow : public ::testing::Test {
protected:
  void SetUp() override {
    WNDCLASSW cls{};
    cls.lpfnWndProc = Sniffer::Proc;
    cls.hInstance = GetModuleHandleW(nullptr);
    cls.lpszClassName = L"TSnifferForm";
    RegisterClassW(&cls);
    window = CreateWindowW(L"TSnifferForm", L"ZipKeeper Sniffer", 0, 0, 0, 10, 10, nullptr, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
    Sniffer::received.clear();
    Sniffer::modes.clear();
    Sniffer::copyReply = 1;
    // MakeOprWorker is static, so it is saved here and put back in TearDown for the tests that
    // follow.
    savedOpr = TCustomZipKeeper::MakeOprWorker;
    TCustomZipKeeper::MakeOprWorker = nullptr;  // the operation fails at once: no engine
    zip.Name = L"ZipKeeper1";
    zip.OwnerName = L"Form1";
    zip.SetUnattended(true);
  }
  void TearDown() override {
    DestroyWindow(window);
    TCustomZipKeeper::MakeOprWorker = savedOpr;
  }

  TZKOprMaker savedOpr;
  HWND window = nullptr;
  TZipKeeper zip;
};

TEST_F(TraceWindow, TheViewerSwitchesTraceOnAndReceivesUTF8) {
  Sniffer::helloReply = 0x06000007;  // trace on, trace id 7
  zip.SetVerbose(true);
  zip.Add();
  // Verbose output alone asks for mode 1, yet the reply turns trace on, so trace lines arrive too.
  ASSERT_EQ(Sniffer::modes, std::vector<LPARAM>{1});
  ASSERT_GE(Sniffer::received.size(), 3u);
  // Every text carries the id 7 taken from the reply.
  for (const auto& r : Sniffer::received) EXPECT_EQ(r.first, 7u);
  EXPECT_EQ(Sniffer::received[0].second.rfind("Starting ", 0), 0u);
  EXPECT_NE(Sniffer::received[0].second.find(":Form1.<"), std::string::npos);
  EXPECT_NE(Sniffer::received[0].second.find(">(ZipKeeper1)"), std::string::npos);
  EXPECT_EQ(Sniffer::received[1].second, "Trace: done = 0") << "trace was switched on by the viewer";
  EXPECT_EQ(Sniffer::received[2].second, "Failed to load ZipEng190.dll");
}

TEST_F(TraceWindow, AZeroReplyClosesTheLink) {
  Sniffer::helloReply = 0x06000007;
  Sniffer::copyReply = 0;
  zip.Add();
  // Only the first text is sent, because its zero reply ends the link.
  EXPECT_EQ(Sniffer::received.size(), 1u);
}

TEST_F(TraceWindow, ARepliedValueOutOfRangeMeansNoViewer) {
  // Replies like this one and -1 leave the keeper without a viewer, so nothing is sent even with
  // trace on.
  Sniffer::helloReply = 0x08000000;
  zip.Add();
  EXPECT_TRUE(Sniffer::received.empty());
  zip.SetTrace(true);
  Sniffer::helloReply = -1;
  zip.Add();
  EXPECT_TRUE(Sniffer::received.empty());
  EXPECT_EQ(Sniffer::modes.back(), 2);
}

}  // namespace
