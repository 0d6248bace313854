// Expressions on component instances: members named bare inside a
// component's own functions or through an instance, method and setter
// calls, calls through a vtable's dispatch slots, event firing, and
// `@drop` of an instance.
#include <cstring>

#include "../check/modlookup.h"
#include "../tac/tac_emit.h"
#include "lower_ctx.h"

enum : u32 { LWR_DISPATCH_MAX_ARGS = 15 };

static bool same(const char *a, u32 al, const char *b, u32 bl) { return al == bl && memcmp(a, b, al) == 0; }

static bool is_self_name(const AstExpr *e) { return e && e->kind == EXPR_IDENT && same(e->name, e->name_len, "self", 4); }

// A bare name inside a component's function that no local shadows.
static bool bare_member_scope(LowerContext *c, const AstExpr *e) {
    return c->cur_comp && c->self_local >= 0 && e && e->kind == EXPR_IDENT && lwr_find_local(c, e->name, e->name_len) < 0;
}

ComponentLayout *lwr_expr_comp_layout(LowerContext *c, AstExpr *e) {
    if (!c->comp_count || !e) return nullptr;
    if (bare_member_scope(c, e) && is_self_name(e)) return c->cur_comp;
    return lwr_comp_of_type(c, lwr_expr_type(c, e));
}

bool lwr_expr_comp_field(LowerContext *c, AstExpr *e, ComponentMemberRef *out) {
    if (!c->comp_count || !e) return false;
    if (e->kind == EXPR_IDENT) return bare_member_scope(c, e) && lwr_comp_field(c->cur_comp, e->name, e->name_len, out);
    if (e->kind != EXPR_FIELD || !e->base) return false;
    ComponentLayout *L = lwr_expr_comp_layout(c, e->base);
    return L && lwr_comp_field(L, e->name, e->name_len, out);
}

static AstTypeRef *comp_call_type(LowerContext *c, AstExpr *e);
static bool is_constraint(LowerContext *c, AstExpr *e);

AstTypeRef *lwr_comp_expr_type(LowerContext *c, AstExpr *e) {
    if (!c->comp_count) return nullptr;
    if (e->kind == EXPR_CALL) return comp_call_type(c, e);
    if (e->kind == EXPR_STRUCT_LIT) {
        u32 q;
        ComponentLayout *L = lwr_struct_lit_comp(c, e, &q);
        return L ? lwr_comp_tref(c, L) : nullptr;
    }
    if (bare_member_scope(c, e) && is_self_name(e)) return lwr_comp_tref(c, c->cur_comp);
    ComponentMemberRef m;
    if (!lwr_expr_comp_field(c, e, &m)) return nullptr;
    return m.type ? m.type : lwr_prim_ref(c, TOK_BOOL);  // a state field is a bool
}

// The instance register a member expression reads through.
static u32 member_inst(LowerContext *c, AstExpr *e) {
    if (e->kind == EXPR_IDENT) return lwr_comp_load_self(c, e->loc);
    return lwr_lower_expr(c, e->base);
}

bool lwr_comp_place_addr(LowerContext *c, AstExpr *e, u32 *out, ValueKind *out_vk) {
    if (!c->comp_count || !e) return false;
    if (bare_member_scope(c, e) && is_self_name(e)) return false;
    ComponentMemberRef m;
    if (!lwr_expr_comp_field(c, e, &m)) return false;
    u32 inst = member_inst(c, e);
    *out = lwr_emit_ptr_add(c, inst, static_cast<u32>(m.offset), e->loc);
    tac_fn_set_reg_type(lwr_fn(c), *out, m.vk.kind == RK_STRING ? RK_STRING : RK_PTR);
    *out_vk = m.vk;
    return true;
}

// Only a place whose instance is a plain name is read again for the mark.
static bool plain_instance(const AstExpr *e) {
    return e->kind == EXPR_IDENT || (e->kind == EXPR_FIELD && e->base && e->base->kind == EXPR_IDENT);
}

void lwr_comp_mark_assigned(LowerContext *c, AstExpr *target, SrcLoc at) {
    ComponentMemberRef m;
    if (!target || lwr_block_ended(c) || !lwr_expr_comp_field(c, target, &m) || !plain_instance(target))
        return;
    lwr_emit_mark_dirty(c, member_inst(c, target), m.var_index, at);
}

// ---- calls

static i32 method_index(LowerContext *c, const ComponentLayout *L, const char *name, u32 len, AstFn **out) {
    if (lwr_is_imported_component(L)) {
        // The import stub of `<C>__<name>`, whose first parameter is the instance.
        char buf[300];
        if (L->name_len + 2 + len > 299) return -1;
        memcpy(buf, L->name, L->name_len);
        memcpy(buf + L->name_len, "__", 2);
        memcpy(buf + L->name_len + 2, name, len);
        i32 f = lwr_find_fn(c, buf, L->name_len + 2 + len);
        if (f < 0 || static_cast<u32>(f) >= c->ast_fn_count || !c->ast_fns[f]->param_count) return -1;
        *out = c->ast_fns[f];
        return f;
    }
    u32 i = 0;
    for (AstFn *m = L->decl->methods; m; m = m->next, i++)
        if (same(m->name, m->name_len, name, len)) {
            *out = m;
            return L->method_fns ? L->method_fns[i] : -1;
        }
    return -1;
}

// The synthesized setter `set_<var>` (there is none where the component
// declares a method of that name). An imported component's is the import
// stub of `<C>__set_<var>`, called with the parameter this module's layout
// gives the setter, so both sides agree on how the value is passed.
static i32 setter_index(LowerContext *c, const ComponentLayout *L, const char *name, u32 len, AstFn **out) {
    if (len <= 4 || memcmp(name, "set_", 4) != 0 || !L->setters) return -1;
    bool imported = lwr_is_imported_component(L);
    if (!imported && !L->setter_fns) return -1;
    for (u32 v = 0; v < L->decl->var_count; v++) {
        if (!L->setters[v].name || !same(L->setters[v].name, L->setters[v].name_len, name, len)) continue;
        *out = &L->setters[v];
        if (!imported) return L->setter_fns[v];
        char buf[300];
        if (L->name_len + 2 + len > 299) return -1;
        memcpy(buf, L->name, L->name_len);
        memcpy(buf + L->name_len, "__", 2);
        memcpy(buf + L->name_len + 2, name, len);
        return lwr_find_fn(c, buf, L->name_len + 2 + len);
    }
    return -1;
}

// A call of `d`, TAC function fi of component L, with `self` in slot 0 and
// the written arguments (positional, named, then defaults) after it.
static u32 call_with_self(LowerContext *c, ComponentLayout *L, i32 fi, AstFn *d, u32 self, AstExpr *e) {
    SrcLoc at = e->loc;
    bool stub = d->is_stub;  // an import stub's parameter 0 is the instance
    AstParam *params = d->params + (stub ? 1 : 0);
    u32 np = d->param_count - (stub ? 1 : 0);
    if (np + 1 > TAC_MAX_ARGS || e->arg_count > np) {
        lwr_error(c, at, "a call passes at most %u arguments", static_cast<unsigned>(TAC_MAX_ARGS));
        return lwr_const(c, 0, RK_I64, at);
    }
    AstExpr *slots[TAC_MAX_ARGS];
    memset(slots, 0, sizeof slots);
    u32 pos = 0;
    for (u32 i = 0; i < e->arg_count; i++) {
        const char *an = e->arg_names ? e->arg_names[i].name : nullptr;
        if (!an) {
            slots[pos++] = e->args[i];
            continue;
        }
        for (u32 p = 0; p < np; p++)
            if (same(params[p].name, params[p].name_len, an, e->arg_names[i].len)) slots[p] = e->args[i];
    }
    u32 regs[TAC_MAX_ARGS];
    regs[0] = self;
    for (u32 p = 0; p < np; p++) {
        AstExpr *a = slots[p];
        bool is_default = !a;
        if (!a) a = params[p].default_;
        if (!a) {
            lwr_error(c, at, "internal error: no value for parameter '%.*s' of '%.*s'", static_cast<int>(params[p].name_len),
                      params[p].name, static_cast<int>(d->name_len), d->name);
            regs[p + 1] = lwr_const(c, 0, RK_I64, at);
            continue;
        }
        AstTypeRef *pt = params[p].type;
        ValueKind pv = lwr_vkind_of_type(c, pt);
        u32 want = pv.kind ? pv.kind : lwr_resolve_rtype(c, pt);
        u32 saved = c->hide_locals;
        if (is_default) c->hide_locals = 1;
        regs[p + 1] = lwr_lower_expr_as(c, a, want, pt);
        c->hide_locals = saved;
    }
    if (stub) return lwr_finish_call(c, fi, d, regs, np + 1, at);
    return lwr_finish_call_to(c, fi, lwr_comp_method_ret(c, L, fi), d, regs, np + 1, at);
}

static const DispatchEntry *find_dispatch(LowerContext *c, const char *name, u32 len, u32 *out_slot) {
    if (!c->registry) return nullptr;
    for (u32 i = 0; i < c->registry->count && i < ZIRK_DISPATCH_MAX; i++) {
        const DispatchEntry *e = &c->registry->entries[i];
        if (!e->field_type && same(e->name, e->name_len, name, len)) {
            *out_slot = i;
            return e;
        }
    }
    return nullptr;
}

// The declaration of dispatch `name` in some component of the module, for
// its parameter and result types; null when none is here.
static const AstDispatch *dispatch_decl(LowerContext *c, const char *name, u32 len) {
    for (u32 k = 0; k < c->comp_count; k++)
        for (u32 i = 0; i < c->comps[k].decl->dispatch_count; i++)
            if (same(c->comps[k].decl->dispatches[i].name, c->comps[k].decl->dispatches[i].name_len, name, len))
                return &c->comps[k].decl->dispatches[i];
    return nullptr;
}

// r.m(args) through the slot of dispatch m in the vtable r's first word
// points to. A slot holds 0 when r's component has no such method: the
// call is checked like any call through a function value.
static u32 dispatch_call(LowerContext *c, u32 slot, const char *name, u32 len, AstExpr *recv, AstExpr **args, u32 argc,
                         SrcLoc at) {
    if (argc > LWR_DISPATCH_MAX_ARGS) {
        lwr_error(c, at, "a dispatch call passes at most %u arguments after its receiver; this one passes %u",
                  static_cast<unsigned>(LWR_DISPATCH_MAX_ARGS), static_cast<unsigned>(argc));
        return lwr_const(c, 0, RK_I64, at);
    }
    const AstDispatch *d = dispatch_decl(c, name, len);
    u32 r = lwr_lower_expr(c, recv);
    u32 vt = lwr_load_field(c, r, 0, 8, RK_PTR, at);
    u32 f = lwr_load_field(c, vt, lwr_vt_slot_offset(slot), 8, RK_FN, at);
    lwr_check_fn_ptr(c, f, at);
    u32 regs[LWR_DISPATCH_MAX_ARGS + 1];
    regs[0] = r;
    for (u32 i = 0; i < argc; i++) {
        AstTypeRef *pt = d && i < d->param_count ? d->params[i].type : nullptr;
        regs[i + 1] = pt ? lwr_lower_expr_as(c, args[i], lwr_resolve_rtype(c, pt), pt) : lwr_lower_expr(c, args[i]);
    }
    for (u32 i = 0; i <= argc; i++) lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(regs[i]), tac_imm(i), 0, at);
    // The result is received as from a direct call of the method: by its
    // declared type, a managed one pending as the statement's temporary.
    AstTypeRef *rt = d ? d->result : nullptr;
    ValueKind rv = lwr_vkind_of_type(c, rt);
    u32 rk = rt ? (rv.kind ? rv.kind : lwr_resolve_rtype(c, rt)) : (d ? 0u : static_cast<u32>(RK_I64));
    u32 res = rk ? lwr_reg(c, rk) : TAC_NONE;
    if (rk == RK_OPTIONAL || rk == RK_FALLIBLE) lwr_call_result_slot(c, res, at);
    u32 n = argc + 1;
    if (rt && lwr_call_ind_dest(c, rt, n, at)) n++;
    lwr_emit(c, TAC_CALL_IND, res, tac_reg(f), lwr_call_ind_pair_mark(rk), n, at);
    if (res == TAC_NONE) return lwr_const(c, 0, RK_I64, at);
    if (rk == RK_OPTIONAL || rk == RK_FALLIBLE) res = lwr_take_call_result(c, res, rt, at);
    res = lwr_own_call_result(c, res, rk, rv, at);
    if (rt && lwr_vkind_managed(c, rv)) lwr_temp_add(c, res, rv);
    return lwr_normalize(c, res, rk, at);
}

// The result type of a method, setter or dispatch call on an instance.
static AstTypeRef *comp_call_type(LowerContext *c, AstExpr *e) {
    AstExpr *callee = e->callee;
    AstFn *d = nullptr;
    if (!callee) return nullptr;
    if (callee->kind == EXPR_IDENT) {
        if (!c->cur_comp || c->self_local < 0 || lwr_find_local(c, callee->name, callee->name_len) >= 0) return nullptr;
        return method_index(c, c->cur_comp, callee->name, callee->name_len, &d) >= 0 ? d->result : nullptr;
    }
    if (callee->kind != EXPR_FIELD || !callee->base) return nullptr;
    ComponentLayout *L = lwr_expr_comp_layout(c, callee->base);
    u32 slot;
    if ((L || is_constraint(c, callee->base)) && find_dispatch(c, callee->name, callee->name_len, &slot)) {
        const AstDispatch *x = dispatch_decl(c, callee->name, callee->name_len);
        return x ? x->result : nullptr;
    }
    return L && method_index(c, L, callee->name, callee->name_len, &d) >= 0 ? d->result : nullptr;
}

// `fire e(args)` inside a component: the handler bound in e's cell, with
// the instance that handles it first when there is one; nothing (and no
// argument evaluated) when the cell is empty.
static bool fire_event(LowerContext *c, AstExpr *e, u32 *out) {
    AstExpr *callee = e->callee;
    if (!c->cur_comp || c->self_local < 0 || callee->name_len <= 7 || memcmp(callee->name, "__fire_", 7) != 0) return false;
    const char *ev = callee->name + 7;
    u32 evl = callee->name_len - 7;
    i32 off = lwr_comp_event_handler_offset(c->cur_comp, ev, evl);
    if (off < 0) return false;
    const AstEvent *decl = nullptr;
    for (u32 i = 0; i < c->cur_comp->decl->event_count; i++)
        if (same(c->cur_comp->decl->events[i].name, c->cur_comp->decl->events[i].name_len, ev, evl))
            decl = &c->cur_comp->decl->events[i];
    SrcLoc at = e->loc;
    u32 n = e->arg_count;
    if (n + 1 > TAC_MAX_ARGS) {
        lwr_error(c, at, "an event passes at most %u arguments", static_cast<unsigned>(TAC_MAX_ARGS - 1));
        return true;
    }
    u32 s = lwr_comp_load_self(c, at);
    u32 h = lwr_load_field(c, s, static_cast<u32>(off), 8, RK_FN, at);
    u32 inst = lwr_load_field(c, s, static_cast<u32>(off) + 8, 8, RK_PTR, at);
    u32 call = lwr_new_block(c), none = lwr_new_block(c);
    lwr_branch(c, h, call, none, at);
    lwr_set_block(c, call);
    u32 temps = c->temp_count;
    u32 regs[TAC_MAX_ARGS];
    for (u32 i = 0; i < n; i++) {
        AstTypeRef *pt = decl && i < decl->param_count ? decl->params[i].type : nullptr;
        regs[i] = pt ? lwr_lower_expr_as(c, e->args[i], lwr_type_want(c, pt), pt) : lwr_lower_expr(c, e->args[i]);
    }
    u32 with = lwr_new_block(c), plain = lwr_new_block(c), join = lwr_new_block(c);
    lwr_branch(c, inst, with, plain, at);
    lwr_set_block(c, with);
    lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(inst), tac_imm(0), 0, at);
    for (u32 i = 0; i < n; i++) lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(regs[i]), tac_imm(i + 1), 0, at);
    lwr_emit(c, TAC_CALL_IND, TAC_NONE, tac_reg(h), k_tac_none, n + 1, at);
    lwr_jump(c, join, at);
    lwr_set_block(c, plain);
    for (u32 i = 0; i < n; i++) lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(regs[i]), tac_imm(i), 0, at);
    lwr_emit(c, TAC_CALL_IND, TAC_NONE, tac_reg(h), k_tac_none, n, at);
    lwr_jump(c, join, at);
    lwr_set_block(c, join);
    lwr_temp_emit_drops(c, temps, at);
    lwr_jump(c, none, at);
    lwr_set_block(c, none);
    *out = lwr_const(c, 0, RK_I64, at);
    return true;
}

// An expression of a component constraint type (`*component[...]`), or a
// name an `is` test narrowed to one.
static bool is_constraint(LowerContext *c, AstExpr *e) {
    if (e && e->kind == EXPR_IDENT) {
        const LwrNarrowing *n = lwr_find_narrowing(c, e->name, e->name_len);
        if (n && n->target) return true;
    }
    AstTypeRef *t = lwr_resolve_alias(c, lwr_expr_type(c, e));
    if (t && t->kind == TREF_POINTER) t = lwr_resolve_alias(c, t->elem);
    return t && t->kind == TREF_COMPONENT;
}

// The registry slot of constraint field `name` of type t; -1 when none.
static i32 constraint_field_slot(LowerContext *c, const char *name, u32 len, AstTypeRef *t) {
    u64 h = zirk_constraint_field_hash(t);
    for (u32 i = 0; c->registry && i < c->registry->count && i < ZIRK_DISPATCH_MAX; i++) {
        const DispatchEntry *e = &c->registry->entries[i];
        if (e->field_type && e->sig_hash == h && same(e->name, e->name_len, name, len)) return static_cast<i32>(i);
    }
    return -1;
}

// The member `name` a constraint K requires (its vars, then its props):
// its type (i64 when none is written) and its registry slot; false when K
// requires no such member.
bool lwr_constraint_member(LowerContext *c, AstTypeRef *k, const char *name, u32 len, AstTypeRef **type, i32 *slot) {
    for (u32 i = 0; i < k->var_count + k->comp->prop_count; i++) {
        const char *n = i < k->var_count ? k->comp->vars[i].name : k->comp->props[i - k->var_count].name;
        u32 nl = i < k->var_count ? k->comp->vars[i].name_len : k->comp->props[i - k->var_count].name_len;
        AstTypeRef *t = i < k->var_count ? k->comp->vars[i].type : k->comp->props[i - k->var_count].type;
        if (!same(n, nl, name, len)) continue;
        *type = t ? t : lwr_prim_ref(c, TOK_I64);
        *slot = constraint_field_slot(c, name, len, t);
        return true;
    }
    return false;
}

// The address of a constraint field in instance `inst`: its vtable word
// holds the field's offset plus 1.
u32 lwr_emit_constraint_field_addr(LowerContext *c, u32 inst, u32 slot, SrcLoc at) {
    u32 vt = lwr_load_field(c, inst, 0, 8, RK_PTR, at);
    u32 w = lwr_load_field(c, vt, lwr_vt_slot_offset(slot), 8, RK_I64, at);
    u32 one = lwr_const(c, 1, RK_I64, at);
    u32 off = lwr_reg(c, RK_I64);
    lwr_emit(c, TAC_SUB, off, tac_reg(w), tac_reg(one), 0, at);
    u32 r = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_ADD, r, tac_reg(inst), tac_reg(off), 0, at);
    return r;
}

// `x is K` for a constraint K: every dispatch, var and prop K requires has
// a filled slot in the vtable of x's instance. A requirement no component
// of the program meets has no slot and is never met.
u32 lwr_lower_constraint_is(LowerContext *c, AstExpr *x, AstTypeRef *k, SrcLoc at) {
    u32 total = k->dispatch_count + k->var_count + k->comp->prop_count;
    if (!total) return lwr_const(c, 1, RK_BOOL, at);
    u32 o = lwr_lower_expr(c, x);
    u32 w = lwr_load_field(c, o, 0, 8, RK_PTR, at);
    u32 z = lwr_const(c, 0, RK_I64, at);
    u32 acc = TAC_NONE;
    for (u32 i = 0; i < total; i++) {
        i32 slot = -1;
        u32 s32;
        if (i < k->dispatch_count) {
            if (find_dispatch(c, k->dispatches[i].name, k->dispatches[i].name_len, &s32)) slot = static_cast<i32>(s32);
        } else if (i < k->dispatch_count + k->var_count) {
            const AstCompVar *v = &k->comp->vars[i - k->dispatch_count];
            slot = constraint_field_slot(c, v->name, v->name_len, v->type);
        } else {
            const AstProp *p = &k->comp->props[i - k->dispatch_count - k->var_count];
            slot = constraint_field_slot(c, p->name, p->name_len, p->type);
        }
        u32 sv = slot < 0 ? lwr_const(c, 0, RK_PTR, at) : lwr_load_field(c, w, lwr_vt_slot_offset(static_cast<u32>(slot)), 8, RK_PTR, at);
        u32 ne = lwr_reg(c, RK_BOOL);
        lwr_emit(c, TAC_CMP_NE, ne, tac_reg(sv), tac_reg(z), 0, at);
        if (acc != TAC_NONE) {
            u32 both = lwr_reg(c, RK_BOOL);
            lwr_emit(c, TAC_AND, both, tac_reg(acc), tac_reg(ne), 0, at);
            ne = both;
        }
        acc = ne;
    }
    return acc;
}

bool lwr_lower_comp_call(LowerContext *c, AstExpr *e, u32 *out) {
    if (!c->comp_count && !c->registry) return false;
    if (e->kind == EXPR_METHOD_CALL) {
        u32 slot;
        if (!find_dispatch(c, e->name, e->name_len, &slot)) {
            lwr_error(c, e->loc, "unknown dispatch '%.*s'", static_cast<int>(e->name_len > 200 ? 200 : e->name_len), e->name);
            *out = lwr_reg(c, RK_I64);
            return true;
        }
        *out = dispatch_call(c, slot, e->name, e->name_len, e->receiver, e->args, e->arg_count, e->loc);
        return true;
    }
    AstExpr *callee = e->callee;
    if (!callee) return false;
    AstFn *d = nullptr;
    if (callee->kind == EXPR_IDENT) {
        if (!c->cur_comp || c->self_local < 0 || lwr_find_local(c, callee->name, callee->name_len) >= 0) return false;
        if (fire_event(c, e, out)) return true;
        i32 fi = setter_index(c, c->cur_comp, callee->name, callee->name_len, &d);
        if (fi < 0) fi = method_index(c, c->cur_comp, callee->name, callee->name_len, &d);
        if (fi < 0) return false;
        *out = call_with_self(c, c->cur_comp, fi, d, lwr_comp_load_self(c, e->loc), e);
        return true;
    }
    if (callee->kind != EXPR_FIELD || !callee->base) return false;
    ComponentLayout *L = lwr_expr_comp_layout(c, callee->base);
    ComponentMemberRef m;
    if (L && lwr_comp_field(L, callee->name, callee->name_len, &m)) return false;  // a member holding a function
    u32 slot;
    // Only an instance has a vtable: a struct's method of a dispatch's name
    // stays the struct's.
    if ((L || is_constraint(c, callee->base)) && find_dispatch(c, callee->name, callee->name_len, &slot)) {
        *out = dispatch_call(c, slot, callee->name, callee->name_len, callee->base, e->args, e->arg_count, e->loc);
        return true;
    }
    if (!L) return false;
    i32 fi = setter_index(c, L, callee->name, callee->name_len, &d);
    if (fi < 0) fi = method_index(c, L, callee->name, callee->name_len, &d);
    if (fi < 0) return false;
    *out = call_with_self(c, L, fi, d, lwr_lower_expr(c, callee->base), e);
    return true;
}

// `@drop(x)` of an instance: its managed members dropped by `$drop_fields`,
// then its block freed by `$free_block` (both in place where the functions
// were not made), so nothing of it stays alive.
bool lwr_lower_comp_drop(LowerContext *c, AstExpr *x, SrcLoc at) {
    if (!x || x->kind != EXPR_IDENT) return false;
    ComponentLayout *L = lwr_expr_comp_layout(c, x);
    if (!L) return false;
    i32 df = lwr_find_comp_fn(c, L, "$drop_fields");
    u32 r = lwr_lower_expr(c, x);
    lwr_emit_view_drop(c, r, at);
    if (df >= 0) {
        lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(r), tac_imm(0), 0, at);
        lwr_emit(c, TAC_CALL, TAC_NONE, tac_imm(static_cast<u32>(df)), k_tac_none, 1, at);
    } else {
        lwr_emit_comp_drop_fields(c, r, L, at);  // a name too long for the function's
    }
    i32 fb = lwr_find_comp_fn(c, L, "$free_block");
    if (fb >= 0) {
        lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(r), tac_imm(0), 0, at);
        lwr_emit(c, TAC_CALL, TAC_NONE, tac_imm(static_cast<u32>(fb)), k_tac_none, 1, at);
    } else {
        lwr_emit(c, TAC_HEAP_FREE, TAC_NONE, tac_reg(r), k_tac_none, 0, at);
    }
    return true;
}
