#!/usr/bin/env bash
# A split set written over an older one, as a program writes it with the component: a failure
# leaves the older set byte for byte, and every file a message names is there afterwards.
# Usage: split_over.sh WORK_FOLDER ZKCLI_EXE
set -uo pipefail
. "$(dirname "$0")/../support/winpath.sh"
. "$(dirname "$0")/../support/checks.sh"
WORK=$1
ZKCLI=$2
zkcli() { wine "$ZKCLI" "$@"; }
rm -rf "$WORK"
mkdir -p "$WORK"

# old.zip and new.zip: stored noise, so the sizes decide the parts; new.zip is larger and its
# first entry differs. bad.zip: its one entry's local header names another file.
python3 - "$WORK" <<'PY'
import os, random, struct, sys, zipfile
work = sys.argv[1]
rnd = random.Random(47)
def noise(n): return bytes(rnd.getrandbits(8) for _ in range(n))
with zipfile.ZipFile(os.path.join(work, 'old.zip'), 'w', zipfile.ZIP_STORED) as z:
    z.writestr('primeiro.bin', noise(120000))
    z.writestr('segundo.bin', noise(120000))
with zipfile.ZipFile(os.path.join(work, 'new.zip'), 'w', zipfile.ZIP_STORED) as z:
    z.writestr('outro.bin', noise(150000))
    z.writestr('segundo.bin', noise(150000))
    z.writestr('terceiro.bin', noise(150000))
with zipfile.ZipFile(os.path.join(work, 'bad.zip'), 'w', zipfile.ZIP_STORED) as z:
    z.writestr('local.txt', b'conteudo')
data = bytearray(open(os.path.join(work, 'bad.zip'), 'rb').read())
assert data[30:39] == b'local.txt'
data[30:39] = b'outro.txt'
open(os.path.join(work, 'bad.zip'), 'wb').write(data)
PY

# Files of the set (set.*) with their checksums, one a line.
snapshot() { (cd "$1" && for f in set.*; do [ -e "$f" ] && printf '%s %s\n' "$f" "$(md5sum <"$f" | cut -d' ' -f1)"; done); }
# Every absolute Windows name (Z:\...) in a message names a file that exists.
names_exist() {
  tr -d '\r' <"$1" | grep -o 'Z:\\[^ :]*' | while read -r name; do
    host=$(printf '%s' "${name#Z:}" | tr '\\' /)
    [ -e "$host" ] || echo "$name"
  done
}

# Rows: the older part in the way of the new set, made read-only on the host.
for row in set.z01 set.z02 set.zip; do
  dir="$WORK/$row"
  mkdir -p "$dir"
  zkcli copy "$(winpath "$WORK/old.zip")" "$(winpath "$dir/set.zip")" 100000 || { fail "$row: first copy"; continue; }
  [ -e "$dir/set.z02" ] || { fail "$row: the older set has no set.z02"; continue; }
  before=$(snapshot "$dir")
  chmod 0444 "$dir/$row"
  zkcli copy "$(winpath "$WORK/new.zip")" "$(winpath "$dir/set.zip")" 100000 2>"$dir/err.txt"
  status=$?
  chmod 0644 "$dir/$row"
  [ "$status" -ne 0 ] || fail "$row: a write over a read-only part reported success"
  after=$(snapshot "$dir")
  [ "$before" = "$after" ] || fail "$row: the older set changed: before [$before] after [$after]"
  grep -q "$(printf '%s' "$(winpath "$dir/$row")" | sed 's/\\/\\\\/g')" "$dir/err.txt" || fail "$row: the message does not name $row: $(cat "$dir/err.txt")"
  missing=$(names_exist "$dir/err.txt")
  [ -z "$missing" ] || fail "$row: the message names files that are gone: $missing"
  grep -q '%s' "$dir/err.txt" && fail "$row: the message keeps a bare %s: $(cat "$dir/err.txt")"
  zkcli extract "$(winpath "$dir/set.zip")" "$(winpath "$dir/out")" -test >/dev/null 2>&1 || fail "$row: the older set no longer tests"
  # Once the part may go, the same write replaces the set whole.
  zkcli copy "$(winpath "$WORK/new.zip")" "$(winpath "$dir/set.zip")" 100000 || fail "$row: the write failed with the part free"
  zkcli list "$(winpath "$dir/set.zip")" | grep -q '^outro.bin' || fail "$row: the new set does not list its first entry"
  ls "$dir" | grep -E '\.(new|old[0-9]*)$' && fail "$row: staged or set-aside files left"
done

# A copy out of a set whose middle part is gone fails with the reader's own error (the part
# does not exist), not a bare read error.
mkdir -p "$WORK/gap"
if zkcli copy "$(winpath "$WORK/old.zip")" "$(winpath "$WORK/gap/set.zip")" 100000; then
  rm -f "$WORK/gap/set.z02"
  zkcli copy "$(winpath "$WORK/gap/set.zip")" "$(winpath "$WORK/gap-copy.zip")" 2>"$WORK/gap.txt"
  status=$?
  [ "$status" -eq 123 ] || fail "gap: exit $status, not 123: $(cat "$WORK/gap.txt")"
else
  fail "gap: first copy"
fi

# A local header that names another file: the message names the entry.
zkcli copy "$(winpath "$WORK/bad.zip")" "$(winpath "$WORK/bad-copy.zip")" 2>"$WORK/bad.txt"
status=$?
[ "$status" -eq 167 ] || fail "bad.zip: exit $status, not 167"
grep -q 'Local and Central names different : local.txt' "$WORK/bad.txt" || fail "bad.zip: $(cat "$WORK/bad.txt")"

finish
