#pragma once
// What a web-server program's error page shares with the routines that stand in for the
// system's output calls: the server's extension control block of the running request, the mark
// that the facility itself is writing its error page (which must not be taken for the program's
// own last page), and that last page: what the program last wrote to its client, sent with the
// report as "LastHTMLPage.html".
#include <atomic>
#include <cstddef>
#include <string>

struct _EXTENSION_CONTROL_BLOCK;

inline std::atomic<_EXTENSION_CONTROL_BLOCK*> ServerECB{nullptr};
inline std::atomic<bool> WebPageSending{false};

// Sets the mark for as long as it lives.
class TWebPageSendingMark {
public:
  TWebPageSendingMark() { WebPageSending = true; }
  ~TWebPageSendingMark() { WebPageSending = false; }
  TWebPageSendingMark(const TWebPageSendingMark&) = delete;
  TWebPageSendingMark& operator=(const TWebPageSendingMark&) = delete;
};

// Takes size bytes the program wrote to its client as its last page, unless the facility is
// writing its own error page. A gzip-compressed body is kept as the text it stands for; one that
// does not inflate is kept as written. With untilZero the text ends at the first zero byte.
void CaptureLastHTMLPage(const void* data, std::size_t size, bool untilZero);
// The page captured last ("" when none); any thread.
std::string LastHTMLPage();
void ClearLastHTMLPage();
