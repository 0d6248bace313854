// Printing the checker's annotations of a module.
#include "check_dump.h"

#include "../front/ast_print.h"

static void loc(FILE *out, SrcLoc l) { fprintf(out, "  %u:%u ", l.line, l.col); }

// A null type prints as "-", so a line whose type was not filled in still keeps its shape.
static void type(FILE *out, const AstTypeRef *t) {
    if (t) zirk_ast_dump_type(t, out);
    else fputs("-", out);
}

// Needed ahead of its body because the two walkers call each other: an `or` block inside an
// expression holds statements.
static void dump_stmts(const AstStmt *first, FILE *out, u32 depth);

// Walks children before printing the node's own line, so in `a + b * c` the line for `*` comes
// before the one for `+`. Null is accepted, which lets callers pass optional children untested.
// Below depth 2000 the subtree is dropped without a message, which bounds the recursion. A case
// that ends in `break` goes on to the volatile line after the switch, while one that returns skips
// it.
static void dump_expr(const AstExpr *e, FILE *out, u32 depth) {
    if (!e || depth > 2000) return;
    switch (e->kind) {
    case EXPR_BINARY:
        dump_expr(e->lhs, out, depth + 1);
        dump_expr(e->rhs, out, depth + 1);
        // Zero means no resolution was recorded, and the node gets no line, though its operands
        // were still walked.
        if (e->op_resolution) {
            loc(out, e->loc);
            fprintf(out, "binary op %u: %s", e->op, e->op_resolution == 1 ? "built-in" : e->op_resolution == 2 ? "left overload" : "right overload");
            if (e->op_fn) fprintf(out, " %.*s", (int)e->op_fn->name_len, e->op_fn->name);
            fputc('\n', out);
        }
        return;
    case EXPR_UNARY:
        dump_expr(e->operand, out, depth + 1);
        if (e->neg_resolution) {
            loc(out, e->loc);
            fprintf(out, "negation: %s\n", e->neg_resolution == 1 ? "built-in" : "op_neg");
        }
        // Must stay a `break`: a unary node can also carry a volatile record, printed after the
        // switch.
        break;
    case EXPR_CALL:
        dump_expr(e->callee, out, depth + 1);
        for (u32 i = 0; i < e->arg_count; i++) dump_expr(e->args[i], out, depth + 1);
        break;
    case EXPR_METHOD_CALL:
        dump_expr(e->receiver, out, depth + 1);
        for (u32 i = 0; i < e->arg_count; i++) dump_expr(e->args[i], out, depth + 1);
        break;
    case EXPR_BUILTIN:
        for (u32 i = 0; i < e->arg_count; i++) dump_expr(e->args[i], out, depth + 1);
        break;
    case EXPR_INDEX: dump_expr(e->base, out, depth + 1), dump_expr(e->index, out, depth + 1); break;
    case EXPR_FIELD:
        dump_expr(e->base, out, depth + 1);
        if (const AstFn *m = zirk_ast_resolved_method(e)) {
            loc(out, e->loc);
            fprintf(out, "method %.*s.%.*s\n", (int)m->receiver_len, m->receiver, (int)m->name_len, m->name);
        }
        break;
    case EXPR_AS: case EXPR_IS: dump_expr(e->expr, out, depth + 1); break;
    case EXPR_UNWRAP:
        dump_expr(e->expr, out, depth + 1);
        loc(out, e->loc);
        fprintf(out, "unwrap %u: ", e->unwrap_kind);
        type(out, e->unwrap_type);
        fputc('\n', out);
        return;
    case EXPR_OR_RETURN: case EXPR_OR_BLOCK:
        // Both the tested expression and the fallback are walked before `loc`, because a block can
        // print many lines that would otherwise land in the middle of this one.
        dump_expr(e->expr, out, depth + 1);
        // `value` and `block` share their place: each kind reads its own.
        if (e->kind == EXPR_OR_RETURN) dump_expr(e->value, out, depth + 1);
        else if (e->block) dump_stmts(e->block, out, depth + 1);
        loc(out, e->loc);
        fputs("or value: ", out);
        type(out, e->or_value_type);
        fputc('\n', out);
        return;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->field_count; i++) dump_expr(e->fields[i].value, out, depth + 1);
        // Fields from index written_count on are the ones listed: with 1 written of 3, indexes 1
        // and 2 are printed. A written_count of zero gives no line, whatever field_count is.
        if (e->written_count && e->field_count > e->written_count) {
            loc(out, e->loc);
            fputs("defaults:", out);
            for (u32 i = e->written_count; i < e->field_count; i++) {
                fprintf(out, " %.*s = ", (int)e->fields[i].name_len, e->fields[i].name);
                // Prints the value as an expression within the open line; the annotations inside
                // it already came out in the loop above, which covers every field.
                zirk_ast_dump_expr(e->fields[i].value, out, 0);
            }
            fputc('\n', out);
        }
        break;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++) dump_expr(e->elems[i], out, depth + 1);
        if (e->elem_type) {
            loc(out, e->loc);
            fputs("array element: ", out);
            type(out, e->elem_type);
            fputc('\n', out);
        }
        return;
    case EXPR_INTERP:
        for (u32 i = 0; i < e->part_count; i++) dump_expr(e->parts[i], out, depth + 1);
        if (e->interp_formats) {
            loc(out, e->loc);
            fputs("formats:", out);
            // The formats are indexed by part, and just the odd parts are read: 5 parts print
            // entries 1 and 3.
            for (u32 i = 1; i < e->part_count; i += 2) fprintf(out, " %u", e->interp_formats[i]);
            fputc('\n', out);
        }
        return;
    case EXPR_PIPE: dump_expr(e->lhs, out, depth + 1), dump_expr(e->rhs, out, depth + 1); break;
    case EXPR_IF:
        dump_expr(e->cond, out, depth + 1);
        dump_expr(e->then, out, depth + 1);
        dump_expr(e->else_, out, depth + 1);
        break;
    default: break;
    }
    // Other kinds keep other facts in the byte of `volatile_`.
    if ((e->kind == EXPR_UNARY || e->kind == EXPR_INDEX || e->kind == EXPR_FIELD) && e->volatile_) {
        loc(out, e->loc);
        fprintf(out, "volatile %u: scalar %u", e->volatile_, e->scalar_code);
        if (e->kind == EXPR_INDEX)
            fprintf(out, " elem %u count %u array %u", e->elem_code, e->elem_count, e->vol ? e->vol->inner_count : 0);
        // Adds the struct's name when the access record has one; the newline below closes the line
        // for all three kinds.
        const AstVolatileAccess *v = zirk_ast_access_vol(e);
        if (v && v->elem_struct) fprintf(out, " struct %.*s", (int)v->elem_struct_len, v->elem_struct);
        fputc('\n', out);
    }
}

// Follows `next` in a loop, so depth grows with nesting and not with the length of a body. An
// empty list prints nothing, which is why a missing `else` needs no test. The depth is passed on
// through both walkers, so they share one limit.
static void dump_stmts(const AstStmt *first, FILE *out, u32 depth) {
    if (depth > 2000) return;
    for (const AstStmt *st = first; st; st = st->next) {
        switch (st->kind) {
        case STMT_LET: case STMT_VAR: case STMT_CONST:
            dump_expr(st->init, out, depth + 1);
            loc(out, st->loc);
            fprintf(out, "%s %.*s: ", st->kind == STMT_LET ? "let" : st->kind == STMT_VAR ? "var" : "const",
                    (int)st->var_name_len, st->var_name);
            type(out, st->type);
            fputc('\n', out);
            break;
        case STMT_EXPR: case STMT_RETURN: dump_expr(st->expr, out, depth + 1); break;
        case STMT_IF:
            dump_expr(st->cond, out, depth + 1);
            dump_stmts(st->then, out, depth + 1);
            dump_stmts(st->else_, out, depth + 1);
            break;
        case STMT_WHILE: dump_expr(st->cond, out, depth + 1), dump_stmts(st->body, out, depth + 1); break;
        case STMT_FOR: dump_expr(st->iter, out, depth + 1), dump_stmts(st->body, out, depth + 1); break;
        case STMT_MATCH:
            dump_expr(st->subject, out, depth + 1);
            // The subject's lines come first, then this header, then the arms, so pattern and body
            // lines read as belonging to the match above them.
            loc(out, st->loc);
            fprintf(out, "match mode %u, scrutinee kind %u\n", st->match_mode, st->scrutinee_kind);
            for (u32 a = 0; a < st->arm_count; a++) {
                for (u32 p = 0; p < st->arms[a].pattern_count; p++) {
                    const AstPattern *pt = &st->arms[a].patterns[p];
                    // A pattern's value is printed just in mode 1 and when the pattern has an
                    // expression; the arm's body is walked either way.
                    if (st->match_mode == 1 && pt->expr) {
                        loc(out, pt->loc);
                        fprintf(out, "pattern %lld\n", (long long)pt->value);
                    }
                }
                dump_stmts(st->arms[a].body, out, depth + 1);
            }
            break;
        case STMT_BLOCK: dump_stmts(st->stmts, out, depth + 1); break;
        case STMT_DEFER: case STMT_ERRDEFER: dump_stmts(st->stmt, out, depth + 1); break;
        case STMT_ASSIGN:
            dump_expr(st->target, out, depth + 1);
            dump_expr(st->value, out, depth + 1);
            // A plain assignment, marked by TOK_ASSIGN or 0, gets no line of its own, but its
            // target and value are still walked.
            if (st->op != TOK_ASSIGN && st->op != 0) {
                loc(out, st->loc);
                fprintf(out, "compound op %u, target kind %u", st->op, st->target_kind);
                if (st->compound_op && st->compound_op->op_fn)
                    fprintf(out, ", by %.*s", (int)st->compound_op->op_fn->name_len, st->compound_op->op_fn->name);
                fputc('\n', out);
            }
            break;
        default: break;
        }
    }
}

// Prints constants, variables, folded field defaults and then functions, each in list order. It
// reads what the checker left on the tree, so it belongs after a check. Here a declaration's line
// comes before the lines of its initializer, the reverse of a local binding.
void zirk_check_dump(const AstModule *m, FILE *out) {
    if (!m) return;
    for (const AstConst *c = m->consts; c; c = c->next) {
        fprintf(out, "const %.*s: ", (int)c->name_len, c->name);
        type(out, c->type);
        fputc('\n', out);
        dump_expr(c->value, out, 0);
    }
    for (const AstVar *v = m->vars; v; v = v->next) {
        fprintf(out, "%s %.*s: ", v->is_mutable ? "var" : "let", (int)v->name_len, v->name);
        type(out, v->type);
        fputc('\n', out);
        dump_expr(v->init, out, 0);
    }
    for (const AstStruct *s = m->structs; s; s = s->next)
        for (u32 i = 0; i < s->field_count; i++)
            if (s->fields[i].folded_default) {
                fprintf(out, "default %.*s.%.*s = ", (int)s->name_len, s->name, (int)s->fields[i].name_len, s->fields[i].name);
                zirk_ast_dump_expr(s->fields[i].folded_default, out, 0);
                fputc('\n', out);
            }
    for (const AstFn *f = m->fns; f; f = f->next) {
        // Printed even for a function without a body, so each function in the list leaves a line.
        if (f->receiver) fprintf(out, "fn %.*s.%.*s\n", (int)f->receiver_len, f->receiver, (int)f->name_len, f->name);
        else fprintf(out, "fn %.*s\n", (int)f->name_len, f->name);
        // A block body is unwrapped to its statements; any other body is walked as a list that
        // starts with itself.
        if (f->body) dump_stmts(f->body->kind == STMT_BLOCK ? f->body->stmts : f->body, out, 0);
    }
}
