// The syntax-tree printer. Reads the tree only; every null it meets prints a
// placeholder instead of being followed.
//
// Left-deep chains (a + b + c ..., a.b.c ..., f(x)(y) ...) and else-if chains
// have no nesting limit in the parser, so they are printed by loops: an
// expression along its left spine with an explicit stack, an else-if chain
// level by level. Only the right-hand and inner parts recurse, and their depth
// is bounded by the parser's nesting guard.
#include "ast_print.h"

#include "ast_check.h"

#include <cstdlib>

// Operator texts of TOK_BANG .. TOK_SLASH_EQ; any other kind prints "?op".
static const char *const op_texts[] = {
    "!",  "+",  "-",  "*",  "/",  "%",  "&",  "|",   "^",  "~",  "<",  ">",  "=",
    "==", "!=", "<=", ">=", "<<", ">>", "&&", "||", "?op", "+=", "-=", "*=", "/=",
};
// The table is indexed by `op - TOK_BANG`, so it needs one entry for each token in the range, in
// token order. The assertion catches a token added to or removed from the range, but not two
// tokens that swap places; reordering them means reordering the texts too. The "?op" inside the
// table holds the slot of a token that has no printed text.
static_assert(ZIRK_COUNTOF(op_texts) == TOK_SLASH_EQ - TOK_BANG + 1, "one text per operator");

// Primitive type words of TOK_I8 .. TOK_ANY; `color` has no printed form.
static const char *const prim_texts[] = {
    "i8",  "i16", "i32",  "i64",    "u8",    "u16", "u32",
    "u64", "f32", "f64", "bool", "void", "string", "?prim", "any",
};
// The same indexing rule holds here: `prim - TOK_I8` picks the word, so the 15 entries must follow
// the order of the tokens. The assertion compares counts only.
static_assert(ZIRK_COUNTOF(prim_texts) == TOK_ANY - TOK_I8 + 1, "one text per primitive");

// Turns an operator token into its text by its distance from `TOK_BANG`: `TOK_BANG + 1` gives "+".
// The range test has to come before the subtraction, because `op` is unsigned and a smaller value
// would wrap to a huge index.
static const char *op_text(u32 op) {
    if (op < TOK_BANG || op > TOK_SLASH_EQ) return "?op";
    return op_texts[op - TOK_BANG];
}

// Writes a text of the tree; a null pointer or an empty text writes nothing.
static void put_text(FILE *out, const char *s, u32 len) {
    // Writes by length, so the text needs no terminating zero and a zero byte inside it does not
    // end the output early.
    if (s && len) fwrite(s, 1, len, out);
}

// Takes a zero-terminated, non-null string and does not interpret it as a format, so a "%" comes
// out as it is. Texts from the tree go through `put_text` instead, since they carry a length.
static void put(FILE *out, const char *s) { fputs(s, out); }

static void indent(FILE *out, int depth) {
    for (int i = 0; i < depth; i++) fputs("  ", out);
}

// Compares a counted text with a zero-terminated word. The lengths are compared first, so the loop
// does not read past `len` bytes of `s`; a null `s` matches nothing, not even an empty word.
static bool text_is(const char *s, u32 len, const char *word) {
    u32 n = 0;
    while (word[n]) n++;
    // Both tests must precede the loop: it indexes `s` up to the length of `word`, which is in
    // bounds only when the two lengths agree.
    if (len != n || !s) return false;
    for (u32 i = 0; i < n; i++)
        if (s[i] != word[i]) return false;
    return true;
}

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------

static void type_list(FILE *out, AstTypeRef *const *types, u32 count) {
    // The count drives the loop even when the array is null; a count of 3 with no array prints
    // "void, void, void", which keeps the number of parameters visible.
    for (u32 i = 0; i < count; i++) {
        if (i) put(out, ", ");
        zirk_ast_dump_type(types ? types[i] : nullptr, out);
    }
}

// Prints a type in prefix form by recursion: a marker for the outer kind, then the element type.
// An optional pointer to `u8` comes out as "?*u8". Array sizes go back to the expression printer,
// and that one comes here for casts and type expressions, so the two are mutually recursive.
void zirk_ast_dump_type(const AstTypeRef *t, FILE *out) {
    // A null type prints as "void". Callers for which a missing type means "not written" have to
    // test for null themselves, or the output would gain a type that the tree does not hold.
    if (!t) {
        put(out, "void");
        return;
    }
    switch (t->kind) {
    case TREF_PRIMITIVE:
        // The range is tested before the table is indexed, so a `prim` outside it prints "?prim"
        // instead of reading beyond the table.
        put(out, t->prim >= TOK_I8 && t->prim <= TOK_ANY ? prim_texts[t->prim - TOK_I8] : "?prim");
        break;
    case TREF_POINTER:
        put(out, "*");
        // The qualifiers stand between the star and the element type and can both appear, in this
        // order: "*const volatile u8".
        if (t->is_const) put(out, "const ");
        if (t->is_volatile) put(out, "volatile ");
        zirk_ast_dump_type(t->elem, out);
        break;
    case TREF_SLICE:
        put(out, "[]");
        if (t->is_const) put(out, "const ");
        zirk_ast_dump_type(t->elem, out);
        break;
    case TREF_ARRAY:
        put(out, "[");
        // An array without a size expression prints "_" in its place, as in "[_]u8"; with a size
        // of 4 it is "[4]u8".
        if (t->size)
            zirk_ast_dump_expr(t->size, out, 0);
        else
            put(out, "_");
        put(out, "]");
        zirk_ast_dump_type(t->elem, out);
        break;
    case TREF_OPTIONAL:
        put(out, "?");
        zirk_ast_dump_type(t->elem, out);
        break;
    case TREF_ERROR_UNION:
        zirk_ast_dump_type(t->value, out);
        put(out, " or ");
        zirk_ast_dump_type(t->err_type, out);
        break;
    case TREF_FN:
        put(out, t->is_extern ? "extern fn(" : "fn(");
        type_list(out, t->params, t->param_count);
        put(out, ")");
        // Without this test a function type with no result would end in " -> void", because a null
        // type prints as "void".
        if (t->result) {
            put(out, " -> ");
            zirk_ast_dump_type(t->result, out);
        }
        break;
    case TREF_NAMED:
        put_text(out, t->name, t->name_len);
        break;
    case TREF_COMPONENT:
        // Only the number of dispatches is shown, so two component types with equal counts print
        // the same.
        fprintf(out, "*component[%u dispatches]", t->dispatch_count);
        break;
    case TREF_EVENT:
        put(out, "event(");
        type_list(out, t->params, t->param_count);
        put(out, ")");
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------------------
// Expressions
// ---------------------------------------------------------------------------

static void expr_list(FILE *out, AstExpr *const *items, u32 count, int depth) {
    // As with type lists, the count decides how many items appear; each missing one prints as
    // "<null>" through `expr_leaf`.
    for (u32 i = 0; i < count; i++) {
        if (i) put(out, ", ");
        zirk_ast_dump_expr(items ? items[i] : nullptr, out, depth);
    }
}

// The sub-expression printed first, for the kinds that begin with one; such a
// node prints as prefix, that child, suffix.
static bool on_spine(u32 kind) {
    // These kinds must agree with `spine_child` and `spine_suffix`. A kind added only here would
    // have its child read from `expr`, a slot that may hold another field of that kind, and would
    // print no suffix. A kind handled there but not listed here would reach `expr_leaf` and print
    // nothing.
    switch (kind) {
    case EXPR_BINARY: case EXPR_CALL: case EXPR_INDEX: case EXPR_FIELD: case EXPR_AS:
    case EXPR_IS: case EXPR_UNWRAP: case EXPR_PIPE: case EXPR_OR_RETURN: case EXPR_OR_BLOCK:
    case EXPR_METHOD_CALL: case EXPR_ASYNC_CALL:
        return true;
    default:
        return false;
    }
}

// Gives the next node down the left spine. It is called only for kinds that `on_spine` accepts,
// which is what makes the `default` branch valid: the kinds left over all keep their child in
// `expr`.
static const AstExpr *spine_child(const AstExpr *e) {
    switch (e->kind) {
    case EXPR_BINARY: case EXPR_PIPE: return e->lhs;
    case EXPR_CALL: return e->callee;
    case EXPR_INDEX: case EXPR_FIELD: return e->base;
    case EXPR_METHOD_CALL: return e->receiver;
    case EXPR_ASYNC_CALL: return e->call;
    default: return e->expr;  // AS, IS, UNWRAP, OR_RETURN, OR_BLOCK
    }
}

// What a spine node prints after its first child.
static void spine_suffix(const AstExpr *e, FILE *out, int depth) {
    // By the time this runs, the node's first child has been printed in full by
    // `zirk_ast_dump_expr`. Only the parts to the right are printed here, and each of them starts
    // a new recursive call with a spine of its own.
    switch (e->kind) {
    case EXPR_BINARY:
        fprintf(out, " %s ", op_text(e->op));
        zirk_ast_dump_expr(e->rhs, out, depth);
        // Closes the "(" that `zirk_ast_dump_expr` wrote for this node before the leaf. One is
        // written per binary node there, so exactly one must be closed here.
        put(out, ")");
        break;
    case EXPR_CALL:
        put(out, "(");
        for (u32 i = 0; i < e->arg_count; i++) {
            if (i) put(out, ", ");
            // Names are optional twice over: the whole array may be null, and so may the name of a
            // single argument. A call with one plain and one named argument prints as "f(1, x:
            // 2)".
            if (e->arg_names && e->arg_names[i].name) {
                put_text(out, e->arg_names[i].name, e->arg_names[i].len);
                put(out, ": ");
            }
            zirk_ast_dump_expr(e->args ? e->args[i] : nullptr, out, depth);
        }
        put(out, ")");
        break;
    case EXPR_INDEX:
        put(out, "[");
        zirk_ast_dump_expr(e->index, out, depth);
        put(out, "]");
        break;
    case EXPR_FIELD:
        put(out, ".");
        put_text(out, e->name, e->name_len);
        break;
    case EXPR_AS:
    case EXPR_IS:
        put(out, e->kind == EXPR_AS ? " as " : " is ");
        zirk_ast_dump_type(e->type, out);
        break;
    case EXPR_UNWRAP:
        put(out, "!");
        break;
    case EXPR_PIPE:
        put(out, " |> ");
        zirk_ast_dump_expr(e->rhs, out, depth);
        break;
    case EXPR_OR_RETURN:
        put(out, " or return");
        // The value is optional; without the test a bare "or return" would print "<null>" after
        // it.
        if (e->value) {
            put(out, " ");
            zirk_ast_dump_expr(e->value, out, depth);
        }
        break;
    case EXPR_OR_BLOCK:
        put(out, " or { ... }");
        break;
    case EXPR_METHOD_CALL:
        put(out, ".");
        put_text(out, e->name, e->name_len);
        put(out, "(");
        expr_list(out, e->args, e->arg_count, depth);
        put(out, ")");
        break;
    case EXPR_ASYNC_CALL:
        put(out, " { ");
        // A null array ends the loop at once, whatever the count says, and leaves just the braces.
        for (u32 i = 0; i < e->binding_count && e->bindings; i++) {
            if (i) put(out, ", ");
            put_text(out, e->bindings[i].name, e->bindings[i].name_len);
            put(out, ": ");
            zirk_ast_dump_expr(e->bindings[i].value, out, depth);
        }
        put(out, " }");
        break;
    default:
        break;
    }
}

// A node that does not begin with a sub-expression.
static void expr_leaf(const AstExpr *e, FILE *out, int depth) {
    // Null arrives here from a direct call or as the missing child at the bottom of a spine, so a
    // binary node without a left side prints "(<null> + b)".
    if (!e) {
        put(out, "<null>");
        return;
    }
    switch (e->kind) {
    case EXPR_INT:
        fprintf(out, "%lld", (long long)e->int_value);
        break;
    case EXPR_FLOAT:
        fprintf(out, "%g", e->float_value);
        break;
    case EXPR_STRING:
        put(out, "\"");
        put_text(out, e->bytes, e->len);
        put(out, "\"");
        break;
    case EXPR_COLOR:
        // Pads to at least six hex digits, so 0xff prints as "#0000ff". The cast makes the
        // argument match the "ll" length in the format.
        fprintf(out, "#%06llx", (unsigned long long)e->color);
        break;
    case EXPR_BOOL:
        put(out, e->bool_value ? "true" : "false");
        break;
    case EXPR_NULL:
        put(out, "null");
        break;
    case EXPR_IDENT:
        put_text(out, e->name, e->name_len);
        break;
    case EXPR_UNARY:
        // The parentheses keep the grouping visible: a negated sum prints as "(-(a + b))", where
        // the inner pair comes from the binary node.
        fprintf(out, "(%s", op_text(e->op));
        zirk_ast_dump_expr(e->operand, out, depth);
        put(out, ")");
        break;
    case EXPR_STRUCT_LIT:
        put_text(out, e->name, e->name_len);
        put(out, " { ");
        for (u32 i = 0; i < e->field_count && e->fields; i++) {
            if (i) put(out, ", ");
            put_text(out, e->fields[i].name, e->fields[i].name_len);
            put(out, ": ");
            zirk_ast_dump_expr(e->fields[i].value, out, depth);
        }
        put(out, " }");
        break;
    case EXPR_BUILTIN:
        put(out, "@");
        put_text(out, e->name, e->name_len);
        put(out, "(...)");
        break;
    case EXPR_INTERP:
        put(out, "\"");
        // Pieces alternate: even positions hold literal text, odd positions hold embedded
        // expressions. Parts "a", x, "b" print as "a{x}b" inside one pair of quotes, so text
        // pieces are written directly here; passing them to `zirk_ast_dump_expr` would add quotes
        // around each.
        for (u32 i = 0; i < e->part_count && e->parts; i++) {
            const AstExpr *p = e->parts[i];
            if (i % 2 == 0 && p && p->kind == EXPR_STRING) {
                put_text(out, p->bytes, p->len);
            } else if (i % 2 == 0) {
                zirk_ast_dump_expr(p, out, depth);  // not a string piece: show what is there
            } else {
                put(out, "{");
                zirk_ast_dump_expr(p, out, depth);
                put(out, "}");
            }
        }
        put(out, "\"");
        break;
    case EXPR_ARRAY_LIT:
        put(out, "[");
        expr_list(out, e->elems, e->elem_count, depth);
        put(out, "]");
        break;
    case EXPR_IF: {
        // An else-if chain has no nesting limit: printed level by level,
        // its closing braces counted.
        u64 open = 0;
        // `open` is raised after each level, both on `continue` and after the last one, so it ends
        // up as the number of unclosed else braces. For "a then x, else if b then y, else z" the
        // loop writes "if (a) { x } else { if (b) { y } else { z" with `open` at 2, and the
        // closing loop adds " } }".
        for (const AstExpr *n = e; n; open++) {
            put(out, "if (");
            zirk_ast_dump_expr(n->cond, out, depth);
            put(out, ") { ");
            zirk_ast_dump_expr(n->then, out, depth);
            put(out, " } else { ");
            if (n->else_ && n->else_->kind == EXPR_IF) {
                n = n->else_;
                continue;
            }
            // The last level always gets an else part; when the tree has none it prints as
            // "<null>".
            zirk_ast_dump_expr(n->else_, out, depth);
            // Ends the loop through its condition, so that the increment still counts this level;
            // a `break` would skip it and leave one brace open.
            n = nullptr;
        }
        while (open-- > 0) put(out, " }");
        break;
    }
    case EXPR_TYPE:
        zirk_ast_dump_type(e->type, out);
        break;
    default:
        break;
    }
}

// Prints a whole expression in three passes over its left spine: opening parentheses, the leaf at
// the bottom, then the suffixes from the innermost node outwards. `depth` is handed down but
// nothing in the expression printer indents with it.
void zirk_ast_dump_expr(const AstExpr *e, FILE *out, int depth) {
    // Collect the left spine top-down; a long one moves to the heap.
    const AstExpr *local[32];
    // `stack` points either at `local` or at a heap block, and comparing it with `local` is how
    // the code below tells which; the first 32 nodes need no allocation.
    const AstExpr **stack = local;
    u32 cap = ZIRK_COUNTOF(local), n = 0;
    bool cut = false;  // the heap refused: the rest of the spine prints as "..."
    const AstExpr *cur = e;
    while (cur && on_spine(cur->kind)) {
        if (n == cap) {
            // Capacity doubles from 32 to 64, 128 and so on. The first growth must use `malloc`,
            // because `local` is not a heap block and cannot be given to `realloc`.
            u32 grown = cap * 2;
            const AstExpr **bigger = static_cast<const AstExpr **>(
                stack == local ? malloc(grown * sizeof *stack)
                               : realloc(static_cast<void *>(stack), grown * sizeof *stack));
            // On failure `stack` still holds the old block with its `n` nodes, since a failed
            // `realloc` leaves it untouched. Those nodes are still printed, and the block is still
            // freed at the end.
            if (!bigger) {
                cut = true;
                break;
            }
            // Only the move from `local` needs copying by hand; `realloc` carries the earlier
            // entries over itself.
            if (stack == local)
                for (u32 i = 0; i < n; i++) bigger[i] = local[i];
            stack = bigger;
            cap = grown;
        }
        stack[n++] = cur;
        cur = spine_child(cur);
    }
    // All opening parentheses come before the leaf, because every node on the spine starts with
    // its child. For a + b + c the stack holds the outer sum and then the inner one, so this
    // writes "((", the leaf writes "a", and the suffixes write " + b)" and " + c)".
    for (u32 i = 0; i < n; i++)
        if (stack[i]->kind == EXPR_BINARY) put(out, "(");
    // After a cut, `cur` is still a spine node, for which `expr_leaf` has no case and would print
    // nothing; the dots mark the gap instead.
    if (cut)
        put(out, "...");
    else
        expr_leaf(cur, out, depth);
    // Runs from the deepest node back to the outermost. The decrement sits in the condition
    // because `i` is unsigned: with `n` at 2 the body sees 1 and 0, and the test then stops before
    // a wrapped index is used.
    for (u32 i = n; i-- > 0;) spine_suffix(stack[i], out, depth);
    if (stack != local) free(static_cast<void *>(stack));
}

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

static bool stmt_printed(u32 kind) { return kind <= STMT_YIELD; }

// "{", the statements one level deeper, the indentation and "}".
static void braced(const AstStmt *inner, FILE *out, int depth) {
    // No line break follows the closing brace, so that the caller can continue the line with "
    // else" or end it.
    put(out, " {\n");
    zirk_ast_dump_stmt(inner, out, depth + 1);
    indent(out, depth);
    put(out, "}");
}

// Prints one statement and leaves its `next` alone; walking the siblings is the job of
// `zirk_ast_dump_stmt`. Nested bodies go back through that function one level deeper.
static void one_stmt(const AstStmt *s, FILE *out, int depth) {
    indent(out, depth);
    switch (s->kind) {
    case STMT_EXPR:
        zirk_ast_dump_expr(s->expr, out, depth);
        put(out, ";\n");
        break;
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST:
        put(out, s->kind == STMT_LET ? "let " : s->kind == STMT_VAR ? "var " : "const ");
        put_text(out, s->var_name, s->var_name_len);
        // Type and initializer are each printed only when present; a null type would otherwise
        // read as ": void" and a null initializer as "= <null>".
        if (s->type) {
            put(out, ": ");
            zirk_ast_dump_type(s->type, out);
        }
        if (s->init) {
            put(out, " = ");
            zirk_ast_dump_expr(s->init, out, depth);
        }
        put(out, ";\n");
        break;
    case STMT_RETURN:
        put(out, "return");
        if (s->expr) {
            put(out, " ");
            zirk_ast_dump_expr(s->expr, out, depth);
        }
        put(out, ";\n");
        break;
    case STMT_IF: {
        // An else-if chain has no nesting limit in the parser: each `else if`
        // opens one more level here, and the levels are closed after the loop.
        int d = depth, opened = 0;
        for (const AstStmt *cur = s;;) {
            put(out, "if ");
            zirk_ast_dump_expr(cur->cond, out, d);
            braced(cur->then, out, d);
            if (!cur->else_) break;
            put(out, " else");
            const AstStmt *e = cur->else_;
            // Only an `if` that stands alone in the else part continues the chain. One with a
            // sibling after it is the start of a statement list, and following it as a chain would
            // drop the siblings, so `braced` prints the full list.
            if (e->kind != STMT_IF || e->next) {
                braced(e, out, d);
                break;
            }
            put(out, " {\n");
            d++;
            opened++;
            // `one_stmt` has indented only the first "if"; each further one starts on a new line
            // inside the opened brace and needs its own indentation.
            indent(out, d);
            cur = e;
        }
        put(out, "\n");
        // Closes the levels from the inside out. With a starting depth of 0 and two nested `else
        // if`, `d` is 2 here, and the braces land at indentation 1 and then 0, under the lines
        // that opened them.
        while (opened-- > 0) {
            indent(out, --d);
            put(out, "}\n");
        }
        break;
    }
    case STMT_WHILE:
        put(out, "while ");
        zirk_ast_dump_expr(s->cond, out, depth);
        braced(s->body, out, depth);
        put(out, "\n");
        break;
    case STMT_FOR:
        put(out, "for ");
        put_text(out, s->var_name, s->var_name_len);
        put(out, " in ");
        zirk_ast_dump_expr(s->iter, out, depth);
        braced(s->body, out, depth);
        put(out, "\n");
        break;
    case STMT_MATCH:
        put(out, "match ");
        zirk_ast_dump_expr(s->subject, out, depth);
        // The arms are left out, so two matches on the same subject print alike.
        put(out, " { ... }\n");
        break;
    case STMT_COMPTIME_MATCH:
        put(out, "comptime match (...);\n");
        break;
    case STMT_BLOCK:
        put(out, "{\n");
        zirk_ast_dump_stmt(s->stmts, out, depth + 1);
        indent(out, depth);
        put(out, "}\n");
        break;
    case STMT_BREAK:
        put(out, "break;\n");
        break;
    case STMT_CONTINUE:
        put(out, "continue;\n");
        break;
    case STMT_DEFER:
    case STMT_ERRDEFER:
        put(out, s->kind == STMT_DEFER ? "defer " : "errdefer ");
        zirk_ast_dump_stmt(s->stmt, out, depth);
        break;
    case STMT_ASSIGN:
        zirk_ast_dump_expr(s->target, out, depth);
        // The operator token covers plain and compound assignment alike, giving "x = 1;" or "x +=
        // 1;".
        fprintf(out, " %s ", op_text(s->op));
        zirk_ast_dump_expr(s->value, out, depth);
        put(out, ";\n");
        break;
    case STMT_EMIT:
        put(out, "@emit ...;\n");
        break;
    case STMT_COMPTIME_BLOCK:
        put(out, "@zirk { ... }\n");
        break;
    case STMT_YIELD:
        if (s->label) {
            put(out, "yield @label(");
            put_text(out, s->label, s->label_len);
            put(out, ");\n");
        } else {
            put(out, "yield;\n");
        }
        break;
    default:
        break;
    }
}

void zirk_ast_dump_stmt(const AstStmt *first, FILE *out, int depth) {
    // A negative depth is raised to 0; otherwise the levels nested inside would count up from
    // below zero and lose their indentation too.
    if (depth < 0) depth = 0;
    // Siblings are walked by a loop, so the length of a statement list does not add to the
    // recursion depth. A null list prints nothing.
    for (const AstStmt *s = first; s; s = s->next)
        if (stmt_printed(s->kind)) one_stmt(s, out, depth);
}

// ---------------------------------------------------------------------------
// Functions and the module
// ---------------------------------------------------------------------------

void zirk_ast_dump_fn(const AstFn *fn, FILE *out, int depth) {
    if (!fn) return;
    if (depth < 0) depth = 0;
    indent(out, depth);
    if (fn->is_constant_time) put(out, "@constant_time ");
    if (fn->is_pub) put(out, "pub ");
    if (fn->is_extern) put(out, "extern ");
    put(out, "fn ");
    // A function with a receiver prints in the form "Receiver.name".
    if (fn->receiver) {
        put_text(out, fn->receiver, fn->receiver_len);
        put(out, ".");
    }
    put_text(out, fn->name, fn->name_len);
    put(out, "(");
    for (u32 i = 0; i < fn->param_count && fn->params; i++) {
        const AstParam *p = &fn->params[i];
        if (i) put(out, ", ");
        // Only the first parameter of a function with a receiver gets the short form, chosen from
        // `self_ptr` and `self_const`, and its type and flags are not printed. A parameter called
        // `self` anywhere else prints like an ordinary one.
        if (i == 0 && fn->receiver && text_is(p->name, p->name_len, "self")) {
            put(out, fn->self_ptr ? (fn->self_const ? "*const self" : "*self") : "self");
            continue;
        }
        if (p->is_public) put(out, "@public ");
        if (p->keeps) put(out, "@keeps ");
        if (p->is_readonly) put(out, "readonly ");
        put_text(out, p->name, p->name_len);
        put(out, ": ");
        zirk_ast_dump_type(p->type, out);
    }
    // The comma is needed only after at least one parameter: "(a: i32, ...)" against "(...)".
    if (fn->is_variadic) put(out, fn->param_count ? ", ..." : "...");
    put(out, ")");
    if (fn->result) {
        put(out, " -> ");
        zirk_ast_dump_type(fn->result, out);
    }
    // A null body prints as a declaration ended by ";" and returns before any brace is written.
    if (!fn->body) {
        put(out, ";\n");
        return;
    }
    put(out, " {\n");
    zirk_ast_dump_stmt(fn->body, out, depth + 1);
    indent(out, depth);
    put(out, "}\n");
}

// The indentation is a fixed two spaces, because the structs and unions that use this are printed
// at the outermost level.
static void fields(const AstField *f, u32 count, FILE *out) {
    for (u32 i = 0; i < count && f; i++) {
        put(out, "  ");
        put_text(out, f[i].name, f[i].name_len);
        put(out, ": ");
        zirk_ast_dump_type(f[i].type, out);
        put(out, ";\n");
    }
}

// `const`, `var` and `let` declarations share one line shape.
static void value_decl(FILE *out, u8 is_pub, const char *word, const char *name, u32 name_len,
                       const AstTypeRef *type, const AstExpr *value) {
    if (is_pub) put(out, "pub ");
    put(out, word);
    put(out, " ");
    put_text(out, name, name_len);
    // Both optional parts are tested here, as their printers would write "void" or "<null>" for
    // null. With all parts present the line reads "pub const N: u32 = 4;".
    if (type) {
        put(out, ": ");
        zirk_ast_dump_type(type, out);
    }
    if (value) {
        put(out, " = ");
        zirk_ast_dump_expr(value, out, 0);
    }
    put(out, ";\n");
}

void zirk_ast_dump(const AstModule *m, FILE *out) {
    if (!m) {
        put(out, "<null module>\n");
        return;
    }
    // Must stay after the null test and ahead of the printing: in debug builds a fault stops the
    // process here, before the tree is printed.
    ZIRK_AST_CHECK_MODULE(m, "before printing it");
    static const char *const profiles[] = {"t0", "t1", "t2"};
    // A profile number outside the table prints as "t1" instead of indexing past its end.
    fprintf(out, "@profile(%s);\n\n", m->profile < 3 ? profiles[m->profile] : "t1");

    bool any = false;
    for (const AstImport *im = m->imports; im; im = im->next) {
        // Skipped imports must not set `any`, or a module that has no others would get a blank
        // line with nothing above it.
        if (im->is_float_format) continue;
        any = true;
        // The number of names chooses the form: with names it is "import { a, b } from ...", with
        // none the alias is printed.
        if (im->name_count) {
            put(out, "import { ");
            for (u32 i = 0; i < im->name_count && im->names; i++) {
                if (i) put(out, ", ");
                put_text(out, im->names[i].name, im->names[i].name_len);
            }
            put(out, " } from \"");
        } else {
            put(out, "import ");
            put_text(out, im->alias, im->alias_len);
            put(out, " from \"");
        }
        put_text(out, im->path, im->path_len);
        put(out, "\";\n");
    }
    if (any) put(out, "\n");

    for (const AstTypeAlias *a = m->aliases; a; a = a->next) {
        put(out, "type ");
        put_text(out, a->name, a->name_len);
        put(out, " = ");
        zirk_ast_dump_type(a->type, out);
        put(out, ";\n");
    }
    // The list head is enough to decide on the blank line here, since no alias is skipped as some
    // imports are.
    if (m->aliases) put(out, "\n");

    for (const AstConst *c = m->consts; c; c = c->next)
        value_decl(out, c->is_pub, "const", c->name, c->name_len, c->type, c->value);
    if (m->consts) put(out, "\n");

    for (const AstVar *v = m->vars; v; v = v->next)
        value_decl(out, v->is_pub, v->is_mutable ? "var" : "let", v->name, v->name_len, v->type,
                   v->init);
    if (m->vars) put(out, "\n");

    for (const AstStruct *s = m->structs; s; s = s->next) {
        if (s->is_packed) put(out, "@packed\n");
        // An alignment of 0 stands for no attribute and prints nothing.
        if (s->align) fprintf(out, "@align(%u)\n", s->align);
        if (s->is_opaque) put(out, "@opaque\n");
        if (s->is_pub) put(out, "pub ");
        put(out, "struct ");
        put_text(out, s->name, s->name_len);
        put(out, " {\n");
        fields(s->fields, s->field_count, out);
        put(out, "}\n\n");
    }

    for (const AstEnum *e = m->enums; e; e = e->next) {
        if (e->is_pub) put(out, "pub ");
        put(out, "enum ");
        put_text(out, e->name, e->name_len);
        if (e->backing) {
            put(out, ": ");
            zirk_ast_dump_type(e->backing, out);
        }
        put(out, " {\n");
        for (u32 i = 0; i < e->variant_count && e->variants; i++) {
            const AstEnumVariant *v = &e->variants[i];
            put(out, "  ");
            put_text(out, v->name, v->name_len);
            // The value is left out only for a first variant equal to 0. Values 0, 1 and 5 print
            // as "A,", "B = 1," and "C = 5,", while a first variant with value 3 prints "= 3".
            if (i > 0 || v->value != 0) fprintf(out, " = %lld", (long long)v->value);
            put(out, ",\n");
        }
        put(out, "}\n\n");
    }

    for (const AstUnion *u = m->unions; u; u = u->next) {
        if (u->is_pub) put(out, "pub ");
        put(out, "union ");
        put_text(out, u->name, u->name_len);
        put(out, " {\n");
        fields(u->fields, u->field_count, out);
        put(out, "}\n\n");
    }

    // Each function is followed by a blank line, including those that are only declared.
    for (const AstFn *f = m->fns; f; f = f->next) {
        zirk_ast_dump_fn(f, out, 0);
        put(out, "\n");
    }
}
