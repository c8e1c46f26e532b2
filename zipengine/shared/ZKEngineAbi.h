#pragma once
// Records shared by the zip engine library and the component that drives it. Both sides
// include this header; it needs no Windows headers so that either side can be built on its own.
#include <cstddef>
#include <cstdint>
#include <string>

#if defined(_WIN32) && !defined(_WIN64)
#define ZK_STDCALL __attribute__((stdcall))
#else
#define ZK_STDCALL
#endif

namespace zkabi {

constexpr std::int32_t kInterfaceVersion = 190;
constexpr std::int32_t kMinPrivVersion = 1900111;
constexpr std::uint32_t kExecCheck = 0x03070505;
constexpr std::int32_t kCallbackCheck = 1799;
constexpr std::int32_t kStreamCheck = 1803;

struct TZKCallbackRecord;
struct TZKStreamCallRecord;
using TZKMessageCallback = std::int32_t(ZK_STDCALL*)(TZKCallbackRecord*);
using TZKStreamCallback = std::int32_t(ZK_STDCALL*)(TZKStreamCallRecord*);

#pragma pack(push, 4)
// One add or extract command, built by the component and read by "ZE_Exec".
struct TZKExecRecord {
  std::uint32_t Handle;            // owner window of the library's own dialogs, 0 when unattended
  void* Caller;                    // handed back as the first field of every callback record
  std::int32_t Version;            // kInterfaceVersion
  TZKMessageCallback MsgCallback;
  TZKStreamCallback StreamCallback;
  std::int32_t Verbosity;          // 0 quiet, 1 verbose, -1 trace
  std::int32_t Encoding;           // see the Enc* constants
  void* MemDescriptor;             // TZKMemStreamDescriptor* for the in-memory deflate, else null
  std::int32_t Internal32;
  std::uint32_t Options;           // Add* or Extr* bits
  std::int32_t PasswordReqCount;   // extract only
  std::int32_t Internal44;
  std::int32_t CompLevel;          // add only
  std::uint32_t FromDate;          // add only: DOS date-time, 0 for none
  std::uint8_t Reserved[16];
  std::uint32_t Check;             // kExecCheck
};

// The data and destination of an in-memory deflate; lives on the caller's stack during the call.
struct TZKMemStreamDescriptor {
  std::int32_t Method;             // out: 0 stored, 8 deflated
  std::uint32_t CRC;               // out: CRC-32 of the source bytes
  std::int64_t Size;               // bytes of the source to take
  void* Source;
  void* Destination;
};

// A question, report or request from the library; owned by the library, valid during the call.
struct TZKCallbackRecord {
  void* Caller;
  std::int32_t Unused4;
  std::int32_t IsZip;              // non-zero while adding
  std::int32_t ActionCode;         // low 6 bits select the action
  std::int32_t TextForm;           // in: 0 8-bit, else UTF-16; reply: 0 8-bit, 2 UTF-8
  const void* Str1;                // first string; also the reply string
  const void* Str2;                // second string; extra data bytes for action 15
  std::int64_t Size;
  std::int64_t Written;
  std::int32_t Arg1;
  std::int32_t Arg2;
  std::int32_t Arg3;
  std::int32_t Check;              // kCallbackCheck
};

// A stream request from the library.
struct TZKStreamCallRecord {
  void* Caller;
  std::int32_t Unused4;
  void* Stream;                    // in and out
  std::int32_t Number;
  std::uint8_t Operation;          // TZKStreamOperation
  std::uint8_t Unused17[3];
  void* Buffer;
  std::int64_t Value;              // identify: size; seek: offset in, position out
  std::int32_t Count;              // read/write: count in, done out; seek: low 16 bits the origin
  std::int32_t DateTime;           // identify: DOS date-time
  std::int32_t Attributes;         // identify
  std::int32_t Check;              // kStreamCheck
};
#pragma pack(pop)

#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(TZKExecRecord) == 76);
static_assert(sizeof(TZKMemStreamDescriptor) == 24);
static_assert(sizeof(TZKCallbackRecord) == 60);
static_assert(sizeof(TZKStreamCallRecord) == 48);
static_assert(offsetof(TZKCallbackRecord, Arg1) == 44);
static_assert(offsetof(TZKStreamCallRecord, Value) == 24);
#endif

enum TZKStreamOperation : std::uint8_t { zsoIdentify = 0, zsoOpen = 1, zsoClose = 2, zsoSeek = 3, zsoRead = 4, zsoWrite = 5 };

// Callback actions (the low 6 bits of ActionCode).
enum TZKAction : std::int32_t {
  actNewItem = 1, actProgress = 2, actEndItem = 3, actTotalCount = 4, actTotalSize = 5, actOtherItem = 6, actItemStep = 7,
  actMessage = 8, actSetAddName = 9, actPassword = 10, actCRCError = 11, actOverwrite = 12, actSkipped = 13,
  actFileComment = 14, actCompLevelExtra = 15, actSetExtName = 16, actAbortKey = 18, actStringRequest = 19
};

// String request kinds (action 19, argument 1).
enum TZKStringKind : std::int32_t {
  skArchiveName = 0, skPassword = 1, skRootDir = 2, skExtrBaseDir = 3, skZipComment = 4, skIncludeSpec = 5,
  skExcludeSpec = 6, skStoreSuffixes = 7, skTempDir = 8
};

// Operation bits of an add command.
constexpr std::uint32_t AddBase = 0x20, AddAlways = 0x1, AddUpdate = 0x80, AddFreshen = 0x100, AddNoEmptyDirs = 0x800,
                        AddNoDirNames = 0x1000, AddRecurse = 0x2000, AddNotSafe = 0x4000, AddMove = 0x10000,
                        AddHidden = 0x20000, AddZipTime = 0x80000, AddArchiveOnly = 0x100000,
                        AddResetArchive = 0x200000, AddVersion = 0x400000, AddAllowUndo = 0x800000,
                        AddEncrypt = 0x2000000, AddVolume = 0x4000000, AddNTFS = 0x8000000;
// Operation bits of an extract command.
constexpr std::uint32_t ExtrBase = 0x20, ExtrDoExtract = 0x4, ExtrTest = 0x8, ExtrUpdate = 0x80, ExtrFreshen = 0x100,
                        ExtrDirNames = 0x200, ExtrOverwrite = 0x400, ExtrNTFS = 0x8000000;

// Name encodings (command offset 24). Extract sends the component's ordinal; add sends 2, 3 or 0.
constexpr std::int32_t EncAuto = 0, EncNone = 1, EncOEM = 2, EncUTF8 = 3, EncUPath = 4;

// Engine error codes: "ZE_Exec" returns them negated, and action 8 carries them in argument 1.
// The component shows code n with message id 231 + n.
enum TZKEngineError : std::int32_t {
  zeCancelled = 1, zeAborted = 2, zeCallback = 3, zeNoMemory = 4, zeBadStructure = 5, zeFatal = 6,
  zePasswordFailed = 7, zePasswordCancelled = 8, zeBadZip = 9, zeNoCentral = 10, zeUnexpectedEnd = 11,
  zePrematureEnd = 12, zeOpenZip = 13, zeMultiPart = 14, zeNotFound = 15, zeLogic = 16, zeNothingToDo = 17,
  zeBadOptions = 18, zeTempFile = 19, zeNoPermission = 20, zeRead = 21, zeCreate = 22, zeWrite = 23, zeSeek = 24,
  zeEmptyZip = 25, zeBadName = 26, zeError = 27, zeNothingFound = 28, zeWarning = 29, zeDeleteFailed = 30,
  zeNoSymbol = 31, zeSkipping = 32, zeLocked = 33, zeAccessDenied = 34, zeDuplicateName = 35
};
// Flags that may accompany a code in action 8: the message text of the code is put in front of the text.
constexpr std::int32_t zeWithPrefix = 0x800 | 0x200;

// Skip types as the library sends them in argument 2 of action 13: the component's skip type plus one.
enum TZKEngineSkip : std::int32_t {
  zsOnFreshen = 1, zsNoOverwrite = 2, zsFileExists = 3, zsBadPassword = 4, zsBadName = 5, zsCompressionUnknown = 6,
  zsUnknownZipHost = 7, zsZipFileFormatWrong = 8, zsGeneralExtractError = 9, zsUser = 10, zsCannotDo = 11,
  zsNotFound = 12, zsNoShare = 13, zsNoAccess = 14, zsNoOpen = 15, zsDupName = 16, zsReadError = 17,
  zsSizeChange = 18, zsNothingToDo = 19
};

// The name under which an archive is written. A name whose final part has no extension gets ".zip".
// The text after the last dot counts as an extension only when it is not empty and holds no blank,
// so a dated backup of "Relatorios.v2" ("Relatorios.v2 -  dia 2026-12-07 ... 03s") still gets ".zip".
inline std::wstring ArchiveFileName(const std::wstring& name) {
  const auto part = name.find_last_of(L"\\/:");
  const auto start = part == std::wstring::npos ? 0 : part + 1;
  const auto dot = name.rfind(L'.');
  if (name.size() > start && dot != std::wstring::npos && dot >= start && dot + 1 < name.size() &&
      name.find(L' ', dot) == std::wstring::npos)
    return name;
  if (name.size() <= start) return name;
  return name + L".zip";
}

}  // namespace zkabi
