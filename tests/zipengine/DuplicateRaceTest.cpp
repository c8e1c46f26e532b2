// A duplicate name whose skip aborts the run, right behind the entry it duplicates: the first
// entry's file must still be written. Its write goes to a worker; the test holds every worker
// still from the moment the first entry starts, so the abort always comes before any worker has
// taken that write, the order in which the engine once dropped it.
#include <windows.h>
#include <tlhelp32.h>

#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "tests/zipengine/EngineHarness.h"
#include "tests/zipengine/HandMadeZip.h"

using namespace zkabi;

namespace {

std::set<DWORD> ThreadsOfThisProcess() {
  std::set<DWORD> ids;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snap == INVALID_HANDLE_VALUE) return ids;
  THREADENTRY32 t{};
  t.dwSize = sizeof t;
  for (BOOL more = Thread32First(snap, &t); more; more = Thread32Next(snap, &t))
    if (t.th32OwnerProcessID == GetCurrentProcessId()) ids.insert(t.th32ThreadID);
  CloseHandle(snap);
  return ids;
}

// Suspends the engine's workers when told, and resumes them a while later from a thread of its
// own, started beforehand: no thread is created while a worker is held.
class WorkerHold {
public:
  explicit WorkerHold(DWORD holdMs) : holdMs_(holdMs) {
    go_ = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    before_ = ThreadsOfThisProcess();
    resumer_ = CreateThread(nullptr, 0, &WorkerHold::Resume, this, 0, nullptr);
    before_.insert(GetThreadId(resumer_));
  }
  ~WorkerHold() {
    SetEvent(go_);
    WaitForSingleObject(resumer_, INFINITE);
    CloseHandle(resumer_);
    CloseHandle(go_);
  }
  // Called on the engine's thread: every thread started since the hold was made is a worker.
  void Suspend() {
    // Workers just started settle into waiting for their first task before they are held.
    Sleep(100);
    const std::set<DWORD> now = ThreadsOfThisProcess();
    // Nothing is allocated while a worker is held: it might hold the heap's lock.
    held_.reserve(now.size());
    for (DWORD id : now) {
      if (before_.count(id) || id == GetCurrentThreadId()) continue;
      if (HANDLE h = OpenThread(THREAD_SUSPEND_RESUME, FALSE, id)) {
        if (SuspendThread(h) != DWORD(-1)) held_.push_back(h);
        else CloseHandle(h);
      }
    }
    SetEvent(go_);
  }
  std::size_t Held() const { return held_.size(); }

private:
  static DWORD WINAPI Resume(void* self) {
    auto& hold = *static_cast<WorkerHold*>(self);
    WaitForSingleObject(hold.go_, INFINITE);
    Sleep(hold.holdMs_);
    for (HANDLE h : hold.held_) {
      ResumeThread(h);
      CloseHandle(h);
    }
    return 0;
  }

  DWORD holdMs_;
  HANDLE go_ = nullptr, resumer_ = nullptr;
  std::set<DWORD> before_;
  std::vector<HANDLE> held_;
};

TEST(DuplicateRace, AbortingSkipNeverDropsTheFirstEntrysWrite) {
  static const struct {
    const char *first, *second;
    const wchar_t *file, *skipped;
  } kCases[] = {
      {"same.txt", "same.txt", L"same.txt", L"same.txt"},
      {"A.txt", "a.txt", L"A.txt", L"a.txt"},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    const std::wstring dir = FreshFolder(L"DuplicateRace" + std::to_wstring(i));
    const std::wstring out = dir + L"out\\";
    CreateDirectoryW(out.c_str(), nullptr);
    FakeCaller x;
    x.Archive = dir + L"a.zip";
    x.BaseDir = out;
    WriteWhole(x.Archive, MakeZip({Plain(kCases[i].first, "first"), Plain(kCases[i].second, "second")}));
    x.AbortOnSkip = true;
    WorkerHold hold(400);
    int items = 0;
    x.Hook = [&](TZKCallbackRecord& r) {
      if ((r.ActionCode & 0x3F) == actNewItem && items++ == 0) hold.Suspend();
      return -100;
    };
    EXPECT_EQ(x.Extract(ExtrDirNames), -zeSkipping) << "row " << i;
    EXPECT_GE(hold.Held(), 2u) << "row " << i << ": the workers were not found";
    EXPECT_EQ(TreeOf(out), (std::map<std::wstring, std::string>{{kCases[i].file, "first"}})) << "row " << i;
    ASSERT_EQ(x.Skips.size(), 1u) << "row " << i;
    EXPECT_EQ(x.Skips[0].Name, kCases[i].skipped) << "row " << i;
    EXPECT_EQ(x.Skips[0].Type, zsDupName) << "row " << i;
    // What the caller is told names the entry that was skipped.
    EXPECT_EQ(x.Errors(), std::to_wstring(zeSkipping | zeWithPrefix) + L":" + kCases[i].skipped + L"\n") << "row " << i;
  }
}

}  // namespace
