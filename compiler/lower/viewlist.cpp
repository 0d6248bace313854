// Keyed view lists: `$eval_list_N` of every list node of a component's view.
// Each call makes the list's items from the iterable's current value, keeps
// the instance that had the same key at the previous call (its props
// compared and stored again) and creates instances for new keys; items whose
// keys went away stay in the previous item array for the caller.
#include <stdio.h>
#include <string.h>

#include "lower_ctx.h"
#include "../tac/tac_emit.h"

static u32 binop(LowerContext *c, u32 op, u32 a, u32 b, u32 kind, SrcLoc at) { return lwr_view_binop(c, op, a, b, kind, at); }
static u32 new_local(LowerContext *c, u32 kind, u32 init, SrcLoc at) { return lwr_view_local(c, kind, init, at); }
static u32 load_local(LowerContext *c, u32 l, u32 kind, SrcLoc at) { return lwr_view_load(c, l, kind, at); }

// The local is addressed by its index as an immediate and the value comes from a register. Values
// that must survive a loop step or a join of branches in this file go through such locals and are
// loaded again afterwards.
static void store_local(LowerContext *c, u32 l, u32 v, SrcLoc at) {
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(l), tac_reg(v), 0, at);
}

// The diagnostic lives on this stack frame, so the callback must copy whatever it keeps. The text
// is passed by pointer and not formatted.
static void warn(LowerContext *c, SrcLoc at, const char *text) {
    if (!c->diag) return;
    Diagnostic d;
    d.severity = 1;
    d.loc = at;
    d.message = text;
    d.note = nullptr;
    c->diag(&d, c->diag_user);
}

static bool is_name(const AstExpr *e, const char *name, u32 len) {
    return e && e->kind == EXPR_IDENT && e->name_len == len && memcmp(e->name, name, len) == 0;
}

// A syntactic search for the loop variable's name. Expression kinds not listed count as not
// mentioning it; plan_list_key uses the answer only to choose whether to warn.
bool expr_mentions_loop_var(const AstViewNode *list, const AstExpr *e) {
    if (!e) return false;
    switch (e->kind) {
    case EXPR_IDENT: return is_name(e, list->var_name, list->var_name_len);
    case EXPR_BINARY: return expr_mentions_loop_var(list, e->lhs) || expr_mentions_loop_var(list, e->rhs);
    case EXPR_UNARY: return expr_mentions_loop_var(list, e->operand);
    case EXPR_CALL:
        for (u32 i = 0; i < e->arg_count; i++)
            if (expr_mentions_loop_var(list, e->args[i])) return true;
        return false;
    case EXPR_INDEX: return expr_mentions_loop_var(list, e->base) || expr_mentions_loop_var(list, e->index);
    case EXPR_FIELD: return expr_mentions_loop_var(list, e->base);
    case EXPR_AS: return expr_mentions_loop_var(list, e->expr);
    default: return false;
    }
}

// Kinds compared as one integer word. Where a key is read straight from an item or a field,
// plan_list_key also demands a size of 8, because gen_list loads 8 bytes.
static bool int_key_kind(u32 k) { return k == RK_I64 || k == RK_U64 || k == RK_ENUM; }

static const char k_key_type[] = "'key:' must be an i64, u64, string or enum value";
static const char k_key_const[] = "'key:' does not depend on the loop variable: every item gets the same key";

// How the iterable gives its elements.
struct ListSource {
    u32 form;           // 0 none, 1 range, 2 member, 3 global
    AstTypeRef *elem;   // element type (not for a range)
    ValueKind evk;
    u32 esize;
    ComponentMemberRef m;
    i32 global;
    u32 length;         // fixed arrays
    bool slice;
};

// Decides where the items come from and fills s; false makes gen_list report the iterable as
// unsupported. A component member is looked up before a global, so it hides a global of the same
// name. Members may be slices or fixed arrays, globals only fixed arrays.
static bool classify(LowerContext *c, const ComponentLayout *L, AstExpr *it, ListSource *s) {
    memset(s, 0, sizeof *s);
    s->global = -1;
    if (!it) return false;
    if (it->kind == EXPR_BINARY && (it->op == TOK_DOTDOT || it->op == TOK_DOTDOT_EQ) && it->lhs && it->rhs) {
        s->form = 1;
        return true;
    }
    if (it->kind != EXPR_IDENT) return false;
    AstTypeRef *t = nullptr;
    if (lwr_comp_field(L, it->name, it->name_len, &s->m)) {
        t = s->m.type ? lwr_resolve_alias(c, s->m.type) : nullptr;
        if (!t || (t->kind != TREF_SLICE && t->kind != TREF_ARRAY)) return false;
        s->form = 2;
        s->slice = t->kind == TREF_SLICE;
    } else {
        s->global = lwr_find_global(c, it->name, it->name_len);
        if (s->global < 0) return false;
        t = lwr_resolve_alias(c, c->globals[s->global].type);
        if (!t || t->kind != TREF_ARRAY) return false;
        s->form = 3;
    }
    s->elem = t->elem;
    // A slice has its length read at run time, so length stays 0 for it; a fixed array needs a
    // nonzero count here.
    if (!s->slice) s->length = lwr_array_type_count(c, t);
    if (!s->slice && s->length == 0) return false;
    s->evk = lwr_vkind_of_type(c, s->elem);
    s->esize = lwr_vkind_size(c, s->evk);
    // The size is the stride from one element to the next, so a zero size is refused: all items
    // would share one address.
    return s->esize > 0;
}

static const AstViewProp *key_prop(const AstViewNode *body) {
    for (u32 i = 0; i < body->prop_count; i++)
        if (body->props[i].name_len == 3 && memcmp(body->props[i].name, "key", 3) == 0) return &body->props[i];
    return nullptr;
}

// ListKeyPlan: string flag, kind (0 none, 1 item, 2 item field, 3 constant,
// 4 expression), field offset, constant.
struct ListKeyPlan {
    u32 string;
    u32 kind;
    u32 offset;
    i64 constant;
};

// Chooses at compile time how the generated loop obtains each key. Kind 0, given for a missing key
// and after an error, means the position serves as the key, so lowering can go on.
static ListKeyPlan plan_list_key(LowerContext *c, const AstViewNode *node, AstExpr *key, const ListSource *s) {
    ListKeyPlan p = {0, 0, 0, 0};
    if (!key) return p;
    bool range = s->form == 1;
    // The warning does not stop the code: with key: 5 the first item passes, and the second meets
    // the same 5 in the duplicate check and traps.
    if (key->kind == EXPR_INT) {
        warn(c, key->loc, k_key_const);
        p.kind = 3;
        p.constant = key->int_value;
        return p;
    }
    if (is_name(key, node->var_name, node->var_name_len)) {
        p.kind = 1;
        if (range) return p;
        if (s->evk.kind != RK_STRUCT && int_key_kind(s->evk.kind) && s->esize == 8) return p;
        // A string occupies 24 bytes, and the key is then the address of the string rather than a
        // loaded value.
        if (s->evk.kind == RK_STRING && s->esize == 24) {
            p.string = 1;
            return p;
        }
        lwr_error(c, key->loc, k_key_type);
        return ListKeyPlan{0, 0, 0, 0};
    }
    if (key->kind == EXPR_FIELD && !range && is_name(key->base, node->var_name, node->var_name_len) &&
        s->evk.kind == RK_STRUCT && s->evk.struct_index >= 0) {
        i32 f = lwr_struct_field_index(c, s->evk.struct_index, key->name, key->name_len);
        if (f < 0) {
            lwr_error(c, key->loc, "unknown field in 'key:'");
            return p;
        }
        const StructLayout *S = &c->structs[s->evk.struct_index];
        ValueKind fv = lwr_struct_field_vkind(c, s->evk.struct_index, f);
        u32 fs = lwr_vkind_size(c, fv);
        p.kind = 2;
        // The offset lets gen_list read the key straight out of the element, without lowering the
        // field expression.
        p.offset = lwr_sl_offsets(S)[f];
        if (int_key_kind(fv.kind) && fs == 8) return p;
        if (fv.kind == RK_STRING && fs == 24) {
            p.string = 1;
            return p;
        }
        lwr_error(c, key->loc, k_key_type);
        return ListKeyPlan{0, 0, 0, 0};
    }
    // The type of a general expression is checked later, in gen_list, once the loop variable has
    // been added as a local.
    p.kind = 4;
    if (!expr_mentions_loop_var(node, key)) warn(c, key->loc, k_key_const);
    return p;
}

static bool comp_has_state(const AstComponent *d) {
    if (d->state_count) return true;
    for (u32 i = 0; i < d->var_count; i++)
        if (!d->vars[i].emitted) return true;  // vars compile-time code added do not count
    return false;
}

// Props of a list item: events bound, members stored (update: compared).
static void item_props(LowerContext *c, const ComponentLayout *L, u32 self, const AstViewNode *body,
                       const ComponentLayout *IL, u32 inst, bool update, SrcLoc at) {
    for (u32 p = 0; p < body->prop_count; p++) {
        const AstViewProp *pr = &body->props[p];
        // A prop taken as an event binding is done with, on update as on creation. Other names
        // must match a member of the item's component, so key itself is stored only if the
        // component declares a member called that.
        if (lwr_emit_event_bind(c, inst, IL, pr->name, pr->name_len, pr->value, L->name, L->name_len,
                                static_cast<i32>(self), at))
            continue;
        ComponentMemberRef m;
        if (!pr->value || !lwr_comp_field(IL, pr->name, pr->name_len, &m)) continue;
        if (update) emit_prop_update(c, inst, &m, pr->value, at);
        else lwr_emit_prop_store(c, inst, &m, pr->value, at);
    }
}

// Gathers one bit for each prop written in the view, which the init calls receive along with the
// new instance.
static u64 given_mask(const ComponentLayout *IL, const AstViewNode *body) {
    u64 g = 0;
    for (u32 p = 0; p < body->prop_count; p++) g |= lwr_comp_prop_bit(IL, body->props[p].name, body->props[p].name_len);
    return g;
}

// Builds or updates the children written inside a list item. On creation it allocates one 8-byte
// cell per view entry and stores the array at offset 16 of the instance and the count at 24; on
// update it reads the same array back, so both passes must number the entries alike.
static void item_children(LowerContext *c, const ComponentLayout *L, u32 self, u32 host, const AstViewNode *body, u32 inst,
                          bool create, SrcLoc at) {
    u32 k = lwr_count_view_entries(body->children);
    if (!k) return;
    u32 cells;
    if (create) {
        cells = lwr_reg(c, RK_PTR);
        lwr_emit(c, TAC_HEAP_ALLOC, cells, k_tac_none, k_tac_none, 8 * k, at);
        lwr_store_field(c, inst, 16, 8, cells, at);
        lwr_store_field(c, inst, 24, 8, lwr_const(c, k, RK_I64, at), at);
    } else {
        cells = lwr_load_field(c, inst, 16, 8, RK_PTR, at);
    }
    u32 i = 0;
    // The index advances in the loop header, so entries skipped with continue still use up their
    // cell. The third child is at offset 16 in both passes.
    for (const AstViewNode *n = body->children; n; n = n->next, i++) {
        // A plain name can be a component or a slot. It is treated as a slot reference only when
        // no component has that name.
        ComponentLayout *CL = n->kind == VIEW_INSTANCE || n->kind == VIEW_NAME ? lwr_find_comp(c, n->name, n->name_len) : nullptr;
        if (!CL && n->kind == VIEW_NAME) {
            // Slot references are set up once, on creation; an update leaves the cell alone.
            if (create) emit_slot_ref(c, L, self, host, cells, 8 * i, n, at);
            continue;
        }
        if (!CL) continue;
        if (create) {
            u32 x = lwr_reg(c, RK_PTR);
            lwr_emit_comp_alloc(c, x, CL, at);
            lwr_store_field(c, cells, 8 * i, 8, x, at);
            // A child has the list item as its parent, not the host of the list. The link and the
            // vtable are written before the props are stored, and the init calls come last, so
            // init finds the props in place.
            lwr_store_field(c, x, 32, 8, inst, at);
            lwr_emit_vtable_inline(c, x, CL, at);
            item_props(c, L, self, n, CL, x, false, at);
            lwr_emit_component_init_calls(c, x, CL, false, given_mask(CL, n), at);
        } else {
            u32 x = lwr_load_field(c, cells, 8 * i, 8, RK_PTR, at);
            u32 on = lwr_new_block(c), done = lwr_new_block(c);
            // A cell holding null has no instance to update, so the generated code tests it before
            // touching any member.
            lwr_branch(c, binop(c, TAC_CMP_NE, x, lwr_const(c, 0, RK_I64, at), RK_I64, at), on, done, at);
            lwr_set_block(c, on);
            item_props(c, L, self, n, CL, x, true, at);
            lwr_jump(c, done, at);
            lwr_set_block(c, done);
        }
    }
}

// `while (local < limit) { body }`: the body block is current; returns the
// head and exit blocks.
struct Loop {
    u32 head, body, exit;
};

// The limit is a register computed once by the caller, while the local is loaded afresh on every
// test, so changing the limit's source inside the body has no effect. The caller sets the local
// beforehand, ends the body with loop_next and then makes exit the current block.
static Loop loop_open(LowerContext *c, u32 local, u32 limit, SrcLoc at) {
    Loop l = {lwr_new_block(c), lwr_new_block(c), lwr_new_block(c)};
    lwr_jump(c, l.head, at);
    lwr_set_block(c, l.head);
    lwr_branch(c, binop(c, TAC_CMP_LT, load_local(c, local, RK_I64, at), limit, RK_I64, at), l.body, l.exit, at);
    lwr_set_block(c, l.body);
    return l;
}

// Emits into whichever block is current, which may be one opened inside the body; every path that
// is to continue the loop must lead there.
static void loop_next(LowerContext *c, const Loop *l, u32 local, SrcLoc at) {
    store_local(c, local, binop(c, TAC_ADD, load_local(c, local, RK_I64, at), lwr_const(c, 1, RK_I64, at), RK_I64, at), at);
    lwr_jump(c, l->head, at);
}

// Strings are compared by content through their addresses, and the result is turned into 0 or 1 by
// the test against zero, so both forms can feed a branch directly.
static u32 keys_equal(LowerContext *c, u32 a, u32 b, bool string, SrcLoc at) {
    if (string) {
        u32 eq = binop(c, TAC_STRING_EQ, a, b, RK_I64, at);
        return binop(c, TAC_CMP_NE, eq, lwr_const(c, 0, RK_I64, at), RK_I64, at);
    }
    return binop(c, TAC_CMP_EQ, a, b, RK_I64, at);
}

// Address of a slot in an array of 8-byte cells: index 3 gives arr + 24. No bound is checked; the
// loops around it keep the index below the count.
static u32 elem_at(LowerContext *c, u32 arr, u32 idx, SrcLoc at) {
    u32 a = binop(c, TAC_ADD, arr, binop(c, TAC_MUL, idx, lwr_const(c, 8, RK_I64, at), RK_I64, at), RK_PTR, at);
    return a;
}

// Emits one function taking the component and a list cell and returning the item count. In the
// cell, offset 8 holds the item array, 16 the count, 32 the host, 40 the key array and 48 the flag
// for string keys. Items and keys are parallel arrays: slot i of one belongs to slot i of the
// other.
static void gen_list(LowerContext *c, const ComponentLayout *L, const AstViewNode *node, u32 num) {
    u32 kinds[2] = {RK_PTR, RK_PTR};
    i32 fi = lwr_view_new_fn(c, L, "$eval_list_", num, 2, kinds, RK_I64);
    if (fi < 0) return;
    SrcLoc at = node->loc;
    u32 self = lwr_view_begin_fn(c, L, fi);
    // Register 1 is the second parameter, the list cell; it is put in a local and loaded from
    // there.
    u32 cell_l = new_local(c, RK_PTR, 1, at);
    u32 cell = load_local(c, cell_l, RK_PTR, at);
    const AstViewNode *body = node->body;
    // The body has to be exactly one node that names a known component; anything else leaves IL
    // null and is reported below.
    const ComponentLayout *IL = body && !body->next && (body->kind == VIEW_INSTANCE || body->kind == VIEW_NAME)
                                    ? lwr_find_comp(c, body->name, body->name_len)
                                    : nullptr;
    ListSource src;
    bool iter_ok = classify(c, L, node->iter, &src);
    if (!IL || !iter_ok) {
        if (!IL) lwr_error(c, at, "view 'for' loop body must be a single component instance");
        else
            lwr_error(c, at,
                      "view 'for' iterable is not supported: expected a component slice/array field, a module-global array, "
                      "or an integer range");
        // After an error the function is still finished, returning 0 items, so that the function
        // begun above is not left open.
        lwr_emit(c, TAC_RET, TAC_NONE, tac_reg(lwr_const(c, 0, RK_I64, at)), k_tac_none, 0, at);
        lwr_view_end_fn(c, at);
        return;
    }
    const AstViewProp *kp = key_prop(body);
    ListKeyPlan plan = plan_list_key(c, node, kp ? kp->value : nullptr, &src);
    // Without keys, instances are matched by position: after a swap of two items, each instance
    // keeps its state and gets the other item's props.
    if (!kp && comp_has_state(IL->decl))
        warn(c, body->loc,
             "view 'for' without 'key:' over a component with state: the state follows the position, not the item, when the "
             "list reorders");
    u32 host = lwr_load_field(c, cell, 32, 8, RK_PTR, at);
    u32 S = lwr_new_block(c);
    u32 start = TAC_NONE, count = TAC_NONE, base = TAC_NONE;
    if (src.form == 1) {
        u32 temps = c->temp_count;
        u32 lo = new_local(c, RK_I64, lwr_lower_expr_as(c, node->iter->lhs, RK_I64, lwr_prim_ref(c, TOK_I64)), at);
        u32 hi = new_local(c, RK_I64, lwr_lower_expr_as(c, node->iter->rhs, RK_I64, lwr_prim_ref(c, TOK_I64)), at);
        // Both bounds are already saved in locals, so temporaries made while computing them can be
        // dropped before the loop starts.
        lwr_temp_emit_drops(c, temps, at);
        c->temp_count = temps;
        lwr_jump(c, S, at);
        lwr_set_block(c, S);
        start = load_local(c, lo, RK_I64, at);
        // For 2..5 the count is 3 and for 2..=5 it is 4; 5..2 gives -3, which the branch below
        // turns into 0 before it is used as a size and a limit.
        count = binop(c, TAC_SUB, load_local(c, hi, RK_I64, at), start, RK_I64, at);
        if (node->iter->op == TOK_DOTDOT_EQ) count = binop(c, TAC_ADD, count, lwr_const(c, 1, RK_I64, at), RK_I64, at);
        // A range ending below its start is empty.
        u32 neg = lwr_new_block(c), ok = lwr_new_block(c);
        // Two paths meet in the ok block, so the count is kept in a local and loaded there; a
        // register set on one path alone would not carry the corrected 0.
        u32 cl = new_local(c, RK_I64, count, at);
        lwr_branch(c, binop(c, TAC_CMP_LT, count, lwr_const(c, 0, RK_I64, at), RK_I64, at), neg, ok, at);
        lwr_set_block(c, neg);
        store_local(c, cl, lwr_const(c, 0, RK_I64, at), at);
        lwr_jump(c, ok, at);
        lwr_set_block(c, ok);
        count = load_local(c, cl, RK_I64, at);
    } else {
        lwr_jump(c, S, at);
        lwr_set_block(c, S);
        if (src.form == 3) {
            base = lwr_reg(c, RK_PTR);
            lwr_emit(c, TAC_GLOBAL_ADDR, base, tac_imm(c->globals[src.global].tac_global), k_tac_none, 0, at);
            count = lwr_const(c, src.length, RK_I64, at);
        } else if (!src.slice) {
            // A fixed array lies inside the component, so its address is self plus the offset. A
            // slice member stores a pointer at its offset and the length 8 bytes later.
            base = binop(c, TAC_ADD, self, lwr_const(c, src.m.offset, RK_I64, at), RK_PTR, at);
            count = lwr_const(c, src.length, RK_I64, at);
        } else {
            base = lwr_load_field(c, self, static_cast<u32>(src.m.offset), 8, RK_PTR, at);
            count = lwr_load_field(c, self, static_cast<u32>(src.m.offset) + 8, 8, RK_I64, at);
        }
    }
    // The previous items, count and keys must be read before the stores below overwrite them in
    // the cell; the matching loop works on these registers.
    u32 old_items = lwr_load_field(c, cell, 8, 8, RK_PTR, at);
    u32 old_count = lwr_load_field(c, cell, 16, 8, RK_I64, at);
    u32 old_keys = lwr_load_field(c, cell, 40, 8, RK_PTR, at);
    // One 8-byte cell per item, for each of the two arrays: 3 items take 24 bytes each.
    u32 bytes = binop(c, TAC_MUL, count, lwr_const(c, 8, RK_I64, at), RK_I64, at);
    u32 new_items = lwr_reg(c, RK_PTR), new_keys = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_HEAP_ALLOC, new_items, tac_reg(bytes), k_tac_none, 0, at);
    lwr_emit(c, TAC_HEAP_ALLOC, new_keys, tac_reg(bytes), k_tac_none, 0, at);
    lwr_store_field(c, cell, 8, 8, new_items, at);
    lwr_store_field(c, cell, 16, 8, count, at);
    lwr_store_field(c, cell, 40, 8, new_keys, at);
    // Used both as the starting index of the loops and as the null pointer in comparisons and
    // stores.
    u32 zero = lwr_const(c, 0, RK_I64, at);
    u32 il = new_local(c, RK_I64, zero, at);
    Loop item = loop_open(c, il, count, at);
    u32 i = load_local(c, il, RK_I64, at);
    // The loop variable.
    u32 value = TAC_NONE, addr = TAC_NONE;
    // Remembers the scope, so that the loop variable stops being visible once the body has been
    // lowered.
    u32 saved_floor = c->local_count;
    if (src.form == 1) {
        // Start plus index: for 2..5 the variable takes 2, 3 and 4.
        value = binop(c, TAC_ADD, start, i, RK_I64, at);
        i32 lv = lwr_add_local(c, node->var_name, node->var_name_len, lwr_prim_ref(c, TOK_I64), true);
        if (lv >= 0) store_local(c, c->locals[lv].tac_local, value, at);
    } else {
        addr = binop(c, TAC_ADD, base, binop(c, TAC_MUL, i, lwr_const(c, src.esize, RK_I64, at), RK_I64, at), RK_PTR, at);
        i32 lv = lwr_add_local(c, node->var_name, node->var_name_len, src.elem, true);
        if (lv >= 0) {
            LowerLocal *ll = &c->locals[lv];
            // Wide values and strings are not loaded: the variable holds the element's address and
            // so refers to the item in place. Other values are loaded, at most 8 bytes.
            if (ll->is_wide || ll->rtype == RK_STRING) store_local(c, ll->tac_local, addr, at);
            else store_local(c, ll->tac_local, lwr_load_ptr(c, addr, src.esize < 8 ? src.esize : 8, ll->rtype ? ll->rtype : RK_I64, at), at);
        }
    }
    // Marks the temporaries made from here on for this item. They are dropped at the join, because
    // a computed string key is still needed for the comparisons and for the copy.
    u32 temps = c->temp_count;
    // The key.
    u32 key;
    bool string = plan.string != 0;
    switch (plan.kind) {
    case 1:
        key = src.form == 1 ? value : string ? addr : lwr_load_field(c, addr, 0, 8, RK_I64, at);
        break;
    case 2:
        key = string ? binop(c, TAC_ADD, addr, lwr_const(c, plan.offset, RK_I64, at), RK_PTR, at)
                     : lwr_load_field(c, addr, plan.offset, 8, RK_I64, at);
        break;
    case 3: key = lwr_const(c, plan.constant, RK_I64, at); break;
    case 4: {
        u32 rk = lwr_expr_rkind(c, kp->value);
        if (int_key_kind(rk) || rk == RK_STRING) {
            // For a computed key the string flag is known only now; it decides the register kinds
            // and the comparison from here on.
            string = rk == RK_STRING;
            key = lwr_lower_expr(c, kp->value);
        } else {
            lwr_error(c, kp->value->loc, k_key_type);
            // Falls back to the position and also turns off the duplicate check, which needs a
            // real key.
            plan.kind = 0;
            key = i;
        }
        break;
    }
    default: key = i; break;
    }
    u32 keyl = new_local(c, string ? RK_PTR : RK_I64, key, at);
    // Positions cannot repeat, so only real keys are checked. The item at index 3 is compared with
    // slots 0, 1 and 2 of the new key array, which are already filled; the check runs before
    // matching, so a repeated key traps without claiming an instance.
    if (plan.kind) {
        u32 jl = new_local(c, RK_I64, zero, at);
        Loop dup = loop_open(c, jl, load_local(c, il, RK_I64, at), at);
        u32 k = lwr_load_field(c, elem_at(c, new_keys, load_local(c, jl, RK_I64, at), at), 0, 8, string ? RK_PTR : RK_I64, at);
        u32 trap = lwr_new_block(c), next = lwr_new_block(c);
        lwr_branch(c, keys_equal(c, k, load_local(c, keyl, string ? RK_PTR : RK_I64, at), string, at), trap, next, at);
        lwr_set_block(c, trap);
        lwr_emit_trap(c, "duplicate key in view 'for' loop", kp->value->loc);
        // The trap may or may not close its block; a jump is added only where it did not, so that
        // no block gets two endings.
        if (!lwr_block_ended(c)) lwr_jump(c, next, at);
        lwr_set_block(c, next);
        loop_next(c, &dup, jl, at);
        lwr_set_block(c, dup.exit);
    }
    // Matching against the previous items.
    u32 match = new_local(c, RK_PTR, zero, at);
    // For an integer key this is already the value to store. For a string key it is replaced on
    // either path, by the previous block or by a fresh copy, since the current key may point into
    // the item or a temporary.
    u32 item_key = new_local(c, string ? RK_PTR : RK_I64, load_local(c, keyl, string ? RK_PTR : RK_I64, at), at);
    u32 sl = new_local(c, RK_I64, zero, at);
    // With previous keys 1, 2, 3 and new keys 3, 1, the first item takes slot 2 and the second
    // slot 0. Slot 1, with key 2, is left in the previous array as the item that went away.
    Loop scan = loop_open(c, sl, old_count, at);
    u32 slot = elem_at(c, old_items, load_local(c, sl, RK_I64, at), at);
    u32 o = lwr_load_field(c, slot, 0, 8, RK_PTR, at);
    u32 live = lwr_new_block(c), step = lwr_new_block(c), found = lwr_new_block(c);
    // A null slot was claimed by an earlier item of this run; its key cell has been cleared too,
    // so it must be skipped before the key is compared.
    lwr_branch(c, binop(c, TAC_CMP_NE, o, zero, RK_I64, at), live, step, at);
    lwr_set_block(c, live);
    u32 kslot = elem_at(c, old_keys, load_local(c, sl, RK_I64, at), at);
    u32 ok = lwr_load_field(c, kslot, 0, 8, string ? RK_PTR : RK_I64, at);
    lwr_branch(c, keys_equal(c, ok, load_local(c, keyl, string ? RK_PTR : RK_I64, at), string, at), found, step, at);
    lwr_set_block(c, found);
    store_local(c, match, o, at);
    store_local(c, item_key, ok, at);
    // Clearing the slot hands the instance over to the new array, so it cannot be matched twice
    // and is not taken for a removed item.
    lwr_store_field(c, slot, 0, 8, zero, at);
    // The key moves to the new array: the previous one no longer holds it.
    lwr_store_field(c, kslot, 0, 8, zero, at);
    lwr_jump(c, scan.exit, at);
    lwr_set_block(c, step);
    loop_next(c, &scan, sl, at);
    lwr_set_block(c, scan.exit);
    u32 create = lwr_new_block(c), update = lwr_new_block(c), join = lwr_new_block(c);
    lwr_branch(c, binop(c, TAC_CMP_EQ, load_local(c, match, RK_PTR, at), zero, RK_I64, at), create, update, at);
    lwr_set_block(c, create);
    {
        u32 x = lwr_reg(c, RK_PTR);
        lwr_emit_comp_alloc(c, x, IL, at);
        // The host link and the vtable are in place before props and children are handled; the
        // init calls run after those, so they see a filled instance.
        lwr_store_field(c, x, 32, 8, host, at);
        lwr_emit_vtable_inline(c, x, IL, at);
        item_props(c, L, self, body, IL, x, false, at);
        item_children(c, L, self, host, body, x, true, at);
        lwr_emit_component_init_calls(c, x, IL, body->children != nullptr, given_mask(IL, body), at);
        if (string) {
            u32 copy = lwr_reg(c, RK_STRING);
            // The key array outlives this call, while the key may belong to the item's data or to
            // a temporary dropped at the join, so a new instance gets its own copy.
            lwr_emit(c, TAC_STRING_COPY, copy, tac_reg(load_local(c, keyl, RK_PTR, at)), k_tac_none, 0, at);
            u32 blk = lwr_reg(c, RK_PTR);
            lwr_emit(c, TAC_HEAP_ALLOC, blk, k_tac_none, k_tac_none, 24, at);
            // Moves the three words of the copied string into a heap block, because a key slot has
            // room for one pointer only. The block now owns the bytes, and lwr_emit_list_keys_free
            // releases both.
            for (u32 w = 0; w < 24; w += 8) lwr_store_field(c, blk, w, 8, lwr_load_field(c, copy, w, 8, RK_I64, at), at);
            store_local(c, item_key, blk, at);
        }
        store_local(c, match, x, at);
        lwr_jump(c, join, at);
    }
    lwr_set_block(c, update);
    {
        u32 x = load_local(c, match, RK_PTR, at);
        // A kept instance has its props compared and its children updated; no init calls are made,
        // so its state carries over.
        item_props(c, L, self, body, IL, x, true, at);
        item_children(c, L, self, host, body, x, false, at);
        lwr_jump(c, join, at);
    }
    lwr_set_block(c, join);
    // Emitted after both paths have met, when neither the scan nor the copy needs the key any
    // more.
    lwr_temp_emit_drops(c, temps, at);
    c->temp_count = temps;
    u32 i2 = load_local(c, il, RK_I64, at);
    // The index is loaded again because other blocks lie between. The instance and its key go to
    // the same position, which the next call's matching relies on.
    lwr_store_field(c, elem_at(c, new_items, i2, at), 0, 8, load_local(c, match, RK_PTR, at), at);
    lwr_store_field(c, elem_at(c, new_keys, i2, at), 0, 8, load_local(c, item_key, string ? RK_PTR : RK_I64, at), at);
    loop_next(c, &item, il, at);
    c->local_count = saved_floor;
    lwr_set_block(c, item.exit);
    // Tells lwr_emit_list_keys_free whether the key slots hold pointers to string blocks or plain
    // integers.
    lwr_store_field(c, cell, 48, 8, lwr_const(c, string ? 1 : 0, RK_I64, at), at);
    lwr_emit(c, TAC_RET, TAC_NONE, tac_reg(count), k_tac_none, 0, at);
    lwr_view_end_fn(c, at);
}

// Numbers the loops in the order they are visited, through the shared counter: children before
// slot fills, then before else, and an outer loop before those in its body. A loop holding another
// loop gets 0 and the inner one 1. Code that refers to these functions by number must count in the
// same order.
void lwr_gen_eval_list_walk(LowerContext *c, const ComponentLayout *L, const AstViewNode *n, u32 *counter) {
    for (; n; n = n->next) {
        if (n->kind == VIEW_INSTANCE) {
            lwr_gen_eval_list_walk(c, L, n->children, counter);
            for (u32 i = 0; i < n->slot_fill_count; i++) lwr_gen_eval_list_walk(c, L, n->slot_fills[i].nodes, counter);
        } else if (n->kind == VIEW_IF) {
            lwr_gen_eval_list_walk(c, L, n->then_nodes, counter);
            lwr_gen_eval_list_walk(c, L, n->else_nodes, counter);
        } else if (n->kind == VIEW_FOR) {
            gen_list(c, L, n, (*counter)++);
            lwr_gen_eval_list_walk(c, L, n->body, counter);
        }
    }
}

// Frees the key array of list cell `cell` and, for string keys, each key's
// block with its bytes.
void lwr_emit_list_keys_free(LowerContext *c, u32 cell, SrcLoc at) {
    // Offsets 16, 40 and 48 must belong together when this runs: the count read below is taken as
    // the length of this key array.
    u32 keys = lwr_load_field(c, cell, 40, 8, RK_PTR, at);
    u32 strs = lwr_new_block(c), done = lwr_new_block(c);
    // Integer keys own nothing, so the loop over them is skipped and only the array is freed.
    lwr_branch(c, lwr_load_field(c, cell, 48, 8, RK_I64, at), strs, done, at);
    lwr_set_block(c, strs);
    u32 il = new_local(c, RK_I64, lwr_const(c, 0, RK_I64, at), at);
    Loop l = loop_open(c, il, lwr_load_field(c, cell, 16, 8, RK_I64, at), at);
    u32 k = lwr_load_field(c, elem_at(c, keys, load_local(c, il, RK_I64, at), at), 0, 8, RK_PTR, at);
    u32 has = lwr_new_block(c), next = lwr_new_block(c);
    // A key that moved to a newer array left null behind; freeing it here would release a block
    // still in use there.
    lwr_branch(c, binop(c, TAC_CMP_NE, k, lwr_const(c, 0, RK_I64, at), RK_I64, at), has, next, at);
    lwr_set_block(c, has);
    // The slot was loaded as a plain pointer; the register is given the string type before the
    // drop uses it as a string.
    tac_fn_set_reg_type(lwr_fn(c), k, RK_STRING);
    // The bytes go first: the block holds the string that says where they are, so it can be freed
    // only afterwards.
    lwr_emit(c, TAC_STRING_DROP, TAC_NONE, tac_reg(k), k_tac_none, 0, at);
    lwr_emit(c, TAC_HEAP_FREE, TAC_NONE, tac_reg(k), k_tac_none, 0, at);
    lwr_jump(c, next, at);
    lwr_set_block(c, next);
    loop_next(c, &l, il, at);
    lwr_set_block(c, l.exit);
    lwr_jump(c, done, at);
    lwr_set_block(c, done);
    lwr_emit(c, TAC_HEAP_FREE, TAC_NONE, tac_reg(keys), k_tac_none, 0, at);
}
