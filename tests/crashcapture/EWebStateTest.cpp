#include "crash/capture/system/EWebState.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/crashcapture/CodecVectors.h"

using namespace codec_vectors;

namespace {

std::string AsText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

}  // namespace

TEST(EWebState, WhatTheProgramWroteBecomesTheLastPage) {
  const std::string page = AsText(File("page.html"));
  const std::string packed = AsText(File("page.gz"));
  const std::string cut = AsText(File("page_truncated.gz"));
  ASSERT_FALSE(page.empty());
  ASSERT_FALSE(packed.empty());
  const std::string withZero("<p>um</p>\0<p>dois</p>", 21);
  static const struct {
    const std::string* written;
    bool untilZero;
    std::string expected;
  } kCases[] = {
      {&page, false, page},
      // The write-client buffer is a zero-terminated text; standard output takes every byte.
      {&withZero, true, "<p>um</p>"},
      {&withZero, false, withZero},
      // A compressed body (its gzip header naming a file) is kept as the page it stands for.
      {&packed, false, page},
      {&packed, true, page},
      // One cut short is no page that inflates: what was written is kept.
      {&cut, false, cut},
  };
  for (const auto& c : kCases) {
    ClearLastHTMLPage();
    CaptureLastHTMLPage(c.written->data(), c.written->size(), c.untilZero);
    EXPECT_EQ(LastHTMLPage(), c.expected) << c.written->substr(0, 20) << " untilZero " << c.untilZero;
  }
  ClearLastHTMLPage();
}

TEST(EWebState, TheFacilitysOwnErrorPageIsNotTakenForTheProgramsPage) {
  CaptureLastHTMLPage("<p>pedidos</p>", 14, false);
  {
    const TWebPageSendingMark mark;
    CaptureLastHTMLPage("<p>erro</p>", 11, false);
  }
  EXPECT_EQ(LastHTMLPage(), "<p>pedidos</p>");
  CaptureLastHTMLPage("<p>depois</p>", 13, false);
  EXPECT_EQ(LastHTMLPage(), "<p>depois</p>");
  ClearLastHTMLPage();
}
