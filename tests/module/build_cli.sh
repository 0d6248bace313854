#!/usr/bin/env bash
# One command from a program's root source file to an executable: the program
# is compiled through the compile driver and written straight to OUT, with the
# same bytes as the two-step build through the TAC text; it runs as it does in
# the virtual machine; a failed build renders its diagnostics as `check` does
# and writes nothing at OUT; ZIRK_TIMING gives every stage's time and share.
# Usage: bash build_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
tests=$2
. "$tests/judge.sh"
probe_is_emulated "$dev" && skip_check build "the built programs are Linux executables"
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
hello=$tests/../examples/hello.zirk

python3 "$tests/../bench/gen_build.py" "$tmp/gen" 1500 >/dev/null 2>&1 || fail "gen_build.py failed"
for opt in 0 1; do
    "$dev" build "$hello" --target linux --opt $opt -o "$tmp/hello$opt" 2>"$tmp/err" || fail "hello --opt $opt: $(cat "$tmp/err")"
    out=$("$tmp/hello$opt") || fail "hello --opt $opt: exit $?"
    [ "$out" = "hello, world: 385 (0x181)" ] || fail "hello --opt $opt printed '$out'"
    # The text form in between changes nothing. Hello imports the standard
    # library, whose bodies the one-command build lowers only where the
    # program reaches them (the text form holds them all, for elimination to
    # drop): its strings may lie otherwise, and it prints the same. A program
    # of one module gets the same bytes.
    "$dev" lower "$hello" --dump >"$tmp/hello.tac" 2>"$tmp/err" || fail "lower: $(cat "$tmp/err")"
    "$dev" build "$tmp/hello.tac" --target linux --opt $opt -o "$tmp/two$opt" 2>"$tmp/err" || fail "two-step: $(cat "$tmp/err")"
    out=$("$tmp/two$opt") || fail "two-step --opt $opt: exit $?"
    [ "$out" = "hello, world: 385 (0x181)" ] || fail "two-step hello --opt $opt printed '$out'"
    "$dev" build "$tmp/gen/build.zirk" --target linux --opt $opt -o "$tmp/gen$opt" 2>"$tmp/err" || fail "gen --opt $opt: $(cat "$tmp/err")"
    "$dev" lower "$tmp/gen/build.zirk" --dump >"$tmp/gen.tac" 2>"$tmp/err" || fail "lower gen: $(cat "$tmp/err")"
    "$dev" build "$tmp/gen.tac" --target linux --opt $opt -o "$tmp/gentwo$opt" 2>"$tmp/err" || fail "two-step gen: $(cat "$tmp/err")"
    cmp -s "$tmp/gen$opt" "$tmp/gentwo$opt" || fail "--opt $opt: the one-command executable differs from the two-step one"
done

# A small program is compiled on one thread unless ZIRK_THREADS asks for
# more, a larger one (its text past the threshold) on the processors' count:
# the bytes are the same for every count either way.
for prog in "$hello" "$tmp/gen/build.zirk"; do
    for opt in 0 1; do
        "$dev" build "$prog" --target linux --opt $opt -o "$tmp/auto" 2>"$tmp/err" || fail "$prog --opt $opt: $(cat "$tmp/err")"
        for n in 1 4; do
            ZIRK_THREADS=$n "$dev" build "$prog" --target linux --opt $opt -o "$tmp/threads$n" 2>"$tmp/err" ||
                fail "$prog ZIRK_THREADS=$n: $(cat "$tmp/err")"
            cmp -s "$tmp/auto" "$tmp/threads$n" || fail "$prog --opt $opt: ZIRK_THREADS=$n built other bytes"
        done
    done
done

# Every target the TAC path builds is built from source too.
for target in win64 linux-arm64 macos macos-arm64; do
    "$dev" build "$hello" --target $target -o "$tmp/hello.$target" 2>"$tmp/err" || fail "$target: $(cat "$tmp/err")"
    [ -s "$tmp/hello.$target" ] || fail "$target: no file"
done

# A failed build: the diagnostics with the source line and caret, exit 1, no
# file at OUT, and an older file there left as it was.
"$dev" build "$tests/../examples/type_error.zirk" --target linux -o "$tmp/none" 2>"$tmp/err"
rc=$?
[ $rc = 1 ] || fail "type error: exit $rc"
[ -e "$tmp/none" ] && fail "type error: a file was left at OUT"
ls "$tmp" | grep -q '^none' && fail "type error: a temporary file was left beside OUT"
cp "$tmp/hello1" "$tmp/older"
"$dev" build "$tests/../examples/type_error.zirk" --target linux -o "$tmp/older" 2>/dev/null
cmp -s "$tmp/hello1" "$tmp/older" || fail "type error: the older file at OUT was changed"
# A build that fails in code generation (a call of a function without a body
# or a library), with helpers and without: exit 1, no file at OUT, no
# temporary file beside it, an older file there left as it was.
cat >"$tmp/nobody.tac" <<'TAC'
module root=0,2
modname [0] "c" "c.zirk"

fn g (params=0, locals=0, regs=1):
  result i32

fn main (params=0, locals=0, regs=2):
  result i32
  kinds: r0=i32 r1=i32
  flags: pub
  bb0:
    %r0 = call       @g, argc=0 at "c.zirk":5:12
    %r1 = cast       %r0 !extra=0x404 at "c.zirk":5:12
    ret        %r1 at "c.zirk":5:5
TAC
for n in 1 4; do
    ZIRK_THREADS=$n "$dev" build "$tmp/nobody.tac" --target linux -o "$tmp/ungen$n" 2>"$tmp/err2"
    rc=$?
    [ $rc = 1 ] || fail "generation failure, $n threads: exit $rc: $(cat "$tmp/err2")"
    grep -q 'code generation failed' "$tmp/err2" || fail "generation failure, $n threads: $(cat "$tmp/err2")"
    [ -e "$tmp/ungen$n" ] && fail "generation failure, $n threads: a file was left at OUT"
    ls "$tmp" | grep -q "^ungen$n\.tmp" && fail "generation failure, $n threads: a temporary file was left beside OUT"
    cp "$tmp/hello1" "$tmp/ungen_older"
    ZIRK_THREADS=$n "$dev" build "$tmp/nobody.tac" --target linux -o "$tmp/ungen_older" 2>/dev/null
    cmp -s "$tmp/hello1" "$tmp/ungen_older" || fail "generation failure, $n threads: the older file at OUT was changed"
    ls "$tmp" | grep -q '^ungen_older\.tmp' && fail "generation failure, $n threads: a temporary file was left beside the older file"
done
# A good build over an older file (read-only here) puts the new bytes in its
# place, runnable, with no temporary file left beside it.
chmod 444 "$tmp/older"
"$dev" build "$hello" --target linux --opt 0 -o "$tmp/older" 2>"$tmp/err2" || fail "over an older file: $(cat "$tmp/err2")"
cmp -s "$tmp/hello0" "$tmp/older" || fail "over an older file: the file at OUT is not the new one"
[ -x "$tmp/older" ] || fail "over an older file: the new file is not executable"
ls "$tmp" | grep -q '^older\.tmp' && fail "over an older file: a temporary file was left beside OUT"
# The older file is replaced, not written: another name of it keeps its bytes.
cp "$tmp/hello1" "$tmp/kept"
ln "$tmp/kept" "$tmp/kept2"
"$dev" build "$hello" --target linux --opt 0 -o "$tmp/kept" 2>"$tmp/err2" || fail "over a linked file: $(cat "$tmp/err2")"
cmp -s "$tmp/hello0" "$tmp/kept" || fail "over a linked file: the file at OUT is not the new one"
cmp -s "$tmp/hello1" "$tmp/kept2" || fail "over a linked file: the older file's other name lost its bytes"
ls "$tmp" | grep -q '^kept\.tmp' && fail "over a linked file: a temporary file was left beside OUT"
# A link to a regular file stays a link; the file it names gets the new bytes.
cp "$tmp/hello1" "$tmp/real"
ln -s "$tmp/real" "$tmp/link"
"$dev" build "$hello" --target linux --opt 0 -o "$tmp/link" 2>"$tmp/err2" || fail "through a link: $(cat "$tmp/err2")"
[ -L "$tmp/link" ] || fail "through a link: the link was replaced"
cmp -s "$tmp/hello0" "$tmp/real" || fail "through a link: the file it names is not the new one"
[ -x "$tmp/real" ] || fail "through a link: the new file is not executable"
# A link that names nothing is replaced by the file; nothing is made where
# it pointed.
ln -s "$tmp/nowhere" "$tmp/dangling"
"$dev" build "$hello" --target linux --opt 0 -o "$tmp/dangling" 2>"$tmp/err2" || fail "over a dangling link: $(cat "$tmp/err2")"
[ -L "$tmp/dangling" ] && fail "over a dangling link: the link is still there"
cmp -s "$tmp/hello0" "$tmp/dangling" || fail "over a dangling link: the file at OUT is not the new one"
[ -e "$tmp/nowhere" ] && fail "over a dangling link: a file was made where it pointed"
ls "$tmp" | grep -q '^dangling\.tmp' && fail "over a dangling link: a temporary file was left beside OUT"
# A file and a link planted at the temporary names (the process keeps the
# shell's pid through exec) are neither followed nor written; the build takes
# another name.
echo keep >"$tmp/victim"
bash -c 'ln -s "$1/victim" "$1/out.tmp$$"; echo keep >"$1/out.tmp$$.1"; exec "$2" build "$3" --target linux --opt 0 -o "$1/out"' \
    planted "$tmp" "$dev" "$hello" 2>"$tmp/err2" || fail "planted names: $(cat "$tmp/err2")"
cmp -s "$tmp/hello0" "$tmp/out" || fail "planted names: the file at OUT is not the new one"
printf 'keep\n' | cmp -s - "$tmp/victim" || fail "planted names: the file a planted link names was written"
planted_link=$(ls "$tmp" | grep -c '^out\.tmp[0-9]*$')
[ "$planted_link" = 1 ] || fail "planted names: the planted link is gone"
for f in "$tmp"/out.tmp*; do
    case $f in
    *.1) printf 'keep\n' | cmp -s - "$f" || fail "planted names: the planted file was written" ;;
    *) [ -L "$f" ] || fail "planted names: the planted link was replaced" ;;
    esac
done
[ "$(ls "$tmp" | grep -c '^out\.tmp')" = 2 ] || fail "planted names: a temporary file was left beside OUT"
# What is not a regular file is written in place, never removed or replaced:
# a link to a device, a pipe (read back whole), then the device itself and a
# pipe reached through /dev/stdout, only once the link test has shown the
# device is safe.
ln -s /dev/null "$tmp/null"
"$dev" build "$hello" --target linux --opt 0 -o "$tmp/null" 2>"$tmp/err2" || fail "to a link to /dev/null: $(cat "$tmp/err2")"
if [ -L "$tmp/null" ] && [ -c /dev/null ]; then
    "$dev" build "$hello" --target linux --opt 0 -o /dev/null 2>"$tmp/err2" || fail "to /dev/null: $(cat "$tmp/err2")"
    [ -c /dev/null ] || fail "to /dev/null: /dev/null is no longer a device"
    [ -L /dev/stdout ] && { "$dev" build "$hello" --target linux --opt 0 -o /dev/stdout | cat >"$tmp/stdout"; } 2>"$tmp/err2"
    [ -L /dev/stdout ] || fail "to /dev/stdout: /dev/stdout is no longer a link"
    cmp -s "$tmp/hello0" "$tmp/stdout" || fail "to /dev/stdout through a pipe: not the executable's bytes: $(cat "$tmp/err2")"
else
    fail "to a link to /dev/null: the link was replaced"
fi
mkfifo "$tmp/pipe"
# The test holds a writing end (an open for reading and writing does not
# wait) so that a build that never opens the pipe leaves no reader waiting.
# The reader's end is opened here, before the build, and handed to the
# reader: a reader that opened the pipe itself could come late on a busy
# machine, after the build and the test had closed every writing end, and
# then wait for a writer for ever.
exec 3<>"$tmp/pipe"
exec 4<"$tmp/pipe"
cat <&4 3>&- 4<&- >"$tmp/piped" &
reader=$!
exec 4<&-
"$dev" build "$hello" --target linux --opt 0 -o "$tmp/pipe" 3>&- 2>"$tmp/err2" || fail "into a pipe: $(cat "$tmp/err2")"
exec 3>&-
wait $reader
[ -p "$tmp/pipe" ] || fail "into a pipe: the pipe was replaced"
cmp -s "$tmp/hello0" "$tmp/piped" || fail "into a pipe: the bytes read are not the executable's"
"$dev" check "$tests/../examples/type_error.zirk" 2>"$tmp/check_err"
cmp -s "$tmp/err" "$tmp/check_err" || fail "type error: rendered unlike check: $(cat "$tmp/err")"
grep -q '^ *| *\^' "$tmp/err" || fail "type error: no caret line: $(cat "$tmp/err")"

# Bad options and values.
"$dev" build "$hello" --target linux --profile t9 -o "$tmp/x" 2>/dev/null
[ $? = 2 ] || fail "--profile t9 was accepted"
"$dev" build "$hello" --target nowhere -o "$tmp/x" 2>/dev/null
[ $? = 2 ] || fail "--target nowhere was accepted"

# Stage timing of a build: one totals line naming every stage with its share.
ZIRK_TIMING=1 "$dev" build "$hello" --target linux -o "$tmp/timed" 2>"$tmp/err" >/dev/null || fail "timed build: $(cat "$tmp/err")"
totals=$(grep '^\[timing\] totals:' "$tmp/err")
[ "$(grep -c '^\[timing\] totals:' "$tmp/err")" = 1 ] || fail "timing: not one totals line: $(cat "$tmp/err")"
for stage in parse typecheck prepare lower merge dce optimise generate write save; do
    grep -q " $stage [0-9.]* ms ([0-9]*%)" <<<"$totals" || fail "timing: no $stage share in '$totals'"
done
"$dev" build "$hello" --target linux -o "$tmp/quiet" 2>"$tmp/err" >/dev/null
[ -s "$tmp/err" ] && fail "no timing without ZIRK_TIMING: $(cat "$tmp/err")"

[ "$fails" = 0 ] || { echo "$fails failures"; exit 1; }
echo "build: ok"
