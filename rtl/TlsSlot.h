#pragma once
// One TlsAlloc slot. State that the crash facility reads while an exception is being raised
// lives here rather than in thread_local, whose emulation allocates on first use.
class TTlsSlot {
public:
  // Raises EOSError when the system has no slot left.
  TTlsSlot();
  ~TTlsSlot();
  TTlsSlot(const TTlsSlot&) = delete;
  TTlsSlot& operator=(const TTlsSlot&) = delete;

  // nullptr on a thread that never set the slot.
  void* Get() const;
  void Set(void* value) const;
  unsigned long Index() const { return index_; }

private:
  unsigned long index_;
};
