// Frozen checks and runtime-allocation need (see tac_frozen.h).
#include "tac_frozen.h"

#include <cstdlib>
#include <cstring>

#include "tac_emit.h"

static bool name_is(const char *s, u32 n, const char *lit) {
    return zirk_same_bytes(s, n, lit, static_cast<u32>(strlen(lit)));
}

// With duplicate names the earliest record wins here, while last_global takes the latest; both
// give TAC_NONE when there is no match.
static u32 first_fn(const TacModule *m, const char *name) {
    for (u32 i = 0; i < m->fn_count; i++)
        if (name_is(m->fns[i].name, m->fns[i].name_len, name)) return i;
    return TAC_NONE;
}

static u32 last_global(const TacModule *m, const char *name) {
    u32 g = TAC_NONE;
    for (u32 i = 0; i < m->global_count; i++)
        if (name_is(m->globals[i].name, m->globals[i].name_len, name)) g = i;
    return g;
}

// Looks for direct calls only, where the immediate operand is the callee's index in m->fns.
static bool calls(const TacModule *m, u32 callee) {
    for (u32 fi = 0; fi < m->fn_count; fi++)
        for (u32 bi = 0; bi < m->fns[fi].block_count; bi++) {
            const TacBlock &b = m->fns[fi].blocks[bi];
            for (u32 i = 0; i < b.instr_count; i++)
                if (b.instrs[i].op == TAC_CALL && b.instrs[i].a_kind == TAC_OPND_IMM && b.instrs[i].a.value == static_cast<i64>(callee))
                    return true;
        }
    return false;
}

// The store's address register, offset and byte count (a constant, or a
// length register when `len_reg` is not TAC_NONE); false for other
// instructions and for stores whose address or length is not a register.
static bool checked_store(const TacInstr &in, u32 *addr, u32 *off, u32 *count, u32 *len_reg) {
    *off = 0;
    *len_reg = TAC_NONE;
    // The address is operand a for field, pointer and atomic stores, but dst for byte moves and
    // fills, where dst is read as an address rather than written.
    switch (in.op) {
    case TAC_STORE_FIELD:
        if (in.a_kind != TAC_OPND_REG) return false;
        *addr = static_cast<u32>(in.a.value);
        *off = in.extra & TAC_STORE_FIELD_OFFSET_MASK;
        *count = in.extra >> TAC_STORE_FIELD_WIDTH_SHIFT;
        // A width of 0 stands for 8 bytes, as an `extra` of 0 does for the pointer and atomic
        // stores below.
        if (!*count) *count = 8;
        return true;
    case TAC_STORE_PTR:
    case TAC_STORE_VOLATILE:
    case TAC_ATOMIC_STORE:
    case TAC_ATOMIC_ADD:
    case TAC_ATOMIC_CAS:
        if (in.a_kind != TAC_OPND_REG) return false;
        *addr = static_cast<u32>(in.a.value);
        *count = in.extra ? in.extra : 8;
        return true;
    case TAC_MOVE_BYTES:
    case TAC_FILL_BYTES:
        if (in.b_kind != TAC_OPND_REG) return false;
        *addr = in.dst;
        *len_reg = static_cast<u32>(in.b.value);
        *count = 0;
        return true;
    default:
        return false;
    }
}


static void emit(TacFn *f, u32 block, u32 op, u32 dst, TacOperand a, TacOperand b, u32 extra, SourcePos pos) {
    tac_emit(&f->blocks[block], op, dst, a, b, extra, pos);
}

// Indexes found once for the whole module: `check` counts in m->fns, `min` and `max` in
// m->globals.
struct FrozenNames {
    u32 check, min, max;
};

// Emits the test before a store into block `cur`; returns the block where the
// store goes (N).
static u32 emit_check(TacFn *f, u32 cur, const FrozenNames &x, u32 addr, u32 off, u32 count, u32 len_reg, SourcePos p) {
    // The bounds are loaded anew before each tested store, so a change since the last test is
    // seen. This first test takes the address without its offset, which can only let more stores
    // through to the second.
    u32 mx = tac_new_reg(f, RK_I64);
    emit(f, cur, TAC_LOAD_GLOBAL, mx, tac_imm(x.max), k_tac_none, 0, p);
    u32 lt = tac_new_reg(f, RK_BOOL);
    emit(f, cur, TAC_CMP_LT, lt, tac_reg(addr), tac_reg(mx), 0, p);
    // t1 holds the second test, t2 the call, and N the store with whatever follows it. Either test
    // goes straight to N when its bound rules the store out.
    u32 t1 = tac_block_index(f, tac_block_create(f));
    u32 t2 = tac_block_index(f, tac_block_create(f));
    TacBlock *nb = tac_block_create(f);
    if (!nb->arena) return cur;  // exhaustion: the arena's flag tells the driver
    u32 n = tac_block_index(f, nb);
    // The branch is written only once all three blocks exist; until then `cur` has no terminator
    // and can still take the store itself.
    emit(f, cur, TAC_BRANCH, TAC_NONE, tac_reg(lt), tac_imm(t1), n, p);
    u32 ea = addr;
    if (off) {
        u32 o = tac_new_reg(f, RK_I64);
        emit(f, t1, TAC_CONST_INT, o, tac_imm(off), k_tac_none, 0, p);
        ea = tac_new_reg(f, RK_PTR);
        emit(f, t1, TAC_ADD, ea, tac_reg(addr), tac_reg(o), 0, p);
    }
    u32 len = len_reg;
    if (len == TAC_NONE) {
        len = tac_new_reg(f, RK_I64);
        emit(f, t1, TAC_CONST_INT, len, tac_imm(count), k_tac_none, 0, p);
    }
    // With bounds 1000 and 2000, an 8-byte store at 992 ends at 1000, which is not above min, and
    // skips the call; one at 996 ends at 1004 and makes it; one at 2000 has already left at the
    // first test.
    u32 end = tac_new_reg(f, RK_I64);
    emit(f, t1, TAC_ADD, end, tac_reg(ea), tac_reg(len), 0, p);
    u32 mn = tac_new_reg(f, RK_I64);
    emit(f, t1, TAC_LOAD_GLOBAL, mn, tac_imm(x.min), k_tac_none, 0, p);
    u32 gt = tac_new_reg(f, RK_BOOL);
    emit(f, t1, TAC_CMP_GT, gt, tac_reg(end), tac_reg(mn), 0, p);
    emit(f, t1, TAC_BRANCH, TAC_NONE, tac_reg(gt), tac_imm(t2), n, p);
    u32 z = tac_new_reg(f, RK_I64);
    emit(f, t2, TAC_CONST_INT, z, tac_imm(0), k_tac_none, 0, p);
    // Each argument carries its position in operand b, and the call gives their number, 3, in
    // `extra`.
    emit(f, t2, TAC_ARG, TAC_NONE, tac_reg(ea), tac_imm(0), 0, p);
    emit(f, t2, TAC_ARG, TAC_NONE, tac_reg(len), tac_imm(1), 0, p);
    emit(f, t2, TAC_ARG, TAC_NONE, tac_reg(z), tac_imm(2), 0, p);
    u32 r = tac_new_reg(f, RK_VOID);
    emit(f, t2, TAC_CALL, r, tac_imm(x.check), k_tac_none, 3, p);
    emit(f, t2, TAC_JUMP, TAC_NONE, tac_imm(n), k_tac_none, 0, p);
    return n;
}

// False when working memory runs out (the pass then stops).
static bool instrument(TacFn *f, const FrozenNames &x) {
    // The checks add registers: the marks cover the registers there were.
    u32 nregs = f->reg_count;
    // One mark for each register that receives an alloca or a local's address. Stores straight
    // through such a register hit the function's own frame and get no test; an address computed
    // from it has no mark and is tested.
    u8 *frame = static_cast<u8 *>(calloc(nregs ? nregs : 1, 1));
    if (!frame) return false;
    // The marks are gathered over the whole function first, since block order need not be
    // execution order.
    for (u32 bi = 0; bi < f->block_count; bi++)
        for (u32 i = 0; i < f->blocks[bi].instr_count; i++) {
            const TacInstr &in = f->blocks[bi].instrs[i];
            if ((in.op == TAC_ALLOCA || in.op == TAC_LOCAL_ADDR) && in.dst < nregs) frame[in.dst] = 1;
        }
    // Fixed before the loop: the blocks that emit_check adds hold instructions already handled,
    // and visiting them would test the same stores again without end.
    u32 blocks = f->block_count;
    for (u32 bi = 0; bi < blocks; bi++) {
        u32 n = f->blocks[bi].instr_count;
        // The block is refilled from a copy, because appending in place would overwrite
        // instructions not yet read. If the copy fails, the block has not been emptied, so the
        // function is still whole.
        TacInstr *copy = static_cast<TacInstr *>(malloc((n ? n : 1) * sizeof(TacInstr)));
        if (!copy) {
            free(frame);
            return false;
        }
        if (n) memcpy(copy, f->blocks[bi].instrs, n * sizeof(TacInstr));
        // The emptied block stays the head, so branches to `bi` still arrive at its first
        // instruction. `cur` moves on to the newest N, and the old terminator lands in the last
        // one.
        f->blocks[bi].instr_count = 0;
        u32 cur = bi;
        bool in_args = false;
        for (u32 i = 0; i < n; i++) {
            const TacInstr &in = copy[i];
            u32 addr = 0, off = 0, count = 0, len_reg = TAC_NONE;
            // No test goes between an argument and its call: the test has arguments and a call of
            // its own, which would mix with those pending.
            if (!in_args && checked_store(in, &addr, &off, &count, &len_reg) && !(addr < nregs && frame[addr]))
                cur = emit_check(f, cur, x, addr, off, count, len_reg, in.pos);
            tac_block_emit(&f->blocks[cur], &in);
            if (in.op == TAC_ARG) in_args = true;
            if (in.op == TAC_CALL || in.op == TAC_CALL_IND) in_args = false;
        }
        free(copy);
    }
    free(frame);
    return true;
}

void tac_add_frozen_checks(TacModule *m) {
    if (!m || m->t0 || !m->fn_count || !m->global_count) return;
    FrozenNames x;
    x.check = first_fn(m, "rt_frozen_check");
    u32 freeze = first_fn(m, "task_freeze");
    // Both runtime functions must have bodies here, not just records.
    if (x.check == TAC_NONE || freeze == TAC_NONE || !m->fns[x.check].block_count || !m->fns[freeze].block_count) return;
    if (!calls(m, freeze)) return;
    x.min = last_global(m, "__rt_fz_min");
    x.max = last_global(m, "__rt_fz_max");
    if (x.min == TAC_NONE || x.max == TAC_NONE) return;
    // The modules that define the check and the freeze are left out; a tested store inside
    // rt_frozen_check would call rt_frozen_check again.
    u32 rt1 = m->fns[x.check].module_index, rt2 = m->fns[freeze].module_index;
    for (u32 fi = 0; fi < m->fn_count; fi++) {
        TacFn *f = &m->fns[fi];
        if (!f->block_count || f->module_index == rt1 || f->module_index == rt2) continue;
        if (f->name_len >= 8 && memcmp(f->name, "__zirkrt", 8) == 0) continue;
        if (!instrument(f, x)) return;
    }
}

bool tac_needs_runtime_alloc(const TacModule *m) {
    if (!m) return false;
    bool hit = false;
    for (u32 fi = 0; fi < m->fn_count; fi++) {
        const TacFn &f = m->fns[fi];
        if (name_is(f.name, f.name_len, "rt_alloc")) return false;
        // A hit ends the instruction scan but not the walk over functions, since a later one may
        // be named rt_alloc and turn the answer to false.
        for (u32 bi = 0; bi < f.block_count && !hit; bi++)
            for (u32 i = 0; i < f.blocks[bi].instr_count && !hit; i++) {
                u32 op = f.blocks[bi].instrs[i].op;
                hit = op == TAC_HEAP_ALLOC || op == TAC_STRING_CONCAT || op == TAC_STRING_APPEND || op == TAC_INT_TO_STR ||
                      op == TAC_HEAP_FREE;
            }
    }
    return hit;
}
