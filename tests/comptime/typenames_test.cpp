// Type names in compile-time code: an alias is the type it names (equal to
// it, with its name, size and fields), through chains of aliases up to 64
// deep; a deeper chain or a cycle ends with its message at the use; a name
// that names no type ends with its message at the name.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "comptime/comptime.h"
#include "front/arena.h"
#include "front/regions.h"

namespace {

struct CtRunOf {
    std::string printed, errors;
    int rc = 0;

    static void diag(const Diagnostic *d, void *user) {
        CtRunOf *r = static_cast<CtRunOf *>(user);
        if (d->severity == 2) r->errors += std::to_string(d->loc.line) + ":" + std::to_string(d->loc.col) + ": " + d->message + "\n";
    }
    static void out(void *user, const char *t, u32 n) { static_cast<CtRunOf *>(user)->printed.append(t, n); }

    explicit CtRunOf(const std::string &src) {
        ZirkArena *arena = zirk_arena_create(1u << 20);
        zirk_comptime_set_output(out, this);
        AstModule *m = zirk_parse_source(arena, src.c_str(), src.size(), "t.zirk", diag, this);
        rc = m ? zirk_comptime_exec(arena, m, diag, this) : -2;
        zirk_comptime_set_output(nullptr, nullptr);
        zirk_arena_destroy(arena);
    }
};

// A chain of n aliases A0 = A1, ..., A(n-1) = P.
std::string alias_chain(int n) {
    std::string s = "struct P { a: i64; b: i32; }\n";
    for (int i = 0; i < n; i++) {
        char line[48];
        if (i + 1 < n) snprintf(line, sizeof line, "type A%d = A%d;\n", i, i + 1);
        else snprintf(line, sizeof line, "type A%d = P;\n", i);
        s += line;
    }
    return s;
}

const char *const k_main = "pub fn main() -> i32 { return 0; }\n";

}  // namespace

TEST(ComptimeTypeNames, AliasesAreTheTypesTheyName) {
    const std::string decls =
        "struct P { a: i64; b: i32; }\ntype A = P;\ntype B = A;\ntype I = i32;\ntype J = I;\ntype Q = *B;\ntype S = []const J;\n"
        "enum E : u8 { x; y; }\ntype EA = E;\n";
    struct {
        const char *code, *printed;
    } cases[] = {
        {"let t = A; @print(t, \" \", t == P, \" \", @sizeof(t), \" \", @typeof(t).fields.len);", "P true 16 2"},
        {"let t = B; @print(t, \" \", t == A, \" \", @typeof(t).kind == TypeKind.Struct);", "P true true"},
        {"let t = J; @print(t, \" \", t == i32, \" \", @sizeof(t));", "i32 true 4"},
        {"let t = Q; @print(t, \" \", @typeof(t).kind == TypeKind.Pointer, \" \", @inner_type(t) == P);", "ptr_P true true"},
        {"let t = S; @print(t, \" \", @inner_type(t) == i32);", "cslice_i32 true"},
        {"let t = EA; @print(t, \" \", t == E, \" \", @sizeof(t));", "E true 1"},
        {"@print(@field_type(B, \"b\") == I, \" \", @has_field(A, \"a\"));", "true true"},
    };
    for (const auto &c : cases) {
        CtRunOf r(decls + "@zirk { " + c.code + " }\n" + k_main);
        EXPECT_EQ(r.rc, 0) << c.code << "\n" << r.errors;
        EXPECT_EQ(r.errors, "") << c.code;
        EXPECT_EQ(r.printed, c.printed) << c.code;
    }
}

TEST(ComptimeTypeNames, AliasesDeeperThan64AreRecursive) {
    struct {
        std::string src, printed, errors;
    } cases[] = {
        // 64 aliases are followed to the end; the 65th is one too many.
        {alias_chain(64) + "@zirk { let t = A0; @print(@sizeof(t)); }\n", "16", ""},
        {alias_chain(65) + "@zirk { let t = A0; @print(@sizeof(t)); }\n", "", "67:17: type alias 'A64' is recursive\n"},
        {alias_chain(65) + "@zirk { let t = A1; @print(@sizeof(t)); }\n", "16", ""},
        {"type A = B;\ntype B = A;\n@zirk { let t = A; @print(@sizeof(t)); }\n", "", "3:17: type alias 'A' is recursive\n"},
        {"type A = *A;\n@zirk { let t = A; @print(@sizeof(t)); }\n", "", "2:17: type alias 'A' is recursive\n"},
    };
    for (const auto &c : cases) {
        CtRunOf r(c.src + k_main);
        EXPECT_EQ(r.printed, c.printed) << c.src;
        EXPECT_EQ(r.errors, c.errors) << c.src;
        EXPECT_EQ(r.rc != 0, !c.errors.empty()) << c.src;
    }
}

// A type name compile-time code writes that names nothing ends with its
// message at the name, whether it stands alone or inside a written type.
TEST(ComptimeTypeNames, UnknownNamesEndWithTheirMessage) {
    struct {
        const char *code, *errors;
    } cases[] = {
        {"@zirk { @print(@sizeof([4]Nope)); }\n", "1:27: unknown type 'Nope'\n"},
        {"@zirk { @print(@sizeof(*Nope)); }\n", "1:25: unknown type 'Nope'\n"},
        {"@zirk { @print(@alignof(?*Nope)); }\n", "1:27: unknown type 'Nope'\n"},
        {"@zirk fn f(x: Nope) -> i64 { return 0; }\n@zirk { @print(f(0)); }\n", "1:15: unknown type 'Nope'\n"},
        {"@zirk { let t = Nope; }\n", "1:17: 'Nope' is not defined\n"},
        {"@zirk { @print(@typeof(Nope).size); }\n", "1:24: 'Nope' is not defined\n"},
    };
    for (const auto &c : cases) {
        CtRunOf r(std::string(c.code) + k_main);
        EXPECT_EQ(r.printed, "") << c.code;
        EXPECT_EQ(r.errors, c.errors) << c.code;
        EXPECT_NE(r.rc, 0) << c.code;
    }
}
