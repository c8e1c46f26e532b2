#pragma once
// Adding and extracting through the zip engine library: the command records, the callbacks the
// library makes into the component while "ZE_Exec" runs, and the steps around the call.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zipengine/shared/ZKEngineAbi.h"
#include "zip/ZKModOpr.h"
#include "zip/ZipKeeper.h"

class TStream;

// The callback side of one worker: the record of the running call and the reply buffer, which
// outlives each callback so the library can read the reply once the callback has returned.
class TZECallback {
public:
  TZECallback() = default;
  TZECallback(const TZECallback&) = delete;
  TZECallback& operator=(const TZECallback&) = delete;
  ~TZECallback();

  // Copies bytes into the buffer followed by a 32-bit zero; null frees the buffer.
  const char* SetReply(const void* bytes, std::size_t length);
  std::size_t HeldSize() const { return size_; }

private:
  char* block_ = nullptr;
  std::size_t size_ = 0;
};

class TZKDLLOpr : public TZKModOpr {
public:
  explicit TZKDLLOpr(TCustomZipKeeper& zip);
  ~TZKDLLOpr() override;

  int Add() override;
  int Extract() override;
  bool DLLLoaded() override;
  void SetDLLLoaded(bool load) override;
  void ForgetComponent() override;
  void Abort() override;
  // A failed operation also empties the pipes and frees the component's in-memory archive stream.
  void Done(bool good) override;

  // Deflates (method 2, 3) or stores (0, 1; odd methods encrypt) size bytes of source (all of it
  // when negative) into destination. 0 or a negated error value; method and crc are updated.
  int MemDeflate(TStream* destination, TStream* source, std::uint32_t& crc, std::uint8_t& method,
                 std::int64_t size) override;

  // The library's callbacks, already past the check word.
  std::int32_t OnMessageCallback(zkabi::TZKCallbackRecord& r);
  std::int32_t OnStreamCallback(zkabi::TZKStreamCallRecord& r);

  // The command record as it would be sent now (tests read it).
  zkabi::TZKExecRecord BuildRecord(bool add) const;
  std::uint32_t AbortKey() const { return abortKey_; }
  const std::wstring& EngineMessage() const { return engineMessage_; }

private:
  std::int32_t RunAction(zkabi::TZKCallbackRecord& r, int action);
  std::wstring TextOf(const void* text, std::int32_t form) const;
  std::int32_t ReplyString(zkabi::TZKCallbackRecord& r, const std::wstring& text);
  std::int32_t StringRequest(zkabi::TZKCallbackRecord& r);
  std::int32_t Password(zkabi::TZKCallbackRecord& r);
  void EngineMessageAction(zkabi::TZKCallbackRecord& r);
  bool FixPipeName(std::wstring& name);
  void FillPipes();
  std::int32_t CallEngine(zkabi::TZKExecRecord& rec);
  void DoAdd();
  // What the listing does when the add ends.
  void MarkListing();
  void DoExtract();

  TZECallback callback_;
  std::uint32_t abortKey_ = 0;
  std::wstring engineMessage_;
  std::wstring archiveName_;
  std::vector<std::wstring> include_, exclude_;
  TZKAddOpts addOptions_;
  TZKPipeList pipes_;
  // The stream the engine is given, ahead of OnStream and the pipes, while an in-memory deflate
  // runs, with the date-time and attributes it is identified with.
  TStream* memStream_ = nullptr;
  std::uint32_t memDate_ = 0, memAttributes_ = 0;
  bool closing_ = false;
  int successCount_ = 0;
};

// The maker the component uses for its engine operations.
std::unique_ptr<TZKOprWork> MakeDLLOpr(TCustomZipKeeper& zip);
