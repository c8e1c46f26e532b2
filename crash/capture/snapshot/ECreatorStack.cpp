#include "crash/capture/snapshot/ECreatorStack.h"

#include <cstring>
#include <vector>

#include "crash/capture/base/EStackFlags.h"

void AppendCreatorStack(TVidedoStackList& list, const TVidedoThreadEntry& entry, TVidedoThreadsList& threads,
                        TStackWalkOptions options) {
  if (!entry.StackCopy || entry.StackCopy->size() < 2 * sizeof(std::uint32_t)) return;
  const int creator = threads.IndexOfThreadID(entry.ResumerID);
  if (creator < 0) return;
  // The copy ran from the copying routine's frame up to the top of the creator's stack.
  const std::uint32_t top = threads.EntryAt(creator).StackTop;
  const std::size_t size = entry.StackCopy->size() & ~std::size_t{3};
  if (!top || size > top) return;
  const std::uint32_t start = top - static_cast<std::uint32_t>(size);
  // Walked in place of the creator's stack, which has moved on: the saved frame pointers in the
  // copy still name the creator's stack, and are moved along with it.
  std::vector<std::uint32_t> words(size / sizeof(std::uint32_t));
  std::memcpy(words.data(), entry.StackCopy->data(), size);
  const auto here = reinterpret_cast<std::uint32_t>(words.data());
  for (std::uint32_t& word : words)
    if (word >= start && word < top) word = word - start + here;
  options.ThreadKind = 0;
  options.ThreadId = static_cast<std::int32_t>(entry.ThreadID);
  const int first = list.Count();
  WalkStackInto(list, 0, here, here + static_cast<std::uint32_t>(size) - sizeof(std::uint32_t), here, options);
  if (list.Count() > first) list.EntryAt(first).ThreadKind |= kStackGroupStart;
}
