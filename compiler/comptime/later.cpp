// Names a later block emits: compile-time code that fails because it uses
// a name no declaration has yet is explained when one of the module's
// `@zirk` blocks that has not run yet holds an `@emit` (in the block itself
// or in a generator it calls) whose name can be that name. The order of the
// blocks is the problem then, not the name.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../front/arena.h"
#include "ct_emit.h"

// Explains a failed use of a name by finding the unrun block that would emit it. ct_say_later
// gathers the module's blocks that ct_emit_note_run has not recorded, then starts a fresh
// LaterSearch for a pair of name and block. find_stmts walks statements and passes expressions to
// find_expr, which enters a called generator's body through find_stmts again, carrying the string
// and type arguments as bindings. At an emit, emit_matches turns the declared name into a pattern
// and tests the searched name against it. The found flag unwinds the whole walk, and the first hit
// becomes the error and its notes.
static bool name_eq(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || memcmp(a, b, an) == 0); }

// LATER_DEPTH bounds the mutual recursion of find_stmts and find_expr. LATER_GENS and
// LATER_BINDINGS size the arrays in LaterSearch and find_expr, and LATER_GLOB the pattern buffer
// in emit_matches. A parameter past the binding limit stays unbound, so its splice is a wildcard.
enum : u32 { LATER_DEPTH = 24, LATER_GENS = 64, LATER_BINDINGS = 16, LATER_GLOB = 254 };

// Ties a generator's parameter to the text its argument stands for. Both pointers are borrowed
// from the syntax tree, so the lengths must be used to read them.
struct LaterBinding {
    const char *name;
    u32 len;
    const char *text;
    u32 text_len;
};

// State of one search, for one name in one block. It must start zeroed: found stops the walk and
// searched_count guards the array.
struct LaterSearch {
    ComptimeState *st;
    const char *name;
    u32 len;
    // Generators already entered. One that is listed is not entered again, which ends recursion
    // between generators that call each other.
    const AstFn *searched[LATER_GENS];
    u32 searched_count;
    bool found;
    const AstFn *through;  // the generator the block calls that emits it; null when the block does
    const AstModule *through_module;
};

// The key is compared by address in ran(), so it has to be the same block statement pointer that
// ct_say_later collects. If the array cannot grow, the key is not recorded and the block still
// counts as not run.
void ct_emit_note_run(ComptimeState *st, const void *key) {
    CtEmitState *es = ct_emit_state(st);
    if (!es) return;
    if (es->ran_count == es->ran_cap) {
        // Capacity goes 16, 32, 64 and so on. The result is kept apart from es->ran until it is
        // known to be non-null, so a failed realloc leaves the old array in use.
        u32 n = es->ran_cap ? es->ran_cap * 2 : 16;
        const void **a = static_cast<const void **>(realloc(es->ran, sizeof(void *) * n));
        if (!a) return;
        es->ran = a;
        es->ran_cap = n;
    }
    es->ran[es->ran_count++] = key;
}

// A wildcard stands for one or more bytes; every other byte for itself.
static bool glob_match(const char *g, u32 gl, const char *t, u32 tl) {
    // An empty pattern fits an empty text and nothing else, so leftover bytes of the name make the
    // match fail.
    if (!gl) return !tl;
    if (g[0] == '\x01') {
        // Starting at 1 makes the wildcard take at least one byte. The pattern get_ plus a
        // wildcard matches get_x at k = 1, but not get_, where the loop never runs.
        for (u32 k = 1; k <= tl; k++)
            if (glob_match(g + 1, gl - 1, t + k, tl - k)) return true;
        return false;
    }
    return tl && g[0] == t[0] && glob_match(g + 1, gl - 1, t + 1, tl - 1);
}

// Returns the name as written in the emitted declaration, splices included. The result is null
// when there is no declaration, for a function with a receiver, and for a kind not listed; the
// caller must test it before reading len, which may be unset.
static const char *emit_name(const AstStmt *e, u32 *len) {
    const void *d = e->emit_info->emitted;
    if (!d) return nullptr;
    switch (e->emit_kind) {
    case EMIT_STRUCT: *len = static_cast<const AstStruct *>(d)->name_len; return static_cast<const AstStruct *>(d)->name;
    case EMIT_FN: *len = static_cast<const AstFn *>(d)->name_len; return static_cast<const AstFn *>(d)->receiver ? nullptr : static_cast<const AstFn *>(d)->name;
    case EMIT_CONST: *len = static_cast<const AstConst *>(d)->name_len; return static_cast<const AstConst *>(d)->name;
    case EMIT_VAR: case EMIT_LET: *len = static_cast<const AstCompVar *>(d)->name_len; return static_cast<const AstCompVar *>(d)->name;
    case EMIT_ENUM: *len = static_cast<const AstEnum *>(d)->name_len; return static_cast<const AstEnum *>(d)->name;
    case EMIT_TAGGED: *len = static_cast<const AstTagged *>(d)->name_len; return static_cast<const AstTagged *>(d)->name;
    case EMIT_UNION: *len = static_cast<const AstUnion *>(d)->name_len; return static_cast<const AstUnion *>(d)->name;
    case EMIT_TYPE: *len = static_cast<const AstTypeAlias *>(d)->name_len; return static_cast<const AstTypeAlias *>(d)->name;
    case EMIT_COMPONENT: *len = static_cast<const AstComponent *>(d)->name_len; return static_cast<const AstComponent *>(d)->name;
    default: return nullptr;
    }
}

// Whether the emitted name can be the searched one: a splice is a wildcard,
// or the text its identifier is bound to in the generator being searched.
static bool emit_matches(const AstStmt *e, const LaterBinding *b, u32 nb, const char *name, u32 len) {
    u32 pl;
    const char *p = emit_name(e, &pl);
    if (!p) return false;
    char glob[LATER_GLOB];
    u32 n = 0;
    // Becomes true once the pattern holds a literal byte or a bound text. A name that is nothing
    // but unbound splices would match any searched name, so it is refused at the end.
    bool fixed = false;
    for (u32 i = 0; i < pl && n < LATER_GLOB;) {
        if (p[i] != '$') {
            glob[n++] = p[i++];
            fixed = true;
            continue;
        }
        const char *bound = nullptr;
        u32 bound_len = 0;
        u32 j = i + 1;
        if (j < pl && p[j] == '{') {
            u32 k = j + 1;
            while (k < pl && p[k] != '}') k++;
            // This is the numbered form, such as ${#0}: the length test asks for at least one
            // character after the '#'. For get_${#0}, j is 5 and k is 8, so the digit loop reads
            // index 7 and point is 0.
            if (k - j - 1 > 1 && p[j + 1] == '#') {
                u32 point = 0;
                for (u32 q = j + 2; q < k; q++) point = point * 10 + static_cast<u32>(p[q] - '0');
                // The number indexes the emit's splices. An index out of range yields no
                // expression, and the splice then stays a wildcard.
                const AstExpr *x = point < e->emit_info->splice_count ? e->splices[point].expr : nullptr;
                // A plain identifier can be looked up in the bindings; any other expression is
                // left as a wildcard because its value is not computed here.
                for (u32 q = 0; x && x->kind == EXPR_IDENT && q < nb && !bound; q++)
                    if (name_eq(b[q].name, b[q].len, x->name, x->name_len)) bound = b[q].text, bound_len = b[q].text_len;
            }
            // Continues after the closing brace, or at the end of the name when there is none.
            i = k < pl ? k + 1 : k;
        } else {
            while (j < pl && (p[j] == '_' || (p[j] >= 'a' && p[j] <= 'z') || (p[j] >= 'A' && p[j] <= 'Z') || (p[j] >= '0' && p[j] <= '9'))) j++;
            // The form without braces ends at the first byte that cannot be part of an identifier.
            // It is not looked up, so it becomes a wildcard.
            i = j;
        }
        if (bound) {
            // With the splice's identifier bound to x, get_${#0} becomes get_x and matches just
            // that name; unbound, it would also match get_y.
            for (u32 q = 0; q < bound_len && n < LATER_GLOB; q++) glob[n++] = bound[q];
            fixed = true;
        } else if (!n || glob[n - 1] != '\x01') {
            // Neighbouring unbound splices share one wildcard, so together they ask for one byte,
            // not one each.
            glob[n++] = '\x01';
        }
    }
    return fixed && glob_match(glob, n, name, len);
}

static void find_stmts(LaterSearch *s, const AstModule *m, const AstStmt *st, const LaterBinding *b, u32 nb, u32 depth);

// Stubs and functions without a body are passed over since there are no statements to walk in
// them. A null module gives null.
static const AstFn *generator_in(const AstModule *m, const char *n, u32 len) {
    for (const AstFn *f = m ? m->fns : nullptr; f; f = f->next)
        if (!f->receiver && f->is_comptime && f->body && !f->is_stub && name_eq(f->name, f->name_len, n, len)) return f;
    return nullptr;
}

// The generator a callee names in module m: f of m itself (a stub followed
// to the function it stands for, in its module), or alias.f of the module m
// imports under alias; *gm its module.
static const AstFn *callee_generator(const AstModule *m, const AstExpr *callee, const AstModule **gm) {
    *gm = m;
    if (callee->kind == EXPR_IDENT) {
        // The module's own generator is tried before any stub of the same name.
        if (const AstFn *g = generator_in(m, callee->name, callee->name_len)) return g;
        // A stub points to its origin but not to the module that holds it, so the resolved imports
        // are scanned for that very function. The module matters because the calls in the
        // generator's body are looked up there.
        for (const AstFn *f = m->fns; f; f = f->next)
            if (f->is_stub && !f->receiver && f->stub_origin && name_eq(f->name, f->name_len, callee->name, callee->name_len))
                for (const AstImport *im = m->imports; im; im = im->next)
                    if (im->resolved)
                        for (const AstFn *o = im->resolved->fns; o; o = o->next)
                            if (o == f->stub_origin && o->is_comptime && o->body && !o->is_stub) {
                                *gm = im->resolved;
                                return o;
                            }
        return nullptr;
    }
    if (callee->kind == EXPR_FIELD && callee->base && callee->base->kind == EXPR_IDENT)
        for (const AstImport *im = m->imports; im; im = im->next)
            if (!im->name_count && im->resolved && name_eq(im->alias, im->alias_len, callee->base->name, callee->base->name_len)) {
                *gm = im->resolved;
                // The first import with this alias decides: if it has no such generator the answer
                // is null, and later imports are not tried.
                return generator_in(im->resolved, callee->name, callee->name_len);
            }
    return nullptr;
}

static void find_expr(LaterSearch *s, const AstModule *m, const AstExpr *e, const LaterBinding *b, u32 nb, u32 depth) {
    if (!e || s->found || depth > LATER_DEPTH) return;
    switch (e->kind) {
    case EXPR_BINARY: find_expr(s, m, e->lhs, b, nb, depth + 1); find_expr(s, m, e->rhs, b, nb, depth + 1); return;
    case EXPR_UNARY: find_expr(s, m, e->operand, b, nb, depth + 1); return;
    case EXPR_CALL: break;
    default: return;
    }
    // Arguments belong to the caller, so they are walked with the caller's module and bindings
    // before the callee is entered.
    for (u32 i = 0; i < e->arg_count; i++) find_expr(s, m, e->args[i], b, nb, depth + 1);
    // A hit inside an argument leaves here, before the callee is set as through: in f(g()) where g
    // emits the name, g stays the one reported.
    if (s->found || !e->callee) return;
    const AstModule *gm = m;
    const AstFn *g = callee_generator(m, e->callee, &gm);
    if (!g) return;
    for (u32 i = 0; i < s->searched_count; i++)
        if (s->searched[i] == g) return;
    // Once the list is full a generator is still walked but not noted, and the depth limit is then
    // what ends a recursion.
    if (s->searched_count < LATER_GENS) s->searched[s->searched_count++] = g;
    // Its parameters are bound to the texts the call's arguments stand for.
    LaterBinding bind[LATER_BINDINGS];
    u32 n = 0;
    for (u32 i = 0; i < e->arg_count && i < g->param_count && n < LATER_BINDINGS; i++) {
        const AstExpr *a = e->args[i];
        // The parameter at the same position is the default; a named argument replaces it below
        // with the parameter of that name.
        const AstParam *p = &g->params[i];
        if (e->arg_names && e->arg_names[i].name)
            for (u32 k = 0; k < g->param_count; k++)
                if (name_eq(g->params[k].name, g->params[k].name_len, e->arg_names[i].name, e->arg_names[i].len)) p = &g->params[k];
        bool is_type = p->type && p->type->kind == TREF_NAMED && name_eq(p->type->name, p->type->name_len, "type", 4);
        if (a->kind == EXPR_STRING) bind[n++] = LaterBinding{p->name, p->name_len, a->bytes, a->len};
        else if (a->kind == EXPR_IDENT) {
            // A caller's own parameter passed on keeps its text. If the block calls outer("x") and
            // outer passes its parameter n to inner, inner's parameter is bound to x as well.
            bool bound = false;
            for (u32 k = 0; k < nb; k++)
                if (name_eq(b[k].name, b[k].len, a->name, a->name_len)) {
                    bind[n++] = LaterBinding{p->name, p->name_len, b[k].text, b[k].text_len};
                    bound = true;
                    break;
                }
            // A type argument stands for its own name.
            if (!bound && is_type) bind[n++] = LaterBinding{p->name, p->name_len, a->name, a->name_len};
        }
    }
    // The body sees the new bindings alone, in the generator's own module; the caller's bindings
    // must not leak in, as equal parameter names would be confused.
    find_stmts(s, gm, g->body, bind, n, depth + 1);
    // The outermost generator the block calls is the one named.
    if (s->found) {
        // Calls unwind from the inside out and each level overwrites the last. For a block calling
        // outer, which calls inner, through is first inner and ends as outer.
        s->through = g;
        s->through_module = gm;
    }
}

static void find_stmts(LaterSearch *s, const AstModule *m, const AstStmt *st, const LaterBinding *b, u32 nb, u32 depth) {
    // Follows the sibling links, so st must be the head of a list. Siblings share one depth, and
    // nesting adds to it.
    for (; st && !s->found && depth <= LATER_DEPTH; st = st->next) {
        switch (st->kind) {
        case STMT_EXPR: find_expr(s, m, st->expr, b, nb, depth); break;
        case STMT_LET: case STMT_VAR: find_expr(s, m, st->init, b, nb, depth); break;
        // Both branches are walked without weighing the condition: the question is whether the
        // name can be emitted, not whether it will be.
        case STMT_IF:
            find_stmts(s, m, st->then, b, nb, depth + 1);
            find_stmts(s, m, st->else_, b, nb, depth + 1);
            break;
        case STMT_WHILE: case STMT_FOR: find_stmts(s, m, st->body, b, nb, depth + 1); break;
        case STMT_BLOCK: case STMT_COMPTIME_BLOCK: find_stmts(s, m, st->stmts, b, nb, depth + 1); break;
        case STMT_MATCH:
            for (u32 i = 0; i < st->arm_count; i++) find_stmts(s, m, st->arms[i].body, b, nb, depth + 1);
            break;
        case STMT_COMPTIME_MATCH:
            for (u32 i = 0; i < st->arm_count; i++) find_stmts(s, m, st->comptime_arms[i].body, b, nb, depth + 1);
            break;
        case STMT_EMIT:
            if (emit_matches(st, b, nb, s->name, s->len)) s->found = true;
            break;
        default: break;
        }
    }
}

// The position is kept beside the statement because a module-level block has a location of its
// own, apart from the statement it wraps.
struct LaterBlock {
    const AstStmt *block;
    SrcLoc loc;
};

// Without an emit state no block counts as run.
static bool ran(const CtEmitState *es, const void *key) {
    for (u32 i = 0; es && i < es->ran_count; i++)
        if (es->ran[i] == key) return true;
    return false;
}

// The result points into path, or is "?" for a null path. Both slash kinds are accepted as
// separators.
static const char *base_name(const char *path) {
    if (!path) return "?";
    const char *b = path;
    for (const char *p = path; *p; p++)
        if (*p == '/' || *p == '\\') b = p + 1;
    return b;
}

// Returns true when an error has been reported, and false when no unrun block fits, so the caller
// still has to explain the failure. names, lens and uses run in parallel over count entries; uses
// is read only when fn is set. A null fn selects the wording for code outside a function.
bool ct_say_later(ComptimeState *st, const char *fn, u32 fn_len, SrcLoc fail, const char *const *names, const u32 *lens,
                  const SrcLoc *uses, u32 count) {
    // A generator that cannot compile because it calls a function parameter
    // whose type names a type parameter: that is what is wrong.
    if (fn && ct_refusal_of_fn(st, fn, fn_len, fail)) return true;
    AstModule *m = st->module;
    CtEmitState *es = st->emit;
    // The blocks in the order the engine runs them.
    LaterBlock *blocks = nullptr;
    u32 n = 0, cap = 0;
    // Drops blocks that have run. When the array cannot grow the block is left out, and the ones
    // gathered so far are kept.
    auto add = [&](const AstStmt *b, SrcLoc at) {
        if (!b || ran(es, b)) return;
        if (n == cap) {
            u32 c = cap ? cap * 2 : 16;
            LaterBlock *p = static_cast<LaterBlock *>(realloc(blocks, sizeof(LaterBlock) * c));
            if (!p) return;
            blocks = p;
            cap = c;
        }
        blocks[n++] = LaterBlock{b, at};
    };
    for (const AstStruct *s = m->structs; s; s = s->next)
        for (const AstStmt *b = s->stub_origin ? nullptr : s->comptime_blocks; b; b = b->next) add(b, b->loc);
    for (const AstComponent *c = m->components; c; c = c->next)
        for (const AstStmt *b = c->comptime_blocks; b; b = b->next) add(b, b->loc);
    for (const AstThread *t = m->threads; t; t = t->next)
        for (const AstStmt *b = t->comptime_blocks; b; b = b->next) add(b, b->loc);
    for (const AstComptimeBlock *b = m->comptime_blocks; b; b = b->next) add(b->block, b->loc);
    // Generators are left out here, as their emits are reached through the calls in blocks. In
    // other functions just the top-level statements of the body are looked at.
    for (const AstFn *f = m->fns; f; f = f->next)
        for (const AstStmt *b = f->body && !f->is_comptime && !f->is_stub ? f->body->stmts : nullptr; b; b = b->next)
            if (b->kind == STMT_COMPTIME_BLOCK) add(b, b->loc);
    bool said = false;
    // The order of names goes before the order of blocks: the first name that some block can emit
    // is reported, and the rest are not tried.
    for (u32 k = 0; k < count && !said; k++) {
        for (u32 i = 0; i < n && !said; i++) {
            LaterSearch s;
            // A fresh state for each pair keeps a generator entered for one block from being
            // skipped in the next.
            memset(&s, 0, sizeof s);
            s.st = st;
            s.name = names[k];
            s.len = lens[k];
            const AstStmt *b = blocks[i].block;
            // Walking starts inside the braces, since starting at the block itself would follow
            // its sibling link into the next block. No parameters exist at this level, hence the
            // empty bindings.
            find_stmts(&s, m, b->kind == STMT_BLOCK || b->kind == STMT_COMPTIME_BLOCK ? b->stmts : b, nullptr, 0, 0);
            if (!s.found) continue;
            SrcLoc at = blocks[i].loc;
            char place[200];
            if (zirk_loc_file(at) && zirk_loc_file(fail) && strcmp(zirk_loc_file(at), zirk_loc_file(fail)) == 0) snprintf(place, sizeof place, "the block at line %u", at.line);
            else snprintf(place, sizeof place, "the block at %s:%u", base_name(zirk_loc_file(at)), at.line);
            if (fn)
                ct_error(st, fail,
                         ct_fmt(st->arena, "'%.*s' cannot run at compile time here: it uses '%.*s', which a later @zirk block emits (%s)",
                                static_cast<int>(fn_len), fn, static_cast<int>(lens[k]), names[k], place));
            else
                ct_error(st, fail,
                         ct_fmt(st->arena, "this @zirk code cannot run yet: it uses '%.*s', which a later @zirk block emits (%s)",
                                static_cast<int>(lens[k]), names[k], place));
            // The note is left out when the use is the very place the error already points to,
            // compared by line, column and file.
            if (fn && zirk_loc_file(uses[k]) &&
                !(uses[k].line == fail.line && uses[k].col == fail.col && strcmp(zirk_loc_file(uses[k]), zirk_loc_file(fail) ? zirk_loc_file(fail) : "") == 0))
                ct_note(st, uses[k], ct_fmt(st->arena, "'%.*s' is used here", static_cast<int>(lens[k]), names[k]));
            char through[200] = "";
            if (s.through && s.through_module && s.through_module != m) {
                // A generator of another module: the stem of its file, a dot
                // and its name.
                const char *path = s.through_module->path;
                const char *stem = path ? base_name(path) : "module";
                u32 sl = static_cast<u32>(strlen(stem));
                // Cuts at the last dot: for a path lib/gen.x the stem is gen.x and sl becomes 3,
                // so a generator make reads as gen.make.
                if (path)
                    if (const char *dot = strrchr(stem, '.')) sl = static_cast<u32>(dot - stem);
                snprintf(through, sizeof through, " (through %.*s.%.*s)", static_cast<int>(sl), stem, static_cast<int>(s.through->name_len),
                         s.through->name);
            } else if (s.through) {
                snprintf(through, sizeof through, " (through %.*s)", static_cast<int>(s.through->name_len), s.through->name);
            }
            ct_note(st, at, ct_fmt(st->arena, "this @zirk block emits '%.*s'%s; it runs later", static_cast<int>(lens[k]), names[k], through));
            st->failed = 1;
            said = true;
        }
    }
    free(blocks);
    return said;
}

// Takes the text between the first two single quotes of a message that has one of these phrases:
// 'foo' is not defined gives foo with length 3. The result points into msg without a terminator
// and lives no longer than msg. Otherwise it is null and len is left alone.
const char *ct_missing_name(const char *msg, u32 *len) {
    if (!msg || (!strstr(msg, "is not defined") && !strstr(msg, "unknown type") && !strstr(msg, "unknown struct") &&
                 !strstr(msg, "unknown function") && !strstr(msg, "has no")))
        return nullptr;
    const char *a = strchr(msg, '\'');
    const char *b = a ? strchr(a + 1, '\'') : nullptr;
    // Covers a missing quote as well as an empty pair, where the second quote directly follows the
    // first.
    if (!b || b == a + 1) return nullptr;
    *len = static_cast<u32>(b - a - 1);
    return a + 1;
}
