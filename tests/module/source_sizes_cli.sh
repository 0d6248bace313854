#!/usr/bin/env bash
# A program's root source file is read whole whatever its size: the same
# program padded with a comment to sizes on both sides of 64 KiB, of page
# edges and of 2 MiB edges (its last byte the comment's newline, or the
# comment's last character) builds to the same bytes as without the comment,
# and `lower` gives the same text; an error on the very last line of such a
# file is rendered by `build` as `check` renders it, quoting that line.
# Usage: bash source_sizes_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
tests=$2
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

python3 "$tests/../bench/gen_build.py" "$tmp/gen" 1500 >/dev/null 2>&1 || fail "gen_build.py failed"
base=$tmp/gen/build.zirk
# Every text is built from one path (the lowered text names the file).
f=$tmp/prog.zirk
cp "$base" "$f"
"$dev" build "$f" --target linux --opt 0 -o "$tmp/base.exe" 2>"$tmp/err" || fail "base: $(cat "$tmp/err")"
"$dev" lower "$f" --dump >"$tmp/base.tac" 2>"$tmp/err" || fail "lower base: $(cat "$tmp/err")"

# pad FILE SIZE NEWLINE TAIL: the base program, then a comment line, then
# TAIL (may be empty), SIZE bytes in all; with NEWLINE the comment ends in
# one before TAIL.
pad() {
    python3 - "$base" "$1" "$2" "$3" "$4" <<'EOF'
import sys
src, out, size, newline, tail = sys.argv[1], sys.argv[2], int(sys.argv[3]), sys.argv[4] == "1", sys.argv[5].encode()
text = open(src, "rb").read()
if not text.endswith(b"\n"):
    text += b"\n"
fixed = len(text) + 3 + (1 if newline else 0) + len(tail)
if size < fixed:
    sys.exit("size %d is below the program's %d bytes" % (size, fixed))
body = text + b"// " + b"x" * (size - fixed) + (b"\n" if newline else b"") + tail
assert len(body) == size
open(out, "wb").write(body)
EOF
}

for size in 65535 65536 65537 69567 69568 69569 1900000 2097087 2097088 2097089 2621440; do
    for nl in 1 0; do
        pad "$f" $size $nl "" || { fail "$size: cannot make the file"; continue; }
        "$dev" build "$f" --target linux --opt 0 -o "$tmp/pad.exe" 2>"$tmp/err" || fail "$size/$nl: $(cat "$tmp/err")"
        cmp -s "$tmp/base.exe" "$tmp/pad.exe" || fail "$size/$nl: the padded program built other bytes"
        "$dev" lower "$f" --dump >"$tmp/pad.tac" 2>"$tmp/err" || fail "lower $size/$nl: $(cat "$tmp/err")"
        cmp -s "$tmp/base.tac" "$tmp/pad.tac" || fail "lower $size/$nl: the padded program lowered to another text"
    done
done

# The error's line is the file's last, with no newline after it.
tail='fn tail_error() -> i64 { let label: string = 1; return 0; }'
for size in 65536 69568 2097088; do
    pad "$f" $size 1 "$tail" || { fail "$size: cannot make the failing file"; continue; }
    "$dev" build "$f" --target linux --opt 0 -o "$tmp/bad.exe" 2>"$tmp/build_err"
    rc=$?
    [ $rc = 1 ] || fail "error at $size: build exit $rc"
    [ -e "$tmp/bad.exe" ] && fail "error at $size: a file was left at OUT"
    "$dev" check "$f" 2>"$tmp/check_err"
    cmp -s "$tmp/build_err" "$tmp/check_err" || fail "error at $size: rendered unlike check: $(cat "$tmp/build_err")"
    grep -qF "$tail" "$tmp/build_err" || fail "error at $size: the last line is not quoted: $(cat "$tmp/build_err")"
done

[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
echo "source sizes: ok"
