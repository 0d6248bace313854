/*
 * Tests the expression parser by parsing short source strings and comparing a text dump of the
 * resulting tree, or the diagnostics, with exact expected strings. Each ExprRun sets up its own
 * arena, scanner and parser, parses one expression in its constructor, and keeps the tree, the
 * collected diagnostics and the unread rest of the source. The table helpers run a list of sources
 * through it, while tests that need more look into the nodes and parser fields directly. The dump
 * functions call each other, because types can hold expressions and expressions can hold types.
 * The comptime target and program are the one piece of state set outside a run, so the test that
 * changes them also sets them back. The last test parses a whole module, to see that what
 * expressions note in the parser ends up in the module.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "front/ct_stub.h"
#include "front/parse.h"
#include "front/parser.h"
#include "parse_fixture.h"

namespace {

// ---------------------------------------------------------------------------
// A precise tree dump: every node kind as an S-expression, operators by their
// spelling, strings with their bytes escaped.
// ---------------------------------------------------------------------------

const char *op_text(u32 k) {
    // Indexed by token kind minus TOK_LPAREN, so the entries must stand in the order of the token
    // enum from TOK_LPAREN to TOK_PIPE_GT. A token added inside that range without a string here
    // shifts the later spellings and makes the last lookup read past the table.
    static const char *const punct[] = {
        "(", ")", "{", "}", "[", "]", ";", ":", ",", ".", "..", "..=", "...", "->", "=>", "@",
        "#", "$", "?", "!", "+", "-", "*", "/", "%", "&", "|", "^", "~", "<", ">", "=", "==",
        "!=", "<=", ">=", "<<", ">>", "&&", "||", "|>",
    };
    // A kind outside the punctuation range gives "?op", which shows up as a plain mismatch in the
    // expected tree instead of an out-of-range read.
    if (k >= TOK_LPAREN && k <= TOK_PIPE_GT) return punct[k - TOK_LPAREN];
    return "?op";
}

// Works by length and not by terminator, so NUL bytes inside a literal show up as \x00. Only
// newline has a short escape: a carriage return prints as \x0d, and the two UTF-8 bytes of U+00E9
// print as \xc3\xa9.
std::string quoted(const char *s, u32 n) {
    std::string out = "\"";
    for (u32 i = 0; i < n; i++) {
        // Without the unsigned cast a byte such as 0xc3 could be negative where char is signed,
        // and %02x would then print ffffffc3, which does not fit the small buffer below.
        unsigned char c = (unsigned char)s[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += (char)c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c < 32 || c >= 127) {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else {
            out += (char)c;
        }
    }
    return out + "\"";
}

// A null name gets a spelling of its own, so the dump tells a name that was not set from one of
// length zero.
std::string text(const char *s, u32 n) { return s ? std::string(s, n) : std::string("<nullname>"); }

// Declared ahead because dump_type needs it: the size of an array type is an expression.
std::string dump(const AstExpr *e);

// Builds the type's spelling from the outside in, recursing into the element, value, error and
// parameter types. A null type reads as "void", so a missing type does not crash the dump.
std::string dump_type(const AstTypeRef *t) {
    if (!t) return "void";
    // In the order of the token enum from TOK_I8 to TOK_ANY, like the operator table above; the
    // primitive's token minus TOK_I8 is the index.
    static const char *const prims[] = {"i8",  "i16", "i32",  "i64",  "u8",     "u16",   "u32", "u64",
                                        "f32", "f64", "bool", "void", "string", "color", "any"};
    switch (t->kind) {
    case TREF_PRIMITIVE:
        return t->prim >= TOK_I8 && t->prim <= TOK_ANY ? prims[t->prim - TOK_I8] : "?prim";
    // Only const is printed. A volatile pointer therefore dumps like a plain one: `*volatile u32`
    // comes out as "*u32".
    case TREF_POINTER: return std::string("*") + (t->is_const ? "const " : "") + dump_type(t->elem);
    case TREF_SLICE: return std::string("[]") + (t->is_const ? "const " : "") + dump_type(t->elem);
    case TREF_ARRAY: return "[" + dump(t->size) + "]" + dump_type(t->elem);
    case TREF_OPTIONAL: return "?" + dump_type(t->elem);
    case TREF_ERROR_UNION: return dump_type(t->value) + " or " + dump_type(t->err_type);
    case TREF_FN: {
        std::string s = "fn(";
        for (u32 i = 0; i < t->param_count; i++) s += (i ? "," : "") + dump_type(t->params[i]);
        s += ")";
        // A function type without a result prints no arrow, which keeps it apart from one with a
        // written result type.
        if (t->result) s += "->" + dump_type(t->result);
        return s;
    }
    case TREF_NAMED: return text(t->name, t->name_len);
    default: return "?type";
    }
}

// Each argument brings its own leading space, so an empty list adds nothing and the caller closes
// the parenthesis directly. names may be null as a whole, when no argument is named, or hold a
// null name for a single positional argument: `f(1, n: 2)` gives " 1 n=2".
std::string dump_args(AstExpr *const *args, u32 n, const AstArgName *names) {
    std::string s;
    for (u32 i = 0; i < n; i++) {
        s += " ";
        if (names && names[i].name) s += text(names[i].name, names[i].len) + "=";
        s += dump(args[i]);
    }
    return s;
}

std::string dump_node(const AstExpr *e);

// Deep trees (the nesting tests) are cut: the dump itself recurses.
std::string dump(const AstExpr *e) {
    // Shared by the whole recursion, and back at 0 after each outermost call because every
    // increment is paired with a decrement. Past the limit the subtree becomes "...", so a chain
    // of thousands of else-ifs cannot overflow the stack here, in the test's own code.
    static int depth = 0;
    if (depth > 200) return "...";
    depth++;
    std::string s = dump_node(e);
    depth--;
    return s;
}

std::string dump_node(const AstExpr *e) {
    // An absent operand prints as "_", which is how open ranges show: `a[i..]` gives "(idx a (.. i
    // _))".
    if (!e) return "_";
    char b[64];
    switch (e->kind) {
    case EXPR_INT: return std::to_string(e->int_value);
    case EXPR_FLOAT: {
        // Seventeen significant digits identify a double exactly, so two values that differ in the
        // last bit dump differently. The price is spellings such as 0.10000000000000001 for 0.1.
        snprintf(b, sizeof b, "%.17g", e->float_value);
        std::string s = b;
        // A whole number gets ".0" to keep floats apart from integers: 3 becomes "3.0". A text
        // with a point or an exponent stays as it is, and the letters i and n leave "inf" and
        // "nan" alone.
        if (s.find_first_of(".ein") == std::string::npos) s += ".0";
        return s;
    }
    case EXPR_STRING:
        // A nonzero source is added after the quotes. It tells the string made from @target or
        // @program from the same text written as a literal.
        return quoted(e->bytes, e->len) + (e->source ? "@" + std::to_string(e->source) : "");
    // Padded to eight digits, so that leading zero channels stay visible: #00000000.
    case EXPR_COLOR: snprintf(b, sizeof b, "#%08llx", (unsigned long long)e->color); return b;
    case EXPR_BOOL: return e->bool_value ? "true" : "false";
    case EXPR_NULL: return "null";
    case EXPR_IDENT: return text(e->name, e->name_len);
    case EXPR_BINARY:
        return std::string("(") + op_text(e->op) + " " + dump(e->lhs) + " " + dump(e->rhs) + ")";
    // The "u" separates prefix operators from binary ones with the same spelling: "(u- x)" against
    // "(- a b)".
    case EXPR_UNARY: return std::string("(u") + op_text(e->op) + " " + dump(e->operand) + ")";
    case EXPR_CALL:
        return "(call " + dump(e->callee) +
               dump_args(e->args, e->arg_count, e->arg_names) + ")";
    case EXPR_INDEX: return "(idx " + dump(e->base) + " " + dump(e->index) + ")";
    case EXPR_FIELD: return "(. " + dump(e->base) + " " + text(e->name, e->name_len) + ")";
    case EXPR_AS: return "(as " + dump(e->expr) + " " + dump_type(e->type) + ")";
    case EXPR_IS: return "(is " + dump(e->expr) + " " + dump_type(e->type) + ")";
    case EXPR_STRUCT_LIT: {
        std::string s = "(lit " + text(e->name, e->name_len);
        for (u32 i = 0; i < e->field_count; i++) {
            s += " " + text(e->fields[i].name, e->fields[i].name_len);
            // A field without a value prints its bare name. The variant of an enum literal is held
            // this way, as the first field: `Shape.Circle { r: 1.0 }` gives "(lit Shape Circle
            // r=1.0)".
            if (e->fields[i].value) s += "=" + dump(e->fields[i].value);
        }
        return s + (e->has_rest ? " ..)" : ")");
    }
    case EXPR_UNWRAP: return "(! " + dump(e->expr) + ")";
    case EXPR_PIPE: return std::string(e->is_fan ? "(fan " : "(pipe ") + dump(e->lhs) + " " + dump(e->rhs) + ")";
    case EXPR_OR_RETURN: return "(or-return " + dump(e->expr) + (e->value ? " " + dump(e->value) : "") + ")";
    case EXPR_OR_BLOCK: {
        u32 n = 0;
        // The statements are only counted, not dumped. A trailing value counts as one of them, so
        // `{ y + 1 }` prints as "1 value".
        for (const AstStmt *s = e->block ? e->block->stmts : nullptr; s; s = s->next) n++;
        return "(or-block " + dump(e->expr) + " " + std::to_string(n) + (e->ends_in_value ? " value" : "") + ")";
    }
    case EXPR_BUILTIN:
        return "(@" + text(e->name, e->name_len) + dump_args(e->args, e->arg_count, nullptr) +
               (e->type_arg ? " type=" + dump_type(e->type_arg) : "") + ")";
    case EXPR_INTERP: {
        std::string s = "(interp";
        for (u32 i = 0; i < e->part_count; i++) s += " " + dump(e->parts[i]);
        return s + ")";
    }
    case EXPR_ARRAY_LIT: {
        std::string s = "(array";
        for (u32 i = 0; i < e->elem_count; i++) s += " " + dump(e->elems[i]);
        return s + ")";
    }
    case EXPR_IF: return "(if " + dump(e->cond) + " " + dump(e->then) + " " + dump(e->else_) + ")";
    case EXPR_TYPE: return "(type " + dump_type(e->type) + ")";
    // Shows both forms the node holds: the call with its bindings as written, then after "=>" the
    // ordinary call it was lowered to.
    case EXPR_ASYNC_CALL: {
        std::string s = "(async " + dump(e->call);
        for (u32 i = 0; i < e->binding_count; i++)
            s += " " + text(e->bindings[i].name, e->bindings[i].name_len) + "=" + dump(e->bindings[i].value);
        return s + " => " + dump(e->lowered) + ")";
    }
    default: return "?expr";
    }
}

// ---------------------------------------------------------------------------
// One expression parsed on a parser of its own
// ---------------------------------------------------------------------------

enum Mode : unsigned {
    // Each mode below is a single bit, so modes can be joined with | and the constructor tests
    // them one by one.
    M_NONE = 0,
    M_TEMPLATE = 1,     // inside an @emit template
    M_COMPONENT = 2,    // inside a component body
    M_THREAD_FN = 4,    // inside a thread's function
    M_TEST_REGION = 8,  // a #test region
    M_T0 = 16,          // profile t0
    M_NO_PARSE = 32,    // set up the parser only
};

// Owns the arena that holds the source copy and that the parser works in. Nodes and parser
// pointers taken from a run must not be used after it ends; tree, rest and diags are ordinary
// strings with their own memory.
struct ExprRun {
    ZirkArena *arena = nullptr;
    Parser p = {};
    AstExpr *e = nullptr;
    std::vector<std::string> diags;
    std::string tree;
    std::string rest;  // the text left after the expression

    // Does all the work on construction: source copy, scanner, parser, mode flags, parse, dump. It
    // does not check anything itself, so a run with errors is as usable as a clean one.
    explicit ExprRun(const std::string &src, unsigned mode = M_NONE) {
        arena = zirk_arena_create(0);
        // Token texts point into the source, and callers often pass a temporary string. Scanning a
        // copy in the arena keeps those pointers valid for as long as the run lives.
        char *copy = zirk_arena_strndup(arena, src.data(), src.size());
        ZirkScanner *s = zirk_scanner_create(arena, copy, src.size(), "t.zirk");
        // Registers the address of diags as the place where collect puts each message, so the
        // vector must stay where it is while the parser can still report.
        zp::parser_init(&p, arena, s, collect, &diags);
        // While the list is empty its tail points at its own head, so the first @t use becomes the
        // head and later ones follow in source order. The pointer leads into this same object, one
        // more reason not to copy a run.
        p.tr_keys_tail = &p.tr_keys;
        if (mode & M_TEMPLATE) {
            p.in_template = true;
            // The index for being in a template but in no scope of it. Tests expect splices at
            // this level to carry -1 and the parser to be back at -1 after a loop.
            p.scope_index = -1;
        }
        if (mode & M_COMPONENT) p.component_depth = 1;
        if (mode & M_THREAD_FN) p.thread_fn_depth = 1;
        if (mode & M_TEST_REGION) p.in_test_region = true;
        if (mode & M_T0) p.t0_profile = true;
        // Placed after the flags, so they apply here too. e stays null and tree and rest stay
        // empty; the caller drives the parser itself from the first token.
        if (mode & M_NO_PARSE) return;
        // Level 0 is the loosest binding, so operators of every level may join the expression.
        e = zp::parse_expr(&p, 0);
        tree = dump(e);
        // The parser stands on the first token it did not use, and the rest runs from there to the
        // end of the copy. For "a b" the parse stops at offset 2 of 3, which leaves "b".
        rest = std::string(p.tok.text, copy + src.size() - p.tok.text);
    }
    ~ExprRun() { zirk_arena_destroy(arena); }
    // A copy would destroy the arena twice and would hold pointers into the first object. Deleting
    // the copy also removes the implicit move, so a run stays at one address.
    ExprRun(const ExprRun &) = delete;
    ExprRun &operator=(const ExprRun &) = delete;
};

struct TreeCase {
    const char *src;
    const char *tree;
};

// Checks more than the tree: no diagnostics, no failure flag, and nothing left unread. Without the
// last check a source such as "a b" would pass as "a". A mismatch does not stop the loop, so one
// run shows all the failing cases.
void expect_trees(const std::vector<TreeCase> &cases, unsigned mode = M_NONE) {
    for (const TreeCase &c : cases) {
        ExprRun r(c.src, mode);
        EXPECT_EQ(r.tree, c.tree) << c.src;
        EXPECT_TRUE(r.diags.empty()) << c.src << " -> " << (r.diags.empty() ? "" : r.diags[0]);
        EXPECT_FALSE(r.p.failed) << c.src;
        EXPECT_EQ(r.rest, "") << c.src;
    }
}

struct DiagCase {
    const char *src;
    const char *diag;  // "line:col: message", the only one delivered
};

// Demands exactly one diagnostic, so a follow-up error caused by the first one fails the case too.
// The assertion leaves only this helper: the remaining cases of the table are skipped, but the
// calling test goes on.
void expect_diags(const std::vector<DiagCase> &cases, unsigned mode = M_NONE) {
    for (const DiagCase &c : cases) {
        ExprRun r(c.src, mode);
        // The message may index element 1 safely: the count is not one and the list is not empty,
        // so there are at least two. It prints the surplus diagnostic, the one that was not
        // expected.
        ASSERT_EQ(r.diags.size(), 1u) << c.src << " -> " << (r.diags.empty() ? "none" : r.diags[1]);
        EXPECT_EQ(r.diags[0], c.diag) << c.src;
        EXPECT_TRUE(r.p.failed) << c.src;
    }
}

// Compares by length first, since a token is a stretch of the source and has no terminator after
// it.
bool tok_is_rest(const Parser &p, const char *word) {
    return p.tok.len == strlen(word) && memcmp(p.tok.text, word, p.tok.len) == 0;
}

// ---------------------------------------------------------------------------
// Operators
// ---------------------------------------------------------------------------

TEST(ParseExpr, PrecedenceAndAssociativity) {
    // The levels differ from C in places: bitwise operators and shifts bind tighter than
    // comparisons, so `a < b | c` groups as a < (b | c). A pipe binds looser than + but tighter
    // than `..`. Postfix forms bind before prefix ones and those before `as`, so `-x as i32` casts
    // the negated value. Equal levels group to the left.
    expect_trees({
        {"a - b - c", "(- (- a b) c)"},
        {"a / b * c % d", "(% (* (/ a b) c) d)"},
        {"a + b * c", "(+ a (* b c))"},
        {"a << 1 + 2", "(<< a (+ 1 2))"},
        {"a & b << c", "(& a (<< b c))"},
        {"a | b ^ c & d", "(| a (^ b (& c d)))"},
        {"a < b | c", "(< a (| b c))"},
        {"a == b < c", "(== a (< b c))"},
        {"a != b == c", "(== (!= a b) c)"},
        {"a && b == c", "(&& a (== b c))"},
        {"a || b && c", "(|| a (&& b c))"},
        {"a && b || c", "(|| (&& a b) c)"},
        {"a..b + 1", "(.. a (+ b 1))"},
        {"0..=n", "(..= 0 n)"},
        {"a + b |> f", "(call f (+ a b))"},
        {"a..b |> f", "(.. a (call f b))"},
        {"x || y or return", "(or-return (|| x y))"},
        {"-x as i32", "(as (u- x) i32)"},
        {"-a.b", "(u- (. a b))"},
        {"!a.b()", "(u! (call (. a b)))"},
        {"*p.q", "(u* (. p q))"},
        {"&a[i]", "(u& (idx a i))"},
        {"~-x", "(u~ (u- x))"},
        {"?x", "(u? x)"},
        {"a.b!", "(! (. a b))"},
        {"f(x)!.y", "(. (! (call f x)) y)"},
        {"x as u8 + 1", "(+ (as x u8) 1)"},
        {"x is T && y", "(&& (is x T) y)"},
        {"(a + b) * c", "(* (+ a b) c)"},
        {"a[i][j].k", "(. (idx (idx a i) j) k)"},
    });
}

TEST(ParseExpr, RangesInIndexes) {
    // Inside an index either end of a range may be missing, and the missing end is a null operand.
    // The last case shows that an upper bound without a lower one still takes a whole sum.
    expect_trees({
        {"a[i..j]", "(idx a (.. i j))"},
        {"a[i..]", "(idx a (.. i _))"},
        {"a[..j]", "(idx a (.. _ j))"},
        {"a[..]", "(idx a (.. _ _))"},
        {"a[..j + 1]", "(idx a (.. _ (+ j 1)))"},
    });
}

TEST(ParseExpr, PipesCastsAndOr) {
    // A pipe into a name or call becomes a call with the left value as first argument: `x |> f(y,
    // 2)` is f(x, y, 2). Any other right side stays a pipe node. @fan does the same to its
    // splitter, so `split(4)` becomes split(items, 4). The value after `or return` is optional,
    // and the return ends without one at a comma or closing bracket.
    expect_trees({
        {"x |> f", "(call f x)"},
        {"x |> f(y, 2)", "(call f x y 2)"},
        {"x |> m.f", "(call (. m f) x)"},
        {"x |> f |> g", "(call g (call f x))"},
        {"x |> 3", "(pipe x 3)"},
        {"x as *const u8", "(as x *const u8)"},
        {"x as []i32", "(as x []i32)"},
        {"x is Shape", "(is x Shape)"},
        {"x is Shape.Circle", "(is x Shape.Circle)"},
        {"x is geo.Shape.Circle", "(is x geo.Shape.Circle)"},
        {"x or return", "(or-return x)"},
        {"x or return e", "(or-return x e)"},
        {"f(x or return, y)", "(call f (or-return x) y)"},
        {"[x or return]", "(array (or-return x))"},
        {"items @fan(split(4)) |> worker.piece()",
         "(fan (call split items 4) (call (. worker piece)))"},
        {"items @fan(halves) |> w", "(fan (call halves items) w)"},
    });
}

TEST(ParseExpr, FloatOperationsFold) {
    // An operation on two literals becomes one literal when a float is involved, an integer
    // operand being converted: 1.5 * 2 is 3.0. With a name on one side the operation stays.
    expect_trees({
        {"1.5 * 2", "3.0"},
        {"0.5 + 0.25", "0.75"},
        {"x * 2.0", "(* x 2.0)"},
    });
}

TEST(ParseExpr, OperatorErrors) {
    // Syntax errors point at the token that did not fit, which at the end of the input is one
    // column past the text: "a +" has three characters and reports at 4. The bad splitter of @fan
    // is noticed only after its parenthesis, so it points at the "|>" in column 11.
    expect_diags({
        {"x or 5", "1:6: expected 'return' or '{' after 'or'"},
        {"x is geo.Shape.", "1:16: expected variant name after '.'"},
        {"a.1", "1:3: expected field name after '.'"},
        {"a[1", "1:4: expected ']'"},
        {"a +", "1:4: expected expression"},
        {"(a", "1:3: expected ')'"},
        {"x @fan split", "1:8: expected '(' after @fan"},
        {"x @fan(s() y", "1:12: expected ')' after the splitter of @fan"},
        {"x @fan(3) |> w", "1:11: @fan takes the splitter's call: `@fan(split(args))`, which is `split(value, args)`"},
        {"x @fan(s()) w", "1:13: expected '|>' after @fan(...): the thread fn that runs each piece, `@fan(split(n)) |> worker.piece()`"},
    });
}

TEST(ParseExpr, FanOnlyAtLowLevels) {
    // Inside a binary operand of higher level the "@" is not an operator.
    ExprRun r("a + b @fan(s()) |> w");
    // The whole sum is what gets split. Had the right operand taken the "@", only b would be
    // inside the call to s and the + would be the outer node.
    EXPECT_EQ(r.tree, "(fan (call s (+ a b)) w)");
    ExprRun inner("a == b @fan(s()) |> w");
    EXPECT_EQ(inner.tree, "(fan (call s (== a b)) w)");
}

TEST(ParseExpr, OrBlocks) {
    // A block whose last expression has no semicolon yields that expression as its value; with
    // semicolons throughout it yields none. The dump shows the difference as the word "value".
    ExprRun value("x or { y + 1 }");
    EXPECT_EQ(value.tree, "(or-block x 1 value)");
    EXPECT_TRUE(value.diags.empty());
    ExprRun stmts("x or { log(1); return 2; }");
    EXPECT_EQ(stmts.tree, "(or-block x 2)");
    EXPECT_TRUE(stmts.diags.empty());
    ExprRun nested("x or { y or { 0 } }");
    EXPECT_EQ(nested.tree, "(or-block x 1 value)");
    // The flag that goes with value blocks must be off again once the inner and the outer block
    // have closed, or it would leak into whatever is parsed next.
    EXPECT_FALSE(nested.p.block_value_ok);
    // An unclosed block is reported at its opening brace in column 6, not at the end of the input
    // where the parser runs out.
    ExprRun open("x or { y;");
    ASSERT_EQ(open.diags.size(), 1u);
    EXPECT_EQ(open.diags[0], "1:6: '{' is never closed: expected '}' before the end of the file");
}

// ---------------------------------------------------------------------------
// Calls, struct literals, async calls
// ---------------------------------------------------------------------------

TEST(ParseExpr, Calls) {
    expect_trees({
        {"f()", "(call f)"},
        {"f(1, n: 2)", "(call f 1 n=2)"},
        {"f(a: 1, b: 2,)", "(call f a=1 b=2)"},
        {"m.f(x)(y)", "(call (call (. m f) x) y)"},
        {"cancel(t)", "(call cancel t)"},
    });
    // The name array exists only if at least one argument is named. It then runs parallel to the
    // arguments, with a null name for the positional ones.
    ExprRun r("f(1, n: 2)");
    ASSERT_NE(r.e->arg_names, nullptr);
    EXPECT_EQ(r.e->arg_names[0].name, nullptr);
    EXPECT_EQ(r.e->arg_names[1].len, 1u);
    ExprRun plain("f(1, 2)");
    EXPECT_EQ(plain.e->arg_names, nullptr);
    // Calls to the name cancel are also noted in a list on the parser, and the entry must be the
    // very node in the tree, not a copy.
    ExprRun c("cancel(t)");
    ASSERT_EQ(c.p.cancel_calls.count, 1u);
    EXPECT_EQ(c.p.cancel_calls.items[0], c.e);
}

TEST(ParseExpr, CallErrorsAndLimit) {
    // 63 repeats and one more make 64 arguments, the largest accepted count.
    std::string args64 = "f(" + repeat("x, ", 63) + "x)";
    ExprRun ok(args64);
    EXPECT_TRUE(ok.diags.empty());
    EXPECT_EQ(ok.e->arg_count, 64u);
    // The temporary behind c_str() in the last case lives until this whole statement ends, so the
    // table may point into it during the call. Its column is where the 65th argument starts: 2
    // characters of "f(" and 64 times 3 give 194, so 195.
    expect_diags({
        {"f(a, b: 1, c)", "1:12: positional argument after named argument"},
        {"f(a b)", "1:5: expected ',' between arguments"},
        {"f(a", "1:4: expected ')'"},
        {("f(" + repeat("x, ", 64) + "x)").c_str(), "1:195: too many arguments (max 64)"},
    });
}

TEST(ParseExpr, StructLiterals) {
    // In a dotted literal name the last segment is the variant and the rest is the type:
    // `geo.Shape.Circle` has type geo.Shape. Without braces after it the same kind of path stays a
    // chain of field accesses.
    expect_trees({
        {"P { x: 1, y: 2 }", "(lit P x=1 y=2)"},
        {"P {}", "(lit P)"},
        {"P { x: 1, .. }", "(lit P x=1 ..)"},
        {"Shape.Circle { r: 1.0 }", "(lit Shape Circle r=1.0)"},
        {"geo.Shape.Circle { r: 1 }", "(lit geo.Shape Circle r=1)"},
        {"a.b.c.d", "(. (. (. a b) c) d)"},
    });
    // Literals of this one type name are listed on the parser, by the node itself.
    ExprRun t("TaskHandle { id: 1 }");
    ASSERT_EQ(t.p.task_handle_lits.count, 1u);
    EXPECT_EQ(t.p.task_handle_lits.items[0], t.e);
    ExprRun v("Shape.Circle { r: 1.0 }");
    // The variant takes slot 0 and counts as written, so one real field gives a count of 2.
    EXPECT_EQ(v.e->written_count, 2u);
    EXPECT_EQ(v.e->fields[0].value, nullptr);
}

TEST(ParseExpr, AsyncCalls) {
    // Lowering renames the fn to thread__fn__async and passes each binding as a named argument
    // after the written ones. A module prefix stays as the base of the callee, and bindings may be
    // separated by commas or semicolons.
    expect_trees({
        {"Worker.run(n) { on_done: done }",
         "(async (call (. Worker run) n) on_done=done => (call Worker__run__async n on_done=done))"},
        {"jobs.Worker.run(n, k: 2) { on_done: d; on_error: e }",
         "(async (call (. (. jobs Worker) run) n k=2) on_done=d on_error=e => "
         "(call (. jobs Worker__run__async) n k=2 on_done=d on_error=e))"},
    });
    // Inside a component body the lowered call gets one more argument, owner__, which the same
    // call outside a component does not have.
    expect_trees({{"W.go() { on_done: d, }",
                   "(async (call (. W go)) on_done=d => (call W__go__async on_done=d owner__=__self))"}},
                 M_COMPONENT);
    ExprRun r("Worker.run(n) { on_done: done }");
    // Use of an async call is noted on the parser with the place of the call, here the first
    // column.
    EXPECT_TRUE(r.p.threads_used);
    EXPECT_EQ(r.p.threads_loc.col, 1u);
}

TEST(ParseExpr, AsyncCallErrors) {
    // A callee that names no thread's fn is a soft error: the parse goes on.
    ExprRun soft("f(n) { on_done: d } + (");
    // Two diagnostics prove the point: the open parenthesis at the end is a second, real syntax
    // error, and it is delivered only if the first one neither stopped the parse nor silenced it.
    ASSERT_EQ(soft.diags.size(), 2u);
    EXPECT_EQ(soft.diags[0], "1:1: an async call names a thread's fn: `thread.fn(args) { on_done: handler }`");
    EXPECT_EQ(soft.diags[1], "1:24: expected expression");
    // "W.f() {" takes 7 columns and each binding 6, so the 17th starts with its space at column
    // 104 and its name at 105, where the limit is reported.
    std::string many = "W.f() {" + repeat(" a: b,", 17) + " }";
    expect_diags({
        {"W.f() { on_done d }", "1:17: expected ':' after binding name"},
        {"W.f() { on_done: d ) }", "1:20: expected binding name (on_done, on_error, ...)"},
        {many.c_str(), "1:105: too many bindings (max 16)"},
    });
    // The launch call holds its bindings as arguments: at most 64 in all.
    std::string full = "W.f(" + repeat("x, ", 62) + "x) { a: b, c: d }";
    // 63 written arguments are within the limit for a call, but the two bindings bring the lowered
    // call to 65. No single argument is at fault, so the report is at the start of the call.
    ExprRun over(full);
    ASSERT_EQ(over.diags.size(), 1u);
    EXPECT_EQ(over.diags[0], "1:1: too many arguments (max 64): the launch call of an async call also passes each binding");
}

// ---------------------------------------------------------------------------
// Literals
// ---------------------------------------------------------------------------

TEST(ParseExpr, IntegerLiterals) {
    // Underscores may stand between digits and right after a base prefix. The largest 64-bit value
    // is accepted and keeps all its bits, which the dump prints as the signed number -1.
    expect_trees({
        {"42", "42"},
        {"0x_FF", "255"},
        {"0XfF", "255"},
        {"0b101", "5"},
        {"0o17", "15"},
        {"1_000", "1000"},
        {"18446744073709551615", "-1"},
        {"0", "0"},
    });
    // Underscores alone do not count as digits, so `0X__` has none. The message repeats the prefix
    // in the case it was written in.
    expect_diags({
        {"99999999999999999999", "1:1: integer literal does not fit in 64 bits"},
        {"0x", "1:1: integer literal has no digits after its '0x' prefix"},
        {"0X__", "1:1: integer literal has no digits after its '0X' prefix"},
        {"0b", "1:1: integer literal has no digits after its '0b' prefix"},
        {"1 + 0o", "1:5: integer literal has no digits after its '0o' prefix"},
    });
}

TEST(ParseExpr, FloatLiterals) {
    // Out-of-range values are not errors: they become infinity or zero. An exponent letter without
    // digits counts as no exponent. The value near 2.2e-308 lies at the border between normal and
    // subnormal doubles and must round to the largest subnormal.
    expect_trees({
        {"1.5e3", "1500.0"},
        {"1_0.2_5", "10.25"},
        {"1e", "1.0"},
        {"0.1", "0.10000000000000001"},
        {"2.2250738585072011e-308", "2.2250738585072009e-308"},
        {"1e400", "inf"},
        {"1e-400", "0.0"},
        {"0.000e999999", "0.0"},
    });
    // Next to the value, the node keeps the literal's text as written, underscore included.
    ExprRun r("1_0.5");
    EXPECT_EQ(std::string(r.e->text, r.e->text_len), "1_0.5");
    // A long literal is converted whole, its exponent included.
    ExprRun longer("0_0." + repeat("0", 130) + "1e131");
    // The digits stand for 10 to the power -131 and the exponent brings that back to 1. Converting
    // only a fixed number of leading characters would lose the final 1 or the exponent and give
    // another value.
    EXPECT_EQ(longer.tree, "1.0");
}

TEST(ParseExpr, StringLiteralsAndEscapes) {
    // A carriage return and newline pair in the source becomes one newline, in raw strings too,
    // while a lone carriage return is kept. Raw strings leave backslashes alone: `\n` stays two
    // characters, which the dump shows with the backslash doubled.
    expect_trees({
        {"\"a\\x41\"", "\"aA\""},
        {"\"\\u{1F600}\"", "\"\\xf0\\x9f\\x98\\x80\""},
        {"\"\\u{e9}\\u{41}\"", "\"\\xc3\\xa9A\""},
        {"\"\\n\\r\\t\\0\\\\\\\"\\'\\{\\}\"", "\"\\n\\x0d\\x09\\x00\\\\\\\"'{}\""},
        {"\"a\r\nb\"", "\"a\\nb\""},
        {"\"\"", "\"\""},
        {"\"\"\"say \"hi\"\n\"\"\"", "\"say \\\"hi\\\"\\n\""},
        {"r\"\"\"a\\nb\r\nc\rd\"\"\"", "\"a\\\\nb\\nc\\x0dd\""},
        {"r\"\"\"\"\"\"", "\"\""},
    });
    // A text ending in a single backslash keeps it.
    ExprRun r("x");
    // Calls the escape routine directly with three bytes, the last a backslash with nothing after
    // it. The string comparison also needs the output to be NUL-terminated, beyond the returned
    // length.
    const char *out = nullptr;
    EXPECT_EQ(zp::process_escapes(&r.p, "ab\\", 3, &out), 3u);
    EXPECT_STREQ(out, "ab\\");
}

TEST(ParseExpr, EscapeErrors) {
    expect_diags({
        {"\"\\u{D800}\"", "1:1: '\\u' takes a code point in braces, 1 to 6 hex digits up to 10FFFF and not a surrogate: \\u{2026}"},
        {"\"\\u{110000}\"", "1:1: '\\u' takes a code point in braces, 1 to 6 hex digits up to 10FFFF and not a surrogate: \\u{2026}"},
        {"\"\\u{1234567}\"", "1:1: '\\u' takes a code point in braces, 1 to 6 hex digits up to 10FFFF and not a surrogate: \\u{2026}"},
        {"\"\\u{}\"", "1:1: '\\u' takes a code point in braces, 1 to 6 hex digits up to 10FFFF and not a surrogate: \\u{2026}"},
        {"\"\\u41\"", "1:1: '\\u' takes a code point in braces, 1 to 6 hex digits up to 10FFFF and not a surrogate: \\u{2026}"},
        {"\"\\x4\"", "1:1: '\\x' takes two hex digits: \\x41"},
        {"x + \"\\q\"", "1:5: unknown escape '\\q': the escapes are \\n \\r \\t \\0 \\\\ \\\" \\' \\{ \\} \\xHH \\u{H..}"},
        {"\"\\ \"", "1:1: unknown escape: a backslash is written '\\\\', or use a raw string r\"\"\"...\"\"\""},
    });
    // An escape error silences what follows: the later syntax error is not delivered.
    ExprRun r("\"\\q\" + (");
    // The open parenthesis would give a second diagnostic by itself, so a count of one shows that
    // it was held back.
    EXPECT_EQ(r.diags.size(), 1u);
    EXPECT_TRUE(r.p.reported);
    // The walk goes on after the two characters of a bad escape.
    ExprRun w("\"a\\qb\\x4g\"");
    // The bad `\q` drops out as a pair. In `\x4g` only the `\x` drops out, and the "4g" behind it
    // is read as normal text, which leaves "ab4g".
    EXPECT_EQ(w.tree, "\"ab4g\"");
}

TEST(ParseExpr, ColorLiterals) {
    // The value is held as RRGGBBAA. Six digits get ff, full opacity, as the last byte; eight
    // digits set it themselves.
    expect_trees({
        {"#FF0000", "#ff0000ff"},
        {"#ff8000", "#ff8000ff"},
        {"#FF000080", "#ff000080"},
        {"#00000000", "#00000000"},
    });
    expect_diags({
        {"#FFF", "1:1: a color literal has 6 or 8 hex digits: #RRGGBB or #RRGGBBAA"},
        {"#FFFFFFF", "1:1: a color literal has 6 or 8 hex digits: #RRGGBB or #RRGGBBAA"},
        {"x + #FFFFFFFFFFFFFFFF", "1:5: a color literal has 6 or 8 hex digits: #RRGGBB or #RRGGBBAA"},
    });
}

TEST(ParseExpr, InterpolatedStrings) {
    // Text and expression pieces alternate, and the list begins and ends with text even where that
    // text has no characters. n interpolations therefore give 2n + 1 pieces.
    expect_trees({
        {"\"x{a}y{b}z\"", "(interp \"x\" a \"y\" b \"z\")"},
        {"\"{a}\"", "(interp \"\" a \"\")"},
        {"\"{a + 1}\\n{f(\"in{b}\")}\"", "(interp \"\" (+ a 1) \"\\n\" (call f (interp \"in\" b \"\")) \"\")"},
        {"\"\"\"a{x}\"b\"\"\"", "(interp \"a\" x \"\\\"b\")"},
    });
    ExprRun r("\"x{a}\"");
    // An interpolated string needs the conversion module, and the parser notes that here for the
    // module reader to act on.
    EXPECT_TRUE(r.p.needs_conv_import);
    EXPECT_EQ(r.e->parts[2]->loc.col, 6u);  // each piece at its own token
}

TEST(ParseExpr, InterpolationLimitsAndErrors) {
    // 63 is the highest accepted count, and 63 expressions with the 64 texts around them make the
    // 127 pieces checked below.
    std::string s63 = "\"" + repeat("{a}.", 63) + "\"";
    ExprRun ok(s63);
    EXPECT_TRUE(ok.diags.empty());
    EXPECT_EQ(ok.e->part_count, 127u);
    EXPECT_EQ(ok.rest, "");
    // The 64th interpolation is reported at its "{", not dropped.
    std::string s64 = "\"" + repeat("{a}.", 64) + "\"";
    // The 64th brace of the first case is at column 2 + 63 * 4 = 254. The cases after it settle
    // which mistake is named: an interpolation still open is reported at its "{", but once it is
    // closed a missing quote is reported at the start of the string.
    expect_diags({
        {s64.c_str(), "1:254: too many interpolations in one string (max 63): split it into several"},
        {"\"a{x y}\"", "1:3: this '{' starts an interpolation that is never closed: write '\\{' for a literal brace, or use a raw string r\"\"\"...\"\"\""},
        // Left open at a quote: the quote opens a string the end cuts off;
        // the interpolation is reported, at its '{'.
        {"\"a{x\";", "1:3: this '{' starts an interpolation that is never closed: write '\\{' for a literal brace, or use a raw string r\"\"\"...\"\"\""},
        {"\"a{x}b{f(1) \"", "1:7: this '{' starts an interpolation that is never closed: write '\\{' for a literal brace, or use a raw string r\"\"\"...\"\"\""},
        {"\"a{x}b{y", "1:7: this '{' starts an interpolation that is never closed: write '\\{' for a literal brace, or use a raw string r\"\"\"...\"\"\""},
        {"\"a{x}b", "1:1: unterminated string literal: no closing '\"' before the end of the file"},
        {"\"a{x}b\\\"", "1:1: unterminated string literal: no closing '\"' before the end of the file"},
        {"\"{}\"", "1:4: expected expression"},
        {"\"\"\"a{x}b", "1:1: unterminated string: '\"\"\"' has no closing '\"\"\"'"},
        {"\"a{x 'y}\"", "1:6: unexpected character"},
        {"\"a{x}\\q\"", "1:6: unknown escape '\\q': the escapes are \\n \\r \\t \\0 \\\\ \\\" \\' \\{ \\} \\xHH \\u{H..}"},
    });
    // The brace stands first on the second line of the literal, so line counting must go on inside
    // strings. Only the position is compared.
    ExprRun nl("\"a\n{x y}\"");
    ASSERT_EQ(nl.diags.size(), 1u);
    EXPECT_EQ(nl.diags[0].substr(0, 4), "2:1:");
}

TEST(ParseExpr, StringSplicesInTemplates) {
    // In a template `${name}` is a splice while a plain `{v}` stays an interpolation, so just one
    // is recorded. Its position is the "$" in column 6, and its text is kept without the braces.
    ExprRun r("\"get_${name}_x{v}\"", M_TEMPLATE);
    EXPECT_TRUE(r.diags.empty());
    ASSERT_EQ(r.p.splice_count, 1u);
    const AstSplice &s = r.p.splices[0];
    EXPECT_EQ(dump(s.expr), "name");
    EXPECT_EQ(std::string(s.text, s.text_len), "name");
    EXPECT_EQ(s.loc.col, 6u);
    EXPECT_EQ(s.scope_index, -1);
    ExprRun outside("\"get_${name}\"");
    EXPECT_EQ(outside.p.splice_count, 0u);
}

TEST(ParseExpr, SplicedNames) {
    // Each splice leaves a numbered mark in the name, and the number is its index in the parser's
    // splice list, in source order. A written prefix stays: get_$y, the second splice, becomes
    // "get_${#1}".
    expect_trees({
        {"f($x, get_$y, o.$f, o.set_$g)", "(call f ${#0} get_${#1} (. o ${#2}) (. o set_${#3}))"},
        {"$T { a: 1 }", "(lit ${#0} a=1)"},
    }, M_TEMPLATE);
    ExprRun r("get_$y + 1", M_TEMPLATE);
    ASSERT_EQ(r.p.splice_count, 1u);
    EXPECT_EQ(dump(r.p.splices[0].expr), "y");
    // Outside a template a splice stays as written.
    expect_trees({{"get_$y", "get_$y"}});
}

// ---------------------------------------------------------------------------
// Names, type words, brackets, if-expressions
// ---------------------------------------------------------------------------

TEST(ParseExpr, NamesAndTypeWords) {
    // The words int, uint, float and byte are other spellings of sized types and dump as those.
    // After a dot, keywords and type words are ordinary field names. A leading * followed by const
    // or volatile starts a type, but only for the whole word: `*volatile_count` is a dereference.
    expect_trees({
        {"x", "x"},
        {"true", "true"},
        {"false", "false"},
        {"null", "null"},
        {"i32", "i32"},
        {"int", "i64"},
        {"uint", "u64"},
        {"float", "f64"},
        {"byte", "u8"},
        {"string", "string"},
        {"color", "color"},
        {"x.type", "(. x type)"},
        {"x.i32", "(. x i32)"},
        {"fn(i32, i64) -> bool", "(type fn(i32,i64)->bool)"},
        {"*const u8", "(type *const u8)"},
        {"*volatile u32", "(type *u32)"},
        {"*volatile_count", "(u* volatile_count)"},
        {"*p", "(u* p)"},
    });
    // Under the t0 profile the word string means a constant byte slice. The node still records
    // that the word was used, which the flag below checks.
    expect_trees({{"string", "(type []const u8)"}}, M_T0);
    ExprRun t0("string", M_T0);
    EXPECT_EQ(t0.e->type->is_string_word, 1u);
    expect_diags({{"any", "1:1: expected expression"}, {")", "1:1: expected expression"}});
}

TEST(ParseExpr, Brackets) {
    // What follows the closing bracket decides: with a type after it `[4]i32` is an array type,
    // otherwise the brackets hold a list, as in `[x] == y`. `[]u8` stays a prefix operator on an
    // operand, whereas `[]const u8` can only be a type.
    expect_trees({
        {"[]", "(array)"},
        {"[1, 2, 3]", "(array 1 2 3)"},
        {"[1, 2,]", "(array 1 2)"},
        {"[x]", "(array x)"},
        {"[x] == y", "(== (array x) y)"},
        {"[4]i32", "(type [4]i32)"},
        {"[N]Point", "(type [N]Point)"},
        {"[4][]u8", "(type [4][]u8)"},
        {"[2]?*T", "(type [2]?*T)"},
        {"[]const u8", "(type []const u8)"},
        {"[]u8", "(u[ u8)"},
        {"[][]T", "(u[ (u[ T))"},
        {"[[1], [2, 3]]", "(array (array 1) (array 2 3))"},
    });
    // Array literals may be far longer than the 64 arguments a call allows.
    std::string big = "[" + repeat("1, ", 199) + "1]";
    ExprRun r(big);
    EXPECT_EQ(r.e->elem_count, 200u);
    expect_diags({
        {"[1 2]", "1:4: expected ',' between array elements"},
        {"[1, 2", "1:6: expected ']'"},
        {"[0x]", "1:2: integer literal has no digits after its '0x' prefix"},
    });
}

TEST(ParseExpr, IfExpressions) {
    // An else-if is held as a nested if in the else slot. The whole if-expression can be an
    // operand: in the last case the product takes its result, not just the else value.
    expect_trees({
        {"if (c) { 1 } else { 2 }", "(if c 1 2)"},
        {"if (a) { 1 } else if (b) { 2 } else { 3 }", "(if a 1 (if b 2 3))"},
        {"if (a) { x + 1 } else { y } * 2", "(* (if a (+ x 1) y) 2)"},
    });
    expect_diags({
        {"if c", "1:4: expected '(' after 'if'"},
        {"if (c", "1:6: expected ')'"},
        {"if (c) 1", "1:8: expected '{' in if-expression"},
        {"if (c) { 1 ]", "1:12: expected '}' in if-expression"},
        {"if (c) { 1 } 2", "1:14: expected 'else' in if-expression"},
        {"if (c) { 1 } else 2", "1:19: expected '{' in if-expression else"},
        {"if (c) { 1 } else { 2 ]", "1:23: expected '}' in if-expression else"},
    });
    // A long else-if chain is read in a loop, not by recursion.
    std::string chain = repeat("if (a) { 1 } else ", 20000) + "{ 0 }";
    // Only the diagnostics are checked, because the dump of a chain of 20000 is cut short by the
    // depth limit.
    ExprRun r(chain);
    EXPECT_TRUE(r.diags.empty());
}

// ---------------------------------------------------------------------------
// Builtins
// ---------------------------------------------------------------------------

TEST(ParseExpr, Builtins) {
    // A type that is recognisable by its syntax goes into the type slot, but a plain name such as
    // Point stays an argument, since a name alone does not say whether it is a type. @byte and
    // @codepoint become integers at once: U+00E9 is 233.
    expect_trees({
        {"@sizeof([4]i32)", "(@sizeof type=[4]i32)"},
        {"@alignof(*u8)", "(@alignof type=*u8)"},
        {"@sizeof(Point)", "(@sizeof Point)"},
        {"@foo(a, b + 1)", "(@foo a (+ b 1))"},
        {"@any()", "(@any)"},
        {"@error_of(x)", "(call __error_of_code x)"},
        {"@byte(\"a\")", "97"},
        {"@byte(\"\\n\")", "10"},
        {"@codepoint(\"\\u{e9}\")", "233"},
        {"@codepoint(\"\\u{1F600}\")", "128512"},
        {"@codepoint(\"a\")", "97"},
    });
    // In a test region the same builtin is lowered to a different function.
    expect_trees({{"@error_of(x)", "(call __error_of x)"}}, M_TEST_REGION);
    std::string args16 = "@f(" + repeat("x, ", 15) + "x)";
    ExprRun ok(args16);
    EXPECT_TRUE(ok.diags.empty());
    EXPECT_EQ(ok.e->arg_count, 16u);
    std::string args17 = "@f(" + repeat("x, ", 16) + "x)";
    // The 17th argument starts after 3 + 16 * 3 = 51 characters, hence column 52.
    expect_diags({
        {"@ 1", "1:3: expected builtin name after '@'"},
        {"@u8(x)", "1:2: expected builtin name after '@'"},
        {"@foo", "1:5: expected '(' after @builtin"},
        {"@t x", "1:4: expected '(' after @builtin"},
        {"@foo(a b)", "1:8: expected ')'"},
        {args17.c_str(), "1:52: too many arguments to a builtin (max 16)"},
        {"@sizeof([4]i32 x)", "1:16: expected ')'"},
    });
}

TEST(ParseExpr, TargetAndProgram) {
    expect_trees({
        {"@target", "\"win64\"@1"},
        {"@program", "\"\"@2"},
        {"@target == \"linux\"", "(== \"win64\"@1 \"linux\")"},
        {"\"uefi\" != @target", "(!= \"uefi\" \"win64\"@1)"},
    });
    // This setting is shared by all parsers in the process. The expectations in the table helper
    // do not end the test on a mismatch, so the two calls that set it back below run even when a
    // case fails; otherwise later tests would see another target.
    zirk_comptime_set_target(2);
    static const char prog[] = "game";
    zirk_comptime_set_program(prog, 4);
    expect_trees({{"@target", "\"linux\"@1"}, {"@program", "\"game\"@2"}});
    zirk_comptime_set_target(1);
    zirk_comptime_set_program(nullptr, 0);
    expect_trees({{"@target", "\"win64\"@1"}});
    expect_diags({
        {"@target()", "1:8: @target is a value, written bare: `@target == \"win64\"`"},
        {"@program(1)", "1:9: @program is a value, written bare: `@program`"},
    });
    // The other operand of an @target comparison goes to the target check
    // (its messages belong to the statement reader): reported at that operand.
    for (const char *src : {"@target == \"linx\"", "@target != NAME", "\"linx\" == @target"}) {
        ExprRun r(src);
        ASSERT_EQ(r.diags.size(), 1u) << src;
        // "@target == " is 11 characters long, so the operand starts at column 12; with the sides
        // swapped it starts at 1. Both prefixes are five characters, which lets one substring
        // serve for both.
        EXPECT_EQ(r.diags[0].substr(0, 5), src[0] == '@' ? "1:12:" : "1:1: ") << src;
    }
}

TEST(ParseExpr, SoftBuiltinErrorsLetTheParseGoOn) {
    struct Case {
        const char *src;
        unsigned mode;
        const char *first;
        const char *tree;
    };
    // The first two builtins leave the value false in the tree, @check_cancel is lowered as usual,
    // and @byte and @codepoint stay as unfolded builtin nodes.
    const Case cases[] = {
        {"@windowed", M_NONE,
         "1:1: @windowed goes in the root file's #resource region: `#resource` then `@windowed` or `@windowed(cond)`",
         "false"},
        {"@setting", M_NONE,
         "1:1: @setting marks a module-level const: `@setting const NAME: T = default;`, T a bool, an integer type, []const u8 or an enum (not a local, a var or a field)",
         "false"},
        {"@check_cancel", M_NONE, "1:1: @check_cancel is valid only in a thread's fn",
         "(call (. __threads check_cancel))"},
        {"@byte(\"\\u{e9}\")", M_NONE,
         "1:1: @byte takes a one-byte string; \"\xc3\xa9\" is 2 bytes (a code point is @codepoint)",
         "(@byte \"\\xc3\\xa9\")"},
        {"@byte(\"ab\")", M_NONE, "1:1: @byte takes a one-byte string; \"ab\" is 2 bytes", "(@byte \"ab\")"},
        // Control bytes, NULs, C1 controls, quotes and backslashes are escaped in the message.
        {"@byte(\"\\x1b[2J\")", M_NONE, "1:1: @byte takes a one-byte string; \"\\x1b[2J\" is 4 bytes", nullptr},
        {"@codepoint(\"a\\0\\n\\\"\\\\\")", M_NONE, "1:1: @codepoint takes one code point; \"a\\0\\n\\\"\\\\\" is 5", nullptr},
        {"@codepoint(\"\\u{9b}x\")", M_NONE, "1:1: @codepoint takes one code point; \"\\xc2\\x9bx\" is 2", nullptr},
        {"@byte(\"\")", M_NONE, "1:1: @byte takes a one-byte string; \"\" is 0 bytes", "(@byte \"\")"},
        {"@byte(x)", M_NONE, "1:1: @byte takes a string literal", "(@byte x)"},
        {"@byte(\"a\", \"b\")", M_NONE, "1:1: @byte takes a string literal", "(@byte \"a\" \"b\")"},
        {"@codepoint()", M_NONE, "1:1: @codepoint takes a string literal", "(@codepoint)"},
        {"@codepoint(\"ab\")", M_NONE, "1:1: @codepoint takes one code point; \"ab\" is 2", "(@codepoint \"ab\")"},
        {"@codepoint(\"\\xff\")", M_NONE, "1:1: @codepoint takes one code point; \"\xff\" is not one code point",
         "(@codepoint \"\\xff\")"},
        {"@codepoint(\"\\xc0\\x80\")", M_NONE,
         "1:1: @codepoint takes one code point; \"\xc0\x80\" is not one code point", "(@codepoint \"\\xc0\\x80\")"},
        {"@codepoint(\"\")", M_NONE, "1:1: @codepoint takes one code point; \"\" is not one code point",
         "(@codepoint \"\")"},
    };
    for (const Case &c : cases) {
        // The appended " + (" is wrong by design. Its own error arrives only if the first was
        // soft, and the + keeps the builtin's node as its left operand for the tree check.
        ExprRun r(std::string(c.src) + " + (", c.mode);
        ASSERT_EQ(r.diags.size(), 2u) << c.src;
        EXPECT_EQ(r.diags[0], c.first) << c.src;
        // Cut at the first space, which drops the position: the column depends on the length of
        // each source.
        EXPECT_EQ(r.diags[1].substr(r.diags[1].find(' ')), " expected expression") << c.src;
        ASSERT_EQ(r.e->kind, EXPR_BINARY) << c.src;
        // A null tree means that the case checks only the messages.
        if (c.tree) {
            EXPECT_EQ(dump(r.e->lhs), c.tree) << c.src;
        }
    }
    ExprRun ok("@check_cancel", M_THREAD_FN);
    EXPECT_TRUE(ok.diags.empty());
    EXPECT_TRUE(ok.p.threads_used);
    EXPECT_EQ(ok.tree, "(call (. __threads check_cancel))");
}

// ---------------------------------------------------------------------------
// Translatable strings
// ---------------------------------------------------------------------------

TEST(ParseExpr, TranslatableText) {
    // A text without placeholders becomes a call into the locale module. The table argument is
    // computed from the text by the same function the test calls, so the expected name is not
    // written out here.
    ExprRun hi("@t(\"Hi\")");
    EXPECT_TRUE(hi.diags.empty());
    ASSERT_NE(hi.p.tr_keys, nullptr);
    const TrUse *u = hi.p.tr_keys;
    char name[22];
    zirk_tr_table_name(&u->text, name);
    EXPECT_EQ(hi.tree, "(call (. zirk-locale __tr_text) __tr_langs " + std::string(name) + ")");
    // Key and node are null for the text form; they belong to the key form only.
    EXPECT_EQ(u->key, nullptr);
    EXPECT_EQ(u->node, nullptr);
    EXPECT_EQ(u->text.count, 0u);
    EXPECT_EQ(std::string(u->text.parts[0], u->text.part_lens[0]), "Hi");
    EXPECT_EQ(u->text.loc.col, 1u);

    ExprRun fmt("@t(\"Hello {name}, {n} {name}\")");
    EXPECT_TRUE(fmt.diags.empty());
    const TrUse *f = fmt.p.tr_keys;
    ASSERT_NE(f, nullptr);
    zirk_tr_table_name(&f->text, name);
    EXPECT_EQ(fmt.tree, "(call (. zirk-locale __tr_format) __tr_langs " + std::string(name) +
                            " (interp \"\" name \"\") (interp \"\" n \"\") \"\" \"\" \"\" \"\" \"\" \"\")");
    // The language list, the table and 8 placeholder slots make 10 arguments whatever the text
    // uses; free slots are filled with plain strings. name occurs twice but takes one slot.
    EXPECT_EQ(fmt.e->arg_count, 10u);
    // The recorded text, unlike the call, counts each occurrence: name, n and name again make 3,
    // with the text pieces around them in parts.
    EXPECT_EQ(f->text.count, 3u);
    EXPECT_EQ(std::string(f->text.names[2], f->text.name_lens[2]), "name");
    EXPECT_EQ(std::string(f->text.parts[1], f->text.part_lens[1]), ", ");
    EXPECT_TRUE(fmt.p.needs_conv_import);
    EXPECT_EQ(fmt.e->args[2]->parts[1]->loc.col, 12u);  // the placeholder's own position

    // The same text names the same table; two uses are listed in order.
    ExprRun two("[@t(\"Hi\"), @t(\"Hi\")]");
    ASSERT_NE(two.p.tr_keys, nullptr);
    ASSERT_NE(two.p.tr_keys->next, nullptr);
    EXPECT_EQ(dump(two.e->elems[0]), dump(two.e->elems[1]));
}

TEST(ParseExpr, TranslatableKeys) {
    // In the key form the use record carries what the tree does not show: the dotted key, the
    // arguments and a pointer to the node that stands in the tree.
    ExprRun r("@t(menu.open, n, m + 1)");
    EXPECT_TRUE(r.diags.empty());
    EXPECT_EQ(r.tree, "\"\"");
    const TrUse *u = r.p.tr_keys;
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(std::string(u->key, u->key_len), "menu.open");
    EXPECT_EQ(u->key[u->key_len], '\0');
    EXPECT_EQ(u->arg_count, 2u);
    EXPECT_EQ(dump(u->args[1]), "(+ m 1)");
    EXPECT_EQ(u->node, r.e);
    EXPECT_EQ(u->text.loc.col, 1u);
    EXPECT_TRUE(r.p.needs_conv_import);
    // Keywords and names with a leading underscore are valid key segments. Without arguments
    // nothing has to be converted, so no conversion import is asked for.
    ExprRun kw("@t(ui.type._x9)");
    EXPECT_TRUE(kw.diags.empty());
    EXPECT_EQ(std::string(kw.p.tr_keys->key), "ui.type._x9");
    EXPECT_FALSE(kw.p.needs_conv_import);
    ExprRun eight("@t(k, a, b, c, d, e, f, g, h)");
    EXPECT_TRUE(eight.diags.empty());
    EXPECT_EQ(eight.p.tr_keys->arg_count, 8u);
    // 250 + 1 + 249 gives exactly 500 bytes, so the dot counts towards the limit.
    std::string key500 = "@t(" + repeat("a", 250) + "." + repeat("b", 249) + ")";
    ExprRun ok(key500);
    EXPECT_TRUE(ok.diags.empty());
    EXPECT_EQ(ok.p.tr_keys->key_len, 500u);
}

TEST(ParseExpr, TranslatableErrors) {
    std::string key501 = "@t(" + repeat("a", 250) + "." + repeat("b", 250) + ")";
    // The argument limit is reported at the ninth argument, column 7 + 8 * 3 = 31. The long key is
    // 501 bytes and is reported at the segment that crosses the limit, which starts at 3 + 250 + 1
    // + 1 = 255.
    expect_diags({
        {"@t(\"{a}{b}{c}{d}{e}{f}{g}{h}{i}\")", "1:1: a translatable string has at most 8 different placeholders"},
        {"@t(k, a, b, c, d, e, f, g, h, i)", "1:31: @t takes at most 8 arguments after the key"},
        {"@t(k x)", "1:6: expected ',' or ')' after the @t key"},
        {"@t(\"a\" x)", "1:8: expected ')' after the @t string"},
        {"@t(1)", "1:4: @t takes a string literal or a key: @t(\"text\"), @t(\"text {name}\"), @t(key.path, args...)"},
        {"@t(", "1:4: @t takes a string literal or a key: @t(\"text\"), @t(\"text {name}\"), @t(key.path, args...)"},
        {"@t(\"a\" + b)", "1:4: @t takes a string literal"},
        {"@t(\"x{a.b}\")", "1:7: a placeholder in a translatable string is a name: {name}"},
        {"@t(menu.)", "1:9: expected a key segment after '.'"},
        {"@t(menu.2)", "1:9: expected a key segment after '.'"},
        {key501.c_str(), "1:255: a translation key is at most 500 bytes"},
    });
    ExprRun test_region("@t(\"Hi\")", M_TEST_REGION);
    ASSERT_EQ(test_region.diags.size(), 1u);
    EXPECT_EQ(test_region.diags[0], "1:4: @t is for #code and #view; a #test region calls the functions that use it");
    // The nine different placeholders: the first eight alone are fine even when repeated.
    ExprRun repeated("@t(\"{a}{b}{c}{d}{e}{f}{g}{h}{a}{b}\")");
    // Ten placeholders but eight different names: the limit counts names, not occurrences.
    EXPECT_TRUE(repeated.diags.empty());
}

TEST(ParseExpr, TrTextOfAndKeys) {
    ExprRun r("x");
    TrText t;
    // Called directly with a name instead of a string: it returns false and reports the caller's
    // own message at the expression. t is not read afterwards.
    EXPECT_FALSE(zp::tr_text_of(&r.p, r.e, &t, "needs a string"));
    ASSERT_EQ(r.diags.size(), 1u);
    EXPECT_EQ(r.diags[0], "1:1: needs a string");
    // Starts on an unparsed source to call the key reader alone. The key is joined from its
    // segments without the spaces, and the reader stops on the first token that is not part of it.
    ExprRun k("a . b.c rest", M_NO_PARSE);
    u32 len = 0;
    const char *key = zp::parse_tr_key(&k.p, &len);
    ASSERT_NE(key, nullptr);
    EXPECT_STREQ(key, "a.b.c");
    EXPECT_EQ(len, 5u);
    EXPECT_TRUE(tok_is_rest(k.p, "rest"));
    ExprRun first(".a", M_NO_PARSE);
    EXPECT_EQ(zp::parse_tr_key(&first.p, &len), nullptr);
    ASSERT_EQ(first.diags.size(), 1u);
    EXPECT_EQ(first.diags[0], "1:1: expected a key");
}

// ---------------------------------------------------------------------------
// Templates and deep nesting
// ---------------------------------------------------------------------------

TEST(ParseExpr, TemplateListLoopArguments) {
    // A loop among the arguments counts as one argument. It is held as a builtin node whose
    // arguments are the items of the loop body, with the loop's details hanging from its type
    // slot.
    ExprRun r("f(a, comptime for (x, i in xs) { x, i + 1 })", M_TEMPLATE);
    EXPECT_TRUE(r.diags.empty()) << (r.diags.empty() ? "" : r.diags[0]);
    ASSERT_EQ(r.e->kind, EXPR_CALL);
    ASSERT_EQ(r.e->arg_count, 2u);
    const AstExpr *loop = r.e->args[1];
    EXPECT_EQ(dump(loop), "(@comptime for x (+ i 1) type=comptime for)");
    ASSERT_NE(loop->type_arg, nullptr);
    ASSERT_NE(loop->type_arg->list_head, nullptr);
    EXPECT_EQ(loop->type_arg->list_head->item_count, 2u);
    ASSERT_GE(r.p.scope_count, 1u);
    EXPECT_EQ(r.p.scopes[0].kind, AST_SCOPE_LIST_FOR);
    // The loop opened a scope of its own, and the parser must leave it again, or later splices
    // would be assigned to the loop.
    EXPECT_EQ(r.p.scope_index, -1);
    ExprRun bad("f(comptime for (x in xs) { x y })", M_TEMPLATE);
    ASSERT_EQ(bad.diags.size(), 1u);
    EXPECT_EQ(bad.diags[0], "1:30: expected ',' after an argument");
}

TEST(ParseExpr, DeepNestingReportsOnce) {
    // Each opener drives the recursion through a different construct. At 100000 levels a path
    // without a depth check would overflow the stack, and one that reports while unwinding would
    // give more than one diagnostic.
    const char *const openers[] = {"(", "-", "f(", "[", "P { a: ", "x or { ", "a[", "if (c) { "};
    for (const char *o : openers) {
        ExprRun r(repeat(o, 100000) + "x");
        ASSERT_EQ(r.diags.size(), 1u) << o;
        EXPECT_NE(r.diags[0].find("nests too deeply"), std::string::npos) << o << ": " << r.diags[0];
    }
    // Strings nest only 16 interpolations deep: the scanner's limit reports first.
    ExprRun s(repeat("\"{", 100000) + "x");
    // Each level takes two characters, so the string that opens after 16 levels is at column 2 *
    // 16 + 1 = 33.
    ASSERT_EQ(s.diags.size(), 1u);
    EXPECT_EQ(s.diags[0], "1:33: unterminated string literal: no closing '\"' before the end of the file");
    // 500 levels are still accepted, so the limit does not hit merely deep code. Parentheses leave
    // no node, and the tree is just the name.
    ExprRun ok(repeat("(", 500) + "x" + repeat(")", 500));
    EXPECT_TRUE(ok.diags.empty());
    EXPECT_EQ(ok.tree, "x");
}

TEST(ParseExpr, WholeModule) {
    const char *src =
        "fn f(n: i64) -> i64 {\n"
        "    let s = \"n={n}\";\n"
        "    let m = @t(\"Hello {who}\");\n"
        "    return n |> g(2);\n"
        "}\n";
    // A failed assertion returns from the test at once, so the arena is released by a destructor
    // and not by a call at the end.
    struct Arena {
        ZirkArena *a = zirk_arena_create(0);
        ~Arena() { zirk_arena_destroy(a); }
    } arena;
    ZirkArena *a = arena.a;
    std::vector<std::string> diags;
    ZirkScanner *s = zirk_scanner_create(a, src, strlen(src), "m.zirk");
    AstModule *m = zirk_parse(a, s, collect, &diags);
    ASSERT_NE(m, nullptr) << (diags.empty() ? "" : diags[0]);
    EXPECT_TRUE(diags.empty());
    bool conv = false, locale = false;
    // What the expressions noted while parsing has to become real imports: the conversion module
    // for the interpolated string and the locale module for @t. Neither is written in the source.
    for (const AstImport *i = m->imports; i; i = i->next) {
        if (i->is_float_format) conv = true;
        if (text(i->alias, i->alias_len) == "zirk-locale") locale = true;
    }
    EXPECT_TRUE(conv);
    EXPECT_TRUE(locale);
    ASSERT_NE(m->tr_uses, nullptr);
    // The use is handed over to the module with its place in the source, the third line, where the
    // @t stands.
    EXPECT_EQ(m->tr_uses->text.loc.line, 3u);
}

}  // namespace
