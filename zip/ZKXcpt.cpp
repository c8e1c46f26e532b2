/*
 * Builds the component's exceptions from packed error values. SetValue stores the value's
 * magnitude, takes the id from its low nine bits and loads that id's text; when no text exists, it
 * formats an unknown-error text and sets the id to 1. The argument constructor formats the id's
 * text with the arguments and keeps up to two text arguments as Arg1 and Arg2.
 */
#include "zip/ZKXcpt.h"

#include "zip/ZKMsgStr.h"
#include "zip/ZKUTF8.h"

RTL_REGISTER_EXCEPTION(EZKException, Exception);
RTL_REGISTER_EXCEPTION(EZipKeeper, EZKException);

bool ZKMessageText(int id, std::wstring& text) {
  static const std::wstring kMissing = L"Resource missing for ";
  text = LoadText(id & 0x1FF);
  // A loaded text that starts with the missing-resource prefix counts as no text.
  return text.compare(0, kMissing.size(), kMissing) != 0;
}

EZKException::EZKException(int value, bool display) : Exception("TZipKeeper exception"), display_(display) {
  SetValue(value);
}

EZKException::EZKException(int value, const std::vector<TZKArg>& args)
    : Exception("TZipKeeper exception"), display_(true) {
  SetValue(value);
  int texts = 0;
  for (const TZKArg& a : args) {
    if (!a.IsText()) continue;
    (texts == 0 ? arg1_ : arg2_) = a.Text();
    if (++texts == 2) break;
  }
  argKind_ = texts;
  std::wstring format;
  if (ZKMessageText(msgId_, format)) SetMessageText(ZKFormat(format, args));
}

void EZKException::SetValue(int value) {
  value_ = value < 0 ? -value : value;
  msgId_ = ZKErrId(value_);
  std::wstring text;
  if (ZKMessageText(msgId_, text)) {
    SetMessageText(text);
  } else {
    SetMessageText(ZKFormat(L"Unknown error (%d)", {msgId_}));
    msgId_ = 1;
  }
}

void EZKException::SetMessageText(std::wstring text) {
  text_ = std::move(text);
  SetMessage(WideToPage(text_, TZKCodePage::zcpAnsi));
}
