#pragma once
// The program's threads as the facility's hooks see them start, with the copy of the creator's
// stack each was started from. The global list is read and changed under its lock; a copy of
// it shares the entries' stack copies and handles, so it stays whole after threads end and the
// global list drops them.
#include <windows.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "crash/capture/system/EStackCopyHeap.h"

class TObject;

struct TVidedoThreadEntry {
  std::uint32_t ThreadID = 0;
  // The handle its creator was given: what the hooks look an entry up by.
  HANDLE Handle = nullptr;
  std::uint32_t ResumerID = 0;
  std::uint32_t InitialMark = 0x80000000u;
  TObject* ThreadObject = nullptr;
  std::uint32_t StackTop = 0;
  void* SavedExecute = nullptr;
  void* ThreadFunc = nullptr;
  void* StartAddress = nullptr;
  std::uint32_t Parameter = 0;
  // The creator's stack when the thread was made.
  std::shared_ptr<const TStackBytes> StackCopy;
  bool SimpleCopy = false;
  // A handle of the list's own (SYNCHRONIZE access at least), closed with the last entry that
  // holds it: the creator's handle may be closed and its value reused.
  std::shared_ptr<void> OwnHandle;

  std::uint32_t StackCopySize() const { return StackCopy ? static_cast<std::uint32_t>(StackCopy->size()) : 0; }
  // Takes a handle of its own to the thread that `handle` names; false when that fails.
  bool SetHandle(HANDLE handle);
};

class TVidedoThreadsList {
public:
  TVidedoThreadsList();
  // A copy of every entry, taken under the source's read lock.
  explicit TVidedoThreadsList(TVidedoThreadsList& source);
  TVidedoThreadsList(const TVidedoThreadsList&) = delete;
  TVidedoThreadsList& operator=(const TVidedoThreadsList&) = delete;

  bool IsCopy() const { return isCopy_; }
  int Count() const { return static_cast<int>(items_.size()); }
  TVidedoThreadEntry& EntryAt(int index) { return *items_.at(index); }
  void Delete(int index) { items_.erase(items_.begin() + index); }
  void Clear() { items_.clear(); }

  // Searches from the last entry to the first; -1 when absent.
  int IndexOfHandle(HANDLE handle) const;
  int IndexOfObject(const TObject* object) const;
  int IndexOfThreadID(std::uint32_t threadId) const;

  // No-ops on a copy, which has no lock.
  void LockRead();
  void UnlockRead();
  void LockWrite();
  // Takes the write lock only when it is free at once; UnlockWrite follows a true answer.
  bool TryLockWrite();
  void UnlockWrite();

  // A zeroed entry added to the list (the caller holds the write lock); an entry outside the
  // list is a plain TVidedoThreadEntry.
  TVidedoThreadEntry& NewEntry();
  // Under the write lock.
  void DeleteCurrentThread();
  // Under the write lock: every entry whose thread has ended goes.
  void PurgeEnded();

private:
  bool isCopy_;
  SRWLOCK guard_ = SRWLOCK_INIT;
  std::vector<std::unique_ptr<TVidedoThreadEntry>> items_;
};
