// `@emit` on one module: the compile-time log keeps values by template node
// and loop iterations as sibling frames; every refusal of a replay and every
// full member list ends with its own message at its place; a use of a name
// that a later block emits names that block; comptime match chooses its arm
// by the type; the work of replaying grows with what is emitted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comptime/comptime.h"
#include "comptime/ct_emit.h"
#include "front/arena.h"
#include "front/regions.h"

namespace {

// One diagnostic, copied into strings of its own, so it can still be read after the callback that
// delivered it has returned. `where` is "line:column" as text, such as "2:17", which lets a test
// compare a place with one string.
struct Seen {
    u32 severity;
    std::string where, message;
};

// Runs one source text through the parser and the compile-time pass inside the constructor; a test
// then reads `rc`, `diags`, `printed` and the tree. It owns the arena and destroys it, and its
// address is given to the callbacks, so it is used as a local and not copied.
struct Program {
    ZirkArena *arena = zirk_arena_create(1u << 20);
    AstModule *m = nullptr;
    // In the order reported: `diags[0]` is the first diagnostic, and the tests that list an error
    // with its notes expect the notes after it.
    std::vector<Seen> diags;
    // 0 when the compile-time pass accepts the module and -1 when it refuses it, as the tests
    // below expect; -2 is set here when there is no module to run.
    int rc = 0;
    std::string printed;
    std::string src;  // the tree's names point into it

    // The callback for both the parser and the compile-time pass, so their diagnostics land in one
    // list. `user` is the Program given along with it.
    static void diag(const Diagnostic *d, void *user) {
        Program *r = static_cast<Program *>(user);
        r->diags.push_back({d->severity, std::to_string(d->loc.line) + ":" + std::to_string(d->loc.col), d->message});
    }
    // The text comes with its length, so exactly `n` bytes are appended. Successive prints run
    // together with no separator, which is why the sources print their own spaces.
    static void out(void *user, const char *t, u32 n) { static_cast<Program *>(user)->printed.append(t, n); }

    // The text is copied into `src` before anything is parsed: callers pass temporaries, and the
    // names in the tree must stay readable for as long as the Program lives.
    explicit Program(const std::string &text) : src(text) {
        // The output hook takes no handle of a run, so it is set just before this run and cleared
        // right after it. Left in place, it would keep a pointer to a Program that may be gone
        // when something prints later.
        zirk_comptime_set_output(out, this);
        m = zirk_parse_source(arena, src.c_str(), src.size(), "t.zirk", diag, this);
        // A null module skips the run and gives -2, so a test that expects -1 does not take a
        // source that failed to parse for one that the compile-time pass refused.
        rc = m ? zirk_comptime_exec(arena, m, diag, this) : -2;
        zirk_comptime_set_output(nullptr, nullptr);
    }
    // Takes the whole tree with it: a pointer got from `m` or `fn()` must not be used once its
    // Program has gone out of scope.
    ~Program() { zirk_arena_destroy(arena); }

    std::string errors() const {
        std::string s;
        for (const Seen &d : diags) s += d.where + ": " + d.message + "\n";
        return s;
    }
    // Finds a function by walking the module's list, emitted functions included, and returns the
    // first match or null. The length is compared before the bytes, so "get_3" does not match
    // "get_30" and the name in the tree needs no terminator.
    const AstFn *fn(const char *name) const {
        // A null module is treated as an empty list, so the lookup then returns null.
        for (const AstFn *f = m ? m->fns : nullptr; f; f = f->next)
            if (f->name_len == strlen(name) && memcmp(f->name, name, f->name_len) == 0) return f;
        return nullptr;
    }
};

TEST(ComptimeLog, FramesKeepValuesAndIterations) {
    CtLog *log = ct_log_new();
    ASSERT_NE(log, nullptr);
    // Both start at 9 so that the zeros expected below can only come from the call writing them.
    u64 values = 9, unused = 9;
    EXPECT_EQ(ct_log_stats(log, &values, &unused), 0u);
    EXPECT_EQ(values, 0u);
    EXPECT_EQ(unused, 0u);
    int before, loop, inside;  // keys are node addresses
    // Zeroed once and then reused: just `i` changes between puts, and the checks below rely on the
    // log holding what the value was at each put.
    CtValue v = {};
    v.kind = 0;
    v.i = 1;
    ASSERT_TRUE(ct_log_put(log, &before, &v));
    v.i = 2;
    ASSERT_TRUE(ct_log_put(log, &before, &v));  // the second value replaces the first
    // The order of calls matters: the loop is opened in the current frame, each pass starts with
    // `ct_log_iter`, and `ct_log_loop_end` closes it.
    ASSERT_TRUE(ct_log_loop(log, &loop));
    for (int k = 0; k < 3; k++) {
        ASSERT_TRUE(ct_log_iter(log, &loop));
        // The same key gets 10, 11 and 12 in turn. Each pass has a frame of its own, so unlike the
        // second put of `before` these do not replace one another.
        v.i = 10 + k;
        ASSERT_TRUE(ct_log_put(log, &inside, &v));
    }
    ct_log_loop_end(log, &loop);
    // Ending the loop makes the root current again; otherwise values logged after the loop would
    // belong to its last pass.
    EXPECT_EQ(log->current, log->root);
    CtFrame **iters = nullptr;
    u32 n = 0;
    // Gives the frames of the loop's passes in the order they ran, with their count, so index k
    // below is pass k.
    ASSERT_TRUE(ct_frame_iters(log->root, &loop, &iters, &n));
    ASSERT_EQ(n, 3u);
    for (u32 k = 0; k < 3; k++) {
        EXPECT_EQ(iters[k]->parent, log->root);  // siblings under the frame that ran the loop
        CtValue *got = ct_frame_get(iters[k], &inside);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->i, 10 + static_cast<i64>(k));
        CtValue *outer = ct_frame_get(iters[k], &before);  // found through the ancestor
        ASSERT_NE(outer, nullptr);
        EXPECT_EQ(outer->i, 2);
        CtFrame **again = nullptr;
        u32 m = 0;
        // Asked from inside a pass, the loop is not in that frame itself but in its parent: the
        // search for a loop climbs through the ancestors as the search for a value does.
        ASSERT_TRUE(ct_frame_iters(iters[k], &loop, &again, &m));
        EXPECT_EQ(m, 3u);
    }
    // The search goes up and not down: a value logged in a pass cannot be seen from the frame
    // around the loop.
    EXPECT_EQ(ct_frame_get(log->root, &inside), nullptr);
    // Five puts were made but four values are counted, as the one that was replaced does not count
    // again.
    ct_log_stats(log, &values, &unused);
    EXPECT_EQ(values, 4u);  // one before the loop, one per iteration
    EXPECT_EQ(unused, 0u);
    ct_log_free(log);
}

// Each refusal and each full list: its text and where it is reported.
TEST(ComptimeEmit, RefusalsAndFullListsSayWhy) {
    // A local of 295 characters in a comptime loop, where each pass needs a fresh name for it. The
    // case that uses it compares only the start of the message, up to the first few letters of the
    // name.
    std::string long_local(295, 'q');
    // Four list loops of 256 passes of 64 arguments: one past what a call holds.
    std::string many_xs = "[0", many_loop = "comptime for (x in xs) { $x", many_args;
    // The list starts with 0 and gets 1 to 255, so it has 256 elements; the loop body starts with
    // one `$x` and gets 63 more, so a pass makes 64 arguments. Four such loops make 4 * 256 * 64 =
    // 65536, one more than the 65535 allowed.
    for (int i = 1; i < 256; i++) many_xs += ", " + std::to_string(i);
    for (int i = 1; i < 64; i++) many_loop += ", $x";
    many_xs += "]", many_loop += " }";
    many_args = many_loop + ", " + many_loop + ", " + many_loop + ", " + many_loop;
    std::string many_head = "@zirk { let xs = " + many_xs + "; @emit fn f() -> i64 { return ";
    std::string many_where = "2:" + std::to_string(many_head.size() + 1);  // at the call
    // `src` is the whole source but for `main`, `where` the place of the first diagnostic, and
    // `message` the start of its text. `src` and `where` are strings because some of them are
    // built at run time from the pieces above.
    struct {
        std::string src, where;
        const char *message;
    } cases[] = {
        {"@zirk { let v = 3; @emit $v fn f() {} }", "1:26",
         "the visibility of an emitted declaration is a compile-time bool (`@emit $visible fn ...`: pub when true), not 'v'"},
        {"component C { @zirk { let b = true; @emit $b event e(); } }", "1:37",
         "only a module-level declaration has a visibility: `@emit $visible` goes before a fn, struct, enum, const, var, ..."},
        {"@zirk { @emit @align(3) struct A { x: i64; } }", "1:16", "@align value must be a power of 2"},
        {"@zirk { @emit @align(32) struct A { x: i64; } }", "1:16", "@align value must be at most 16"},
        {"@zirk { @emit @align(0) struct A { x: i64; } }", "1:16", "@align value must be a power of 2"},
        {"@zirk { @emit @align(1, 2) struct A { x: i64; } }", "1:16", "@align requires a single integer argument"},
        {"struct S { a: i64; }\n@zirk { @emit struct S { b: i64; } }", "2:9", "`S` is already defined at t.zirk:1"},
        {"@zirk { @emit fn g() {} @emit fn g() {} }", "1:25", "`g` is already defined at t.zirk:1"},
        {"@zirk { @emit var x: i64 = 1; @emit let x: i64 = 2; }", "1:31", "`x` is already defined at t.zirk:1"},
        {"@zirk { @emit attr a(x: i64); @emit attr a(y: i64); }", "1:31", "attribute `a` is already defined at t.zirk:1"},
        {"struct P { x: i64; }\nfn P.get(self) -> i64 { return 1; }\n@zirk { @emit fn P.get(self) -> i64 { return 2; } }", "3:9",
         "method `P.get` is already defined at t.zirk:2"},
        {"@zirk { let names = [\"a\", \"b\", \"a\"]; @emit enum E { comptime for (n in names) { $n } } }", "1:38",
         "@emit enum E: variant `a` twice"},
        {"@zirk { let names = [\"a\", \"b c\"]; @emit enum E { comptime for (n in names) { $n } } }", "1:35",
         "@emit enum E: variant name `b c` is not an identifier"},
        {"@zirk { @emit tagged T { A; B; A; } }", "1:9", "@emit tagged T: variant `A` twice"},
        {"@zirk { @emit fn ${\"a b\"}() {} }", "1:9", "@emit fn: the name `a b` is not an identifier"},
        {"@zirk { @emit extern fn f(); }", "1:9",
         "extern fn 'f' has no library: an emitted extern binds to the `@emit @link(\"...\")` its @zirk block ran before it, or "
         "to a module-level @link written before the block"},
        {"struct S { a: i64; @zirk { @emit union U { x: i64; } } }", "1:28",
         "@emit union declares a module-level declaration: it runs in a module's @zirk block, not in struct `S`"},
        {"component C { @zirk { @emit type T = i64; } }", "1:23",
         "@emit type declares a module-level declaration: it runs in a module's @zirk block, not in component `C`"},
        {"fn f() { @zirk { @emit tagged T { A; } } }", "1:18",
         "@emit tagged declares a module-level declaration: it runs in a module's @zirk block, not in a function body"},
        {"struct S { a: i64; @zirk { @emit event e(); } }", "1:28",
         "@emit event declares a component member: it runs in a component's @zirk block, not in struct `S`"},
        {"@zirk { @emit slot s; }", "1:9", "@emit slot declares a component member: it runs in a component's @zirk block, not in module level"},
        {"struct S { a: i64; @zirk { @emit enum E { A } } }", "1:28",
         "@emit enum declares a module's enum: it runs in a module-level @zirk block"},
        {"struct S { a: i64; @zirk { @emit prop p: i64; } }", "1:28", "@emit prop outside of component @zirk block"},
        {"@zirk { @emit x: i64; }", "1:9", "@emit field outside of struct @zirk block"},
        {"@zirk { @emit @dispatch fn d(); }", "1:9", "@emit @dispatch outside of component @zirk block"},
        {"struct S { a: i64; @zirk { @emit a: i32; } }", "1:28", "field `a` is already declared in `S`"},
        {"component C { var v: i64 = 0; @zirk { @emit prop v: i64; } }", "1:39", "prop `v` is already declared in `C`"},
        {"component C { @dispatch fn d(); @zirk { @emit @dispatch fn d(); } }", "1:47", "duplicate dispatch 'd' in component 'C'"},
        {"@zirk { @emit thread T { } }", "1:9",
         "@emit thread runs in a thread's @zirk block: a generated thread is nested in the thread that asks for it"},
        {"@zirk { let n = -1; @emit const A: [$n]u8 = [1]; }", "1:37", "an array size spliced in emitted code must be a compile-time integer"},
        // Full lists: the member past the capacity is refused, never dropped.
        {"component C { @zirk { for (i in 0..33) { @emit prop p$i: i64; } } }", "1:42", "@emit prop: too many emitted props"},
        {"component C { @zirk { for (i in 0..33) { @emit var v$i: i64 = 0; } } }", "1:42", "@emit var: too many emitted vars"},
        {"component C { @zirk { for (i in 0..33) { @emit @dispatch fn d(); } } }", "1:42", "@emit @dispatch: too many emitted dispatches"},
        {"component C { @zirk { for (i in 0..17) { @emit slot s$i; } } }", "1:42", "too many slots (max 16)"},
        {"component C { @zirk { for (i in 0..17) { @emit event e$i(); } } }", "1:42", "too many events (max 16)"},
        {"component C { @zirk { for (i in 0..17) { @emit state s$i: bool = false; } } }", "1:42", "too many state fields (max 16)"},
        {"struct S { @zirk { for (i in 0..129) { @emit f$i: i64; } } }", "1:40", "@emit field: too many emitted fields"},
        {"fn f() { @zirk { for (i in 0..65) { @emit let v$i: i64 = 0; } } }", "1:37", "@emit: too many emitted statements (max 64)"},
        {"@zirk { var s: string = \"x\"; for (i in 0..8) { s = s + s; } @emit fn f$s() {} }", "1:61",
         "$ splice name exceeds 255 characters"},
        {"@zirk { let xs = [1, 2]; @emit fn f() -> i64 { comptime for (x in xs) { let " + long_local + " = $x; } return 0; } }",
         "1:73", "@emit local: the fresh name of `qqqq"},
        {"fn g() -> i64 { return 0; }\n" + many_head + "g(" + many_args + "); } }", many_where,
         "a list splice makes more than 65535 arguments of one call"},
    };
    for (const auto &c : cases) {
        // `main` is added after the source and on a new line, so it shifts none of the places the
        // cases expect.
        Program r(c.src + "\npub fn main() -> i32 { return 0; }\n");
        EXPECT_EQ(r.rc, -1) << c.src;
        // Stops the test here when nothing was reported, since indexing an empty vector below
        // would be undefined.
        ASSERT_FALSE(r.diags.empty()) << c.src;
        // Compares as many characters as the expected text has, so a case may give just the start
        // of a long message; a message shorter than expected still fails.
        EXPECT_EQ(r.diags[0].message.substr(0, strlen(c.message)), c.message) << c.src << "\n" << r.errors();
        // The place is as exact as the text. With `fn g` emitted twice on one line, the first
        // `@emit` is at column 9 and the second at 25, and 1:25 is expected: the repeated
        // declaration is blamed, not the first one. A bad visibility is reported at the `$v`
        // itself, at 1:26.
        EXPECT_EQ(r.diags[0].where, c.where) << c.src << "\n" << r.errors();
    }
}

// A 32nd member fits: the capacities are what they say.
TEST(ComptimeEmit, FullListsTakeTheirCapacity) {
    // A range leaves out its end, so `0..32` makes 32 props. Each count is one below the count
    // refused in the test before (33, 17, 129 and 65), so the two tests together pin each limit
    // from both sides. The last source also returns `v63`, the 64th local emitted.
    const char *srcs[] = {
        "component C { @zirk { for (i in 0..32) { @emit prop p$i: i64; } } }",
        "component C { @zirk { for (i in 0..16) { @emit slot s$i; } } }",
        "component C { @zirk { for (i in 0..32) { @emit var v$i: i64 = 0; } } }",
        "component C { @zirk { for (i in 0..16) { @emit event e$i(); } } }",
        "component C { @zirk { for (i in 0..16) { @emit state s$i: bool = false; } } }",
        "struct S { @zirk { for (i in 0..128) { @emit f$i: u8; } } }",
        "fn f() -> i64 { @zirk { for (i in 0..64) { @emit let v$i: i64 = 0; } } return v63; }",
    };
    for (const char *s : srcs) {
        Program r(std::string(s) + "\npub fn main() -> i32 { return 0; }\n");
        EXPECT_EQ(r.rc, 0) << s << "\n" << r.errors();
    }
    // The struct declares a field of its own besides the 128 emitted ones: the capacity counts
    // what is emitted, so the declared field takes none of it.
    Program r("struct S { a: u8; @zirk { for (i in 0..128) { @emit f$i: u8; } } }\npub fn main() -> i32 { return 0; }\n");
    ASSERT_EQ(r.rc, 0) << r.errors();
    EXPECT_EQ(r.m->structs->field_count, 129u);
    // One declared field and f0 to f127 make 129, so index 128 is the last one emitted. The count
    // is asserted first so that this index exists.
    EXPECT_EQ(std::string(r.m->structs->fields[128].name, r.m->structs->fields[128].name_len), "f127");
}

TEST(ComptimeEmit, SayLaterNamesTheBlockThatEmits) {
    // Three ways to reach a name too early: used directly and emitted under its plain name;
    // emitted through a generator that gets the name as an argument; and used inside a runtime
    // function that the block calls, where a further note points at the use itself.
    struct {
        const char *src;
        std::vector<std::string> said;  // error, then notes
    } cases[] = {
        {"@zirk { let v = get_width(); }\n@zirk { @emit fn get_width() -> i64 { return 3; } }\n",
         {"1:17: this @zirk code cannot run yet: it uses 'get_width', which a later @zirk block emits (the block at line 2)",
          "2:2: this @zirk block emits 'get_width'; it runs later"}},
        {"@zirk { let v: Widget = Widget { a: 1 }; }\n@zirk fn mk(n: []const u8) { @emit struct $n { a: i64; } }\n@zirk { mk(\"Widget\"); }\n",
         {"1:16: this @zirk code cannot run yet: it uses 'Widget', which a later @zirk block emits (the block at line 3)",
          "3:2: this @zirk block emits 'Widget' (through mk); it runs later"}},
        {"fn uses() -> i64 { return get_size(); }\n@zirk { let v = uses(); }\n@zirk fn getter(f: []const u8) { @emit fn get_${f}() -> i64 { return 3; } }\n@zirk { getter(\"size\"); }\n",
         {"2:17: 'uses' cannot run at compile time here: it uses 'get_size', which a later @zirk block emits (the block at line 4)",
          "1:27: 'get_size' is used here", "4:2: this @zirk block emits 'get_size' (through getter); it runs later"}},
    };
    for (const auto &c : cases) {
        Program r(std::string(c.src) + "pub fn main() -> i32 { return 0; }\n");
        EXPECT_EQ(r.rc, -1) << c.src;
        // The count must match exactly: an extra diagnostic is a failure too, and the loop below
        // can index both lists.
        ASSERT_EQ(r.diags.size(), c.said.size()) << c.src << "\n" << r.errors();
        for (size_t i = 0; i < c.said.size(); i++) EXPECT_EQ(r.diags[i].where + ": " + r.diags[i].message, c.said[i]) << c.src;
    }
    // A wildcard stands for one character at least; a block that ran, or
    // the one running, is never the later block; a name made only of a
    // splice explains nothing.
    const char *silent[] = {
        "@zirk { let v = get_(); }\n@zirk fn g(x: []const u8) { @emit fn get_$x() {} }\n@zirk { g(\"a\"); }\n",
        "@zirk { @emit fn get_w() -> i64 { return 1; } }\n@zirk { let v = get_h(); @emit fn get_h2() {} }\n",
        "@zirk { let v = anything(); }\n@zirk fn g(x: []const u8) { @emit fn $x() {} }\n@zirk { let n = \"q\"; g(n); }\n",
    };
    for (const char *s : silent) {
        Program r(std::string(s) + "pub fn main() -> i32 { return 0; }\n");
        // These programs are still refused, because the function they call does not exist; what
        // must be missing is the hint about a later block.
        EXPECT_EQ(r.rc, -1) << s;
        // Looks through every diagnostic, notes included, as the hint could otherwise slip in
        // after the first error.
        for (const Seen &d : r.diags) EXPECT_EQ(d.message.find("later @zirk block"), std::string::npos) << s << "\n" << r.errors();
    }
}

// Calls compile-time code cannot make: each refusal at the call, with the
// generator's call noted; a refused call the code never reaches stops
// nothing, and the calls that can run still run.
TEST(ComptimeEmit, RefusedCallsSayWhy) {
    const std::string inc = "fn inc(x: i64) -> i64 { return x + 1; }\n";
    // The first call sits in the block itself and has no note. The other three are inside `gen`,
    // so the error is followed by a note at the place where the block calls it.
    struct {
        std::string src;
        std::vector<std::string> said;  // error, then notes
    } cases[] = {
        {inc + "@zirk { let q = inc; let w = q(1); }\n",
         {"2:30: 'q' is a runtime function; @zirk code cannot call it (emit the call: `@emit fn ... { q(...); }`)"}},
        {inc + "@zirk fn gen(f: fn(i64) -> i64) {\n    let g = f;\n    let y = g(3);\n}\n@zirk { gen(inc); }\n",
         {"4:13: 'g' is a runtime function; @zirk code cannot call it (emit the call: `@emit fn ... { g(...); }`)",
          "6:9: in gen, called here"}},
        {inc + "@zirk fn gen(T: type, f: fn(T) -> T) {\n    let y = f(3);\n}\n@zirk { gen(i64, inc); }\n",
         {"3:13: 'f' cannot be called in @zirk code: its type names 'T', a type parameter, and a @zirk fn is compiled once, not "
          "for each 'T' (emit the call: `@emit fn ... { f(...); }`)",
          "5:9: in gen, called here"}},
        {inc + "@zirk fn other(n: i64, x: i64) { }\n@zirk fn gen(f: fn(i64) -> i64) {\n    other(1, x: f);\n}\n@zirk { gen(inc); }\n",
         {"4:5: parameter 'x' of 'other' is not a function parameter (declare it as `x: fn(...)`)", "6:9: in gen, called here"}},
    };
    for (const auto &c : cases) {
        Program r(c.src + "pub fn main() -> i32 { return 0; }\n");
        EXPECT_EQ(r.rc, -1) << c.src;
        // A second report of the same call, or a missing "called here" note, changes the count and
        // fails here.
        ASSERT_EQ(r.diags.size(), c.said.size()) << c.src << "\n" << r.errors();
        for (size_t i = 0; i < c.said.size(); i++) EXPECT_EQ(r.diags[i].where + ": " + r.diags[i].message, c.said[i]) << c.src;
    }
    // What a generator's function parameter is given: the argument named
    // in the message, at the argument.
    const std::string pre = "fn incc(x: *u8) -> i64 { return 1; }\nfn good(x: *const u8) -> *const u8 { return x; }\n"
                            "var fp: fn(*const u8) -> i64 = incc;\n@zirk fn zf(x: *const u8) -> i64 { return 1; }\n"
                            "@zirk fn gen(f: fn(*const u8) -> i64) { }\n@zirk fn gen2(f: fn(*u8) -> *u8) { }\n";
    struct {
        const char *block, *said;
    } args[] = {
        {"@zirk { gen(incc); }",
         "7:13: 'incc' does not match parameter 'f' of 'gen': expected fn(*const u8) -> i64, got fn(*u8) -> i64; the signatures "
         "differ only in const: parameter 1 is '*u8', the generator requires '*const u8'"},
        {"@zirk { gen2(f: good); }",
         "7:17: 'good' does not match parameter 'f' of 'gen2': expected fn(*u8) -> *u8, got fn(*const u8) -> *const u8; the "
         "signatures differ only in const: parameter 1 is '*const u8', the generator requires '*u8'"},
        {"@zirk { gen(fp); }", "7:13: 'fp' is a variable; parameter 'f' of 'gen' needs a named function, not a function pointer"},
        {"@zirk { gen(zf); }", "7:13: 'zf' is a @zirk fn; parameter 'f' of 'gen' needs a runtime function"},
        {"@zirk { gen(nope); }", "7:13: unknown function 'nope' passed to parameter 'f' of 'gen'"},
        {"@zirk { gen([1][0]); }", "7:13: parameter 'f' of 'gen' needs a named function (`f` or `module.f`), not an expression"},
    };
    for (const auto &c : args) {
        Program r(pre + c.block + "\npub fn main() -> i32 { return 0; }\n");
        EXPECT_EQ(r.rc, -1) << c.block;
        ASSERT_FALSE(r.diags.empty()) << c.block;
        // Here the whole message is compared, as the names and types it quotes are what is being
        // tested.
        EXPECT_EQ(r.diags[0].where + ": " + r.diags[0].message, c.said) << c.block << "\n" << r.errors();
    }
    // A function can be called through the generator's parameter (`f(2)` gives 3) and by its own
    // name (`inc(1)` gives 2). The call through the local `q` would be refused, but it stands
    // under `if (false)`; that the 5 of `q2` is printed shows the block went on past it.
    Program ok(inc +
               "@zirk fn gen(f: fn(i64) -> i64) { @print(\"p \", f(2)); }\n"
               "@zirk { gen(inc); @print(\" d \", inc(1)); let q = inc; if (false) { let w = q(1); } let q2 = 5; @print(\" \", q2); }\n"
               "pub fn main() -> i32 { return 0; }\n");
    EXPECT_EQ(ok.rc, 0) << ok.errors();
    EXPECT_EQ(ok.printed, "p 3 d 2 5");
}

// An emitted const computed by the generator divides as the program does:
// by zero it stops at the expression; the one overflowing division wraps,
// with no trap of the compiler itself.
TEST(ComptimeEmit, EmittedConstantsDivideAsTheProgram) {
    // Each row is a source and the place of the trap, which is the start of the division: the `5`
    // on its left. One divisor is a literal, the other a variable of the block, and `/` and `%`
    // must give the same message.
    const char *zero[][2] = {
        {"@zirk { @emit const E: i64 = 5 / 0; }", "1:30"},
        {"@zirk { let z = 0; @emit const D: i64 = 5 % z; }", "1:41"},
    };
    for (const auto &c : zero) {
        Program r(std::string(c[0]) + "\npub fn main() -> i32 { return 0; }\n");
        EXPECT_EQ(r.rc, -1) << c[0];
        ASSERT_FALSE(r.diags.empty()) << c[0];
        EXPECT_EQ(r.diags[0].where + ": " + r.diags[0].message, std::string(c[1]) + ": trap at compile time: division by zero")
            << r.errors();
    }
    // The lowest i64 is written as a subtraction because 9223372036854775808 is past the largest
    // i64. Divided by -1 the quotient would be that same number, so it wraps back to the lowest
    // value; the division instruction of some processors traps on this pair.
    Program r("@zirk { let a: i64 = -9223372036854775807 - 1; let m = -1; @emit const C: i64 = $a / $m; }\n"
              "@zirk { @print(C, \" \", C == -9223372036854775807 - 1); }\npub fn main() -> i32 { return 0; }\n");
    EXPECT_EQ(r.rc, 0) << r.errors();
    // The constant is read by a second block, so both its digits and its value in a comparison are
    // checked after it was emitted.
    EXPECT_EQ(r.printed, "-9223372036854775808 true");
}

TEST(ComptimeEmit, MatchChoosesTheArmOfTheType) {
    // Arms are tried in the order written, so the `u8` arm placed after `_` is never chosen. In
    // `name_of` the match is inside the emitted body, and the type's name becomes part of the
    // function's name.
    Program r(
        "struct S { a: i64; }\n"
        "@zirk fn pick(T: type) {\n"
        "    comptime match (T) { i32 => { @print(\"i32 \"); } _ => { @print(\"other \"); } u8 => { @print(\"never \"); } }\n"
        "    comptime match (T) { i32, i64 => { @print(\"int \"); } S => { @print(\"S \"); } _ => { @print(\"- \"); } }\n"
        "}\n"
        "@zirk fn name_of(T: type) {\n"
        "    @emit fn kind_${@typeof(T).name}() -> i64 {\n"
        "        comptime match (T) { i64 => { return 64; } S => { return 1; } _ => { return 0; } }\n"
        "    }\n"
        "}\n"
        "@zirk { pick(u8); pick(i64); pick(S); name_of(i64); name_of(S); name_of(bool); }\n"
        "pub fn main() -> i32 { return 0; }\n");
    ASSERT_EQ(r.rc, 0) << r.errors();
    // `pick(u8)` prints "other " and "- ", `pick(i64)` prints "other " and "int ", and `pick(S)`
    // prints "other " and "S ". An arm with several types is taken when one of them fits.
    EXPECT_EQ(r.printed, "other - other int other S ");
    const char *fns[] = {"kind_i64", "kind_S", "kind_bool"};
    const i64 want[] = {64, 1, 0};
    for (int i = 0; i < 3; i++) {
        const AstFn *f = r.fn(fns[i]);
        ASSERT_NE(f, nullptr) << fns[i];
        const AstStmt *s = f->body->stmts;  // the chosen arm's statements in place of the match
        ASSERT_NE(s, nullptr);
        ASSERT_EQ(s->kind, (u32)STMT_RETURN) << fns[i];
        ASSERT_EQ(s->expr->kind, (u32)EXPR_INT);
        EXPECT_EQ(s->expr->int_value, want[i]);
        // Nothing follows the return: neither the match itself nor the statements of the other
        // arms are left in the body.
        EXPECT_EQ(s->next, nullptr);
    }
    // With no arm for i64 and no `_`, the error is at the match in the generator and not at the
    // call; the call is given by the last note.
    Program none("@zirk fn g(T: type) { comptime match (T) { i32 => { } } }\n@zirk { g(i64); }\npub fn main() -> i32 { return 0; }\n");
    ASSERT_FALSE(none.diags.empty());
    EXPECT_EQ(none.diags[0].where + ": " + none.diags[0].message, "1:23: comptime match has no arm for type 'i64' (add `_ => { ... }`)");
    EXPECT_EQ(none.diags.back().where + ": " + none.diags.back().message, "2:9: in g, called here");
    // The `i64` arm comes first and fits, yet the unknown name in the arm after it is still
    // reported.
    Program unknown("@zirk fn g(T: type) { comptime match (T) { i64 => { } Nope => { } } }\n@zirk { g(i64); }\npub fn main() -> i32 { return 0; }\n");
    ASSERT_FALSE(unknown.diags.empty());
    EXPECT_EQ(unknown.diags[0].message, "comptime match arm names unknown type 'Nope'");
}

TEST(ComptimeEmit, SplicesAndFreshLocals) {
    // Spliced into a name, the number 3 gives `get_3` and the bool gives `is_true`. The loop in
    // `sum` and the condition in `pick` are settled while emitting, so the bodies read below are
    // already plain statements.
    Program r(
        "@zirk {\n"
        "    let xs = [4, 5, 6];\n"
        "    let n = 3; let b = true; let s = \"ab\";\n"
        "    @emit fn get_$n() -> i64 { return $n; }\n"
        "    @emit fn is_$b() -> bool { return $b; }\n"
        "    @emit fn sum() -> i64 { var a: i64 = 0; comptime for (x in xs) { let t = $x; a = a + t; } return a; }\n"
        "    @emit fn pick() -> i64 { comptime if (n > 5) { return 1; } else { return 2; } }\n"
        "    @emit fn text() -> string { return \"<$s{s}>\"; }\n"
        "    @emit fn keep(v: i64) -> i64 { return \"{v}\".len; }\n"
        "}\n"
        "pub fn main() -> i32 { return 0; }\n");
    ASSERT_EQ(r.rc, 0) << r.errors();
    EXPECT_NE(r.fn("get_3"), nullptr);
    EXPECT_NE(r.fn("is_true"), nullptr);
    // Each iteration's local has a name of its own, each use its own iteration's.
    const AstFn *sum = r.fn("sum");
    ASSERT_NE(sum, nullptr);
    std::vector<std::string> lets, uses;
    // The statements of all three passes stand directly in the body's list, so one walk finds each
    // `let t` and the right operand of each `a = a + t`, in pass order.
    for (const AstStmt *s = sum->body->stmts; s; s = s->next) {
        if (s->kind == STMT_LET) lets.push_back(std::string(s->var_name, s->var_name_len));
        if (s->kind == STMT_ASSIGN && s->value->kind == EXPR_BINARY)
            uses.push_back(std::string(s->value->rhs->name, s->value->rhs->name_len));
    }
    // One `let` for each element of `xs`; the accumulator is a `var` and is not counted among
    // them.
    ASSERT_EQ(lets.size(), 3u);
    // Equal lists mean that pass k adds the local of pass k. If the fresh names were mixed up
    // between passes, the sum would add the wrong element.
    EXPECT_EQ(lets, uses);
    EXPECT_NE(lets[0], lets[1]);
    // The written name stays at the front of the fresh one, so it can still be recognised.
    EXPECT_EQ(lets[0].substr(0, 5), "t__ct");
    const AstFn *pick = r.fn("pick");
    ASSERT_NE(pick, nullptr);
    // `n` is 3, so `n > 5` is false and the body starts with the statement of the else branch,
    // with no `if` around it.
    ASSERT_EQ(pick->body->stmts->kind, (u32)STMT_RETURN);
    EXPECT_EQ(pick->body->stmts->expr->int_value, 2);
    // `"<$s{s}>"` is not a splice ($ is followed by a name): it stays as written.
    const AstFn *keep = r.fn("keep");
    ASSERT_NE(keep, nullptr);
}

// A generator's function parameter spliced into a template (`$f(v)`) names
// the function passed, also when its type names a `type` parameter (the
// generator only emits the call, so it compiles once for every type).
TEST(ComptimeEmit, FunctionParametersSpliceAsTheNamesPassed) {
    Program r("fn triple(x: i64) -> i64 { return x * 3; }\nfn half(x: i32) -> i32 { return x / 2; }\n"
              "@zirk fn wrap(name: []const u8, f: fn(i64) -> i64) {\n"
              "    @emit fn $name(v: i64) -> i64 { return $f(v) + 1; }\n}\n"
              "@zirk fn wrapt(name: []const u8, T: type, f: fn(T) -> T) {\n"
              "    @emit fn $name(v: $T) -> $T { return $f(v) * 2; }\n}\n"
              "@zirk { wrap(\"t1\", triple); wrapt(\"h2\", i32, half); wrapt(name: \"h3\", f: triple, T: i64); }\n"
              "pub fn main() -> i32 { return (t1(4) * 10) as i32 + h2(9); }\n");
    ASSERT_EQ(r.rc, 0) << r.errors();
    // "h3" is made with labelled arguments in another order than the parameters, so the splice
    // must follow the parameter's name and not the argument's position.
    static const struct {
        const char *fn, *callee;
    } k_want[] = {{"t1", "triple"}, {"h2", "half"}, {"h3", "triple"}};
    for (const auto &w : k_want) {
        const AstFn *f = r.fn(w.fn);
        ASSERT_NE(f, nullptr) << w.fn;
        const AstStmt *ret = f->body->stmts;
        ASSERT_EQ(ret->kind, (u32)STMT_RETURN) << w.fn;
        ASSERT_EQ(ret->expr->kind, (u32)EXPR_BINARY) << w.fn;
        // Each template multiplies or adds to the result of the call, so the return holds a binary
        // expression with the call as its left operand.
        const AstExpr *call = ret->expr->lhs;
        ASSERT_EQ(call->kind, (u32)EXPR_CALL) << w.fn;
        EXPECT_EQ(std::string(call->callee->name, call->callee->name_len), w.callee) << w.fn;
    }
}

// Written plainly in a template, a generator's function parameter is the
// function passed, as a callee and as a value, also when its type names a
// `type` parameter; a template that declares the name itself (a parameter,
// a local) keeps its own.
TEST(ComptimeEmit, PlainFunctionParametersNameTheFunctionsPassed) {
    Program r("fn triple(x: i64) -> i64 { return x * 3; }\nfn half(x: i32) -> i32 { return x / 2; }\n"
              "@zirk fn wrap(name: []const u8, f: fn(i64) -> i64) {\n"
              "    @emit fn $name(v: i64) -> i64 { return f(v); }\n"
              "    @emit fn ${name}_v(v: i64) -> i64 { let g = f; return g(v); }\n"
              "    @emit fn ${name}_p(f: i64) -> i64 { return f; }\n"
              "    @emit fn ${name}_l(v: i64) -> i64 { let f = v; return f; }\n}\n"
              "@zirk fn wrapt(name: []const u8, T: type, f: fn(T) -> T) {\n"
              "    @emit fn $name(v: $T) -> $T { return f(v); }\n}\n"
              "@zirk { wrap(\"t1\", triple); wrapt(\"h2\", i32, half); }\n"
              "pub fn main() -> i32 { return t1_v(t1(1)) as i32 + h2(4) + t1_p(0) as i32 + t1_l(0) as i32; }\n");
    ASSERT_EQ(r.rc, 0) << r.errors();
    // Gives the name called when the body starts with `return name(...)`, and "?" for any other
    // shape, so a wrong tree shows as a failed comparison and not as a null dereference.
    auto callee = [&](const char *fn) -> std::string {
        const AstFn *f = r.fn(fn);
        if (!f || !f->body || !f->body->stmts || f->body->stmts->kind != STMT_RETURN) return "?";
        const AstExpr *c = f->body->stmts->expr;
        return c && c->kind == EXPR_CALL && c->callee->kind == EXPR_IDENT ? std::string(c->callee->name, c->callee->name_len) : "?";
    };
    EXPECT_EQ(callee("t1"), "triple");
    EXPECT_EQ(callee("h2"), "half");
    const AstFn *v = r.fn("t1_v");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->body->stmts->kind, (u32)STMT_LET);
    // In `t1_v` the parameter is used as a value: the local keeps the name `g`, and what it is set
    // to becomes `triple`.
    EXPECT_EQ(std::string(v->body->stmts->init->name, v->body->stmts->init->name_len), "triple");
    for (const char *own : {"t1_p", "t1_l"}) {
        const AstFn *f = r.fn(own);
        ASSERT_NE(f, nullptr) << own;
        // `t1_l` has its `let f` before the return, while in `t1_p` the return comes first, so the
        // walk skips to the return in either case.
        const AstStmt *ret = f->body->stmts;
        while (ret && ret->kind != STMT_RETURN) ret = ret->next;
        ASSERT_NE(ret, nullptr) << own;
        // Replacing the name here would return the function `triple` where the template means its
        // own i64 `f`.
        EXPECT_EQ(std::string(ret->expr->name, ret->expr->name_len), "f") << own;
    }
}

// A component constraint's block: emitted vars and props come before the
// declared ones, emitted dispatches after.
TEST(ComptimeEmit, ConstraintBlocksGetTheirMembers) {
    Program r(
        "type D = *component [\n    @dispatch fn draw(x: i32);\n    var hp: i64;\n    prop name: string;\n"
        "    @zirk { let k = \"mp\"; @emit var $k: i64 = 0; @emit prop tag: string; @emit @dispatch fn hide(); }\n];\n"
        "pub fn main() -> i32 { return 0; }\n");
    ASSERT_EQ(r.rc, 0) << r.errors();
    // The source has one alias, so the head of the list is `D`.
    const AstTypeRef *c = r.m->aliases->type;
    ASSERT_EQ(c->kind, (u32)TREF_COMPONENT);
    // Two means one declared and one emitted. The emitted name comes from the splice `$k`, so "mp"
    // at index 0 shows both that the splice was resolved and that the var was put before `hp`.
    ASSERT_EQ(c->var_count, 2u);
    EXPECT_EQ(std::string(c->comp->vars[0].name, c->comp->vars[0].name_len), "mp");
    EXPECT_EQ(std::string(c->comp->vars[1].name, c->comp->vars[1].name_len), "hp");
    ASSERT_EQ(c->comp->prop_count, 2u);
    EXPECT_EQ(std::string(c->comp->props[0].name, c->comp->props[0].name_len), "tag");
    ASSERT_EQ(c->dispatch_count, 2u);
    EXPECT_EQ(std::string(c->dispatches[1].name, c->dispatches[1].name_len), "hide");
}

// Code a block emits is there for the next block: the image is built again
// once for the block that uses it, not once per emitted declaration.
TEST(ComptimeEmit, LaterBlocksUseWhatEarlierOnesEmitted) {
    // The counter keeps a running total, so the test compares it before and after its own run.
    u64 before = zirk_comptime_image_builds();
    Program r(
        "@zirk { for (i in 0..50) { @emit fn get_$i() -> i64 { return $i; } } @emit struct Box { v: i64; } }\n"
        "@zirk { let b = Box { v: get_49() + get_1() }; @print(\"v \", b.v); @emit const W: i64 = b.v * 2; }\n"
        "@zirk { @print(\" w \", W); }\n"
        "pub fn main() -> i32 { return 0; }\n");
    ASSERT_EQ(r.rc, 0) << r.errors();
    // 49 + 1 is 50, and `W` is twice that. The second block uses functions and a struct from the
    // first, and the third reads a constant from the second.
    EXPECT_EQ(r.printed, "v 50 w 100");
    // Three blocks allow three builds at most. The first block alone emits 51 declarations, so
    // building after each one would go far past this.
    EXPECT_LE(zirk_comptime_image_builds() - before, 3u);
}

// Replaying a module that emits N declarations costs work in proportion to N.
TEST(ComptimeEmit, ReplayWorkIsLinear) {
    // Emits a function and a constant in each pass, 2 * n declarations in all, and returns by how
    // much the work counter grew.
    auto work_for = [](int n) {
        std::string src = "@zirk { for (i in 0.." + std::to_string(n) +
                          ") { @emit fn f$i() -> i64 { return $i; } @emit const C$i: i64 = $i; } }\n"
                          "pub fn main() -> i32 { return 0; }\n";
        // Read before the Program is made, because its constructor does the whole run.
        u64 before = zirk_comptime_emit_work();
        Program r(src);
        EXPECT_EQ(r.rc, 0) << r.errors();
        return zirk_comptime_emit_work() - before;
    };
    u64 small = work_for(200), big = work_for(400);
    // A counter that stayed at zero would pass the comparison below without measuring anything.
    ASSERT_GT(small, 0u);
    // Twice the declarations may cost twice the work plus a tenth of that: 1000 units for the
    // small run allow 2200 for the big one. Work that grew with the square would come to about
    // 4000.
    EXPECT_LE(big, small * 2 + small / 5) << small << " " << big;
}

}  // namespace
