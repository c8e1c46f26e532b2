/*
 * Replaces the archive comment in place. The end record at EOCPosition is read back and checked by
 * its signature. Its comment-length field (bytes 20 and 21, low byte first) is rewritten, the new
 * comment is written right after the record, and the file is cut there. Errors raised along the
 * way are shown rather than passed on.
 */
#include "zip/ZKModOpr.h"

#include "rtl/CodePages.h"
#include "zip/ZKLister.h"
#include "zip/ZKZipFile.h"

void TZKModOpr::SetComment(const std::wstring& comment) {
  try {
    if (Zip().ZipFileName().empty()) throw EZipKeeper(ZK_ERR(zuModOpr, 133), true);
    auto* lister = dynamic_cast<TZKLister*>(CurrentLister());
    if (!lister) throw EZipKeeper(ZK_ERR(zuModOpr, 164), true);
    if (!lister->DirectoryLoaded()) lister->Load(Zip().ZipFileName(), true);
    TZKZipFile& zip = lister->CurrentZip(true, false);
    // Whatever happens next, the listing is read again from the file.
    lister->SetState(TZKLister::lsReload);
    if (zip.Reopen(zkmode::ReadWrite | zkmode::ShareExclusive) < 0) throw EZipKeeper(ZK_ERR(zuModOpr, 164), true);
    std::uint8_t end[22];
    if (zip.Seek(zip.EOCPosition) != zip.EOCPosition || zip.Read(end, 22) != 22 ||
        zk::Get32(end) != zk::kEndSig) {
      zip.Close();
      throw EZipKeeper(ZK_ERR(zuModOpr, 158), true);
    }
    // Stored in the ANSI page, as the engine writes comments.
    std::string bytes = WideToAnsi(comment);
    // The length field holds 16 bits, so a longer comment is cut: 70000 bytes become 65535, stored
    // as FF FF.
    if (bytes.size() > 0xFFFF) bytes.resize(0xFFFF);
    end[20] = static_cast<std::uint8_t>(bytes.size() & 0xFF);
    end[21] = static_cast<std::uint8_t>(bytes.size() >> 8);
    // After the 22-byte read the position is EOCPosition + 22, so seeking back 22 lands on the
    // record. SetEndOfFile drops any tail of an older, longer comment. An empty comment writes
    // nothing after the record.
    const bool written =
        zip.Seek(zip.Position() - 22) == zip.EOCPosition && zip.Write(end, 22) == 22 &&
        (bytes.empty() || zip.Write(bytes.data(), static_cast<int>(bytes.size())) == static_cast<int>(bytes.size())) &&
        zip.SetEndOfFile();
    zip.Close();
    if (!written) throw EZipKeeper(ZK_ERR(zuModOpr, 164), true);
  } catch (const EZKException& e) {
    ShowExceptionError(e);
  }
}
