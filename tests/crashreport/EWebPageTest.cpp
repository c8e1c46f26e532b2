/*
 * Checks how crash pages are built: BuildHTMLPage fills every placeholder of a layout with the
 * text, puts a title in front unless the layout has its own, and appends an identifier comment.
 * BuildReportHTML escapes the report text first and can add the OK button. BuildWebErrorPage takes
 * its title from option text 3 and keeps the button in any template. WebPageHead writes the header
 * block that goes before the page.
 */
#include <gtest/gtest.h>

#include "crash/capture/base/EOptionsStream.h"
#include "crash/report/format/EWebPage.h"

namespace {
const std::string kDefault = "<html><body><%HTML_TAG%></body></html>";
// The identifier 0xC0FFEE passed to BuildHTMLPage, written as eight uppercase hex digits.
const std::string kId = "<!-- DazideRud ID: 00C0FFEE -->";

// The placeholder matches in any letter case, and a blank or empty layout falls back to kDefault.
// A layout with a complete title element gets no second title.
TEST(EWebPage, LayoutTitleAndPlaceholders) {
  const struct {
    const char* layout;
    const char* page;
  } kCases[] = {
      {"<p><%HTML_TAG%></p>", "<title>Erro</title><p>TEXT</p>"},
      // Blank after control characters are made blanks: the default layout.
      {" \r\n\t ", "<title>Erro</title><html><body>TEXT</body></html>"},
      {"", "<title>Erro</title><html><body>TEXT</body></html>"},
      {"<p><%html_tag%> and <%Html_Tag%></p>", "<title>Erro</title><p>TEXT and TEXT</p>"},
      {"<head><TITLE>Own</TITLE></head><%HTML_TAG%>", "<head><TITLE>Own</TITLE></head>TEXT"},
      // A closing tag before the opening one is no title.
      {"</title><title><%HTML_TAG%>", "<title>Erro</title></title><title>TEXT"},
      {"<p>no placeholder</p>", "<title>Erro</title><p>no placeholder</p>"},
  };
  for (const auto& c : kCases) {
    const THTMLPage page = BuildHTMLPage(c.layout, kDefault, "Erro", "TEXT", 0xC0FFEE);
    // The identifier comment always comes last, after the filled layout.
    EXPECT_EQ(page.Text, std::string(c.page) + kId) << c.layout;
    EXPECT_EQ(page.IdComment, kId);
  }
}

TEST(EWebPage, ReportTextIsEscapedAndNeverExpandedAgain) {
  // The placeholder inside the text comes out escaped and stays in place, because replacement runs
  // only once. Each CRLF becomes "<br>" followed by the CRLF.
  const THTMLPage page = BuildReportHTML("<%HTML_TAG%>", kDefault, "T", "a <%HTML_TAG%> & \"b\"\r\nc", false, 1);
  EXPECT_EQ(page.Text,
            "<title>T</title>a &lt;%HTML_TAG%&gt; &amp; &quot;b&quot;<br>\r\nc"
            "<!-- DazideRud ID: 00000001 -->");
  const THTMLPage withOk = BuildReportHTML("<%HTML_TAG%>", kDefault, "T", "x", true, 1);
  EXPECT_EQ(withOk.Text, std::string("<title>T</title>x") + kWebOkButton + "<!-- DazideRud ID: 00000001 -->");
}

TEST(EWebPage, ErrorPageAlwaysLetsTheReaderGoBack) {
  TVidedoOptionsData options;
  options.CustomizedTexts[3] = "Ocorreu um erro";
  // The intro's line breaks and the escaped message follow each other with nothing between them.
  const THTMLPage page = BuildWebErrorPage(options, "Intro\r\n\r\n", "Falha <grave>");
  EXPECT_NE(page.Text.find("<title>Ocorreu um erro</title>"), std::string::npos);
  EXPECT_NE(page.Text.find("Intro<br>\r\n<br>\r\nFalha &lt;grave&gt;"), std::string::npos);
  EXPECT_TRUE(HasOkButton(page.Text));
  // Even with no placeholder in the template, the page still carries the button.
  options.HtmlTemplate = "<p>no place for the report</p>";
  EXPECT_TRUE(HasOkButton(BuildWebErrorPage(options, "", "x").Text));
  // Identifiers differ from page to page.
  EXPECT_NE(BuildWebErrorPage(options, "", "x").IdComment, BuildWebErrorPage(options, "", "x").IdComment);
}

TEST(EWebPage, OkButtonFoundWithoutCase) {
  std::string upper = kWebOkButton;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_TRUE(HasOkButton("<p>" + upper + "</p>"));
  // An input element that is not kWebOkButton does not count as the button.
  EXPECT_FALSE(HasOkButton("<input type=button value=\"Ok\">"));
}

TEST(EWebPage, HeadOfTheResponse) {
  // Passing true puts the "Status: 500" line first; the length is written just as it is given.
  EXPECT_EQ(WebPageHead(true, 42),
            "Status: 500 Error\r\nContent-Type: text/html; charset=windows-1252\r\nContent-Length: 42\r\n"
            "Content:\r\n\r\n");
  EXPECT_EQ(WebPageHead(false, 0),
            "Content-Type: text/html; charset=windows-1252\r\nContent-Length: 0\r\nContent:\r\n\r\n");
}
}  // namespace
