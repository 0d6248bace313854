// Bound props of child instances: which owner members a prop's value reads,
// the `$update_prop_N` that walks to the child and stores the prop again when
// it changed, the owner's dependency table `$deps`, and the JSON report of a
// component's view for `zirk-dev lower --views`.
#include <stdio.h>
#include <string.h>

#include "lower_ctx.h"
#include "../tac/tac_emit.h"

static u32 binop(LowerContext *c, u32 op, u32 a, u32 b, u32 kind, SrcLoc at) { return lwr_view_binop(c, op, a, b, kind, at); }

// ---- read analysis

void binding_reads(LowerContext *c, const ComponentLayout *L, const AstExpr *e, u64 *mask, u8 *opaque) {
    // Results are only ever added to mask and opaque, never cleared, so the caller starts both at
    // zero and one pair can gather several expressions. A null subexpression, such as an if
    // without an else, adds nothing.
    if (!e) return;
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL: case EXPR_TYPE:
        return;
    case EXPR_IDENT: {
        ComponentMemberRef m;
        // An owner member is tried before a global, so a member hides a global of the same name.
        // Var 5 sets bit 5; var 70 and a member with index -1 both set bit 63, which therefore
        // means "some member without a bit of its own". A name that is neither leaves both results
        // as they were.
        if (lwr_comp_field(L, e->name, e->name_len, &m)) *mask |= 1ull << (m.var_index < 0 || m.var_index >= 63 ? 63 : m.var_index);
        else if (lwr_find_global(c, e->name, e->name_len) >= 0) *opaque = 1;
        return;
    }
    case EXPR_BINARY:
        binding_reads(c, L, e->lhs, mask, opaque);
        binding_reads(c, L, e->rhs, mask, opaque);
        return;
    case EXPR_UNARY: binding_reads(c, L, e->operand, mask, opaque); return;
    case EXPR_AS: case EXPR_IS: case EXPR_UNWRAP: binding_reads(c, L, e->expr, mask, opaque); return;
    case EXPR_INDEX:
        binding_reads(c, L, e->base, mask, opaque);
        binding_reads(c, L, e->index, mask, opaque);
        return;
    case EXPR_IF:
        binding_reads(c, L, e->cond, mask, opaque);
        binding_reads(c, L, e->then, mask, opaque);
        binding_reads(c, L, e->else_, mask, opaque);
        return;
    case EXPR_FIELD:
        // A dotted name may itself be a global, so "base.field" is joined and looked up before the
        // base is treated as a member read. The length check keeps the join inside buf; a longer
        // name goes straight to the base.
        if (e->base && e->base->kind == EXPR_IDENT && e->base->name_len + 1 + e->name_len <= 256) {
            char buf[260];
            memcpy(buf, e->base->name, e->base->name_len);
            buf[e->base->name_len] = '.';
            memcpy(buf + e->base->name_len + 1, e->name, e->name_len);
            if (lwr_find_global(c, buf, e->base->name_len + 1 + e->name_len) >= 0) {
                *opaque = 1;
                return;
            }
        }
        binding_reads(c, L, e->base, mask, opaque);
        return;
    case EXPR_CALL:
        *opaque = 1;
        binding_reads(c, L, e->callee, mask, opaque);
        for (u32 i = 0; i < e->arg_count; i++) binding_reads(c, L, e->args[i], mask, opaque);
        return;
    case EXPR_METHOD_CALL:
        *opaque = 1;
        binding_reads(c, L, e->receiver, mask, opaque);
        for (u32 i = 0; i < e->arg_count; i++) binding_reads(c, L, e->args[i], mask, opaque);
        return;
    case EXPR_PIPE:
        *opaque = 1;
        // Only the left side is walked; whatever the right side reads is covered by opaque alone.
        binding_reads(c, L, e->lhs, mask, opaque);
        return;
    // Nothing below these nodes is visited, so members read inside them do not appear in the mask
    // and opaque is the only trace of them.
    case EXPR_OR_RETURN: case EXPR_OR_BLOCK: *opaque = 1; return;
    case EXPR_STRUCT_LIT:
        for (u32 i = 0; i < e->field_count; i++) binding_reads(c, L, e->fields[i].value, mask, opaque);
        return;
    case EXPR_BUILTIN:
        for (u32 i = 0; i < e->arg_count; i++) binding_reads(c, L, e->args[i], mask, opaque);
        return;
    case EXPR_INTERP:
        // Only the parts at odd positions are walked as expressions; with five parts, those are 1
        // and 3.
        for (u32 i = 1; i < e->part_count; i += 2) binding_reads(c, L, e->parts[i], mask, opaque);
        return;
    case EXPR_ARRAY_LIT:
        for (u32 i = 0; i < e->elem_count; i++) binding_reads(c, L, e->elems[i], mask, opaque);
        return;
    // An expression kind not handled above counts as opaque, so a newly added kind errs towards
    // "may read anything" until it gets its own case.
    default: *opaque = 1; return;
    }
}

// ---- compare and store

static bool scalar_kind(u32 k) {
    // These kinds fit one word and are compared with a single TAC_CMP_NE. A kind left out, unless
    // it is a string or a slice prop, is stored and marked dirty on every update.
    switch (k) {
    case RK_BOOL: case RK_I8: case RK_I16: case RK_I32: case RK_I64: case RK_U8: case RK_U16: case RK_U32: case RK_U64:
    case RK_PTR: case RK_ENUM: case RK_FN: case RK_COLOR:
        return true;
    default: return false;
    }
}

// Bit min(var index, 63) of the instance's dirty word; members that are not
// vars (props) set bit 63.
static void mark_dirty(LowerContext *c, u32 inst, i32 var_index, SrcLoc at) {
    // The folding to bit 63 has to agree with binding_reads, which builds its masks from the same
    // numbering.
    lwr_emit_mark_dirty(c, inst, var_index < 0 ? 63 : var_index, at);
}

// Emits code that evaluates value, stores it in member m of inst and marks the member dirty. How a
// change is detected depends on the kind: words and strings are compared before the store, slice
// props by fingerprint around the store, the rest not at all. Emission ends in a block that all
// paths reach, so the caller can go on from there.
void emit_prop_update(LowerContext *c, u32 inst, const ComponentMemberRef *m, AstExpr *value, SrcLoc at) {
    u32 temps = c->temp_count;
    u32 k = m->vk.kind;
    if (scalar_kind(k) || k == RK_STRING) {
        bool owned = k == RK_STRING && lwr_is_owned_temp(c, value);
        u32 nv = lwr_lower_expr_as(c, value, k, m->type);
        // Ownership holds only if the temp can be claimed. If the claim fails, the value is
        // treated as not owned: the store is told so and the skip path does not drop it.
        if (owned && !lwr_temp_claim(c, nv)) owned = false;
        u32 old = lwr_emit_comp_field_read(c, inst, m, at);
        u32 changed;
        if (k == RK_STRING) {
            u32 eq = binop(c, TAC_STRING_EQ, old, nv, RK_I64, at);
            // TAC_STRING_EQ yields 0 for different strings, so comparing its result with 0 turns
            // "equal" into "changed", the same sense as the scalar test below.
            changed = binop(c, TAC_CMP_EQ, eq, lwr_const(c, 0, RK_I64, at), RK_I64, at);
        } else {
            changed = binop(c, TAC_CMP_NE, old, nv, RK_I64, at);
        }
        u32 st = lwr_new_block(c), skip = lwr_new_block(c), join = lwr_new_block(c);
        lwr_branch(c, changed, st, skip, at);
        lwr_set_block(c, st);
        lwr_emit_comp_field_store_reg(c, inst, m, nv, owned, true, at);
        mark_dirty(c, inst, m->var_index, at);
        lwr_jump(c, join, at);
        lwr_set_block(c, skip);
        // An unchanged owned string never reaches the store, which would otherwise have received
        // it, so it has to be dropped here or it would leak.
        if (owned) lwr_emit_drop_value(c, nv, m->vk, at);
        lwr_jump(c, join, at);
        lwr_set_block(c, join);
    } else if (k == RK_SLICE && m->prop_index >= 0 && m->type) {
        // A view prop changes when the fingerprint its store writes does.
        bool owned = lwr_is_owned_temp(c, value);
        u32 nv = lwr_lower_expr_as(c, value, k, m->type);
        if (owned && !lwr_temp_claim(c, nv)) owned = false;
        u32 off = static_cast<u32>(m->offset) + 16;
        // The old fingerprint must be read before the store, because the store overwrites it. For
        // a member at offset 40 both loads read offset 56.
        u32 old = lwr_load_field(c, inst, off, 8, RK_I64, at);
        lwr_emit_comp_field_store_reg(c, inst, m, nv, owned, true, at);
        u32 fp = lwr_load_field(c, inst, off, 8, RK_I64, at);
        u32 mark = lwr_new_block(c), join = lwr_new_block(c);
        // The store has already happened on both paths; the branch decides only whether the member
        // is marked dirty.
        lwr_branch(c, binop(c, TAC_CMP_NE, old, fp, RK_I64, at), mark, join, at);
        lwr_set_block(c, mark);
        mark_dirty(c, inst, m->var_index, at);
        lwr_jump(c, join, at);
        lwr_set_block(c, join);
    } else {
        // Values compared by no single word are stored and marked every time.
        bool owned = lwr_is_owned_temp(c, value);
        u32 nv = lwr_lower_expr_as(c, value, k, m->type);
        if (owned && !lwr_temp_claim(c, nv)) owned = false;
        lwr_emit_comp_field_store_reg(c, inst, m, nv, owned, true, at);
        mark_dirty(c, inst, m->var_index, at);
    }
    // Temps made while lowering value are dropped in the final block, so this happens whether or
    // not the store ran. Restoring the count then hides them from the caller.
    lwr_temp_emit_drops(c, temps, at);
    c->temp_count = temps;
}

// ---- `$update_prop_N`

void lwr_emit_update_prop_body(LowerContext *c, const ComponentLayout *L, const ViewBinding *b, SrcLoc at) {
    (void)L;
    u32 self = lwr_comp_load_self(c, at);
    // Every failed check on the way to the child jumps here, so a child that is not currently
    // built makes the function return without evaluating the value.
    u32 exit = lwr_new_block(c);
    u32 cells = lwr_load_field(c, self, 16, 8, RK_PTR, at);
    // Byte offset of the first cell in the current array: 0 for an instance's or a branch's cells,
    // 8 for an array reached through a slot.
    u32 start = 0;
    // Emits a test that leaves through exit when r is zero and continues in a fresh block
    // otherwise, so code emitted after a guard may load through r.
    auto guard = [&](u32 r) {
        u32 on = lwr_new_block(c);
        lwr_branch(c, binop(c, TAC_CMP_NE, r, lwr_const(c, 0, RK_I64, at), RK_I64, at), on, exit, at);
        lwr_set_block(c, on);
    };
    for (u32 s = 0; s < b->path_len; s++) {
        const ViewPathStep *p = &b->path[s];
        u32 cell = lwr_load_field(c, cells, start + p->cell * 8, 8, RK_PTR, at);
        if (p->kind == 2) {
            // The low two bits of this cell are not part of the address and are masked off: 0x1009
            // becomes 0x1008. The other kinds use the cell word as it is.
            u32 node = binop(c, TAC_AND, cell, lwr_const(c, -4, RK_I64, at), RK_PTR, at);
            u32 shown = lwr_load_field(c, node, 24, 8, RK_I64, at);
            u32 on = lwr_new_block(c);
            // The node's cells belong to whichever branch is showing. If that is not the branch
            // this path runs through, the cell numbers would index the wrong array, so the walk
            // stops.
            lwr_branch(c, binop(c, TAC_CMP_EQ, shown, lwr_const(c, p->branch, RK_I64, at), RK_I64, at), on, exit, at);
            lwr_set_block(c, on);
            cells = lwr_load_field(c, node, 16, 8, RK_PTR, at);
            start = 0;
        } else if (p->kind == 1) {
            // The array is found through the slot's own field in the instance, and its cells start
            // one word in.
            cells = lwr_load_field(c, cell, p->slot_off, 8, RK_PTR, at);
            start = 8;
        } else {
            cells = lwr_load_field(c, cell, 16, 8, RK_PTR, at);
            start = 0;
        }
        guard(cells);
    }
    // With start 8 and cell 2 the child pointer is read at offset 24; with start 0 it would be at
    // 16.
    u32 child = lwr_load_field(c, cells, start + b->cell * 8, 8, RK_PTR, at);
    guard(child);
    ComponentMemberRef m;
    // The member is looked up in the child's layout, since the store goes into the child. If the
    // name is not found, the function only walks and returns.
    if (lwr_comp_field(b->child, b->prop, b->prop_len, &m)) emit_prop_update(c, child, &m, b->value, at);
    lwr_jump(c, exit, at);
    lwr_set_block(c, exit);
    lwr_emit(c, TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0, at);
}

// ---- the dependency table

// Calls each(user, word, fn): fn >= 0 a function's address, else the count
// `word`; in table order.
typedef void (*DepsWordFn)(void *user, i64 word, i32 fn);

// Defines the table's layout for counting, filling and reporting, so the three cannot drift apart.
// In order: the var count, a counted list per var, a counted list of bindings on bit 63, and a
// counted list of all bindings that have a function. With two vars, a binding on var 0 with
// function 7 and a cond on var 1 with function 9, the words are 2, 1, fn7, 1, fn9, 0, 1, fn7.
static void deps_walk(const ComponentLayout *L, const ViewBinding *b, u32 nb, const i32 *fns, const CondMask *masks, u32 nm,
                      DepsWordFn each, void *user) {
    u32 n = L->decl->var_count;
    each(user, n, -1);
    for (u32 v = 0; v < n; v++) {
        i64 cv = 0;
        // Bindings stop at var 62 because bit 63 is shared and has its own list further down. A
        // binding without a function is left out of both the count and the entries, so the two
        // must use the same test.
        for (u32 i = 0; v < 63 && i < nb; i++) cv += fns[i] >= 0 && (b[i].mask >> v & 1);
        // Conds are taken up to bit 63; the limit also keeps the shift below the width of the
        // mask. Later vars get a count of 0.
        for (u32 i = 0; v < 64 && i < nm; i++) cv += masks[i].mask >> v & 1;
        each(user, cv, -1);
        for (u32 i = 0; v < 63 && i < nb; i++)
            if (fns[i] >= 0 && (b[i].mask >> v & 1)) each(user, 0, fns[i]);
        // A cond without a function has already been counted, so it still has to take up a word;
        // -2 asks for an empty entry, while -1 would mean a count.
        for (u32 i = 0; v < 64 && i < nm; i++)
            if (masks[i].mask >> v & 1) each(user, 0, masks[i].fn < 0 ? -2 : masks[i].fn);
    }
    i64 c63 = 0, call = 0;
    // One pass makes both sums: bindings on bit 63, and all bindings with a function whatever
    // their mask.
    for (u32 i = 0; i < nb; i++) c63 += fns[i] >= 0 && (b[i].mask >> 63 & 1), call += fns[i] >= 0;
    each(user, c63, -1);
    for (u32 i = 0; i < nb; i++)
        if (fns[i] >= 0 && (b[i].mask >> 63 & 1)) each(user, 0, fns[i]);
    each(user, call, -1);
    for (u32 i = 0; i < nb; i++)
        if (fns[i] >= 0) each(user, 0, fns[i]);
}

static void count_word(void *user, i64, i32) { ++*static_cast<u32 *>(user); }

// State of the filling pass: g is the register holding the table's address, pos the index of the
// next word to write.
struct DepsFill {
    LowerContext *c;
    u32 g, pos;
    SrcLoc at;
};

static void fill_word(void *user, i64 word, i32 fn) {
    DepsFill *f = static_cast<DepsFill *>(user);
    LowerContext *c = f->c;
    if (fn >= 0) {
        u32 r = lwr_reg(c, RK_FN);
        lwr_emit(c, TAC_FN_ADDR, r, tac_imm(static_cast<u32>(fn)), k_tac_none, 0, f->at);
        lwr_store_field(c, f->g, 8 * f->pos, 8, r, f->at);
    } else if (fn == -1) {
        lwr_store_field(c, f->g, 8 * f->pos, 8, lwr_const(c, word, RK_I64, f->at), f->at);
    }
    // The position moves on even for -2, where no store is emitted, so later entries keep the
    // offsets the counting pass gave them.
    f->pos++;
}

// `C$deps` is filled by `$init_view` (each instance writes the same words)
// and its address put at vtable word 256; emitted at the current block.
void lwr_view_deps(LowerContext *c, const ComponentLayout *L, u32 self, const ViewBinding *b, u32 nb, const i32 *fns,
                   const CondMask *masks, u32 nm) {
    if (!nb && !nm) return;
    char name[300];
    int n = snprintf(name, sizeof name, "%.*s$deps", static_cast<int>(L->name_len), L->name);
    // A result above 299 means the name was cut off to fit the buffer; no table is emitted then.
    if (n <= 0 || n > 299) return;
    u32 words = 0;
    // A first walk only counts, because the global's size must be known before it is filled. The
    // filling walk must get the same arguments or it would not match the storage: eight words give
    // 64 bytes.
    deps_walk(L, b, nb, fns, masks, nm, count_word, &words);
    // The name was built in a stack buffer, so the module is given an arena copy.
    char *gname = zirk_arena_strndup(c->arena, name, static_cast<u64>(n));
    u32 g = gname ? tac_module_add_global(c->module, gname, static_cast<u32>(n), RK_PTR) : TAC_NONE;
    if (g == TAC_NONE) return;
    c->module->globals[g].storage_size = 8 * words;
    c->module->globals[g].align = 8;
    SrcLoc at = L->decl->loc;
    DepsFill fill = {c, lwr_reg(c, RK_PTR), 0, at};
    lwr_emit(c, TAC_GLOBAL_ADDR, fill.g, tac_imm(g), k_tac_none, 0, at);
    deps_walk(L, b, nb, fns, masks, nm, fill_word, &fill);
    u32 vt = lwr_load_field(c, self, 0, 8, RK_PTR, at);
    u32 on = lwr_new_block(c), done = lwr_new_block(c);
    // The address is published only when the instance has a vtable. The table itself has been
    // filled by then.
    lwr_branch(c, binop(c, TAC_CMP_NE, vt, lwr_const(c, 0, RK_I64, at), RK_I64, at), on, done, at);
    lwr_set_block(c, on);
    // The offset is in bytes, as in the other field stores here, so this is the 8-byte word with
    // index 32.
    lwr_store_field(c, vt, 256, 8, fill.g, at);
    lwr_jump(c, done, at);
    lwr_set_block(c, done);
}

// ---- the `--views` report

static void json_name(FILE *out, const char *s, u32 n) {
    fputc('"', out);
    for (u32 i = 0; i < n; i++) {
        unsigned char ch = static_cast<unsigned char>(s[i]);
        if (ch == '"' || ch == '\\') fprintf(out, "\\%c", ch);
        else if (ch < 0x20) fprintf(out, "\\u%04x", ch);
        else fputc(ch, out);
    }
    fputc('"', out);
}

static void json_fn(FILE *out, LowerContext *c, i32 fn) {
    if (fn < 0) {
        fputs("null", out);
        return;
    }
    json_name(out, c->module->fns[fn].name, c->module->fns[fn].name_len);
}

static i32 numbered(LowerContext *c, const ComponentLayout *L, const char *mid, u32 n) {
    char buf[256];
    int k = snprintf(buf, sizeof buf, "%.*s%s%u", static_cast<int>(L->name_len), L->name, mid, n);
    // For a component Card, "$eval_cond_" and 2 this looks up "Card$eval_cond_2". A name that does
    // not fit gives -1, which json_fn prints as null.
    return k > 0 && k < 256 ? lwr_find_fn(c, buf, static_cast<u32>(k)) : -1;
}

// The two counters run across the whole component, nested nodes included, and are never reset,
// because the numbers are used to find functions by name.
struct ReportWalk {
    FILE *out;
    LowerContext *c;
    const ComponentLayout *L;
    u32 conds, lists;
};

static void report_cells(ReportWalk *r, const AstViewNode *n);

static void report_node(ReportWalk *r, const AstViewNode *n) {
    FILE *out = r->out;
    // A plain name is tried as a component first and as a slot of the owner only afterwards, so a
    // component wins when both exist.
    const ComponentLayout *child = n->kind == VIEW_INSTANCE || n->kind == VIEW_NAME ? lwr_find_comp(r->c, n->name, n->name_len) : nullptr;
    if (child) {
        fputs("{\"tag\":0,\"kind\":\"instance\",\"component\":", out);
        json_name(out, n->name, n->name_len);
        fputs(",\"props\":[", out);
        for (u32 i = 0; i < n->prop_count; i++) {
            if (i) fputc(',', out);
            json_name(out, n->props[i].name, n->props[i].name_len);
        }
        fputs("],\"body\":", out);
        report_cells(r, n->children);
        fputs(",\"slots\":{", out);
        bool first = true;
        for (u32 i = 0; i < n->slot_fill_count; i++) {
            // Fills that name no slot of the child are left out, which is why the comma depends on
            // first and not on i.
            if (lwr_comp_slot_offset(child, n->slot_fills[i].name, n->slot_fills[i].name_len) < 0) continue;
            if (!first) fputc(',', out);
            first = false;
            json_name(out, n->slot_fills[i].name, n->slot_fills[i].name_len);
            fputc(':', out);
            report_cells(r, n->slot_fills[i].nodes);
        }
        fputs("}}", out);
    } else if (n->kind == VIEW_IF) {
        // The number is taken before the branches are walked: an outer cond gets 0, one nested in
        // its then branch 1, and one in its else branch 2. Changing this order would pair nodes
        // with other functions.
        u32 k = r->conds++;
        fprintf(out, "{\"tag\":1,\"kind\":\"cond\",\"number\":%u,\"eval\":", k);
        json_fn(out, r->c, numbered(r->c, r->L, "$eval_cond_", k));
        fputs(",\"build\":", out);
        json_fn(out, r->c, numbered(r->c, r->L, "$build_cond_", k));
        fprintf(out, ",\"mask\":%llu,\"then\":", static_cast<unsigned long long>(expr_var_mask(r->L, n->cond)));
        report_cells(r, n->then_nodes);
        fputs(",\"else\":", out);
        report_cells(r, n->else_nodes);
        fputc('}', out);
    } else if (n->kind == VIEW_FOR) {
        u32 k = r->lists++;
        fprintf(out, "{\"tag\":2,\"kind\":\"list\",\"number\":%u,\"eval\":", k);
        json_fn(out, r->c, numbered(r->c, r->L, "$eval_list_", k));
        fputs(",\"var\":", out);
        json_name(out, n->var_name, n->var_name_len);
        fputs(",\"item\":", out);
        report_cells(r, n->body);
        fputc('}', out);
    } else if (n->kind == VIEW_NAME && lwr_comp_slot_offset(r->L, n->name, n->name_len) >= 0) {
        fprintf(out, "{\"tag\":3,\"kind\":\"slot\",\"slot\":");
        json_name(out, n->name, n->name_len);
        fprintf(out, ",\"offset\":%d}", lwr_comp_slot_offset(r->L, n->name, n->name_len));
    } else {
        // A node that is none of the above still prints an entry, so positions in the array keep
        // matching the node list.
        fputs("{\"tag\":null,\"kind\":\"empty\"}", out);
    }
}

static void report_cells(ReportWalk *r, const AstViewNode *n) {
    fputc('[', r->out);
    for (bool first = true; n; n = n->next, first = false) {
        if (!first) fputc(',', r->out);
        report_node(r, n);
    }
    fputc(']', r->out);
}

struct DepsJson {
    FILE *out;
    LowerContext *c;
    u32 pos;
};

// Prints the words of the dependency table with function names in place of addresses, and 0 for an
// empty cond entry.
static void json_word(void *user, i64 word, i32 fn) {
    DepsJson *d = static_cast<DepsJson *>(user);
    if (d->pos++) fputc(',', d->out);
    if (fn >= 0) json_fn(d->out, d->c, fn);
    else if (fn == -2) fputs("0", d->out);
    else fprintf(d->out, "%lld", static_cast<long long>(word));
}

// Writes one component's record as a single line. The newline at the end matters, since
// zirk_lower_write_views uses it to tell records apart.
void lwr_view_report(FILE *out, LowerContext *c, const ComponentLayout *L, const ViewBinding *b, u32 nb, const i32 *fns,
                     const CondMask *masks, u32 nm) {
    fputs("{\"component\":", out);
    json_name(out, L->name, L->name_len);
    ReportWalk r = {out, c, L, 0, 0};
    fputs(",\"cells\":", out);
    report_cells(&r, L->decl->view);
    fputs(",\"bindings\":[", out);
    for (u32 i = 0; i < nb; i++) {
        if (i) fputc(',', out);
        fputs("{\"fn\":", out);
        json_fn(out, c, fns ? fns[i] : -1);
        fputs(",\"prop\":", out);
        json_name(out, b[i].prop, b[i].prop_len);
        fprintf(out, ",\"mask\":%llu,\"opaque\":%s,\"cell\":%u,\"path\":[", static_cast<unsigned long long>(b[i].mask),
                b[i].opaque ? "true" : "false", b[i].cell);
        for (u32 s = 0; s < b[i].path_len; s++)
            fprintf(out, "%s{\"cell\":%u,\"kind\":%u,\"branch\":%u,\"slot_offset\":%u}", s ? "," : "", b[i].path[s].cell,
                    b[i].path[s].kind, b[i].path[s].branch, b[i].path[s].slot_off);
        fputs("]}", out);
    }
    fputs("],\"conds\":[", out);
    for (u32 i = 0; i < nm; i++) {
        fprintf(out, "%s{\"fn\":", i ? "," : "");
        json_fn(out, c, masks[i].fn);
        fprintf(out, ",\"mask\":%llu}", static_cast<unsigned long long>(masks[i].mask));
    }
    fputs("],\"deps\":", out);
    // The same test under which lwr_view_deps returns early, so null stands for a component that
    // gets no table.
    if (nb || nm) {
        fputc('[', out);
        DepsJson d = {out, c, 0};
        deps_walk(L, b, nb, fns, masks, nm, json_word, &d);
        fputc(']', out);
    } else {
        fputs("null", out);
    }
    fputs("}\n", out);
}

// `--views`: the components' view records that lowering wrote to `lines`
// (one JSON object a line), then every component descriptor.
void zirk_lower_write_views(FILE *out, const TacModule *m, FILE *lines) {
    fputs("{\"views\": [", out);
    rewind(lines);
    // Starting with a newline makes the first character count as the start of a line.
    int ch, prev = '\n';
    bool first = true;
    while ((ch = fgetc(lines)) != EOF) {
        // A separator is written only when a non-empty line begins, so blank lines leave no stray
        // commas: "A", an empty line and "B" come out as A and B with one comma between them.
        if (prev == '\n' && ch != '\n') {
            if (!first) fputs(",\n", out);
            first = false;
        }
        if (ch != '\n') fputc(ch, out);
        prev = ch;
    }
    fputs("],\n\"descriptors\": [", out);
    for (u32 i = 0; i < m->component_count; i++) {
        const TacComponentDesc *d = &m->components[i];
        fputs(i ? ",\n{\"name\": " : "{\"name\": ", out);
        json_name(out, d->name, d->name_len);
        fprintf(out, ", \"instance_size\": %u, \"vars_offset\": %u, \"shape_hash\": %llu, \"vars_hash\": %llu, "
                     "\"view_hash\": %llu, \"fns\": {",
                d->instance_size, d->vars_offset, static_cast<unsigned long long>(d->shape_hash),
                static_cast<unsigned long long>(d->vars_hash), static_cast<unsigned long long>(d->view_hash));
        // The order must follow the indexes of the descriptor's fns array, as the names are
        // matched by position alone. The loop stops at the shorter of the two.
        static const char *const k_fn_names[] = {"$alloc", "$free_block", "$vtable", "$init_vars", "$drop_fields",
                                                 "$init_props", "$init_view", "__on_mount", "__on_unmount"};
        bool any = false;
        for (u32 f = 0; f < TAC_COMP_FN_COUNT && f < sizeof k_fn_names / sizeof *k_fn_names; f++) {
            // Functions that are absent or whose index lies outside the module are omitted instead
            // of printed as null, so the comma depends on any, not on f.
            if (d->fns[f] < 0 || static_cast<u32>(d->fns[f]) >= m->fn_count) continue;
            fprintf(out, "%s\"%s\": ", any ? ", " : "", k_fn_names[f]);
            json_name(out, m->fns[d->fns[f]].name, m->fns[d->fns[f]].name_len);
            any = true;
        }
        fputs("}}", out);
    }
    fputs("]}\n", out);
}
