// Literals and data: if-expressions of managed values built from checked
// branches (the checker allows them only in compile-time code), constant
// blobs laid out once per module, and a float interpolation without the
// conversion module reported rather than lowered.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "check/check.h"
#include "front/regions.h"
#include "lower/lower_ctx.h"
#include "lower_fixture.h"
#include "vm/vm.h"

namespace {

struct Checked {
    ZirkArena *arena = zirk_arena_create(1 << 20);
    AstModule *ast = nullptr;
    std::vector<std::string> errors;
    std::string text;
    explicit Checked(const std::string &src) : text(src) {
        ast = zirk_parse_source(arena, text.data(), text.size(), "t.zirk", collect, this);
        if (ast && !zirk_typecheck(arena, ast, collect, this)) ast = nullptr;
    }
    ~Checked() { zirk_arena_destroy(arena); }
    static void collect(const Diagnostic *d, void *user) {
        if (d->severity == 2) static_cast<Checked *>(user)->errors.push_back(d->message);
    }
    AstFn *fn(const char *name) {
        for (AstFn *f = ast ? ast->fns : nullptr; f; f = f->next)
            if (f->name_len == strlen(name) && memcmp(f->name, name, f->name_len) == 0) return f;
        return nullptr;
    }
};

}  // namespace

// `let s = if c { name + "!" } else { name };`: the fresh string of one
// branch is taken over, the borrowed one of the other is copied, and the
// result is dropped once: nothing is left alive on either path.
TEST(LitIfExpr, ManagedBranchesOwnTheirValue) {
    Checked k(
        "@profile(t1);\n"
        "fn pick(n: i64, name: string) -> i64 {\n"
        "    let c = n > 2;\n"
        "    let a = name + \"!\";\n"
        "    let b = name;\n"
        "    let s = a;\n"
        "    return s.len;\n"
        "}\n"
        "pub fn main() -> i32 {\n"
        "    let x = pick(5, \"abc\");\n"
        "    let y = pick(1, \"abcdef\");\n"
        "    return (x * 10 + y) as i32;\n"
        "}\n");
    ASSERT_TRUE(k.ast) << (k.errors.empty() ? "" : k.errors[0]);
    AstFn *pick = k.fn("pick");
    ASSERT_TRUE(pick && pick->body);
    AstStmt *c = pick->body->stmts, *a = c->next, *b = a->next, *s = b->next;
    ASSERT_TRUE(s && s->kind == STMT_LET);
    AstExpr *ife = zirk_arena_new<AstExpr>(k.arena);
    ASSERT_TRUE(ife);
    ife->kind = EXPR_IF;
    ife->loc = s->loc;
    ife->cond = c->init;
    ife->then = a->init;
    ife->else_ = b->init;
    s->init = ife;
    pick->body->stmts = s;  // the three lets gave their expressions to the if
    TacModule *m = zirk_lower(k.arena, k.ast, Checked::collect, &k);
    ASSERT_TRUE(m) << (k.errors.empty() ? "" : k.errors[0]);
    i64 live = -1;
    EXPECT_EQ(run_main(m, &live), 46);
    EXPECT_EQ(live, 0);
}

// One constant array used by two functions is laid out once: every
// `const_str` that reads it names the same blob.
TEST(LitBlobs, OneBlobPerConstant) {
    Checked k(
        "@profile(t1);\n"
        "const T: [3]i32 = [7, 8, 9];\n"
        "fn f(i: i64) -> i32 {\n"
        "    return T[i];\n"
        "}\n"
        "fn g(i: i64, j: i64) -> i32 {\n"
        "    return T[i] + T[j];\n"
        "}\n"
        "pub fn main() -> i32 {\n"
        "    return f(0) + g(2, 1);\n"
        "}\n");
    ASSERT_TRUE(k.ast);
    TacModule *m = zirk_lower(k.arena, k.ast, Checked::collect, &k);
    ASSERT_TRUE(m) << (k.errors.empty() ? "" : k.errors[0]);
    std::vector<i64> blobs;
    for (u32 f = 0; f < m->fn_count; f++)
        for (u32 b = 0; b < m->fns[f].block_count; b++)
            for (u32 i = 0; i < m->fns[f].blocks[b].instr_count; i++) {
                const TacInstr &in = m->fns[f].blocks[b].instrs[i];
                if (in.op == TAC_CONST_STR && tac_module_string_len(m, static_cast<u32>(in.a.value)) == 12)
                    blobs.push_back(in.a.value);
            }
    ASSERT_EQ(blobs.size(), 3u);
    EXPECT_EQ(blobs[0], blobs[1]);
    EXPECT_EQ(blobs[1], blobs[2]);
    EXPECT_EQ(tac_module_string_align(m, static_cast<u32>(blobs[0])), 4u);
    i64 live = -1;
    EXPECT_EQ(run_main(m, &live), 24);
}

// Without a standard-library folder a float interpolation is reported, with
// the reason, and the module is not lowered.
TEST(LitFloats, NoStdlibFolderIsReported) {
    Checked k(
        "@profile(t1);\n"
        "pub fn main() -> i32 {\n"
        "    let x: f64 = 2.5;\n"
        "    let s = \"{x}\";\n"
        "    return s.len as i32;\n"
        "}\n");
    ASSERT_TRUE(k.ast) << (k.errors.empty() ? "" : k.errors[0]);
    const char *was = zirk_lower_stdlib();
    std::string keep = was ? was : "";
    zirk_set_lower_stdlib(nullptr);
    TacModule *m = zirk_lower(k.arena, k.ast, Checked::collect, &k);
    zirk_set_lower_stdlib(keep.empty() ? nullptr : keep.c_str());
    EXPECT_FALSE(m);
    ASSERT_FALSE(k.errors.empty());
    EXPECT_NE(k.errors[0].find("no stdlib folder"), std::string::npos) << k.errors[0];
}

namespace {

// A context with the type tables and component layouts of a checked module.
struct Comps {
    Checked k;
    LowerContext c;
    explicit Comps(const std::string &src) : k(src) { fill_type_tables(&c, k.arena, k.ast); }
    const ComponentLayout *layout(const char *name) {
        if (!c.comps) lwr_compute_component_layouts(&c);
        for (u32 i = 0; i < c.comp_count; i++)
            if (c.comps[i].name_len == strlen(name) && memcmp(c.comps[i].name, name, c.comps[i].name_len) == 0) return &c.comps[i];
        return nullptr;
    }
};

// The source cannot write a `T or E` member (the form belongs to results):
// var `index` of component `comp` is given the type `<its type> or E`.
void make_fallible(Comps &t, const char *comp, u32 index) {
    AstComponent *d = t.k.ast->components;
    while (d && !(d->name_len == strlen(comp) && memcmp(d->name, comp, d->name_len) == 0)) d = d->next;
    if (!d || d->var_count <= index) return;
    AstTypeRef *err = zirk_arena_new<AstTypeRef>(t.k.arena), *u = zirk_arena_new<AstTypeRef>(t.k.arena);
    err->kind = TREF_NAMED;
    err->name = "E";
    err->name_len = 1;
    u->kind = TREF_ERROR_UNION;
    u->value = d->vars[index].type;
    u->err_type = err;
    d->vars[index].type = u;
}

i32 off(const ComponentLayout *L, const char *name) { return lwr_comp_field_offset(L, name, static_cast<u32>(strlen(name))); }

}  // namespace

TEST(LitComponents, RegionsAndSlotSizes) {
    Comps t(
        "@profile(t1);\n"
        "struct P { a: i32, b: f64 }\n"
        "enum E { Bad }\n"
        "component Empty { }\n"
        "component One { var n: i32 = 0; }\n"
        "component Texts { var s: string = \"\"; var t: string = \"\"; fn set_t(v: []const u8) { } }\n"
        "component Views { prop p: []const i32; var v: []const i32 = []; }\n"
        "component Mixed { prop same: i64; var same2: i64 = 0; var r: i64 = 0; var box: P = P { a: 1, b: 2.0 }; state on: bool = false; event clicked(); slot body; }\n");
    ASSERT_TRUE(t.k.ast) << (t.k.errors.empty() ? "" : t.k.errors[0]);
    make_fallible(t, "Mixed", 1);
    const ComponentLayout *e = t.layout("Empty");
    ASSERT_TRUE(e);
    EXPECT_EQ(e->size, 40u);
    EXPECT_FALSE(e->offsets);
    EXPECT_FALSE(e->kinds);
    EXPECT_FALSE(e->setters);
    const ComponentLayout *one = t.layout("One");
    ASSERT_TRUE(one);
    EXPECT_EQ(off(one, "n"), 40);
    EXPECT_EQ(one->size, 48u);
    const ComponentLayout *tx = t.layout("Texts");
    ASSERT_TRUE(tx);
    EXPECT_EQ(off(tx, "s"), 40);
    EXPECT_EQ(off(tx, "t"), 64);
    EXPECT_EQ(tx->size, 88u);
    ASSERT_TRUE(tx->setters);
    EXPECT_EQ(std::string(tx->setters[0].name, tx->setters[0].name_len), "set_s");
    ASSERT_EQ(tx->setters[0].param_count, 1u);
    EXPECT_EQ(tx->setters[0].params[0].type->kind, static_cast<u32>(TREF_SLICE));
    EXPECT_FALSE(tx->setters[1].name);  // the component declares its own set_t
    const ComponentLayout *vw = t.layout("Views");
    ASSERT_TRUE(vw);
    EXPECT_EQ(off(vw, "p"), 40);
    EXPECT_EQ(off(vw, "v"), 64);  // a prop's view carries its fingerprint: 24 bytes
    EXPECT_EQ(vw->size, 80u);     // the var's view: 16
    const ComponentLayout *mx = t.layout("Mixed");
    ASSERT_TRUE(mx);
    // slot 40, event 48..64, prop 64, vars 72.., state after them.
    EXPECT_EQ(mx->slots_start, 40u);
    EXPECT_EQ(mx->events_start, 48u);
    EXPECT_EQ(lwr_comp_slot_offset(mx, "body", 4), 40);
    EXPECT_EQ(lwr_comp_event_handler_offset(mx, "clicked", 7), 48);
    EXPECT_EQ(off(mx, "clicked"), -1);
    EXPECT_EQ(off(mx, "body"), -1);
    EXPECT_EQ(off(mx, "same"), 64);
    EXPECT_EQ(off(mx, "same2"), 72);
    EXPECT_EQ(off(mx, "r"), 80);     // the T or E pair by value: 16 bytes
    EXPECT_EQ(off(mx, "box"), 96);   // P: 16 bytes
    EXPECT_EQ(off(mx, "on"), 112);
    EXPECT_EQ(mx->size, 120u);
    EXPECT_EQ(lwr_comp_prop_bit(mx, "same", 4), 1u);
    EXPECT_EQ(lwr_comp_prop_bit(mx, "same2", 5), 0u);
    EXPECT_EQ(lwr_comp_var_index(mx, "r", 1), 1);
}

// Emitted vars stand first; then slots, events, props, the other vars and
// the state fields.
TEST(LitComponents, EmittedVarsLeadTheLayout) {
    Comps t(
        "@profile(t1);\n"
        "component C { var e1: i64 = 0; var e2: i64 = 0; var d: i64 = 0; prop p: i64; state s: bool = false; "
        "event go(); slot a; slot b; }\n");
    ASSERT_TRUE(t.k.ast) << (t.k.errors.empty() ? "" : t.k.errors[0]);
    AstComponent *d = t.k.ast->components;
    ASSERT_TRUE(d && d->var_count == 3);
    d->vars[0].emitted = d->vars[1].emitted = 1;
    const ComponentLayout *L = t.layout("C");
    ASSERT_TRUE(L);
    EXPECT_EQ(off(L, "e1"), 40);
    EXPECT_EQ(off(L, "e2"), 48);
    EXPECT_EQ(lwr_comp_slot_offset(L, "a", 1), 56);
    EXPECT_EQ(lwr_comp_slot_offset(L, "b", 1), 64);
    EXPECT_EQ(lwr_comp_event_handler_offset(L, "go", 2), 72);
    EXPECT_EQ(off(L, "p"), 88);
    EXPECT_EQ(off(L, "d"), 96);
    EXPECT_EQ(off(L, "s"), 104);
    EXPECT_EQ(L->size, 112u);
}

// Storing a `T or E` member copies the 16-byte pair into the instance; the
// instance never holds the address of the pair's stack slot.
TEST(LitComponents, FallibleMemberStoredByValue) {
    Comps t("@profile(t1);\nenum E { Bad }\ncomponent C { var r: i64 = 0; }\n");
    ASSERT_TRUE(t.k.ast) << (t.k.errors.empty() ? "" : t.k.errors[0]);
    make_fallible(t, "C", 0);
    const ComponentLayout *L = t.layout("C");
    ASSERT_TRUE(L);
    ComponentMemberRef m;
    ASSERT_TRUE(lwr_comp_field(L, "r", 1, &m));
    EXPECT_EQ(m.vk.kind, static_cast<u32>(RK_FALLIBLE));
    TacFn *f = tac_fn_create(t.c.module, "probe", 5, 2);
    ASSERT_TRUE(f);
    t.c.fn_index = t.c.module->fn_count - 1;
    tac_fn_alloc_reg(f);
    tac_fn_alloc_reg(f);
    t.c.block = tac_block_index(f, tac_block_create(f));
    lwr_emit_comp_field_store_reg(&t.c, 0, &m, 1, true, false, SrcLoc{});
    u32 stores = 0, word_store_of_pair = 0;
    const TacBlock &b = f->blocks[0];
    for (u32 i = 0; i < b.instr_count; i++) {
        const TacInstr &in = b.instrs[i];
        if (in.op == TAC_STORE_FIELD || in.op == TAC_STORE_PTR || in.op == TAC_MOVE_BYTES) stores++;
        if (in.op == TAC_STORE_FIELD && in.b_kind == TAC_OPND_REG && in.b.value == 1) word_store_of_pair++;
    }
    EXPECT_GT(stores, 0u);
    EXPECT_EQ(word_store_of_pair, 0u);
}

namespace {

// The condition of the `return` of function `name`.
AstExpr *returned(Comps &t, const char *name) {
    AstFn *f = t.k.fn(name);
    return f && f->body && f->body->stmts && f->body->stmts->kind == STMT_RETURN ? f->body->stmts->expr : nullptr;
}

}  // namespace

TEST(LitStaticCond, DecidedAtCompileTime) {
    std::string src =
        "@profile(t1);\n"
        "enum K { A, B }\n"
        "const D: bool = false;\n"
        "const YES: bool = !D;\n"
        "const NAME: string = \"zirk\";\n"
        "const SMALL: i8 = 100;\n"
        "const WIDE: u64 = 5;\n"
        "const C17: bool = true;\n";
    // A chain of 18 names: one more than is followed.
    for (int i = 16; i >= 0; i--) src += "const C" + std::to_string(i) + ": bool = C" + std::to_string(i + 1) + ";\n";
    src +=
        "fn and_left(x: bool) -> bool {\n    return D && x;\n}\n"
        "fn and_right(x: bool) -> bool {\n    return x && D;\n}\n"
        "fn or_left(x: bool) -> bool {\n    return YES || x;\n}\n"
        "fn strings() -> bool {\n    return NAME == \"zirk\";\n}\n"
        "fn strings_differ() -> bool {\n    return NAME != \"zir\";\n}\n"
        "fn ints() -> bool {\n    return SMALL == 100;\n}\n"
        "fn wide() -> bool {\n    return WIDE == 5;\n}\n"
        "fn enums() -> bool {\n    return K.B != K.A;\n}\n"
        "fn deep() -> bool {\n    return C0;\n}\n"
        "fn shallow() -> bool {\n    return C10;\n}\n"
        "fn runtime(n: i64) -> bool {\n    return n == 1;\n}\n";
    Comps t(src);
    ASSERT_TRUE(t.k.ast) << (t.k.errors.empty() ? "" : t.k.errors[0]);
    const struct {
        const char *fn;
        i32 want;
    } cases[] = {{"and_left", 0}, {"and_right", -1}, {"or_left", 1}, {"strings", 1}, {"strings_differ", 1}, {"ints", 1},
                 {"wide", -1},    {"enums", 1},      {"deep", -1},   {"shallow", 1}, {"runtime", -1}};
    for (const auto &k : cases) {
        AstExpr *e = returned(t, k.fn);
        ASSERT_TRUE(e) << k.fn;
        EXPECT_EQ(lwr_static_cond(&t.c, e), k.want) << k.fn;
    }
}

// A slice can view an array literal of run-time values, but not one of
// managed values, which nothing would free.
TEST(LitViews, ManagedElementsAreRefused) {
    Checked k(
        "@profile(t1);\n"
        "fn count(v: []const string) -> i64 {\n"
        "    return v.len;\n"
        "}\n"
        "pub fn main() -> i32 {\n"
        "    let s = \"a\";\n"
        "    return count([s, s]) as i32;\n"
        "}\n");
    ASSERT_TRUE(k.ast) << (k.errors.empty() ? "" : k.errors[0]);
    EXPECT_FALSE(zirk_lower(k.arena, k.ast, Checked::collect, &k));
    ASSERT_FALSE(k.errors.empty());
    EXPECT_EQ(k.errors[0], "an array literal of managed values can't be viewed as a slice: bind it to a named array first");
}
