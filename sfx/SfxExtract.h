#pragma once
// Extraction of the archive that follows the self-extractor's program, into one folder.
// Nothing is written outside that folder: entries whose names carry a drive, start at a root or
// climb out with ".." are skipped and counted as failed.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sfx {

struct TSfxJob {
  std::wstring Archive;         // the program, with its archive behind it or its set's directory
  std::wstring Target;          // the folder to extract into; made when missing
  std::uint16_t Overwrite = 1;  // kOvrAlways, kOvrNever or kOvrConfirm
  bool EmptyDirs = false;       // folder entries are made even when no file goes into them
  // Plain functions: each kind of std::function costs the stub code of its own.
  // When set, nothing is extracted: each entry's name is told, in the archive's order.
  void (*List)(const std::wstring& name) = nullptr;
  // Whether to extract the entry at that place in the archive; every entry when null.
  bool (*Chosen)(int index) = nullptr;
  // Existing file: 0 replace, 1 keep, 2 stop the extraction.
  std::function<int(const std::wstring& path)> AskOverwrite;
  // The password of an encrypted entry; empty when there is none to give.
  std::function<std::wstring(const std::wstring& name)> AskPassword;
  // A disk of a spanned set is not in its drive: volume (1-based) of total; false gives up.
  std::function<bool(int volume, int total)> AskDisk;
  // Before each entry and between blocks; false stops the extraction.
  std::function<bool(int index, int count, const std::wstring& name)> Progress;
};

struct TSfxResult {
  int Extracted = 0;
  int Kept = 0;                      // existing files left alone
  std::vector<std::wstring> Failed;  // "name: reason"
  bool Stopped = false;
  bool NoArchive = false;  // nothing readable follows the program
};

TSfxResult Extract(const TSfxJob& job);

}  // namespace sfx
