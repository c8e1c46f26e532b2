#pragma once
// What the component asks of the program that hosts it, so that it needs no GUI layer: the
// program hands it one host at start-up and takes it back at shut-down. Without a host the
// component works unattached: no owner window, no message pumping, the program's file name as
// the title, no wait cursor.
#include <string>

struct HWND__;

class TZKHost {
public:
  virtual ~TZKHost() = default;
  // The application's window: owner of the component's dialogs and of the engine's.
  virtual HWND__* Handle() const = 0;
  // Handles the program's pending messages during a long operation on the main thread.
  virtual void ProcessMessages() = 0;
  // The program's title for dialog captions; empty when it has none.
  virtual std::wstring Title() const = 0;
  // The wait cursor shows from BeginBusy to its EndBusy; calls nest.
  virtual void BeginBusy() = 0;
  virtual void EndBusy() = 0;
  // The application's reading order: true when it reads right to left, and the component's
  // dialogs mirror their text and icon.
  virtual bool RightToLeft() const { return false; }
};

// The host of the component, or null; set and cleared on the main thread.
TZKHost* ZKHost();
void SetZKHost(TZKHost* host);
