/*
 * Extends the work file so one archive can span several volumes: labelled removable disks, or
 * numbered part files. Write fills the open volume up to SpaceLeft, then closes it and advances
 * Volume. PrepareNextVolume asks for a disk through RequestDisk, settles the disk's status with
 * AskDiskStatus, may wipe the disk, creates the part and works out the room left on it. Reading
 * goes through SelectVolumeForReading, RequestDisk, CheckCurrentVolume and then the base Open.
 * After a write, RenameLastPart puts the new parts under their final names; after a failure,
 * DiscardWritten deletes them. Volume, NewVolume, SpaceLeft, VolumeBytes, SpanKind, archiveName_,
 * archiveDate_, written_ and staged_ are shared by all of these.
 */
#include "zip/ZKWZip.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "rtl/Handles.h"
#include "zip/ZKMsgStr.h"
#include "zip/ZKUtils.h"
#include "zip/ZKWFuncs.h"
#include "zip/ZipKeeper.h"

namespace {
// Highest part number that fits the three-digit part names. PartName throws error 179 above it,
// and RequestDisk caps its volume estimate at it.
constexpr int kMaxParts = 999;

// Modal results of the component's dialogs.
constexpr int mrOk = 1, mrCancel = 2, mrRetry = 4, mrYes = 6, mrNo = 7, mrYesToAll = 10;

// Turns a list of dialog buttons into the bit set that Dialog takes.
unsigned Buttons(std::initializer_list<TZKMsgDlgBtn> b) { return TZKMsgDlgButtons(b).Bits(); }

bool Has(TZKSpanOpts set, TZKSpanOptsEnum m) { return set.Has(m); }

// Upper-cases each wide character with towupper, so labels and extensions compare without regard
// to case.
std::wstring Upper(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
  return s;
}

// Name less its extension, and the extension with its dot.
void SplitExt(const std::wstring& name, std::wstring& base, std::wstring& ext) {
  // Only a dot after the last separator starts an extension. "C:\a.b\c" has its dot before the
  // separator, so the base is the whole name and ext is empty. "D:\x\arc.zip" gives "D:\x\arc" and
  // ".zip".
  const std::size_t dot = name.find_last_of(L'.');
  const std::size_t sep = name.find_last_of(L"\\/:");
  if (dot == std::wstring::npos || (sep != std::wstring::npos && dot < sep)) {
    base = name;
    ext.clear();
  } else {
    base = name.substr(0, dot);
    ext = name.substr(dot);
  }
}

}  // namespace

std::uint32_t TZKWorkZip::FileDOSDate(const std::wstring& name) {
  // ZKFileAge is negative when the file has no age, which becomes 0 here.
  const std::int64_t age = ZKFileAge(name);
  return age < 0 ? 0 : static_cast<std::uint32_t>(age);
}

namespace {

// Deletes everything below folder (a removable disk being wiped), reporting each name.
void DeleteTree(const std::wstring& folder, TZKWorkZip& zip) {
  WIN32_FIND_DATAW fd;
  // folder must end in a separator because "*" is appended straight to it; the recursion passes
  // full + "\\" for the same reason. Each subfolder is emptied before RemoveDirectoryW runs on it.
  // Read-only files have their attributes cleared so DeleteFileW can remove them. Failures are
  // ignored.
  const TFindHandle h(FindFirstFileW((folder + L"*").c_str(), &fd));
  if (!h) return;
  do {
    const std::wstring name = fd.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring full = folder + name;
    if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      DeleteTree(full + L"\\", zip);
      if (zip.Verbose()) zip.ReportMessage(0, ZKFormat(LoadText(216), {full}));
      RemoveDirectoryW(full.c_str());
    } else {
      if (zip.Verbose()) zip.ReportMessage(0, ZKFormat(LoadText(215), {full}));
      SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(full.c_str());
    }
  } while (FindNextFileW(h.Get(), &fd));
}
}  // namespace

TZKWorkZip::TZKWorkZip(TCustomZipKeeper& zip) : TZKWorkFile(zip) {}

// The base file closes and the drive is read again only when the name really changes. archiveName_
// always follows name, even an empty one.
void TZKWorkZip::SetFileName(const std::wstring& name) {
  if (name != FileName()) {
    TZKWorkFile::SetFileName(name);
    if (!name.empty()) drive_.SetDrive(name);
  }
  archiveName_ = name;
}

void TZKWorkZip::AssignFrom(const TZKWorkFile& other) {
  // The base part copies the common fields. The spanning state below is copied only from another
  // TZKWorkZip that is not this object. written_, staged_, buffer_ and noMoreQuestions_ are not
  // copied.
  TZKWorkFile::AssignFrom(other);
  const auto* z = dynamic_cast<const TZKWorkZip*>(&other);
  if (!z || z == this) return;
  fileInfo_ = z->fileInfo_;
  KeepFreeOnFirst = z->KeepFreeOnFirst;
  SpaceLeft = z->SpaceLeft;
  Volume = z->Volume;
  ExpectedSize = z->ExpectedSize;
  ReadFileSize = z->ReadFileSize;
  CreatedName = z->CreatedName;
  PartShownName = z->PartShownName;
  FileKind = z->FileKind;
  TotalVolumes = z->TotalVolumes;
  drive_ = z->drive_;
  DiskStatusAnswer = z->DiskStatusAnswer;
  MultiVolume = z->MultiVolume;
  NewVolume = z->NewVolume;
  SpanKind = z->SpanKind;
  DiskStatus = z->DiskStatus;
  VolumeBytes = z->VolumeBytes;
  archiveName_ = z->archiveName_;
  archiveDate_ = z->archiveDate_;
}

bool TZKWorkZip::Create(const std::wstring& name) {
  const bool ok = TZKWorkFile::Create(name);
  // The base Create keeps the current name when name is empty, so the name actually used is read
  // back with FileName().
  CreatedName = FileName();
  if (archiveName_.empty()) archiveName_ = FileName();
  return ok;
}

bool TZKWorkZip::Open(std::uint32_t mode) {
  if (archiveName_.empty()) archiveName_ = FileName();
  // The drive must be known before Open, so that later volume requests target the right drive.
  if (!FileName().empty()) drive_.SetDrive(FileName());
  return TZKWorkFile::Open(mode);
}

std::wstring TZKWorkZip::DisplayName(bool withPrefix) {
  // PartShownName is the part's name without any staging suffix, so the user sees "arc002.zip"
  // even while the file is "arc002.zip.new".
  if (PartShownName.empty()) return TZKWorkFile::DisplayName(withPrefix);
  if (withPrefix && !Prefix.empty()) return Prefix + L"<" + PartShownName + L">";
  return PartShownName;
}

int TZKWorkZip::Read(void* buffer, int length) {
  // A negated length marks a block that must come from one volume. Example: 30 bytes wanted and 10
  // left in this volume. A positive length reads 10, hits the end, selects the next volume and
  // reads the other 20. A negated length throws error 176 once the 10 bytes arrive. A negated read
  // that finds this volume already at its end moves on, and reads the whole block from the next
  // volume.
  if (!MultiVolume) return TZKWorkFile::Read(buffer, length);
  try {
    const int want = length < 0 ? -length : length;
    auto* p = static_cast<std::uint8_t*>(buffer);
    int total = 0;
    for (;;) {
      const int got = FileRead(p + total, want - total);
      if (got < 0) return got;
      total += got;
      if (total == want) return total;
      // A short read that did not reach the end of the file is a read error, not the end of a
      // volume.
      if ((length < 0 && got > 0) || !IsEndOfFile()) throw EZipKeeper(ZK_ERR(zuWZip, 176), true);
      // The last volume has nothing after it: the caller sees the short read.
      if (TotalVolumes > 0 && Volume + 1 >= TotalVolumes) return total;
      SelectVolumeForReading(Volume + 1);
    }
  } catch (const EZipKeeper& e) {
    // Errors come back as negated error values, the same form the base Read uses.
    return -e.ErrorValue();
  } catch (const Exception&) {
    return -ZK_ERR(zuWZip, 176);
  }
}

// Each field is read with its size negated, so no field is split across two volumes. The first
// short field ends the loop. The caller compares the total with the sum of the sizes.
int TZKWorkZip::ReadFields(void* buffer, const int* sizes, int highIndex) {
  if (!MultiVolume) return TZKWorkFile::ReadFields(buffer, sizes, highIndex);
  auto* p = static_cast<std::uint8_t*>(buffer);
  int total = 0;
  for (int i = 0; i <= highIndex; ++i) {
    const int got = Read(p + total, -sizes[i]);
    if (got < 0) return got;
    total += got;
    if (got != sizes[i]) break;
  }
  return total;
}

// The whole record is written as one negated-length block, so all its fields land on the same
// volume.
int TZKWorkZip::WriteFields(const void* buffer, const int* sizes, int highIndex) {
  if (!MultiVolume) return TZKWorkFile::WriteFields(buffer, sizes, highIndex);
  int total = 0;
  for (int i = 0; i <= highIndex; ++i) total += sizes[i];
  return Write(buffer, -total);
}

std::int64_t TZKWorkZip::KeepFree1() const {
  // A non-negative KeepFreeOnFirst overrides the component's own setting.
  return KeepFreeOnFirst >= 0 ? KeepFreeOnFirst : Zip().KeepFreeOnDisk1();
}

void TZKWorkZip::CloseVolume() {
  // Every part carries the date of the set, which tells a part of this set from an older one.
  if (archiveDate_ == 0) archiveDate_ = FileDate != 0 ? FileDate : DOSDateTimeNow();
  // The base Close writes FileDate as the file's last-write time, so setting FileDate first is
  // what dates the part.
  FileDate = archiveDate_;
  Close();
}

// A negated length is a block that must fit in one volume, its size in the low 17 bits (at most
// 131071). Bit 17 asks for kMovedToNewVolume to be returned when the block had to move to a new
// volume. Example: SpaceLeft 100 and length 250. The first 100 bytes fill this volume, which is
// closed. The next volume is prepared and the last 150 bytes go there, and 250 is returned.
int TZKWorkZip::Write(const void* buffer, int length) {
  if (!MultiVolume) return TZKWorkFile::Write(buffer, length);
  const bool oneVolume = length < 0;
  const int size = oneVolume ? (-length) & 0x1FFFF : length;
  const bool signalMove = oneVolume && ((-length) & 0x20000);
  const auto* p = static_cast<const std::uint8_t*>(buffer);
  int done = 0;
  for (;;) {
    bool fresh = false;
    if (!IsOpen()) {
      // Every volume after the first needs a new disk, so NewVolume is set before the disk is
      // asked for.
      if (Volume != 0) NewVolume = true;
      // PrepareNextVolume returns false when another disk or a retry was chosen. Cancelling ends
      // the loop by an exception.
      while (!PrepareNextVolume()) {
      }
      fresh = true;
    }
    const int remaining = size - done;
    // Example: block -300 with SpaceLeft 100 and VolumeBytes 50. This volume is closed and Volume
    // advances. With bit 17 set the caller gets kMovedToNewVolume; otherwise the loop opens the
    // next volume and writes all 300 bytes there.
    if (oneVolume && remaining > SpaceLeft) {
      // A block that cannot fit even an empty volume would move from volume to volume for ever.
      if (fresh && VolumeBytes == 0) throw EZipKeeper(ZK_ERR(zuWZip, 175), true);
      CloseVolume();
      VolumeBytes = 0;
      NewVolume = true;
      ++Volume;
      if (signalMove) return kMovedToNewVolume;
      continue;
    }
    // The chunk is the smallest of the bytes still to write, the room left and the int limit. When
    // SpaceLeft is 0, nothing is written and the volume is closed below.
    const int n = static_cast<int>(std::min<std::int64_t>({remaining, SpaceLeft, 0x7FFFFFFF}));
    // A failed or partial write on a volume is reported as error 175.
    if (n > 0 && FileWrite(p + done, n) != n) throw EZipKeeper(ZK_ERR(zuWZip, 175), true);
    SpaceLeft -= n;
    VolumeBytes += static_cast<std::uint32_t>(n);
    done += n;
    if (done == size) return done;
    // The volume is full but the data is not done, so the volume is closed and the loop prepares
    // the next one.
    CloseVolume();
    SpaceLeft = 0;
    VolumeBytes = 0;
    ++Volume;
    NewVolume = true;
  }
}

std::wstring TZKWorkZip::VolumeLabelOf(int volume) {
  wchar_t label[16];
  // Volume 0 gives "PKBACK#001". The modulo keeps three digits, so volume 999 gives "PKBACK#000".
  swprintf(label, 16, L"PKBACK#%03d", (volume + 1) % 1000);
  return label;
}

// For archive "D:\arc.zip" with TotalVolumes 3, the numbered-ext kind gives "D:\arc.z01",
// "D:\arc.z02" and, for the last part, "D:\arc.zip". The numbered kind gives "D:\arc001.zip" and
// so on, and throws error 179 past part 999.
std::wstring TZKWorkZip::PartName(int n, std::uint8_t kind) const {
  std::wstring base, ext;
  SplitExt(archiveName_, base, ext);
  if (kind == kSpanNumberedExt) {
    if (TotalVolumes > 0 && n >= TotalVolumes) return base + L".zip";
    wchar_t e[16];
    swprintf(e, 16, n <= 9 ? L".z0%d" : L".z%d", n);
    return base + e;
  }
  if (n > kMaxParts) throw EZipKeeper(ZK_ERR(zuWZip, 179), true);
  wchar_t num[8];
  swprintf(num, 8, L"%03d", n);
  return base + num + ext;
}

bool TZKWorkZip::FileExists(const std::wstring& name) { return ZKFileExists(name); }

bool TZKWorkZip::AskNextDisk(const std::wstring& prompt) {
  // The OnGetNextDisk event, when assigned, replaces the dialog. It gets the 1-based number of the
  // volume being asked for, the known total and the drive letter. Without it, only OK counts as a
  // yes.
  TCustomZipKeeper& zip = Zip();
  if (zip.OnGetNextDisk) {
    bool abort = false;
    zip.OnGetNextDisk(&zip, Volume + 1, TotalVolumes, std::wstring(1, drive_.DriveLetter()), abort);
    return !abort;
  }
  std::wstring message = prompt;
  return Dialog(L"", message, 0, Buttons({TZKMsgDlgBtn::mbOK, TZKMsgDlgBtn::mbCancel})) == mrOk;
}

void TZKWorkZip::RequestDisk(bool writing, bool acceptNotReady) {
  // A TotalVolumes other than 1 (including 0, unknown) marks the file as multi-volume.
  if (TotalVolumes != 1) MultiVolume = true;
  // A fixed drive has no disk to swap, so the request is met at once.
  if (drive_.IsFixed()) {
    NewVolume = false;
    return;
  }
  // The loop asks again while a new disk is wanted or the disk in the drive cannot be read.
  while (NewVolume || !drive_.ReadVolume(acceptNotReady)) {
    if (CancelState() != 0) throw EZipKeeper(ZK_ERR(zuWZip, 126), true);
    std::wstring prompt;
    if (Volume < 0) {
      prompt = LoadText(66);
    } else {
      if (writing) {
        // When writing, the volume count is estimated from the room per disk, capped by
        // MaxVolumeSize. Example: room 1,440,000, ExpectedSize 3,000,000 and KeepFree1 0 give need
        // = 3,000,004 / 1,440,000 = 2. TotalVolumes is then raised to 2 if it was lower.
        std::int64_t space = drive_.TotalSize() - Zip().KeepFreeOnAllDisks();
        if (Zip().MaxVolumeSize() > 0 && Zip().MaxVolumeSize() < space) space = Zip().MaxVolumeSize();
        if (TotalVolumes < Volume + 1) TotalVolumes = Volume + 1;
        if (TotalVolumes > kMaxParts) throw EZipKeeper(ZK_ERR(zuWZip, 179), true);
        if (space > 0) {
          const std::int64_t need = (ExpectedSize + KeepFree1() + 4) / space;
          if (need > TotalVolumes) TotalVolumes = static_cast<int>(std::min<std::int64_t>(need, kMaxParts));
        }
      }
      prompt = TotalVolumes > 0 ? ZKFormat(LoadText(67), {Volume + 1, TotalVolumes})
                                : ZKFormat(LoadText(65), {Volume + 1});
    }
    prompt += ZKFormat(LoadText(64), {drive_.Root()});
    // A refusal is shown as error 4 and sets cancel state 2, and the request ends with error 2.
    if (!AskNextDisk(prompt)) {
      ShowErrorById(ZK_ERR(zuWZip, 4));
      SetCancelState(2);
      throw EZipKeeper(ZK_ERR(zuWZip, 2), true);
    }
    NewVolume = false;
  }
}

void TZKWorkZip::RequestFirstDisk() {
  Volume = 0;
  for (;;) {
    // A disk is taken as the first one when its volume can be read and it either carries the first
    // volume's label or holds the file of part 1 in either numbered form.
    if (drive_.ReadVolume(true) &&
        (Upper(drive_.VolumeLabel()) == VolumeLabelOf(0) || FileExists(PartName(1, kSpanNumbered)) ||
         FileExists(PartName(1, kSpanNumberedExt))))
      return;
    if (CancelState() != 0) throw EZipKeeper(ZK_ERR(zuWZip, 2), true);
    if (!AskNextDisk(ZKFormat(LoadText(65), {1}) + ZKFormat(LoadText(64), {drive_.Root()}))) {
      SetCancelState(2);
      throw EZipKeeper(ZK_ERR(zuWZip, 2), true);
    }
  }
}

// The OnStatusDisk event's action is returned as it stands. Without the event, 1 (go on) is
// returned without asking when questions are off, the component is unattended, or the status has
// neither PreviousDisk nor SameFileName. Dialog answers map as follows: Yes to all gives 0, No
// gives 3, Cancel gives 4, and anything else gives 1. Message 63 takes the disk number and any
// other takes arg.
int TZKWorkZip::AskDiskStatus(int number, std::uint32_t status, const std::wstring& name, int messageId,
                              const std::wstring& arg) {
  TCustomZipKeeper& zip = Zip();
  if (zip.OnStatusDisk) {
    TZKDiskAction action = TZKDiskAction::zdaOk;
    zip.OnStatusDisk(&zip, number, name, TZKZipDiskStatus::FromBits(status), action);
    return static_cast<int>(action);
  }
  if (noMoreQuestions_ || zip.Unattended() || !(status & (zds::PreviousDisk | zds::SameFileName))) return 1;
  std::wstring message = messageId == 63 ? ZKFormat(LoadText(63), {number}) : ZKFormat(LoadText(62), {arg});
  const int answer = Dialog(LoadText(68), message, 0,
                            Buttons({TZKMsgDlgBtn::mbYes, TZKMsgDlgBtn::mbNo, TZKMsgDlgBtn::mbCancel,
                                     TZKMsgDlgBtn::mbYesToAll}));
  if (answer == mrYesToAll) return 0;
  if (answer == mrNo) return 3;
  if (answer == mrCancel) return 4;
  return 1;
}

bool TZKWorkZip::PrepareNextVolume() {
  const TZKSpanOpts span = Zip().SpanOptions();
  // The spanning kind is chosen once per set. The compat-name option wins. A fixed drive or the
  // no-volume-name option gives numbered files. Otherwise each removable disk is labelled and
  // holds the archive under its own name.
  if (SpanKind == kSpanUnknown) {
    if (Has(span, TZKSpanOptsEnum::spCompatName))
      SpanKind = kSpanNumberedExt;
    else if (drive_.IsFixed() || Has(span, TZKSpanOptsEnum::spNoVolumeName))
      SpanKind = kSpanNumbered;
    else
      SpanKind = kSpanLabelled;
  }
  const std::wstring name = SpanKind == kSpanLabelled ? archiveName_ : PartName(Volume + 1, SpanKind);
  // When disks are to be wiped, an unready disk is accepted, since it may be unreadable until it
  // has been wiped.
  RequestDisk(true, Has(span, TZKSpanOptsEnum::spWipeFiles));
  if (!drive_.IsFixed() && Has(span, TZKSpanOptsEnum::spWipeFiles) && (DiskStatusAnswer == 2 || !Zip().OnGetNextDisk)) {
    const int r = WipeDisk(SpanKind == kSpanLabelled ? VolumeLabelOf(Volume) : std::wstring());
    // WipeDisk returns -2 on cancel and -1 on failure. The failure carries the system error text.
    if (r == -2) throw EZipKeeper(ZK_ERR(zuWZip, 2), true);
    if (r == -1) throw EZipKeeper(ZK_ERR(zuWZip, 2), SysErrorText(-1));
  }
  int number = Volume + 1;
  if (SpanKind == kSpanLabelled && !drive_.IsFixed()) {
    const std::wstring& label = drive_.VolumeLabel();
    // On a labelled removable disk, the disk's own number comes from the last three characters of
    // its label ("PKBACK#003" gives 3). A shorter label, or a number of 0 or less, gives 1.
    number = label.size() >= 10 ? _wtoi(label.substr(label.size() - 3).c_str()) : 1;
    if (number <= 0) number = 1;
  }
  DiskStatus = 0;
  int messageId = 0;
  if (FileExists(name)) {
    // Example: writing volume index 2 (number 3 wanted), the drive holds a disk labelled
    // PKBACK#001 whose file carries this set's date. That is PreviousDisk, an already written disk
    // put back, and message 63 is used. A same-named file that is not such a disk is SameFileName,
    // with message 62.
    const bool previous = archiveDate_ != 0 && FileDOSDate(name) == archiveDate_ && number < Volume + 1;
    DiskStatus = previous ? zds::PreviousDisk : zds::SameFileName;
    messageId = previous ? 63 : 62;
  } else if (!drive_.IsFixed()) {
    // A removable disk with no file of the part's name is Empty when all its space is free, and
    // HasFiles otherwise.
    DiskStatus = drive_.FreeSpace() == drive_.TotalSize() ? zds::Empty : zds::HasFiles;
  }
  const int answer = AskDiskStatus(number, DiskStatus, name, messageId, name);
  DiskStatusAnswer = answer;
  // Answer 0 stops all later questions. Answer 3 on a fixed drive cancels, since no other disk can
  // be offered. On a removable drive, answer 3 returns false so another disk is asked for.
  if (answer == 0) noMoreQuestions_ = true;
  if (answer == 4 || (answer == 3 && drive_.IsFixed())) throw EZipKeeper(ZK_ERR(zuWZip, 2), true);
  if (answer == 3) {
    VolumeBytes = 0;
    NewVolume = true;
    return false;
  }
  // A file of the part's name (a part of an older set) is replaced only once the whole set is
  // written: till then the new part lies beside it, so a failed write leaves the old set whole.
  const bool stage = drive_.IsFixed() && SpanKind != kSpanLabelled && FileExists(name);
  const std::wstring file = stage ? name + kStagedSuffix : name;
  TZKWorkFile::SetFileName(file);
  PartShownName = SpanKind == kSpanLabelled ? std::wstring() : name;
  // Creating the part may fail. Unattended, that throws error 171 with the full message. Otherwise
  // the user chooses Retry, which returns false so the disk is asked for again, or Cancel.
  if (!TZKWorkFile::Create(file)) {
    // The part is named: a folder or a read-only file of that name is for the user to move.
    std::wstring message = LoadText(171) + L"\r\n" + name + SysErrorText(-1);
    if (Zip().Unattended()) {
      EZipKeeper e(ZK_ERR(zuWZip, 171), true);
      e.SetMessageText(message);
      throw e;
    }
    if (Dialog(L"", message, 0, Buttons({TZKMsgDlgBtn::mbRetry, TZKMsgDlgBtn::mbCancel})) != mrRetry)
      throw EZipKeeper(ZK_ERR(zuWZip, 2), true);
    NewVolume = true;
    return false;
  }
  CreatedName = file;
  // written_ lists every file this write made, for DiscardWritten. staged_ lists the real names
  // waiting for RenameLastPart.
  written_.push_back(file);
  if (stage) staged_.push_back(name);
  drive_.RefreshSpace(7);
  std::int64_t keep1 = KeepFree1(), keepAll = Zip().KeepFreeOnAllDisks();
  const std::int64_t sector = std::max<std::int64_t>(1, drive_.BytesPerSector());
  // Keep-free sizes are rounded up to whole sectors and stored back in the component. With
  // 512-byte sectors, 1000 becomes 1024. The first disk's value is stored only when
  // KeepFreeOnFirst does not override it.
  if ((Volume == 0 && keep1) || keepAll) {
    keep1 = (keep1 + sector - 1) / sector * sector;
    keepAll = (keepAll + sector - 1) / sector * sector;
    if (KeepFreeOnFirst < 0) Zip().SetKeepFreeOnDisk1(static_cast<std::uint32_t>(keep1));
    Zip().SetKeepFreeOnAllDisks(static_cast<std::uint32_t>(keepAll));
  }
  // The room really there: a disk that holds other files has less than its size.
  std::int64_t room = drive_.FreeSpace() >= 0 ? drive_.FreeSpace() : drive_.TotalSize();
  room -= keepAll;
  if (Zip().MaxVolumeSize() > 0 && Zip().MaxVolumeSize() < room) room = Zip().MaxVolumeSize();
  if (Volume == 0) room -= keep1;
  SpaceLeft = room;
  VolumeBytes = 0;
  // A part with less room than MinFreeVolumeSize is closed and deleted again, and its staged entry
  // is dropped. Through the event, only a cancel stops the write. Without the event, a fixed drive
  // or an unattended run throws (error 121 on a fixed drive, 2 otherwise), and Retry asks for
  // another disk.
  if (SpaceLeft < static_cast<std::int64_t>(Zip().MinFreeVolumeSize())) {
    Close();
    ZKDeleteFile(file);
    if (stage) staged_.pop_back();
    if (Zip().OnStatusDisk) {
      TZKDiskAction action = TZKDiskAction::zdaOk;
      Zip().OnStatusDisk(&Zip(), number, name, TZKZipDiskStatus::FromBits(zds::NotEnoughSpace), action);
      if (action == TZKDiskAction::zdaCancel) throw EZipKeeper(ZK_ERR(zuWZip, 2), true);
    } else {
      std::wstring message = LoadText(121);
      if (Zip().Unattended() || drive_.IsFixed() ||
          Dialog(L"", message, 0, Buttons({TZKMsgDlgBtn::mbRetry, TZKMsgDlgBtn::mbCancel})) != mrRetry)
        throw EZipKeeper(ZK_ERR(zuWZip, drive_.IsFixed() ? 121 : 2), true);
    }
    NewVolume = true;
    return false;
  }
  // Labelled removable disks get the label of this volume, and a failure to set it throws error
  // 174.
  if (SpanKind == kSpanLabelled && !drive_.IsFixed() && !drive_.SetVolLabel(VolumeLabelOf(Volume)))
    throw EZipKeeper(ZK_ERR(zuWZip, 174), true);
  return true;
}

bool TZKWorkZip::CheckCurrentVolume() {
  // Only removable disks whose kind is unknown or labelled are checked by label. "PKBACK#001" also
  // matches "PKBACK# 001", which is built from its last three digits. The archive file must exist
  // on the disk as well.
  if (!drive_.IsFixed() && SpanKind < kSpanNumbered) {
    const std::wstring want = VolumeLabelOf(Volume);
    const std::wstring wantBlank = L"PKBACK# " + want.substr(7);
    const std::wstring label = Upper(drive_.VolumeLabel());
    Trace(L"Checking disk " + label + L" need " + want);
    if ((label == want || label == wantBlank) && FileExists(archiveName_)) {
      SpanKind = kSpanLabelled;
      TZKWorkFile::SetFileName(archiveName_);
      Trace(L"found volume " + label);
      return true;
    }
  }
  // An unknown or labelled kind is settled by probing the numbered-ext name first, then the
  // numbered name. When neither exists, the archive's own name is used. That counts as found only
  // on a fixed drive; on a removable one the caller asks for another disk.
  if (SpanKind == kSpanUnknown || SpanKind == kSpanLabelled) {
    const std::wstring ext = PartName(Volume + 1, kSpanNumberedExt);
    if (FileExists(ext)) {
      SpanKind = kSpanNumberedExt;
    } else if (Volume + 1 <= kMaxParts && FileExists(PartName(Volume + 1, kSpanNumbered))) {
      SpanKind = kSpanNumbered;
    } else {
      TZKWorkFile::SetFileName(archiveName_);
      return drive_.IsFixed();
    }
  }
  const std::wstring part = PartName(Volume + 1, SpanKind);
  TZKWorkFile::SetFileName(part);
  PartShownName = part;
  return drive_.IsFixed() || FileExists(part);
}

void TZKWorkZip::SelectVolumeForReading(int n, bool checkBlank) {
  Close();
  // Any volume other than the only one makes reads span volumes.
  if (TotalVolumes != 1 || n != 0) MultiVolume = true;
  Volume = n;
  for (;;) {
    // NewVolume is set each time round, so a removable drive is always asked for its disk again.
    NewVolume = true;
    Close();
    RequestDisk(false, Zip().SpanOptions().Has(TZKSpanOptsEnum::spTryFormat));
    // With checkBlank, a blank disk (free space unknown, or all of it free) ends the call with
    // nothing opened.
    if (checkBlank && drive_.ReadVolume(false) &&
        (drive_.FreeSpace() < 0 || drive_.FreeSpace() == drive_.TotalSize()))
      return;
    if (!CheckCurrentVolume()) continue;
    if (Tracing()) ReportMessage(0, ZKFormat(LoadText(217), {FileName()}));
    if (TZKWorkFile::Open(zkmode::Read | zkmode::ShareDenyWrite)) return;
    // On a fixed drive, a part that cannot be opened is fatal (error 123). On removable disks the
    // error is shown and the disk is asked for again.
    if (drive_.IsFixed()) throw EZipKeeper(ZK_ERR(zuWZip, 123), true);
    ShowErrorById(ZK_ERR(zuWZip, 123), FileName());
  }
}

void TZKWorkZip::DiscardWritten() {
  if (IsOpen()) {
    // FileDate is cleared so Close does not stamp the set's date on a file about to be deleted.
    FileDate = 0;
    Close();
    ZKDeleteFile(CreatedName);
  }
  // A part on another disk, or one a later write replaced, is not this set's to delete.
  for (const std::wstring& part : written_)
    if (archiveDate_ != 0 && FileExists(part) && FileDOSDate(part) == archiveDate_) ZKDeleteFile(part);
  // With archiveDate_ still 0 (no volume closed yet), no listed part is deleted by the loop. Both
  // lists are emptied either way.
  written_.clear();
  staged_.clear();
}

namespace {
// A free name beside name, where an older file waits while its replacement moves in.
std::wstring AsideName(const std::wstring& name) {
  // The first free name of "x.old", "x.old2", "x.old3" and so on is returned; the loop runs until
  // one does not exist.
  for (int n = 1;; ++n) {
    const std::wstring aside = name + L".old" + (n > 1 ? std::to_wstring(n) : std::wstring());
    if (GetFileAttributesW(aside.c_str()) == INVALID_FILE_ATTRIBUTES) return aside;
  }
}

bool IsReadOnly(const std::wstring& name) {
  // A missing file counts as not read-only.
  const DWORD attributes = GetFileAttributesW(name.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}
}  // namespace

int TZKWorkZip::Publish(const std::vector<std::pair<std::wstring, std::wstring>>& moves,
                        std::vector<std::wstring> older) {
  // Every target that already exists joins older, without duplicates, so it steps aside before the
  // new file takes its name.
  for (const auto& move : moves)
    if (FileExists(move.second) && std::find(older.begin(), older.end(), move.second) == older.end())
      older.push_back(move.second);
  // A refusal reports error 125 with the file's name and the system's error text, and returns the
  // negated value.
  auto refuse = [&](const std::wstring& name, DWORD error) {
    const int value = ZK_ERR(zuWZip, 125);
    ShowError(value, {name + L"\r\n" + ZKSysErrorText(error)}, true);
    return -value;
  };
  // A read-only file is one its owner means to keep: nothing is replaced when one is among them.
  for (const std::wstring& name : older)
    if (IsReadOnly(name)) return refuse(name, ERROR_ACCESS_DENIED);
  // The older files step aside first, then the new ones move in; a step that fails (a file held
  // open by another program) undoes every step before it.
  std::vector<std::pair<std::wstring, std::wstring>> aside;
  std::size_t moved = 0;
  // Undo first moves the new files back in reverse order, using the count of moves done, then
  // returns each older file to its name. Renames that fail are only traced.
  auto undo = [&]() {
    while (moved > 0) {
      --moved;
      if (!ZKRenameFile(moves[moved].second, moves[moved].first))
        Trace(L"could not move back " + moves[moved].second + L"  " + ZKSysErrorText(GetLastError()));
    }
    for (const auto& a : aside)
      if (!ZKRenameFile(a.second, a.first))
        Trace(L"could not move back " + a.second + L"  " + ZKSysErrorText(GetLastError()));
  };
  for (const std::wstring& name : older) {
    const std::wstring to = AsideName(name);
    if (!ZKRenameFile(name, to)) {
      const DWORD error = GetLastError();
      undo();
      return refuse(name, error);
    }
    aside.emplace_back(name, to);
  }
  for (; moved < moves.size(); ++moved) {
    if (!ZKRenameFile(moves[moved].first, moves[moved].second)) {
      const DWORD error = GetLastError();
      // Named before the undo counts the moves back: the new part that could not move in.
      const std::wstring failed = moves[moved].first;
      undo();
      return refuse(failed, error);
    }
    Trace(L"renamed " + moves[moved].first + L" to " + moves[moved].second);
  }
  // Once every new file is in place, the set aside files are deleted. A failure there is only
  // traced, because the new set is already whole.
  for (const auto& a : aside)
    if (!ZKDeleteFile(a.second)) Trace(L"could not delete " + a.second + L"  " + ZKSysErrorText(GetLastError()));
  return 0;
}

int TZKWorkZip::RenameLastPart() {
  // The last part is closed first, which stamps its date and frees the file for renaming.
  Close();
  // The name the last part was written for; it lies beside an older file of that name when staged.
  const bool lastStaged = !staged_.empty() && CreatedName == staged_.back() + kStagedSuffix;
  const std::wstring last = lastStaged ? staged_.back() : CreatedName;
  std::wstring base, ext;
  SplitExt(last, base, ext);
  // The last part takes the archive's name in two cases. For the numbered-ext kind, "arc.z03"
  // becomes "arc.zip" unless the part already ends in ".zip". For the numbered kind, a set of one
  // part ("arc001.zip") becomes "arc.zip".
  const bool toArchive =
      (SpanKind == kSpanNumberedExt && Upper(ext) != L".ZIP") || (SpanKind == kSpanNumbered && Volume == 0);
  // Asked before anything is replaced: a refusal leaves the older set whole, and the new set
  // stays as written, its last part under the name the message gives.
  if (toArchive && FileExists(archiveName_)) {
    const int answer = AskDiskStatus(Volume + 1, zds::SameFileName, archiveName_, 62, archiveName_);
    if (answer == 3 || answer == 4) {
      const int value = ZK_ERR(zuWZip, 15);
      ShowError(value, {CreatedName}, true);
      // Clearing the lists keeps a later DiscardWritten from deleting the set just written.
      written_.clear();
      staged_.clear();
      return -value;
    }
  }
  std::vector<std::pair<std::wstring, std::wstring>> moves;
  // Each staged part other than the last moves onto its real name, replacing the older file there.
  for (const std::wstring& part : staged_)
    if (part + kStagedSuffix != CreatedName) moves.emplace_back(part + kStagedSuffix, part);
  const std::wstring final = toArchive ? archiveName_ : last;
  if (CreatedName != final) moves.emplace_back(CreatedName, final);
  // The older part of the last part's number has no place in the new set.
  std::vector<std::wstring> older;
  // When the staged last part goes to the archive's name, the older file under its part name is
  // not a target, so it is listed here to be removed.
  if (lastStaged && toArchive) older.push_back(last);
  const int published = Publish(moves, std::move(older));
  if (published < 0) return published;
  staged_.clear();
  CreatedName = final;
  TZKWorkFile::SetFileName(final);
  // Once the last part is the archive itself, there is no part name to show.
  if (toArchive) PartShownName.clear();
  return 0;
}

int TZKWorkZip::WipeDisk(const std::wstring& label) {
  // Only a removable floppy can be wiped. Any other drive returns -1.
  if (!drive_.RemovableFloppy()) return -1;
  int formatted = -3;  // the shell cannot format: the files are deleted instead
  if (Zip().SpanOptions().Has(TZKSpanOptsEnum::spTryFormat)) {
    // SHFormatDrive is looked up in shell32 at run time. SEM_FAILCRITICALERRORS keeps the system
    // from showing its own error box while the format runs. The drive index counts from 'A' as 0.
    if (const TModuleHandle shell{LoadLibraryW(L"shell32.dll")}) {
      using TFormat = DWORD(WINAPI*)(HWND, UINT, UINT, UINT);
      if (auto format =
              reinterpret_cast<TFormat>(reinterpret_cast<void*>(GetProcAddress(shell.Get(), "SHFormatDrive")))) {
        const UINT oldMode = SetErrorMode(SEM_FAILCRITICALERRORS);
        formatted = static_cast<int>(format(nullptr, static_cast<UINT>(drive_.DriveLetter() - L'A'), 0xFFFF, 1));
        SetErrorMode(oldMode);
      }
    }
    // The shell's -2 and -1 results are returned unchanged.
    if (formatted == -2 || formatted == -1) return formatted;
  }
  // When no format was tried, or the shell could not format, the files are deleted after an
  // optional confirmation. Declining returns 0 with the disk untouched.
  if (formatted == -3) {
    if (Zip().ConfirmErase()) {
      std::wstring message = ZKFormat(LoadText(69), {drive_.Root()});
      if (Dialog(L"", message, 0, Buttons({TZKMsgDlgBtn::mbYes, TZKMsgDlgBtn::mbNo})) != mrYes) return 0;
    }
    DeleteTree(drive_.Root(), *this);
  }
  // The volume is read again after the wipe, and labelled disks get their label back.
  drive_.ReadVolume(false);
  if (SpanKind == kSpanLabelled && !label.empty()) drive_.SetVolLabel(label);
  return 0;
}

// The buffer grows to the next multiple of 1024 above n, so n 1500 gives 2048 and n 1024 also
// gives 2048. It never shrinks except when n is 0 or less, which frees it. Growing can move the
// data, so an earlier pointer is no longer valid.
std::uint8_t* TZKWorkZip::Buffer(int n) {
  if (n <= 0) {
    buffer_.clear();
    buffer_.shrink_to_fit();
    return nullptr;
  }
  if (buffer_.size() < static_cast<std::size_t>(n)) buffer_.resize((static_cast<std::size_t>(n) / 1024 + 1) * 1024);
  return buffer_.data();
}

void TZKWorkZip::CaptureFileInfo() {
  // When the information cannot be read, the captured state is reset to a default TFileInfo.
  if (!FileInformation(fileInfo_)) fileInfo_ = TFileInfo();
}

bool TZKWorkZip::FileUnchanged(bool ignoreWriteTime) {
  TFileInfo now;
  if (!FileInformation(now)) return false;
  // The captured last-write time is copied into now, so the comparison ignores it.
  if (ignoreWriteTime) now.LastWriteTime = fileInfo_.LastWriteTime;
  return now == fileInfo_;
}
