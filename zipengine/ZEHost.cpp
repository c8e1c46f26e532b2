/*
 * Wraps the caller's message and stream callbacks for one operation. Record fills in a callback
 * record and Call sends it; Call turns replies -2 to -5 into exceptions and then raises any
 * pending abort. A global registry maps each live host's abort key to its cancel flag, so Abort on
 * any thread can set the flag. The constructor registers the key and sends it to the caller, and
 * the destructor unregisters it. Text replies arrive as narrow strings, ANSI or UTF-8 by TextForm,
 * and ReplyText widens them.
 */
#include "zipengine/ZEHost.h"

#include <cstring>
#include <map>
#include <mutex>

#include "zipengine/ZEError.h"
#include "zipengine/ZESystem.h"

namespace ze {

using namespace zkabi;

namespace {
// Running operations by abort key, so that "ZE_Abort" from any thread finds its operation.
std::mutex gKeysLock;
// Holds pointers to live hosts' cancel_ members; the destructor erases its entry under the same
// lock.
std::map<std::uint32_t, std::atomic<bool>*> gKeys;
// Each host takes the next value by pre-increment, so the first key is one above this base.
std::uint32_t gNextKey = 0x5A450000;
}  // namespace

ZEHost::ZEHost(const TZKExecRecord& rec, bool isZip) : rec_(rec), isZip_(isZip) {
  {
    std::lock_guard<std::mutex> lock(gKeysLock);
    // The key is registered before it is sent to the caller, so an abort made as soon as it
    // arrives finds the host.
    key_ = ++gNextKey;
    gKeys[key_] = &cancel_;
  }
  auto r = Record(actAbortKey);
  r.Arg1 = std::int32_t(key_);
  Call(r);
}

ZEHost::~ZEHost() {
  std::lock_guard<std::mutex> lock(gKeysLock);
  gKeys.erase(key_);
}

// Returns false for a key with no live operation. Otherwise it only sets the flag, which takes
// effect at the operation's next CheckCancel or callback.
bool ZEHost::Abort(std::uint32_t key) {
  std::lock_guard<std::mutex> lock(gKeysLock);
  const auto it = gKeys.find(key);
  if (it == gKeys.end()) return false;
  it->second->store(true);
  return true;
}

void ZEHost::CheckCancel() {
  if (cancel_.load()) throw ZECancel{};
}

// Str1 and Str2 point into the given strings or a literal, which must outlive the Call; TextForm 1
// goes with these wide strings.
TZKCallbackRecord ZEHost::Record(std::int32_t action, const std::wstring* s1, const std::wstring* s2) {
  TZKCallbackRecord r{};
  r.Caller = rec_.Caller;
  r.IsZip = isZip_ ? 1 : 0;
  r.ActionCode = action;
  r.TextForm = 1;
  r.Str1 = s1 ? s1->c_str() : L"";
  r.Str2 = s2 ? s2->c_str() : L"";
  r.Check = kCallbackCheck;
  return r;
}

// -2 cancels, -3 aborts, -4 is a callback failure and -5 a bad structure. Any other reply is
// returned, but only after the cancel flag is checked.
std::int32_t ZEHost::Call(TZKCallbackRecord& r) {
  const std::int32_t reply = rec_.MsgCallback(&r);
  if (reply == -2) throw ZECancel{};
  if (reply == -3) throw ZEError{zeAborted, L""};
  if (reply == -4) throw ZEError{zeCallback, L""};
  if (reply == -5) throw ZEError{zeBadStructure, L""};
  CheckCancel();
  return reply;
}

std::wstring ZEHost::ReplyText(const void* text, std::int32_t form) {
  if (!text) return {};
  // The reply text is read up to its first zero byte.
  const std::string bytes(static_cast<const char*>(text));
  return Widen(bytes, form == 2 ? kCpUtf8 : kCpAnsi);
}

void ZEHost::TotalCount(std::int32_t count) {
  auto r = Record(actTotalCount);
  r.Arg1 = count;
  // The count goes out both as Arg1 and as Size.
  r.Size = count;
  Call(r);
}

void ZEHost::TotalSize(std::int64_t size) {
  auto r = Record(actTotalSize);
  r.Size = size;
  Call(r);
}

void ZEHost::NewItem(const std::wstring& name, std::int64_t size) {
  auto r = Record(actNewItem, &name);
  r.Size = size;
  Call(r);
}

void ZEHost::Progress(std::int64_t bytes) {
  auto r = Record(actProgress);
  r.Size = bytes;
  Call(r);
}

void ZEHost::EndItem() {
  auto r = Record(actEndItem);
  Call(r);
}

void ZEHost::Message(std::int32_t code, const std::wstring& text) {
  auto r = Record(actMessage, &text);
  r.Arg1 = code;
  Call(r);
}

void ZEHost::Trace(const std::wstring& text) {
  if (Verbose()) Message(0, text);
}

std::wstring ZEHost::AskString(std::int32_t kind, std::int32_t index, std::int32_t* count) {
  auto r = Record(actStringRequest);
  r.Arg1 = kind;
  r.Arg3 = index;
  const std::int32_t reply = Call(r);
  // The caller writes the list length into Arg3, and it is passed back even when the reply is not
  // 1.
  if (count) *count = r.Arg3;
  if (reply != 1) return {};
  return ReplyText(r.Str1, r.TextForm);
}

std::string ZEHost::AskZipComment() {
  auto r = Record(actStringRequest);
  r.Arg1 = skZipComment;
  // Kept as raw bytes: Arg1 above 0 gives the length, so zero bytes survive; otherwise the comment
  // ends at the first zero.
  if (Call(r) != 1 || !r.Str1) return {};
  const char* p = static_cast<const char*>(r.Str1);
  return std::string(p, r.Arg1 > 0 ? std::size_t(r.Arg1) : std::strlen(p));
}

bool ZEHost::SetAddName(const std::wstring& file, std::wstring& stored) {
  auto r = Record(actSetAddName, &file, &stored);
  if (Call(r) != 1) return false;
  stored = ReplyText(r.Str1, r.TextForm);
  return true;
}

// repeat goes out in Arg1 and comes back from it. A reply of 1 without text, or any reply other
// than 1 or 3, yields 2 with an empty password.
int ZEHost::AskPassword(const std::wstring& forFile, std::int32_t& repeat, std::string& password) {
  auto r = Record(actPassword, &forFile);
  r.Arg1 = repeat;
  const std::int32_t reply = Call(r);
  repeat = r.Arg1;
  if (reply == 1 && r.Str1) {
    // The cipher sees the password in the ANSI page, whatever form the reply came in.
    password = Narrow(ReplyText(r.Str1, r.TextForm), kCpAnsi);
    return 1;
  }
  password.clear();
  return reply == 3 ? 3 : 2;
}

bool ZEHost::KeepAfterCRCError(const std::wstring& name, std::uint32_t found, std::uint32_t expected) {
  auto r = Record(actCRCError, &name);
  r.Arg1 = std::int32_t(found);
  r.Arg2 = std::int32_t(expected);
  return Call(r) == 1;
}

bool ZEHost::Overwrite(const std::wstring& name, bool overwriteDefault, std::int32_t index, bool existingNewer) {
  auto r = Record(actOverwrite, &name);
  r.Arg1 = overwriteDefault ? 1 : 0;
  r.Arg2 = index;
  // Arg3 is 2 when the existing file is newer, otherwise 1.
  r.Arg3 = existingNewer ? 2 : 1;
  return Call(r) == 1;
}

bool ZEHost::Skipped(const std::wstring& name, std::int32_t skipType, std::int32_t code) {
  auto r = Record(actSkipped, &name);
  r.Arg1 = code;
  r.Arg2 = skipType;
  return Call(r) == 1;
}

bool ZEHost::FileComment(const std::wstring& name, std::string& comment) {
  const std::wstring none;
  auto r = Record(actFileComment, &name, &none);
  if (Call(r) != 1 || !r.Str1) return false;
  const char* p = static_cast<const char*>(r.Str1);
  comment.assign(p, r.Arg1 > 0 ? std::size_t(r.Arg1) : std::strlen(p));
  return true;
}

// The caller sees the current extra in Str2 and Arg1 and the level in Arg2. Reply 2 takes a new
// level, 1 a new extra and 3 both; a level outside 0 to 9 or an extra of 2048 bytes or more is
// ignored.
void ZEHost::CompLevelAndExtra(const std::wstring& name, int& level, std::string& extra) {
  auto r = Record(actCompLevelExtra, &name);
  r.Str2 = extra.data();
  r.Arg1 = std::int32_t(extra.size());
  r.Arg2 = level;
  const std::int32_t reply = Call(r);
  if ((reply == 2 || reply == 3) && r.Arg2 >= 0 && r.Arg2 <= 9) level = r.Arg2;
  if ((reply == 1 || reply == 3) && r.Str1 && r.Arg1 >= 0 && r.Arg1 < 2048)
    extra.assign(static_cast<const char*>(r.Str1), std::size_t(r.Arg1));
}

bool ZEHost::SetExtName(const std::wstring& name, const std::wstring& baseDir, std::wstring& newName) {
  auto r = Record(actSetExtName, &name, &baseDir);
  if (Call(r) != 1) return false;
  newName = ReplyText(r.Str1, r.TextForm);
  return true;
}

// With no stream callback every request returns 0, which each wrapper below treats as failure.
std::int32_t ZEHost::StreamCall(TZKStreamCallRecord& r) {
  if (!rec_.StreamCallback) return 0;
  r.Caller = rec_.Caller;
  r.Check = kStreamCheck;
  return rec_.StreamCallback(&r);
}

bool ZEHost::StreamIdentify(std::int32_t number, std::int64_t& size, std::uint32_t& dosTime, std::uint32_t& attributes) {
  TZKStreamCallRecord r{};
  r.Number = number;
  r.Operation = zsoIdentify;
  if (StreamCall(r) != 1) return false;
  size = r.Value;
  dosTime = std::uint32_t(r.DateTime);
  attributes = std::uint32_t(r.Attributes);
  return true;
}

void* ZEHost::StreamOpen(std::int32_t number) {
  TZKStreamCallRecord r{};
  r.Number = number;
  r.Operation = zsoOpen;
  return StreamCall(r) == 1 ? r.Stream : nullptr;
}

void ZEHost::StreamClose(std::int32_t number, void* stream) {
  TZKStreamCallRecord r{};
  r.Number = number;
  r.Stream = stream;
  r.Operation = zsoClose;
  StreamCall(r);
}

bool ZEHost::StreamSeek(void* stream, std::int64_t offset, int origin, std::int64_t& position) {
  TZKStreamCallRecord r{};
  r.Stream = stream;
  r.Operation = zsoSeek;
  r.Value = offset;
  r.Count = origin;
  if (StreamCall(r) != 1) return false;
  position = r.Value;
  return true;
}

std::int32_t ZEHost::StreamRead(void* stream, void* buf, std::int32_t n) {
  TZKStreamCallRecord r{};
  r.Stream = stream;
  r.Operation = zsoRead;
  r.Buffer = buf;
  r.Count = n;
  StreamCall(r);
  // A negative count reads as 0, so a failed read looks like the end of the stream.
  return r.Count < 0 ? 0 : r.Count;
}

bool ZEHost::StreamWrite(void* stream, const void* buf, std::int32_t n) {
  TZKStreamCallRecord r{};
  r.Stream = stream;
  r.Operation = zsoWrite;
  r.Buffer = const_cast<void*>(buf);
  r.Count = n;
  // Succeeds only when the callback returns 1 and reports all n bytes written.
  return StreamCall(r) == 1 && r.Count == n;
}

}  // namespace ze
