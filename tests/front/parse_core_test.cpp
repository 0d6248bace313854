// Parser core: token helpers and their reports (positions, the one-diagnostic
// rule, the notes), integer literals, function declarations with receivers,
// variadics, shader qualifiers and #bytecode bodies, and the nesting guard.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/parse.h"
#include "front/parser.h"

namespace {

// Both vectors grow by one entry per delivered diagnostic, so notes[i] belongs to lines[i]. A size
// check on one of them also covers an index into the other.
struct Diags {
    std::vector<std::string> lines;  // "line:col: message"
    std::vector<std::string> notes;  // the note of each, "" when none
};

void collect(const Diagnostic *d, void *user) {
    Diags *out = static_cast<Diags *>(user);
    out->lines.push_back(std::to_string(d->loc.line) + ":" + std::to_string(d->loc.col) + ": " + d->message);
    out->notes.push_back(d->note ? d->note : "");
}

// Each test gets its own arena, which holds the source text, the scanner and what the parser
// allocates. Nothing is freed one by one: AstFn and AstModule pointers stay usable until TearDown
// destroys the arena, also across several parses in one test.
struct ParseCore : ::testing::Test {
    ZirkArena *arena = nullptr;
    Diags diags;
    void SetUp() override { arena = zirk_arena_create(0); }
    void TearDown() override { zirk_arena_destroy(arena); }

    // The scanner goes on reading its text after this returns, while src is often a temporary
    // string. The copy in the arena lives as long as the scanner does. The length is passed on its
    // own, so the text does not depend on a terminator.
    ZirkScanner *scan(const std::string &src) {
        char *text = zirk_arena_strndup(arena, src.data(), src.size());
        return zirk_scanner_create(arena, text, src.size(), "t.zirk");
    }
    // Runs the whole module parser. The tests expect null after any reported error.
    AstModule *parse(const std::string &src, bool shader = false, u32 profile = AST_PROFILE_T2) {
        // Old reports are dropped first, so a test that parses several sources can count the
        // diagnostics of the latest one alone.
        diags = Diags();
        return zp::parse_module(arena, scan(src), collect, &diags, shader, profile);
    }
    // A parser over src with its first token read, for the readers below the module level.
    void start(Parser *p, const std::string &src) {
        // The same reset as in parse(), needed because tests reuse one Parser for several sources.
        // Mode flags such as bytecode_mode and in_template are set after start(), since
        // parser_init sets up a Parser that the tests leave uninitialised.
        diags = Diags();
        zp::parser_init(p, arena, scan(src), collect, &diags);
    }
    // The only diagnostic of a failed parse.
    std::string only_error(const std::string &src, bool shader = false) {
        // The checks here are EXPECT and not ASSERT because a gtest ASSERT returns without a
        // value, which does not compile in a function that returns a string.
        AstModule *m = parse(src, shader);
        EXPECT_EQ(m, nullptr) << src;
        EXPECT_EQ(diags.lines.size(), 1u) << src;
        // With no diagnostic at all the result is "", which differs from each expected message, so
        // the caller's comparison fails instead of indexing an empty vector.
        return diags.lines.empty() ? "" : diags.lines[0];
    }
    // Parses a source that must succeed and returns the first function of the module's list. On
    // failure it returns null after recording the parser's message, so callers check with
    // ASSERT_NE before they touch a field.
    AstFn *only_fn(const std::string &src, bool shader = false) {
        AstModule *m = parse(src, shader);
        EXPECT_NE(m, nullptr) << src << (diags.lines.empty() ? "" : "\n" + diags.lines[0]);
        if (!m) return nullptr;
        EXPECT_NE(m->fns, nullptr);
        return m->fns;
    }
};

// AST names are a pointer with a length, not terminated strings, so they can't be compared
// directly. A null pointer gives "" whatever n says.
std::string text(const char *s, u32 n) { return std::string(s ? s : "", s ? n : 0); }

// ---------------------------------------------------------------------------
// Reports

struct ErrorCase {
    // The expected text is the full line that collect() builds, position included. A report that
    // moves by one column therefore fails the test.
    const char *src;
    const char *expected;
};

TEST_F(ParseCore, SyntaxErrorsAtTheirPositionOnlyOnce) {
    // Two kinds of position occur. A wrong token is reported at its own start: in the first case
    // "b" stands at column 13. A missing closer is reported where the previous token ends: in "
    // let x = 1" the digit is at column 11, so the ';' is expected at 2:12.
    const ErrorCase cases[] = {
        {"fn f(a: i32 b: i32) {}", "1:13: expected ','"},
        // A missing ";" is reported just after the previous token, not at the next line.
        {"fn f() {\n  let x = 1\n  let y = 2;\n}", "2:12: expected ';'"},
        {"fn f() { if (a = b) {} }", "1:16: '=' assigns; to compare, write '=='"},
        // The innermost "{" still open at the end of the file.
        {"fn f() {\n  if (x) {\n    g();\n", "2:10: '{' is never closed: expected '}' before the end of the file"},
        // Everything after the first error is wrong too, and is not reported.
        {"fn f( {}\nfn g( {}\n@@@ fn", "1:7: expected parameter name"},
        {"fn", "1:3: expected function name"},
        {"fn f", "1:5: expected '('"},
        {"fn f(a) {}", "1:7: expected ':'"},
        {"fn f() -> i32", "1:14: expected '{'"},
        {"fn f() { }}", "1:11: unexpected token at module level"},
        {"fn f(a: i32", "1:12: expected ')'"},
        {"extern fn f()\nfn g() {}", "1:14: expected ';'"},
        {"fn f(a: i32; b: i32) {}", "1:12: expected ','"},
    };
    for (const ErrorCase &c : cases) EXPECT_EQ(only_error(c.src), c.expected) << c.src;
}

TEST_F(ParseCore, FunctionReaderStartsAtFn) {
    // The function reader is called directly, with "func" as the current token. It has to check
    // for 'fn' itself and not rely on its caller having seen one.
    Parser p;
    start(&p, "func f() {}");
    AstFn *f = zp::parse_fn_decl(&p, true, false);
    ASSERT_NE(f, nullptr);  // the node comes back even after an error
    EXPECT_TRUE(p.stopped);
    ASSERT_EQ(diags.lines.size(), 1u);
    EXPECT_EQ(diags.lines[0], "1:1: expected 'fn'");
}

TEST_F(ParseCore, ScannerErrorTokenGivesItsOwnMessageOnce) {
    const char *src = "fn f() { let x = `; }";
    AstModule *m = parse(src);
    EXPECT_EQ(m, nullptr);
    ASSERT_EQ(diags.lines.size(), 1u);
    // The expected message is fetched from the scanner through a hand-made error token for the
    // same character, so the test does not repeat the wording. Zeroing first gives the fields that
    // are not set here a defined value.
    Token bad;
    memset(&bad, 0, sizeof bad);
    bad.kind = TOK_ERROR;
    bad.text = "`";
    bad.len = 1;
    EXPECT_EQ(diags.lines[0], std::string("1:18: ") + zirk_token_error_message(&bad));
}

TEST_F(ParseCore, NoteNamesAStringThatRunsPastItsLine) {
    // The string swallows the line break and ends at the next quote; the
    // error after it carries the note.
    AstModule *m = parse("fn f() {\n  let s = \"abc;\n  let t = \"x\";\n}");
    EXPECT_EQ(m, nullptr);
    ASSERT_EQ(diags.lines.size(), 1u);
    EXPECT_EQ(diags.notes[0], "the string opened at 2:11 runs on past its line: is its closing quote missing?");
    // An error far from any string has no note.
    parse("fn f( {}");
    ASSERT_EQ(diags.notes.size(), 1u);
    EXPECT_EQ(diags.notes[0], "");
}

TEST_F(ParseCore, SoftErrorReportsAndParsingGoesOn) {
    // Two levels of report are told apart. A soft error sets failed but leaves stopped clear, so
    // further soft errors still get through. A hard error sets stopped, and later reports are
    // dropped. Of the four calls below three are delivered, all at 1:1 because no token is
    // consumed between them.
    Parser p;
    start(&p, "a b");
    zp::soft_error(&p, p.tok.loc, "first");
    EXPECT_TRUE(p.failed);
    EXPECT_FALSE(p.stopped);
    zp::soft_error(&p, p.tok.loc, "second");
    zp::error(&p, "hard");
    zp::soft_error(&p, p.tok.loc, "after");  // nothing after a delivered hard error
    ASSERT_EQ(diags.lines.size(), 3u);
    EXPECT_EQ(diags.lines[0], "1:1: first");
    EXPECT_EQ(diags.lines[1], "1:1: second");
    EXPECT_EQ(diags.lines[2], "1:1: hard");
    EXPECT_TRUE(p.stopped);
}

TEST_F(ParseCore, AdvanceTracksEndsBracesAndStrings) {
    Parser p;
    // The text covers three lines: an opening brace and the start of a string, then the string's
    // end and a second brace at column 4, then the closing brace. The checks after each advance()
    // follow the token just passed as well as the new current one.
    start(&p, "{ \"a\nb\" {\n}");
    EXPECT_EQ(p.tok.kind, (u32)TOK_LBRACE);
    zp::advance(&p);
    // A brace counts once it has been passed, not while it is the current token. The depth is 1
    // only now, after the first advance().
    EXPECT_EQ(p.brace_depth, 1u);
    EXPECT_EQ(zp::prev_end(&p).col, 2u);
    EXPECT_TRUE(p.cur_str_nl);
    zp::advance(&p);
    // The end of a string spanning lines is on its last line.
    EXPECT_EQ(zp::prev_end(&p).line, 2u);
    EXPECT_EQ(zp::prev_end(&p).col, 3u);
    // The flag for a string with a line break moves along with the tokens: what was true of the
    // current token is now true of the previous one, and the new current token, a brace, has none.
    EXPECT_TRUE(p.prev_str_nl);
    EXPECT_FALSE(p.cur_str_nl);
    zp::advance(&p);
    EXPECT_EQ(p.brace_depth, 2u);
    // An open brace at depth d has its position at index d - 1, so the second one is at index 1.
    // Closing braces only lower the depth, which leaves the innermost open brace at the top.
    EXPECT_EQ(p.brace_locs[1].col, 4u);
    zp::advance(&p);
    EXPECT_EQ(p.brace_depth, 1u);
    EXPECT_EQ(p.tok.kind, (u32)TOK_EOF);
}

TEST_F(ParseCore, NeverClosedBraceBeyondSixtyFourFallsBackToThePlainMessage) {
    std::string src = "fn f() ";
    // With 70 open braces the innermost one lies beyond the recorded positions, so the report
    // can't point at it. The check below only rules out the "never closed" wording; it does not
    // fix which message comes instead.
    for (int i = 0; i < 70; i++) src += "{ ";
    AstModule *m = parse(src);
    EXPECT_EQ(m, nullptr);
    ASSERT_EQ(diags.lines.size(), 1u);
    EXPECT_EQ(diags.lines[0].find("never closed"), std::string::npos) << diags.lines[0];
}

// ---------------------------------------------------------------------------
// Integer literals

TEST_F(ParseCore, IntegerLiterals) {
    // Values are compared as i64, while literals may use all 64 bits: 18446744073709551615 is 2^64
    // - 1 and reads back as -1. Underscores are skipped, also right after a prefix. In "0b102" the
    // digits 10 give 2 and the last digit adds nothing. Leading zeros don't count towards
    // overflow, so 22 digits can still be 42.
    struct {
        const char *text;
        i64 value;
    } cases[] = {
        {"0", 0},           {"42", 42},          {"1_000_000", 1000000}, {"0x_FF", 255},
        {"0xff", 255},      {"0XfF", 255},       {"0b1010", 10},         {"0B11", 3},
        {"0o17", 15},       {"0O7", 7},          {"07", 7},              {"0b102", 2},
        {"18446744073709551615", -1},            {"0xFFFFFFFFFFFFFFFF", -1},
        {"9223372036854775807", INT64_MAX},
        {"9999999999999999999", (i64)9999999999999999999ull},  // the most digits read without overflow checks
        {"0000000000000000000042", 42},
    };
    for (auto &c : cases) {
        Parser p;
        // The literal is passed to the reader as text, so the source here may be empty; the parser
        // only serves to take error reports.
        start(&p, "");
        EXPECT_EQ(zp::parse_int_literal(&p, c.text, (u32)strlen(c.text)), c.value) << c.text;
        EXPECT_FALSE(p.failed) << c.text;
    }
    // Values just past the limit matter most: 18446744073709551616 is 2^64, one more than the
    // largest that fits, and the hexadecimal case has a 1 followed by 16 zero digits, which needs
    // 65 bits.
    const char *too_big[] = {"99999999999999999999", "18446744073709551616", "0x1_0000_0000_0000_0000",
                             "0b11111111111111111111111111111111111111111111111111111111111111111"};
    for (const char *t : too_big) {
        Parser p;
        // The one-letter source gives the parser a current token at 1:1, which is where the report
        // is expected.
        start(&p, "x");
        zp::parse_int_literal(&p, t, (u32)strlen(t));
        ASSERT_EQ(diags.lines.size(), 1u) << t;
        EXPECT_EQ(diags.lines[0], "1:1: integer literal does not fit in 64 bits");
    }
    // A base prefix without digits is no number.
    const char *empty[][2] = {{"0x", "0x"}, {"0b_", "0b"}, {"0O__", "0O"}, {"0X", "0X"}};
    // The first string of a pair is the literal, the second the prefix as the message quotes it:
    // in the letter case that was written, and without underscores, so "0O__" is reported as '0O'.
    // The result is 0 as well as an error.
    for (auto &e : empty) {
        Parser p;
        start(&p, "x");
        EXPECT_EQ(zp::parse_int_literal(&p, e[0], (u32)strlen(e[0])), 0) << e[0];
        ASSERT_EQ(diags.lines.size(), 1u) << e[0];
        EXPECT_EQ(diags.lines[0], std::string("1:1: integer literal has no digits after its '") + e[1] + "' prefix");
    }
}

// ---------------------------------------------------------------------------
// Function declarations

TEST_F(ParseCore, PlainFunctionHeadAndBody) {
    AstFn *f = only_fn("pub fn add(a: i32, readonly b: []const u8 = x) -> i64 { return 1; }");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(text(f->name, f->name_len), "add");
    EXPECT_TRUE(f->is_pub);
    EXPECT_EQ(f->loc.col, 5u);  // the `fn`
    ASSERT_EQ(f->param_count, 2u);
    EXPECT_EQ(text(f->params[0].name, f->params[0].name_len), "a");
    EXPECT_EQ(f->params[0].type->kind, (u32)TREF_PRIMITIVE);
    EXPECT_EQ(f->params[0].type->prim, (u32)TOK_I32);
    EXPECT_TRUE(f->params[1].is_readonly);
    EXPECT_EQ(f->params[1].type->kind, (u32)TREF_SLICE);
    // A default value is kept as an expression node. Here it is just the name x, which is declared
    // nowhere, so the parser does not look names up.
    ASSERT_NE(f->params[1].default_, nullptr);
    EXPECT_EQ(f->params[1].default_->kind, (u32)EXPR_IDENT);
    ASSERT_NE(f->result, nullptr);
    EXPECT_EQ(f->result->prim, (u32)TOK_I64);
    ASSERT_NE(f->body, nullptr);
    EXPECT_EQ(f->body->kind, (u32)STMT_BLOCK);
    EXPECT_FALSE(f->receiver);
}

TEST_F(ParseCore, ResultOrErrorIsAnErrorUnion) {
    AstFn *f = only_fn("fn f() -> i64 or Err { return 1; }");
    ASSERT_NE(f, nullptr);
    ASSERT_NE(f->result, nullptr);
    // The union is a node of its own around the two types: value holds i64 and err_type holds Err.
    EXPECT_EQ(f->result->kind, (u32)TREF_ERROR_UNION);
    EXPECT_EQ(f->result->value->prim, (u32)TOK_I64);
    EXPECT_EQ(text(f->result->err_type->name, f->result->err_type->name_len), "Err");
    EXPECT_EQ(f->result->loc.col, 11u);  // the value type's position
}

TEST_F(ParseCore, FunctionWithoutBodyEndsWithSemicolon) {
    AstFn *f = only_fn("fn f(a: i32);");
    ASSERT_NE(f, nullptr);
    // A null body marks a function that ends in ';'. An empty body "{}" is still a block, and the
    // parser accepts the first form without extern.
    EXPECT_EQ(f->body, nullptr);
    f = only_fn("fn f() {}");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->param_count, 0u);
    // With no parameters the array pointer is null, so code that walks params has to go by
    // param_count.
    EXPECT_EQ(f->params, nullptr);
}

TEST_F(ParseCore, MethodReceivers) {
    // A receiver has no written type, so the parser builds one: T for "self", a pointer to T for
    // "*self" and a const pointer for "*const self". It becomes parameter 0 and counts in
    // param_count.
    struct {
        const char *src;
        bool ptr, is_const;
    } cases[] = {
        {"fn T.m(self) {}", false, false},
        {"fn T.m(*self, x: i32) {}", true, false},
        {"fn T.m(*const self) {}", true, true},
    };
    for (auto &c : cases) {
        AstFn *f = only_fn(c.src);
        ASSERT_NE(f, nullptr) << c.src;
        EXPECT_EQ(text(f->receiver, f->receiver_len), "T");
        EXPECT_EQ(text(f->name, f->name_len), "m");
        EXPECT_EQ(f->self_ptr, c.ptr) << c.src;
        EXPECT_EQ(f->self_const, c.is_const) << c.src;
        ASSERT_GE(f->param_count, 1u);
        AstParam &self = f->params[0];
        EXPECT_EQ(text(self.name, self.name_len), "self");
        AstTypeRef *t = self.type;
        ASSERT_NE(t, nullptr);
        if (c.ptr) {
            EXPECT_EQ(t->kind, (u32)TREF_POINTER);
            // Constness is held twice, in self_const and in the built pointer type, and the two
            // must agree.
            EXPECT_EQ(t->is_const, c.is_const);
            // Stepping through the pointer lets the checks below serve all three forms, since each
            // ends in the named type T.
            t = t->elem;
        }
        EXPECT_EQ(t->kind, (u32)TREF_NAMED);
        EXPECT_EQ(text(t->name, t->name_len), "T");
        EXPECT_EQ(t->loc.col, 1u);  // the function's position
    }
    // A method without parameters is a static method.
    AstFn *f = only_fn("fn T.make() -> T { return T {}; }");
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->param_count, 0u);
}

TEST_F(ParseCore, ReceiverErrors) {
    // The column shows how far the reader has committed itself. For "*x" it reports at the star,
    // column 8; after "*const" only a receiver is possible, so the report is at the x, column 15.
    const ErrorCase cases[] = {
        {"fn T.m(x: i32) {}", "1:8: method first parameter must be 'self', '*self' or '*const self'"},
        // The "*" is put back: the report is at it.
        {"fn T.m(*x: i32) {}", "1:8: method first parameter must be 'self', '*self' or '*const self'"},
        {"fn T.m(*const x) {}", "1:15: expected 'self' after '*const' (a method's read-only receiver)"},
        {"fn T.(self) {}", "1:6: expected method name"},
    };
    for (const ErrorCase &c : cases) EXPECT_EQ(only_error(c.src), c.expected) << c.src;
}

std::string params_src(int n, bool is_extern) {
    std::string s = is_extern ? "extern fn f(" : "fn f(";
    // Names are numbered from zero, so n = 2 gives "fn f(p0: i64, p1: i64) {}".
    for (int i = 0; i < n; i++) s += (i ? ", p" : "p") + std::to_string(i) + ": i64";
    return s + (is_extern ? ");" : ") {}");
}

TEST_F(ParseCore, SixtyFourParametersAndNoMore) {
    AstFn *f = only_fn(params_src(64, false));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->param_count, 64u);
    EXPECT_EQ(text(f->params[63].name, f->params[63].name_len), "p63");
    std::string src = params_src(65, false);
    // Reported at the 65th parameter's name.
    size_t col = src.find("p64") + 1;
    EXPECT_EQ(only_error(src), "1:" + std::to_string(col) + ": too many parameters (max 64)");
}

TEST_F(ParseCore, Variadics) {
    AstModule *m = parse("extern fn printf(fmt: *u8, ...) -> i32;");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->fns->is_variadic);
    EXPECT_TRUE(m->fns->is_extern);
    // The "..." sets is_variadic but is not a parameter, so only fmt is counted. The next source
    // shows that it may also stand alone.
    EXPECT_EQ(m->fns->param_count, 1u);
    m = parse("extern fn v(...);");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->fns->is_variadic);
    const ErrorCase cases[] = {
        {"fn f(a: i32, ...) {}",
         "1:14: only an extern fn can be variadic ('...'): a zirk function, @export included, takes a fixed "
         "parameter list"},
        {"extern fn f(..., a: i32);", "1:16: '...' must be the last parameter"},
    };
    for (const ErrorCase &c : cases) EXPECT_EQ(only_error(c.src), c.expected) << c.src;
}

TEST_F(ParseCore, ShaderParameterQualifiers) {
    // Qualifiers are ordinary words that gain a meaning from what follows them. In "u: uniform
    // Params" a type follows, so uniform qualifies it; in "u: uniform" the list ends there, so
    // uniform is itself the named type.
    struct {
        const char *param;
        u8 qualifier;
        u32 type_kind;
    } cases[] = {
        {"u: uniform Params", AST_PARAM_UNIFORM, TREF_NAMED},
        {"i: instance [4]f32", AST_PARAM_INSTANCE, TREF_ARRAY},
        {"p: payload *Data", AST_PARAM_PAYLOAD, TREF_POINTER},
        {"v: vertices *Vert", AST_PARAM_VERTICES, TREF_POINTER},
        {"q: primitives *Prim", AST_PARAM_PRIMITIVES, TREF_POINTER},
        {"u: uniform f32", AST_PARAM_UNIFORM, TREF_PRIMITIVE},
        {"u: uniform bool", AST_PARAM_UNIFORM, TREF_PRIMITIVE},
        // Words that are not qualifiers here are the type.
        {"u: uniform", AST_PARAM_NONE, TREF_NAMED},
        {"x: Params", AST_PARAM_NONE, TREF_NAMED},
    };
    for (auto &c : cases) {
        std::string src = std::string("fn f(") + c.param + ") {}";
        AstFn *f = only_fn(src, true);
        ASSERT_NE(f, nullptr) << src;
        ASSERT_EQ(f->param_count, 1u);
        EXPECT_EQ(f->params[0].qualifier, c.qualifier) << src;
        EXPECT_EQ(f->params[0].type->kind, c.type_kind) << src;
    }
    // "payload" without "*" is the type, and the word after it is out of place.
    EXPECT_EQ(only_error("fn f(p: payload Data) {}", true), "1:17: expected ','");
    // Outside a #shader region there are no qualifiers.
    EXPECT_EQ(only_error("fn f(u: uniform Params) {}"), "1:17: expected ','");
}

TEST_F(ParseCore, TemplateParametersAndPlainBodies) {
    // In a template every parameter but a method's receiver is offered to the
    // parameter-splice reader: `$rest` without a type stands for a list.
    Parser p;
    start(&p, "fn T.m(self, $rest, n: i64) {}");
    p.in_template = true;
    p.splice_names = true;
    AstFn *f = zp::parse_fn_decl(&p, false, false);
    ASSERT_FALSE(p.failed) << (diags.lines.empty() ? "" : diags.lines[0]);
    // A list splice takes one place in params like any other parameter, here index 1 between self
    // and n, and parsing goes on normally after it.
    ASSERT_EQ(f->param_count, 3u);
    EXPECT_EQ(text(f->params[0].name, f->params[0].name_len), "self");
    EXPECT_TRUE(f->params[1].is_list_splice);
    EXPECT_EQ(f->params[2].type->prim, (u32)TOK_I64);
    // `@emit @zirk fn`: the body is read outside template mode, and the mode
    // comes back afterwards.
    start(&p, "fn gen() { let x = 1; }");
    p.in_template = true;
    p.splice_names = true;
    p.plain_body_next = true;
    f = zp::parse_fn_decl(&p, false, false);
    ASSERT_FALSE(p.failed);
    // This flag works once: the function that uses it clears it, so the next body is again read in
    // the mode around it. The two template flags must be back as they were set above.
    EXPECT_FALSE(p.plain_body_next);
    EXPECT_TRUE(p.in_template);
    EXPECT_TRUE(p.splice_names);
    ASSERT_NE(f->body, nullptr);
    EXPECT_EQ(f->body->stmts->kind, (u32)STMT_LET);
    // The result-type flag is restored after the head.
    start(&p, "fn f() -> i64 or E;");
    f = zp::parse_fn_decl(&p, false, false);
    EXPECT_FALSE(p.in_result_type);
    EXPECT_EQ(f->result->kind, (u32)TREF_ERROR_UNION);
}

// ---------------------------------------------------------------------------
// #bytecode bodies

TEST_F(ParseCore, BytecodeInstructionsAndOperands) {
    Parser p;
    // The operands cover the forms with a value: "[rbp - 8]" is stored as -8, "-0x10" as -16 and
    // "0b11" as 3. A memory operand is located at its "[", column 32 here, and an instruction at
    // its mnemonic, column 23.
    start(&p, "fn f(x: i64) -> i64 { mov(rax, [rbp - 8]); nop(); in(al, dx); or(rax, -0x10);\n"
              "  lea(rcx, [rsp + 0b11]); mov(rax, [rbx]); jmp(done); }");
    p.bytecode_mode = true;
    AstFn *f = zp::parse_fn_decl(&p, false, false);
    ASSERT_FALSE(p.failed) << (diags.lines.empty() ? "" : diags.lines[0]);
    EXPECT_EQ(p.tok.kind, (u32)TOK_EOF);
    EXPECT_TRUE(f->is_bytecode);
    // The instructions go to asm_ and body stays null, as it does for a function that ends in ';'.
    // Code that tests body alone can't tell the two apart and needs is_bytecode.
    EXPECT_EQ(f->body, nullptr);
    ASSERT_EQ(f->asm_count, 7u);
    AsmInstr *mov = &f->asm_[0];
    EXPECT_EQ(text(mov->mnemonic, mov->mnemonic_len), "mov");
    ASSERT_EQ(mov->operand_count, 2u);
    EXPECT_EQ(mov->operands[0].kind, (u32)ASM_OPERAND_NAME);
    EXPECT_EQ(text(mov->operands[0].name, mov->operands[0].name_len), "rax");
    EXPECT_EQ(mov->operands[1].kind, (u32)ASM_OPERAND_MEM);
    EXPECT_EQ(text(mov->operands[1].name, mov->operands[1].name_len), "rbp");
    EXPECT_EQ(mov->operands[1].value, -8);
    EXPECT_EQ(mov->operands[1].loc.col, 32u);
    EXPECT_EQ(mov->loc.col, 23u);
    EXPECT_EQ(f->asm_[1].operand_count, 0u);
    EXPECT_EQ(text(f->asm_[2].mnemonic, f->asm_[2].mnemonic_len), "in");
    // "or" also joins a result type to its error type in a function head; as a mnemonic it is
    // taken by its spelling.
    EXPECT_EQ(text(f->asm_[3].mnemonic, f->asm_[3].mnemonic_len), "or");
    EXPECT_EQ(f->asm_[3].operands[1].kind, (u32)ASM_OPERAND_INT);
    EXPECT_EQ(f->asm_[3].operands[1].value, -16);
    EXPECT_EQ(f->asm_[4].operands[1].value, 3);
    EXPECT_EQ(f->asm_[5].operands[1].kind, (u32)ASM_OPERAND_MEM);
    // A missing displacement is stored as 0, so "[rbx]" and "[rbx + 0]" have the same value.
    EXPECT_EQ(f->asm_[5].operands[1].value, 0);
    // A jump target has the same operand kind as a register. The parser keeps just the name and
    // leaves telling them apart to later code.
    EXPECT_EQ(f->asm_[6].operands[0].kind, (u32)ASM_OPERAND_NAME);
}

TEST_F(ParseCore, BytecodeErrors) {
    // In the operand case the values 1 to 9 stand at columns 12, 14 and so on up to 28, so eight
    // operands are accepted and the ninth is reported at itself. For "- x" the report is at the
    // minus, where the operand starts, and not at the x.
    const ErrorCase cases[] = {
        {"fn f() { 1(); }", "1:10: expected an instruction (mnemonic(operands);)"},
        {"fn f() { mov rax; }", "1:14: expected '(' after the mnemonic"},
        {"fn f() { mov(a b); }", "1:16: expected ','"},
        {"fn f() { m(1,2,3,4,5,6,7,8,9); }", "1:28: too many operands"},
        {"fn f() { mov([1]); }", "1:15: expected a register or parameter after '['"},
        {"fn f() { mov([rbp + x]); }", "1:21: expected a displacement"},
        {"fn f() { mov([rbp 8]); }", "1:19: expected ']'"},
        {"fn f() { mov(@); }", "1:14: expected an operand: a register, parameter, label, integer or [register + offset]"},
        {"fn f() { mov(- x); }", "1:14: expected an operand: a register, parameter, label, integer or [register + offset]"},
        {"fn f() { nop() }", "1:15: expected ';'"},
        {"fn f() nop(); }", "1:8: expected '{'"},
    };
    for (const ErrorCase &c : cases) {
        Parser p;
        start(&p, c.src);
        // The mode is a field of the Parser, which parse() doesn't expose, so these cases call the
        // function reader directly and can't use only_error().
        p.bytecode_mode = true;
        zp::parse_fn_decl(&p, false, false);
        EXPECT_TRUE(p.stopped) << c.src;
        ASSERT_EQ(diags.lines.size(), 1u) << c.src;
        EXPECT_EQ(diags.lines[0], c.expected) << c.src;
    }
}

TEST_F(ParseCore, BytecodeInstructionLimit) {
    std::string body;
    for (int i = 0; i < 4096; i++) body += "nop();\n";
    Parser p;
    start(&p, "fn f() {\n" + body + "}");
    p.bytecode_mode = true;
    AstFn *f = zp::parse_fn_decl(&p, false, false);
    EXPECT_FALSE(p.failed);
    EXPECT_EQ(f->asm_count, 4096u);
    start(&p, "fn f() {\n" + body + "nop();\n}");
    p.bytecode_mode = true;
    f = zp::parse_fn_decl(&p, false, false);
    ASSERT_EQ(diags.lines.size(), 1u);
    // Reported once the 4,097th instruction is complete, at the token after it.
    EXPECT_EQ(diags.lines[0], "4099:1: too many instructions in one function");
    // The instruction over the limit is not added: the count stays at the maximum, and the node is
    // still returned after the error.
    EXPECT_EQ(f->asm_count, 4096u);
}

// ---------------------------------------------------------------------------
// Nesting guard

TEST_F(ParseCore, DeepNestingGivesOneDiagnosticNotAStackOverflow) {
    // Deep enough that unguarded recursion would be likely to exhaust the stack and end the whole
    // test program. Each source nests through another construct: parentheses, blocks, unary
    // operators, types and pub groups. A new recursive reader needs the guard too, and a case
    // here.
    const int depth = 100000;
    std::string parens = "fn f() { x = " + std::string(depth, '(') + "1" + std::string(depth, ')') + "; }";
    std::string blocks = "fn f() " + std::string(depth, '{') + std::string(depth, '}');
    std::string unary = "fn f() { x = " + std::string(depth, '-') + "1; }";
    std::string types = "fn f(a: " + std::string(depth, '?') + "i32) {}";
    std::string pubs;
    for (int i = 0; i < depth; i++) pubs += "pub { ";
    const std::string *cases[] = {&parens, &blocks, &unary, &types, &pubs};
    for (const std::string *src : cases) {
        AstModule *m = parse(*src);
        EXPECT_EQ(m, nullptr);
        ASSERT_EQ(diags.lines.size(), 1u) << src->substr(0, 20);
        // Only the common start of the message is compared, because either limit may be reached
        // first, the number of levels or the stack budget, and that depends on the frame sizes of
        // the build.
        EXPECT_NE(diags.lines[0].find(": this construct nests too deeply: the parser stops "), std::string::npos)
            << diags.lines[0];
    }
    // Deep nesting of statements, nested blocks included.
    std::string ifs = "fn f() { ";
    // These blocks are left open on purpose. The guard's report must be the only one, with no
    // "never closed" message after it.
    for (int i = 0; i < depth; i++) ifs += "if (a) { ";
    EXPECT_EQ(parse(ifs), nullptr);
    ASSERT_EQ(diags.lines.size(), 1u);
    EXPECT_NE(diags.lines[0].find("nests too deeply"), std::string::npos) << diags.lines[0];
    // Nesting within the limit parses.
    std::string fine = "fn f() { x = " + std::string(200, '(') + "1" + std::string(200, ')') + "; }";
    EXPECT_NE(parse(fine), nullptr) << (diags.lines.empty() ? "" : diags.lines[0]);
}

TEST_F(ParseCore, NestingGuardCountsLevelsAndStack) {
    Parser p;
    start(&p, "x");
    for (u32 i = 0; i < ZP_MAX_NEST; i++) ASSERT_TRUE(zp::nest_enter(&p)) << i;
    // A refused entry does not raise the depth, so it must not be paired with nest_leave(). The
    // loop below leaves exactly as many levels as were entered and ends at 0.
    EXPECT_FALSE(zp::nest_enter(&p));
    ASSERT_EQ(diags.lines.size(), 1u);
    EXPECT_EQ(diags.lines[0], "1:1: this construct nests too deeply: the parser stops at 1000 levels");
    for (u32 i = 0; i < ZP_MAX_NEST; i++) zp::nest_leave(&p);
    EXPECT_EQ(p.nest_depth, 0u);
    // A parse that began far above this frame has used up its stack budget.
    start(&p, "x");
    uintptr_t here = (uintptr_t)__builtin_frame_address(0);
    // The stack is taken to grow downwards, so a base two budgets above this frame looks like a
    // parse that has already used twice its share. The sum is done on an integer, since pointer
    // arithmetic that far outside an object is undefined.
    p.stack_base = (const char *)(here + 2 * ZP_STACK_BUDGET);
    // The limit is derived from stack_base, so it has to be set again after the base changes;
    // otherwise the guard would go on using the one from parser_init.
    zp::stack_floor_set(&p);
    EXPECT_FALSE(zp::nest_enter(&p));
    // The very first entry is refused, so the level count can't be the cause: this is the stack
    // check alone, and it leaves the depth at 0 as well.
    EXPECT_EQ(p.nest_depth, 0u);
    ASSERT_EQ(diags.lines.size(), 1u);
    EXPECT_EQ(diags.lines[0], "1:1: this construct nests too deeply: the parser stops before its stack runs out");
    // Once stopped, nothing more is entered.
    EXPECT_FALSE(zp::nest_enter(&p));
}

}  // namespace
