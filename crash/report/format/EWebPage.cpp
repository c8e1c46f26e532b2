/*
 * Builds an HTML error page by putting text into a layout at each placeholder, adding a title when
 * the layout has none and ending the page with an identifier comment. BuildWebErrorPage supplies
 * the options' layout and a random identifier, and makes sure the Ok button is present.
 * WebPageHead gives the response head for a page of a known length.
 */
#include "crash/report/format/EWebPage.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <random>

#include "crash/capture/base/EOptionsStream.h"
#include "crash/capture/base/ETextFormat.h"

const char* const kWebOkButton =
    "<br><input type=button value=\"Ok\" OnClick=\"history.go(-1)\" "
    "style=\"width:75;height:25;z-index:100;font-style:normal;font-size:10pt;text-decoration:none;\">";

namespace {

std::string Lower(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool IsBlank(const std::string& text) { return CollapseControlChars(text).find_first_not_of(' ') == std::string::npos; }

// Every placeholder, whatever its case, replaced by text; text itself is never searched again.
std::string ReplacePlaceholders(const std::string& layout, const std::string& text) {
  // Positions found in the lowered copy are used on layout itself; this works because Lower
  // changes each byte in place and keeps the length.
  const std::string lower = Lower(layout), tag = Lower(kHtmlTagPlaceholder);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = lower.find(tag, from)) != std::string::npos; from = at + tag.size())
    out.append(layout, from, at - from).append(text);
  return out.append(layout, from, std::string::npos);
}

}  // namespace

THTMLPage BuildHTMLPage(const std::string& layout, const std::string& defaultLayout, const std::string& titleText,
                        const std::string& text, std::uint32_t id) {
  std::string page = IsBlank(layout) ? defaultLayout : layout;
  const std::string lower = Lower(page);
  const std::size_t title = lower.find("<title>"), titleEnd = lower.find("</title>");
  // A title is added when "<title>" is missing or a "</title>" comes before it; a layout with
  // "<title>" but no "</title>" gets none.
  if (title == std::string::npos || (titleEnd != std::string::npos && titleEnd < title))
    page = "<title>" + titleText + "</title>" + page;
  char comment[40];
  // The 32 bits always give eight hexadecimal digits, so the comment fits the buffer.
  std::snprintf(comment, sizeof comment, "<!-- DazideRud ID: %08X -->", static_cast<unsigned>(id));
  THTMLPage result;
  result.IdComment = comment;
  result.Text = ReplacePlaceholders(page, text) + result.IdComment;
  return result;
}

THTMLPage BuildReportHTML(const std::string& layout, const std::string& defaultLayout, const std::string& titleText,
                          const std::string& text, bool withOkButton, std::uint32_t id) {
  return BuildHTMLPage(layout, defaultLayout, titleText, EscapeHTML(text) + (withOkButton ? kWebOkButton : ""), id);
}

THTMLPage BuildWebErrorPage(const TVidedoOptionsData& options, const std::string& intro, const std::string& text) {
  // Built once, so the default layout is at hand when the options' layout is blank.
  static const TVidedoOptionsData defaults;
  std::random_device random;
  THTMLPage page = BuildReportHTML(options.HtmlTemplate, defaults.HtmlTemplate, options.CustomizedTexts[3],
                                   intro + text, true, static_cast<std::uint32_t>(random()));
  // A layout without the placeholder still lets the reader go back.
  if (!HasOkButton(page.Text)) page.Text += kWebOkButton;
  return page;
}

bool HasOkButton(const std::string& page) { return Lower(page).find(Lower(kWebOkButton)) != std::string::npos; }

std::string WebPageHead(bool cgiStatus, std::size_t pageLength) {
  std::string head = cgiStatus ? std::string("Status: ") + kWebPageStatusText + "\r\n" : "";
  head += "Content-Type: text/html; charset=windows-1252\r\n";
  // For length 1234 and cgiStatus true, the head reads "Status: 500 Error", the content type,
  // "Content-Length: 1234", "Content:" and an empty line, each ended by CR LF.
  head += "Content-Length: " + std::to_string(pageLength) + "\r\nContent:\r\n\r\n";
  return head;
}
