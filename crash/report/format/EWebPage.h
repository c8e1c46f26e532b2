#pragma once
// The HTML error page a web-server program answers a failed request with, and the response head
// that goes before it. Pure text work: the host configuration builds it too.
#include <cstddef>
#include <cstdint>
#include <string>

struct TVidedoOptionsData;

// The placeholder a page layout holds where the report goes.
constexpr const char* kHtmlTagPlaceholder = "<%HTML_TAG%>";
// The button that sends the reader back to the page that failed.
extern const char* const kWebOkButton;

struct THTMLPage {
  std::string Text;
  // "<!-- DazideRud ID: 0123ABCD -->", the comment that ends the page.
  std::string IdComment;
};

// The layout with every placeholder (in any case) replaced by text, a title of titleText in
// front when the layout has none, and the identifier comment (eight hexadecimal digits of id)
// at the end. A layout blank after control characters are made blanks falls back to
// defaultLayout.
THTMLPage BuildHTMLPage(const std::string& layout, const std::string& defaultLayout, const std::string& titleText,
                        const std::string& text, std::uint32_t id);
// The text HTML-escaped, with the Ok button after it when asked, as a page.
THTMLPage BuildReportHTML(const std::string& layout, const std::string& defaultLayout, const std::string& titleText,
                          const std::string& text, bool withOkButton, std::uint32_t id);
// The page of text (the whole report, or the failure's message) for the options' layout: the
// customised title, the text escaped after intro, the Ok button, a random identifier.
THTMLPage BuildWebErrorPage(const TVidedoOptionsData& options, const std::string& intro, const std::string& text);
// True when the page holds the Ok button (compared without case).
bool HasOkButton(const std::string& page);

// The head of the response: a CGI status line for CGI and Win-CGI, the content type with its
// code page, the length of the page, an empty "Content:" field and the blank line that ends it. The status is a server
// error, so no cache keeps the page as the answer to the request.
std::string WebPageHead(bool cgiStatus, std::size_t pageLength);
// The status an error page goes out with.
constexpr int kWebPageStatus = 500;
constexpr const char* kWebPageStatusText = "500 Error";
