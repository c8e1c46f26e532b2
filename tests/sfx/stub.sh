#!/usr/bin/env bash
# The self-extractor stub against archives of Info-ZIP and Python's zipfile: unattended
# extraction gives the same files, unzip still reads the archive behind the stub, names that
# would leave the folder write nothing outside it, the command line runs in the folder.
# Runs inside the test session (Wine prefix). Usage: stub.sh WORK_FOLDER STUB.bin
set -euo pipefail
WORK=$1
STUB=$2
HERE=$(cd "$(dirname "$0")" && pwd)
rm -rf "$WORK"
mkdir -p "$WORK/src"
. "$(dirname "$0")/../support/winpath.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }
make_sfx() { python3 "$HERE/make_sfx.py" "$STUB" "$@"; }
# Runs a self-extractor unattended; prints its exit code.
run_sfx() { local rc=0; wine "$1" /auto "$(winpath "$2")" >/dev/null 2>&1 || rc=$?; echo "$rc"; }

python3 - "$WORK/src" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(11)
def put(rel, data):
    p = os.path.join(root, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, 'wb') as f:
        f.write(data)
put('leia-me.txt', b'Quintara\r\n' * 5000)
put('bin/dados.bin', bytes(random.getrandbits(8) for _ in range(300000)))
put('bin/zero.bin', b'')
put('a\u00e7\u00e3o/relat\u00f3rio.txt', 'Relatório de ação\n'.encode('utf-8') * 100)
os.makedirs(os.path.join(root, 'vazia'), exist_ok=True)
PY

# Info-ZIP, with an empty folder; Python's zipfile, stored and deflated.
(cd "$WORK/src" && zip -qr "$WORK/infozip.zip" .)
python3 - "$WORK/src" "$WORK/python.zip" <<'PY'
import os, sys, zipfile
root, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, 'w') as z:
    for folder, dirs, files in os.walk(root):
        for name in sorted(dirs):
            z.write(os.path.join(folder, name), os.path.relpath(os.path.join(folder, name), root))
        for name in sorted(files):
            path = os.path.join(folder, name)
            rel = os.path.relpath(path, root)
            method = zipfile.ZIP_STORED if name.endswith('.bin') else zipfile.ZIP_DEFLATED
            z.write(path, rel, compress_type=method)
PY

# The Info-ZIP one gets its offsets moved past the stub (zip -A), the other keeps them relative
# to the archive's start: the stub reads both.
for kind in infozip python; do
  make_sfx "$WORK/$kind.zip" "$WORK/$kind.exe" --options 0x0800 --text 1=Quintara --text 2=ignored
  if [ $kind = infozip ]; then
    zip -qA "$WORK/$kind.exe"
    unzip -tq "$WORK/$kind.exe" >/dev/null || fail "unzip -t $kind.exe"
  fi
  rc=$(run_sfx "$WORK/$kind.exe" "$WORK/out-$kind")
  [ "$rc" = 0 ] || fail "$kind.exe exit code $rc"
  diff -r "$WORK/src" "$WORK/out-$kind" || fail "$kind.exe extracted other files"
done
[ -d "$WORK/out-infozip/vazia" ] || fail "empty folder not made"

# A compressed text block reads like a plain one; the default folder comes from the record.
make_sfx "$WORK/python.zip" "$WORK/packed.exe" --options 0x0800 --compress --text "1=$(printf 'Caption %.0s' {1..40})" \
  --text "2=$(winpath "$WORK/out-default")"
rc=0; wine "$WORK/packed.exe" /auto >/dev/null 2>&1 || rc=$?
[ "$rc" = 0 ] || fail "packed.exe exit code $rc"
diff -r "$WORK/src" "$WORK/out-default" >/dev/null || fail "packed.exe did not extract into its default folder"

# Names that leave the folder: nothing lands outside, the rest is extracted, the run says so.
python3 - "$WORK/slip.zip" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], 'w') as z:
    for name in ('../x1.txt', 'C:\\x2.txt', 'C:x3.txt', '/x4.txt', '\\x5.txt', 'a/../../x6.txt',
                 'a/./b/../c.txt', 'ok.txt'):
        z.writestr(zipfile.ZipInfo(name), b'slip ' + name.encode())
PY
mkdir -p "$WORK/slip/base"
make_sfx "$WORK/slip.zip" "$WORK/slip.exe"
rc=$(run_sfx "$WORK/slip.exe" "$WORK/slip/base")
[ "$rc" = 1 ] || fail "slip.exe exit code $rc, expected 1 (entries refused)"
outside=$(cd "$WORK/slip" && find . -path ./base -prune -o -type f -print)
[ -z "$outside" ] || fail "written outside the folder: $outside"
[ -z "$(find "$WORK" -maxdepth 1 -name 'x*.txt')" ] || fail "written beside the work folder"
[ -z "$(find "$WINEPREFIX/drive_c" -maxdepth 1 -name 'x*.txt')" ] || fail "written to C:"
[ "$(cat "$WORK/slip/base/ok.txt")" = "slip ok.txt" ] || fail "ok.txt not extracted"
[ "$(cat "$WORK/slip/base/a/c.txt")" = "slip a/./b/../c.txt" ] || fail "a/c.txt not extracted"
[ "$(find "$WORK/slip/base" -type f | wc -l)" = 2 ] || fail "more than the two safe files written"

# Overwrite modes: never keeps an existing file, always replaces it.
mkdir -p "$WORK/ovr"
echo old >"$WORK/ovr/leia-me.txt"
make_sfx "$WORK/python.zip" "$WORK/never.exe" --overwrite 1
rc=$(run_sfx "$WORK/never.exe" "$WORK/ovr")
[ "$rc" = 0 ] && [ "$(cat "$WORK/ovr/leia-me.txt")" = old ] || fail "never mode replaced a file (exit $rc)"
make_sfx "$WORK/python.zip" "$WORK/confirm.exe" --overwrite 3
rc=$(run_sfx "$WORK/confirm.exe" "$WORK/ovr")
[ "$rc" = 0 ] && [ "$(cat "$WORK/ovr/leia-me.txt")" = old ] || fail "unattended confirm replaced a file (exit $rc)"
make_sfx "$WORK/python.zip" "$WORK/always.exe" --overwrite 0
rc=$(run_sfx "$WORK/always.exe" "$WORK/ovr")
[ "$rc" = 0 ] && cmp -s "$WORK/ovr/leia-me.txt" "$WORK/src/leia-me.txt" || fail "always mode kept a file (exit $rc)"

# A damaged entry is reported and leaves the file it would replace as it was.
python3 - "$WORK/python.zip" "$WORK/bad.zip" <<'PY'
import sys, zipfile
data = bytearray(open(sys.argv[1], 'rb').read())
z = zipfile.ZipFile(sys.argv[1])
info = z.getinfo('leia-me.txt')
start = info.header_offset + 30 + len(info.filename) + len(info.extra)
data[start + 100:start + 110] = b'\xff' * 10
open(sys.argv[2], 'wb').write(data)
PY
echo old >"$WORK/ovr/leia-me.txt"
make_sfx "$WORK/bad.zip" "$WORK/bad.exe" --overwrite 0
rc=$(run_sfx "$WORK/bad.exe" "$WORK/ovr")
[ "$rc" = 1 ] || fail "damaged entry: exit code $rc, expected 1"
[ "$(cat "$WORK/ovr/leia-me.txt")" = old ] || fail "damaged entry replaced the existing file"
[ -z "$(find "$WORK/ovr" -name '*.sfx~')" ] || fail "temporary file left behind"

# The command line runs in the target folder once the files are out.
make_sfx "$WORK/python.zip" "$WORK/run.exe" --text '3=cmd.exe /c copy leia-me.txt ran.txt'
rc=$(run_sfx "$WORK/run.exe" "$WORK/cmd")
[ "$rc" = 0 ] || fail "run.exe exit code $rc"
for _ in $(seq 50); do [ -f "$WORK/cmd/ran.txt" ] && break; sleep 0.2; done
cmp -s "$WORK/cmd/ran.txt" "$WORK/src/leia-me.txt" || fail "command line did not run in the folder"

# A program without an archive behind it says so.
make_sfx /dev/null "$WORK/noarchive.exe"
rc=$(run_sfx "$WORK/noarchive.exe" "$WORK/none")
[ "$rc" = 2 ] || fail "no archive: exit code $rc, expected 2"

# Passwords: unattended, an encrypted entry cannot be extracted and is reported.
(cd "$WORK/src" && zip -q -P segredo "$WORK/pw.zip" leia-me.txt)
make_sfx "$WORK/pw.zip" "$WORK/pw.exe"
rc=$(run_sfx "$WORK/pw.exe" "$WORK/pw")
[ "$rc" = 1 ] && [ ! -e "$WORK/pw/leia-me.txt" ] || fail "encrypted entry unattended: exit $rc"

# Size bounds the component checks.
size=$(stat -c %s "$STUB")
[ "$size" -gt 12000 ] && [ "$size" -lt 80000 ] || fail "stub size $size outside 12,000..80,000"
echo "stub: all checks passed"
