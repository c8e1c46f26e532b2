/*
 * Creates an empty folder under the temporary folder for each instance and deletes it, with all of
 * its contents, when the instance is destroyed. Path and operator/ build file names inside it, and
 * WriteText and ReadText write or read a whole file in a single call.
 */
#pragma once
// A fresh folder under the temporary folder for one test, removed with everything in it.
#include <windows.h>

#include <string>

#include "rtl/FileSearch.h"
#include "rtl/Files.h"

class TTempFolder {
public:
  TTempFolder() {
    static int serial = 0;
    // The process id together with a counter that rises on every construction keeps the folder
    // names apart, both within one run and between processes running at the same time.
    path_ = GetTempFolder() + "rtl_test_" + std::to_string(GetCurrentProcessId()) + "_" +
            std::to_string(++serial) + "\\";
    ForceDirectories(path_);
  }
  ~TTempFolder() { RemoveTree(path_); }
  TTempFolder(const TTempFolder&) = delete;
  TTempFolder& operator=(const TTempFolder&) = delete;

  // Folder path with its trailing "\".
  const std::string& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + name; }

  // CREATE_ALWAYS replaces any existing file, and share mode 0 keeps other handles out while the
  // file is written.
  static void WriteText(const std::string& fileName, const std::string& text) {
    HANDLE h = CreateFileA(fileName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD done = 0;
    WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &done, nullptr);
    CloseHandle(h);
  }
  static std::string ReadText(const std::string& fileName) {
    HANDLE h = CreateFileA(fileName.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    std::string text;
    char buffer[4096];
    DWORD done = 0;
    while (ReadFile(h, buffer, sizeof buffer, &done, nullptr) && done > 0) text.append(buffer, done);
    CloseHandle(h);
    return text;
  }

private:
  // Depth first: the folder must end in "\"; each entry has its attributes reset so that read-only
  // entries can be removed, subfolders are emptied by recursion, and the folder itself is removed
  // last.
  static void RemoveTree(const std::string& folder) {
    TSearchRec rec;
    if (FindFirst(folder + "*.*", faAnyFile, rec) == 0) {
      do {
        if (rec.Name == "." || rec.Name == "..") continue;
        const std::string full = folder + rec.Name;
        SetFileAttributesA(full.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (rec.Attr & faDirectory)
          RemoveTree(full + "\\");
        else
          DeleteFile(full);
      } while (FindNext(rec) == 0);
    }
    // FindClose is called whether or not FindFirst found anything.
    FindClose(rec);
    RemoveDir(folder);
  }
  std::string path_;
};
