/*
 * Answers the engine's callbacks for tests. FakeCaller::Record builds an exec record that points
 * the engine back at MessageCallback and StreamCallback and carries the FakeCaller itself as
 * Caller. Run hands that record to ZE_Exec, which EngineLib::Get loads once. Each callback casts
 * Caller back to that FakeCaller, reads the answers the test set and logs what was asked.
 * MessageCallback lets the test's Hook answer first and then answers by action code, while
 * StreamCallback serves caller streams from the Pipes map as MemStream objects.
 */
#include "tests/zipengine/EngineHarness.h"

#include <cstring>
#include <stdexcept>

using namespace zkabi;

EngineLib& EngineLib::Get() {
  // The lambda runs only on the first call; if it throws, the static stays uninitialised and the
  // next call tries to load the library again.
  static EngineLib lib = [] {
    EngineLib l;
    l.Module = LoadLibraryA(ZIPENGINE_DLL_PATH);
    if (!l.Module) throw std::runtime_error("cannot load " ZIPENGINE_DLL_PATH);
    l.Exec = reinterpret_cast<decltype(l.Exec)>(reinterpret_cast<void*>(GetProcAddress(l.Module, "ZE_Exec")));
    l.Abort = reinterpret_cast<decltype(l.Abort)>(reinterpret_cast<void*>(GetProcAddress(l.Module, "ZE_Abort")));
    return l;
  }();
  return lib;
}

std::wstring Utf16(const char* utf8) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, nullptr, 0);
  // n counts the terminating null, so the string gets n - 1 characters and the second call's null
  // lands in the string's own terminator slot; a failed conversion gives n = 0 and an empty
  // result.
  std::wstring w(n > 0 ? n - 1 : 0, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8, -1, w.data(), n);
  return w;
}

static std::string Utf8(const std::wstring& w) {
  // The length is passed explicitly, so no terminator is counted, and an empty input gives n = 0
  // and an empty string.
  const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0, nullptr, nullptr);
  std::string s(n, '\0');
  WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n, nullptr, nullptr);
  return s;
}

static std::wstring Text(const void* p, std::int32_t form) {
  if (!p) return L"";
  // A non-zero text form means the engine passed a wide string; zero means UTF-8 bytes, which are
  // converted here.
  if (form) return static_cast<const wchar_t*>(p);
  return Utf16(static_cast<const char*>(p));
}

static std::int32_t ZK_STDCALL MessageCallback(TZKCallbackRecord* r) {
  // Caller is only taken for a FakeCaller when the check value matches; any other record is
  // refused with -5 before it is touched.
  if (r->Check != kCallbackCheck) return -5;
  auto& c = *static_cast<FakeCaller*>(r->Caller);
  // Only the low six bits of ActionCode select the action, and every action is logged in Actions
  // before any reply, the Hook's included.
  const int action = r->ActionCode & 0x3F;
  c.Actions.push_back(action);
  if (c.Hook) {
    const int reply = c.Hook(*r);
    // -100 is the Hook's way of declining, so the default answer below still runs.
    if (reply != -100) return reply;
  }
  // The reply text is kept in c.Reply so the pointer handed to the engine stays valid after the
  // callback returns, until the next reply replaces it.
  auto replyText = [&](const std::wstring& s) {
    c.Reply = Utf8(s);
    r->Str1 = c.Reply.c_str();
    r->TextForm = 2;
    return 1;
  };
  switch (action) {
    case actTotalCount: c.TotalCount = r->Arg1; return 0;
    case actTotalSize: c.TotalSize = r->Size; return 0;
    case actNewItem: c.Items.push_back(Text(r->Str1, r->TextForm)); return 0;
    case actProgress:
      c.ProgressSum += r->Size;
      if (c.AbortKeyAtProgress && c.ProgressCalls == 0) EngineLib::Get().Abort(c.AbortKey);
      // ProgressCalls is compared before it counts up, so CancelAfterProgress = 1 answers 0 to the
      // first report and -2 to the second; the default -1 never matches.
      return c.ProgressCalls++ == c.CancelAfterProgress ? -2 : 0;
    case actMessage: c.Messages.push_back({r->Arg1, Text(r->Str1, r->TextForm)}); return 0;
    case actPassword:
      if (c.PasswordAnswers.empty()) return 2;
      c.Reply = c.PasswordAnswers.front();
      c.PasswordAnswers.erase(c.PasswordAnswers.begin());
      r->Str1 = c.Reply.c_str();
      r->TextForm = 0;
      return 1;
    case actCRCError: c.CRCAsked.push_back(Text(r->Str1, r->TextForm)); return c.KeepAfterCRC ? 1 : 3;
    case actOverwrite: c.OverwriteAsked.push_back(Text(r->Str1, r->TextForm)); return c.OverwriteAnswer ? 1 : 2;
    // Arg2 becomes the skip's Type and Arg1 its Code.
    case actSkipped: c.Skips.push_back({Text(r->Str1, r->TextForm), r->Arg2, r->Arg1}); return c.AbortOnSkip ? 1 : 0;
    case actAbortKey: c.AbortKey = std::uint32_t(r->Arg1); return 0;
    case actStringRequest: {
      const std::vector<std::wstring>* list = nullptr;
      switch (r->Arg1) {
        case skArchiveName: return replyText(c.Archive);
        case skPassword: return replyText(c.Password);
        case skRootDir: return replyText(c.Root);
        case skExtrBaseDir: return replyText(c.BaseDir);
        case skStoreSuffixes: return replyText(c.Suffixes);
        case skTempDir: return replyText(c.TempDir);
        case skZipComment: r->Arg1 = 0; return replyText(L"");
        case skIncludeSpec: list = &c.Include; break;
        case skExcludeSpec: list = &c.Exclude; break;
        default: return -5;
      }
      // Arg3 carries the wanted index in and the list's size out: with Include {"*.*"}, index 0
      // replies "*.*" with Arg3 = 1, while index 1 returns 0 and still reports 1.
      const std::int32_t index = r->Arg3;
      r->Arg3 = std::int32_t(list->size());
      if (index < 0 || index >= std::int32_t(list->size())) return 0;
      return replyText((*list)[index]);
    }
    default: return 0;
  }
}

static std::int32_t ZK_STDCALL StreamCallback(TZKStreamCallRecord* r) {
  if (r->Check != kStreamCheck) return -5;
  auto& c = *static_cast<FakeCaller*>(r->Caller);
  auto* s = static_cast<MemStream*>(r->Stream);
  switch (r->Operation) {
    case zsoIdentify: {
      const auto it = c.Pipes.find(r->Number);
      if (it == c.Pipes.end()) return 0;
      r->Value = std::int64_t(it->second->Data.size());
      r->DateTime = std::int32_t((((2024 - 1980) << 9 | 6 << 5 | 15) << 16) | (12 << 11));
      r->Attributes = 0x20;
      return 1;
    }
    case zsoOpen: {
      const auto it = c.Pipes.find(r->Number);
      if (it == c.Pipes.end()) return 0;
      r->Stream = it->second;
      return 1;
    }
    case zsoClose: return 1;
    case zsoSeek: {
      // The low 16 bits of Count pick the origin: 0 is the start, 1 the current position, anything
      // else the end. With 100 bytes, Pos 40, origin 2 and Value -10, the new position is 90.
      std::int64_t base = (r->Count & 0xFFFF) == 0 ? 0 : (r->Count & 0xFFFF) == 1 ? std::int64_t(s->Pos) : std::int64_t(s->Data.size());
      const std::int64_t pos = base + r->Value;
      // A position before the start is refused; one past the end is accepted, and a read there
      // then returns 0 bytes.
      if (pos < 0) return 0;
      s->Pos = std::size_t(pos);
      r->Value = pos;
      return 1;
    }
    case zsoRead: {
      // The count is clamped to what is left, so a read at or past the end reports Count = 0.
      const std::size_t left = s->Pos < s->Data.size() ? s->Data.size() - s->Pos : 0;
      const std::size_t n = std::size_t(r->Count) < left ? std::size_t(r->Count) : left;
      std::memcpy(r->Buffer, s->Data.data() + s->Pos, n);
      s->Pos += n;
      r->Count = std::int32_t(n);
      return 1;
    }
    case zsoWrite:
      s->Data.replace(s->Pos, std::size_t(r->Count), static_cast<const char*>(r->Buffer), std::size_t(r->Count));
      s->Pos += std::size_t(r->Count);
      return 1;
    default: return 0;
  }
}

TZKExecRecord FakeCaller::Record(std::uint32_t bits) {
  TZKExecRecord rec{};
  rec.Caller = this;
  rec.Version = kInterfaceVersion;
  rec.MsgCallback = &MessageCallback;
  rec.StreamCallback = &StreamCallback;
  rec.Options = bits;
  rec.Check = kExecCheck;
  return rec;
}

std::int32_t FakeCaller::Run(TZKExecRecord& rec) { return EngineLib::Get().Exec(&rec); }

std::int32_t FakeCaller::Add(std::uint32_t bits, int level, std::uint32_t fromDate) {
  auto rec = Record(AddBase | AddAlways | bits);
  rec.CompLevel = level;
  rec.FromDate = fromDate;
  return Run(rec);
}

std::int32_t FakeCaller::Extract(std::uint32_t bits, std::int32_t passwordReqCount) {
  // Extraction adds ExtrDoExtract on its own unless ExtrTest asks for a test only.
  auto rec = Record(ExtrBase | bits | ((bits & ExtrTest) ? 0 : ExtrDoExtract));
  rec.PasswordReqCount = passwordReqCount;
  return Run(rec);
}

std::wstring FakeCaller::Errors() const {
  std::wstring s;
  // Messages with code 0 are left out; HasError below applies the same test.
  for (const auto& m : Messages)
    if (m.first) s += std::to_wstring(m.first) + L":" + m.second + L"\n";
  return s;
}

bool FakeCaller::HasError() const {
  for (const auto& m : Messages)
    if (m.first) return true;
  return false;
}

std::wstring FreshFolder(const std::wstring& name) {
  // One tree per test program: the programs run side by side and share test names.
  wchar_t exe[MAX_PATH];
  const DWORD n = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  std::wstring program(exe, n);
  // When no separator is found, find_last_of returns npos, and npos + 1 wraps to 0, which keeps
  // the whole name.
  program = program.substr(program.find_last_of(L"\\/") + 1);
  wchar_t tmp[MAX_PATH];
  GetTempPathW(MAX_PATH, tmp);
  return testsupport::FreshFolder(std::wstring(tmp) + L"zetest\\" + program + L"\\" + name);
}

static void Tree(const std::wstring& root, const std::wstring& rel, std::map<std::wstring, std::string>& out) {
  WIN32_FIND_DATAW fd;
  HANDLE h = FindFirstFileW((root + rel + L"*").c_str(), &fd);
  if (h == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring n = fd.cFileName;
    if (n == L"." || n == L"..") continue;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      // A folder gets a key ending in "\" with empty contents, next to its own files, so sub\b.bin
      // yields both "sub\" and "sub\b.bin".
      out[rel + n + L"\\"] = "";
      Tree(root, rel + n + L"\\", out);
    } else {
      out[rel + n] = ReadWhole(root + rel + n);
    }
  } while (FindNextFileW(h, &fd));
  FindClose(h);
}

std::map<std::wstring, std::string> TreeOf(const std::wstring& folder) {
  std::map<std::wstring, std::string> out;
  Tree(folder, L"", out);
  return out;
}
