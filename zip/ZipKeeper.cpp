/*
 * Implements the zip component's operation frame, property setters, error and message path,
 * dialogs and trace link. Each operation or working setter runs through RunFrame: StartFrame
 * counts busy_ and turns away re-entry, Prepare clears the last error and saves the spec lists,
 * the work makes an engine or lister worker on demand, and Finish tells the workers, restores the
 * lists and reports idle. Setters called while inactive or loading store their value and set a
 * pending bit, and RunPending applies these later in one frame. Every worker message passes
 * through DoMessage, which records the first error, feeds OnMessage and the trace viewer, and
 * calls Tick.
 */
#include "zip/ZipKeeper.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>
#include <exception>
#include <utility>

#include "rtl/CodePages.h"
#include "rtl/Streams.h"
#include "zip/ZKDlg.h"
#include "zip/ZKHost.h"
#include "zip/ZKMsgStr.h"
#include "zip/ZKUTF8.h"
#include "zip/ZKWFuncs.h"

namespace {

// Static initialisation runs on the program's main thread.
const DWORD kMainThreadId = GetCurrentThreadId();

// Message id sent to the trace viewer window; its reply carries the trace id and optionally new
// trace bits, as FindTraceWindow decodes.
constexpr UINT kSnifferMessage = 48962;

}  // namespace

TCustomZipKeeper::TCustomZipKeeper() {
  // assAVI is index 26, so (1 << 27) - 1 sets every suffix from assGIF to assAVI; the EXE and
  // user-extension entries are then dropped.
  addStoreSuffixes_ = TZKAddStoreExts::FromBits((1u << (static_cast<unsigned>(TZKAddStoreSuffixEnum::assAVI) + 1)) - 1)
                          .Exclude(TZKAddStoreSuffixEnum::assEXE)
                          .Exclude(TZKAddStoreSuffixEnum::assEXT);
  // A component made on a worker thread never drives the busy cursor or pumps messages.
  offMainThread_ = GetCurrentThreadId() != kMainThreadId;
  if (TZKHost* host = ZKHost()) appHandle_ = host->Handle();
}

TCustomZipKeeper::~TCustomZipKeeper() {
  // Aborts any live workers before the handlers they might call are cleared.
  SetCancel(true);
  active_ = 0;
  OnMessage = nullptr;
  StateHook = nullptr;
  OnStream = nullptr;
  fileOpr_.reset();
  lister_.reset();
  try {
    // A temporary worker is made only so that it can give back this component's uses of the engine
    // library.
    if (MakeOprWorker)
      if (auto opr = MakeOprWorker(*this)) opr->ForgetComponent();
  } catch (...) {
    // Nothing may leave a destructor; the engine library keeps a use it will drop at exit.
  }
  if (sfxIcon_) DestroyIcon(sfxIcon_);
  EndBusyCursor();
}

// ---- Operation frame ----

bool TCustomZipKeeper::StartFrame() {
  if (!IsActive()) return false;
  // The post-increment tests the old count: from 0 the frame starts with busy_ at 1; from 1 the
  // count is undone and the call only counts as a re-entry.
  if (busy_++ > 0) {
    --busy_;
    ++reentry_;
    ReportState(zsReentered);
    if (verbose_) DoMessage(0, L"Trace: Re-entry", false);
    return false;
  }
  ReportState(zsBusy);
  return true;
}

void TCustomZipKeeper::Prepare() {
  reentry_ = 0;
  if (GetCurrentThreadId() != kMainThreadId) offMainThread_ = true;
  errCode_ = 0;
  fullErrCode_ = 0;
  errMessage_.clear();
  errShown_ = false;
  // A cancel belongs to the operation it was asked for.
  cancel_ = 0;
  FindTraceWindow();
  if (traceWindow_) {
    std::wstring owner = OwnerName.empty() ? L"" : OwnerName + L".";
    SendTrace(0, ZKFormat(L"Starting %u.%u:%s<%p>(%s)",
                          {static_cast<unsigned>(kMainThreadId), static_cast<unsigned>(GetCurrentThreadId()), owner,
                           static_cast<const void*>(this), Name}));
  }
  // Finish copies these back, so an operation may edit the include and exclude lists freely.
  savedSpecArgs_ = fSpecArgs_;
  savedSpecArgsExcl_ = fSpecArgsExcl_;
  if (lister_) lister_->StartUp();
  if (fileOpr_) fileOpr_->StartUp();
}

void TCustomZipKeeper::Finish(bool good) {
  // The frame's own bookkeeping must happen whatever the workers do on being told.
  std::exception_ptr failure;
  try {
    // The first failure from either worker is kept and rethrown only after the busy count and
    // state are settled.
    if (fileOpr_) fileOpr_->Done(good);
  } catch (...) {
    failure = std::current_exception();
  }
  // The engine worker lives for one operation only; the lister is kept.
  fileOpr_.reset();
  try {
    if (lister_) lister_->Done(good);
  } catch (...) {
    if (!failure) failure = std::current_exception();
  }
  // An operation leaves the spec lists as they were, also when it failed.
  fSpecArgs_ = savedSpecArgs_;
  fSpecArgsExcl_ = savedSpecArgsExcl_;
  if (Tracing()) DoMessage(0, L"Trace: done = " + std::to_wstring(busy_ - 1), false);
  --busy_;
  if (busy_ == 0) {
    ReportState(state_ == zsReentered ? zsIdleReentered : zsIdle);
    // A deactivation asked for while busy (SetActive stored -3) completes here, once the last
    // frame ends.
    if (active_ == -3) {
      active_ = 0;
      ReportState(zsInactive);
    }
  }
  // A failed operation is already being reported; a successful one fails now.
  if (failure && good) std::rethrow_exception(failure);
}

template <typename Work>
bool TCustomZipKeeper::RunFrame(Work work) {
  if (!StartFrame()) return false;
  bool finished = false;
  // finished is set before Finish runs, so if Finish(true) rethrows into a catch below, the
  // catch's finish(false) does nothing and the busy count drops once.
  auto finish = [&](bool good) {
    if (finished) return;
    finished = true;
    Finish(good);
  };
  try {
    Prepare();
    work();
    finish(true);
  } catch (const EZKException& e) {
    finish(false);
    pipes_.Clear();
    ShowExceptionError(e);
  } catch (const Exception& e) {
    finish(false);
    pipes_.Clear();
    // Other library exceptions are reported under one fixed message id with their own text
    // appended.
    ShowErrorById(10101761, AnsiToWide(e.Message()));
  } catch (...) {
    finish(false);
    traceWindow_ = nullptr;
    throw;
  }
  // The trace viewer also sees the failure of the operation it watched.
  traceWindow_ = nullptr;
  // True means the frame ran, not that the work succeeded; failures are in ErrCode.
  return true;
}

void TCustomZipKeeper::ReportState(int state) {
  // StateHook may set noCursor to leave the cursor alone. The cursor starts when the state crosses
  // up to zsBusy or above and stops when it falls below: zsIdle (1) to zsBusy (3) begins it,
  // zsReentered (4) to zsIdleReentered (2) ends it.
  bool noCursor = offMainThread_;
  if (StateHook) StateHook(state, noCursor);
  if (!noCursor) {
    if (state_ < zsBusy && state >= zsBusy) {
      if (!busyHost_ && ZKHost()) {
        busyHost_ = ZKHost();
        busyHost_->BeginBusy();
      }
    } else if (state_ >= zsBusy && state < zsBusy) {
      EndBusyCursor();
    }
  }
  state_ = state;
}

void TCustomZipKeeper::EndBusyCursor() {
  // A host taken back at shut-down has ended its cursor itself.
  if (busyHost_ && busyHost_ == ZKHost()) busyHost_->EndBusy();
  busyHost_ = nullptr;
}

bool TCustomZipKeeper::IdleGuard() {
  // States 0 to 2 are inactive or idle; a setter during an operation is refused and counted as
  // re-entry.
  if (state_ <= zsIdleReentered) return true;
  ++reentry_;
  ReportState(zsReentered);
  return false;
}

TZKOprWork& TCustomZipKeeper::NewFileOpr() {
  // Replaces any earlier engine worker, destroying it.
  fileOpr_ = MakeOprWorker ? MakeOprWorker(*this) : nullptr;
  if (!fileOpr_) throw EZipKeeper(ZK_ERR(zuDllLoad, 19), L"ZipEng190.dll");
  fileOpr_->StartUp();
  return *fileOpr_;
}

TZKListerWork& TCustomZipKeeper::NewLister() {
  lister_ = MakeListerWorker ? MakeListerWorker(*this) : nullptr;
  if (!lister_) throw EZipKeeper(ZK_ERR(zuLister, 203), false);
  lister_->StartUp();
  return *lister_;
}

// ---- Operations ----

void TCustomZipKeeper::Add() {
  RunFrame([&] { NewFileOpr().Add(); });
}

int TCustomZipKeeper::Extract() {
  // 197 when inactive or loading; 201 when an operation is already running; otherwise the code the
  // operation recorded.
  if (!IsActive()) return 197;
  // A failure must not read as success: a re-entered call reports the busy code.
  if (!RunFrame([&] { NewFileOpr().Extract(); })) return 201;
  return errCode_;
}

void TCustomZipKeeper::SetCancel(bool on) {
  if (!on) {
    cancel_ = 0;
    return;
  }
  // Only the first cancel aborts the workers; Prepare clears cancel_ for the next operation.
  if (cancel_ != 0) return;
  if (fileOpr_) fileOpr_->Abort();
  if (lister_) lister_->Abort();
  cancel_ = 2;
}

void TCustomZipKeeper::Loaded() {
  loading_ = false;
  // Runs the work that setters deferred while loading.
  if (IsActive() && pending_) RunPending();
}

void TCustomZipKeeper::SetActive(bool value) {
  if (loading_) {
    active_ = value ? 1 : 0;
    return;
  }
  // Any positive value (1 or the initial 2) counts as active, so activating an active component
  // does nothing.
  if (value == (active_ > 0)) return;
  if (value) {
    const int was = active_;
    active_ = 1;
    // When was is -3, the pending deactivation is simply withdrawn with no state report.
    if (was == 0) {
      ReportState(zsInactive + 1);
      // Pending work waits if busy; it runs after loading or on the next activation.
      if (pending_ && busy_ == 0) RunPending();
    }
  } else if (busy_ > 0) {
    active_ = -3;
  } else {
    active_ = 0;
    ReportState(zsInactive);
  }
}

void TCustomZipKeeper::RunPending() {
  RunFrame([&] {
    // pending_ is cleared before the work, so a setter reached from inside it cannot replay the
    // same bits.
    const int bits = std::exchange(pending_, 0);
    if (bits & kPendLanguage) ::SetLanguage(language_);
    else if (bits & kPendLanguageID) ::SetLanguageID(languageID_);
    if (bits & kPendZipName) LoadArchive();
    // Later steps are skipped once an earlier one recorded an error.
    if (errCode_ == 0 && (bits & kPendComment)) WriteComment();
    if (errCode_ == 0 && (bits & kPendDLL)) ApplyDLLLoad();
  });
}

void TCustomZipKeeper::LoadArchive() {
  // The lister stays: entry handles a user kept from an earlier load must stay safe to ask.
  TZKListerWork& lister = lister_ ? *lister_ : NewLister();
  lister.SetZipFileName(zipFileName_, 1);
}

void TZKListerWork::SetZipFileName(const std::wstring& name, int mode) {
  TCustomZipKeeper& zip = Zip();
  zip.zipFileName_ = name;
  if (mode == 0) return;
  // Mode 2 loads quietly, without OnDirUpdate.
  Load(name, mode == 2);
  TakeComment();
}

void TZKListerWork::TakeComment() { Zip().zipComment_ = ArchiveComment(); }

void TCustomZipKeeper::WriteComment() {
  TZKListerWork* lister = lister_.get();
  // With no loaded directory and no file on disk there is no archive to write to, so the comment
  // stays only in the property.
  if (!lister || (!lister->DirectoryLoaded() && !ZKFileExists(zipFileName_))) return;
  if (!lister->ArchiveValid()) throw EZKException(10924234, true);
  // The engine writes only a changed comment; zipComment_ then takes whatever the lister holds.
  if (lister->ArchiveComment() != zipComment_) NewFileOpr().SetComment(zipComment_);
  zipComment_ = lister->ArchiveComment();
}

void TCustomZipKeeper::ApplyDLLLoad() {
  TZKOprWork& opr = NewFileOpr();
  // Same pattern as the comment: change only on difference, then read back the actual state.
  if (opr.DLLLoaded() != dllLoad_) opr.SetDLLLoaded(dllLoad_);
  dllLoad_ = opr.DLLLoaded();
}

// ---- Properties with work ----

void TCustomZipKeeper::SetZipFileName(const std::wstring& value) {
  // If the frame could not start because the component is inactive or loading, the value is stored
  // and LoadArchive runs later via RunPending; when busy and active, the call only counts a
  // re-entry.
  if (!RunFrame([&] {
        zipFileName_ = value;
        LoadArchive();
      }) &&
      !IsActive()) {
    zipFileName_ = value;
    pending_ |= kPendZipName;
  }
}

void TCustomZipKeeper::SetZipComment(const std::wstring& value) {
  if (!RunFrame([&] {
        zipComment_ = value;
        WriteComment();
      }) &&
      !IsActive()) {
    zipComment_ = value;
    pending_ |= kPendComment;
  }
}

bool TCustomZipKeeper::DLL_Load() {
  // At run time the engine loader knows; while loading from the form, the stored wish.
  if (!loading_ && MakeOprWorker)
    if (auto opr = MakeOprWorker(*this)) return opr->DLLLoaded();
  return dllLoad_;
}

void TCustomZipKeeper::SetDLL_Load(bool value) {
  if (!RunFrame([&] {
        dllLoad_ = value;
        ApplyDLLLoad();
      }) &&
      !IsActive()) {
    dllLoad_ = value;
    pending_ |= kPendDLL;
  }
}

std::wstring TCustomZipKeeper::Language() const { return loading_ ? language_ : LanguageName(0, -1); }

void TCustomZipKeeper::SetLanguage(const std::wstring& value) {
  if (RunFrame([&] {
        language_ = value;
        ::SetLanguage(value);
      }) ||
      IsActive())
    return;
  language_ = value;
  // The two language bits exclude each other, so the last setter called wins.
  pending_ = (pending_ | kPendLanguage) & ~kPendLanguageID;
}

std::uint32_t TCustomZipKeeper::LanguageID() const { return loading_ ? languageID_ : CurrentLanguageID(); }

void TCustomZipKeeper::SetLanguageID(std::uint32_t value) {
  if (RunFrame([&] {
        languageID_ = value;
        ::SetLanguageID(value);
      }) ||
      IsActive())
    return;
  languageID_ = value;
  pending_ = (pending_ | kPendLanguageID) & ~kPendLanguage;
}

void TCustomZipKeeper::SetEncoding(TZKEncodingOpts value) {
  if (value == encoding_) return;
  encoding_ = value;
  // A loaded directory is reloaded so its names are read again under the new encoding.
  if (lister_ && lister_->DirectoryLoaded()) RunFrame([&] { LoadArchive(); });
}

bool TCustomZipKeeper::UseUTF8() const { return ::UseUTF8(); }

void TCustomZipKeeper::SetUseUTF8(bool value) {
  if (value == ::UseUTF8()) return;
  ::SetUseUTF8(value);
  if (lister_ && lister_->DirectoryLoaded()) RunFrame([&] { LoadArchive(); });
}

void TCustomZipKeeper::SetUseDirOnlyEntries(bool value) {
  if (value == useDirOnlyEntries_) return;
  useDirOnlyEntries_ = value;
  // Applied only to a loaded directory; otherwise the flag is just stored for later.
  if (lister_ && lister_->DirectoryLoaded()) RunFrame([&] { lister_->SetShowFolders(value); });
}

void TCustomZipKeeper::SetExtAddStoreSuffixes(const std::wstring& value) {
  if (!IdleGuard()) return;
  std::wstring out;
  std::wstring item;
  auto flush = [&] {
    if (item.empty()) return;
    // Entries may be separated by commas, semicolons or colons, with spaces dropped and a dot
    // prefixed, for example " TXT, .Log;x " becomes ".txt:.log:.x:".
    if (item[0] != L'.') item.insert(0, 1, L'.');
    out += item + L':';
    item.clear();
  };
  for (wchar_t c : value) {
    if (c == L',' || c == L';' || c == L':') flush();
    else if (c != L' ') item += c;
  }
  flush();
  if (!out.empty()) CharLowerBuffW(out.data(), static_cast<DWORD>(out.size()));
  extAddStoreSuffixes_ = out;
  // assEXT is in the set only while the user list is non-empty.
  if (out.empty()) addStoreSuffixes_.Exclude(TZKAddStoreSuffixEnum::assEXT);
  else addStoreSuffixes_.Include(TZKAddStoreSuffixEnum::assEXT);
}

void TCustomZipKeeper::SetPassword(const std::wstring& v) {
  if (!IdleGuard()) return;
  if (v != password_) password_ = v;
}

void TCustomZipKeeper::SetSFXIcon(HICON icon) {
  if (!IdleGuard()) return;
  if (sfxIcon_) DestroyIcon(sfxIcon_);
  // The component keeps its own copy, so the caller may destroy its icon.
  sfxIcon_ = icon ? CopyIcon(icon) : nullptr;
  // sfxChanged_ makes NoReadAux report true, outside loading.
  sfxChanged_ = true;
}

void TCustomZipKeeper::SetSpanOptions(TZKSpanOpts value) {
  if (!IdleGuard()) return;
  const TZKSpanOpts naming{TZKSpanOptsEnum::spNoVolumeName, TZKSpanOptsEnum::spCompatName};
  // Only the two naming options affect the self-extractor stub.
  if ((value & naming) != (spanOptions_ & naming)) sfxChanged_ = true;
  spanOptions_ = value;
}

void TCustomZipKeeper::TakeSFXSettings(const TZKSFXSettings& settings, HICON icon) {
  sfxCaption_ = settings.Caption;
  sfxDefaultDir_ = settings.DefaultDir;
  sfxCommandLine_ = settings.CommandLine;
  sfxRegFailPath_ = settings.RegFailPath;
  sfxMessage_ = settings.Message;
  sfxOptions_ = settings.Options;
  sfxOverwriteMode_ = settings.OverwriteMode;
  // The icon is adopted, not copied; the same handle passed back is not destroyed.
  if (sfxIcon_ && sfxIcon_ != icon) DestroyIcon(sfxIcon_);
  sfxIcon_ = icon;
}

void TCustomZipKeeper::TakeSpanSettings(TZKSpanOpts span, TZKWriteOpts write) {
  spanOptions_ = span;
  writeOptions_ = write;
}

void TCustomZipKeeper::SetTempDir(const std::wstring& value) {
  if (!IdleGuard()) return;
  // An empty value leaves MakeTempFileName using the system temporary folder.
  tempDir_ = value.empty() ? value : DelimitPath(value, true);
}

void TCustomZipKeeper::SetWriteOptions(TZKWriteOpts value) {
  // Unlike other setters this has no idle guard; a change of the disk-span flag marks the stub as
  // changed.
  if (value.Has(TZKWriteOptsEnum::zwoDiskSpan) != writeOptions_.Has(TZKWriteOptsEnum::zwoDiskSpan))
    sfxChanged_ = true;
  writeOptions_ = value;
}

TMemoryStream& TCustomZipKeeper::ZipStream() {
  if (!zipStream_) zipStream_ = std::make_unique<TMemoryStream>();
  return *zipStream_;
}

void TCustomZipKeeper::FreeZipStream() { zipStream_.reset(); }

// A null stream never matches, also when no archive stream exists.
bool TCustomZipKeeper::IsZipStream(const TStream* stream) const { return stream && stream == zipStream_.get(); }

// ---- Errors and messages ----

void TCustomZipKeeper::ShowError(int value, const std::wstring& message, bool dialog) {
  const int full = value < 0 ? -value : value;
  // A failure told with its arguments where it arose and passed on by its value alone (the
  // same unit, line and id) is the same failure: its message with the arguments stands, its
  // handlers have heard it, and a dialog shows it only when none did where it arose.
  std::wstring bare;
  // Example: a failure first reported with its file name, then passed on with only the id's own
  // text, keeps the detailed message, is not sent to OnMessage again, and shows a dialog only if
  // none was shown for it.
  const bool passedOn = full == fullErrCode_ && !errMessage_.empty() && errMessage_ != message &&
                        ZKMessageText(full, bare) && message == bare;
  if (!passedOn) {
    errMessage_ = message;
    errShown_ = false;
  }
  fullErrCode_ = full;
  errCode_ = ZKErrId(fullErrCode_);
  // No dialog when unattended, for ids 2 and 4, or once this failure was shown.
  if (dialog && !errShown_ && !unattended_ && errCode_ != 2 && errCode_ != 4) {
    errShown_ = true;
    std::wstring text = errMessage_;
    ZipDialog(L"", text, kErrorDialogContext, {TZKMsgDlgBtn::mbOK});
  }
  // record is true only outside an operation; inside one, errCode_ is already set above.
  if (!passedOn) DoMessage(value, errMessage_, state_ < zsBusy);
}

void TCustomZipKeeper::ShowErrorById(int value, const std::wstring& extra) {
  std::wstring text;
  if (!ZKMessageText(value, text))
    text = ZKFormat(L"ZKRes_???.res is probably not linked to the executable\nMissing String ID is: %d ",
                    {ZKErrId(value)});
  ShowError(value, text + extra, true);
}

void TCustomZipKeeper::ShowExceptionError(const EZKException& error) {
  ShowError(error.ErrorValue(), error.MessageText(), error.Display());
}

void TCustomZipKeeper::DoMessage(int value, const std::wstring& text, bool record) {
  if (value < 0) value = -value;
  if (traceWindow_) SendTrace(value, text);
  // The code callers see is the message id (the low 9 bits), as ErrCode gives it.
  const int code = ZKErrId(value);
  // Only the first error of an operation is recorded; later messages pass to OnMessage without
  // replacing it.
  if (record && code != 0 && errCode_ == 0) {
    errCode_ = code;
    fullErrCode_ = value;
    errMessage_ = text;
    errShown_ = false;
  }
  if (OnMessage) OnMessage(this, code, text);
  // Each message gives OnTick, cancel checks and message pumping a turn.
  Tick();
}

bool TCustomZipKeeper::ReportSkipping(const std::wstring& file, int value, TZKSkipTypes type) {
  const int t = static_cast<int>(type);
  // Types below 32 fit the set; one listed in NoSkipping is fatal. By default stDupName with value
  // 0 becomes -17 and aborts.
  const bool fatal = t < 32 && noSkipping_.Has(type);
  if (fatal && value == 0) value = 17;
  int extError = value < 0 ? -value : value;
  if (fatal) extError = -extError;
  if (OnSkipped) {
    // The handler sees the signed code and may change it; a negative result still means abort.
    OnSkipped(this, file, type, extError);
  } else if ((verbose_ || trace_) && OnMessage) {
    OnMessage(this, 200, ZKFormat(LoadText(6), {file, t}));
  }
  const bool abort = extError < 0;
  if (traceWindow_) SendTrace(0, ZKFormat(L"[Skipped] IN=%d,%d OUT=%d", {value, t, abort ? 1 : 0}));
  return abort;
}

bool TCustomZipKeeper::Tick() {
  // Returns the cancel state from before the handlers ran; OnCheckTerminate starts from it and may
  // set a cancel for the next Tick.
  const bool wasCancelled = cancel_ != 0;
  if (OnTick) OnTick(this);
  if (OnCheckTerminate) {
    bool abort = wasCancelled;
    OnCheckTerminate(this, abort);
    if (abort) cancel_ = 2;
  } else if (!offMainThread_ && ZKHost()) {
    ZKHost()->ProcessMessages();
  }
  return wasCancelled;
}

// ---- Dialogs and passwords ----

std::wstring TCustomZipKeeper::AppTitle() const {
  if (ZKHost()) {
    std::wstring title = ZKHost()->Title();
    if (!title.empty()) return title;
  }
  wchar_t path[MAX_PATH];
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  // Falls back to the executable's file name when the host has no title.
  return ExtractNameOfFile(std::wstring(path, n));
}

int TCustomZipKeeper::ZipDialog(const std::wstring& title, std::wstring& message, int context,
                                TZKMsgDlgButtons buttons) {
  std::wstring caption = title.empty() ? AppTitle() : title;
  // In trace or verbose mode the caption shows the low 16 bits of the context, to identify the
  // dialog.
  if (trace_ || verbose_) caption = ZKFormat(L"%s   (%d)", {caption, context & 0xFFFF});
  if (OnZipDialog) {
    int result = 0;
    std::wstring msg = message;
    OnZipDialog(this, caption, msg, result, buttons);
    // A handler result outside 1 to 10 means it did not answer, so the built-in box is shown.
    if (result >= 1 && result <= 10) {
      message = msg;
      return result;
    }
  }
  TZipDialogBox box(appHandle_, context);
  box.Setup(caption, message, buttons.Bits());
  const int result = box.ShowModal();
  // Password contexts are matched on bits 16 to 20; the typed text replaces message only on result
  // 1, otherwise message is cleared.
  if ((context & 0x1F0000) == kPasswordContext) message = result == 1 ? box.PasswordText() : std::wstring();
  return result;
}

std::wstring TCustomZipKeeper::PasswordEntry(int msgId, int context, TZKMsgDlgButtons buttons,
                                             TZKMsgDlgBtn& response) {
  std::wstring text = LoadText(msgId);
  const int result = ZipDialog(LoadText(70), text, kPasswordContext | context, buttons);
  // OK with an empty password counts as abort, so only mbOK ever returns text.
  if (result == 1 && !text.empty()) response = TZKMsgDlgBtn::mbOK;
  else if (result == 2) response = TZKMsgDlgBtn::mbCancel;
  else if (result == 8) response = TZKMsgDlgBtn::mbNoToAll;
  else response = TZKMsgDlgBtn::mbAbort;
  return response == TZKMsgDlgBtn::mbOK ? text : std::wstring();
}

std::wstring TCustomZipKeeper::GetAddPassword(TZKMsgDlgBtn& response) {
  std::wstring result;
  if (unattended_) {
    ShowErrorById(12221461, L"");
    response = TZKMsgDlgBtn::mbCancel;
  } else {
    const TZKMsgDlgButtons buttons{TZKMsgDlgBtn::mbOK, TZKMsgDlgBtn::mbCancel};
    std::wstring first = PasswordEntry(72, 10004, buttons, response);
    if (response == TZKMsgDlgBtn::mbOK) {
      std::wstring second = PasswordEntry(71, 10005, buttons, response);
      // Two different non-empty entries are reported and give an empty password; otherwise the
      // second entry is the result.
      if (!first.empty() && !second.empty() && first != second) ShowErrorById(12233862, L"");
      else result = second;
    }
  }
  // Inside an operation the password is returned only, leaving the Password property unchanged.
  if (state_ < zsBusy) password_ = result;
  return result;
}

std::wstring TCustomZipKeeper::GetExtrPassword(TZKMsgDlgBtn& response) {
  std::wstring result;
  if (unattended_) {
    ShowErrorById(22, L"");
    response = TZKMsgDlgBtn::mbCancel;
  } else {
    result = PasswordEntry(72, 10003, {TZKMsgDlgBtn::mbOK, TZKMsgDlgBtn::mbCancel, TZKMsgDlgBtn::mbAll}, response);
  }
  if (state_ < zsBusy) password_ = result;
  return result;
}

// ---- Trace window ----

void TCustomZipKeeper::FindTraceWindow() {
  traceWindow_ = nullptr;
  // Bit 2 traces and bit 1 is verbose; the viewer's reply may override them for this operation.
  traceBits_ = (trace_ ? 2 : 0) | (verbose_ ? 1 : 0);
  HWND window = FindWindowW(L"TSnifferForm", L"ZipKeeper Sniffer");
  if (!window) return;
  const LRESULT reply = SendMessageW(window, kSnifferMessage, reinterpret_cast<WPARAM>(appHandle_), traceBits_);
  // Replies outside 0 to 0x7FFFFFF mean no viewer link. Above 0x3FFFFFF, bits 24-25 replace the
  // trace bits: 0x5000007 gives bits 1 and id 7, while 0x2000005 keeps the bits and gives id 5.
  if (reply < 0 || reply > 0x7FFFFFF) return;
  if (reply > 0x3FFFFFF) traceBits_ = static_cast<int>((reply >> 24) & 3);
  traceId_ = static_cast<int>(reply & 0xFFFFFF);
  traceWindow_ = window;
}

void TCustomZipKeeper::SendTrace(int value, const std::wstring& text) {
  std::string utf8 = WideToUtf8(text);
  COPYDATASTRUCT data{};
  data.dwData = static_cast<ULONG_PTR>(value);
  // The size counts the terminating null of the UTF-8 text.
  data.cbData = static_cast<DWORD>(utf8.size() + 1);
  data.lpData = utf8.data();
  // A zero reply means the viewer did not take the data, so later traces stop going to it.
  if (SendMessageW(traceWindow_, WM_COPYDATA, static_cast<WPARAM>(traceId_), reinterpret_cast<LPARAM>(&data)) == 0)
    traceWindow_ = nullptr;
}

std::wstring TCustomZipKeeper::MakeTempFileName(const std::wstring& prefix, const std::wstring& extension) {
  std::wstring dir = tempDir_;
  if (dir.empty()) {
    wchar_t buf[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, buf);
    if (n == 0 || n > MAX_PATH) return {};
    dir.assign(buf, n);
  }
  wchar_t name[MAX_PATH];
  // GetTempFileNameW creates the file to reserve the name; it is deleted so only a unique name is
  // returned.
  if (!GetTempFileNameW(dir.c_str(), prefix.c_str(), 0, name)) return {};
  DeleteFileW(name);
  std::wstring result = name;
  std::size_t dot = result.rfind(L'.');
  // The extension is cut only when the last dot follows the last backslash or colon, so
  // "C:\Tmp\zipA1B.tmp" becomes "C:\Tmp\zipA1B" plus the new extension.
  if (dot != std::wstring::npos && result.find_first_of(L"\\:", dot) == std::wstring::npos) result.resize(dot);
  return result + extension;
}

