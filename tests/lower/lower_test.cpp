// Lowering: value kinds and layouts of type nodes, the layout cursor, and
// programs lowered from source and run in the machine where the shape of
// the code matters (many locals, loops, defers, temporaries), and the
// internal errors that must never become silent code.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "capture.h"
#include "check/check.h"
#include "codegen/pool.h"
#include "front/regions.h"
#include "lower/lower_ctx.h"
#include "tac/tac_text.h"
#include "lower_fixture.h"
#include "vm/vm.h"

namespace {

struct Lowered {
    ZirkArena *arena = nullptr;
    AstModule *ast = nullptr;
    TacModule *m = nullptr;
    std::vector<std::string> errors;
    std::string text;
    explicit Lowered(const std::string &src, bool lower = true) : text(src) {
        arena = zirk_arena_create(1 << 20);
        ast = zirk_parse_source(arena, text.data(), text.size(), "t.zirk", collect, this);
        if (!ast || !zirk_typecheck(arena, ast, collect, this) || !errors.empty()) {
            ast = nullptr;
            return;
        }
        if (lower) m = zirk_lower(arena, ast, collect, this);
    }
    ~Lowered() { zirk_arena_destroy(arena); }
    static void collect(const Diagnostic *d, void *user) {
        if (d->severity == 2) static_cast<Lowered *>(user)->errors.push_back(d->message);
    }
    std::string all_errors() const {
        std::string s;
        for (const std::string &e : errors) s += e + "\n";
        return s;
    }
};

// A context with the type tables of a checked module filled and laid out.
struct Tables {
    Lowered l;
    LowerContext c;
    explicit Tables(const std::string &src) : l(src, false) { fill_type_tables(&c, l.arena, l.ast); }
    // The type of the first field of struct `name`.
    AstTypeRef *field_type(const char *name) {
        i32 s = lwr_find_struct(&c, name, static_cast<u32>(strlen(name)));
        return s >= 0 ? c.structs[s].fields[0].type : nullptr;
    }
};

}  // namespace

TEST(LowerValueKinds, ArraysOptionalsAndUnknownNames) {
    Tables t(
        "@profile(t1);\n"
        "struct A { v: [3][4]i32; }\nstruct Z { v: [0]i32; }\nstruct O { v: ?[2]string; }\n"
        "struct P { v: ?*i32; }\nstruct OI { v: ?i32; }\nstruct OS { v: ?string; }\nstruct T12 { a: i32; b: i32; c: i32; }\n"
        "struct OT { v: ?T12; }\n");
    ASSERT_TRUE(t.l.ast) << t.l.all_errors();
    ValueKind a = lwr_vkind_of_type(&t.c, t.field_type("A"));
    EXPECT_EQ(a.kind, RK_ARRAY);
    EXPECT_EQ(a.elem_kind, RK_I32);
    EXPECT_EQ(a.elem_count, 12);
    EXPECT_EQ(lwr_vkind_size(&t.c, a), 48u);
    ValueKind z = lwr_vkind_of_type(&t.c, t.field_type("Z"));
    EXPECT_EQ(z.elem_count, 0);
    EXPECT_EQ(lwr_vkind_size(&t.c, z), 8u);
    ValueKind o = lwr_vkind_of_type(&t.c, t.field_type("O"));
    EXPECT_EQ(o.kind, RK_OPTIONAL);
    EXPECT_EQ(o.payload_kind, RK_ARRAY);
    EXPECT_EQ(o.payload_elem_kind, RK_STRING);
    EXPECT_EQ(o.payload_elem_count, 2);
    EXPECT_EQ(lwr_vkind_size(&t.c, o), 56u);
    EXPECT_TRUE(lwr_vkind_managed(&t.c, o));
    // ??i32 (which the checker refuses) carries no payload kind.
    AstTypeRef inner, outer;
    memset(&inner, 0, sizeof inner);
    inner.kind = TREF_OPTIONAL;
    inner.elem = lwr_prim_ref(&t.c, TOK_I32);
    outer = inner;
    outer.elem = &inner;
    ValueKind oo = lwr_vkind_of_type(&t.c, &outer);
    EXPECT_EQ(oo.payload_kind, 0u);
    EXPECT_EQ(lwr_vkind_size(&t.c, oo), 16u);
    EXPECT_EQ(lwr_resolve_rtype(&t.c, t.field_type("P")), RK_PTR);
    EXPECT_EQ(lwr_vkind_size(&t.c, lwr_vkind_of_type(&t.c, t.field_type("OI"))), 16u);
    EXPECT_EQ(lwr_vkind_size(&t.c, lwr_vkind_of_type(&t.c, t.field_type("OS"))), 32u);
    EXPECT_EQ(lwr_vkind_size(&t.c, lwr_vkind_of_type(&t.c, t.field_type("OT"))), 24u);
    // A name in no table: 8 bytes, neither wide nor managed.
    AstTypeRef unknown;
    memset(&unknown, 0, sizeof unknown);
    unknown.kind = TREF_NAMED;
    unknown.name = "Nowhere";
    unknown.name_len = 7;
    ValueKind u = lwr_vkind_of_type(&t.c, &unknown);
    EXPECT_EQ(u.kind, RK_STRUCT);
    EXPECT_EQ(u.struct_index, -1);
    EXPECT_FALSE(lwr_vkind_is_wide(u));
    EXPECT_FALSE(lwr_vkind_managed(&t.c, u));
    EXPECT_EQ(lwr_vkind_size(&t.c, u), 8u);
}

TEST(LowerValueKinds, WantsAndTaggedFields) {
    Tables t("@profile(t1);\ntagged U { I { v: i64; } S { s: string; b: bool; } }\n"
             "fn f(a: i8, b: u64, c: *u8, d: []i32, e: f32, g: U) { }\n");
    ASSERT_TRUE(t.l.ast) << t.l.all_errors();
    AstFn *f = t.l.ast->fns;
    const u32 want[] = {RK_I8, 0, RK_PTR, RK_SLICE, RK_F32, 0};
    for (u32 i = 0; i < 6; i++) EXPECT_EQ(lwr_param_want(&t.c, f, i), want[i]) << i;
    EXPECT_EQ(lwr_param_want(&t.c, f, 6), 0u);
    i32 u = lwr_find_tagged_type(&t.c, "U", 1);
    EXPECT_EQ(lwr_tagged_field_vkind(&t.c, u, 1, 0).kind, RK_STRING);
    EXPECT_EQ(lwr_tagged_field_vkind(&t.c, u, 1, 1).kind, RK_BOOL);
    EXPECT_EQ(lwr_tagged_field_vkind(&t.c, u, 2, 0).kind, RK_VOID);
    // A tagged union with a string in one variant needs a drop.
    lwr_compute_managed(&t.c);
    EXPECT_TRUE(lwr_vkind_managed(&t.c, lwr_vkind_of_type(&t.c, f->params[5].type)));
}

// Each per-field array of a layout holds its own fact for every field, in
// structs of an odd and an even count of fields (the arrays lie one after
// the other in one block).
TEST(LowerLayouts, PerFieldFactsKeptApart) {
    Tables t(
        "@profile(t1);\n"
        "enum E { A, B = 3 }\n"
        "struct Point { x: f32; y: f32; }\n"
        "tagged U { I { v: i64; } S { s: string; b: bool; } }\n"
        "struct Odd { pt: Point; e: E; u: U; p: *u16; arr: [5]Point; }\n"
        "struct Even { longer_name: [3]u8; q: []i32; }\n");
    ASSERT_TRUE(t.l.ast) << t.l.all_errors();
    i32 point = lwr_find_struct(&t.c, "Point", 5);
    i32 e = lwr_find_enum(&t.c, "E", 1);
    i32 u = lwr_find_tagged_type(&t.c, "U", 1);
    ASSERT_GE(point, 0);
    ASSERT_GE(e, 0);
    ASSERT_GE(u, 0);
    struct Want {
        const char *strct;
        u32 field, name_len;
        i32 nested, enm, tagged;
        u32 pointee, elem, count;
    };
    const Want cases[] = {
        {"Odd", 0, 2, point, -1, -1, 0, 0, 0},
        {"Odd", 1, 1, -1, e, -1, 0, 0, 0},
        {"Odd", 2, 1, -1, -1, u, 0, 0, 0},
        {"Odd", 3, 1, -1, -1, -1, RK_U16, 0, 0},
        {"Odd", 4, 3, point, -1, -1, 0, RK_STRUCT, 5},
        {"Even", 0, 11, -1, -1, -1, 0, RK_U8, 3},
        {"Even", 1, 1, -1, -1, -1, RK_I32, 0, 0},
    };
    for (const Want &w : cases) {
        i32 s = lwr_find_struct(&t.c, w.strct, static_cast<u32>(strlen(w.strct)));
        ASSERT_GE(s, 0) << w.strct;
        const StructLayout *L = &t.c.structs[s];
        ASSERT_LT(w.field, L->field_count) << w.strct;
        EXPECT_EQ(L->fields[w.field].name_len, w.name_len) << w.strct << " " << w.field;
        EXPECT_EQ(lwr_sl_struct(L)[w.field], w.nested) << w.strct << " " << w.field;
        EXPECT_EQ(lwr_sl_enum(L)[w.field], w.enm) << w.strct << " " << w.field;
        EXPECT_EQ(lwr_sl_tagged(L)[w.field], w.tagged) << w.strct << " " << w.field;
        EXPECT_EQ(lwr_sl_pointee(L)[w.field], w.pointee) << w.strct << " " << w.field;
        EXPECT_EQ(lwr_sl_elem(L)[w.field], w.elem) << w.strct << " " << w.field;
        EXPECT_EQ(lwr_sl_counts(L)[w.field], w.count) << w.strct << " " << w.field;
    }
}

// The type tables live only as long as the module's lowering: a module of
// many structs leaves none of its struct records in the arena the lowered
// module lives in (the arena grows by less than those records would take),
// and the lowered code, which reads their layouts, still runs.
TEST(LowerLayouts, TypeTablesAreNotKeptWithTheLoweredModule) {
    const u32 n = 3000;
    std::string src = "@profile(t1);\n";
    for (u32 i = 0; i < n; i++) src += "struct S" + std::to_string(i) + " { a: i64; b: f64; c: i32; }\n";
    src += "pub fn main() -> i32 {\n    var s: S7 = S7 { a: 40, b: 1.5, c: 2 };\n    let t: S2999 = S2999 { a: s.a, b: s.b, c: s.c };\n"
           "    return (t.a + t.c as i64) as i32;\n}\n";
    u32 saved = codegen_threads();
    codegen_set_threads(1);
    ZirkArena *arena = zirk_arena_create(1 << 20);
    std::string errors;
    auto collect = [](const Diagnostic *d, void *user) { *static_cast<std::string *>(user) += std::string(d->message) + "\n"; };
    AstModule *ast = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect, &errors);
    ASSERT_TRUE(ast && zirk_typecheck(arena, ast, collect, &errors)) << errors;
    auto held = [](const ZirkArena *a) {
        u64 used = 0;
        for (const ArenaBlock *b = a->head; b; b = b->next) used += b->used;
        return used;
    };
    u64 before = held(arena);
    TacModule *m = zirk_lower(arena, ast, collect, &errors);
    ASSERT_TRUE(m) << errors;
    u64 grown = held(arena) - before;
    EXPECT_LT(grown, static_cast<u64>(n) * sizeof(StructLayout)) << "the module's arena grew by " << grown << " bytes";
    i64 live = 0;
    EXPECT_EQ(run_main(m, &live), 42);
    zirk_arena_destroy(arena);
    codegen_set_threads(saved);
}

TEST(LowerLayouts, FieldsOfArraysOptionalsAndTaggedUnions) {
    Tables t(
        "@profile(t1);\n"
        "struct Point { x: f32; y: f32; }\n"
        "tagged U { I { v: i64; } S { s: string; b: bool; } }\n"
        "struct F { a: [3]u16; b: [2]string; c: [2]Point; d: ?i32; e: ?*u8; u: U; }\n");
    ASSERT_TRUE(t.l.ast) << t.l.all_errors();
    i32 f = lwr_find_struct(&t.c, "F", 1);
    ASSERT_GE(f, 0);
    const StructLayout &L = t.c.structs[f];
    // [3]u16 takes 6 bytes aligned 2, [2]string 48 aligned 8, [2]Point 16
    // aligned 4, ?i32 16, ?*u8 8, the tagged union 8 + 24 + 8.
    EXPECT_EQ(lwr_sl_offsets(&L)[0], 0u);
    EXPECT_EQ(lwr_sl_offsets(&L)[1], 8u);
    EXPECT_EQ(lwr_sl_offsets(&L)[2], 56u);
    EXPECT_EQ(lwr_sl_offsets(&L)[3], 72u);
    EXPECT_EQ(lwr_sl_offsets(&L)[4], 88u);
    EXPECT_EQ(lwr_sl_offsets(&L)[5], 96u);
    EXPECT_EQ(L.size, 136u);
    EXPECT_EQ(lwr_tagged_byte_size(&t.c, lwr_find_tagged_type(&t.c, "U", 1)), 40u);
}

TEST(LowerLayouts, CursorPacksAndRaisesAlignment) {
    LayoutState s;
    zirk_layout_init(&s, false);
    EXPECT_EQ(zirk_layout_field(&s, 1, 1), 0u);
    EXPECT_EQ(zirk_layout_field(&s, 4, 4), 4u);
    EXPECT_EQ(zirk_layout_field(&s, 1, 1), 8u);
    u32 a = 0;
    EXPECT_EQ(zirk_layout_finish(&s, 0, &a), 12u);
    EXPECT_EQ(a, 4u);
    zirk_layout_init(&s, true);
    zirk_layout_field(&s, 1, 1);
    EXPECT_EQ(zirk_layout_field(&s, 4, 4), 1u);
    zirk_layout_field(&s, 1, 1);
    EXPECT_EQ(zirk_layout_finish(&s, 8, &a), 8u);
    EXPECT_EQ(a, 8u);
}

// A name the checker would have refused, planted after the check, is an
// internal error: lowering never turns it into a silent zero.
TEST(LowerErrors, UnknownNameIsAnInternalError) {
    Lowered l("fn f() -> i64 {\n    let x: i64 = 4;\n    return x;\n}\n", false);
    ASSERT_TRUE(l.ast) << l.all_errors();
    AstStmt *ret = l.ast->fns->body->stmts->next;
    ASSERT_EQ(ret->kind, STMT_RETURN);
    ret->expr->name = "ghost";
    ret->expr->name_len = 5;
    TacModule *m = zirk_lower(l.arena, l.ast, Lowered::collect, &l);
    EXPECT_EQ(m, nullptr);
    ASSERT_FALSE(l.errors.empty());
    EXPECT_EQ(l.errors[0].rfind("internal error: ", 0), 0u) << l.errors[0];
    EXPECT_NE(l.errors[0].find("ghost"), std::string::npos);
}

// A returned slice may not view an array literal of the function's frame;
// an empty literal is the empty view.
TEST(LowerErrors, ReturnedSliceOfALiteral) {
    Lowered bad("@profile(t1);\nfn f(n: i64) -> []i64 { return [n, 2, 3]; }\npub fn main() -> i32 { return f(1).len as i32; }\n");
    EXPECT_EQ(bad.m, nullptr);
    ASSERT_EQ(bad.errors.size(), 1u) << bad.all_errors();
    EXPECT_EQ(bad.errors[0],
              "a returned slice can't view an array literal unless it is a []const T of constant elements: the elements "
              "would die with the function; return a slice of an array that outlives it");
    Lowered ok("@profile(t1);\nfn g() -> []i64 { return []; }\npub fn main() -> i32 { return g().len as i32 + 5; }\n");
    ASSERT_TRUE(ok.m) << ok.all_errors();
    i64 live = -2;
    EXPECT_EQ(run_main(ok.m, &live), 5);
}

// A global that would view an array literal after its initialiser returned
// is refused where the literal stands, also in a field of a global struct;
// empty literals are the empty view.
TEST(LowerErrors, GlobalsViewingLiterals) {
    Lowered bad(
        "@profile(t1);\nstruct H { v: []i64; n: i64; }\nfn one() -> i64 { return 1; }\n"
        "var s: []i64 = [one(), 2];\nvar h: H = H { v: [one()], n: 2 };\npub fn main() -> i32 { return 0; }\n");
    EXPECT_EQ(bad.m, nullptr);
    ASSERT_EQ(bad.errors.size(), 2u) << bad.all_errors();
    EXPECT_EQ(bad.errors[0].rfind("a global slice can't view an array literal", 0), 0u) << bad.errors[0];
    EXPECT_EQ(bad.errors[1].rfind("a global's slice field can't view an array literal", 0), 0u) << bad.errors[1];
    Lowered ok(
        "@profile(t1);\nstruct H { v: []i64; n: i64; }\nvar e: []i64 = [];\nvar h: H = H { v: [], n: 4 };\n"
        "pub fn main() -> i32 { return (e.len + h.v.len + h.n) as i32; }\n");
    ASSERT_TRUE(ok.m) << ok.all_errors();
    i64 live = -2;
    EXPECT_EQ(run_main(ok.m, &live), 4);
}

TEST(LowerErrors, ImportsAreRefusedWithAMessage) {
    Lowered l("import conv from \"conv\";\nfn f() -> i64 { return 1; }\n", false);
    if (!l.ast) GTEST_SKIP() << "the checker refuses the import here: " << l.all_errors();
    EXPECT_EQ(zirk_lower(l.arena, l.ast, Lowered::collect, &l), nullptr);
    ASSERT_FALSE(l.errors.empty());
    EXPECT_NE(l.errors[0].find("imports"), std::string::npos) << l.errors[0];
}

// Deeper than any fixed table: 40 nested loops each left by break, 40 defers
// in one function, 200 string locals and 100 temporaries in one statement.
TEST(LowerLimits, NoFixedTableDropsCode) {
    std::string src = "@profile(t1);\nvar runs: i64 = 0;\nfn loops() -> i64 {\n    var n: i64 = 0;\n";
    for (int i = 0; i < 40; i++) src += "while (true) {\n";
    src += "n += 1;\n";
    for (int i = 0; i < 40; i++) src += "break;\n}\nn += 1;\n";
    src += "    return n;\n}\nfn defers() {\n";
    for (int i = 0; i < 40; i++) src += "    defer runs += 1;\n";
    src += "}\nfn strings() -> i64 {\n    var total: i64 = 0;\n";
    for (int i = 0; i < 200; i++) {
        std::string n = std::to_string(i);
        src += "    let s" + n + " = \"x\" + \"" + n + "\";\n    total += s" + n + ".len;\n";
    }
    src += "    let many = \"a\"";
    for (int i = 0; i < 100; i++) src += " + \"b\"";
    src += ";\n    return total + many.len;\n}\npub fn main() -> i32 {\n    defers();\n";
    src += "    return (loops() + runs + strings()) as i32;\n}\n";
    Lowered l(src);
    ASSERT_TRUE(l.m) << l.all_errors();
    i64 live = -2;
    i64 r = run_main(l.m, &live);
    // loops: 41; defers: 40; strings: 10 of 2 bytes, 90 of 3, 100 of 4, then 101.
    EXPECT_EQ(r, 41 + 40 + 10 * 2 + 90 * 3 + 100 * 4 + 101);
    EXPECT_EQ(live, 0);
}

// Returning a managed local moves it; a managed parameter or a literal is
// copied; reassigning drops the old value; nothing is left alive.
TEST(LowerOwnership, MovesCopiesAndDrops) {
    Lowered l(
        "@profile(t1);\n"
        "struct Named { id: i64; name: string; }\n"
        "fn keep(s: string) -> string { return s; }\n"
        "fn make(n: i64) -> Named {\n    let x = Named { id: n, name: \"n\" + \"{n}\" };\n    return x;\n}\n"
        "pub fn main() -> i32 {\n"
        "    var a = keep(\"lit\" + \"eral\");\n"
        "    a = a + a;\n"
        "    var b = make(7);\n"
        "    b = make(12);\n"
        "    let c = b;\n"
        "    return (a.len + b.name.len + c.name.len + c.id) as i32;\n}\n");
    ASSERT_TRUE(l.m) << l.all_errors();
    i64 live = -2;
    EXPECT_EQ(run_main(l.m, &live), 14 + 3 + 3 + 12);
    EXPECT_EQ(live, 0);
}

// The text of a lowered module reads back into the same text.
TEST(LowerText, RoundTripsThroughTheReader) {
    Lowered l(
        "@profile(t1);\nenum E { A, B = 3 }\nstruct P { x: u8; y: i32; }\nvar g: u16 = 9;\n"
        "fn f(p: P, k: E = E.B) -> i32 { return (p.x as i32) + p.y + (k as i32) + (g as i32); }\n"
        "pub fn main() -> i32 { return f(P { x: 250, y: -3 }); }\n");
    ASSERT_TRUE(l.m) << l.all_errors();
    std::string one = capture_stream([&](FILE *f) { EXPECT_TRUE(tac_text_write(l.m, f)); });
    TacTextError err;
    TacModule *back = tac_text_read(l.arena, one.data(), one.size(), &err);
    ASSERT_TRUE(back) << err.line << ": " << err.message;
    std::string two = capture_stream([&](FILE *f) { EXPECT_TRUE(tac_text_write(back, f)); });
    EXPECT_EQ(one, two);
    i64 live = 0;
    EXPECT_EQ(run_main(back, &live), 250 - 3 + 3 + 9);
}

// Calls through a function value or a dispatch slot: an optional or `T or
// E` result marks the call (b = -1) so the code generators store the pair
// the callee returns in two registers into the destination's slot; any
// other result leaves b empty. The mark survives the TAC text, and the
// module reads back and runs the same.
TEST(LowerCalls, IndirectPairResultsAreMarked) {
    Lowered l(
        "@profile(t1);\nenum Bad { Zero }\nstruct P { a: i64; b: i64; }\n"
        "fn o(n: i64) -> ?i64 { if (n == 0) { return null; } return n * 3; }\n"
        "fn e(n: i64) -> i64 or Bad { if (n == 0) { return Bad.Zero; } return n + 1; }\n"
        "fn i(n: i64) -> i64 { return n; }\n"
        "fn s(n: i64) -> string { return \"s{n}\"; }\n"
        "fn p(n: i64) -> P { return P { a: n, b: 2 }; }\n"
        "fn via_o(f: fn(i64) -> ?i64, n: i64) -> i64 { return f(n) or { 100 }; }\n"
        "fn via_e(f: fn(i64) -> i64 or Bad, n: i64) -> i64 { return f(n) or { 50 }; }\n"
        "fn via_i(f: fn(i64) -> i64, n: i64) -> i64 { return f(n); }\n"
        "fn via_s(f: fn(i64) -> string, n: i64) -> i64 { let t = f(n); return t.len as i64; }\n"
        "fn via_p(f: fn(i64) -> P, n: i64) -> i64 { let q = f(n); return q.a + q.b; }\n"
        "component Dog {\n  var k: i64 = 4;\n  @dispatch fn maybe(n: i64) -> ?i64;\n"
        "  fn maybe(n: i64) -> ?i64 { if (n > 0) { return n * k; } return null; }\n}\n"
        "fn via_d(n: i64) -> i64 { let d = Dog {}; let r = d.maybe(n) or { -1 }; @drop(d); return r; }\n"
        "pub fn main() -> i32 {\n"
        "  let t = via_o(o, 0) + via_o(o, 7) + via_e(e, 0) + via_e(e, 3) + via_i(i, 5) + via_s(s, 42) +\n"
        "          via_p(p, 9) + via_d(2) + via_d(0);\n"
        "  return t as i32;\n}\n");
    ASSERT_TRUE(l.m) << l.all_errors();
    // 100 + 21 + 50 + 4 + 5 + 3 + 11 + 8 - 1
    const i64 want = 201;
    struct Case {
        const char *fn;
        bool marked;
    } cases[] = {{"via_o", true}, {"via_e", true}, {"via_d", true}, {"via_i", false}, {"via_s", false}, {"via_p", false}};
    for (const Case &k : cases) {
        const TacFn *f = nullptr;
        for (u32 i = 0; i < l.m->fn_count; i++)
            if (zirk_same_bytes(l.m->fns[i].name, l.m->fns[i].name_len, k.fn, static_cast<u32>(strlen(k.fn)))) f = &l.m->fns[i];
        ASSERT_TRUE(f) << k.fn;
        u32 calls = 0;
        for (u32 b = 0; b < f->block_count; b++)
            for (u32 i = 0; i < f->blocks[b].instr_count; i++) {
                const TacInstr &in = f->blocks[b].instrs[i];
                if (in.op != TAC_CALL_IND) continue;
                calls++;
                EXPECT_NE(in.dst, TAC_NONE) << k.fn;
                if (k.marked)
                    EXPECT_TRUE(in.b_kind == TAC_OPND_IMM && in.b.value == -1) << k.fn;
                else
                    EXPECT_EQ(in.b_kind, TAC_OPND_NONE) << k.fn;
            }
        EXPECT_EQ(calls, 1u) << k.fn;
    }
    std::string one = capture_stream([&](FILE *f) { EXPECT_TRUE(tac_text_write(l.m, f)); });
    EXPECT_NE(one.find("!b=-1"), std::string::npos);
    TacTextError err;
    TacModule *back = tac_text_read(l.arena, one.data(), one.size(), &err);
    ASSERT_TRUE(back) << err.line << ": " << err.message;
    std::string two = capture_stream([&](FILE *f) { EXPECT_TRUE(tac_text_write(back, f)); });
    EXPECT_EQ(one, two);
    i64 live = 0;
    EXPECT_EQ(run_main(l.m, &live), want);
    EXPECT_EQ(live, 0);
    EXPECT_EQ(run_main(back, &live), want);
}

// Extern calls of every argument kind the C-call planner places: narrow
// integers, floats of both widths mixed with integers, ten integer and ten
// float arguments (past the registers), small and large structs by value
// and as results, and a variadic call. The gcc-built test library's answers
// computed by C itself are the judge.
#ifdef ZIRK_VM_TESTLIB
extern "C" {
struct CS2 { uint8_t a, b; };
struct CS8 { int32_t a; float b; };
struct CS12 { int32_t a, b, c; };
struct CS24 { int64_t a; double b; int64_t c; };
}

TEST(LowerCBoundary, ExternCallsOfEveryArgumentKind) {
    std::string lib = ZIRK_VM_TESTLIB;
    std::string src =
        "@profile(t1);\n@runtime;\n@link(\"" + lib + "\")\n"
        "struct S2 { a: u8; b: u8; }\nstruct S8 { a: i32; b: f32; }\nstruct S12 { a: i32; b: i32; c: i32; }\n"
        "struct S24 { a: i64; b: f64; c: i64; }\n"
        "extern fn t_narrow(a: i8, b: u16, c: i32) -> i64;\n"
        "extern fn t_ret_i8(x: i32) -> i8;\n"
        "extern fn t_ret_u16(x: i32) -> u16;\n"
        "extern fn t_fmul(a: f32, b: f32) -> f32;\n"
        "extern fn t_mix(a: f32, b: f64, c: i32, d: f32, e: f64) -> f64;\n"
        "extern fn t_many(a: i64, b: i64, c: i64, d: i64, e: i64, f: i64, g: i64, h: i64, i: i64, j: i64) -> i64;\n"
        "extern fn t_many_f(a: f64, b: f64, c: f64, d: f64, e: f64, f: f64, g: f64, h: f64, i: f64, j: f64) -> f64;\n"
        "extern fn t_s2(s: S2) -> i64;\n"
        "extern fn t_s8(s: S8) -> f64;\n"
        "extern fn t_s12(s: S12) -> i64;\n"
        "extern fn t_s24(s: S24) -> f64;\n"
        "extern fn t_make_s12(a: i32, b: i32, c: i32) -> S12;\n"
        "extern fn t_make_s24(a: i64, b: f64, c: i64) -> S24;\n"
        "extern fn t_snprintf(buf: *u8, n: i64, fmt: *const u8, ...) -> i64;\n"
        "fn narrow() -> i64 { return t_narrow(-5, 60000, 7) + (t_ret_i8(127) as i64) * 1000 + (t_ret_u16(30000) as i64); }\n"
        "fn floats() -> f64 { return (t_fmul(1.5, 2.25) as f64) + t_mix(0.5, 1.25, 3, 2.5, -1.0); }\n"
        "fn many() -> i64 { return t_many(1, 2, 3, 4, 5, 6, 7, 8, 9, 10); }\n"
        "fn many_f() -> f64 { return t_many_f(0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5, 9.5); }\n"
        "fn structs() -> f64 {\n"
        "    let a = t_s2(S2 { a: 3, b: 250 });\n"
        "    let b = t_s8(S8 { a: 40, b: 0.25 });\n"
        "    let c = t_s12(S12 { a: 1, b: 2, c: 3 });\n"
        "    let d = t_s24(S24 { a: 5, b: 0.5, c: -2 });\n"
        "    let m = t_make_s12(7, 8, 9);\n"
        "    let n = t_make_s24(10, 1.5, 20);\n"
        "    return (a as f64) + b + (c as f64) + d + ((m.a * 100 + m.b * 10 + m.c) as f64) + (n.a as f64) + n.b + (n.c as f64);\n"
        "}\n"
        "fn printed() -> i64 {\n"
        "    var buf: [64]u8;\n"
        "    let n = t_snprintf(&buf[0], 64, \"%d|%s|%.2f|%lld\", 42, \"zz\", 2.5, -9);\n"
        "    return n * 1000 + (buf[0] as i64) * 10 + (buf[n - 1] as i64);\n"
        "}\n";
    Lowered l(src);
    ASSERT_TRUE(l.m) << l.all_errors();
    VmState *vm = zirk_vm_create(l.m, nullptr);
    ASSERT_TRUE(vm);
    auto fn_of = [&](const char *name) -> u32 {
        for (u32 i = 0; i < l.m->fn_count; i++)
            if (l.m->fns[i].name_len == strlen(name) && memcmp(l.m->fns[i].name, name, l.m->fns[i].name_len) == 0) return i;
        return TAC_NONE;
    };
    auto f64_of = [](u64 v) {
        double d;
        memcpy(&d, &v, 8);
        return d;
    };
    // What C computes from the same arguments.
    int64_t narrow = (int64_t)-5 * 1000000 + (int64_t)60000 * 10 + 7 + (int64_t)(int8_t)128 * 1000 + (uint16_t)90000;
    double floats = (double)(1.5f * 2.25f) + (0.5f + 1.25 * 2 + 3 * 3 + 2.5f * 4 + -1.0 * 5);
    int64_t many = 1 + 2 * 2 + 3 * 3 + 4 * 4 + 5 * 5 + 6 * 6 + 7 * 7 + 8 * 8 + 9 * 9 + 10 * 10;
    double many_f = 0.5 + 2 * 1.5 + 3 * 2.5 + 4 * 3.5 + 5 * 4.5 + 6 * 5.5 + 7 * 6.5 + 8 * 7.5 + 9 * 8.5 + 10 * 9.5;
    double structs = (double)(3 * 256 + 250) + (40 + 0.25f) + (double)(10000 + 200 + 3) + (5 + 0.5 * 10 + -2.0 * 100) +
                     (double)(9 * 100 + 8 * 10 + 7) + 11.0 + 2.5 + 21.0;
    char buf[64];
    int64_t n = snprintf(buf, 64, "%d|%s|%.2f|%lld", 42, "zz", 2.5, -9ll);
    int64_t printed = n * 1000 + buf[0] * 10 + buf[n - 1];
    EXPECT_EQ(static_cast<i64>(zirk_vm_call(vm, fn_of("narrow"), nullptr, 0)), narrow);
    EXPECT_DOUBLE_EQ(f64_of(zirk_vm_call(vm, fn_of("floats"), nullptr, 0)), floats);
    EXPECT_EQ(static_cast<i64>(zirk_vm_call(vm, fn_of("many"), nullptr, 0)), many);
    EXPECT_DOUBLE_EQ(f64_of(zirk_vm_call(vm, fn_of("many_f"), nullptr, 0)), many_f);
    EXPECT_DOUBLE_EQ(f64_of(zirk_vm_call(vm, fn_of("structs"), nullptr, 0)), structs);
    EXPECT_EQ(static_cast<i64>(zirk_vm_call(vm, fn_of("printed"), nullptr, 0)), printed);
    EXPECT_EQ(vm->error, nullptr) << vm->error;
    zirk_vm_destroy(vm);
}
#endif

// The work of lowering a module grows with the module: twice the functions,
// structs, globals and constants, twice the work (lookups go through indexes).
TEST(LowerWork, GrowsLinearlyWithTheModule) {
    auto module = [](int n) {
        std::string s = "@profile(t1);\n";
        for (int i = 0; i < n; i++) {
            std::string k = std::to_string(i);
            s += "struct S" + k + " { a: i64; b: u8; }\nconst C" + k + ": i64 = " + k + ";\nvar g" + k + ": i64 = C" + k +
                 ";\nfn step" + k + "(x: i64) -> i64 {\n    let s = S" + k + " { a: x, b: 2 };\n    g" + k +
                 " += s.a + C" + k + ";\n    return step" + std::to_string(i > 0 ? i - 1 : 0) + "(s.a) + (s.b as i64);\n}\n";
        }
        return s;
    };
    Lowered small(module(400));
    ASSERT_TRUE(small.m) << small.all_errors();
    u64 w1 = zirk_lower_last_work();
    Lowered big(module(800));
    ASSERT_TRUE(big.m) << big.all_errors();
    u64 w2 = zirk_lower_last_work();
    EXPECT_GT(w1, 0u);
    EXPECT_LT(static_cast<double>(w2) / static_cast<double>(w1), 2.2) << w1 << " then " << w2;
}

// Struct sizes and drop needs settle in one pass whatever order the structs
// come in: a chain of structs each holding the next by value (some as an
// optional, one as an array, the last a string), declared outermost first, is about twice the work at twice the
// length, and lays out as the same chain declared innermost first.
TEST(LowerWork, NestedStructChainSettlesInOnePass) {
    auto chain = [](int n, bool outer_first) {
        std::string s = "@profile(t1);\n";
        for (int k = 0; k < n; k++) {
            int i = outer_first ? k : n - 1 - k;
            s += "struct S" + std::to_string(i) + " {\n    a: i64;\n";
            if (i + 1 == n)
                s += "    name: string;\n";
            else
                s += (i + 2 == n ? "    s: [2]S" : i % 3 == 1 ? "    s: ?S" : "    s: S") + std::to_string(i + 1) + ";\n";
            s += "}\n";
        }
        return s;
    };
    auto layouts = [](Lowered &l) {
        FILE *f = tmpfile();
        if (!f) return std::string();
        bool ok = zirk_lower_layouts(l.arena, l.ast, f);
        std::vector<std::string> lines;
        rewind(f);
        char buf[256];
        while (fgets(buf, sizeof buf, f)) lines.push_back(buf);
        fclose(f);
        std::sort(lines.begin(), lines.end());
        std::string all = ok ? "" : "failed\n";
        for (const std::string &line : lines) all += line;
        return all;
    };
    Lowered small(chain(300, true));
    ASSERT_TRUE(small.m) << small.all_errors();
    u64 w1 = zirk_lower_last_work();
    Lowered big(chain(600, true));
    ASSERT_TRUE(big.m) << big.all_errors();
    u64 w2 = zirk_lower_last_work();
    EXPECT_GT(w1, 0u);
    EXPECT_LT(static_cast<double>(w2) / static_cast<double>(w1), 2.3) << w1 << " then " << w2;
    Lowered inner(chain(600, false));
    ASSERT_TRUE(inner.m) << inner.all_errors();
    std::string want = layouts(inner);
    EXPECT_NE(want.find("S0\t"), std::string::npos);
    EXPECT_EQ(layouts(big), want);
}

// The runtime checks trap with their words at the operation's position.
TEST(LowerChecks, TrapsNameTheCheckAndThePlace) {
    struct Case {
        const char *body;
        const char *trap;
    } cases[] = {
        {"    let z: i64 = zero();\n    return (7 / z) as i32;\n", "trap: division by zero at t.zirk:6:13\n"},
        {"    var a: [3]i32 = [1, 2, 3];\n    return a[zero() + 3];\n", "trap: index out of bounds at t.zirk:6:12\n"},
        {"    let f: fn(i64) -> i64 = pick(0);\n    return f(1) as i32;\n", "trap: call through a null function pointer at t.zirk:6:12\n"},
    };
    for (const Case &k : cases) {
        std::string src = "@profile(t1);\nfn zero() -> i64 { return 0; }\nfn pick(n: i64) -> fn(i64) -> i64 { return null; }\n";
        src += std::string("pub fn main() -> i32 {\n") + k.body + "}\n";
        Lowered l(src);
        if (!l.m) {
            ADD_FAILURE() << k.body << l.all_errors();
            continue;
        }
        VmState *vm = zirk_vm_create(l.m, nullptr);
        ASSERT_TRUE(vm);
        zirk_vm_main(vm);
        EXPECT_TRUE(vm->trapped) << k.body;
        EXPECT_STREQ(vm->error ? vm->error : "", k.trap) << k.body;
        zirk_vm_destroy(vm);
    }
}

// Constant-time code gets no block copies or fills, and its divisions by
// powers of two become shifts and masks.
TEST(LowerChecks, ConstantTimeCodeHasNoBlockOpsOrDivisions) {
    Lowered l(
        "@profile(t1);\nstruct Big { a: [80]u64; }\n"
        "@constant_time\nfn f(b: Big, v: i64) -> i64 {\n    var c = b;\n    var d: Big;\n    d = c;\n"
        "    return d.a[3] as i64 + v / 16 + v % 4;\n}\n");
    ASSERT_TRUE(l.m) << l.all_errors();
    const TacFn *f = &l.m->fns[0];
    u32 bad = 0, loads = 0;
    for (u32 b = 0; b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].instr_count; i++) {
            u32 op = f->blocks[b].instrs[i].op;
            if (op == TAC_MOVE_BYTES || op == TAC_FILL_BYTES || op == TAC_DIV || op == TAC_MOD) bad++;
            if (op == TAC_LOAD_FIELD) loads++;
        }
    EXPECT_EQ(bad, 0u);
    EXPECT_GE(loads, 160u);  // two unrolled copies of 640 bytes
}

// A Zirk function handed to C gets one C entry wrapper, however often it is
// handed over; outside @runtime modules and t0 the wrapper first asks the
// runtime whether the thread is one zirk started.
TEST(LowerCBoundary, EntryWrappersAndTheirThreadCheck) {
    for (const char *profile : {"t1", "t0"}) {
        Lowered l(std::string("@profile(") + profile + ");\n@link(\"c\")\n"
                  "extern fn qsort(base: *void, n: u64, size: u64, cmp: extern fn(*const void, *const void) -> i32);\n"
                  "fn cmp(a: *const void, b: *const void) -> i32 { return 0; }\n"
                  "pub fn main() -> i32 {\n    var x: [2]i64 = [2, 1];\n    qsort(&x as *void, 2, 8, cmp);\n"
                  "    qsort(&x as *void, 2, 8, cmp);\n    return 0;\n}\n");
        ASSERT_TRUE(l.m) << l.all_errors();
        u32 wrappers = 0;
        bool asks = false;
        for (u32 i = 0; i < l.m->fn_count; i++) {
            const TacFn *f = &l.m->fns[i];
            if (!f->c_entry) continue;
            wrappers++;
            EXPECT_EQ(std::string(f->name, f->name_len), "__cabi$cmp");
            for (u32 b = 0; b < f->block_count; b++)
                for (u32 k = 0; k < f->blocks[b].instr_count; k++) {
                    const TacInstr &in = f->blocks[b].instrs[k];
                    if (in.op == TAC_CALL && in.a.value >= 0 && l.m->fns[in.a.value].name_len == 23 &&
                        memcmp(l.m->fns[in.a.value].name, "__zirkrt_on_zirk_thread", 23) == 0)
                        asks = true;
                }
        }
        EXPECT_EQ(wrappers, 1u) << profile;
        EXPECT_EQ(asks, profile[1] == '1') << profile;
    }
}

// A function whose parameters have no C form is refused when it is handed to
// C (the checker refuses such programs; the type is planted after the check).
TEST(LowerCBoundary, FunctionsWithoutACFormAreRefused) {
    Lowered l(
        "@profile(t1);\n@runtime;\n@link(\"c\")\n"
        "extern fn apply(f: extern fn(i64) -> i64) -> i64;\n"
        "fn twice(v: i64) -> i64 { return v * 2; }\n"
        "pub fn main() -> i32 { return apply(twice) as i32; }\n",
        false);
    ASSERT_TRUE(l.ast) << l.all_errors();
    AstFn *twice = l.ast->fns->next;
    ASSERT_EQ(std::string(twice->name, twice->name_len), "twice");
    AstTypeRef str;
    memset(&str, 0, sizeof str);
    str.kind = TREF_PRIMITIVE;
    str.prim = TOK_STRING;
    twice->params[0].type = &str;
    EXPECT_EQ(zirk_lower(l.arena, l.ast, Lowered::collect, &l), nullptr);
    EXPECT_NE(l.all_errors().find("'twice' cannot be called from C: its parameters and result must be C types\n"),
              std::string::npos)
        << l.all_errors();
}

// Small programs whose main's result shows one construct at work.
TEST(LowerExprs, ResultsOfSmallPrograms) {
    struct Case {
        const char *src;
        i64 want;
    } cases[] = {
        // Pipes: into a name, into a call with defaults, into a string function.
        {"fn inc(v: i64) -> i64 { return v + 1; }\nfn scale(v: i64, k: i64 = 2) -> i64 { return v * k; }\n"
         "fn tag(s: string, n: i64) -> string { return s + \"{n}\"; }\n"
         "pub fn main() -> i32 {\n    let a = 5 |> inc |> scale(10) |> scale;\n    let t = \"x\" |> tag(a);\n"
         "    return (a + t.len) as i32;\n}\n",
         124},
        // Short-circuit: the right side runs only when it decides.
        {"var hits: i64 = 0;\nfn hit(b: bool) -> bool { hits += 1; return b; }\n"
         "pub fn main() -> i32 {\n    let a = hit(false) && hit(true);\n    let b = hit(true) || hit(false);\n"
         "    let c = !a && b;\n    return (hits * 10) as i32 + (c as i32);\n}\n",
         21},
        // Inclusive and exclusive ranges, break and continue, a defer per pass.
        {"pub fn main() -> i32 {\n    var s: i64 = 0;\n    var d: i64 = 0;\n    for (i in 0..10) {\n"
         "        defer d += 1;\n        if (i == 7) { break; }\n        if (i % 2 == 0) { continue; }\n        s += i;\n    }\n"
         "    for (j in 250..=255) { s += 1; }\n    return (s * 100 + d) as i32;\n}\n",
         (1 + 3 + 5 + 6) * 100 + 8},
        // Managed fields: copies own their strings, assignments through
        // places (fields, array elements, pointers) drop what they replace.
        {"struct Person { name: string; tags: [2]string; age: i32; }\nstruct Team { lead: Person; size: i64; }\n"
         "fn make(n: string, a: i32) -> Person {\n    return Person { name: n + \"!\", tags: [\"a\" + n, \"b\"], age: a };\n}\n"
         "fn rename(p: *Person, n: string) { p.name = n; }\n"
         "pub fn main() -> i32 {\n    var p = make(\"ann\", 30);\n    var q = p;\n    q.name = \"bob\" + \"by\";\n"
         "    rename(&p, \"carl\" + \"a\");\n    var t = Team { lead: q, size: 3 };\n    t.lead.tags[1] = \"z\" + \"z\";\n"
         "    var arr: [3]string = [\"x\", \"y\" + \"y\", \"z\"];\n    arr[0] = arr[1] + arr[2];\n"
         "    return (p.name.len + q.name.len + t.lead.name.len + t.lead.tags[0].len + t.lead.tags[1].len + arr[0].len) as i32;\n}\n",
         24},
        // A default argument names the callee's constant, not a caller's local of that name.
        {"const K: i64 = 5;\nfn f(v: i64 = K) -> i64 { return v; }\n"
         "pub fn main() -> i32 {\n    let K: i64 = 100;\n    return (f() + K) as i32;\n}\n",
         105},
        // An enum interpolates as its variant's name; integers and bools as text.
        {"enum Mode: u8 { Idle, Run = 5, Stop }\n"
         "pub fn main() -> i32 {\n    let m = Mode.Run;\n    let n: u16 = 65535;\n"
         "    let s = \"{m}|{Mode.Stop}|{n}|{-3}|{true}\";\n"
         "    if (s == \"Run|Stop|65535|-3|true\") { return 1; }\n    return 0;\n}\n",
         1},
        // A Zirk function held as a C function pointer is called by its C signature.
        {"fn twice(v: i64) -> i64 { return v * 2; }\n"
         "pub fn main() -> i32 {\n    let f: extern fn(i64) -> i64 = twice;\n    return f(21) as i32;\n}\n",
         42},
        // u8 loop bound at the type's maximum ends.
        {"pub fn main() -> i32 {\n    var n: i64 = 0;\n    let hi: u8 = 255;\n    let lo: u8 = 250;\n"
         "    for (k in lo..=hi) { n += 1; }\n    return n as i32;\n}\n",
         6},
    };
    for (const Case &k : cases) {
        Lowered l(std::string("@profile(t1);\n") + k.src);
        if (!l.m) {
            ADD_FAILURE() << k.src << l.all_errors();
            continue;
        }
        i64 live = -2;
        EXPECT_EQ(run_main(l.m, &live), k.want) << k.src;
        EXPECT_EQ(live, 0) << k.src;
    }
}

TEST(LowerTypeHash, StructuralAndStable) {
    Tables t("@profile(t1);\nstruct A { v: i32; }\nstruct B { v: u32; }\nstruct C { v: *const i64; }\nstruct D { v: *i64; }\n"
             "struct E { v: [4]A; }\nstruct F { v: [4]A; }\n");
    ASSERT_TRUE(t.l.ast) << t.l.all_errors();
    const u64 basis = 0xcbf29ce484222325ull;
    EXPECT_NE(lwr_hash_type(basis, nullptr), basis);
    EXPECT_EQ(lwr_hash_type(basis, nullptr), ((basis ^ 0xff) * 0x100000001b3ull ^ 0xff) * 0x08a97b0004e7feabull);
    EXPECT_NE(lwr_hash_type(basis, t.field_type("A")), lwr_hash_type(basis, t.field_type("B")));
    EXPECT_NE(lwr_hash_type(basis, t.field_type("C")), lwr_hash_type(basis, t.field_type("D")));
    EXPECT_EQ(lwr_hash_type(basis, t.field_type("E")), lwr_hash_type(basis, t.field_type("F")));
    // FNV-1a 64 of "a" from the basis.
    EXPECT_EQ(lwr_hash_bytes(basis, "a", 1), 0xaf63dc4c8601ec8cull);
}

// @inline bodies are lowered in place: early returns from loops, defers,
// managed and struct results and nested inlined calls give what the calls
// give, and no call is left.
// An inlined body with many locals grows the locals table while the
// declaration that calls it is being lowered.
TEST(LowerInline, ManyLocalsInsideAnInitialiser) {
    std::string src = "@profile(t1);\n@inline\nfn many(v: i64) -> i64 {\n";
    for (int i = 0; i < 40; i++) src += "    let a" + std::to_string(i) + " = v + " + std::to_string(i) + ";\n";
    src += "    return a0 + a39;\n}\npub fn main() -> i32 {\n    let s = \"x\" + \"y\";\n    let r = many(1);\n"
           "    let t = many(r) + s.len;\n    return t as i32;\n}\n";
    Lowered l(src);
    ASSERT_TRUE(l.m) << l.all_errors();
    i64 live = -2;
    EXPECT_EQ(run_main(l.m, &live), (41 + 41 + 39) + 2);
    EXPECT_EQ(live, 0);
}

TEST(LowerInline, InlinedBodiesAnswerAsCallsDo) {
    const std::string body =
    "var log: i64 = 0;\n"
    "struct P { x: i64; y: i64; }\n"
    "@inline\n"
    "fn sq(v: i64) -> i64 { return v * v; }\n"
    "@inline\n"
    "fn first_over(limit: i64) -> i64 {\n"
    "    defer log += 1;\n"
    "    var i: i64 = 0;\n"
    "    while (i < 100) {\n"
    "        if (sq(i) > limit) { return i; }\n"
    "        i += 1;\n"
    "    }\n"
    "    return -1;\n"
    "}\n"
    "@inline\n"
    "fn label(n: i64) -> string { let s = \"n\" + \"{n}\"; return s; }\n"
    "@inline\n"
    "fn mid(a: P, b: P) -> P { return P { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 }; }\n"
    "@inline\n"
    "fn bump() { log += 10; }\n"
    "pub fn main() -> i32 {\n"
    "    let x = 7;\n"
    "    let a = first_over(50);\n"
    "    let t = label(a + x);\n"
    "    let m = mid(P { x: 2, y: 4 }, P { x: 6, y: 10 });\n"
    "    bump();\n"
    "    return (a * 1000 + t.len * 100 + m.x * 10 + m.y + log) as i32;\n"
    "}\n"
    "";
    std::string plain = body;
    for (size_t at = plain.find("@inline\n"); at != std::string::npos; at = plain.find("@inline\n")) plain.erase(at, 8);
    i64 answers[2];
    for (int k = 0; k < 2; k++) {
        Lowered l("@profile(t1);\n" + (k ? plain : body));
        ASSERT_TRUE(l.m) << l.all_errors();
        u32 calls = 0;
        for (u32 f = 0; f < l.m->fn_count; f++) {
            if (l.m->fns[f].name_len != 4 || memcmp(l.m->fns[f].name, "main", 4) != 0) continue;
            for (u32 b = 0; b < l.m->fns[f].block_count; b++)
                for (u32 i = 0; i < l.m->fns[f].blocks[b].instr_count; i++) calls += l.m->fns[f].blocks[b].instrs[i].op == TAC_CALL;
        }
        if (k == 0) EXPECT_EQ(calls, 0u);
        else EXPECT_GT(calls, 0u);
        i64 live = -2;
        answers[k] = run_main(l.m, &live);
        EXPECT_EQ(live, 0);
    }
    EXPECT_EQ(answers[0], 8 * 1000 + 3 * 100 + 4 * 10 + 7 + 11);
    EXPECT_EQ(answers[0], answers[1]);
}

// t0 modules get no bounds checks unless the process-wide setting asks.
TEST(LowerChecks, BoundsChecksInT0OnlyWhenAsked) {
    auto has_bounds_trap = [](bool setting) {
        zirk_set_t0_bounds_checks(setting);
        Lowered l("@profile(t0);\nfn f(i: i64) -> i32 {\n    var a: [3]i32 = [1, 2, 3];\n    return a[i];\n}\n");
        zirk_set_t0_bounds_checks(false);
        if (!l.m) {
            ADD_FAILURE() << l.all_errors();
            return false;
        }
        for (u32 i = 0; i < l.m->str_count; i++)
            if (strstr(l.m->strings[i], "index out of bounds")) return true;
        return false;
    };
    EXPECT_FALSE(has_bounds_trap(false));
    EXPECT_TRUE(has_bounds_trap(true));
}

// A #bytecode function carries its machine code for both conventions and one
// block with a single `asm`.
TEST(LowerBytecode, AssembledForBothConventions) {
    Lowered l(
        "@profile(t0);\npub fn main() -> i32 { return add3(1, 2, 3) as i32; }\n#bytecode\n"
        "fn add3(a: i64, b: i64, c: i64) -> i64 {\n    mov(rax, arg0);\n    add(rax, arg1);\n    add(rax, arg2);\n    ret();\n}\n");
    ASSERT_TRUE(l.m) << l.all_errors();
    const TacFn *f = nullptr;
    for (u32 i = 0; i < l.m->fn_count; i++)
        if (l.m->fns[i].name_len == 4 && memcmp(l.m->fns[i].name, "add3", 4) == 0) f = &l.m->fns[i];
    ASSERT_TRUE(f && f->asm_code);
    const u8 sysv[] = {0x48, 0x89, 0xF8, 0x48, 0x01, 0xF0, 0x48, 0x01, 0xD0, 0xC3};
    const u8 win64[] = {0x48, 0x89, 0xC8, 0x48, 0x01, 0xD0, 0x4C, 0x01, 0xC0, 0xC3};
    ASSERT_EQ(f->asm_code->len_sysv, sizeof sysv);
    ASSERT_EQ(f->asm_code->len_win64, sizeof win64);
    EXPECT_EQ(memcmp(f->asm_code->code_sysv, sysv, sizeof sysv), 0);
    EXPECT_EQ(memcmp(f->asm_code->code_win64, win64, sizeof win64), 0);
    ASSERT_EQ(f->block_count, 1u);
    ASSERT_EQ(f->blocks[0].instr_count, 1u);
    EXPECT_EQ(f->blocks[0].instrs[0].op, static_cast<u32>(TAC_ASM));
}
