// The constant-time checker: a taint analysis over the AST of one
// @constant_time function. Silent passes repeat until no binding's taint
// grows; a last pass reports. Bindings only gain secrecy, so the passes
// settle; when they have not settled after the pass limit, the function is
// refused with a message rather than let through on what was known.

#include "consttime.h"

#include <cstdio>

#include "builtins.h"

namespace tc {

namespace {

struct CtTaint {
    u8 secret;
    u8 shape;  // whether the value holds something (presence, value or error, variant) is secret
    i32 witness;
};

struct CtVar {
    const void *key;
    const char *name;
    u32 name_len;
    u8 secret, shape;
    u8 reason;  // 0 none, 1 parameter, 2 assigned, 3 loop elements, 4 match, 5 or-block err, 6 callee, 7 store
    SrcLoc rloc;
    AstExpr *rexpr;
    i32 witness;
    const char *callee;
    u32 callee_len;
};

struct CtReport {
    SrcLoc loc;
    i32 kind;
};

enum : u32 { CT_MAX_PASSES = 64, CT_MAX_REPORTS = 64, CT_MSG = 2048 };

struct CtState {
    AstFn *fn;
    CtVar *vars;
    u32 count, cap;
    i32 *map;
    u32 map_cap;
    u8 changed, reporting, reported;
    u32 report_total;  // reports made, for the check's error count
    DiagFn diag;
    void *user;
    CtReport reports[CT_MAX_REPORTS];
    u32 report_count;
};

CtState *st_of(CheckState *s) { return static_cast<CtState *>(s->ct_walk); }

CtTaint pub() { return CtTaint{0, 0, -1}; }
bool any(CtTaint t) { return t.secret || t.shape; }
CtTaint ct_join(CtTaint a, CtTaint b) {
    CtTaint r;
    r.secret = a.secret | b.secret;
    r.shape = a.shape | b.shape;
    r.witness = any(a) ? a.witness : b.witness;
    return r;
}
CtTaint both(bool on, i32 w) { return on ? CtTaint{1, 1, w} : pub(); }

bool shape_kind(u32 k) { return k == RK_OPTIONAL || k == RK_TAGGED || k == RK_FALLIBLE; }
bool no_flag_kind(u32 k) { return k == RK_PTR || k == RK_STRUCT || k == RK_STRING || k == RK_SLICE || k == RK_ARRAY; }
// Whether a value of kind k with taint t counts as secret when decided on.
bool secret_for(u32 k, CtTaint t) {
    if (no_flag_kind(k)) return false;
    if (shape_kind(k)) return t.shape;
    return t.secret;
}

Rtype type_of(CheckState *s, AstExpr *e) {
    Rtype t;
    if (!e) return rt(RK_VOID);
    probe_type(&t, s, e);
    return t;
}

// ---------------------------------------------------------------------------
// Expression text

const char *op_text(u32 op) {
    const char *t = zirk_token_text(op);
    return t ? t : "?";
}

const char *prim_text(u32 tok) { return tc_prim_word(tok); }

int cutn(u32 n) { return (int)(n > 100 ? 100 : n); }

// Formats into buf, cut at its size (sub-texts are cut the same way).
void fmt(char *buf, u32 size, const char *f, ...) __attribute__((format(printf, 3, 4)));
void fmt(char *buf, u32 size, const char *f, ...) {
    va_list ap;
    va_start(ap, f);
    vsnprintf(buf, size, f, ap);
    va_end(ap);
}

void ct_text(AstExpr *e, char *buf, u32 size, u32 depth) {
    if (!size) return;
    if (!e || depth >= 7) {
        fmt(buf, size, "...");
        return;
    }
    char a[128], b[128];
    switch (e->kind) {
    case EXPR_INT:
        if (e->int_value >= -255 && e->int_value <= 255) fmt(buf, size, "%lld", (long long)e->int_value);
        else fmt(buf, size, "0x%llx", (unsigned long long)e->int_value);
        break;
    case EXPR_STRING: fmt(buf, size, "\"...\""); break;
    case EXPR_BOOL: fmt(buf, size, "%s", e->bool_value ? "true" : "false"); break;
    case EXPR_NULL: fmt(buf, size, "null"); break;
    case EXPR_IDENT: fmt(buf, size, "%.*s", cutn(e->name_len), e->name); break;
    case EXPR_BINARY:
        ct_text(e->lhs, a, sizeof a, depth + 1);
        ct_text(e->rhs, b, sizeof b, depth + 1);
        fmt(buf, size, "%s %s %s", a, op_text(e->op), b);
        break;
    case EXPR_UNARY: {
        const char *o = e->op == TOK_BANG ? "!" : e->op == TOK_MINUS ? "-" : e->op == TOK_TILDE ? "~" : e->op == TOK_AMP ? "&"
                        : e->op == TOK_STAR ? "*" : "";
        ct_text(e->operand, a, sizeof a, depth + 1);
        fmt(buf, size, "%s%s", o, a);
        break;
    }
    case EXPR_CALL:
        ct_text(e->callee, a, sizeof a, depth + 1);
        fmt(buf, size, "%s(...)", a);
        break;
    case EXPR_INDEX:
        ct_text(e->base, a, sizeof a, depth + 1);
        ct_text(e->index, b, sizeof b, depth + 1);
        fmt(buf, size, "%s[%s]", a, b);
        break;
    case EXPR_FIELD:
        ct_text(e->base, a, sizeof a, depth + 1);
        fmt(buf, size, "%s.%.*s", a, cutn(e->name_len), e->name);
        break;
    case EXPR_UNWRAP:
        ct_text(e->expr, a, sizeof a, depth + 1);
        fmt(buf, size, "%s!", a);
        break;
    case EXPR_BUILTIN: fmt(buf, size, "@%.*s(...)", cutn(e->name_len), e->name); break;
    case EXPR_AS: {
        ct_text(e->expr, a, sizeof a, depth + 1);
        bool paren = e->expr && e->expr->kind == EXPR_BINARY;
        const char *l = paren ? "(" : "", *r = paren ? ")" : "";
        const char *p = e->type && e->type->kind == TREF_PRIMITIVE ? prim_text(e->type->prim) : nullptr;
        if (p) fmt(buf, size, "%s%s%s as %s", l, a, r, p);
        else if (e->type && e->type->kind == TREF_NAMED)
            fmt(buf, size, "%s%s%s as %.*s", l, a, r, cutn(e->type->name_len), e->type->name);
        else fmt(buf, size, "%s%s%s as ...", l, a, r);
        break;
    }
    default: fmt(buf, size, "..."); break;
    }
}

// ---------------------------------------------------------------------------
// Reports

// Appends formatted text at *pos without passing the buffer's end.
void put(char *buf, u32 *pos, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
void put(char *buf, u32 *pos, const char *fmt, ...) {
    if (*pos >= CT_MSG - 1) return;
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf + *pos, CT_MSG - *pos, fmt, ap);
    va_end(ap);
    if (n < 0) return;
    *pos = *pos + (u32)n < CT_MSG - 1 ? *pos + (u32)n : CT_MSG - 1;
}

void ct_fail(CheckState *s, SrcLoc loc, i32 kind, i32 witness, const char *msg, const char *what, const char *hint) {
    CtState *c = st_of(s);
    if (!c->reporting) return;
    for (u32 i = 0; i < c->report_count; i++) {
        const CtReport &r = c->reports[i];
        if (r.kind == kind && r.loc.line == loc.line && r.loc.col == loc.col &&
            (zirk_loc_file(r.loc) == zirk_loc_file(loc) || (zirk_loc_file(r.loc) && zirk_loc_file(loc) && strcmp(zirk_loc_file(r.loc), zirk_loc_file(loc)) == 0)))
            return;
    }
    if (c->report_count < CT_MAX_REPORTS) c->reports[c->report_count++] = CtReport{loc, kind};
    char *buf = static_cast<char *>(zirk_arena_alloc(s->arena, CT_MSG, 1));
    if (!buf) return;
    u32 pos = 0;
    buf[0] = 0;
    AstFn *fn = c->fn;
    bool has_w = witness >= 0 && (u32)witness < c->count;
    if (has_w && what)
        put(buf, &pos, "%s in @constant_time fn '%.*s': %s reads '%.*s'", msg, cutn(fn->name_len), fn->name, what,
            cutn(c->vars[witness].name_len), c->vars[witness].name);
    else put(buf, &pos, "%s in @constant_time fn '%.*s'", msg, cutn(fn->name_len), fn->name);
    if (hint && pos < CT_MSG - 1) put(buf, &pos, " (%s)", hint);
    i32 seen[8];
    u32 shown = 0;
    for (i32 w = has_w ? witness : -1; w >= 0 && (u32)w < c->count && shown < 8 && pos < CT_MSG - 1;) {
        bool again = false;
        for (u32 k = 0; k < shown && k < 7; k++) again = again || seen[k] == w;
        if (again) break;
        seen[shown++] = w;
        CtVar *v = &c->vars[w];
        char ex[160];
        ct_text(v->rexpr, ex, sizeof ex, 0);
        int nl = cutn(v->name_len);
        switch (v->reason) {
        case 1:
            put(buf, &pos, "\n  '%.*s' is secret: parameter '%.*s' (line %u) is not @public", nl, v->name, nl, v->name,
                v->rloc.line);
            break;
        case 2: put(buf, &pos, "\n  '%.*s' is secret: line %u assigns it '%s'", nl, v->name, v->rloc.line, ex); break;
        case 3: put(buf, &pos, "\n  '%.*s' is secret: line %u binds it to the elements of '%s'", nl, v->name, v->rloc.line, ex); break;
        case 4: case 5: put(buf, &pos, "\n  '%.*s' is secret: line %u binds it from '%s'", nl, v->name, v->rloc.line, ex); break;
        case 6:
            put(buf, &pos, "\n  '%.*s' is secret: line %u passes it to '%.*s' with a secret argument, which may write a secret there",
                nl, v->name, v->rloc.line, cutn(v->callee_len), v->callee);
            break;
        case 7: put(buf, &pos, "\n  '%.*s' is secret: line %u stores '%s' into it", nl, v->name, v->rloc.line, ex); break;
        default: break;
        }
        w = v->witness;
    }
    c->reported = 1;
    c->report_total++;
    if (c->diag) zirk_diag_emit(c->diag, c->user, DIAG_ERROR, loc, buf, nullptr);
}

void ct_unchecked(CheckState *s, SrcLoc loc, i32 witness, const char *desc, const char *hint) {
    char msg[512];
    snprintf(msg, sizeof msg, "secret argument to %s", desc);
    ct_fail(s, loc, 7, witness, msg, "the argument", hint);
}

// ---------------------------------------------------------------------------
// Bindings

i32 ct_push(CheckState *s, const char *name, u32 len, Rtype t, const void *key) {
    CtState *c = st_of(s);
    i32 idx = -1;
    for (u32 i = 0; i < c->count; i++)
        if (c->vars[i].key == key) idx = (i32)i;
    if (idx < 0) {
        if (c->count == c->cap) {
            u32 ncap = c->cap ? c->cap * 2 : 64;
            CtVar *nv = zirk_arena_array<CtVar>(s->arena, ncap);
            if (nv) {
                if (c->count) memcpy(nv, c->vars, sizeof(CtVar) * c->count);
                c->vars = nv;
                c->cap = ncap;
            }
        }
        if (c->count < c->cap) {
            CtVar *v = &c->vars[c->count];
            memset(v, 0, sizeof *v);
            v->key = key;
            v->name = name;
            v->name_len = len;
            v->witness = -1;
            idx = (i32)c->count++;
        }
    }
    if (s->local_count < s->local_capacity && s->local_count < c->map_cap) {
        CheckLocal l;
        memset(&l, 0, sizeof l);
        l.name = name;
        l.name_len = len;
        l.type = t;
        l.is_mutable = 1;
        l.declared = 1;
        u32 slot = s->local_count;
        push_local(s, &l);
        if (s->local_count == slot + 1) c->map[slot] = idx;
    }
    return idx;
}

void ct_mark(CheckState *s, i32 idx, CtTaint t, u8 reason, SrcLoc loc, AstExpr *rexpr, const char *callee, u32 clen) {
    CtState *c = st_of(s);
    if (idx < 0 || (u32)idx >= c->count || !any(t)) return;
    CtVar *v = &c->vars[idx];
    bool grew = false;
    if (t.secret && !v->secret) v->secret = grew = true;
    if (t.shape && !v->shape) v->shape = grew = true;
    if (!grew) return;
    c->changed = 1;
    if (!v->reason) {
        v->reason = reason;
        v->rloc = loc;
        v->rexpr = rexpr;
        v->callee = callee;
        v->callee_len = clen;
        v->witness = t.witness == idx ? -1 : t.witness;
    }
}

// The binding a name stands for: true when the scope has it (*idx may be -1).
bool lookup(CheckState *s, const char *name, u32 len, i32 *idx) {
    CtState *c = st_of(s);
    for (u32 i = s->local_count; i > 0; i--)
        if (same_name(s->locals[i - 1].name, s->locals[i - 1].name_len, name, len)) {
            *idx = i - 1 < c->map_cap ? c->map[i - 1] : -1;
            return true;
        }
    *idx = -1;
    return false;
}

bool ct_is_global_var(CheckState *s, AstExpr *e) {
    i32 idx;
    if (e->kind == EXPR_IDENT) {
        if (lookup(s, e->name, e->name_len, &idx)) return false;
        TcGlobal *g = find_global(s, e->name, e->name_len);
        return g && g->is_mutable;
    }
    if (e->kind == EXPR_FIELD && e->base && e->base->kind == EXPR_IDENT) {
        AstExpr *b = e->base;
        if (lookup(s, b->name, b->name_len, &idx)) return false;
        if ((u64)b->name_len + 1 + e->name_len > 255) return false;
        char buf[256];
        int w = snprintf(buf, sizeof buf, "%.*s.%.*s", (int)b->name_len, b->name, (int)e->name_len, e->name);
        TcGlobal *g = find_global(s, buf, (u32)w);
        return g && g->is_mutable;
    }
    return false;
}

void ct_global(CheckState *s, AstExpr *e) {
    char t[160], msg[256];
    ct_text(e, t, sizeof t, 0);
    snprintf(msg, sizeof msg, "module-level var '%s'", t);
    ct_fail(s, e->loc, 10, -1, msg, nullptr,
            "a global's status is not known per function, and a secret written there leaks past the function: pass it as a parameter");
}

i32 ct_root(CheckState *s, AstExpr *e) {
    for (u32 g = 0; e && g < 256; g++) {
        if (e->kind == EXPR_UNARY && (e->op == TOK_AMP || e->op == TOK_STAR)) e = e->operand;
        else if (e->kind == EXPR_INDEX || e->kind == EXPR_FIELD) e = e->base;
        else if (e->kind == EXPR_AS || e->kind == EXPR_UNWRAP) e = e->expr;
        else break;
    }
    i32 idx = -1;
    if (e && e->kind == EXPR_IDENT) lookup(s, e->name, e->name_len, &idx);
    return idx;
}

bool field_public(AstField *f) {
    for (u32 i = 0; i < f->attr_count; i++)
        if (!f->attrs[i].ns && name_is(f->attrs[i].name, f->attrs[i].name_len, "public")) return true;
    return false;
}

bool ct_field_is_public(CheckState *s, Rtype t, const char *name, u32 len) {
    if (t.kind == RK_PTR && t.inner) t = *t.inner;
    if (t.kind != RK_STRUCT || t.index >= s->struct_count) return false;
    AstStruct *d = s->structs[t.index].decl;
    if (!d) return false;
    for (u32 i = 0; i < d->field_count; i++)
        if (same_name(d->fields[i].name, d->fields[i].name_len, name, len)) return field_public(&d->fields[i]);
    return false;
}

CtTaint ct_expr(CheckState *s, AstExpr *e);
void ct_stmt(CheckState *s, AstStmt *st);

void ct_body(CheckState *s, AstStmt *body) {
    u32 saved = s->local_count;
    if (body && body->kind == STMT_BLOCK) {
        for (AstStmt *x = body->stmts; x; x = x->next) ct_stmt(s, x);
    } else {
        for (AstStmt *x = body; x; x = x->next) ct_stmt(s, x);
    }
    s->local_count = saved;
}

// ---------------------------------------------------------------------------
// Binary operators

const char *op_method(u32 op) {
    switch (op) {
    case TOK_PLUS: return "op_add";
    case TOK_MINUS: return "op_sub";
    case TOK_STAR: return "op_mul";
    case TOK_SLASH: return "op_div";
    case TOK_PERCENT: return "op_mod";
    case TOK_LT: return "op_lt";
    case TOK_GT: return "op_gt";
    case TOK_EQ: case TOK_NE: return "op_eq";
    case TOK_LE: return "op_lte";
    case TOK_GE: return "op_gte";
    default: return "?";
    }
}

bool is_cmp(u32 op) { return op == TOK_LT || op == TOK_GT || op == TOK_EQ || op == TOK_NE || op == TOK_LE || op == TOK_GE; }

CtTaint ct_binary_parts(CheckState *s, AstExpr *e, u32 op, AstExpr *le, AstExpr *re) {
    CtTaint l = le ? ct_expr(s, le) : pub(), r = re ? ct_expr(s, re) : pub();
    if (op == TOK_DOTDOT || op == TOK_DOTDOT_EQ) return ct_join(l, r);
    Rtype lt = le ? type_of(s, le) : rt(RK_VOID), rtt = re ? type_of(s, re) : rt(RK_VOID);
    bool ls = secret_for(lt.kind, l), rs = secret_for(rtt.kind, r);
    i32 w_any = any(l) ? l.witness : r.witness;
    if ((op == TOK_EQ || op == TOK_NE) && ((le && le->kind == EXPR_NULL) || (re && re->kind == EXPR_NULL))) {
        bool left_null = le && le->kind == EXPR_NULL;
        CtTaint o = left_null ? r : l;
        Rtype ot = left_null ? rtt : lt;
        if (shape_kind(ot.kind) && o.shape) {
            ct_fail(s, e->loc, 12, o.witness, "null check of a secret shape", "the value",
                    "whether it holds a value is secret: deciding on it is a branch");
            return both(true, o.witness);
        }
        return pub();
    }
    if (op == TOK_AND_AND || op == TOK_OR_OR) {
        if (ls || rs)
            ct_fail(s, e->loc, 2, ls ? l.witness : r.witness,
                    op == TOK_AND_AND ? "short-circuit '&&' on a secret" : "short-circuit '||' on a secret", "the operand",
                    "short-circuit evaluation is a branch: combine secret bools with '&' and '|', or with @select");
        return both(ls || rs, w_any);
    }
    if (lt.kind == RK_VECTOR || rtt.kind == RK_VECTOR) {
        CtTaint j = ct_join(l, r);
        j.witness = w_any;
        return j;
    }
    if ((lt.kind == RK_STRING || rtt.kind == RK_STRING) && (op == TOK_PLUS || op == TOK_EQ || op == TOK_NE)) {
        if (any(l) || any(r))
            ct_fail(s, e->loc, 13, w_any, op == TOK_PLUS ? "string concatenation of a secret" : "string comparison of a secret",
                    "the operand", "a runtime routine, not constant time: compare bytes with a @constant_time loop");
        return pub();
    }
    if (lt.kind == RK_STRUCT || rtt.kind == RK_STRUCT) {
        const char *mn = op_method(op);
        Rtype st = lt.kind == RK_STRUCT ? lt : rtt;
        AstFn *decl = nullptr;
        if (st.index < s->struct_count) {
            i32 k = find_method_for_receiver(s, mn, (u32)strlen(mn), s->structs[st.index].name, s->structs[st.index].name_len);
            if (k >= 0) decl = s->fns[k].decl;
        }
        if ((!decl || !decl->is_constant_time) && (any(l) || any(r))) {
            char d[160];
            snprintf(d, sizeof d, "operator method '%s', which is not @constant_time", mn);
            ct_unchecked(s, e->loc, w_any, d, "an unchecked callee may branch on what it is given");
            return pub();
        }
        CtTaint j = ct_join(l, r);
        if (is_cmp(op) && (any(l) || any(r))) j.secret = j.shape = 1;
        j.witness = w_any;
        return j;
    }
    if (is_float_kind(lt.kind) || is_float_kind(rtt.kind)) {
        if (ls || rs)
            ct_fail(s, e->loc, 6, ls ? l.witness : r.witness, "float operation on a secret", "the operand",
                    "subnormal operands are slow on some processors; use integers");
        return ct_join(l, r);
    }
    if ((op == TOK_SLASH || op == TOK_PERCENT) && (ls || rs)) {
        bool pow2 = re && re->kind == EXPR_INT && re->int_value >= 1 && (re->int_value & (re->int_value - 1)) == 0 && !rs;
        if (!pow2)
            ct_fail(s, e->loc, 5, ls ? l.witness : r.witness, op == TOK_SLASH ? "'/' on a secret" : "'%' on a secret", "the operand",
                    "hardware division takes time that depends on the operands; only a power-of-two literal divisor is "
                    "constant time (a shift or a mask)");
    }
    if (lt.kind == RK_STRING || lt.kind == RK_PTR) {
        if (op == TOK_PLUS || op == TOK_MINUS) {
            if (rs)
                ct_fail(s, e->loc, 4, r.witness, "secret address", "the offset",
                        "the address of a memory access must not depend on a secret");
            return l;
        }
        return pub();
    }
    return both(ls || rs, any(ct_join(l, r)) ? ct_join(l, r).witness : -1);
}

CtTaint ct_binary(CheckState *s, AstExpr *e) { return ct_binary_parts(s, e, e->op, e->lhs, e->rhs); }

// ---------------------------------------------------------------------------
// Calls

CtTaint ct_call_parts(CheckState *s, AstExpr *call, AstExpr *callee, AstExpr **args, u32 n,
                      const AstArgName *arg_names) {
    // The accessors of an enum type and of an enum value.
    if (callee && callee->kind == EXPR_FIELD && callee->base) {
        bool acc = name_is(callee->name, callee->name_len, "name") || name_is(callee->name, callee->name_len, "desc");
        if ((acc || name_is(callee->name, callee->name_len, "from_value")) && enum_named_by(s, callee->base) >= 0) {
            CtTaint j = pub();
            for (u32 i = 0; i < n; i++) j = ct_join(j, ct_expr(s, args[i]));
            if (n && any(j))
                ct_unchecked(s, call->loc, j.witness, "an enum's value lookup", "it searches the variants by value: not constant time");
            return pub();
        }
        if (acc && n == 0 && type_of(s, callee->base).kind == RK_ENUM) {
            CtTaint v = ct_expr(s, callee->base);
            if (v.secret)
                ct_unchecked(s, call->loc, v.witness, "an enum's name lookup", "it searches the variants by value: not constant time");
            return pub();
        }
    }
    TcFn *sig = nullptr;
    if (call && call->kind == EXPR_CALL) {
        ProbeSave save;
        probe_begin(s, &save);
        sig = resolve_call_sig(s, call, false);
        probe_end(s, &save);
    }
    bool has_recv = false;
    CtTaint recv = pub();
    AstExpr *recv_e = nullptr;
    if (sig && sig->has_receiver && callee && callee->kind == EXPR_FIELD) {
        has_recv = true;
        recv_e = callee->base;
        recv = ct_expr(s, recv_e);
    } else if (!sig && callee) {
        ct_expr(s, callee->kind == EXPR_FIELD ? callee->base : callee);
    }
    CtTaint taints[64];
    u32 pos[64];
    u32 m = n < 64 ? n : 64;
    bool inputs_secret = any(recv);
    i32 w = any(recv) ? recv.witness : -1;
    for (u32 i = 0; i < m; i++) {
        taints[i] = ct_expr(s, args[i]);
        pos[i] = i + (has_recv ? 1 : 0);
        if (arg_names && arg_names[i].name && sig && sig->param_names)
            for (u32 k = has_recv ? 1 : 0; k < sig->param_count; k++)
                if (same_name(sig->param_names[k], sig->param_name_lens[k], arg_names[i].name, arg_names[i].len)) {
                    pos[i] = k;
                    break;
                }
        if (any(taints[i]) && !inputs_secret) {
            inputs_secret = true;
            w = taints[i].witness;
        }
    }
    char desc[200];
    if (sig) snprintf(desc, sizeof desc, "%.*s", cutn(sig->name_len), sig->name);
    else ct_text(callee, desc, 160, 0);
    AstFn *d = sig ? sig->decl : nullptr;
    if (d && d->is_constant_time) {
        if (has_recv && any(recv) && !sig->component_method && d->param_count && d->params[0].is_public) {
            char msg[300];
            snprintf(msg, sizeof msg, "secret argument to @public parameter 'self' of '%s'", desc);
            ct_fail(s, recv_e->loc, 8, recv.witness, msg, "the argument", "the callee relies on it being public");
        }
        for (u32 i = 0; i < m; i++) {
            if (!any(taints[i])) continue;
            u32 p = pos[i];
            u32 dp = sig->component_method ? p - 1 : p;
            if (sig->component_method && p == 0) continue;
            if (dp >= d->param_count || !d->params[dp].is_public) continue;
            char msg[400];
            const char *pn = sig->param_names && p < sig->param_count ? sig->param_names[p] : "?";
            u32 pl = sig->param_names && p < sig->param_count ? sig->param_name_lens[p] : 1;
            snprintf(msg, sizeof msg, "secret argument to @public parameter '%.*s' of '%s'", cutn(pl), pn, desc);
            ct_fail(s, args[i]->loc, 8, taints[i].witness, msg, "the argument", "the callee relies on it being public");
        }
    } else if (inputs_secret) {
        char what[300];
        if (d && d->is_extern && !d->is_stub) snprintf(what, sizeof what, "extern fn '%s'", desc);
        else if (sig) snprintf(what, sizeof what, "'%s', which is not @constant_time", desc);
        else snprintf(what, sizeof what, "'%s', a call through a function pointer", desc);
        ct_unchecked(s, call->loc, w, what, "an unchecked callee may branch on what it is given");
    }
    if (sig && inputs_secret) {
        // A callee given a secret may write it through what it can write.
        auto writes = [&](u32 p) {
            if (p >= sig->param_count) return false;
            Rtype pt = sig->param_types[p];
            return (pt.kind == RK_PTR && !pt.is_const) || (pt.kind == RK_SLICE && !pt.is_const);
        };
        if (has_recv && writes(0)) ct_mark(s, ct_root(s, recv_e), both(true, w), 6, call->loc, nullptr, sig->name, sig->name_len);
        for (u32 i = 0; i < m; i++)
            if (writes(pos[i])) ct_mark(s, ct_root(s, args[i]), both(true, w), 6, call->loc, nullptr, sig->name, sig->name_len);
    }
    if (d && d->is_constant_time) return CtTaint{(u8)inputs_secret, 0, inputs_secret ? w : -1};
    return pub();
}

CtTaint ct_call(CheckState *s, AstExpr *e) {
    return ct_call_parts(s, e, e->callee, e->args, e->arg_count, e->arg_names);
}

// ---------------------------------------------------------------------------
// Builtins

CtTaint ct_builtin(CheckState *s, AstExpr *e) {
    u32 n = e->arg_count;
    if (builtin_is(e, "sizeof") || builtin_is(e, "alignof") || builtin_is(e, "cpu_has") || builtin_is(e, "has_field") ||
        builtin_is(e, "trap") || builtin_is(e, "typeof"))
        return pub();
    if (builtin_is(e, "declassify")) {
        for (u32 i = 0; i < n; i++) ct_expr(s, e->args[i]);
        return pub();
    }
    if (builtin_is(e, "splat") && n == 2) return ct_expr(s, e->args[1]);
    if (builtin_is(e, "narrow") && n == 3) return ct_join(ct_expr(s, e->args[1]), ct_expr(s, e->args[2]));
    if ((builtin_is(e, "move_bytes") || builtin_is(e, "fill_bytes")) && n == 3) {
        ct_expr(s, e->args[0]);
        ct_expr(s, e->args[1]);
        CtTaint l = ct_expr(s, e->args[2]);
        if (secret_for(type_of(s, e->args[2]).kind, l))
            ct_fail(s, e->args[2]->loc, 1, l.witness, "secret length", "the length",
                    "the time a block move or fill takes depends on its length");
        return pub();
    }
    CtTaint j = pub();
    for (u32 i = 0; i < n; i++) j = ct_join(j, ct_expr(s, e->args[i]));
    if (builtin_is(e, "assert")) {
        if (any(j))
            ct_fail(s, e->loc, 0, j.witness, "@assert on a secret", "the condition", "an assertion is a conditional trap: a branch");
        return pub();
    }
    if (builtin_is(e, "drop") || builtin_is(e, "print") || builtin_is(e, "println") || builtin_is(e, "t")) {
        if (any(j)) {
            char d[160];
            snprintf(d, sizeof d, "@%.*s", cutn(e->name_len), e->name);
            ct_unchecked(s, e->loc, j.witness, d, "a runtime routine, not constant time");
        }
        return pub();
    }
    if (builtin_is(e, "select")) {
        if (any(j)) j.secret = j.shape = 1;
        return j;
    }
    if ((builtin_is(e, "add_carry") || builtin_is(e, "sub_borrow")) && n == 4 && any(j)) {
        ct_mark(s, ct_root(s, e->args[3]), both(true, j.witness), 6, e->loc, nullptr, e->name, e->name_len);
        return CtTaint{1, 0, j.witness};
    }
    return j;
}

// ---------------------------------------------------------------------------
// Expressions

CtTaint ct_field(CheckState *s, AstExpr *e) {
    AstExpr *x = e->base;
    i32 idx;
    if (x && x->kind == EXPR_IDENT && !lookup(s, x->name, x->name_len, &idx)) {
        if (ct_is_global_var(s, e)) {
            ct_global(s, e);
            return pub();
        }
        if (!find_global(s, x->name, x->name_len) &&
            (find_enum(s, x->name, x->name_len) >= 0 || find_tagged_aliased(s, x->name, x->name_len) >= 0 ||
             type_of(s, x).kind == RK_ERROR))
            return pub();
    }
    if (x && x->kind == EXPR_FIELD && x->base && x->base->kind == EXPR_IDENT && !lookup(s, x->base->name, x->base->name_len, &idx) &&
        type_of(s, x).kind == RK_ERROR)
        return pub();
    CtTaint c = ct_expr(s, x);
    Rtype t = type_of(s, x);
    bool len = name_is(e->name, e->name_len, "len");
    if (len && (t.kind == RK_STRING || t.kind == RK_SLICE || t.kind == RK_ARRAY || (t.kind == RK_PTR && t.inner && t.inner->kind == RK_ARRAY)))
        return pub();
    if (t.kind == RK_PTR) {
        if (!t.inner) return CtTaint{c.secret, c.secret, c.witness};
        t = *t.inner;
    }
    if (t.kind == RK_STRUCT && ct_field_is_public(s, t, e->name, e->name_len)) return pub();
    return CtTaint{c.secret, c.secret, c.witness};
}

u8 relevant(u32 k, CtTaint t) {
    if (no_flag_kind(k)) return 0;
    if (shape_kind(k)) return t.shape;
    return t.secret;
}

CtTaint ct_cast(CheckState *s, AstExpr *e) {
    CtTaint t = ct_expr(s, e->expr);
    u32 sk = type_of(s, e->expr).kind;
    Rtype dt;
    {
        ProbeSave save;
        probe_begin(s, &save);
        resolve_type_ref_lenient(&dt, s, e->type);
        probe_end(s, &save);
    }
    u32 dk = dt.kind;
    u8 rel = relevant(sk, t);
    if ((is_float_kind(sk) || is_float_kind(dk)) && rel) {
        ct_fail(s, e->loc, 6, t.witness, "float conversion of a secret", "the operand",
                "subnormal operands are slow on some processors; use integers");
        return t;
    }
    bool step5 = false;
    if (dk == RK_PTR) {
        if (t.secret && is_int_kind(sk)) {
            ct_fail(s, e->loc, 4, t.witness, "secret integer cast to a pointer", "the integer",
                    "the address of a memory access must not depend on a secret");
            return pub();
        }
        if (rel) return both(true, t.witness);
        step5 = true;
    } else if (is_int_kind(dk)) {
        if (sk == RK_PTR || sk == RK_FN || sk == RK_STRING || sk == RK_SLICE) return pub();
        if (sk == RK_STRUCT || sk == RK_ARRAY) step5 = true;
        else if (rel) return both(true, t.witness);
        else step5 = true;
    } else {
        if (rel) return both(true, t.witness);
        step5 = true;
    }
    if (step5 && (dk == RK_PTR || dk == RK_SLICE || dk == RK_VECTOR || shape_kind(sk) || sk == RK_VECTOR))
        return both(any(t), t.witness);
    return pub();
}

CtTaint ct_expr(CheckState *s, AstExpr *e) {
    if (!e) return pub();
    if (!depth_enter(s, e->loc)) return pub();
    CtTaint r = pub();
    switch (e->kind) {
    case EXPR_IDENT: {
        i32 idx;
        if (lookup(s, e->name, e->name_len, &idx)) {
            if (idx >= 0) {
                CtVar *v = &st_of(s)->vars[idx];
                r = CtTaint{v->secret, v->shape, (v->secret || v->shape) ? idx : -1};
            }
        } else if (ct_is_global_var(s, e)) {
            ct_global(s, e);
        }
        break;
    }
    case EXPR_BINARY: r = ct_binary(s, e); break;
    case EXPR_UNARY: {
        r = ct_expr(s, e->operand);
        if (e->op == TOK_MINUS && r.secret && is_float_kind(type_of(s, e->operand).kind))
            ct_fail(s, e->loc, 6, r.witness, "float operation on a secret", "the operand",
                    "subnormal operands are slow on some processors; use integers");
        if (e->op == TOK_AMP) r.shape = 0;
        if (e->op == TOK_STAR) r.shape = r.secret;
        break;
    }
    case EXPR_CALL: r = ct_call(s, e); break;
    case EXPR_ASYNC_CALL: r = e->call ? ct_call(s, e->call) : pub(); break;
    case EXPR_INDEX: {
        CtTaint b = ct_expr(s, e->base);
        AstExpr *ix = e->index;
        if (ix && ix->kind == EXPR_BINARY && (ix->op == TOK_DOTDOT || ix->op == TOK_DOTDOT_EQ)) {
            CtTaint q = ct_binary(s, ix);
            if (q.secret)
                ct_fail(s, ix->loc, 3, q.witness, "secret slice bound", "the bound",
                        "the address of a memory access must not depend on a secret");
            r = CtTaint{b.secret, 0, b.witness};
        } else {
            CtTaint q = ct_expr(s, ix);
            if (ix && secret_for(type_of(s, ix).kind, q))
                ct_fail(s, ix->loc, 3, q.witness, "secret index", "the index",
                        "the address of a memory access (cache timing): look up by a public index, or scan every entry with @select");
            r = CtTaint{b.secret, b.secret, b.witness};
        }
        break;
    }
    case EXPR_FIELD: r = ct_field(s, e); break;
    case EXPR_AS: r = ct_cast(s, e); break;
    case EXPR_IS: {
        CtTaint v = ct_expr(s, e->expr);
        if (any(v))
            ct_fail(s, e->loc, 12, v.witness, "'is' on a secret", "the value", "which type it holds is secret: deciding on it is a branch");
        break;
    }
    case EXPR_STRUCT_LIT: {
        bool qualified = false;
        i32 ci = struct_lit_component(s, e, &qualified);
        if (ci >= 0) {
            CtTaint j = pub();
            for (u32 i = qualified ? 1 : 0; i < e->field_count; i++) j = ct_join(j, ct_expr(s, e->fields[i].value));
            if (any(j)) ct_unchecked(s, e->loc, j.witness, "a component's instantiation", "its initialization is not checked");
            break;
        }
        Rtype lt = type_of(s, e);
        CtTaint j = pub();
        for (u32 i = 0; i < e->field_count; i++) {
            AstLitField *f = &e->fields[i];
            if (!f->value) continue;
            CtTaint v = ct_expr(s, f->value);
            if (any(v) && ct_field_is_public(s, lt, f->name, f->name_len)) {
                char msg[256];
                snprintf(msg, sizeof msg, "secret stored into @public field '%.*s'", cutn(f->name_len), f->name);
                ct_fail(s, f->value->loc, 9, v.witness, msg, "the value", "the field is read as public everywhere");
            }
            if (any(v) && !any(j)) j = v;
        }
        r = CtTaint{(u8)any(j), 0, any(j) ? j.witness : -1};
        break;
    }
    case EXPR_UNWRAP: {
        r = ct_expr(s, e->expr);
        if (shape_kind(type_of(s, e->expr).kind) && r.shape)
            ct_fail(s, e->loc, 12, r.witness, "unwrap ('!') of a secret shape", "the value",
                    "it traps when empty: a branch on whether it holds a value");
        break;
    }
    case EXPR_PIPE: {
        AstExpr *rhs = e->rhs;
        AstExpr *args[64];
        u32 n = 0;
        args[n++] = e->lhs;
        AstExpr *callee = rhs;
        if (rhs && rhs->kind == EXPR_CALL) {
            callee = rhs->callee;
            for (u32 i = 0; i < rhs->arg_count && n < 64; i++) args[n++] = rhs->args[i];
        }
        r = ct_call_parts(s, rhs && rhs->kind == EXPR_CALL ? rhs : e, callee, args, n, nullptr);
        break;
    }
    case EXPR_OR_RETURN: {
        r = ct_expr(s, e->expr);
        if (r.shape)
            ct_fail(s, e->loc, 12, r.witness, "'or return' on a secret shape", "the value",
                    "whether it holds a value or an error is secret: deciding on it is a branch");
        if (e->value) {
            CtTaint v = ct_expr(s, e->value);
            if (shape_kind(type_of(s, e->value).kind) && v.shape)
                ct_fail(s, e->value->loc, 11, v.witness, "returning a secret shape", "the value",
                        "callers rely on the shapes a @constant_time function returns being public");
        }
        break;
    }
    case EXPR_OR_BLOCK: {
        CtTaint c = ct_expr(s, e->expr);
        if (c.shape)
            ct_fail(s, e->loc, 12, c.witness, "'or { }' on a secret shape", "the value",
                    "whether it holds a value or an error is secret: deciding on it is a branch");
        u32 saved = s->local_count;
        Rtype ot = type_of(s, e->expr);
        if (ot.kind == RK_FALLIBLE && ot.second) {
            i32 ei = ct_push(s, "err", 3, *ot.second, e);
            ct_mark(s, ei, c, 5, e->loc, e->expr, nullptr, 0);
        }
        CtTaint f = pub();
        AstStmt *blk = e->block;
        AstStmt *first = blk && blk->kind == STMT_BLOCK ? blk->stmts : blk;
        for (AstStmt *x = first; x; x = x->next) {
            if (!x->next && e->ends_in_value && x->kind == STMT_EXPR) f = ct_expr(s, x->expr);
            else ct_stmt(s, x);
        }
        s->local_count = saved;
        r = ct_join(c, f);
        break;
    }
    case EXPR_BUILTIN: r = ct_builtin(s, e); break;
    case EXPR_INTERP: {
        CtTaint j = pub();
        for (u32 i = 1; i < e->part_count; i += 2) j = ct_join(j, ct_expr(s, e->parts[i]));
        if (any(j)) ct_unchecked(s, e->loc, j.witness, "string interpolation", "formatting is a runtime routine, not constant time");
        break;
    }
    case EXPR_ARRAY_LIT: {
        CtTaint j = pub();
        for (u32 i = 0; i < e->elem_count; i++) {
            CtTaint v = ct_expr(s, e->elems[i]);
            if (any(v) && !any(j)) j = v;
        }
        r = CtTaint{(u8)any(j), 0, any(j) ? j.witness : -1};
        break;
    }
    case EXPR_METHOD_CALL: {
        CtTaint j = ct_expr(s, e->receiver);
        for (u32 i = 0; i < e->arg_count; i++) j = ct_join(j, ct_expr(s, e->args[i]));
        if (any(j)) ct_unchecked(s, e->loc, j.witness, "a component dispatch", "an indirect call is not checked");
        break;
    }
    case EXPR_IF: {
        CtTaint c = ct_expr(s, e->cond);
        if (c.secret)
            ct_fail(s, e->cond->loc, 0, c.witness, "branch on a secret", "the condition", "choose between values with @select");
        r = ct_join(ct_expr(s, e->then), ct_expr(s, e->else_));
        break;
    }
    default: break;  // literals and types are public
    }
    depth_leave(s);
    return r;
}

// ---------------------------------------------------------------------------
// Statements

Rtype elem_type(CheckState *s, AstExpr *iter) {
    Rtype t = type_of(s, iter);
    if (t.kind == RK_PTR && t.inner) t = *t.inner;
    if ((t.kind == RK_ARRAY || t.kind == RK_SLICE) && t.inner) return *t.inner;
    if (t.kind == RK_STRING) return rt(RK_U8);
    return rt(RK_I64);
}

void ct_for(CheckState *s, AstStmt *st) {
    AstExpr *it = st->iter;
    CtTaint t = pub();
    Rtype vt = rt(RK_I64);
    if (it && it->kind == EXPR_ARRAY_LIT && it->elem_count) {
        for (u32 i = 0; i < it->elem_count; i++) t = ct_join(t, ct_expr(s, it->elems[i]));
        vt = type_of(s, it->elems[0]);
    } else if (it && it->kind == EXPR_BINARY && (it->op == TOK_DOTDOT || it->op == TOK_DOTDOT_EQ)) {
        CtTaint lo = ct_expr(s, it->lhs), hi = ct_expr(s, it->rhs);
        if (lo.secret || hi.secret)
            ct_fail(s, it->loc, 1, lo.secret ? lo.witness : hi.witness, "loop bound depends on a secret", "the range",
                    "a secret trip count shows in the running time");
        t = ct_join(lo, hi);
    } else if (it) {
        t = ct_expr(s, it);
        vt = elem_type(s, it);
        Rtype itt = type_of(s, it);
        if (itt.kind == RK_STRUCT && any(t) && itt.index < s->struct_count) {
            i32 k = find_method_for_receiver(s, "next", 4, s->structs[itt.index].name, s->structs[itt.index].name_len);
            if (k < 0 || !s->fns[k].decl || !s->fns[k].decl->is_constant_time)
                ct_unchecked(s, it->loc, t.witness, "an iterator's 'next', which is not @constant_time", "it runs once per element");
        }
        t = CtTaint{t.secret, t.secret, t.witness};
    }
    u32 saved = s->local_count;
    i32 v = ct_push(s, st->var_name, st->var_name_len, vt, st);
    if (any(t)) ct_mark(s, v, t, 3, st->loc, it, nullptr, 0);
    if (st->index_name && st->index_name_len) ct_push(s, st->index_name, st->index_name_len, rt(RK_I64), &st->index_name);
    ct_body(s, st->body);
    s->local_count = saved;
}

void ct_match(CheckState *s, AstStmt *st) {
    CtTaint sc = ct_expr(s, st->subject);
    Rtype t = type_of(s, st->subject);
    if (secret_for(t.kind, sc))
        ct_fail(s, st->subject->loc, 0, sc.witness, "match on a secret", "the value matched",
                "a match is a branch: decide under public conditions, or compute every case and choose with @select");
    Rtype v = t.kind == RK_PTR && t.inner ? *t.inner : t;
    for (u32 a = 0; a < st->arm_count; a++) {
        AstMatchArm *arm = &st->arms[a];
        u32 saved = s->local_count;
        for (u32 b = 0; b < arm->binding_count; b++) {
            AstBinding *bd = &arm->bindings[b];
            Rtype bt = rt(RK_I64);
            if (v.kind == RK_TAGGED && v.index < s->tagged_count) {
                TcTagged *tg = &s->tagged[v.index];
                for (u32 k = 0; k < tg->variant_count; k++) {
                    AstTaggedVariant *tv = &tg->variants[k];
                    if (!same_name(tv->name, tv->name_len, arm->variant, arm->variant_len)) continue;
                    for (u32 f = 0; f < tv->field_count; f++)
                        if (same_name(tv->fields[f].name, tv->fields[f].name_len, bd->name, bd->name_len)) {
                            ProbeSave save;
                            probe_begin(s, &save);
                            resolve_type_ref_lenient(&bt, s, tv->fields[f].type);
                            probe_end(s, &save);
                        }
                }
            }
            const char *nm = bd->alias_len ? bd->alias : bd->name;
            u32 nl = bd->alias_len ? bd->alias_len : bd->name_len;
            i32 idx = ct_push(s, nm, nl, bt, bd);
            if (sc.secret) ct_mark(s, idx, CtTaint{1, 1, sc.witness}, 4, st->loc, st->subject, nullptr, 0);
        }
        ct_body(s, arm->body);
        s->local_count = saved;
    }
}

u32 plain_op(u32 op) { return zirk_token_compound_base(op); }

void ct_assign(CheckState *s, AstStmt *st) {
    AstExpr *tg = st->target;
    CtTaint t = ct_expr(s, st->value);
    if (st->op >= TOK_PLUS_EQ && st->op <= TOK_SHR_EQ && tg) {
        AstExpr bin;
        memset(&bin, 0, sizeof bin);
        bin.kind = EXPR_BINARY;
        bin.loc = st->loc;
        bin.op = plain_op(st->op);
        bin.lhs = tg;
        bin.rhs = st->value;
        t = ct_join(t, ct_binary_parts(s, &bin, bin.op, tg, st->value));
    }
    if (!tg) return;
    i32 idx;
    if (tg->kind == EXPR_IDENT && lookup(s, tg->name, tg->name_len, &idx)) {
        ct_mark(s, idx, t, 2, st->loc, st->value, nullptr, 0);
        return;
    }
    if (ct_is_global_var(s, tg)) {
        ct_global(s, tg);
        return;
    }
    if (tg->kind == EXPR_FIELD) {
        ct_expr(s, tg->base);
        if (any(t) && ct_field_is_public(s, type_of(s, tg->base), tg->name, tg->name_len)) {
            char msg[256];
            snprintf(msg, sizeof msg, "secret stored into @public field '%.*s'", cutn(tg->name_len), tg->name);
            ct_fail(s, st->loc, 9, t.witness, msg, "the value", "the field is read as public everywhere");
        }
    } else if (tg->kind == EXPR_INDEX && type_of(s, tg->base).kind == RK_VECTOR) {
        CtTaint q = ct_expr(s, tg->index);
        if (tg->index && secret_for(type_of(s, tg->index).kind, q))
            ct_fail(s, tg->index->loc, 3, q.witness, "secret index", "the index", "a vector's lane is chosen by a public index");
    } else {
        ct_expr(s, tg);
    }
    CtTaint m = t;
    if (any(t)) m.shape = 1;
    ct_mark(s, ct_root(s, tg), m, 7, st->loc, st->value, nullptr, 0);
}

static void ct_stmt_kind(CheckState *s, AstStmt *st);

// The remembered probes hold for one statement, as in the checker's own walk
// (a statement may bind or retype locals in place).
void ct_stmt(CheckState *s, AstStmt *st) {
    if (!st || !depth_enter(s, st->loc)) return;
    probe_memo_clear(s);
    ct_stmt_kind(s, st);
    probe_memo_clear(s);
    depth_leave(s);
}

static void ct_stmt_kind(CheckState *s, AstStmt *st) {
    switch (st->kind) {
    case STMT_EXPR: ct_expr(s, st->expr); break;
    case STMT_LET: case STMT_VAR: case STMT_CONST: {
        CtTaint t = ct_expr(s, st->init);
        Rtype ty = rt(RK_ERROR);
        if (st->type) {
            ProbeSave save;
            probe_begin(s, &save);
            resolve_type_ref_lenient(&ty, s, st->type);
            probe_end(s, &save);
        } else if (st->init) {
            ty = type_of(s, st->init);
        }
        i32 idx = ct_push(s, st->var_name, st->var_name_len, ty, st);
        if (any(t)) ct_mark(s, idx, t, 2, st->loc, st->init, nullptr, 0);
        break;
    }
    case STMT_RETURN:
        if (st->expr) {
            CtTaint t = ct_expr(s, st->expr);
            if (shape_kind(type_of(s, st->expr).kind) && t.shape)
                ct_fail(s, st->expr->loc, 11, t.witness, "returning a secret shape", "the value",
                        "callers rely on the shapes a @constant_time function returns being public: decide the shape under a "
                        "public condition");
        }
        break;
    case STMT_IF: {
        CtTaint c = ct_expr(s, st->cond);
        if (st->cond && secret_for(type_of(s, st->cond).kind, c))
            ct_fail(s, st->cond->loc, 0, c.witness, "branch on a secret", "the condition",
                    "decide under public conditions only; choose between values with @select, or @declassify what may be revealed");
        ct_body(s, st->then);
        if (st->else_ && st->else_->kind == STMT_IF) ct_stmt(s, st->else_);
        else if (st->else_) ct_body(s, st->else_);
        break;
    }
    case STMT_WHILE: {
        CtTaint c = ct_expr(s, st->cond);
        if (st->cond && secret_for(type_of(s, st->cond).kind, c))
            ct_fail(s, st->cond->loc, 0, c.witness, "branch on a secret", "the condition",
                    "decide under public conditions only; choose between values with @select, or @declassify what may be revealed");
        ct_body(s, st->body);
        break;
    }
    case STMT_FOR: ct_for(s, st); break;
    case STMT_MATCH: ct_match(s, st); break;
    case STMT_BLOCK: ct_body(s, st); break;
    case STMT_ASSIGN: ct_assign(s, st); break;
    case STMT_DEFER: case STMT_ERRDEFER: ct_stmt(s, st->stmt); break;
    default: break;
    }
}

void ct_walk(CheckState *s, AstFn *fn) {
    CtState *c = st_of(s);
    s->local_count = 0;
    for (u32 i = 0; i < fn->param_count; i++) {
        AstParam *p = &fn->params[i];
        Rtype t;
        ProbeSave save;
        probe_begin(s, &save);
        resolve_type_ref(&t, s, p->type);
        probe_end(s, &save);
        i32 idx = ct_push(s, p->name, p->name_len, t, p);
        if (!p->is_public && idx >= 0 && !c->vars[idx].reason) {
            CtVar *v = &c->vars[idx];
            v->secret = v->shape = 1;
            v->reason = 1;
            v->rloc = fn->loc;
            v->witness = -1;
        }
    }
    u32 noted = s->local_count;
    ct_body(s, fn->body);
    s->local_count = noted;
}

}  // namespace

void ct_check_function(CheckState *s, AstFn *fn) {
    if (!fn || !fn->body) return;
    CtState *c = zirk_arena_array<CtState>(s->arena, 1);
    u32 cap = s->local_capacity ? s->local_capacity : 1;
    i32 *map = c ? zirk_arena_array<i32>(s->arena, cap) : nullptr;
    if (!c || !map) {
        // Without its state the function cannot be analysed: refused, never passed.
        check_oom(s, fn->loc);
        return;
    }
    memset(c, 0, sizeof *c);
    c->fn = fn;
    c->map = map;
    c->map_cap = cap;
    for (u32 i = 0; i < cap; i++) map[i] = -1;
    c->diag = s->diag;
    c->user = s->diag_user;
    bool had_error = s->had_error;
    u32 errors = s->error_count;
    s->diag = nullptr;
    void *saved_walk = s->ct_walk;
    s->ct_walk = c;
    AstFn *saved_fn = s->cur_fn;
    AstThread *saved_thread = s->cur_thread;
    bool saved_quiet = s->quiet;
    s->cur_fn = fn;
    s->cur_thread = fn->owner_thread;
    u32 passes = 0;
    do {
        c->changed = 0;
        ct_walk(s, fn);
        passes++;
    } while (c->changed && passes < CT_MAX_PASSES);
    bool settled = !c->changed;
    c->reporting = 1;
    ct_walk(s, fn);
    s->diag = c->diag;
    s->quiet = saved_quiet;
    s->error_count = errors;
    s->had_error = had_error || c->reported;
    s->error_count += c->report_total;
    if (s->diag) s->reported += c->report_total;
    if (!settled) {
        // The taints still grew at the pass limit: what the last pass knew
        // may miss a secret, so the function is not let through.
        tc_errorf(s, fn->loc,
                  "the constant-time analysis of '%.*s' did not settle in %u passes: it is refused rather than passed "
                  "unchecked; split the function into smaller @constant_time functions",
                  cutn(fn->name_len), fn->name, (unsigned)CT_MAX_PASSES);
    }
    s->ct_walk = saved_walk;
    s->cur_fn = saved_fn;
    s->cur_thread = saved_thread;
    s->local_count = 0;
}

}  // namespace tc
