// The `@zirk` blocks of structs and component constraints: they run in the
// fixed order (consts, struct blocks, constraint blocks, module blocks,
// blocks in function bodies), each stops the compile with its own message,
// and what they emit is merged where it belongs: a struct's fields at the
// block's place among the declared fields (the layout follows), a
// constraint's dispatches after the declared ones, its vars and props
// before them.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "comptime/comptime.h"
#include "comptime/ct_local.h"
#include "front/arena.h"
#include "front/regions.h"

namespace {

struct Parsed {
    ZirkArena *arena = zirk_arena_create(1u << 20);
    std::string src;
    AstModule *m = nullptr;
    std::vector<std::string> errors;
    std::string printed;
    int rc = -2;

    static void diag(const Diagnostic *d, void *user) {
        static_cast<Parsed *>(user)->errors.push_back(std::to_string(d->loc.line) + ":" + d->message);
    }
    static void out(void *user, const char *t, u32 n) { static_cast<Parsed *>(user)->printed.append(t, n); }

    explicit Parsed(const std::string &text, bool run) : src(text) {
        m = zirk_parse_source(arena, src.c_str(), src.size(), "m.zirk", diag, this);
        if (!m || !run) return;
        zirk_comptime_set_output(out, this);
        rc = zirk_comptime_exec(arena, m, diag, this);
        zirk_comptime_set_output(nullptr, nullptr);
    }
    ~Parsed() { zirk_arena_destroy(arena); }
    bool said(const std::string &t) const {
        for (const std::string &e : errors)
            if (e.find(t) != std::string::npos) return true;
        return false;
    }
    std::string all() const {
        std::string s;
        for (const std::string &e : errors) s += e + "\n";
        return s;
    }
};

AstField field(const char *name, const char *type) {
    AstField f;
    memset(&f, 0, sizeof f);
    f.name = name;
    f.name_len = static_cast<u32>(strlen(name));
    static AstTypeRef prims[2];
    AstTypeRef *t = &prims[strcmp(type, "u8") == 0 ? 0 : 1];
    t->kind = TREF_PRIMITIVE;
    t->prim = strcmp(type, "u8") == 0 ? TOK_U8 : TOK_I64;
    f.type = t;
    return f;
}

std::string names(const AstStruct *s) {
    std::string r;
    for (u32 i = 0; i < s->field_count; i++) r += std::string(s->fields[i].name, s->fields[i].name_len) + " ";
    return r;
}

}  // namespace

TEST(ComptimeMembers, StructAndConstraintBlocksRunInTheFixedOrder) {
    Parsed r("@zirk const K: i64 = 3 + 4;\n"
             "struct P {\n    a: u8;\n    @zirk { @print(\"P1 \", @sizeof(P), \";\"); }\n    b: i64;\n"
             "    @zirk { @assert(K == 7); @print(\"P2;\"); }\n}\n"
             "type Drawable = *component [\n    @dispatch fn draw(x: i32);\n    @zirk { @print(\"C;\"); }\n];\n"
             "@zirk { @print(\"M;\"); }\n"
             "pub fn main() -> i32 { @zirk { @print(\"F;\"); } var p: P; p.a = 1; return p.a as i32; }\n",
             true);
    ASSERT_EQ(r.rc, 0) << r.all();
    EXPECT_EQ(r.printed, "P1 16;P2;C;M;F;");
    // A failing struct block stops the compile with its message and runs
    // nothing after it.
    struct {
        const char *code, *message;
    } cases[] = {
        {"struct S { a: u8; @zirk { @compile_error(\"no S\"); } }\n@zirk { @print(\"after\"); }\n", "3:no S"},
        {"struct S { a: u8; @zirk { @assert(@sizeof(S) == 2); } }\n", "3:@assert failed at compile time"},
        {"type D = *component [ @zirk { @compile_error(\"no D\"); } ];\n@zirk { @print(\"after\"); }\n", "3:no D"},
    };
    for (const auto &c : cases) {
        Parsed bad(std::string("@profile(t1);\n\n") + c.code + "pub fn main() -> i32 { return 0; }\n", true);
        EXPECT_EQ(bad.rc, -1) << c.code;
        EXPECT_TRUE(bad.said(c.message)) << c.code << "\n" << bad.all();
        EXPECT_EQ(bad.printed, "") << c.code;
    }
}

TEST(ComptimeMembers, EmittedFieldsLandAtTheirBlocksPlace) {
    Parsed p("struct S {\n    a: u8;\n    @zirk { }\n    b: u8;\n    c: u8;\n    @zirk { }\n    d: u8;\n}\n"
             "@packed struct Q { a: u8; @zirk { } }\n",
             false);
    ASSERT_TRUE(p.m);
    AstStruct *s = p.m->structs;
    ComptimeState st;
    memset(&st, 0, sizeof st);
    st.arena = p.arena;
    st.module = p.m;
    AstField first[2] = {field("x", "i64"), field("y", "u8")}, second[1] = {field("z", "u8")};
    ASSERT_TRUE(ct_struct_insert_fields(&st, s, 0, 0, first, 2));
    EXPECT_EQ(names(s), "a x y b c d ");
    // The second block's fields follow the first block's and the declared
    // fields before the second block.
    ASSERT_TRUE(ct_struct_insert_fields(&st, s, 1, 2, second, 1));
    EXPECT_EQ(names(s), "a x y b c z d ");
    // A block past the recorded positions appends.
    AstField last[1] = {field("w", "u8")};
    ASSERT_TRUE(ct_struct_insert_fields(&st, s, 40, 3, last, 1));
    EXPECT_EQ(names(s), "a x y b c z d w ");
    // The layout follows the new field list, packed included.
    AstTypeRef t;
    memset(&t, 0, sizeof t);
    t.kind = TREF_NAMED;
    t.name = "S";
    t.name_len = 1;
    u64 size = 0;
    u32 align = 0;
    ASSERT_TRUE(ct_type_layout(&st, &t, &size, &align));
    EXPECT_EQ(size, 24u);  // a@0 x@8 y@16 b c z d w @17..21, rounded to 8
    EXPECT_EQ(align, 8u);
    AstStruct *q = s->next;
    ASSERT_TRUE(ct_struct_insert_fields(&st, q, 0, 0, first, 2));
    t.name = "Q";
    ASSERT_TRUE(ct_type_layout(&st, &t, &size, &align));
    EXPECT_EQ(size, 10u);
    EXPECT_EQ(align, 1u);
}

TEST(ComptimeMembers, ConstraintMembersMergeAroundTheDeclaredOnes) {
    Parsed p("type D = *component [\n    @dispatch fn draw(x: i32);\n    var hp: i64;\n    prop name: string;\n"
             "    @zirk { }\n];\n",
             false);
    ASSERT_TRUE(p.m && p.m->aliases);
    AstTypeRef *c = ct_constraint_of(p.m->aliases);
    ASSERT_TRUE(c);
    ComptimeState st;
    memset(&st, 0, sizeof st);
    st.arena = p.arena;
    st.module = p.m;
    AstDispatch d;
    memset(&d, 0, sizeof d);
    d.name = "tick";
    d.name_len = 4;
    AstCompVar v;
    memset(&v, 0, sizeof v);
    v.name = "mp";
    v.name_len = 2;
    AstProp pr;
    memset(&pr, 0, sizeof pr);
    pr.name = "tag";
    pr.name_len = 3;
    AstTypeRef copy = *c;  // a node copied from it, as an import stub's type is
    ASSERT_TRUE(ct_constraint_merge(&st, c, &d, 1, &v, 1, &pr, 1));
    // The copy keeps the members it had.
    ASSERT_EQ(copy.var_count, 1u);
    EXPECT_EQ(std::string(copy.comp->vars[0].name, copy.comp->vars[0].name_len), "hp");
    ASSERT_EQ(copy.comp->prop_count, 1u);
    EXPECT_EQ(std::string(copy.comp->props[0].name, copy.comp->props[0].name_len), "name");
    ASSERT_EQ(c->dispatch_count, 2u);
    EXPECT_EQ(std::string(c->dispatches[0].name, c->dispatches[0].name_len), "draw");
    EXPECT_EQ(std::string(c->dispatches[1].name, c->dispatches[1].name_len), "tick");
    ASSERT_EQ(c->var_count, 2u);
    EXPECT_EQ(std::string(c->comp->vars[0].name, c->comp->vars[0].name_len), "mp");
    EXPECT_EQ(std::string(c->comp->vars[1].name, c->comp->vars[1].name_len), "hp");
    ASSERT_EQ(c->comp->prop_count, 2u);
    EXPECT_EQ(std::string(c->comp->props[0].name, c->comp->props[0].name_len), "tag");
    EXPECT_EQ(std::string(c->comp->props[1].name, c->comp->props[1].name_len), "name");
    // Nothing emitted leaves the lists as they were.
    ASSERT_TRUE(ct_constraint_merge(&st, c, nullptr, 0, nullptr, 0, nullptr, 0));
    EXPECT_EQ(c->dispatch_count + c->var_count + c->comp->prop_count, 6u);
}
