/*
 * Defines the storage and starting values of the shared dialog state. CaptionMetric starts at the
 * normal caption height and CaptionActive starts true. DialogWorkArea and DetailedRect are plain,
 * non-atomic values.
 */
#include "crash/report/display/EDialogState.h"

std::atomic<std::uint8_t> DialogType{kDialogNone};
std::atomic<bool> DialogPainted{false};
std::atomic<bool> DialogFailed{false};
std::atomic<HWND> FrontDialog{nullptr};
std::atomic<HWND> SavedForeground{nullptr};
RECT DialogWorkArea{};

std::atomic<bool> SendChosen{false};
std::atomic<bool> CancelChosen{false};
std::atomic<bool> AttachScreenshotChosen{false};
std::atomic<bool> CopyChosen{false};
std::atomic<bool> TerminateChosen{false};
std::atomic<bool> CustomButtonCloses{false};

std::atomic<bool> CanSend{false};
std::atomic<bool> CanAttachScreenshot{false};
std::atomic<bool> ShowCopyOption{false};
std::atomic<bool> DetailedView{false};
std::atomic<bool> ForceDetailedView{false};
std::atomic<int> BottomAreaHeight{0};
std::atomic<int> CaptionMetric{SM_CYCAPTION};
std::atomic<bool> ThemedLook{false};
std::atomic<bool> CaptionActive{true};
std::atomic<int> AutoCloseSeconds{0};
std::atomic<HWND> PageWindow{nullptr};
TDialogPlacement DetailedRect{};
