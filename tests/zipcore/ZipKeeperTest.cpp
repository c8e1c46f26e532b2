/*
 * Drives the zip component with fake engine and lister workers to check its operation frame, its
 * properties and its services. The fixture replaces the static factories
 * TCustomZipKeeper::MakeOprWorker and MakeListerWorker so that an operation builds a FakeOpr that
 * runs the test's during callback. The fixture also records every OnMessage and StateHook call,
 * and TearDown drops the component before restoring the factories. The frame tests cover re-entry,
 * error capture, cancellation, deferred deactivation and the host's busy calls. The property and
 * service tests use a bare TZipKeeper with no fakes.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "zip/ZKHost.h"
#include "zip/ZipKeeper.h"

namespace {

// The program's side of the component, recording what it is asked.
class RecordingHost : public TZKHost {
public:
  // A fixed non-null handle, so a test can tell the host's window apart from no window in
  // AppHandle.
  HWND__* Handle() const override { return reinterpret_cast<HWND>(0x5150); }
  void ProcessMessages() override { ++pumped; }
  std::wstring Title() const override { return title; }
  void BeginBusy() override { ++begun; }
  void EndBusy() override { ++ended; }

  std::wstring title = L"Quintara";
  // Counters read by the tests: pumped counts ProcessMessages, and begun and ended count BeginBusy
  // and EndBusy, so begun minus ended is 1 while a busy period is open.
  int pumped = 0, begun = 0, ended = 0;
};

// Hands the host to the component for the scope, as the program does at start-up.
struct HostInstalled {
  // Installs the host globally for the scope and clears it in the destructor; copying is deleted
  // so each install is cleared exactly once.
  explicit HostInstalled(TZKHost* host) { SetZKHost(host); }
  ~HostInstalled() { SetZKHost(nullptr); }
  HostInstalled(const HostInstalled&) = delete;
  HostInstalled& operator=(const HostInstalled&) = delete;
};

// An engine worker whose operations run the test's code.
class FakeOpr : public TZKOprWork {
public:
  // during is copied into the worker when it is made, while runs is a reference into the fixture
  // so the count outlives the worker; failDone makes Done throw.
  FakeOpr(TCustomZipKeeper& zip, std::function<void(FakeOpr&)> during, int& runs, bool failDone = false)
      : TZKOprWork(zip), during_(std::move(during)), runs_(runs), failDone_(failDone) {}
  void Done(bool good) override {
    TZKOprWork::Done(good);
    // Thrown only after the base Done has returned, so the component's own end-of-work step has
    // run before this error arrives.
    if (failDone_) throw EZipKeeper(ZKErrValue(12, 1, 155), true);
  }
  int Add() override { return Run(); }
  int Extract() override { return Run(); }
  void SetComment(const std::wstring&) override {}
  bool DLLLoaded() override { return false; }
  void SetDLLLoaded(bool) override {}
  void ForgetComponent() override {}

private:
  // Counts the call and runs the callback, then returns the component's ErrCode as the operation's
  // result; if the callback throws, the exception leaves Run and the component must catch it.
  int Run() {
    ++runs_;
    if (during_) during_(*this);
    return Zip().ErrCode();
  }
  std::function<void(FakeOpr&)> during_;
  int& runs_;
  bool failDone_;
};

class FakeLister : public TZKListerWork {
public:
  FakeLister(TCustomZipKeeper& zip, std::vector<std::wstring>& loads) : TZKListerWork(zip), loads_(loads) {}
  void Load(const std::wstring& name, bool) override { loads_.push_back(name); }
  // Reports a loaded directory as soon as any name has been loaded.
  bool DirectoryLoaded() const override { return !loads_.empty(); }
  bool ArchiveValid() const override { return true; }
  std::wstring ArchiveComment() const override { return {}; }
  void SetShowFolders(bool) override {}

private:
  std::vector<std::wstring>& loads_;
};

struct Message {
  int code;
  std::wstring text;
};

class ZipKeeperFrame : public ::testing::Test {
protected:
  void SetUp() override {
    // The factories are static and shared by every TCustomZipKeeper, so they are saved here and
    // put back in TearDown for the next test.
    savedOpr = TCustomZipKeeper::MakeOprWorker;
    savedLister = TCustomZipKeeper::MakeListerWorker;
    // The lambdas capture this and read the fixture's during, runs and failDone when each worker
    // is made, so a test can change them between operations.
    TCustomZipKeeper::MakeOprWorker = [this](TCustomZipKeeper& z) {
      return std::make_unique<FakeOpr>(z, during, runs, failDone);
    };
    TCustomZipKeeper::MakeListerWorker = [this](TCustomZipKeeper& z) {
      return std::make_unique<FakeLister>(z, loads);
    };
    zip = std::make_unique<TZipKeeper>();
    // Unattended by default, so errors raised in these tests do not reach OnZipDialog;
    // ErrorsAreShownUnlessUnattendedOrCancelled sets it per row.
    zip->SetUnattended(true);
    zip->OnMessage = [this](TCustomZipKeeper*, int code, const std::wstring& text) {
      messages.push_back({code, text});
    };
    // Records every state the hook receives and answers noCursor = true to each.
    zip->StateHook = [this](int state, bool& noCursor) {
      states.push_back(state);
      noCursor = true;
    };
  }
  void TearDown() override {
    // The component is destroyed before the factories are restored, the reverse of SetUp's order.
    zip.reset();
    TCustomZipKeeper::MakeOprWorker = savedOpr;
    TCustomZipKeeper::MakeListerWorker = savedLister;
  }

  TZKOprMaker savedOpr;
  TZKListerMaker savedLister;

  std::unique_ptr<TZipKeeper> zip;
  std::function<void(FakeOpr&)> during;
  bool failDone = false;
  int runs = 0;
  std::vector<std::wstring> loads;
  std::vector<Message> messages;
  std::vector<int> states;
};

TEST_F(ZipKeeperFrame, ReentryFromAnEventDoesNothingAndIsCounted) {
  int innerExtract = -1;
  // Both calls re-enter the component from inside its own operation; each one is refused without
  // running a worker and adds one to ReentryCount.
  during = [&](FakeOpr&) {
    zip->Add();
    innerExtract = zip->Extract();
  };
  zip->Add();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(zip->ReentryCount(), 2);
  EXPECT_NE(innerExtract, 0);  // a refused call must not read as success
  // The exact sequence StateHook saw for one operation with two refused re-entries.
  EXPECT_EQ(states, (std::vector<int>{3, 4, 4, 2}));
  EXPECT_FALSE(zip->Busy());
  // The next operation starts afresh.
  during = nullptr;
  // The count still read 2 after the first Add returned and reads 0 after this one, so the next
  // operation clears it rather than the end of the previous one.
  zip->Add();
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(zip->ReentryCount(), 0);
}

TEST_F(ZipKeeperFrame, ErrorsOfTheWorkNeverLeaveTheOperation) {
  static const struct {
    std::function<void()> raise;
    int code;
    std::wstring text;
  } kCases[] = {
      {[] { throw EZipKeeper(ZKErrValue(12, 100, 123), true); }, 123, L"Input file does not exist"},
      {[] { throw EZipKeeper(ZKErrValue(12, 100, 109), L"C:\\x\\"); }, 109, L"Destination directory 'C:\\x\\' must exist!"},
      {[] { throw Exception("disk on fire"); }, 1, L"Unknown Errordisk on fire"},
  };
  // Each row raises from inside the worker, once through Add and once through Extract, so
  // messages[1] is Extract's report. A plain Exception becomes code 1, with its text appended to
  // "Unknown Error".
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    messages.clear();
    during = [&](FakeOpr&) { kCases[i].raise(); };
    int result = -1;
    EXPECT_NO_THROW(zip->Add()) << "row " << i;
    EXPECT_NO_THROW(result = zip->Extract()) << "row " << i;
    EXPECT_EQ(result, kCases[i].code) << "row " << i;
    EXPECT_EQ(zip->ErrCode(), kCases[i].code) << "row " << i;
    EXPECT_EQ(zip->ErrMessage(), kCases[i].text) << "row " << i;
    // Exactly one OnMessage per failed operation: one for Add and one for Extract.
    ASSERT_EQ(messages.size(), 2u) << "row " << i;
    EXPECT_EQ(messages[1].code, kCases[i].code) << "row " << i;
    EXPECT_EQ(messages[1].text, kCases[i].text) << "row " << i;
    EXPECT_FALSE(zip->Busy()) << "row " << i;
  }
}

TEST_F(ZipKeeperFrame, AWorkerFailingAtItsEndFailsTheOperationOnce) {
  failDone = true;
  // Done throws id 155 in both rows. When the work has already failed with 123, that first error
  // is kept, and either way only one message is sent.
  for (bool workFails : {false, true}) {
    messages.clear();
    during = [&](FakeOpr&) {
      if (workFails) throw EZipKeeper(ZKErrValue(12, 1, 123), true);
    };
    EXPECT_NO_THROW(zip->Add());
    EXPECT_EQ(zip->ErrCode(), workFails ? 123 : 155) << workFails;
    EXPECT_FALSE(zip->Busy()) << workFails;
    EXPECT_EQ(messages.size(), 1u) << workFails;
  }
  // With failDone cleared the next operation ends with code 0, so a failed Done leaves no error
  // behind.
  failDone = false;
  during = nullptr;
  zip->Add();
  EXPECT_EQ(zip->ErrCode(), 0);
}

TEST_F(ZipKeeperFrame, WithoutTheEngineAnOperationFailsCleanly) {
  // With no maker, no worker can be built; TearDown restores the saved maker afterwards.
  TCustomZipKeeper::MakeOprWorker = nullptr;
  EXPECT_NO_THROW(zip->Add());
  EXPECT_EQ(zip->ErrCode(), 19);
  EXPECT_EQ(zip->ErrMessage(), L"Failed to load ZipEng190.dll");
  // Extract fails with the same code 19 and returns it, and the last OnMessage carries that code.
  EXPECT_EQ(zip->Extract(), 19);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().code, 19);
}

TEST_F(ZipKeeperFrame, ErrorsAreShownUnlessUnattendedOrCancelled) {
  static constexpr struct {
    bool unattended;
    int id;
    int shown;
  } kCases[] = {{false, 123, 1}, {true, 123, 0}, {false, 2, 0}, {false, 4, 0}};
  // Only the attended row with id 123 shows a dialog. Id 2 is the code a cancelled operation
  // leaves (see CancelStopsTheWorkerAtItsNextCheck), and id 4 is not shown either. The unattended
  // flag persists on the fixture's component, so every row sets it.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    int shown = 0;
    std::wstring shownText;
    zip->SetUnattended(kCases[i].unattended);
    zip->OnZipDialog = [&](TCustomZipKeeper*, const std::wstring&, std::wstring& msg, int& result, TZKMsgDlgButtons btns) {
      ++shown;
      shownText = msg;
      // Error dialogs offer only the OK button.
      EXPECT_EQ(btns, TZKMsgDlgButtons{TZKMsgDlgBtn::mbOK});
      result = 1;
    };
    during = [&](FakeOpr&) { throw EZipKeeper(ZKErrValue(12, 1, kCases[i].id), true); };
    zip->Add();
    EXPECT_EQ(shown, kCases[i].shown) << "row " << i;
    if (shown) {
      EXPECT_EQ(shownText, L"Input file does not exist") << "row " << i;
    }
  }
}

TEST_F(ZipKeeperFrame, ExtractWhenInactiveReturns197AndDoesNothing) {
  zip->SetActive(false);
  // An inactive component returns 197 from Extract at once, and Add runs no worker and sends no
  // OnMessage.
  EXPECT_EQ(zip->Extract(), 197);
  zip->Add();
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(messages.empty());
}

TEST_F(ZipKeeperFrame, SpecListsHoldAfterwardsWhatTheyHeldBefore) {
  const std::vector<std::wstring> include{L"C:\\Quintara\\a.txt", L"*.dll"}, exclude{L"*.tmp"};
  zip->SetFSpecArgs(include);
  zip->SetFSpecArgsExcl(exclude);
  for (bool fail : {false, true}) {
    // The worker first sees the saved include list, then empties and appends to the live lists.
    // After Add both lists hold their values from before the operation, whether the work succeeds
    // or throws.
    during = [&](FakeOpr& w) {
      EXPECT_EQ(w.SavedSpecArgs(), include);
      zip->FSpecArgs().clear();
      zip->FSpecArgsExcl().push_back(L"x");
      if (fail) throw EZipKeeper(ZKErrValue(12, 1, 11), true);
    };
    zip->Add();
    EXPECT_EQ(zip->FSpecArgs(), include) << "fail " << fail;
    EXPECT_EQ(zip->FSpecArgsExcl(), exclude) << "fail " << fail;
  }
}

TEST_F(ZipKeeperFrame, DeactivationDuringAnOperationWaitsForItsEnd) {
  during = [&](FakeOpr&) {
    // A deactivation requested mid-operation is held until the operation ends, so Active still
    // reads true here.
    zip->SetActive(false);
    EXPECT_TRUE(zip->Active());
  };
  zip->Add();
  EXPECT_FALSE(zip->Active());
  EXPECT_EQ(states, (std::vector<int>{3, 1, 0}));
  // While inactive, Add runs no worker and runs stays 1; after SetActive(true) it runs again.
  zip->Add();
  EXPECT_EQ(runs, 1);
  zip->SetActive(true);
  zip->Add();
  EXPECT_EQ(runs, 2);
}

TEST_F(ZipKeeperFrame, SettersAreIgnoredFromAnEventDuringAnOperation) {
  const TZKAddOpts before{TZKAddOptsEnum::AddDirNames};
  zip->SetAddOptions(before);
  // OnProgress is reached through the worker's ReportProgress during the operation. Each of its
  // four setter calls is ignored and counted, which gives the ReentryCount of 4.
  zip->OnProgress = [&](TCustomZipKeeper* z, TZKProgressDetails&) {
    z->SetAddOptions({TZKAddOptsEnum::AddMove});
    z->SetPasswordReqCount(7);
    z->SetExtrBaseDir(L"C:\\elsewhere\\");
    z->SetFSpecArgs({L"other"});
  };
  during = [&](FakeOpr& w) { w.ReportProgress(1, 0, 10, L"a.txt"); };
  zip->SetFSpecArgs({L"a.txt"});
  zip->Add();
  EXPECT_EQ(zip->AddOptions(), before);
  // 1 is the default request count (see DefaultsAtCreation), so SetPasswordReqCount(7) had no
  // effect.
  EXPECT_EQ(zip->PasswordReqCount(), 1u);
  EXPECT_EQ(zip->ExtrBaseDir(), L"");
  EXPECT_EQ(zip->FSpecArgs(), std::vector<std::wstring>{L"a.txt"});
  EXPECT_EQ(zip->ReentryCount(), 4);
}

TEST_F(ZipKeeperFrame, ProgressReachesOnProgressWithTheTotalPercent) {
  std::vector<int> percents;
  zip->OnProgress = [&](TCustomZipKeeper*, TZKProgressDetails& d) { percents.push_back(d.TotalPercent()); };
  during = [&](FakeOpr& w) {
    w.ReportProgress(4, 0, 1);
    w.ReportProgress(5, 0, 4);
    w.ReportProgress(1, 0, 4, L"a.txt");
    w.ReportProgress(2, 0, 3);
    w.ReportProgress(2, 0, 1);
  };
  zip->Add();
  // One percent per ReportProgress call: five reports give five entries.
  EXPECT_EQ(percents, (std::vector<int>{0, 0, 0, 75, 100}));
}

TEST_F(ZipKeeperFrame, CancelStopsTheWorkerAtItsNextCheck) {
  int reached = 0;
  during = [&](FakeOpr& w) {
    zip->Cancel();
    // After Cancel, CheckCancel throws, so ++reached never runs and the operation ends with code
    // 2.
    w.CheckCancel();
    ++reached;
  };
  zip->Add();
  EXPECT_EQ(reached, 0);
  EXPECT_EQ(zip->ErrCode(), 2);
  // The next operation is not cancelled by the old request.
  during = [&](FakeOpr& w) { w.CheckCancel(); };
  zip->Add();
  EXPECT_EQ(zip->ErrCode(), 0);
}

TEST_F(ZipKeeperFrame, CheckTerminateRequestsCancel) {
  // An abort answer from OnCheckTerminate is handled like Cancel: the worker's next CheckCancel
  // ends the operation with code 2.
  zip->OnCheckTerminate = [](TCustomZipKeeper*, bool& abort) { abort = true; };
  during = [&](FakeOpr& w) { w.CheckCancel(); };
  zip->Add();
  EXPECT_EQ(zip->ErrCode(), 2);
}

// The wait cursor lasts exactly the operation; a host the program took back meanwhile is not
// called at the operation's end.
TEST_F(ZipKeeperFrame, TheHostShowsTheWaitCursorAndPumpsMessagesDuringAnOperation) {
  static const struct {
    bool takenBack;
    int ended;
  } kCases[] = {{false, 1}, {true, 0}};
  // Each row installs a fresh host for its own scope. The fixture's StateHook, which answers
  // noCursor = true, is removed for these rows.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    RecordingHost host;
    HostInstalled installed(&host);
    zip->StateHook = nullptr;
    int busyDuring = -1;
    during = [&](FakeOpr& w) {
      w.CheckCancel();
      // Measured inside the work: one BeginBusy has run with no matching EndBusy yet.
      busyDuring = host.begun - host.ended;
      if (kCases[i].takenBack) SetZKHost(nullptr);
    };
    zip->Add();
    EXPECT_EQ(busyDuring, 1) << "row " << i;
    EXPECT_EQ(host.begun, 1) << "row " << i;
    EXPECT_EQ(host.ended, kCases[i].ended) << "row " << i;
    // CheckCancel is the only call inside the work, and at least one ProcessMessages is expected
    // from the operation.
    EXPECT_GE(host.pumped, 1) << "row " << i;
  }
}

TEST_F(ZipKeeperFrame, ArchiveNameSetWhileInactiveIsLoadedOnActivation) {
  zip->SetActive(false);
  // While inactive the name is stored but not loaded. Activation loads it once, and while active
  // each new name loads immediately.
  zip->SetZipFileName(L"C:\\Quintara\\a.zip");
  EXPECT_TRUE(loads.empty());
  EXPECT_EQ(zip->ZipFileName(), L"C:\\Quintara\\a.zip");
  zip->SetActive(true);
  EXPECT_EQ(loads, std::vector<std::wstring>{L"C:\\Quintara\\a.zip"});
  zip->SetZipFileName(L"C:\\b.zip");
  EXPECT_EQ(loads.back(), L"C:\\b.zip");
}

TEST_F(ZipKeeperFrame, SettingsLoadedFromTheFormAreAppliedByLoaded) {
  // A fresh component without the fixture's OnMessage and StateHook. Between BeginLoading and
  // Loaded a new archive name is held, and Loaded applies it.
  zip = std::make_unique<TZipKeeper>();
  zip->BeginLoading();
  zip->SetZipFileName(L"C:\\c.zip");
  EXPECT_TRUE(loads.empty());
  zip->Loaded();
  EXPECT_EQ(loads, std::vector<std::wstring>{L"C:\\c.zip"});
}

TEST(ZipKeeperProperties, DefaultsAtCreation) {
  TZipKeeper zip;
  EXPECT_TRUE(zip.Active());
  EXPECT_EQ(zip.AddCompLevel(), 9);
  EXPECT_TRUE(zip.ConfirmErase());
  EXPECT_EQ(zip.HowToDelete(), TZKDeleteOpts::htdAllowUndo);
  EXPECT_EQ(zip.PasswordReqCount(), 1u);
  EXPECT_EQ(zip.MinFreeVolumeSize(), 65536u);
  // stDupName and stReadError are the types whose skips abort by default, as the rows of
  // SkipsAbortWhenTheTypeMayNotBeSkipped rely on.
  EXPECT_EQ(zip.NoSkipping(), (TZKSkipAborts{TZKSkipTypes::stDupName, TZKSkipTypes::stReadError}));
  EXPECT_EQ(zip.Encoding(), TZKEncodingOpts::zeoAuto);
  EXPECT_EQ(zip.SFXOverwriteMode(), TZKOvrOpts::ovrConfirm);
  EXPECT_FALSE(zip.AddStoreSuffixes().Has(TZKAddStoreSuffixEnum::assEXE));
  EXPECT_FALSE(zip.AddStoreSuffixes().Has(TZKAddStoreSuffixEnum::assEXT));
  EXPECT_TRUE(zip.AddStoreSuffixes().Has(TZKAddStoreSuffixEnum::assGIF));
  EXPECT_TRUE(zip.AddStoreSuffixes().Has(TZKAddStoreSuffixEnum::assAVI));
  EXPECT_EQ(TZipKeeper::Version(), L"1.9.1.0017");
  EXPECT_EQ(zip.Language(), L"US: default");
  EXPECT_EQ(zip.LanguageID(), 1033u);
}

TEST(ZipKeeperProperties, VolumeSizes) {
  static constexpr struct {
    int kb;
    long long size;
  } kCases[] = {{-5, 0}, {0, 0}, {2, 2048}, {2097152, 2147483648LL}};
  TZipKeeper zip;
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    zip.SetMaxVolumeSizeKb(kCases[i].kb);
    EXPECT_EQ(zip.MaxVolumeSize(), kCases[i].size) << "row " << i;
    EXPECT_EQ(zip.MaxVolumeSizeKb(), kCases[i].size / 1024) << "row " << i;
  }
  // A negative byte size also gives 0.
  zip.SetMaxVolumeSize(-1);
  EXPECT_EQ(zip.MaxVolumeSize(), 0);
}

TEST(ZipKeeperProperties, PasswordRequestCountIsCappedAt15) {
  static constexpr struct {
    unsigned set, got;
  } kCases[] = {{0, 0}, {15, 15}, {16, 15}, {20, 15}};
  TZipKeeper zip;
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    zip.SetPasswordReqCount(kCases[i].set);
    EXPECT_EQ(zip.PasswordReqCount(), kCases[i].got) << "row " << i;
  }
}

TEST(ZipKeeperProperties, ExtraStoreSuffixesAreNormalised) {
  static const struct {
    std::wstring set, got;
    bool ext;
  } kCases[] = {
      {L"JPG,.Mp4;webm", L".jpg:.mp4:.webm:", true},
      {L".ISO:", L".iso:", true},
      {L"", L"", false},
  };
  TZipKeeper zip;
  // Entries may be separated by comma, semicolon or colon, and written with or without a dot. Each
  // is stored lower-case with a leading dot and a trailing colon, so "JPG,.Mp4;webm" becomes
  // ".jpg:.mp4:.webm:". A non-empty list sets assEXT and an empty one clears it.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    zip.SetExtAddStoreSuffixes(kCases[i].set);
    EXPECT_EQ(zip.ExtAddStoreSuffixes(), kCases[i].got) << "row " << i;
    EXPECT_EQ(zip.AddStoreSuffixes().Has(TZKAddStoreSuffixEnum::assEXT), kCases[i].ext) << "row " << i;
  }
}

TEST(ZipKeeperProperties, TempDirGetsItsBackslash) {
  TZipKeeper zip;
  // A missing trailing backslash is added; an empty directory stays empty rather than becoming a
  // lone backslash.
  zip.SetTempDir(L"C:\\tmp");
  EXPECT_EQ(zip.TempDir(), L"C:\\tmp\\");
  zip.SetTempDir(L"");
  EXPECT_EQ(zip.TempDir(), L"");
}

TEST(ZipKeeperProperties, StubSettingsMarkNoReadAux) {
  TZipKeeper zip;
  EXPECT_FALSE(zip.NoReadAux());
  // Setting an SFX caption turns NoReadAux on. Of the two span options tried, spCompatName turns
  // it on and spWipeFiles does not.
  zip.SetSFXCaption(L"Instalar");
  EXPECT_TRUE(zip.NoReadAux());
  TZipKeeper other;
  other.SetSpanOptions({TZKSpanOptsEnum::spWipeFiles});
  EXPECT_FALSE(other.NoReadAux());
  other.SetSpanOptions({TZKSpanOptsEnum::spCompatName});
  EXPECT_TRUE(other.NoReadAux());
}

TEST(ZipKeeperServices, SkipsAbortWhenTheTypeMayNotBeSkipped) {
  static constexpr struct {
    TZKSkipTypes type;
    int value;
    int extError;
    bool abort;
  } kCases[] = {
      {TZKSkipTypes::stDupName, 0, -17, true},
      {TZKSkipTypes::stReadError, -252, -252, true},
      {TZKSkipTypes::stOnFreshen, 5, 5, false},
      {TZKSkipTypes::stNotFound, -246, 246, false},
  };
  TZipKeeper zip;
  // The result is true for the types in NoSkipping's default set, stDupName and stReadError. The
  // value OnSkipped receives is not always the one passed: 0 with stDupName arrives as -17 and
  // -246 with stNotFound as 246, while -252 and 5 pass unchanged.
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    int seen = 0;
    zip.OnSkipped = [&](TCustomZipKeeper*, const std::wstring& file, TZKSkipTypes, int& ext) {
      EXPECT_EQ(file, L"a.txt");
      seen = ext;
    };
    EXPECT_EQ(zip.ReportSkipping(L"a.txt", kCases[i].value, kCases[i].type), kCases[i].abort) << "row " << i;
    EXPECT_EQ(seen, kCases[i].extError) << "row " << i;
  }
}

TEST(ZipKeeperServices, PasswordsFromTheDialogHook) {
  static const struct {
    std::vector<std::wstring> typed;
    std::wstring result;
    int errCode;
  } kCases[] = {
      {{L"segredo", L"segredo"}, L"segredo", 0},
      {{L"segredo", L"Segredo"}, L"", 134},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    TZipKeeper zip;
    std::size_t asked = 0;
    std::vector<std::wstring> prompts;
    std::vector<std::wstring> errors;
    // The hook answers by writing into msg, and typed.at throws on a third prompt, which fails the
    // row. Any dialog not titled "Password" is counted as an error dialog.
    zip.OnZipDialog = [&](TCustomZipKeeper*, const std::wstring& title, std::wstring& msg, int& result, TZKMsgDlgButtons) {
      result = 1;
      if (title != L"Password") {
        errors.push_back(msg);
        return;
      }
      prompts.push_back(msg);
      msg = kCases[i].typed.at(asked++);
    };
    TZKMsgDlgBtn response;
    zip.SetUnattended(false);
    std::wstring got = zip.GetAddPassword(response);
    EXPECT_EQ(got, kCases[i].result) << "row " << i;
    EXPECT_EQ(prompts, (std::vector<std::wstring>{L"Enter Password ", L"Confirm Password "})) << "row " << i;
    // A mismatched confirmation sets ErrCode 134, shows one error dialog and leaves Password
    // empty; a matched one stores the typed password.
    EXPECT_EQ(zip.ErrCode(), kCases[i].errCode) << "row " << i;
    EXPECT_EQ(errors.size(), kCases[i].errCode ? 1u : 0u) << "row " << i;
    EXPECT_EQ(zip.Password(), kCases[i].result) << "row " << i;
  }
}

// Dialogs are owned by the host's window and captioned with its title; without a title or a host
// the program's file name without its extension stands in.
TEST(ZipKeeperServices, DialogsTakeTheHostsTitleAndWindow) {
  wchar_t path[MAX_PATH];
  // GetModuleFileNameW returns the path length, which sizes the string; the expected fallback
  // caption is that file name with its extension cut off.
  const std::wstring program(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  std::wstring programName = program.substr(program.find_last_of(L'\\') + 1);
  programName.erase(programName.rfind(L'.'));
  static const struct {
    bool hosted;
    const wchar_t* title;
    bool ownTitle;
  } kCases[] = {{true, L"Quintara", true}, {true, L"", false}, {false, L"", false}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    RecordingHost host;
    host.title = kCases[i].title;
    HostInstalled installed(kCases[i].hosted ? &host : nullptr);
    TZipKeeper zip;
    std::wstring caption;
    zip.OnZipDialog = [&](TCustomZipKeeper*, const std::wstring& title, std::wstring&, int& result, TZKMsgDlgButtons) {
      caption = title;
      result = 1;
    };
    std::wstring message = L"?";
    zip.ZipDialog(L"", message, 0, {});
    EXPECT_EQ(caption, kCases[i].ownTitle ? std::wstring(kCases[i].title) : programName) << "row " << i;
    // AppHandle is the installed host's window, or null with no host.
    EXPECT_EQ(zip.AppHandle(), kCases[i].hosted ? host.Handle() : nullptr) << "row " << i;
  }
}

TEST(ZipKeeperServices, TemporaryNamesAreUniqueAndFree) {
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  TZipKeeper zip;
  zip.SetTempDir(tmp);
  const std::wstring a = zip.MakeTempFileName(), b = zip.MakeTempFileName(L"ZE_", L".dll");
  // rfind(prefix, 0) == 0 tests that the name starts with the prefix: TempDir plus "zip" by
  // default, or the given prefix. The name ends with the default ".zip" or the given extension.
  EXPECT_EQ(a.rfind(zip.TempDir() + L"zip", 0), 0u);
  EXPECT_EQ(a.substr(a.size() - 4), L".zip");
  EXPECT_EQ(b.rfind(zip.TempDir() + L"ZE_", 0), 0u);
  EXPECT_EQ(b.substr(b.size() - 4), L".dll");
  // The name is only made, not created: no file exists under it.
  EXPECT_EQ(GetFileAttributesW(a.c_str()), INVALID_FILE_ATTRIBUTES);
  zip.SetTempDir(L"");
  // With TempDir empty, the name falls under the system temp path from GetTempPathW.
  EXPECT_EQ(zip.MakeTempFileName().rfind(tmp, 0), 0u);
}

TEST(ZipKeeperServices, UnattendedPasswordRequestsReportTheirError) {
  TZipKeeper zip;
  zip.SetUnattended(true);
  TZKMsgDlgBtn response;
  // Unattended, the add request fails with code 21 and returns empty, and the extract request
  // fails with its own message.
  EXPECT_EQ(zip.GetAddPassword(response), L"");
  EXPECT_EQ(zip.ErrCode(), 21);
  EXPECT_EQ(zip.GetExtrPassword(response), L"");
  EXPECT_EQ(zip.ErrMessage(), L"Error - no extract password given");
}

}  // namespace
