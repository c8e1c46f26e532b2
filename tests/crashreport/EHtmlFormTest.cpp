/*
 * Checks the helpers that read fields out of an HTML form page: entity decoding, attribute
 * parsing, input, text area and select values, text after a marker, and raising the count in a
 * summary. Each test is table driven: it feeds literal text and compares the returned string or
 * optional. An empty optional means the field or attribute was not found, which is distinct from
 * an empty value. The shared page kPage mixes quoting styles, letter case and markup that would
 * trip a naive scanner, and one test reads many different fields from it.
 */
#include <gtest/gtest.h>

#include "crash/report/transport/EHtmlForm.h"

namespace {

// Each entity is replaced once, from left to right, so "&amp;lt;" gives "&lt;" and not "<".
// Numeric entities are decimal only and must map to a byte of code page 1252. A code with no such
// byte, a zero, or one too large to hold gives "?". Hex forms, unknown names, upper-case names and
// forms without ";" stay as written.
TEST(EHtmlForm, EntitiesDecodedInOnePass) {
  const struct {
    const char* text;
    const char* decoded;
  } kCases[] = {
      {"a &amp; b", "a & b"},
      // What an entity yields is never read as the start of another.
      {"&amp;lt;", "&lt;"},
      {"&amp;#65;", "&#65;"},
      {"&quot;&apos;&lt;&gt;&nbsp;", "\"'<>\xA0"},
      {"&#65;&#233;", "A\xE9"},
      // Codes above 255 that code page 1252 holds, and one it does not.
      {"&#8364;&#8212;&#339;", "\x80\x97\x9C"},
      {"&#20013;", "?"},
      {"&#0;", "?"},
      {"&#99999999999999999999;", "?"},
      // Not entities: left as they are.
      {"&copy; &#; &#12 &#x41; & &AMP;", "&copy; &#; &#12 &#x41; & &AMP;"},
      {"line1\r\nline2&#10;", "line1\r\nline2\n"},
  };
  for (const auto& c : kCases) EXPECT_EQ(DecodeHTMLEntities(c.text), c.decoded) << c.text;
}

// Names match whole attribute names only, without regard to case, so "data-value" does not answer
// "value". Values may be double-quoted, single-quoted or bare, may have spaces around "=", and are
// entity-decoded. A name with no "=" gives an empty string, unlike an absent name, which gives an
// empty optional.
TEST(EHtmlForm, AttributesInEitherQuoteOrBare) {
  const struct {
    const char* attributes;
    const char* name;
    const char* value;  // nullptr: not found
  } kCases[] = {
      {R"(name="a" value="1")", "value", "1"},
      {R"(name='a' value='x"y')", "value", "x\"y"},
      {R"(NAME = "a"  VALUE  =  '2')", "value", "2"},
      {"name=a value=3 type=hidden", "value", "3"},
      {R"(value="a &amp; b" )", "value", "a & b"},
      {"selected name=x", "selected", ""},
      {R"(name="a" value=">" x=1)", "x", "1"},
      {R"(data-value="1")", "value", nullptr},
      {R"(name="a")", "value", nullptr},
  };
  for (const auto& c : kCases) {
    const std::optional<std::string> value = HTMLAttribute(c.attributes, c.name);
    if (c.value) {
      // ASSERT ends the test before *value is read from an empty optional.
      ASSERT_TRUE(value.has_value()) << c.attributes;
      EXPECT_EQ(*value, c.value) << c.attributes;
    } else {
      EXPECT_FALSE(value.has_value()) << c.attributes;
    }
  }
}

// A page as the trackers send them: ">" inside quoted attributes, entities, elements in upper
// case, a text area over several lines, an element whose name only starts like another's.
const char* const kPage =
    "<form action=\"x.php\"><INPUT TYPE=\"hidden\" NAME=\"m_id\" VALUE=\"17\">\r\n"
    "<input type='text' title='a > b' name='summary' value='[v1.0 - 3]: EFoo &quot;x&quot; (AB12)'>\r\n"
    "<input name=\"token_x\" value=\"no\"><input name=\"token\" value=\"T&amp;1\"/>\n"
    "<input name=\"empty\">\n"
    "<textarea name=\"description\" cols=\"80\" onclick=\"if (a > b) x();\">\r\n"
    "first line\r\n  second &lt;line&gt;\r\n\r\nlast</textarea>\n"
    "<textarea name=\"blank\"></textarea>\n"
    "<select name=\"handler_id\"><option value=\"0\"></option>"
    "<option value=\"5\">ana &amp; bia</option><OPTION VALUE=\"7\" SELECTED>carlos</OPTION></select>\n"
    "<select name=\"status\"><option value=\"10\">new</option><option value=\"80\" selected=\"selected\">"
    "resolved</option></select>\n"
    "<select name=\"category\"><option>General</option><option>  Crash </option></select>\n"
    "<select name=\"none\"></select><input name=\"none\" value=\"from input\">\n"
    "<select name=\"quoted\"><option value='a>b' selected>q</option></select>\n";

// Input names match case-sensitively ("M_ID" fails), while tag and attribute names do not
// ("INPUT", "VALUE"). "token_x" must not answer "token", and a ">" inside a quoted title must not
// end the tag.
TEST(EHtmlForm, FieldsReadFromThePage) {
  EXPECT_EQ(HTMLInputValue(kPage, "m_id"), "17");
  EXPECT_EQ(HTMLInputValue(kPage, "summary"), "[v1.0 - 3]: EFoo \"x\" (AB12)");
  EXPECT_EQ(HTMLInputValue(kPage, "token"), "T&1");
  EXPECT_EQ(HTMLInputValue(kPage, "empty"), "");
  EXPECT_FALSE(HTMLInputValue(kPage, "missing").has_value());
  EXPECT_FALSE(HTMLInputValue(kPage, "M_ID").has_value());

  // The line end right after the opening tag is dropped. Inner line ends, blank lines and leading
  // spaces stay, and entities are decoded. A name that belongs to an input is not read as a text
  // area.
  EXPECT_EQ(HTMLTextAreaText(kPage, "description"), "first line\r\n  second <line>\r\n\r\nlast");
  EXPECT_EQ(HTMLTextAreaText(kPage, "blank"), "");
  EXPECT_FALSE(HTMLTextAreaText(kPage, "summary").has_value());

  // The option marked selected wins, whether written bare, in upper case or as
  // selected="selected".
  EXPECT_EQ(HTMLSelectedOption(kPage, "handler_id"), "7");
  EXPECT_EQ(HTMLSelectedOption(kPage, "status"), "80");
  // None marked: the first option, as a browser sends it; no value: the option's text.
  EXPECT_EQ(HTMLSelectedOption(kPage, "category"), "General");
  // An empty select gives nothing, even though an input with the same name follows it.
  EXPECT_FALSE(HTMLSelectedOption(kPage, "none").has_value());
  EXPECT_EQ(HTMLSelectedOption(kPage, "quoted"), "a>b");

  // Option text is compared after decoding and trimming, as "  Crash " shows. When no text
  // matches, the select's chosen option ("7") is returned. A missing select gives nothing.
  EXPECT_EQ(HTMLOptionByText(kPage, "handler_id", "ana & bia"), "5");
  EXPECT_EQ(HTMLOptionByText(kPage, "category", "Crash"), "Crash");
  EXPECT_EQ(HTMLOptionByText(kPage, "handler_id", "nobody"), "7");
  EXPECT_FALSE(HTMLOptionByText(kPage, "missing", "x").has_value());
}

// An unclosed quote, mismatched quotes, a cut-off tag, a tag name run into its attribute, and an
// empty page all give an empty optional rather than a partial value.
TEST(EHtmlForm, BrokenPagesGiveNothing) {
  const char* const kPages[] = {
      "<input name=\"a\" value=\"1", "<input name=\"a\" value='1\">", "<input", "<inputname=\"a\" value=\"1\">", "",
  };
  for (const char* page : kPages) EXPECT_FALSE(HTMLInputValue(page, "a").has_value()) << page;
  // A text area with no closing tag is read to the end of the page.
  EXPECT_EQ(HTMLTextAreaText("<textarea name=a>\nopen to the end", "a"), "open to the end");
}

// The n-th occurrence of the marker is found, counting from 1 and ignoring case. The returned text
// runs up to the character that ends the token, keeping its case: '"' ends "0042", "'" ends "77",
// "&" ends "AbC9" and "<" ends "12". An n of 0, an n past the last occurrence, or an absent marker
// gives an empty string.
TEST(EHtmlForm, TextAfterMarker) {
  const char* const kList =
      "<a href=\"bug_update_page.php?bug_id=0042\">x</a> <A HREF='BUG_UPDATE_PAGE.PHP?BUG_ID=77'>"
      "sActionToken=AbC9&x default.asp?pgx=EV&amp;ixBug=12<";
  const struct {
    const char* marker;
    int n;
    const char* text;
  } kCases[] = {
      {"bug_update_page.php?bug_id=", 1, "0042"},
      {"bug_update_page.php?bug_id=", 2, "77"},
      {"bug_update_page.php?bug_id=", 3, ""},
      {"bug_update_page.php?bug_id=", 0, ""},
      // The text keeps its case: a token is compared as sent.
      {"sactiontoken=", 1, "AbC9"},
      {"ixBug=", 1, "12"},
      {"not there", 1, ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(FindTextAfter(kList, c.marker, c.n), c.text) << c.marker << " " << c.n;
}

// The summary needs a " - " followed by digits running straight to "]". That number is raised by
// one and its leading zeros are dropped, so "0041" becomes 42. A count already at 9999, or too
// long to hold, is left alone and reported AtLimit. A space before "]", no digits, no brackets or
// an empty summary gives NoCount and leaves the text unchanged.
TEST(EHtmlForm, SummaryCountRaisedBelowTheLimit) {
  const struct {
    const char* summary;
    TSummaryCount result;
    const char* after;
  } kCases[] = {
      {"[v1.0 - 3]: EFoo (AB12)", TSummaryCount::Raised, "[v1.0 - 4]: EFoo (AB12)"},
      {"[v1.0 - 9]: EFoo (AB12)", TSummaryCount::Raised, "[v1.0 - 10]: EFoo (AB12)"},
      {"[v1.0 - 0041]: x", TSummaryCount::Raised, "[v1.0 - 42]: x"},
      {"[v1.0 - 9998]: x", TSummaryCount::Raised, "[v1.0 - 9999]: x"},
      {"[v1.0 - 9999]: x", TSummaryCount::AtLimit, "[v1.0 - 9999]: x"},
      {"[v1.0 - 123456789012345678901234]: x", TSummaryCount::AtLimit, "[v1.0 - 123456789012345678901234]: x"},
      // A " - " without a number up to "]" is passed over for the next one.
      {"[a - b - 5]: x", TSummaryCount::Raised, "[a - b - 6]: x"},
      {"[v1.0 - 5 ]: x", TSummaryCount::NoCount, "[v1.0 - 5 ]: x"},
      {"[v1.0 - ]: x", TSummaryCount::NoCount, "[v1.0 - ]: x"},
      {"plain title - 3", TSummaryCount::NoCount, "plain title - 3"},
      {"", TSummaryCount::NoCount, ""},
  };
  for (const auto& c : kCases) {
    // BumpSummaryCount edits its argument in place, so each case works on a copy.
    std::string summary = c.summary;
    EXPECT_EQ(BumpSummaryCount(summary), c.result) << c.summary;
    EXPECT_EQ(summary, c.after) << c.summary;
  }
}

}  // namespace
