/*
 * Parses short sources and checks the plain functions, structs and variables that thread
 * declarations, `@fan`, `@thread_local` and `@any_thread` are rewritten into. The parse itself
 * already runs the rewrite, so most tests look at the tree straight after `must`, find generated
 * parts by name and compare their dumped text. Tests about compile-time blocks or functions added
 * afterwards change the tree by hand and then call a late pass on the same arena. Bad sources go
 * through `errors`, which gives back what the `collect` callback stored in the fixture. The last
 * tests parse the library module to check that it offers the names and parameter counts the
 * generated calls use.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "front/arena.h"
#include "front/ast_print.h"
#include "front/parse.h"
#include "front/scanner.h"
#include "front/threads.h"
#include "capture.h"

namespace {

// Collects the reports of one test. A report adds one entry to both lists, the file being an empty
// string when the location has none.
struct Collected {
    std::vector<std::string> messages;
    std::vector<std::string> files;
};

// Diagnostic callback; `user` must point to a `Collected`, as the unchecked cast relies on it. The
// texts are copied into strings, so they can be read after the call returns.
void collect(const Diagnostic *d, void *user) {
    Collected *c = static_cast<Collected *>(user);
    c->messages.push_back(d->message);
    // A `std::string` can't be built from a null pointer, so a location without a file is stored
    // as an empty string.
    c->files.push_back(zirk_loc_file(d->loc) ? zirk_loc_file(d->loc) : "");
}

// Names in the tree are a pointer with a length, so the length decides where the text ends, not a
// terminator. A null pointer gives an empty string whatever `n` says.
std::string str(const char *s, u32 n) { return s ? std::string(s, n) : std::string(); }

class Threads : public ::testing::Test {
protected:
    // Lives from SetUp to TearDown and is handed to the scanner, the parser and the late passes
    // alike. Tree pointers taken in a test must therefore not outlive that test.
    ZirkArena *arena = nullptr;
    // Shared by all parses of one test, so messages pile up until something clears them.
    Collected diags;

    void SetUp() override { arena = zirk_arena_create(0); }
    void TearDown() override { zirk_arena_destroy(arena); }

    // Returns null when the text or its rewrite is refused. It doesn't clear `diags`; a caller
    // that wants the messages of this parse alone must do that first, as `errors` does.
    AstModule *parse(const char *src) {
        ZirkScanner *s = zirk_scanner_create(arena, src, strlen(src), "t.zirk");
        return zirk_parse(arena, s, collect, &diags);
    }

    // Parses text that must parse; fails the test otherwise.
    AstModule *must(const char *src) {
        AstModule *m = parse(src);
        // `ASSERT_NE` can't be used in a function that returns a value, so a failed parse is
        // recorded here and null is still returned. That is why the tests repeat the null check
        // with `ASSERT_NE` before they use the module.
        EXPECT_NE(m, nullptr) << (diags.messages.empty() ? "" : diags.messages[0]);
        return m;
    }

    // The messages of a text that must not parse.
    std::vector<std::string> errors(const char *src) {
        // Without this, the first message in a table-driven loop would still be that of an earlier
        // case.
        diags.messages.clear();
        EXPECT_EQ(parse(src), nullptr);
        // Returned by value, so the caller's list stays intact when the next call clears the
        // fixture's.
        return diags.messages;
    }
};

// Gives the names in list order. A comparison with a whole list therefore pins the order in which
// the rewrite appends its functions as well as their number.
std::vector<std::string> fn_names(const AstModule *m) {
    std::vector<std::string> v;
    for (const AstFn *f = m->fns; f; f = f->next) v.push_back(str(f->name, f->name_len));
    return v;
}

std::vector<std::string> struct_names(const AstModule *m) {
    std::vector<std::string> v;
    for (const AstStruct *s = m->structs; s; s = s->next) v.push_back(str(s->name, s->name_len));
    return v;
}

std::vector<std::string> var_names(const AstModule *m) {
    std::vector<std::string> v;
    for (const AstVar *x = m->vars; x; x = x->next) v.push_back(str(x->name, x->name_len));
    return v;
}

// Returns the first function of that name, which matters when a source declares two of them, and
// null when there is none.
const AstFn *find_fn(const AstModule *m, const char *name) {
    for (const AstFn *f = m->fns; f; f = f->next)
        if (str(f->name, f->name_len) == name) return f;
    return nullptr;
}

const AstStruct *find_struct(const AstModule *m, const char *name) {
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (str(s->name, s->name_len) == name) return s;
    return nullptr;
}

const AstVar *find_var(const AstModule *m, const char *name) {
    for (const AstVar *v = m->vars; v; v = v->next)
        if (str(v->name, v->name_len) == name) return v;
    return nullptr;
}

std::vector<std::string> fields(const AstStruct *s) {
    std::vector<std::string> v;
    // A null struct gives an empty list, so a missing struct shows up as a failed comparison and
    // not as a crash.
    for (u32 i = 0; s && i < s->field_count; i++) v.push_back(str(s->fields[i].name, s->fields[i].name_len));
    return v;
}

// The statements of the first `or { }` handler among the function's top-level statements.
std::string or_handler_text(const AstModule *m, const char *name) {
    // The two bracketed texts returned on failure match none of the searched statements, so the
    // caller's check fails and prints the cause.
    const AstFn *f = find_fn(m, name);
    if (!f || !f->body) return "<no fn>";
    for (const AstStmt *s = f->body->stmts; s; s = s->next) {
        // An assignment keeps its right-hand side in `value`, while expression and return
        // statements keep theirs in `expr`. Other kinds, such as `let`, give null and are passed
        // over, so a handler in a `let` isn't found.
        const AstExpr *e = s->kind == STMT_ASSIGN                             ? s->value
                           : s->kind == STMT_EXPR || s->kind == STMT_RETURN ? s->expr
                                                                              : nullptr;
        if (e && e->kind == EXPR_OR_BLOCK && e->block)
            return capture_stream([&](FILE *out) { zirk_ast_dump_stmt(e->block->stmts, out, 0); });
    }
    return "<no or block>";
}

std::string fn_text(const AstModule *m, const char *name) {
    const AstFn *f = find_fn(m, name);
    // The placeholder makes a positive `has` check fail with the missing name in its output. A
    // check that expects text to be absent would pass on it.
    if (!f) return std::string("<no fn ") + name + ">";
    return capture_stream([&](FILE *out) { zirk_ast_dump_fn(f, out, 0); });
}

bool has(const std::string &hay, const char *needle) { return hay.find(needle) != std::string::npos; }

using Names = std::vector<std::string>;

// ---------------------------------------------------------------------------
// Declarations, state and events
// ---------------------------------------------------------------------------

const char k_pump[] =
    "thread Pump {\n"
    "    var n: i64 = 0;\n"
    "    let k: i64 = 3;\n"
    "    event on_tick(v: i64);\n"
    "    fn step(x: i64) -> i64 {\n"
    "        n = n + x;\n"
    "        fire on_tick(n);\n"
    "        return helper(n);\n"
    "    }\n"
    "    fn helper(x: i64) -> i64 { return x + k; }\n"
    "}\n";

// Calls the passes by hand on a module that has nothing for them to do: they must report success,
// add no function and emit no message.
TEST_F(Threads, ModuleWithoutThreadFeaturesIsUntouched) {
    AstModule *m = must("struct P { x: i64; }\nfn f() -> i64 { return 1; }\nlet g: i64 = 2;\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(fn_names(m), Names{"f"});
    EXPECT_EQ(struct_names(m), Names{"P"});
    EXPECT_EQ(var_names(m), Names{"g"});
    EXPECT_TRUE(zirk_threads_desugar(arena, m, collect, &diags));
    EXPECT_TRUE(zirk_threads_desugar_late(arena, m, collect, &diags));
    EXPECT_TRUE(zirk_threads_walk_thread_locals_late(arena, m, collect, &diags));
    EXPECT_EQ(fn_names(m), Names{"f"});
    EXPECT_TRUE(diags.messages.empty());
}

TEST_F(Threads, ThreadWithStateAndEvent) {
    AstModule *m = must(k_pump);
    ASSERT_NE(m, nullptr);
    // The event and the pool become module variables, while `n` and `k` don't appear here because
    // they move into the state struct.
    EXPECT_EQ(var_names(m), (Names{"Pump__on_tick", "Pump____pool"}));
    // A struct is made for the state, one for the task of each function, and one for the argument
    // list of the event, named after its types and not after the thread.
    EXPECT_EQ(struct_names(m), (Names{"Pump__State", "Pump__step__Task", "Pump__helper__Task", "__thread_ev_i64"}));
    EXPECT_EQ(fn_names(m), (Names{"Pump__init__", "Pump__step", "Pump__helper", "Pump__st", "Pump__drop__",
                                  "Pump__step__run", "Pump__step__deliver", "Pump__step__drop", "Pump__step__async",
                                  "Pump__helper__run", "Pump__helper__deliver", "Pump__helper__drop",
                                  "Pump__helper__async", "__thread_fire_i64", "__thread_evdeliver_i64",
                                  "__thread_evdrop_i64"}));

    const AstVar *ev = find_var(m, "Pump__on_tick");
    ASSERT_NE(ev, nullptr);
    EXPECT_TRUE(ev->holds_event);
    EXPECT_FALSE(ev->is_mutable);
    EXPECT_EQ(ev->owner_thread, m->threads);
    ASSERT_NE(ev->type, nullptr);
    EXPECT_EQ(ev->type->kind, (u32)TREF_EVENT);
    ASSERT_NE(ev->init, nullptr);
    // The event variable starts out holding the event's number within its thread, so the first
    // event gets 0.
    EXPECT_EQ(ev->init->int_value, 0);
    const AstVar *pool = find_var(m, "Pump____pool");
    ASSERT_NE(pool, nullptr);
    EXPECT_TRUE(pool->is_mutable);
    EXPECT_EQ(pool->init, nullptr);

    // State keeps declaration order and takes `let` as well as `var`; the event is not part of it.
    EXPECT_EQ(fields(find_struct(m, "Pump__State")), (Names{"n", "k"}));
    EXPECT_EQ(fields(find_struct(m, "__thread_ev_i64")), (Names{"pad__", "a_0"}));
    EXPECT_TRUE(find_struct(m, "Pump__State")->is_generated);

    // State reads and writes go through the prologue's pointer; sibling
    // functions and events take their generated names.
    std::string step = fn_text(m, "Pump__step");
    // The prologue fetches the state pointer once at the top of the body, and the rewritten uses
    // of `n` below go through it. The parameter `x` is left as written.
    EXPECT_TRUE(has(step, "let __st: *Pump__State = Pump__st();")) << step;
    EXPECT_TRUE(has(step, "__st.n = (__st.n + x);")) << step;
    EXPECT_TRUE(has(step, "Pump__on_tick, __st.n")) << step;
    // A call between functions of the same thread becomes a direct call of the generated name, not
    // of the `__async` entry.
    EXPECT_TRUE(has(step, "return Pump__helper(__st.n);")) << step;
    const AstFn *moved = find_fn(m, "Pump__step");
    // The user's own function is moved and renamed but not marked as generated, unlike helpers
    // such as `Pump__st`.
    EXPECT_FALSE(moved->is_generated);
    EXPECT_EQ(moved->owner_thread, m->threads);
    EXPECT_TRUE(find_fn(m, "Pump__st")->is_generated);

    std::string init = fn_text(m, "Pump__init__");
    // The init function gets its block as an untyped pointer and casts it, where other functions
    // ask `Pump__st` for the state. The declared initial values become plain assignments through
    // that pointer.
    EXPECT_TRUE(has(init, "let __st: *Pump__State = p as *Pump__State;")) << init;
    EXPECT_TRUE(has(init, "__st.n = 0;")) << init;
    EXPECT_TRUE(has(init, "__st.k = 3;")) << init;
    EXPECT_TRUE(find_fn(m, "Pump__init__")->is_generated);

    std::string fire = fn_text(m, "__thread_fire_i64");
    EXPECT_TRUE(has(fire, "fn __thread_fire_i64(ev: event(i64), a_0: i64)")) << fire;
    // Besides the argument block, the fire function hands over one function to deliver it and one
    // to drop it; both are generated once per signature.
    EXPECT_TRUE(has(fire, "__threads.post_emit(raw, __threads.emit_self(ev as i64), b as *u8, "
                          "__thread_evdeliver_i64, __thread_evdrop_i64);"))
        << fire;

    // The thread record keeps its table of functions under the declared names.
    const AstThread *t = zirk_thread_top(m, "Pump", 4);
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(t->desugared);
    EXPECT_EQ(str(t->full_name, t->full_name_len), "Pump");
    // The table is indexed like the declarations: entry 0 is `step` and entry 1 is `helper`, each
    // pairing the declared name with the renamed function.
    ASSERT_EQ(t->fn_table_count, 2u);
    EXPECT_EQ(str(t->fn_names[1], t->fn_name_lens[1]), "helper");
    EXPECT_EQ(t->fn_table[1], find_fn(m, "Pump__helper"));
    // The lookup compares whole names: the three letters `Pum` must not match `Pump` as a prefix.
    // A null module gives null.
    EXPECT_EQ(zirk_thread_top(m, "Pum", 3), nullptr);
    EXPECT_EQ(zirk_thread_top(nullptr, "Pump", 4), nullptr);
}

TEST_F(Threads, EventSignaturesAreSharedAndMangled) {
    AstModule *m = must(
        "thread A { event on_a(x: i64, s: []const u8); event on_b(); fn f() { } }\n"
        "thread B { event on_c(y: i64, t: []const u8); fn g() { } }\n"
        "thread C { event on_d(p: *const Foo_x, q: ?[4]u8); fn h() { } }\n");
    ASSERT_NE(m, nullptr);
    Names fires;
    // `rfind` with position 0 can match at the very start alone, so this is a starts-with test. It
    // keeps the deliver and drop functions of a signature out of the list.
    for (const std::string &n : fn_names(m))
        if (n.rfind("__thread_fire_", 0) == 0) fires.push_back(n);
    // Letters and digits stay, and other characters become an underscore and two hex digits: `i64,
    // []const u8` turns into `i64_2C_20_5B_5Dconst_20u8`. The underscore itself is escaped too, so
    // `Foo_x` becomes `Foo_5Fx`. The events `on_a` and `on_c` have the same types under different
    // parameter names, so four events need three fire functions; an empty list is called `void`.
    EXPECT_EQ(fires, (Names{"__thread_fire_i64_2C_20_5B_5Dconst_20u8", "__thread_fire_void",
                            "__thread_fire__2Aconst_20Foo_5Fx_2C_20_3F_5B4_5Du8"}));
    std::string v = fn_text(m, "__thread_fire_void");
    EXPECT_TRUE(has(v, "fn __thread_fire_void(ev: event())")) << v;
    // Numbers run per thread: `on_b` is the second event of A and gets 1, while `on_c` is the
    // first of B and starts again at 0.
    EXPECT_EQ(find_var(m, "A__on_b")->init->int_value, 1);
    EXPECT_EQ(find_var(m, "B__on_c")->init->int_value, 0);
}

TEST_F(Threads, NestedThreads) {
    AstModule *m = must(
        "thread Pump {\n"
        "    var total: i64 = 0;\n"
        "    fn go(a: i64) -> i64 { return Worker.crunch(a) + total; }\n"
        "    @pool(2, 4)\n"
        "    thread Worker {\n"
        "        var seen: i64 = 0;\n"
        "        fn crunch(a: i64) -> i64 { seen = seen + 1; return twice(a); }\n"
        "        fn twice(a: i64) -> i64 { return a * 2; }\n"
        "    }\n"
        "}\n");
    ASSERT_NE(m, nullptr);
    // A nested thread has its own pool variable, with the names of both threads in front.
    EXPECT_EQ(var_names(m), (Names{"Pump____pool", "Pump__Worker____pool"}));
    EXPECT_NE(find_fn(m, "Pump__go__async"), nullptr);
    // A nested thread's functions get neither an async entry nor a task struct; the state struct
    // and its accessor are still made.
    EXPECT_EQ(find_fn(m, "Pump__Worker__crunch__async"), nullptr);
    EXPECT_EQ(find_struct(m, "Pump__Worker__crunch__Task"), nullptr);
    EXPECT_NE(find_struct(m, "Pump__Worker__State"), nullptr);
    // `Worker.crunch(a)` turns into a direct call of the generated function, while `total` in the
    // same expression goes through the outer thread's state pointer.
    EXPECT_TRUE(has(fn_text(m, "Pump__go"), "return (Pump__Worker__crunch(a) + __st.total);"));
    std::string crunch = fn_text(m, "Pump__Worker__crunch");
    EXPECT_TRUE(has(crunch, "let __st: *Pump__Worker__State = Pump__Worker__st();")) << crunch;
    EXPECT_TRUE(has(crunch, "return Pump__Worker__twice(a);")) << crunch;
    const AstThread *w = zirk_thread_nested(zirk_thread_top(m, "Pump", 4), "Worker", 6);
    ASSERT_NE(w, nullptr);
    EXPECT_EQ(str(w->full_name, w->full_name_len), "Pump__Worker");
    // The first thread of the module is `Pump`, so this checks the link from the nested thread
    // back to its parent.
    EXPECT_EQ(w->parent, m->threads);
    EXPECT_EQ(zirk_thread_nested(nullptr, "Worker", 6), nullptr);
}

TEST_F(Threads, ZirkBlocksWaitForTheLatePass) {
    // The `@zirk` block sits in `Inner`, yet it holds back the whole of `Late`, whose function `b`
    // has no generated name until the late pass. `Early` has no such block and is rewritten during
    // the parse.
    AstModule *m = must(
        "thread Early { event on_y(v: i64); fn a() { } }\n"
        "thread Late { var n: i64 = 1; event on_x(w: i64); fn b() -> i64 { return n; } thread Inner { @zirk { let q = 1; } "
        "fn c() { } } }\n");
    ASSERT_NE(m, nullptr);
    const AstThread *late = zirk_thread_top(m, "Late", 4);
    EXPECT_TRUE(zirk_thread_top(m, "Early", 5)->desugared);
    EXPECT_FALSE(late->desugared);
    EXPECT_EQ(find_fn(m, "Late__b"), nullptr);
    EXPECT_NE(find_fn(m, "Early__a__async"), nullptr);
    ASSERT_TRUE(zirk_threads_desugar_late(arena, m, collect, &diags));
    EXPECT_TRUE(late->desugared);
    EXPECT_TRUE(has(fn_text(m, "Late__b"), "return __st.n;"));
    EXPECT_NE(find_fn(m, "Late__Inner__c"), nullptr);
    EXPECT_NE(find_fn(m, "Late__b__async"), nullptr);
    // The late pass meets the signature again but the fire set exists.
    int fires = 0;
    // The comparison adds 0 or 1, which counts the fire functions for `i64`. `on_y` and `on_x`
    // share that signature, and the second must reuse what the first one left in the module.
    for (const std::string &n : fn_names(m)) fires += n == "__thread_fire_i64";
    EXPECT_EQ(fires, 1);
    // A second late pass finds nothing more to rewrite.
    size_t count = fn_names(m).size();
    ASSERT_TRUE(zirk_threads_desugar_late(arena, m, collect, &diags));
    EXPECT_EQ(fn_names(m).size(), count);

    // A nested thread that compile-time code adds to a rewritten thread is
    // rewritten by the next late pass.
    const char *added_src = "thread Added { @zirk { let z = 1; } fn d() -> i64 { return 2; } }";
    ZirkScanner *s = zirk_scanner_create(arena, added_src, strlen(added_src), "ct.zirk");
    AstModule *more = zirk_parse(arena, s, collect, &diags);
    ASSERT_NE(more, nullptr);
    ASSERT_NE(more->threads, nullptr);
    AstThread *added = more->threads;
    ASSERT_FALSE(added->desugared);
    AstThread *early = zirk_thread_top(m, "Early", 5);
    // Puts the new thread at the front of the nested list. The old head must be linked before
    // `nested` is overwritten, or the threads already there would be lost.
    added->next = early->nested;
    early->nested = added;
    ASSERT_TRUE(zirk_threads_desugar_late(arena, m, collect, &diags));
    // The full name follows from where the thread now hangs, not from the module it was parsed in.
    // `Early` itself was already rewritten, so the pass has to look into rewritten threads for new
    // nested ones.
    EXPECT_EQ(str(added->full_name, added->full_name_len), "Early__Added");
    EXPECT_NE(find_fn(m, "Early__Added__d"), nullptr);
    EXPECT_NE(find_var(m, "Early__Added____pool"), nullptr);
    EXPECT_EQ(find_fn(m, "Early__Added__d__async"), nullptr);
}

TEST_F(Threads, DeclarationErrors) {
    // Each source must fail to parse, and its first message must match word for word; later
    // messages are not compared.
    struct Case {
        const char *src;
        const char *message;
    } cases[] = {
        {"thread P { event on_done(x: i64); fn f() { } }",
         "'on_done' is the async call's callback for the result: name the event otherwise"},
        {"thread P { event on_error(); fn f() { } }",
         "'on_error' is the async call's callback for the result: name the event otherwise"},
        {"thread P { thread Q { event ping(); fn f() { } } }",
         "nested thread 'Q' declares an event: only a top-level thread does (its fns pass an event down as an "
         "event(...) parameter)"},
        {"thread P { event e(c: *component[]); fn f() { } }",
         "event 'e' has a parameter type an event cannot carry"},
        {"thread P { var c: *component[]; fn f() { } }",
         "state 'c' of thread 'P' has a type a thread's state can't hold"},
        {"thread P { thread Q { fn f(e: event(*component[])) { } } }",
         "event parameter 'e' has a parameter type an event cannot carry"},
        {"@profile(t0);\nthread P { fn f() { } }", "threads need t1 or t2: t0 code has no worker threads"},
        {"@profile(t0);\n@any_thread\nfn cb() { }", "@any_thread needs a thread runtime; t0 has none"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> e = errors(c.src);
        ASSERT_FALSE(e.empty()) << c.src;
        EXPECT_EQ(e[0], c.message) << c.src;
    }
}

// ---------------------------------------------------------------------------
// Function bodies
// ---------------------------------------------------------------------------

TEST_F(Threads, LocalsShadowAndClash) {
    // The locals `x`, `y`, `z` and `w` keep their names in loop, branch and function scope, while
    // `count` goes through the state pointer at any of these depths.
    AstModule *m = must(
        "thread P {\n"
        "    var count: i64 = 0;\n"
        "    fn f(v: []i64) -> i64 {\n"
        "        for (x in v) { let y = x; count = count + y; }\n"
        "        if (true) { let z = 1; count = z; }\n"
        "        let w = 2;\n"
        "        return count + w;\n"
        "    }\n"
        "}\n");
    ASSERT_NE(m, nullptr);
    std::string f = fn_text(m, "P__f");
    EXPECT_TRUE(has(f, "__st.count = (__st.count + y);")) << f;
    EXPECT_TRUE(has(f, "__st.count = z;")) << f;
    EXPECT_TRUE(has(f, "return (__st.count + w);")) << f;

    // A clash is reported for parameters, `let`, `var` and loop variables alike, against state,
    // events, functions and nested threads. In the last source `f` has no local at all: generated
    // code uses the name `p` itself, as in `p as *Pump__State`, so a state can't be called that.
    struct Case {
        const char *src;
        const char *message;
    } cases[] = {
        {"thread P { var count: i64 = 0; fn f(count: i64) { } }",
         "'count' is a state of thread 'P': a local of its fns can't take the name (rename the local)"},
        {"thread P { event tick(); fn f() { let tick = 1; } }",
         "'tick' is a event of thread 'P': a local of its fns can't take the name (rename the local)"},
        {"thread P { fn g() { } fn f() { for (g in 0..3) { } } }",
         "'g' is a fn of thread 'P': a local of its fns can't take the name (rename the local)"},
        {"thread P { fn f() { var Q = 1; } thread Q { fn h() { } } }",
         "'Q' is a nested thread of thread 'P': a local of its fns can't take the name (rename the local)"},
        {"thread P { let k: i64 = 1; fn f() { k = 2; } }",
         "'k' is a `let` of thread 'P': it can't be assigned (declare it `var`)"},
        {"thread P { var p: i64 = 1; fn f() { } }",
         "'p' is a state of thread 'P': a local of its fns can't take the name (rename the local)"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> e = errors(c.src);
        ASSERT_FALSE(e.empty()) << c.src;
        EXPECT_EQ(e[0], c.message) << c.src;
    }
}

TEST_F(Threads, OrHandlerDeclaresErr) {
    // The source declares no local `err`, but an `or` block brings one into scope under that name.
    // It would hide the state, so it counts as a clash like a written local.
    std::vector<std::string> e = errors(
        "thread P {\n"
        "    var err: i64 = 0;\n"
        "    fn g() -> i64 or i64 { return 1; }\n"
        "    fn f() -> i64 { let r = g() or { return 0; }; return r; }\n"
        "}\n");
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e[0], "'err' is a state of thread 'P': a local of its fns can't take the name (rename the local)");
}

TEST_F(Threads, LocalBeyondTheRecordedLimitIsNotALocal) {
    std::string src = "thread P {\n    var n: i64 = 0;\n    fn f() -> i64 {\n";
    // Declares `l0` to `l299`. The last one must come out of the rewrite unchanged, while `n`
    // after all those locals is still recognised as state.
    for (int i = 0; i < 300; i++) src += "        let l" + std::to_string(i) + " = 0;\n";
    src += "        return n + l299;\n    }\n}\n";
    AstModule *m = must(src.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(has(fn_text(m, "P__f"), "return (__st.n + l299);"));
}

// ---------------------------------------------------------------------------
// @fan
// ---------------------------------------------------------------------------

const char k_mill[] =
    "thread Mill {\n"
    "    fn run(items: []const u8, scale: f64) -> []f64 {\n"
    "        let r = items @fan(chunks(8)) |> worker.crunch(scale);\n"
    "        let r2 = items @fan(chunks(4)) |> worker.crunch(2.0);\n"
    "        return r;\n"
    "    }\n"
    "    @pool(2, 8)\n"
    "    thread worker {\n"
    "        fn crunch(piece: []const u8, scale: f64) -> f64 { return scale; }\n"
    "        fn checked(piece: []const u8) -> i64 or Err { return 1; }\n"
    "    }\n"
    "}\n";

TEST_F(Threads, FanPipelines) {
    AstModule *m = must(k_mill);
    ASSERT_NE(m, nullptr);
    // The piece is `a_0`, the further argument `scale` is `a_1`, and then come the result and a
    // flag. `failed` is there although `crunch` can't fail; a task struct has that flag just for a
    // fallible function.
    EXPECT_EQ(fields(find_struct(m, "Mill__worker__crunch__Fan")), (Names{"a_0", "a_1", "res", "failed"}));
    EXPECT_NE(find_fn(m, "Mill__worker__crunch__fanrun"), nullptr);
    EXPECT_NE(find_fn(m, "Mill__fan1"), nullptr);
    int fanruns = 0;
    for (const std::string &n : fn_names(m)) fanruns += n.find("__fanrun") != std::string::npos;
    // Two pipelines run `crunch` but share one runner, and `checked`, which no pipeline uses, gets
    // none. The `fan0` and `fan1` functions, in contrast, are made per pipeline.
    EXPECT_EQ(fanruns, 1);
    const AstFn *fan = find_fn(m, "Mill__fan0");
    ASSERT_NE(fan, nullptr);
    EXPECT_TRUE(fan->is_thread_safe);
    ASSERT_EQ(fan->param_count, 2u);
    std::string head = fn_text(m, "Mill__fan0");
    // The first parameter takes all pieces at once as a slice of slices, and `x_1` passes on the
    // argument after the piece. The result is a slice of what `crunch` returns.
    EXPECT_TRUE(has(head, "fn Mill__fan0(parts: [][]const u8, x_1: f64) -> []f64")) << head;
    // The last two numbers come from `@pool(2, 8)` on the nested thread, whose pool is used and
    // not that of `Mill`.
    EXPECT_TRUE(has(head, "__threads.fan(Mill__worker__crunch__fanrun, blocks, n, sz, (&Mill__worker____pool), 2, 8);"))
        << head;
    std::string run = fn_text(m, "Mill__run");
    // The piped value becomes the first argument of the splitter, so `items @fan(chunks(8))` reads
    // `chunks(items, 8)`. The check for `r2` stops before the literal, which leaves its printed
    // form open.
    EXPECT_TRUE(has(run, "let r = Mill__fan0(chunks(items, 8), scale);")) << run;
    EXPECT_TRUE(has(run, "let r2 = Mill__fan1(chunks(items, 4), ")) << run;
}

TEST_F(Threads, FanOfAFallibleFunction) {
    AstModule *m = must(
        "thread Mill {\n"
        "    fn run(items: []const u8) -> []i64 or Err { return items @fan(chunks(8)) |> worker.checked(); }\n"
        "    thread worker { fn checked(piece: []const u8) -> i64 or Err { return 1; } }\n"
        "}\n");
    ASSERT_NE(m, nullptr);
    // A fallible function adds `err_val` between the result and the flag, so that the fan function
    // can return the error of a piece as its own.
    EXPECT_EQ(fields(find_struct(m, "Mill__worker__checked__Fan")), (Names{"a_0", "res", "err_val", "failed"}));
    std::string fan = fn_text(m, "Mill__fan0");
    EXPECT_TRUE(has(fan, "-> []i64 or Err")) << fan;
    EXPECT_TRUE(has(fan, "let e: Err = fb.err_val;")) << fan;
    // The failure call stands inside the runner's `or` block, so the check looks at that handler
    // and not at the whole function.
    std::string piece = or_handler_text(m, "Mill__worker__checked__fanrun");
    EXPECT_TRUE(has(piece, "__threads.fan_failed();")) << piece;
}

TEST_F(Threads, FanErrors) {
    // Argument counts in the messages leave out the piece: for `g(p, k)` called as `w.g(1, 2)` the
    // text says 1 taken, 2 given. A function of another top-level thread, like `B.g`, is refused
    // because the pieces run on a nested thread's pool.
    struct Case {
        const char *src;
        const char *message;
    } cases[] = {
        {"thread A { fn f(v: []u8) -> []i64 { return v @fan(chunks(2)) |> B.g(); } }\n"
         "thread B { fn g(p: []u8) -> i64 { return 1; } }",
         "@fan runs its pieces on a nested thread's pool: the fn after `@fan(...) |>` is `<nested>.<fn>`, a fn of a "
         "thread nested in 'A', which has none (nest a `thread pieces { fn piece(...) }` in it)"},
        {"thread A { fn f(v: []u8) -> []i64 { return v @fan(chunks(2)) |> other.g(); } thread w { fn g(p: []u8) -> "
         "i64 { return 1; } } }",
         "@fan runs its pieces on a nested thread's pool: the fn after `@fan(...) |>` is `<nested>.<fn>`, a fn of a "
         "thread nested in 'A' (such as 'w')"},
        {"thread A { fn f(v: []u8) -> []i64 { return v @fan(chunks(2)) |> w.missing(); } thread w { fn g(p: []u8) "
         "-> i64 { return 1; } } }",
         "thread 'w' has no fn 'missing'"},
        {"thread A { fn f(v: []u8) -> []i64 { return v @fan(chunks(2)) |> w.g(1, 2); } thread w { fn g(p: []u8, "
         "k: i64) -> i64 { return 1; } } }",
         "'w.g' takes 1 argument after the piece, 2 given"},
        {"thread A { fn f(v: []u8) -> []i64 { return v @fan(chunks(2)) |> w.g(); } thread w { fn g(p: []u8, k: "
         "i64, j: i64) -> i64 { return 1; } } }",
         "'w.g' takes 2 arguments after the piece, 0 given"},
        {"thread A { fn f(v: []u8) -> []i64 { return v @fan(chunks(2)) |> w.g(k: 1); } thread w { fn g(p: []u8, "
         "k: i64) -> i64 { return 1; } } }",
         "the fn after `@fan(...) |>` takes its arguments after the piece in order, not by name"},
        {"thread A { fn f(v: []u8) -> []i64 { return v @fan(chunks(2)) |> w.g(); } thread w { fn g() -> i64 { "
         "return 1; } } }",
         "'w.g' takes no parameter: the fn after `@fan(...) |>` takes each piece as its first"},
        {"thread A { fn f(v: []u8) -> []i64 { return v @fan(chunks(2)) |> w.g(); } thread w { fn g(p: []u8) { } } }",
         "'w.g' returns nothing: @fan collects each piece's result into a slice, so the fn after `@fan(...) |>` "
         "returns a value"},
        {"thread A { fn f(v: []u8) -> []i64 { return v @fan(chunks(2)) |> w.g(); } thread w { fn g(p: "
         "*component[]) -> i64 { return 1; } } }",
         "parameter 'p' of 'w.g' has a type a fan piece cannot carry"},
        {"thread A { fn f(v: []u8) -> []i64 { return v @fan(chunks(2)) |> w.g(); } thread w { fn g(p: []u8) -> "
         "*component[] { return null; } } }",
         "'w.g' returns a type a fan cannot collect"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> e = errors(c.src);
        ASSERT_FALSE(e.empty()) << c.src;
        EXPECT_EQ(e[0], c.message) << c.src;
    }
}

// ---------------------------------------------------------------------------
// @thread_local and @any_thread
// ---------------------------------------------------------------------------

TEST_F(Threads, ThreadLocalVariables) {
    AstModule *m = must(
        "let before: i64 = 1;\n"
        "@thread_local var hits: i64 = 0;\n"
        "let after: i64 = 2;\n"
        "fn count() -> i64 { hits = hits + 1; return hits; }\n"
        "fn none(x: i64) -> i64 { return x; }\n"
        "component Counter { var shown: i64 = hits; view { Label { text: hits; } } }\n");
    ASSERT_NE(m, nullptr);
    // The variable itself is gone; two generated ones stand in its place between `before` and
    // `after`, so the order of the other declarations is kept.
    EXPECT_EQ(var_names(m), (Names{"before", "__tl__main", "__tl__ready", "after"}));
    EXPECT_EQ(fields(find_struct(m, "__tl__State")), (Names{"hits"}));
    std::string count = fn_text(m, "count");
    // A function that uses the variable gets one prologue line and reaches it through `__tls`. The
    // function `none` doesn't use it and must stay without that line.
    EXPECT_TRUE(has(count, "let __tls: *__tl__State = __tl__st();")) << count;
    EXPECT_TRUE(has(count, "__tls.hits = (__tls.hits + 1);")) << count;
    EXPECT_FALSE(has(fn_text(m, "none"), "__tls"));
    EXPECT_TRUE(has(fn_text(m, "__tl__init__"), "__st.hits = 0;"));
    EXPECT_TRUE(find_fn(m, "__tl__st")->is_thread_safe);
    for (const char *name : {"__tl__boot", "__tl__drop__"}) EXPECT_NE(find_fn(m, name), nullptr) << name;
    const AstComponent *k = m->components;
    ASSERT_NE(k, nullptr);
    // Initial values and view properties of a component are bare expressions with no body to hold
    // a prologue, so the accessor is called at the place of use.
    std::string shown = capture_stream([&](FILE *f) { zirk_ast_dump_expr(k->vars[0].init, f, 0); });
    EXPECT_EQ(shown, "__tl__st().hits");
    ASSERT_NE(k->view, nullptr);
    ASSERT_EQ(k->view->prop_count, 1u);
    EXPECT_EQ(capture_stream([&](FILE *f) { zirk_ast_dump_expr(k->view->props[0].value, f, 0); }), "__tl__st().hits");

    std::vector<std::string> e = errors("@thread_local var hits: i64 = 0;\nfn f() { let hits = 1; }\n");
    ASSERT_FALSE(e.empty());
    EXPECT_EQ(e[0], "'hits' is a @thread_local var of the module: a local can't take the name (rename the local)");
}

TEST_F(Threads, ThreadLocalLatePassTakesFunctionsAddedLater) {
    AstModule *m = must("@thread_local var hits: i64 = 0;\nfn a() -> i64 { return hits; }\n");
    ASSERT_NE(m, nullptr);
    // Stand in for a function compile-time code adds: read from another parse.
    ZirkArena *other = arena;
    // The length is given by hand and counts the bytes of the literal, here 38; change it together
    // with the text. Both parses use the same arena, so the nodes linked into `m` below live as
    // long as `m`.
    ZirkScanner *s = zirk_scanner_create(other, "fn added() -> i64 { return hits + 1; }", 38, "ct.zirk");
    AstModule *extra = zirk_parse(other, s, collect, &diags);
    ASSERT_NE(extra, nullptr);
    // Walks to the null link at the end of the list, so the new function is appended there and no
    // special case is needed for an empty list. The same pointer carries on from this spot when
    // the stub is added.
    AstFn **tail = &m->fns;
    while (*tail) tail = &(*tail)->next;
    *tail = extra->fns;
    size_t structs = struct_names(m).size();
    ASSERT_TRUE(zirk_threads_walk_thread_locals_late(arena, m, collect, &diags));
    EXPECT_TRUE(has(fn_text(m, "added"), "return (__tls.hits + 1);"));
    // The early pass's rewrites stay as they are and nothing is generated again.
    std::string a = fn_text(m, "a");
    // The first and the last occurrence are at the same place when there is one prologue. A second
    // one, added by running over `a` again, would make them differ.
    EXPECT_EQ(a.find("let __tls"), a.rfind("let __tls")) << a;
    EXPECT_EQ(struct_names(m).size(), structs);

    // Stubs of imported declarations are left alone.
    ZirkScanner *s2 = zirk_scanner_create(arena, "fn stub() -> i64 { return hits; }", 33, "ct.zirk");
    AstModule *more = zirk_parse(arena, s2, collect, &diags);
    ASSERT_NE(more, nullptr);
    // Source text parsed this way gives an ordinary function, so the flag is set by hand before
    // the late pass sees it. The body must keep the bare name `hits`.
    more->fns->is_stub = 1;
    while (*tail) tail = &(*tail)->next;
    *tail = more->fns;
    ASSERT_TRUE(zirk_threads_walk_thread_locals_late(arena, m, collect, &diags));
    EXPECT_TRUE(has(fn_text(m, "stub"), "return hits;"));
}

TEST_F(Threads, AnyThreadFunctions) {
    AstModule *m = must("@thread_local var hits: i64 = 0;\n@any_thread\nfn cb(x: i64) -> i64 { hits += x; return x; }\n");
    ASSERT_NE(m, nullptr);
    EXPECT_NE(find_fn(m, "__any_thread__boot"), nullptr);
    EXPECT_NE(find_var(m, "__any_thread__ready"), nullptr);
    const AstFn *cb = find_fn(m, "cb");
    ASSERT_NE(cb, nullptr);
    // The order of the first three statements is the point: a `let`, then a `defer`, and the
    // `__tls` pointer after both. The thread-local state is thus not fetched until the entry code
    // has run and its counterpart is registered.
    const AstStmt *s = cb->body->stmts;
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, (u32)STMT_LET);
    ASSERT_NE(s->next, nullptr);
    EXPECT_EQ(s->next->kind, (u32)STMT_DEFER);
    ASSERT_NE(s->next->next, nullptr);
    EXPECT_EQ(str(s->next->next->var_name, s->next->next->var_name_len), "__tls");
    EXPECT_TRUE(has(fn_text(m, "__any_thread__boot"), "return __threads.foreign_prepare();"));
}

// ---------------------------------------------------------------------------
// Asynchronous task entries
// ---------------------------------------------------------------------------

TEST_F(Threads, AsyncEntryOfAFunctionWithAnEvent) {
    AstModule *m = must(
        "@pool(3, 6)\nthread Pump { event on_tick(v: i64); fn step(k: i64) -> i64 { return k; } }\n");
    ASSERT_NE(m, nullptr);
    // A callback takes two fields: the plain one and an `__m` form whose first argument is a
    // `*u8`, which is given `owner__`. The event adds such a pair next to the one for `on_done`.
    EXPECT_EQ(fields(find_struct(m, "Pump__step__Task")),
              (Names{"a_0", "on_done", "on_done__m", "on_tick", "on_tick__m", "owner__", "res"}));
    std::string async = fn_text(m, "Pump__step__async");
    EXPECT_TRUE(has(async, "fn Pump__step__async(a_0: i64, on_done: fn(i64), on_done__m: fn(*u8, i64), on_tick: "
                           "fn(i64), on_tick__m: fn(*u8, i64), owner__: *u8) -> __threads.TaskHandle"))
        << async;
    // The three functions cover running, delivering and dropping the task, and 3 and 6 are the
    // numbers from `@pool(3, 6)`.
    EXPECT_TRUE(has(async, "return __threads.submit(Pump__step__run, Pump__step__deliver, Pump__step__drop, p as "
                           "*u8, owner__, (&Pump____pool), 3, 6);"))
        << async;
    const AstFn *entry = find_fn(m, "Pump__step__async");
    ASSERT_EQ(entry->param_count, 6u);
    // Parameter 0 is the function's own `k`; the five after it are callbacks and the owner. They
    // have defaults, so a caller may pass `k` alone.
    for (u32 i = 1; i < 6; i++) EXPECT_NE(entry->params[i].default_, nullptr) << i;
    EXPECT_FALSE(entry->is_pub);
    std::string run = fn_text(m, "Pump__step__run");
    // The first argument is the event's number in its thread, 0 for `on_tick`. The callback has to
    // be set before the function body can fire the event.
    EXPECT_TRUE(has(run, "__threads.set_emit(0, t.on_tick__m as i64, true);")) << run;
    EXPECT_TRUE(has(run, "t.res = Pump__step(t.a_0);")) << run;
}

TEST_F(Threads, AsyncResultShapes) {
    AstModule *m = must(
        "pub thread P {\n"
        "    fn fallible(k: i64) -> i64 or Err { return k; }\n"
        "    fn quiet() { }\n"
        "    fn slices(readonly r: []const u8, s: []u8, n: Named, k: i64) -> i64 { return k; }\n"
        "    fn quiet() -> i64 { return 1; }\n"
        "}\n");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(fields(find_struct(m, "P__fallible__Task")),
              (Names{"a_0", "on_done", "on_done__m", "on_error", "on_error__m", "owner__", "res", "err_val", "failed"}));
    std::string run = or_handler_text(m, "P__fallible__run");
    EXPECT_TRUE(has(run, "t.err_val = err;")) << run;
    EXPECT_TRUE(has(run, "t.failed = true;")) << run;
    std::string deliver = fn_text(m, "P__fallible__deliver");
    // The error call must come before the normal one in the text. If it were missing, `find` would
    // give `npos`, which is less than nothing, and the check would fail as well.
    EXPECT_LT(deliver.find("t.on_error__m(t.owner__, t.err_val)"), deliver.find("t.on_done__m")) << deliver;

    // With no return value there is no `res`, and the callback gets just the owner. The source
    // declares `quiet` twice; this shape shows that the first, which returns nothing, was the one
    // used.
    EXPECT_EQ(fields(find_struct(m, "P__quiet__Task")), (Names{"on_done", "on_done__m", "owner__"}));
    EXPECT_TRUE(has(fn_text(m, "P__quiet__deliver"), "t.on_done__m(t.owner__);"));
    // Only the first of two functions of one name gets the task machinery.
    int quiet_tasks = 0;
    for (const std::string &n : struct_names(m)) quiet_tasks += n == "P__quiet__Task";
    EXPECT_EQ(quiet_tasks, 1);

    EXPECT_EQ(fields(find_struct(m, "P__slices__Task")),
              (Names{"a_0", "a_1", "a_2", "a_3", "on_done", "on_done__m", "owner__", "thawed__", "res"}));
    std::string async = fn_text(m, "P__slices__async");
    const AstFn *entry = find_fn(m, "P__slices__async");
    EXPECT_TRUE(entry->is_pub);
    EXPECT_TRUE(entry->params[0].is_readonly);
    // `pub` on the thread reaches the async entry alone; the run function and the task struct stay
    // private to the module.
    EXPECT_FALSE(find_fn(m, "P__slices__run")->is_pub);
    EXPECT_FALSE(find_struct(m, "P__slices__Task")->is_pub);
    // Both slices and the parameter of the type `Named`, which this source doesn't declare, get a
    // local `__c` variable to be copied. The plain integer `a_3` needs none.
    EXPECT_TRUE(has(async, "var a_0__c: []const u8 = a_0;")) << async;
    EXPECT_TRUE(has(async, "var a_2__c: Named = a_2;")) << async;
    EXPECT_FALSE(has(async, "a_3__c")) << async;
    const AstFn *slices_async = find_fn(m, "P__slices__async");
    // The builtin calls: freeze the readonly one under its name, copy the others.
    std::vector<std::string> modes;
    for (const AstStmt *s = slices_async->body->stmts; s; s = s->next) {
        // Skips the declarations and the submit around them and keeps the expression statements
        // that hold a builtin call.
        if (s->kind != STMT_EXPR || !s->expr || s->expr->kind != EXPR_BUILTIN) continue;
        const AstExpr *b = s->expr;
        EXPECT_EQ(str(b->name, b->name_len), "__task_slices");
        // Must hold before the next line reads arguments 1 and 2, so it stops the test and doesn't
        // just record a failure.
        ASSERT_EQ(b->arg_count, 3u);
        modes.push_back(std::to_string(b->args[1]->int_value) + ":" + str(b->args[2]->bytes, b->args[2]->len));
    }
    // Three calls for four parameters: `r` is frozen and passes its name for messages, while `s`
    // and `n` are copied with mode 0 and an empty name.
    EXPECT_EQ(modes, (Names{"2:r", "0:", "0:"}));
    std::string drop = fn_text(m, "P__slices__drop");
    // The drop function has to thaw a slice itself when the run never got that far. The flag set
    // in the run function keeps this from happening twice.
    EXPECT_TRUE(has(drop, "if (!t.thawed__)")) << drop;
    std::string srun = fn_text(m, "P__slices__run");
    EXPECT_TRUE(has(srun, "t.thawed__ = true;")) << srun;
}

TEST_F(Threads, AsyncErrors) {
    // These limits apply to functions of top-level threads, which are called asynchronously:
    // arguments are copied into a task and the result is delivered from it.
    struct Case {
        const char *src;
        const char *message;
    } cases[] = {
        {"thread P { fn f(e: event(i64)) { } }",
         "thread fn 'P.f' takes an event: only a nested thread's fn does (a top-level thread fires its own events, "
         "`event on_x(...);`)"},
        {"thread P { fn f(c: *component[]) { } }",
         "parameter 'c' of thread fn 'P.f' has a type an async call cannot copy"},
        {"thread P { fn f() -> *component[] { return null; } }",
         "thread fn 'P.f' returns a type an async call cannot deliver"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> e = errors(c.src);
        ASSERT_FALSE(e.empty()) << c.src;
        EXPECT_EQ(e[0], c.message) << c.src;
    }
    // The pass goes on after such an error, so the next function's is reported too.
    std::vector<std::string> e = errors("thread P { fn f(c: *component[]) { } fn g() -> *component[] { return null; } }");
    ASSERT_EQ(e.size(), 2u);
    EXPECT_EQ(e[1], "thread fn 'P.g' returns a type an async call cannot deliver");
}

// ---------------------------------------------------------------------------
// Generated text that cannot be used
// ---------------------------------------------------------------------------

TEST_F(Threads, GeneratedTextThatDoesNotParse) {
    // The `@zirk` block delays the rewrite, which leaves time to damage the tree before any text
    // is generated from it.
    AstModule *m = must("thread P { var x: Foo; @zirk { let q = 1; } fn f() { } }\n");
    ASSERT_NE(m, nullptr);
    AstThread *t = m->threads;
    ASSERT_EQ(t->state_count, 1u);
    // A name can't start with a digit, so the type text copied into the state struct no longer
    // parses. The length must match the new text, 4 for `1bad`.
    t->state[0].type->name = "1bad";
    t->state[0].type->name_len = 4;
    diags.messages.clear();
    EXPECT_FALSE(zirk_threads_desugar_late(arena, m, collect, &diags));
    ASSERT_GE(diags.messages.size(), 2u);
    // Errors in generated text are reported under `<threads>`, and a closing message under the
    // user's own file says that the rewrite failed. At least two messages are therefore expected.
    EXPECT_EQ(diags.files[0], "<threads>");
    EXPECT_EQ(diags.messages.back(), "internal error: the generated thread entries do not parse");
    EXPECT_EQ(diags.files.back(), "t.zirk");
}

TEST_F(Threads, GeneratedPieceTooLong) {
    // A type name of 1100 letters is valid source, so the error arises when text is generated from
    // it. Exactly one message is expected, with no parse errors following from a cut-off piece.
    std::string type(1100, 'T');
    std::string src = "thread P { var x: " + type + "; fn f() { } }\n";
    std::vector<std::string> e = errors(src.c_str());
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0], "out of memory generating thread entries");
}

// ---------------------------------------------------------------------------
// The library module the generated code calls
// ---------------------------------------------------------------------------

TEST_F(Threads, LibraryModuleParsesAndOffersWhatTheRewriteCalls) {
    std::string path = std::string(ZIRK_TEST_DATA) + "/../stdlib/threads.zirk";
    FILE *f = fopen(path.c_str(), "rb");
    ASSERT_NE(f, nullptr) << path;
    std::string src;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) src.append(buf, n);
    fclose(f);
    AstModule *m = must(src.c_str());
    ASSERT_NE(m, nullptr);
    ASSERT_NE(find_struct(m, "TaskHandle"), nullptr);
    EXPECT_TRUE(find_struct(m, "TaskHandle")->is_pub);
    // Generated code names these functions as `__threads.<name>` from another module, so they must
    // exist and also be `pub`. Renaming one in the library means changing the text the rewrite
    // generates.
    for (const char *name : {"submit", "alloc_block", "free_block", "set_emit", "emit_slot", "emit_self", "post_emit",
                             "thread_state", "in_task", "foreign_prepare", "task_copy", "task_free", "task_freeze",
                             "task_thaw", "fan", "fan_buffer", "fan_failed", "foreign_enter", "foreign_leave",
                             "cancel", "check_cancel"}) {
        const AstFn *fn = find_fn(m, name);
        ASSERT_NE(fn, nullptr) << name;
        EXPECT_TRUE(fn->is_pub) << name;
    }
    // The counts match the argument lists in the generated calls: `submit` gets three functions,
    // the task, the owner, the pool and two pool numbers, which makes 8. `fan` likewise gets 7 and
    // `post_emit` 5.
    EXPECT_EQ(find_fn(m, "submit")->param_count, 8u);
    EXPECT_EQ(find_fn(m, "fan")->param_count, 7u);
    EXPECT_EQ(find_fn(m, "post_emit")->param_count, 5u);
}

// The module reaches the runtime only through exports zirkrt100 offers: each
// extern's symbol is declared in the library's header, and `cancel(h)` has the
// `cancel_task` it is rewritten to.
TEST_F(Threads, LibraryModuleCallsOnlyRuntimeExports) {
    // A file that can't be opened gives an empty string. For the header this is caught right
    // below, and for the library by the count of externs at the end.
    auto slurp = [](const std::string &path) {
        std::string text;
        FILE *f = fopen(path.c_str(), "rb");
        if (!f) return text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
        fclose(f);
        return text;
    };
    std::string src = slurp(std::string(ZIRK_TEST_DATA) + "/../stdlib/threads.zirk");
    std::string header = slurp(std::string(ZIRK_TEST_DATA) + "/../runtime/rt/win64/zirkrt.h");
    ASSERT_FALSE(header.empty());
    AstModule *m = must(src.c_str());
    ASSERT_NE(m, nullptr);
    int externs = 0;
    for (const AstFn *f = m->fns; f; f = f->next) {
        if (!f->is_extern) continue;
        externs++;
        // Stops the test on a missing symbol name, because the string on the next line can't be
        // built from a null pointer.
        ASSERT_NE(f->c_name, nullptr);
        std::string sym(f->c_name, f->c_name_len);
        EXPECT_EQ(sym.rfind("__zirkrt_", 0), 0u) << sym;
        // The opening bracket ends the name, so a longer symbol that starts the same way doesn't
        // match.
        size_t at = header.find(sym + "(");
        // The character before must be a space or the star of a pointer return type, otherwise the
        // match could be the tail of a longer name. `at > 0` comes first so that `at - 1` can't
        // wrap around.
        bool declared = at != std::string::npos && at > 0 && (header[at - 1] == ' ' || header[at - 1] == '*');
        EXPECT_TRUE(declared) << sym << " is no export of zirkrt100";
    }
    // Without any extern the loop would check nothing and the test would pass on an empty module.
    EXPECT_GT(externs, 0);
    ASSERT_NE(find_fn(m, "cancel_task"), nullptr);
    EXPECT_TRUE(find_fn(m, "cancel_task")->is_pub);
}

}  // namespace
