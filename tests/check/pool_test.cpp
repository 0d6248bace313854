// The bodies of a module checked on several threads: the reports, their
// order, the result and the checker's counted work are those of one thread,
// for windows of many sizes and modules with errors in many bodies.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "check_fixture.h"
#include "codegen/pool.h"
#include "front/name_index.h"

namespace {

struct PoolRun {
    std::vector<std::string> diags;
    bool ok = false;
    u64 work = 0;    // expressions checked
    u64 probes = 0;  // look-up steps: each worker's scope index grows its own way
};

PoolRun check_with(const std::string &src, u32 threads, u32 min_fns, u32 window) {
    codegen_set_threads(threads);
    zirk_typecheck_set_pool(min_fns, window);
    u64 probes0 = zirk_work_done();
    Checked c(src);
    PoolRun r;
    r.diags = c.diags;
    r.ok = c.ok;
    r.work = zirk_typecheck_last_work();
    r.probes = zirk_work_done() - probes0;
    codegen_set_threads(0);
    zirk_typecheck_set_pool(64, 8192);
    return r;
}

// An operator chain deeper than the checker goes (the parser reads it as
// a loop), said once per check.
std::string deep_expr(u32 terms) {
    std::string e = "1";
    for (u32 i = 0; i < terms; i++) e += " + 1";
    return e;
}

// n functions; every `every`-th one has errors of several kinds, some a
// constant-time function the caller checks between two windows.
std::string program(u32 n, u32 every, bool deep) {
    std::string s = "struct P { x: i64; y: i64; }\nconst K: i64 = 7;\nvar g: i64 = 0;\n";
    s += "fn mk(a: i64) -> P { return P { x: a, y: K }; }\n";
    for (u32 i = 0; i < n; i++) {
        std::string id = std::to_string(i);
        if (i % 9 == 4) {
            s += "@constant_time fn ct" + id + "(x: u32) -> u32 { return x + 1; }\n";
            continue;
        }
        s += "fn w" + id + "(n: i64) -> i64 {\n    var t: i64 = 0;\n    let p = mk(n);\n";
        s += "    for (r in 0..n) { t = t + r * p.x - p.y; }\n";
        if (every && i % every == 1 % every) {
            s += "    let bad: i32 = \"text " + id + "\";\n";
            s += "    let v = missing" + id + " + 1;\n";
            s += "    let w: Nope" + id + " = 3;\n";
            s += "    t = mk(1, 2).x;\n";
        }
        if (deep && i % 17 == 3) s += "    t = t + " + deep_expr(1500) + ";\n";
        if (i > 0 && i % 9 != 5) s += "    t = t + w" + std::to_string(i - 1) + "(n);\n";
        s += "    g = g + t;\n    return t;\n}\n";
    }
    s += "fn main() -> i64 { return w0(3); }\n";
    return s;
}

TEST(CheckPool, ReportsAsOneThread) {
    struct Case {
        const char *name;
        u32 fns, every;
        bool deep;
    };
    const Case cases[] = {
        {"clean", 200, 0, false},
        {"errors in many bodies", 200, 3, false},
        {"errors in every body", 60, 1, false},
        {"nesting too deep in several bodies", 80, 5, true},
    };
    for (const Case &c : cases) {
        std::string src = program(c.fns, c.every, c.deep);
        PoolRun one = check_with(src, 1, 2, 1024);
        ASSERT_FALSE(one.diags.empty() && c.every) << c.name;
        u32 deep_reports = 0;
        for (const std::string &d : one.diags) deep_reports += d.find("nests too deeply") != std::string::npos;
        EXPECT_EQ(deep_reports, c.deep ? 1u : 0u) << c.name;
        EXPECT_EQ(one.ok, c.every == 0 && !c.deep) << c.name << "\n" << (one.diags.empty() ? "" : one.diags[0]);
        for (u32 threads : {2u, 4u, 8u})
            for (u32 window : {1u, 2u, 3u, 7u, 64u, 1024u}) {
                u64 starts = codegen_thread_starts();
                PoolRun many = check_with(src, threads, 2, window);
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads, window " +
                             std::to_string(window));
                EXPECT_EQ(many.diags, one.diags);
                EXPECT_EQ(many.ok, one.ok);
                EXPECT_EQ(many.work, one.work);
                // The helpers did take part (a run may start fewer when the
                // system refuses threads, never none of them here).
                EXPECT_GT(codegen_thread_starts(), starts);
            }
    }
}

// The bodies are handed out heaviest first only where one stands out: a
// body of 8 times the mean (and 64 lines) goes before the rest, each group
// in the module's order.
TEST(CheckPool, HeavyBodiesAreHandedOutFirst) {
    struct Case {
        const char *name;
        std::vector<u32> weight;
        std::vector<u32> order;
    };
    const Case cases[] = {
        {"even bodies keep the module's order", {10, 12, 11, 9}, {0, 1, 2, 3}},
        {"a large last body goes first",
         {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 400},
         {15, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
        {"two large ones in their order",
         {10, 10, 10, 500, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 600},
         {3, 25, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24}},
        {"under 64 lines none stands out", {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 60}, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"large but not 8 times the mean", {100, 100, 700}, {0, 1, 2}},
        {"one body", {1000}, {0}},
    };
    for (const Case &c : cases) {
        std::vector<u32> order(c.weight.size());
        zirk_typecheck_heavy_first(c.weight.data(), (u32)c.weight.size(), order.data());
        EXPECT_EQ(order, c.order) << c.name;
    }
}

// A large body among many small ones, with errors in it and around it, at
// the start, in the middle and last: the reports and their order are one
// thread's whichever body the pool takes first.
TEST(CheckPool, HeavyBodyReportsInItsPlace) {
    auto heavy = [](const std::string &name) {
        std::string f = "fn " + name + "(n: i64) -> i64 {\n    var t: i64 = 0;\n";
        for (u32 i = 0; i < 300; i++) {
            f += "    t = t + w" + std::to_string(i % 40) + "(n);\n";
            if (i % 97 == 5) f += "    let bad" + std::to_string(i) + ": i32 = \"no\";\n";
        }
        return f + "    return t;\n}\n";
    };
    for (u32 at : {0u, 60u, 119u}) {
        std::string src = program(120, 7, false);
        // After the at-th function's closing line ("}\n" ends each one).
        size_t pos = src.find("fn w" + std::to_string(at) + "(");
        if (pos == std::string::npos) pos = src.find("fn main");
        ASSERT_NE(pos, std::string::npos);
        src.insert(pos, heavy("big"));
        PoolRun one = check_with(src, 1, 2, 1024);
        ASSERT_FALSE(one.diags.empty());
        for (u32 threads : {2u, 4u, 8u})
            for (u32 window : {3u, 64u, 1024u}) {
                PoolRun many = check_with(src, threads, 2, window);
                SCOPED_TRACE("heavy body before function " + std::to_string(at) + ", " + std::to_string(threads) +
                             " threads, window " + std::to_string(window));
                EXPECT_EQ(many.diags, one.diags);
                EXPECT_EQ(many.ok, one.ok);
                EXPECT_EQ(many.work, one.work);
            }
    }
}

// check_with for a module of @any_thread functions: the import their
// prologue names is given as an empty module, as a loaded one would be,
// so that the bodies go to the pool.
PoolRun check_roots(const std::string &src, u32 threads, u32 window) {
    codegen_set_threads(threads);
    zirk_typecheck_set_pool(2, window);
    PoolRun r;
    std::string text = src;
    ZirkArena *arena = zirk_arena_create(0);
    AstModule *m = zirk_parse_source(arena, text.data(), text.size(), "t.zirk", collect_diag, &r.diags);
    if (m) {
        for (AstImport *im = m->imports; im; im = im->next)
            if (!im->resolved) im->resolved = zirk_arena_new<AstModule>(arena);
        r.ok = zirk_typecheck(arena, m, collect_diag, &r.diags);
        r.work = zirk_typecheck_last_work();
    }
    zirk_arena_destroy(arena);
    codegen_set_threads(0);
    zirk_typecheck_set_pool(64, 8192);
    return r;
}

// The call records a reach search reads come from bodies checked one after
// another on each worker: every @any_thread function that reaches a module
// variable is reported, whichever bodies a worker checked before it (among
// them one that calls many functions, and others that call the same ones).
TEST(CheckPool, CallRecordsOfEveryBodyReachTheSearch) {
    struct Case {
        const char *name;
        u32 roots, wide;  // @any_thread functions, and the callees of the wide one
    };
    const Case cases[] = {
        {"roots alone", 90, 0},
        {"after a body of many callees", 90, 150},
        {"a body of many callees between them", 40, 400},
    };
    for (const Case &c : cases) {
        std::string src = "var g: i64 = 0;\nfn bump(n: i64) -> i64 { g = g + n; return g; }\n";
        for (u32 i = 0; i < 40; i++)
            src += "fn h" + std::to_string(i) + "(n: i64) -> i64 { return n * " + std::to_string(i + 2) + "; }\n";
        std::string wide = "fn wide(n: i64) -> i64 {\n    var t: i64 = 0;\n";
        for (u32 i = 0; i < c.wide; i++) {
            src += "fn x" + std::to_string(i) + "(n: i64) -> i64 { return n + " + std::to_string(i) + "; }\n";
            wide += "    t = t + x" + std::to_string(i) + "(n) + h" + std::to_string(i % 40) + "(n);\n";
        }
        wide += "    return t;\n}\n";
        for (u32 i = 0; i < c.roots; i++) {
            if (c.wide && i == c.roots / 2) src += wide;
            std::string id = std::to_string(i);
            // Every third root reaches the variable through a plain function
            // of its own, whose callees the others' call too.
            src += "fn m" + id + "(n: i64) -> i64 { return h" + std::to_string(i % 40) + "(n) + h" +
                   std::to_string((i + 1) % 40) + "(n)" + (i % 3 == 0 ? " + bump(n)" : "") + "; }\n";
            src += "@any_thread fn r" + id + "(n: i64) -> i64 { return m" + id + "(n); }\n";
        }
        src += "fn main() -> i64 { return r0(1); }\n";
        PoolRun one = check_roots(src, 1, 1024);
        u32 reached = 0;
        for (const std::string &d : one.diags) reached += d.find("reaches module variable 'g'") != std::string::npos;
        EXPECT_EQ(reached, (c.roots + 2) / 3) << c.name;
        for (u32 threads : {2u, 4u})
            for (u32 window : {2u, 64u, 1024u}) {
                u64 starts = codegen_thread_starts();
                PoolRun many = check_roots(src, threads, window);
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads, window " +
                             std::to_string(window));
                EXPECT_GT(codegen_thread_starts(), starts);
                EXPECT_EQ(many.diags, one.diags);
            }
    }
}

// Only a module with a thread root keeps call records: one without keeps
// none, also for a body that calls every function, and one whose only root
// is declared after every body it reaches still has them all searched.
TEST(CheckPool, CallRecordsOnlyWhereARootReadsThem) {
    std::string body = "var g: i64 = 0;\nfn bump(n: i64) -> i64 { g = g + n; return g; }\n";
    std::string wide = "fn wide(n: i64) -> i64 {\n    var t: i64 = bump(n);\n";
    for (u32 i = 0; i < 300; i++) {
        body += "fn x" + std::to_string(i) + "(n: i64) -> i64 { return n + " + std::to_string(i) + "; }\n";
        wide += "    t = t + x" + std::to_string(i) + "(n);\n";
    }
    body += wide + "    return t;\n}\n";
    const std::string plain = body + "fn main() -> i64 { return wide(1); }\n";
    const std::string rooted = plain + "@any_thread fn cb(n: i64) -> i64 { return wide(n); }\n";
    for (u32 threads : {1u, 4u}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        PoolRun none = check_roots(plain, threads, 64);
        EXPECT_TRUE(none.ok);
        EXPECT_EQ(zirk_typecheck_last_records(), 0u);
        PoolRun some = check_roots(rooted, threads, 64);
        EXPECT_GE(zirk_typecheck_last_records(), 2u);  // wide's and cb's
        u32 reached = 0;
        for (const std::string &d : some.diags)
            reached += d.find("@any_thread function 'cb' reaches module variable 'g' through 'bump'") != std::string::npos;
        EXPECT_EQ(reached, 1u);
    }
}

// A module the pool does not take (an error before the bodies) is checked
// on one thread whatever the setting, with the same reports.
TEST(CheckPool, ErrorBeforeBodiesStaysOnOneThread) {
    std::string src = "const Q: Nope = 1;\n" + program(40, 4, false);
    PoolRun one = check_with(src, 1, 2, 4);
    u64 starts = codegen_thread_starts();
    PoolRun many = check_with(src, 4, 2, 4);
    EXPECT_EQ(codegen_thread_starts(), starts);
    EXPECT_EQ(many.diags, one.diags);
    EXPECT_FALSE(many.ok);
}

// A thread the system refuses to start leaves its jobs to the others.
TEST(CheckPool, RefusedThreadsLeaveTheirShare) {
    std::string src = program(120, 4, false);
    PoolRun one = check_with(src, 1, 2, 5);
    codegen_fail_thread_starts(2);
    PoolRun many = check_with(src, 4, 2, 5);
    codegen_fail_thread_starts(0);
    EXPECT_EQ(many.diags, one.diags);
    EXPECT_EQ(many.work, one.work);
}

PoolRun check_spans(const std::string &src, u32 threads, u32 span) {
    zirk_typecheck_set_signature_span(span, 2);
    PoolRun r = check_with(src, threads, 2, 1024);
    zirk_typecheck_set_signature_span(256, 0);
    return r;
}

// The reports and the result of src checked in spans on 1 to 8 threads are
// those of one thread's walk, `one`.
void expect_spans_alike(const std::string &src, const PoolRun &one, const char *name) {
    for (u32 threads : {1u, 2u, 4u, 8u})
        for (u32 span : {1u, 16u, 59u}) {
            SCOPED_TRACE(std::string(name) + ", " + std::to_string(threads) + " threads, span " + std::to_string(span));
            PoolRun many = check_spans(src, threads, span);
            EXPECT_EQ(many.diags, one.diags);
            EXPECT_EQ(many.ok, one.ok);
        }
}

// One thread's walk over src reports `report` once (or nothing, for a null
// one), and so do the spans on 1 to 8 threads.
void expect_one_report_in_spans(const std::string &src, const char *name, const char *report) {
    PoolRun one = check_spans(src, 1, 256);
    if (report) {
        ASSERT_EQ(one.diags.size(), 1u) << name;
        EXPECT_NE(one.diags[0].find(report), std::string::npos) << name << ": " << one.diags[0];
    } else {
        EXPECT_TRUE(one.ok) << name << ": " << (one.diags.empty() ? "" : one.diags[0]);
    }
    expect_spans_alike(src, one, name);
}

// n functions and n structs whose signatures and fields have errors of
// several kinds every `every` items (a type named nowhere, one named twice in
// a signature, a nested optional, 'any', an array sized by a name that is no
// constant, a function type's fallible result with a bad error side, a
// vector field) beside good ones. An error in a field keeps the signatures
// after it on one thread.
std::string signatures(u32 n, u32 every, bool field_errors) {
    std::string s = "struct P { x: i64; y: i64; }\nenum E : u8 { A; B; }\nconst K: i64 = 7;\n";
    for (u32 i = 0; i < n; i++) {
        std::string id = std::to_string(i);
        s += "fn s" + id + "(a: i64, p: *P, q: []const u8";
        if (every && i % every == 0) {
            switch ((i / every) % 6) {
            case 0: s += ", b: Nope" + id + ", c: Nope" + id; break;
            case 1: s += ", b: ??i32"; break;
            case 2: s += ", b: any"; break;
            case 3: s += ", b: [M" + id + "]i32"; break;
            case 4: s += ", b: fn(i64) -> i32 or string"; break;
            default: s += ", b: Gone"; break;
            }
        }
        s += ", e: ?E) -> i64 { return a + p.x; }\n";
        s += "struct Q" + id + " { a: i64; p: *P; e: ?E;";
        if (field_errors && every && i % every == 0) {
            switch ((i / every) % 4) {
            case 0: s += " b: Lost" + id + "; c: Lost" + id + ";"; break;
            case 1: s += " v: i32x4;"; break;
            case 2: s += " f: fn() -> i32 or string;"; break;
            default: s += " n: ??i64;"; break;
            }
        }
        s += " }\n";
    }
    s += "fn main() -> i64 { return 0; }\n";
    return s;
}

// Signatures and field types resolved in spans on the pool: the reports,
// their order and the result are those of one thread resolving them one
// after the other.
TEST(CheckPool, SignaturesReportAsOneThread) {
    struct Case {
        const char *name;
        std::string src;
        u32 fns;  // free functions besides main
        bool reports;  // errors in the signatures
    };
    const Case cases[] = {
        {"clean bodies and signatures", program(120, 0, false), 121, false},
        {"errors in bodies", program(120, 3, false), 121, false},
        {"errors in many signatures", signatures(150, 4, false), 150, true},
        {"errors in many signatures and fields", signatures(150, 4, true), 150, true},
        {"errors in every signature and field", signatures(60, 1, true), 60, true},
    };
    for (const Case &c : cases) {
        // Too few functions for a span of 256: one after the other, here.
        PoolRun one = check_spans(c.src, 1, 256);
        if (c.reports) {
            std::vector<const char *> kinds = {"unknown type 'Nope", "nested optionals", "'any' is not a type",
                                               "is not an integer constant", "is not an enum or tagged union",
                                               "unknown type 'Gone'"};
            if (c.src.find("Lost") != std::string::npos) {
                kinds.push_back("unknown type 'Lost");
                kinds.push_back("cannot be a struct field");
            }
            for (const char *k : kinds) {
                u32 seen = 0;
                for (const std::string &d : one.diags) seen += d.find(k) != std::string::npos;
                EXPECT_GE(seen, 1u) << c.name << ": " << k;
            }
        }
        for (u32 threads : {1u, 2u, 4u, 8u})
            for (u32 span : {1u, 3u, 16u, 59u}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads, span " +
                             std::to_string(span));
                u64 starts = codegen_thread_starts();
                u64 asides = zirk_typecheck_decl_asides();
                PoolRun many = check_spans(c.src, threads, span);
                EXPECT_EQ(many.diags, one.diags);
                EXPECT_EQ(many.ok, one.ok);
                EXPECT_EQ(many.work, one.work);
                // Every span here is under half the functions and structs:
                // with helpers the declarations were checked beside the tables.
                EXPECT_EQ(zirk_typecheck_decl_asides() > asides, threads > 1);
                // Signatures with errors keep the bodies on one thread: the
                // helpers started were the spans'.
                if (c.reports && threads > 1 && c.fns >= 2 * span) {
                    EXPECT_GT(codegen_thread_starts(), starts);
                }
            }
    }
}

// n free functions and, with methods, a method of each name on P: calls by
// name find the free function, calls on a value the method, and names no
// function has (every `every`-th body) or a method called by its type's name
// are reported. The function indexes are made beside the signatures' spans.
std::string calls(u32 n, bool methods, u32 every) {
    std::string s = "struct P { x: i64; }\n";
    for (u32 i = 0; i < n; i++) {
        std::string id = std::to_string(i);
        s += "fn fa" + id + "(a: i64) -> i64 { return a + 1; }\n";
        if (methods) s += "fn P.fa" + id + "(self, a: i64) -> i64 { return self.x + a; }\n";
    }
    for (u32 i = 0; i < n; i++) {
        std::string id = std::to_string(i), next = std::to_string((i * 7 + 3) % n);
        s += "fn g" + id + "(p: P) -> i64 { return fa" + next + "(p.x)";
        if (methods) s += " + p.fa" + id + "(2)";
        if (every && i % every == 2) s += methods ? " + P.fa" + id + "(p, 3)" : " + nof" + id + "(1)";
        s += "; }\n";
    }
    s += "fn main() -> i64 { return g0(P { x: 1 }); }\n";
    return s;
}

// Calls found through the function indexes made beside the signatures'
// spans: the reports, their order, the result and the counted work are
// those of one thread that made them after the signatures.
TEST(CheckPool, FunctionIndexesBesideSignatures) {
    struct Case {
        const char *name;
        std::string src;
        const char *report;  // a report one thread makes, or null
    };
    const Case cases[] = {
        {"free functions", calls(300, false, 0), nullptr},
        {"free functions, names defined nowhere", calls(300, false, 9), "'nof2' is not defined"},
        {"methods of the same names", calls(300, true, 0), nullptr},
        {"methods called by their type's name", calls(300, true, 11), "'P.fa2' is a method"},
        // The index keeps the first of two functions of one name: the calls
        // of one argument find it, not the later one of two.
        {"a name defined twice", calls(300, true, 0) + "fn fa5(a: i64, b: i64) -> i64 { return a + b; }\n",
         "`fa5` is already defined at"},
    };
    for (const Case &c : cases) {
        PoolRun one = check_spans(c.src, 1, 1024);
        EXPECT_EQ(one.ok, c.report == nullptr) << c.name;
        if (c.report) {
            u32 seen = 0;
            for (const std::string &d : one.diags) seen += d.find(c.report) != std::string::npos;
            EXPECT_EQ(seen, 1u) << c.name;
        } else {
            EXPECT_TRUE(one.diags.empty()) << c.name << ": " << one.diags[0];
        }
        for (u32 threads : {1u, 2u, 4u, 8u})
            for (u32 span : {1u, 7u, 64u}) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads, span " +
                             std::to_string(span));
                PoolRun many = check_spans(c.src, threads, span);
                EXPECT_EQ(many.diags, one.diags);
                EXPECT_EQ(many.ok, one.ok);
                EXPECT_EQ(many.work, one.work);
            }
    }
}

// A module of too few functions for the signatures' spans but enough
// declarations for their check beside the tables: that check also makes the
// function indexes and the bodies' slots. Calls are found through those
// indexes, and the reports (a duplicate that ends the check, the swizzle
// rules read after the tables), their order, the result and the counted
// work are those of one thread.
TEST(CheckPool, FunctionIndexesBesideTheDeclarationsCheck) {
    const std::string swizzles = "struct F2 { x: f32; y: f32; }\n@swizzle xy: F2\n@swizzle xq: Gone\n"
                                 "struct V3 { x: f32; y: f32; z: f32; }\n@swizzle xy: V3\n"
                                 "struct W2 { x: f32; y: Lost; }\n";
    struct Case {
        const char *name;
        std::string src;
        const char *report;  // a report one thread makes, or null
    };
    const Case cases[] = {
        {"free functions", calls(150, false, 0), nullptr},
        {"names defined nowhere", calls(150, false, 9), "'nof2' is not defined"},
        {"methods of the same names", calls(150, true, 0), nullptr},
        {"methods called by their type's name", calls(150, true, 11), "'P.fa2' is a method"},
        {"a name defined twice", calls(150, true, 0) + "fn fa5(a: i64, b: i64) -> i64 { return a + b; }\n",
         "`fa5` is already defined at"},
        {"swizzles after a table's report", calls(150, false, 0) + swizzles, "@swizzle result type not found"},
        {"a name defined twice beside the swizzles",
         calls(150, false, 0) + swizzles + "fn fa7(a: i64, b: i64) -> i64 { return a + b; }\n",
         "`fa7` is already defined at"},
    };
    // Spans of 64 items, never enough of them for the signatures' spans: a
    // module of 128 declarations has its check beside the tables.
    auto run = [](const std::string &src, u32 threads) {
        zirk_typecheck_set_signature_span(64, 1000);
        PoolRun r = check_with(src, threads, 2, 1024);
        zirk_typecheck_set_signature_span(256, 0);
        return r;
    };
    for (const Case &c : cases) {
        PoolRun one = run(c.src, 1);
        EXPECT_EQ(one.ok, c.report == nullptr) << c.name;
        if (c.report) {
            u32 seen = 0;
            for (const std::string &d : one.diags) seen += d.find(c.report) != std::string::npos;
            EXPECT_EQ(seen, 1u) << c.name;
        } else {
            EXPECT_TRUE(one.diags.empty()) << c.name << ": " << one.diags[0];
        }
        bool clean = c.report == nullptr || strstr(c.name, "nowhere") || strstr(c.name, "type's name");
        bool failed_check = strstr(c.name, "defined twice") != nullptr;
        for (u32 threads : {2u, 4u, 8u}) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(threads) + " threads");
            u64 asides = zirk_typecheck_decl_asides(), indexes = zirk_typecheck_fn_indexes_aside(),
                slots = zirk_typecheck_slots_aside();
            PoolRun many = run(c.src, threads);
            EXPECT_EQ(many.diags, one.diags);
            EXPECT_EQ(many.ok, one.ok);
            EXPECT_EQ(many.work, one.work);
            EXPECT_GT(zirk_typecheck_decl_asides(), asides);
            // A failed check keeps its tables' indexes; a module whose bodies
            // are checked on the pool takes the slots made beside.
            EXPECT_EQ(zirk_typecheck_fn_indexes_aside() > indexes, !failed_check);
            EXPECT_EQ(zirk_typecheck_slots_aside() > slots, clean);
        }
    }
}

// Structs whose fields have defaults, attributes or structs held by value
// only in some of them: the rules on field defaults, attribute uses and
// values that hold themselves walk the module because a span saw them, as
// one thread reading every struct before the rules does.
TEST(CheckPool, FieldsReadInSpansReachTheModuleRules) {
    struct Case {
        const char *name;
        u32 at;  // the struct whose field has it
        const char *field, *report;
    };
    const Case cases[] = {
        {"a wrong default in the first struct", 0, "d: i64 = \"text\";", "field default type mismatch"},
        {"a wrong default in the last struct", 149, "d: i64 = \"text\";", "field default type mismatch"},
        {"an unknown attribute on a field", 77, "@nosuch d: i64;", "unknown attribute '@nosuch'"},
        {"a good default and a declared attribute", 100, "@public d: i64 = 3;", nullptr},
        {"a struct that holds itself by value", 120, "d: [2]?Q120;", "holds itself by value (through 'Q120.d')"},
        {"a struct held by value, no cycle", 130, "d: P; f: [3]Q2;", nullptr},
    };
    for (const Case &c : cases) {
        std::string src = signatures(150, 0, false);
        std::string at = "struct Q" + std::to_string(c.at) + " { a: i64; p: *P; e: ?E;";
        size_t pos = src.find(at);
        ASSERT_NE(pos, std::string::npos) << c.name;
        src.insert(pos + at.size(), std::string(" ") + c.field);
        expect_one_report_in_spans(src, c.name, c.report);
    }
}

// A module whose tables are built in spans: a struct with a vector type's
// name or an attribute among many still reaches the rules that look for
// them, as one thread's walk over every struct does.
TEST(CheckPool, StructEntriesInSpansReachTheModuleRules) {
    struct Case {
        const char *name;
        u32 after;  // the struct the declaration follows
        const char *decl, *report;
    };
    const Case cases[] = {
        {"a vector's name after the first struct", 0, "struct i32x4 { a: i32; }", "a vector type's name"},
        {"a vector's name after the last struct", 149, "struct i32x4 { a: i32; }", "a vector type's name"},
        {"an unknown attribute on a struct", 77, "@nosuch struct Z { a: i64; }", "unknown attribute '@nosuch'"},
        {"a declared attribute on a struct", 100, "attr mark;\n@mark struct Z { a: i64; }", nullptr},
    };
    for (const Case &c : cases) {
        std::string src = signatures(150, 0, false);
        std::string at = "struct Q" + std::to_string(c.after) + " {";
        size_t pos = src.find(at);
        ASSERT_NE(pos, std::string::npos) << c.name;
        pos = src.find('\n', pos);
        src.insert(pos + 1, std::string(c.decl) + "\n");
        expect_one_report_in_spans(src, c.name, c.report);
    }
}

// A signature with parameter defaults among many resolved in spans: the rule
// on defaults walks the module because a span saw one.
TEST(CheckPool, ParameterDefaultsSeenInSpans) {
    struct Case {
        const char *name;
        u32 at;
        const char *params, *report;
    };
    const Case cases[] = {
        {"a required parameter after a default", 0, ", z: i64 = 1, w: i64", "required parameter after parameter with default value"},
        {"a default that is no constant", 149, ", z: i64 = a", "default parameter value must be a compile-time constant"},
        {"a good default", 88, ", z: i64 = 4", nullptr},
    };
    for (const Case &c : cases) {
        std::string src = signatures(150, 0, false);
        size_t pos = src.find("fn s" + std::to_string(c.at) + "(a: i64");
        ASSERT_NE(pos, std::string::npos) << c.name;
        pos = src.find(") ->", pos);
        ASSERT_NE(pos, std::string::npos) << c.name;
        src.insert(pos, c.params);  // after the last parameter
        PoolRun one = check_spans(src, 1, 256);
        if (c.report) {
            u32 seen = 0;
            for (const std::string &d : one.diags) seen += d.find(c.report) != std::string::npos;
            EXPECT_EQ(seen, 1u) << c.name << ": " << (one.diags.empty() ? "" : one.diags[0]);
        } else {
            EXPECT_TRUE(one.ok) << c.name << ": " << (one.diags.empty() ? "" : one.diags[0]);
        }
        expect_spans_alike(src, one, c.name);
    }
}

// Names declared twice, of every kind, in a module large enough that its
// declarations are checked on a thread of their own while the tables are
// built (the signatures and fields have errors too).
std::string duplicates(u32 n) {
    std::string s = signatures(n, 4, true);
    s += "fn s3(a: i64) -> i64 { return a; }\n";           // a fn twice
    s += "const s5: i64 = 1;\n";                            // a fn and a const
    s += "struct Q7 { a: i64; }\n";                         // a struct twice
    s += "enum Q9 : u8 { A; B; A; }\n";                      // a struct and an enum; a variant twice
    s += "var g: i64 = 0;\nlet g: i64 = 1;\n";              // a var and a let
    s += "tagged T { X Y X }\ntagged T { Z }\n";            // a tagged union twice; a variant twice
    s += "union U { a: i64; a: f64; }\nunion U { b: i64; }\n";  // a union twice; a field twice
    s += "struct P2 { x: i64; x: i64; }\n";                 // a field twice
    s += "fn P.m(self) -> i64 { return 1; }\nfn P.m(self) -> i64 { return 2; }\n";  // a method twice
    s += "fn P.op_add(self, o: P) -> P { return o; }\nfn P.op_add(self, o: i64) -> P { return self; }\n"
         "fn P.op_add(self, o: P) -> P { return o; }\n";  // an operator method twice for one operand
    s += "fn two(a: i64, b: i64, a: i64) -> i64 { return b; }\n";  // a parameter twice
    s += "attr mark;\nattr mark;\nattr tag(a: i64, a: i64);\n";  // an attribute twice; its parameter twice
    return s;
}

// The reports of a module with names declared twice, checked beside the
// tables: those of one thread, in its order, and none of the tables' (one
// thread stops before it builds them).
TEST(CheckPool, DuplicatesReportAsOneThread) {
    const std::vector<const char *> kinds = {
        "`s3` is already defined at",
        "`s5` is already defined at",
        "`Q7` is already defined at",
        "`Q9` is already defined at",
        "`g` is already defined at",
        "`T` is already defined at",
        "`U` is already defined at",
        "variant `A` is declared twice in enum `Q9`",
        "variant `X` is declared twice in tagged union `T`",
        "field `a` is declared twice in union `U`",
        "field `x` is declared twice in struct `P2`",
        "method `P.m` is already defined at",
        "operator method `P.op_add` for this right-hand type is already defined at",
        "parameter `a` is declared twice in fn `two`",
        "attribute `@mark` is already defined at",
        "parameter `a` is declared twice in attribute `tag`",
    };
    for (u32 n : {40u, 150u}) {
        std::string src = duplicates(n);
        PoolRun one = check_spans(src, 1, 256);
        EXPECT_FALSE(one.ok);
        for (const char *k : kinds) {
            u32 seen = 0;
            for (const std::string &d : one.diags) seen += d.find(k) != std::string::npos;
            EXPECT_EQ(seen, 1u) << n << ": " << k;
        }
        for (const std::string &d : one.diags) EXPECT_EQ(d.find("unknown type"), std::string::npos) << d;
        for (u32 threads : {2u, 4u, 8u})
            for (u32 span : {1u, 3u, 16u, 59u})
                for (bool pool : {false, true}) {
                    SCOPED_TRACE(std::to_string(n) + " fns, " + std::to_string(threads) + " threads, span " +
                                 std::to_string(span) + (pool ? ", inside a pool" : ""));
                    u64 asides = zirk_typecheck_decl_asides(), pooled = zirk_typecheck_decl_asides_pooled();
                    // Inside the caller's pool the check is a helper's side run
                    // and no thread starts for it (nor for the spans: they use
                    // the same helpers).
                    if (pool) {
                        codegen_pool_begin(threads);
                        codegen_pool_wait_started();  // the set's own starts come before the count
                    }
                    u64 starts = codegen_thread_starts();
                    PoolRun many = check_spans(src, threads, span);
                    u64 started = codegen_thread_starts() - starts;
                    if (pool) codegen_pool_end();
                    EXPECT_EQ(many.diags, one.diags);
                    EXPECT_EQ(many.ok, one.ok);
                    // n functions and n structs at least: two spans of up to n.
                    if (span <= n) {
                        EXPECT_GT(zirk_typecheck_decl_asides(), asides);
                        EXPECT_EQ(zirk_typecheck_decl_asides_pooled() > pooled, pool);
                    }
                    if (pool) {
                        EXPECT_EQ(started, 0u);
                    }
                }
    }
}

}  // namespace

namespace {

// n structs of `fields` fields and n functions of `params` parameters,
// each called once with arguments of the right types; every `every`-th
// call passes its arguments the wrong way round and reads a field as the
// wrong type (reports that read the parameter and field types the tables
// hold). With `every` 0: the declarations alone, their bodies returning 0.
std::string wide(u32 n, u32 fields, u32 params, u32 every) {
    std::string s;
    for (u32 i = 0; i < n; i++) {
        std::string id = std::to_string(i);
        s += "struct R" + id + " { s: []const u8;";
        for (u32 f = 0; f < fields; f++) s += " a" + std::to_string(f) + ": i64;";
        s += " }\nfn h" + id + "(r: R" + id;
        for (u32 p = 0; p < params; p++) s += ", x" + std::to_string(p) + ": i64";
        s += every ? ") -> i64 { return r.a0 + x0; }\n" : ") -> i64 { return 0; }\n";
    }
    for (u32 i = 0; i < n && every; i++) {
        std::string id = std::to_string(i);
        s += "fn c" + id + "() -> i64 {\n    let r = R" + id + " { s: \"t\"";
        for (u32 f = 0; f < fields; f++) s += ", a" + std::to_string(f) + ": 1";
        s += " };\n";
        bool bad = every && i % every == 1;
        std::string rest;  // the arguments after the first two
        for (u32 p = 1; p < params; p++) rest += ", " + std::to_string(p);
        if (bad) s += "    let u: i64 = r.s;\n    return h" + id + "(1, r" + rest + ");\n";
        else s += "    return h" + id + "(r, 0" + rest + ");\n";
        s += "}\n";
    }
    s += every ? "fn main() -> i64 { return c0(); }\n" : "fn main() -> i64 { return 0; }\n";
    return s;
}

u64 arena_used(const ZirkArena *a) {
    u64 n = 0;
    for (const ArenaBlock *b = a->head; b; b = b->next) n += b->used;
    return n;
}

// The bytes the check of src adds to the module's arena, checked by one
// thread's walk over the tables (no spans: a span's part of the module's
// arena is counted whole, used or not).
u64 check_growth(const std::string &src) {
    zirk_typecheck_set_signature_span(256, 1u << 20);
    ZirkArena *arena = zirk_arena_create(0);
    std::vector<std::string> diags;
    AstModule *m = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect_diag, &diags);
    u64 before = arena_used(arena);
    bool ok = m && zirk_typecheck(arena, m, collect_diag, &diags);
    u64 grown = arena_used(arena) - before;
    zirk_arena_destroy(arena);
    zirk_typecheck_set_signature_span(256, 0);
    EXPECT_TRUE(ok) << (diags.empty() ? "" : diags[0]);
    return ok ? grown : 0;
}

}  // namespace

// A module of many declarations keeps its tables in an arena of their own,
// given back as the check ends: the arrays of their records (field types
// and names, parameter types, names and defaults) are made there, in the
// spans and on one thread alike, and what the calls and field reads report
// from them is what one thread's walk reports.
TEST(CheckPool, TableArraysLiveWithTheTables) {
    std::string bad = wide(300, 2, 2, 7);
    PoolRun one = check_spans(bad, 1, 256);
    u32 wrong = 0, given = 0;
    for (u32 i = 0; i < 300; i++) wrong += i % 7 == 1;
    for (const std::string &d : one.diags) given += d.find(", given ") != std::string::npos;
    EXPECT_EQ(given, 3 * wrong) << (one.diags.empty() ? std::string() : one.diags[0]);
    EXPECT_FALSE(one.ok);
    expect_spans_alike(bad, one, "wrong arguments and field types");
    // Eight more fields and parameters a declaration add nothing of their
    // arrays (at least 36 bytes each) to the module's arena.
    u64 narrow = check_growth(wide(300, 1, 1, 0));
    u64 broad = check_growth(wide(300, 9, 9, 0));
    ASSERT_GT(narrow, 0u);
    EXPECT_LT(broad, narrow + 300ull * 16 * 8) << narrow;
}
