/*
 * Runs the zip engine library's add, extract and in-memory deflate calls for one component and
 * answers the library's callbacks while each call runs. DoAdd and DoExtract check names, folders
 * and options, fill include_, exclude_ and pipes_, take a use of the library, build a record with
 * BuildRecord and pass it to CallEngine, which turns negative results into component errors.
 * During the call MessageEntry and StreamEntry reach OnMessageCallback and OnStreamCallback
 * through the record's Caller, and replies stay in callback_. Scope guards give the library back
 * and clear the per-call state on return or throw, and MemDeflate restores the add state it
 * borrows.
 */
#include "zip/ZKDllOpr.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "rtl/CodePages.h"
#include "rtl/Streams.h"
#include "zip/ZKDllLoad.h"
#include "zip/ZKLister.h"
#include "zip/ZKMsgStr.h"
#include "zip/ZKUtils.h"
#include "zip/ZKWFuncs.h"
#include "zip/ZKXcpt.h"

using namespace zkabi;

namespace {

// The library calls these with the record of one request; nothing thrown may reach the library.
std::int32_t ZK_STDCALL MessageEntry(TZKCallbackRecord* r) {
  // A null record or one whose check word does not match is refused with -5 before Caller is cast
  // to TZKDLLOpr; an escaping exception becomes -4.
  if (!r || r->Check != kCallbackCheck) return -5;
  try {
    return static_cast<TZKDLLOpr*>(r->Caller)->OnMessageCallback(*r);
  } catch (...) {
    return -4;
  }
}

// Same shape as MessageEntry for stream operations, but an exception here answers -5, the same
// code as a bad record.
std::int32_t ZK_STDCALL StreamEntry(TZKStreamCallRecord* r) {
  if (!r || r->Check != kStreamCheck) return -5;
  try {
    return static_cast<TZKDLLOpr*>(r->Caller)->OnStreamCallback(*r);
  } catch (...) {
    return -5;
  }
}

// Indexed by TZKAddStoreSuffixEnum value in StringRequest: entry m is sent when the set holds
// value m, and the null slot is skipped but still counts as an index.
const wchar_t* const kSuffixes[] = {L"gif", L"png", L"z",   L"zip", L"zoo", L"arc",    L"lzh", L"arj", L"taz",
                                    L"tgz", L"lha", L"rar", L"ace", L"cab", L"gz",     L"gzip", L"jar", L"exe",
                                    nullptr, L"jpg", L"jpeg", L"7zp", L"mp3", L"wmv", L"wma", L"dvr-ms", L"avi"};

// The message id the component shows for an engine code.
int EngineCodeId(std::int32_t code) {
  // Zero maps to no id. Otherwise only the low six bits count: 1 to 35 map onto 232 to 266, and
  // any other low value onto 237. Example: code 0x845 has low bits 5, giving 236.
  if (code == 0) return 0;
  const int low = code & 0x3F;
  return low >= 1 && low <= 35 ? 231 + low : 237;
}

bool BadPipeName(const std::wstring& name) {
  // A control character below 32 or any of < > : " | ? * makes the name bad, so a drive colon
  // counts too; FixPipeName also calls this on single characters.
  for (wchar_t c : name)
    if (c < 32 || std::wstring(L"<>:\"|?*").find(c) != std::wstring::npos) return true;
  return false;
}

}  // namespace

TZECallback::~TZECallback() { std::free(block_); }

const char* TZECallback::SetReply(const void* bytes, std::size_t length) {
  if (!bytes) {
    std::free(block_);
    block_ = nullptr;
    size_ = 0;
    return nullptr;
  }
  // Grows when there is no buffer yet or when the reply plus its four zero bytes reaches the
  // current size, even if it would fit exactly.
  if (!block_ || length + 4 >= size_) {
    // Grown in steps of 512 so that a run of replies rarely reallocates.
    const std::size_t size = ((length + 4) | 0x1FF) + 1;
    // Example: a 600-byte reply gives (604 | 0x1FF) + 1 = 1024 bytes; 508 bytes gives 512. On
    // failure block_ and size_ are left as they were.
    char* grown = static_cast<char*>(std::realloc(block_, size));
    if (!grown) throw EZipKeeper(ZK_ERR(zuDllOpr, 198), false);
    block_ = grown;
    size_ = size;
  }
  std::memcpy(block_, bytes, length);
  // Four zero bytes end the reply whatever character width the library reads it with.
  std::memset(block_ + length, 0, 4);
  return block_;
}

std::unique_ptr<TZKOprWork> MakeDLLOpr(TCustomZipKeeper& zip) { return std::make_unique<TZKDLLOpr>(zip); }

// addOptions_ starts from the component's current add options, so BuildRecord works before any add
// has run.
TZKDLLOpr::TZKDLLOpr(TCustomZipKeeper& zip) : TZKModOpr(zip), addOptions_(zip.AddOptions()) {}

TZKDLLOpr::~TZKDLLOpr() {
  // From here both callbacks answer 0; a call still running is stopped through the key it sent,
  // and any error from that is swallowed because a destructor must not throw.
  closing_ = true;
  try {
    if (abortKey_) ZKDLLLoader().Abort(&Zip(), abortKey_);
  } catch (...) {
  }
}

void TZKDLLOpr::Done(bool good) {
  TZKModOpr::Done(good);
  if (good) return;
  pipes_.Clear();
  Zip().FreeZipStream();
}

void TZKDLLOpr::Abort() {
  TZKModOpr::Abort();
  // abortKey_ is filled by the actAbortKey callback and cleared when Exec throws; zero means no
  // key has been received.
  if (abortKey_) ZKDLLLoader().Abort(&Zip(), abortKey_);
}

bool TZKDLLOpr::DLLLoaded() { return ZKDLLLoader().InUse(&Zip()); }

void TZKDLLOpr::SetDLLLoaded(bool load) {
  // Acting only on a change keeps TakeUse and GiveBack paired.
  if (load == DLLLoaded()) return;
  if (load)
    ZKDLLLoader().TakeUse(&Zip());
  else
    ZKDLLLoader().GiveBack(&Zip());
}

void TZKDLLOpr::ForgetComponent() { ZKDLLLoader().Forget(&Zip()); }

// Fills the common part (window handle unless unattended, this as Caller, both entries, verbosity
// -1 for trace, 1 for verbose, else 0), then either add or extract options, and writes the check
// word last.
TZKExecRecord TZKDLLOpr::BuildRecord(bool add) const {
  const TCustomZipKeeper& z = Zip();
  TZKExecRecord rec{};
  // The window handle is narrowed to 32 bits for the record field.
  rec.Handle = z.Unattended() ? 0 : static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(z.AppHandle()));
  rec.Caller = const_cast<TZKDLLOpr*>(this);
  rec.Version = kInterfaceVersion;
  rec.MsgCallback = &MessageEntry;
  rec.StreamCallback = &StreamEntry;
  rec.Verbosity = z.Trace() ? -1 : z.Verbose() ? 1 : 0;
  if (add) {
    using A = TZKAddOptsEnum;
    // Add bits come from addOptions_, not the component, because DoAdd may swap Update for Freshen
    // and MemDeflate sets or clears AddEncrypt.
    const TZKAddOpts o = addOptions_;
    rec.Encoding = z.Encoding() == TZKEncodingOpts::zeoOEM ? EncOEM : z.Encoding() == TZKEncodingOpts::zeoUTF8 ? EncUTF8 : 0;
    std::uint32_t bits = AddBase | AddAlways;
    if (o.Has(A::AddArchiveOnly)) bits |= AddArchiveOnly;
    if (o.Has(A::AddResetArchive)) bits |= AddResetArchive;
    if (z.HowToDelete() == TZKDeleteOpts::htdAllowUndo) bits |= AddAllowUndo;
    if (o.Has(A::AddVersion)) bits |= AddVersion;
    if (o.Has(A::AddVolume)) bits |= AddVolume;
    if (!z.WriteOptions().Has(TZKWriteOptsEnum::zwoSafe)) bits |= AddNotSafe;
    if (o.Has(A::AddNTFS)) bits |= AddNTFS;
    if (z.WriteOptions().Has(TZKWriteOptsEnum::zwoZipTime)) bits |= AddZipTime;
    if (o.Has(A::AddMove)) bits |= AddMove;
    // Update wins when both Update and Freshen are set; only one bit is sent.
    if (o.Has(A::AddUpdate))
      bits |= AddUpdate;
    else if (o.Has(A::AddFreshen))
      bits |= AddFreshen;
    if (o.Has(A::AddEncrypt)) bits |= AddEncrypt;
    if (o.Has(A::AddRecurseDirs)) bits |= AddRecurse;
    if (o.Has(A::AddHiddenFiles)) bits |= AddHidden;
    // Empty folders and folder names are sent negatively: a cleared option sets the No bit.
    if (!o.Has(A::AddEmptyDirs)) bits |= AddNoEmptyDirs;
    if (!o.Has(A::AddDirNames)) bits |= AddNoDirNames;
    rec.Options = bits;
    rec.CompLevel = z.AddCompLevel();
    // Without AddFromDate, FromDate stays zero from the value initialisation.
    if (o.Has(A::AddFromDate)) rec.FromDate = DateTimeToDOSDateTime(z.AddFrom());
  } else {
    using E = TZKExtrOptsEnum;
    const TZKExtrOpts o = z.ExtrOptions();
    // Extract sends the encoding enum value itself, low seven bits only, while add maps OEM and
    // UTF-8 to EncOEM and EncUTF8 and anything else to 0.
    rec.Encoding = static_cast<std::int32_t>(z.Encoding()) & 0x7F;
    std::uint32_t bits = ExtrBase;
    if (o.Has(E::ExtrNTFS)) bits |= ExtrNTFS;
    if (o.Has(E::ExtrDirNames)) bits |= ExtrDirNames;
    if (o.Has(E::ExtrOverWrite)) bits |= ExtrOverwrite;
    if (o.Has(E::ExtrUpdate))
      bits |= ExtrUpdate;
    else if (o.Has(E::ExtrFreshen))
      bits |= ExtrFreshen;
    // Exactly one of test or extract is set.
    bits |= o.Has(E::ExtrTest) ? ExtrTest : ExtrDoExtract;
    rec.Options = bits;
    rec.PasswordReqCount = static_cast<std::int32_t>(z.PasswordReqCount());
  }
  rec.Check = kExecCheck;
  return rec;
}

std::wstring TZKDLLOpr::TextOf(const void* text, std::int32_t form) const {
  // Null gives empty text; form 0 is read as ANSI bytes and any nonzero form as wide text.
  if (!text) return L"";
  if (form) return static_cast<const wchar_t*>(text);
  return AnsiToWide(static_cast<const char*>(text));
}

// Encodes as UTF-8 when the component uses it, else as ANSI, stores the bytes in callback_ and
// points Str1 at them. Example: L"abc" in UTF-8 mode goes as form 0, a name with é as form 2,
// since only bytes above 0x7F set high. Always answers 1.
std::int32_t TZKDLLOpr::ReplyString(TZKCallbackRecord& r, const std::wstring& text) {
  std::string bytes;
  bool high = false;
  if (Zip().UseUTF8()) {
    bytes = WideToUtf8(text);
    for (unsigned char c : bytes) high = high || c > 0x7F;
  } else {
    bytes = WideToAnsi(text);
  }
  // Str1 points into callback_'s buffer, which the next reply may reuse or move.
  r.Str1 = callback_.SetReply(bytes.data(), bytes.size());
  r.TextForm = high ? 2 : 0;
  return 1;
}

std::int32_t TZKDLLOpr::OnMessageCallback(TZKCallbackRecord& r) {
  if (closing_) return 0;
  // Only the low six bits select the action.
  const int action = r.ActionCode & 0x3F;
  std::int32_t reply = 0;
  try {
    reply = RunAction(r, action);
    // Actions 9 to 17 also let the component tick.
    if (action >= 9 && action <= 17) Zip().Tick();
  } catch (const Exception& e) {
    const auto* zk = dynamic_cast<const EZKException*>(&e);
    // Only the first exception's text is kept; DoAdd and DoExtract append engineMessage_ to the
    // error CallEngine throws.
    if (engineMessage_.empty())
      engineMessage_ = L" #" + std::to_wstring(action) + L" \"" + (zk ? zk->MessageText() : AnsiToWide(e.Message())) + L"\"";
    SetCancelState(193);
    reply = -4;
    Trace(L"[CALLBACK Exception sent] " + engineMessage_);
    return reply;
  }
  // A cancel on the component, or this operation's cancel state 2, turns a normal reply into -2;
  // the exception path has already returned before this check.
  if (Zip().CancelState() != 0 || CancelState() == 2) {
    reply = -2;
    Trace(L"[CANCEL sent]");
  }
  return reply;
}

void TZKDLLOpr::EngineMessageAction(TZKCallbackRecord& r) {
  std::wstring text = TextOf(r.Str1, r.TextForm);
  const std::int32_t code = r.Arg1;
  const int id = EngineCodeId(code);
  // The id's text is put before the engine's text only when bits 8 to 10 are 2 or more and bit
  // 0x800 is set. Example: 0xA05 has bits 8 to 10 equal to 2 and 0x800 set, so text 236 is
  // prefixed.
  if (id && ((code >> 8) & 7) >= 2 && (code & 0x800)) text = LoadText(id) + text;
  const int value = id ? ZKErrValue(zuDllOpr, 1064, id) : 0;
  // While the component holds no error code, an id makes this an error; otherwise, or without an
  // id, it is only reported.
  if (id && Zip().ErrCode() == 0)
    Zip().ShowError(value, text, false);
  else
    Zip().ReportMessage(value, text);
}

// Asks OnPasswordError when set, else the add or extract prompt chosen by IsZip. An empty answer
// replies 2 with repeat 0; the chosen button then overrides the reply.
std::int32_t TZKDLLOpr::Password(TZKCallbackRecord& r) {
  TCustomZipKeeper& z = Zip();
  const std::wstring forFile = TextOf(r.Str1, r.TextForm);
  std::uint32_t repeat = static_cast<std::uint32_t>(r.Arg1);
  TZKMsgDlgBtn action = TZKMsgDlgBtn::mbOK;
  std::wstring password;
  if (z.OnPasswordError) {
    z.OnPasswordError(&z, r.IsZip != 0, password, forFile, repeat, action);
    // A handler answer other than OK discards its password.
    if (action != TZKMsgDlgBtn::mbOK) password.clear();
  } else {
    password = r.IsZip ? z.GetAddPassword(action) : z.GetExtrPassword(action);
  }
  std::int32_t reply;
  if (!password.empty()) {
    reply = ReplyString(r, password);
  } else {
    repeat = 0;
    reply = 2;
  }
  // Example: a repeat count of 20 goes back as 15.
  r.Arg1 = static_cast<std::int32_t>(std::min<std::uint32_t>(repeat, 15));
  if (action == TZKMsgDlgBtn::mbCancel) reply = 2;
  if (action == TZKMsgDlgBtn::mbNoToAll) reply = 3;
  // Abort also cancels the component before answering -3.
  if (action == TZKMsgDlgBtn::mbAbort) {
    z.Cancel();
    reply = -3;
  }
  return reply;
}

std::int32_t TZKDLLOpr::StringRequest(TZKCallbackRecord& r) {
  TCustomZipKeeper& z = Zip();
  const std::int32_t kind = r.Arg1, index = r.Arg3;
  // Kinds outside skArchiveName to skTempDir, and negative indexes into the spec lists, are
  // refused with -5.
  if (kind < skArchiveName || kind > skTempDir || (index < 0 && (kind == skIncludeSpec || kind == skExcludeSpec)))
    return -5;
  switch (kind) {
    // archiveName_ rather than the component's name: during a spanned add it is the temporary
    // file, and during MemDeflate it is empty.
    case skArchiveName: return ReplyString(r, archiveName_);
    case skPassword: return ReplyString(r, z.Password());
    case skRootDir: return ReplyString(r, z.RootDir());
    case skExtrBaseDir: return ReplyString(r, z.ExtrBaseDir());
    case skZipComment: {
      // The comment goes as ANSI bytes with form 0 and its byte length in Arg1, even when the
      // component uses UTF-8.
      const std::string comment = WideToAnsi(z.ZipComment());
      r.Str1 = callback_.SetReply(comment.data(), comment.size());
      r.TextForm = 0;
      r.Arg1 = static_cast<std::int32_t>(comment.size());
      return 1;
    }
    case skIncludeSpec:
    case skExcludeSpec: {
      const auto& list = kind == skIncludeSpec ? include_ : exclude_;
      // Arg3 comes back as the list size; an index at or past the end answers 0 with no string.
      r.Arg3 = static_cast<std::int32_t>(list.size());
      if (index >= static_cast<std::int32_t>(list.size())) return 0;
      return ReplyString(r, list[index]);
    }
    case skStoreSuffixes: {
      std::wstring text;
      const TZKAddStoreExts set = z.AddStoreSuffixes();
      // Each member with a fixed suffix adds its text with a leading dot and trailing colon, as in
      // ".gif:.zip:", and assEXT then appends ExtAddStoreSuffixes unchanged.
      for (int m = 0; m < static_cast<int>(std::size(kSuffixes)); ++m)
        if (kSuffixes[m] && set.Has(static_cast<TZKAddStoreSuffixEnum>(m))) text += L"." + std::wstring(kSuffixes[m]) + L":";
      if (set.Has(TZKAddStoreSuffixEnum::assEXT)) text += z.ExtAddStoreSuffixes();
      return ReplyString(r, text);
    }
    case skTempDir:
    // Any in-range kind without its own case also gets the temp folder.
    default: return ReplyString(r, z.TempDir());
  }
}

std::int32_t TZKDLLOpr::RunAction(TZKCallbackRecord& r, int action) {
  TCustomZipKeeper& z = Zip();
  switch (action) {
    case actNewItem: case actProgress: case actEndItem: case actTotalCount: case actTotalSize: case actOtherItem:
    case actItemStep: {
      // The written count is updated only for actions up to actEndItem.
      if (action <= actEndItem) Progress().SetWritten(r.Written);
      // The total count comes in Arg1; every other progress value comes in Size.
      const std::int64_t value = action == actTotalCount ? r.Arg1 : r.Size;
      const std::wstring name = action == actNewItem || action == actOtherItem ? TextOf(r.Str1, r.TextForm) : L"";
      ReportProgress(action, action >= actOtherItem ? r.Arg1 : 0, value, name);
      // Reply 1 only for a new item of unknown size (-1) while the progress reports Stop.
      return action == actNewItem && r.Size == -1 && Progress().Stop() ? 1 : 0;
    }
    case actMessage: EngineMessageAction(r); return 0;
    case actSetAddName: {
      std::wstring fileName = TextOf(r.Str1, r.TextForm);
      const std::wstring extName = SetSlashW(TextOf(r.Str2, r.TextForm), false);
      bool changed = false;
      if (z.OnSetAddName) z.OnSetAddName(&z, fileName, extName, changed);
      // A name goes back only when the handler set changed; 0 keeps the engine's own.
      return changed ? ReplyString(r, fileName) : 0;
    }
    case actPassword: return Password(r);
    case actCRCError: {
      bool doExtract = true;
      if (z.OnCRC32Error)
        z.OnCRC32Error(&z, TextOf(r.Str1, r.TextForm), static_cast<std::uint32_t>(r.Arg1), static_cast<std::uint32_t>(r.Arg2),
                       doExtract);
      // Without a handler, or when it keeps doExtract, the reply is 1; otherwise 3.
      return doExtract ? 1 : 3;
    }
    case actOverwrite: {
      // The engine's choice in Arg1 is the default; Arg3 equal to 2 reaches the handler as false.
      bool doOverwrite = r.Arg1 != 0;
      if (z.OnExtractOverwrite) z.OnExtractOverwrite(&z, TextOf(r.Str1, r.TextForm), r.Arg3 != 2, doOverwrite, r.Arg2);
      const int reply = doOverwrite ? 1 : 2;
      Trace(ZKFormat(L"[Overwrite] IN=%d,%d OUT=%d", {r.Arg1, r.Arg2, reply}));
      return reply;
    }
    case actSkipped: {
      const std::wstring file = TextOf(r.Str1, r.TextForm);
      // OnSkipped and the recorded error get the message id itself, which handlers compare
      // with the ids they know.
      const int id = EngineCodeId(r.Arg1);
      if (id) z.ShowError(id, LoadText(id) + file, false);
      // Arg2 minus one becomes the skip type.
      return z.ReportSkipping(file, id, static_cast<TZKSkipTypes>(r.Arg2 - 1)) ? 1 : 0;
    }
    case actFileComment: {
      std::wstring comment = TextOf(r.Str2, r.TextForm);
      bool changed = false;
      if (z.OnFileComment) z.OnFileComment(&z, TextOf(r.Str1, r.TextForm), comment, changed);
      if (!changed) return 0;
      // Cut to 255 characters before encoding; Arg1 then gets the byte length of the encoded
      // reply, which may be longer in UTF-8.
      if (comment.size() > 255) comment.resize(255);
      ReplyString(r, comment);
      r.Arg1 = static_cast<std::int32_t>(std::strlen(static_cast<const char*>(r.Str1)));
      return 1;
    }
    case actCompLevelExtra: {
      const std::wstring forFile = TextOf(r.Str1, r.TextForm);
      int level = r.Arg2;
      bool levelChanged = false, dataChanged = false;
      if (z.OnSetCompLevel) z.OnSetCompLevel(&z, forFile, level, levelChanged);
      // A level of 10 or more counts as unchanged.
      levelChanged = levelChanged && level < 10;
      if (levelChanged) r.Arg2 = level;
      // Extra data is copied only when Str2 is set and Arg1 is positive, by length, so zero bytes
      // inside are kept.
      std::string data(r.Str2 && r.Arg1 > 0 ? static_cast<const char*>(r.Str2) : "", r.Str2 && r.Arg1 > 0 ? r.Arg1 : 0);
      if (z.OnFileExtra) z.OnFileExtra(&z, forFile, data, dataChanged);
      if (dataChanged) {
        if (data.size() > 2047) data.resize(2047);
        // The changed data goes back in Str1 although it came in Str2, capped at 2047 bytes.
        r.Str1 = callback_.SetReply(data.data(), data.size());
        r.Arg1 = static_cast<std::int32_t>(data.size());
      }
      // Reply 1 for data changed, 2 for level changed, 3 for both.
      return levelChanged && dataChanged ? 3 : dataChanged ? 1 : levelChanged ? 2 : 0;
    }
    case actSetExtName: {
      const std::wstring old = TextOf(r.Str1, r.TextForm);
      std::wstring name = old;
      const std::wstring base = SetSlashW(TextOf(r.Str2, r.TextForm), false);
      bool changed = false;
      if (z.OnSetExtName) z.OnSetExtName(&z, name, base, changed);
      // Refused when unchanged, or when the new name has a slash where the old had none, or the
      // reverse.
      if (!changed || name == old || HasSlash(name) != HasSlash(old)) return 0;
      return ReplyString(r, name);
    }
    // Kept so that Abort and the destructor can stop the running call.
    case actAbortKey: abortKey_ = static_cast<std::uint32_t>(r.Arg1); return 0;
    case actStringRequest: return StringRequest(r);
    default: return -1;
  }
}

std::int32_t TZKDLLOpr::OnStreamCallback(TZKStreamCallRecord& r) {
  if (closing_) return 0;
  TCustomZipKeeper& z = Zip();
  const int op = r.Operation;
  // Operations up to 2 identify, open or close a numbered stream; higher ones seek, read or write
  // the stream the engine already holds.
  if (op <= 2) {
    std::int32_t result = 0;
    TStream* strm = nullptr;
    TZKSStats stat;
    bool done = false;
    TZKPipe* pipe = pipes_.Find(r.Number);
    // While MemDeflate runs, every identify and open is answered from memStream_ whatever the
    // number.
    if (op == zsoIdentify && memStream_) {
      r.Value = memStream_->Size();
      r.DateTime = static_cast<std::int32_t>(memDate_);
      r.Attributes = static_cast<std::int32_t>(memAttributes_);
      result = 1;
    } else if (op == zsoOpen && memStream_) {
      // Rewound so each open starts at the beginning.
      memStream_->SetPosition(0);
      r.Stream = memStream_;
      result = 1;
    } else if (op == zsoIdentify) {
      // OnStream answers first; the pipe of that number is used only when the handler leaves done
      // false, and with neither the result stays 0.
      if (z.OnStream) z.OnStream(&z, TZKStreamOp::zsoIdentify, r.Number, strm, stat, done);
      if (done) {
        r.Value = stat.Size;
        r.DateTime = static_cast<std::int32_t>(stat.Date);
        r.Attributes = static_cast<std::int32_t>(stat.Attrs);
        result = 1;
      } else if (pipe) {
        r.Value = pipe->Size();
        r.DateTime = static_cast<std::int32_t>(pipe->DOSDate());
        r.Attributes = static_cast<std::int32_t>(pipe->Attributes());
        result = 1;
      }
    } else if (op == zsoOpen) {
      if (z.OnStream) z.OnStream(&z, TZKStreamOp::zsoOpen, r.Number, strm, stat, done);
      // A handler counts only when it sets done and gives a stream.
      if (done && strm) {
        r.Stream = strm;
        result = 1;
      } else if (pipe && pipe->Stream()) {
        pipe->Stream()->SetPosition(0);
        r.Stream = pipe->Stream();
        result = 1;
      }
    } else if (r.Stream) {
      // The component's own archive stream stays the component's: no handler or pipe may free it.
      if (z.IsZipStream(static_cast<const TStream*>(r.Stream))) {
        // Closing the component's own stream ends any in-memory source and only clears the
        // engine's pointer.
        memStream_ = nullptr;
        r.Stream = nullptr;
        result = 1;
      } else {
        strm = static_cast<TStream*>(r.Stream);
        // Any other stream goes to OnStream as a close; if unhandled, the pipe closes its own
        // stream.
        if (z.OnStream) z.OnStream(&z, TZKStreamOp::zsoClose, r.Number, strm, stat, done);
        if (done) {
          r.Stream = strm;
          result = 1;
        } else if (pipe) {
          pipe->CloseStream();
          result = 1;
        }
      }
    }
    if (z.Verbose() || z.Trace())
      Trace(ZKFormat(L"Stream operation %d on %d returns %d", {op, static_cast<int>(r.Number), result}));
    return result;
  }
  auto* stream = static_cast<TStream*>(r.Stream);
  // With no stream in the record, seek, read and write all answer 0.
  if (!stream) return 0;
  switch (op) {
    case zsoSeek: {
      // The origin sits in the low 16 bits of Count: 0 from the start, 1 from the position,
      // anything else from the size.
      const int origin = r.Count & 0xFFFF;
      const std::int64_t base = origin == 0 ? 0 : origin == 1 ? stream->Position() : stream->Size();
      // A target before the start is refused without moving. Example: position 100, origin 1,
      // Value -150 gives -50 and answers 0.
      if (base + r.Value < 0) return 0;
      r.Value = stream->Seek(r.Value, static_cast<TSeekOrigin>(origin));
      return r.Value >= 0 ? 1 : 0;
    }
    case zsoRead: {
      const std::int64_t left = std::max<std::int64_t>(0, stream->Size() - stream->Position());
      // Reads are clipped to what is left. Example: size 1000, position 900, Count 200 reads 100,
      // sets Count to 100 and answers 1; only a read shorter than the clipped amount answers 0.
      const std::int32_t want = static_cast<std::int32_t>(std::min<std::int64_t>(r.Count < 0 ? 0 : r.Count, left));
      const std::int32_t got = want ? stream->Read(r.Buffer, want) : 0;
      r.Count = got;
      return got == want ? 1 : 0;
    }
    case zsoWrite: {
      const std::int32_t want = r.Count;
      // A negative Count writes nothing and answers 0, since 0 does not match it.
      const std::int32_t put = want > 0 ? stream->Write(r.Buffer, want) : 0;
      r.Count = put;
      return put == want ? 1 : 0;
    }
    default: return 0;
  }
}

// A pipe named as no file can be: OnBadName may fix the name (znfFixed), have it fixed (znfAuto:
// every character a file name cannot hold becomes "_"), leave the pipe out (znfSkip) or let the
// operation fail (znfFatal, also without a handler). False when the pipe is left out.
bool TZKDLLOpr::FixPipeName(std::wstring& name) {
  TCustomZipKeeper& z = Zip();
  if (!BadPipeName(name)) return true;
  TZKNameFixes action = TZKNameFixes::znfFatal;
  std::wstring fixed = name;
  // The handler gets a copy of the name and the archive name.
  if (z.OnBadName) z.OnBadName(&z, fixed, z.ZipFileName(), action);
  if (action == TZKNameFixes::znfSkip) return false;
  if (action == TZKNameFixes::znfAuto) {
    // Auto fixing starts again from the original name, dropping whatever the handler wrote.
    fixed = name;
    for (wchar_t& c : fixed)
      if (BadPipeName(std::wstring(1, c))) c = L'_';
  }
  // A name still bad after fixing fails just as znfFatal does.
  if (action == TZKNameFixes::znfFatal || BadPipeName(fixed)) throw EZipKeeper(ZK_ERR(zuDllOpr, 103), false);
  name = fixed;
  return true;
}

void TZKDLLOpr::FillPipes() {
  TZKPipeList& from = Zip().Pipes();
  // The component's pipes are moved into pipes_, and each kept one is added to include_ as
  // "index:name".
  pipes_.Clear();
  from.MoveTo(pipes_);
  for (int i = 0; i < pipes_.Count(); ++i) {
    // The list position is the stream number sent in the include entry and later looked up by Find
    // in OnStreamCallback.
    TZKPipe* pipe = pipes_.Find(i);
    std::wstring name = pipe ? pipe->FileName() : L"";
    if (!FixPipeName(name)) continue;
    while (!name.empty() && name[0] == L'\\') name.erase(0, 1);
    if (name.empty()) name = L"#stream" + std::to_wstring(i) + L"#";
    include_.insert(include_.begin() + std::min<std::size_t>(i, include_.size()), std::to_wstring(i) + L":" + name);
  }
}

std::int32_t TZKDLLOpr::CallEngine(TZKExecRecord& rec) {
  std::int32_t result;
  try {
    result = ZKDLLLoader().Exec(&Zip(), rec, abortKey_);
  } catch (...) {
    // An exception from the loader clears the abort key and counts as result -6.
    abortKey_ = 0;
    result = -6;
  }
  // Nonnegative results are returned as the success count.
  if (result >= 0) return result;
  // -1 and -2 share one error; -3 to -36 map to message 231 - result, so -5 gives 236; anything
  // lower carries the negated result on error 192.
  if (result == -1 || result == -2) throw EZipKeeper(ZK_ERR(zuDllOpr, 2), false);
  if (result >= -36) {
    EZipKeeper e(ZK_ERR(zuDllOpr, 231 - result), false);
    // The engine's own message on this failure names the entry or file; the bare text does not.
    if (Zip().ErrCode() == e.MsgId()) e.SetMessageText(Zip().ErrMessage());
    throw e;
  }
  throw EZipKeeper(ZK_ERR(zuDllOpr, 192), -result);
}

void TZKDLLOpr::DoAdd() {
  using A = TZKAddOptsEnum;
  TCustomZipKeeper& z = Zip();
  // Options and spec lists are copied fresh for each add; Back clears them afterward.
  addOptions_ = z.AddOptions();
  include_ = z.FSpecArgs();
  exclude_ = z.FSpecArgsExcl();
  // Unattended encryption with no password fails before anything is touched.
  if (z.Unattended() && addOptions_.Has(A::AddEncrypt) && z.Password().empty())
    throw EZipKeeper(ZK_ERR(zuDllOpr, 110), true);
  // Pipes join include_ before the empty check, so pipes alone are enough to add.
  FillPipes();
  if (z.ZipFileName().empty()) throw EZipKeeper(ZK_ERR(zuDllOpr, 133), true);
  if (include_.empty()) {
    if (!addOptions_.Has(A::AddFreshen) && !addOptions_.Has(A::AddUpdate)) throw EZipKeeper(ZK_ERR(zuDllOpr, 11), true);
    // With nothing named, only freshen or update may run, and it becomes a freshen of every entry
    // through *.*.
    addOptions_.Exclude(A::AddUpdate).Include(A::AddFreshen);
    include_.push_back(L"*.*");
  }
  archiveName_ = z.ZipFileName();
  const std::wstring written = ArchiveFileName(archiveName_);
  const bool spanning = z.WriteOptions().Has(TZKWriteOptsEnum::zwoDiskSpan);
  TZKWorkDrive drive;
  drive.SetDrive(written);
  if (spanning && z.Unattended() && drive.RemovableFloppy()) throw EZipKeeper(ZK_ERR(zuDllOpr, 126), true);
  // A spanned set counts as present when the current listing has loaded a directory, even with no
  // single file at that name.
  const bool present = ZKFileExists(written) || (spanning && CurrentLister() && CurrentLister()->DirectoryLoaded());
  if (addOptions_.Has(A::AddFreshen) && !addOptions_.Has(A::AddUpdate) && !present)
    throw EZipKeeper(ZK_ERR(zuDllOpr, 11), true);
  const std::size_t slash = written.find_last_of(L"\\/");
  const std::wstring folder = slash == std::wstring::npos ? L"" : written.substr(0, slash);
  // Disks are asked for while the volumes are written: nothing is checked on them before.
  const bool onDisks = spanning && drive.RemovableFloppy();
  if (!onDisks && !folder.empty()) {
    if (z.WriteOptions().Has(TZKWriteOptsEnum::zwoForceDest)) ZKForceDirectory(folder);
    if (!ZKDirExists(folder)) throw EZipKeeper(ZK_ERR(zuDllOpr, 109), folder);
  }
  // A new ".exe" archive starts as a self-extractor without entries; the engine adds behind the stub.
  if (!spanning && !ZKFileExists(written) && written.size() > 4 &&
      _wcsicmp(written.c_str() + written.size() - 4, L".exe") == 0) {
    const int made = WriteEmptySFX(written);
    // WriteEmptySFX returns a negated error on failure.
    if (made < 0) throw EZipKeeper(ZK_ERR(zuDllOpr, 139), ZKErrId(-made));
  }
  // The target must be writable: an existing archive opens for read and write, a new one can be made.
  if (!onDisks && ZKFileExists(written)) {
    TZKFileHandle h = ZKOpenFile(written, 2);
    if (h == kZKInvalidFile) throw EZipKeeper(ZK_ERR(zuDllOpr, 125), written);
    ZKCloseFile(h);
  } else if (!onDisks) {
    TZKFileHandle h = ZKCreateFile(written);
    if (h == kZKInvalidFile) throw EZipKeeper(ZK_ERR(zuDllOpr, 125), written);
    ZKCloseFile(h);
    // The probe file is deleted again, so a new archive appears only when the engine writes it.
    ZKDeleteFile(written);
  }
  // A negative TakeUse ends the add with no engine call.
  if (ZKDLLLoader().TakeUse(&z) < 0) return;
  // Back's destructor runs on return and on throw: it clears specs and pipes, gives the library
  // back, deletes a temp file still named in temp and sets the listing state through MarkListing.
  struct Back {
    TZKDLLOpr& o;
    std::wstring temp;
    ~Back() {
      o.include_.clear();
      o.exclude_.clear();
      o.pipes_.Clear();
      ZKDLLLoader().GiveBack(&o.Zip());
      if (!temp.empty()) ZKDeleteFile(temp);
      o.MarkListing();
    }
  } back{*this, {}};
  // Volumes are written from a single file the engine makes.
  if (spanning) {
    if (MakeSpanTemp(back.temp) < 0) return;  // reported
    archiveName_ = back.temp;
  }
  TZKExecRecord rec = BuildRecord(true);
  successCount_ = 0;
  engineMessage_.clear();
  try {
    successCount_ = CallEngine(rec);
  } catch (EZKException& e) {
    // Engine errors get the first callback exception text appended; any other Exception is
    // replaced by a general add error.
    e.SetMessageText(e.MessageText() + engineMessage_);
    throw;
  } catch (const Exception&) {
    throw EZipKeeper(ZK_ERR(zuDllOpr, 195), false);
  }
  engineMessage_.clear();
  if (spanning) {
    // Taking temp out of Back means Back does not delete it; the file is left to
    // WriteOutToVolumes.
    const std::wstring temp = std::exchange(back.temp, {});
    // A failed volume write zeroes successCount_, which MarkListing reads.
    if (WriteOutToVolumes(temp, written) < 0) successCount_ = 0;
  }
}

void TZKDLLOpr::MarkListing() {
  auto* lister = dynamic_cast<TZKLister*>(CurrentLister());
  if (!lister) return;
  // The listing is read again once the operation ends, so that the entries show what was
  // added, or after a failure what the archive still holds (but not from removable disks, which
  // would be asked for again); a name missing for the moment keeps the listing the failed add
  // started from. A name the engine completed with ".zip" is not the one the listing would read.
  const std::wstring& name = Zip().ZipFileName();
  TZKWorkDrive drive;
  drive.SetDrive(name);
  // Example: a successful add to an existing name gives lsReloadUnlessStub; a failed add to a
  // floppy on A: gives lsRelease.
  lister->SetState(ArchiveFileName(name) != name ? TZKLister::lsRelease
                   : successCount_ > 0           ? TZKLister::lsReloadUnlessStub
                   : !drive.RemovableFloppy()    ? TZKLister::lsReadAgain
                                                 : TZKLister::lsRelease);
}

int TZKDLLOpr::Add() {
  // Cleared so no in-memory source left by an earlier MemDeflate answers stream calls.
  memStream_ = nullptr;
  try {
    DoAdd();
  } catch (const EZKException& e) {
    // Only EZKException is caught and shown; others propagate. The result is the component's error
    // code.
    Zip().ShowExceptionError(e);
  }
  return Zip().ErrCode();
}

void TZKDLLOpr::DoExtract() {
  using E = TZKExtrOptsEnum;
  TCustomZipKeeper& z = Zip();
  if (z.ZipFileName().empty()) throw EZipKeeper(ZK_ERR(zuDllOpr, 133), true);
  archiveName_ = z.ZipFileName();
  // The engine reads single files: a set of volumes reaches it joined into a temporary one,
  // which goes when the operation ends.
  const auto* lister = dynamic_cast<const TZKLister*>(CurrentLister());
  if (lister && lister->DirectoryLoaded() && lister->MultiVolume()) {
    std::wstring joined;
    if (JoinVolumes(archiveName_, joined, true) < 0) return;  // reported
    AddTemp(joined, true);
    archiveName_ = joined;
  }
  // Falls back to the ArchiveFileName form when only that file exists.
  if (!ZKFileExists(archiveName_) && ZKFileExists(ArchiveFileName(archiveName_))) archiveName_ = ArchiveFileName(archiveName_);
  if (!ZKFileExists(archiveName_)) {
    // A missing archive is an error only when none is recorded yet, so an earlier error from
    // joining stays the one shown.
    if (z.ErrCode() == 0) throw EZipKeeper(ZK_ERR(zuDllOpr, 164), true);
    return;
  }
  const TZKExtrOpts o = z.ExtrOptions();
  // The base folder is checked only when extracting, not testing; the full path is used when it
  // fits the buffer.
  if (!z.ExtrBaseDir().empty() && !o.Has(E::ExtrTest)) {
    wchar_t full[MAX_PATH * 2];
    const DWORD n = GetFullPathNameW(z.ExtrBaseDir().c_str(), MAX_PATH * 2, full, nullptr);
    const std::wstring base = DelimitPath(n && n < MAX_PATH * 2 ? std::wstring(full, n) : z.ExtrBaseDir(), true);
    if (o.Has(E::ExtrForceDirs)) ZKForceDirectory(base);
    if (!ZKDirExists(base)) throw EZipKeeper(ZK_ERR(zuDllOpr, 129), base);
  }
  include_ = z.FSpecArgs();
  exclude_ = z.FSpecArgsExcl();
  if (ZKDLLLoader().TakeUse(&z) < 0) return;
  // Gives the library back and clears include_ and pipes_ on return or throw.
  struct Back {
    TZKDLLOpr& o;
    ~Back() {
      ZKDLLLoader().GiveBack(&o.Zip());
      o.include_.clear();
      o.pipes_.Clear();
    }
  } back{*this};
  FillPipes();
  TZKExecRecord rec = BuildRecord(false);
  if (z.Unattended() && z.Password().empty() && !z.OnPasswordError) {
    // Nobody could answer a password question: encrypted entries are skipped, not asked for.
    rec.PasswordReqCount = 0;
    Trace(LoadText(130));
  }
  engineMessage_.clear();
  try {
    successCount_ = CallEngine(rec);
  } catch (EZKException& e) {
    e.SetMessageText(e.MessageText() + engineMessage_);
    successCount_ = 0;
    throw;
  }
}

int TZKDLLOpr::Extract() {
  memStream_ = nullptr;
  try {
    DoExtract();
  } catch (const EZKException& e) {
    Zip().ShowExceptionError(e);
    // A failed extract also zeroes the success count.
    successCount_ = 0;
  }
  return Zip().ErrCode();
}

int TZKDLLOpr::MemDeflate(TStream* destination, TStream* source, std::uint32_t& crc, std::uint8_t& method,
                          std::int64_t size) {
  TCustomZipKeeper& z = Zip();
  // source must be a TMemoryStream and not the component's archive stream, and destination must be
  // set; errors come back negated.
  if (!source || !dynamic_cast<TMemoryStream*>(source)) return -ZK_ERR(zuDllOpr, 169);
  if (!destination) return -ZK_ERR(zuDllOpr, 172);
  if (z.IsZipStream(source)) return -ZK_ERR(zuDllOpr, 105);
  const bool encrypt = (method & 1) != 0;
  if (encrypt && z.Unattended() && z.Password().empty()) return -ZK_ERR(zuDllOpr, 110);
  // Called in the middle of an add (a new self-extractor's settings): that add's state stays.
  struct Keep {
    TZKDLLOpr& o;
    TZKAddOpts options;
    std::wstring archive;
    ~Keep() {
      o.addOptions_ = options;
      o.archiveName_ = archive;
      o.memStream_ = nullptr;
    }
  } keep{*this, addOptions_, archiveName_};
  // memStream_ answers every identify and open for this call, dated now with the archive
  // attribute.
  memStream_ = source;
  memDate_ = DOSDateTimeNow();
  memAttributes_ = FILE_ATTRIBUTE_ARCHIVE;
  addOptions_ = z.AddOptions();
  if (encrypt)
    addOptions_.Include(TZKAddOptsEnum::AddEncrypt);
  else
    addOptions_.Exclude(TZKAddOptsEnum::AddEncrypt);
  // Methods 2 and 3 ask for engine method 8, 0 and 1 for 0; afterward method becomes 2 for 8 and 0
  // otherwise, with the engine's CRC.
  TZKMemStreamDescriptor d{method >= 2 ? 8 : 0, crc, size, source, destination};
  TZKExecRecord rec = BuildRecord(true);
  rec.MemDescriptor = &d;
  // Empty, so skArchiveName requests get an empty string.
  archiveName_.clear();
  std::int32_t result = 0;
  try {
    result = CallEngine(rec);
  } catch (const Exception&) {
    result = 0;
  }
  // Any failure, thrown or returned, ends as the same error unless exactly 1 came back.
  if (result != 1) return -ZK_ERR(zuDllOpr, 19);
  successCount_ = 1;
  method = d.Method == 8 ? 2 : 0;
  crc = d.CRC;
  return 0;
}
