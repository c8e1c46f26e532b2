#pragma once
// The component's exceptions. An error value packs the unit number (bits 23-30), the source
// line (bits 10-22) and the message id (bits 0-8); the id selects the text.
#include <string>
#include <type_traits>
#include <vector>

#include "rtl/Exception.h"
#include "zip/ZKUtils.h"

constexpr int ZKErrValue(int unit, int line, int id) { return (unit << 23) | ((line & 0x1FFF) << 10) | (id & 0x1FF); }
constexpr int ZKErrUnit(int value) { return (value >> 23) & 0xFF; }
constexpr int ZKErrLine(int value) { return (value >> 10) & 0x1FFF; }
constexpr int ZKErrId(int value) { return value & 0x1FF; }
// The error value of message id raised here, in unit number unit.
#define ZK_ERR(unit, id) ZKErrValue((unit), __LINE__, (id))

// Unit numbers of the error values.
enum TZKUnit {
  zuZipKeeper = 1,
  zuPipes = 6,
  zuCentral = 4,
  zuDllLoad = 11,
  zuDllOpr = 12,
  zuDrv = 13,
  zuEOC = 14,
  zuFileOpr = 16,
  zuInflate = 18,
  zuLister = 20,
  zuModOpr = 22,
  zuUtils = 28,
  zuWorkFile = 30,
  zuWZip = 31,
  zuZipFile = 33,
};

// The text of an id, or false when no language table has one.
bool ZKMessageText(int id, std::wstring& text);

class EZKException : public Exception {
public:
  // The text of the value's id as it stands.
  EZKException(int value, bool display);
  // The text of the value's id formatted with the arguments; such failures may be shown.
  EZKException(int value, const std::vector<TZKArg>& args);
  template <typename... Args>
    requires(sizeof...(Args) > 0 && (std::is_constructible_v<TZKArg, Args> && ...) &&
             !(sizeof...(Args) == 1 && (std::is_same_v<std::decay_t<Args>, bool> && ...)))
  EZKException(int value, Args&&... args) : EZKException(value, std::vector<TZKArg>{TZKArg(args)...}) {}

  // 0 no text argument, 1 one, 2 two.
  int ArgKind() const { return argKind_; }
  const std::wstring& Arg1() const { return arg1_; }
  const std::wstring& Arg2() const { return arg2_; }
  int ErrorValue() const { return value_; }
  bool Display() const { return display_; }
  int MsgId() const { return msgId_; }
  // The message as the component reports it.
  const std::wstring& MessageText() const { return text_; }
  void SetMessageText(std::wstring text);

private:
  void SetValue(int value);

  int argKind_ = 0;
  std::wstring arg1_, arg2_;
  int value_ = 0;
  bool display_ = false;
  int msgId_ = 0;
  std::wstring text_;
};

// The class the workers raise.
class EZipKeeper : public EZKException {
public:
  using EZKException::EZKException;
};
