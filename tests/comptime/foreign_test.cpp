// Types of a module the module being compiled has only an import of that
// the compile added (no stubs): `alias.T` is found in that module, its
// fields laid out there, its fields' and methods' types named as the module
// being compiled names them; names of the module being compiled, primitives and imports
// it lacks stay as they are.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "comptime/comptime.h"
#include "comptime/ct_local.h"
#include "front/arena.h"
#include "front/coroutines.h"
#include "front/regions.h"

namespace {

const char k_far[] = "pub struct Z { q: i16; }\n";

const char k_shapes[] =
    "import far from \"far\";\n"
    "import rel from \"./rel\";\n"
    "pub const N: i64 = 3;\n"
    "pub struct In { a: u8; b: i32; }\n"
    "pub struct S { tag: u8; at: In; v: i64; arr: [N]u16; p: ?*In; z: far.Z; r: rel.W; }\n"
    "pub enum Col : u8 { Red = 1; Blue = 9; }\n"
    "pub union U { a: u8; b: i64; }\n"
    "pub tagged G { One; Two { x: i64; } }\n"
    "pub fn S.total(self) -> i64 { return self.v; }\n"
    "fn S.hidden(self) -> i64 { return 0; }\n"
    "pub fn S.pick(self, by: In, z: far.Z, n: [N]u16) -> ?*In { return null; }\n";

const char k_main[] =
    "import fz from \"far\";\n"
    "struct In { only: i64; }\n"
    "pub fn main() -> i32 { return 0; }\n";

struct Fixture {
    ZirkArena *arena = zirk_arena_create(1u << 20);
    AstModule *far = nullptr, *shapes = nullptr, *cur = nullptr;
    AstImport added = {};
    ComptimeState st;

    Fixture() {
        far = zirk_parse_source(arena, k_far, sizeof k_far - 1, "far.zirk", nullptr, nullptr);
        shapes = zirk_parse_source(arena, k_shapes, sizeof k_shapes - 1, "shapes.zirk", nullptr, nullptr);
        cur = zirk_parse_source(arena, k_main, sizeof k_main - 1, "main.zirk", nullptr, nullptr);
        // The imports as the compile resolves them; the one it adds last.
        for (AstImport *im = shapes ? shapes->imports : nullptr; im; im = im->next)
            if (im->alias_len == 3 && memcmp(im->alias, "far", 3) == 0) im->resolved = far;
        if (cur && cur->imports) cur->imports->resolved = far;
        added.origin = AST_IMPORT_COMPILER;
        added.alias = "shapes@gen";
        added.alias_len = 10;
        added.path = "shapes";
        added.path_len = 6;
        added.resolved = shapes;
        if (cur) {
            AstImport **tail = &cur->imports;
            while (*tail) tail = &(*tail)->next;
            *tail = &added;
        }
        memset(&st, 0, sizeof st);
        st.arena = arena;
        st.module = cur;
    }
    ~Fixture() {
        ct_types_free(&st);
        free(st.engine_ranges);  // texts of values built, as the engine's run frees them
        zirk_arena_destroy(arena);
    }

    AstTypeRef *named(const char *n) {
        AstTypeRef *t = static_cast<AstTypeRef *>(zirk_arena_alloc(arena, sizeof(AstTypeRef), alignof(AstTypeRef)));
        memset(t, 0, sizeof *t);
        t->kind = TREF_NAMED;
        t->name = n;
        t->name_len = static_cast<u32>(strlen(n));
        return t;
    }
    i64 value(const char *n) { return ct_type_value(&st, named(n)); }
    std::string name_of(i64 v) {
        u32 len = 0;
        const char *n = ct_type_name(&st, v, &len);
        return std::string(n, len);
    }
    std::string text(const AstTypeRef *t) {
        const char *s = zirk_type_ref_source(arena, t);
        return s ? s : "<unwritable>";
    }
};

}  // namespace

TEST(ComptimeForeignTypes, DeclarationsAreFoundInTheImportedModule) {
    Fixture fx;
    ASSERT_TRUE(fx.far && fx.shapes && fx.cur);
    const struct {
        const char *name;
        char kind;  // s struct, e enum, u union, g tagged union, 0 none
    } cases[] = {
        {"shapes@gen.S", 's'}, {"shapes@gen.Col", 'e'}, {"shapes@gen.U", 'u'}, {"shapes@gen.G", 'g'},
        {"shapes@gen.Nope", 0}, {"shapes@gen.N", 0},  // a const is no type
        {"In", 0},                                    // the module's own
        {"nope.S", 0}, {"shapes@gen.", 0}, {".S", 0},
    };
    for (const auto &c : cases) {
        CtForeignType f;
        bool found = ct_foreign_type(&fx.st, fx.named(c.name), &f);
        char kind = f.s ? 's' : f.e ? 'e' : f.u ? 'u' : f.g ? 'g' : 0;
        EXPECT_EQ(found, c.kind != 0) << c.name;
        EXPECT_EQ(kind, c.kind) << c.name;
        if (found) {
            EXPECT_EQ(f.home, fx.shapes) << c.name;
            EXPECT_EQ(std::string(f.alias, f.alias_len), "shapes@gen") << c.name;
        } else {
            EXPECT_EQ(f.home, nullptr) << c.name;
        }
    }
}

TEST(ComptimeForeignTypes, FieldTypesAreNamedAsTheCallerNamesThem) {
    Fixture fx;
    ASSERT_TRUE(fx.far && fx.shapes && fx.cur);
    CtForeignType f;
    ASSERT_TRUE(ct_foreign_type(&fx.st, fx.named("shapes@gen.S"), &f));
    ASSERT_EQ(f.s->field_count, 7u);
    const char *const want[] = {
        "u8",             // primitive
        "shapes@gen.In",  // the module's own struct, not the caller's In
        "i64",
        "[3]u16",         // a length named by the module's const, as its value
        "?*shapes@gen.In",
        "fz.Z",           // the module's import, as the caller imports it
        "rel.W",          // an import the caller has no import of stays
    };
    for (u32 i = 0; i < f.s->field_count; i++) {
        AstTypeRef *t = f.s->fields[i].type;
        std::string before = fx.text(t);
        EXPECT_EQ(fx.text(ct_foreign_ref(&fx.st, &f, t, 0)), want[i]) << "field " << i;
        EXPECT_EQ(fx.text(t), before) << "field " << i;  // what was written stays
    }
    EXPECT_EQ(ct_foreign_ref(&fx.st, &f, nullptr, 0), nullptr);
}

TEST(ComptimeForeignTypes, FieldsMethodsAndLayoutAnswerForTheImportedType) {
    Fixture fx;
    ASSERT_TRUE(fx.far && fx.shapes && fx.cur);
    i64 s = fx.value("shapes@gen.S");
    ASSERT_GE(s, 14);
    EXPECT_EQ(fx.name_of(s), "shapes@gen.S");
    EXPECT_TRUE(ct_type_has_field(&fx.st, s, "at", 2));
    EXPECT_FALSE(ct_type_has_field(&fx.st, s, "only", 4));  // the caller's In's field
    EXPECT_TRUE(ct_type_has_method(&fx.st, s, "total", 5));
    EXPECT_FALSE(ct_type_has_method(&fx.st, s, "hidden", 6));  // not pub
    EXPECT_FALSE(ct_type_has_method(&fx.st, s, "nope", 4));
    i64 at = ct_type_field_type(&fx.st, s, "at", 2);
    EXPECT_EQ(fx.name_of(at), "shapes@gen.In");
    EXPECT_TRUE(ct_type_has_field(&fx.st, at, "b", 1));
    EXPECT_EQ(ct_type_field_type(&fx.st, s, "nope", 4), -2);
    u64 size = 0;
    u32 align = 0;
    ASSERT_TRUE(ct_type_layout(&fx.st, ct_type_at(&fx.st, at), &size, &align));
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(align, 4u);
    i64 arr = ct_type_field_type(&fx.st, s, "arr", 3);
    ASSERT_TRUE(ct_type_layout(&fx.st, ct_type_at(&fx.st, arr), &size, &align));
    EXPECT_EQ(size, 6u);
    // Offsets as the imported module lays its fields out.
    CtForeignType f;
    ASSERT_TRUE(ct_foreign_type(&fx.st, fx.named("shapes@gen.In"), &f));
    u64 offs[2] = {}, sizes[2] = {};
    ASSERT_TRUE(ct_field_layout_in(f.home, f.s->fields, f.s->field_count, false, false, offs, sizes));
    EXPECT_EQ(offs[0], 0u);
    EXPECT_EQ(offs[1], 4u);
    EXPECT_EQ(sizes[1], 4u);
    // An enum has no fields.
    i64 col = fx.value("shapes@gen.Col");
    EXPECT_FALSE(ct_type_has_field(&fx.st, col, "Red", 3));
    EXPECT_FALSE(fx.st.failed);
}

namespace {

const CtValue *member(const CtValue &v, const char *name) {
    for (u32 i = 0; v.kind == 6 && i < v.count; i++)
        if (v.members[i].name_len == strlen(name) && memcmp(v.members[i].name, name, v.members[i].name_len) == 0) return v.members[i].value;
    return nullptr;
}

}  // namespace

TEST(ComptimeForeignTypes, MethodsAreThePubOnesWithTypesNamedAsTheCallerNamesThem) {
    Fixture fx;
    ASSERT_TRUE(fx.far && fx.shapes && fx.cur);
    CtValue ms;
    ASSERT_TRUE(ct_methods_of(&fx.st, fx.value("shapes@gen.S"), &ms));
    ASSERT_EQ(ms.kind, 7u);
    const struct {
        const char *name;
        const char *ret;  // the registry's name
        i64 recv;
        const char *params[3][2];  // name, type
        u32 param_count;
    } want[] = {
        {"total", "i64", 1, {}, 0},
        // The module's own In (not the caller's), its import far as the
        // caller imports it, a length named by its const as the value.
        {"pick", "opt_ptr_shapes@gen.In", 1, {{"by", "shapes@gen.In"}, {"z", "fz.Z"}, {"n", "arr3_u16"}}, 3},
    };
    ASSERT_EQ(ms.count, 2u);  // the method that is not pub is left out
    for (u32 i = 0; i < ms.count; i++) {
        const CtValue &m = ms.items[i];
        const CtValue *name = member(m, "name"), *ret = member(m, "ret"), *recv = member(m, "recv"), *ps = member(m, "params");
        ASSERT_TRUE(name && ret && recv && ps) << i;
        EXPECT_EQ(std::string(name->text, name->count), want[i].name);
        ASSERT_EQ(ret->kind, 5u) << want[i].name;
        EXPECT_EQ(fx.name_of(ret->i), want[i].ret);
        EXPECT_EQ(recv->i, want[i].recv) << want[i].name;
        ASSERT_EQ(ps->kind, 7u);
        ASSERT_EQ(ps->count, want[i].param_count) << want[i].name;
        for (u32 k = 0; k < ps->count; k++) {
            const CtValue *pn = member(ps->items[k], "name"), *pt = member(ps->items[k], "type");
            ASSERT_TRUE(pn && pt);
            EXPECT_EQ(std::string(pn->text, pn->count), want[i].params[k][0]);
            ASSERT_EQ(pt->kind, 5u) << want[i].params[k][0];
            EXPECT_EQ(fx.name_of(pt->i), want[i].params[k][1]);
        }
        // A function type only when every type has a value.
        const CtValue *ft = member(m, "type");
        ASSERT_TRUE(ft);
        EXPECT_EQ(ft->kind, 5u) << want[i].name;
    }
    // A type of the module's own with no methods, and a foreign enum.
    CtValue none;
    ASSERT_TRUE(ct_methods_of(&fx.st, fx.value("shapes@gen.In"), &none));
    EXPECT_EQ(none.count, 0u);
    ASSERT_TRUE(ct_methods_of(&fx.st, fx.value("shapes@gen.Col"), &none));
    EXPECT_EQ(none.count, 0u);
    EXPECT_FALSE(fx.st.failed);
}
