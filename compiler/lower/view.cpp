// View trees of components: the build code of `$init_view` and of each
// `$build_cond_N`, the conditional functions, `$adopt`, and `$drop_view`,
// which frees what the build code made.
//
// A built view is a tree of cell arrays of tagged 8-byte words (0 an
// instance, 1 a conditional cell, 2 a list cell, 3 a slot field). Every block
// of the tree is a zero-filled `heap_alloc`.
#include <stdio.h>
#include <string.h>

#include "lower_ctx.h"
#include "../tac/tac_emit.h"

// ---- queries over view trees

u32 lwr_count_view_entries(const AstViewNode *n) {
    // Counts siblings of whatever kind, even those `lwr_emit_view_nodes` emits nothing for,
    // because that walk steps its cell index once per sibling too. The two have to agree, or cells
    // would be written past the end of an array sized by this count.
    u32 k = 0;
    for (; n; n = n->next) k++;
    return k;
}

// Adds upper bounds to the two counters rather than exact totals: a prop counts even if it turns
// out to be an event or to read no variable, and list bodies count although `emit_list` does not
// walk them. `lwr_view_init_view` sizes its arena arrays by these bounds, so a new place that
// records a binding or a mask must be counted here as well. The caller zeroes the counters.
void lwr_count_view_binding_bounds(const AstViewNode *n, u32 *bindings, u32 *conds) {
    for (; n; n = n->next) switch (n->kind) {
        case VIEW_INSTANCE:
            *bindings += n->prop_count;
            lwr_count_view_binding_bounds(n->children, bindings, conds);
            for (u32 i = 0; i < n->slot_fill_count; i++) lwr_count_view_binding_bounds(n->slot_fills[i].nodes, bindings, conds);
            break;
        case VIEW_IF:
            *conds += 1;
            lwr_count_view_binding_bounds(n->then_nodes, bindings, conds);
            lwr_count_view_binding_bounds(n->else_nodes, bindings, conds);
            break;
        case VIEW_FOR: lwr_count_view_binding_bounds(n->body, bindings, conds); break;
        default: break;
        }
}

// Counts in pre-order the nodes of `kind` that come before `target`, which is matched by pointer
// and not counted itself. The order (a node, its children, its slot fills; then-branch before
// else-branch) has to stay the same as in `gen_eval_conds` and `gen_build_conds`, since the result
// becomes the N in their function names. On false the counter holds the total of the whole tree,
// not an index.
bool view_node_index(const AstViewNode *n, const AstViewNode *target, u32 kind, u32 *counter) {
    for (; n; n = n->next) {
        if (n == target) return true;
        if (n->kind == kind) *counter += 1;
        switch (n->kind) {
        case VIEW_INSTANCE:
            if (view_node_index(n->children, target, kind, counter)) return true;
            for (u32 i = 0; i < n->slot_fill_count; i++)
                if (view_node_index(n->slot_fills[i].nodes, target, kind, counter)) return true;
            break;
        case VIEW_IF:
            if (view_node_index(n->then_nodes, target, kind, counter)) return true;
            if (view_node_index(n->else_nodes, target, kind, counter)) return true;
            break;
        case VIEW_FOR:
            if (view_node_index(n->body, target, kind, counter)) return true;
            break;
        default: break;
        }
    }
    return false;
}

// Answers true for a `VIEW_NAME` node even when the name is that of a component and not of a slot.
// For `gen_adopt` this errs on the side of making the function.
bool view_has_slot_ref(const AstViewNode *n) {
    for (; n; n = n->next) {
        if (n->kind == VIEW_NAME) return true;
        if (n->kind == VIEW_INSTANCE) {
            if (view_has_slot_ref(n->children)) return true;
            for (u32 i = 0; i < n->slot_fill_count; i++)
                if (view_has_slot_ref(n->slot_fills[i].nodes)) return true;
        }
        if (n->kind == VIEW_IF && (view_has_slot_ref(n->then_nodes) || view_has_slot_ref(n->else_nodes))) return true;
        if (n->kind == VIEW_FOR && view_has_slot_ref(n->body)) return true;
    }
    return false;
}

// Variables from index 63 up share the top bit, so index 63 and index 70 both give bit 63 and a
// change to one counts as a change to the other. The index must not be negative; `expr_var_mask`
// checks that before calling.
static u64 var_bit(i32 v) { return 1ull << (v >= 63 ? 63 : v); }

// Joins the bits of the owner's variables named in the expression. With `a` at index 0 and `b` at
// index 2, `a + b` gives 1 | 4 = 5. Names that are not variables of the component, and other kinds
// of expression, add no bits.
u64 expr_var_mask(const ComponentLayout *L, const AstExpr *e) {
    if (!e) return 0;
    switch (e->kind) {
    case EXPR_IDENT: {
        i32 v = lwr_comp_var_index(L, e->name, e->name_len);
        return v >= 0 ? var_bit(v) : 0;
    }
    case EXPR_UNARY: return expr_var_mask(L, e->operand);
    case EXPR_BINARY: return expr_var_mask(L, e->lhs) | expr_var_mask(L, e->rhs);
    default: return 0;
    }
}

// ---- emission helpers

static u32 heap_block(LowerContext *c, u32 bytes, SrcLoc at) {
    u32 r = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_HEAP_ALLOC, r, k_tac_none, k_tac_none, bytes, at);
    return r;
}

u32 lwr_view_binop(LowerContext *c, u32 op, u32 a, u32 b, u32 kind, SrcLoc at) {
    u32 r = lwr_reg(c, kind);
    lwr_emit(c, op, r, tac_reg(a), tac_reg(b), 0, at);
    return r;
}

// Passing TAC_NONE as `init` declares the local without a store. A local suits a value that is
// written again on another path, such as the counter in `cell_loop_begin`, which is stored once
// before the loop and again in the step block.
u32 lwr_view_local(LowerContext *c, u32 kind, u32 init, SrcLoc at) {
    u32 l = tac_fn_add_local(lwr_fn(c));
    tac_fn_set_local_type(lwr_fn(c), l, kind);
    if (init != TAC_NONE) lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(l), tac_reg(init), 0, at);
    return l;
}

u32 lwr_view_load(LowerContext *c, u32 l, u32 kind, SrcLoc at) {
    u32 r = lwr_reg(c, kind);
    lwr_emit(c, TAC_LOAD, r, tac_imm(l), k_tac_none, 0, at);
    return r;
}

static u32 binop(LowerContext *c, u32 op, u32 a, u32 b, u32 kind, SrcLoc at) { return lwr_view_binop(c, op, a, b, kind, at); }

// The TAC_ARG instructions come directly before the call and carry their position as an immediate,
// so the argument registers have to be computed before this is called. A `result_kind` of 0 means
// a call without a result, and TAC_NONE is returned.
static u32 call_fn(LowerContext *c, i32 fn, const u32 *args, u32 n, u32 result_kind, SrcLoc at) {
    for (u32 i = 0; i < n; i++) lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(args[i]), tac_imm(i), 0, at);
    u32 r = result_kind ? lwr_reg(c, result_kind) : TAC_NONE;
    lwr_emit(c, TAC_CALL, r, tac_imm(static_cast<u32>(fn)), k_tac_none, n, at);
    return r;
}

static void store_fn_word(LowerContext *c, u32 base, u32 off, i32 fn, SrcLoc at) {
    u32 r = lwr_reg(c, RK_FN);
    lwr_emit(c, TAC_FN_ADDR, r, tac_imm(static_cast<u32>(fn)), k_tac_none, 0, at);
    lwr_store_field(c, base, off, 8, r, at);
}

// "<owner><mid><n>" looked up; -1 when absent.
static i32 find_numbered(LowerContext *c, const ComponentLayout *L, const char *mid, i64 n) {
    // A negative `n` leaves the number out: for an owner `Panel`, mid `$adopt` with -1 gives
    // `Panel$adopt`, and mid `$build_cond_` with 3 gives `Panel$build_cond_3`. A name that would
    // not fit is refused instead of being looked up cut short.
    char buf[256];
    int k = n < 0 ? snprintf(buf, sizeof buf, "%.*s%s", static_cast<int>(L->name_len), L->name, mid)
                  : snprintf(buf, sizeof buf, "%.*s%s%u", static_cast<int>(L->name_len), L->name, mid, static_cast<u32>(n));
    if (k <= 0 || k >= 256) return -1;
    return lwr_find_fn(c, buf, static_cast<u32>(k));
}

// Creates an empty function under the same name scheme as `find_numbered`, so code lowered later
// can find it by owner and number. Returns its module index, or -1 if the name is too long or an
// allocation fails. A `result` of 0 stands for no return value.
i32 lwr_view_new_fn(LowerContext *c, const ComponentLayout *L, const char *mid, i64 n, u32 params, const u32 *kinds,
                    u32 result) {
    char buf[256];
    int k = n < 0 ? snprintf(buf, sizeof buf, "%.*s%s", static_cast<int>(L->name_len), L->name, mid)
                  : snprintf(buf, sizeof buf, "%.*s%s%u", static_cast<int>(L->name_len), L->name, mid, static_cast<u32>(n));
    if (k <= 0 || k >= 256) return -1;
    // The name is copied into the arena because `buf` ends with this call while the function stays
    // in the module.
    char *name = zirk_arena_strndup(c->arena, buf, static_cast<u64>(k));
    if (!name) return -1;
    TacFn *f = tac_fn_create(c->module, name, static_cast<u32>(k), params);
    if (!f) return -1;
    f->module_index = 0;
    for (u32 i = 0; i < params; i++) {
        // The first registers allocated are the parameters, so parameter i is register i.
        // `lwr_view_begin_fn` and `param_local` rely on this numbering.
        tac_fn_alloc_reg(f);
        tac_fn_set_reg_type(f, i, kinds[i]);
    }
    f->ret_kind = result;
    // The function just created is the last one in the module, hence its index is the count less
    // one. Adding it to the name index is what lets `find_numbered` see it.
    u32 fi = c->module->fn_count - 1;
    lwr_fn_index_add(c, fi);
    return static_cast<i32>(fi);
}

// Makes function `fi` current with the owner in scope and `__self` holding
// register 0; the self register.
u32 lwr_view_begin_fn(LowerContext *c, const ComponentLayout *L, i32 fi) {
    c->cur_fn = nullptr;
    c->ret_type = nullptr;
    lwr_begin_fn(c, static_cast<u32>(fi));
    c->cur_comp = const_cast<ComponentLayout *>(L);
    c->self_local = lwr_add_local(c, "__self", 6, lwr_comp_tref(c, L), true);
    SrcLoc at = L->decl->loc;
    u32 r = lwr_reg(c, RK_PTR);
    if (c->self_local < 0) return r;
    u32 tl = c->locals[c->self_local].tac_local;
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(tl), tac_reg(0), 0, at);
    lwr_emit(c, TAC_LOAD, r, tac_imm(tl), k_tac_none, 0, at);
    return r;
}

void lwr_view_end_fn(LowerContext *c, SrcLoc at) {
    // A block that already ended, as after the explicit return in `gen_eval_conds`, gets no second
    // return. Promotion and pruning run once the whole body is there, and the owner is then
    // cleared so that the next function does not inherit it.
    if (!lwr_block_ended(c)) lwr_emit(c, TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0, at);
    lwr_promote_locals(c, lwr_fn(c));
    tac_fn_keep_reached(lwr_fn(c));
    c->cur_comp = nullptr;
    c->self_local = -1;
}

// A local holding register `reg` loaded back into a new register of `kind`.
static u32 param_local(LowerContext *c, u32 reg, u32 kind, SrcLoc at) {
    return lwr_view_load(c, lwr_view_local(c, kind, reg, at), kind, at);
}

// ---- the walk

static ViewWalk nested(const ViewWalk *w, ViewPathStep step) {
    // The copy shares the binding and mask arrays with the outer walk but has its own counts, path
    // and host. Past 32 steps the path cannot grow, so `overflow` is set and `emit_view_instance`
    // stops recording bindings below this point; the nodes are still built.
    ViewWalk n = *w;
    if (n.path_len >= 32) n.overflow = 1;
    else n.path[n.path_len++] = step;
    return n;
}

static void take_back(ViewWalk *w, const ViewWalk *n) {
    // The counts have to come back because the inner walk appended to the shared arrays: without
    // this the next sibling would overwrite its entries. Path, host and overflow flag are left
    // alone, as they belong to the inner level.
    w->cond_counter = n->cond_counter;
    w->list_counter = n->list_counter;
    w->binding_count = n->binding_count;
    w->mask_count = n->mask_count;
    w->c->block = n->c->block;
}

// Walks sibling list `first` into a new array of its cells stored at
// base+arr_off (and its count at base+count_off); the cell array register.
static u32 walk_into(ViewWalk *w, const AstViewNode *first, u32 base, u32 arr_off, u32 count_off, ViewPathStep step) {
    LowerContext *c = w->c;
    u32 k = lwr_count_view_entries(first);
    // An empty list makes no block and stores nothing, so the two words keep what they held. In a
    // new zero-filled cell that already reads as an empty array; `gen_build_conds` reuses a cell
    // and writes the zeros itself.
    if (!k) return TAC_NONE;
    u32 a = heap_block(c, 8 * k, w->at);
    lwr_store_field(c, base, arr_off, 8, a, w->at);
    lwr_store_field(c, base, count_off, 8, lwr_const(c, k, RK_I64, w->at), w->at);
    ViewWalk n = nested(w, step);
    lwr_emit_view_nodes(&n, first, a);
    take_back(w, &n);
    return a;
}

static void emit_cond(ViewWalk *w, const AstViewNode *node, u32 cells, u32 i) {
    LowerContext *c = w->c;
    SrcLoc at = w->at;
    // Words of a conditional cell by offset: 0 the condition function, 8 the build function, 16
    // the shown branch's cells, 24 the condition's value, 32 the number of those cells, 40 the
    // owner, 48 the host. `gen_build_conds`, `gen_adopt` and `view_free_fn` read the same offsets.
    u32 cell = heap_block(c, 56, at);
    // The tag goes into the low two bits of the pointer, which must therefore be zero in a block's
    // address. Readers take the tag with `& 3` and the address with `& -4`.
    lwr_store_field(c, cells, 8 * i, 8, binop(c, TAC_OR, cell, lwr_const(c, 1, RK_I64, at), RK_PTR, at), at);
    u32 n = 0;
    // The number is searched in the full view because the running counter misses conditions inside
    // list bodies, and it starts at 0 in a `$build_cond_N` body. For `if A`, a list holding `if
    // B`, then `if C`, the numbers are 0, 1 and 2, while the counter stands at 1 on reaching C.
    if (!view_node_index(w->decl->view, node, VIEW_IF, &n)) n = w->cond_counter;
    i32 ev = find_numbered(c, w->L, "$eval_cond_", n);
    if (ev >= 0) {
        store_fn_word(c, cell, 0, ev, at);
        u64 mask = expr_var_mask(w->L, node->cond);
        // A condition that reads no variable gets no entry. Inside `$build_cond_N` the array is
        // null, so nothing is recorded there; the walk of `$init_view` goes through both branches
        // and has recorded the nested conditions already.
        if (w->masks && mask) w->masks[w->mask_count++] = CondMask{ev, mask};
    }
    i32 bd = find_numbered(c, w->L, "$build_cond_", n);
    if (bd >= 0) store_fn_word(c, cell, 8, bd, at);
    lwr_store_field(c, cell, 40, 8, w->self, at);
    lwr_store_field(c, cell, 48, 8, w->host, at);
    w->cond_counter++;
    // The condition is evaluated while the view is being built, to choose the first branch.
    // Without a condition function the value is the constant 0, which selects the else branch.
    u32 v = ev >= 0 ? call_fn(c, ev, &w->self, 1, RK_I64, at) : lwr_const(c, 0, RK_I64, at);
    lwr_store_field(c, cell, 24, 8, v, at);
    u32 t = lwr_new_block(c), e = lwr_new_block(c), j = lwr_new_block(c);
    lwr_branch(c, v, t, e, at);
    lwr_set_block(c, t);
    // Both branches are emitted but one of them runs, so they can fill the same two words, 16 and
    // 32. In the path step, 2 marks a conditional cell and the next field is 1 for the then-branch
    // and 0 for the else-branch.
    walk_into(w, node->then_nodes, cell, 16, 32, ViewPathStep{i, 2, 1, 0});
    lwr_jump(c, j, at);
    lwr_set_block(c, e);
    walk_into(w, node->else_nodes, cell, 16, 32, ViewPathStep{i, 2, 0, 0});
    lwr_jump(c, j, at);
    lwr_set_block(c, j);
}

static void emit_list(ViewWalk *w, const AstViewNode *node, u32 cells, u32 i) {
    LowerContext *c = w->c;
    SrcLoc at = w->at;
    // Words of a list cell by offset: 0 the list function, 8 the items, 16 their count, 24 the
    // owner, 32 the host. They differ from those of a conditional cell, so code that handles both
    // kinds has to pick offsets by tag.
    u32 cell = heap_block(c, 56, at);
    lwr_store_field(c, cells, 8 * i, 8, binop(c, TAC_OR, cell, lwr_const(c, 2, RK_I64, at), RK_PTR, at), at);
    lwr_store_field(c, cell, 24, 8, w->self, at);
    lwr_store_field(c, cell, 32, 8, w->host, at);
    u32 n = 0;
    if (!view_node_index(w->decl->view, node, VIEW_FOR, &n)) n = w->list_counter;
    i32 ev = find_numbered(c, w->L, "$eval_list_", n);
    if (ev < 0) {
        u32 z = lwr_const(c, 0, RK_I64, at);
        lwr_store_field(c, cell, 8, 8, z, at);
        lwr_store_field(c, cell, 16, 8, z, at);
    } else {
        // The function word, owner and host are all stored before the call, which gets the cell
        // itself as its second argument. The result of the call is not used. The body nodes are
        // not walked here.
        store_fn_word(c, cell, 0, ev, at);
        u32 args[2] = {w->self, cell};
        call_fn(c, ev, args, 2, RK_I64, at);
    }
    w->list_counter++;
}

void emit_slot_ref(LowerContext *c, const ComponentLayout *L, u32 self, u32 host, u32 cells, u32 off,
                   const AstViewNode *node, SrcLoc at) {
    i32 o = lwr_comp_slot_offset(L, node->name, node->name_len);
    if (o < 0) {
        // A name that is no slot of the owner leaves a zero word, which the loops from
        // `cell_loop_begin` skip.
        lwr_store_field(c, cells, off, 8, lwr_const(c, 0, RK_I64, at), at);
        return;
    }
    // The cell holds the address of the owner's slot field, not the fill, with tag 3 added. For a
    // field at offset 304 the word is `self + 307`; masking with -4 gives `self + 304` back, given
    // that the instance address and the offset are multiples of 4.
    u32 p = binop(c, TAC_ADD, self, lwr_const(c, o + 3, RK_I64, at), RK_PTR, at);
    lwr_store_field(c, cells, off, 8, p, at);
    i32 ad = find_numbered(c, L, "$adopt", -1);
    if (ad < 0) return;
    // `$adopt` takes an array and a count, so the one cell just written is passed as an array of
    // length 1. It follows the slot field to the fill and sets the host of the nodes found there
    // to the place where the slot is shown.
    u32 args[3] = {binop(c, TAC_ADD, cells, lwr_const(c, off, RK_I64, at), RK_PTR, at), lwr_const(c, 1, RK_I64, at), host};
    call_fn(c, ad, args, 3, 0, at);
}

// Builds one child component in cell i: allocation, vtable, props, children, slot fills, then the
// init calls. An unknown component name returns false and leaves the cell zero.
bool emit_view_instance(ViewWalk *w, const AstViewNode *node, u32 cells, u32 i) {
    LowerContext *c = w->c;
    SrcLoc at = w->at;
    ComponentLayout *CL = lwr_find_comp(c, node->name, node->name_len);
    if (!CL) return false;
    u32 x = lwr_reg(c, RK_PTR);
    lwr_emit_comp_alloc(c, x, CL, at);
    lwr_store_field(c, cells, 8 * i, 8, x, at);
    lwr_store_field(c, x, 32, 8, w->host, at);
    lwr_emit_vtable_inline(c, x, CL, at);
    u64 given = 0;
    for (u32 p = 0; p < node->prop_count; p++) {
        const AstViewProp *pr = &node->props[p];
        // The bit is gathered before any `continue`, so `given` also covers props handled as
        // events or not stored as a field. The init calls receive it at the end.
        given |= lwr_comp_prop_bit(CL, pr->name, pr->name_len);
        if (lwr_emit_event_bind(c, x, CL, pr->name, pr->name_len, pr->value, w->L->name, w->L->name_len,
                                static_cast<i32>(w->self), at))
            continue;
        ComponentMemberRef m;
        if (!pr->value || !lwr_comp_field(CL, pr->name, pr->name_len, &m)) continue;
        lwr_emit_prop_store(c, x, &m, pr->value, pr->loc.line ? pr->loc : at);
        // The value has been stored by now; what follows just records how to update it later. The
        // array is null in `$build_cond_N` bodies, and a path that overflowed could not lead back
        // to this cell.
        if (!w->bindings || w->overflow) continue;
        u64 mask = 0;
        u8 opaque = 0;
        binding_reads(c, w->L, pr->value, &mask, &opaque);
        // A value that reads no variable and is not opaque cannot change after this store, so it
        // gets no update function.
        if (!mask && !opaque) continue;
        // At most one entry per prop is appended, which keeps the index within the bound from
        // `lwr_count_view_binding_bounds`.
        ViewBinding *b = &w->bindings[w->binding_count++];
        memset(b, 0, sizeof *b);
        b->value = pr->value;
        b->mask = mask;
        b->opaque = opaque;
        b->cell = i;
        b->child = CL;
        b->prop = pr->name;
        b->prop_len = pr->name_len;
        // The path leads to the array that holds this instance, and `cell` is the index within it.
        // It is copied because the walk's own path does not outlive the walk.
        memcpy(b->path, w->path, sizeof b->path);
        b->path_len = w->path_len;
    }
    if (node->children) {
        ViewWalk n = nested(w, ViewPathStep{i, 0, 0, 0});
        // Children are hosted by the new instance, while `self` remains the owner whose variables
        // their expressions read.
        n.host = x;
        u32 k = lwr_count_view_entries(node->children);
        u32 b = heap_block(c, 8 * k, at);
        // These are the same two words that `$init_view` fills with a component's own view. The
        // init calls below are told whether children have taken them.
        lwr_store_field(c, x, 16, 8, b, at);
        lwr_store_field(c, x, 24, 8, lwr_const(c, k, RK_I64, at), at);
        lwr_emit_view_nodes(&n, node->children, b);
        take_back(w, &n);
    }
    for (u32 f = 0; f < node->slot_fill_count; f++) {
        const AstSlotFill *sf = &node->slot_fills[f];
        i32 so = lwr_comp_slot_offset(CL, sf->name, sf->name_len);
        u32 k = lwr_count_view_entries(sf->nodes);
        if (so < 0 || !k) continue;
        // A slot fill is one block with its count in front: two nodes take 8 + 16 = 24 bytes, with
        // the count at 0 and the cells at 8 and 16. The slot field points at the count, so readers
        // add 8 to reach the cells.
        u32 s = heap_block(c, 8 + 8 * k, at);
        lwr_store_field(c, x, static_cast<u32>(so), 8, s, at);
        lwr_store_field(c, s, 0, 8, lwr_const(c, k, RK_I64, at), at);
        u32 a = binop(c, TAC_ADD, s, lwr_const(c, 8, RK_I64, at), RK_PTR, at);
        // The host is not changed here as it is for children. It stays that of the surrounding
        // walk until `$adopt` replaces it at the point where the slot is shown.
        ViewWalk n = nested(w, ViewPathStep{i, 1, 0, static_cast<u32>(so)});
        lwr_emit_view_nodes(&n, sf->nodes, a);
        take_back(w, &n);
    }
    // Comes after props, children and fills are stored. A component's view code reads its slot
    // fields through `$adopt` while it builds, so a fill stored later would miss its host.
    lwr_emit_component_init_calls(c, x, CL, node->children != nullptr, given, at);
    return true;
}

void lwr_emit_view_nodes(ViewWalk *w, const AstViewNode *first, u32 cells) {
    // The index moves on for kinds that emit nothing as well, so their cells stay zero and the
    // later siblings keep their places.
    u32 i = 0;
    for (const AstViewNode *n = first; n; n = n->next, i++) {
        switch (n->kind) {
        case VIEW_INSTANCE: emit_view_instance(w, n, cells, i); break;
        case VIEW_IF: emit_cond(w, n, cells, i); break;
        case VIEW_FOR: emit_list(w, n, cells, i); break;
        case VIEW_NAME:
            // `Name;` is an instance without a body when a component has
            // that name, else a reference to the owner's slot.
            if (lwr_find_comp(w->c, n->name, n->name_len)) emit_view_instance(w, n, cells, i);
            else emit_slot_ref(w->c, w->L, w->self, w->host, cells, 8 * i, n, w->at);
            break;
        default: break;
        }
    }
}

// ---- conditional functions

static void gen_eval_conds(LowerContext *c, const ComponentLayout *L, const AstViewNode *n, u32 *counter) {
    for (; n; n = n->next) {
        if (n->kind == VIEW_INSTANCE) {
            gen_eval_conds(c, L, n->children, counter);
            for (u32 i = 0; i < n->slot_fill_count; i++) gen_eval_conds(c, L, n->slot_fills[i].nodes, counter);
        } else if (n->kind == VIEW_FOR) {
            gen_eval_conds(c, L, n->body, counter);
        } else if (n->kind == VIEW_IF) {
            u32 k = RK_PTR;
            // The number is taken before the nested nodes are visited, which gives the pre-order
            // that `view_node_index` counts in.
            i32 fi = lwr_view_new_fn(c, L, "$eval_cond_", (*counter)++, 1, &k, RK_I64);
            if (fi < 0) continue;
            lwr_view_begin_fn(c, L, fi);
            u32 temps = c->temp_count;
            u32 v = lwr_lower_expr(c, n->cond);
            // The comparison turns the condition into 0 or 1, so a value of 6 returns 1. It has to
            // come before the drops, since `v` may depend on a temporary that they release.
            u32 r = binop(c, TAC_CMP_NE, v, lwr_const(c, 0, RK_I64, n->loc), RK_I64, n->loc);
            lwr_temp_emit_drops(c, temps, n->loc);
            c->temp_count = temps;
            lwr_emit(c, TAC_RET, TAC_NONE, tac_reg(r), k_tac_none, 0, n->loc);
            lwr_view_end_fn(c, n->loc);
            // Nested conditions follow after this function is closed, because the context has one
            // current function at a time.
            gen_eval_conds(c, L, n->then_nodes, counter);
            gen_eval_conds(c, L, n->else_nodes, counter);
        }
    }
}

// Declares (bodies = false) or fills every `$build_cond_N`.
static void gen_build_conds(LowerContext *c, const ComponentLayout *L, const AstViewNode *n, u32 *counter, bool bodies) {
    for (; n; n = n->next) {
        if (n->kind == VIEW_INSTANCE) {
            gen_build_conds(c, L, n->children, counter, bodies);
            for (u32 i = 0; i < n->slot_fill_count; i++) gen_build_conds(c, L, n->slot_fills[i].nodes, counter, bodies);
            continue;
        }
        if (n->kind == VIEW_FOR) {
            gen_build_conds(c, L, n->body, counter, bodies);
            continue;
        }
        if (n->kind != VIEW_IF) continue;
        u32 num = (*counter)++;
        // Declaring and filling are separate passes. The body of an outer `$build_cond_N` looks up
        // the functions of the conditions nested in it, and in a single pass those would not exist
        // yet. Both passes take numbers in the same order.
        if (!bodies) {
            u32 kinds[3] = {RK_PTR, RK_PTR, RK_I64};
            lwr_view_new_fn(c, L, "$build_cond_", num, 3, kinds, 0);
        } else {
            i32 fi = find_numbered(c, L, "$build_cond_", num);
            // A function that already has blocks has been filled and is left as it is.
            if (fi >= 0 && !c->module->fns[fi].block_count) {
                SrcLoc at = n->loc;
                u32 self = lwr_view_begin_fn(c, L, fi);
                u32 cell = param_local(c, 1, RK_PTR, at), v = param_local(c, 2, RK_I64, at);
                ViewWalk w;
                // The zeroed walk has null binding and mask arrays, so the nodes are built again
                // without recording anything twice.
                memset(&w, 0, sizeof w);
                w.c = c;
                w.self = self;
                // The host is read from the cell at run time, as `$adopt` may have changed it
                // since the cell was made.
                w.host = lwr_load_field(c, cell, 48, 8, RK_PTR, at);
                w.L = L;
                w.decl = L->decl;
                w.at = at;
                u32 t = lwr_new_block(c), e = lwr_new_block(c), x = lwr_new_block(c);
                lwr_branch(c, v, t, e, at);
                const AstViewNode *lists[2] = {n->then_nodes, n->else_nodes};
                u32 blocks[2] = {t, e};
                for (u32 b = 0; b < 2; b++) {
                    lwr_set_block(c, blocks[b]);
                    // Rebuilding overwrites words 16 and 32 of an existing cell and frees nothing.
                    // When the chosen branch is empty, zeros are stored so that the cell does not
                    // go on pointing at the branch shown before.
                    if (walk_into(&w, lists[b], cell, 16, 32, ViewPathStep{0, 2, static_cast<u8>(1 - b), 0}) == TAC_NONE) {
                        u32 z = lwr_const(c, 0, RK_I64, at);
                        lwr_store_field(c, cell, 16, 8, z, at);
                        lwr_store_field(c, cell, 32, 8, z, at);
                    }
                    lwr_jump(c, x, at);
                }
                lwr_set_block(c, x);
                lwr_view_end_fn(c, at);
            }
        }
        gen_build_conds(c, L, n->then_nodes, counter, bodies);
        gen_build_conds(c, L, n->else_nodes, counter, bodies);
    }
}

// ---- adoption

// Loop `for i in 0..n` over the cells at p; calls body(cell word) in a
// block of its own for each non-zero word. The loop's exit block is current
// afterwards.
struct CellLoop {
    // `i_local` counts the cells, `head` tests the count, `step` advances it, `exit` follows the
    // loop, and `w` is the register with the current word, tag included. A body may jump to `step`
    // to go on with the next cell.
    u32 i_local, head, step, exit, w;
};

static CellLoop cell_loop_begin(LowerContext *c, u32 p, u32 n, SrcLoc at) {
    CellLoop L;
    L.i_local = lwr_view_local(c, RK_I64, lwr_const(c, 0, RK_I64, at), at);
    L.head = lwr_new_block(c);
    u32 head = L.head, body = lwr_new_block(c), disp = lwr_new_block(c);
    L.step = lwr_new_block(c);
    L.exit = lwr_new_block(c);
    lwr_jump(c, head, at);
    lwr_set_block(c, head);
    // The count is tested before the first load, so with n = 0 the array pointer is not read and
    // may be zero.
    lwr_branch(c, binop(c, TAC_CMP_LT, lwr_view_load(c, L.i_local, RK_I64, at), n, RK_I64, at), body, L.exit, at);
    lwr_set_block(c, body);
    u32 i2 = lwr_view_load(c, L.i_local, RK_I64, at);
    u32 a = binop(c, TAC_ADD, p, binop(c, TAC_MUL, i2, lwr_const(c, 8, RK_I64, at), RK_I64, at), RK_PTR, at);
    L.w = lwr_load_field(c, a, 0, 8, RK_I64, at);
    lwr_branch(c, binop(c, TAC_CMP_NE, L.w, lwr_const(c, 0, RK_I64, at), RK_I64, at), disp, L.step, at);
    lwr_set_block(c, disp);
    return L;
}

static void cell_loop_end(LowerContext *c, const CellLoop *L, SrcLoc at) {
    // Closes the body if it is still open, then emits the step block. Call it once, after the
    // whole body, since the exit block becomes current.
    if (!lwr_block_ended(c)) lwr_jump(c, L->step, at);
    lwr_set_block(c, L->step);
    u32 i1 = binop(c, TAC_ADD, lwr_view_load(c, L->i_local, RK_I64, at), lwr_const(c, 1, RK_I64, at), RK_I64, at);
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(L->i_local), tac_reg(i1), 0, at);
    lwr_jump(c, L->head, at);
    lwr_set_block(c, L->exit);
}

// Branches on tag t == k of the cell word: the true block is current, the
// false block is returned.
static u32 on_tag(LowerContext *c, u32 t, i64 k, SrcLoc at) {
    u32 yes = lwr_new_block(c), no = lwr_new_block(c);
    lwr_branch(c, binop(c, TAC_CMP_EQ, t, lwr_const(c, k, RK_I64, at), RK_I64, at), yes, no, at);
    lwr_set_block(c, yes);
    return no;
}

static void gen_adopt(LowerContext *c, const ComponentLayout *L) {
    const AstComponent *d = L->decl;
    // Without a slot shown in the view there is no `$adopt`, and `emit_slot_ref` emits no call
    // when its lookup fails.
    if (!d->view || !d->slot_count || !view_has_slot_ref(d->view)) return;
    u32 kinds[3] = {RK_PTR, RK_I64, RK_PTR};
    i32 fi = lwr_view_new_fn(c, L, "$adopt", -1, 3, kinds, 0);
    if (fi < 0) return;
    SrcLoc at = d->loc;
    c->cur_fn = nullptr;
    c->ret_type = nullptr;
    // Started without `lwr_view_begin_fn`, because register 0 is a cell array here and not an
    // instance to use as `__self`.
    lwr_begin_fn(c, static_cast<u32>(fi));
    u32 p = param_local(c, 0, RK_PTR, at), n = param_local(c, 1, RK_I64, at), h = param_local(c, 2, RK_PTR, at);
    CellLoop lp = cell_loop_begin(c, p, n, at);
    // Splits the word into tag and address: a word of 0x1001 gives tag 1 and address 0x1000.
    u32 t = binop(c, TAC_AND, lp.w, lwr_const(c, 3, RK_I64, at), RK_I64, at);
    u32 q = binop(c, TAC_AND, lp.w, lwr_const(c, -4, RK_I64, at), RK_PTR, at);
    u32 next = on_tag(c, t, 0, at);
    // The walk stops at an instance, whose children have that instance as their host and so are
    // not affected.
    lwr_store_field(c, q, 32, 8, h, at);
    lwr_jump(c, lp.step, at);
    lwr_set_block(c, next);
    // A conditional cell: host word 48, its shown branch at 16 and 32; a
    // list cell: host word 32, its items at 8 and 16.
    static const u32 k_words[2][3] = {{48, 16, 32}, {32, 8, 16}};
    for (u32 tag = 1; tag <= 2; tag++) {
        const u32 *w = k_words[tag - 1];
        next = on_tag(c, t, tag, at);
        lwr_store_field(c, q, w[0], 8, h, at);
        // Conditions and lists do not act as hosts, so the call recurses into the cells they show
        // with the same host. Cells of a branch built later take the host from the word stored
        // just above.
        u32 args[3] = {lwr_load_field(c, q, w[1], 8, RK_PTR, at), lwr_load_field(c, q, w[2], 8, RK_I64, at), h};
        call_fn(c, fi, args, 3, 0, at);
        lwr_jump(c, lp.step, at);
        lwr_set_block(c, next);
    }
    // Tags 0 to 2 have branched away, which leaves a slot cell. Its address is that of a slot
    // field, whose value is the fill block or zero if nothing was given. Recursing into the fill
    // also follows a slot passed on through several components.
    u32 s = lwr_load_field(c, q, 0, 8, RK_PTR, at);
    u32 fill = lwr_new_block(c);
    lwr_branch(c, binop(c, TAC_CMP_NE, s, lwr_const(c, 0, RK_I64, at), RK_I64, at), fill, lp.step, at);
    lwr_set_block(c, fill);
    u32 a3[3] = {binop(c, TAC_ADD, s, lwr_const(c, 8, RK_I64, at), RK_PTR, at), lwr_load_field(c, s, 0, 8, RK_I64, at), h};
    call_fn(c, fi, a3, 3, 0, at);
    cell_loop_end(c, &lp, at);
    lwr_emit(c, TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0, at);
}

// ---- freeing a built view

// `$view_free(cells, n)`, one per module: frees every block the cells reach
// (instances through their vtables' drop and free words, conditional cells
// with their shown branch, list cells with their items and keys); the
// array itself is the caller's. Slot cells point into an instance and are
// freed with it.
// `$view_drop(inst)` frees an instance's own view and its slot fill blocks.
static i32 view_free_fn(LowerContext *c, i32 *drop_fn);

static void free_if(LowerContext *c, u32 p, SrcLoc at) { lwr_emit(c, TAC_HEAP_FREE, TAC_NONE, tac_reg(p), k_tac_none, 0, at); }

static void call_word(LowerContext *c, u32 base, u32 off, u32 arg, SrcLoc at) {
    // Calls the function in the given word with one argument, or does nothing if the word is zero.
    // Either way the code goes on in the `done` block.
    u32 f = lwr_load_field(c, base, off, 8, RK_FN, at);
    u32 yes = lwr_new_block(c), done = lwr_new_block(c);
    lwr_branch(c, binop(c, TAC_CMP_NE, f, lwr_const(c, 0, RK_I64, at), RK_I64, at), yes, done, at);
    lwr_set_block(c, yes);
    lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(arg), tac_imm(0), 0, at);
    lwr_emit(c, TAC_CALL_IND, TAC_NONE, tac_reg(f), k_tac_none, 1, at);
    lwr_jump(c, done, at);
    lwr_set_block(c, done);
}

static i32 find_plain(LowerContext *c, const char *name) { return lwr_find_fn(c, name, static_cast<u32>(strlen(name))); }

static i32 make_plain(LowerContext *c, const char *name, u32 params, const u32 *kinds) {
    TacFn *f = tac_fn_create(c->module, name, static_cast<u32>(strlen(name)), params);
    if (!f) return -1;
    f->module_index = TAC_NONE;
    for (u32 i = 0; i < params; i++) {
        tac_fn_alloc_reg(f);
        tac_fn_set_reg_type(f, i, kinds[i]);
    }
    u32 fi = c->module->fn_count - 1;
    lwr_fn_index_add(c, fi);
    return static_cast<i32>(fi);
}

// Finds or declares both functions; -1 when they cannot be made.
static i32 declare_view_free(LowerContext *c, i32 *drop_fn) {
    // The two functions call each other, so both must have an index before either body can be
    // emitted. If one of them cannot be made, both results are -1.
    i32 vf = find_plain(c, "$view_free"), vd = find_plain(c, "$view_drop");
    u32 k2[2] = {RK_PTR, RK_I64}, k1[1] = {RK_PTR};
    if (vf < 0) vf = make_plain(c, "$view_free", 2, k2);
    if (vd < 0) vd = make_plain(c, "$view_drop", 1, k1);
    *drop_fn = vf >= 0 ? vd : -1;
    return vd >= 0 ? vf : -1;
}

static i32 view_free_fn(LowerContext *c, i32 *drop_fn) {
    i32 vd;
    i32 vf = declare_view_free(c, &vd);
    *drop_fn = vd;
    // Blocks in `$view_drop` mean that the pair has been filled, so calling this for each
    // component of a module emits the bodies once.
    if (vf < 0 || c->module->fns[vd].block_count) return vf;
    SrcLoc at = {};
    // $view_drop(inst)
    lwr_begin_fn(c, static_cast<u32>(vd));
    u32 x = param_local(c, 0, RK_PTR, at);
    u32 a0[2] = {lwr_load_field(c, x, 16, 8, RK_PTR, at), lwr_load_field(c, x, 24, 8, RK_I64, at)};
    // The cells' contents go first, then the array, as `$view_free` still reads the words. The two
    // fields are zeroed afterwards so that the instance does not keep a pointer to freed memory.
    call_fn(c, vf, a0, 2, 0, at);
    free_if(c, a0[0], at);
    lwr_store_field(c, x, 16, 8, lwr_const(c, 0, RK_I64, at), at);
    lwr_store_field(c, x, 24, 8, lwr_const(c, 0, RK_I64, at), at);
    u32 vt = lwr_load_field(c, x, 0, 8, RK_PTR, at);
    u32 has = lwr_new_block(c), end = lwr_new_block(c);
    // The number and place of the slot fields are known from the vtable alone, so an instance
    // without one skips this part.
    lwr_branch(c, binop(c, TAC_CMP_NE, vt, lwr_const(c, 0, RK_I64, at), RK_I64, at), has, end, at);
    lwr_set_block(c, has);
    // slot fields: vtable word 280 their count, 288 the first one's offset
    u32 base = binop(c, TAC_ADD, x, lwr_load_field(c, vt, 288, 8, RK_I64, at), RK_PTR, at);
    // The slot fields lie next to each other, so they can be looped over like a cell array. With a
    // count of 2 and a first offset of 304 it visits `x + 304` and `x + 312`; slots without a fill
    // are zero and are skipped.
    CellLoop lp = cell_loop_begin(c, base, lwr_load_field(c, vt, 280, 8, RK_I64, at), at);
    u32 s = lp.w;
    u32 a1[2] = {binop(c, TAC_ADD, s, lwr_const(c, 8, RK_I64, at), RK_PTR, at), lwr_load_field(c, s, 0, 8, RK_I64, at)};
    call_fn(c, vf, a1, 2, 0, at);
    free_if(c, s, at);
    cell_loop_end(c, &lp, at);
    lwr_jump(c, end, at);
    lwr_set_block(c, end);
    lwr_emit(c, TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0, at);

    // $view_free(cells, n)
    lwr_begin_fn(c, static_cast<u32>(vf));
    u32 p = param_local(c, 0, RK_PTR, at), n = param_local(c, 1, RK_I64, at);
    CellLoop fl = cell_loop_begin(c, p, n, at);
    u32 t = binop(c, TAC_AND, fl.w, lwr_const(c, 3, RK_I64, at), RK_I64, at);
    u32 q = binop(c, TAC_AND, fl.w, lwr_const(c, -4, RK_I64, at), RK_PTR, at);
    u32 next = on_tag(c, t, 0, at);
    // The view below an instance is dropped before the instance's own hooks run, so children are
    // unmounted before their parent. The vtable is read from the instance, hence the block itself
    // has to go last.
    call_fn(c, vd, &q, 1, 0, at);
    u32 qvt = lwr_load_field(c, q, 0, 8, RK_PTR, at);
    u32 withvt = lwr_new_block(c), novt = lwr_new_block(c);
    lwr_branch(c, binop(c, TAC_CMP_NE, qvt, lwr_const(c, 0, RK_I64, at), RK_I64, at), withvt, novt, at);
    lwr_set_block(c, withvt);
    call_word(c, qvt, 264, q, at);  // on_unmount
    call_word(c, qvt, 272, q, at);  // $drop_fields
    // A free function in the vtable takes the place of the plain heap free, and the jump to the
    // step block keeps the instance from being freed twice. An instance with no vtable or with a
    // zero word here ends up in `novt`.
    u32 fb = lwr_load_field(c, qvt, 296, 8, RK_FN, at);
    u32 viafb = lwr_new_block(c);
    lwr_branch(c, binop(c, TAC_CMP_NE, fb, lwr_const(c, 0, RK_I64, at), RK_I64, at), viafb, novt, at);
    lwr_set_block(c, viafb);
    lwr_emit(c, TAC_ARG, TAC_NONE, tac_reg(q), tac_imm(0), 0, at);
    lwr_emit(c, TAC_CALL_IND, TAC_NONE, tac_reg(fb), k_tac_none, 1, at);
    lwr_jump(c, fl.step, at);
    lwr_set_block(c, novt);
    free_if(c, q, at);
    lwr_jump(c, fl.step, at);
    lwr_set_block(c, next);
    // A conditional cell: its shown branch at 16 and 32; a list cell: its
    // items at 8 and 16, then its keys.
    static const u32 k_arrays[2][2] = {{16, 32}, {8, 16}};
    for (u32 tag = 1; tag <= 2; tag++) {
        next = on_tag(c, t, tag, at);
        u32 b[2] = {lwr_load_field(c, q, k_arrays[tag - 1][0], 8, RK_PTR, at),
                    lwr_load_field(c, q, k_arrays[tag - 1][1], 8, RK_I64, at)};
        // The order matters: the contents, then the array, then the list's keys, which are reached
        // through the cell, and the cell as the last.
        call_fn(c, vf, b, 2, 0, at);
        free_if(c, b[0], at);
        if (tag == 2) lwr_emit_list_keys_free(c, q, at);
        free_if(c, q, at);
        lwr_jump(c, fl.step, at);
        lwr_set_block(c, next);
    }
    // A slot cell, tag 3, arrives here with nothing freed and goes on to the next cell.
    cell_loop_end(c, &fl, at);
    lwr_emit(c, TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0, at);
    return vf;
}

void lwr_view_finish(LowerContext *c) {
    // `lwr_emit_view_drop` just declares the pair; this gives them their bodies. If no code asked
    // for `$view_drop`, neither function is added to the module.
    if (find_plain(c, "$view_drop") < 0) return;
    i32 vd;
    view_free_fn(c, &vd);
}

void lwr_emit_view_drop(LowerContext *c, u32 inst, SrcLoc at) {
    // Any component the module knows may hold a built view, imported ones
    // (their declaration's origin has the view) included.
    bool views = false;
    for (u32 k = 0; k < c->comp_count && !views; k++) {
        const AstComponent *d = c->comps[k].decl;
        if (d->stub_origin) d = d->stub_origin;
        views = d->view && !d->has_view_code;
    }
    if (!views) return;
    i32 vd;
    // Declares without filling, because this runs in the middle of another function and emitting
    // the bodies would make a different function current.
    if (declare_view_free(c, &vd) >= 0) call_fn(c, vd, &inst, 1, 0, at);
}

// ---- `$init_view` of a component with a view

static FILE *g_views_out = nullptr;
// A null file turns the report off.
void zirk_set_lower_views_out(FILE *out) { g_views_out = out; }

void lwr_view_init_view(LowerContext *c, ComponentLayout *L, i32 fi) {
    const AstComponent *d = L->decl;
    SrcLoc at = d->loc;
    i32 vd;
    // The functions made from here down to the build passes come before `$init_view` is opened.
    // Each makes itself the current function, and the walks look up `$adopt` and the numbered
    // functions by name, so a missing one would leave a zero word or a skipped call.
    view_free_fn(c, &vd);
    gen_adopt(c, L);
    u32 counter = 0;
    gen_eval_conds(c, L, d->view, &counter);
    // Each pass starts from 0 so that the same node gets the same number in all of them.
    counter = 0;
    lwr_gen_eval_list_walk(c, L, d->view, &counter);
    counter = 0;
    gen_build_conds(c, L, d->view, &counter, false);
    counter = 0;
    gen_build_conds(c, L, d->view, &counter, true);

    u32 self = lwr_view_begin_fn(c, L, fi);
    lwr_emit_vtable_inline(c, self, L, at);
    // Runs before the walk, since the conditions and prop values emitted by it are evaluated while
    // `$init_view` executes.
    i32 iv = L->gen_fns[TAC_COMP_INIT_VARS];
    if (iv >= 0) call_fn(c, iv, &self, 1, 0, at);
    u32 k = lwr_count_view_entries(d->view);
    lwr_store_field(c, self, 24, 8, lwr_const(c, k, RK_I64, at), at);
    u32 cells = heap_block(c, 8 * k, at);
    lwr_store_field(c, self, 16, 8, cells, at);
    u32 nb = 0, nm = 0;
    lwr_count_view_binding_bounds(d->view, &nb, &nm);
    ViewWalk w;
    memset(&w, 0, sizeof w);
    w.c = c;
    // At the top of the view the component is both the owner of the expressions and the host of
    // the nodes.
    w.self = w.host = self;
    w.L = L;
    w.decl = d;
    w.at = at;
    // The arrays have room for the upper bounds; the walk sets the counts in use. With a bound of
    // 0 the pointer stays null, which the walk takes to mean that nothing is recorded.
    w.bindings = nb ? static_cast<ViewBinding *>(zirk_arena_alloc(c->arena, sizeof(ViewBinding) * nb, 8)) : nullptr;
    w.masks = nm ? static_cast<CondMask *>(zirk_arena_alloc(c->arena, sizeof(CondMask) * nm, 8)) : nullptr;
    lwr_emit_view_nodes(&w, d->view, cells);
    // The update functions are declared here so the dependency table can
    // name them; their bodies follow once `$init_view` is done.
    i32 *fns = w.binding_count ? static_cast<i32 *>(zirk_arena_alloc(c->arena, sizeof(i32) * w.binding_count, 4)) : nullptr;
    for (u32 b = 0; b < w.binding_count && fns; b++) {
        u32 kp = RK_PTR;
        fns[b] = lwr_view_new_fn(c, L, "$update_prop_", b, 1, &kp, 0);
    }
    // If the index array could not be allocated, the bindings are treated as none, so nothing
    // below reads `fns`.
    u32 nbind = fns ? w.binding_count : 0;
    lwr_view_deps(c, L, lwr_comp_load_self(c, at), w.bindings, nbind, fns, w.masks, w.mask_count);
    lwr_view_end_fn(c, at);
    // The bodies wait until `$init_view` is closed, as they become the current function in turn. A
    // binding whose function could not be declared has -1 and is passed over.
    for (u32 b = 0; b < nbind; b++) {
        if (fns[b] < 0) continue;
        lwr_view_begin_fn(c, L, fns[b]);
        lwr_emit_update_prop_body(c, L, &w.bindings[b], at);
        lwr_view_end_fn(c, at);
    }
    if (g_views_out) lwr_view_report(g_views_out, c, L, w.bindings, nbind, fns, w.masks, w.mask_count);
}
