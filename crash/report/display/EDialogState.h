#pragma once
// The exception dialogs' process-wide state: the user's choice travels back to the handler's
// waiting thread through these flags, so each is atomic. One dialog runs at a time.
#include <windows.h>

#include <atomic>
#include <cstdint>

struct TDialogPlacement {
  int Left = 0, Top = 0, Width = 0, Height = 0;
  int ShowState = 1;
};

// Dialog kinds.
enum : std::uint8_t { kDialogNone = 0, kDialogMessageBox = 1, kDialogMessageBoxStyle = 2, kDialogDetailed = 3 };

extern std::atomic<std::uint8_t> DialogType;
extern std::atomic<bool> DialogPainted;
extern std::atomic<bool> DialogFailed;
extern std::atomic<HWND> FrontDialog;
extern std::atomic<HWND> SavedForeground;
extern RECT DialogWorkArea;

extern std::atomic<bool> SendChosen;
extern std::atomic<bool> CancelChosen;
extern std::atomic<bool> AttachScreenshotChosen;
extern std::atomic<bool> CopyChosen;
extern std::atomic<bool> TerminateChosen;
extern std::atomic<bool> CustomButtonCloses;

extern std::atomic<bool> CanSend;
extern std::atomic<bool> CanAttachScreenshot;
extern std::atomic<bool> ShowCopyOption;
extern std::atomic<bool> DetailedView;
extern std::atomic<bool> ForceDetailedView;
extern std::atomic<int> BottomAreaHeight;
extern std::atomic<int> CaptionMetric;
extern std::atomic<bool> ThemedLook;
extern std::atomic<bool> CaptionActive;
extern std::atomic<int> AutoCloseSeconds;
extern std::atomic<HWND> PageWindow;
extern TDialogPlacement DetailedRect;
