/*
 * Turns TVidedoOptionsData into a little-endian byte stream and back; each string in the stream is
 * a 4-byte length followed by XOR-scrambled bytes. WriteOptionsStream emits only the
 * 6000-and-later layout, while ReadBody reads any version: it skips fields an older stream lacks,
 * converts old encodings and leaves absent fields at their defaults. ReadOptionsStream reads into
 * a copy and commits it only when the TReader never ran short, and OptionsStreamLength runs the
 * same read just to count the bytes consumed. Shown-field sets pass through a 48-character text
 * form so that older, narrower sets can have runs inserted.
 */
#include "crash/capture/base/EOptionsStream.h"

#include <initializer_list>

namespace {

// Each string byte is XORed with this on writing and again on reading, which undoes it.
constexpr std::uint8_t kScramble = 0x5D;

// The constructor's default for HtmlTemplate; streams of version 500 and later replace it.
constexpr const char* kDefaultHtmlTemplate =
    "<html>\r\n"
    "  <head>\r\n"
    "  </head>\r\n"
    "  <body TopMargin=10 LeftMargin=10>\r\n"
    "    <table width=\"100%\" border=\"0\">\r\n"
    "      <tr>\r\n"
    "        <td nowrap>\r\n"
    "          <font face=\"Lucida Console, Courier\" size=\"2\">\r\n"
    "            <%HTML_TAG%>\r\n"
    "          </font>\r\n"
    "        </td>\r\n"
    "      </tr>\r\n"
    "    </table>\r\n"
    "  </body>\r\n"
    "</html>";

class TWriter {
public:
  explicit TWriter(std::vector<std::uint8_t>& out) : out_(out) {}
  // Byte i carries bits 8i to 8i+7, and anything above the requested width is dropped: Int(0x1234,
  // 1) writes only 0x34.
  void Int(std::uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) out_.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  }
  void Str(const std::string& text) {
    std::size_t length = text.size();
    // One closing CR LF is dropped when it is the text's only one.
    if (length > 1 && text.find("\r\n") == length - 2) length -= 2;
    Int(static_cast<std::uint32_t>(length), 4);
    for (std::size_t i = 0; i < length; ++i) out_.push_back(static_cast<std::uint8_t>(text[i] ^ kScramble));
  }

private:
  std::vector<std::uint8_t>& out_;
};

// Reads from a bounded buffer; the first read past its end marks the whole stream bad and
// every later read does nothing.
class TReader {
public:
  TReader(const std::uint8_t* data, std::size_t size) : data_(data), left_(size) {}
  bool Ok() const { return ok_; }
  std::size_t Left() const { return left_; }
  void Fail() { ok_ = false; }

  std::uint64_t Raw(int bytes) {
    // Once ok_ is false, nothing more is consumed, so Left() stays where the first failure
    // happened.
    if (!ok_ || left_ < static_cast<std::size_t>(bytes)) {
      ok_ = false;
      return 0;
    }
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(data_[i]) << (8 * i);
    data_ += bytes;
    left_ -= bytes;
    return value;
  }
  // A width narrower than the field zero-extends, so reading one byte into a 16-bit field clears
  // its high byte; on failure the field keeps its old value.
  template <typename T>
  void Int(T& field, int bytes = sizeof(T)) {
    const std::uint64_t value = Raw(bytes);
    if (ok_) field = static_cast<T>(value);
  }
  void Bool(bool& field) {
    const std::uint64_t value = Raw(1);
    if (ok_) field = value != 0;
  }
  bool Bool() {
    bool value = false;
    Bool(value);
    return value;
  }
  void Str(std::string& field) {
    // The length is taken as signed, so a negative value reads as an empty string, just as 0 does,
    // rather than failing.
    const auto length = static_cast<std::int32_t>(Raw(4));
    if (!ok_) return;
    if (length <= 0) {
      field.clear();
      return;
    }
    // The length is checked against the remaining bytes before assign, so an oversized length
    // fails the stream instead of reading past its end.
    if (static_cast<std::size_t>(length) > left_) {
      ok_ = false;
      return;
    }
    field.assign(reinterpret_cast<const char*>(data_), length);
    for (char& c : field) c = static_cast<char>(c ^ kScramble);
    data_ += length;
    left_ -= length;
  }
  void SkipStr() {
    std::string dropped;
    Str(dropped);
  }

private:
  const std::uint8_t* data_;
  std::size_t left_;
  bool ok_ = true;
};

void SetBit(std::uint16_t& set, int bit, bool on) {
  set = static_cast<std::uint16_t>(on ? set | (1u << bit) : set & ~(1u << bit));
}

bool In(int value, std::initializer_list<int> list) {
  for (int v : list)
    if (v == value) return true;
  return false;
}

bool InRange(int value, int low, int high) { return value >= low && value <= high; }

// Which texts a stream of this version carries; the others keep their defaults.
bool TextPresent(int i, int v) {
  // v is the normalized version; an index reported absent keeps whatever the options already held,
  // the constructor defaults for a fresh object. From 6000 on, every check below passes and all
  // texts are read.
  if (i == 20 && v < 420) return false;
  if (i == 19 && v <= 420) return false;
  if (v < 450 && (In(i, {9, 10, 15, 16, 22, 23, 24, 41, 47, 48, 68, 81}) || i >= 110)) return false;
  if (v < 500 && (In(i, {25, 42, 131, 144, 145}) || InRange(i, 72, 77) || InRange(i, 84, 91) || InRange(i, 98, 104)))
    return false;
  if (v < 6000 && i == 41) return false;
  // Texts 17 and 18 are present below 500 and again from 6000, but not in between.
  if (v >= 500 && v < 6000 && (i == 17 || i == 18)) return false;
  if (v < 6000 && (In(i, {2, 21, 43, 83, 113}) || InRange(i, 11, 14) || InRange(i, 26, 36) || InRange(i, 51, 60) ||
                   InRange(i, 105, 109) || InRange(i, 117, 122) || InRange(i, 133, 140) || InRange(i, 146, 157)))
    return false;
  return true;
}

// Older streams knew fewer report fields: runs of newly added fields, shown, are inserted at
// the places they took.
std::uint64_t WidenShownFields(std::uint64_t set, int v) {
  struct TInsert {
    int position;  // 1-based, in the text as it is after the earlier insertions
    const char* run;
  };
  // Each run lengthens the 48-character text, by 24 characters below 500 and by 15 otherwise, and
  // the cut to 48 drops whatever is pushed past the end.
  static constexpr TInsert kBelow500[] = {{5, "11"}, {10, "1"}, {13, "1111"}, {23, "1111"}, {31, "111111"}, {42, "1111111"}};
  static constexpr TInsert kBelow6000[] = {{6, "1"}, {10, "1"}, {13, "1111"}, {23, "1111"}, {34, "111"}, {41, "1"}, {48, "1"}};
  std::string text = ShownFieldsToText(set);
  auto apply = [&](const auto& inserts) {
    for (const auto& insert : inserts) text.insert(static_cast<std::size_t>(insert.position - 1), insert.run);
  };
  if (v < 500)
    apply(kBelow500);
  else
    apply(kBelow6000);
  return TextToShownFields(text.substr(0, 48));
}

void ReadBody(TReader& r, int v, TVidedoOptionsData& o) {
  r.Bool(o.ActivationSwitch);
  r.Bool(o.ApplyExceptionFilters);
  r.Int(o.LogSwitches);
  // Below 500 a separate dialog flag is stored, inverted below 450; when it is off, DialogKind
  // becomes 0.
  if (v < 500) {
    bool dialog = r.Bool();
    if (v < 450) dialog = !dialog;
    if (r.Ok() && !dialog) o.DialogKind = 0;
  }
  r.Bool(o.AppendToLog);
  // Streams from 450 to 499 carry three send flags, stored into bits 2, 4 and 0 in that order.
  if (v >= 450 && v <= 499)
    for (int bit : {2, 4, 0}) {
      const bool on = r.Bool();
      if (r.Ok()) SetBit(o.SendSwitches, bit, on);
    }
  if (v > 400) {
    r.Bool(o.WriteLogFile);
    r.Int(o.FirstDialogPage);
  }
  if (v >= 403 && v <= 499) {
    const bool on = r.Bool();
    if (r.Ok()) SetBit(o.DialogSwitches, 6, on);
  }
  std::string oldFreezeMessage;
  if (v >= 420) {
    r.Bool(o.FreezeCheck);
    r.Int(o.FreezeTimeoutSeconds);
    // Before 422 the timeout was held in milliseconds: 5000 becomes 5.
    if (v < 422) o.FreezeTimeoutSeconds /= 1000;
    // The old freeze message is moved into CustomizedTexts[156] at the very end, after the text
    // loop, so it wins over the default.
    if (v < 6000) r.Str(oldFreezeMessage);
    if (v >= 450) r.Str(o.SmtpSender);
    r.Str(o.SmtpHost);
    if (v >= 450) r.Int(o.SmtpPort);
  }
  if (v > 420) {
    r.Str(o.SmtpLogin);
    r.Str(o.SmtpLoginPassword);
    r.Int(o.TerminateButtonAction);
  }
  // v < 6000 is tested first, so newer streams consume no byte here; for older ones the byte is
  // always consumed, and only a false value that was read successfully clears the action.
  if (v < 6000 && !r.Bool() && r.Ok()) o.TerminateButtonAction = 0;
  // Reading into a local that starts at the current value keeps that value on failure;
  // SetLogReportLimit then turns 0 into 1.
  std::int32_t limit = o.LogReportLimit;
  r.Int(limit);
  o.SetLogReportLimit(limit);
  r.Int(o.TerminateButtonThreshold);
  r.Str(o.MailRecipients);
  r.Str(o.MailSubject);
  r.Int(o.MailDeliveryMode);
  // Below 450 the mode was only on or off; on becomes 1 without an SMTP host and 2 with one.
  if (v < 450 && o.MailDeliveryMode != 0) o.MailDeliveryMode = o.SmtpHost.empty() ? 1 : 2;
  if (v >= 6000) {
    r.Int(o.ShownFields, 6);
  } else {
    std::uint64_t old = 0;
    // The set is 4 bytes wide below 500 and 5 bytes up to 5999; it is widened only when the read
    // succeeded.
    r.Int(old, v < 500 ? 4 : 5);
    if (r.Ok()) o.ShownFields = WidenShownFields(old, v);
  }
  // Streams below 450 hold one more byte here, which is consumed and discarded.
  if (v < 450) r.Raw(1);
  r.Str(o.LogOutputPath);
  if (v >= 500) {
    r.Int(o.WebDeliveryMode);
    r.Str(o.WebUrl);
    r.Str(o.WebLogin);
    r.Str(o.WebLoginPassword);
    r.Int(o.WebPortNumber);
    r.Str(o.AttachedFileList);
    r.Int(o.SendSwitches);
    if (v < 6000) SetBit(o.SendSwitches, 9, false);
    // These switches are 1 byte wide before 6000 and 2 bytes from then on.
    r.Int(o.DialogSwitches, v < 6000 ? 1 : 2);
    r.Int(o.DialogAutoCloseSeconds);
    r.Str(o.SupportPageUrl);
    r.Str(o.HtmlTemplate);
    r.Int(o.CallStackSwitches);
    if (v < 6000) o.CallStackSwitches |= 1u << 4;
    r.Int(o.BehaviourSwitches, v < 6000 ? 1 : 2);
    if (v >= 6000) r.Int(o.LeakSwitches);
    r.Int(o.AutoCrashAction);
    r.Int(o.AutoCrashCount);
    r.Int(o.AutoCrashWindowMinutes);
    if (v >= 6000) {
      r.Int(o.CompileSwitches);
      r.Int(o.DialogKind);
      r.Str(o.ProxyUrl);
      r.Str(o.ProxyLogin);
      r.Str(o.ProxyLoginPassword);
      r.Int(o.ProxyPortNumber);
      for (std::string* field : {&o.TrackerLogin, &o.TrackerLoginPassword, &o.TrackerAssignee, &o.TrackerProject,
                                 &o.TrackerCategory, &o.TrackerTrialId, &o.ZipArchivePassword})
        r.Str(*field);
    }
  }
  // Old streams numbered this dialog page 3; it is now 5.
  if (v < 6000 && o.FirstDialogPage == 3) o.FirstDialogPage = 5;

  std::int32_t count = 0;
  r.Int(count);
  // The smallest filter is two empty strings (old form) or those and five bytes.
  const std::size_t smallest = v < 6000 ? 8 : 13;
  // Example: with 100 bytes left in a 6000 stream, at most 100 / 13 = 7 filters can fit, so a
  // larger count fails before the loop starts.
  if (count > 0 && static_cast<std::size_t>(count) > r.Left() / smallest) r.Fail();
  o.ExceptionFilters.clear();
  for (std::int32_t i = 0; r.Ok() && i < count; ++i) {
    TVidedoExceptionFilter filter;
    if (v >= 6000) r.Bool(filter.Active);
    r.Str(filter.ExceptionClassName);
    r.Str(filter.ExceptionMessage);
    if (v >= 6000) {
      r.Int(filter.FilterKind);
      r.Int(filter.DialogChoice);
      r.Int(filter.HandlerChoice);
      r.Int(filter.ActionChoice);
    } else {
      // Old filters become kind 2, with dialog choice 2 when a message is given and 0 otherwise.
      filter.FilterKind = 2;
      filter.DialogChoice = filter.ExceptionMessage.empty() ? 0 : 2;
    }
    o.ExceptionFilters.push_back(std::move(filter));
  }
  r.Str(o.MailBody);
  for (int i = 0; i < kCustomizedTextCount; ++i) {
    // Before 6000 an extra string comes just before text 68; it is read and thrown away.
    if (v < 6000 && i == 68) r.SkipStr();
    if (TextPresent(i, v)) r.Str(o.CustomizedTexts[i]);
  }
  if (v >= 6000) r.Str(o.TextsLanguage);
  if (v >= 420 && v < 6000 && !oldFreezeMessage.empty()) o.CustomizedTexts[156] = oldFreezeMessage;
}

}  // namespace

// Copies the default texts into every slot, so texts that an old stream lacks keep them.
TVidedoOptionsData::TVidedoOptionsData() : HtmlTemplate(kDefaultHtmlTemplate) {
  for (int i = 0; i < kCustomizedTextCount; ++i) CustomizedTexts[i] = kDefaultCustomizedTexts[i];
}

std::uint16_t NormalizeOptionsVersion(std::uint16_t version) {
  // 600 becomes 6000, 601 becomes 6001 and 602 becomes 6002; every other version passes unchanged.
  return version >= 600 && version <= 602 ? static_cast<std::uint16_t>(6000 + version % 600) : version;
}

void WriteOptionsStream(const TVidedoOptionsData& o, std::vector<std::uint8_t>& out) {
  TWriter w(out);
  w.Int(o.ActivationSwitch, 1);
  w.Int(o.ApplyExceptionFilters, 1);
  w.Int(o.LogSwitches, 1);
  w.Int(o.AppendToLog, 1);
  w.Int(o.WriteLogFile, 1);
  w.Int(o.FirstDialogPage, 1);
  w.Int(o.FreezeCheck, 1);
  w.Int(static_cast<std::uint32_t>(o.FreezeTimeoutSeconds), 4);
  w.Str(o.SmtpSender);
  w.Str(o.SmtpHost);
  w.Int(o.SmtpPort, 2);
  w.Str(o.SmtpLogin);
  w.Str(o.SmtpLoginPassword);
  w.Int(o.TerminateButtonAction, 1);
  // Signed values go through uint32 casts, so their bit patterns survive and read back as the same
  // numbers.
  w.Int(static_cast<std::uint32_t>(o.LogReportLimit), 4);
  w.Int(static_cast<std::uint32_t>(o.TerminateButtonThreshold), 4);
  w.Str(o.MailRecipients);
  w.Str(o.MailSubject);
  w.Int(o.MailDeliveryMode, 1);
  // 6 bytes hold all 48 bits of the set.
  w.Int(o.ShownFields, 6);
  w.Str(o.LogOutputPath);
  w.Int(o.WebDeliveryMode, 1);
  w.Str(o.WebUrl);
  w.Str(o.WebLogin);
  w.Str(o.WebLoginPassword);
  w.Int(o.WebPortNumber, 4);
  w.Str(o.AttachedFileList);
  w.Int(o.SendSwitches, 2);
  w.Int(o.DialogSwitches, 2);
  w.Int(static_cast<std::uint32_t>(o.DialogAutoCloseSeconds), 4);
  w.Str(o.SupportPageUrl);
  w.Str(o.HtmlTemplate);
  w.Int(o.CallStackSwitches, 1);
  w.Int(o.BehaviourSwitches, 2);
  w.Int(o.LeakSwitches, 1);
  w.Int(o.AutoCrashAction, 1);
  w.Int(static_cast<std::uint32_t>(o.AutoCrashCount), 4);
  w.Int(static_cast<std::uint32_t>(o.AutoCrashWindowMinutes), 4);
  w.Int(o.CompileSwitches, 1);
  w.Int(o.DialogKind, 1);
  w.Str(o.ProxyUrl);
  w.Str(o.ProxyLogin);
  w.Str(o.ProxyLoginPassword);
  w.Int(o.ProxyPortNumber, 2);
  for (const std::string* field : {&o.TrackerLogin, &o.TrackerLoginPassword, &o.TrackerAssignee, &o.TrackerProject,
                                   &o.TrackerCategory, &o.TrackerTrialId, &o.ZipArchivePassword})
    w.Str(*field);
  w.Int(static_cast<std::uint32_t>(o.ExceptionFilters.size()), 4);
  for (const auto& filter : o.ExceptionFilters) {
    w.Int(filter.Active, 1);
    w.Str(filter.ExceptionClassName);
    w.Str(filter.ExceptionMessage);
    w.Int(filter.FilterKind, 1);
    w.Int(filter.DialogChoice, 1);
    w.Int(filter.HandlerChoice, 1);
    w.Int(filter.ActionChoice, 1);
  }
  w.Str(o.MailBody);
  // All kCustomizedTextCount texts are written in index order, matching a 6000 reader, for which
  // TextPresent accepts every index.
  for (const auto& text : o.CustomizedTexts) w.Str(text);
  w.Str(o.TextsLanguage);
}

bool ReadOptionsStream(const std::uint8_t* data, std::size_t size, std::uint16_t version, TVidedoOptionsData& options) {
  TReader reader(data, size);
  // Reading into a copy means a stream that fails part-way leaves options exactly as they were.
  TVidedoOptionsData loaded = options;
  ReadBody(reader, NormalizeOptionsVersion(version), loaded);
  if (!reader.Ok()) return false;
  options = std::move(loaded);
  return true;
}

bool OptionsStreamLength(const std::uint8_t* data, std::size_t size, std::uint16_t version, std::size_t& length) {
  TReader reader(data, size);
  // The values read are thrown away; only the number of bytes consumed matters.
  TVidedoOptionsData ignored;
  ReadBody(reader, NormalizeOptionsVersion(version), ignored);
  if (!reader.Ok()) return false;
  length = size - reader.Left();
  return true;
}

std::string ShownFieldsToText(std::uint64_t set) {
  // Character i stands for bit i: a set of 5 (binary 101) gives "101" followed by 45 zeros.
  std::string text(48, '0');
  for (int bit = 0; bit < 48; ++bit)
    if (set >> bit & 1) text[bit] = '1';
  return text;
}

std::uint64_t TextToShownFields(const std::string& text) {
  std::uint64_t set = 0;
  // Any character other than '1' counts as 0, and a text shorter than 48 leaves the higher bits
  // clear.
  for (std::size_t bit = 0; bit < text.size() && bit < 48; ++bit)
    if (text[bit] == '1') set |= std::uint64_t{1} << bit;
  return set;
}
