// Lowering on threads: the TAC and every diagnostic of a module are byte for
// byte those of one thread, for bodies the helpers keep (plain code, strings,
// bounds checks), bodies they hand back (errors, by-address bodies of
// callees, constant tables) and bodies they never try
// (results by address), in jobs of one function and of a few.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "check/check.h"
#include "codegen/pool.h"
#include "front/arena.h"
#include "front/parse.h"
#include "front/regions.h"
#include "lower/lower.h"
#include "lower/lower_ctx.h"
#include "tac/tac.h"
#include "tac/tac_dump.h"

namespace {

struct Lowering {
    std::string tac;    // the dump, empty when lowering failed
    std::string diags;  // every diagnostic, in order
    bool checked = false;
    u64 from_helpers = 0;
    // What the dump leaves out: per function its kinds of parameters,
    // result and flags, and its C boundary (library, symbol, C signature).
    std::string decls;
    // Every function and block, made on whichever thread, grows in the
    // module's arena (later passes add instructions to bodies).
    bool module_arena = true;
};

void collect(const Diagnostic *d, void *user) {
    std::string *s = static_cast<std::string *>(user);
    char pos[48];
    snprintf(pos, sizeof pos, "%u:%u:%u ", d->severity, d->loc.line, d->loc.col);
    *s += pos;
    *s += d->message;
    if (d->note) *s += std::string(" (") + d->note + ")";
    *s += "\n";
}

std::string dump_text(const TacModule *m) {
    FILE *f = tmpfile();
    if (!f) return "(no temporary file)";
    tac_dump_module(m, f);
    std::string out;
    rewind(f);
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    fclose(f);
    return out;
}

// Parses, checks and lowers src on `threads` threads in jobs of `chunk`
// functions (0: the default size); a module of `min_lines` lines of bodies
// goes to the helpers (0: the default cutoff; 1, so that the small programs
// here drive the helpers).
Lowering lower_on(const std::string &src, u32 threads, u32 chunk, u32 min_lines = 1) {
    Lowering r;
    u32 saved = codegen_threads();
    codegen_set_threads(threads);
    zirk_lower_set_par_chunk(chunk);
    zirk_lower_set_par_min_lines(min_lines);
    ZirkArena *arena = zirk_arena_create(1 << 20);
    AstModule *ast = zirk_parse_source(arena, src.data(), src.size(), "p.zirk", collect, &r.diags);
    r.checked = ast && zirk_typecheck(arena, ast, collect, &r.diags);
    if (r.checked) {
        TacModule *m = zirk_lower(arena, ast, collect, &r.diags);
        r.from_helpers = zirk_lower_last_par_fns();
        if (m) r.tac = dump_text(m);
        for (u32 i = 0; m && i < m->fn_count; i++) {
            const TacFn &f = m->fns[i];
            if (f.arena != m->arena) r.module_arena = false;
            r.decls += std::string(f.name, f.name_len) + " ret=" + std::to_string(f.ret_kind) + " regs=" +
                       std::to_string(f.reg_count) + " flags=" + std::to_string(f.pub) + std::to_string(f.exported) +
                       std::to_string(f.stub) + std::to_string(f.is_inline) + " kinds=";
            for (u32 k = 0; k < f.param_count; k++)
                r.decls += std::to_string(f.reg_kinds && k < f.reg_kind_cap ? f.reg_kinds[k] : 0) + ",";
            if (f.lib_name) r.decls += " lib=" + std::string(f.lib_name, f.lib_name_len);
            if (f.link_name) r.decls += " link=" + std::string(f.link_name, f.link_name_len);
            if (f.cabi_sig) {
                r.decls += " c=" + std::to_string(f.cabi_sig->result.kind) + ":";
                for (u32 k = 0; k < f.cabi_sig->param_count; k++) r.decls += std::to_string(f.cabi_sig->params[k].kind) + ",";
            }
            r.decls += "\n";
            for (u32 b = 0; b < f.block_count; b++)
                if (f.blocks[b].arena && f.blocks[b].arena != m->arena) r.module_arena = false;
        }
    }
    zirk_arena_destroy(arena);
    zirk_lower_set_par_chunk(0);
    zirk_lower_set_par_min_lines(0);
    codegen_set_threads(saved);
    return r;
}

// A module of many functions of every kind the lowering on threads tells
// apart; with `errors`, some bodies report a view that outlives its
// temporary.
std::string program(u32 n, bool errors) {
    std::string s =
        "@profile(t1);\n"
        "struct P { x: i64; y: i64; }\n"
        "fn mk() -> string { return \"ab\" + \"cd\"; }\n";
    std::string calls;
    for (u32 i = 0; i < n; i++) {
        std::string k = std::to_string(i);
        s += "fn add" + k + "(a: i64, b: i64) -> i64 {\n    var t: i64 = a;\n    for (j in 0..b) { t = t + j * " + k +
             "; }\n    return t;\n}\n";
        s += "fn pt" + k + "(n: i64) -> P { return P { x: n, y: " + k + " }; }\n";
        s += "fn arr" + k + "(n: i64) -> i64 {\n    var a: [4]i64;\n    a[n % 4] = n;\n    return a[(n + 1) % 4] + " + k +
             ";\n}\n";
        s += "fn txt" + k + "() -> i64 { let w: string = mk() + \"w" + k + "\"; return w.len; }\n";
        s += "fn mix" + k + "(n: i64) -> i64 {\n    var s: i64 = 0;\n    for (j in 0..n) {\n        if (j % 3 == 0) { s = s + add" +
             k + "(j, 2); } else { s = s - pt" + k + "(j).y; }\n    }\n    return s;\n}\n";
        if (errors && i % 5 == 2) s += "fn bad" + k + "() -> i64 {\n    let v: []const u8 = mk();\n    return v.len;\n}\n";
        calls += "    s = s + add" + k + "(1, 3) + arr" + k + "(" + k + ") + txt" + k + "() + mix" + k + "(4);\n";
    }
    s += "pub fn main() -> i32 {\n    var s: i64 = 0;\n" + calls + "    return (s % 100) as i32;\n}\n";
    return s;
}

void expect_same(const Lowering &one, const Lowering &many, const std::string &what) {
    EXPECT_EQ(one.checked, many.checked) << what;
    EXPECT_EQ(one.diags, many.diags) << what;
    EXPECT_EQ(one.tac.size(), many.tac.size()) << what;
    EXPECT_TRUE(one.tac == many.tac) << what << ": the dumps differ";
    EXPECT_EQ(one.decls, many.decls) << what;
}

// src lowered on `threads` as it starts its own helpers, then again with a
// pool's helpers already waiting: both the same as one thread's.
void expect_same_with_and_without_a_pool(const Lowering &one, const std::string &src, u32 threads, const std::string &what) {
    Lowering many = lower_on(src, threads, 0);
    expect_same(one, many, what);
    codegen_pool_begin(threads);
    codegen_pool_wait_started();
    Lowering pooled = lower_on(src, threads, 0);
    codegen_pool_end();
    expect_same(one, pooled, what + " of a pool");
}

}  // namespace

TEST(LowerThreads, SameModuleAsOneThread) {
    std::string src = program(40, false);
    Lowering one = lower_on(src, 1, 0);
    ASSERT_TRUE(one.checked) << one.diags;
    ASSERT_FALSE(one.tac.empty()) << one.diags;
    EXPECT_EQ(one.from_helpers, 0u);
    const u32 chunks[] = {1, 3, 0};
    for (u32 threads : {2u, 4u}) {
        for (u32 chunk : chunks) {
            Lowering many = lower_on(src, threads, chunk);
            expect_same(one, many, std::to_string(threads) + " threads, jobs of " + std::to_string(chunk));
            EXPECT_TRUE(many.module_arena);
            // The plain bodies came from helpers, the others did not: both
            // ways are in the comparison.
            EXPECT_GE(many.from_helpers, 40u);
            EXPECT_LT(many.from_helpers, 5u * 40u);
        }
    }
}

TEST(LowerThreads, SameDiagnosticsAsOneThread) {
    std::string src = program(30, true);
    Lowering one = lower_on(src, 1, 0);
    ASSERT_TRUE(one.checked) << one.diags;
    EXPECT_TRUE(one.tac.empty());
    ASSERT_NE(one.diags.find("would be freed while the view uses it"), std::string::npos) << one.diags;
    for (u32 chunk : {1u, 2u, 0u}) {
        Lowering many = lower_on(src, 4, chunk);
        expect_same(one, many, "jobs of " + std::to_string(chunk));
    }
}

// A module whose bodies all need what only the calling thread makes (the
// by-address body of a called function returning a string, a constant
// table's data): the jobs give up early and the calling thread lowers them.
TEST(LowerThreads, BodiesHandedBackSameAsOneThread) {
    std::string src =
        "@profile(t1);\nfn mk() -> string { return \"ab\" + \"cd\"; }\n"
        "const T: [3]i64 = [7, 8, 9];\nconst N: []const []const u8 = [\"x\", \"yy\"];\n";
    for (u32 i = 0; i < 60; i++) {
        std::string k = std::to_string(i);
        src += "fn txt" + k + "() -> i64 { let w: string = mk() + \"w" + k + "\"; return w.len; }\n";
        if (i % 3 == 0) src += "fn tab" + k + "(n: i64) -> i64 { return T[n % 3] + N[n % 2].len + " + k + "; }\n";
    }
    src += "pub fn main() -> i32 { return (txt7() + tab3(1)) as i32; }\n";
    Lowering one = lower_on(src, 1, 0);
    ASSERT_FALSE(one.tac.empty()) << one.diags;
    for (u32 chunk : {5u, 40u, 0u}) {
        Lowering many = lower_on(src, 4, chunk);
        expect_same(one, many, "jobs of " + std::to_string(chunk));
        EXPECT_LE(many.from_helpers, 1u);
    }
}

// Bodies that add strings (bounds-check traps, literals, interpolations,
// concatenations) are kept by the helpers: their strings join the module in
// the order one thread adds them, between those of bodies the calling
// thread lowers itself (callers of a function returning a string) and those
// the helpers threw away, in jobs of one function, of a few and of many.
TEST(LowerThreads, StringBodiesKeptSameAsOneThread) {
    const u32 n = 48;
    std::string src = "@profile(t1);\nfn mk() -> string { return \"ab\" + \"cd\"; }\n";
    for (u32 i = 0; i < n; i++) {
        std::string k = std::to_string(i);
        src += "fn arr" + k + "(n: i64) -> i64 {\n    var a: [4]i64;\n    a[n % 4] = n;\n    return a[(n + 1) % 4] + " + k + ";\n}\n";
        src += "fn txt" + k + "(n: i64) -> i64 {\n    let w: string = \"ab\" + \"w" + k + "\";\n    let v: string = \"n={n} k=" + k +
               "\";\n    var b: [3]u8;\n    b[n % 3] = 1;\n    return w.len + v.len + b[(n + 1) % 3] as i64;\n}\n";
        if (i % 4 == 1) src += "fn back" + k + "() -> i64 { let w: string = mk() + \"b" + k + "\"; return w.len; }\n";
    }
    src += "pub fn main() -> i32 { return (arr3(1) + txt5(2) + back1()) as i32; }\n";
    Lowering one = lower_on(src, 1, 0);
    ASSERT_FALSE(one.tac.empty()) << one.diags;
    ASSERT_NE(one.tac.find("const_str"), std::string::npos);
    for (u32 threads : {2u, 4u}) {
        for (u32 chunk : {1u, 2u, 7u, 40u, 0u}) {
            Lowering many = lower_on(src, threads, chunk);
            std::string what = std::to_string(threads) + " threads, jobs of " + std::to_string(chunk);
            expect_same(one, many, what);
            // Every arr and txt body came from a helper; no back body did.
            EXPECT_GE(many.from_helpers, 2u * n) << what;
            EXPECT_LT(many.from_helpers, 2u * n + n / 4) << what;
        }
    }
}

// Bodies are shared out by size: one body far larger than the rest (a main
// that calls every function), first, in the middle or last, is a job of its
// own and the module is still the one thread's.
TEST(LowerThreads, OneLargeBodySameAsOneThread) {
    for (u32 at : {0u, 1u, 2u}) {
        std::string src = "@profile(t1);\n";
        std::string big = "fn big(n: i64) -> i64 {\n    var s: i64 = n;\n";
        for (u32 i = 0; i < 400; i++) big += "    s = s + g" + std::to_string(i % 60) + "(s);\n";
        big += "    return s;\n}\n";
        for (u32 i = 0; i < 60; i++) {
            if (i == at * 30) src += big;
            std::string k = std::to_string(i);
            src += "fn g" + k + "(a: i64) -> i64 {\n    var t: i64 = a;\n    for (j in 0..3) { t = t + j * " + k + "; }\n    return t;\n}\n";
        }
        if (at == 2) src += big;
        src += "pub fn main() -> i32 { return (big(1) % 100) as i32; }\n";
        Lowering one = lower_on(src, 1, 0);
        ASSERT_FALSE(one.tac.empty()) << one.diags;
        for (u32 threads : {2u, 4u}) {
            Lowering many = lower_on(src, threads, 0);
            std::string what = "large body at " + std::to_string(at) + ", " + std::to_string(threads) + " threads";
            expect_same(one, many, what);
            EXPECT_GE(many.from_helpers, 61u) << what;
        }
    }
}

// The last shares of the bodies are cut into jobs of half a share: bodies
// that grow toward the module's end (the half jobs then hold the heaviest
// bodies, some each a job of their own) or shrink toward it, on thread
// counts whose shares fall inside a body or between two, give the one
// thread's module, every plain body from the helpers.
TEST(LowerThreads, HalvedLastJobsSameAsOneThread) {
    for (bool growing : {true, false}) {
        std::string src = "@profile(t1);\n";
        const u32 n = 90;
        for (u32 i = 0; i < n; i++) {
            std::string k = std::to_string(i);
            u32 lines = 1 + (growing ? i : n - 1 - i) / 6;
            src += "fn h" + k + "(a: i64) -> i64 {\n    var t: i64 = a;\n";
            for (u32 l = 0; l < lines; l++) src += "    t = t * 3 + " + std::to_string(l) + " - (t >> 2);\n";
            src += "    return t;\n}\n";
        }
        src += "pub fn main() -> i32 {\n    var s: i64 = 0;\n";
        for (u32 i = 0; i < n; i++) src += "    s = s + h" + std::to_string(i) + "(s);\n";
        src += "    return (s % 100) as i32;\n}\n";
        Lowering one = lower_on(src, 1, 0);
        ASSERT_FALSE(one.tac.empty()) << one.diags;
        for (u32 threads : {2u, 3u, 8u}) {
            Lowering many = lower_on(src, threads, 0);
            std::string what = std::string(growing ? "growing" : "shrinking") + ", " + std::to_string(threads) + " threads";
            expect_same(one, many, what);
            EXPECT_TRUE(many.module_arena) << what;
            EXPECT_GE(many.from_helpers, n + 1) << what;
        }
    }
}

// The declared functions and the type tables are made on the pool in runs
// of consecutive declarations: many structs (holding structs declared after
// them by value, in arrays and optionals, strings, tagged unions, a drop
// function each), unions, methods, externs with a library and a C name, an
// export and a function of more parameters than a first kind table holds
// give the one thread's module.
TEST(LowerThreads, DeclarationsAndTypeTablesSameAsOneThread) {
    const u32 n = 80;
    std::string src =
        "@profile(t1);\n@link(\"zlib\")\nextern fn puts(s: *const u8) -> i32;\n"
        "extern(\"strlen\") fn c_strlen(s: *const u8) -> u64;\n";
    std::string calls;
    for (u32 i = 0; i < n; i++) {
        std::string k = std::to_string(i);
        src += "struct Outer" + k + " { inner: Inner" + k + "; arr: [3]Inner" + k + "; opt: ?Inner" + k + "; name: string; t: T" + k +
               "; r: Res" + k + "; }\n";
        src += "struct Inner" + k + " { a: i64; b: i32; c: u8; }\n";
        src += "tagged T" + k + " { A { n: i32; } B { s: string; } }\n";
        src += "union U" + k + " { a: u8; b: i64; }\n";
        src += "struct Res" + k + " { h: i64; }\nfn Res" + k + "_drop(r: *Res" + k + ") { }\n";
        src += "fn Inner" + k + ".sum(self) -> i64 { return self.a + self.b as i64; }\n";
        src += "fn mk" + k + "(a: i64) -> Inner" + k + " { return Inner" + k + " { a: a, b: " + k + ", c: 3 }; }\n";
        src += "fn use" + k + "(o: *Outer" + k + ", x: i64, y: f64, z: bool, w: string, u: U" + k +
               ") -> i64 { return o.inner.a + x + w.len as i64; }\n";
        calls += "    s = s + mk" + k + "(" + k + ").sum();\n";
    }
    std::string params, args;
    for (u32 j = 0; j < 40; j++) {
        params += (j ? ", p" : "p") + std::to_string(j) + ": i64";
        args += (j ? ", " : "") + std::to_string(j);
    }
    src += "@export\npub fn hook(a: i64) -> i64 { return a + 1; }\n";
    src += "fn wide(" + params + ") -> i64 { return p0 + p39; }\n";
    src += "pub fn main() -> i32 {\n    var s: i64 = hook(1) + wide(" + args + ");\n" + calls + "    return (s % 100) as i32;\n}\n";
    Lowering one = lower_on(src, 1, 0);
    ASSERT_FALSE(one.tac.empty()) << one.diags;
    auto line_of = [&](const std::string &name) {
        size_t at = one.decls.find("\n" + name + " ");
        return at == std::string::npos ? std::string() : one.decls.substr(at + 1, one.decls.find('\n', at + 1) - at - 1);
    };
    EXPECT_EQ(line_of("c_strlen"), "c_strlen ret=9 regs=2 flags=0000 kinds=12, lib=zlib link=strlen c=9:12,");
    EXPECT_NE(line_of("hook").find(" flags=1100 kinds=5,"), std::string::npos) << line_of("hook");
    EXPECT_NE(line_of("wide").find(" kinds=5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,5,"),
              std::string::npos)
        << line_of("wide");
    ASSERT_NE(one.tac.find("Res7_drop"), std::string::npos);
    // With a pool's helpers waiting, a module this small fills its records
    // on them while the calling thread lays the types out.
    for (u32 threads : {2u, 4u, 8u}) expect_same_with_and_without_a_pool(one, src, threads, std::to_string(threads) + " threads");
}

// With a pool's helpers waiting, the type tables' passes go to them from
// some hundreds of structs (the fill) and about a thousand (field facts,
// hooks), and the declarations' count from a few hundred functions: the
// tables, layouts, hooks and records are those of one thread on either side
// of each cutoff.
TEST(LowerThreads, TypeTablePassesOnWaitingHelpersSameAsOneThread) {
    for (u32 n : {100u, 370u}) {
        std::string src = "@profile(t1);\n";
        std::string calls;
        for (u32 i = 0; i < n; i++) {
            std::string k = std::to_string(i), prev = std::to_string(i ? i - 1 : 0);
            src += "struct A" + k + " { b: B" + k + "; arr: [2]B" + k + "; s: string; r: R" + k + "; e: ?B" + prev + "; }\n";
            src += "struct B" + k + " { a: i64; c: u8; f: f64; }\nstruct Q" + k + " { p: *const B" + k + "; v: []B" + k + "; }\n";
            src += "struct R" + k + " { h: i64; }\nfn R" + k + "_drop(r: *R" + k + ") { }\n";
            if (i % 3 == 0) src += "fn R" + k + "_copy(r: *R" + k + ") { }\n";
            src += "fn mk" + k + "(a: i64) -> i64 { let x: B" + k + " = B" + k + " { a: a, c: 1, f: 1.5 }; return x.a + " + k +
                   "; }\n";
            calls += "    s = s + mk" + k + "(" + k + ");\n";
        }
        src += "pub fn main() -> i32 {\n    var s: i64 = 0;\n" + calls + "    return (s % 100) as i32;\n}\n";
        Lowering one = lower_on(src, 1, 0);
        ASSERT_FALSE(one.tac.empty()) << one.diags;
        ASSERT_NE(one.tac.find("R1_drop"), std::string::npos);
        for (u32 threads : {2u, 8u})
            expect_same_with_and_without_a_pool(one, src, threads,
                                                std::to_string(n) + " groups, " + std::to_string(threads) + " threads");
    }
}

// A job's arena is sized by its bodies' lines: bodies written on one line
// each outgrow it many times over, and the arena chains blocks that join
// the module's; the module is still the one thread's.
TEST(LowerThreads, BodiesLongerThanTheirLinesSameAsOneThread) {
    std::string src = "@profile(t1);\n";
    for (u32 i = 0; i < 40; i++) {
        std::string k = std::to_string(i);
        src += "fn w" + k + "(a: i64) -> i64 { var s: i64 = a;";
        for (u32 j = 0; j < 300; j++) src += " if (s % " + std::to_string(j % 7 + 2) + " == 1) { s = s * 3 + " + k + "; }";
        src += " return s; }\n";
    }
    src += "pub fn main() -> i32 { return (w0(1) + w39(2)) as i32; }\n";
    Lowering one = lower_on(src, 1, 0);
    ASSERT_FALSE(one.tac.empty()) << one.diags;
    for (u32 threads : {2u, 4u}) {
        Lowering many = lower_on(src, threads, 0);
        expect_same(one, many, std::to_string(threads) + " threads");
        EXPECT_GE(many.from_helpers, 40u);
        EXPECT_TRUE(many.module_arena);
    }
}

// The cutoff is the module's lines of bodies, not its functions: many tiny
// functions stay on the calling thread under the default, and go to the
// helpers once their lines reach the cutoff; the module is the same.
TEST(LowerThreads, SmallModulesOfManyFunctionsStayOnOneThread) {
    std::string src = "@profile(t1);\n";
    const u32 n = 120;
    for (u32 i = 0; i < n; i++)
        src += "fn t" + std::to_string(i) + "(a: i64) -> i64 { return a + " + std::to_string(i) + "; }\n";
    src += "pub fn main() -> i32 { return (t0(1) + t119(2)) as i32; }\n";
    Lowering one = lower_on(src, 1, 0);
    ASSERT_FALSE(one.tac.empty()) << one.diags;
    Lowering small = lower_on(src, 4, 0, 0);
    expect_same(one, small, "default cutoff");
    EXPECT_EQ(small.from_helpers, 0u);
    Lowering above = lower_on(src, 4, 0, 2 * n);
    expect_same(one, above, "cutoff above the module's lines");
    EXPECT_EQ(above.from_helpers, 0u);
    Lowering at = lower_on(src, 4, 0, n);
    expect_same(one, at, "cutoff at the module's lines");
    EXPECT_GE(at.from_helpers, n / 2);
}

// Helpers that cannot be started and job arenas that cannot be made leave
// their bodies to the calling thread; the module is the same.
TEST(LowerThreads, FailedThreadsAndArenasChangeNothing) {
    std::string src = program(24, false);
    Lowering one = lower_on(src, 1, 0);
    ASSERT_FALSE(one.tac.empty()) << one.diags;
    codegen_fail_thread_starts(2);
    Lowering a = lower_on(src, 4, 2);
    codegen_fail_thread_starts(0);
    expect_same(one, a, "threads failing");
    zirk_lower_fail_job_arenas(3);
    Lowering b = lower_on(src, 4, 2);
    zirk_lower_fail_job_arenas(0);
    expect_same(one, b, "job arenas failing");
    EXPECT_LT(b.from_helpers, a.from_helpers);
}

// Lowering into an arena that gives out after `limit` bytes, on `threads`
// threads: the module, or every diagnostic when it failed.
Lowering lower_limited(const std::string &src, u32 threads, u64 limit) {
    Lowering r;
    u32 saved = codegen_threads();
    codegen_set_threads(threads);
    zirk_lower_set_par_min_lines(1);
    ZirkArena *front = zirk_arena_create(1 << 20);
    AstModule *ast = zirk_parse_source(front, src.data(), src.size(), "p.zirk", collect, &r.diags);
    r.checked = ast && zirk_typecheck(front, ast, collect, &r.diags);
    if (r.checked) {
        ZirkArena *arena = zirk_arena_create(limit);
        if (arena) arena->next_size = UINT64_MAX - 8;  // a block this size is refused before malloc
        TacModule *m = arena ? zirk_lower(arena, ast, collect, &r.diags) : nullptr;
        if (m) r.tac = dump_text(m);
        zirk_arena_destroy(arena);
    }
    zirk_arena_destroy(front);
    zirk_lower_set_par_min_lines(0);
    codegen_set_threads(saved);
    return r;
}

// Wherever lowering runs out of memory, on one thread or on helpers, it
// fails with the one out-of-memory diagnostic: no internal error of a place,
// a local or a table left unmade, no silent failure; with room enough the
// module is the one lowered without a limit.
TEST(LowerThreads, RunningOutOfMemoryGivesOneDiagnostic) {
    std::string src = program(24, false);
    Lowering whole = lower_on(src, 1, 0);
    ASSERT_FALSE(whole.tac.empty()) << whole.diags;
    const std::string oom = std::string(zirk_arena_oom_message()) + "\n";
    for (u32 threads : {1u, 4u}) {
        u32 failed = 0;
        bool lowered = false;
        for (u64 limit = 4096; limit < (u64(64) << 20) && !lowered; limit += limit / 4) {
            Lowering r = lower_limited(src, threads, limit);
            ASSERT_TRUE(r.checked) << r.diags;
            if (!r.tac.empty()) {
                EXPECT_EQ(r.tac, whole.tac) << "threads " << threads << ", limit " << limit;
                lowered = true;
                continue;
            }
            failed++;
            // One error, at wherever lowering was when memory ran out.
            const std::string &d = r.diags;
            size_t sp = d.find(' ');
            EXPECT_TRUE(d.rfind("2:", 0) == 0 && sp != std::string::npos && d.substr(sp + 1) == oom)
                << "threads " << threads << ", limit " << limit << ":\n" << d;
        }
        EXPECT_TRUE(lowered) << "threads " << threads;
        EXPECT_GT(failed, 0u) << "threads " << threads;
    }
}

// Every single-file program of the lowering corpus, in jobs of one function.
TEST(LowerThreads, CorpusSameAsOneThread) {
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path dir = fs::path(ZIRK_TEST_DATA) / "lower" / "programs";
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(dir, ec))
        if (e.path().extension() == ".zirk") files.push_back(e.path());
    ASSERT_FALSE(files.empty()) << dir.string();
    std::sort(files.begin(), files.end());
    u32 lowered = 0;
    for (const fs::path &p : files) {
        FILE *f = fopen(p.string().c_str(), "rb");
        ASSERT_TRUE(f) << p.string();
        std::string src;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) src.append(buf, n);
        fclose(f);
        Lowering one = lower_on(src, 1, 0);
        Lowering many = lower_on(src, 4, 1);
        expect_same(one, many, p.filename().string());
        lowered += !one.tac.empty();
    }
    EXPECT_GT(lowered, 20u);
}

// n rounds of functions whose lowering reads what other bodies do: whether
// a call may write a global, what a call returns, a global array passed by
// value to a callee that may write one. With callers_first, the callers'
// bodies come before those of the functions they ask about (which the
// helpers then lower later, or meanwhile).
static std::string trees_source(u32 n, bool callers_first = false) {
    std::string src = "@profile(t1);\nvar G: i64 = 0;\nvar GA: [4]i64;\nstruct P { x: i64; y: i64; }\n";
    std::string calls;
    for (u32 i = 0; i < n; i++) {
        std::string k = std::to_string(i), prev = std::to_string(i ? i - 1 : 0);
        std::string callees = "fn w" + k + "(x: i64) -> i64 {\n    G = G + x;\n    return x & 3;\n}\n";
        callees += "fn r" + k + "(x: i64) -> i64 {\n    let m: i64 = x & 7;\n    return m;\n}\n";
        callees += "fn q" + k + "(x: i64) -> i64 { return x * 2 + " + k + "; }\n";
        // A global array passed by value: whether the callee (or one it
        // calls) may write a global decides whether it gets a copy.
        callees += "fn sum" + k + "(a: [4]i64) -> i64 { " + (i % 2 ? "G = G + 1; " : "") + "return a[0] + a[3] + q" + k + "(1); }\n";
        std::string user = "fn use" + k + "(n: i64) -> i64 {\n    var a: [8]i64;\n    var s: i64 = G;\n    for (j in 0..n) {\n"
               "        a[r" + k + "(j)] = q" + prev + "(j);\n        s = s + G + w" + prev + "(j) + a[r" + k + "(j + 1)];\n"
               "        let p: P = P { x: s, y: q" + k + "(j) };\n        GA[j & 3] = s;\n        s = s + p.y + sum" + prev +
               "(GA);\n    }\n    return s;\n}\n";
        src += callers_first ? user + callees : callees + user;
        calls += "    s = s + use" + k + "(3) + r" + k + "(" + k + ");\n";
    }
    src += "pub fn main() -> i32 {\n    var s: i64 = 0;\n" + calls + "    return (s % 100) as i32;\n}\n";
    return src;
}

// The trees of the bodies helpers keep go back as they are lowered, when the
// bodies were parsed in spans of their own (a text parsed in pieces): what
// other bodies' lowering reads of them (whether a call may write a global,
// what a call returns) is published before each goes back, and the module
// is the one of a lowering that keeps every tree. Under the address
// sanitizer a late reader of a tree given back stops the test.
TEST(LowerThreads, TreesGivenBackSameModule) {
    const u32 n = 40;
    std::string src = trees_source(n);
    Lowering one = lower_on(src, 1, 0);
    ASSERT_FALSE(one.tac.empty()) << one.diags;
    zirk_parse_set_piece_size(512);
    zirk_lower_set_release_min(1);
    for (u32 chunk : {1u, 6u, 0u}) {
        Lowering kept = lower_on(src, 4, chunk);
        zirk_lower_release_trees(true);
        Lowering back = lower_on(src, 4, chunk);
        u64 released = zirk_lower_last_trees_released();
        zirk_lower_release_trees(false);
        std::string what = "jobs of " + std::to_string(chunk);
        expect_same(one, kept, what);
        expect_same(one, back, what + ", trees given back");
        EXPECT_GE(back.from_helpers, 2u * n) << what;
        EXPECT_GT(released, 0u) << what;
    }
    zirk_lower_set_release_min(0);
    zirk_parse_set_piece_size(0);
}

// A tree is marked gone only while nobody has it pinned; a pin taken after
// that says so, and taking it off leaves the mark.
TEST(LowerThreads, TreePinsKeepTreeFromGoing) {
    AstFn d;
    memset(static_cast<void *>(&d), 0, sizeof d);
    ASSERT_TRUE(lwr_tree_pin(&d));
    ASSERT_TRUE(lwr_tree_pin(&d));
    EXPECT_FALSE(lwr_tree_retire(&d));
    lwr_tree_unpin(&d);
    EXPECT_FALSE(lwr_tree_retire(&d));
    lwr_tree_unpin(&d);
    EXPECT_TRUE(lwr_tree_retire(&d));
    EXPECT_FALSE(lwr_tree_retire(&d));
    for (u32 k = 0; k < 3; k++) {
        EXPECT_FALSE(lwr_tree_pin(&d));
        EXPECT_FALSE(lwr_tree_pin(&d));
        lwr_tree_unpin(&d);
        lwr_tree_unpin(&d);
    }
    EXPECT_EQ(d.lower_tree_pins, static_cast<u8>(LWR_TREE_GONE));
}

// The job that keeps a body publishes what others read of its tree just
// before the tree goes back, while other jobs may be asking: bodies that
// ask before the bodies they ask about are lowered, meanwhile and after
// all get the module of a lowering that keeps every tree (under the
// address sanitizer a read of a tree given back stops the test).
TEST(LowerThreads, TreesGivenBackWhileAskedSameModule) {
    for (bool callers_first : {true, false}) {
        std::string src = trees_source(60, callers_first);
        Lowering one = lower_on(src, 1, 0);
        ASSERT_FALSE(one.tac.empty()) << one.diags;
        zirk_parse_set_piece_size(512);
        zirk_lower_set_release_min(1);
        for (u32 threads : {2u, 4u, 8u})
            for (u32 chunk : {1u, 3u, 0u}) {
                zirk_lower_release_trees(true);
                Lowering back = lower_on(src, threads, chunk);
                u64 released = zirk_lower_last_trees_released();
                zirk_lower_release_trees(false);
                std::string what = std::string(callers_first ? "callers first" : "callees first") + ", " +
                                   std::to_string(threads) + " threads, jobs of " + std::to_string(chunk);
                expect_same(one, back, what);
                EXPECT_GT(released, 0u) << what;
            }
        zirk_lower_set_release_min(0);
        zirk_parse_set_piece_size(0);
    }
}

// Trees given back in runs large enough are lent to the jobs, which write
// the bodies they lower next over them: the module is still the one of a
// lowering that keeps every tree.
TEST(LowerThreads, TreesLentToJobsSameModule) {
    std::string src = trees_source(400);
    Lowering one = lower_on(src, 1, 0);
    ASSERT_FALSE(one.tac.empty()) << one.diags;
    zirk_parse_set_piece_size(16384);
    zirk_lower_set_release_min(1);
    for (u32 chunk : {400u, 0u}) {
        zirk_lower_release_trees(true);
        Lowering back = lower_on(src, 4, chunk);
        u64 released = zirk_lower_last_trees_released(), lent = zirk_lower_last_trees_lent();
        zirk_lower_release_trees(false);
        std::string what = "jobs of " + std::to_string(chunk);
        expect_same(one, back, what);
        EXPECT_GT(released, 0u) << what;
        // One job of every body lends its runs to itself; jobs of the
        // default size lend their last run to a job that starts later,
        // which there may not be when the others started first.
        if (chunk) {
            EXPECT_GT(lent, 0u) << what;
        }
        EXPECT_LE(lent, released) << what;
    }
    zirk_lower_set_release_min(0);
    zirk_parse_set_piece_size(0);
}

// A job's trees go back to its own arena as it lowers, in runs far shorter
// than the job, so that its next bodies are written over them while it
// goes on: the bodies it has made do not sit in fresh pages beside the
// trees they were made from until the job ends (one such job per thread,
// at the build's peak). One job of all the bodies, and nothing to lend to.
TEST(LowerThreads, JobLendsItsTreesToItselfAsItGoes) {
    for (u32 n : {40u, 41u}) {
        std::string src = trees_source(n);
        Lowering one = lower_on(src, 1, 0);
        ASSERT_FALSE(one.tac.empty()) << one.diags;
        zirk_parse_set_piece_size(16384);
        zirk_lower_set_release_min(1);
        zirk_lower_release_trees(true);
        Lowering back = lower_on(src, 2, 10 * n);
        u64 released = zirk_lower_last_trees_released(), lent = zirk_lower_last_trees_lent();
        zirk_lower_release_trees(false);
        zirk_lower_set_release_min(0);
        zirk_parse_set_piece_size(0);
        std::string what = std::to_string(n) + " groups, " + std::to_string(released) + " bytes of trees";
        expect_same(one, back, what);
        // All of it but about a run's worth at the job's end (and the page
        // cut at each run's ends) is written over again: in runs of 256 KB a
        // job this size lent itself only what its trees' pieces closed.
        ASSERT_GT(released, 128u << 10) << what;
        EXPECT_LE(lent, released) << what;
        EXPECT_LT(released - lent, 48u << 10) << what;
    }
}

// A body whose tree is large gives the tree back before its instructions
// leave the span they grew in: their copy at its exact size is written over
// the tree's own pages, in memory already, and not over fresh ones. The
// module is the one of a lowering that keeps every tree.
TEST(LowerThreads, LargeBodySettlesOverItsOwnTree) {
    std::string src = "@profile(t1);\nvar G: i64 = 0;\nfn w(x: i64) -> i64 {\n    G = G + x;\n    return x & 3;\n}\n";
    // Many small bodies beside it, so that the pieces' arenas take its tree
    // in one block of theirs.
    for (u32 i = 0; i < 2000; i++)
        src += "fn v" + std::to_string(i) + "(x: i64) -> i64 {\n    G = G + x;\n    return x & 3;\n}\n";
    std::string calls;
    for (u32 i = 0; i < 1500; i++) calls += "    s = s + w(" + std::to_string(i) + ");\n";
    src += "pub fn main() -> i32 {\n    var s: i64 = 0;\n" + calls + "    return (s % 100) as i32;\n}\n";
    Lowering one = lower_on(src, 1, 0);
    ASSERT_FALSE(one.tac.empty()) << one.diags;
    zirk_parse_set_piece_size(16384);
    zirk_lower_set_release_min(1);
    zirk_lower_release_trees(true);
    Lowering back = lower_on(src, 2, 1);
    expect_same(one, back, "trees given back");
    // Once more, to see where main's instructions went.
    u32 saved = codegen_threads();
    codegen_set_threads(2);
    zirk_lower_set_par_chunk(1);
    zirk_lower_set_par_min_lines(1);
    std::string diags;
    ZirkArena *arena = zirk_arena_create(1 << 20);
    AstModule *ast = zirk_parse_source(arena, src.data(), src.size(), "p.zirk", collect, &diags);
    ASSERT_TRUE(ast && zirk_typecheck(arena, ast, collect, &diags)) << diags;
    const AstFn *main_decl = nullptr;
    for (const AstFn *d = ast->fns; d; d = d->next)
        if (d->name_len == 4 && memcmp(d->name, "main", 4) == 0) main_decl = d;
    ASSERT_TRUE(main_decl && main_decl->tree_from && main_decl->tree_to > main_decl->tree_from);
    // Large enough to go back as soon as its body is kept.
    ASSERT_GT(main_decl->tree_to - main_decl->tree_from, 256 << 10);
    const u8 *from = main_decl->tree_from, *to = main_decl->tree_to;
    TacModule *m = zirk_lower(arena, ast, collect, &diags);
    ASSERT_TRUE(m) << diags;
    EXPECT_GT(zirk_lower_last_trees_lent(), 0u);
    const TacBlock *largest = nullptr;
    for (u32 i = 0; i < m->fn_count; i++)
        if (m->fns[i].name_len == 4 && memcmp(m->fns[i].name, "main", 4) == 0)
            for (u32 b = 0; b < m->fns[i].block_count; b++)
                if (!largest || m->fns[i].blocks[b].instr_count > largest->instr_count) largest = &m->fns[i].blocks[b];
    ASSERT_TRUE(largest && largest->instr_count > 1500u);
    const u8 *at = reinterpret_cast<const u8 *>(largest->instrs);
    EXPECT_TRUE(at >= from && at + sizeof(TacInstr) * largest->instr_count <= to)
        << "main's instructions lie outside its tree, " << (to - from) << " bytes";
    zirk_arena_destroy(arena);
    zirk_lower_release_trees(false);
    zirk_lower_set_par_chunk(0);
    zirk_lower_set_par_min_lines(0);
    codegen_set_threads(saved);
    zirk_lower_set_release_min(0);
    zirk_parse_set_piece_size(0);
}

// A body of a megabyte of tree or more has its entry block's instructions
// reserved before it is lowered (the size is what its span of tree says: a
// span given here, over bytes nobody reads, as the parse in pieces would
// give it). On one thread and on the helpers the module is the one of the
// body lowered without a reserve, and what the body did not fill of the
// reserve stays out of the module: every block of main at its exact size.
TEST(LowerThreads, LongBodyReservedSameModule) {
    std::string src = "@profile(t1);\nvar G: i64 = 0;\nfn w(x: i64) -> i64 {\n    G = G + x;\n    return x & 3;\n}\n";
    for (u32 i = 0; i < 200; i++)
        src += "fn v" + std::to_string(i) + "(x: i64) -> i64 {\n    G = G + x;\n    return x & 3;\n}\n";
    std::string calls;
    for (u32 i = 0; i < 3000; i++) calls += "    s = s + w(" + std::to_string(i) + ") + v" + std::to_string(i % 200) + "(s);\n";
    src += "pub fn main() -> i32 {\n    var s: i64 = 0;\n    if (s > 1) { s = 2; }\n" + calls + "    return (s % 100) as i32;\n}\n";
    Lowering plain = lower_on(src, 1, 0);
    ASSERT_FALSE(plain.tac.empty()) << plain.diags;
    // The reserve is of one instruction per 40 bytes of tree: 8 MiB, far
    // more than the body fills.
    const u64 tree_bytes = 8ull << 20;
    u8 *span = static_cast<u8 *>(malloc(tree_bytes));  // never read nor written
    ASSERT_TRUE(span);
    for (u32 threads : {1u, 3u}) {
        u32 saved = codegen_threads();
        codegen_set_threads(threads);
        zirk_lower_set_par_min_lines(1);
        std::string diags;
        ZirkArena *arena = zirk_arena_create(1 << 20);
        AstModule *ast = zirk_parse_source(arena, src.data(), src.size(), "p.zirk", collect, &diags);
        bool checked = ast && zirk_typecheck(arena, ast, collect, &diags);
        AstFn *main_decl = nullptr;
        for (AstFn *d = checked ? ast->fns : nullptr; d; d = d->next)
            if (d->name_len == 4 && memcmp(d->name, "main", 4) == 0) main_decl = d;
        TacModule *m = nullptr;
        if (main_decl) {
            main_decl->tree_from = span;
            main_decl->tree_to = span + tree_bytes;
            m = zirk_lower(arena, ast, collect, &diags);
        }
        std::string what = std::to_string(threads) + " threads";
        EXPECT_TRUE(m) << what << ": " << diags;
        u64 instrs = 0;
        for (u32 i = 0; m && i < m->fn_count; i++)
            if (m->fns[i].name_len == 4 && memcmp(m->fns[i].name, "main", 4) == 0)
                for (u32 b = 0; b < m->fns[i].block_count; b++) {
                    const TacBlock &blk = m->fns[i].blocks[b];
                    instrs += blk.instr_count;
                    EXPECT_EQ(blk.instr_cap, blk.instr_count) << what << ", block " << b;
                }
        EXPECT_GT(instrs, 6000u) << what;
        EXPECT_LT(instrs, tree_bytes / 40) << what;
        if (m) {
            EXPECT_TRUE(dump_text(m) == plain.tac) << what << ": the dumps differ";
        }
        zirk_arena_destroy(arena);
        zirk_lower_set_par_min_lines(0);
        codegen_set_threads(saved);
    }
    free(span);
}

// Below the size where giving trees back pays, none go back and the
// module is the same.
TEST(LowerThreads, SmallModuleKeepsTrees) {
    std::string src = "@profile(t1);\nvar G: i64 = 0;\n";
    std::string calls;
    for (u32 i = 0; i < 40; i++) {
        std::string k = std::to_string(i);
        src += "fn w" + k + "(x: i64) -> i64 {\n    G = G + x;\n    return x & 3;\n}\n";
        calls += "    s = s + w" + k + "(" + k + ");\n";
    }
    src += "pub fn main() -> i32 {\n    var s: i64 = 0;\n" + calls + "    return (s % 100) as i32;\n}\n";
    Lowering one = lower_on(src, 1, 0);
    ASSERT_FALSE(one.tac.empty()) << one.diags;
    zirk_parse_set_piece_size(512);
    zirk_lower_release_trees(true);
    Lowering back = lower_on(src, 4, 1);
    u64 released = zirk_lower_last_trees_released();
    zirk_lower_release_trees(false);
    zirk_parse_set_piece_size(0);
    expect_same(one, back, "small module");
    EXPECT_EQ(released, 0u);
}
