#!/usr/bin/env bash
# zirk-dev cpu-features against /proc/cpuinfo on this machine (x86-64 Linux),
# and the Linux ARM64 body of __zirk_cpu_features against getauxval(AT_HWCAP)
# printed by a C program, both built with the aarch64 cross compilers and run
# under qemu-aarch64 -cpu max.
# Usage: bash cpu_features_cli.sh ZIRK_DEV TESTS_DIR
set -u
dev=$1
tests=$2
. "$tests/judge.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

# --- the host probe -------------------------------------------------------
"$dev" cpu-features >"$work/out" || fail "cpu-features: exit $?"
names="aes clmul sha sse41 sse42 avx2 neon crc32 rdrand rdseed"
[ "$(sed -n '2,$p' "$work/out" | cut -f1 | tr '\n' ' ')" = "$names " ] || fail "feature lines: $(cat "$work/out")"
word=$(head -1 "$work/out")
sum=0
i=0
for n in $names; do
    v=$(awk -F'\t' -v n="$n" '$1 == n { print $2 }' "$work/out")
    sum=$((sum | (v << i)))
    i=$((i + 1))
done
[ "$(printf '0x%x' "$sum")" = "$word" ] || fail "the word $word does not match its lines"
if [ "$(uname -m)" = x86_64 ] && [ -r /proc/cpuinfo ]; then
    flags=" $(grep -m1 '^flags' /proc/cpuinfo | cut -d: -f2) "
    has() { case "$flags" in *" $1 "*) echo 1 ;; *) echo 0 ;; esac; }
    want="aes=$(has aes) clmul=$(has pclmulqdq) sha=$(has sha_ni) sse41=$(has sse4_1) sse42=$(has sse4_2)"
    want="$want avx2=$(has avx2) neon=0 crc32=$(has sse4_2) rdrand=$(has rdrand) rdseed=$(has rdseed)"
    got=$(awk -F'\t' 'NR > 1 { printf "%s%s=%s", (NR > 2 ? " " : ""), $1, $2 }' "$work/out")
    # The kernel may hide a feature that the processor reports (a known
    # erratum); the probe reads the processor, as native code does. Such a
    # bit is judged by the processor's own report, read by a C program.
    cat >"$work/cpuid.c" <<'C'
#include <cpuid.h>
#include <stdio.h>
int main(void) {
    unsigned a, b, c, d, max, ecx, ebx7 = 0;
    unsigned long long xcr0 = 0;
    __cpuid(0, a, b, c, d); max = a;
    __cpuid(1, a, b, c, d); ecx = c;
    if (max >= 7) { __cpuid_count(7, 0, a, b, c, d); ebx7 = b; }
    if (ecx >> 27 & 1) { unsigned lo, hi; __asm__("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0)); xcr0 = (unsigned long long)hi << 32 | lo; }
    printf("aes=%u clmul=%u sha=%u sse41=%u sse42=%u avx2=%u neon=0 crc32=%u rdrand=%u rdseed=%u\n",
           ecx >> 25 & 1, ecx >> 1 & 1, ebx7 >> 29 & 1, ecx >> 19 & 1, ecx >> 20 & 1,
           (ebx7 >> 5 & 1) & (ecx >> 27 & 1) & (ecx >> 28 & 1) & (unsigned)(xcr0 >> 1 & 1) & (unsigned)(xcr0 >> 2 & 1),
           ecx >> 20 & 1, ecx >> 30 & 1, ebx7 >> 18 & 1);
    return 0;
}
C
    if ! command -v gcc >/dev/null; then
        [ "$got" = "$want" ] || fail "cpu-features: got '$got', /proc/cpuinfo says '$want'"
    else
        gcc -O1 -o "$work/cpuid" "$work/cpuid.c" || fail "building the cpuid judge"
        raw=$("$work/cpuid")
        [ "$got" = "$raw" ] || fail "cpu-features: got '$got', cpuid says '$raw'"
        for w in $want; do
            case " $got " in
            *" $w "*) ;;
            *) case " $raw " in
               *" ${w%=*}=$((1 - ${w#*=})) "*) echo "note: ${w%=*}: the processor reports $((1 - ${w#*=})), /proc/cpuinfo ${w#*=} (the kernel hides it); the probe follows the processor" ;;
               *) fail "cpu-features: ${w%=*} disagrees with /proc/cpuinfo ($w)" ;;
               esac ;;
            esac
        done
    fi
else
    echo "cpu-features: not an x86-64 Linux host; only the form is checked"
fi

# --- the Linux ARM64 probe ------------------------------------------------
for tool in aarch64-linux-gnu-gcc aarch64-linux-gnu-g++ qemu-aarch64; do
    command -v "$tool" >/dev/null || skip_check cpu_features_cli "$tool is not installed (arm64 probe)"
done
root=$(cd "$tests/.." && pwd)
cat >"$work/hwcap.c" <<'C'
#include <stdio.h>
#include <sys/auxv.h>
int main(void) { printf("0x%lx\n", getauxval(AT_HWCAP)); return 0; }
C
aarch64-linux-gnu-gcc -static -O1 -o "$work/hwcap" "$work/hwcap.c" || fail "building the getauxval judge"
aarch64-linux-gnu-g++ -std=c++20 -static -O1 -fno-exceptions -I "$root/compiler" -o "$work/probe" \
    "$tests/tac/cpu_arm64_harness.cpp" "$root/compiler/tac/tac_cpu.cpp" "$root/compiler/tac/tac_trap.cpp" \
    "$root/compiler/tac/tac.cpp" "$root/compiler/front/arena.cpp" "$root/compiler/front/pages_posix.cpp" || fail "building the arm64 probe"
if [ "$failed" -eq 0 ]; then
    hw=$(qemu-aarch64 -cpu max "$work/hwcap") || fail "running the judge under qemu"
    got=$(qemu-aarch64 -cpu max "$work/probe") || fail "running the probe under qemu"
    b() { echo $(((hw >> $1) & 1)); }
    want=$(( ($(b 3) << 0) | ($(b 4) << 1) | (($(b 5) & $(b 6)) << 2) | ($(b 1) << 6) | ($(b 7) << 7) ))
    [ "$got" = "$(printf '0x%x' "$want")" ] || fail "arm64 probe $got, getauxval(AT_HWCAP)=$hw means $(printf '0x%x' "$want")"
    [ "$got" != 0x0 ] || fail "arm64 probe found nothing under -cpu max"
    echo "arm64 probe: $got from AT_HWCAP $hw"
fi
[ "$failed" -eq 0 ] && echo "cpu_features_cli: ok"
exit "$failed"
