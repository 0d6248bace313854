// Statements: the statement driver with blocks, scopes, defers and loop
// exits; let, var and const; return; if and while; assignment.
#include <cstring>

#include "lower_ctx.h"
#include "tac/tac_emit.h"

// Grows the loop stack (doubling): nested loops have no fixed bound.
static bool push_loop(LowerContext *c, u32 cont, u32 brk) {
    if (c->loop_depth + 1 > c->loop_cap) {
        u32 n = c->loop_cap ? c->loop_cap * 2 : 16;
        LowerLoop *p = static_cast<LowerLoop *>(zirk_arena_alloc(c->arena, sizeof(LowerLoop) * n, 8));
        if (!p) return false;
        if (c->loops) memcpy(p, c->loops, sizeof(LowerLoop) * c->loop_depth);
        c->loops = p;
        c->loop_cap = n;
    }
    c->loops[c->loop_depth++] = LowerLoop{cont, brk, c->cleanup_count};
    return true;
}

// Leaves a scope: its cleanups run (unless the block already ended) and are popped.
static void end_scope(LowerContext *c, u32 mark, u32 local_mark, SrcLoc at) {
    if (!lwr_block_ended(c)) lwr_emit_cleanups_to(c, mark, -1, false, at);
    c->cleanup_count = mark;
    // Locals of the scope go out of sight.
    lwr_hide_locals(c, local_mark, c->local_count);
}

void lwr_lower_block_stmts(LowerContext *c, AstStmt *first) {
    u32 mark = c->cleanup_count, lmark = c->local_count;
    c->scope_depth++;
    SrcLoc last = first ? first->loc : SrcLoc{};
    const AstStmt *prev = nullptr;
    for (AstStmt *s = first; s; s = s->next) {
        if (c->proof_stop == s) {
            c->proof_count = c->proof_stop_mark;  // the loop's variable steps here
            c->proof_stop = nullptr;
        }
        c->prev_stmt = prev;
        c->prev_of = s;
        lwr_lower_stmt(c, s);
        last = s->loc;
        prev = s;
    }
    c->scope_depth--;
    end_scope(c, mark, lmark, last);
}

// ---- declarations

static void lower_decl(LowerContext *c, AstStmt *s) {
    if (lwr_vec_lower_decl(c, s)) return;
    AstTypeRef *t = s->type;
    if (!t && s->init) t = lwr_expr_type(c, s->init);
    if (c->comp_count && s->init) {
        // The checker writes an inferred instance type as a bare pointer.
        AstTypeRef *it = lwr_expr_type(c, s->init);
        if (lwr_comp_of_type(c, it)) t = it;
    }
    if (s->init) lwr_report_stored_view_temp(c, s->init, t);
    i32 li = lwr_add_local(c, nullptr, 0, t, false);
    if (li < 0) return;
    // The table may grow while the initialiser is lowered (inlined calls add
    // locals): what is needed of the entry is copied out first.
    const ValueKind vk = c->locals[li].vk;
    const u32 tac_local = c->locals[li].tac_local, rtype = c->locals[li].rtype;
    const bool wide = c->locals[li].is_wide;
    SrcLoc at = s->loc;
    if (wide) {
        u32 size = lwr_vkind_size(c, vk);
        u32 slot = lwr_alloca(c, size, at);
        lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(tac_local), tac_reg(slot), 0, at);
        // A struct literal, and an optional made of a value, is built in
        // the local's own slot: no second copy of it takes frame storage.
        if (s->init && (lwr_lit_into(c, s->init, slot, vk) || lwr_optional_into(c, s->init, t, slot))) {
        } else if (s->init) {
            bool owned = lwr_is_owned_temp(c, s->init);
            bool moved = lwr_local_moves_as(c, s->init, vk) && lwr_try_move_local(c, s->init, s->init);
            u32 v = lwr_lower_expr_as(c, s->init, vk.kind, t);
            lwr_store_value(c, slot, v, vk, at);
            if (lwr_vkind_managed(c, vk) && !moved && !(owned && lwr_temp_claim(c, v))) lwr_emit_copy_in_place(c, slot, vk, at);
            if (vk.kind == RK_FALLIBLE) lwr_fallible_local_init(c, li, slot, v, owned, at);
        }
    }
    // A `let` never changes: the values its initialiser can have are its own.
    i64 lo = 0, hi = 0;
    bool has_range = !wide && s->kind == STMT_LET && s->init && rtype >= RK_I8 && rtype <= RK_U64 &&
                     lwr_int_interval(c, s->init, &lo, &hi) && lwr_interval_fits(rtype, lo, hi);
    if (!wide && !has_range && rtype >= RK_I8 && rtype <= RK_U64) has_range = lwr_var_range(c, s, rtype, &lo, &hi);
    if (!wide) {
        u32 v = s->init ? lwr_lower_expr_as(c, s->init, rtype, t) : lwr_const(c, 0, rtype ? rtype : RK_I64, at);
        lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(tac_local), tac_reg(v), 0, at);
    }
    // The name is visible only after its own initialiser.
    LowerLocal *L = &c->locals[li];
    L->has_range = has_range;
    L->range_lo = lo;
    L->range_hi = hi;
    lwr_name_local(c, static_cast<u32>(li), s->var_name, s->var_name_len);
    if (lwr_vkind_managed(c, vk) && lwr_push_cleanup(c, LWR_CLEAN_DROP, li, nullptr) && lwr_innermost_stmt(c) == s)
        L->decl_stmt = s;
}

// ---- return

// Whether a return from here runs a deferred statement.
static bool return_defers_pending(LowerContext *c) {
    u32 from = c->inline_result_local >= 0 ? c->inline_cleanup_base : 0;
    for (u32 i = from; i < c->cleanup_count; i++)
        if (c->cleanups[i].kind != LWR_CLEAN_DROP && c->cleanups[i].live) return true;
    return false;
}

static void lower_return(LowerContext *c, AstStmt *s) {
    SrcLoc at = s->loc;
    AstExpr *v = s->expr;
    if (!v) {
        // A bare return of an optional or `T or E` function still hands back a value.
        if ((c->inline_result_local >= 0 || lwr_fallible_type(c, c->ret_type)) && lwr_lower_return_wrapped(c, s)) return;
        if (c->inline_result_local >= 0) {
            lwr_emit_cleanups_to(c, c->inline_cleanup_base, -1, false, at);
            lwr_jump(c, c->inline_exit_block, at);
            return;
        }
        lwr_emit_cleanup(c, -1, false, at);
        lwr_emit(c, TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0, at);
        return;
    }
    if (AstExpr *p = lwr_part_return_value(c, v)) {
        AstStmt t = *s;  // a twin hands back the pointer, not the value behind it
        t.expr = p;
        lower_return(c, &t);
        return;
    }
    lwr_report_stored_view_temp(c, v, c->ret_type);
    if (lwr_lower_return_wrapped(c, s)) return;
    ValueKind rv = lwr_vkind_of_type(c, c->ret_type);
    u32 rk = lwr_resolve_rtype(c, c->ret_type);
    if (rv.kind && rv.kind != rk) rk = rv.kind;
    i32 moved = -1;
    if (v->kind == EXPR_IDENT) {
        i32 l = lwr_find_local(c, v->name, v->name_len);
        if (l >= 0 && !c->locals[l].is_param) {
            u32 from = c->inline_result_local >= 0 ? c->inline_cleanup_base : 0;
            for (u32 i = from; i < c->cleanup_count; i++)
                if (c->cleanups[i].kind == LWR_CLEAN_DROP && c->cleanups[i].local == l && c->cleanups[i].live) moved = l;
            if (moved >= 0 && lwr_defers_mention_local(c, l, from)) moved = -1;
        }
    }
    AstTypeRef *rt = lwr_resolve_alias(c, c->ret_type);
    if (v->kind == EXPR_ARRAY_LIT && rt && rt->kind == TREF_SLICE && !lwr_array_lit_is_static(c, v, rt)) {
        if (v->elem_count != 0) {
            // The elements would live in this function's frame.
            lwr_error(c, v->loc,
                      "a returned slice can't view an array literal unless it is a []const T of constant elements: the "
                      "elements would die with the function; return a slice of an array that outlives it");
            return;
        }
        // An empty literal: the empty view.
        u32 view = lwr_alloca(c, 16, at);
        tac_fn_set_reg_type(lwr_fn(c), view, RK_SLICE);
        if (c->inline_result_local >= 0) {
            lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(c->inline_result_local), tac_reg(view), 0, at);
            lwr_emit_cleanups_to(c, c->inline_cleanup_base, -1, false, at);
            lwr_jump(c, c->inline_exit_block, at);
        } else {
            lwr_emit_cleanup(c, -1, false, at);
            lwr_emit(c, TAC_RET, TAC_NONE, tac_reg(view), k_tac_none, 0, at);
        }
        return;
    }
    bool owned = lwr_is_owned_temp(c, v);
    u32 r = lwr_lower_expr_as(c, v, rk, c->ret_type);
    bool managed = lwr_vkind_managed(c, rv);
    if (managed && moved < 0 && !(owned && lwr_temp_claim(c, r))) {
        // The caller gets a value of its own.
        u32 size = lwr_vkind_size(c, rv);
        u32 copy = lwr_alloca(c, size, at);
        lwr_copy_bytes(c, copy, r, size, at);
        lwr_emit_copy_in_place(c, copy, rv, at);
        r = copy;
    } else if (lwr_vkind_is_wide(rv) && moved >= 0) {
        // The moved local's slot is handed back as it is.
    } else if ((lwr_vkind_is_wide(rv) || rv.kind == RK_ARRAY) && return_defers_pending(c)) {
        // The value is handed back by address and a defer may change what
        // that address holds: the caller gets the value as it was.
        u32 size = lwr_vkind_size(c, rv);
        u32 copy = lwr_alloca(c, size, at);
        lwr_copy_bytes(c, copy, r, size, at);
        r = copy;
    }
    lwr_temp_emit_drops(c, c->temp_base, at);
    for (u32 i = c->temp_base; i < c->temp_count; i++) c->temps[i].claimed = 1;
    if (c->inline_result_local >= 0) {
        // Inside an inlined body: the value goes to the result local, the
        // body's own cleanups run (no errdefer), and the body is left.
        lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(c->inline_result_local), tac_reg(r), 0, at);
        lwr_emit_cleanups_to(c, c->inline_cleanup_base, moved, false, at);
        lwr_jump(c, c->inline_exit_block, at);
        return;
    }
    lwr_emit_cleanup(c, moved, false, at);
    lwr_emit(c, TAC_RET, TAC_NONE, tac_reg(r), k_tac_none, 0, at);
}

// ---- if and while

static void lower_if(LowerContext *c, AstStmt *s) {
    LwrAssertSave assert_saved = lwr_assert_cmp_arm(c, s);
    u32 yes = lwr_new_block(c), no = s->else_ ? lwr_new_block(c) : TAC_NONE, done = lwr_new_block(c);
    // A condition settled at compile time lowers only the branch that runs.
    i32 known = lwr_static_cond(c, s->cond);
    if (known < 0)
        lwr_lower_cond_branch(c, s->cond, yes, no == TAC_NONE ? done : no);
    else
        lwr_jump(c, known ? yes : (no == TAC_NONE ? done : no), s->loc);
    lwr_set_block(c, yes);
    u64 guard = c->cpu_guard;
    u32 narrowed = c->narrowing_count;
    c->cpu_guard |= lwr_cpu_guard(s->cond);  // features the condition proves
    lwr_push_is_narrowing(c, s->cond);
    if (known != 0) lwr_lower_stmt(c, s->then);
    c->narrowing_count = narrowed;
    c->cpu_guard = guard;
    if (!lwr_block_ended(c)) lwr_jump(c, done, s->loc);
    if (no != TAC_NONE) {
        lwr_set_block(c, no);
        if (known != 1) lwr_lower_stmt(c, s->else_);
        if (!lwr_block_ended(c)) lwr_jump(c, done, s->loc);
    }
    lwr_set_block(c, done);
    lwr_assert_cmp_restore(c, assert_saved);
}

static void lower_while(LowerContext *c, AstStmt *s) {
    const AstStmt *prev = c->prev_of == s ? c->prev_stmt : nullptr;
    u32 head = lwr_new_block(c), body = lwr_new_block(c), out = lwr_new_block(c);
    lwr_jump(c, head, s->loc);
    lwr_set_block(c, head);
    // Temporaries of the condition die before either way out.
    lwr_lower_cond_branch(c, s->cond, body, out);
    if (!push_loop(c, head, out)) return;
    lwr_set_block(c, body);
    u32 narrowed = c->narrowing_count, proofs = c->proof_count, stop_mark = c->proof_stop_mark;
    const AstStmt *stop = c->proof_stop;
    lwr_push_is_narrowing(c, s->cond);
    lwr_while_proof(c, s, prev);
    lwr_lower_stmt(c, s->body);
    c->proof_count = proofs;
    c->proof_stop = stop;
    c->proof_stop_mark = stop_mark;
    c->narrowing_count = narrowed;
    if (!lwr_block_ended(c)) lwr_jump(c, head, s->loc);
    c->loop_depth--;
    lwr_set_block(c, out);
}

static void lower_loop_exit(LowerContext *c, AstStmt *s, bool is_break) {
    if (c->loop_depth == 0) {
        lwr_error(c, s->loc, "internal error: '%s' outside a loop", is_break ? "break" : "continue");
        return;
    }
    LowerLoop L = c->loops[c->loop_depth - 1];
    lwr_emit_cleanups_to(c, L.cleanup_mark, -1, false, s->loc);
    lwr_jump(c, is_break ? L.break_block : L.continue_block, s->loc);
}

// ---- the driver

static void lower_stmt_inner(LowerContext *c, AstStmt *s) {
    switch (s->kind) {
    case STMT_EXPR: {
        // The value is not used: a constant made last for it (the stand-in
        // value of a call without a result) is not made at all, nor the
        // wrap of a narrow result to its width (a C call's int).
        u32 r = lwr_lower_expr(c, s->expr);
        TacBlock *b = lwr_cur_block(c);
        if (r == TAC_NONE || !b || !b->instr_count) return;
        const TacInstr *last = &b->instrs[b->instr_count - 1];
        if (last->dst != r) return;
        if (last->op == TAC_CONST_INT || (last->op == TAC_CAST && last->extra == ((last->extra & 0xFF) * 0x101)))
            b->instr_count--;
        return;
    }
    case STMT_LET:
    case STMT_VAR: lower_decl(c, s); return;
    case STMT_CONST:
        if (s->init) lower_decl(c, s);
        return;
    case STMT_RETURN: lower_return(c, s); return;
    case STMT_IF: lower_if(c, s); return;
    case STMT_WHILE: lower_while(c, s); return;
    case STMT_FOR: lwr_lower_for(c, s); return;
    case STMT_MATCH: lwr_lower_match(c, s); return;
    case STMT_BLOCK: lwr_lower_block_stmts(c, s->stmts); return;
    case STMT_BREAK: lower_loop_exit(c, s, true); return;
    case STMT_CONTINUE: lower_loop_exit(c, s, false); return;
    case STMT_DEFER: lwr_push_cleanup(c, LWR_CLEAN_DEFER, -1, s->stmt); return;
    case STMT_ERRDEFER: lwr_push_cleanup(c, LWR_CLEAN_ERRDEFER, -1, s->stmt); return;
    case STMT_ASSIGN:
        lwr_lower_assign(c, s);
        lwr_comp_mark_assigned(c, s->target, s->loc);
        return;
    case STMT_YIELD: lwr_lower_yield(c, s); return;
    case STMT_COMPTIME_BLOCK:
    case STMT_EMIT: return;  // compile-time code has run before lowering
    default:
        lwr_error(c, s->loc, "internal error: this kind of statement (%u) is not lowered yet", static_cast<unsigned>(s->kind));
        return;
    }
}

// Each statement runs in a frame of its own temporaries: what its
// expressions made and nobody claimed is dropped at its end.
void lwr_lower_stmt(LowerContext *c, AstStmt *s) {
    if (!s) return;
    c->work++;
    u32 saved_base = c->temp_base, saved_count = c->temp_count;
    c->temp_base = c->temp_count;
    lwr_stmt_push(c, s);
    lower_stmt_inner(c, s);
    lwr_stmt_pop(c);
    if (!lwr_block_ended(c)) lwr_temp_emit_drops(c, c->temp_base, s->loc);
    c->temp_count = saved_count;
    c->temp_base = saved_base;
}

// For the loops of loop.cpp.
bool lwr_push_loop(LowerContext *c, u32 cont, u32 brk) { return push_loop(c, cont, brk); }

void lwr_end_scope(LowerContext *c, u32 mark, u32 local_mark, SrcLoc at) { end_scope(c, mark, local_mark, at); }

// ---- jumps through empty blocks

// The block control really goes to when it enters block `t`: past blocks
// that hold nothing but a jump (the joins of nested ifs and the steps of
// loops end that way), at most a few deep and never round a cycle.
static u32 jump_target(const TacFn *f, u32 t) {
    for (u32 hops = 0; hops < 8 && t < f->block_count; hops++) {
        const TacBlock *b = &f->blocks[t];
        if (b->instr_count != 1 || b->instrs[0].op != TAC_JUMP || b->instrs[0].a_kind != TAC_OPND_IMM) break;
        i64 n = b->instrs[0].a.value;
        if (n < 0 || static_cast<u64>(n) >= f->block_count || static_cast<u32>(n) == t) break;
        t = static_cast<u32>(n);
    }
    return t;
}

// Every jump and branch goes straight to where control ends up, and a jump
// to a block holding nothing but a return returns itself: the machine runs
// one dispatched jump fewer at each if's end in a loop or before a return.
// Blocks left unentered stay where they are (block numbers do not change).
void lwr_thread_jumps(LowerContext *c, TacFn *f) {
    if (!f || f->asm_code) return;
    for (u32 bi = 0; bi < f->block_count; bi++) {
        TacBlock *b = &f->blocks[bi];
        c->work++;
        if (!b->instr_count || !b->arena) continue;
        TacInstr *t = &b->instrs[b->instr_count - 1];
        if (t->op == TAC_BRANCH && t->b_kind == TAC_OPND_IMM && t->b.value >= 0 &&
            static_cast<u64>(t->b.value) < f->block_count) {
            t->b.value = jump_target(f, static_cast<u32>(t->b.value));
            if (t->extra < f->block_count) t->extra = jump_target(f, t->extra);
            continue;
        }
        if (t->op != TAC_JUMP || t->a_kind != TAC_OPND_IMM || t->a.value < 0 ||
            static_cast<u64>(t->a.value) >= f->block_count)
            continue;
        u32 to = jump_target(f, static_cast<u32>(t->a.value));
        const TacBlock *d = &f->blocks[to];
        if (d->instr_count == 1 && d->instrs[0].op == TAC_RET) {
            *t = d->instrs[0];
            continue;
        }
        t->a.value = to;
    }
}

// ---- checks made again on the only way in

namespace {

// A compare known to hold: op of registers a and b.
struct HeldCompare {
    u32 op, a, b;
};

constexpr u32 k_held_max = 8;  // compares remembered per block

bool trap_block(const TacFn *f, i64 t) {
    return t >= 0 && static_cast<u64>(t) < f->block_count && f->blocks[t].instr_count &&
           f->blocks[t].instrs[0].op == TAC_TRAP;
}

bool is_compare(u32 op) { return op >= TAC_CMP_EQ && op <= TAC_CMP_GE; }

u32 reg_read(const TacOperand &o, u32 nr) {
    return o.kind == TAC_OPND_REG && o.value >= 0 && o.value < static_cast<i64>(nr) ? static_cast<u32>(o.value) : TAC_NONE;
}

}  // namespace

// A check (a compare and a branch to a trap when it fails) of the same
// registers as one made before it on the only way into its block, neither
// register written since, always passes: it becomes a jump. The same index
// read and written in a row, or checked again after a call, is checked once.
static void drop_repeated_checks(LowerContext *c, TacFn *f) {
    if (!f || f->asm_code || f->block_count < 3) return;
    const u32 n = f->block_count, nr = f->reg_count;
    // Only a branch to a trap is ever dropped: without one there is nothing to do.
    bool traps = false;
    for (u32 bi = 0; bi < n && !traps; bi++) traps = trap_block(f, bi);
    if (!traps) return;
    u32 *preds = static_cast<u32 *>(zirk_arena_alloc(c->arena, 8ull * n, 4));
    u32 *held_n = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * n, 4));
    HeldCompare *held = static_cast<HeldCompare *>(zirk_arena_alloc(c->arena, sizeof(HeldCompare) * (k_held_max + 1) * n, 4));
    u32 *uses = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * nr + 4, 4));
    if (!preds || !held_n || !held || !uses) return;
    u32 *pred = preds + n;
    memset(preds, 0, 4ull * n);
    memset(held_n, 0, 4ull * n);
    memset(uses, 0, 4ull * nr);
    preds[0] = 1;  // the function is entered there
    pred[0] = TAC_NONE;
    for (u32 bi = 0; bi < n; bi++) {
        const TacBlock *b = &f->blocks[bi];
        for (u32 i = 0; i < b->instr_count; i++) {
            const TacInstr *in = &b->instrs[i];
            c->work++;
            u32 ra = reg_read(tac_a(in), nr), rb = reg_read(tac_b(in), nr);
            if (ra != TAC_NONE) uses[ra]++;
            if (rb != TAC_NONE) uses[rb]++;
            if (in->op == TAC_ADDC || in->op == TAC_ATOMIC_CAS) {
                if (in->extra_reg < nr) uses[in->extra_reg]++;
            }
            if (in->op == TAC_VEC || in->op == TAC_VEC_GET || in->op == TAC_ASM) return;  // registers named otherwise
        }
        if (!b->instr_count) continue;
        const TacInstr *t = &b->instrs[b->instr_count - 1];
        i64 to[2] = {-1, -1};
        if (t->op == TAC_JUMP && t->a_kind == TAC_OPND_IMM) to[0] = t->a.value;
        if (t->op == TAC_BRANCH && t->b_kind == TAC_OPND_IMM) {
            to[0] = t->b.value;
            if (static_cast<i64>(t->extra) != to[0]) to[1] = t->extra;
        }
        for (i64 s : to)
            if (s >= 0 && static_cast<u64>(s) < n) {
                preds[s]++;
                pred[s] = bi;
            }
    }
    for (u32 bi = 0; bi < n; bi++) {
        TacBlock *b = &f->blocks[bi];
        HeldCompare *cur = held + static_cast<size_t>(bi) * (k_held_max + 1);
        u32 count = 0;
        // Entered only from an earlier block: what held at its end holds
        // here, and so does the compare its branch took the true edge on.
        u32 p = pred[bi];
        if (preds[bi] == 1 && p != TAC_NONE && p < bi) {
            const HeldCompare *from = held + static_cast<size_t>(p) * (k_held_max + 1);
            count = held_n[p];
            memcpy(cur, from, sizeof(HeldCompare) * count);
            const TacBlock *pb = &f->blocks[p];
            if (pb->instr_count >= 2) {
                const TacInstr *br = &pb->instrs[pb->instr_count - 1], *cmp = &pb->instrs[pb->instr_count - 2];
                u32 ca = reg_read(tac_a(cmp), nr), cb = reg_read(tac_b(cmp), nr);
                if (br->op == TAC_BRANCH && br->b_kind == TAC_OPND_IMM && br->b.value == bi && br->extra != bi &&
                    is_compare(cmp->op) && br->a_kind == TAC_OPND_REG && br->a.value == cmp->dst && ca != TAC_NONE &&
                    cb != TAC_NONE && cmp->dst != ca && cmp->dst != cb) {
                    if (count == k_held_max) {
                        memmove(cur, cur + 1, sizeof(HeldCompare) * (count - 1));
                        count--;
                    }
                    cur[count++] = HeldCompare{cmp->op, ca, cb};
                }
            }
        }
        for (u32 i = 0; i < b->instr_count; i++) {
            TacInstr *in = &b->instrs[i];
            c->work++;
            if (i + 2 == b->instr_count && count && is_compare(in->op)) {
                TacInstr *br = &b->instrs[i + 1];
                u32 ca = reg_read(tac_a(in), nr), cb = reg_read(tac_b(in), nr);
                bool known = false;
                for (u32 k = 0; k < count && !known; k++) known = cur[k].op == in->op && cur[k].a == ca && cur[k].b == cb;
                if (known && ca != TAC_NONE && cb != TAC_NONE && br->op == TAC_BRANCH && br->a_kind == TAC_OPND_REG &&
                    br->a.value == in->dst && br->b_kind == TAC_OPND_IMM && trap_block(f, br->extra) && in->dst < nr &&
                    uses[in->dst] == 1) {
                    // The compare held on the way in: straight on, and the
                    // compare, read by nothing else, goes too.
                    i64 good = br->b.value;
                    SourcePos pos = br->pos;
                    *in = TacInstr{};
                    in->op = TAC_JUMP;
                    in->dst = TAC_NONE;
                    in->pos = pos;
                    in->a_kind = TAC_OPND_IMM;
                    in->a.value = good;
                    b->instr_count--;
                    break;
                }
            }
            if (in->dst >= nr) continue;
            u32 w = 0;
            for (u32 k = 0; k < count; k++)
                if (cur[k].a != in->dst && cur[k].b != in->dst) cur[w++] = cur[k];
            count = w;
        }
        held_n[bi] = count;
    }
}

// Its tables (a held-compare table per block) live in the scratch arena.
void lwr_drop_repeated_checks(LowerContext *c, TacFn *f) { lwr_in_scratch(c, f, drop_repeated_checks); }
