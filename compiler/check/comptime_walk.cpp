// The facts walk over compile-time code.

#include "comptime_walk.h"

#include "facts.h"

namespace tc {

namespace {

// Gives an all-zero location, passed where a name is reported as a declaration rather than at a
// place of use.
SrcLoc zloc() {
    SrcLoc l;
    memset(&l, 0, sizeof l);
    return l;
}

// Builds the hover text for a name: `n: i32` when a type was written, just `n` when t is null. The
// text starts as an empty buffer that grows through the st_ calls.
const char *typed_text(CheckState *s, const char *name, u32 len, AstTypeRef *t) {
    HoverText h{s, nullptr, 0, 0};
    st_put(&h, name, len);
    if (t) {
        st_put(&h, ": ", 2);
        st_type_ref(&h, t);
    }
    return st_text(&h);
}

void report(CheckState *s, u32 kind, const char *name, u32 len, SrcLoc at, const char *text, bool is_decl, bool mut) {
    if (name && len) sym_plain(s, kind, name, len, at, text, is_decl, mut);
}

// Enters a compile-time name into the scope and reports it. The entry is made and the type name
// visited even when sym_on is false; only the report of the name itself depends on it.
void sym_ct_declare(CheckState *s, CtScope *sc, u32 kind, const char *name, u32 len, AstTypeRef *type, bool mut) {
    if (!name || !len) return;
    // The scope holds 64 entries. A 65th name is not stored but is still reported below; later
    // uses of it find no entry and go through the fallbacks in sym_ct_ident.
    if (sc->count < 64) sc->entries[sc->count++] = CtScopeEntry{name, len, type, kind};
    if (type) sym_type_name(s, type);
    if (!sym_on(s)) return;
    report(s, kind, name, len, zloc(), typed_text(s, name, len, type), true, mut);
}

// Resolves a plain name in three steps: the compile-time scope, then the module's compile-time
// functions, then the general lookup in sym_name_expr. The first hit ends the search, so a local
// hides a function of the same name.
void sym_ct_ident(CheckState *s, CtScope *sc, AstExpr *e) {
    // Searches from the newest entry back, so an inner declaration shadows an outer one. Counting
    // from count down to 1 and indexing with i - 1 keeps the unsigned i from wrapping when the
    // scope is empty.
    for (u32 i = sc->count; i > 0; i--) {
        CtScopeEntry *en = &sc->entries[i - 1];
        if (!same_name(en->name, en->name_len, e->name, e->name_len)) continue;
        if (sym_on(s)) report(s, en->kind, e->name, e->name_len, e->loc, typed_text(s, e->name, e->name_len, en->decl_type), false, en->kind == 1);
        return;
    }
    if (AstFn *f = comptime_fn_in(s->module, e->name, e->name_len)) {
        sym_comptime_fn(s, e->name, e->name_len, e->loc, f);
        return;
    }
    sym_name_expr(s, e);
}

bool in_scope(CtScope *sc, const char *name, u32 len) {
    for (u32 i = sc->count; i > 0; i--)
        if (same_name(sc->entries[i - 1].name, sc->entries[i - 1].name_len, name, len)) return true;
    return false;
}

}  // namespace

// Returns the first compile-time function of that name, passing over ordinary functions. A null
// module gives null, so callers may hand in an import's resolved module without checking it.
AstFn *comptime_fn_in(AstModule *m, const char *name, u32 len) {
    if (!m) return nullptr;
    for (AstFn *f = m->fns; f; f = f->next)
        if (f->is_comptime && same_name(f->name, f->name_len, name, len)) return f;
    return nullptr;
}

// Reports a compile-time function under the given name at `at`, with fn->loc as its definition.
// The text is assembled from the declaration, for example `@zirk fn add(a: i32, b: i32) -> i32`;
// the arrow part is left out when no result type is written.
void sym_comptime_fn(CheckState *s, const char *name, u32 len, SrcLoc at, AstFn *fn) {
    if (!sym_on(s) || !name || !len || !fn) return;
    HoverText h{s, nullptr, 0, 0};
    // The length is given by hand and must match the literal: 9 characters here, counting the
    // trailing space.
    st_put(&h, "@zirk fn ", 9);
    st_put(&h, fn->name, fn->name_len);
    st_put(&h, "(", 1);
    for (u32 i = 0; i < fn->param_count; i++) {
        if (i) st_put(&h, ", ", 2);
        st_put(&h, fn->params[i].name, fn->params[i].name_len);
        st_put(&h, ": ", 2);
        st_type_ref(&h, fn->params[i].type);
    }
    st_put(&h, ")", 1);
    if (fn->result) {
        st_put(&h, " -> ", 4);
        st_type_ref(&h, fn->result);
    }
    sym_member(s, SK_FUNCTION, name, len, at, st_text(&h), nullptr, 0, fn->loc, false);
}

// Walks an expression and reports the names in it. Null is accepted, so optional parts such as a
// missing initializer or return value need no check by the caller. After depth_enter succeeds,
// each case must leave by break, not return, or depth_leave is skipped.
void sym_ct_expr(CheckState *s, CtScope *sc, AstExpr *e) {
    if (!e || !depth_enter(s, e->loc)) return;
    switch (e->kind) {
    case EXPR_IDENT: sym_ct_ident(s, sc, e); break;
    case EXPR_BINARY:
        sym_ct_expr(s, sc, e->lhs);
        sym_ct_expr(s, sc, e->rhs);
        break;
    case EXPR_UNARY: sym_ct_expr(s, sc, e->operand); break;
    case EXPR_UNWRAP: sym_ct_expr(s, sc, e->expr); break;
    case EXPR_CALL: {
        AstExpr *c = e->callee;
        bool done = false;
        // A call written `alias.name(...)` is reported as a module plus a function when the import
        // holds such a compile-time function. Otherwise done stays false and the callee is walked
        // like any expression; the arguments are walked either way.
        if (c && c->kind == EXPR_FIELD && c->base && c->base->kind == EXPR_IDENT) {
            AstImport *im = find_import_alias(s, c->base->name, c->base->name_len);
            AstFn *f = im ? comptime_fn_in(im->resolved, c->name, c->name_len) : nullptr;
            if (f) {
                sym_module(s, c->base->name, c->base->name_len, c->base->loc, im, false);
                sym_comptime_fn(s, c->name, c->name_len, c->loc, f);
                done = true;
            }
        }
        if (!done) sym_ct_expr(s, sc, c);
        for (u32 i = 0; i < e->arg_count; i++) sym_ct_expr(s, sc, e->args[i]);
        break;
    }
    case EXPR_INDEX:
        sym_ct_expr(s, sc, e->base);
        sym_ct_expr(s, sc, e->index);
        break;
    case EXPR_FIELD:
        if (e->base && e->base->kind == EXPR_IDENT) {
            AstExpr *b = e->base;
            i32 en;
            // The scope is asked before the enums, so a local named like an enum wins. In that
            // case just the base is reported, not the field name. If neither matches, the whole
            // field expression goes to sym_name_expr.
            if (in_scope(sc, b->name, b->name_len)) sym_ct_ident(s, sc, b);
            else if ((en = find_enum(s, b->name, b->name_len)) >= 0) {
                sym_name_expr(s, b);
                sym_enum_variant(s, e->name, e->name_len, e->loc, (u32)en, false);
            } else sym_name_expr(s, e);
        } else {
            sym_ct_expr(s, sc, e->base);
        }
        break;
    case EXPR_AS:
        sym_ct_expr(s, sc, e->expr);
        sym_type_name(s, e->type);
        break;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->field_count; i++) sym_ct_expr(s, sc, e->fields[i].value);
        break;
    case EXPR_BUILTIN:
        for (u32 i = 0; i < e->arg_count; i++) sym_ct_expr(s, sc, e->args[i]);
        break;
    case EXPR_INTERP:
        // Only the odd indexes are walked: with 5 parts, those are 1 and 3.
        for (u32 i = 1; i < e->part_count; i += 2) sym_ct_expr(s, sc, e->parts[i]);
        break;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++) sym_ct_expr(s, sc, e->elems[i]);
        break;
    default: break;
    }
    depth_leave(s);
}

// Walks a statement list as one scope. Names declared in it are visible to the statements after
// them and to nested lists, and are dropped at the end by resetting count.
void sym_ct_stmts(CheckState *s, CtScope *sc, AstStmt *first) {
    u32 noted = sc->count;
    for (AstStmt *st = first; st; st = st->next) {
        // Breaks rather than returns, so that the scope is still restored below when the depth
        // limit is hit.
        if (!depth_enter(s, st->loc)) break;
        switch (st->kind) {
        case STMT_LET: case STMT_CONST: case STMT_VAR:
            // The initializer is walked before the name is declared, so in `let x = x + 1` the
            // right-hand x refers to the outer one.
            sym_ct_expr(s, sc, st->init);
            sym_ct_declare(s, sc, SK_LOCAL, st->var_name, st->var_name_len, st->type, st->kind == STMT_VAR);
            break;
        case STMT_IF:
            sym_ct_expr(s, sc, st->cond);
            // A block is unwrapped to its statements; a single statement is walked as it is. Each
            // branch restores count itself, so names from the first are gone before the second is
            // walked.
            sym_ct_stmts(s, sc, st->then && st->then->kind == STMT_BLOCK ? st->then->stmts : st->then);
            sym_ct_stmts(s, sc, st->else_ && st->else_->kind == STMT_BLOCK ? st->else_->stmts : st->else_);
            break;
        case STMT_WHILE:
            sym_ct_expr(s, sc, st->cond);
            sym_ct_stmts(s, sc, st->body && st->body->kind == STMT_BLOCK ? st->body->stmts : st->body);
            break;
        case STMT_FOR: {
            sym_ct_expr(s, sc, st->iter);
            // The loop variable is declared after the iterated expression and outside the body's
            // own list, so the body's reset leaves it in place. Setting count back to n is what
            // removes it for the statements after the loop.
            u32 n = sc->count;
            sym_ct_declare(s, sc, SK_LOOP_VARIABLE, st->var_name, st->var_name_len, nullptr, false);
            sym_ct_stmts(s, sc, st->body && st->body->kind == STMT_BLOCK ? st->body->stmts : st->body);
            sc->count = n;
            break;
        }
        case STMT_BLOCK: case STMT_COMPTIME_BLOCK: sym_ct_stmts(s, sc, st->stmts); break;
        case STMT_ASSIGN:
            sym_ct_expr(s, sc, st->target);
            sym_ct_expr(s, sc, st->value);
            break;
        case STMT_EXPR: case STMT_RETURN: sym_ct_expr(s, sc, st->expr); break;
        case STMT_EMIT:
            // Only emitted constants are followed here. The emit_kind test must come first, as it
            // is what justifies the cast to AstConst.
            if (st->emit_kind == EMIT_CONST && st->emit_info->emitted) {
                AstConst *c = static_cast<AstConst *>(st->emit_info->emitted);
                if (c->type) sym_type_name(s, c->type);
                sym_ct_expr(s, sc, c->value);
                // t is filled only when the constant has a written type, which is why the call
                // below passes null otherwise. probe_begin and probe_end must stay paired around
                // the lenient resolve.
                Rtype t;
                if (c->type) {
                    ProbeSave save;
                    probe_begin(s, &save);
                    resolve_type_ref_lenient(&t, s, c->type);
                    probe_end(s, &save);
                }
                sym_const(s, c->name, c->name_len, zloc(), c, c->type ? &t : nullptr, true);
            }
            break;
        default: break;
        }
        depth_leave(s);
    }
    sc->count = noted;
}

// Entry point for a module: walks its free compile-time blocks, then those of components and
// structs, and last reports the compile-time functions. One scope from the arena serves all
// blocks; count is zeroed before each, so no names carry over from one to the next.
void sym_comptime_module(CheckState *s) {
    if (!sym_on(s)) return;
    AstModule *m = s->module;
    CtScope *sc = zirk_arena_array<CtScope>(s->arena, 1);
    if (!sc) return;
    for (AstComptimeBlock *b = m->comptime_blocks; b; b = b->next) {
        sc->count = 0;
        if (b->block) sym_ct_stmts(s, sc, b->block->kind == STMT_BLOCK ? b->block->stmts : b->block);
    }
    for (AstComponent *c = m->components; c; c = c->next)
        for (AstStmt *b = c->comptime_blocks; b; b = b->next) {
            sc->count = 0;
            sym_ct_stmts(s, sc, b->kind == STMT_BLOCK || b->kind == STMT_COMPTIME_BLOCK ? b->stmts : b);
        }
    for (AstStruct *st = m->structs; st; st = st->next) {
        if (st->stub_origin) continue;
        for (AstStmt *b = st->comptime_blocks; b; b = b->next) {
            sc->count = 0;
            sym_ct_stmts(s, sc, b->kind == STMT_BLOCK || b->kind == STMT_COMPTIME_BLOCK ? b->stmts : b);
        }
    }
    for (AstFn *f = m->fns; f; f = f->next)
        if (f->is_comptime && !f->is_stub) sym_comptime_fn(s, f->name, f->name_len, zloc(), f);
}

}  // namespace tc
