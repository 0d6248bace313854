// The checker's work grows with the number of declarations, not with its
// square: functions calling each other, locals of one function, structs
// holding each other, match arms over one enum, and the facts of many
// functions. The tests count the steps of the look-ups (the work meter) and
// the expressions walked, at n and 4n declarations (never a time).
#include <gtest/gtest.h>

#include <string>

#include "check_fixture.h"
#include "codegen/pool.h"
#include "front/name_index.h"

namespace {

std::string calls(int n) {
    std::string s = "fn g0() -> i64 { return 0; }\n";
    for (int i = 1; i < n; i++) s += "fn g" + std::to_string(i) + "() -> i64 { return g" + std::to_string(i - 1) + "(); }\n";
    return s;
}
std::string one_caller(int n) {  // one function calls every other
    std::string s, body;
    for (int i = 0; i < n; i++) {
        s += "fn g" + std::to_string(i) + "() -> i64 { return " + std::to_string(i) + "; }\n";
        body += "    t = t + g" + std::to_string(i) + "();\n";
    }
    return s + "fn f() -> i64 {\n    var t = 0;\n" + body + "    return t;\n}\n";
}
std::string locals(int n) {
    std::string s = "fn f() -> i64 {\n    let v0 = 0;\n";
    for (int i = 1; i < n; i++) s += "    let v" + std::to_string(i) + " = v" + std::to_string(i - 1) + " + 1;\n";
    return s + "    return v" + std::to_string(n - 1) + ";\n}\n";
}
std::string nested_scopes(int n) {  // locals in blocks that end, names used again
    std::string s = "fn f() -> i64 {\n    var t = 0;\n";
    for (int i = 0; i < n; i++) s += "    if (t > 0) { let a" + std::to_string(i % 7) + " = t; t = a" + std::to_string(i % 7) + "; }\n";
    return s + "    return t;\n}\n";
}
std::string blocks_after_locals(int n) {  // every block's end sees all the locals
    std::string s = "fn f() -> i64 {\n";
    for (int i = 0; i < n; i++) s += "    let v" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    for (int i = 0; i < n; i++) s += "    if (v0 > 1) { let w = v" + std::to_string(i) + "; }\n";
    return s + "    return v0;\n}\n";
}
std::string structs(int n) {
    std::string s = "struct S0 { a: i64; }\n";
    for (int i = 1; i < n; i++) s += "struct S" + std::to_string(i) + " { a: S" + std::to_string(i - 1) + "; }\n";
    return s;
}
std::string arms(int n) {
    std::string s = "enum E { V0";
    for (int i = 1; i < n; i++) s += ", V" + std::to_string(i);
    s += " }\nfn f(e: E) -> i64 {\n    match (e) {\n";
    for (int i = 0; i < n; i++) s += "        E.V" + std::to_string(i) + " => { return " + std::to_string(i) + "; }\n";
    return s + "    }\n}\n";
}

void ignore_fact(const SymbolFact *, void *) {}

u64 work_of(const std::string &src, bool facts, std::string *why) {
    ZirkArena *arena = zirk_arena_create(0);
    std::vector<std::string> diags;
    AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect_diag, &diags);
    u64 before = zirk_work_done();
    bool ok = false;
    if (m) {
        if (facts) zirk_typecheck_observe(m, ignore_fact, nullptr);
        ok = zirk_typecheck(arena, m, collect_diag, &diags);
        if (facts) zirk_typecheck_observe(nullptr, nullptr, nullptr);
    }
    u64 work = zirk_work_done() - before + zirk_typecheck_last_work();
    if (!ok && diags.size()) *why = diags[0];
    else if (!ok) *why = "not checked";
    zirk_arena_destroy(arena);
    return work;
}

struct Shape {
    const char *name;
    std::string (*make)(int n);
    bool facts;
};

const Shape k_shapes[] = {
    {"functions calling each other", calls, false},
    {"one caller of every function", one_caller, false},
    {"locals of one function", locals, false},
    {"scopes that end", nested_scopes, false},
    {"blocks after many locals", blocks_after_locals, false},
    {"structs holding each other", structs, false},
    {"match arms", arms, false},
    {"facts of functions", calls, true},
};

TEST(CheckGrowth, DeclarationsCostLinearWork) {
    const int n = 1000;
    for (const Shape &sh : k_shapes) {
        std::string why;
        u64 a = work_of(sh.make(n), sh.facts, &why);
        u64 b = work_of(sh.make(4 * n), sh.facts, &why);
        EXPECT_EQ(why, "") << sh.name;
        EXPECT_GE(a, (u64)n) << sh.name;
        // Four times the declarations: four times the work and a margin for
        // the indexes' doubling (a square would be sixteen times).
        EXPECT_LE(b, 6 * a) << sh.name << ": " << a << " steps at n, " << b << " at 4n";
    }
}

// Bytes handed out by the arena's blocks so far.
u64 arena_bytes(const ZirkArena *a) {
    u64 n = 0;
    for (const ArenaBlock *b = a->head; b; b = b->next) n += b->used;
    return n;
}

std::string declarations(int n) {
    std::string s;
    for (int i = 0; i < n; i++) {
        std::string k = std::to_string(i);
        s += "struct S" + k + " { a: i64; b: f64; }\n";
        s += "fn g" + k + "(x: i64, y: i64) -> i64 { return x + y; }\n";
    }
    return s;
}

// The tables the check makes of the declarations and the indexes over them
// are read by nothing once it ends: they go back then, and what stays in the
// module's arena (the tree's annotations, the check's other records) is under
// 224 bytes a struct and function, on one thread as on several (a module of
// a few hundred declarations and more: a smaller one keeps its few pages of
// tables).
TEST(CheckGrowth, TablesLeaveWithTheCheck) {
    for (u32 threads : {1u, 4u})
        for (int n : {400, 1000}) {
            codegen_set_threads(threads);
            std::string src = declarations(n);
            ZirkArena *arena = zirk_arena_create(0);
            std::vector<std::string> diags;
            AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect_diag, &diags);
            ASSERT_NE(m, nullptr) << (diags.empty() ? "" : diags[0]);
            u64 before = arena_bytes(arena);
            EXPECT_TRUE(zirk_typecheck(arena, m, collect_diag, &diags)) << (diags.empty() ? "" : diags[0]);
            u64 kept = arena_bytes(arena) - before;
            // (The tables took some 500 bytes a struct and function more, and
            // on several threads each helper's records and indexes more still.)
            EXPECT_LE(kept, 224u * n) << threads << " threads: " << n << " structs and functions left " << kept
                                      << " bytes";
            zirk_arena_destroy(arena);
            codegen_set_threads(0);
        }
}

// The name and address indexes are filled to three quarters before they
// grow: at counts on either side of each limit (of the first tables, and of
// a table grown once or twice) every struct and function is found from a
// body, on one thread and on several, and a name none declared is still
// reported (a full table would never end that probe; an entry lost in a
// growth would be reported as unknown).
TEST(CheckGrowth, IndexesFindEveryNameAtTheirFillLimits) {
    for (u32 threads : {1u, 4u})
        for (int n : {11, 12, 13, 47, 48, 49, 383, 384, 385, 767, 768, 769, 1535, 1536}) {
            codegen_set_threads(threads);
            std::string src = declarations(n), body;
            for (int i = 0; i < n; i++) {
                std::string k = std::to_string(i);
                body += "    t = t + g" + k + "(S" + k + " { a: " + k + ", b: 1.0 }.a, 1);\n";
            }
            src += "pub fn main() -> i64 {\n    var t: i64 = 0;\n" + body + "    return t + nowhere(1);\n}\n";
            ZirkArena *arena = zirk_arena_create(0);
            std::vector<std::string> diags;
            AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect_diag, &diags);
            ASSERT_NE(m, nullptr) << (diags.empty() ? "" : diags[0]);
            EXPECT_FALSE(zirk_typecheck(arena, m, collect_diag, &diags));
            ASSERT_EQ(diags.size(), 1u) << threads << " threads, " << n << ": " << diags[0];
            EXPECT_NE(diags[0].find("nowhere"), std::string::npos) << diags[0];
            zirk_arena_destroy(arena);
            codegen_set_threads(0);
        }
}

}  // namespace
