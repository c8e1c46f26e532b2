/*
 * Tests the worker's callback entries directly, without running the engine. The fixture builds one
 * TZKDLLOpr over an unattended TZipKeeper and takes its TZKExecRecord. Each test fills a
 * TZKCallbackRecord or TZKStreamCallRecord the way the engine would and passes it to MsgCallback
 * or StreamCallback. It then checks the reply code, the fields written back into the record, and
 * what reached the component's event handlers.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "rtl/Streams.h"
#include "zip/ZKDllOpr.h"
#include "zip/ZipKeeper.h"

using namespace zkabi;

namespace {

// Calls the worker's callback entries the way the library does.
class Callbacks : public ::testing::Test {
protected:
  // Unattended is set before the worker and its record are built, so the record carries no owner
  // window (its Handle stays 0, as CommandRecordBits checks).
  void SetUp() override {
    zip_.SetUnattended(true);
    opr_ = std::make_unique<TZKDLLOpr>(zip_);
    rec_ = opr_->BuildRecord(false);
  }
  // Caller must be the worker that built rec_, and Check must be kCallbackCheck, or the callback
  // refuses the message (see WrongCheckWordsAreRefusedUnheard). TextForm is 1 alongside the wide
  // Str1 and Str2 given here.
  TZKCallbackRecord Message(int action, const wchar_t* s1 = L"", const wchar_t* s2 = L"") {
    TZKCallbackRecord r{};
    r.Caller = opr_.get();
    r.ActionCode = action;
    r.TextForm = 1;
    r.Str1 = s1;
    r.Str2 = s2;
    r.Check = kCallbackCheck;
    return r;
  }
  std::int32_t Send(TZKCallbackRecord& r) { return rec_.MsgCallback(&r); }
  // After a Send that replies, Str1 points at the worker's narrow-character reply rather than at
  // the wide input, so this is only meaningful on a record that has been answered.
  std::string Reply(const TZKCallbackRecord& r) { return static_cast<const char*>(r.Str1); }

  TZipKeeper zip_;
  std::unique_ptr<TZKDLLOpr> opr_;
  // Taken by value from opr_; tests that replace opr_ build it again from the new worker.
  TZKExecRecord rec_{};
};

// A wrong check word on either entry returns -5 before any handler runs; heard staying 0 shows the
// comment handler was never reached.
TEST_F(Callbacks, WrongCheckWordsAreRefusedUnheard) {
  int heard = 0;
  zip_.OnFileComment = [&](TCustomZipKeeper*, const std::wstring&, std::wstring&, bool&) { ++heard; };
  auto r = Message(actFileComment);
  r.Check = 1800;
  EXPECT_EQ(Send(r), -5);
  TZKStreamCallRecord s{};
  s.Caller = opr_.get();
  s.Check = 1799;
  EXPECT_EQ(rec_.StreamCallback(&s), -5);
  EXPECT_EQ(heard, 0);
}

// A 300-character comment from the handler comes back cut to 255: Arg1 holds that length, Str1
// holds the text, and the reply is 1.
TEST_F(Callbacks, RepliesAreCutToTheirLimits) {
  zip_.OnFileComment = [](TCustomZipKeeper*, const std::wstring&, std::wstring& comment, bool& changed) {
    comment = std::wstring(300, L'c');
    changed = true;
  };
  auto r = Message(actFileComment, L"a.txt");
  EXPECT_EQ(Send(r), 1);
  EXPECT_EQ(r.Arg1, 255);
  EXPECT_EQ(Reply(r), std::string(255, 'c'));

  // Arg2 enters as 5, the current level. Row 1: the handler's level 10 is refused, so Arg2 stays
  // 5, and its 3000 bytes of extra data are cut to the 2047 reported in Arg1, giving reply 1. Row
  // 2: level 3 is taken into Arg2 with no data change, giving reply 2.
  static constexpr struct {
    int level;
    std::size_t data;
    int reply, argLevel, argLength;
  } kCases[] = {
      {10, 3000, 1, 5, 2047},  // a level of 10 is ignored, the data cut
      {3, 0, 2, 3, 0},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    zip_.OnSetCompLevel = [&](TCustomZipKeeper*, const std::wstring&, int& level, bool& changed) {
      level = kCases[i].level;
      changed = true;
    };
    zip_.OnFileExtra = [&](TCustomZipKeeper*, const std::wstring&, std::string& data, bool& changed) {
      data.assign(kCases[i].data, 'x');
      // The data counts as changed only when there is some, so row 2 reports a level change alone.
      changed = kCases[i].data > 0;
    };
    auto x = Message(actCompLevelExtra, L"a.txt");
    x.Arg2 = 5;
    EXPECT_EQ(Send(x), kCases[i].reply) << "row " << i;
    EXPECT_EQ(x.Arg2, kCases[i].argLevel) << "row " << i;
    // Arg1 carries the data length only when data was handed back, so it is not checked in row 2.
    if (kCases[i].data) {
      EXPECT_EQ(x.Arg1, kCases[i].argLength) << "row " << i;
    }
  }
}

// A folder name (trailing backslash) renamed without the mark is refused (0), but accepted (1)
// when the new name keeps it. For a file, handing back the same name is 0 and a new name is 1.
// Str2 carries the base folder.
TEST_F(Callbacks, ExtractNamesKeepTheirFolderMark) {
  static const struct {
    const wchar_t* from;
    const wchar_t* to;
    int reply;
  } kCases[] = {{L"pasta\\", L"outra", 0}, {L"pasta\\", L"outra\\", 1}, {L"a.txt", L"a.txt", 0}, {L"a.txt", L"b.txt", 1}};
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    zip_.OnSetExtName = [&](TCustomZipKeeper*, std::wstring& name, const std::wstring&, bool& changed) {
      name = kCases[i].to;
      changed = true;
    };
    auto r = Message(actSetExtName, kCases[i].from, L"C:/base/");
    EXPECT_EQ(Send(r), kCases[i].reply) << "row " << i;
  }
}

// Arg1 carries a repeat count in and out: 20 comes back as 15 with reply 1 and the password in
// Str1. An empty password with OK is answered 2 like Cancel, NoToAll gives 3, and every row but
// the first leaves Arg1 at 0.
TEST_F(Callbacks, PasswordAnswers) {
  static const struct {
    const wchar_t* password;
    TZKMsgDlgBtn action;
    int repeatIn;
    int reply, repeatOut;
  } kCases[] = {
      {L"segredo", TZKMsgDlgBtn::mbOK, 20, 1, 15},
      {L"", TZKMsgDlgBtn::mbOK, 3, 2, 0},
      {L"segredo", TZKMsgDlgBtn::mbCancel, 1, 2, 0},
      {L"segredo", TZKMsgDlgBtn::mbNoToAll, 1, 3, 0},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    zip_.OnPasswordError = [&](TCustomZipKeeper*, bool, std::wstring& pw, const std::wstring&, std::uint32_t&,
                               TZKMsgDlgBtn& action) {
      pw = kCases[i].password;
      action = kCases[i].action;
    };
    auto r = Message(actPassword, L"a.txt");
    r.Arg1 = kCases[i].repeatIn;
    EXPECT_EQ(Send(r), kCases[i].reply) << "row " << i;
    EXPECT_EQ(r.Arg1, kCases[i].repeatOut) << "row " << i;
    if (kCases[i].reply == 1) {
      EXPECT_EQ(Reply(r), "segredo") << "row " << i;
    }
  }
}

// Arg1 picks what is asked for and Arg3 an index. Kind 2 returns the root folder, and kind 7 the
// store suffixes, each as ".ext:" with the built-in ones before the extra "abc". Kind 5 at index 0
// with no specs returns 0 and leaves Arg3 at 0. A negative index or an unknown kind returns -5.
TEST_F(Callbacks, StringRequests) {
  zip_.SetRootDir(L"C:\\raiz");
  zip_.SetAddStoreSuffixes({TZKAddStoreSuffixEnum::assGIF, TZKAddStoreSuffixEnum::assZIP});
  zip_.SetExtAddStoreSuffixes(L"abc");
  static const struct {
    int kind, index;
    int reply;
    const char* text;
  } kCases[] = {
      {2, 0, 1, "C:\\raiz"},
      {7, 0, 1, ".gif:.zip:.abc:"},
      {5, 0, 0, nullptr},  // no specs: index 0 is past the end
      {5, -1, -5, nullptr},
      {9, 0, -5, nullptr},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    auto r = Message(actStringRequest);
    r.Arg1 = kCases[i].kind;
    r.Arg3 = kCases[i].index;
    EXPECT_EQ(Send(r), kCases[i].reply) << "row " << i;
    if (kCases[i].text) {
      EXPECT_EQ(Reply(r), kCases[i].text) << "row " << i;
    }
    if (kCases[i].kind == 5 && kCases[i].reply == 0) {
      EXPECT_EQ(r.Arg3, 0) << "row " << i;
    }
  }
}

// The rows run in order on one 10-byte stream, and Count acts as the seek origin in them. Seeking
// 6 from the start gives Value 6. A read of 100 from there is cut to the 4 bytes left and still
// succeeds. Seeking -20 from the current position (10 after the read) falls before the start and
// returns 0. Seeking -2 from the end gives 10 - 2 = 8.
TEST_F(Callbacks, StreamReadsAndSeeks) {
  TMemoryStream m;
  m.WriteBuffer("0123456789", 10);
  TZKStreamCallRecord r{};
  r.Caller = opr_.get();
  r.Check = kStreamCheck;
  r.Stream = &m;
  static constexpr struct {
    int op;
    std::int64_t value;
    int count;
    int result;
    std::int64_t valueOut;
    int countOut;
  } kCases[] = {
      {zsoSeek, 6, 0, 1, 6, -1},
      {zsoRead, 0, 100, 1, -1, 4},  // more than remains: cut, still a success
      {zsoSeek, -20, 1, 0, -1, -1},  // before the start
      {zsoSeek, -2, 2, 1, 8, -1},
  };
  // A valueOut or countOut of -1 marks a field the row does not check; buf keeps the read's 4
  // bytes for the check after the loop.
  char buf[100];
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    r.Operation = static_cast<std::uint8_t>(kCases[i].op);
    r.Value = kCases[i].value;
    r.Count = kCases[i].count;
    r.Buffer = buf;
    EXPECT_EQ(rec_.StreamCallback(&r), kCases[i].result) << "row " << i;
    if (kCases[i].valueOut >= 0) {
      EXPECT_EQ(r.Value, kCases[i].valueOut) << "row " << i;
    }
    if (kCases[i].countOut >= 0) {
      EXPECT_EQ(r.Count, kCases[i].countOut) << "row " << i;
    }
  }
  EXPECT_EQ(std::string(buf, 4), "6789");
}

// A skipped file reaches OnSkipped with the message id of the engine's code, so that a handler
// can decide by the ids it knows; a type the component may not skip turns it negative (abort).
TEST_F(Callbacks, SkipsReachOnSkippedAsMessageIds) {
  using S = TZKSkipTypes;
  static constexpr struct {
    int code;       // the engine's code (argument 1)
    S type;         // argument 2 is the type + 1
    bool abortOn263;  // the handler aborts on message 263 ("file not found" here)
    int extError;   // what OnSkipped receives
    int reply;
    int errCode;    // the component's error afterwards
  } kCases[] = {
      {32, S::stNotFound, false, 263, 0, 263},
      {32, S::stNotFound, true, 263, 1, 263},
      {21, S::stReadError, false, -252, 1, 252},  // stReadError may not be skipped
      {0, S::stDupName, false, -17, 1, 0},        // nor stDupName: no code gives 17
      {40, S::stNoAccess, false, 237, 0, 237},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    // Each row gets a new worker and record, so rows share no worker state and the component's
    // error comes from this row alone.
    opr_ = std::make_unique<TZKDLLOpr>(zip_);
    rec_ = opr_->BuildRecord(false);
    int seen = 0;
    S seenType{};
    std::wstring seenFile;
    zip_.OnSkipped = [&](TCustomZipKeeper*, const std::wstring& file, S type, int& ext) {
      seen = ext;
      seenType = type;
      seenFile = file;
      // Making ext negative from the handler turns the reply into 1, as row 2 shows against row 1.
      if (kCases[i].abortOn263 && ext == 263) ext = -ext;
    };
    auto r = Message(actSkipped, L"pasta\\a.txt");
    r.Arg1 = kCases[i].code;
    r.Arg2 = static_cast<int>(kCases[i].type) + 1;
    EXPECT_EQ(Send(r), kCases[i].reply) << "row " << i;
    EXPECT_EQ(seen, kCases[i].extError) << "row " << i;
    EXPECT_EQ(seenType, kCases[i].type) << "row " << i;
    EXPECT_EQ(seenFile, L"pasta\\a.txt") << "row " << i;
    // Row 3 shows the component's error is the magnitude of a negative id (-252 gives 252). Row 4
    // leaves no error to check.
    if (kCases[i].errCode) {
      EXPECT_EQ(zip_.ErrCode(), kCases[i].errCode) << "row " << i;
      EXPECT_EQ(zip_.FullErrCode(), kCases[i].errCode) << "row " << i;
    }
  }
}

// A handler's exception is caught inside the callback and answered -4. The worker's engine message
// keeps both the exception's text and the marker "#14".
TEST_F(Callbacks, ExceptionsInHandlersBecomeReplies) {
  zip_.OnFileComment = [](TCustomZipKeeper*, const std::wstring&, std::wstring&, bool&) { throw Exception("falhou"); };
  auto r = Message(actFileComment, L"a.txt");
  EXPECT_EQ(Send(r), -4);
  EXPECT_NE(opr_->EngineMessage().find(L"falhou"), std::wstring::npos);
  EXPECT_NE(opr_->EngineMessage().find(L"#14"), std::wstring::npos);
}

// Once the component is cancelled, even a plain progress message is answered -2.
TEST_F(Callbacks, CancelTurnsEveryReplyIntoMinusTwo) {
  zip_.Cancel();
  auto r = Message(actProgress);
  EXPECT_EQ(Send(r), -2);
}

// Every add record has the bits 0x20, 0x1, 0x800000 and 0x4000. With no options, 0x800 and 0x1000
// are also set. With folder names, recursion and empty folders, those two give way to 0x2000. The
// fixed fields Check, Version and CompLevel do not depend on the options.
TEST_F(Callbacks, CommandRecordBits) {
  using A = TZKAddOptsEnum;
  static const struct {
    TZKAddOpts options;
    std::uint32_t bits;
  } kCases[] = {
      {{}, 0x20 | 0x1 | 0x800000 | 0x4000 | 0x800 | 0x1000},
      {{A::AddDirNames, A::AddRecurseDirs, A::AddEmptyDirs}, 0x20 | 0x1 | 0x800000 | 0x4000 | 0x2000},
      {{A::AddUpdate, A::AddFreshen, A::AddMove, A::AddEncrypt, A::AddDirNames, A::AddEmptyDirs},
       0x20 | 0x1 | 0x800000 | 0x4000 | 0x80 | 0x10000 | 0x2000000},
  };
  for (std::size_t i = 0; i < std::size(kCases); ++i) {
    zip_.SetAddOptions(kCases[i].options);
    // A new worker is made per row, so the record reflects the add options just set.
    TZKDLLOpr opr(zip_);
    const TZKExecRecord rec = opr.BuildRecord(true);
    EXPECT_EQ(rec.Options, kCases[i].bits) << "row " << i;
    EXPECT_EQ(rec.Check, 0x03070505u) << "row " << i;
    EXPECT_EQ(rec.Version, 190) << "row " << i;
    EXPECT_EQ(rec.CompLevel, 9) << "row " << i;
    EXPECT_EQ(rec.Handle, 0u) << "row " << i;  // unattended: no owner window
  }
  zip_.SetExtrOptions({TZKExtrOptsEnum::ExtrDirNames, TZKExtrOptsEnum::ExtrTest, TZKExtrOptsEnum::ExtrFreshen});
  // An extract record (false) maps its own options onto a different set of bits from the add
  // record.
  EXPECT_EQ(TZKDLLOpr(zip_).BuildRecord(false).Options, 0x20u | 0x200 | 0x100 | 0x8);
}

}  // namespace
