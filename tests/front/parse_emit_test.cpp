/*
 * Feeds short source strings to the parser and checks what each `@emit` form becomes: the
 * declaration node, the table of `$` splices, the table of template scopes, and the exact text of
 * a diagnostic. A fixture gives each string its own arena, scanner and parser, reads one statement
 * or one name, and keeps the messages and the unread text, so no parser state passes from one case
 * to the next. In a template, a splice inside a name is stored as a numbered placeholder such as
 * `${#0}`, and that number indexes the statement's splice table, so the tests compare names and
 * table side by side. Accepted forms are judged by a check that the whole string was read without
 * a message, and refused ones by tables that pair a source with its message. Limits are tested
 * from both sides: the largest accepted count in one test, one more in an error table.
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

// One statement (or, with `name_only`, one spliced name) read by a parser of
// its own; `rest` is the text after what was read.
struct Em {
    // Holds the copy of the source and is the arena given to the scanner and parser. It goes away
    // with the fixture, so nodes and strings read from the tree are to be used while the Em is
    // alive.
    ZirkArena *arena = nullptr;
    Parser p = {};
    AstStmt *s = nullptr;
    // Filled by `collect`, which the parser calls with the address of this vector.
    std::vector<std::string> diags;
    std::string rest;
    char *copy = nullptr;
    size_t size = 0;

    // STMT reads one statement. NONE stops once the first token is loaded, so a test can call a
    // parse function itself on an untouched parser.
    enum Mode { STMT, NONE };
    // Lets a test write `Em r(src, "libc")` without naming a mode. The mode overload below cannot
    // be picked by mistake, as a string literal does not convert to Mode.
    explicit Em(const std::string &src, const char *link = nullptr) : Em(src, STMT, link) {}
    Em(const std::string &src, Mode mode, const char *link = nullptr) {
        start(src);
        if (mode == NONE) {
            finish();
            return;
        }
        // Plays the part of a surrounding link block: an extern fn read next records this name as
        // its `link_lib`. It has to be set before the statement is parsed.
        if (link) {
            p.cur_link = link;
            p.cur_link_len = (u32)strlen(link);
        }
        s = zp::parse_stmt(&p);
        finish();
    }
    // Reads one name and no statement, so `s` stays null. `ok` then returns false, but `emitted`
    // and `splice` dereference `s` and must not be called on such an object.
    Em(const std::string &src, bool in_template, const char **name, u32 *len) {
        start(src);
        // Set before the name is read, since it decides the result: `get_$name` becomes
        // `get_${#0}` with one splice when true, and stays `get_$name` with no splice when false.
        p.in_template = in_template;
        *name = zp::parse_emit_name_from(&p, "", 0, len);
        finish();
    }
    void start(const std::string &src) {
        arena = zirk_arena_create(0);
        size = src.size();
        // The parser works on this copy, not on `src`, which is often a temporary built with `+`.
        // `finish` also relies on it: token text must point into this buffer for its subtraction
        // to mean anything.
        copy = zirk_arena_strndup(arena, src.data(), size);
        ZirkScanner *sc = zirk_scanner_create(arena, copy, size, "e.zirk");
        zp::parser_init(&p, arena, sc, collect, &diags);
        // Aims the tail at the list head inside this same object, the empty state of a list that
        // grows through its tail. The pointer would go stale if the object were moved to another
        // address.
        p.tr_keys_tail = &p.tr_keys;
    }
    // The parser stands on a token it has loaded but not used, so the unread text starts at that
    // token, with the blanks before it gone: after the name in `$ + 1` the rest is `+ 1`. At the
    // end of the input the subtraction gives zero and `rest` is empty.
    void finish() { rest = std::string(p.tok.text, copy + size - p.tok.text); }
    ~Em() { zirk_arena_destroy(arena); }
    // A copy would destroy the same arena a second time, and its parser would still point at the
    // first object's `diags` and key list.
    Em(const Em &) = delete;
    Em &operator=(const Em &) = delete;

    // The statement read cleanly as an @emit of that kind.
    bool ok(u32 kind) const {
        // The order matters: `s` is tested before it is read, and the kind before `emit_info` is
        // followed. The test on `rest` catches a parser that accepts a prefix and stops early,
        // which would otherwise look like success.
        return s && s->kind == STMT_EMIT && s->emit_kind == kind && diags.empty() && !p.failed &&
               rest.empty() && s->emit_info->emitted;
    }
    // The cast is unchecked, so T has to be the node type that goes with the statement's kind, for
    // instance AstFn for both EMIT_FN and EMIT_TEST. Assert `ok` with the expected kind first. For
    // EMIT_LINK the pointer is plain text and not a node.
    template <typename T>
    T *emitted() const {
        return static_cast<T *>(s->emit_info->emitted);
    }
    std::string splice(u32 i) const {
        return i < s->emit_info->splice_count ? txt(s->splices[i].text, s->splices[i].text_len) : "<none>";
    }
    std::string first_diag() const { return diags.empty() ? "none" : diags[0]; }
};

// Columns count from 1 and point at the token the message is about: in `@emit x i64;` the `x` is
// column 7 and the `i64` found in place of a colon is column 9, hence "1:9".
struct DiagCase {
    std::string src;
    std::string diag;  // "line:col: message", the only one delivered
};

// Asks for exactly one message, so an error that sets off follow-up complaints fails here too.
// Soft and final errors both pass, because `failed` is set for either; tests that care about the
// difference look at `stopped` themselves.
void expect_diags(const std::vector<DiagCase> &cases) {
    for (const DiagCase &c : cases) {
        Em r(c.src);
        // An ASSERT in a helper returns from the helper alone: a wrong count skips the remaining
        // cases of this table, while the calling test goes on. It also protects the `diags[0]`
        // below from an empty vector.
        ASSERT_EQ(r.diags.size(), 1u) << c.src << " -> " << r.first_diag();
        EXPECT_EQ(r.diags[0], c.diag) << c.src;
        EXPECT_TRUE(r.p.failed) << c.src;
    }
}

// "a: T, b: T, ..." with n parameters.
std::string params(int n) {
    std::string out;
    // The first item gets no comma, so `params(2)` is "p0: i64, p1: i64" and a caller can append
    // ", q: i64" or a closing parenthesis directly.
    for (int i = 0; i < n; i++) out += (i ? ", p" : "p") + std::to_string(i) + ": i64";
    return out;
}

// ---------------------------------------------------------------------------
// Spliced names
// ---------------------------------------------------------------------------

TEST(ParseEmit, SplicedNames) {
    // `name` is the stored form with numbered placeholders, `splices` holds the expressions they
    // stand for in order, and `rest` is what the name reader must leave alone.
    struct Case {
        const char *src;
        bool in_template;
        const char *name;
        std::vector<std::string> splices;  // source texts
        const char *rest;
    };
    // `$a_x` takes the longest identifier, so braces are needed to end it sooner, as in `${a}_x`.
    // A `$` with neither a name nor a brace after it is an ordinary one-character name. Blanks
    // inside the braces are not part of the splice text, and a type word such as `i64` may be
    // spliced like any other name.
    const std::vector<Case> cases = {
        {"get_$name(", true, "get_${#0}", {"name"}, "("},
        {"${a}_x", true, "${#0}_x", {"a"}, ""},
        {"$a_x", true, "${#0}", {"a_x"}, ""},
        {"$ + 1", true, "$", {}, "+ 1"},
        {"a$b$c", true, "a${#0}${#1}", {"b", "c"}, ""},
        {"${ a + b }c", true, "${#0}c", {"a + b"}, ""},
        {"$i64 x", true, "${#0}x", {"i64"}, ""},
        {"get_$name(", false, "get_$name", {}, "("},
        {"${a + b}_x;", false, "${a + b}_x", {}, ";"},
        {"$;", false, "$", {}, ";"},
    };
    for (const Case &c : cases) {
        const char *name = nullptr;
        u32 len = 0;
        Em r(c.src, c.in_template, &name, &len);
        EXPECT_TRUE(r.diags.empty()) << c.src << " -> " << r.first_diag();
        EXPECT_EQ(txt(name, len), c.name) << c.src;
        // The name carries a length and a terminator as well, so the byte at `len` must be
        // readable and zero.
        EXPECT_EQ(name[len], '\0') << c.src;
        EXPECT_EQ(r.rest, c.rest) << c.src;
        // Has to be an ASSERT, since the loop below indexes the parser's table by the expected
        // count. Outside a template the expected list is empty, which checks that a `$` there
        // records nothing.
        ASSERT_EQ(r.p.splice_count, c.splices.size()) << c.src;
        for (size_t i = 0; i < c.splices.size(); i++) {
            const AstSplice &sp = r.p.splices[i];
            EXPECT_EQ(txt(sp.text, sp.text_len), c.splices[i]) << c.src;
            // No comptime branch or loop is open while a lone name is read, and -1 is how a splice
            // says it has no enclosing scope.
            EXPECT_EQ(sp.scope_index, -1) << c.src;
            EXPECT_EQ(sp.engine_mark, 0) << c.src;
            ASSERT_NE(sp.expr, nullptr) << c.src;
        }
    }
    // A splice is positioned at its "$"; `$name` is an identifier at the name.
    const char *name = nullptr;
    u32 len = 0;
    // `get_` fills columns 1 to 4, so the `$` is column 5 and the identifier after it column 6.
    Em r("get_$name", true, &name, &len);
    ASSERT_EQ(r.p.splice_count, 1u);
    EXPECT_EQ(r.p.splices[0].loc.col, 5u);
    EXPECT_EQ(r.p.splices[0].expr->kind, (u32)EXPR_IDENT);
    EXPECT_EQ(r.p.splices[0].expr->loc.col, 6u);
    EXPECT_EQ(txt(r.p.splices[0].expr->name, r.p.splices[0].expr->name_len), "name");
}

TEST(ParseEmit, SplicedNameErrors) {
    struct Case {
        std::string src;
        const char *diag;
    };
    // The limit applies to the stored name, not to the source. 251 letters plus `$x` are 253 bytes
    // of source, but the splice counts as the five bytes of `${#0}`, giving 256. That case is
    // reported at column 252, where the splice begins, whereas the 256 plain letters are reported
    // at the start of the name.
    const std::vector<Case> cases = {
        {"${a", "1:2: '{' is never closed: expected '}' before the end of the file"},
        {"${a b}", "1:5: expected '}' to close the ${...} splice"},
        // A name longer than 255 bytes is refused rather than cut.
        {repeat("a", 251) + "$x", "1:252: a name is at most 255 bytes long, splices counted as ${#N}"},
        {repeat("b", 256), "1:1: a name is at most 255 bytes long, splices counted as ${#N}"},
    };
    for (const Case &c : cases) {
        const char *name = nullptr;
        u32 len = 0;
        Em r(c.src, true, &name, &len);
        ASSERT_EQ(r.diags.size(), 1u) << c.src;
        EXPECT_EQ(r.diags[0], c.diag) << c.src;
    }
    // 255 bytes are allowed.
    const char *name = nullptr;
    u32 len = 0;
    // 250 letters plus the five bytes of `${#0}` make 255, the largest length accepted, although
    // the source itself is 254 bytes long.
    Em r(repeat("c", 250) + "$abc", true, &name, &len);
    EXPECT_TRUE(r.diags.empty()) << r.first_diag();
    EXPECT_EQ(len, 255u);
}

TEST(ParseEmit, TemplateStateOutsideTemplates) {
    Em r("x");
    // With no template being read there is no scope table to add to, so opening a scope answers
    // -1, the same value that marks "no scope" in a splice.
    EXPECT_EQ(zp::ctx_open(&r.p, AST_SCOPE_COMPTIME_IF, nullptr), -1);
    AstParam param = {};
    Em c("comptime for (p in ps) { $p: i64 }", Em::NONE);
    // The loop is well formed and is declined purely because no template is open. Returning false
    // with the token still on `comptime` leaves the caller free to read the text another way.
    EXPECT_FALSE(zp::parse_param_list_splice(&c.p, &param));
    EXPECT_EQ(c.p.tok.kind, (u32)TOK_COMPTIME);  // nothing consumed
}

// ---------------------------------------------------------------------------
// Prefixes: visibility, pub, flags, attributes
// ---------------------------------------------------------------------------

TEST(ParseEmit, VisibilityAndFieldPrefixes) {
    {
        Em r("@emit $vis pub fn f() { }");
        ASSERT_TRUE(r.ok(EMIT_FN)) << r.first_diag();
        // `emit_visible` is 1 when a visibility splice was written and 0 when not; the expression
        // itself is splice 0. The `pub` is recorded twice, on the statement and on the function
        // node.
        EXPECT_EQ(r.s->emit_visible, 1u);
        EXPECT_EQ(r.s->emit_pub, 1);
        EXPECT_EQ(r.s->loc.col, 1u);
        EXPECT_EQ(r.emitted<AstFn>()->is_pub, 1);
        EXPECT_EQ(r.splice(0), "vis");
    }
    {
        // The visibility is reported and the statement still read.
        Em r("@emit $vis_${x} fn f() { }");
        // The `$` is at column 7, right after `@emit `. A name with text around its splice cannot
        // be one bool, so it is refused as a visibility.
        ASSERT_EQ(r.diags.size(), 1u);
        EXPECT_EQ(r.diags[0],
                  "1:7: a splice before an emitted declaration is its visibility, one compile-time bool: "
                  "`@emit $visible fn ...`");
        // A soft report sets `failed` but leaves `stopped` clear, so the caller still gets the
        // whole function and an empty rest.
        EXPECT_TRUE(r.p.failed);
        EXPECT_FALSE(r.p.stopped);
        EXPECT_EQ(r.s->emit_kind, (u32)EMIT_FN);
        EXPECT_EQ(txt(r.emitted<AstFn>()->name, r.emitted<AstFn>()->name_len), "f");
        EXPECT_EQ(r.rest, "");
    }
    // `$v $name` would be one name: consecutive pieces join.
    for (const char *src : {"@emit $name: i64;", "@emit pub $name: i64;", "@emit $v pub $name: i64;"}) {
        // In the third source the `pub` is what keeps the visibility and the field name apart.
        Em r(src);
        ASSERT_TRUE(r.ok(EMIT_FIELD)) << src << " -> " << r.first_diag();
        AstField *f = r.emitted<AstField>();
        // The blank in "$v " matters: it matches the visibility splice and not some longer name
        // that begins the same way.
        bool vis = strstr(src, "$v ") != nullptr;
        // Splices are numbered in source order, so a visibility takes number 0 and pushes the
        // field name to `${#1}`.
        EXPECT_EQ(txt(f->name, f->name_len), vis ? "${#1}" : "${#0}") << src;
        EXPECT_EQ(type_str(f->type), "i64") << src;
        EXPECT_EQ(r.s->emit_pub, strstr(src, "pub") ? 1 : 0) << src;
        EXPECT_EQ(r.s->emit_visible, vis ? 1u : 0u) << src;
    }
}

TEST(ParseEmit, PrefixErrors) {
    // Sixteen times "@a " is 48 bytes, and with the six of `@emit ` the next attribute starts at
    // column 55. In the field form, fifteen of them end at column 51, `@link.x` is the sixteenth
    // at 52, and `@b` is the refused one at column 60.
    std::string sixteen = repeat("@a ", 16);
    // Two positions are in use for misplaced prefixes. A function flag is reported at the token
    // that should have been a function, so `const` after `@emit @constant_time ` gives column 22.
    // A misplaced attribute is reported at its own name, column 8, just after its "@".
    expect_diags({
        {"@emit @constant_time const X = 1;", "1:22: @constant_time goes before a function: `@emit @constant_time fn ...`"},
        {"@emit @thread_safe struct S { }", "1:20: @thread_safe goes before a function: `@emit @thread_safe fn ...`"},
        {"@emit @constant_time extern fn f();",
         "1:22: @constant_time goes before a function: `@emit @constant_time fn ...`"},
        // A 17th attribute is reported at its "@", before its arguments are read.
        {"@emit " + sixteen + "@b(1, 2) fn f() { }", "1:55: @emit exceeds 16 attributes"},
        // Further attributes of the field form count with the prefix ones.
        {"@emit " + repeat("@a ", 15) + "@link.x @b y: i64;", "1:60: @emit block exceeds 16 attributes"},
        {"@emit @zirk const X = 1;", "1:13: expected 'fn' after '@emit @zirk'"},
        {"@emit 5;", "1:7: expected 'struct', 'enum', 'fn', 'const', 'var', 'prop', or field after @emit"},
        {"@emit x i64;", "1:9: expected ':' after field name in @emit"},
        {"@emit x: i64", "1:13: expected ';'"},
        {"@emit @1 x: i64;", "1:8: expected attribute name"},
        {"@emit @a.1 x: i64;", "1:10: expected attribute name after '.'"},
        {"@emit @a(1 2) x: i64;", "1:12: expected ','"},
        // Only functions, structs and fields keep attributes.
        {"@emit @inline const X = 1;", "1:8: an attribute goes before a function or a struct (or a field or variant inside one)"},
        {"@emit @m.doc(\"x\") enum E { A }",
         "1:8: an attribute goes before a function or a struct (or a field or variant inside one)"},
        {"@emit @a test \"t\" { }",
         "1:8: an attribute goes before a function or a struct (or a field or variant inside one)"},
        {"@emit @a @zirk fn g() { }",
         "1:8: an attribute goes before a function or a struct (or a field or variant inside one)"},
    });
    // The placement report is soft: the declaration is still read.
    Em r("@emit @inline const X = 1;");
    // The kind and the empty rest together show that the const was read through to its semicolon
    // after the report.
    EXPECT_FALSE(r.p.stopped);
    EXPECT_EQ(r.s->emit_kind, (u32)EMIT_CONST);
    EXPECT_EQ(r.rest, "");
}

TEST(ParseEmit, AttributesOfFieldsAndFlags) {
    {
        // The attributes are read before the parser can know that a field follows, and must end up
        // on the field in source order.
        Em r("@emit @a @m.b(1, \"x\") $n: i64 = 3;");
        ASSERT_TRUE(r.ok(EMIT_FIELD)) << r.first_diag();
        AstField *f = r.emitted<AstField>();
        ASSERT_EQ(f->attr_count, 2u);
        EXPECT_EQ(txt(f->attrs[0].name, f->attrs[0].name_len), "a");
        // An attribute without a dot has a null namespace; `@m.b` is split into the namespace `m`
        // and the name `b`.
        EXPECT_EQ(f->attrs[0].ns, nullptr);
        EXPECT_EQ(txt(f->attrs[1].ns, f->attrs[1].ns_len), "m");
        EXPECT_EQ(f->attrs[1].arg_count, 2u);
        EXPECT_EQ(expr_str(f->default_), "3");
    }
    {
        // `@link.x` is no @link form: an attribute of the field.
        Em r("@emit @link.x @b y: i64;");
        ASSERT_TRUE(r.ok(EMIT_FIELD)) << r.first_diag();
        AstField *f = r.emitted<AstField>();
        ASSERT_EQ(f->attr_count, 2u);
        EXPECT_EQ(txt(f->attrs[0].ns, f->attrs[0].ns_len), "link");
    }
    {
        // Sixteen is the largest number accepted; a seventeenth is refused in PrefixErrors.
        Em r("@emit " + repeat("@a ", 16) + "x: i64;");
        ASSERT_TRUE(r.ok(EMIT_FIELD)) << r.first_diag();
        EXPECT_EQ(r.emitted<AstField>()->attr_count, 16u);
    }
    {
        // Both flags can stand before one function. They turn into members of the node and are not
        // kept as attributes, so the count stays 0.
        Em r("@emit @constant_time @thread_safe fn f() { }");
        ASSERT_TRUE(r.ok(EMIT_FN)) << r.first_diag();
        EXPECT_EQ(r.emitted<AstFn>()->is_constant_time, 1);
        EXPECT_EQ(r.emitted<AstFn>()->is_thread_safe, 1);
        EXPECT_EQ(r.emitted<AstFn>()->attr_count, 0u);
    }
}

// ---------------------------------------------------------------------------
// Emitted functions
// ---------------------------------------------------------------------------

TEST(ParseEmit, Function) {
    // One declaration with nearly every part a function can have. Splice numbers run on through
    // name, parameters and body: `$name` is 0, `$b` 1, `$rest` 2 and `$v` 3.
    Em r("@emit @inline @export(\"c_f\") @other(1) pub fn get_$name(a: i64, $b: T = 1, $rest, "
          "@public readonly c: u8) -> i64 or E { return $v; }");
    ASSERT_TRUE(r.ok(EMIT_FN)) << r.first_diag();
    AstFn *fn = r.emitted<AstFn>();
    EXPECT_EQ(fn->loc.col, 1u);  // the "@" of @emit
    EXPECT_EQ(txt(fn->name, fn->name_len), "get_${#0}");
    EXPECT_EQ(fn->is_pub, 1);
    // `@inline` and `@export` are taken out of the attribute list and become flags, with the
    // export string as the C name, which leaves `@other` as the one attribute counted below.
    EXPECT_EQ(fn->is_inline, 1);
    EXPECT_EQ(fn->is_export, 1);
    EXPECT_EQ(txt(fn->c_name, fn->c_name_len), "c_f");
    EXPECT_EQ(fn->is_comptime, 0);
    ASSERT_EQ(fn->attr_count, 1u);
    EXPECT_EQ(txt(fn->attrs[0].name, fn->attrs[0].name_len), "other");
    ASSERT_EQ(fn->param_count, 4u);
    EXPECT_EQ(txt(fn->params[0].name, fn->params[0].name_len), "a");
    EXPECT_EQ(txt(fn->params[1].name, fn->params[1].name_len), "${#1}");
    EXPECT_EQ(type_str(fn->params[1].type), "T");
    EXPECT_EQ(expr_str(fn->params[1].default_), "1");
    // A splice in a parameter position with no colon after it stands for a whole list of
    // parameters. It keeps one slot, is marked by `is_list_splice` and has no type, so code that
    // walks parameters must test the mark before using `type`.
    EXPECT_EQ(txt(fn->params[2].name, fn->params[2].name_len), "${#2}");
    EXPECT_EQ(fn->params[2].is_list_splice, 1);
    EXPECT_EQ(fn->params[2].type, nullptr);
    EXPECT_EQ(fn->params[3].is_readonly, 1);
    EXPECT_EQ(fn->params[3].is_public, 1);
    ASSERT_NE(fn->result, nullptr);
    // `i64 or E` becomes one type node of its own kind, with the value type and the error type
    // hanging below it.
    EXPECT_EQ(fn->result->kind, (u32)TREF_ERROR_UNION);
    EXPECT_EQ(type_str(fn->result->value), "i64");
    EXPECT_EQ(type_str(fn->result->err_type), "E");
    ASSERT_NE(fn->body, nullptr);
    // Splices of the signature and of the body share this one table.
    ASSERT_EQ(r.s->emit_info->splice_count, 4u);
    EXPECT_EQ(r.splice(0), "name");
    EXPECT_EQ(r.splice(1), "b");
    EXPECT_EQ(r.splice(2), "rest");
    EXPECT_EQ(r.splice(3), "v");
}

TEST(ParseEmit, MethodsAndExterns) {
    {
        // The receiver before the dot is stored apart from the method name. `self` is turned into
        // an ordinary first parameter, which is why two parameters are counted.
        Em r("@emit fn $T.get(*const self, x: i64) -> i64 { }");
        ASSERT_TRUE(r.ok(EMIT_FN)) << r.first_diag();
        AstFn *fn = r.emitted<AstFn>();
        EXPECT_EQ(txt(fn->receiver, fn->receiver_len), "${#0}");
        EXPECT_EQ(txt(fn->name, fn->name_len), "get");
        EXPECT_EQ(fn->self_ptr, 1);
        EXPECT_EQ(fn->self_const, 1);
        ASSERT_EQ(fn->param_count, 2u);
        EXPECT_EQ(txt(fn->params[0].name, fn->params[0].name_len), "self");
        ASSERT_EQ(fn->params[0].type->kind, (u32)TREF_POINTER);
        EXPECT_EQ(fn->params[0].type->is_const, 1);
        // The type of `self` is built from the receiver's stored name, so both carry the same
        // placeholder and are filled from the same splice.
        EXPECT_EQ(type_str(fn->params[0].type->elem), "${#0}");
    }
    {
        // A method's first parameter may be an ordinary one.
        Em r("@emit fn T.make(x: i64) -> T { }");
        ASSERT_TRUE(r.ok(EMIT_FN)) << r.first_diag();
        // `self_ptr` stays 0 here, as there is no `self` and the first parameter keeps the name it
        // was given.
        EXPECT_EQ(r.emitted<AstFn>()->self_ptr, 0);
        EXPECT_EQ(txt(r.emitted<AstFn>()->params[0].name, r.emitted<AstFn>()->params[0].name_len), "x");
    }
    {
        Em r("@emit fn T.by_value(self) { }");
        ASSERT_TRUE(r.ok(EMIT_FN)) << r.first_diag();
        // A bare `self` has no written type, so it gets the receiver's own type by value.
        EXPECT_EQ(type_str(r.emitted<AstFn>()->params[0].type), "T");
    }
    {
        // The string names the C symbol, while `put_s` remains the name in the language. The
        // library comes from the link context passed as the second argument, not from the
        // statement.
        Em r("@emit extern(\"puts\") fn put_s(s: *u8, ...) -> i32;", "libc");
        ASSERT_TRUE(r.ok(EMIT_FN)) << r.first_diag();
        AstFn *fn = r.emitted<AstFn>();
        EXPECT_EQ(fn->is_extern, 1);
        EXPECT_EQ(fn->is_variadic, 1);
        EXPECT_EQ(txt(fn->c_name, fn->c_name_len), "puts");
        EXPECT_EQ(txt(fn->link_lib, fn->link_lib_len), "libc");
        EXPECT_EQ(fn->body, nullptr);
    }
    {
        // A semicolon in place of the block is accepted without `extern` too. The null `body` is
        // then the sign of a bare declaration.
        Em r("@emit fn decl_only(x: i64);");
        ASSERT_TRUE(r.ok(EMIT_FN)) << r.first_diag();
        EXPECT_EQ(r.emitted<AstFn>()->body, nullptr);
    }
    {
        // The largest parameter list accepted; FunctionErrors adds a sixty-fifth.
        Em r("@emit fn f(" + params(64) + ") { }");
        ASSERT_TRUE(r.ok(EMIT_FN)) << r.first_diag();
        EXPECT_EQ(r.emitted<AstFn>()->param_count, 64u);
    }
}

TEST(ParseEmit, FunctionErrors) {
    // `find` gives the comma's offset counted from 0. The `q` is two bytes further, and columns
    // count from 1, hence the 3 added when the position is built below.
    std::string p64 = "@emit fn f(" + params(64) + ", q: i64) { }";
    // The two receiver cases differ in where the parser has committed itself. After `*const` it
    // must see `self`, so the complaint sits on the `x` at column 21. A `*` followed by some other
    // name is not taken as a receiver, and the complaint stays on the star at column 14.
    expect_diags({
        {"@emit fn f(a: i64, ...) { }",
         "1:20: only an extern fn can be variadic ('...'): a zirk function, @export included, takes a fixed "
         "parameter list"},
        {"@emit extern fn f(..., a: i64);", "1:22: '...' must be the last parameter"},
        {p64, "1:" + std::to_string(p64.find(", q") + 3) + ": @emit fn exceeds 64 parameters"},
        {"@emit fn f()", "1:13: expected ';' or '{'"},
        {"@emit extern fn f() { }", "1:20: expected ';' after an extern fn declaration"},
        {"@emit extern(1) fn f();", "1:14: expected string literal in extern(\"...\")"},
        {"@emit extern struct S { }", "1:14: expected 'fn' after '@emit extern'"},
        {"@emit fn T.m(*const x) { }", "1:21: expected 'self' after '*const' (a method's read-only receiver)"},
        {"@emit fn T.m(*x: i64) { }", "1:14: expected parameter name"},
        {"@emit fn f(a i64) { }", "1:14: expected ':'"},
        {"@emit fn f(a: i64 b: i64) { }", "1:19: expected ','"},
        {"@emit fn (a: i64) { }", "1:10: expected function name"},
        {"@emit fn T.(a: i64) { }", "1:12: expected method name"},
        {"@emit fn f [a: i64] { }", "1:12: expected '('"},
    });
}

TEST(ParseEmit, ZirkFunctionBodyIsNoTemplate) {
    // The signature belongs to the surrounding template, but the body is compile-time code that
    // runs by itself, so the two are read under different rules within one statement.
    Em r("@emit pub @zirk fn gen_$x(n: i64) { let a = $y; }");
    ASSERT_TRUE(r.ok(EMIT_FN)) << r.first_diag();
    AstFn *fn = r.emitted<AstFn>();
    EXPECT_EQ(fn->is_comptime, 1);
    EXPECT_EQ(fn->is_pub, 1);
    EXPECT_EQ(txt(fn->name, fn->name_len), "gen_${#0}");
    // Only the name's splice is the template's; the body keeps `$y` as text.
    EXPECT_EQ(r.s->emit_info->splice_count, 1u);
    ASSERT_NE(fn->body, nullptr);
    ASSERT_NE(fn->body->stmts, nullptr);
    EXPECT_EQ(expr_str(fn->body->stmts->init), "$y");
    // These switches are changed while the name and the body are read. One left on would make the
    // next statement treat its `$` text in the wrong way.
    EXPECT_FALSE(r.p.plain_body_next);
    EXPECT_FALSE(r.p.splice_names);
    EXPECT_FALSE(r.p.in_template);
}

// ---------------------------------------------------------------------------
// Template scopes and list loops
// ---------------------------------------------------------------------------

TEST(ParseEmit, ScopesOfComptimeBranches) {
    // The `if` opens scope 0 and the loop inside its first arm opens scope 1, whose own
    // `scope_index` names its parent, 0. `$x` therefore lies in scope 1. An `else` opens no scope
    // of its own: `$y` lies in scope 0 again, with arm 1.
    Em r("@emit fn f() { comptime if (a) { comptime for (x in xs) { g($x); } } else { h($y); } }");
    ASSERT_TRUE(r.ok(EMIT_FN)) << r.first_diag();
    ASSERT_EQ(r.s->emit_info->scope_count, 2u);
    EXPECT_EQ(r.s->scopes[0].kind, AST_SCOPE_COMPTIME_IF);
    EXPECT_EQ(r.s->scopes[0].scope_index, -1);
    EXPECT_EQ(r.s->scopes[0].arm_index, 0);
    EXPECT_EQ(r.s->scopes[1].kind, AST_SCOPE_COMPTIME_FOR);
    EXPECT_EQ(r.s->scopes[1].scope_index, 0);
    EXPECT_EQ(r.s->scopes[1].arm_index, 0);
    ASSERT_EQ(r.s->emit_info->splice_count, 2u);
    EXPECT_EQ(r.s->splices[0].scope_index, 1);
    EXPECT_EQ(r.s->splices[0].arm_index, 0);
    EXPECT_EQ(r.s->splices[1].scope_index, 0);
    EXPECT_EQ(r.s->splices[1].arm_index, 1);
    // The parser's own state is back to outside any template.
    EXPECT_EQ(r.p.scope_index, -1);
    EXPECT_FALSE(r.p.in_template);
}

TEST(ParseEmit, ParameterListLoops) {
    // The loop fills a single slot among the function's parameters, so three are counted: `a`, the
    // loop and `$z`. The parameters it generates hang on its head node. A trailing comma is
    // allowed inside the loop.
    Em r("@emit fn f(a: i64, comptime for (p, i in ps) { $p: i64, ${p}_b: u8 = 0, }, $z: bool) { }");
    ASSERT_TRUE(r.ok(EMIT_FN)) << r.first_diag();
    AstFn *fn = r.emitted<AstFn>();
    ASSERT_EQ(fn->param_count, 3u);
    const AstParam &loop = fn->params[1];
    // The slot's name is the two words "comptime for", which no identifier can equal. Its type is
    // a placeholder that points to the same head, so code that sees just the type can reach the
    // loop as well.
    EXPECT_EQ(txt(loop.name, loop.name_len), "comptime for");
    ASSERT_NE(loop.list_head, nullptr);
    ASSERT_NE(loop.type, nullptr);
    EXPECT_EQ(type_str(loop.type), "comptime for");
    EXPECT_EQ(loop.type->list_head, loop.list_head);
    const AstListFor *head = loop.list_head;
    EXPECT_EQ(txt(head->var_name, head->var_name_len), "p");
    EXPECT_EQ(txt(head->index_name, head->index_name_len), "i");
    EXPECT_EQ(expr_str(head->iter), "ps");
    ASSERT_EQ(head->item_count, 2u);
    EXPECT_EQ(txt(head->params[0].name, head->params[0].name_len), "${#0}");
    EXPECT_EQ(txt(head->params[1].name, head->params[1].name_len), "${#1}_b");
    EXPECT_EQ(expr_str(head->params[1].default_), "0");
    ASSERT_EQ(r.s->emit_info->scope_count, 1u);
    EXPECT_EQ(r.s->scopes[0].kind, AST_SCOPE_LIST_FOR);
    // The owner ties a scope to the node whose loop opened it, here the head and not the function.
    EXPECT_EQ(r.s->scopes[0].owner, head);
    ASSERT_EQ(r.s->emit_info->splice_count, 3u);
    // `$p` and `${p}` sit inside the loop and are evaluated under its variable.
    EXPECT_EQ(r.s->splices[0].scope_index, 0);
    EXPECT_EQ(r.s->splices[1].scope_index, 0);
    EXPECT_EQ(r.s->splices[2].scope_index, -1);  // `$z` is after the loop
    // Without an index variable the index name is empty.
    Em n("@emit fn f(comptime for (p in ps) { $p: i64 }) { }");
    ASSERT_TRUE(n.ok(EMIT_FN)) << n.first_diag();
    EXPECT_EQ(n.emitted<AstFn>()->params[0].list_head->index_name_len, 0u);
}

TEST(ParseEmit, ListLoopErrors) {
    // Builds a loop with the full 64 parameters, each followed by a comma and a blank.
    std::string many = "@emit fn f(comptime for (p in ps) { ";
    for (int i = 0; i < 64; i++) many += "$p" + std::to_string(i) + ": i64, ";
    // Taken before the closing text is added: the string ends right where the next parameter will
    // start, so its size plus 1 is the column of `$q`, the sixty-fifth.
    std::string at = std::to_string(many.size() + 1);
    many += "$q: i64 }) { }";
    expect_diags({
        {"@emit fn f(comptime (p in ps) { }) { }", "1:21: expected 'for' after 'comptime'"},
        {"@emit fn f(comptime for p in ps) { }) { }", "1:25: expected '(' after 'for'"},
        {"@emit fn f(comptime for (1 in ps) { }) { }", "1:26: expected loop variable"},
        {"@emit fn f(comptime for (p, 1 in ps) { }) { }", "1:29: expected index variable"},
        {"@emit fn f(comptime for (p of ps) { }) { }", "1:28: expected 'in'"},
        {"@emit fn f(comptime for (p in ps x) { }) { }", "1:34: expected ')'"},
        {"@emit fn f(comptime for (p in ps) x: i64 }) { }", "1:35: expected '{'"},
        {"@emit fn f(comptime for (p in ps) { $p i64 }) { }", "1:40: expected ':'"},
        {"@emit fn f(comptime for (p in ps) { $p: i64 $q: u8 }) { }", "1:45: expected ',' after a parameter"},
        {many, ("1:" + at + ": too many parameters in a comptime for (max 64)")},
    });
}

TEST(ParseEmit, NestedTemplatesHaveTablesOfTheirOwn) {
    // The inner statement starts its numbering again at 0 and its `$x` is not added to the outer
    // table. A placeholder therefore means something just together with the statement it belongs
    // to.
    Em r("@emit fn $f() { @emit fn g_$x() { } }");
    ASSERT_TRUE(r.ok(EMIT_FN)) << r.first_diag();
    ASSERT_EQ(r.s->emit_info->splice_count, 1u);
    EXPECT_EQ(r.splice(0), "f");
    AstStmt *inner = r.emitted<AstFn>()->body->stmts;
    ASSERT_NE(inner, nullptr);
    ASSERT_EQ(inner->kind, (u32)STMT_EMIT);
    ASSERT_EQ(inner->emit_info->splice_count, 1u);
    EXPECT_EQ(txt(inner->splices[0].text, inner->splices[0].text_len), "x");
    AstFn *g = static_cast<AstFn *>(inner->emit_info->emitted);
    EXPECT_EQ(txt(g->name, g->name_len), "g_${#0}");
}

// ---------------------------------------------------------------------------
// Structs and enums
// ---------------------------------------------------------------------------

TEST(ParseEmit, Struct) {
    // The fields use a comma, a semicolon and nothing at all as separators, and one of them comes
    // after the loop.
    Em r("@emit @packed pub struct $Name { @serial(1) a: i64 = 1, "
          "comptime for (f, i in fields) { @k $f: i64; } b: u8 }");
    ASSERT_TRUE(r.ok(EMIT_STRUCT)) << r.first_diag();
    AstStruct *s = r.emitted<AstStruct>();
    EXPECT_EQ(txt(s->name, s->name_len), "${#0}");
    // A struct is positioned at its name: `@packed`, `pub` and `struct` end at column 24, which
    // puts `$Name` at column 26. An emitted function, by contrast, takes the position of `@emit`.
    EXPECT_EQ(s->loc.col, 26u);
    EXPECT_EQ(s->is_pub, 1);
    ASSERT_EQ(s->attr_count, 1u);
    EXPECT_EQ(txt(s->attrs[0].name, s->attrs[0].name_len), "packed");
    // The loop's field is not counted among the ordinary ones. `b`, written after the loop,
    // directly follows `a` in the list.
    ASSERT_EQ(s->field_count, 2u);
    EXPECT_EQ(txt(s->fields[0].name, s->fields[0].name_len), "a");
    EXPECT_EQ(s->fields[0].attr_count, 1u);
    EXPECT_EQ(expr_str(s->fields[0].default_), "1");
    EXPECT_EQ(txt(s->fields[1].name, s->fields[1].name_len), "b");
    EXPECT_EQ(txt(s->loop_var, s->loop_var_len), "f");
    EXPECT_EQ(txt(s->loop_index, s->loop_index_len), "i");
    EXPECT_EQ(expr_str(s->loop_iter), "fields");
    ASSERT_EQ(s->loop_field_count, 1u);
    EXPECT_EQ(txt(s->loop_fields[0].name, s->loop_fields[0].name_len), "${#1}");
    EXPECT_EQ(s->loop_fields[0].attr_count, 1u);
    ASSERT_EQ(r.s->emit_info->scope_count, 1u);
    EXPECT_EQ(r.s->scopes[0].kind, AST_SCOPE_STRUCT_LOOP);
    // The struct owns the scope itself, since the loop's variable, index and iterated expression
    // are members of the struct and not of a separate head as in a parameter list.
    EXPECT_EQ(r.s->scopes[0].owner, s);
    EXPECT_EQ(r.s->splices[0].scope_index, -1);
    EXPECT_EQ(r.s->splices[1].scope_index, 0);
    // Field lists grow past their first room of 16.
    std::string many = "@emit struct S { ";
    // 40 fields exceed 16 and also twice 16, so the list has to grow more than once.
    for (int i = 0; i < 40; i++) many += "x" + std::to_string(i) + ": i64; ";
    Em m(many + "}");
    ASSERT_TRUE(m.ok(EMIT_STRUCT)) << m.first_diag();
    ASSERT_EQ(m.emitted<AstStruct>()->field_count, 40u);
    EXPECT_EQ(txt(m.emitted<AstStruct>()->fields[39].name, 3), "x39");
}

TEST(ParseEmit, StructErrors) {
    // A brace that is not closed is reported where it was opened, column 16, and not at the end of
    // the text. In the attribute case the prefix is 17 bytes long and sixteen attributes take 48
    // more, so the seventeenth starts at column 66.
    expect_diags({
        {"@emit struct { }", "1:14: expected name after @emit struct"},
        {"@emit struct S [a: i64] }", "1:16: expected '{'"},
        {"@emit struct S { a: u8 : 3 }",
         "1:24: zirk has no bitfields: a field is as wide as its type. Declare the integer that holds the bits "
         "and read and write them with shifts and masks, or generate accessors with @zirk"},
        {"@emit struct S { 1: u8 }", "1:18: expected field name"},
        {"@emit struct S { a u8 }", "1:20: expected ':'"},
        {"@emit struct S { a: u8", "1:16: '{' is never closed: expected '}' before the end of the file"},
        // A second loop would replace the first one's fields.
        {"@emit struct S { comptime for (f in a) { $f: u8 } comptime for (g in b) { $g: u8 } }",
         "1:51: an @emit struct has one comptime for: generate all its fields in it"},
        {"@emit struct S { comptime (f in a) { } }", "1:27: expected 'for' after 'comptime'"},
        {"@emit struct S { " + repeat("@a ", 17) + "x: u8 }",
         "1:66: too many attributes: at most 16 go before one declaration, field or variant"},
    });
}

TEST(ParseEmit, Enum) {
    // No comma is needed between the last plain variant and the loop. The loop's description may
    // use the loop variable, so it is kept as an expression to be evaluated for each element.
    Em r("@emit pub enum $E: u8 { A, B = 5, C: \"third\" comptime for (v in vals) { $v: \"is {v}\", } }");
    ASSERT_TRUE(r.ok(EMIT_ENUM)) << r.first_diag();
    AstEnum *e = r.emitted<AstEnum>();
    EXPECT_EQ(txt(e->name, e->name_len), "${#0}");
    EXPECT_EQ(e->is_pub, 1);
    EXPECT_EQ(type_str(e->backing), "u8");
    ASSERT_EQ(e->variant_count, 3u);
    // Numbering starts at 0 and continues from the last given value: `A` is 0, `B` is set to 5,
    // `C` gets 6. The loop's first variant will be 7, which has to be stored because the number of
    // variants it yields is not known here.
    EXPECT_EQ(e->variants[0].value, 0);
    EXPECT_EQ(e->variants[1].value, 5);
    EXPECT_EQ(e->variants[2].value, 6);
    EXPECT_EQ(e->variants[0].doc_expr, nullptr);
    ASSERT_NE(e->variants[2].doc_expr, nullptr);
    EXPECT_EQ(e->variants[2].doc_expr->kind, (u32)EXPR_STRING);
    EXPECT_EQ(e->variants[2].doc_len, 0u);  // the description stays an expression
    EXPECT_EQ(e->loop_first_value, 7);
    EXPECT_EQ(txt(e->loop_var, e->loop_var_len), "v");
    EXPECT_EQ(e->loop_index_len, 0u);
    ASSERT_EQ(e->loop_variant_count, 1u);
    EXPECT_EQ(txt(e->loop_variants[0].name, e->loop_variants[0].name_len), "${#1}");
    ASSERT_NE(e->loop_variants[0].doc_expr, nullptr);
    EXPECT_EQ(e->loop_variants[0].doc_expr->kind, (u32)EXPR_INTERP);
    ASSERT_EQ(r.s->emit_info->scope_count, 1u);
    EXPECT_EQ(r.s->scopes[0].kind, AST_SCOPE_ENUM_LOOP);
    EXPECT_EQ(r.s->scopes[0].owner, e);
    EXPECT_EQ(r.s->splices[1].scope_index, 0);

    // Negated and colour values set the count, which goes on from them.
    Em v("@emit enum E { A = -2, B, C = #FF0000, D }");
    ASSERT_TRUE(v.ok(EMIT_ENUM)) << v.first_diag();
    AstEnum *ve = v.emitted<AstEnum>();
    EXPECT_EQ(ve->variants[0].value, -2);
    EXPECT_EQ(ve->variants[1].value, -1);
    // A six-digit colour is completed with FF as its lowest byte, so `#FF0000` is 0xFF0000FF. The
    // next variant adds 1, which carries into the second byte and gives 0xFF000100. Both exceed a
    // signed 32-bit integer, hence the 64-bit comparison.
    EXPECT_EQ(ve->variants[2].value, (i64)0xFF0000FF);
    EXPECT_EQ(ve->variants[3].value, (i64)0xFF000100);
    // A null iterated expression is how an enum without a loop is recognised.
    EXPECT_EQ(ve->loop_iter, nullptr);

    std::string many = "@emit enum E { ";
    // 256 variants are the most accepted, with values 0 to 255.
    for (int i = 0; i < 256; i++) many += "V" + std::to_string(i) + ", ";
    Em m(many + "}");
    ASSERT_TRUE(m.ok(EMIT_ENUM)) << m.first_diag();
    EXPECT_EQ(m.emitted<AstEnum>()->variant_count, 256u);
    EXPECT_EQ(m.emitted<AstEnum>()->variants[255].value, 255);
}

TEST(ParseEmit, EnumErrors) {
    std::string many = "@emit enum E { ";
    for (int i = 0; i < 256; i++) many += "V" + std::to_string(i) + ", ";
    // Each long string ends just before the item that is one too many, so its size plus 1 is the
    // column expected in the message. The same is done for the loop, whose own limit is 64.
    std::string at = std::to_string(many.size() + 1);
    std::string loop = "@emit enum E { comptime for (v in vs) { ";
    for (int i = 0; i < 64; i++) loop += "$v" + std::to_string(i) + ", ";
    std::string loop_at = std::to_string(loop.size() + 1);
    expect_diags({
        {"@emit enum { A }", "1:12: expected name after @emit enum"},
        {"@emit enum E (A) }", "1:14: expected '{'"},
        {"@emit enum E { 1 }", "1:16: expected variant name"},
        {"@emit enum E { A: 5 }", "1:19: expected a description string after ':'"},
        {"@emit enum E { comptime for (v in vs) { $v } D }",
         "1:46: the comptime for of an @emit enum is its last item"},
        {"@emit enum E { comptime for (v in vs) { $v } comptime for (w in ws) { $w } }",
         "1:46: the comptime for of an @emit enum is its last item"},
        {"@emit enum E { comptime for (v in vs) { $v = 1 } }",
         "1:44: a comptime for's variants are numbered on: no '= value'"},
        {"@emit enum E { comptime for (v in vs) { 1 } }", "1:41: expected variant name"},
        {"@emit enum E { comptime for (v in vs) { $v: x } }", "1:45: expected a description string after ':'"},
        {many + "X }", ("1:" + at + ": too many variants in @emit enum")},
        {loop + "$w } }", ("1:" + loop_at + ": too many variants in a comptime for")},
        // A value the template cannot number by is reported, not skipped.
        {"@emit enum E { A = n + 1, B }",
         "1:20: an @emit enum variant's value is an integer literal, a negated one or a colour literal: no "
         "other value numbers it"},
        {"@emit enum E { A = $n }",
         "1:20: an @emit enum variant's value is an integer literal, a negated one or a colour literal: no "
         "other value numbers it"},
    });
    // The value report is soft: the variant keeps the running count.
    Em r("@emit enum E { A = 3, B = n, C }");
    ASSERT_EQ(r.diags.size(), 1u);
    EXPECT_FALSE(r.p.stopped);
    AstEnum *e = r.emitted<AstEnum>();
    ASSERT_EQ(e->variant_count, 3u);
    // `B` would have been 4 had it no value at all, and the report leaves it at that: 3, 4, 5. One
    // bad value does not shift the variants after it.
    EXPECT_EQ(e->variants[1].value, 4);
    EXPECT_EQ(e->variants[2].value, 5);
}

// ---------------------------------------------------------------------------
// The other forms
// ---------------------------------------------------------------------------

TEST(ParseEmit, LinkAndEntries) {
    {
        Em r("@emit @link(\"kernel32\");");
        ASSERT_TRUE(r.ok(EMIT_LINK)) << r.first_diag();
        // The payload of a link is text with a length beside it, which is why it is cast by hand
        // and not through `emitted`.
        EXPECT_EQ(txt(static_cast<const char *>(r.s->emit_info->emitted), r.s->emit_info->emitted_len), "kernel32");
        EXPECT_TRUE(r.p.needs_extern_check);
    }
    {
        Em r("@emit @link (\"user32\")");  // a space, and no ";"
        // The semicolon is optional after `@link`, whereas the entries forms insist on it, as the
        // error table below shows.
        ASSERT_TRUE(r.ok(EMIT_LINK)) << r.first_diag();
        EXPECT_EQ(r.s->emit_info->emitted_len, 6u);
    }
    {
        Em r("@emit @dispatch_entries(list);");
        ASSERT_TRUE(r.ok(EMIT_DISPATCH_ENTRIES)) << r.first_diag();
        // The payload is the argument expression itself, with no declaration node around it.
        EXPECT_EQ(expr_str(static_cast<AstExpr *>(r.s->emit_info->emitted)), "list");
    }
    {
        Em r("@emit @view_entries(make(v));");
        ASSERT_TRUE(r.ok(EMIT_VIEW_ENTRIES)) << r.first_diag();
        EXPECT_EQ(expr_str(static_cast<AstExpr *>(r.s->emit_info->emitted)), "make(v)");
    }
    expect_diags({
        {"@emit @link(name);", "1:13: expected string literal in @link(\"...\")"},
        {"@emit @link \"x\";", "1:13: expected '('"},
        {"@emit @link(\"x\";", "1:16: expected ')'"},
        {"@emit @view_entries(v)", "1:23: expected ';'"},
        {"@emit @dispatch_entries(v;", "1:26: expected ')'"},
    });
    // The module learns that an @emit adds a library.
    const char *src = "@zirk { @emit @link(\"k32\"); }\n";
    // `emits_link` is a member of the module, so this case parses a whole file with `zirk_parse`;
    // the fixture reads a single statement and has no module to look at.
    ZirkArena *a = zirk_arena_create(0);
    std::vector<std::string> diags;
    AstModule *m = zirk_parse(a, zirk_scanner_create(a, src, strlen(src), "m.zirk"), collect, &diags);
    ASSERT_NE(m, nullptr) << (diags.empty() ? "" : diags[0]);
    EXPECT_EQ(m->emits_link, 1);
    // Comes after the last look at `m`, which was parsed into this arena.
    zirk_arena_destroy(a);
}

TEST(ParseEmit, Dispatch) {
    {
        Em r("@emit @dispatch(required) fn on_key(k: i64, m: u8) -> bool;");
        ASSERT_TRUE(r.ok(EMIT_DISPATCH)) << r.first_diag();
        AstDispatch *d = r.emitted<AstDispatch>();
        EXPECT_EQ(d->loc.col, 7u);  // its own "@"
        EXPECT_EQ(d->required, 1);
        EXPECT_EQ(txt(d->name, d->name_len), "on_key");
        ASSERT_EQ(d->param_count, 2u);
        EXPECT_EQ(type_str(d->params[1].type), "u8");
        EXPECT_EQ(type_str(d->result), "bool");
    }
    {
        // The parenthesis, the result and the final semicolon may each be left out. A missing
        // result is a null pointer.
        Em r("@emit @dispatch fn tick()");
        ASSERT_TRUE(r.ok(EMIT_DISPATCH)) << r.first_diag();
        EXPECT_EQ(r.emitted<AstDispatch>()->required, 0);
        EXPECT_EQ(r.emitted<AstDispatch>()->result, nullptr);
    }
    {
        Em r("@emit @dispatch fn f(" + params(256) + ");");
        // A dispatch accepts 256 parameters, four times as many as an emitted function.
        ASSERT_TRUE(r.ok(EMIT_DISPATCH)) << r.first_diag();
        EXPECT_EQ(r.emitted<AstDispatch>()->param_count, 256u);
    }
    std::string big = "@emit @dispatch fn f(" + params(256) + ", ";
    // The string ends in a comma and a blank, so this is the column of the parameter `q`, number
    // 257.
    std::string at = std::to_string(big.size() + 1);
    expect_diags({
        {"@emit @dispatch struct", "1:17: expected 'fn' after '@dispatch'"},
        {"@emit @dispatch(required fn f();", "1:26: expected ')'"},
        {"@emit @dispatch fn 1()", "1:20: expected dispatch name"},
        {"@emit @dispatch fn f(1)", "1:22: expected param name"},
        {"@emit @dispatch fn f(a i64)", "1:24: expected ':'"},
        {"@emit @dispatch fn f(a: i64 b: i64)", "1:29: expected ','"},
        // The parameters are bounded, with a message.
        {big + "q: i64);", ("1:" + at + ": too many parameters in an @emit @dispatch: at most 256")},
    });
}

TEST(ParseEmit, Test) {
    // The title may contain an interpolation, so it is kept as an expression on the statement for
    // later evaluation. The function node carries the body and the position of the word `test`,
    // column 7.
    Em r("@emit test \"adds ${n}\" { return; }");
    ASSERT_TRUE(r.ok(EMIT_TEST)) << r.first_diag();
    AstFn *fn = r.emitted<AstFn>();
    EXPECT_EQ(fn->loc.col, 7u);
    ASSERT_NE(r.s->emit_expr, nullptr);
    EXPECT_EQ(r.s->emit_expr->kind, (u32)EXPR_INTERP);
    ASSERT_NE(fn->body, nullptr);
    // The block is a test's: a bare return gives 0.
    ASSERT_NE(fn->body->stmts, nullptr);
    EXPECT_EQ(expr_str(fn->body->stmts->expr), "0");
    // Both marks must be cleared when the block ends, or a bare `return` in a later function could
    // be read by the rule for tests.
    EXPECT_FALSE(r.p.in_test_body);
    EXPECT_FALSE(r.p.in_test_region);
    // `test` followed by anything else is a field name.
    Em f("@emit test: i64;");
    EXPECT_TRUE(f.ok(EMIT_FIELD)) << f.first_diag();
}

TEST(ParseEmit, MemberForms) {
    {
        Em r("@emit let $n: i64 = 1;");
        ASSERT_TRUE(r.ok(EMIT_LET)) << r.first_diag();
        AstCompVar *v = r.emitted<AstCompVar>();
        EXPECT_EQ(txt(v->name, v->name_len), "${#0}");
        EXPECT_EQ(v->loc.line, 0u);  // a let has no position
        EXPECT_EQ(expr_str(v->init), "1");
    }
    {
        Em r("@emit var count_$n: i64;");
        ASSERT_TRUE(r.ok(EMIT_VAR)) << r.first_diag();
        AstCompVar *v = r.emitted<AstCompVar>();
        EXPECT_EQ(txt(v->name, v->name_len), "count_${#0}");
        EXPECT_EQ(v->loc.col, 11u);
        // The initial value is optional when a type is given, and its absence is a null pointer.
        EXPECT_EQ(v->init, nullptr);
    }
    {
        Em r("@emit pub const $N: i64 = 4;");
        ASSERT_TRUE(r.ok(EMIT_CONST)) << r.first_diag();
        AstConst *c = r.emitted<AstConst>();
        EXPECT_EQ(c->is_pub, 1);
        EXPECT_EQ(c->loc.col, 17u);
        EXPECT_EQ(type_str(c->type), "i64");
        EXPECT_EQ(expr_str(c->value), "4");
    }
    {
        Em r("@emit prop $p = 2;");
        ASSERT_TRUE(r.ok(EMIT_PROP)) << r.first_diag();
        // A prop may leave out its type and rely on its default. A `var` may not: `@emit var a =
        // 1;` is refused in MemberFormErrors.
        EXPECT_EQ(r.emitted<AstProp>()->type, nullptr);
        EXPECT_EQ(expr_str(r.emitted<AstProp>()->default_), "2");
    }
    {
        Em r("@emit state on_$s: bool = true;");
        ASSERT_TRUE(r.ok(EMIT_STATE)) << r.first_diag();
        EXPECT_EQ(txt(r.emitted<AstCompState>()->name, r.emitted<AstCompState>()->name_len), "on_${#0}");
    }
    {
        Em r("@emit event $e(a: i64, $b: u8);");
        ASSERT_TRUE(r.ok(EMIT_EVENT)) << r.first_diag();
        AstEvent *ev = r.emitted<AstEvent>();
        EXPECT_EQ(txt(ev->name, ev->name_len), "${#0}");
        ASSERT_EQ(ev->param_count, 2u);
        EXPECT_EQ(txt(ev->params[1].name, ev->params[1].name_len), "${#1}");
    }
    {
        Em r("@emit slot $s;");
        ASSERT_TRUE(r.ok(EMIT_SLOT)) << r.first_diag();
        EXPECT_EQ(r.emitted<AstSlot>()->loc.col, 12u);
    }
    {
        // Eight parameters are the most an event takes.
        Em r("@emit event e(" + params(8) + ");");
        ASSERT_TRUE(r.ok(EMIT_EVENT)) << r.first_diag();
        EXPECT_EQ(r.emitted<AstEvent>()->param_count, 8u);
    }
    EXPECT_FALSE(Em("@emit slot x;").p.splice_names);  // switched on for the form only
}

TEST(ParseEmit, MemberFormErrors) {
    // In the event case the head is 14 bytes and `params(8)` is 70, eight items of 7 and seven
    // separators of 2. After ", " the ninth parameter starts at column 87.
    expect_diags({
        {"@emit let 1: i64;", "1:11: expected name after @emit let"},
        {"@emit let a i64;", "1:13: expected ':' after let name"},
        {"@emit var : i64;", "1:11: expected name after @emit var"},
        {"@emit var a = 1;", "1:13: expected ':' after var name"},
        {"@emit prop ;", "1:12: expected name after @emit prop"},
        {"@emit prop a: i64", "1:18: expected ';'"},
        {"@emit const 1 = 2;", "1:13: expected constant name"},
        {"@emit state s: i64;", "1:16: state fields must be bool"},
        {"@emit state s bool;", "1:15: expected ':'"},
        {"@emit event e(" + params(8) + ", x: i64);",
         "1:87: an event takes at most 8 parameters: pass a struct for more"},
        {"@emit event e(a i64);", "1:17: expected ':'"},
        {"@emit event e [a: i64];", "1:15: expected '('"},
        {"@emit slot s", "1:13: expected ';'"},
    });
}

TEST(ParseEmit, DeclarationForms) {
    {
        // A variant with a block has fields, and one without, like `B`, stands by its name alone.
        // No comma is needed between them.
        Em r("@emit pub tagged $T { $A { x: i64 } B }");
        ASSERT_TRUE(r.ok(EMIT_TAGGED)) << r.first_diag();
        AstTagged *t = r.emitted<AstTagged>();
        EXPECT_EQ(t->is_pub, 1);
        EXPECT_EQ(txt(t->name, t->name_len), "${#0}");
        ASSERT_EQ(t->variant_count, 2u);
        EXPECT_EQ(txt(t->variants[0].name, t->variants[0].name_len), "${#1}");
        EXPECT_EQ(t->variants[0].field_count, 1u);
    }
    {
        Em r("@emit union $U { $a: i64, b: f64 }");
        ASSERT_TRUE(r.ok(EMIT_UNION)) << r.first_diag();
        EXPECT_EQ(r.emitted<AstUnion>()->field_count, 2u);
        // The 5 is the length of the text `${#1}`.
        EXPECT_EQ(txt(r.emitted<AstUnion>()->fields[0].name, 5), "${#1}");
    }
    {
        Em r("@emit type $A = []const u8;");
        ASSERT_TRUE(r.ok(EMIT_TYPE)) << r.first_diag();
        EXPECT_EQ(type_str(r.emitted<AstTypeAlias>()->type), "[]const u8");
    }
    {
        Em r("@emit attr $n(p: i64);");
        ASSERT_TRUE(r.ok(EMIT_ATTR)) << r.first_diag();
        EXPECT_EQ(r.emitted<AstAttrDecl>()->param_count, 1u);
    }
    {
        Em r("@emit pub component $C { prop x: i64; }");
        ASSERT_TRUE(r.ok(EMIT_COMPONENT)) << r.first_diag();
        AstComponent *c = r.emitted<AstComponent>();
        EXPECT_EQ(c->is_pub, 1);
        EXPECT_EQ(txt(c->name, c->name_len), "${#0}");
        EXPECT_EQ(c->loc.col, 21u);
        EXPECT_EQ(c->prop_count, 1u);
        // The depth counter must return to 0 once the component is closed, otherwise what follows
        // would count as being inside it.
        EXPECT_EQ(r.p.component_depth, 0u);
    }
    {
        Em r("@emit pub thread W { }");
        ASSERT_TRUE(r.ok(EMIT_THREAD)) << r.first_diag();
        AstThread *t = r.emitted<AstThread>();
        // The `pub` is accepted before a thread, but the node does not record it.
        EXPECT_EQ(t->is_pub, 0);
        // With no pool size written, both bounds are 1.
        EXPECT_EQ(t->pool_min, 1u);
        EXPECT_EQ(t->pool_max, 1u);
    }
    EXPECT_FALSE(Em("@emit union U { a: i64 }").p.splice_names);
}

TEST(ParseEmit, DeepNestingIsReported) {
    // Each string drives a different recursion 3000 levels deep: statements within bodies, splices
    // within names, and function types within types. The parser has to stop with a message before
    // the call stack runs out.
    for (const std::string &src : {repeat("@emit fn f() { ", 3000), "@emit " + repeat("x${", 3000) + "y",
                                   "@emit struct S { x: " + repeat("fn(", 3000)}) {
        Em r(src);
        // One message also means that leaving all those open levels adds no complaints about
        // missing brackets. The source is cut to 20 characters because the first string alone is
        // 45000 bytes long.
        ASSERT_EQ(r.diags.size(), 1u) << src.substr(0, 20);
        EXPECT_NE(r.diags[0].find("nests too deeply"), std::string::npos) << r.diags[0];
    }
}

}  // namespace
