#!/usr/bin/env bash
# Speed of compile-time code: one loop of 9 million additions run at compile
# time by the engine (a `@zirk const` whose value the loop computes), beside
# lua5.4 running the same loop and g++ evaluating it as a constexpr (with
# its operation and loop limits raised). Each figure is the time of the
# loop alone: the same job with a loop of one step is timed and taken off.
# Run by hand: bash bench/comptime_bench.sh [BUILD_DIR]  (needs lua5.4, g++)
set -u
build=${1:-build/native}
dev=$build/tools/zirk-dev
n=9000000
tmp=$(mktemp -d) || exit 2
trap 'rm -rf "$tmp"' EXIT

now() { date +%s.%N; }
# best of three, in seconds
time_best() {
    local best=999 t0 t1 d
    for _ in 1 2 3; do
        t0=$(now)
        "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; return 1; }
        t1=$(now)
        d=$(echo "$t1 - $t0" | bc -l)
        best=$(echo "if ($d < $best) $d else $best" | bc -l)
    done
    echo "$best"
}

zirk_src() {
    cat <<Z
fn work() -> i64 {
    var s: i64 = 0;
    var i: i64 = 0;
    while (i < $1) {
        s = s + i;
        i = i + 1;
    }
    return s;
}
@zirk const R: i64 = work();
pub fn main() -> i32 { return (R % 256) as i32; }
Z
}
lua_src() {
    printf 'local s = 0\nlocal i = 0\nwhile i < %s do\n  s = s + i\n  i = i + 1\nend\nprint(s)\n' "$1"
}
cpp_src() {
    printf 'constexpr long long work() {\n  long long s = 0;\n  long long i = 0;\n  while (i < %sLL) { s = s + i; i = i + 1; }\n  return s;\n}\nconstexpr long long R = work();\nint main() { return (int)(R %% 256); }\n' "$1"
}

zirk_src $n >"$tmp/loop.zirk"; zirk_src 1 >"$tmp/base.zirk"
lua_src $n >"$tmp/loop.lua"; lua_src 1 >"$tmp/base.lua"
cpp_src $n >"$tmp/loop.cpp"; cpp_src 1 >"$tmp/base.cpp"
cxxflags="-std=c++20 -O0 -fconstexpr-ops-limit=4000000000 -fconstexpr-loop-limit=100000000"

z=$(time_best "$dev" lower "$tmp/loop.zirk" --zirk-fuel 1000000000) || exit 1
zb=$(time_best "$dev" lower "$tmp/base.zirk") || exit 1
l=$(time_best lua5.4 "$tmp/loop.lua") || exit 1
lb=$(time_best lua5.4 "$tmp/base.lua") || exit 1
c=$(time_best g++ $cxxflags -c "$tmp/loop.cpp" -o "$tmp/loop.o") || exit 1
cb=$(time_best g++ $cxxflags -c "$tmp/base.cpp" -o "$tmp/base.o") || exit 1

show() { printf '%-28s %8.3f s  (%6.1f ns per step)\n' "$1" "$2" "$(echo "$2 * 1000000000 / $n" | bc -l)"; }
echo "compile-time loop of $n steps (s = s + i; i = i + 1), best of 3, startup taken off"
show "zirk @zirk const" "$(echo "$z - $zb" | bc -l)"
show "lua5.4" "$(echo "$l - $lb" | bc -l)"
show "g++ constexpr" "$(echo "$c - $cb" | bc -l)"
