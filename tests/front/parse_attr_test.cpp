/*
 * Feeds short zirk texts to the parser and compares the trees and messages that come back with
 * ones written out by hand. Whole modules go through Mod, while Px leaves a primed parser open so
 * that one reader can be called alone and the token it stops on looked at. Small string helpers
 * flatten a declaration into one line for the tables of cases, and two more run tables of faulty
 * texts that must each give exactly one message. Limits are tried from both sides: the largest
 * count that fits, then one more.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/ast_print.h"
#include "front/parse.h"
#include "front/parser.h"
#include "parse_fixture.h"

namespace {

// A whole module through the public entry.
struct Mod {
    // Holds the tree behind `m` and goes with the Mod, so nothing read from `m` by pointer may
    // outlive the Mod it came from.
    ZirkArena *arena = zirk_arena_create(0);
    // The scanner is given a pointer into this member, not into the constructor's argument, so a
    // Mod made from a temporary string still has its text after the constructor returns.
    std::string src;
    AstModule *m = nullptr;
    std::vector<std::string> diags;
    explicit Mod(const std::string &text) : src(text) {
        // The address of `diags` travels through the parser to `collect` as its context, which is
        // how the messages end up in this very record.
        m = zirk_parse(arena, zirk_scanner_create(arena, src.data(), src.size(), "a.zirk"), collect, &diags);
    }
    ~Mod() { zirk_arena_destroy(arena); }
    // A copy would hold the same arena pointer, and the second destructor would destroy an arena
    // that is already gone.
    Mod(const Mod &) = delete;
    Mod &operator=(const Mod &) = delete;
    // Meant for failure output: it can be streamed after a passed parse too, where `diags[0]` on
    // an empty vector would be undefined.
    std::string first_diag() const { return diags.empty() ? "none" : diags[0]; }
};

// A parser over the text, primed on its first token; `expr` reads one
// expression.
struct Px {
    ZirkArena *arena = zirk_arena_create(0);
    std::string src;
    // Zeroed here before parser_init runs in the constructor body, so a field that parser_init
    // leaves alone starts as zero and not as stack garbage.
    Parser p = {};
    std::vector<std::string> diags;
    explicit Px(const std::string &text) : src(text) {
        ZirkScanner *s = zirk_scanner_create(arena, src.data(), src.size(), "x.zirk");
        zp::parser_init(&p, arena, s, collect, &diags);
    }
    // Stops after one expression and does not ask for the end of the text; a test that cares looks
    // at `p.tok` to see what was left unread.
    AstExpr *expr() { return zp::parse_expr(&p, 0); }
    ~Px() { zirk_arena_destroy(arena); }
    Px(const Px &) = delete;
    Px &operator=(const Px &) = delete;
};

// Owns its strings because some rows are put together at run time, with the text padded up to a
// limit and the column worked out from its length.
struct DiagCase {
    std::string src;
    std::string diag;  // "line:col: message", the only one delivered
};

// Asks for a null module and one message, no more, so a follow-up error caused by poor recovery
// fails the row as well. The ASSERT leaves only this helper: the remaining rows of the table are
// skipped, but the calling test goes on.
void expect_module_diags(const std::vector<DiagCase> &cases) {
    for (const DiagCase &c : cases) {
        Mod r(c.src);
        EXPECT_EQ(r.m, nullptr) << c.src;
        ASSERT_EQ(r.diags.size(), 1u) << c.src << " -> " << r.first_diag();
        EXPECT_EQ(r.diags[0], c.diag) << c.src;
    }
}

// An expression read alone has no module to be null, so the parser's own `failed` flag stands in
// for it. The returned tree is ignored, since these rows are about the message alone.
void expect_expr_diags(const std::vector<DiagCase> &cases) {
    for (const DiagCase &c : cases) {
        Px r(c.src);
        r.expr();
        EXPECT_TRUE(r.p.failed) << c.src;
        ASSERT_EQ(r.diags.size(), 1u) << c.src;
        EXPECT_EQ(r.diags[0], c.diag) << c.src;
    }
}

// "p0: i64, p1: i64, ..."
std::string params(int n) {
    // The separator goes before each item but the first, so params(2) gives "p0: i64, p1: i64" and
    // params(0) an empty string.
    std::string out;
    for (int i = 0; i < n; i++) out += (i ? ", p" : "p") + std::to_string(i) + ": i64";
    return out;
}

// ---------------------------------------------------------------------------
// Attribute declarations and type aliases
// ---------------------------------------------------------------------------

std::string attr_decl_str(const AstAttrDecl *d) {
    // Parentheses are written even without parameters, so `attr flag;` and `attr flag();` both
    // come out as "flag()". The " pub" goes last, which makes `pub attr a();` read "a() pub".
    std::string out = txt(d->name, d->name_len);
    out += "(";
    for (u32 i = 0; i < d->param_count; i++) {
        if (i) out += ", ";
        out += txt(d->params[i].name, d->params[i].name_len) + ": " + type_str(d->params[i].type);
    }
    out += ")";
    if (d->is_pub) out += " pub";
    return out;
}

// The column is that of the name, past the keywords: "attr " is five characters, so the name
// starts at 6, and "pub attr " is nine, so it starts at 10.
TEST(ParseAttr, AttrDeclarations) {
    struct Case {
        std::string src;
        const char *decl;
        u32 col;  // of the name
    };
    const std::vector<Case> cases = {
        {"attr serial(name: string);", "serial(name: string)", 6},
        {"pub attr a();", "a() pub", 10},
        {"attr flag;", "flag()", 6},
        {"attr r(lo: i64, hi: []const u8);", "r(lo: i64, hi: []const u8)", 6},
    };
    for (const Case &c : cases) {
        Mod r(c.src);
        ASSERT_NE(r.m, nullptr) << c.src << " -> " << r.first_diag();
        ASSERT_NE(r.m->attr_decls, nullptr);
        EXPECT_EQ(attr_decl_str(r.m->attr_decls), c.decl) << c.src;
        EXPECT_EQ(r.m->attr_decls->loc.col, c.col) << c.src;
    }
    // Sixteen parameters is the largest count that fits; the error test below adds one more to the
    // same list.
    Mod sixteen("attr a(" + params(16) + ");");
    ASSERT_NE(sixteen.m, nullptr) << sixteen.first_diag();
    EXPECT_EQ(sixteen.m->attr_decls->param_count, 16u);
}

TEST(ParseAttr, AttrDeclarationErrors) {
    // The report sits at the comma before the extra parameter. The text ahead of it is 7
    // characters of "attr a(" and 148 of parameters, so find gives 155 and the 1-based column is
    // 156.
    std::string seventeen = "attr a(" + params(16) + ", p16: i64);";
    expect_module_diags({
        {"attr emit;", "1:6: cannot declare attribute with compiler builtin name"},
        {"attr thread_local(x: i64);", "1:6: cannot declare attribute with compiler builtin name"},
        {seventeen, "1:" + std::to_string(seventeen.find(", p16") + 1) + ": attr exceeds 16 parameters"},
        {"attr a(p: i64 q: i64);", "1:15: expected ','"},
        {"attr a(p i64);", "1:10: expected ':'"},
        {"attr a(p: i64", "1:14: expected ')'"},
        {"attr a(p: i64)", "1:15: expected ';'"},
        {"attr 1;", "1:6: expected attribute name"},
    });
    // Every builtin name is refused, and the report lets the parse go on.
    static const char *const builtins[] = {
        "asm", "link", "host", "zirk", "emit", "keeps", "align", "print", "export", "inline",
        "public", "packed", "opaque", "sizeof", "assert", "typeof", "target", "profile", "runtime",
        "library", "alignof", "println", "program", "centroid", "any_thread", "thread_safe",
        "thread_local", "constant_time", "compile_error",
    };
    // One declaration per line, so the message for builtins[i] must carry line i + 1, and a name
    // that was let through would shift each message after it.
    std::string all;
    for (const char *b : builtins) all += std::string("attr ") + b + "(x: i64);\n";
    // The valid declaration at the end must add no message, yet the module is still null: going on
    // after an error doesn't bring the result back.
    Mod r(all + "attr serial(name: string);\n");
    EXPECT_EQ(r.m, nullptr);
    ASSERT_EQ(r.diags.size(), ZIRK_COUNTOF(builtins));
    for (size_t i = 0; i < ZIRK_COUNTOF(builtins); i++)
        EXPECT_EQ(r.diags[i], std::to_string(i + 1) + ":6: cannot declare attribute with compiler builtin name");
}

TEST(ParseAttr, TypeAliases) {
    // The second alias also shows how far `or E` reaches: it belongs to the function type's
    // result, so the alias's type is a function type and not an error union around one.
    Mod r("type Id = u64;\npub type F = fn(i64) -> i64 or E;\n");
    ASSERT_NE(r.m, nullptr) << r.first_diag();
    const AstTypeAlias *a = r.m->aliases;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(txt(a->name, a->name_len), "Id");
    EXPECT_EQ(a->loc.col, 6u);
    EXPECT_EQ(type_str(a->type), "u64");
    ASSERT_NE(a->next, nullptr);
    EXPECT_EQ(a->next->is_pub, 1);
    EXPECT_EQ(a->next->type->kind, (u32)TREF_FN);
    expect_module_diags({
        {"type X u8;", "1:8: expected '='"},
        {"type = u8;", "1:6: expected type alias name"},
        {"type X = u8", "1:12: expected ';'"},
        {"type if = u8;", "1:6: `if` is a keyword: it can't name a type alias"},
    });
}

// ---------------------------------------------------------------------------
// Tagged unions, unions and field lists
// ---------------------------------------------------------------------------

std::string tagged_str(const AstTagged *t) {
    // Writes attributes as name and argument count, so `@doc("a", 2)` becomes "@doc/2" and
    // `@m.tag` becomes "@m.tag/0". Field defaults are left out: `y: u8 = 1` prints as "y: u8".
    std::string out = txt(t->name, t->name_len) + " {";
    for (u32 i = 0; i < t->variant_count; i++) {
        const AstTaggedVariant &v = t->variants[i];
        out += " ";
        for (u32 a = 0; a < v.attr_count; a++) {
            out += "@";
            if (v.attrs[a].ns) out += txt(v.attrs[a].ns, v.attrs[a].ns_len) + ".";
            out += txt(v.attrs[a].name, v.attrs[a].name_len) + "/" + std::to_string(v.attrs[a].arg_count) + " ";
        }
        out += txt(v.name, v.name_len);
        // A variant written without braces has null fields, and this test is what prints "Empty;"
        // instead of an empty pair of braces.
        if (v.fields) {
            out += " {";
            for (u32 f = 0; f < v.field_count; f++)
                out += " " + txt(v.fields[f].name, v.fields[f].name_len) + ": " + type_str(v.fields[f].type);
            out += " }";
        }
        out += ";";
    }
    return out + " }";
}

TEST(ParseAttr, TaggedUnions) {
    struct Case {
        const char *src;
        const char *tree;
    };
    const std::vector<Case> cases = {
        {"tagged Shape { Circle { r: f64; } Square { side: f64; } Empty; }",
         "Shape { Circle { r: f64 }; Square { side: f64 }; Empty; }"},
        {"tagged T { A, B; C }", "T { A; B; C; }"},
        {"tagged T { @doc(\"a\", 2) @m.tag A { x: i64, y: u8 = 1 } B, }",
         "T { @doc/2 @m.tag/0 A { x: i64 y: u8 }; B; }"},
        {"tagged T { }", "T { }"},
    };
    // Each text declares a single tagged union, so the head of the module's list is the one to
    // compare.
    for (const Case &c : cases) {
        Mod r(c.src);
        ASSERT_NE(r.m, nullptr) << c.src << " -> " << r.first_diag();
        ASSERT_NE(r.m->tagged, nullptr);
        EXPECT_EQ(tagged_str(r.m->tagged), c.tree) << c.src;
    }
    Mod pub("pub tagged P { A }");
    ASSERT_NE(pub.m, nullptr);
    EXPECT_EQ(pub.m->tagged->is_pub, 1);
    EXPECT_EQ(pub.m->tagged->loc.col, 12u);

    std::string many = "tagged T { ";
    // Fills the union up to its limit of 128; the last variant is V127, whose name is the four
    // characters compared below.
    for (int i = 0; i < 128; i++) many += "V" + std::to_string(i) + "; ";
    Mod full(many + "}");
    ASSERT_NE(full.m, nullptr) << full.first_diag();
    EXPECT_EQ(full.m->tagged->variant_count, 128u);
    EXPECT_EQ(txt(full.m->tagged->variants[127].name, 4), "V127");
}

TEST(ParseAttr, TaggedUnionErrors) {
    std::string many = "tagged T { ";
    for (int i = 0; i < 128; i++) many += "V" + std::to_string(i) + "; ";
    // `many` ends in a space, so the next character starts the extra variant. Its 669 characters
    // (11 for the head, 40 + 450 + 168 for the names of one, two and three digits) put it at
    // column 670.
    std::string at = std::to_string(many.size() + 1);
    std::string attrs = "tagged T { " + repeat("@a ", 16);
    // Eleven characters of head and sixteen times three of "@a " make 59, so the seventeenth
    // attribute starts at column 60.
    std::string attr_at = std::to_string(attrs.size() + 1);
    // One attribute use takes at most 16 arguments, and that limit shows up differently from the
    // two at the end: the reader just stops asking for more and misses its ")". In that row the
    // sixteenth "1" is at column 60, so the complaint is at the comma in column 61.
    expect_module_diags({
        // A braced variant takes no separator.
        {"tagged T { A { x: i64 } , B }", "1:25: expected variant name"},
        {"tagged { A }", "1:8: expected tagged union name"},
        {"tagged T A }", "1:10: expected '{'"},
        {"tagged T { A { x i64 } }", "1:18: expected ':'"},
        {"tagged T { A { x: i64 }", "1:10: '{' is never closed: expected '}' before the end of the file"},
        {"tagged T { @1 A }", "1:13: expected attribute name"},
        {"tagged T { @a.1 A }", "1:15: expected attribute name after '.'"},
        {"tagged T { @a(1 2) A }", "1:17: expected ','"},
        {"tagged T { @a(" + repeat("1, ", 16) + "17) A }", "1:61: expected ')'"},
        // Past the bounds: reported where the extra item begins.
        {many + "X; }", "1:" + at + ": too many variants: a tagged union has at most 128"},
        {attrs + "@b(1) A }", "1:" + attr_at + ": too many attributes: at most 16 go before one declaration, field or variant"},
    });
    // The accepted side of the attribute limit: the same sixteen uses, then a variant name instead
    // of another "@".
    Mod ok("tagged T { " + repeat("@a ", 16) + "A }");
    ASSERT_NE(ok.m, nullptr) << ok.first_diag();
    EXPECT_EQ(ok.m->tagged->variants[0].attr_count, 16u);
}

TEST(ParseAttr, UnionsAndFieldLists) {
    // Fields may be parted by commas or semicolons, even mixed in one list, and the last needs
    // neither. The unions are linked in source order, so U, V and E are reached through `next`.
    Mod r("union U { a: i64, b: f64 }\nunion V { x: u8 = 3; y: *u8; z: [4]u8 }\nunion E { }\n");
    ASSERT_NE(r.m, nullptr) << r.first_diag();
    const AstUnion *u = r.m->unions;
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(u->field_count, 2u);
    EXPECT_EQ(txt(u->fields[1].name, u->fields[1].name_len), "b");
    EXPECT_EQ(type_str(u->fields[1].type), "f64");
    EXPECT_EQ(u->fields[1].default_, nullptr);
    const AstUnion *v = u->next;
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->field_count, 3u);
    EXPECT_EQ(expr_str(v->fields[0].default_), "3");
    EXPECT_EQ(type_str(v->fields[2].type), "[4]u8");
    ASSERT_NE(v->next, nullptr);
    EXPECT_EQ(v->next->field_count, 0u);

    // Field lists grow past their first room of 16.
    std::string many = "union W { ";
    // Forty fields also go past twice the first room, so one enlargement isn't enough to pass; the
    // last name checks that the items were carried over in order.
    for (int i = 0; i < 40; i++) many += "x" + std::to_string(i) + ": i64, ";
    Mod m(many + "}");
    ASSERT_NE(m.m, nullptr) << m.first_diag();
    ASSERT_EQ(m.m->unions->field_count, 40u);
    EXPECT_EQ(txt(m.m->unions->fields[39].name, 3), "x39");

    // The first row is about a second ":" after the type, and column 17 is that colon. An unclosed
    // list is reported at its "{" in column 9, not at the end of the text where it was noticed.
    expect_module_diags({
        {"union U { x: u8 : 3 }",
         "1:17: zirk has no bitfields: a field is as wide as its type. Declare the integer that holds the bits "
         "and read and write them with shifts and masks, or generate accessors with @zirk"},
        {"union U { 1: u8 }", "1:11: expected field name"},
        {"union U { x u8 }", "1:13: expected ':'"},
        {"union { x: u8 }", "1:7: expected union name"},
        {"union U x: u8 }", "1:9: expected '{'"},
        {"union U { x: u8", "1:9: '{' is never closed: expected '}' before the end of the file"},
    });
}

TEST(ParseAttr, ListBufKeepsItemsThroughItsGrowth) {
    // The empty text is there only to get a working parser, whose arena the list code draws on.
    Px r("");
    // Past the items kept in the record, at a doubling and at a full array.
    for (u32 n : {0u, 1u, 8u, 9u, 16u, 17u, 32u}) {
        // A new buffer for every count, with list_begin before the first push. Its eight local
        // places make 8 the last count that fits in the record and 9 the first that has to move
        // out of it.
        zp::ListBuf<AstField, 8> b;
        zp::list_begin(&b);
        for (u32 i = 0; i < n; i++) {
            AstField f = {};
            // The index is stored as a name length to mark the item, so a lost, doubled or
            // misplaced one shows up in the comparison below.
            f.name_len = i;
            ASSERT_TRUE(zp::list_push(&r.p, &b, f)) << n;
        }
        AstField *out = zp::list_finish(&r.p, &b);
        // An empty list finishes as a null pointer, which readers of the tree must expect beside a
        // count of 0.
        if (n == 0) {
            EXPECT_EQ(out, nullptr);
            continue;
        }
        ASSERT_NE(out, nullptr) << n;
        // `b` dies at the end of the round, so a result that pointed into it would dangle; the
        // items must have been copied out even when they never left the local places.
        EXPECT_NE(out, b.local) << n;  // never the record's own room
        for (u32 i = 0; i < n; i++) EXPECT_EQ(out[i].name_len, i) << n;
    }
    EXPECT_TRUE(r.diags.empty());
}

// Bytes handed out by the arena so far.
u64 arena_used(const ZirkArena *a) {
    // Adds up the bytes used in every block on the chain, not the blocks' sizes, so the sum shows
    // small differences that whole blocks would hide.
    u64 n = 0;
    for (const ArenaBlock *b = a->head; b; b = b->next) n += b->used;
    return n;
}

TEST(ParseAttr, ShortMemberListsTakeNoSpareRoom) {
    // One field more costs the field and its type, not a list's first room.
    const char *pairs[][2] = {
        {"struct S { }", "struct S { a: i64; }"},
        {"union U { }", "union U { a: i64 }"},
        {"tagged T { A { } }", "tagged T { A { a: i64 } }"},
        {"tagged T { A; }", "tagged T { A; B; }"},
    };
    // The two texts of a pair differ by one member, so whatever else a module costs cancels out in
    // the subtraction.
    for (const auto &pr : pairs) {
        Mod small(pr[0]), more(pr[1]);
        ASSERT_NE(small.m, nullptr) << pr[0] << ": " << small.first_diag();
        ASSERT_NE(more.m, nullptr) << pr[1] << ": " << more.first_diag();
        // Unsigned: if the longer text ever used fewer bytes, the difference would wrap to a huge
        // number and fail the check below instead of slipping through.
        u64 grew = arena_used(more.arena) - arena_used(small.arena);
        EXPECT_LT(grew, 3 * sizeof(AstField) + sizeof(AstTypeRef)) << pr[1];
    }
}

// ---------------------------------------------------------------------------
// Attribute uses and parameter attributes
// ---------------------------------------------------------------------------

TEST(ParseAttr, AttrUses) {
    Px r("@a @ns.b(1, x + 2) @c() rest");
    AstAttrUse *uses = nullptr;
    // Reads uses for as long as the next token is an "@", returns their number and hands the array
    // out through the pointer.
    u32 n = zp::parse_attr_uses(&r.p, &uses);
    ASSERT_EQ(n, 3u);
    EXPECT_TRUE(r.diags.empty());
    EXPECT_EQ(txt(uses[0].name, uses[0].name_len), "a");
    EXPECT_EQ(uses[0].ns, nullptr);
    EXPECT_EQ(uses[0].loc.col, 2u);  // the name after the "@"
    EXPECT_EQ(txt(uses[1].ns, uses[1].ns_len), "ns");
    EXPECT_EQ(txt(uses[1].name, uses[1].name_len), "b");
    ASSERT_EQ(uses[1].arg_count, 2u);
    EXPECT_EQ(expr_str(uses[1].args[1]), "(x + 2)");
    EXPECT_EQ(uses[2].arg_count, 0u);
    // Empty parentheses leave the same record as none at all: no arguments and a null array.
    EXPECT_EQ(uses[2].args, nullptr);
    // The first token that starts no attribute is left current for whoever reads the declaration
    // that follows.
    EXPECT_EQ(txt(r.p.tok.text, r.p.tok.len), "rest");

    Px none("x");
    // A non-null pointer that is never followed: it shows that the reader writes null when there
    // are no uses, instead of leaving the caller's variable as it was.
    AstAttrUse *empty = reinterpret_cast<AstAttrUse *>(&none);
    EXPECT_EQ(zp::parse_attr_uses(&none.p, &empty), 0u);
    EXPECT_EQ(empty, nullptr);

    Px sixteen(repeat("@a(1) ", 16) + "x");
    EXPECT_EQ(zp::parse_attr_uses(&sixteen.p, &uses), 16u);
    EXPECT_TRUE(sixteen.diags.empty());
}

TEST(ParseAttr, ParamAttributes) {
    // The flag and the condition have to be read together. A bare `@keeps` sets the flag and has
    // no condition; `@keeps(true)` sets the flag and keeps its condition; `@keeps(false)` and
    // `@keeps(x > 1)` both leave the flag 0, and only the stored expression tells them apart.
    Mod r("fn f(@keeps(true) a: T, @keeps(false) b: T, @public @keeps c: T, @keeps(x > 1) d: T) { }");
    ASSERT_NE(r.m, nullptr) << r.first_diag();
    const AstFn *fn = r.m->fns;
    ASSERT_EQ(fn->param_count, 4u);
    EXPECT_EQ(fn->params[0].keeps, 1);
    ASSERT_NE(fn->params[0].keeps_cond, nullptr);
    EXPECT_EQ(fn->params[1].keeps, 0);
    EXPECT_EQ(expr_str(fn->params[1].keeps_cond), "false");
    EXPECT_EQ(fn->params[2].is_public, 1);
    EXPECT_EQ(fn->params[2].keeps, 1);
    EXPECT_EQ(fn->params[2].keeps_cond, nullptr);
    EXPECT_EQ(fn->params[3].keeps, 0);
    EXPECT_EQ(expr_str(fn->params[3].keeps_cond), "(x > 1)");

    // Any other word leaves the "@" to the caller.
    Px other("@other x: T");
    // Zeroed by hand because the attribute reader is called alone here; the two flags must then
    // still be 0 afterwards.
    AstParam param = {};
    zp::parse_param_attrs(&other.p, &param);
    EXPECT_EQ(other.p.tok.kind, (u32)TOK_AT);
    EXPECT_EQ(param.is_public + param.keeps, 0);

    // In the first row the unknown attribute was left unread, so the parameter reader meets the
    // "@" in column 6 where it wants a name.
    expect_module_diags({
        {"fn f(@other x: T) { }", "1:6: expected parameter name"},
        {"fn f(@keeps(x y: T) { }", "1:15: expected ')' after @keeps's condition"},
    });
}

// ---------------------------------------------------------------------------
// Struct literals, pipes and joined names
// ---------------------------------------------------------------------------

TEST(ParseAttr, StructLiteralFields) {
    struct Case {
        const char *src;
        const char *tree;
        u8 rest;
    };
    // `..` sets a flag and adds no entry. A variant literal such as `Shape.Circle { r: 2 }` keeps
    // "Shape" as its name and puts the variant in front as an entry without a value, so its field
    // count is 2, not 1.
    const std::vector<Case> cases = {
        {"P { x: 1, y: 2 }", "P { x: 1, y: 2 }", 0},
        {"P { x: 1; y: a + b; }", "P { x: 1, y: (a + b) }", 0},
        {"P { }", "P {  }", 0},
        {"P { x: 1, .. }", "P { x: 1 }", 1},
        {"P { x: 1, ..; }", "P { x: 1 }", 1},
        {"P { .. }", "P {  }", 1},
        {"Shape.Circle { r: 2 }", "Shape { Circle: <null>, r: 2 }", 0},
    };
    for (const Case &c : cases) {
        Px r(c.src);
        AstExpr *e = r.expr();
        EXPECT_TRUE(r.diags.empty()) << c.src << " -> " << (r.diags.empty() ? "" : r.diags[0]);
        ASSERT_EQ(e->kind, (u32)EXPR_STRUCT_LIT) << c.src;
        EXPECT_EQ(expr_str(e), c.tree) << c.src;
        EXPECT_EQ(e->has_rest, c.rest) << c.src;
        // Right after parsing the two counts agree, the variant's entry included.
        EXPECT_EQ(e->field_count, e->written_count) << c.src;
        // The literal's closing brace was consumed and nothing is left over, not even after a
        // trailing separator.
        EXPECT_EQ(r.p.tok.kind, (u32)TOK_EOF) << c.src;
    }
    // The working entries grow past 32.
    std::string many = "P { ";
    for (int i = 0; i < 40; i++) many += "x" + std::to_string(i) + ": " + std::to_string(i) + ", ";
    Px r(many + "}");
    AstExpr *e = r.expr();
    ASSERT_TRUE(r.diags.empty());
    ASSERT_EQ(e->field_count, 40u);
    EXPECT_EQ(txt(e->fields[39].name, e->fields[39].name_len), "x39");
    EXPECT_EQ(e->fields[39].value->int_value, 39);

    // The message about `..` points at what follows it, not at the dots: in the first row that is
    // the `x` at column 9, in the second the `y` at column 14.
    expect_expr_diags({
        {"P { .., x: 1 }", "1:9: '..' must be last in a struct literal: it zeroes the fields not given before it"},
        {"P { x: 1, .. y }", "1:14: '..' must be last in a struct literal: it zeroes the fields not given before it"},
        {"P { 1: 2 }", "1:5: expected field name"},
        {"P { x 1 }", "1:7: expected ':'"},
        {"P { x: 1 y: 2 }", "1:10: expected '}'"},
        {"P { x: 1", "1:3: '{' is never closed: expected '}' before the end of the file"},
    });
}

// A pipe leaves no node of its own. The left value becomes the first argument of the call on the
// right, and a bare name on the right is turned into a call; chains group from the left, so `v |>
// f |> g(2)` is g(f(v), 2).
TEST(ParseAttr, PipeCalls) {
    struct Case {
        const char *src;
        const char *tree;
    };
    const std::vector<Case> cases = {
        {"v |> f", "f(v)"},
        {"v |> f(1, 2)", "f(v, 1, 2)"},
        {"v |> m.f", "m.f(v)"},
        {"v |> f(a: 1)", "f(v, a: 1)"},
        {"v |> f |> g(2)", "g(f(v), 2)"},
    };
    for (const Case &c : cases) {
        Px r(c.src);
        AstExpr *e = r.expr();
        EXPECT_TRUE(r.diags.empty()) << c.src;
        EXPECT_EQ(expr_str(e), c.tree) << c.src;
        EXPECT_EQ(e->kind, (u32)EXPR_CALL) << c.src;
        EXPECT_EQ(e->loc.col, 1u) << c.src;  // at the left operand
    }
    {
        // Argument names run parallel to the arguments, so the piped value needs an empty entry in
        // front. Without it "a" would sit at index 0 and name the piped value.
        Px r("v |> f(a: 1)");
        AstExpr *e = r.expr();
        ASSERT_NE(e->arg_names, nullptr);
        EXPECT_EQ(e->arg_names[0].name, nullptr);
        EXPECT_EQ(e->arg_names[0].len, 0u);
        EXPECT_EQ(txt(e->arg_names[1].name, e->arg_names[1].len), "a");
    }
    {
        // Two operands with no operator between them, read one after the other, give pipe_call a
        // right side that can't be called. It answers null and reports nothing itself, so the
        // message is up to its caller.
        Px r("v 3");
        AstExpr *lhs = zp::parse_primary(&r.p);
        AstExpr *rhs = zp::parse_primary(&r.p);
        EXPECT_EQ(zp::pipe_call(&r.p, lhs, rhs), nullptr);
        EXPECT_TRUE(r.diags.empty());
    }
    // A call that already has 64 arguments has no room for the piped value.
    std::string args;
    for (int i = 0; i < 64; i++) args += (i ? ", " : "") + std::to_string(i);
    expect_expr_diags({
        {"v |> f(" + args + ")", "1:6: too many arguments (max 64): the piped value is the first of them"},
    });
    // Cutting at the last comma drops ", 63" and leaves 63 arguments, which with the piped value
    // make exactly 64.
    Px ok("v |> f(" + args.substr(0, args.rfind(',')) + ")");
    AstExpr *e = ok.expr();
    ASSERT_TRUE(ok.diags.empty());
    EXPECT_EQ(e->arg_count, 64u);
}

TEST(ParseAttr, NameWithSuffix) {
    Px r("");
    // Starts at a wrong value so that a length that was never written is noticed.
    u32 len = 99;
    const char *s = zp::name_with_suffix(&r.p, "Worker", 6, "__run", 5, "__async", &len);
    // The parts' lengths add up to the result's: 6 + 5 + 7 = 18. The last part is given without a
    // length and is read up to its terminator, and the result is terminated too.
    EXPECT_EQ(std::string(s), "Worker__run__async");
    EXPECT_EQ(len, 18u);
    // Only one character of "ab" is asked for, so the given length decides and not the terminator;
    // the two empty parts add nothing.
    s = zp::name_with_suffix(&r.p, "ab", 1, "", 0, "", &len);
    EXPECT_EQ(std::string(s), "a");
    EXPECT_EQ(len, 1u);
}

}  // namespace
