#pragma once
// The event procedures every module carrying the facility exports (through its .def file, by
// these undecorated names), and the plain C data they take. A module that handles another
// module's exception calls them; inside, the exporting module fires its own handlers.
#include <cstdint>

#include "crash/capture/handler/EEvents.h"

// A string list lent across modules: the items stay the lender's; the borrower hands its result
// back through Assign, which copies the items into the lender's own list.
struct TDazideRudStrings {
  std::int32_t Count;
  const char* const* Items;
  void* Owner;
  void(__stdcall* Assign)(void* owner, std::int32_t count, const char* const* items);
};

// A short string: a length byte, then up to 255 characters.
constexpr int kShortStringMax = 255;
using TShortString = unsigned char[kShortStringMax + 1];

extern "C" {
void __stdcall DazideRud_ExceptionNotifyEvent(const TVidedoExceptionRecord* record, std::uint8_t* handle);
void __stdcall DazideRud_HandledExceptionNotifyEvent(const TVidedoExceptionRecord* record, std::uint8_t* handle);
void __stdcall DazideRud_ExceptionActionNotifyEvent(const TVidedoExceptionRecord* record, std::int32_t action,
                                                    void* data);
void __stdcall DazideRud_ExceptionErrorNotifyEvent(const TVidedoExceptionRecord* record, std::int32_t error,
                                                   void* data);
void __stdcall DazideRud_PasswordRequestEvent(unsigned char* password, std::int32_t maxLength);
void __stdcall DazideRud_PasswordRequestEventEx(const TVidedoExceptionRecord* record, unsigned char* password,
                                                std::int32_t maxLength);
void __stdcall DazideRud_CustomDataRequestEventEx(const TVidedoExceptionRecord* record, TDazideRudStrings* list);
void __stdcall DazideRud_AttachedFilesRequestEvent(const TVidedoExceptionRecord* record, TDazideRudStrings* list);
void __stdcall DazideRud_CustomWebFieldsRequestEvent(const TVidedoExceptionRecord* record, TDazideRudStrings* list);
void __stdcall DazideRud_CustomButtonClickEvent(const TVidedoExceptionRecord* record, std::uint8_t* result);
}
