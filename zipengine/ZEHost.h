#pragma once
// The engine's side of the callbacks: every question, report and stream request to the caller
// goes through here, on the caller's thread, inside "ZE_Exec". Internal to the engine.
#include <atomic>
#include <cstdint>
#include <string>

#include "zipengine/shared/ZKEngineAbi.h"

namespace ze {

class ZEHost {
public:
  ZEHost(const zkabi::TZKExecRecord& rec, bool isZip);
  ~ZEHost();
  ZEHost(const ZEHost&) = delete;
  ZEHost& operator=(const ZEHost&) = delete;

  const zkabi::TZKExecRecord& Command() const { return rec_; }
  bool Verbose() const { return rec_.Verbosity != 0; }

  // Progress (the caller turns these into its progress details).
  void TotalCount(std::int32_t count);
  void TotalSize(std::int64_t size);
  void NewItem(const std::wstring& name, std::int64_t size);
  void Progress(std::int64_t bytes);
  void EndItem();

  // A report; a non-zero code marks a failure the caller keeps as its error.
  void Message(std::int32_t code, const std::wstring& text);
  void Trace(const std::wstring& text);
  // String request; count, when given, receives the list length for list kinds.
  std::wstring AskString(std::int32_t kind, std::int32_t index = 0, std::int32_t* count = nullptr);
  std::string AskZipComment();

  bool SetAddName(const std::wstring& file, std::wstring& stored);
  // Password question: 1 new password given, 2 none for this file, 3 none for any file.
  int AskPassword(const std::wstring& forFile, std::int32_t& repeat, std::string& password);
  bool KeepAfterCRCError(const std::wstring& name, std::uint32_t found, std::uint32_t expected);
  bool Overwrite(const std::wstring& name, bool overwriteDefault, std::int32_t index, bool existingNewer);
  // A skipped item; true when the caller wants the whole operation to stop.
  bool Skipped(const std::wstring& name, std::int32_t skipType, std::int32_t code);
  bool FileComment(const std::wstring& name, std::string& comment);
  void CompLevelAndExtra(const std::wstring& name, int& level, std::string& extra);
  bool SetExtName(const std::wstring& name, const std::wstring& baseDir, std::wstring& newName);

  // Streams of the caller, by number (pipes) or by object.
  bool StreamIdentify(std::int32_t number, std::int64_t& size, std::uint32_t& dosTime, std::uint32_t& attributes);
  void* StreamOpen(std::int32_t number);
  void StreamClose(std::int32_t number, void* stream);
  bool StreamSeek(void* stream, std::int64_t offset, int origin, std::int64_t& position);
  std::int32_t StreamRead(void* stream, void* buf, std::int32_t n);
  bool StreamWrite(void* stream, const void* buf, std::int32_t n);

  // Raises ZECancel once "ZE_Abort" was called for this operation.
  void CheckCancel();
  // Text of a reply in the caller's form: 0 ANSI, 2 UTF-8.
  static std::wstring ReplyText(const void* text, std::int32_t form);

  static bool Abort(std::uint32_t key);

private:
  std::int32_t Call(zkabi::TZKCallbackRecord& r);
  zkabi::TZKCallbackRecord Record(std::int32_t action, const std::wstring* s1 = nullptr, const std::wstring* s2 = nullptr);
  std::int32_t StreamCall(zkabi::TZKStreamCallRecord& r);

  const zkabi::TZKExecRecord& rec_;
  bool isZip_;
  std::uint32_t key_ = 0;
  std::atomic<bool> cancel_{false};
};

}  // namespace ze
