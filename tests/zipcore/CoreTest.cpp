/*
 * Exercises the worker core through a Worker built on a TZipKeeper. Progress reports become
 * OnProgress events, pipes own or borrow their streams, a work-bin owner frees its workers, notes
 * and errors reach OnMessage and OnZipDialog, and temporaries go when work ends. Handlers are
 * installed on the keeper before the worker is called, since the worker reports through its
 * keeper's events.
 */
#include <gtest/gtest.h>
#include <windows.h>

#include <utility>
#include <vector>

#include "rtl/Streams.h"
#include "zip/ZipKeeper.h"

namespace {

// Inherits TZKCore's constructors so that a test can build a core on any keeper.
class Worker : public TZKCore {
public:
  using TZKCore::TZKCore;
};

// The details of one OnProgress call, copied out while the handler runs so the test can check them
// afterwards.
struct Seen {
  TZKProgressOrder order;
  std::wstring name;
  int number;
  long long itemPos, totalPos;
};

class CoreProgress : public ::testing::Test {
protected:
  void SetUp() override {
    zip.OnProgress = [this](TCustomZipKeeper*, TZKProgressDetails& d) {
      seen.push_back({d.Order(), d.ItemName(), d.ItemNumber(), d.ItemPosition(), d.TotalPosition()});
    };
  }
  TZipKeeper zip;
  // Declared after zip so that zip is already built when worker is constructed from it, because
  // members are initialized in declaration order.
  Worker worker{zip};
  std::vector<Seen> seen;
};

TEST_F(CoreProgress, ReportsFollowTheKinds) {
  // Rows run in order on one worker, so each expectation depends on the rows above it. Kinds 0 and
  // 3 report nothing before any start. Kind 4 with 2 starts the count, and kind 5 with 100 sets
  // the total size. Kind 1 opens item 1, a.txt. Kind 2 with 25 moves both item and total position
  // to 25, while kind 7 with 5 moves only the item position, to 30. Kind 1 with size -1 reports an
  // item error under the current name. Kind 3 ends the item and clears its name and position. Kind
  // 6 builds the name from its message id's text and the given name.
  static const struct {
    int kind, msgId;
    long long size;
    std::wstring name;
    bool event;
    TZKProgressOrder order;
    std::wstring itemName;
    int number;
    long long itemPos, totalPos;
  } kCases[] = {
      {0, 0, 0, L"", false, poNewItem, L"", 0, 0, 0},
      {3, 0, 0, L"", false, poNewItem, L"", 0, 0, 0},  // an item end before any size start
      {4, 0, 2, L"", true, poCountStart, L"", 0, 0, 0},
      {5, 0, 100, L"", true, poSizeStart, L"", 0, 0, 0},
      {1, 0, 60, L"a.txt", true, poNewItem, L"a.txt", 1, 0, 0},
      {2, 0, 25, L"", true, poProgress, L"a.txt", 1, 25, 25},
      {7, 0, 5, L"", true, poItemProgress, L"a.txt", 1, 30, 25},
      {1, 0, -1, L"b.txt", true, poItemError, L"a.txt", 1, 30, 25},
      {3, 0, 0, L"", true, poEndItem, L"", 1, 0, 25},
      {6, 6, 9, L"x", true, poOtherItem, L"*Copyingx", 1, 0, 25},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const auto& c = kCases[i];
    seen.clear();
    worker.ReportProgress(c.kind, c.msgId, c.size, c.name);
    ASSERT_EQ(seen.size(), c.event ? 1u : 0u) << "row " << i;
    if (!c.event) continue;
    EXPECT_EQ(seen[0].order, c.order) << "row " << i;
    EXPECT_EQ(seen[0].name, c.itemName) << "row " << i;
    EXPECT_EQ(seen[0].number, c.number) << "row " << i;
    EXPECT_EQ(seen[0].itemPos, c.itemPos) << "row " << i;
    EXPECT_EQ(seen[0].totalPos, c.totalPos) << "row " << i;
  }
  // The total set by the size-start row survives every later row.
  EXPECT_EQ(zip.TotalSizeToProcess(), 100);
}

TEST_F(CoreProgress, SwitchedOffWorkersReportNothing) {
  worker.SetReporting(false);
  worker.ReportProgress(5, 0, 10);
  EXPECT_TRUE(seen.empty());
}

// TotalPercent is position times 100 over size, truncated, so 2 of 3 gives 66. A zero size gives 0
// instead of a division, and values beyond 32 bits, 5000000000 of 10000000000, still give 50.
TEST(CoreTotals, TotalPercentIsIntegerAndGuarded) {
  static constexpr struct {
    long long position, size;
    int percent;
  } kCases[] = {{3, 4, 75}, {0, 4, 0}, {3, 0, 0}, {-1, 4, 0}, {2, 3, 66}, {5000000000LL, 10000000000LL, 50}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    TZipKeeper zip;
    Worker w(zip);
    w.ReportProgress(5, 0, kCases[i].size);
    // Only positive positions are reported, so the 0 and -1 rows leave the position where the size
    // start put it.
    if (kCases[i].position > 0) w.ReportProgress(2, 0, kCases[i].position);
    EXPECT_EQ(w.Progress().TotalPercent(), kCases[i].percent) << "row " << i;
  }
}

// A stream that tells when it goes.
class TrackedStream : public TMemoryStream {
public:
  explicit TrackedStream(int& freed) : freed_(freed) {}
  // Counts each destruction in the shared counter, so a test sees which streams the list deleted.
  ~TrackedStream() override { ++freed_; }

private:
  int& freed_;
};

TEST(Pipes, IndexesOutsideTheTenRaiseTheIndexError) {
  static constexpr struct {
    int index;
    bool raises;
  } kCases[] = {{-1, true}, {0, false}, {9, false}, {10, true}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    TZKPipeList list;
    try {
      // Indexes 0 through 9 are accepted even on an empty list. Any other index throws EZipKeeper
      // with error value 51614919 and the index in its text.
      list.Pipe(kCases[i].index);
      EXPECT_FALSE(kCases[i].raises) << "row " << i;
    } catch (const EZipKeeper& e) {
      EXPECT_TRUE(kCases[i].raises) << "row " << i;
      EXPECT_EQ(e.ErrorValue(), 51614919) << "row " << i;
      EXPECT_EQ(e.MessageText(), L"Index (" + std::to_wstring(kCases[i].index) + L") outside range 0..9") << "row " << i;
    }
  }
}

TEST(Pipes, OwnedStreamsGoWithTheirPipe) {
  int freed = 0;
  {
    TZKPipeList list;
    auto* s1 = new TrackedStream(freed);
    s1->WriteBuffer("abcdef", 6);
    // Added with true, so the list owns s1. The call returns the new pipe's index.
    EXPECT_EQ(list.Add(s1, L"one", true), 0);
    EXPECT_EQ(list.Pipe(0).Size(), 6u);
    // The stream stands at position 0 once the pipe has been asked its size, although writing left
    // it at 6.
    EXPECT_EQ(s1->Position(), 0);
    list.Pipe(0).SetSize(100);
    // SetSize(100) leaves Size at 6 while the stream holds six bytes.
    EXPECT_EQ(list.Pipe(0).Size(), 6u);
    TrackedStream notOwned(freed);
    EXPECT_EQ(list.Add(&notOwned, L"two", false), 1);
    list.Pipe(0).SetStream(new TrackedStream(freed));  // the owned one it replaces goes
    EXPECT_EQ(freed, 1);
    TZKPipeList other;
    // MoveTo hands both pipes to other and leaves list empty. Clearing other then deletes only the
    // owned replacement, bringing the count to 2, and the borrowed stream is left to its scope.
    list.MoveTo(other);
    EXPECT_EQ(list.Count(), 0);
    EXPECT_EQ(other.Count(), 2);
    other.Clear();
    EXPECT_EQ(freed, 2);
  }
  EXPECT_EQ(freed, 3);  // the stack stream, by itself
}

class Bin : public TZKWorkBin {
public:
  Bin(std::vector<int>& order, int id) : order_(order), id_(id) {}
  // Records its id when destroyed, which gives the order in which the owner freed its workers.
  ~Bin() override { order_.push_back(id_); }

private:
  std::vector<int>& order_;
  int id_;
};

TEST(WorkBin, OwnerFreesItsWorkersLastFirst) {
  std::vector<int> order;
  {
    TZKWorkBinOwner owner;
    // Each new Bin is left to the owner, which deletes the registered ones when it goes.
    for (int id = 1; id <= 3; ++id) (new Bin(order, id))->RegisterIn(owner);
    auto* early = new Bin(order, 4);
    early->RegisterIn(owner);
    delete early;  // unregisters itself
    EXPECT_EQ(owner.Count(), 3u);
  }
  // 4 comes first because it was deleted by hand. The owner then freed 3, 2 and 1, the reverse of
  // registration.
  EXPECT_EQ(order, (std::vector<int>{4, 3, 2, 1}));
}

// Workers' notes starting with "!" or "#" reach OnMessage with the info and trace prefixes.
TEST(WorkBase, PrefixedMessagesGetTheirTexts) {
  // Only a leading "!" or "#" is replaced, by "info: " or "Trace: ". A later one, or an empty
  // note, passes unchanged, and every note arrives with code 0.
  static const struct {
    const wchar_t* text;
    const wchar_t* seen;
  } kCases[] = {{L"!Opening a.zip", L"info: Opening a.zip"},
                {L"#Reading the directory", L"Trace: Reading the directory"},
                {L"plain!#", L"plain!#"},
                {L"", L""}};
  TZipKeeper zip;
  Worker worker(zip);
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    std::vector<std::pair<int, std::wstring>> seen;
    zip.OnMessage = [&](TCustomZipKeeper*, int code, const std::wstring& text) { seen.emplace_back(code, text); };
    worker.DiagMessage(kCases[i].text);
    ASSERT_EQ(seen.size(), 1u) << "row " << i;
    EXPECT_EQ(seen[0].first, 0) << "row " << i;
    EXPECT_EQ(seen[0].second, kCases[i].seen) << "row " << i;
  }
}

// What the user saw in error dialogs and what OnMessage heard of errors ("id:text").
struct ErrorsTold {
  std::vector<std::wstring> shown, told;
  // The dialog handler answers 1 and keeps the text. The message handler keeps only non-zero
  // codes, so notes with code 0 stay out of told.
  explicit ErrorsTold(TZipKeeper& zip) {
    zip.OnZipDialog = [this](TCustomZipKeeper*, const std::wstring&, std::wstring& msg, int& result, TZKMsgDlgButtons) {
      shown.push_back(msg);
      result = 1;
    };
    zip.OnMessage = [this](TCustomZipKeeper*, int code, const std::wstring& text) {
      if (code) told.push_back(std::to_wstring(code) + L":" + text);
    };
  }
  // Copying is barred because the handlers capture this, so a copy's handlers would still fill the
  // original's vectors.
  ErrorsTold(const ErrorsTold&) = delete;
  ErrorsTold& operator=(const ErrorsTold&) = delete;
};

// An error told by value and arguments: the id's text formatted, recorded, shown only when asked
// and not unattended, and passed to OnMessage.
TEST(WorkBase, ErrorsByValueAndArguments) {
  // A dialog appears only when one is asked for and the keeper is not unattended, while OnMessage
  // hears the error in every row.
  static const struct {
    bool dialog, unattended;
    int dialogs;
  } kCases[] = {{true, false, 1}, {false, false, 0}, {true, true, 0}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    TZipKeeper zip;
    zip.SetUnattended(kCases[i].unattended);
    Worker worker(zip);
    ErrorsTold heard(zip);
    const auto& [shown, told] = heard;
    // The arguments fill the text for the value's id, giving "Skipped leia-me.txt 3". ErrCode
    // keeps the value's last part, 6, and FullErrCode keeps the whole value.
    worker.ShowError(ZKErrValue(12, 40, 6), {std::wstring(L"leia-me.txt"), 3}, kCases[i].dialog);
    EXPECT_EQ(zip.ErrCode(), 6) << "row " << i;
    EXPECT_EQ(zip.FullErrCode(), ZKErrValue(12, 40, 6)) << "row " << i;
    EXPECT_EQ(zip.ErrMessage(), L"Skipped leia-me.txt 3") << "row " << i;
    EXPECT_EQ(shown.size(), static_cast<std::size_t>(kCases[i].dialogs)) << "row " << i;
    if (!shown.empty()) {
      EXPECT_EQ(shown[0], L"Skipped leia-me.txt 3") << "row " << i;
    }
    EXPECT_EQ(told, std::vector<std::wstring>{L"6:Skipped leia-me.txt 3"}) << "row " << i;
  }
}

// A failure told with its arguments where it arose and passed on by its value alone, as a caller
// raises a lower step's negative result: told once, with its arguments, in one dialog also when
// only the caller asks for one.
TEST(WorkBase, AFailurePassedOnIsToldOnce) {
  static const struct {
    const char* what;
    bool dialogWhereItArose;
  } kCases[] = {{"shown where it arose", true}, {"shown by the caller", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TZipKeeper zip;
    zip.SetUnattended(false);
    Worker worker(zip);
    ErrorsTold heard(zip);
    const auto& [shown, told] = heard;
    const int value = ZKErrValue(31, 40, 125);
    worker.ShowError(value, {std::wstring(L"C:\\dados\\set.z05")}, c.dialogWhereItArose);
    // Raises the same value again without its arguments. It must neither be told a second time nor
    // replace the text that carries the file name.
    zip.ShowExceptionError(EZipKeeper(value, true));
    EXPECT_EQ(zip.FullErrCode(), value);
    EXPECT_EQ(zip.ErrMessage(), L"Cannot write to C:\\dados\\set.z05");
    EXPECT_EQ(shown, std::vector<std::wstring>{L"Cannot write to C:\\dados\\set.z05"});
    EXPECT_EQ(told, std::vector<std::wstring>{L"125:Cannot write to C:\\dados\\set.z05"});
  }
}

TEST(CoreTemps, FailedWorkRemovesEveryTemporary) {
  TZipKeeper zip;
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  const std::wstring dir = std::wstring(tmp) + L"zkcoretemps\\";
  CreateDirectoryW(dir.c_str(), nullptr);
  const std::wstring kept = dir + L"kept.tmp", always = dir + L"always.tmp";
  // Creates both files empty and closes each handle at once, so they can be deleted later.
  for (const auto& f : {kept, always}) CloseHandle(CreateFileW(f.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr));
  {
    Worker w(zip);
    w.AddTemp(dir, false);
    w.AddTemp(kept, false);
    w.AddTemp(always, true);
    // On success only the temporary marked true goes, and kept and the folder stay.
    w.Done(true);
  }
  EXPECT_NE(GetFileAttributesW(kept.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(always.c_str()), INVALID_FILE_ATTRIBUTES);
  {
    Worker w(zip);
    w.AddTemp(dir, false);
    w.AddTemp(kept, false);
    // On failure every temporary goes, the folder included, whether it was marked or not.
    w.Done(false);
  }
  EXPECT_EQ(GetFileAttributesW(kept.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetFileAttributesW(dir.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
