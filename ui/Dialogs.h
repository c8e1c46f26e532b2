#pragma once
// Message boxes, the file-open dialog and the folder browser. Each is modal over the main
// form; when it closes the form becomes active again and runs its OnActivate.
#include <string>

#include "ui/Component.h"

// Information box; an empty caption means the application's title.
void ShowMessage(const std::string& text, const std::string& caption = "");
// Error box.
void ShowError(const std::string& text, const std::string& caption = "");
// Yes/No question; true when the user answers Yes.
bool ConfirmYesNo(const std::string& text, const std::string& caption = "");

// The folder browser: caption above the tree, the tree rooted at root ("" for the desktop),
// opened at directory. On OK directory receives the chosen folder (no final backslash).
bool SelectDirectory(const std::string& caption, const std::string& root, std::string& directory);

class TOpenDialog : public TComponent {
public:
  explicit TOpenDialog(TComponent* owner) : TComponent(owner) {}

  // "Description|*.ext|Other|*.a;*.b"; empty shows every file.
  const std::string& Filter() const { return filter_; }
  void SetFilter(const std::string& filter) { filter_ = filter; }
  const std::string& FileName() const { return fileName_; }
  void SetFileName(const std::string& fileName) { fileName_ = fileName; }
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& title) { title_ = title; }

  // True when the user chose a file (then in FileName).
  bool Execute();

  bool ReadProperty(const TFormProperty& property) override;

private:
  std::string filter_;
  std::string fileName_;
  std::string title_;
};
