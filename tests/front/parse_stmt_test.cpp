/*
 * These tests run short pieces of source text through the zirk parser and compare what comes out
 * with expected strings, mostly one-line dumps of the tree and exact diagnostics. Each text goes
 * into a Parsed object, which sets the parser's mode flags, reads one type or all statements, and
 * keeps the tree, its dump, the collected diagnostics and the unread rest. Table-driven helpers
 * then check clean parses, errors that stop the parse, and errors after which reading goes on.
 * Tests that need more look at node fields, positions or parser state while the Parsed object, and
 * so its arena, is alive.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "front/ast_check.h"
#include "front/ct_stub.h"
#include "front/parse.h"
#include "front/parser.h"
#include "parse_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// A one-line dump of types, expressions and statements, precise where the
// printer abbreviates (pointer qualifiers, match arms, comptime flags).
// ---------------------------------------------------------------------------

std::string text(const char *s, u32 n) { return s ? std::string(s, n) : std::string("<null>"); }

std::string dump_expr(const AstExpr *e);
std::string dump_stmt(const AstStmt *s);

std::string type_node(const AstTypeRef *t);

// Counts how deep the type recursion is and prints "..." beyond about a hundred levels. The switch
// sits in type_node so that its many returns all pass through the single decrement here; a return
// that skipped it would shorten later dumps in the same process.
std::string dump_type(const AstTypeRef *t) {
    static int depth = 0;
    if (depth > 100) return "...";
    depth++;
    std::string r = type_node(t);
    depth--;
    return r;
}

std::string type_node(const AstTypeRef *t) {
    if (!t) return "void";
    // Indexed by the token kind minus TOK_I8, so the order and number of names must match the
    // token enumerators from TOK_I8 to TOK_ANY. A type token added in that range needs an entry at
    // the same place.
    static const char *const prims[] = {"i8",  "i16", "i32",  "i64",  "u8",     "u16",   "u32", "u64",
                                        "f32", "f64", "bool", "void", "string", "color", "any"};
    switch (t->kind) {
    case TREF_PRIMITIVE:
        return t->prim >= TOK_I8 && t->prim <= TOK_ANY ? prims[t->prim - TOK_I8] : "?prim";
    case TREF_POINTER:
        // Qualifiers print in one fixed order whatever the source order was, so "*volatile const
        // T" dumps as "*const volatile T".
        return std::string("*") + (t->is_nonnull ? "!" : "") + (t->is_const ? "const " : "") +
               (t->is_volatile ? "volatile " : "") + dump_type(t->elem);
    // The prefix tells a slice made from the word "string" apart from one written out as "[]const
    // u8", which would otherwise dump the same.
    case TREF_SLICE:
        return std::string(t->is_string_word ? "(string)" : "") + "[]" + (t->is_const ? "const " : "") +
               dump_type(t->elem);
    case TREF_ARRAY: return "[" + dump_expr(t->size) + "]" + dump_type(t->elem);
    case TREF_OPTIONAL: return "?" + dump_type(t->elem);
    // The parentheses show what the union covers: "fn(i64) -> i64 or Error" dumps as
    // "fn(i64)->(i64 or Error)", so the union is the result and not the whole function type.
    case TREF_ERROR_UNION: return "(" + dump_type(t->value) + " or " + dump_type(t->err_type) + ")";
    case TREF_FN: {
        std::string s = t->is_extern ? "extern fn(" : "fn(";
        for (u32 i = 0; i < t->param_count; i++) s += (i ? "," : "") + dump_type(t->params[i]);
        s += ")";
        // A function type without an arrow has a null result and prints nothing here; going
        // through dump_type would turn it into "->void".
        if (t->result) s += "->" + dump_type(t->result);
        return s;
    }
    case TREF_NAMED: return text(t->name, t->name_len);
    // Prints counts alone: d for dispatches, v for vars, p for props and z for compile-time
    // blocks. Tests that care about names or types read the members from the node.
    case TREF_COMPONENT:
        return "*component[d" + std::to_string(t->dispatch_count) + " v" + std::to_string(t->var_count) + " p" +
               std::to_string(t->comp->prop_count) + " z" + std::to_string(t->comp->comptime_block_count) + "]";
    case TREF_EVENT: {
        std::string s = "event(";
        for (u32 i = 0; i < t->param_count; i++) s += (i ? "," : "") + dump_type(t->params[i]);
        return s + ")";
    }
    default: return "?type";
    }
}

// The table is indexed by the token kind minus TOK_LPAREN and must follow the enumerators up to
// TOK_SHR_EQ one for one. A missing or swapped entry would make correct trees print the wrong
// operator.
const char *op_text(u32 k) {
    static const char *const punct[] = {
        "(", ")", "{", "}", "[", "]", ";", ":", ",", ".", "..", "..=", "...", "->", "=>", "@", "#", "$",
        "?", "!", "+", "-", "*", "/", "%", "&", "|", "^", "~", "<", ">", "=", "==", "!=", "<=", ">=",
        "<<", ">>", "&&", "||", "|>", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>=",
    };
    if (k >= TOK_LPAREN && k <= TOK_SHR_EQ) return punct[k - TOK_LPAREN];
    return "?op";
}

std::string dump_list(AstExpr *const *items, u32 n) {
    std::string s;
    for (u32 i = 0; i < n; i++) s += (i ? ", " : "") + dump_expr(items[i]);
    return s;
}

std::string dump_expr(const AstExpr *e) {
    // A missing expression prints as an underscore, which is where the last field of a wildcard
    // pattern's "_|_|_" comes from.
    if (!e) return "_";
    switch (e->kind) {
    case EXPR_INT: return std::to_string(e->int_value);
    // A nonzero source is added after the closing quote as "@" and its number, so a string that
    // carries one can't be mistaken for one that doesn't.
    case EXPR_STRING: return "\"" + text(e->bytes, e->len) + "\"" + (e->source ? "@" + std::to_string(e->source) : "");
    case EXPR_BOOL: return e->bool_value ? "true" : "false";
    case EXPR_NULL: return "null";
    case EXPR_IDENT: return text(e->name, e->name_len);
    // Every binary node gets its own parentheses, so the dump shows how operands were grouped:
    // "@foo(1) + 2" becomes "(@foo(1) + 2)".
    case EXPR_BINARY: return "(" + dump_expr(e->lhs) + " " + op_text(e->op) + " " + dump_expr(e->rhs) + ")";
    case EXPR_UNARY: return std::string(op_text(e->op)) + dump_expr(e->operand);
    case EXPR_CALL: return dump_expr(e->callee) + "(" + dump_list(e->args, e->arg_count) + ")";
    case EXPR_INDEX: return dump_expr(e->base) + "[" + dump_expr(e->index) + "]";
    case EXPR_FIELD: return dump_expr(e->base) + "." + text(e->name, e->name_len);
    case EXPR_BUILTIN: return "@" + text(e->name, e->name_len) + "(" + dump_list(e->args, e->arg_count) + ")";
    // The "=value" suffix marks a block whose last expression is its value. The final statement
    // prints with a semicolon either way, so without the suffix "{ 0 }" and "{ 0; }" would look
    // the same.
    case EXPR_OR_BLOCK:
        return dump_expr(e->expr) + " or " + dump_stmt(e->block) + (e->ends_in_value ? "=value" : "");
    case EXPR_TYPE: return "type " + dump_type(e->type);
    // Kinds with no case print their number instead of failing. The module test relies on this:
    // its "0.0" comes out as "?expr1".
    default: return "?expr" + std::to_string(e->kind);
    }
}

// Follows the next links from the first statement and joins the dumps with single spaces; a null
// list gives an empty string.
std::string dump_stmts(const AstStmt *first) {
    std::string s;
    for (const AstStmt *x = first; x; x = x->next) s += (s.empty() ? "" : " ") + dump_stmt(x);
    return s;
}

// Used where a body is expected, so that a missing one prints as "<nobody>" and not as the
// "<nullstmt>" of a missing statement.
std::string braced(const AstStmt *block) { return block ? dump_stmt(block) : "<nobody>"; }

// Empty texts print as nothing.
std::string part(const char *s, u32 n) { return n ? text(s, n) : std::string(); }

// Prints name, variant and expression between bars, empty parts included. "Shape.Dot" gives
// "Shape|Dot|Shape.Dot", the plain name x gives "x||x", and "1 + 2" gives "||(1 + 2)". A trailing
// "{}" says that braces followed; what they bind is printed with the arm.
std::string dump_pattern(const AstPattern &p) {
    std::string s = part(p.name, p.name_len) + "|" + part(p.variant, p.variant_len) + "|" + dump_expr(p.expr);
    return p.has_bindings ? s + "{}" : s;
}

std::string stmt_node(const AstStmt *s);

// Deep trees (the nesting tests) are cut: the dump itself recurses.
std::string dump_stmt(const AstStmt *s) {
    // This counter is separate from the one in dump_type, so each kind of nesting has its own
    // limit. A long else-if chain also counts as depth here, because each else is dumped from
    // inside the if before it.
    static int depth = 0;
    if (depth > 100) return "...";
    depth++;
    std::string r = stmt_node(s);
    depth--;
    return r;
}

std::string dump_type(const AstTypeRef *t);

std::string stmt_node(const AstStmt *s) {
    if (!s) return "<nullstmt>";
    switch (s->kind) {
    case STMT_EXPR: return dump_expr(s->expr) + ";";
    // The three declarations share their fields and differ in the leading word. "noinit" and
    // "shared" come from flags, not from the source words: "@uninitialized var" prints as "var
    // noinit".
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST: {
        std::string r = s->kind == STMT_LET ? "let " : s->kind == STMT_VAR ? "var " : "const ";
        if (s->no_init) r += "noinit ";
        if (s->shared) r += "shared ";
        r += text(s->var_name, s->var_name_len);
        if (s->type) r += ": " + dump_type(s->type);
        if (s->init) r += " = " + dump_expr(s->init);
        return r + ";";
    }
    case STMT_RETURN: return s->expr ? "return " + dump_expr(s->expr) + ";" : "return;";
    case STMT_IF: {
        std::string r = std::string(s->is_comptime ? "comptime " : "") + "if " + dump_expr(s->cond) + " " + braced(s->then);
        // The else part is either a block or another if, so it goes through dump_stmt; a chain
        // prints flat as "else if b { } else { }".
        if (s->else_) r += " else " + dump_stmt(s->else_);
        return r;
    }
    case STMT_WHILE: return "while " + dump_expr(s->cond) + " " + braced(s->body);
    case STMT_FOR:
        return std::string(s->is_comptime ? "comptime " : "") + "for " + text(s->var_name, s->var_name_len) +
               (s->index_name ? ", " + text(s->index_name, s->index_name_len) : "") + " in " + dump_expr(s->iter) +
               " " + braced(s->body);
    case STMT_MATCH: {
        std::string r = "match " + dump_expr(s->subject) + " {";
        for (u32 a = 0; a < s->arm_count; a++) {
            const AstMatchArm &arm = s->arms[a];
            r += " [";
            for (u32 i = 0; i < arm.pattern_count; i++) r += (i ? ", " : "") + dump_pattern(arm.patterns[i]);
            // Bindings and the rest flag belong to the arm, not to a single pattern, so they print
            // once after the whole pattern list. Each is written name:alias, and a binding without
            // an alias repeats its name, as in "r:r".
            if (arm.binding_count || arm.has_rest) {
                r += " binds";
                for (u32 b = 0; b < arm.binding_count; b++)
                    r += " " + text(arm.bindings[b].name, arm.bindings[b].name_len) + ":" +
                         text(arm.bindings[b].alias, arm.bindings[b].alias_len);
                if (arm.has_rest) r += " ..";
            }
            r += "] => " + braced(arm.body);
        }
        return r + " }";
    }
    // Compile-time arms live in an array of their own and hold type names instead of patterns. An
    // arm with no names is the "_" arm.
    case STMT_COMPTIME_MATCH: {
        std::string r = "comptime match " + dump_expr(s->subject) + " {";
        for (u32 a = 0; a < s->arm_count; a++) {
            const AstComptimeArm &arm = s->comptime_arms[a];
            r += " ";
            if (!arm.type_count) r += "_";
            for (u32 i = 0; i < arm.type_count; i++) r += (i ? "," : "") + text(arm.type_names[i], arm.type_name_lens[i]);
            r += " => " + braced(arm.body);
        }
        return r + " }";
    }
    case STMT_BLOCK: {
        std::string inner = dump_stmts(s->stmts);
        return inner.empty() ? "{ }" : "{ " + inner + " }";
    }
    case STMT_BREAK: return "break;";
    case STMT_CONTINUE: return "continue;";
    case STMT_DEFER: return "defer " + dump_stmt(s->stmt);
    case STMT_ERRDEFER: return "errdefer " + dump_stmt(s->stmt);
    case STMT_ASSIGN: return dump_expr(s->target) + " " + op_text(s->op) + " " + dump_expr(s->value) + ";";
    // Prints the kind number and nothing of the emitted declaration; tests that need its contents
    // go to emit_info and splices.
    case STMT_EMIT: return "@emit#" + std::to_string(s->emit_kind);
    case STMT_COMPTIME_BLOCK: {
        std::string inner = dump_stmts(s->stmts);
        return inner.empty() ? "@zirk { }" : "@zirk { " + inner + " }";
    }
    // The label is tried first, then "from"; with neither set it is a bare yield.
    case STMT_YIELD:
        if (s->label) return "yield @label(" + text(s->label, s->label_len) + ");";
        if (s->from) return "yield from " + dump_expr(s->from) + ";";
        return "yield;";
    default: return "?stmt" + std::to_string(s->kind);
    }
}

// ---------------------------------------------------------------------------
// A parser of its own over a text
// ---------------------------------------------------------------------------

enum Mode : unsigned {
    // Every other mode is a bit of its own, so modes combine with "|": M_TYPE | M_T0 reads one
    // type under the t0 profile.
    M_NONE = 0,
    M_TEMPLATE = 1,      // inside an @emit template
    M_T0 = 2,            // profile t0
    M_SHADER = 4,        // a #shader region
    M_THREAD_FN = 8,     // inside a thread's function
    M_TEST_BODY = 16,    // the block of a test
    M_RESULT = 32,       // reading a function's result type
    M_TYPE = 64,         // read one type instead of statements
};

// Owns the arena given to the scanner and the parser. Nodes reached through first, type or p must
// not be used after the object is gone, while diags, tree and rest are strings of their own.
struct Parsed {
    ZirkArena *arena = nullptr;
    Parser p = {};
    AstStmt *first = nullptr;
    AstTypeRef *type = nullptr;
    std::vector<std::string> diags;
    std::string tree;
    std::string rest;  // the text left unread

    // The order matters: parser_init fills p and leaves the first token in p.tok, then the mode
    // flags are set, and then reading starts. Flags set before parser_init could be overwritten,
    // and flags set after the first parse call would come too late for it.
    explicit Parsed(const std::string &src, unsigned mode = M_NONE) {
        arena = zirk_arena_create(0);
        // The source argument is often a temporary, so the scanner gets a copy that lives as long
        // as the arena. The computation of rest also depends on this, since it measures from the
        // current token to the end of the copy.
        char *copy = zirk_arena_strndup(arena, src.data(), src.size());
        ZirkScanner *s = zirk_scanner_create(arena, copy, src.size(), "t.zirk");
        zp::parser_init(&p, arena, s, collect, &diags);
        if (mode & M_TEMPLATE) {
            p.in_template = true;
            p.splice_names = true;
        }
        p.t0_profile = mode & M_T0;
        p.shader_mode = mode & M_SHADER;
        if (mode & M_THREAD_FN) p.thread_fn_depth = 1;
        if (mode & M_TEST_BODY) p.in_test_region = p.in_test_body = true;
        p.in_result_type = mode & M_RESULT;
        // Reads exactly one type and leaves what follows, so a test can check where the type
        // ended: "fn() -> i64 or return" leaves "or return" in rest.
        if (mode & M_TYPE) {
            type = zp::parse_type(&p);
            tree = dump_type(type);
        } else {
            // tail points at the link to fill next, first itself at the start, so statements are
            // appended in source order without a special case for the first one.
            AstStmt **tail = &first;
            // Ends at the end of the text, after a hard error, or when no statement comes back.
            // Statements read before that stay in the list and are still dumped.
            while (p.tok.kind != TOK_EOF && !p.stopped) {
                AstStmt *st = zp::parse_stmt(&p);
                if (!st) break;
                *tail = st;
                tail = &st->next;
            }
            tree = dump_stmts(first);
        }
        // Starts at the current token, not right after the last one consumed, so blanks between
        // them are left out. At the end of the text the difference is zero and rest is empty.
        rest = std::string(p.tok.text, copy + src.size() - p.tok.text);
    }
    // Frees the parser's memory in one go. Copying is deleted because two objects would destroy
    // the same arena, and a copied parser would still report into the diags of the first.
    ~Parsed() { zirk_arena_destroy(arena); }
    Parsed(const Parsed &) = delete;
    Parsed &operator=(const Parsed &) = delete;
};

struct TreeCase {
    const char *src;
    const char *tree;
};

// A case passes when the dump matches, nothing was reported, the parser didn't fail and the whole
// text was read. These checks don't return early, so one bad row doesn't hide the rows after it,
// and the source in the message names the row.
void expect_trees(const std::vector<TreeCase> &cases, unsigned mode = M_NONE) {
    for (const TreeCase &c : cases) {
        Parsed r(c.src, mode);
        EXPECT_EQ(r.tree, c.tree) << c.src;
        EXPECT_TRUE(r.diags.empty()) << c.src << " -> " << (r.diags.empty() ? "" : r.diags[0]);
        EXPECT_FALSE(r.p.failed) << c.src;
        EXPECT_EQ(r.rest, "") << c.src;
    }
}

// Lines and columns count from 1, so the first character of a source is "1:1".
struct DiagCase {
    const char *src;
    const char *diag;  // "line:col: message", the only one delivered
};

// Hard errors: one diagnostic, and the parse stopped.
void expect_errors(const std::vector<DiagCase> &cases, unsigned mode = M_NONE) {
    for (const DiagCase &c : cases) {
        Parsed r(c.src, mode);
        // Must be an ASSERT because the next line reads diags[0]. The message is built on failure
        // only, when a list that isn't empty has at least two entries, so diags[1] exists and
        // shows the unexpected second one. A failure leaves this helper, skipping its remaining
        // rows, but not the test that called it.
        ASSERT_EQ(r.diags.size(), 1u) << c.src << " -> " << (r.diags.empty() ? "none" : r.diags[1]);
        EXPECT_EQ(r.diags[0], c.diag) << c.src;
        EXPECT_TRUE(r.p.failed && r.p.stopped) << c.src;
    }
}

// Soft errors: one diagnostic, the parse failed but read the whole text.
void expect_soft(const std::vector<DiagCase> &cases, unsigned mode = M_NONE) {
    for (const DiagCase &c : cases) {
        Parsed r(c.src, mode);
        ASSERT_EQ(r.diags.size(), 1u) << c.src << " -> " << (r.diags.empty() ? "none" : r.diags[1]);
        EXPECT_EQ(r.diags[0], c.diag) << c.src;
        EXPECT_TRUE(r.p.failed) << c.src;
        // This is what separates soft from hard errors: both set failed, but here stopped must
        // stay clear. The check on rest then proves that reading went on to the end.
        EXPECT_FALSE(r.p.stopped) << c.src;
        EXPECT_EQ(r.rest, "") << c.src;
    }
}

// Joins n numbered items: "V" and ", " with n = 3 give "V0, V1, V2". Text that follows a number
// goes into the separator, which isn't written after the last item, so callers add it: "var v" and
// ": i64; " with n = 2 give "var v0: i64; var v1", still lacking its ": i64".
std::string numbered(const std::string &before, const std::string &sep, int n) {
    std::string out;
    for (int i = 0; i < n; i++) out += (i ? sep : "") + before + std::to_string(i);
    return out;
}

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------

TEST(ParseType, Forms) {
    // Aliases dump as the type they stand for: int as i64 and byte as u8. In "fn() -> fn() -> T or
    // E" the inner function leaves the "or" alone and the outer one takes it, so the union is
    // between "fn() -> T" and E.
    expect_trees({
        {"i32", "i32"},
        {"int", "i64"},
        {"byte", "u8"},
        {"color", "color"},
        {"any", "any"},
        {"string", "string"},
        {"*u8", "*u8"},
        {"*!const u8", "*!const u8"},
        {"*const volatile u32", "*const volatile u32"},
        {"*volatile u32", "*volatile u32"},
        {"**i8", "**i8"},
        {"[]const u8", "[]const u8"},
        {"[]Point", "[]Point"},
        {"[4]i32", "[4]i32"},
        {"[0x10][2]u8", "[16][2]u8"},
        {"[N]T", "[N]T"},
        {"[geo.N]T", "[geo.N]T"},
        {"[@byte(\"a\")]u8", "[97]u8"},
        {"?*T", "?*T"},
        {"fn()", "fn()"},
        {"fn(i64, *u8) -> bool", "fn(i64,*u8)->bool"},
        {"fn(i64) -> i64 or Error", "fn(i64)->(i64 or Error)"},
        {"fn() -> fn() -> T or E", "fn()->(fn()->T or E)"},
        {"fn(fn() -> A or B) -> C", "fn(fn()->(A or B))->C"},
        {"extern fn(*const u8, i64) -> i32", "extern fn(*const u8,i64)->i32"},
        {"event()", "event()"},
        {"event(i64, string)", "event(i64,string)"},
        {"Point", "Point"},
        {"m.Point", "m.Point"},
        {"type", "type"},
        {"attr", "attr"},
        {"*component", "*component[d0 v0 p0 z0]"},
    }, M_TYPE);
}

// Under t0 the word becomes a slice of const u8 flagged as coming from the word; otherwise it is a
// primitive type with the flag clear.
TEST(ParseType, StringWordFollowsTheProfile) {
    Parsed t0("string", M_TYPE | M_T0);
    EXPECT_EQ(t0.tree, "(string)[]const u8");
    // The element type has no text of its own, so it takes the position of the word "string".
    EXPECT_EQ(t0.type->elem->loc.col, 1u);
    Parsed t2("string", M_TYPE);
    EXPECT_EQ(t2.tree, "string");
    EXPECT_EQ(t2.type->is_string_word, 0);
}

TEST(ParseType, OrAfterAResultTypeIsTheCallers) {
    // While a result type is read the `or` is left to the function declaration.
    Parsed inner("fn() -> T or E", M_TYPE | M_RESULT);
    EXPECT_EQ(inner.tree, "fn()->T");
    EXPECT_EQ(inner.rest, "or E");
    // The flag must still be set after a nested function type was read, or the function
    // declaration's own "or" would be taken by the type reader.
    EXPECT_TRUE(inner.p.in_result_type);
    // `or return` and `or {` belong to an expression around the type.
    Parsed ret("fn() -> i64 or return", M_TYPE);
    EXPECT_EQ(ret.tree, "fn()->i64");
    EXPECT_EQ(ret.rest, "or return");
    Parsed blk("fn() -> i64 or { }", M_TYPE);
    EXPECT_EQ(blk.rest, "or { }");
    // Parameter lists and component constraints are read outside that rule.
    Parsed params("fn(fn() -> A or B) -> C or D", M_TYPE | M_RESULT);
    // The inner "fn() -> A or B" is a parameter, so it takes its union even in result mode; the
    // "or D" after the outer result is left alone.
    EXPECT_EQ(params.tree, "fn(fn()->(A or B))->C");
    Parsed member("*component[var f: fn() -> A or B]", M_TYPE | M_RESULT);
    EXPECT_EQ(dump_type(member.type->comp->vars[0].type), "fn()->(A or B)");
    // Reading the members turns the result rule off for a while, and it has to be back on
    // afterwards.
    EXPECT_TRUE(member.p.in_result_type);
    // zp::return_or builds the union at the value type.
    Parsed u("T or E", M_TYPE | M_RESULT);
    // parse_type has stopped in front of the "or", which is the state return_or needs: the value
    // type already read and the "or" as current token.
    ASSERT_EQ(u.p.tok.kind, TOK_OR);
    AstTypeRef *un = zp::return_or(&u.p, u.type);
    EXPECT_EQ(dump_type(un), "(T or E)");
    // Column 1 is the T; the "or" stands at column 3.
    EXPECT_EQ(un->loc.col, 1u);
    EXPECT_TRUE(u.p.in_result_type);
}

TEST(ParseType, VolatileAsAName) {
    // Before a token that ends a type, `volatile` is the pointee's name.
    for (const char *end : {")", "]", ",", ";", "=", "{", "}", "->", ">", ""}) {
        // The space is added only when a token follows, so the empty entry tests "*volatile" right
        // at the end of the text.
        std::string src = std::string("*volatile") + (*end ? " " : "") + end;
        Parsed r(src, M_TYPE);
        EXPECT_EQ(r.tree, "*volatile") << src;
        ASSERT_EQ(r.type->elem->kind, TREF_NAMED) << src;
        // The token that decided the question is looked at but not consumed.
        EXPECT_EQ(r.rest, end) << src;
    }
}

// Both qualifiers are kept and the type is read to its end, so the wrong order costs one soft
// error. It is reported at "const": the star is column 1, "volatile" fills 2 to 9, and "const"
// starts at 11.
TEST(ParseType, VolatileBeforeConstIsReportedAndRead) {
    Parsed r("*volatile const T", M_TYPE);
    EXPECT_EQ(r.tree, "*const volatile T");
    ASSERT_EQ(r.diags.size(), 1u);
    EXPECT_EQ(r.diags[0], "1:11: write '*const volatile T': const comes before volatile");
    EXPECT_TRUE(r.p.failed);
    EXPECT_FALSE(r.p.stopped);
}

TEST(ParseType, Errors) {
    // A missing token is reported where another was found in its place, as in "fn(i64 i64)" at
    // column 8, or just past the end, as in the six characters of "fn(i64" at column 7. A bad
    // array size is reported at the start of its expression, so "[x + 1]T" gives column 2 and not
    // the operator's.
    expect_errors({
        {";", "1:1: expected type"},
        {"event", "1:1: expected type"},
        {"component", "1:1: expected type"},
        {"[x + 1]T", "1:2: array size must be an integer literal or constant"},
        {"[4 * 2]T", "1:2: array size must be an integer literal or constant"},
        {"[1.5]T", "1:2: array size must be an integer literal or constant"},
        {"[\"a\"]T", "1:2: array size must be an integer literal or constant"},
        {"[4 i32", "1:4: expected ']' after array size"},
        {"[m.]T", "1:4: expected a constant's name after '.' in an array size"},
        {"[4]", "1:4: expected type"},
        {"fn i64", "1:4: expected '(' in function pointer type"},
        {"fn(i64, ...)", "1:9: a function pointer type cannot be variadic: declare the C function with "
                         "'extern fn name(..., ...)' and call it directly"},
        {"fn(i64 i64)", "1:8: expected ','"},
        {"fn(i64", "1:7: expected ')' in function pointer type"},
        {"extern i64", "1:8: expected 'fn' after 'extern' in a type ('extern fn(...)' is a C function pointer)"},
        {"event(i64 i64)", "1:11: expected ',' between event parameter types"},
        {"event(i64", "1:10: expected ')' after event type"},
        {"*component[var : i64]", "1:16: expected var name"},
        {"*component[prop p i64]", "1:19: expected ':'"},
        {"*component[var x: i64", "1:22: expected ']' after component constraint"},
        {"*component[@foo]", "1:13: expected 'dispatch' or 'zirk' after '@' in component constraint"},
        {"*component[fn f()]",
         "1:12: expected '@dispatch fn', '@zirk {}', 'var', or 'prop' in component constraint"},
        {"*component[@dispatch(required fn f()]", "1:31: expected ')' after 'required'"},
        {"*component[@dispatch f()]", "1:22: expected 'fn' after '@dispatch'"},
        {"*component[@dispatch fn 1()]", "1:25: expected dispatch name"},
        {"*component[@dispatch fn f x]", "1:27: expected '(' after dispatch name"},
        {"*component[@dispatch fn f(1: i64)]", "1:27: expected param name"},
        {"*component[@dispatch fn f(a i64)]", "1:29: expected ':'"},
        {"*component[@dispatch fn f(a: i64 b: i64)]", "1:34: expected ','"},
    }, M_TYPE);
}

TEST(ParseType, ListLimits) {
    std::string params64 = "fn(" + repeat("i64, ", 63) + "i64)";
    // 63 repeats plus the last "i64" make exactly 64 parameters, the largest list that is
    // accepted.
    Parsed ok(params64, M_TYPE);
    EXPECT_TRUE(ok.diags.empty());
    EXPECT_EQ(ok.type->param_count, 64u);
    Parsed over("fn(" + repeat("i64, ", 64) + "i64)", M_TYPE);
    ASSERT_EQ(over.diags.size(), 1u);
    // The error stands at the first parameter over the limit: 3 characters of "fn(" and 64 times 5
    // for "i64, " fill 323 columns, so the 65th starts at 324.
    EXPECT_EQ(over.diags[0], "1:324: too many parameters in a function pointer type (max 64)");

    Parsed ev16("event(" + repeat("u8, ", 15) + "u8)", M_TYPE);
    EXPECT_TRUE(ev16.diags.empty());
    EXPECT_EQ(ev16.type->param_count, 16u);
    Parsed ev17("event(" + repeat("u8, ", 16) + "u8)", M_TYPE);
    ASSERT_EQ(ev17.diags.size(), 1u);
    // Counted the same way: 6 characters of "event(" and 16 times 4 for "u8, " make 70, so the
    // 17th type starts at column 71.
    EXPECT_EQ(ev17.diags[0], "1:71: an event takes at most 16 parameters");
}

TEST(ParseType, SoftArraySizeKeepsReading) {
    // A `@` size that is no integer literal: reported at the primary, then the
    // "]" and element type are read and the type becomes a zeroed primitive.
    Parsed r("[@sizeof(T)]u8", M_TYPE);
    ASSERT_EQ(r.diags.size(), 1u);
    EXPECT_EQ(r.diags[0], "1:2: array size must be an integer literal or constant");
    EXPECT_TRUE(r.p.failed);
    // A size such as "[4 * 2]T" gives the same message but stops the parse; a size that starts
    // with "@" doesn't.
    EXPECT_FALSE(r.p.stopped);
    EXPECT_EQ(r.rest, "");
    EXPECT_EQ(r.type->kind, TREF_PRIMITIVE);
    EXPECT_EQ(r.type->prim, 0u);
    EXPECT_EQ(r.type->elem, nullptr);
}

TEST(ParseType, ComponentConstraint) {
    // The source mixes the member kinds and leaves out some of the semicolons between them, so
    // this also shows that the separator is optional and the order free.
    Parsed r("*component[var a: i64; prop b: string @dispatch(required) fn draw(x: i64, y: f64) -> bool;"
          " @zirk { } var c: u8 @zirk { } @dispatch fn tick()]",
          M_TYPE);
    EXPECT_EQ(r.tree, "*component[d2 v2 p1 z2]");
    EXPECT_TRUE(r.diags.empty());
    const AstTypeRef *t = r.type;
    // Each kind has a list of its own in source order: c is the second var although a prop, a
    // dispatch and a block stand between it and a.
    EXPECT_EQ(text(t->comp->vars[1].name, t->comp->vars[1].name_len), "c");
    EXPECT_EQ(dump_type(t->comp->vars[1].type), "u8");
    EXPECT_EQ(t->comp->vars[0].loc.col, 16u);
    EXPECT_EQ(text(t->comp->props[0].name, t->comp->props[0].name_len), "b");
    const AstDispatch &d = t->dispatches[0];
    EXPECT_EQ(text(d.name, d.name_len), "draw");
    EXPECT_EQ(d.loc.col, 62u);  // its name
    EXPECT_EQ(d.required, 1);
    ASSERT_EQ(d.param_count, 2u);
    EXPECT_EQ(text(d.params[1].name, d.params[1].name_len), "y");
    EXPECT_EQ(dump_type(d.params[1].type), "f64");
    EXPECT_EQ(dump_type(d.result), "bool");
    EXPECT_EQ(t->dispatches[1].required, 0);
    // A dispatch without an arrow has a null result, not a void type.
    EXPECT_EQ(t->dispatches[1].result, nullptr);
    ASSERT_NE(t->comp->comptime_blocks, nullptr);
    // Compile-time blocks are chained through next like statements, but each is a plain block and
    // not a STMT_COMPTIME_BLOCK.
    EXPECT_EQ(t->comp->comptime_blocks->kind, STMT_BLOCK);
    ASSERT_NE(t->comp->comptime_blocks->next, nullptr);
    EXPECT_EQ(t->comp->comptime_blocks->next->next, nullptr);
}

TEST(ParseType, ComponentConstraintHoldsThirtyTwoOfAKind) {
    // Gives v0 to v31, which fills the list exactly; the ": i64" added by hand completes the last
    // member.
    Parsed r("*component[" + numbered("var v", ": i64; ", 32) + ": i64]", M_TYPE);
    EXPECT_TRUE(r.diags.empty());
    EXPECT_EQ(r.rest, "");
    EXPECT_EQ(r.type->var_count, 32u);
    EXPECT_EQ(text(r.type->comp->vars[31].name, r.type->comp->vars[31].name_len), "v31");
    // A 33rd member of a kind is refused at its keyword, not dropped.
    struct Over {
        std::string src;
        const char *message;
    } overs[] = {
        {"*component[" + numbered("var v", ": i64; ", 33) + ": i64]",
         "too many var members in a component constraint (max 32)"},
        {"*component[" + numbered("prop p", ": i64; ", 33) + ": i64]",
         "too many prop members in a component constraint (max 32)"},
        {"*component[" + numbered("@dispatch fn d", "(); ", 33) + "()]",
         "too many @dispatch members in a component constraint (max 32)"},
    };
    for (const Over &o : overs) {
        Parsed bad(o.src, M_TYPE);
        ASSERT_EQ(bad.diags.size(), 1u) << o.src;
        // Looks for the message inside the diagnostic, so the column, which differs with each
        // generated text, needn't be worked out.
        EXPECT_NE(bad.diags[0].find(o.message), std::string::npos) << bad.diags[0];
    }
    // The limit is counted per kind: 32 vars and 32 props together are 64 members and still fit.
    Parsed mixed("*component[" + numbered("var v", ": i64; ", 32) + ": i64; " +
                     numbered("prop p", ": i64; ", 32) + ": i64]",
                 M_TYPE);
    EXPECT_TRUE(mixed.diags.empty());
    EXPECT_EQ(mixed.type->comp->prop_count, 32u);

    // A dispatch entry keeps up to 16 parameters; more is refused, not cut short.
    std::string sig = "*component[@dispatch fn f(" + numbered("a", ": i64, ", 16) + ": i64)]";
    Parsed ok(sig, M_TYPE);
    EXPECT_TRUE(ok.diags.empty());
    EXPECT_EQ(ok.type->dispatches[0].param_count, 16u);
    Parsed over("*component[@dispatch fn f(" + numbered("a", ": i64, ", 17) + ": i64)]", M_TYPE);
    ASSERT_EQ(over.diags.size(), 1u);
    EXPECT_NE(over.diags[0].find("too many parameters in a @dispatch of a component constraint (max 16)"),
              std::string::npos);
}

TEST(ParseType, ThreadLibraryNamesAreRecorded) {
    Parsed r("fn(TaskHandle, m.TaskHandle, cancel, TaskHandles) -> TaskHandle", M_TYPE);
    // Five names are read and three recorded: both plain TaskHandle and cancel. The qualified
    // "m.TaskHandle" and the longer TaskHandles are left out, so the match is on the whole
    // unqualified name.
    ASSERT_EQ(r.p.thread_type_refs.count, 3u);
    auto *a = static_cast<AstTypeRef *>(r.p.thread_type_refs.items[0]);
    auto *b = static_cast<AstTypeRef *>(r.p.thread_type_refs.items[1]);
    auto *c = static_cast<AstTypeRef *>(r.p.thread_type_refs.items[2]);
    EXPECT_EQ(text(a->name, a->name_len), "TaskHandle");
    EXPECT_EQ(a->loc.col, 4u);
    EXPECT_EQ(text(b->name, b->name_len), "cancel");
    // The record holds the tree's own node, not a copy, so a change made through one is seen
    // through the other.
    EXPECT_EQ(c, r.type->result);
}

TEST(ParseType, PushPtrGrowsByDoubling) {
    // The empty text isn't what is tested; r is here to give push_ptr a parser to work with.
    Parsed r("", M_TYPE | M_NONE);
    PtrArray a = {};
    int values[40];
    // push_ptr returns the index of the item it stored, so the first call gives 0.
    for (u32 i = 0; i < 40; i++) EXPECT_EQ(zp::push_ptr(&r.p, &a, &values[i]), i);
    EXPECT_EQ(a.count, 40u);
    EXPECT_EQ(a.cap, 64u);
    EXPECT_EQ(a.items[39], &values[39]);
}

TEST(ParseType, TemplateNamesAndListLoops) {
    Parsed r("fn(A, comptime for (t, i in types) { $t, [$n]u8 }, $T) -> get_$x", M_TYPE | M_TEMPLATE);
    EXPECT_TRUE(r.diags.empty()) << r.diags[0];
    // Splices are numbered in the order they are met: $t is 0, $n is 1, $T is 2 and $x is 3. A
    // splice that is part of a name leaves its placeholder inside it, hence "get_${#3}".
    EXPECT_EQ(r.tree, "fn(A,comptime for,${#2})->get_${#3}");
    // The loop takes a single place among the parameters, and the types it produces hang from its
    // list_head.
    const AstTypeRef *loop = r.type->params[1];
    ASSERT_NE(loop->list_head, nullptr);
    EXPECT_EQ(loop->list_head->item_count, 2u);
    EXPECT_EQ(dump_type(loop->list_head->types[0]), "${#0}");
    EXPECT_EQ(dump_type(loop->list_head->types[1]), "[${#1}]u8");
    ASSERT_EQ(r.p.scope_count, 1u);
    EXPECT_EQ(r.p.scopes[0].kind, AST_SCOPE_LIST_FOR);
    EXPECT_EQ(r.p.scopes[0].owner, loop->list_head);
    ASSERT_EQ(r.p.splice_count, 4u);
    EXPECT_EQ(r.p.splices[0].scope_index, 0);
    // $T comes after the loop's closing brace, so it is outside every scope again, written as -1.
    EXPECT_EQ(r.p.splices[2].scope_index, -1);
    EXPECT_EQ(r.p.scope_index, -1);
}

// ---------------------------------------------------------------------------
// Declaration names
// ---------------------------------------------------------------------------

TEST(ParseStmt, KeywordAsANameIsReportedOnce) {
    // Reported once; the parse goes on with the keyword as the name and
    // reports nothing afterwards, not even a later syntax error.
    Parsed r("let if = 1; let x = ; var y = 2;");
    // The second let lacks its initializer and would be an error by itself; a single diagnostic
    // shows that nothing more is reported after the first.
    ASSERT_EQ(r.diags.size(), 1u);
    EXPECT_EQ(r.diags[0], "1:5: `if` is a keyword: it can't name a variable");
    EXPECT_TRUE(r.p.failed);
    EXPECT_TRUE(r.p.stopped);
    EXPECT_EQ(text(r.first->var_name, r.first->var_name_len), "if");
    // The statement with the bad name is still completed, initializer included, although the parse
    // counts as stopped.
    EXPECT_EQ(dump_expr(r.first->init), "1");

    // A name that merely begins with a keyword is an ordinary name.
    Parsed ok("let match2 = 1;");
    EXPECT_TRUE(ok.diags.empty());
}

TEST(ParseStmt, DeclNameMessages) {
    // The keyword message isn't given for const: "const if" gets the same "expected constant name"
    // as a number does.
    expect_errors({
        {"let = 1;", "1:5: expected variable name"},
        {"var 3: i64;", "1:5: expected variable name"},
        {"const 1 = 2;", "1:7: expected constant name"},
        {"const if = 2;", "1:7: expected constant name"},
    });
    Parsed end("");
    // Called directly to show that the word passed in ends up in the message; with no text to
    // read, the position is 1:1.
    zp::expect_decl_name(&end.p, "slot");
    ASSERT_EQ(end.diags.size(), 1u);
    EXPECT_EQ(end.diags[0], "1:1: expected slot name");
}

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

TEST(ParseStmt, Forms) {
    // In a compile-time if, a following "else if" is compile-time as well though the word isn't
    // repeated. "shared" appears twice as an ordinary name, since no shader mode is set here.
    expect_trees({
        {"x;", "x;"},
        {"f(1, 2);", "f(1, 2);"},
        {"let x = 1;", "let x = 1;"},
        {"let x: i64;", "let x: i64;"},
        {"var v: *u8 = null;", "var v: *u8 = null;"},
        {"const N: i64 = 4;", "const N: i64 = 4;"},
        {"return;", "return;"},
        {"return a + 1;", "return (a + 1);"},
        {"break; continue;", "break; continue;"},
        {"if (a) { b; }", "if a { b; }"},
        {"if (a) { } else { c; }", "if a { } else { c; }"},
        {"if (a) { } else if (b) { } else if (c) { d; } else { }",
         "if a { } else if b { } else if c { d; } else { }"},
        {"while (i < n) { i += 1; }", "while (i < n) { i += 1; }"},
        {"for (x in xs) { }", "for x in xs { }"},
        {"for (x, i in 0..n) { }", "for x, i in (0 .. n) { }"},
        {"comptime for (f in fields) { }", "comptime for f in fields { }"},
        {"comptime if (a) { } else if (b) { } else { }", "comptime if a { } else comptime if b { } else { }"},
        {"{ a; { b; } }", "{ a; { b; } }"},
        {"{ }", "{ }"},
        {"defer close(f);", "defer close(f);"},
        {"errdefer { undo(); }", "errdefer { undo(); }"},
        {"defer defer x;", "defer defer x;"},
        {"yield;", "yield;"},
        {"yield @label(again);", "yield @label(again);"},
        {"yield from next();", "yield from next();"},
        {"@zirk { gen(); }", "@zirk { gen(); }"},
        {"@zirk { }", "@zirk { }"},
        {"@uninitialized var buf: [64]u8;", "var noinit buf: [64]u8;"},
        {"@sizeof(T);", "@sizeof(T);"},
        {"@foo(1) + 2;", "(@foo(1) + 2);"},
        {"match (x) { _ => { } }", "match x { [_|_|_] => { } }"},
        {"comptime match (T) { i32, u64 => { } _ => { } }", "comptime match T { i32,u64 => { } _ => { } }"},
        {"shared = 1;", "shared = 1;"},
        {"shared(1);", "shared(1);"},
    });
}

TEST(ParseStmt, Assignments) {
    const char *ops[] = {"=", "+=", "-=", "*=", "/=", "%=", "&=", "|=", "^=", "<<=", ">>="};
    for (const char *op : ops) {
        // The target is an index followed by a field, so the whole postfix chain must be read
        // before the operator is seen.
        std::string src = std::string("a[i].f ") + op + " b;";
        Parsed r(src);
        ASSERT_EQ(r.first->kind, STMT_ASSIGN) << src;
        EXPECT_EQ(r.tree, std::string("a[i].f ") + op + " b;") << src;
        EXPECT_TRUE(r.diags.empty()) << src;
    }
}

TEST(ParseStmt, Positions) {
    Parsed r("let a = 1;\n  if (a) {\n    b;\n  } else if (c) { }\n{ x; }\n");
    ASSERT_TRUE(r.diags.empty());
    // The three statements are siblings linked by next; the else-if isn't among them because it
    // hangs from the first if.
    const AstStmt *let = r.first, *ifs = let->next, *blk = ifs->next;
    EXPECT_EQ(let->loc.line, 1u);
    EXPECT_EQ(ifs->loc.line, 2u);
    EXPECT_EQ(ifs->loc.col, 3u);
    // A block is positioned at the token after its "{".
    EXPECT_EQ(ifs->then->loc.line, 3u);
    EXPECT_EQ(ifs->then->loc.col, 5u);
    // An else-if statement is positioned at its `if`.
    EXPECT_EQ(ifs->else_->loc.line, 4u);
    EXPECT_EQ(ifs->else_->loc.col, 10u);
    EXPECT_EQ(blk->kind, STMT_BLOCK);
    EXPECT_EQ(blk->loc.col, 3u);
}

TEST(ParseStmt, Errors) {
    expect_errors({
        {"x", "1:2: expected ';'"},
        {"let x = 1\nlet y = 2;", "1:10: expected ';'"},
        {"const X: i64;", "1:13: const requires an initializer"},
        {"if a {}", "1:4: expected '(' after 'if'"},
        {"if (a = b) { }", "1:7: '=' assigns; to compare, write '=='"},
        {"if (a) b;", "1:8: expected '{'"},
        {"if (a) { } else if b { }", "1:20: expected '(' after 'if'"},
        {"while a {}", "1:7: expected '(' after 'while'"},
        {"for x in y {}", "1:5: expected '(' after 'for'"},
        {"for (1 in y) {}", "1:6: expected loop variable"},
        {"for (x, 1 in y) {}", "1:9: expected index variable"},
        {"for (x of y) {}", "1:8: expected 'in'"},
        {"match x {}", "1:7: expected '(' after 'match'"},
        {"comptime while (a) {}", "1:10: expected 'for', 'if', or 'match' after 'comptime'"},
        {"comptime if a {}", "1:13: expected '(' after 'comptime if'"},
        {"comptime for x {}", "1:14: expected '(' after 'comptime for'"},
        {"comptime match T {}", "1:16: expected '(' after 'comptime match'"},
        {"{ a; ", "1:1: '{' is never closed: expected '}' before the end of the file"},
        {"yield @foo(x);", "1:8: expected '@label(name)' after 'yield'"},
        {"yield @label x;", "1:14: expected '(' after '@label'"},
        {"yield @label(1);", "1:14: expected the resume point's name"},
        {"yield @label(a;", "1:15: expected ')'"},
        {"yield from x", "1:13: expected ';' after yield"},
        {"break", "1:6: expected ';'"},
        {"@uninitialized let x: i64;", "1:16: @uninitialized marks a var: `@uninitialized var buf: [N]T;`"},
        {"@zirk fn f() {}", "1:7: expected '{' after '@zirk': a compile-time block is `@zirk { ... }`"},
        {"fire 1();", "1:6: expected event name"},
        {"fire go;", "1:8: expected '('"},
        {"fire go(1 2);", "1:11: expected ','"},
        {"x + 1 }", "1:6: expected ';'"},
    });
    // The splice is refused as an event name because no template mode is set; the template case in
    // the Fire test accepts one.
    expect_errors({{"fire $x(1);", "1:6: expected event name"}}, M_THREAD_FN);
}

TEST(ParseStmt, SoftErrorsLetTheParseGoOn) {
    // Each source has a second statement after the bad one. It must be read without another
    // diagnostic, which expect_soft checks through the count and the empty rest.
    expect_soft({
        {"yield 5; x;", "1:7: 'yield x' is reserved for iterators: a coroutine passes values through fields"},
        {"@uninitialized var b: [4]u8 = z; x;",
         "1:1: an @uninitialized var has no initializer: drop @uninitialized, or the `= ...`"},
        {"@target = \"x\"; y;", "1:1: @target can't be assigned: it is the build's target"},
        {"@program += \"x\"; y;", "1:1: @program can't be assigned: it is the program's name"},
    });
    expect_soft({
        {"shared tile: [256]f32 = z;",
         "1:1: shared memory has its type written and no initializer: `shared tile: [256]f32;` (it starts "
         "unset: write it, then gpu.barrier())"},
        {"shared tile;",
         "1:1: shared memory has its type written and no initializer: `shared tile: [256]f32;` (it starts "
         "unset: write it, then gpu.barrier())"},
    }, M_SHADER);
}

TEST(ParseStmt, SharedMemoryInShaders) {
    // The declaration becomes a var with the no-initializer and shared flags set, so code that
    // handles vars meets it as one.
    Parsed r("shared tile: [256]f32;", M_SHADER);
    EXPECT_TRUE(r.diags.empty());
    EXPECT_EQ(r.tree, "var noinit shared tile: [256]f32;");
    // Elsewhere, and before anything but a name, `shared` is an identifier.
    Parsed plain("shared tile: [256]f32;");
    // Without shader mode "shared" is read as an expression of six characters, and the semicolon
    // is missed right behind it at column 7.
    ASSERT_EQ(plain.diags.size(), 1u);
    EXPECT_EQ(plain.diags[0], "1:7: expected ';'");
    Parsed call("shared(1);", M_SHADER);
    EXPECT_EQ(call.tree, "shared(1);");
}

TEST(ParseStmt, ReturnInATestBlockPasses) {
    // A bare return in a test body gets a made-up 0 as its value, placed at the return itself. A
    // written value is kept, and outside a test the expression stays null.
    Parsed t("return;", M_TEST_BODY);
    EXPECT_EQ(t.tree, "return 0;");
    EXPECT_EQ(t.first->expr->loc.col, 1u);
    Parsed v("return 5;", M_TEST_BODY);
    EXPECT_EQ(v.tree, "return 5;");
    Parsed plain("return;");
    EXPECT_EQ(plain.first->expr, nullptr);
}

TEST(ParseStmt, Fire) {
    // The statement is turned into an ordinary call: "fire clicked(1, 2)" calls "__fire_clicked"
    // with the same arguments.
    Parsed comp("fire clicked(1, 2);");
    EXPECT_EQ(comp.tree, "__fire_clicked(1, 2);");
    EXPECT_FALSE(comp.p.threads_used);

    // Inside a thread's function the event name becomes the first argument of "__tfire" instead of
    // part of the callee's name. This form also marks the parse as using threads and keeps the
    // position of the fire statement.
    Parsed thr("x;\n  fire done(1, 2);", M_THREAD_FN);
    EXPECT_EQ(thr.tree, "x; __tfire(done, 1, 2);");
    EXPECT_TRUE(thr.p.threads_used);
    EXPECT_EQ(thr.p.threads_loc.line, 2u);
    EXPECT_EQ(thr.p.threads_loc.col, 3u);
    EXPECT_TRUE(thr.diags.empty());

    Parsed none("fire ping();");
    EXPECT_EQ(none.tree, "__fire_ping();");

    Parsed spliced("fire $ev(x);", M_TEMPLATE);
    EXPECT_EQ(spliced.tree, "__fire_${#0}(x);");

    // Sixteen arguments are taken; a seventeenth leaves the ")" missing.
    Parsed ok("fire e(" + numbered("a", ", ", 16) + ");", M_THREAD_FN);
    EXPECT_TRUE(ok.diags.empty());
    // Seventeen because the event name is counted in front of the sixteen arguments written.
    EXPECT_EQ(ok.first->expr->arg_count, 17u);
    Parsed over("fire e(" + numbered("a", ", ", 17) + ");");
    ASSERT_EQ(over.diags.size(), 1u);
    // "fire e(" takes 7 columns, a0 to a15 take 38 and sixteen separators take 32, which makes 77.
    // The comma has been consumed, and the parenthesis is missed at a16 in column 78.
    EXPECT_EQ(over.diags[0], "1:78: expected ')'");
}

// ---------------------------------------------------------------------------
// Blocks with a value
// ---------------------------------------------------------------------------

TEST(ParseStmt, BlockValues) {
    // A last expression without a semicolon makes the block end in a value, after any number of
    // statements. In the nested case the inner and the outer block are each marked on their own.
    expect_trees({
        {"let v = f() or { x + 1 };", "let v = f() or { (x + 1); }=value;"},
        {"let v = f() or { log(); 0 };", "let v = f() or { log(); 0; }=value;"},
        {"let v = f() or { return; };", "let v = f() or { return; };"},
        {"let v = f() or { g() or { 1 }; 2 };", "let v = f() or { g() or { 1; }=value; 2; }=value;"},
        // The inner block's value does not make the outer one end in a value.
        {"let v = f() or { let y = g() or { 1 }; };", "let v = f() or { let y = g() or { 1; }=value; };"},
    });
    // Statements nested inside the value block do not inherit its rule.
    expect_errors({
        {"let v = f() or { { x } };", "1:21: expected ';'"},
        {"let v = f() or { if (a) { b } 0 };", "1:28: expected ';'"},
        {"let v = f() or { x = 1 };", "1:23: expected ';'"},
        {"{ x + 1 }", "1:8: expected ';'"},
    });
}

// ---------------------------------------------------------------------------
// Matches
// ---------------------------------------------------------------------------

TEST(ParseStmt, MatchPatterns) {
    // Commas separate the patterns of one arm; the arms follow each other with nothing between
    // them.
    Parsed r("match (s) { Shape.Circle { r; a: b }, Shape.Square { side; .. } => { } geo.Shape.Dot, x, 1 + 2 => { } "
          "_ => { } }");
    ASSERT_TRUE(r.diags.empty()) << r.diags[0];
    // The arm lists the bindings of Circle, r and a with its alias b, but not the "side" of
    // Square, while the ".." written for Square does show in the arm. The wildcard fills both name
    // and variant with "_" and has no expression.
    EXPECT_EQ(r.tree,
              "match s { [Shape|Circle|Shape.Circle{}, Shape|Square|Shape.Square{} binds r:r a:b ..] => { } "
              "[geo.Shape|Dot|geo.Shape.Dot, x||x, ||(1 + 2)] => { } [_|_|_] => { } }");
    const AstStmt *m = r.first;
    ASSERT_EQ(m->arm_count, 3u);
    // The arm also carries a name and a variant of its own, equal to those of its first pattern.
    const AstMatchArm &a0 = m->arms[0];
    EXPECT_EQ(text(a0.name, a0.name_len), "Shape");
    EXPECT_EQ(text(a0.variant, a0.variant_len), "Circle");
    EXPECT_EQ(a0.patterns[1].loc.col, 39u);
    EXPECT_EQ(m->arms[1].patterns[0].expr->kind, EXPR_FIELD);
    EXPECT_EQ(m->arms[1].patterns[0].expr->base->kind, EXPR_FIELD);
    // With two dots the split is at the last one: "geo.Shape" is the name and "Dot" the variant,
    // while the expression stays a field of a field.
    EXPECT_EQ(text(m->arms[1].name, m->arms[1].name_len), "geo.Shape");
    EXPECT_EQ(m->arms[2].patterns[0].expr, nullptr);
}

TEST(ParseStmt, MatchArraysGrow) {
    // Arms start with room for 16 and patterns with room for 4; both double.
    std::string arms;
    for (int i = 0; i < 40; i++) arms += std::to_string(i) + " => { } ";
    Parsed many("match (x) { " + arms + "}");
    EXPECT_TRUE(many.diags.empty());
    // Forty arms need two growth steps, 16 to 32 to 64, and the last arm must still hold its own
    // value afterwards.
    ASSERT_EQ(many.first->arm_count, 40u);
    EXPECT_EQ(many.first->arms[39].patterns[0].expr->int_value, 39);
    Parsed alts("match (x) { " + numbered("V", ", ", 11) + " => { } }");
    // Eleven patterns also force two steps, from 4 to 8 to 16.
    ASSERT_EQ(alts.first->arms[0].pattern_count, 11u);
    EXPECT_EQ(text(alts.first->arms[0].patterns[10].name, 3), "V10");
}

TEST(ParseStmt, MatchBindingLimit) {
    Parsed ok("match (x) { A.B { " + numbered("f", "; ", 32) + " } => { } }");
    EXPECT_TRUE(ok.diags.empty());
    EXPECT_EQ(ok.first->arms[0].binding_count, 32u);
    Parsed over("match (x) { A.B { " + numbered("f", "; ", 33) + " } => { } }");
    ASSERT_EQ(over.diags.size(), 1u);
    // "match (x) { A.B { " takes 18 columns, f0 to f31 take 86 and their separators 64, which
    // makes 168, so the error is at the 33rd binding.
    EXPECT_EQ(over.diags[0], "1:169: too many bindings in a match pattern");
}

TEST(ParseStmt, MatchErrors) {
    // A pattern has at most two dots: in "a.b.c.d" the third, at column 18, is already seen as
    // something other than the arrow. Bindings are separated by semicolons, so the comma in "{ a,
    // b }" is an error, and ".." must come last.
    expect_errors({
        {"match (x) { A => { } B C }", "1:24: expected '=>' after match pattern"},
        {"match (x) { A. => { } }", "1:16: expected variant name in match pattern"},
        {"match (x) { a.b.c.d => { } }", "1:18: expected '=>' after match pattern"},
        {"match (x) { A.B { 1 } => { } }", "1:19: expected binding name"},
        {"match (x) { A.B { a: 1 } => { } }", "1:22: expected binding alias"},
        {"match (x) { A.B { a, b } => { } }", "1:20: expected '}'"},
        {"match (x) { A.B { .. a } => { } }", "1:22: expected '}'"},
        {"match (x) { A => b; }", "1:18: expected '{'"},
        {"match (x) A => { }", "1:11: expected '{'"},
    });
}

TEST(ParseStmt, MatchOnTarget) {
    // The compile target is win64 unless set.
    ASSERT_STREQ(zirk_ct_target(), "win64");
    Parsed missing("match (@target) { \"win64\" => { } \"linux\" => { } }");
    ASSERT_EQ(missing.diags.size(), 1u);
    // The report names the targets no arm covers, in the fixed order of the list, and stands at
    // the match itself. It is a soft error.
    EXPECT_EQ(missing.diags[0], "1:1: a match on @target covers every target or has `_`: missing linux-arm64, "
                                "macos, macos-arm64, vexo, uefi");
    EXPECT_TRUE(missing.p.failed);
    EXPECT_FALSE(missing.p.stopped);

    Parsed wild("match (@target) { \"win64\" => { } _ => { } }");
    EXPECT_TRUE(wild.diags.empty());
    EXPECT_FALSE(wild.p.failed);

    // Patterns that share an arm each count, so three arms cover all seven targets.
    Parsed all("match (@target) { \"win64\", \"linux\", \"linux-arm64\" => { } \"macos\", \"macos-arm64\" => { } "
            "\"vexo\" => { } \"uefi\" => { } }");
    EXPECT_TRUE(all.diags.empty());

    // The wildcard covers every target, but it doesn't excuse a misspelt name; the literal is
    // still looked up and reported at its own position.
    Parsed bad("match (@target) { \"win-64\" => { } _ => { } }");
    ASSERT_EQ(bad.diags.size(), 1u);
    EXPECT_EQ(bad.diags[0],
              "1:19: no target 'win-64'; the targets are win64, linux, linux-arm64, macos, macos-arm64, vexo, uefi");

    Parsed name("match (@target) { WIN => { } _ => { } }");
    ASSERT_EQ(name.diags.size(), 1u);
    EXPECT_EQ(name.diags[0], "1:19: @target is compared with a string literal naming a target (`@target == "
                             "\"win64\"`), not a const, a variable or a call: a misspelt name can't hide behind one");

    // Only a match on @target itself is checked.
    Parsed other("match (t) { \"win64\" => { } }");
    EXPECT_TRUE(other.diags.empty());
}

TEST(ParseStmt, TargetLiteralCheck) {
    // Comparisons reach the check through the expression reader.
    Parsed ok("if (@target == \"macos-arm64\") { }");
    EXPECT_TRUE(ok.diags.empty());
    // The literal may stand on either side of the comparison.
    Parsed typo("if (\"linx\" != @target) { }");
    ASSERT_EQ(typo.diags.size(), 1u);
    EXPECT_EQ(typo.diags[0].substr(0, 32), "1:5: no target 'linx'; the targe");

    // Called directly: a name longer than 64 bytes is cut, and a missing
    // expression is reported at the fallback position.
    Parsed r("");
    // Built by hand with the fields set below and the rest zero. Its bytes point into long_name,
    // which has to stay alive until the check has run.
    AstExpr lit = {};
    lit.kind = EXPR_STRING;
    std::string long_name(80, 'x');
    lit.bytes = long_name.data();
    lit.len = 80;
    lit.loc = zirk_loc_in("t.zirk", 3, 4);
    // The fallback 9:9 isn't used, because the literal has its own position, 3:4. In the next call
    // there is no expression, so 7:2 appears in the message.
    zp::check_target_literal(&r.p, &lit, zirk_loc_in("t.zirk", 9, 9));
    SrcLoc fallback = zirk_loc_in("t.zirk", 7, 2);
    zp::check_target_literal(&r.p, nullptr, fallback);
    ASSERT_EQ(r.diags.size(), 2u);
    EXPECT_EQ(r.diags[0], "3:4: no target '" + std::string(64, 'x') +
                              "'; the targets are win64, linux, linux-arm64, macos, macos-arm64, vexo, uefi");
    EXPECT_EQ(r.diags[1].substr(0, 31), "7:2: @target is compared with a");
    EXPECT_TRUE(r.p.failed);
}

TEST(ParseStmt, ComptimeMatch) {
    Parsed r("comptime match (T) { i8, int, color, Point => { a; } _ => { } }");
    ASSERT_TRUE(r.diags.empty());
    EXPECT_EQ(r.tree, "comptime match T { i8,int,color,Point => { a; } _ => { } }");
    EXPECT_NE(r.first->comptime_arms, nullptr);
    EXPECT_EQ(zirk_ast_stmt_stray_field(r.first), nullptr);

    std::string names16 = numbered("T", ", ", 16);
    Parsed ok("comptime match (T) { " + names16 + " => { } }");
    EXPECT_TRUE(ok.diags.empty());
    EXPECT_EQ(ok.first->comptime_arms[0].type_count, 16u);
    // A 17th name is not read, so the "=>" is missing there.
    Parsed over("comptime match (T) { " + names16 + ", U => { } }");
    ASSERT_EQ(over.diags.size(), 1u);
    // The names start at column 22, after "comptime match (T) { ". They take 68 characters, then
    // comes the comma and a blank, so U stands at 22 + 68 + 2 = 92. The comma is consumed before
    // the limit is noticed.
    EXPECT_EQ(over.diags[0], "1:" + std::to_string(22 + names16.size() + 2) + ": expected '=>' in comptime match arm");

    // The same "_" arm 64 times: this parse counts arms and doesn't object to repeated ones.
    std::string arms64 = repeat("_ => { } ", 64);
    Parsed arms_ok("comptime match (T) { " + arms64 + "}");
    EXPECT_TRUE(arms_ok.diags.empty());
    EXPECT_EQ(arms_ok.first->arm_count, 64u);
    Parsed arms_over("comptime match (T) { " + arms64 + "_ => { } }");
    ASSERT_EQ(arms_over.diags.size(), 1u);
    // Each arm text is 9 characters, so the 65th arm starts at 22 + 576 = 598, and that is where
    // the limit is reported.
    EXPECT_EQ(arms_over.diags[0], "1:" + std::to_string(22 + arms64.size()) + ": comptime match: too many arms");

    expect_errors({
        {"comptime match (T) { 1 => { } }", "1:22: expected type name in comptime match arm"},
        {"comptime match (T) { A B => { } }", "1:24: expected '=>' in comptime match arm"},
    });
}

// ---------------------------------------------------------------------------
// Templates
// ---------------------------------------------------------------------------

TEST(ParseStmt, TemplateScopes) {
    // Scopes form a tree stored in a flat table, in the order they open. In a scope or a splice,
    // scope_index names the enclosing scope, with -1 for the top, and arm_index the branch of it.
    // A final else opens no scope; it is branch 1 of the if it belongs to.
    Parsed r("comptime if (a) { comptime for (x in xs) { let $x = 1; } } else if (b) { $y; } else { $z; }\n"
          "comptime match (T) { A => { } B => { $w; } }",
          M_TEMPLATE);
    ASSERT_TRUE(r.diags.empty()) << r.diags[0];
    ASSERT_EQ(r.p.scope_count, 4u);
    const AstStmt *if1 = r.first;
    const AstTemplateScope *sc = r.p.scopes;
    // 0: the first comptime if, at the top.
    EXPECT_EQ(sc[0].kind, AST_SCOPE_COMPTIME_IF);
    EXPECT_EQ(sc[0].owner, if1);
    EXPECT_EQ(sc[0].scope_index, -1);
    EXPECT_EQ(sc[0].arm_index, 0);
    // 1: the comptime for in its then block (branch 0).
    EXPECT_EQ(sc[1].kind, AST_SCOPE_COMPTIME_FOR);
    EXPECT_EQ(sc[1].scope_index, 0);
    EXPECT_EQ(sc[1].arm_index, 0);
    // 2: the else if, in branch 1 of the first.
    EXPECT_EQ(sc[2].kind, AST_SCOPE_COMPTIME_IF);
    EXPECT_EQ(sc[2].owner, if1->else_);
    EXPECT_EQ(sc[2].scope_index, 0);
    EXPECT_EQ(sc[2].arm_index, 1);
    // 3: the comptime match, at the top again.
    EXPECT_EQ(sc[3].kind, AST_SCOPE_COMPTIME_MATCH);
    EXPECT_EQ(sc[3].scope_index, -1);
    ASSERT_EQ(r.p.splice_count, 4u);
    const AstSplice *sp = r.p.splices;
    EXPECT_EQ(sp[0].scope_index, 1);  // let $x inside the loop
    EXPECT_EQ(sp[0].arm_index, 0);
    EXPECT_EQ(sp[1].scope_index, 2);  // $y: then block of the else if
    EXPECT_EQ(sp[1].arm_index, 0);
    EXPECT_EQ(sp[2].scope_index, 2);  // $z: the final else, branch 1 of the else if
    EXPECT_EQ(sp[2].arm_index, 1);
    EXPECT_EQ(sp[3].scope_index, 3);  // $w: arm 1 of the comptime match
    EXPECT_EQ(sp[3].arm_index, 1);
    // Every scope must restore the parser's position when it closes, or what follows would be
    // filed under the wrong one.
    EXPECT_EQ(r.p.scope_index, -1);
    EXPECT_EQ(r.p.arm_index, 0);
    // The name is the placeholder of splice 0, five characters long.
    EXPECT_EQ(text(if1->then->stmts->body->stmts->var_name, 5), "${#0}");
}

TEST(ParseStmt, PlainIfsOpenNoScope) {
    Parsed r("if (a) { $x; } else { $y; }\ncomptime if (c) { }", M_TEMPLATE);
    ASSERT_TRUE(r.diags.empty());
    // The one scope comes from the compile-time if; the splices in the ordinary if stay at the top
    // level.
    ASSERT_EQ(r.p.scope_count, 1u);
    EXPECT_EQ(r.p.splices[0].scope_index, -1);
    EXPECT_EQ(r.p.splices[1].scope_index, -1);
    // Outside a template nothing is recorded.
    Parsed plain("comptime if (a) { } else { }");
    EXPECT_EQ(plain.p.scope_count, 0u);
}

TEST(ParseStmt, EmitGetsTablesOfItsOwn) {
    Parsed r("comptime for (f in fs) { @emit fn get_$f() -> i64 { return 0; } $after; }", M_TEMPLATE);
    ASSERT_TRUE(r.diags.empty()) << r.diags[0];
    const AstStmt *emit = r.first->body->stmts;
    ASSERT_EQ(emit->kind, STMT_EMIT);
    EXPECT_EQ(emit->loc.col, 26u);
    // Just $f is counted here. $after, written behind the emit, belongs to the enclosing template,
    // which in turn doesn't see $f.
    ASSERT_EQ(emit->emit_info->splice_count, 1u);
    EXPECT_EQ(emit->splices[0].scope_index, -1);  // a fresh table, no enclosing scope
    // The enclosing template's tables and position come back.
    EXPECT_TRUE(r.p.in_template);
    ASSERT_EQ(r.p.splice_count, 1u);
    // $after is inside the loop, so the position saved before the emit must come back as scope 0
    // and not as -1.
    EXPECT_EQ(r.p.splices[0].scope_index, 0);
    EXPECT_EQ(r.p.scope_count, 1u);

    Parsed top("@emit fn f() { } x;");
    ASSERT_TRUE(top.diags.empty());
    EXPECT_EQ(top.tree, "@emit#1 x;");
    // An emit outside any template switches template mode on for its own text and has to switch it
    // off again, leaving no splices behind.
    EXPECT_FALSE(top.p.in_template);
    EXPECT_EQ(top.p.splice_count, 0u);
    EXPECT_EQ(top.p.scope_index, -1);
}

// ---------------------------------------------------------------------------
// Limits of the nesting guard
// ---------------------------------------------------------------------------

TEST(ParseStmt, DeepNestingReportsOnce) {
    const int n = 100000;
    // Covers blocks, defers, pointers, slices and function results, each of which would otherwise
    // recurse a hundred thousand levels. The depth guard must cut every one of them short with a
    // single report.
    for (const std::string &src : {repeat("{ ", n) + repeat("} ", n), repeat("defer ", n) + "x;",
                                   "let x: " + repeat("*", n) + "u8;", "let x: " + repeat("[]", n) + "u8;",
                                   "let x: " + repeat("fn() -> ", n) + "u8;"}) {
        Parsed r(src);
        // The source is shortened in the message, since the full text is hundreds of thousands of
        // characters long.
        ASSERT_EQ(r.diags.size(), 1u) << src.substr(0, 20);
        EXPECT_NE(r.diags[0].find("nests too deeply"), std::string::npos) << r.diags[0];
        EXPECT_TRUE(r.p.stopped);
    }
}

TEST(ParseStmt, LongElseIfChainsAreNotNesting) {
    const int n = 5000;
    // One if, then 5000 else-ifs and a final else. The depth guard must not count the links of
    // such a chain, although each hangs from the one before through else_.
    std::string src = "if (a) { }" + repeat(" else if (b) { }", n) + " else { c; }";
    Parsed r(src);
    ASSERT_TRUE(r.diags.empty());
    int count = 0;
    const AstStmt *s = r.first;
    // Goes down the chain until the else is a block; the null check ends the walk if the chain
    // turns out shorter than expected.
    while (s->else_ && s->else_->kind == STMT_IF) {
        s = s->else_;
        count++;
    }
    EXPECT_EQ(count, n);
    EXPECT_EQ(s->else_->kind, STMT_BLOCK);
}

TEST(ParseStmt, WholeModule) {
    const char *src =
        "fn area(s: Shape) -> f64 or Error {\n"
        "    let total: [4]i32;\n"
        "    match (s) { Shape.Circle { r } => { return r * r; } _ => { } }\n"
        "    for (x, i in items) { total[i] += x; }\n"
        "    return 0.0;\n"
        "}\n";
    // Goes through zirk_parse instead of Parsed, so the arena is created and destroyed by hand.
    // The source is a string literal and needs no copy.
    ZirkArena *arena = zirk_arena_create(0);
    ZirkScanner *s = zirk_scanner_create(arena, src, strlen(src), "m.zirk");
    std::vector<std::string> diags;
    AstModule *m = zirk_parse(arena, s, collect, &diags);
    ASSERT_NE(m, nullptr) << (diags.empty() ? "" : diags[0]);
    const AstFn *fn = m->fns;
    // A union written after a function declaration's arrow ends up on the declaration, which is
    // the "or" that parse_type leaves to its caller in result mode.
    EXPECT_EQ(dump_type(fn->result), "(f64 or Error)");
    EXPECT_EQ(dump_stmts(fn->body->stmts),
              "let total: [4]i32; match s { [Shape|Circle|Shape.Circle{} binds r:r] => { return (r * r); } "
              "[_|_|_] => { } } for x, i in items { total[i] += x; } return ?expr1;");
    // Comes after the last look at the module, whose nodes live in this arena.
    zirk_arena_destroy(arena);
}

}  // namespace
