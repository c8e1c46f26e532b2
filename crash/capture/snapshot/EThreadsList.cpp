/*
 * Keeps the list of the program's threads. NewEntry adds entries; they are found by handle, object
 * or id and removed under an SRW lock. A list built by the copying constructor holds the same
 * entries but takes no lock. SetHandle gives each entry a duplicated handle, so PurgeEnded can
 * still test the thread after its creator's handle is closed.
 */
#include "crash/capture/snapshot/EThreadsList.h"

#include "crash/capture/system/ESystemInfo.h"

// Handle is stored even when duplication fails, so lookups by handle still find the entry; only
// OwnHandle stays empty.
bool TVidedoThreadEntry::SetHandle(HANDLE handle) {
  Handle = handle;
  HANDLE own = nullptr;
  const HANDLE process = GetCurrentProcess();
  // What the stack walks need, else at least enough to tell whether the thread still runs.
  if (!DuplicateHandle(process, handle, process, &own,
                       SYNCHRONIZE | THREAD_QUERY_INFORMATION | THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0) &&
      !DuplicateHandle(process, handle, process, &own, SYNCHRONIZE, FALSE, 0)) {
    // Drops this entry's reference to any handle from an earlier call; the handle itself closes
    // when its last holder lets go.
    OwnHandle.reset();
    return false;
  }
  // CloseHandle is the deleter: copied entries share this handle, and it closes once the last copy
  // goes.
  OwnHandle.reset(own, CloseHandle);
  return true;
}

TVidedoThreadsList::TVidedoThreadsList() : isCopy_(false) {}

TVidedoThreadsList::TVidedoThreadsList(TVidedoThreadsList& source) : isCopy_(true) {
  source.LockRead();
  items_.reserve(source.items_.size());
  // Each entry is copied by value, so StackCopy and OwnHandle are shared with the source rather
  // than duplicated.
  for (const auto& item : source.items_) items_.push_back(std::make_unique<TVidedoThreadEntry>(*item));
  source.UnlockRead();
}

int TVidedoThreadsList::IndexOfHandle(HANDLE handle) const {
  // Searching from the back means that when two entries carry the same value, the one added later
  // is found.
  for (int i = Count() - 1; i >= 0; --i)
    if (items_[i]->Handle == handle) return i;
  return -1;
}

int TVidedoThreadsList::IndexOfObject(const TObject* object) const {
  for (int i = Count() - 1; i >= 0; --i)
    if (items_[i]->ThreadObject == object) return i;
  return -1;
}

int TVidedoThreadsList::IndexOfThreadID(std::uint32_t threadId) const {
  for (int i = Count() - 1; i >= 0; --i)
    if (items_[i]->ThreadID == threadId) return i;
  return -1;
}

void TVidedoThreadsList::LockRead() {
  if (!isCopy_) AcquireSRWLockShared(&guard_);
}
void TVidedoThreadsList::UnlockRead() {
  if (!isCopy_) ReleaseSRWLockShared(&guard_);
}
void TVidedoThreadsList::LockWrite() {
  if (!isCopy_) AcquireSRWLockExclusive(&guard_);
}
// A copy answers true without locking, so callers can pair it with UnlockWrite unchanged.
bool TVidedoThreadsList::TryLockWrite() { return isCopy_ || TryAcquireSRWLockExclusive(&guard_); }
void TVidedoThreadsList::UnlockWrite() {
  if (!isCopy_) ReleaseSRWLockExclusive(&guard_);
}

// Entries are held by unique_ptr, so the returned reference survives later additions until that
// entry is deleted.
TVidedoThreadEntry& TVidedoThreadsList::NewEntry() {
  items_.push_back(std::make_unique<TVidedoThreadEntry>());
  return *items_.back();
}

void TVidedoThreadsList::DeleteCurrentThread() {
  LockWrite();
  // Only the last-added entry with the calling thread's id is removed.
  const int index = IndexOfThreadID(GetCurrentThreadId());
  if (index >= 0) Delete(index);
  UnlockWrite();
}

void TVidedoThreadsList::PurgeEnded() {
  LockWrite();
  // Walking backwards keeps Delete's erase from shifting entries not yet visited.
  for (int i = Count() - 1; i >= 0; --i)
    if (!IsThreadRunning(items_[i]->OwnHandle.get())) Delete(i);
  UnlockWrite();
}
