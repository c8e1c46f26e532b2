#pragma once
// The zip component: TCustomZipKeeper holds the settings, the operation frame (busy count,
// re-entry, pending work, cancel, busy cursor), the error and message path, the dialog and
// trace services; TZipKeeper is what the program places on its form.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zip/ZKCore.h"
#include "zip/ZKMsgStr.h"
#include "zip/ZKUtils.h"

// Window and icon handles as <windows.h> declares them; this header does without it.
struct HICON__;
struct HWND__;
class TMemoryStream;
class TStream;
class TZKDirEntry;
class TZKHost;

enum class TZKAddOptsEnum {
  AddDirNames, AddRecurseDirs, AddMove, AddFreshen, AddUpdate, AddHiddenFiles, AddArchiveOnly,
  AddResetArchive, AddEncrypt, AddEmptyDirs, AddVolume, AddFromDate, AddVersion, AddNTFS
};
using TZKAddOpts = TZKSet<TZKAddOptsEnum>;

enum class TZKAddStoreSuffixEnum {
  assGIF, assPNG, assZ, assZIP, assZOO, assARC, assLZH, assARJ, assTAZ, assTGZ, assLHA, assRAR, assACE,
  assCAB, assGZ, assGZIP, assJAR, assEXE, assEXT, assJPG, assJPEG, ass7Zp, assMP3, assWMV, assWMA, assDVR,
  assAVI
};
using TZKAddStoreExts = TZKSet<TZKAddStoreSuffixEnum>;

enum class TZKEncodingOpts { zeoAuto, zeoNone, zeoOEM, zeoUTF8, zeoUPath };

enum class TZKExtrOptsEnum { ExtrDirNames, ExtrOverWrite, ExtrFreshen, ExtrUpdate, ExtrTest, ExtrForceDirs, ExtrNTFS };
using TZKExtrOpts = TZKSet<TZKExtrOptsEnum>;

enum class TZKDeleteOpts { htdFinal, htdAllowUndo };

enum class TZKSkipTypes {
  stOnFreshen, stNoOverwrite, stFileExists, stBadPassword, stBadName, stCompressionUnknown, stUnknownZipHost,
  stZipFileFormatWrong, stGeneralExtractError, stUser, stCannotDo, stNotFound, stNoShare, stNoAccess, stNoOpen,
  stDupName, stReadError, stSizeChange, stNothingToDo
};
using TZKSkipAborts = TZKSet<TZKSkipTypes>;

enum class TZKSFXOpt {
  soAskCmdLine, soAskFiles, soHideOverWriteBox, soAutoRun, soNoSuccessMsg, soExpandVariables,
  soInitiallyHideFiles, soForceHideFiles, soCheckAutoRunFileName, soCanBeCancelled, soCreateEmptyDirs,
  soSuccessAlways
};
using TZKSFXOpts = TZKSet<TZKSFXOpt>;

enum class TZKOvrOpts { ovrAlways, ovrNever, ovrConfirm };

// The self-extractor settings a stub carries.
struct TZKSFXSettings {
  std::wstring Caption, DefaultDir, CommandLine, RegFailPath, Message;
  TZKSFXOpts Options;
  TZKOvrOpts OverwriteMode = TZKOvrOpts::ovrConfirm;
};

enum class TZKSpanOptsEnum { spNoVolumeName, spCompatName, spWipeFiles, spTryFormat, spAnyTime, spExactName };
using TZKSpanOpts = TZKSet<TZKSpanOptsEnum>;

enum class TZKWriteOptsEnum { zwoDiskSpan, zwoZipTime, zwoForceDest, zwoSafe };
using TZKWriteOpts = TZKSet<TZKWriteOptsEnum>;

enum class TZKNameFixes { znfFatal, znfSkip, znfAuto, znfFixed };

enum class TZKZipDiskStatusEnum { zdsEmpty, zdsHasFiles, zdsPreviousDisk, zdsSameFileName, zdsNotEnoughSpace };
using TZKZipDiskStatus = TZKSet<TZKZipDiskStatusEnum>;

enum class TZKDiskAction { zdaYesToAll, zdaOk, zdaErase, zdaReject, zdaCancel };

enum class TZKStreamOp { zsoIdentify, zsoOpen, zsoClose };

// What OnStream tells of a stream it identifies.
struct TZKSStats {
  std::int64_t Size = 0;
  std::uint32_t Date = 0;
  std::uint32_t Attrs = 0;
};

// Buttons of the component's dialogs, in the order the dialog shows them.
enum class TZKMsgDlgBtn { mbYes, mbNo, mbOK, mbCancel, mbAbort, mbRetry, mbIgnore, mbAll, mbNoToAll, mbYesToAll };
using TZKMsgDlgButtons = TZKSet<TZKMsgDlgBtn>;

class TCustomZipKeeper;

// What the component asks of its lister (the in-process archive reader).
class TZKListerWork : public TZKCore {
public:
  using TZKCore::TZKCore;
  // Opens the archive and keeps its directory; OnDirUpdate follows unless quiet.
  virtual void Load(const std::wstring& name, bool quiet) = 0;
  virtual bool DirectoryLoaded() const = 0;
  virtual bool ArchiveValid() const = 0;
  virtual std::wstring ArchiveComment() const = 0;
  virtual void SetShowFolders(bool on) = 0;
  // Stores name as the component's ZipFileName; mode 0 only stores, 1 also loads the archive
  // (and takes its comment), 2 loads it without OnDirUpdate.
  void SetZipFileName(const std::wstring& name, int mode);

protected:
  // The comment of the archive just loaded becomes the component's ZipComment.
  void TakeComment();
};

// What the component asks of its engine worker (adding, extracting, the comment, the engine's use).
class TZKOprWork : public TZKCore {
public:
  using TZKCore::TZKCore;
  // Each gives the component's error code, 0 when none.
  virtual int Add() = 0;
  virtual int Extract() = 0;
  virtual void SetComment(const std::wstring& comment) = 0;
  // Whether this component holds a use of the engine library.
  virtual bool DLLLoaded() = 0;
  virtual void SetDLLLoaded(bool load) = 0;
  // The component goes: its uses of the engine library are given back.
  virtual void ForgetComponent() = 0;
};

// Makers of the component's workers; the units that provide the workers are wired in here.
using TZKOprMaker = std::function<std::unique_ptr<TZKOprWork>(TCustomZipKeeper&)>;
using TZKListerMaker = std::function<std::unique_ptr<TZKListerWork>(TCustomZipKeeper&)>;

class TCustomZipKeeper {
public:
  // Without a maker (or when it makes nothing) the operation fails with the engine's or the
  // lister's error.
  static TZKOprMaker MakeOprWorker;
  static TZKListerMaker MakeListerWorker;

  // Operation states given to StateHook.
  enum TZKState { zsInactive = 0, zsIdle = 1, zsIdleReentered = 2, zsBusy = 3, zsReentered = 4 };
  // Dialog context of an error report.
  static constexpr int kErrorDialogContext = 0x122710;
  // Dialog context kind of a password entry.
  static constexpr int kPasswordContext = 0x140000;

  TCustomZipKeeper();
  TCustomZipKeeper(const TCustomZipKeeper&) = delete;
  TCustomZipKeeper& operator=(const TCustomZipKeeper&) = delete;
  virtual ~TCustomZipKeeper();

  std::wstring Name;
  std::wstring OwnerName;  // the owning form's name, shown in trace output
  int Tag = 0;

  // Loading from the form resource: setters only store until Loaded runs the pending work.
  void BeginLoading() { loading_ = true; }
  void Loaded();

  // Operations.
  void Add();
  // The error code (0 on success); 197 when not active.
  int Extract();
  void Cancel() { SetCancel(true); }
  void SetCancel(bool on);
  int CancelState() const { return cancel_; }

  // The last failure.
  int ErrCode() const { return errCode_; }
  int FullErrCode() const { return fullErrCode_; }
  const std::wstring& ErrMessage() const { return errMessage_; }
  int ReentryCount() const { return reentry_; }
  bool Busy() const { return busy_ > 0; }

  // Properties.
  bool Active() const { return active_ != 0; }
  void SetActive(bool value);
  int AddCompLevel() const { return addCompLevel_; }
  void SetAddCompLevel(int v) { SetIdle(addCompLevel_, v); }
  double AddFrom() const { return addFrom_; }
  void SetAddFrom(double v) { SetIdle(addFrom_, v); }
  TZKAddOpts AddOptions() const { return addOptions_; }
  void SetAddOptions(TZKAddOpts v) { SetIdle(addOptions_, v); }
  TZKAddStoreExts AddStoreSuffixes() const { return addStoreSuffixes_; }
  void SetAddStoreSuffixes(TZKAddStoreExts v) { SetIdle(addStoreSuffixes_, v); }
  bool ConfirmErase() const { return confirmErase_; }
  void SetConfirmErase(bool v) { SetIdle(confirmErase_, v); }
  const std::wstring& DLLDirectory() const { return dllDirectory_; }
  void SetDLLDirectory(const std::wstring& v) { SetIdle(dllDirectory_, v); }
  bool DLL_Load();
  void SetDLL_Load(bool value);
  TZKEncodingOpts Encoding() const { return encoding_; }
  void SetEncoding(TZKEncodingOpts value);
  const std::wstring& ExtAddStoreSuffixes() const { return extAddStoreSuffixes_; }
  void SetExtAddStoreSuffixes(const std::wstring& value);
  const std::wstring& ExtrBaseDir() const { return extrBaseDir_; }
  void SetExtrBaseDir(const std::wstring& v) { SetIdle(extrBaseDir_, v); }
  TZKExtrOpts ExtrOptions() const { return extrOptions_; }
  void SetExtrOptions(TZKExtrOpts v) { SetIdle(extrOptions_, v); }
  // The include list; callers add to it directly.
  std::vector<std::wstring>& FSpecArgs() { return fSpecArgs_; }
  void SetFSpecArgs(const std::vector<std::wstring>& v) { SetIdle(fSpecArgs_, v); }
  std::vector<std::wstring>& FSpecArgsExcl() { return fSpecArgsExcl_; }
  void SetFSpecArgsExcl(const std::vector<std::wstring>& v) { SetIdle(fSpecArgsExcl_, v); }
  TZKDeleteOpts HowToDelete() const { return howToDelete_; }
  void SetHowToDelete(TZKDeleteOpts v) { SetIdle(howToDelete_, v); }
  std::uint32_t KeepFreeOnAllDisks() const { return keepFreeOnAllDisks_; }
  void SetKeepFreeOnAllDisks(std::uint32_t v) { SetIdle(keepFreeOnAllDisks_, v); }
  std::uint32_t KeepFreeOnDisk1() const { return keepFreeOnDisk1_; }
  void SetKeepFreeOnDisk1(std::uint32_t v) { SetIdle(keepFreeOnDisk1_, v); }
  std::wstring Language() const;
  void SetLanguage(const std::wstring& value);
  std::uint32_t LanguageID() const;
  void SetLanguageID(std::uint32_t value);
  std::int64_t MaxVolumeSize() const { return maxVolumeSize_; }
  void SetMaxVolumeSize(std::int64_t v) { SetIdle(maxVolumeSize_, v > 0 ? v : 0); }
  int MaxVolumeSizeKb() const { return static_cast<int>(maxVolumeSize_ / 1024); }
  void SetMaxVolumeSizeKb(int v) { SetIdle(maxVolumeSize_, v > 0 ? static_cast<std::int64_t>(v) * 1024 : 0); }
  std::uint32_t MinFreeVolumeSize() const { return minFreeVolumeSize_; }
  void SetMinFreeVolumeSize(std::uint32_t v) { SetIdle(minFreeVolumeSize_, v); }
  bool NoReadAux() const { return noReadAux_ || (!loading_ && sfxChanged_); }
  void SetNoReadAux(bool v) { SetIdle(noReadAux_, v); }
  TZKSkipAborts NoSkipping() const { return noSkipping_; }
  void SetNoSkipping(TZKSkipAborts v) { SetIdle(noSkipping_, v); }
  const std::wstring& Password() const { return password_; }
  void SetPassword(const std::wstring& v);
  std::uint32_t PasswordReqCount() const { return passwordReqCount_; }
  void SetPasswordReqCount(std::uint32_t v) { SetIdle(passwordReqCount_, v > 15 ? 15u : v); }
  const std::wstring& RootDir() const { return rootDir_; }
  void SetRootDir(const std::wstring& v) { SetIdle(rootDir_, v); }
  const std::wstring& SFXCaption() const { return sfxCaption_; }
  void SetSFXCaption(const std::wstring& v) { SetSFX(sfxCaption_, v); }
  const std::wstring& SFXCommandLine() const { return sfxCommandLine_; }
  void SetSFXCommandLine(const std::wstring& v) { SetSFX(sfxCommandLine_, v); }
  const std::wstring& SFXDefaultDir() const { return sfxDefaultDir_; }
  void SetSFXDefaultDir(const std::wstring& v) { SetSFX(sfxDefaultDir_, v); }
  const std::wstring& SFXMessage() const { return sfxMessage_; }
  void SetSFXMessage(const std::wstring& v) { SetSFX(sfxMessage_, v); }
  const std::wstring& SFXPath() const { return sfxPath_; }
  void SetSFXPath(const std::wstring& v) { SetSFX(sfxPath_, v); }
  const std::wstring& SFXRegFailPath() const { return sfxRegFailPath_; }
  void SetSFXRegFailPath(const std::wstring& v) { SetSFX(sfxRegFailPath_, v); }
  // The component keeps its own copy; nullptr when none.
  HICON__* SFXIcon() const { return sfxIcon_; }
  void SetSFXIcon(HICON__* icon);
  TZKSFXOpts SFXOptions() const { return sfxOptions_; }
  void SetSFXOptions(TZKSFXOpts v) { SetSFX(sfxOptions_, v); }
  TZKOvrOpts SFXOverwriteMode() const { return sfxOverwriteMode_; }
  void SetSFXOverwriteMode(TZKOvrOpts v) { SetSFX(sfxOverwriteMode_, v); }
  TZKSpanOpts SpanOptions() const { return spanOptions_; }
  void SetSpanOptions(TZKSpanOpts value);
  const std::wstring& TempDir() const { return tempDir_; }
  void SetTempDir(const std::wstring& value);
  bool Trace() const { return trace_; }
  void SetTrace(bool v) { SetIdle(trace_, v); }
  bool Unattended() const { return unattended_; }
  void SetUnattended(bool v) { SetIdle(unattended_, v); }
  bool UseDirOnlyEntries() const { return useDirOnlyEntries_; }
  void SetUseDirOnlyEntries(bool value);
  bool UseUTF8() const;
  void SetUseUTF8(bool value);
  // One handler for the whole program, shared by every component.
  static const TZKLoadStrEvent& OnLoadStr() { return ::OnLoadStr(); }
  static void SetOnLoadStr(TZKLoadStrEvent handler) { ::SetOnLoadStr(std::move(handler)); }
  bool Verbose() const { return verbose_; }
  void SetVerbose(bool v) { SetIdle(verbose_, v); }
  static std::wstring Version() { return L"1.9.1.0017"; }
  TZKWriteOpts WriteOptions() const { return writeOptions_; }
  void SetWriteOptions(TZKWriteOpts value);
  const std::wstring& ZipComment() const { return zipComment_; }
  void SetZipComment(const std::wstring& value);
  const std::wstring& ZipFileName() const { return zipFileName_; }
  void SetZipFileName(const std::wstring& value);

  // Events (Sender is this component).
  std::function<void(TCustomZipKeeper*, std::wstring& FileName, const std::wstring& ExtName, TZKNameFixes& Action)> OnBadName;
  std::function<void(TCustomZipKeeper*, bool& abort)> OnCheckTerminate;
  std::function<void(TCustomZipKeeper*, TZKDirEntry* src, TZKDirEntry* dst, bool& DoOverwrite)> OnCopyZippedOverwrite;
  std::function<void(TCustomZipKeeper*, const std::wstring& ForFile, std::uint32_t FoundCRC, std::uint32_t ExpectedCRC, bool& DoExtract)> OnCRC32Error;
  std::function<void(TCustomZipKeeper*)> OnDirUpdate;
  std::function<void(TCustomZipKeeper*, const std::wstring& ForFile, bool IsOlder, bool& DoOverwrite, int DirIndex)> OnExtractOverwrite;
  std::function<void(TCustomZipKeeper*, const std::wstring& ForFile, std::wstring& FileComment, bool& IsChanged)> OnFileComment;
  std::function<void(TCustomZipKeeper*, const std::wstring& ForFile, std::string& Data, bool& IsChanged)> OnFileExtra;
  std::function<void(TCustomZipKeeper*, int DiskSeqNo, int DiskTotal, const std::wstring& Drive, bool& AbortAction)> OnGetNextDisk;
  std::function<void(TCustomZipKeeper*, int ErrCode, const std::wstring& ErrMsg)> OnMessage;
  std::function<void(TCustomZipKeeper*, int SeqNo)> OnNewName;
  std::function<void(TCustomZipKeeper*, bool IsZipAction, std::wstring& NewPassword, const std::wstring& ForFile, std::uint32_t& RepeatCount, TZKMsgDlgBtn& Action)> OnPasswordError;
  std::function<void(TCustomZipKeeper*, TZKProgressDetails& details)> OnProgress;
  std::function<void(TCustomZipKeeper*, std::wstring& FileName, const std::wstring& ExtName, bool& IsChanged)> OnSetAddName;
  std::function<void(TCustomZipKeeper*, const std::wstring& ForFile, int& level, bool& IsChanged)> OnSetCompLevel;
  std::function<void(TCustomZipKeeper*, std::wstring& FileName, const std::wstring& BaseDir, bool& IsChanged)> OnSetExtName;
  std::function<void(TCustomZipKeeper*, const std::wstring& ForFile, TZKSkipTypes SkipType, int& ExtError)> OnSkipped;
  std::function<void(TCustomZipKeeper*, int PreviousDisk, const std::wstring& PreviousFile, TZKZipDiskStatus Status, TZKDiskAction& Action)> OnStatusDisk;
  std::function<void(TCustomZipKeeper*, TZKStreamOp opr, int snumber, TStream*& strm, TZKSStats& stat, bool& done)> OnStream;
  std::function<void(TCustomZipKeeper*)> OnTick;
  std::function<void(TCustomZipKeeper*, const std::wstring& title, std::wstring& msg, int& Result, TZKMsgDlgButtons btns)> OnZipDialog;
  // Told of every change of the operation state; may set noCursor to keep the cursor as it is.
  std::function<void(int state, bool& noCursor)> StateHook;

  // Services of the workers.
  // The message path: every message of every worker passes here.
  void ReportMessage(int value, const std::wstring& text) { DoMessage(value, text, false); }
  // Records a failure, shows it (unless unattended, a cancel or an abort) and passes it on.
  void ShowError(int value, const std::wstring& message, bool dialog);
  // A failure told by its message id, with extra text after the id's text.
  void ShowErrorById(int value, const std::wstring& extra);
  void ShowExceptionError(const EZKException& error);
  // A worker skipped a file; true when the operation should stop.
  bool ReportSkipping(const std::wstring& file, int value, TZKSkipTypes type);
  // Messages, questions and password entry; the modal result. A password entry puts the typed
  // text in message.
  int ZipDialog(const std::wstring& title, std::wstring& message, int context, TZKMsgDlgButtons buttons);
  // Passwords asked of the user; response: mbOK, mbCancel, mbNoToAll (cancel all) or mbAbort.
  std::wstring GetAddPassword(TZKMsgDlgBtn& response);
  std::wstring GetExtrPassword(TZKMsgDlgBtn& response);
  // Between steps: OnTick, OnCheckTerminate or message pumping. Whether a cancel was asked before.
  bool Tick();
  // Trace and verbose output for the running operation.
  bool Tracing() const { return busy_ > 0 ? (traceBits_ & 2) != 0 : trace_; }
  bool Verbosing() const { return busy_ > 0 ? (traceBits_ & 1) != 0 : verbose_; }
  // A unique file name in TempDir (or the system's temporary folder); the file does not exist.
  std::wstring MakeTempFileName(const std::wstring& prefix = L"zip", const std::wstring& extension = L".zip");
  // What the lister read back from a loaded archive: taken while busy, and no change of the
  // user's (NoReadAux stays as it was). The icon is adopted; nullptr clears it.
  void TakeSFXSettings(const TZKSFXSettings& settings, HICON__* icon);
  void TakeSpanSettings(TZKSpanOpts span, TZKWriteOpts write);
  // Total bytes of the running operation, as its size start told.
  std::int64_t TotalSizeToProcess() const { return totalSizeToProcess_; }
  void SetTotalSizeToProcess(std::int64_t v) { totalSizeToProcess_ = v; }

  TZKListerWork* Lister() const { return lister_.get(); }
  TZKOprWork* FileOpr() const { return fileOpr_.get(); }
  const std::vector<std::wstring>& SavedSpecArgs() const { return savedSpecArgs_; }
  const std::vector<std::wstring>& SavedSpecArgsExcl() const { return savedSpecArgsExcl_; }
  TZKPipeList& Pipes() { return pipes_; }
  // The in-memory archive stream, made on first use.
  TMemoryStream& ZipStream();
  // Frees the in-memory archive stream; the next use makes a new one.
  void FreeZipStream();
  // Whether stream is that archive stream (which need not have been made yet).
  bool IsZipStream(const TStream* stream) const;
  HWND__* AppHandle() const { return appHandle_; }

private:
  enum TPending { kPendLanguage = 1, kPendLanguageID = 2, kPendZipName = 4, kPendComment = 8, kPendDLL = 16 };

  bool IsActive() const { return active_ != 0 && !loading_; }
  // False (with a re-entry counted) while an operation runs.
  bool IdleGuard();
  template <typename T>
  void SetIdle(T& field, const T& value) {
    if (IdleGuard()) field = value;
  }
  template <typename T>
  void SetSFX(T& field, const T& value) {
    if (!IdleGuard()) return;
    field = value;
    sfxChanged_ = true;
  }

  bool StartFrame();
  void Prepare();
  void Finish(bool good);
  // Runs work in an operation frame; false when the frame could not start.
  template <typename Work>
  bool RunFrame(Work work);
  void ReportState(int state);
  void EndBusyCursor();
  void RunPending();
  void DoMessage(int value, const std::wstring& text, bool record);
  TZKOprWork& NewFileOpr();
  TZKListerWork& NewLister();
  void LoadArchive();
  void WriteComment();
  void ApplyDLLLoad();
  void FindTraceWindow();
  void SendTrace(int value, const std::wstring& text);
  std::wstring AppTitle() const;
  std::wstring PasswordEntry(int msgId, int context, TZKMsgDlgButtons buttons, TZKMsgDlgBtn& response);

  // Active state: 0 inactive, 1 active, 2 active as created, -3 deactivation pending.
  int active_ = 2;
  bool loading_ = false;
  int busy_ = 0;
  int reentry_ = 0;
  int pending_ = 0;
  // The host showing the wait cursor for this component's operation, or null.
  TZKHost* busyHost_ = nullptr;
  int cancel_ = 0;
  int errCode_ = 0;
  int fullErrCode_ = 0;
  std::wstring errMessage_;
  // A dialog showed the recorded error.
  bool errShown_ = false;
  int state_ = zsInactive;
  bool offMainThread_ = false;
  HWND__* traceWindow_ = nullptr;
  int traceId_ = 0;
  int traceBits_ = 0;
  HWND__* appHandle_ = nullptr;
  std::vector<std::wstring> savedSpecArgs_, savedSpecArgsExcl_;
  std::unique_ptr<TZKListerWork> lister_;
  std::unique_ptr<TZKOprWork> fileOpr_;
  TZKPipeList pipes_;
  std::unique_ptr<TMemoryStream> zipStream_;
  std::int64_t totalSizeToProcess_ = 0;
  bool dllLoad_ = false;
  bool sfxChanged_ = false;

  int addCompLevel_ = 9;
  double addFrom_ = 0;
  TZKAddOpts addOptions_;
  TZKAddStoreExts addStoreSuffixes_;
  bool confirmErase_ = true;
  std::wstring dllDirectory_;
  TZKEncodingOpts encoding_ = TZKEncodingOpts::zeoAuto;
  std::wstring extAddStoreSuffixes_;
  std::wstring extrBaseDir_;
  TZKExtrOpts extrOptions_;
  std::vector<std::wstring> fSpecArgs_, fSpecArgsExcl_;
  TZKDeleteOpts howToDelete_ = TZKDeleteOpts::htdAllowUndo;
  std::uint32_t keepFreeOnAllDisks_ = 0, keepFreeOnDisk1_ = 0;
  std::wstring language_;
  std::uint32_t languageID_ = 0;
  std::int64_t maxVolumeSize_ = 0;
  std::uint32_t minFreeVolumeSize_ = 65536;
  bool noReadAux_ = false;
  TZKSkipAborts noSkipping_{TZKSkipTypes::stDupName, TZKSkipTypes::stReadError};
  std::wstring password_;
  std::uint32_t passwordReqCount_ = 1;
  std::wstring rootDir_;
  std::wstring sfxCaption_, sfxCommandLine_, sfxDefaultDir_, sfxMessage_, sfxPath_, sfxRegFailPath_;
  HICON__* sfxIcon_ = nullptr;
  TZKSFXOpts sfxOptions_;
  TZKOvrOpts sfxOverwriteMode_ = TZKOvrOpts::ovrConfirm;
  TZKSpanOpts spanOptions_;
  std::wstring tempDir_;
  bool trace_ = false;
  bool unattended_ = false;
  bool useDirOnlyEntries_ = false;
  bool verbose_ = false;
  TZKWriteOpts writeOptions_;
  std::wstring zipComment_;
  std::wstring zipFileName_;
  friend class TZKListerWork;  // stores the name and takes the comment of what it loads
};

// The component as the program places it on a form.
class TZipKeeper : public TCustomZipKeeper {
public:
  using TCustomZipKeeper::TCustomZipKeeper;
};
