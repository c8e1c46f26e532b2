#!/usr/bin/env bash
# Zip64 both ways: more than 65,535 entries, and one entry over 4 GiB (a sparse file, so it costs
# no disk). Info-ZIP's unzip and Python's zipfile check what the component and engine write; they
# check what Info-ZIP's zip writes. Runs inside the test session.
# Usage: zip64.sh WORK_FOLDER ZKCLI_EXE
set -euo pipefail
WORK=$1
ZKCLI=$2
rm -rf "$WORK"
mkdir -p "$WORK/many" "$WORK/big"
. "$(dirname "$0")/../support/winpath.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

python3 - "$WORK/many" <<'PY'
import os, sys
root = sys.argv[1]
for d in range(66):
    os.makedirs(os.path.join(root, 'd%02d' % d))
    for f in range(1000):
        with open(os.path.join(root, 'd%02d' % d, 'f%04d.txt' % f), 'w') as out:
            out.write('%d-%d\n' % (d, f))
PY
zkcli() { wine "$ZKCLI" "$@"; }
# The number of entries the component lists in an archive.
entries() { zkcli list "$(winpath "$1")" | tr -d '\r' | awk '/^entries / {print $2}'; }
(cd "$WORK/many" && zkcli add "$(winpath "$WORK/many.zip")" -r .) || fail "zkcli add of many files"
count=$(entries "$WORK/many.zip")
[ "$count" -eq 66066 ] || fail "zkcli added $count of 66000 files and 66 folders"
python3 - "$WORK/many.zip" <<'PY' || fail "zipfile on many.zip"
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    names = z.namelist()
    assert len(names) == 66066, len(names)
    assert z.testzip() is None
    assert z.read('d65/f0999.txt') == b'65-999\n'
PY
unzip -tq "$WORK/many.zip" >/dev/null || fail "unzip -t many.zip"
zkcli extract "$(winpath "$WORK/many.zip")" "$(winpath "$WORK")" -test || fail "zkcli test of many.zip"
(cd "$WORK/many" && zip -qr "$WORK/many_iz.zip" .)
count=$(entries "$WORK/many_iz.zip")
[ "$count" -eq 66066 ] || fail "zkcli lists $count of 66066 entries of many_iz.zip"
zkcli extract "$(winpath "$WORK/many_iz.zip")" "$(winpath "$WORK")" -test || fail "zkcli test of Info-ZIP's many_iz.zip"

# 4.5 GiB of zeros with a little text at the start and the end.
printf 'inicio' >"$WORK/big/grande.bin"
truncate -s 4831838208 "$WORK/big/grande.bin"
printf 'fim' >>"$WORK/big/grande.bin"
(cd "$WORK/big" && zkcli add "$(winpath "$WORK/big.zip")" -level 1 grande.bin) || fail "zkcli add of a 4.5 GiB file"
unzip -tq "$WORK/big.zip" || fail "unzip -t big.zip"
python3 - "$WORK/big.zip" <<'PY' || fail "zipfile on big.zip"
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    info = z.getinfo('grande.bin')
    assert info.file_size == 4831838211, info.file_size
PY
zkcli extract "$(winpath "$WORK/big.zip")" "$(winpath "$WORK")" -test || fail "zkcli test of big.zip"
(cd "$WORK/big" && zip -q -1 "$WORK/big_iz.zip" grande.bin)
zkcli extract "$(winpath "$WORK/big_iz.zip")" "$(winpath "$WORK")" -test || fail "zkcli test of Info-ZIP's big_iz.zip"
rm -rf "$WORK"
echo "zip64: all archives agree"
