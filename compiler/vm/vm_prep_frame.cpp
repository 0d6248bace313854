// What a frame's push zeroes and presets, planned at preparation: the
// registers a path may read before writing them, the registers handed from
// one record to the next, the constants a push writes, and whether a call's
// string storage may be left unzeroed.
#include <cstring>

#include "vm_internal.h"

// ---- which registers a push must zero ------------------------------------------

static bool is_trap_end_call(const TacModule *m, const VmInstr *in) {
    if (in->op != TAC_CALL || in->a_kind != TAC_OPND_IMM || in->a.value < 0 ||
        static_cast<u64>(in->a.value) >= m->fn_count)
        return false;
    const TacFn *c = &m->fns[in->a.value];
    return c->name_len == 13 && c->name && memcmp(c->name, "__zt_trap_end", 13) == 0;
}

// A call whose result delivery never reads its destination register.
static bool plain_call(const TacModule *m, const VmInstr *in) {
    if (in->op != TAC_CALL || in->a_kind != TAC_OPND_IMM || in->a.value < 0 ||
        static_cast<u64>(in->a.value) >= m->fn_count)
        return false;
    u32 rk = m->fns[in->a.value].ret_kind;
    return rk != RK_OPTIONAL && rk != RK_FALLIBLE;
}

// The registers instruction `in` reads, into r (at most 3); false when the
// reads are not known exactly (the instruction then counts as reading all).
static bool reads_of(const TacModule *m, const VmInstr *in, i64 r[3], u32 *n) {
    *n = 0;
    u32 op = in->op;
    if (op >= VM_FAST_ADD && op <= VM_FAST_SHR_U) { r[0] = in->a.value; r[1] = in->b.value; *n = 2; return true; }
    if (op >= VM_FAST_FADD && op <= VM_FAST_MOD_U) { r[0] = in->a.value; r[1] = in->b.value; *n = 2; return true; }
    if (op >= VM_FAST_ZEXT && op <= VM_FAST_F2I) { r[0] = in->a.value; *n = 1; return true; }
    if (op == VM_FAST_GLOBAL_ADDR) return true;
    switch (op) {
    case VM_FAST_END: case VM_FAST_REG_OVERFLOW: case VM_FAST_LOAD: case VM_FAST_CONST: case VM_FAST_JUMP:
    case VM_FAST_LOAD_GLOBAL:
        return true;
    case VM_FAST_STORE: case VM_FAST_STORE_GLOBAL: r[0] = in->b.value; *n = 1; return true;
    case VM_FAST_ARG: case VM_FAST_BRANCH: case VM_FAST_LOAD_FIELD: case VM_FAST_LOAD_PTR: case VM_FAST_LOAD_PTR_1:
    case VM_FAST_MOV:
        r[0] = in->a.value; *n = 1; return true;
    case VM_FAST_STORE_FIELD: case VM_FAST_STORE_PTR: case VM_FAST_STORE_PTR_1:
        r[0] = in->a.value; r[1] = in->b.value; *n = 2; return true;
    case TAC_CONST_INT: case TAC_CONST_STR: case TAC_LOAD: case TAC_LOCAL_ADDR: case TAC_GLOBAL_ADDR:
    case TAC_LOAD_GLOBAL: case TAC_FN_ADDR: case TAC_ALLOCA: case TAC_CPU_FEATURES: case TAC_CPUID: case TAC_YIELD:
    case TAC_TRAP: case TAC_ASM:
        return true;
    case TAC_CALL: return plain_call(m, in);
    case TAC_VEC: case TAC_VEC_GET: case TAC_MOVE_BYTES: case TAC_FILL_BYTES: case TAC_CALL_IND: return false;
    default: break;
    }
    if (op >= TAC_OP_COUNT) return false;
    u8 b = vm_reg_reads(op);
    if (b == 0) return false;  // an opcode not listed above: assume the worst
    if ((b & 1) || ((b & 8) && in->a_kind == TAC_OPND_REG)) r[(*n)++] = in->a.value;
    if ((b & 2) || ((b & 16) && in->b_kind == TAC_OPND_REG)) r[(*n)++] = in->b.value;
    if (b & 4) r[(*n)++] = in->extra_reg;
    return true;
}

// The register instruction `in` writes on every path that goes on in the
// function, or -1.
static i64 def_of(const TacModule *m, const VmInstr *in) {
    if (in->dst == TAC_NONE) return -1;
    u32 op = in->op;
    if (op >= VM_FAST_ADD && op <= VM_FAST_SHR_U) return in->dst;
    if (op >= VM_FAST_GLOBAL_ADDR && op <= VM_FAST_MOD_U) return in->dst;
    switch (op) {
    case VM_FAST_LOAD: case VM_FAST_CONST: case VM_FAST_LOAD_FIELD: case VM_FAST_LOAD_PTR: case VM_FAST_LOAD_PTR_1:
    case VM_FAST_MOV: case VM_FAST_LOAD_GLOBAL:
    case TAC_CONST_INT: case TAC_CONST_STR: case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_DIV: case TAC_MOD:
    case TAC_AND: case TAC_OR: case TAC_XOR: case TAC_SHL: case TAC_SHR: case TAC_CMP_EQ: case TAC_CMP_NE:
    case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT: case TAC_CMP_GE: case TAC_CAST: case TAC_LOCAL_ADDR:
    case TAC_LOAD_GLOBAL: case TAC_GLOBAL_ADDR:
        return in->dst;
    case TAC_CALL: return plain_call(m, in) ? static_cast<i64>(in->dst) : -1;
    default: return -1;
    }
}

// The registers each read of which is by the record right after one that
// writes them (def_of), inside a block: such a value is seen only by that
// next record, so a group that hands it over in a machine register need not
// store it. A register never read is not among them (a host may look at a
// frame). Null (none) where a read is not known exactly, or without memory.
// The flags are followed by scratch for the block starts.
u8 *vm_plan_passed(VmState *vm, const u32 *starts, const TacFn *f, const VmInstr *code, u32 fc, u32 rc) {
    const TacModule *m = vm->module;
    u8 *state = static_cast<u8 *>(vm_alloc(vm, rc + fc + 1ull, true));  // 0 unread, 1 passed, 2 not
    if (!state) return nullptr;
    u8 *start = state + rc;
    for (u32 b = 0; b < f->block_count; b++)
        if (starts[b] < fc) start[starts[b]] = 1;
    for (u32 i = 0; i < fc; i++) {
        i64 r[3];
        u32 n;
        if (!reads_of(m, &code[i], r, &n)) {
            vm_dealloc(vm, state);
            return nullptr;
        }
        for (u32 k = 0; k < n; k++) {
            if (r[k] < 0 || static_cast<u64>(r[k]) >= rc) continue;  // such an instruction never runs
            const bool next = i > 0 && !start[i] && def_of(m, &code[i - 1]) == r[k];
            state[r[k]] = next && state[r[k]] != 2 ? 1 : 2;
        }
    }
    for (u32 r = 0; r < rc; r++) state[r] = state[r] == 1;
    return state;
}

// Successors of instruction i inside the function (the end marker is fc).
static u32 succs_of(const VmInstr *in, u32 i, u32 s[2]) {
    switch (in->op) {
    case VM_FAST_JUMP: s[0] = static_cast<u32>(in->a.value); return 1;
    case VM_FAST_BRANCH: case TAC_BRANCH: s[0] = static_cast<u32>(in->b.value); s[1] = in->extra; return 2;
    case TAC_RET: case VM_FAST_END: case VM_FAST_REG_OVERFLOW: case TAC_ASM: case TAC_TRAP: return 0;
    default: s[0] = i + 1; return 1;
    }
}

// A push zeroes the registers some path from an entry may read before it
// writes them: a forward "written on every path" analysis over the flat
// code. Entries are instruction 0 and every `call __zt_trap_end` (where a
// caught trap resumes), each with only the parameters written. Any doubt
// (an instruction whose reads are not known, a function too large to
// analyse, no memory) zeroes every register.
void vm_plan_zeroing(VmState *vm, const TacFn *f, const VmInstr *code, u32 fc, u32 rc, u32 *list, u32 *count) {
    const TacModule *m = vm->module;
    u32 params = f->param_count < rc ? f->param_count : rc;
    u32 words = (rc + 63) / 64;
    u64 cells = static_cast<u64>(fc + 1) * words;
    u64 *in_sets = nullptr, *entry = nullptr, *need = nullptr, *cur = nullptr;
    u32 *work = nullptr;
    u8 *seen = nullptr, *queued = nullptr;
    bool ok = cells <= (1u << 22);
    if (ok) {
        in_sets = static_cast<u64 *>(vm_alloc(vm, 8 * cells, true));
        entry = static_cast<u64 *>(vm_alloc(vm, 8ull * words, true));
        need = static_cast<u64 *>(vm_alloc(vm, 8ull * words, true));
        cur = static_cast<u64 *>(vm_alloc(vm, 8ull * words, true));
        work = static_cast<u32 *>(vm_alloc(vm, 4ull * (fc + 1), false));
        seen = static_cast<u8 *>(vm_alloc(vm, fc + 1ull, true));
        queued = static_cast<u8 *>(vm_alloc(vm, fc + 1ull, true));
        ok = in_sets && entry && need && cur && work && seen && queued;
    }
    if (ok) {
        for (u32 r = 0; r < params; r++) entry[r / 64] |= 1ull << (r % 64);
        u32 top = 0;
        for (u32 i = 0; i <= fc; i++) {
            if (i == 0 || (i < fc && is_trap_end_call(m, &code[i]))) {
                memcpy(&in_sets[static_cast<u64>(i) * words], entry, 8ull * words);
                seen[i] = queued[i] = 1;
                work[top++] = i;
            }
        }
        while (top > 0) {
            u32 i = work[--top];
            queued[i] = 0;
            memcpy(cur, &in_sets[static_cast<u64>(i) * words], 8ull * words);
            if (i < fc) {
                i64 d = def_of(m, &code[i]);
                if (d >= 0 && static_cast<u64>(d) < rc) cur[d / 64] |= 1ull << (d % 64);
            }
            u32 s[2];
            u32 ns = i < fc ? succs_of(&code[i], i, s) : 0;
            for (u32 k = 0; k < ns; k++) {
                if (s[k] > fc) continue;
                u64 *t = &in_sets[static_cast<u64>(s[k]) * words];
                bool changed = false;
                if (!seen[s[k]]) {
                    memcpy(t, cur, 8ull * words);
                    seen[s[k]] = 1;
                    changed = true;
                } else {
                    for (u32 w = 0; w < words; w++) {
                        u64 x = t[w] & cur[w];
                        if (x != t[w]) { t[w] = x; changed = true; }
                    }
                }
                if (changed && !queued[s[k]]) {
                    queued[s[k]] = 1;
                    work[top++] = s[k];
                }
            }
        }
        for (u32 i = 0; i < fc && ok; i++) {
            if (!seen[i]) continue;
            const u64 *have = &in_sets[static_cast<u64>(i) * words];
            i64 r[3];
            u32 n;
            if (!reads_of(m, &code[i], r, &n)) {
                for (u32 w = 0; w < words; w++) need[w] |= ~have[w];
                continue;
            }
            for (u32 k = 0; k < n; k++) {
                if (r[k] < 0 || static_cast<u64>(r[k]) >= rc) continue;  // such an instruction never runs
                if (!(have[r[k] / 64] >> (r[k] % 64) & 1)) need[r[k] / 64] |= 1ull << (r[k] % 64);
            }
        }
        u32 c = 0;
        for (u32 r = params; r < rc; r++)
            if (need[r / 64] >> (r % 64) & 1) list[c++] = r;
        *count = c;
    } else {
        u32 c = 0;
        for (u32 r = params; r < rc; r++) list[c++] = r;
        *count = c;
    }
    vm_dealloc(vm, in_sets);
    vm_dealloc(vm, entry);
    vm_dealloc(vm, need);
    vm_dealloc(vm, cur);
    vm_dealloc(vm, work);
    vm_dealloc(vm, seen);
    vm_dealloc(vm, queued);
}

// The frame storage needs no zeroing when every instruction with scratch
// storage writes its area before the program can see it: alloca, string
// copies and concatenations, and calls of the module's functions: a callee
// with a body only ever puts a returned string's whole descriptor there, and
// before a C call (an extern, or a callee that has lost its body since) the
// loop zeroes the call's area itself.
bool vm_storage_is_lazy(const TacModule *m, const TacFn *f, const VmInstr *code, u32 fc) {
    (void)f;
    for (u32 i = 0; i < fc; i++) {
        const VmInstr *in = &code[i];
        if (vm_instr_storage(m, in) == 0) continue;
        // alloca zeroes its area when it runs; a string copy or concatenation
        // writes its whole descriptor before handing out its address.
        if (in->op == TAC_ALLOCA || in->op == TAC_STRING_COPY || in->op == TAC_STRING_CONCAT) continue;
        if (in->op != TAC_CALL || in->a_kind != TAC_OPND_IMM || in->a.value < 0 ||
            static_cast<u64>(in->a.value) >= m->fn_count)
            return false;
    }
    return true;
}

// ---- registers a push presets ------------------------------------------------

static bool preset_kind(u32 op) { return op == VM_FAST_CONST || op == VM_FAST_GLOBAL_ADDR; }

// A record the plain copy may run a few places later than `code` has it,
// inside the first straight run of its block: no transfer, call or other
// run end, no frame storage of its own and nothing else that reads its own
// index. A trap one of them raises is mapped back (vm_code_index).
static bool movable(u32 op) {
    if (op >= VM_FAST_ADD && op <= VM_FAST_LOAD_PTR_1) return op != VM_FAST_ARG && op != VM_FAST_JUMP && op != VM_FAST_BRANCH;
    if (op >= VM_FAST_MOV && op <= VM_FAST_MOD_U) return true;
    switch (op) {
    case VM_FAST_STORE_PTR_1: case VM_FAST_LOAD_GLOBAL: case VM_FAST_STORE_GLOBAL:
    case TAC_CONST_INT: case TAC_ADD: case TAC_SUB: case TAC_MUL: case TAC_AND: case TAC_OR: case TAC_XOR:
    case TAC_SHL: case TAC_SHR: case TAC_CMP_EQ: case TAC_CMP_NE: case TAC_CMP_LT: case TAC_CMP_LE: case TAC_CMP_GT:
    case TAC_CMP_GE: case TAC_CAST: case TAC_LOAD: case TAC_STORE: case TAC_LOAD_FIELD: case TAC_STORE_FIELD:
    case TAC_LOAD_PTR: case TAC_STORE_PTR: case TAC_LOAD_GLOBAL: case TAC_STORE_GLOBAL: case TAC_GLOBAL_ADDR:
        return true;
    default: return false;
    }
}

// A register written only by constants or fast global addresses of one value
// (the same record word for word), no parameter and never read before it is
// written (not in the zeroing list `zero`), whose every writing record lies
// in the first straight run of movable records of a block that only
// transfers enter (the record before is a jump, a branch or a return) and
// that lies inside a loop (between a backward transfer and its target: a
// block run once per call gains nothing from a write at every push): a push
// gives it its value and every write is then a no-op. The plain copy has
// such records at the front of their block (the block's other records of
// that run follow in their order), and its transfers to the block go past
// them. The indices of one writing record per register go to `list` (room
// for the registers outside the zeroing list); `to[t]` is where a transfer
// to record t goes on in the plain loop (t itself where nothing is passed
// over); `order[i]` is the index in `code` of the plain copy's record i.
// The constants leading the entry block of a function with a loop are such
// registers too where there are two or more (*entry_past set): they stay in
// place, run by the entry (VM_FUSE_ENTRY_PAST), and are not in `list`.
// Returns the count; 0 without memory.
u32 vm_plan_presets(VmState *vm, const u32 *starts, const TacFn *f, const VmInstr *code, u32 fc, u32 rc,
                        u32 params, const u32 *zero, u32 zc, u32 *list, u32 *to, u32 *order, bool *entry_past) {
    for (u32 i = 0; i <= fc; i++) to[i] = order[i] = i;
    *entry_past = false;
    // 0 unwritten, 1 preset, 2 not; then a copy of it for a second try
    u8 *state = static_cast<u8 *>(vm_alloc(vm, 2ull * rc + 2ull * (fc + 1), true));
    u32 *first = static_cast<u32 *>(vm_alloc(vm, 4ull * rc, false));
    i32 *span = static_cast<i32 *>(vm_alloc(vm, 4ull * (fc + 2), true));  // backward transfers over each record
    if (!state || !first || !span) {
        vm_dealloc(vm, state);
        vm_dealloc(vm, first);
        vm_dealloc(vm, span);
        return 0;
    }
    for (u32 j = 0; j < fc; j++) {
        const VmInstr *in = &code[j];
        u64 t[2];
        u32 nt = 0;
        if (in->op == VM_FAST_JUMP) t[nt++] = static_cast<u64>(in->a.value);
        if (in->op == VM_FAST_BRANCH) {
            t[nt++] = static_cast<u64>(in->b.value);
            t[nt++] = in->extra;
        }
        for (u32 k = 0; k < nt; k++) {
            if (t[k] > j) continue;
            span[t[k]]++;
            span[j + 1]--;
        }
    }
    for (u32 i = 1; i <= fc; i++) span[i] += span[i - 1];
    u8 *start = state + rc, *in_run = start + fc + 1;
    for (u32 r = 0; r < params && r < rc; r++) state[r] = 2;
    for (u32 k = 0; k < zc; k++) state[zero[k]] = 2;
    for (u32 i = 0; i < fc; i++) {
        const VmInstr *in = &code[i];
        if (in->dst == TAC_NONE || in->dst >= rc) continue;
        u8 *s = &state[in->dst];
        if (!preset_kind(in->op)) {
            *s = 2;
        } else if (*s == 0) {
            *s = 1;
            first[in->dst] = i;
        } else if (*s == 1) {
            const VmInstr *o = &code[first[in->dst]];
            if (o->op != in->op || o->a.value != in->a.value || o->b.value != in->b.value) *s = 2;
        }
    }
    for (u32 b = 0; b < f->block_count; b++) {
        const u32 s = starts[b];
        if (s == 0 || s >= fc) continue;
        const u32 op = code[s - 1].op;
        if ((op == VM_FAST_JUMP || op == VM_FAST_BRANCH || op == TAC_RET) && span[s] > 0) start[s] = 1;
    }
    // The entry block's first run too where its presets are constants
    // alone: the plain copy's first record runs them or steps past them
    // (VM_FUSE_ENTRY_PAST), so the push writes none of those only written
    // there.
    u32 entry_end = 0;
    while (entry_end < fc && !vm_ends_run(code[entry_end].op) && movable(code[entry_end].op)) entry_end++;
    // Only in a function with a loop, which hoists its constants to the
    // entry (a function without one is more often one of several that take
    // turns in a frame, which then keeps nothing).
    bool entry = false;
    for (u32 i = 0; i < fc && !entry; i++) entry = span[i] > 0;
    for (u32 j = 0; j < entry_end; j++)
        if (code[j].op == VM_FAST_GLOBAL_ADDR) entry = false;
    if (entry) start[0] = 1;
    u8 *saved = in_run + fc + 1;
    memcpy(saved, state, rc);
    // A register one of whose records lies outside every run is no preset;
    // that may cut a run short, so again until nothing changes. Where fewer
    // than two constants of the entry stay (a step past them would cost what
    // it saves), all again without the entry.
    for (bool changed = true, again = start[0] != 0; changed;) {
        changed = false;
        memset(in_run, 0, fc + 1ull);
        for (u32 s = 0; s < fc; s++) {
            if (!start[s]) continue;
            for (u32 j = s; j < fc && !vm_ends_run(code[j].op); j++) {
                if (preset_kind(code[j].op) && code[j].dst < rc && state[code[j].dst] == 1) in_run[j] = 1;
                else if (!movable(code[j].op)) break;
            }
        }
        for (u32 i = 0; i < fc; i++) {
            const VmInstr *in = &code[i];
            if (preset_kind(in->op) && in->dst < rc && state[in->dst] == 1 && !in_run[i]) {
                state[in->dst] = 2;
                changed = true;
            }
        }
        if (!changed && again) {
            u32 at_entry = 0, lead = 0;
            for (u32 j = 0; j < entry_end; j++) at_entry += in_run[j];
            while (lead < entry_end && in_run[lead]) lead++;
            again = false;
            // (and only where they lead the block already: moved, they would
            // leave the pairs they make with the records after them)
            if (at_entry < 2 || lead != at_entry) {
                start[0] = 0;
                memcpy(state, saved, rc);
                changed = true;
            }
        }
    }
    *entry_past = start[0] != 0;
    // The entry's constants are written by the entry's first record, not by the push.
    u32 n = 0;
    for (u32 r = 0; r < rc; r++)
        if (state[r] == 1 && !(*entry_past && first[r] < entry_end)) list[n++] = first[r];
    for (u32 s = 0; s < fc; s++) {
        if (!start[s]) continue;
        // The block's preset records first, then the rest of its movable run.
        u32 e = s;
        while (e < fc && !vm_ends_run(code[e].op) && (in_run[e] || movable(code[e].op))) e++;
        u32 k = s;
        for (u32 j = s; j < e; j++)
            if (in_run[j]) order[k++] = j;
        to[s] = k;
        for (u32 j = s; j < e; j++)
            if (!in_run[j]) order[k++] = j;
    }
    vm_dealloc(vm, state);
    vm_dealloc(vm, first);
    vm_dealloc(vm, span);
    return n;
}
