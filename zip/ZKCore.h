#pragma once
// Worker core of the zip component: the base classes of every worker (bound to one component),
// the progress details handed to OnProgress, and the stream pipes.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "zip/ZKUtils.h"
#include "zip/ZKXcpt.h"

class TCustomZipKeeper;
class TStream;

// Kinds of TZKProgressDetails::Order.
enum TZKProgressOrder : std::uint8_t {
  poNewItem = 0,
  poProgress = 1,
  poItemError = 2,
  poEndItem = 3,
  poCountStart = 4,
  poSizeStart = 5,
  poOtherItem = 6,
  poItemProgress = 7,
};

// What OnProgress receives.
class TZKProgressDetails {
public:
  virtual ~TZKProgressDetails() = default;
  virtual std::int64_t WrittenBytes() const = 0;
  virtual std::int64_t Delta() const = 0;
  virtual std::wstring ItemName() const = 0;
  virtual int ItemNumber() const = 0;
  virtual std::int64_t ItemPosition() const = 0;
  virtual std::int64_t ItemSize() const = 0;
  virtual TZKProgressOrder Order() const = 0;
  virtual bool Stop() const = 0;
  virtual std::int64_t TotalCount() const = 0;
  virtual std::int64_t TotalPosition() const = 0;
  virtual std::int64_t TotalSize() const = 0;
  virtual void SetStop(bool value) = 0;

  // 100 × TotalPosition ÷ TotalSize, 0 when either is not above 0.
  int TotalPercent() const;
};

class TProgDetails : public TZKProgressDetails {
public:
  std::int64_t WrittenBytes() const override { return written_; }
  std::int64_t Delta() const override { return delta_; }
  std::wstring ItemName() const override { return itemName_; }
  int ItemNumber() const override { return itemNumber_; }
  std::int64_t ItemPosition() const override { return itemPosition_; }
  std::int64_t ItemSize() const override { return itemSize_; }
  TZKProgressOrder Order() const override { return order_; }
  bool Stop() const override { return stop_; }
  std::int64_t TotalCount() const override { return totalCount_; }
  std::int64_t TotalPosition() const override { return totalPosition_; }
  std::int64_t TotalSize() const override { return totalSize_; }
  void SetStop(bool value) override { stop_ = value; }

  bool TotalsStarted() const { return totalsStarted_; }
  void SetWritten(std::int64_t value) { written_ = value; }

private:
  friend class TZKCore;
  std::int64_t written_ = 0, delta_ = 0;
  std::wstring itemName_;
  int itemNumber_ = 0;
  std::int64_t itemPosition_ = 0, itemSize_ = 0;
  TZKProgressOrder order_ = poNewItem;
  bool stop_ = false;
  std::int64_t totalCount_ = 0, totalPosition_ = 0, totalSize_ = 0;
  bool totalsStarted_ = false;
};

class TZKWorkBinOwner;

// Base of all workers. A worker may be registered with an owner, which frees it.
class TZKWorkBin {
public:
  TZKWorkBin() = default;
  TZKWorkBin(const TZKWorkBin&) = delete;
  TZKWorkBin& operator=(const TZKWorkBin&) = delete;
  virtual ~TZKWorkBin();

  void RegisterIn(TZKWorkBinOwner& owner);

private:
  friend class TZKWorkBinOwner;
  TZKWorkBinOwner* owner_ = nullptr;
};

// Keeps registered workers and frees them, last first, when it goes.
class TZKWorkBinOwner {
public:
  TZKWorkBinOwner() = default;
  TZKWorkBinOwner(const TZKWorkBinOwner&) = delete;
  TZKWorkBinOwner& operator=(const TZKWorkBinOwner&) = delete;
  ~TZKWorkBinOwner();

  std::size_t Count() const { return bins_.size(); }

private:
  friend class TZKWorkBin;
  void Add(TZKWorkBin* bin) { bins_.push_back(bin); }
  void Remove(TZKWorkBin* bin);
  std::vector<TZKWorkBin*> bins_;
};

class TZKListerWork;
class TZKOprWork;

// A worker bound to one component: reaches the component's services and state.
class TZKWorkBase : public TZKWorkBin {
public:
  explicit TZKWorkBase(TCustomZipKeeper& zip) : zip_(zip) {}

  TCustomZipKeeper& Zip() const { return zip_; }

  // The component's message path (code 0).
  void ReportMessage(int value, const std::wstring& text) const;
  // A text beginning with "!" gets the "info: " prefix, one with "#" the "Trace: " prefix.
  void DiagMessage(const std::wstring& text) const;
  void ShowErrorText(int value, const std::wstring& text, bool dialog) const;
  void ShowErrorById(int value, const std::wstring& extra = {}) const;
  void ShowExceptionError(const EZKException& error) const;
  // True when the operation should stop.
  bool ReportSkipping(const std::wstring& file, int value, int skipType) const;
  int Dialog(const std::wstring& title, std::wstring& message, int context, unsigned buttons) const;
  // Returns whether a cancel was requested before the call.
  bool Tick() const;
  bool Verbose() const;
  bool Tracing() const;
  // " [0x<code>] <system text>" for code, or for the last system error when code is -1.
  static std::wstring SysErrorText(int code);
  // Raises the index error when index is not in 0..count-1.
  static void CheckIndex(int index, int count);

  TZKListerWork* CurrentLister() const;
  TZKOprWork* CurrentFileOpr() const;
  const std::vector<std::wstring>& SavedSpecArgs() const;
  const std::vector<std::wstring>& SavedSpecArgsExcl() const;

private:
  TCustomZipKeeper& zip_;
};

// A worker with progress reporting, cancel, trace and temporary files.
class TZKCore : public TZKWorkBase {
public:
  explicit TZKCore(TCustomZipKeeper& zip) : TZKWorkBase(zip) {}

  // An operation of the component begins.
  virtual void StartUp();
  // The operation ended; on failure every temporary is removed, else only those marked always.
  virtual void Done(bool good);
  // The component's cancel reached this worker.
  virtual void Abort();

  // kind: 0 tick, else the engine's progress actions (zkabi::TZKAction), which the other workers
  // report the same way: 1 new item (name, size; a negative size marks an item error), 2 bytes
  // done (size), 3 item end, 4 count start (size = count), 5 size start (size), 6 other item
  // (msgId, size, name), 7 item bytes without total (size).
  void ReportProgress(int kind, int msgId, std::int64_t size, const std::wstring& name = {});
  // Ticks, then raises the cancel when one was requested.
  void CheckCancel();
  void Trace(const std::wstring& text) const;
  // Formats the text of the value's id with args and reports it as an error.
  void ShowError(int value, const std::vector<TZKArg>& args, bool dialog) const;

  void AddTemp(const std::wstring& name, bool always);
  void CleanTemps(bool all);

  // 0 none, 2 cancel (from this worker or the component).
  int CancelState() const;
  void SetCancelState(int value) { cancel_ = value; }
  TProgDetails& Progress() { return progress_; }
  // A worker that reports nothing (e.g. a nested one) switches its reports off.
  void SetReporting(bool on) { reporting_ = on; }

private:
  struct TempItem {
    std::wstring name;
    bool always;
  };
  TProgDetails progress_;
  std::vector<TempItem> temps_;
  int cancel_ = 0;
  bool reporting_ = true;
};

// A caller-supplied stream the engine reads from or writes to, as entry "i:name".
class TZKPipe {
public:
  TZKPipe();
  TZKPipe(const TZKPipe&) = delete;
  TZKPipe& operator=(const TZKPipe&) = delete;
  ~TZKPipe();

  std::uint32_t Attributes() const { return attributes_; }
  void SetAttributes(std::uint32_t value) { attributes_ = value; }
  std::uint32_t DOSDate() const { return dosDate_; }
  void SetDOSDate(std::uint32_t value) { dosDate_ = value; }
  const std::wstring& FileName() const { return fileName_; }
  void SetFileName(const std::wstring& value);
  bool OwnsStream() const { return ownsStream_; }
  void SetOwnsStream(bool value) { ownsStream_ = value; }
  std::uint32_t Size() const { return size_; }
  // Clamped to the stream's size.
  void SetSize(std::uint32_t value);
  TStream* Stream() const { return stream_; }
  // Takes the stream, notes its size and rewinds it. An owned stream it replaces is freed, by a
  // new stream as by none: once replaced nothing would own it.
  void SetStream(TStream* stream);
  // The engine is done with the stream: an owned one is freed.
  void CloseStream();

private:
  std::uint32_t attributes_ = 0;
  std::uint32_t dosDate_ = 0;
  std::wstring fileName_;
  bool ownsStream_ = false;
  std::uint32_t size_ = 0;
  TStream* stream_ = nullptr;
};

// Up to ten pipes, indexes 0-9.
class TZKPipeList {
public:
  static constexpr int kMaxPipes = 10;

  int Count() const { return static_cast<int>(pipes_.size()); }
  void SetCount(int count);
  // Made on first use.
  TZKPipe& Pipe(int index);
  // The pipe in that place, or nullptr.
  TZKPipe* Find(int index) const;
  // Takes ownership of pipe; a different pipe in that place is freed.
  void SetPipe(int index, TZKPipe* pipe);
  // A new pipe at the next index; its index.
  int Add(TStream* stream, const std::wstring& name, bool owns);
  void Clear() { pipes_.clear(); }
  // Hands every pipe over to other, leaving this list empty.
  void MoveTo(TZKPipeList& other);

private:
  std::vector<std::unique_ptr<TZKPipe>> pipes_;
};
