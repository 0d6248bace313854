// Translation of copied declarations into an importer's naming, driven
// directly: what a source text cannot reach through the checker (a call in a
// default, a size that is an expression, a type 65 levels deep, a private
// function used as a value) and the messages each gives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/arena.h"
#include "front/regions.h"
#include "module/xlate.h"

namespace {

// Keeps the message alone and drops the location, since the hand-built nodes come from no source
// text. `user` must be a vector of strings.
void collect(const Diagnostic *d, void *user) { static_cast<std::vector<std::string> *>(user)->push_back(d->message); }

// Stands in for a compile that has reached the translation step: two parsed modules, an import
// that joins them and the context that xl_expr and xl_type take. The context points at `st`, `im`
// and `tail` inside this object, so a fixture has to stay where it was built and must not be
// copied.
struct Xlate {
    ZirkArena *arena = zirk_arena_create(0);
    std::string target_text =
        "const N = 3;\nconst K: u16 = 7;\nfn seven() -> i32 { return 7; }\npub fn open() -> i32 { return 1; }\n"
        "pub enum Color { Red, Green }\n";
    std::string importer_text = "fn main() -> i32 { return 0; }\n";
    AstModule *target = nullptr, *importer = nullptr;
    CompileState st;
    AstImport im = {};
    AstFn **tail = nullptr;
    XlateCtx x = {};
    std::vector<std::string> diags;

    Xlate() {
        target = zirk_parse_source(arena, target_text.data(), target_text.size(), "lib.zirk", nullptr, nullptr);
        importer = zirk_parse_source(arena, importer_text.data(), importer_text.size(), "main.zirk", nullptr, nullptr);
        module_state_init(&st, arena, "main.zirk", nullptr, 0, collect, &diags);
        // The entries are filled by hand after the state is set up, importer at 0 and target at 1,
        // and the count is raised to cover both.
        st.entries[0].ast = importer;
        st.entries[1].path = "lib.zirk";
        st.entries[1].path_len = 8;
        st.entries[1].ast = target;
        st.entry_count = 2;
        im.alias = "lib";
        im.alias_len = 3;
        im.path = "lib";
        im.path_len = 3;
        // Ends on the null `next` link after `main`, so a stub added through it joins the list the
        // tests walk. The context gets the address of `tail`, which lets an append move it on.
        tail = &importer->fns;
        while (*tail) tail = &(*tail)->next;
        x = XlateCtx{&st, target, &im, importer, &tail, nullptr, 0, 0, nullptr, nullptr};
    }
    ~Xlate() { zirk_arena_destroy(arena); }
    // The memory is zeroed, so a caller sets only what its kind needs: an EXPR_INT left as it
    // comes has the value 0.
    AstExpr *node(u32 kind) {
        AstExpr *e = (AstExpr *)zirk_arena_zalloc(arena, sizeof(AstExpr), alignof(AstExpr));
        e->kind = kind;
        return e;
    }
    AstExpr *ident(const char *n) {
        AstExpr *e = node(EXPR_IDENT);
        e->name = n;
        e->name_len = (u32)strlen(n);
        return e;
    }
    // The first message only, or an empty string when nothing was reported.
    std::string failure() const { return diags.empty() ? "" : diags[0]; }
};

std::string text(const char *s, u32 n) { return std::string(s, n); }

const char kPrefix[] = "internal error: a stub of \"lib\" for its importer: ";

TEST(Xlate, PrivateConstCopiedByValueWithItsType) {
    Xlate t;
    AstExpr *e = xl_expr(&t.x, t.ident("K"));
    ASSERT_TRUE(e);
    // The importer cannot name K, so the copy is its value under a cast, `7 as u16`; a bare 7
    // would lose the declared type.
    ASSERT_EQ(e->kind, (u32)EXPR_AS);
    EXPECT_EQ(e->type->prim, (u32)TOK_U16);
    EXPECT_EQ(e->expr->int_value, 7);
    EXPECT_TRUE(t.diags.empty());
}

TEST(Xlate, PrivateFunctionValueGetsOneHiddenStub) {
    Xlate t;
    AstExpr *a = xl_expr(&t.x, t.ident("seven"));
    // A second use has to find the stub made by the first instead of adding another, hence the
    // count of 1 below.
    AstExpr *b = xl_expr(&t.x, t.ident("seven"));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(text(a->name, a->name_len), "lib.~seven");
    EXPECT_EQ(text(b->name, b->name_len), "lib.~seven");
    u32 stubs = 0;
    for (AstFn *f = t.importer->fns; f; f = f->next)
        if (f->is_stub) {
            stubs++;
            EXPECT_FALSE(f->is_pub);
            EXPECT_TRUE(f->is_extern);
        }
    EXPECT_EQ(stubs, 1u);
    // A pub function is named through the alias.
    AstExpr *c = xl_expr(&t.x, t.ident("open"));
    ASSERT_TRUE(c && c->kind == EXPR_FIELD);
    EXPECT_EQ(text(c->name, c->name_len), "open");
    EXPECT_EQ(text(c->base->name, c->base->name_len), "lib");
}

TEST(Xlate, EnumMemberThroughTheAliasOrTheHiddenName) {
    Xlate t;
    AstExpr *f = t.node(EXPR_FIELD);
    f->base = t.ident("Color");
    f->name = "Red";
    f->name_len = 3;
    AstExpr *e = xl_expr(&t.x, f);
    ASSERT_TRUE(e && e->kind == EXPR_FIELD);
    EXPECT_EQ(text(e->base->name, e->base->name_len), "Color");
    // The result nests as lib.Color.Red: field Red on field Color on the identifier lib.
    EXPECT_EQ(text(e->base->base->name, e->base->base->name_len), "lib");
    // A selective import that does not list Color: the hidden name.
    AstImportName only = {"N", 1};
    // The context holds a pointer to `im`, so the next call sees the narrowed import. The same `f`
    // is translated again, which relies on the first call having left it as it was.
    t.im.names = &only;
    t.im.name_count = 1;
    e = xl_expr(&t.x, f);
    ASSERT_TRUE(e && e->kind == EXPR_FIELD);
    ASSERT_EQ(e->base->kind, (u32)EXPR_IDENT);
    EXPECT_EQ(text(e->base->name, e->base->name_len), "lib.~Color");
}

// Each case builds its own fixture, because messages and `stub_failed` stay set after a failure.
TEST(Xlate, WhatACopyCannotHold) {
    {
        Xlate t;
        AstExpr *call = t.node(EXPR_CALL);
        call->callee = t.ident("seven");
        EXPECT_FALSE(xl_expr(&t.x, call));
        // The 9 is the numeric value of EXPR_CALL, so renumbering the expression kinds changes
        // this text.
        EXPECT_EQ(t.failure(), std::string(kPrefix) +
                                   "an expression of kind 9, which a copied declaration does not hold (module, xlate)");
        EXPECT_TRUE(t.st.stub_failed);
    }
    {
        Xlate t;
        AstTypeRef *u8t = (AstTypeRef *)zirk_arena_zalloc(t.arena, sizeof(AstTypeRef), 8);
        u8t->kind = TREF_PRIMITIVE;
        u8t->prim = TOK_U8;
        AstTypeRef arr = {};
        arr.kind = TREF_ARRAY;
        arr.elem = u8t;
        AstExpr *size = t.node(EXPR_BINARY);
        size->op = TOK_PLUS;
        size->lhs = t.ident("N");
        // The literal is zero, making the size N + 0. It is refused although N alone folds to 3,
        // as shown further down.
        size->rhs = t.node(EXPR_INT);
        arr.size = size;
        // A type that fails comes back as the same pointer, where xl_expr gives null; the failure
        // shows only in the message and the state.
        EXPECT_EQ(xl_type(&t.x, &arr), &arr);
        EXPECT_EQ(t.failure(), std::string(kPrefix) + "an array size that is not an integer constant (module, xlate)");
        // A name that folds becomes a literal.
        Xlate u;
        arr.size = u.ident("N");
        AstTypeRef *out = xl_type(&u.x, &arr);
        // A changed type is a new node, so the target's own declaration keeps its named size.
        ASSERT_NE(out, &arr);
        EXPECT_EQ(out->size->kind, (u32)EXPR_INT);
        EXPECT_EQ(out->size->int_value, 3);
        EXPECT_EQ(arr.size->kind, (u32)EXPR_IDENT);  // the original is untouched
    }
    {
        Xlate t;
        AstTypeRef *inner = (AstTypeRef *)zirk_arena_zalloc(t.arena, sizeof(AstTypeRef), 8);
        inner->kind = TREF_PRIMITIVE;
        inner->prim = TOK_U8;
        // Wraps u8 in 70 optionals, enough to pass the depth at which translation gives up.
        for (int i = 0; i < 70; i++) {
            AstTypeRef *o = (AstTypeRef *)zirk_arena_zalloc(t.arena, sizeof(AstTypeRef), 8);
            o->kind = TREF_OPTIONAL;
            o->elem = inner;
            inner = o;
        }
        EXPECT_EQ(xl_type(&t.x, inner), inner);
        // One message for the whole chain: the outer levels do not report again as the calls
        // return.
        ASSERT_EQ(t.diags.size(), 1u);
        EXPECT_EQ(t.failure(), std::string(kPrefix) + "a type nested too deep (module, xlate)");
    }
    {
        Xlate t;
        AstTypeRef named = {};
        named.kind = TREF_NAMED;
        named.name = "Missing";
        named.name_len = 7;
        EXPECT_EQ(xl_type(&t.x, &named), &named);
        EXPECT_EQ(t.failure(), std::string(kPrefix) + "the type 'Missing' names nothing of the target (module, xlate)");
    }
}

}  // namespace
