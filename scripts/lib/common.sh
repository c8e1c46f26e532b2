# Shared by scripts/test and scripts/demo: the build and a private Wine session under Xvfb.
# Source it; it defines functions only.

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD=${BUILD:-$ROOT/build}

build_all() {
  "$ROOT/scripts/setup"
  cmake -S "$ROOT" -B "$BUILD" -G "Unix Makefiles" \
    -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/mingw-i686.cmake" -DUPDATE_HOST=quintara.test >"$BUILD.configure.log" 2>&1 \
    || { cat "$BUILD.configure.log"; return 1; }
  # Only diagnostics: the compiler's and linker's "warning:"/"error:", CMake's and make's own.
  # Progress lines name object files such as SysError.cpp.obj and must not pass.
  cmake --build "$BUILD" -j"$(nproc)" 2>&1 \
    | grep -E '\b(warning|error):|CMake (Warning|Error)|\*\*\* |undefined reference' || true
  cmake --build "$BUILD" -j"$(nproc)" >/dev/null
}

# Starts Xvfb and a persistent wineserver in a prefix under the build folder;
# stop_session (called from the EXIT trap) ends both, also after a failure.
start_session() {
  export WINEPREFIX="$BUILD/wineprefix"
  export WINEARCH=win32
  export WINEDEBUG=-all
  export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="
  export LANG=${LANG_FOR_WINE:-en_US.UTF-8}
  export LC_ALL=$LANG
  # Xvfb picks a free display itself, so parallel sessions never collide.
  local fifo n
  fifo=$(mktemp -u) && mkfifo "$fifo"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$fifo" >/dev/null 2>&1 &
  XVFB_PID=$!
  read -r n <"$fifo"
  rm -f "$fifo"
  export DISPLAY=":$n"
  trap stop_session EXIT
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    wineboot -i >/dev/null 2>&1 || true
    wineserver -w
  fi
  wineserver -p
  wineboot >/dev/null 2>&1 || true
  # A crashing test program must fail at once, not hang in the automatic debugger holding
  # CTest's pipe: the "debugger" is a command that ends straight away.
  if [ ! -f "$WINEPREFIX/.no-debugger" ]; then
    wine reg add 'HKLM\Software\Microsoft\Windows NT\CurrentVersion\AeDebug' /v Debugger /t REG_SZ \
      /d 'cmd.exe /c exit 0' /f >/dev/null 2>&1 || true
    touch "$WINEPREFIX/.no-debugger"
  fi
}

stop_session() {
  # Every prefix under the build folder (end-to-end tests keep one of their own) loses its server.
  local reg
  for reg in "$BUILD"/wineprefix/system.reg "$BUILD"/*/wineprefix/system.reg; do
    [ -f "$reg" ] && WINEPREFIX=$(dirname "$reg") wineserver -k >/dev/null 2>&1 || true
  done
  [ -n "${XVFB_PID:-}" ] && kill "$XVFB_PID" >/dev/null 2>&1 || true
  wait >/dev/null 2>&1 || true
}
