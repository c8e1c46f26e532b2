/*
 * Implements the host interface over the global Application object, forwarding each call to it or
 * giving an empty value when there is none; the object hands itself to SetZKHost while it lives.
 */
#include "app/ZipHost.h"

#include "rtl/CodePages.h"
#include "ui/Application.h"

TZipHost::TZipHost() { SetZKHost(this); }

TZipHost::~TZipHost() {
  SetZKHost(nullptr);
  busy_.clear();
}

HWND__* TZipHost::Handle() const { return Application ? Application->Handle() : nullptr; }

void TZipHost::ProcessMessages() {
  if (Application) Application->ProcessMessages();
}

std::wstring TZipHost::Title() const { return Application ? AnsiToWide(Application->Title()) : std::wstring(); }

// Busy calls nest: each BeginBusy pushes one cursor and EndBusy pops the latest, and an unmatched
// EndBusy does nothing.
void TZipHost::BeginBusy() { busy_.push_back(std::make_unique<TBusyCursor>()); }

void TZipHost::EndBusy() {
  if (!busy_.empty()) busy_.pop_back();
}

bool TZipHost::RightToLeft() const { return Application && Application->RightToLeft(); }
