// Coroutine frame views: a coroutine's locals live in its frame, and a frame
// holds no pointer into itself, so a view of a local (an address, a slice of
// a local array) must not stay live across a `yield`.
#include "checker.h"

namespace tc {

namespace {

// One entry per declared name, in the order of declaration. An entry is reported only when
// views_frame is set and either yield_crossed or a positive loop_yield_depth says a yield can come
// between making the view and reading it.
struct FrameViewEntry {
    const char *name;
    u32 name_len;
    AstTypeRef *decl_type;
    bool views_frame;
    bool yield_crossed;
    // Raised by one for each enclosing loop that contains a yield and was entered after this name
    // was declared.
    i32 loop_yield_depth;
    bool reported;
    SrcLoc first_yield;
};

// Past either limit the check goes quiet instead of failing: enter drops the name, views answers
// false, and use and walk return.
enum : u32 { FV_MAX = 256, FV_DEPTH = 512 };

struct FrameViewTable {
    CheckState *s;
    FrameViewEntry e[FV_MAX];
    u32 count;
};

// Searches from the newest entry back, so an inner declaration shadows an outer one of the same
// name.
FrameViewEntry *lookup(FrameViewTable *t, const char *name, u32 len) {
    for (u32 i = t->count; i > 0; i--)
        if (same_name(t->e[i - 1].name, t->e[i - 1].name_len, name, len)) return &t->e[i - 1];
    return nullptr;
}

// A slot freed by a scope's end is reused here, so the memset is what keeps an older name's yield
// marks from leaking into the new one.
void enter(FrameViewTable *t, const char *name, u32 len, AstTypeRef *type, bool views) {
    if (t->count >= FV_MAX) return;
    FrameViewEntry *x = &t->e[t->count++];
    memset(x, 0, sizeof *x);
    x->name = name;
    x->name_len = len;
    x->decl_type = type;
    x->views_frame = views;
}

// Primitive, fn-pointer and event types never hold a view.
bool can_hold_view(AstTypeRef *t) {
    // A declaration without a written type counts as able to hold a view, which leaves the
    // decision to its initializer.
    return !t || (t->kind != TREF_PRIMITIVE && t->kind != TREF_FN && t->kind != TREF_EVENT);
}

// Strips field and index accesses down to the variable: `a.b[2].c` gives `a`. A call or any other
// base gives null, as does a chain whose identifier is not within the first 64 nodes.
AstExpr *root_name(AstExpr *e) {
    for (u32 g = 0; e && g < 64; g++) {
        if (e->kind == EXPR_IDENT) return e;
        if (e->kind == EXPR_FIELD || e->kind == EXPR_INDEX) e = e->base;
        else return nullptr;
    }
    return nullptr;
}

// Tells whether the value of e may carry a pointer into the frame. It looks through the
// expressions that can pass such a pointer on, and one part that does is enough.
bool views(FrameViewTable *t, AstExpr *e, u32 d) {
    if (!e || d > FV_DEPTH) return false;
    switch (e->kind) {
    case EXPR_UNARY:
        if (e->op == TOK_AMP) {
            AstExpr *r = root_name(e->operand);
            FrameViewEntry *x = r ? lookup(t, r->name, r->name_len) : nullptr;
            if (x) {
                AstTypeRef *ty = x->decl_type;
                // Going through a pointer, slice or string leaves the frame: with `p` declared as
                // a pointer, `&p.x` addresses what p points to. A root with no written type is
                // taken to sit in the frame.
                bool indirect = ty && (ty->kind == TREF_POINTER || ty->kind == TREF_SLICE ||
                                       (ty->kind == TREF_PRIMITIVE && ty->prim == TOK_STRING));
                if (!indirect) return true;
            }
        }
        // The operand may still hold a view further in, as the argument does in `&f(&x).y`, where
        // root_name stops at the call.
        return views(t, e->operand, d + 1);
    case EXPR_INDEX:
        // Only a range index such as `a[1..3]` makes a slice of the array. A plain `a[i]` goes on
        // to the search of its base.
        if (e->index && e->index->kind == EXPR_BINARY && e->index->op == TOK_DOTDOT) {
            AstExpr *r = root_name(e->base);
            FrameViewEntry *x = r ? lookup(t, r->name, r->name_len) : nullptr;
            if (x && (!x->decl_type || x->decl_type->kind == TREF_ARRAY)) return true;
        }
        return views(t, e->base, d + 1);
    case EXPR_BINARY: return views(t, e->lhs, d + 1) || views(t, e->rhs, d + 1);
    case EXPR_IF: return views(t, e->then, d + 1) || views(t, e->else_, d + 1);
    case EXPR_CALL:
        // A callee could hand back any pointer it was given, so one argument that is a view makes
        // the whole result count as one.
        for (u32 i = 0; i < e->arg_count; i++)
            if (views(t, e->args[i], d + 1)) return true;
        return false;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->field_count; i++)
            if (views(t, e->fields[i].value, d + 1)) return true;
        return false;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++)
            if (views(t, e->elems[i], d + 1)) return true;
        return false;
    case EXPR_FIELD: return views(t, e->base, d + 1);
    case EXPR_AS: return views(t, e->expr, d + 1);
    default: return false;
    }
}

// Visits each name an expression reads and reports views that a yield has overtaken. The reported
// flag limits this to one error per entry, however often the name is read.
void use(FrameViewTable *t, AstExpr *e, u32 d) {
    if (!e || d > FV_DEPTH) return;
    switch (e->kind) {
    case EXPR_IDENT: {
        FrameViewEntry *x = lookup(t, e->name, e->name_len);
        if (!x || !x->views_frame || x->reported) return;
        // Tested before the loop case because here a definite yield can be named in the message.
        // The loop case is for a yield that stands later in the text but runs before this read on
        // the next pass.
        if (x->yield_crossed) {
            tc_errorf(t->s, e->loc,
                      "a view of a local, '%.*s', is live across the yield at line %u: a frame holds no pointer into itself",
                      (int)e->name_len, e->name, x->first_yield.line);
            x->reported = true;
        } else if (x->loop_yield_depth > 0) {
            tc_errorf(t->s, e->loc,
                      "a view of a local, '%.*s', is live across a yield in this loop: a frame holds no pointer into itself",
                      (int)e->name_len, e->name);
            x->reported = true;
        }
        return;
    }
    case EXPR_BINARY: case EXPR_PIPE: use(t, e->lhs, d + 1), use(t, e->rhs, d + 1); return;
    case EXPR_UNARY: use(t, e->operand, d + 1); return;
    case EXPR_CALL:
        use(t, e->callee, d + 1);
        for (u32 i = 0; i < e->arg_count; i++) use(t, e->args[i], d + 1);
        return;
    case EXPR_INDEX: use(t, e->base, d + 1), use(t, e->index, d + 1); return;
    case EXPR_FIELD: use(t, e->base, d + 1); return;
    case EXPR_AS: case EXPR_IS: case EXPR_UNWRAP: case EXPR_OR_RETURN: case EXPR_OR_BLOCK: use(t, e->expr, d + 1); return;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->field_count; i++) use(t, e->fields[i].value, d + 1);
        return;
    case EXPR_BUILTIN: case EXPR_METHOD_CALL:
        if (e->kind == EXPR_METHOD_CALL) use(t, e->receiver, d + 1);
        for (u32 i = 0; i < e->arg_count; i++) use(t, e->args[i], d + 1);
        return;
    case EXPR_INTERP:
        for (u32 i = 0; i < e->part_count; i++) use(t, e->parts[i], d + 1);
        return;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++) use(t, e->elems[i], d + 1);
        return;
    case EXPR_IF: use(t, e->cond, d + 1), use(t, e->then, d + 1), use(t, e->else_, d + 1); return;
    default: return;
    }
}

// Looks ahead without touching the table, so a loop can be judged before its body is walked.
bool has_yield(AstStmt *chain, u32 d) {
    if (d > FV_DEPTH) return false;
    for (AstStmt *st = chain; st; st = st->next) {
        switch (st->kind) {
        case STMT_YIELD: return true;
        case STMT_IF:
            if (has_yield(st->then, d + 1) || has_yield(st->else_, d + 1)) return true;
            break;
        case STMT_WHILE: case STMT_FOR:
            if (has_yield(st->body, d + 1)) return true;
            break;
        case STMT_MATCH:
            for (u32 i = 0; i < st->arm_count; i++)
                if (has_yield(st->arms[i].body, d + 1)) return true;
            break;
        case STMT_BLOCK:
            if (has_yield(st->stmts, d + 1)) return true;
            break;
        default: break;
        }
        if (st->kind == STMT_BLOCK && st == chain && !st->next) break;
    }
    return false;
}

void walk(FrameViewTable *t, AstStmt *chain, u32 d);

void walk_one(FrameViewTable *t, AstStmt *st, u32 d) {
    // Scopes are ended by setting the count back to this value. A let or var leaves the count
    // raised on purpose, since its name must stay visible to the statements after it.
    u32 saved = t->count;
    switch (st->kind) {
    case STMT_EXPR: case STMT_RETURN: use(t, st->expr, d + 1); break;
    case STMT_LET: case STMT_VAR:
        // The initializer is read before the name is entered, so in `let x = f(x)` the inner x
        // still means the outer one.
        use(t, st->init, d + 1);
        enter(t, st->var_name, st->var_name_len, st->type, can_hold_view(st->type) && views(t, st->init, d + 1));
        break;
    case STMT_IF:
        use(t, st->cond, d + 1);
        walk(t, st->then, d + 1);
        // Only the count goes back. Marks set on outer entries inside the branch remain, so a
        // yield in a branch counts for the code after the `if`.
        t->count = saved;
        walk(t, st->else_, d + 1);
        t->count = saved;
        break;
    case STMT_WHILE: case STMT_FOR: {
        // This must come before the body is walked: a read at the top of the body precedes the
        // yield in the text, yet follows it on the second pass.
        bool y = has_yield(st->body, d + 1);
        // Runs before the loop variables and body locals are entered, so only names from outside
        // the loop are raised. Body locals are made anew on each pass.
        if (y)
            for (u32 i = 0; i < t->count; i++) t->e[i].loop_yield_depth++;
        if (st->kind == STMT_WHILE) {
            use(t, st->cond, d + 1);
        } else {
            use(t, st->iter, d + 1);
            enter(t, st->var_name, st->var_name_len, nullptr, false);
            if (st->index_name_len) enter(t, st->index_name, st->index_name_len, nullptr, false);
        }
        walk(t, st->body, d + 1);
        // The count is restored first, so the loop below lowers the same entries that were raised
        // above.
        t->count = saved;
        if (y)
            for (u32 i = 0; i < t->count; i++) t->e[i].loop_yield_depth--;
        break;
    }
    case STMT_MATCH:
        use(t, st->subject, d + 1);
        for (u32 a = 0; a < st->arm_count; a++) {
            AstMatchArm *arm = &st->arms[a];
            for (u32 b = 0; b < arm->binding_count; b++) {
                AstBinding *bd = &arm->bindings[b];
                // Code in the arm refers to a binding by its alias when it has one, so that is the
                // name to enter.
                enter(t, bd->alias_len ? bd->alias : bd->name, bd->alias_len ? bd->alias_len : bd->name_len, nullptr, false);
            }
            walk(t, arm->body, d + 1);
            t->count = saved;
        }
        break;
    case STMT_BLOCK: walk(t, st->stmts, d + 1), t->count = saved; break;
    case STMT_DEFER: walk(t, st->stmt, d + 1), t->count = saved; break;
    case STMT_ASSIGN: {
        // The old value is read before the entry changes, so `v = f(v)` still reports a stale v.
        use(t, st->value, d + 1);
        AstExpr *tg = st->target;
        if (tg && tg->kind == EXPR_IDENT) {
            FrameViewEntry *x = lookup(t, tg->name, tg->name_len);
            if (x && can_hold_view(x->decl_type) && views(t, st->value, d + 1)) {
                x->views_frame = true;
                // The new view was made after any yield walked so far, so the earlier crossing no
                // longer applies to it.
                x->yield_crossed = false;
                x->loop_yield_depth = 0;
            }
        }
        break;
    }
    case STMT_YIELD:
        // Marks every name in scope, view or not. Entries already marked keep their position, so
        // the message names the first yield crossed.
        for (u32 i = 0; i < t->count; i++)
            if (!t->e[i].yield_crossed) {
                t->e[i].yield_crossed = true;
                t->e[i].first_yield = st->loc;
            }
        break;
    default: break;
    }
}

// Accepts a null chain, as for an absent `else`. It does not restore the count itself; walk_one
// does that around its nested calls.
void walk(FrameViewTable *t, AstStmt *chain, u32 d) {
    if (!chain || d > FV_DEPTH) return;
    if (chain->kind == STMT_BLOCK && !chain->next) chain = chain->stmts;
    for (AstStmt *st = chain; st; st = st->next) walk_one(t, st, d);
}

}  // namespace

// Returns how many errors the walk added. Running out of memory is reported through check_oom and
// returns 0, so 0 alone does not mean that the body was examined.
u32 co_check_frame_views(CheckState *s, AstFn *fn) {
    FrameViewTable *t = zirk_arena_new<FrameViewTable>(s->arena);
    if (!t) {
        check_oom(s, fn->loc);
        return 0;
    }
    t->s = s;
    // A parameter starts as no view, since its value comes from the caller. It still needs an
    // entry, because `&param` addresses a slot of this frame.
    for (u32 i = 0; i < fn->param_count && i < FV_MAX; i++) enter(t, fn->params[i].name, fn->params[i].name_len, fn->params[i].type, false);
    u32 before = s->error_count;
    walk(t, fn->body, 0);
    return s->error_count - before;
}

}  // namespace tc
