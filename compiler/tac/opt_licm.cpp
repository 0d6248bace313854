// Loop-invariant code motion and promote_globals.
#include "opt_licm.h"
#include "opt_mem.h"

#include <cstdlib>
#include <cstring>

// Sets up the per-register tables that later hoisting calls share. The regs + 1 entries keep the
// sizes above zero and make index regs valid. TAC_NONE in merge means the register keeps its own
// name, -1 in frame means no known root, and -1 in cand_of means not a candidate. The mark sets,
// merged and early are not touched here, yet a failed allocation runs opt_licm_free over the mark
// sets, so s must arrive with those fields already in a valid state, such as zeroed.
bool opt_licm_init(OptLicm *s, u32 regs) {
    s->regs = regs;
    s->keep_arith = false;
    s->hoisted = static_cast<u8 *>(opt_calloc(regs + 1, 1));
    s->merge = static_cast<u32 *>(opt_malloc((regs + 1) * sizeof(u32)));
    s->frame = static_cast<i32 *>(opt_malloc((regs + 1) * sizeof(i32)));
    s->cand_of = static_cast<i32 *>(opt_malloc((regs + 1) * sizeof(i32)));
    if (!s->hoisted || !s->merge || !s->frame || !s->cand_of) {
        opt_licm_free(s);
        return false;
    }
    for (u32 r = 0; r <= regs; r++) s->merge[r] = TAC_NONE, s->frame[r] = -1, s->cand_of[r] = -1;
    return true;
}

// The final memset clears the pointers and regs as well, so s has to go through opt_licm_init
// again before opt_hoist_invariants can use it.
void opt_licm_free(OptLicm *s) {
    opt_free(s->hoisted);
    opt_free(s->merge);
    opt_free(s->frame);
    opt_free(s->cand_of);
    opt_marks_free(&s->in_loop);
    opt_marks_free(&s->written);
    opt_marks_free(&s->stored);
    memset(s, 0, sizeof *s);
}

// Linear search of the set-up list. The opt_defines test comes first because dst only names a
// register for operations that define one.
bool in_hoist(const OptList *hoisted, u32 r) {
    for (u32 i = 0; i < hoisted->n; i++)
        if (opt_defines(hoisted->v[i].op) && hoisted->v[i].dst == r) return true;
    return false;
}

// Operations that leave memory reachable through a pointer unchanged. One instruction outside this
// list makes the whole loop impure, which stops opt_hoist_invariants from moving header loads on
// that ground. A store counts as pure only for a valid local whose address is not taken, since no
// pointer load can then see it.
static bool pure_op(const TacInstr *in, const OptWork *w) {
    switch (in->op) {
    case TAC_CONST_INT: case TAC_CONST_STR: case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_DIV: case TAC_MOD:
    case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL: case TAC_SHR: case TAC_CMP_EQ: case TAC_CMP_NE:
    case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE: case TAC_FN_ADDR: case TAC_JUMP:
    case TAC_BRANCH: case TAC_LOAD: case TAC_LOCAL_ADDR: case TAC_LOAD_FIELD: case TAC_LOAD_PTR: case TAC_CAST:
    case TAC_LOAD_GLOBAL: case TAC_GLOBAL_ADDR: case TAC_STRING_EQ: case TAC_TRAP: case TAC_FSQRT: case TAC_MULHI:
        return true;
    case TAC_STORE:
        return in->a.value >= 0 && in->a.value < w->local_count && !w->addr_taken[in->a.value];
    default:
        return false;
    }
}

// The kind is tested first because value means something else for other operand kinds. After a
// true result, value can be cast to u32 and used as an index into a table of n entries.
static bool reg_in(const TacOperand &o, u32 n) { return o.kind == TAC_OPND_REG && o.value >= 0 && o.value < n; }

// Moves the invariant definitions of loop k into `hoisted`, which is emptied first, so set-up code
// from other passes must be appended after this call. It gathers what the body writes, grows a
// candidate list until nothing is added, marks the candidates worth moving, and then moves them in
// list order so that operands precede their readers. True means blocks were changed; w->failed has
// to be checked as well, because a failure can come after some moves.
bool opt_hoist_invariants(OptWork *w, const OptLoops *loops, u32 k, OptLicm *s, OptList *hoisted, u32 isa) {
    hoisted->n = 0;
    const OptLoop *lp = &loops->loops[k];
    // Registers made after opt_licm_init, for example by promote_globals, can lie beyond the
    // tables. Clamping n leaves them out: they are never candidates, and an instruction that reads
    // one fails the operand test below.
    u32 n = w->reg_count < s->regs ? w->reg_count : s->regs;
    OptMarks *in_loop = &s->in_loop, *stored = &s->stored, *written = &s->written;  // written: per frame root
    i32 *cand_of = s->cand_of;
    // Holds a position rather than a copy, so no instruction may be inserted or removed in the
    // blocks until all candidates have been moved.
    struct Cand {
        u32 b, i;
        u32 d;
        u8 needed;
    };
    Cand *cands = nullptr;
    u32 cn = 0, ccap = 0;
    bool moved = false;
    if (!opt_marks_reset(in_loop, n) || !opt_marks_reset(stored, w->local_count) || !opt_marks_reset(written, n)) {
        w->failed = true;
        goto out;
    }
    {
        bool pure = true;
        bool agg_written = false;  // a store through an aggregate load
        // Covers the blocks of nested loops too, since a register defined or a local stored in an
        // inner loop also changes during a round of this one.
        for (u32 bi = 0; bi < lp->size; bi++) {
            u32 b = opt_body_block(w, lp, bi);
            if (b >= w->block_count) continue;
            const OptList *l = &w->blocks[b];
            for (u32 i = 0; i < l->n; i++) {
                const TacInstr *in = &l->v[i];
                u32 d = opt_def(in, w->reg_count);
                bool ok = !(d != TAC_NONE && d < n) || opt_mark(in_loop, d);
                if (in->op == TAC_STORE && in->a.value >= 0 && in->a.value < w->local_count)
                    ok = ok && opt_mark(stored, static_cast<u32>(in->a.value));
                if (!pure_op(in, w)) pure = false;
                if ((in->op == TAC_STORE_FIELD || in->op == TAC_STORE_PTR) && reg_in(tac_a(in), n)) {
                    u32 a = static_cast<u32>(in->a.value);
                    // A store through an address without a known frame root marks no root; it
                    // still makes the loop impure, because neither store operation is in pure_op.
                    if (s->frame[a] >= 0) ok = ok && opt_mark(written, static_cast<u32>(s->frame[a]));
                    if (a < w->agg_n && w->agg_load[a]) agg_written = true;
                }
                if (!ok) {
                    w->failed = true;
                    goto out;
                }
            }
        }
        // Repeats until a pass adds nothing, because a reader can come before its operand in body
        // order. If `y = x + a` is scanned before `x = a * b`, with a and b from outside, the
        // first pass takes x and the second takes y. It ends because a register becomes a
        // candidate at most once.
        for (bool found = true; found;) {
            found = false;
            for (u32 bi = 0; bi < lp->size; bi++) {
                u32 b = opt_body_block(w, lp, bi);
                // Only blocks that have k as their innermost loop give candidates; blocks of
                // nested loops were scanned above for their effects alone.
                if (b >= w->block_count || loops->inner[b] != static_cast<i32>(k)) continue;
                const OptList *l = &w->blocks[b];
                u32 t = opt_term(l);
                for (u32 i = 0; i < t; i++) {
                    const TacInstr *in = &l->v[i];
                    bool kind_ok = false;
                    switch (in->op) {
                    case TAC_LOAD_FIELD: case TAC_LOAD_PTR:
                        if (reg_in(tac_a(in), n)) {
                            u32 a = static_cast<u32>(in->a.value);
                            i32 fr = s->frame[a];
                            // A load may move on one of three grounds: its frame root is not
                            // written in the loop; the loop is pure and the load is in the header,
                            // which runs on every entry, so the address would be read anyway; or
                            // it is a field load through an aggregate load and no store goes
                            // through such an address.
                            kind_ok = (fr >= 0 && !opt_marked(written, static_cast<u32>(fr))) || (pure && b == lp->header) ||
                                      (in->op == TAC_LOAD_FIELD && a < w->agg_n && w->agg_load[a] && !agg_written);
                        }
                        break;
                    case TAC_CONST_INT:
                        kind_ok = true;
                        break;
                    // Only the form with two registers moves, and keep_arith holds even that back.
                    // TAC_DIV and TAC_MOD are absent, so a division is never moved to a place
                    // where it would run although the loop would not have reached it.
                    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL:
                    case TAC_SHR: case TAC_MULHI:
                        kind_ok = in->a_kind == TAC_OPND_REG && in->b_kind == TAC_OPND_REG && !s->keep_arith;
                        break;
                    case TAC_FN_ADDR: case TAC_LOAD: case TAC_GLOBAL_ADDR:
                        kind_ok = true;
                        break;
                    case TAC_CAST:
                        kind_ok = in->a_kind == TAC_OPND_REG;
                        break;
                    default:
                        break;
                    }
                    if (!kind_ok) continue;
                    u32 d = in->dst;
                    // A parameter already has a value on entry, and a register with several
                    // definitions could be overwritten between the preheader and the read, so a
                    // single definition is required. cand_of stops duplicates within this call;
                    // s->hoisted skips registers moved by earlier calls with the same s.
                    if (d >= n || d < w->f->param_count || opt_defs(w, d) != 1 || cand_of[d] >= 0 || s->hoisted[d]) continue;
                    // Hoisted, the definition would run before a read that sees a fresh frame's zero.
                    if (d < s->early_n && s->early[d]) continue;
                    u8 needed = 0;
                    if (in->op == TAC_CONST_INT) {
                        u32 kd = opt_reg_kind(w, d);
                        // A float constant is worth moving by itself. An integer constant stays in
                        // the loop unless a needed candidate reads it.
                        needed = kd == RK_F32 || kd == RK_F64;
                    } else if (in->op == TAC_LOAD) {
                        i64 lc = in->a.value;
                        // The local must keep its value for the whole loop: no direct store in the
                        // body, and no address through which it could change.
                        if (in->a_kind != TAC_OPND_IMM || lc < 0 || lc >= w->local_count || opt_marked(stored, static_cast<u32>(lc)) ||
                            w->addr_taken[lc])
                            continue;
                        needed = 1;
                    } else {
                        bool ok = true;
                        const TacOperand ops[2] = {tac_a(in), tac_b(in)};
                        for (const TacOperand &o : ops) {
                            if (o.kind != TAC_OPND_REG) continue;
                            if (!reg_in(o, n)) ok = false;
                            else if (opt_marked(in_loop, static_cast<u32>(o.value)) && cand_of[o.value] < 0) ok = false;
                        }
                        if (!ok) continue;
                        needed = 1;
                    }
                    if (cn == ccap) {
                        ccap = ccap ? ccap * 2 : 16;
                        // The result goes into p first, so that on failure cands still points to
                        // the old block and is freed at `out`.
                        Cand *p = static_cast<Cand *>(opt_realloc(cands, ccap * sizeof(Cand)));
                        if (!p) {
                            w->failed = true;
                            goto out;
                        }
                        cands = p;
                    }
                    cands[cn] = {b, i, d, needed};
                    cand_of[d] = static_cast<i32>(cn++);
                    found = true;
                }
            }
        }
        // Passes the need from readers to operands. An operand always has a lower index than its
        // reader, so one backward pass is enough. With 0: `c = 5` and 1: `x = a + c`, candidate 1
        // is needed and marks 0 before 0 is visited; without x, c would stay where it is.
        for (u32 c = cn; c-- > 0;) {
            if (!cands[c].needed) continue;
            const TacInstr *in = &w->blocks[cands[c].b].v[cands[c].i];
            const TacOperand ops[2] = {tac_a(in), tac_b(in)};
            for (int o = 0; o < 2; o++) {
                // Operand a of TAC_LOAD is the number of a local, not a register.
                if (o == 0 && in->op == TAC_LOAD) continue;
                if (reg_in(ops[o], n) && cand_of[ops[o].value] >= 0) cands[cand_of[ops[o].value]].needed = 1;
            }
        }
        bool merged = false;
        for (u32 c = 0; c < cn; c++) {
            if (!cands[c].needed) continue;
            TacInstr *in = &w->blocks[cands[c].b].v[cands[c].i];
            s->hoisted[in->dst] = 1;
            TacInstr copy = *in;
            // Renaming operands before the comparison lets merges cascade. If c2 has been merged
            // into c1, `y = a + c2` becomes `y = a + c1` and now matches an earlier `x = a + c1`.
            opt_subst(&copy, s->merge, n);
            bool dup = false;
            if (isa == 1) {
                for (u32 h = 0; h < hoisted->n && !dup; h++) {
                    const TacInstr *o = &hoisted->v[h];
                    // The result kinds must agree as well, as the same operation and operands may
                    // stand for values of different kinds. A duplicate is not pushed, so merge
                    // leads to a register that the list really defines.
                    if (o->op == copy.op && o->extra == copy.extra && o->a_kind == copy.a_kind && o->a.value == copy.a.value &&
                        o->b_kind == copy.b_kind && o->b.value == copy.b.value && o->dst < n &&
                        opt_reg_kind(w, o->dst) == opt_reg_kind(w, copy.dst)) {
                        s->merge[copy.dst] = o->dst;
                        dup = merged = true;
                        if (s->merged && !kv_push(s->merged, copy.dst)) {
                            w->failed = true;
                            goto out;
                        }
                    }
                }
            }
            if (!dup && !iv_push(hoisted, &copy)) {
                w->failed = true;
                goto out;
            }
            *in = opt_instr(TAC_TRAP, TAC_NONE, in->pos);  // tombstone
            moved = true;
        }
        if (merged) {
            // With s->merged present, only the loop body is renamed here; reads elsewhere still
            // name the dropped registers, which are listed in s->merged and mapped by merge.
            // Without it, the whole function is rewritten at once.
            if (s->merged) {
                for (u32 bi = 0; bi < lp->size; bi++) {
                    u32 b = opt_body_block(w, lp, bi);
                    if (b >= w->block_count) continue;
                    for (u32 i = 0; i < w->blocks[b].n; i++) opt_subst(&w->blocks[b].v[i], s->merge, n);
                }
            } else {
                for (u32 b = 0; b < w->block_count; b++)
                    for (u32 i = 0; i < w->blocks[b].n; i++) opt_subst(&w->blocks[b].v[i], s->merge, n);
            }
            for (u32 h = 0; h < hoisted->n; h++) opt_subst(&hoisted->v[h], s->merge, n);
        }
        // Tombstones are squeezed out only now, because cands refers to instructions by index and
        // an earlier removal would shift those still to be moved.
        if (moved)
            for (u32 bi = 0; bi < lp->size; bi++) {
                u32 b = opt_body_block(w, lp, bi);
                if (b >= w->block_count || loops->inner[b] != static_cast<i32>(k)) continue;
                OptList *l = &w->blocks[b];
                u32 o = 0;
                for (u32 i = 0; i < l->n; i++) {
                    const TacInstr *in = &l->v[i];
                    if (in->op == TAC_TRAP && in->dst == TAC_NONE && in->a_kind == TAC_OPND_NONE) continue;
                    l->v[o++] = l->v[i];
                }
                l->n = o;
            }
    }
out:
    // Resets just the entries used, so cand_of is all -1 for the next loop without clearing the
    // whole table. The hoisted and merge entries stay set on purpose: later calls read them.
    for (u32 c = 0; c < cn; c++) cand_of[cands[c].d] = -1;
    opt_free(cands);
    return moved;
}

// A hoisting candidate as opt_hoist_invariants finds them, with the frame
// and aggregate tests widened to what the definitions of the address allow
// and the early reads left out, so that it finds at least as many; and
// before it, the stores and globals the other two steps start from.
bool opt_loop_steps_may_change(const OptWork *w, const OptLoops *loops) {
    u32 n = w->reg_count;
    if (!loops->count) return false;
    if (!n) return true;
    // Per register: the loop (number + 1) whose body defines it, and the
    // loop for which it is a candidate; and, found at the first field or
    // pointer load looked at, the operation of its one definition.
    u32 *def_in = static_cast<u32 *>(opt_calloc(2ull * n, sizeof(u32)));
    if (!def_in) return true;
    // def_in and cand are the two halves of one allocation, so freeing def_in releases both.
    // Stamping with k + 1 makes entries from earlier loops stale without clearing them.
    u32 *cand = def_in + n, *def_op = nullptr;
    auto op_of = [&](u32 r) {
        if (!def_op && (def_op = static_cast<u32 *>(opt_malloc(n * sizeof(u32))))) {
            // TAC_OP_COUNT remains for registers without exactly one definition and matches
            // neither of the operations accepted as a frame below.
            for (u32 x = 0; x < n; x++) def_op[x] = TAC_OP_COUNT;
            for (u32 b = 0; b < w->block_count; b++)
                for (u32 i = 0; i < w->blocks[b].n; i++) {
                    const TacInstr *in = &w->blocks[b].v[i];
                    u32 d = opt_def(in, n);
                    if (d != TAC_NONE && opt_defs(w, d) == 1) def_op[d] = in->op;
                }
        }
        return def_op ? def_op[r] : TAC_ALLOCA;  // without the table: maybe a frame
    };
    bool may = false;
    for (u32 k = 0; k < loops->count && !may; k++) {
        const OptLoop *lp = &loops->loops[k];
        u32 stamp = k + 1;
        bool pure = true;
        for (u32 bi = 0; bi < lp->size && !may; bi++) {
            u32 b = opt_body_block(w, lp, bi);
            if (b >= w->block_count) continue;
            const OptList *l = &w->blocks[b];
            for (u32 i = 0; i < l->n; i++) {
                const TacInstr *in = &l->v[i];
                if (in->op == TAC_STORE && in->a.value >= 0 && in->a.value < w->local_count) may = true;  // a counter's step
                if (in->op == TAC_LOAD_GLOBAL || in->op == TAC_STORE_GLOBAL) may = true;
                if (!pure_op(in, w)) pure = false;
                u32 d = opt_def(in, n);
                if (d != TAC_NONE) def_in[d] = stamp;
            }
        }
        for (bool found = true; found && !may;) {
            found = false;
            for (u32 bi = 0; bi < lp->size && !may; bi++) {
                u32 b = opt_body_block(w, lp, bi);
                if (b >= w->block_count || loops->inner[b] != static_cast<i32>(k)) continue;
                const OptList *l = &w->blocks[b];
                u32 t = opt_term(l);
                for (u32 i = 0; i < t && !may; i++) {
                    const TacInstr *in = &l->v[i];
                    // In this switch, `continue` drops the instruction and goes to the next one,
                    // while `break` leads on to the shared checks on the destination and operands.
                    switch (in->op) {
                    case TAC_LOAD_FIELD: case TAC_LOAD_PTR: {
                        if (!reg_in(tac_a(in), n)) continue;
                        u32 a = static_cast<u32>(in->a.value);
                        u32 aop = op_of(a);
                        bool frame = aop == TAC_ALLOCA || aop == TAC_LOAD;
                        bool agg = in->op == TAC_LOAD_FIELD && a < w->agg_n && w->agg_load[a];
                        if (!frame && !agg && !(pure && b == lp->header)) continue;
                        break;
                    }
                    case TAC_CONST_INT: case TAC_FN_ADDR: case TAC_LOAD: case TAC_GLOBAL_ADDR:
                        break;
                    case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL:
                    case TAC_SHR: case TAC_MULHI:
                        if (in->a_kind != TAC_OPND_REG || in->b_kind != TAC_OPND_REG) continue;
                        break;
                    case TAC_CAST:
                        if (in->a_kind != TAC_OPND_REG) continue;
                        break;
                    default:
                        continue;
                    }
                    u32 d = in->dst;
                    if (d >= n || d < w->f->param_count || opt_defs(w, d) != 1 || cand[d] == stamp) continue;
                    if (in->op == TAC_CONST_INT) {
                        // Hoisted for its own sake only when a float; else it
                        // is a candidate that others may read.
                        u32 kd = opt_reg_kind(w, d);
                        if (kd == RK_F32 || kd == RK_F64) may = true;
                        // Constants are the only entries cand ever gets, since any other hit ends
                        // the search. Another round is needed because a reader may have been
                        // scanned before the constant.
                        cand[d] = stamp;
                        found = true;
                        continue;
                    }
                    if (in->op == TAC_LOAD) {
                        i64 lc = in->a.value;
                        // No test for stores to the local is needed: a store to any valid local in
                        // this loop has already set `may` above.
                        if (in->a_kind == TAC_OPND_IMM && lc >= 0 && lc < w->local_count && !w->addr_taken[lc]) may = true;
                        continue;
                    }
                    bool ok = true;
                    const TacOperand ops[2] = {tac_a(in), tac_b(in)};
                    for (const TacOperand &o : ops) {
                        if (o.kind != TAC_OPND_REG) continue;
                        if (!reg_in(o, n)) ok = false;
                        else if (def_in[o.value] == stamp && cand[o.value] != stamp) ok = false;
                    }
                    if (ok) may = true;
                }
            }
        }
    }
    opt_free(def_in), opt_free(def_op);
    return may;
}

// One operation outside this list rejects the whole loop. Pointer and field accesses are left out
// because they could reach a global's memory behind the local copy. The limit on the index keeps
// the tables of promote_globals to at most 1,048,576 entries.
static bool promotable_op(const TacInstr *in) {
    switch (in->op) {
    case TAC_CONST_INT: case TAC_CONST_STR: case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_DIV: case TAC_MOD:
    case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL: case TAC_SHR: case TAC_CMP_EQ: case TAC_CMP_NE:
    case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE: case TAC_FN_ADDR: case TAC_JUMP:
    case TAC_BRANCH: case TAC_LOAD: case TAC_STORE: case TAC_LOCAL_ADDR: case TAC_CAST: case TAC_GLOBAL_ADDR:
    case TAC_TRAP: case TAC_FSQRT: case TAC_MULHI:
        return true;
    case TAC_LOAD_GLOBAL: case TAC_STORE_GLOBAL:
        return in->a_kind == TAC_OPND_IMM && in->a.value >= 0 && in->a.value <= 0xFFFFF;
    default:
        return false;
    }
}

// Gives each suitable global read in loop k a local copy, loaded in the set-up code. Loads then
// read the local, while stores still write the global and update the local after it, so memory
// stays current and no write-back is needed at the exits. Set-up code is appended to `hoisted`.
// False means nothing was promoted, also when the tables cannot be allocated; true can come
// together with w->failed.
bool promote_globals(OptWork *w, const OptLoops *loops, u32 k, OptList *hoisted) {
    const OptLoop *lp = &loops->loops[k];
    u32 bound = 0;
    for (u32 bi = 0; bi < lp->size; bi++) {
        u32 b = opt_body_block(w, lp, bi);
        if (b >= w->block_count) continue;
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *in = &w->blocks[b].v[i];
            if (!promotable_op(in)) return false;
            if ((in->op == TAC_LOAD_GLOBAL || in->op == TAC_STORE_GLOBAL) && static_cast<u32>(in->a.value) + 1 > bound)
                bound = static_cast<u32>(in->a.value) + 1;
            // global_addr lets memory of the global be reached otherwise: no loads or stores through it
            // are allowed in such a loop anyway (load_ptr, store_ptr are refused above).
        }
    }
    // bound is the highest global index used plus one, so globals 2 and 7 give tables of 8
    // entries, and 0 means the loop touches no global.
    if (!bound) return false;
    u32 *kind = static_cast<u32 *>(opt_calloc(bound, sizeof(u32)));
    u8 *refused = static_cast<u8 *>(opt_calloc(bound, 1));
    u32 *local = static_cast<u32 *>(opt_malloc(bound * sizeof(u32)));
    bool any = false;
    if (!kind || !refused || !local) {
        opt_free(kind), opt_free(refused), opt_free(local);
        return false;
    }
    for (u32 bi = 0; bi < lp->size; bi++) {
        u32 b = opt_body_block(w, lp, bi);
        if (b >= w->block_count) continue;
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *in = &w->blocks[b].v[i];
            if (in->op == TAC_LOAD_GLOBAL) {
                u32 g = static_cast<u32>(in->a.value);
                u32 kd = in->dst < w->reg_count ? opt_reg_kind(w, in->dst) : 0;
                // Only loads set kind, and 0 means none seen. A global that is only stored is
                // therefore not promoted, as a copy would have no reader. Two loads of different
                // kinds refuse it.
                if (!opt_scalar_kind(kd)) refused[g] = 1;
                else if (!kind[g]) kind[g] = kd;
                else if (kind[g] != kd) refused[g] = 1;
            } else if (in->op == TAC_STORE_GLOBAL) {
                u32 g = static_cast<u32>(in->a.value);
                if (!reg_in(tac_b(in), w->reg_count) || !opt_scalar_kind(opt_reg_kind(w, static_cast<u32>(in->b.value))))
                    refused[g] = 1;
            }
        }
    }
    // Every store must match the global's kind (or both be integers); a
    // narrow integer kind is refused: the memory keeps all 64 bits of the
    // stored register, which a cast into the local copy would normalise.
    for (u32 bi = 0; bi < lp->size; bi++) {
        u32 b = opt_body_block(w, lp, bi);
        if (b >= w->block_count) continue;
        for (u32 i = 0; i < w->blocks[b].n; i++) {
            const TacInstr *in = &w->blocks[b].v[i];
            if (in->op != TAC_STORE_GLOBAL) continue;
            u32 g = static_cast<u32>(in->a.value);
            // This needs a pass of its own because a store can come before the load that settles
            // the kind. The refused test also guards the next line, which uses the stored operand
            // as a register number.
            if (refused[g] || !kind[g]) continue;
            u32 vk = opt_reg_kind(w, static_cast<u32>(in->b.value));
            // A signed 64-bit value stored to a global read as unsigned 64-bit is accepted, as the
            // bits are the same; a float stored to a global read as an integer is refused.
            bool wide = (vk == RK_I64 || vk == RK_U64) && (kind[g] == RK_I64 || kind[g] == RK_U64);
            if (vk != kind[g] && !wide) refused[g] = 1;
        }
    }
    for (u32 g = 0; g < bound; g++) {
        local[g] = TAC_NONE;
        if (refused[g] || !kind[g]) continue;
        if (opt_int_kind(kind[g]) && kind[g] != RK_I64 && kind[g] != RK_U64) continue;  // narrow: see above
        u32 l = opt_new_local(w, kind[g]), r = opt_new_reg(w, kind[g]);
        if (w->failed) break;
        SourcePos none = {};
        TacInstr lg = opt_instr(TAC_LOAD_GLOBAL, r, none);
        tac_set_a(&lg, {static_cast<i64>(g), TAC_OPND_IMM});
        TacInstr st = opt_instr(TAC_STORE, TAC_NONE, none);
        tac_set_a(&st, {static_cast<i64>(l), TAC_OPND_IMM});
        tac_set_b(&st, {r, TAC_OPND_REG});
        if (!iv_push(hoisted, &lg) || !iv_push(hoisted, &st)) {
            w->failed = true;
            break;
        }
        local[g] = l;
        any = true;
    }
    // A break in the loop above leaves the later entries of local unset, so the rewrite must not
    // run after a failure.
    if (any && !w->failed)
        for (u32 bi = 0; bi < lp->size; bi++) {
            u32 b = opt_body_block(w, lp, bi);
            if (b >= w->block_count) continue;
            OptList *l = &w->blocks[b];
            for (u32 i = 0; i < l->n; i++) {
                TacInstr *in = &l->v[i];
                if ((in->op != TAC_LOAD_GLOBAL && in->op != TAC_STORE_GLOBAL) || static_cast<u32>(in->a.value) >= bound)
                    continue;
                u32 g = static_cast<u32>(in->a.value);
                if (local[g] == TAC_NONE) continue;
                if (in->op == TAC_LOAD_GLOBAL) {
                    // The instruction is changed in place and keeps its dst, so its readers need
                    // no update.
                    in->op = TAC_LOAD;
                    tac_set_a(in, {static_cast<i64>(local[g]), TAC_OPND_IMM});
                    tac_set_b(in, {0, TAC_OPND_NONE});
                    in->extra = 0;
                    continue;
                }
                u32 v = static_cast<u32>(in->b.value);
                TacInstr st = opt_instr(TAC_STORE, TAC_NONE, in->pos);
                tac_set_a(&st, {static_cast<i64>(local[g]), TAC_OPND_IMM});
                tac_set_b(&st, {v, TAC_OPND_REG});
                // Same 64-bit width, so the copy needs no conversion.
                if (!iv_insert(l, i + 1, &st, 1)) {
                    w->failed = true;
                    break;
                }
                i++;
            }
        }
    opt_free(kind), opt_free(refused), opt_free(local);
    return any;
}
