#pragma once
// The program's side of the zip component's host: the application object's window, message
// pumping, title, wait cursor and reading order. One step of the start-up order, after the GUI
// layer: it hands itself to the component while it lives.
#include <memory>
#include <string>
#include <vector>

#include "zip/ZKHost.h"

class TBusyCursor;

class TZipHost final : public TZKHost {
public:
  TZipHost();
  ~TZipHost() override;
  TZipHost(const TZipHost&) = delete;
  TZipHost& operator=(const TZipHost&) = delete;

  HWND__* Handle() const override;
  void ProcessMessages() override;
  std::wstring Title() const override;
  void BeginBusy() override;
  void EndBusy() override;
  bool RightToLeft() const override;

private:
  std::vector<std::unique_ptr<TBusyCursor>> busy_;
};
