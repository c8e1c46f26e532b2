// libFuzzer target of the component's central records: the input is a run of records as a
// directory holds them. Each one's Zip64 values, UTF-8 name block, extra-field records and name
// are read as the component reads them. Nothing may fault, no value read is out of range, and a
// name taken as clean never leaves the folder it is extracted into.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "zip/ZKExtra.h"
#include "zip/ZKRecFormat.h"
#include "zip/ZKUTF8.h"

namespace {
void CheckCleanName(const std::wstring& name) {
  const zk::TCleanName clean = zk::CleanEntryName(name);
  if (!clean.Ok) return;
  const std::wstring& n = clean.Name;
  if (n.empty() || n.size() >= 260 || n[0] == L'\\' || n.find(L':') != std::wstring::npos) std::abort();
  std::size_t from = 0;
  for (;;) {
    const std::size_t end = n.find(L'\\', from);
    const std::wstring part = n.substr(from, end == std::wstring::npos ? end : end - from);
    // A folder's name ends with its separator: only the last part may be empty.
    if (end == std::wstring::npos && part.empty()) break;
    if (part.empty() || part == L"." || part == L"..") std::abort();
    if (end == std::wstring::npos) break;
    from = end + 1;
  }
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zk;
  std::size_t at = 0;
  while (size - at >= TCentralFixed::kSize) {
    TCentralFixed c;
    c.Unpack(data + at);
    at += TCentralFixed::kSize;
    const auto take = [&](std::size_t length) {
      const std::size_t n = std::min(length, size - at);
      std::string part(reinterpret_cast<const char*>(data) + at, n);
      at += n;
      return part;
    };
    const std::string name = take(c.NameLen), extra = take(c.ExtraLen);
    take(c.CommentLen);

    TZip64Values v;
    if (ReadCentralZip64(c, extra, v) == 1 &&
        (v.Uncompressed > INT64_MAX || v.Compressed > INT64_MAX || v.Offset > INT64_MAX))
      std::abort();

    std::size_t pos = 0, length = 0;
    if (XDataFind(extra, kTagUPath, pos, length)) {
      if (pos + length > extra.size()) std::abort();
      const std::string utf8 = UsableUTF8Block(extra.substr(pos, length), name);
      if (!utf8.empty() && UTF8CharCount(utf8) < 0) std::abort();
    }
    const std::string kept = XDataKeep(extra, {kTagZip64}), dropped = XDataDrop(extra, {kTagZip64});
    if (kept.size() + dropped.size() > extra.size() || XDataFind(dropped, kTagZip64, pos, length)) std::abort();

    std::wstring wide;
    for (const unsigned char ch : name) wide += static_cast<wchar_t>(ch);
    CheckCleanName(wide);
    EscapeEntryName(wide);
  }
  return 0;
}
