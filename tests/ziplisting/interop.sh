#!/usr/bin/env bash
# Archives made by Info-ZIP zip and Python's zipfile list through the component exactly as the
# peers list them; copies made entry by entry, into one file and into split volumes, pass
# unzip -t and zipfile's testzip and list the same entries. Runs inside the test session.
# Usage: interop.sh FIXTURE_FOLDER WORK_FOLDER ZKCLI_EXE
set -euo pipefail
FX=$1
WORK=$2
ZKCLI=$3
rm -rf "$WORK"
mkdir -p "$WORK"
. "$(dirname "$0")/../support/winpath.sh"
zkcli() { wine "$ZKCLI" "$@"; }
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The peers' listing of an archive in zkcli's format.
peer_listing() { python3 "$(dirname "$0")/make_fixtures.py" --list "$1"; }

testzip() {
  python3 - "$1" "${2:-}" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    if sys.argv[2]:
        z.setpassword(sys.argv[2].encode())
    bad = z.testzip()
    assert bad is None, bad
PY
}

# 1. Listing: every fixture, split set included (named by its last part).
for tsv in "$FX"/*.tsv; do
  name=$(basename "$tsv" .tsv)
  if ! zkcli list "$(winpath "$FX/$name.zip")" >"$WORK/$name.list"; then
    fail "zkcli list $name.zip"
    continue
  fi
  python3 - "$tsv" >"$WORK/$name.peer" <<'PY'
import sys
lines = [l.rstrip('\n').split('\t') for l in open(sys.argv[1], encoding='utf-8') if l.strip()]
for f in lines:
    print('\t'.join([f[0].replace('/', '\\')] + f[1:5] + (['d'] if f[5] == 'd' else [])))
print('entries %d' % len(lines))
PY
  cmp -s "$WORK/$name.peer" "$WORK/$name.list" || { fail "listing of $name.zip differs"; diff "$WORK/$name.peer" "$WORK/$name.list" | head -5 >&2 || true; }
done

# A missing archive: the component's error code and its message.
set +e
zkcli list "$(winpath "$WORK/missing.zip")" >/dev/null 2>"$WORK/missing.err"
rc=$?
set -e
[ "$rc" = 123 ] || fail "missing archive gave status $rc"
grep -q "does not exist" "$WORK/missing.err" || fail "missing archive message: $(cat "$WORK/missing.err")"

# 2. Copies: into one new file, and into split volumes of 40,000 bytes joined again by zip -s 0.
for name in iz_tree iz_zip64 iz_stream iz_crypt iz_split stub_joined stub_adjusted py_mixed py_zip64 py_empty; do
  pw=""
  [ "$name" = iz_crypt ] && pw=segredo
  cp "$WORK/$name.peer" "$WORK/$name.expect"
  copy="$WORK/$name.copy.zip"
  if ! zkcli copy "$(winpath "$FX/$name.zip")" "$(winpath "$copy")"; then
    fail "zkcli copy $name.zip"
    continue
  fi
  # unzip calls an archive without entries a failure.
  [ "$name" = py_empty ] || unzip -tq ${pw:+-P "$pw"} "$copy" >/dev/null || fail "unzip -t of the copy of $name.zip"
  testzip "$copy" "$pw" || fail "testzip of the copy of $name.zip"
  peer_listing "$copy" >"$WORK/$name.copy.list"
  cmp -s "$WORK/$name.expect" "$WORK/$name.copy.list" || fail "copy of $name.zip lists other entries"

  [ "$name" = py_empty ] && continue
  split="$WORK/$name.split.zip"
  if ! zkcli copy "$(winpath "$FX/$name.zip")" "$(winpath "$split")" 40000; then
    fail "zkcli copy $name.zip into volumes"
    continue
  fi
  for part in "$WORK/$name.split".z*; do
    [ "$(stat -c %s "$part")" -le 40000 ] || fail "volume $part is larger than asked"
  done
  # The peers read no split sets: zip -s 0 joins the parts first. It writes names that have a
  # UTF-8 path block as UTF-8 names, so py_mixed's joined copy is not ours to judge.
  if [ "$name" != py_mixed ]; then
    zip -q -s 0 "$split" --out "$WORK/$name.joined.zip" || { fail "zip -s 0 of the split copy of $name.zip"; continue; }
    unzip -tq ${pw:+-P "$pw"} "$WORK/$name.joined.zip" >/dev/null || fail "unzip -t of the split copy of $name.zip"
    testzip "$WORK/$name.joined.zip" "$pw" || fail "testzip of the split copy of $name.zip"
    peer_listing "$WORK/$name.joined.zip" >"$WORK/$name.joined.list"
    cmp -s "$WORK/$name.expect" "$WORK/$name.joined.list" || fail "split copy of $name.zip lists other entries"
  fi
  # The split set lists through the component as the original does.
  zkcli list "$(winpath "$split")" >"$WORK/$name.split.list" || fail "zkcli list of the split copy of $name.zip"
  cmp -s "$WORK/$name.expect" "$WORK/$name.split.list" || fail "split copy of $name.zip lists other entries through the component"
done

[ "$failures" = 0 ] || { echo "$failures failures" >&2; exit 1; }
echo "ziplisting interop: all archives agree"
