#pragma once
// What a web-server program's error page shares with the routines that stand in for the
// system's output calls: the server's extension control block of the running request, and the
// mark that the facility itself is writing its error page (which must not be taken for the
// program's own last page).
#include <atomic>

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
