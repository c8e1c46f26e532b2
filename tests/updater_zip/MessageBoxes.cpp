#include "MessageBoxes.h"

#include <windows.h>

#include "tests/support/Dialogs.h"

TRespostaMensagens::TRespostaMensagens() : vigia_([this](std::stop_token parar) { Vigiar(parar); }) {}

std::string TRespostaMensagens::Lidas() {
  std::lock_guard<std::mutex> guarda(trava_);
  std::string lidas;
  lidas.swap(lidas_);
  return lidas;
}

void TRespostaMensagens::Vigiar(const std::stop_token& parar) {
  while (!parar.stop_requested()) {
    HWND caixa = testsupport::FindDialog();
    if (!caixa) {
      Sleep(20);
      continue;
    }
    char titulo[256] = {}, texto[1024] = {};
    GetWindowTextA(caixa, titulo, sizeof titulo);
    GetDlgItemTextA(caixa, 0xFFFF, texto, sizeof texto);
    // The zip component's own box paints its message in a label of its own.
    if (HWND rotulo = testsupport::ChildOf(caixa, L"TZWideLabel")) GetWindowTextA(rotulo, texto, sizeof texto);
    {
      std::lock_guard<std::mutex> guarda(trava_);
      lidas_ += std::string(titulo) + ": " + texto + "\n";
    }
    SendMessageA(caixa, WM_COMMAND, IDOK, 0);
    // The box goes away on the test thread; wait for it so it is not read twice.
    testsupport::WaitUntilGone(caixa, 1000);
  }
}
