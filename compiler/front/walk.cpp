// The tree walker (see walk.h): a heap stack of frames, each a node to report
// or the leave report of one whose children are under way.
#include "walk.h"

#include <cstdlib>

namespace {

// A list frame differs from a plain one in following the statement's next link, so a branch or
// body pushed as F_STMT does not pull in statements after it. The leave kinds carry the node a
// second time, after its children.
enum FrameKind : u8 {
    F_STMT = 0,        // report the statement, push its children
    F_STMT_LIST = 1,   // a statement, then the rest of its list
    F_EXPR = 2,
    F_STMT_LEAVE = 3,
    F_EXPR_LEAVE = 4,
};

struct Frame {
    void *node;
    u8 kind;
};

// items points at local until the first growth, so a Stack must not be copied: the copy would
// still point into the first one's array.
struct Stack {
    Frame *items;
    u64 count;
    u64 cap;
    Frame local[64];  // most walks never leave it
};

// Doubles the stack (out of line: most walks never need it).
__attribute__((noinline)) bool grow(AstWalker *w, Stack *s) {
    u64 cap = s->cap * 2;
    // The local array was not allocated on the heap, so the first growth, 64 to 128 frames, takes
    // fresh memory and copies; later ones can use realloc. If it fails, items still holds the old
    // block, which run frees.
    Frame *grown = static_cast<Frame *>(s->items == s->local ? malloc(cap * sizeof(Frame))
                                                             : realloc(s->items, cap * sizeof(Frame)));
    if (!grown) {
        w->oom = true;
        return false;
    }
    if (s->items == s->local)
        for (u64 i = 0; i < s->count; i++) grown[i] = s->local[i];
    s->items = grown;
    s->cap = cap;
    return true;
}

// A null node counts as success, so optional children such as a missing else branch need no test
// at the call. False means only that memory ran out, with oom already set by grow.
inline bool push(AstWalker *w, Stack *s, void *node, u8 kind) {
    if (!node) return true;
    if (s->count == s->cap && !grow(w, s)) return false;
    s->items[s->count++] = Frame{node, kind};
    return true;
}

// Children are pushed last first, so that they come off in source order.
bool push_exprs(AstWalker *w, Stack *s, AstExpr *const *items, u32 count) {
    if (!items) return true;
    for (u32 i = count; i-- > 0;)
        if (!push(w, s, items[i], F_EXPR)) return false;
    return true;
}

// Pushes the direct children in reverse, as the last one pushed is the first to come off: for
// EXPR_IF that gives cond, then, else_. The && chains stop at the first failed push.
bool expr_children(AstWalker *w, Stack *s, AstExpr *e) {
    switch (e->kind) {
    case EXPR_BINARY:
    case EXPR_PIPE: return push(w, s, e->rhs, F_EXPR) && push(w, s, e->lhs, F_EXPR);
    case EXPR_UNARY: return push(w, s, e->operand, F_EXPR);
    case EXPR_CALL: return push_exprs(w, s, e->args, e->arg_count) && push(w, s, e->callee, F_EXPR);
    case EXPR_INDEX: return push(w, s, e->index, F_EXPR) && push(w, s, e->base, F_EXPR);
    case EXPR_FIELD: return push(w, s, e->base, F_EXPR);
    case EXPR_AS:
    case EXPR_IS:
    case EXPR_UNWRAP: return push(w, s, e->expr, F_EXPR);
    case EXPR_STRUCT_LIT:
        if (e->fields)
            for (u32 i = e->field_count; i-- > 0;)
                if (!push(w, s, e->fields[i].value, F_EXPR)) return false;
        return true;
    case EXPR_OR_RETURN: return push(w, s, e->value, F_EXPR) && push(w, s, e->expr, F_EXPR);
    case EXPR_OR_BLOCK: return push(w, s, e->block, F_STMT) && push(w, s, e->expr, F_EXPR);
    case EXPR_BUILTIN: return push_exprs(w, s, e->args, e->arg_count);
    case EXPR_INTERP: return push_exprs(w, s, e->parts, e->part_count);
    case EXPR_ARRAY_LIT: return push_exprs(w, s, e->elems, e->elem_count);
    case EXPR_METHOD_CALL: return push_exprs(w, s, e->args, e->arg_count) && push(w, s, e->receiver, F_EXPR);
    case EXPR_IF:
        return push(w, s, e->else_, F_EXPR) && push(w, s, e->then, F_EXPR) && push(w, s, e->cond, F_EXPR);
    // The call comes off first, then the bindings from first to last.
    case EXPR_ASYNC_CALL:
        if (e->bindings)
            for (u32 i = e->binding_count; i-- > 0;)
                if (!push(w, s, e->bindings[i].value, F_EXPR)) return false;
        return push(w, s, e->call, F_EXPR);
    default: return true;  // literals, names, type expressions
    }
}

bool stmt_children(AstWalker *w, Stack *s, AstStmt *st) {
    switch (st->kind) {
    case STMT_EXPR:
    case STMT_RETURN: return push(w, s, st->expr, F_EXPR);
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST: return push(w, s, st->init, F_EXPR);
    case STMT_IF:
        return push(w, s, st->else_, F_STMT) && push(w, s, st->then, F_STMT) && push(w, s, st->cond, F_EXPR);
    case STMT_WHILE: return push(w, s, st->body, F_STMT) && push(w, s, st->cond, F_EXPR);
    case STMT_FOR: return push(w, s, st->body, F_STMT) && push(w, s, st->iter, F_EXPR);
    // Comes off as the subject, then for each arm its patterns followed by its body, so the body
    // is pushed before the patterns.
    case STMT_MATCH:
        if (st->arms)
            for (u32 i = st->arm_count; i-- > 0;) {
                const AstMatchArm &arm = st->arms[i];
                if (!push(w, s, arm.body, F_STMT)) return false;
                if (arm.patterns)
                    for (u32 k = arm.pattern_count; k-- > 0;)
                        if (!push(w, s, arm.patterns[k].expr, F_EXPR)) return false;
            }
        return push(w, s, st->subject, F_EXPR);
    case STMT_COMPTIME_MATCH:
        if (st->comptime_arms)
            for (u32 i = st->arm_count; i-- > 0;)
                if (!push(w, s, st->comptime_arms[i].body, F_STMT)) return false;
        return push(w, s, st->subject, F_EXPR);
    case STMT_BLOCK:
    // One frame stands for the whole list and is renewed statement by statement in run, so a long
    // block does not fill the stack.
    case STMT_COMPTIME_BLOCK: return push(w, s, st->stmts, F_STMT_LIST);
    case STMT_DEFER:
    case STMT_ERRDEFER: return push(w, s, st->stmt, F_STMT);
    case STMT_ASSIGN: return push(w, s, st->value, F_EXPR) && push(w, s, st->target, F_EXPR);
    case STMT_YIELD: return push(w, s, st->from, F_EXPR);  // its label is a name, not an expression
    default: return true;  // break, continue, emit
    }
}

// Takes a frame, reports its node and pushes what follows from it until the stack is empty. A null
// root pushes nothing and returns true. The flags are cleared for each walk, while visited keeps
// adding up from one walk to the next.
bool run(AstWalker *w, void *root, u8 kind) {
    Stack s;
    s.items = s.local;
    s.count = 0;
    s.cap = sizeof s.local / sizeof s.local[0];
    w->stopped = false;
    w->oom = false;
    push(w, &s, root, kind);
    while (s.count && !w->stopped && !w->oom) {
        Frame f = s.items[--s.count];
        if (f.kind == F_STMT_LEAVE || f.kind == F_EXPR_LEAVE) {
            u32 event = f.kind == F_STMT_LEAVE ? WALK_STMT_LEAVE : WALK_EXPR_LEAVE;
            if (w->fn(w->user, event, f.node) == WALK_STOP) w->stopped = true;
            continue;
        }
        bool is_expr = f.kind == F_EXPR;
        AstStmt *st = is_expr ? nullptr : static_cast<AstStmt *>(f.node);
        // The rest of a list comes after this statement and all inside it.
        if (f.kind == F_STMT_LIST && !push(w, &s, st->next, F_STMT_LIST)) break;
        // The next link was read before this call and the children are read after it, so a
        // callback that changes the node's children affects what is walked, but one that changes
        // next does not.
        w->visited++;
        u32 answer = w->fn(w->user, is_expr ? WALK_EXPR : WALK_STMT, f.node);
        if (answer == WALK_STOP) {
            w->stopped = true;
            break;
        }
        // Goes under the children, so it comes off when they are done. It is pushed before the
        // skip test, so a skipped node still gets its leave report; after a stop, no pending leave
        // is reported.
        if (w->leave && !push(w, &s, f.node, is_expr ? F_EXPR_LEAVE : F_STMT_LEAVE)) break;
        if (answer == WALK_SKIP) continue;
        if (is_expr ? !expr_children(w, &s, static_cast<AstExpr *>(f.node)) : !stmt_children(w, &s, st)) break;
    }
    if (s.items != s.local) free(s.items);
    return !w->stopped && !w->oom;
}

}  // namespace

bool zirk_walk_stmts(AstWalker *w, AstStmt *first) { return run(w, first, F_STMT_LIST); }

bool zirk_walk_stmt(AstWalker *w, AstStmt *s) { return run(w, s, F_STMT); }

bool zirk_walk_expr(AstWalker *w, AstExpr *e) { return run(w, e, F_EXPR); }

// The marks form a stack: lookups and removals see only the top one, so marks must be taken off in
// the reverse order of setting. After a failed allocation further marks are ignored until the
// marks are freed.
void zirk_walk_mark(WalkMarks *m, void *node, u8 kind, void *owner, u32 value, u32 index) {
    if (!node || m->oom) return;
    if (m->count == m->cap) {
        u32 cap = m->cap ? m->cap * 2 : 16;
        // Room goes 0, 16, 32 and so on. A doubling that wraps round in u32 is not greater than
        // the old room and ends as out of memory.
        WalkMark *grown = cap > m->cap ? static_cast<WalkMark *>(realloc(m->items, (u64)cap * sizeof(WalkMark)))
                                       : nullptr;
        if (!grown) {
            m->oom = true;
            return;
        }
        m->items = grown;
        m->cap = cap;
    }
    m->items[m->count++] = WalkMark{node, owner, value, index, kind};
}

// The pointer leads into the items array and can go stale at the next mark, which may move the
// array.
WalkMark *zirk_walk_marked(WalkMarks *m, const void *node, u8 kind) {
    if (!m->count) return nullptr;
    WalkMark *top = &m->items[m->count - 1];
    return top->node == node && top->kind == kind ? top : nullptr;
}

bool zirk_walk_unmark(WalkMarks *m, const void *node, u8 kind) {
    if (!zirk_walk_marked(m, node, kind)) return false;
    m->count--;
    return true;
}

// Leaves an empty set that can be used again, with the out-of-memory flag cleared.
void zirk_walk_marks_free(WalkMarks *m) {
    free(m->items);
    m->items = nullptr;
    m->count = m->cap = 0;
    m->oom = false;
}
