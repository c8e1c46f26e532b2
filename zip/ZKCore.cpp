/*
 * Implements the worker base classes of the zip component. Workers register with a
 * TZKWorkBinOwner, which deletes them last-registered first. TZKWorkBase forwards messages,
 * errors, dialogs and ticks to its bound component. TZKCore turns engine progress actions into
 * TProgDetails updates for the component's OnProgress, keeps a cancel state and records temporary
 * files to delete at Done. TZKPipe wraps a caller's stream that it may own, and TZKPipeList holds
 * up to kMaxPipes of them, each created on first use.
 */
#include "zip/ZKCore.h"

#include <windows.h>

#include <algorithm>

#include "rtl/CodePages.h"
#include "rtl/Streams.h"
#include "rtl/SysError.h"
#include "zip/ZKMsgStr.h"
#include "zip/ZKWFuncs.h"
#include "zip/ZipKeeper.h"
#include "zipengine/shared/ZKEngineAbi.h"

int TZKProgressDetails::TotalPercent() const {
  const std::int64_t size = TotalSize(), position = TotalPosition();
  // Either value at or below 0 gives 0, so a zero total never divides; for example, position 250
  // of size 1000 gives 25.
  if (size <= 0 || position <= 0) return 0;
  return static_cast<int>(100 * position / size);
}

// Unlinking here keeps the owner from later deleting a bin that is already gone.
TZKWorkBin::~TZKWorkBin() {
  if (owner_) owner_->Remove(this);
}

void TZKWorkBin::RegisterIn(TZKWorkBinOwner& owner) {
  // Registering again moves the bin out of its previous owner's list first.
  if (owner_) owner_->Remove(this);
  owner_ = &owner;
  owner.Add(this);
}

TZKWorkBinOwner::~TZKWorkBinOwner() {
  while (!bins_.empty()) {
    // The bin is popped and its owner_ cleared before the delete, so its destructor does not call
    // Remove on the list being drained.
    TZKWorkBin* bin = bins_.back();
    bins_.pop_back();
    bin->owner_ = nullptr;
    delete bin;
  }
}

void TZKWorkBinOwner::Remove(TZKWorkBin* bin) {
  auto it = std::find(bins_.begin(), bins_.end(), bin);
  if (it != bins_.end()) bins_.erase(it);
  // owner_ is cleared even when the bin was not in the list.
  bin->owner_ = nullptr;
}

void TZKWorkBase::ReportMessage(int value, const std::wstring& text) const { zip_.ReportMessage(value, text); }

void TZKWorkBase::DiagMessage(const std::wstring& text) const {
  // Only the leading marker character is replaced by the loaded prefix text; any other text passes
  // through unchanged.
  if (!text.empty() && (text[0] == L'!' || text[0] == L'#'))
    zip_.ReportMessage(0, LoadText(text[0] == L'!' ? 220 : 219) + text.substr(1));
  else
    zip_.ReportMessage(0, text);
}

void TZKWorkBase::ShowErrorText(int value, const std::wstring& text, bool dialog) const {
  zip_.ShowError(value, text, dialog);
}

void TZKWorkBase::ShowErrorById(int value, const std::wstring& extra) const { zip_.ShowErrorById(value, extra); }

void TZKWorkBase::ShowExceptionError(const EZKException& error) const { zip_.ShowExceptionError(error); }

bool TZKWorkBase::ReportSkipping(const std::wstring& file, int value, int skipType) const {
  return zip_.ReportSkipping(file, value, static_cast<TZKSkipTypes>(skipType));
}

int TZKWorkBase::Dialog(const std::wstring& title, std::wstring& message, int context, unsigned buttons) const {
  return zip_.ZipDialog(title, message, context, TZKMsgDlgButtons::FromBits(buttons));
}

bool TZKWorkBase::Tick() const { return zip_.Tick(); }
bool TZKWorkBase::Verbose() const { return zip_.Verbosing(); }
bool TZKWorkBase::Tracing() const { return zip_.Tracing(); }

std::wstring TZKWorkBase::SysErrorText(int code) {
  // -1 selects GetLastError, which must be read before any other system call can overwrite it.
  const DWORD err = code == -1 ? GetLastError() : static_cast<DWORD>(code);
  return ZKFormat(L" [0x%x] %s", {static_cast<unsigned>(err), AnsiToWide(SysErrorMessage(err))});
}

void TZKWorkBase::CheckIndex(int index, int count) {
  // The error carries the bad index and the highest valid one, count - 1.
  if (index < 0 || index >= count) throw EZipKeeper(12337351, index, count - 1);
}

TZKListerWork* TZKWorkBase::CurrentLister() const { return zip_.Lister(); }
TZKOprWork* TZKWorkBase::CurrentFileOpr() const { return zip_.FileOpr(); }
const std::vector<std::wstring>& TZKWorkBase::SavedSpecArgs() const { return zip_.SavedSpecArgs(); }
const std::vector<std::wstring>& TZKWorkBase::SavedSpecArgsExcl() const { return zip_.SavedSpecArgsExcl(); }

void TZKCore::StartUp() {}

void TZKCore::Done(bool good) { CleanTemps(!good); }

void TZKCore::Abort() { cancel_ = 2; }

// This worker's own cancel takes precedence; the component's state is consulted only while cancel_
// is 0.
int TZKCore::CancelState() const { return cancel_ ? cancel_ : Zip().CancelState(); }

void TZKCore::ReportProgress(int kind, int msgId, std::int64_t size, const std::wstring& name) {
  // With reporting off, the method returns before Tick, so nested workers neither report nor tick.
  if (!reporting_) return;
  TProgDetails& p = progress_;
  bool fire = true;
  switch (kind) {
    case zkabi::actNewItem:
      if (size < 0) {
        // A negative size marks an item error and leaves the item counters as they were.
        p.order_ = poItemError;
      } else {
        ++p.itemNumber_;
        p.itemName_ = name;
        p.itemSize_ = size;
        p.itemPosition_ = 0;
        p.order_ = poNewItem;
      }
      break;
    case zkabi::actProgress:
      p.delta_ = size;
      // Progress bytes advance both the total and the item position, while actItemStep advances
      // only the item position.
      p.totalPosition_ += size;
      p.itemPosition_ += size;
      p.order_ = poProgress;
      break;
    case zkabi::actEndItem:
      // An item end before any size start is not passed on.
      if (p.totalsStarted_) {
        p.itemName_.clear();
        p.itemSize_ = 0;
        p.itemPosition_ = 0;
        p.order_ = poEndItem;
      } else {
        fire = false;
      }
      break;
    case zkabi::actTotalCount:
      // A count start resets every detail, including totalsStarted_, so item ends are suppressed
      // again until the next size start.
      p = TProgDetails();
      p.totalCount_ = size;
      p.order_ = poCountStart;
      Zip().SetTotalSizeToProcess(0);
      break;
    case zkabi::actTotalSize:
      p.stop_ = false;
      p.totalSize_ = size;
      p.totalPosition_ = 0;
      p.itemNumber_ = 0;
      p.itemName_.clear();
      p.itemSize_ = 0;
      p.itemPosition_ = 0;
      p.delta_ = 0;
      p.written_ = 0;
      p.order_ = poSizeStart;
      p.totalsStarted_ = true;
      Zip().SetTotalSizeToProcess(size);
      break;
    case zkabi::actOtherItem: {
      // Message ids below 16 are shifted into the text table, so msgId 3 loads text 35.
      const int id = msgId < 16 ? msgId + 32 : msgId;
      p.itemName_ = LoadText(id) + name;
      p.itemSize_ = size;
      p.itemPosition_ = 0;
      p.order_ = poOtherItem;
      break;
    }
    case zkabi::actItemStep:
      p.delta_ = size;
      p.itemPosition_ += size;
      p.order_ = poItemProgress;
      break;
    default:
      // Kind 0 and unknown kinds fire nothing and only tick.
      fire = false;
      break;
  }
  if (fire && Zip().OnProgress) Zip().OnProgress(&Zip(), p);
  Tick();
}

void TZKCore::CheckCancel() {
  Tick();
  // The cancel code becomes the exception's value, so 2 is raised for a cancel request.
  if (int c = CancelState()) throw EZipKeeper(c, false);
}

void TZKCore::Trace(const std::wstring& text) const {
  if (Tracing()) ReportMessage(0, L"Trace: " + text);
}

void TZKCore::ShowError(int value, const std::vector<TZKArg>& args, bool dialog) const {
  std::wstring format;
  if (!ZKMessageText(value, format)) format = LoadText(value);
  ShowErrorText(value, ZKFormat(format, args), dialog);
}

void TZKCore::AddTemp(const std::wstring& name, bool always) {
  wchar_t full[MAX_PATH * 2];
  // GetFullPathNameW returns 0 on failure, or the needed size when the buffer is too small; either
  // case falls back to the name as given.
  DWORD n = GetFullPathNameW(name.c_str(), MAX_PATH * 2, full, nullptr);
  std::wstring path = n > 0 && n < MAX_PATH * 2 ? std::wstring(full, n) : name;
  // A folder keeps its final backslash: CleanTemps tells folders by it.
  if (HasSlash(name) && !HasSlash(path)) path += L'\\';
  temps_.push_back({path, always});
}

void TZKCore::CleanTemps(bool all) {
  // Walking in reverse deletes a folder's later-added contents before the folder itself.
  for (auto it = temps_.rbegin(); it != temps_.rend(); ++it) {
    // Names of one character or fewer are skipped. Entries not marked always stay only when all is
    // false, and the list is cleared regardless, so skipped names are forgotten.
    if (it->name.size() <= 1 || (!all && !it->always)) continue;
    if (it->name.back() == L'\\') {
      std::wstring dir = it->name.substr(0, it->name.size() - 1);
      if (ZKDirExists(dir)) ZKRemoveDir(dir);
    } else if (ZKFileExists(it->name)) {
      ZKDeleteFile(it->name);
    }
  }
  temps_.clear();
}

// A new pipe starts dated at the current time.
TZKPipe::TZKPipe() : dosDate_(DOSDateTimeNow()) {}

TZKPipe::~TZKPipe() {
  if (ownsStream_) delete stream_;
}

void TZKPipe::SetFileName(const std::wstring& value) {
  if (value != fileName_) fileName_ = value;
}

void TZKPipe::SetSize(std::uint32_t value) {
  if (stream_) {
    const std::int64_t available = stream_->Size();
    // For example, a size of 5000 on a 3000-byte stream is stored as 3000.
    if (static_cast<std::int64_t>(value) > available) value = static_cast<std::uint32_t>(available);
  }
  size_ = value;
}

void TZKPipe::SetStream(TStream* stream) {
  // Setting the same stream returns early, so an owned stream is never freed while still in use.
  // The ownership flag is not changed here; Add sets it afterwards.
  if (stream == stream_) return;
  if (ownsStream_) delete stream_;
  stream_ = stream;
  size_ = 0;
  if (stream_) {
    size_ = static_cast<std::uint32_t>(stream_->Size());
    stream_->SetPosition(0);
  }
}

void TZKPipe::CloseStream() {
  // A stream that is not owned keeps its pointer.
  if (ownsStream_) {
    delete stream_;
    stream_ = nullptr;
  }
}

namespace {
void CheckPipeIndex(int index, int value) {
  // value is the error id to raise; the error also carries the index and the top index, 9.
  if (index < 0 || index >= TZKPipeList::kMaxPipes) throw EZipKeeper(value, index, TZKPipeList::kMaxPipes - 1);
}
}  // namespace

void TZKPipeList::SetCount(int count) {
  // A count of 0 checks index 0 and so passes; 11 checks 10 and negative counts check below 0, so
  // both throw.
  CheckPipeIndex(count == 0 ? 0 : count - 1, 51652807);
  pipes_.resize(count);
}

TZKPipe& TZKPipeList::Pipe(int index) {
  CheckPipeIndex(index, 51614919);
  if (index >= Count()) pipes_.resize(index + 1);
  if (!pipes_[index]) pipes_[index] = std::make_unique<TZKPipe>();
  return *pipes_[index];
}

TZKPipe* TZKPipeList::Find(int index) const {
  return index >= 0 && index < Count() ? pipes_[index].get() : nullptr;
}

void TZKPipeList::SetPipe(int index, TZKPipe* pipe) {
  // Ownership is taken before the index check, so the pipe is freed even when the check throws.
  std::unique_ptr<TZKPipe> owned(pipe);
  CheckPipeIndex(index, 51669191);
  if (index >= Count()) pipes_.resize(index + 1);
  if (pipes_[index].get() != pipe) pipes_[index] = std::move(owned);
  else owned.release();
}

int TZKPipeList::Add(TStream* stream, const std::wstring& name, bool owns) {
  // When ten pipes already exist, index 10 makes Pipe throw.
  const int index = Count();
  TZKPipe& pipe = Pipe(index);
  pipe.SetStream(stream);
  pipe.SetOwnsStream(owns);
  pipe.SetFileName(name);
  return index;
}

void TZKPipeList::MoveTo(TZKPipeList& other) {
  // The pipes previously held by other are freed. The clear leaves this moved-from vector empty in
  // a defined state.
  other.pipes_ = std::move(pipes_);
  pipes_.clear();
}
