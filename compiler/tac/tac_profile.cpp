// Profiling instrumentation (see tac_profile.h).
#include "tac_profile.h"

#include <cstdlib>
#include <cstring>

#include "tac_emit.h"
#include "tac_util.h"

// Looks up the program's hooks and main, appends a function that registers symbols, then rebuilds
// main block by block with the hook calls spliced in. The lookups run first, so their indices
// refer to functions that stood in the module before the append. Code is emitted straight into
// function records, which are fetched again by index after the append because the table may have
// moved.
static const char k_symbols_name[] = "__zirk_prof_symbols";

static bool name_is(const char *s, u32 n, const char *lit) {
    return zirk_same_bytes(s, n, lit, static_cast<u32>(strlen(lit)));
}

// Searches the half-open range [first, end) and returns the first match. A function with no blocks
// is passed over, so a bare declaration of a hook does not count as having it.
static u32 find_defined(const TacModule *m, const char *name, u32 first, u32 end) {
    for (u32 i = first; i < end; i++)
        if (m->fns[i].block_count && name_is(m->fns[i].name, m->fns[i].name_len, name)) return i;
    return TAC_NONE;
}


// A call with no arguments into a new void register.
static void call0(TacFn *f, TacBlock *b, u32 callee, SourcePos pos) {
    tac_emit(b, TAC_CALL, tac_new_reg(f, RK_VOID), tac_imm(callee), k_tac_none, 0, pos);
}

bool tac_add_profiling(TacModule *m, const char *label, i32 label_len) {
    if (!m || !m->fn_count) return false;
    u32 count = m->fn_count;
    u32 add_symbol = find_defined(m, "__prof_add_symbol", 0, count);
    u32 begin = find_defined(m, "__prof_begin", 0, count);
    u32 end = find_defined(m, "__prof_end", 0, count);
    if (add_symbol == TAC_NONE || begin == TAC_NONE || end == TAC_NONE) return false;
    // Summed in 64 bits so that a huge range cannot wrap. First 10 and count 5 give 15, and main
    // is sought in 10 to 14; an empty range, or one past the table, falls back to the whole
    // module.
    u64 root_end = static_cast<u64>(m->root_fn_first) + m->root_fn_count;
    bool root_ok = root_end > m->root_fn_first && root_end <= count;
    u32 main_fn = root_ok ? find_defined(m, "main", m->root_fn_first, static_cast<u32>(root_end)) : find_defined(m, "main", 0, count);
    if (main_fn == TAC_NONE) return false;
    m->profiling = 1;
    const TacBlock &first = m->fns[main_fn].blocks[0];
    // Copied out now, since appending a function may move the table that `first` refers into.
    SourcePos p = first.instr_count ? first.instrs[0].pos : SourcePos{};

    TacFn *sym = tac_fn_create(m, k_symbols_name, sizeof k_symbols_name - 1, 0);
    if (sym) {
        u32 si = m->fn_count - 1;
        tac_block_create(&m->fns[si]);
        char buf[512];
        // `count` was taken before the append, so the generated function does not register itself.
        for (u32 i = 0; i < count; i++) {
            const TacFn &g = m->fns[i];
            if (!g.block_count || !g.name_len || g.dead) continue;
            const char *name = nullptr;
            u32 len = tac_fn_display_name(m, i, buf, sizeof buf, &name);
            u32 s = tac_module_add_string(m, name, len);
            if (s == TAC_NONE) continue;
            TacFn *f = &m->fns[si];
            TacBlock *b = &f->blocks[0];
            u32 ra = tac_new_reg(f, RK_I64);
            tac_emit(b, TAC_FN_ADDR, ra, tac_imm(i), k_tac_none, 0, p);
            u32 rs = tac_new_reg(f, RK_PTR);
            tac_emit(b, TAC_CONST_STR, rs, tac_imm(s), k_tac_none, 0, p);
            u32 rn = tac_new_reg(f, RK_I64);
            tac_emit(b, TAC_CONST_INT, rn, tac_imm(len), k_tac_none, 0, p);
            tac_emit(b, TAC_ARG, TAC_NONE, tac_reg(ra), tac_imm(0), 0, p);
            tac_emit(b, TAC_ARG, TAC_NONE, tac_reg(rs), tac_imm(1), 0, p);
            tac_emit(b, TAC_ARG, TAC_NONE, tac_reg(rn), tac_imm(2), 0, p);
            tac_emit(b, TAC_CALL, tac_new_reg(f, RK_VOID), tac_imm(add_symbol), k_tac_none, 3, p);
        }
        tac_emit(&m->fns[si].blocks[0], TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0, p);
    }
    u32 symbols = sym ? m->fn_count - 1 : TAC_NONE;
    if (label_len < 0 || !label) label_len = 0;
    u32 lab = tac_module_add_string(m, label ? label : "", static_cast<u32>(label_len));

    TacFn *f = &m->fns[main_fn];
    for (u32 bi = 0; bi < f->block_count; bi++) {
        TacBlock *b = &f->blocks[bi];
        u32 n = b->instr_count;
        // Re-emitting overwrites the block's own array, so the instructions are read back from a
        // copy. An empty block still asks for one element, as malloc(0) may return null and look
        // like a failure.
        TacInstr *copy = static_cast<TacInstr *>(malloc((n ? n : 1) * sizeof(TacInstr)));
        if (!copy) return false;
        if (n) memcpy(copy, b->instrs, n * sizeof(TacInstr));
        b->instr_count = 0;
        if (bi == 0) {
            if (symbols != TAC_NONE) call0(f, b, symbols, p);
            u32 rl = tac_new_reg(f, RK_PTR);
            tac_emit(b, TAC_CONST_STR, rl, tac_imm(lab == TAC_NONE ? 0 : lab), k_tac_none, 0, p);
            u32 rm = tac_new_reg(f, RK_I64);
            tac_emit(b, TAC_CONST_INT, rm, tac_imm(label_len), k_tac_none, 0, p);
            tac_emit(b, TAC_ARG, TAC_NONE, tac_reg(rl), tac_imm(0), 0, p);
            tac_emit(b, TAC_ARG, TAC_NONE, tac_reg(rm), tac_imm(1), 0, p);
            tac_emit(b, TAC_CALL, tac_new_reg(f, RK_VOID), tac_imm(begin), k_tac_none, 2, p);
        }
        for (u32 i = 0; i < n; i++) {
            // A block of a, b, ret becomes a, b, call, ret.
            if (copy[i].op == TAC_RET) call0(f, b, end, copy[i].pos);
            tac_block_emit(b, &copy[i]);
        }
        free(copy);
    }
    return true;
}
