// The printer's own format, on trees built by hand (no parser involved).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "front/ast_print.h"
#include "capture.h"

namespace {

// Builds syntax trees by hand in a per-test arena and turns printer output into strings that tests
// compare whole. The builders fall into three groups, for expressions, types and statements, and
// each starts from `node`, `tnode` or `snode`, which set just the kind. Callers then fill in the
// fields a case needs and leave the rest alone, so the expected texts count on unset fields
// reading as zero or null. The capture helpers at the end run one dump function each.
struct PrintFixture : ::testing::Test {
    ZirkArena *a = nullptr;
    // Each test gets an arena of its own. Nodes are not freed one by one; they go when `TearDown`
    // destroys the arena, so no node may be kept beyond its test.
    void SetUp() override { a = zirk_arena_create(0); }
    void TearDown() override { zirk_arena_destroy(a); }

    // Copies the text into the arena. Names in the tree are a pointer plus a length, so builders
    // pair this with `len` on the same string; the two must agree or the printed name is cut short
    // or overruns.
    const char *str(const char *s) { return zirk_arena_strndup(a, s, strlen(s)); }
    u32 len(const char *s) { return static_cast<u32>(strlen(s)); }

    // Expressions.
    AstExpr *node(u32 kind) {
        // A kind outside the enum is accepted here, which lets a test check what the printer does
        // with one, as in `node(999)`.
        AstExpr *e = zirk_arena_new<AstExpr>(a);
        e->kind = kind;
        return e;
    }
    AstExpr *id(const char *n) {
        AstExpr *e = node(EXPR_IDENT);
        e->name = str(n);
        e->name_len = len(n);
        return e;
    }
    AstExpr *num(i64 v) {
        AstExpr *e = node(EXPR_INT);
        e->int_value = v;
        return e;
    }
    AstExpr *text(const char *s) {
        AstExpr *e = node(EXPR_STRING);
        e->bytes = str(s);
        e->len = len(s);
        return e;
    }
    // Operands may be null and `op` may be any number. The tests use both: a range without a left
    // end, and operators that have no text.
    AstExpr *bin(u32 op, AstExpr *l, AstExpr *r) {
        AstExpr *e = node(EXPR_BINARY);
        e->op = op;
        e->lhs = l;
        e->rhs = r;
        return e;
    }
    AstExpr *un(u32 op, AstExpr *x) {
        AstExpr *e = node(EXPR_UNARY);
        e->op = op;
        e->operand = x;
        return e;
    }
    AstExpr *field(AstExpr *b, const char *n) {
        AstExpr *e = node(EXPR_FIELD);
        e->base = b;
        e->name = str(n);
        e->name_len = len(n);
        return e;
    }
    // Serves the kinds that hold their operand in `expr`: casts, type tests, unwrap and the two
    // `or` forms. The caller adds what else the kind needs, such as `type`, `value` or `block`.
    AstExpr *wrap(u32 kind, AstExpr *x) {
        AstExpr *e = node(kind);
        e->expr = x;
        return e;
    }
    AstExpr **list(std::initializer_list<AstExpr *> xs) {
        // An empty list asks for an array of zero elements, so `f()` depends on its count of 0 and
        // not on what this pointer holds.
        AstExpr **v = zirk_arena_array<AstExpr *>(a, xs.size());
        u32 i = 0;
        for (AstExpr *x : xs) v[i++] = x;
        return v;
    }
    // `arg_names` stays null, which makes every argument positional; a test that wants named
    // arguments attaches the array afterwards.
    AstExpr *call(AstExpr *callee, std::initializer_list<AstExpr *> args) {
        AstExpr *e = node(EXPR_CALL);
        e->callee = callee;
        e->args = list(args);
        e->arg_count = static_cast<u32>(args.size());
        return e;
    }

    // Types.
    AstTypeRef *tnode(u32 kind) {
        AstTypeRef *t = zirk_arena_new<AstTypeRef>(a);
        t->kind = kind;
        return t;
    }
    AstTypeRef *prim(u32 tok) {
        AstTypeRef *t = tnode(TREF_PRIMITIVE);
        t->prim = tok;
        return t;
    }
    AstTypeRef *named(const char *n) {
        AstTypeRef *t = tnode(TREF_NAMED);
        t->name = str(n);
        t->name_len = len(n);
        return t;
    }
    // For the kinds with a single element type: pointer, slice, array and optional. A null `elem`
    // is allowed and is expected to print as `void`.
    AstTypeRef *of(u32 kind, AstTypeRef *elem) {
        AstTypeRef *t = tnode(kind);
        t->elem = elem;
        return t;
    }
    AstTypeRef **tlist(std::initializer_list<AstTypeRef *> xs) {
        AstTypeRef **v = zirk_arena_array<AstTypeRef *>(a, xs.size());
        u32 i = 0;
        for (AstTypeRef *x : xs) v[i++] = x;
        return v;
    }

    // Returned by value because field records sit directly in a struct's or union's array; the
    // strings inside still belong to the arena.
    AstField field_rec(const char *n, AstTypeRef *t) {
        AstField f = {};
        f.name = str(n);
        f.name_len = len(n);
        f.type = t;
        return f;
    }

    // Statements.
    AstStmt *snode(u32 kind) {
        AstStmt *s = zirk_arena_new<AstStmt>(a);
        s->kind = kind;
        return s;
    }
    AstStmt *expr_stmt(AstExpr *e) {
        AstStmt *s = snode(STMT_EXPR);
        s->expr = e;
        return s;
    }
    // An empty list leaves `stmts` null, and such a block prints as its two braces on separate
    // lines.
    AstStmt *block(std::initializer_list<AstStmt *> xs) {
        AstStmt *b = snode(STMT_BLOCK);
        b->stmts = chain(xs);
        return b;
    }
    // Links statements through their `next` pointers and returns the head, or null for an empty
    // list. For {A, B}, A becomes `first`, then A's `next` is set to B. The last statement's
    // `next` is left as it was. Since the link lives in the statement itself, one statement can't
    // be placed in two chains: the second call would overwrite the first link.
    AstStmt *chain(std::initializer_list<AstStmt *> xs) {
        AstStmt *first = nullptr, *last = nullptr;
        for (AstStmt *x : xs) {
            if (last)
                last->next = x;
            else
                first = x;
            last = x;
        }
        return first;
    }

    // The last argument is the nesting depth, fixed at 0 for an expression. The helpers for
    // statements and functions take it from the caller, since there it decides the indentation.
    std::string expr(const AstExpr *e) { return capture_stream([&](FILE *f) { zirk_ast_dump_expr(e, f, 0); }); }
    std::string type(const AstTypeRef *t) { return capture_stream([&](FILE *f) { zirk_ast_dump_type(t, f); }); }
    // Prints the statement and everything chained after it through `next`, not just the one node.
    std::string stmts(const AstStmt *s, int d) { return capture_stream([&](FILE *f) { zirk_ast_dump_stmt(s, f, d); }); }
    std::string fn(const AstFn *x, int d) { return capture_stream([&](FILE *f) { zirk_ast_dump_fn(x, f, d); }); }
    std::string module(const AstModule *m) { return capture_stream([&](FILE *f) { zirk_ast_dump(m, f); }); }
};

// The table is indexed by distance from TOK_BANG, so it depends on the token enum's order. A token
// added inside the range must get an entry at the same place here, or later texts shift and the
// last index runs past the array.
TEST_F(PrintFixture, OperatorTextsCoverTheTableAndNothingElse) {
    // Every kind from TOK_BANG to TOK_SLASH_EQ has its text; TOK_PIPE_GT and
    // every kind outside the range print "?op".
    const char *texts[] = {"!",  "+",  "-",  "*",  "/",  "%",  "&",  "|",   "^",  "~",  "<",  ">",  "=",
                           "==", "!=", "<=", ">=", "<<", ">>", "&&", "||", "?op", "+=", "-=", "*=", "/="};
    // The same binary node shape is used for every kind, even those such as `!` that are not
    // binary operators, because the operator text is looked up from the kind alone.
    for (u32 op = TOK_BANG; op <= TOK_SLASH_EQ; op++)
        EXPECT_EQ(expr(bin(op, id("a"), id("b"))), std::string("(a ") + texts[op - TOK_BANG] + " b)") << op;
    // The casts give the list a single element type, which a braced list in a range-based `for`
    // needs. 5000 stands for a number far beyond the table, to show that the lookup is bounded.
    for (u32 op : {u32(TOK_QUESTION), u32(TOK_DOTDOT), u32(TOK_DOTDOT_EQ), u32(TOK_LBRACKET),
                   u32(TOK_PERCENT_EQ), u32(TOK_SHR_EQ), u32(TOK_ERROR), 5000u})
        EXPECT_EQ(expr(bin(op, id("a"), id("b"))), "(a ?op b)") << op;
}

TEST_F(PrintFixture, ExpressionForms) {
    AstExpr *fl = node(EXPR_FLOAT);
    fl->float_value = 1.5;
    AstExpr *big = node(EXPR_FLOAT);
    // Large enough for the expected text to switch to an exponent, 1e+20, while 1.5 stays in plain
    // decimal form.
    big->float_value = 1e20;
    AstExpr *col = node(EXPR_COLOR);
    // Colors print in lowercase hex with at least six digits. This one needs eight and gets them
    // all, #ff8000ff; the next, 0x12, is padded with zeros to #000012.
    col->color = 0xFF8000FFull;
    AstExpr *small_col = node(EXPR_COLOR);
    small_col->color = 0x12;
    AstExpr *yes = node(EXPR_BOOL);
    yes->bool_value = 1;

    AstExpr *named_call = call(id("f"), {num(1), num(2)});
    // Slot 0 is left without a name, so the first argument prints bare and the second with its
    // label: f(1, n: 2). The array runs parallel to `args` and needs a slot for each argument,
    // named or not.
    named_call->arg_names = zirk_arena_array<AstArgName>(a, 2);
    named_call->arg_names[1].name = str("n");
    named_call->arg_names[1].len = 1;

    AstExpr *idx = node(EXPR_INDEX);
    idx->base = id("a");
    // A range with an open left end is a binary node with a null `lhs`. It prints as `<null> ?op
    // j`, because the missing operand has its own text and TOK_DOTDOT has no operator text.
    idx->index = bin(TOK_DOTDOT, nullptr, id("j"));

    AstExpr *as = wrap(EXPR_AS, id("x"));
    as->type = prim(TOK_U8);
    AstExpr *is = wrap(EXPR_IS, id("x"));
    is->type = named("T");

    AstExpr *lit = node(EXPR_STRUCT_LIT);
    lit->name = str("m.P");
    lit->name_len = 3;
    lit->fields = zirk_arena_array<AstLitField>(a, 2);
    lit->field_count = 2;
    lit->fields[0].name = str("x");
    lit->fields[0].name_len = 1;
    lit->fields[0].value = num(1);
    lit->fields[1].name = str("y");
    lit->fields[1].name_len = 1;
    lit->fields[1].value = id("z");
    // With no fields, the space after the opening brace and the one before the closing brace meet,
    // hence the two spaces in `P {  }`.
    AstExpr *empty_lit = node(EXPR_STRUCT_LIT);
    empty_lit->name = str("P");
    empty_lit->name_len = 1;

    AstExpr *pipe = node(EXPR_PIPE);
    pipe->lhs = id("a");
    pipe->rhs = id("f");
    // `value` is null here, so the text ends at `return`. The next node sets it and has the value
    // printed after the keyword.
    AstExpr *ret = wrap(EXPR_OR_RETURN, call(id("g"), {}));
    AstExpr *ret_v = wrap(EXPR_OR_RETURN, id("r"));
    ret_v->value = un(TOK_MINUS, num(1));
    AstExpr *orb = wrap(EXPR_OR_BLOCK, id("r"));
    // The block's content is not printed in an expression; the braces hold `...` whatever is
    // inside. The same goes for the arguments of the builtin below, which has one argument and
    // still prints `@sizeof(...)`.
    orb->block = block({});
    AstExpr *builtin = node(EXPR_BUILTIN);
    builtin->name = str("sizeof");
    builtin->name_len = 6;
    builtin->args = list({num(1)});
    builtin->arg_count = 1;

    AstExpr *interp = node(EXPR_INTERP);
    // Text and expression parts alternate, with text at both ends. Text is copied as it is and an
    // expression goes between braces, so the quotes of a string literal don't appear around the
    // inner pieces.
    interp->parts = list({text("x"), id("a"), text("y"), bin(TOK_PLUS, id("b"), num(1)), text("z")});
    interp->part_count = 5;
    AstExpr *interp_only = node(EXPR_INTERP);
    // A string that is nothing but a hole still has its text parts, both empty, which keeps the
    // alternation intact and prints as "{a}".
    interp_only->parts = list({text(""), id("a"), text("")});
    interp_only->part_count = 3;

    AstExpr *arr = node(EXPR_ARRAY_LIT);
    arr->elems = list({num(1), num(2), num(3)});
    arr->elem_count = 3;
    AstExpr *mc = node(EXPR_METHOD_CALL);
    mc->receiver = field(id("a"), "b");
    mc->name = str("m");
    mc->name_len = 1;
    mc->args = list({num(1), id("x")});
    mc->arg_count = 2;

    AstExpr *inner_if = node(EXPR_IF);
    inner_if->cond = id("d");
    inner_if->then = num(2);
    inner_if->else_ = num(3);
    // An `if` in the else branch of an expression gets braces of its own instead of being joined
    // into `else if`.
    AstExpr *eif = node(EXPR_IF);
    eif->cond = id("c");
    eif->then = num(1);
    eif->else_ = inner_if;

    AstExpr *ty = node(EXPR_TYPE);
    ty->type = of(TREF_SLICE, prim(TOK_I32));

    AstExpr *async = node(EXPR_ASYNC_CALL);
    async->call = call(field(id("w"), "run"), {num(1)});
    // The bindings follow the printed call, in array order and separated by commas, inside one
    // pair of braces.
    async->bindings = zirk_arena_array<AstAsyncBinding>(a, 2);
    async->binding_count = 2;
    async->bindings[0].name = str("on_done");
    async->bindings[0].name_len = 7;
    async->bindings[0].value = id("h");
    async->bindings[1].name = str("on_error");
    async->bindings[1].name_len = 8;
    async->bindings[1].value = id("e");

    // Pairs a tree with its exact text. The smallest i64 is written as a subtraction because
    // 9223372036854775808 does not fit a signed 64-bit literal. Note the two kinds of nothing: a
    // null expression prints `<null>`, while a node of unknown kind prints an empty string.
    struct Case {
        const AstExpr *e;
        const char *want;
    } cases[] = {
        {num(42), "42"},
        {num(-9223372036854775807ll - 1), "-9223372036854775808"},
        {fl, "1.5"},
        {big, "1e+20"},
        {text("a\nb\"c"), "\"a\nb\"c\""},  // raw bytes, no escaping
        {col, "#ff8000ff"},
        {small_col, "#000012"},
        {yes, "true"},
        {node(EXPR_BOOL), "false"},
        {node(EXPR_NULL), "null"},
        {id("x"), "x"},
        {nullptr, "<null>"},
        {bin(TOK_PERCENT, id("a"), id("b")), "(a % b)"},
        {bin(TOK_PLUS, id("a"), bin(TOK_STAR, id("b"), id("c"))), "(a + (b * c))"},
        {bin(TOK_MINUS, bin(TOK_MINUS, id("a"), id("b")), id("c")), "((a - b) - c)"},
        {un(TOK_MINUS, id("x")), "(-x)"},
        {un(TOK_STAR, un(TOK_AMP, id("p"))), "(*(&p))"},
        {un(TOK_QUESTION, id("x")), "(?opx)"},
        {un(TOK_LBRACKET, id("x")), "(?opx)"},
        {un(TOK_MINUS, nullptr), "(-<null>)"},
        {call(id("f"), {}), "f()"},
        {named_call, "f(1, n: 2)"},
        {call(call(id("f"), {id("x")}), {id("y")}), "f(x)(y)"},
        {idx, "a[(<null> ?op j)]"},
        {field(field(id("a"), "b"), "c"), "a.b.c"},
        {as, "x as u8"},
        {is, "x is T"},
        {lit, "m.P { x: 1, y: z }"},
        {empty_lit, "P {  }"},
        {wrap(EXPR_UNWRAP, id("o")), "o!"},
        {pipe, "a |> f"},
        {ret, "g() or return"},
        {ret_v, "r or return (-1)"},
        {orb, "r or { ... }"},
        {builtin, "@sizeof(...)"},
        {interp, "\"x{a}y{(b + 1)}z\""},
        {interp_only, "\"{a}\""},
        {arr, "[1, 2, 3]"},
        {mc, "a.b.m(1, x)"},
        {eif, "if (c) { 1 } else { if (d) { 2 } else { 3 } }"},
        {ty, "[]i32"},
        {async, "w.run(1) { on_done: h, on_error: e }"},
        {wrap(EXPR_UNWRAP, nullptr), "<null>!"},
        {node(999), ""},  // an unknown kind prints nothing
    };
    for (const Case &c : cases) EXPECT_EQ(expr(c.e), c.want);
}

// Left-deep chains have no nesting limit in the parser; printing one must not
// recurse once per link.
TEST_F(PrintFixture, LongLeftChainsPrintWhole) {
    const u32 n = 100000;
    AstExpr *sum = id("a");
    // Each step makes the old tree the left operand of a new node, so the left side gets 100000
    // levels deep while each right side is a single literal.
    for (u32 i = 0; i < n; i++) sum = bin(TOK_PLUS, sum, num(1));
    std::string s = expr(sum);
    // All opening parentheses come before the first operand, since the outermost node prints
    // first. With two links the text would be ((a + 1) + 1): two "(", then "a", then " + 1)"
    // twice.
    EXPECT_EQ(s, std::string(n, '(') + "a" + [&] {
        std::string tail;
        for (u32 i = 0; i < n; i++) tail += " + 1)";
        return tail;
    }());

    AstExpr *path = id("a");
    // Even steps add a call and odd steps a field, so the walk must also cope with a chain whose
    // node kinds change at each link.
    for (u32 i = 0; i < n; i++) path = i % 2 ? field(path, "f") : call(path, {});
    s = expr(path);
    // Each call and field pair adds the four characters "().f" to the leading "a", so the length
    // is 1 + 50000 * 4 = 200001. `n` has to be even for this and for the ending checked below.
    EXPECT_EQ(s.size(), 1 + (n / 2) * 4);
    EXPECT_EQ(s.substr(0, 7), "a().f()");
    EXPECT_EQ(s.substr(s.size() - 4), "().f");
}

TEST_F(PrintFixture, TypeForms) {
    AstTypeRef *cv = of(TREF_POINTER, named("T"));
    cv->is_const = 1;
    cv->is_volatile = 1;
    AstTypeRef *nonnull = of(TREF_POINTER, named("T"));
    // The flag leaves no trace in the output: the expected text is `*T`, the same as for a plain
    // pointer.
    nonnull->is_nonnull = 1;
    AstTypeRef *cslice = of(TREF_SLICE, prim(TOK_U8));
    cslice->is_const = 1;
    AstTypeRef *arr = of(TREF_ARRAY, prim(TOK_I32));
    AstExpr *four = num(4);
    // The size is an expression, so a literal and a dotted name both work. An array without one
    // prints `[_]`.
    arr->size = four;
    AstTypeRef *arr_named = of(TREF_ARRAY, named("P"));
    arr_named->size = id("m.N");
    AstTypeRef *eu = tnode(TREF_ERROR_UNION);
    eu->value = prim(TOK_I64);
    eu->err_type = named("Err");
    AstTypeRef *f = tnode(TREF_FN);
    f->params = tlist({prim(TOK_I32), of(TREF_POINTER, prim(TOK_BOOL))});
    f->param_count = 2;
    f->result = prim(TOK_I64);
    // Neither parameters nor result are set. A null `result` drops the arrow altogether, although
    // a null type printed by itself reads `void`.
    AstTypeRef *xf = tnode(TREF_FN);
    xf->is_extern = 1;
    AstTypeRef *comp = tnode(TREF_COMPONENT);
    // Just the count is shown; no dispatch records are attached to this node, so the printer must
    // not try to reach them.
    comp->dispatch_count = 3;
    AstTypeRef *ev = tnode(TREF_EVENT);
    ev->params = tlist({prim(TOK_I32), named("S")});
    ev->param_count = 2;

    struct Case {
        const AstTypeRef *t;
        const char *want;
    } cases[] = {
        {nullptr, "void"},
        {prim(TOK_I8), "i8"},     {prim(TOK_I16), "i16"},   {prim(TOK_I32), "i32"},
        {prim(TOK_I64), "i64"},   {prim(TOK_U8), "u8"},     {prim(TOK_U16), "u16"},
        {prim(TOK_U32), "u32"},   {prim(TOK_U64), "u64"},   {prim(TOK_F32), "f32"},
        {prim(TOK_F64), "f64"},   {prim(TOK_BOOL), "bool"}, {prim(TOK_VOID), "void"},
        {prim(TOK_STRING), "string"}, {prim(TOK_ANY), "any"},
        {prim(TOK_COLOR), "?prim"}, {prim(TOK_IDENT), "?prim"}, {prim(9999), "?prim"},
        {of(TREF_POINTER, named("T")), "*T"},
        {cv, "*const volatile T"},
        {nonnull, "*T"},
        {of(TREF_POINTER, nullptr), "*void"},
        {cslice, "[]const u8"},
        {of(TREF_SLICE, nullptr), "[]void"},
        {arr, "[4]i32"},
        {arr_named, "[m.N]P"},
        {of(TREF_ARRAY, nullptr), "[_]void"},
        {of(TREF_OPTIONAL, of(TREF_POINTER, named("T"))), "?*T"},
        {of(TREF_OPTIONAL, nullptr), "?void"},
        {eu, "i64 or Err"},
        {f, "fn(i32, *bool) -> i64"},
        {xf, "extern fn()"},
        {named("gfx.Vec4"), "gfx.Vec4"},
        {comp, "*component[3 dispatches]"},
        {tnode(TREF_COMPONENT), "*component[0 dispatches]"},
        {ev, "event(i32, S)"},
        {tnode(77), ""},
    };
    for (const Case &c : cases) EXPECT_EQ(type(c.t), c.want);
}

TEST_F(PrintFixture, StatementForms) {
    // The three declarations cover the optional parts: this one has a type and a value, `var y`
    // has neither, and `K` has a value without a type.
    AstStmt *let = snode(STMT_LET);
    let->var_name = str("x");
    let->var_name_len = 1;
    let->type = prim(TOK_I32);
    let->init = num(1);
    AstStmt *var = snode(STMT_VAR);
    var->var_name = str("y");
    var->var_name_len = 1;
    AstStmt *cst = snode(STMT_CONST);
    cst->var_name = str("K");
    cst->var_name_len = 1;
    cst->init = bin(TOK_SHL, num(1), num(4));
    AstStmt *ret = snode(STMT_RETURN);
    ret->expr = id("x");
    AstStmt *bare = snode(STMT_RETURN);

    AstStmt *iff = snode(STMT_IF);
    // The parentheses in the expected `if (x < 2)` come from the binary expression. The statement
    // adds none, as `if b` shows.
    iff->cond = bin(TOK_LT, id("x"), num(2));
    iff->then = block({snode(STMT_BREAK)});
    AstStmt *elif = snode(STMT_IF);
    elif->cond = id("c");
    elif->then = block({snode(STMT_CONTINUE)});
    elif->else_ = block({});
    AstStmt *ifelse = snode(STMT_IF);
    ifelse->cond = id("b");
    ifelse->then = block({expr_stmt(call(id("f"), {}))});
    // The else branch is itself an `if`, and is expected inside the braces of `else`, one level
    // deeper, not on the same line.
    ifelse->else_ = elif;

    AstStmt *wh = snode(STMT_WHILE);
    wh->cond = id("go");
    wh->body = block({});
    AstStmt *fr = snode(STMT_FOR);
    fr->var_name = str("it");
    fr->var_name_len = 2;
    // The index name and the `is_comptime` flag are set to show that they are left out: the loop
    // prints as `for it in xs`.
    fr->index_name = str("i");
    fr->index_name_len = 1;
    fr->is_comptime = 1;
    fr->iter = id("xs");
    fr->body = block({expr_stmt(id("it"))});

    AstStmt *match = snode(STMT_MATCH);
    match->subject = field(id("s"), "k");
    AstStmt *defer = snode(STMT_DEFER);
    // The inner statement is printed with its own indentation after the keyword. At depth 2 that
    // puts four more spaces after `defer `, which is why the expected line has a wide gap.
    defer->stmt = expr_stmt(call(id("close"), {}));
    AstStmt *errdefer = snode(STMT_ERRDEFER);
    errdefer->stmt = block({expr_stmt(id("z"))});
    AstStmt *assign = snode(STMT_ASSIGN);
    assign->target = id("x");
    assign->op = TOK_PLUS_EQ;
    assign->value = num(1);
    AstStmt *mod_assign = snode(STMT_ASSIGN);
    mod_assign->target = id("x");
    // TOK_PERCENT_EQ lies outside the operator table, so this assignment prints `?op` where the
    // one above prints `+=`.
    mod_assign->op = TOK_PERCENT_EQ;
    mod_assign->value = num(2);
    AstStmt *yl = snode(STMT_YIELD);
    yl->label = str("top");
    yl->label_len = 3;
    AstStmt *yfrom = snode(STMT_YIELD);
    // The source of the yield is not printed; without a label the line is just `yield;`.
    yfrom->from = id("c");

    // One block holds every form, so the order here must match the expected text below. The
    // statement of kind 99 leaves no line at all, while the expression statement without an
    // expression prints `<null>;`.
    AstStmt *body = block({let, var, cst, ret, bare, ifelse, wh, fr, match, snode(STMT_COMPTIME_MATCH),
                           snode(STMT_EMIT), snode(STMT_COMPTIME_BLOCK), defer, errdefer, assign,
                           mod_assign, yl, yfrom, iff, snode(99), expr_stmt(nullptr)});
    EXPECT_EQ(stmts(body, 1),
              "  {\n"
              "    let x: i32 = 1;\n"
              "    var y;\n"
              "    const K = (1 << 4);\n"
              "    return x;\n"
              "    return;\n"
              "    if b {\n"
              "      {\n"
              "        f();\n"
              "      }\n"
              "    } else {\n"
              "      if c {\n"
              "        {\n"
              "          continue;\n"
              "        }\n"
              "      } else {\n"
              "        {\n"
              "        }\n"
              "      }\n"
              "    }\n"
              "    while go {\n"
              "      {\n"
              "      }\n"
              "    }\n"
              "    for it in xs {\n"
              "      {\n"
              "        it;\n"
              "      }\n"
              "    }\n"
              "    match s.k { ... }\n"
              "    comptime match (...);\n"
              "    @emit ...;\n"
              "    @zirk { ... }\n"
              "    defer     close();\n"
              "    errdefer     {\n"
              "      z;\n"
              "    }\n"
              "    x += 1;\n"
              "    x ?op 2;\n"
              "    yield @label(top);\n"
              "    yield;\n"
              "    if (x < 2) {\n"
              "      {\n"
              "        break;\n"
              "      }\n"
              "    }\n"
              "    <null>;\n"
              "  }\n");
    EXPECT_EQ(stmts(nullptr, 3), "");
    // A negative depth gives no indentation. Both lines appear because the dump follows `next`.
    EXPECT_EQ(stmts(chain({snode(STMT_BREAK), snode(STMT_CONTINUE)}), -2), "break;\ncontinue;\n");
}

// Each `else if` nests one level deeper, as if its `if` stood alone in a block.
TEST_F(PrintFixture, ElseIfChains) {
    // Gives each `if` an empty block as its body, so the text differs just by condition and
    // nesting. A null `else_` ends the chain.
    auto if_ = [&](const char *cond, AstStmt *else_) {
        AstStmt *s = snode(STMT_IF);
        s->cond = id(cond);
        s->then = block({});
        s->else_ = else_;
        return s;
    };
    EXPECT_EQ(stmts(if_("a", if_("b", if_("c", nullptr))), 0),
              "if a {\n"
              "  {\n"
              "  }\n"
              "} else {\n"
              "  if b {\n"
              "    {\n"
              "    }\n"
              "  } else {\n"
              "    if c {\n"
              "      {\n"
              "      }\n"
              "    }\n"
              "  }\n"
              "}\n");
    // An else statement followed by others prints them all, inside its braces.
    AstStmt *tail = if_("b", nullptr);
    // `else_` now points at the head of a two-statement chain, the `if` and a `break`. Both must
    // land before the brace that closes the else branch.
    tail->next = snode(STMT_BREAK);
    EXPECT_EQ(stmts(if_("a", tail), 1),
              "  if a {\n"
              "    {\n"
              "    }\n"
              "  } else {\n"
              "    if b {\n"
              "      {\n"
              "      }\n"
              "    }\n"
              "    break;\n"
              "  }\n");
    // A long chain: level k is indented k times, and every level is closed.
    const int n = 2000;
    AstStmt *chain_head = nullptr;
    // Built from the inside out: the first `if` made has no else and ends up deepest. Indentation
    // grows with depth, so the text grows with the square of `n`, to about 20 million characters
    // at 2000 levels; raise `n` with care.
    for (int i = 0; i < n; i++) chain_head = if_("c", chain_head);
    std::string s = stmts(chain_head, 0);
    size_t lines = 0;
    for (char ch : s) lines += ch == '\n';
    // The deepest `if` has no else and prints four lines, and the other 1999 print five, which
    // gives 2000 * 5 - 1 = 9999.
    EXPECT_EQ(lines, size_t(n) * 5 - 1);  // if, {, }, "} else {" and a closing "}" per outer level
    EXPECT_EQ(s.substr(s.size() - 2), "}\n");
    // The deepest level is 1999, so its line starts with 3998 spaces. The first place with that
    // much space before `if c` must also be the last `if` in the text, which shows that the
    // indentation peaks there.
    EXPECT_EQ(s.find(std::string(2 * (n - 1), ' ') + "if c {\n"), s.rfind("if c {\n") - 2 * (n - 1));
}

TEST_F(PrintFixture, Functions) {
    // The flags and the default value start out as zero; tests set them on the copy stored in the
    // function's array.
    auto param = [&](const char *n, AstTypeRef *t) {
        AstParam p = {};
        p.name = str(n);
        p.name_len = len(n);
        p.type = t;
        return p;
    };
    AstFn *m = zirk_arena_new<AstFn>(a);
    m->name = str("len");
    m->name_len = 3;
    m->receiver = str("P");
    m->receiver_len = 1;
    m->self_ptr = 1;
    m->self_const = 1;
    m->params = zirk_arena_array<AstParam>(a, 1);
    // With a receiver set, the type given here is not what gets printed. The `*const` comes from
    // `self_ptr` and `self_const`, and the parameter shows as `*const self` without a type.
    m->params[0] = param("self", of(TREF_POINTER, named("P")));
    m->param_count = 1;
    m->result = prim(TOK_I64);
    AstStmt *ret = snode(STMT_RETURN);
    ret->expr = field(id("self"), "n");
    m->body = block({ret});
    EXPECT_EQ(fn(m, 0),
              "fn P.len(*const self) -> i64 {\n"
              "  {\n"
              "    return self.n;\n"
              "  }\n"
              "}\n");
    // The same function is changed step by step from here on, so each check depends on the flags
    // the earlier ones left behind. The numbers passed to `substr` are the lengths of the expected
    // first lines.
    m->self_const = 0;
    EXPECT_EQ(fn(m, 0).substr(0, 25), "fn P.len(*self) -> i64 {\n");
    m->self_ptr = 0;
    EXPECT_EQ(fn(m, 0).substr(0, 24), "fn P.len(self) -> i64 {\n");
    // "self" is the receiver only in first place and only in a method.
    m->receiver = nullptr;
    EXPECT_EQ(fn(m, 0).substr(0, 24), "fn len(self: *P) -> i64 ");

    AstFn *x = zirk_arena_new<AstFn>(a);
    x->name = str("printf");
    x->name_len = 6;
    x->is_pub = 1;
    x->is_extern = 1;
    x->is_variadic = 1;
    x->params = zirk_arena_array<AstParam>(a, 3);
    x->params[0] = param("fmt", of(TREF_POINTER, prim(TOK_U8)));
    // A parameter named `self`, but in second place and in a function without a receiver, so it
    // prints like any other, with its type.
    x->params[1] = param("self", named("S"));
    x->params[2] = param("k", prim(TOK_I32));
    // The marks have a fixed order in the output: `@public`, `@keeps`, `readonly`, then the name.
    x->params[1].is_public = 1;
    x->params[1].keeps = 1;
    x->params[1].is_readonly = 1;
    x->params[2].is_readonly = 1;
    x->params[2].default_ = num(3);  // defaults are not printed
    x->param_count = 3;
    EXPECT_EQ(fn(x, 2), "    pub extern fn printf(fmt: *u8, @public @keeps readonly self: S, readonly k: i32, ...);\n");
    // The array is still attached, so this shows that the count decides what is printed. It also
    // shows that `...` gets no comma before it when it stands alone.
    x->param_count = 0;
    EXPECT_EQ(fn(x, 0), "pub extern fn printf(...);\n");

    AstFn *ct = zirk_arena_new<AstFn>(a);
    ct->name = str("eq");
    ct->name_len = 2;
    ct->is_constant_time = 1;
    ct->is_pub = 1;
    ct->body = block({});
    EXPECT_EQ(fn(ct, 1),
              "  @constant_time pub fn eq() {\n"
              "    {\n"
              "    }\n"
              "  }\n");
    EXPECT_EQ(fn(nullptr, 0), "");
}

TEST_F(PrintFixture, ModuleInItsOrder) {
    AstModule *m = zirk_arena_new<AstModule>(a);
    m->profile = AST_PROFILE_T2;

    AstImport *sel = zirk_arena_new<AstImport>(a);
    sel->path = str("lib/math");
    sel->path_len = 8;
    sel->names = zirk_arena_array<AstImportName>(a, 2);
    sel->name_count = 2;
    sel->names[0].name = str("sin");
    sel->names[0].name_len = 3;
    sel->names[1].name = str("cos");
    sel->names[1].name_len = 3;
    AstImport *fmt = zirk_arena_new<AstImport>(a);
    fmt->is_float_format = 1;
    fmt->alias = str("conv");
    fmt->alias_len = 4;
    AstImport *whole = zirk_arena_new<AstImport>(a);
    whole->alias = str("io");
    whole->alias_len = 2;
    whole->path = str("std/io");
    whole->path_len = 6;
    // The float-format import sits between two ordinary ones, so skipping it must not end the walk
    // and lose the import behind it.
    sel->next = fmt;
    fmt->next = whole;
    m->imports = sel;

    AstTypeAlias *al = zirk_arena_new<AstTypeAlias>(a);
    al->name = str("Bytes");
    al->name_len = 5;
    AstTypeRef *bytes = of(TREF_SLICE, prim(TOK_U8));
    bytes->is_const = 1;
    al->type = bytes;
    m->aliases = al;

    AstConst *c1 = zirk_arena_new<AstConst>(a);
    c1->name = str("N");
    c1->name_len = 1;
    c1->is_pub = 1;
    c1->type = prim(TOK_I32);
    c1->value = num(4);
    AstConst *c2 = zirk_arena_new<AstConst>(a);
    // Has neither type nor value and must print as plain `const M;`, with no stray colon or equals
    // sign.
    c2->name = str("M");
    c2->name_len = 1;
    c1->next = c2;
    m->consts = c1;

    AstVar *v1 = zirk_arena_new<AstVar>(a);
    v1->name = str("count");
    v1->name_len = 5;
    // This flag chooses between `var` and `let`; the second variable leaves it at 0 and prints as
    // `let`.
    v1->is_mutable = 1;
    v1->init = num(0);
    AstVar *v2 = zirk_arena_new<AstVar>(a);
    v2->name = str("name");
    v2->name_len = 4;
    v2->is_pub = 1;
    v2->type = prim(TOK_STRING);
    v1->next = v2;
    m->vars = v1;

    AstStruct *s = zirk_arena_new<AstStruct>(a);
    s->name = str("P");
    s->name_len = 1;
    // Each attribute goes on a line of its own before `pub struct`, in the order packed, align,
    // opaque. The second struct has an alignment of 0 and gets no attribute lines.
    s->is_pub = s->is_packed = s->is_opaque = 1;
    s->align = 16;
    s->fields = zirk_arena_array<AstField>(a, 2);
    s->field_count = 2;
    s->fields[0] = field_rec("x", prim(TOK_F32));
    s->fields[1] = field_rec("next", of(TREF_POINTER, named("P")));
    s->fields[1].default_ = num(0);  // defaults are not printed
    AstStruct *plain = zirk_arena_new<AstStruct>(a);
    plain->name = str("E");
    plain->name_len = 1;
    s->next = plain;
    m->structs = s;

    AstEnum *e1 = zirk_arena_new<AstEnum>(a);
    e1->name = str("E");
    e1->name_len = 1;
    e1->variants = zirk_arena_array<AstEnumVariant>(a, 2);
    e1->variant_count = 2;
    e1->variants[0].name = str("A");
    e1->variants[0].name_len = 1;
    e1->variants[1].name = str("B");
    e1->variants[1].name_len = 1;
    // The first variant keeps the value 0 and prints without it, while this one shows `= 1`.
    e1->variants[1].value = 1;
    AstEnum *e2 = zirk_arena_new<AstEnum>(a);
    e2->name = str("F");
    e2->name_len = 1;
    e2->is_pub = 1;
    e2->backing = prim(TOK_U8);
    e2->variants = zirk_arena_array<AstEnumVariant>(a, 2);
    e2->variant_count = 2;
    e2->variants[0].name = str("A");
    e2->variants[0].name_len = 1;
    // A first variant is shown with its value when that is not 0, so just a leading 0 is left out.
    e2->variants[0].value = 5;
    e2->variants[1].name = str("B");
    e2->variants[1].name_len = 1;
    e2->variants[1].value = 0;  // a later variant shows its value even when 0
    e1->next = e2;
    m->enums = e1;

    AstUnion *u = zirk_arena_new<AstUnion>(a);
    u->name = str("U");
    u->name_len = 1;
    u->is_pub = 1;
    u->fields = zirk_arena_array<AstField>(a, 1);
    u->field_count = 1;
    u->fields[0] = field_rec("i", prim(TOK_I64));
    m->unions = u;

    AstFn *f1 = zirk_arena_new<AstFn>(a);
    f1->name = str("main");
    f1->name_len = 4;
    f1->body = block({snode(STMT_BREAK)});
    AstFn *f2 = zirk_arena_new<AstFn>(a);
    f2->name = str("ext");
    f2->name_len = 3;
    f2->is_extern = 1;
    f1->next = f2;
    m->fns = f1;

    // Declarations the printer leaves out.
    m->tagged = zirk_arena_new<AstTagged>(a);
    // These lists hold one empty record each. If the printer began to visit them, extra text would
    // turn up and the comparison below would fail.
    m->components = zirk_arena_new<AstComponent>(a);
    m->threads = zirk_arena_new<AstThread>(a);
    m->comptime_blocks = zirk_arena_new<AstComptimeBlock>(a);

    // Blank lines are part of the format. Imports, aliases, constants and variables each end with
    // one per group, while every struct, enum, union and function is followed by its own, the last
    // one included.
    EXPECT_EQ(module(m),
              "@profile(t2);\n"
              "\n"
              "import { sin, cos } from \"lib/math\";\n"
              "import io from \"std/io\";\n"
              "\n"
              "type Bytes = []const u8;\n"
              "\n"
              "pub const N: i32 = 4;\n"
              "const M;\n"
              "\n"
              "var count = 0;\n"
              "pub let name: string;\n"
              "\n"
              "@packed\n"
              "@align(16)\n"
              "@opaque\n"
              "pub struct P {\n"
              "  x: f32;\n"
              "  next: *P;\n"
              "}\n"
              "\n"
              "struct E {\n"
              "}\n"
              "\n"
              "enum E {\n"
              "  A,\n"
              "  B = 1,\n"
              "}\n"
              "\n"
              "pub enum F: u8 {\n"
              "  A = 5,\n"
              "  B = 0,\n"
              "}\n"
              "\n"
              "pub union U {\n"
              "  i: i64;\n"
              "}\n"
              "\n"
              "fn main() {\n"
              "  {\n"
              "    break;\n"
              "  }\n"
              "}\n"
              "\n"
              "extern fn ext();\n"
              "\n");
}

TEST_F(PrintFixture, ModuleEdges) {
    EXPECT_EQ(module(nullptr), "<null module>\n");

    AstModule *m = zirk_arena_new<AstModule>(a);
    // A new module has profile 0, which reads as t0, and its empty lists add no blank lines beyond
    // the one after the profile.
    EXPECT_EQ(module(m), "@profile(t0);\n\n");
    m->profile = 7;  // out of range reads as t1
    EXPECT_EQ(module(m), "@profile(t1);\n\n");

    // Only float-format imports: no import lines and no blank line for them.
    AstImport *fmt = zirk_arena_new<AstImport>(a);
    // The alias and the path are both filled in, so the import is left out because of this flag
    // and not for lack of something to print.
    fmt->is_float_format = 1;
    fmt->alias = str("conv");
    fmt->alias_len = 4;
    fmt->path = str("zirk-conv");
    fmt->path_len = 9;
    m->imports = fmt;
    m->profile = AST_PROFILE_T1;
    // The same text as for a module without imports: the blank line after an import group depends
    // on something having been printed, not on the list being non-null.
    EXPECT_EQ(module(m), "@profile(t1);\n\n");
}

}  // namespace
