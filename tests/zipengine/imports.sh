#!/usr/bin/env bash
# The engine library may import system DLLs only: anything else would not be on a user's machine.
set -euo pipefail
allowed='^(KERNEL32|msvcrt|SHELL32|USER32|ADVAPI32)\.dll$'
bad=$(i686-w64-mingw32-objdump -p "$1" | awk '/DLL Name:/ {print $3}' | grep -Eiv "$allowed" || true)
[ -z "$bad" ] || { echo "unexpected imports in $1: $bad" >&2; exit 1; }
echo "imports of $1 are system DLLs only"
