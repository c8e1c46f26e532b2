#include "MessageBoxes.h"

#include <windows.h>

namespace {
BOOL CALLBACK Achar(HWND janela, LPARAM dados) {
  DWORD processo = 0;
  GetWindowThreadProcessId(janela, &processo);
  char classe[32] = {};
  GetClassNameA(janela, classe, sizeof classe);
  if (processo != GetCurrentProcessId() || !IsWindowVisible(janela) || lstrcmpA(classe, "#32770") != 0) return TRUE;
  *reinterpret_cast<HWND*>(dados) = janela;
  return FALSE;
}
}  // namespace

TRespostaMensagens::TRespostaMensagens() : vigia_([this] { Vigiar(); }) {}

TRespostaMensagens::~TRespostaMensagens() {
  parar_ = true;
  vigia_.join();
}

std::string TRespostaMensagens::Lidas() {
  std::lock_guard<std::mutex> guarda(trava_);
  std::string lidas;
  lidas.swap(lidas_);
  return lidas;
}

void TRespostaMensagens::Vigiar() {
  while (!parar_) {
    HWND caixa = nullptr;
    EnumWindows(Achar, reinterpret_cast<LPARAM>(&caixa));
    if (!caixa) {
      Sleep(20);
      continue;
    }
    char titulo[256] = {}, texto[1024] = {};
    GetWindowTextA(caixa, titulo, sizeof titulo);
    GetDlgItemTextA(caixa, 0xFFFF, texto, sizeof texto);
    {
      std::lock_guard<std::mutex> guarda(trava_);
      lidas_ += std::string(titulo) + ": " + texto + "\n";
    }
    SendMessageA(caixa, WM_COMMAND, IDOK, 0);
    // The box goes away on the test thread; wait for it so it is not read twice.
    for (int i = 0; i < 100 && IsWindow(caixa) && IsWindowVisible(caixa); ++i) Sleep(10);
  }
}
