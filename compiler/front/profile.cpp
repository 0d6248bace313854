// The profile check and refactor validation. Neither changes the tree.

#include "profile.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "walk.h"

// ---------------------------------------------------------------------------
// Profile check
// ---------------------------------------------------------------------------

struct ProfileWalk {
    // PROFILE_ALLOW_* bits; a construct family whose bit is absent here is refused.
    ProfileAllowBits allowed;
    DiagFn diag;
    void *user;
    // Refusals so far, plus one for each tree walk that ran out of memory. It is the result of the
    // check, so it grows even when there is no receiver for the reports.
    u32 count;
    u32 last_line[32];  // line of the last refusal counted per bit; 0 none yet
};

// Position of the lowest set bit, used as the slot in last_line: 0x8 gives 3. The loop stops at
// 31, so the result stays within the 32 slots even when no bit is set.
static u32 bit_index(u32 bit) {
    u32 i = 0;
    while (i < 31 && !(bit & (1u << i))) i++;
    return i;
}

// One refusal of the construct family `bit`, unless the family is allowed or
// was already refused on this line (so a `while` and a `for` on one line give
// one report).
static void refuse(ProfileWalk *w, u32 bit, SrcLoc at, const char *what) {
    if (w->allowed & bit) return;
    u32 b = bit_index(bit);
    if (at.line != 0 && at.line == w->last_line[b]) return;
    w->last_line[b] = at.line;
    // Counted before the test for a receiver, so a caller that passes no diag still gets the right
    // total.
    w->count++;
    if (!w->diag) return;
    // Lives only during the call: the receiver copies what it keeps.
    char msg[160];
    // The caller's text brings its own verb, so "pointers are" becomes "pointers are not available
    // in this context". Text past 159 characters is cut, not overrun.
    snprintf(msg, sizeof msg, "%s not available in this context", what);
    Diagnostic d = {DIAG_ERROR, at, msg, nullptr};
    w->diag(&d, w->user);
}

static void walk_expr(ProfileWalk *w, const AstExpr *e);
static void walk_stmts(ProfileWalk *w, const AstStmt *s);

// Follows a chain of element types in the loop and recurses only into side branches (the value of
// an error union, the parameters of a function type), so a long run of nested pointers uses no
// extra stack. A null type ends the loop at once, which lets callers pass an absent type
// unchecked.
static void walk_type(ProfileWalk *w, const AstTypeRef *t) {
    while (t) {
        switch (t->kind) {
        case TREF_POINTER:
            // A pointer to a pointer written on one line comes here twice but counts once, because
            // both share the bit and the line.
            refuse(w, PROFILE_ALLOW_POINTERS, t->loc, "pointers are");
            t = t->elem;
            break;
        case TREF_SLICE:
        case TREF_ARRAY:  // the length expression is a constant, not code
        case TREF_OPTIONAL:
            t = t->elem;
            break;
        case TREF_ERROR_UNION:
            walk_type(w, t->value);
            t = t->err_type;
            break;
        case TREF_FN:
            // The walk goes on after the refusal: parameters and result can hold pointers, which
            // belong to a different family and are reported separately.
            if (t->is_extern) refuse(w, PROFILE_ALLOW_EXTERN, t->loc, "extern fn types are");
            for (u32 i = 0; i < t->param_count; i++) walk_type(w, t->params[i]);
            t = t->result;
            break;
        default:  // primitive, named, component constraint, event
            return;
        }
    }
}

// Compares a builtin's name with `word`, with or without a leading '@', so both "@asm" and "asm"
// match "asm".
static bool builtin_is(const AstExpr *e, const char *word) {
    const char *n = e->name;
    u32 len = e->name_len;
    if (!n) return false;
    if (len > 0 && n[0] == '@') {
        n++;
        len--;
    }
    // The name is taken by pointer and length, without counting on a terminator. The lengths must
    // agree before memcmp, so a mere prefix such as "as" does not match "asm".
    u32 wl = (u32)strlen(word);
    return len == wl && memcmp(n, word, wl) == 0;
}

static const char k_comptime[] = "compile-time code (@zirk, @emit, @embed) is";

// The refusals of one expression before its children (the walker goes on
// into them), and the types it names after them, as the source reads.
static u32 enter_expr(ProfileWalk *w, const AstExpr *e) {
    switch (e->kind) {
    case EXPR_UNARY:
        // Only the prefix operators arrive here; a binary expression has a kind of its own, so a
        // multiplication is not taken for a dereference.
        if (e->op == TOK_STAR) refuse(w, PROFILE_ALLOW_POINTERS, e->loc, "pointers are");
        if (e->op == TOK_AMP) refuse(w, PROFILE_ALLOW_POINTERS, e->loc, "taking an address (&) is");
        return WALK_ENTER;
    case EXPR_BUILTIN:
        if (builtin_is(e, "asm")) refuse(w, PROFILE_ALLOW_ASM, e->loc, "inline assembly is");
        if (builtin_is(e, "emit") || builtin_is(e, "embed"))
            refuse(w, PROFILE_ALLOW_COMPTIME, e->loc, "compile-time code (@zirk, @emit, @embed) is");
        return WALK_ENTER;
    case EXPR_ASYNC_CALL:
        refuse(w, PROFILE_ALLOW_THREADS, e->loc, "threads are");
        return WALK_ENTER;
    case EXPR_TYPE:
        walk_type(w, e->type);
        return WALK_ENTER;
    default:
        return WALK_ENTER;
    }
}

// Runs when the walker leaves the node, after its children. In a cast the operand's refusals
// therefore come before those of the type written after it. A builtin without a type argument
// passes, since walk_type accepts null.
static void leave_expr(ProfileWalk *w, const AstExpr *e) {
    if (e->kind == EXPR_BUILTIN) walk_type(w, e->type_arg);
    if (e->kind == EXPR_AS || e->kind == EXPR_IS) walk_type(w, e->type);
}

// The result tells the walker whether to go into the statement's children, so a refused loop or
// defer still has its body checked.
static u32 enter_stmt(ProfileWalk *w, const AstStmt *s) {
    switch (s->kind) {
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST:
        // The thread rewrite's state pointer is the compiler's, not the user's.
        if (!s->is_generated) walk_type(w, s->type);
        return WALK_ENTER;
    case STMT_IF:
        // Unlike the compile-time match below, a refused compile-time `if` is still entered, so a
        // loop in one of its branches gets its own report.
        if (s->is_comptime) refuse(w, PROFILE_ALLOW_COMPTIME, s->loc, k_comptime);
        return WALK_ENTER;
    case STMT_WHILE:
        refuse(w, PROFILE_ALLOW_LOOPS, s->loc, "loops are");
        return WALK_ENTER;
    case STMT_FOR:
        // A `for` belongs to one family or the other, not both: where loops are allowed but
        // compile-time code is not, only the compile-time form is refused.
        if (s->is_comptime)
            refuse(w, PROFILE_ALLOW_COMPTIME, s->loc, k_comptime);
        else
            refuse(w, PROFILE_ALLOW_LOOPS, s->loc, "loops are");
        return WALK_ENTER;
    case STMT_COMPTIME_MATCH:
    case STMT_EMIT:
    case STMT_COMPTIME_BLOCK:
        // The children are skipped whether or not this call refused anything, so no separate
        // reports come from inside such a statement.
        refuse(w, PROFILE_ALLOW_COMPTIME, s->loc, k_comptime);
        return WALK_SKIP;  // compile-time code: refused whole
    case STMT_DEFER:
    case STMT_ERRDEFER:
        refuse(w, PROFILE_ALLOW_DEFER, s->loc, s->kind == STMT_DEFER ? "defer is" : "errdefer is");
        return WALK_ENTER;
    default:
        return WALK_ENTER;
    }
}

// Callback for the front end's walker. `user` is the ProfileWalk handed over in AstWalker, and
// `event` decides the real type of `node`, so each cast holds only under its own case.
static u32 profile_visit(void *user, u32 event, void *node) {
    ProfileWalk *w = static_cast<ProfileWalk *>(user);
    switch (event) {
    case WALK_EXPR: return enter_expr(w, static_cast<const AstExpr *>(node));
    case WALK_STMT: return enter_stmt(w, static_cast<const AstStmt *>(node));
    case WALK_EXPR_LEAVE: leave_expr(w, static_cast<const AstExpr *>(node)); return WALK_ENTER;
    default: return WALK_ENTER;
    }
}

// Statements and expressions go through the front end's walker, which keeps
// no recursion of its own; only the type references recurse (bounded by the
// parser's nesting guard).
// A walk that could not finish (its stack could not grow) fails the check
// rather than pass what it did not see.
static void walk_failed(ProfileWalk *w, const AstWalker &walker, SrcLoc at) {
    // The extra count makes the result nonzero even without a receiver, so a caller that looks
    // only at the number sees the failure too.
    if (!walker.oom) return;
    w->count++;
    if (w->diag) zirk_diag_emit(w->diag, w->user, DIAG_ERROR, at, "out of memory checking the profile", nullptr);
}

// Each call sets up a new walker over the same ProfileWalk, so the count and the last refused
// lines carry over from one expression or body to the next.
static void walk_expr(ProfileWalk *w, const AstExpr *e) {
    if (!e) return;
    AstWalker walker = {profile_visit, w, true, 0, false, false};
    // The walker takes mutable nodes, hence the const_cast; profile_visit casts them straight back
    // to const and writes to none.
    zirk_walk_expr(&walker, const_cast<AstExpr *>(e));
    walk_failed(w, walker, e->loc);
}

static void walk_stmts(ProfileWalk *w, const AstStmt *s) {
    if (!s) return;
    AstWalker walker = {profile_visit, w, true, 0, false, false};
    zirk_walk_stmts(&walker, const_cast<AstStmt *>(s));
    walk_failed(w, walker, s->loc);
}

// Siblings are followed in the loop and nested nodes by recursion. A loop in a view shares its bit
// with `while` and `for` statements, while a conditional in a view has no refusal of its own and
// only passes its condition and branches on.
static void walk_view(ProfileWalk *w, const AstViewNode *n) {
    for (; n; n = n->next) {
        switch (n->kind) {
        case VIEW_FOR:
            refuse(w, PROFILE_ALLOW_LOOPS, n->loc, "loops are");
            walk_expr(w, n->iter);
            walk_view(w, n->body);
            break;
        case VIEW_IF:
            walk_expr(w, n->cond);
            walk_view(w, n->then_nodes);
            walk_view(w, n->else_nodes);
            break;
        case VIEW_INSTANCE:
            // Prop values are checked as expressions; children and slot contents are views again
            // and may hold further loops. The arrays are tested for null separately from their
            // counts.
            if (n->props)
                for (u32 i = 0; i < n->prop_count; i++) walk_expr(w, n->props[i].value);
            walk_view(w, n->children);
            if (n->slot_fills)
                for (u32 i = 0; i < n->slot_fill_count; i++) walk_view(w, n->slot_fills[i].nodes);
            break;
        default:
            break;
        }
    }
}

static void walk_fields(ProfileWalk *w, const AstField *f, u32 count) {
    if (!f) return;
    for (u32 i = 0; i < count; i++) walk_type(w, f[i].type);
}

// Signature first, then body, so reports follow the source. A function without a body passes
// through, since walk_stmts returns on null.
static void walk_fn(ProfileWalk *w, const AstFn *f) {
    if (f->params)
        for (u32 i = 0; i < f->param_count; i++) walk_type(w, f->params[i].type);
    walk_type(w, f->result);
    walk_stmts(w, f->body);
}

// True only for the alias of an import marked from_host; an ordinary import with the same alias
// text does not count.
static bool is_host_alias(const AstModule *m, const char *name, u32 len) {
    for (const AstImport *im = m->imports; im; im = im->next)
        if (im->from_host && im->alias && im->alias_len == len && memcmp(im->alias, name, len) == 0) return true;
    return false;
}

// `H.f();` with H the alias of a host import: a call a component's `@zirk`
// block may make to let the host generate glue, which is no user code.
static bool is_host_call(const AstModule *m, const AstStmt *s) {
    if (s->kind != STMT_EXPR || !s->expr) return false;
    const AstExpr *e = s->expr;
    // The call can appear in the tree in two shapes: a call whose callee is a field access, or a
    // method call with a receiver. Both must be recognised, and both must have no arguments, so
    // `H.f(1)` does not qualify.
    if (e->kind == EXPR_CALL) {
        if (e->arg_count != 0 || !e->callee) return false;
        const AstExpr *c = e->callee;
        // The base has to be a plain identifier: in `H.g.f()` the base of `f` is itself a field
        // access, so the call is not taken for a host call.
        if (c->kind != EXPR_FIELD || !c->base || c->base->kind != EXPR_IDENT) return false;
        return is_host_alias(m, c->base->name, c->base->name_len);
    }
    if (e->kind == EXPR_METHOD_CALL) {
        const AstExpr *r = e->receiver;
        if (e->arg_count != 0 || !r || r->kind != EXPR_IDENT) return false;
        return is_host_alias(m, r->name, r->name_len);
    }
    return false;
}

// One statement of another sort is enough to fail the block. An empty block fails as well, so it
// is refused like other compile-time code instead of passing as a block of host calls.
static bool host_calls_only(const AstModule *m, const AstStmt *block) {
    const AstStmt *s = block->kind == STMT_BLOCK || block->kind == STMT_COMPTIME_BLOCK ? block->stmts : nullptr;
    if (!s) return false;
    for (; s; s = s->next)
        if (!is_host_call(m, s)) return false;
    return true;
}

// Checks what the user wrote in a component: view, compile-time blocks, then the types and initial
// values of its members, then its methods. Compile-time blocks are judged as a whole and their
// statements are not walked.
static void walk_component(ProfileWalk *w, const AstModule *m, const AstComponent *c) {
    walk_view(w, c->view);
    for (const AstStmt *b = c->comptime_blocks; b; b = b->next)
        if (!host_calls_only(m, b)) refuse(w, PROFILE_ALLOW_COMPTIME, b->loc, k_comptime);
    if (c->props)
        for (u32 i = 0; i < c->prop_count; i++) {
            walk_type(w, c->props[i].type);
            walk_expr(w, c->props[i].default_);
        }
    if (c->vars)
        for (u32 i = 0; i < c->var_count; i++) {
            walk_type(w, c->vars[i].type);
            walk_expr(w, c->vars[i].init);
        }
    if (c->states)
        for (u32 i = 0; i < c->state_count; i++) walk_expr(w, c->states[i].init);
    // Generated methods are left out, as generated functions of the module are, so the user is not
    // blamed for code they did not write.
    for (const AstFn *f = c->methods; f; f = f->next)
        if (!f->is_generated) walk_fn(w, f);
}

// Refuses each block at its head without looking inside. Two blocks that start on the same line
// give one report.
static void walk_comptime_blocks(ProfileWalk *w, const AstStmt *b) {
    for (; b; b = b->next) refuse(w, PROFILE_ALLOW_COMPTIME, b->loc, k_comptime);
}

static void walk_thread_locals(ProfileWalk *w, const AstThreadLocal *t, u32 count) {
    if (!t) return;
    for (u32 i = 0; i < count; i++) {
        walk_type(w, t[i].type);
        walk_expr(w, t[i].init);
    }
}

// The thread rewrite turns a thread's state and events into generated
// records, which are skipped, so they are walked here as written. The
// thread's functions stay ordinary functions of the module.
static void walk_thread(ProfileWalk *w, const AstThread *t) {
    walk_comptime_blocks(w, t->comptime_blocks);
    walk_thread_locals(w, t->state, t->state_count);
    if (t->events)
        for (u32 i = 0; i < t->event_count; i++)
            if (t->events[i].params)
                for (u32 k = 0; k < t->events[i].param_count; k++) walk_type(w, t->events[i].params[k].type);
    // Nested threads get no thread refusal of their own: the caller has already refused the
    // outermost one. Their state, events and compile-time blocks are still checked.
    for (const AstThread *n = t->nested; n; n = n->next) walk_thread(w, n);
}

// Returns how many refusals were counted, 0 meaning the module fits the profile; a null module
// also gives 0. Declarations are visited kind by kind, not in source order, so a receiver that
// wants reports sorted by line has to sort them itself.
u32 zirk_profile_check(const AstModule *m, ProfileAllowBits allowed, DiagFn diag, void *user) {
    if (!m) return 0;
    ProfileWalk w;
    // Zeroing matters for last_line, where 0 means that nothing has been refused yet for that bit.
    memset(&w, 0, sizeof w);
    w.allowed = allowed;
    w.diag = diag;
    w.user = user;

    for (const AstStruct *s = m->structs; s; s = s->next) {
        // Coroutine frames and thread tasks are the rewrites' own, like
        // their functions: the user wrote none of it.
        if (s->stub_origin || s->is_generated) continue;
        refuse(&w, PROFILE_ALLOW_AGGREGATES, s->loc, "struct declarations are");
        walk_fields(&w, s->fields, s->field_count);
        walk_comptime_blocks(&w, s->comptime_blocks);  // compile-time code as much as a module's
    }
    for (const AstTagged *t = m->tagged; t; t = t->next) {
        if (t->stub_origin) continue;
        refuse(&w, PROFILE_ALLOW_AGGREGATES, t->loc, "tagged union declarations are");
        if (t->variants)
            for (u32 i = 0; i < t->variant_count; i++)
                walk_fields(&w, t->variants[i].fields, t->variants[i].field_count);
    }
    for (const AstUnion *u = m->unions; u; u = u->next) {
        refuse(&w, PROFILE_ALLOW_AGGREGATES, u->loc, "union declarations are");
        walk_fields(&w, u->fields, u->field_count);
    }
    for (const AstEnum *e = m->enums; e; e = e->next)
        if (!e->stub_origin) refuse(&w, PROFILE_ALLOW_ENUMS, e->loc, "enum declarations are");
    for (const AstLink *l = m->links; l; l = l->next) refuse(&w, PROFILE_ALLOW_EXTERN, l->loc, "@link is");
    for (const AstThread *t = m->threads; t; t = t->next) {
        refuse(&w, PROFILE_ALLOW_THREADS, t->loc, "threads are");
        walk_thread(&w, t);
    }
    for (const AstComptimeBlock *b = m->comptime_blocks; b; b = b->next)
        refuse(&w, PROFILE_ALLOW_COMPTIME, b->loc, k_comptime);
    for (const AstConst *c = m->consts; c; c = c->next) {
        // Stubs are passed over here and in the loops below before anything is refused, so a stub
        // adds nothing to the count.
        if (c->is_stub) continue;
        if (c->is_comptime) refuse(&w, PROFILE_ALLOW_COMPTIME, c->loc, k_comptime);
        walk_type(&w, c->type);
        walk_expr(&w, c->value);
    }
    walk_thread_locals(&w, m->thread_locals, m->thread_local_count);
    for (const AstVar *v = m->vars; v; v = v->next) {
        // Variables the thread rewrite made stand for thread state, walked above.
        if (v->is_stub || v->owner_thread) continue;
        walk_type(&w, v->type);
        walk_expr(&w, v->init);
    }
    for (const AstComponent *c = m->components; c; c = c->next)
        if (!c->is_stub) walk_component(&w, m, c);
    for (const AstFn *f = m->fns; f; f = f->next) {
        // Test-support externs are the compiler's own, like rewrite output.
        if (f->is_stub || f->is_generated || f->is_support) continue;
        // A compile-time function is refused once, at its head, and then left: its signature and
        // body would only add reports about code that is already refused.
        if (f->is_comptime) {
            refuse(&w, PROFILE_ALLOW_COMPTIME, f->loc, k_comptime);
            continue;
        }
        // These two refusals do not end the work on the function. An extern function with one
        // pointer parameter counts two where neither family is allowed: one for the extern, one
        // for the pointer.
        if (f->is_extern) refuse(&w, PROFILE_ALLOW_EXTERN, f->loc, "extern functions are");
        if (f->is_bytecode) refuse(&w, PROFILE_ALLOW_ASM, f->loc, "inline assembly (#bytecode) is");
        walk_fn(&w, f);
    }
    return w.count;
}

// ---------------------------------------------------------------------------
// Refactor validation
// ---------------------------------------------------------------------------

enum : u32 {
    // Sizes of the fixed tables in RefactorCheck. The name limit covers the whole module, the
    // block limit counts distinct paths, and the local limit applies to one function at a time.
    // Running over any of them is reported as an error, so an incomplete check does not pass.
    REF_MAX_NAMES = 1024,
    REF_MAX_BLOCKS = 64,
    REF_MAX_LOCALS = 256,
};

// Owners that are not blocks are negative, so an owner of 0 or more can index `blocks` and `deps`
// directly. REF_OWNER_MODULE must stay equal to the -1 that block_index returns for a path without
// a place, since that result is stored as an owner unchanged.
enum : i32 {
    REF_OWNER_IMPORT = -2,
    REF_OWNER_MODULE = -1,  // outside every block; also a block whose path found no place
};

// One declared name and who owns it. The text is borrowed from the tree, not copied, and its
// length goes with it.
struct RefName {
    const char *name;
    u32 len;
    i32 owner;
};

struct RefLocal {
    const char *name;
    u32 len;
};

// State of one validation run. Names and blocks are filled first and then only read; the locals
// are refilled for each function, while `deps` gathers entries across all blocks until
// report_cycles reads it.
struct RefactorCheck {
    ZirkArena *arena;
    DiagFn diag;
    void *user;
    // Cleared by ref_errorf and not set again, so one error anywhere decides the result. Warnings
    // leave it alone.
    bool ok;
    RefName names[REF_MAX_NAMES];
    u32 name_count;
    bool names_full;       // a name found no entry: lookups could not be trusted
    const AstRefactor *blocks[REF_MAX_BLOCKS];
    u32 block_count;
    u8 deps[REF_MAX_BLOCKS][REF_MAX_BLOCKS];  // (a, b): code of a uses a declaration of b
    // Index of the block whose code is being walked. It must be set, and not negative, before
    // check_block, because check_ident indexes `blocks` and `deps` with it.
    i32 current;
    RefLocal locals[REF_MAX_LOCALS];
    u32 local_count;
    bool locals_full;      // reported once per function
    const char *fn_name;   // the function being checked, for that report
    u32 fn_name_len;
    SrcLoc fn_loc;
    // `deps` extended to indirect use: (a, b) is set when a leads to b through any number of
    // blocks. Filled by report_cycles.
    u8 reach[REF_MAX_BLOCKS][REF_MAX_BLOCKS];
};

// Formats on the stack, cut at 511 characters, then copies the text into the arena so that it
// outlives this call. The run is marked as failed before the test for a receiver, so a silent run
// fails as well.
static void ref_errorf(RefactorCheck *c, SrcLoc at, const char *fmt, ...) {
    char buf[512];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    c->ok = false;
    if (!c->diag) return;
    const char *msg = zirk_arena_strndup(c->arena, buf, strlen(buf));
    // If the arena cannot hold the copy, the error still goes out with a fixed text instead of
    // being lost.
    Diagnostic d = {DIAG_ERROR, at, msg ? msg : "refactor block boundary error", nullptr};
    c->diag(&d, c->user);
}

// Linear search that returns the first match or null. The table is a fixed array that does not
// move, so the pointer stays good while names are added.
static const RefName *find_name(const RefactorCheck *c, const char *name, u32 len) {
    for (u32 i = 0; i < c->name_count; i++)
        if (zirk_same_bytes(c->names[i].name, c->names[i].len, name, len)) return &c->names[i];
    return nullptr;
}

static void add_name(RefactorCheck *c, const char *name, u32 len, i32 owner) {
    if (!name || find_name(c, name, len)) return;  // the first entry wins
    if (c->name_count >= REF_MAX_NAMES) {
        // Reached only by a name that is new: with 1024 entries taken, a repeated name is found
        // above and returns without setting the flag.
        c->names_full = true;
        return;
    }
    c->names[c->name_count++] = {name, len, owner};
}

static bool is_local(const RefactorCheck *c, const char *name, u32 len) {
    for (u32 i = 0; i < c->local_count; i++)
        if (zirk_same_bytes(c->locals[i].name, c->locals[i].len, name, len)) return true;
    return false;
}

// Adds without looking for duplicates, so two declarations of `x` in one function take two of the
// 256 entries. Entries stay until begin_fn resets the count.
static void add_local(RefactorCheck *c, const char *name, u32 len) {
    if (!name) return;
    if (c->local_count < REF_MAX_LOCALS) {
        c->locals[c->local_count++] = {name, len};
        return;
    }
    // A name left out would be taken for a module declaration: say so
    // rather than report references that are really to locals.
    if (c->locals_full) return;
    c->locals_full = true;
    ref_errorf(c, c->fn_loc,
               "refactor block function '%.*s' declares more than %u local names: the refactor check cannot follow "
               "them; split the function",
               (int)c->fn_name_len, c->fn_name ? c->fn_name : "", (unsigned)REF_MAX_LOCALS);
}

// Must run before the parameters are added and the body is walked: locals left from the previous
// function would hide real references to module declarations. It also keeps the name and location
// that add_local needs for its overflow report.
static void begin_fn(RefactorCheck *c, const AstFn *f) {
    c->local_count = 0;
    c->locals_full = false;
    c->fn_name = f->name;
    c->fn_name_len = f->name ? f->name_len : 0;
    c->fn_loc = f->loc;
}

static void add_params(RefactorCheck *c, const AstFn *f) {
    if (!f->params) return;
    for (u32 i = 0; i < f->param_count; i++) add_local(c, f->params[i].name, f->params[i].name_len);
}

static void check_stmts(RefactorCheck *c, const AstStmt *s);

static void check_exprs(RefactorCheck *c, AstExpr *const *list, u32 count);

// Decides one use of a name. Locals come first, as they hide declarations outside the function. A
// name not in the table, an imported one and one from the same block are accepted; one the module
// keeps for itself is an error; one from another block is only noted, since it does harm only as
// part of a cycle.
static void check_ident(RefactorCheck *c, const AstExpr *e) {
    if (!e->name || is_local(c, e->name, e->name_len)) return;
    const RefName *n = find_name(c, e->name, e->name_len);
    if (!n || n->owner == REF_OWNER_IMPORT || n->owner == c->current) return;
    if (n->owner == REF_OWNER_MODULE) {
        const AstRefactor *b = c->blocks[c->current];
        ref_errorf(c, e->loc,
                   "refactor block references '%.*s' which is not included: not available in virtual module "
                   "\"%.*s\"; move '%.*s' into this refactor block, or extract it to a shared module that both can "
                   "import",
                   (int)e->name_len, e->name, (int)b->target_len, b->target ? b->target : "", (int)e->name_len,
                   e->name);
        return;
    }
    // The owner is a real block index here, as both negative values were dealt with above. With
    // block 0 being walked and a name owned by block 2, this sets deps[0][2]. Repeated uses set
    // the same cell again.
    c->deps[c->current][n->owner] = 1;
}

// Goes down to the identifiers, where check_ident does the real work. An expression kind that can
// hold others needs a case here, or the names inside it go unchecked.
static void check_expr(RefactorCheck *c, const AstExpr *e) {
    if (!e) return;
    switch (e->kind) {
    case EXPR_IDENT:
        check_ident(c, e);
        return;
    case EXPR_BINARY:
    case EXPR_PIPE:
        check_expr(c, e->lhs);
        check_expr(c, e->rhs);
        return;
    case EXPR_UNARY:
        check_expr(c, e->operand);
        return;
    case EXPR_CALL:
        check_expr(c, e->callee);
        check_exprs(c, e->args, e->arg_count);
        return;
    case EXPR_METHOD_CALL:
        check_expr(c, e->receiver);
        check_exprs(c, e->args, e->arg_count);
        return;
    case EXPR_INDEX:
        check_expr(c, e->base);
        check_expr(c, e->index);
        return;
    case EXPR_FIELD:  // the field's name is not a declaration
        check_expr(c, e->base);
        return;
    case EXPR_AS:
    case EXPR_IS:
    case EXPR_UNWRAP:
        check_expr(c, e->expr);
        return;
    case EXPR_OR_RETURN:
        check_expr(c, e->expr);
        check_expr(c, e->value);
        return;
    case EXPR_OR_BLOCK:
        // The block is part of the same function, so names it declares join the same table of
        // locals.
        check_expr(c, e->expr);
        check_stmts(c, e->block);
        return;
    case EXPR_STRUCT_LIT:
        if (e->fields)
            for (u32 i = 0; i < e->field_count; i++) check_expr(c, e->fields[i].value);
        return;
    case EXPR_ARRAY_LIT:
        check_exprs(c, e->elems, e->elem_count);
        return;
    case EXPR_INTERP:
        check_exprs(c, e->parts, e->part_count);
        return;
    case EXPR_BUILTIN:
        check_exprs(c, e->args, e->arg_count);
        return;
    case EXPR_IF:  // its branches are code like any other
        check_expr(c, e->cond);
        check_expr(c, e->then);
        check_expr(c, e->else_);
        return;
    case EXPR_ASYNC_CALL:
        check_expr(c, e->call);
        return;
    default:  // literals, type expressions
        return;
    }
}

static void check_exprs(RefactorCheck *c, AstExpr *const *list, u32 count) {
    if (!list) return;
    for (u32 i = 0; i < count; i++) check_expr(c, list[i]);
}

// Declarations add their names as the walk meets them, so a declaration has to be visited before
// the statements that use it; the order of calls within each case matters.
static void check_stmt(RefactorCheck *c, const AstStmt *s) {
    switch (s->kind) {
    case STMT_LET:
    case STMT_VAR:
    case STMT_CONST:
        add_local(c, s->var_name, s->var_name_len);
        check_expr(c, s->init);
        return;
    case STMT_FOR:
        add_local(c, s->var_name, s->var_name_len);
        if (s->index_name && s->index_name_len) add_local(c, s->index_name, s->index_name_len);
        check_expr(c, s->iter);
        check_stmts(c, s->body);
        return;
    case STMT_MATCH:
        check_expr(c, s->subject);
        if (!s->arms) return;
        for (u32 i = 0; i < s->arm_count; i++) {
            const AstMatchArm *a = &s->arms[i];
            // The names an arm binds are entered before its body is walked; otherwise their uses
            // would be looked up as declarations of the module.
            if (a->bindings)
                for (u32 k = 0; k < a->binding_count; k++) add_local(c, a->bindings[k].alias, a->bindings[k].alias_len);
            check_stmts(c, a->body);
        }
        return;
    case STMT_IF:
        check_expr(c, s->cond);
        check_stmts(c, s->then);
        check_stmts(c, s->else_);
        return;
    case STMT_WHILE:
        check_expr(c, s->cond);
        check_stmts(c, s->body);
        return;
    case STMT_BLOCK:
        check_stmts(c, s->stmts);
        return;
    case STMT_DEFER:
    case STMT_ERRDEFER:
        // A deferred statement is a single node, so check_stmt is called directly and its `next`
        // link is not followed.
        if (s->stmt) check_stmt(c, s->stmt);
        return;
    case STMT_ASSIGN:
        check_expr(c, s->target);
        check_expr(c, s->value);
        return;
    case STMT_EXPR:
    case STMT_RETURN:
        check_expr(c, s->expr);
        return;
    default:  // break, continue, yield, compile-time and @emit statements
        return;
    }
}

static void check_stmts(RefactorCheck *c, const AstStmt *s) {
    for (; s; s = s->next) check_stmt(c, s);
}

// Index of the block with this path, or -1 when it found no place.
static i32 block_index(const RefactorCheck *c, const AstRefactor *r) {
    // Blocks are told apart by path alone: two blocks with the same path get the same index and
    // count as one, so they may use each other's declarations freely.
    for (u32 i = 0; i < c->block_count; i++)
        if (zirk_same_bytes(c->blocks[i]->target, c->blocks[i]->target_len, r->target, r->target_len)) return (i32)i;
    return -1;
}

// Enters up to `max` names of a list. A block's lists were joined onto the
// module's at the end of parsing and run on past the block, so a block's
// walk is bounded by its own counts.
template <typename T>
static void add_list_names(RefactorCheck *c, const T *list, u32 max, i32 owner) {
    // With a block count of 2 and a joined list of a1, a2, m1, this enters a1 and a2 and stops
    // before m1, which belongs to the module. A list shorter than `max` ends at its null link.
    for (u32 i = 0; list && i < max; list = list->next, i++) add_name(c, list->name, list->name_len, owner);
}

static bool block_is_empty(const AstRefactor *r) {
    return !r->fns && !r->structs && !r->enums && !r->tagged && !r->consts && !r->vars && !r->components;
}

// Finds groups of blocks that depend on each other in a circle and reports each group once. With 0
// using 1, 1 using 2 and 2 using 0, all three reach themselves; only 0 reports, naming 1 as its
// partner, since 1 and 2 both see the lower block 0 in their circle.
static void report_cycles(RefactorCheck *c) {
    u32 n = c->block_count;
    // Worked on as a copy, because the search for a partner below still needs the direct uses in
    // `deps`.
    memcpy(c->reach, c->deps, sizeof c->reach);
    // Transitive closure. The middle block `k` has to be the outermost loop: after each round,
    // `reach` covers all paths whose inner stops are among blocks 0 to k.
    for (u32 k = 0; k < n; k++)
        for (u32 i = 0; i < n; i++)
            if (c->reach[i][k])
                for (u32 j = 0; j < n; j++)
                    if (c->reach[k][j]) c->reach[i][j] = 1;
    for (u32 v = 0; v < n; v++) {
        // A block reaches itself only through another one, because check_ident records no use of a
        // block's own declarations.
        if (!c->reach[v][v]) continue;
        bool lower = false;  // one report per cycle, at its lowest-index block
        for (u32 x = 0; x < v && !lower; x++)
            if (c->reach[v][x] && c->reach[x][v]) lower = true;
        if (lower) continue;
        for (u32 k = 0; k < n; k++) {
            // The partner must be used directly by `v` and also lead back to it, so a block that
            // `v` merely uses, outside the circle, is passed over. The first match is enough,
            // hence the break.
            if (!c->deps[v][k] || !c->reach[k][v]) continue;
            const AstRefactor *a = c->blocks[v], *b = c->blocks[k];
            ref_errorf(c, a->loc,
                       "circular dependency between refactor blocks \"%.*s\" and \"%.*s\": each uses the other's "
                       "declarations, and modules cannot import each other",
                       (int)a->target_len, a->target ? a->target : "", (int)b->target_len, b->target ? b->target : "");
            break;
        }
    }
}

// Walks the functions and component methods of one block. Each list is
// bounded by the block's own count, since at the end of parsing the block's
// lists were joined onto the module's and run on past the block.
static void check_block(RefactorCheck *c, const AstRefactor *r) {
    u32 i = 0;
    for (const AstFn *f = r->fns; f && i < r->fn_count; f = f->next, i++) {
        begin_fn(c, f);
        add_params(c, f);
        check_stmts(c, f->body);
    }
    // The count starts again because `i` now bounds the component list.
    i = 0;
    for (const AstComponent *comp = r->components; comp && i < r->component_count; comp = comp->next, i++) {
        for (const AstFn *m = comp->methods; m; m = m->next) {
            // The table is reset for each method, so the component's own members have to be
            // entered again every time.
            begin_fn(c, m);
            // Members count as locals, so a method can use them without their being looked up as
            // module declarations. They share the limit of 256 with the method's parameters and
            // variables.
            if (comp->props)
                for (u32 k = 0; k < comp->prop_count; k++) add_local(c, comp->props[k].name, comp->props[k].name_len);
            if (comp->vars)
                for (u32 k = 0; k < comp->var_count; k++) add_local(c, comp->vars[k].name, comp->vars[k].name_len);
            if (comp->states)
                for (u32 k = 0; k < comp->state_count; k++)
                    add_local(c, comp->states[k].name, comp->states[k].name_len);
            if (comp->events)
                for (u32 k = 0; k < comp->event_count; k++)
                    add_local(c, comp->events[k].name, comp->events[k].name_len);
            if (comp->slots)
                for (u32 k = 0; k < comp->slot_count; k++) add_local(c, comp->slots[k].name, comp->slots[k].name_len);
            // All methods are entered, the current one and later ones included, so they can call
            // each other regardless of order.
            for (const AstFn *o = comp->methods; o; o = o->next) add_local(c, o->name, o->name_len);
            add_params(c, m);
            check_stmts(c, m->body);
        }
    }
}

// Works in passes that build on each other: give each path an index, enter all names with their
// owners, check the code of each block while recording what it uses, then look for cycles. Returns
// false after any error, with or without a receiver; a module without refactor blocks passes even
// when there is no arena.
bool zirk_validate_refactors(ZirkArena *arena, const AstModule *m, DiagFn diag, void *user) {
    if (!m || !m->refactors) return true;
    // Taken from the arena because of its size: `deps` and `reach` alone need 2 * 64 * 64 = 8192
    // bytes. The counts, flags and `deps` are not cleared below, so this code relies on
    // zirk_arena_new handing out zeroed memory.
    RefactorCheck *c = arena ? zirk_arena_new<RefactorCheck>(arena) : nullptr;
    if (!c) {
        // Unchecked blocks must not pass as checked ones.
        if (diag) {
            Diagnostic d = {DIAG_ERROR, m->refactors->loc,
                            "refactor blocks were not checked: the compiler has no memory left for the check",
                            nullptr};
            diag(&d, user);
        }
        return false;
    }
    c->arena = arena;
    c->diag = diag;
    c->user = user;
    c->ok = true;

    for (const AstRefactor *r = m->refactors; r; r = r->next) {
        // Tested before the path lookup, so an empty block is warned about even when an earlier
        // block has the same path.
        if (diag && block_is_empty(r)) {
            Diagnostic d = {DIAG_WARNING, r->loc, "empty refactor block", nullptr};
            diag(&d, user);
        }
        // A further block with a known path needs no entry of its own. Its names and code are
        // still handled, as the later passes go over the module's list and not over `blocks`.
        if (block_index(c, r) >= 0) continue;
        // The 65th distinct path is reported and left out, but the blocks that have a place are
        // still checked.
        if (c->block_count < REF_MAX_BLOCKS) {
            c->blocks[c->block_count++] = r;
        } else {
            ref_errorf(c, r->loc,
                       "refactor block \"%.*s\" was not checked: a module has at most %u refactor paths",
                       (int)r->target_len, r->target ? r->target : "", (unsigned)REF_MAX_BLOCKS);
        }
    }

    // Imports first, then every block's declarations, then the module's own:
    // the first entry of a name decides who owns it.
    for (const AstImport *im = m->imports; im; im = im->next) {
        add_name(c, im->alias, im->alias_len, REF_OWNER_IMPORT);
        if (im->names)
            for (u32 i = 0; i < im->name_count; i++) add_name(c, im->names[i].name, im->names[i].name_len, REF_OWNER_IMPORT);
    }
    for (const AstRefactor *r = m->refactors; r; r = r->next) {
        // A block without a place gives -1 here, so its declarations count as the module's own and
        // are not available to the other blocks.
        i32 owner = block_index(c, r);
        add_list_names(c, r->fns, r->fn_count, owner);
        add_list_names(c, r->structs, r->struct_count, owner);
        add_list_names(c, r->enums, r->enum_count, owner);
        add_list_names(c, r->tagged, r->tagged_count, owner);
        add_list_names(c, r->consts, r->const_count, owner);
        add_list_names(c, r->vars, r->var_count, owner);
        add_list_names(c, r->components, r->component_count, owner);
    }
    // No bound but the end of the list: the module's lists also contain the joined entries of the
    // blocks, but those names are in the table already and keep their block as owner.
    const u32 all = 0xffffffffu;
    add_list_names(c, m->fns, all, REF_OWNER_MODULE);
    add_list_names(c, m->structs, all, REF_OWNER_MODULE);
    add_list_names(c, m->enums, all, REF_OWNER_MODULE);
    add_list_names(c, m->tagged, all, REF_OWNER_MODULE);
    add_list_names(c, m->consts, all, REF_OWNER_MODULE);
    add_list_names(c, m->vars, all, REF_OWNER_MODULE);
    add_list_names(c, m->components, all, REF_OWNER_MODULE);
    if (c->names_full) {
        // A name left out of the table would be accepted wherever it is used.
        ref_errorf(c, m->refactors->loc,
                   "refactor blocks were not checked: the module declares more than %u names, more than the "
                   "refactor check can tell apart",
                   (unsigned)REF_MAX_NAMES);
        return false;
    }

    for (const AstRefactor *r = m->refactors; r; r = r->next) {
        i32 at = block_index(c, r);
        // Such a block was reported when the paths were placed, and it has no index that `current`
        // could hold.
        if (at < 0) continue;
        c->current = at;
        check_block(c, r);
    }
    // Has to wait until every block has been walked: a cycle shows only once the uses in both
    // directions are in `deps`.
    report_cycles(c);
    return c->ok;
}
