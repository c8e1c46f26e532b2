#!/usr/bin/env bash
# What the component and engine write must pass Info-ZIP's unzip and Python's zipfile; what they
# write, the component and engine must extract to the same bytes. Runs inside the test session
# (Wine prefix and display).
# Usage: interop.sh WORK_FOLDER ZKCLI_EXE
set -euo pipefail
WORK=$1
ZKCLI=$2
rm -rf "$WORK"
mkdir -p "$WORK/src"
. "$(dirname "$0")/../support/winpath.sh"
zkcli() { wine "$ZKCLI" "$@"; }
fail() { echo "FAIL: $*" >&2; exit 1; }

python3 - "$WORK/src" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(7)
def put(rel, data):
    p = os.path.join(root, rel)
    os.makedirs(os.path.dirname(p), exist_ok=True)
    with open(p, 'wb') as f:
        f.write(data)
put('leia-me.txt', b'Quintara\r\n' * 5000)
put('bin/dados.bin', bytes(random.getrandbits(8) for _ in range(200000)))
put('bin/zero.bin', b'')
put('grande.bin', b''.join(b'linha %d\r\n' % (i % 977) for i in range(900000))[:9 << 20] + random.randbytes(9 << 20))
put('a\u00e7\u00e3o/relat\u00f3rio.txt', 'Relatório de ação\n'.encode('utf-8') * 100)
put('\u65e5\u672c/\u0444\u0430\u0439\u043b.txt', 'файл\n'.encode('utf-8') * 50)
os.makedirs(os.path.join(root, 'vazia'), exist_ok=True)
PY

# Ours, read by the peers. Paths are stored relative to the current folder, as zip stores them.
(cd "$WORK/src" && zkcli add "$(winpath "$WORK/ours.zip")" -r .) || fail "zkcli add"
(cd "$WORK/src" && zkcli add "$(winpath "$WORK/ours_pw.zip")" -r -password segredo .) || fail "zkcli add with password"
unzip -tq "$WORK/ours.zip" || fail "unzip -t ours.zip"
unzip -tq -P segredo "$WORK/ours_pw.zip" || fail "unzip -t ours_pw.zip"
python3 - "$WORK/ours.zip" "$WORK/ours_pw.zip" <<'PY' || fail "zipfile testzip"
import sys, zipfile
for path, pw in ((sys.argv[1], None), (sys.argv[2], b'segredo')):
    with zipfile.ZipFile(path) as z:
        if pw: z.setpassword(pw)
        bad = z.testzip()
        assert bad is None, (path, bad)
PY
unzip -q "$WORK/ours.zip" -d "$WORK/unzip_ours"
diff -r "$WORK/src" "$WORK/unzip_ours" || fail "unzip of ours.zip differs"
unzip -q -P segredo "$WORK/ours_pw.zip" -d "$WORK/unzip_ours_pw"
diff -r "$WORK/src" "$WORK/unzip_ours_pw" || fail "unzip of ours_pw.zip differs"

# The archive comment: an add writes the component's comment into a new archive, a later add
# without one keeps it, and a new one replaces it. Stored in the ANSI page.
(cd "$WORK/src" && zkcli add "$(winpath "$WORK/comment.zip")" -comment "Cópia de segurança" leia-me.txt) ||
  fail "zkcli add with a comment"
[ "$(unzip -z "$WORK/comment.zip" | tail -n 1 | iconv -f cp1252 -t utf-8)" = "Cópia de segurança" ] ||
  fail "unzip -z does not show the comment of a new archive"
(cd "$WORK/src" && zkcli add "$(winpath "$WORK/comment.zip")" bin/dados.bin) || fail "zkcli add to a commented archive"
(cd "$WORK/src" && zkcli add "$(winpath "$WORK/replaced.zip")" -comment "primeiro" leia-me.txt &&
  zkcli add "$(winpath "$WORK/replaced.zip")" -comment "segundo" bin/dados.bin) || fail "zkcli add with a new comment"
python3 - "$WORK/comment.zip" "$WORK/replaced.zip" <<'PY' || fail "zipfile reads other comments"
import sys, zipfile
for path, comment, names in ((sys.argv[1], 'Cópia de segurança'.encode('cp1252'), ['bin/dados.bin', 'leia-me.txt']),
                             (sys.argv[2], b'segundo', ['bin/dados.bin', 'leia-me.txt'])):
    with zipfile.ZipFile(path) as z:
        assert z.comment == comment, (path, z.comment)
        assert sorted(z.namelist()) == names, (path, z.namelist())
        assert z.testzip() is None, path
PY

# Theirs, read by the engine.
(cd "$WORK/src" && zip -qr -9 "$WORK/iz.zip" . && zip -qr -P segredo "$WORK/izpw.zip" . && zip -qr -fz "$WORK/iz64.zip" .)
(cd "$WORK/src" && cat bin/dados.bin | zip -q "$WORK/izpipe.zip" -)
python3 - "$WORK/src" "$WORK/py.zip" <<'PY'
import os, sys, zipfile
root, out = sys.argv[1], sys.argv[2]
with zipfile.ZipFile(out, 'w', zipfile.ZIP_DEFLATED) as z:
    for dirpath, dirs, files in os.walk(root):
        rel = os.path.relpath(dirpath, root)
        if rel != '.' and not files and not dirs:
            z.write(dirpath, rel + '/')
        for f in files:
            p = os.path.join(dirpath, f)
            z.write(p, os.path.relpath(p, root))
PY
for name in iz izpw iz64 py; do
  pw=()
  [ "$name" = izpw ] && pw=(-password segredo)
  zkcli extract "$(winpath "$WORK/$name.zip")" "$(winpath "$WORK/out_$name")" "${pw[@]}" || fail "zkcli extract $name.zip"
  diff -r "$WORK/src" "$WORK/out_$name" || fail "zkcli extract of $name.zip differs"
done
zkcli extract "$(winpath "$WORK/izpipe.zip")" "$(winpath "$WORK/out_izpipe")" || fail "zkcli extract izpipe.zip"
cmp "$WORK/src/bin/dados.bin" "$WORK/out_izpipe/-" || fail "zkcli extract of a streamed entry differs"

# A wrong password fails the command and writes none of the encrypted files.
if zkcli extract "$(winpath "$WORK/izpw.zip")" "$(winpath "$WORK/out_wrong")" -password errada 2>"$WORK/wrong.err"; then
  fail "zkcli extract with a wrong password reported success"
fi
[ -s "$WORK/wrong.err" ] || fail "zkcli extract with a wrong password gave no message"
# The empty file is the exception: its 12-byte header's check byte lets a wrong password through
# one time in 256 (the header is random), and then its no bytes are right.
[ -z "$(find "$WORK/out_wrong" -type f -size +0)" ] || fail "zkcli extract with a wrong password left files"
# Only the chosen entries, and existing files kept unless -o; a kept file is no extracted one,
# so that extraction fails and names what it kept.
zkcli extract "$(winpath "$WORK/iz.zip")" "$(winpath "$WORK/out_some")" 'bin/*' || fail "zkcli extract of bin/*"
[ "$(cd "$WORK/out_some" && find . -type f | sort | tr '\n' ' ')" = "./bin/dados.bin ./bin/zero.bin " ] ||
  fail "zkcli extract of bin/* chose other entries"
printf 'mine' >"$WORK/out_some/bin/zero.bin"
if zkcli extract "$(winpath "$WORK/iz.zip")" "$(winpath "$WORK/out_some")" 'bin/*' 2>"$WORK/kept.err"; then
  fail "zkcli extract over existing files reported success"
fi
grep -q 'Skipping: bin.' "$WORK/kept.err" || fail "zkcli extract over existing files did not name a kept file"
[ "$(cat "$WORK/out_some/bin/zero.bin")" = mine ] || fail "zkcli extract without -o replaced a file"
zkcli extract "$(winpath "$WORK/iz.zip")" "$(winpath "$WORK/out_some")" -o 'bin/*' || fail "zkcli extract -o"
[ ! -s "$WORK/out_some/bin/zero.bin" ] || fail "zkcli extract -o kept the old file"

# Hostile archives, with Info-ZIP's verdict as the control: overlapping entries are refused and
# nothing is written for the entry that overlaps; a "./" entry is the target folder itself.
python3 "$(dirname "$0")/make_hostile.py" "$WORK"
if unzip -tq "$WORK/overlap.zip" >/dev/null 2>&1; then fail "unzip -t took overlap.zip"; fi
if zkcli extract "$(winpath "$WORK/overlap.zip")" "$(winpath "$WORK/out_overlap")" 2>/dev/null; then
  fail "zkcli extract of overlap.zip reported success"
fi
[ ! -e "$WORK/out_overlap/outer.bin" ] || fail "zkcli extract wrote the overlapping entry"
if zkcli extract "$(winpath "$WORK/overlap.zip")" "$(winpath "$WORK/out_overlap_test")" -test 2>/dev/null; then
  fail "zkcli extract -test of overlap.zip reported success"
fi
unzip -tq "$WORK/dot.zip" >/dev/null || fail "unzip -t of dot.zip"
unzip -q "$WORK/dot.zip" -d "$WORK/unzip_dot"
zkcli extract "$(winpath "$WORK/dot.zip")" "$(winpath "$WORK/out_dot")" || fail "zkcli extract of dot.zip"
diff -r "$WORK/unzip_dot" "$WORK/out_dot" || fail "zkcli extract of dot.zip differs from unzip's"
rm -rf "$WORK"
echo "interop: all archives agree"
