#pragma once
// Plays the component's side of the engine's callbacks, with answers a test sets and a record
// of what the engine asked and reported.
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "tests/support/Files.h"
#include "zipengine/shared/ZKEngineAbi.h"

using testsupport::Exists;
using testsupport::ReadWhole;
using testsupport::WriteWhole;

struct EngineLib {
  HMODULE Module = nullptr;
  std::int32_t(ZK_STDCALL* Exec)(zkabi::TZKExecRecord*) = nullptr;
  std::int32_t(ZK_STDCALL* Abort)(std::uint32_t) = nullptr;
  static EngineLib& Get();
};

struct MemStream {
  std::string Data;
  std::size_t Pos = 0;
};

struct Skip {
  std::wstring Name;
  std::int32_t Type;
  std::int32_t Code;
};

struct FakeCaller {
  // Answers to string requests.
  std::wstring Archive, Root, BaseDir, Password, TempDir;
  std::vector<std::wstring> Include, Exclude;
  std::wstring Suffixes = L".zip:.jpg:";
  // Answers to questions.
  std::vector<std::string> PasswordAnswers;  // action 10, in turn; none left gives "cancel"
  bool OverwriteAnswer = false;              // action 12
  bool KeepAfterCRC = true;                  // action 11
  bool AbortOnSkip = false;                  // action 13
  int CancelAfterProgress = -1;              // reply -2 at that progress report (counted from 0)
  bool AbortKeyAtProgress = false;           // call "ZE_Abort" from the first progress report
  std::function<int(zkabi::TZKCallbackRecord&)> Hook;  // runs first; a value other than -100 is the reply
  std::map<int, MemStream*> Pipes;

  // What happened.
  std::vector<int> Actions;
  std::vector<std::pair<std::int32_t, std::wstring>> Messages;
  std::vector<Skip> Skips;
  std::vector<std::wstring> Items, OverwriteAsked, CRCAsked;
  std::int64_t TotalSize = -1, ProgressSum = 0;
  std::int32_t TotalCount = -1;
  std::uint32_t AbortKey = 0;
  int ProgressCalls = 0;
  std::string Reply;

  std::int32_t Add(std::uint32_t bits, int level = 9, std::uint32_t fromDate = 0);
  std::int32_t Extract(std::uint32_t bits, std::int32_t passwordReqCount = 1);
  std::int32_t Run(zkabi::TZKExecRecord& rec);
  zkabi::TZKExecRecord Record(std::uint32_t bits);
  // Messages with a non-zero code, as "code:text" lines.
  std::wstring Errors() const;
  bool HasError() const;
};

// Test folders under the prefix's temporary folder; each call starts from an empty one.
std::wstring FreshFolder(const std::wstring& name);
// Files under a folder, relative paths with their contents; folders end with "\".
std::map<std::wstring, std::string> TreeOf(const std::wstring& folder);
std::wstring Utf16(const char* utf8);
