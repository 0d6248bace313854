// Trap routine and trap lowering (see tac_trap.h).
#include "tac_trap.h"

#include <cstdlib>
#include <cstring>

#include "../codegen/pool.h"
#include "tac_emit.h"

static const char k_trap_name[] = "__zirk_trap";
static const char k_hook_name[] = "__zirkrt_trap_hook";
static const char k_kernel32[] = "kernel32.dll";
static const char k_libc[] = "libc.so.6";
static const char k_libsystem[] = "/usr/lib/libSystem.B.dylib";

static bool name_is(const char *s, u32 n, const char *lit) {
    return zirk_same_bytes(s, n, lit, static_cast<u32>(strlen(lit)));
}


u32 trap_const(TacFn *f, TacBlock *b, i64 value, SourcePos pos) {
    u32 r = tac_new_reg(f, RK_I64);
    tac_emit(b, TAC_CONST_INT, r, tac_imm(value), k_tac_none, 0, pos);
    return r;
}

u32 trap_call(TacFn *f, TacBlock *b, u32 callee, const u32 *args, u32 count, SourcePos pos) {
    for (u32 i = 0; i < count; i++) tac_emit(b, TAC_ARG, TAC_NONE, tac_reg(args[i]), tac_imm(i), 0, pos);
    u32 r = tac_new_reg(f, RK_I64);
    tac_emit(b, TAC_CALL, r, tac_imm(callee), k_tac_none, count, pos);
    return r;
}

TacBlock *trap_emit_hook(TacFn *f, u32 hook_global, SourcePos pos) {
    if (hook_global == TAC_NONE) return &f->blocks[0];
    TacBlock *t = tac_block_create(f);
    bool made_t = t->arena != nullptr;
    u32 ti = tac_block_index(f, t);
    TacBlock *j = tac_block_create(f);
    u32 ji = tac_block_index(f, j);
    if (!made_t || !j->arena) return tac_sink_block();  // exhaustion: emission goes nowhere
    TacBlock *b0 = &f->blocks[0];
    u32 rh = tac_new_reg(f, RK_PTR);
    tac_emit(b0, TAC_LOAD_GLOBAL, rh, tac_imm(hook_global), k_tac_none, 0, pos);
    u32 rz = trap_const(f, b0, 0, pos);
    u32 rc = tac_new_reg(f, RK_BOOL);
    tac_emit(b0, TAC_CMP_NE, rc, tac_reg(rh), tac_reg(rz), 0, pos);
    tac_emit(b0, TAC_BRANCH, TAC_NONE, tac_reg(rc), tac_imm(ti), ji, pos);
    TacBlock *tb = &f->blocks[ti];
    tac_emit(tb, TAC_ARG, TAC_NONE, tac_reg(0), tac_imm(0), 0, pos);
    tac_emit(tb, TAC_ARG, TAC_NONE, tac_reg(1), tac_imm(1), 0, pos);
    u32 rr = tac_new_reg(f, RK_I64);
    tac_emit(tb, TAC_CALL_IND, rr, tac_reg(rh), k_tac_none, 2, pos);
    tac_emit(tb, TAC_JUMP, TAC_NONE, tac_imm(ji), k_tac_none, 0, pos);
    return &f->blocks[ji];
}

u32 trap_extern(TacModule *m, const char *name, const char *lib, i32 param_count, u32 ret_kind) {
    if (!m || !name || param_count < 0) return TAC_NONE;
    u32 nlen = static_cast<u32>(strlen(name));
    u32 llen = lib ? static_cast<u32>(strlen(lib)) : 0;
    for (u32 i = 0; i < m->fn_count; i++) {
        TacFn *f = &m->fns[i];
        if (f->block_count || !zirk_same_bytes(f->name, f->name_len, name, nlen)) continue;
        if (f->param_count != static_cast<u32>(param_count)) continue;
        bool same_lib = (!f->lib_name || !f->lib_name_len) && !llen ? true
                        : f->lib_name && zirk_same_bytes(f->lib_name, f->lib_name_len, lib ? lib : "", llen);
        if (!same_lib) continue;
        f->dead = 0;
        return i;
    }
    TacFn *f = tac_fn_create(m, name, nlen, static_cast<u32>(param_count));
    if (!f) return TAC_NONE;
    f->lib_name = lib;
    f->lib_name_len = llen;
    f->ret_kind = ret_kind;
    return m->fn_count - 1;
}

u32 trap_hook_global(const TacModule *m) {
    for (u32 g = 0; g < m->global_count; g++)
        if (!m->globals[g].stub && name_is(m->globals[g].name, m->globals[g].name_len, k_hook_name)) return g;
    return TAC_NONE;
}

static bool is_posix(TargetId t) {
    return t == ZIRK_TARGET_LINUX || t == ZIRK_TARGET_LINUX_ARM64 || t == ZIRK_TARGET_MACOS || t == ZIRK_TARGET_MACOS_ARM64;
}

static const char *posix_lib(TargetId t) {
    return t == ZIRK_TARGET_MACOS || t == ZIRK_TARGET_MACOS_ARM64 ? k_libsystem : k_libc;
}

u32 trap_build_handler(TacModule *m, TargetId target) {
    if (!m) return TAC_NONE;
    for (u32 i = 0; i < m->fn_count; i++)
        if (m->fns[i].block_count && name_is(m->fns[i].name, m->fns[i].name_len, k_trap_name)) return i;
    if (target >= ZIRK_TARGET_COUNT) return TAC_NONE;
    // The declarations come first: appending functions moves the table.
    u32 e1 = TAC_NONE, e2 = TAC_NONE, e3 = TAC_NONE;
    if (target == ZIRK_TARGET_WIN64) {
        e1 = trap_extern(m, "GetStdHandle", k_kernel32, 1, RK_I64);
        e2 = trap_extern(m, "WriteFile", k_kernel32, 5, RK_I32);
        e3 = trap_extern(m, "ExitProcess", k_kernel32, 1, RK_VOID);
        if (e1 == TAC_NONE || e2 == TAC_NONE || e3 == TAC_NONE) return TAC_NONE;
    } else if (is_posix(target)) {
        e1 = trap_extern(m, "write", posix_lib(target), 3, RK_I64);
        if (e1 == TAC_NONE) return TAC_NONE;
        e2 = trap_extern(m, "exit", posix_lib(target), 1, RK_VOID);
        if (e2 == TAC_NONE) return TAC_NONE;
    } else if (target == ZIRK_TARGET_VEXO) {
        e1 = trap_extern(m, "__syscall3", nullptr, 4, RK_I64);
        if (e1 == TAC_NONE) return TAC_NONE;
        e2 = trap_extern(m, "__syscall1", nullptr, 2, RK_I64);
        if (e2 == TAC_NONE) return TAC_NONE;
    }
    TacFn *f = tac_fn_create(m, k_trap_name, sizeof k_trap_name - 1, 2);
    if (!f) return TAC_NONE;
    u32 fi = m->fn_count - 1;
    tac_fn_set_reg_type(f, 0, RK_PTR);
    tac_fn_set_reg_type(f, 1, RK_U64);
    SourcePos p = {};
    TacBlock *b = tac_block_create(f);
    if (target == ZIRK_TARGET_UEFI) {
        TacBlock *b1 = tac_block_create(f);
        u32 id1 = tac_block_index(f, b1);
        tac_emit(&f->blocks[0], TAC_JUMP, TAC_NONE, tac_imm(id1), k_tac_none, 0, p);
        tac_emit(&f->blocks[id1], TAC_JUMP, TAC_NONE, tac_imm(id1), k_tac_none, 0, p);
        return fi;
    }
    u32 hook = trap_hook_global(m);
    if (target == ZIRK_TARGET_WIN64) {
        u32 h = trap_const(f, b, -12, p);
        u32 handle = trap_call(f, b, e1, &h, 1, p);
        u32 cell = tac_new_reg(f, RK_PTR);
        tac_emit(b, TAC_ALLOCA, cell, tac_imm(8), k_tac_none, 0, p);
        u32 zero = trap_const(f, b, 0, p);
        u32 args[5] = {handle, 0, 1, cell, zero};
        trap_call(f, b, e2, args, 5, p);
    } else if (is_posix(target)) {
        u32 fd = trap_const(f, b, 2, p);
        u32 args[3] = {fd, 0, 1};
        trap_call(f, b, e1, args, 3, p);
    } else {
        u32 nr = trap_const(f, b, 5, p);
        u32 fd = trap_const(f, b, 2, p);
        u32 args[4] = {nr, fd, 0, 1};
        trap_call(f, b, e1, args, 4, p);
    }
    b = trap_emit_hook(f, hook, p);
    if (target == ZIRK_TARGET_VEXO) {
        u32 args[2];
        args[0] = trap_const(f, b, 0, p);
        args[1] = trap_const(f, b, 101, p);
        trap_call(f, b, e2, args, 2, p);
    } else {
        u32 code = trap_const(f, b, 101, p);
        trap_call(f, b, target == ZIRK_TARGET_WIN64 ? e3 : e2, &code, 1, p);
    }
    tac_emit(b, TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0, p);
    return fi;
}

// Length of string i up to its first zero byte.
static u32 message_len(const TacModule *m, u32 i) {
    u32 n = tac_module_string_len(m, i);
    const char *s = m->strings[i];
    const void *z = s ? memchr(s, 0, n) : nullptr;
    return z ? static_cast<u32>(static_cast<const char *>(z) - s) : n;
}

u8 trap_fn_scan(const TacModule *m, const TacFn *f) {
    u8 marks = 0;
    for (u32 bi = 0; bi < f->block_count; bi++) {
        const TacBlock &b = f->blocks[bi];
        for (u32 i = 0; i < b.instr_count; i++) {
            const TacInstr &in = b.instrs[i];
            if (in.op == TAC_CPU_FEATURES) marks |= TRAP_SCAN_CPU;
            if (in.op != TAC_TRAP) continue;
            marks |= TRAP_SCAN_HOLDS;
            if (in.a_kind != TAC_OPND_IMM || in.a.value < 0 || static_cast<u64>(in.a.value) >= m->str_count)
                marks |= TRAP_SCAN_BAD;
        }
    }
    return marks;
}

enum : u32 { SCAN_CHUNK = 256 };

struct OpScan {
    const TacModule *m;
    u8 *marks;
};

static void scan_chunk(void *user, u32 k) {
    OpScan *s = static_cast<OpScan *>(user);
    u32 first = k * SCAN_CHUNK, end = first + SCAN_CHUNK < s->m->fn_count ? first + SCAN_CHUNK : s->m->fn_count;
    for (u32 fi = first; fi < end; fi++) s->marks[fi] = trap_fn_scan(s->m, &s->m->fns[fi]);
}

u8 *trap_scan_fns(const TacModule *m) {
    u8 *marks = static_cast<u8 *>(malloc(m->fn_count ? m->fn_count : 1));
    if (!marks) return nullptr;
    OpScan s{m, marks};
    u32 jobs = (m->fn_count + SCAN_CHUNK - 1) / SCAN_CHUNK;
    codegen_parallel_for(jobs > 1 ? codegen_threads() : 1, jobs, scan_chunk, &s);
    return marks;
}

u8 trap_fn_marks(const TacModule *m, const u8 *scan, u32 marked, u32 fi, u32 op) {
    u8 k = scan && fi < marked ? scan[fi] : trap_fn_scan(m, &m->fns[fi]);
    if (op == TAC_TRAP) return k & (TRAP_SCAN_HOLDS | TRAP_SCAN_BAD);
    return k & TRAP_SCAN_CPU ? TRAP_SCAN_HOLDS : 0;
}

bool tac_lower_traps(TacModule *m, TargetId target) {
    if (!m || !m->fn_count) return true;
    // Every trap must name a message before anything changes. The functions
    // are scanned on the worker pool; without room for the marks, here.
    u8 *marks = trap_scan_fns(m);
    bool ok = tac_lower_traps_scanned(m, target, marks, marks ? m->fn_count : 0);
    free(marks);
    return ok;
}

bool tac_lower_traps_scanned(TacModule *m, TargetId target, const u8 *marks, u32 marked) {
    if (!m || !m->fn_count) return true;
    // Every trap must name a message before anything changes.
    u32 n = m->fn_count;
    bool any = false;
    for (u32 fi = 0; fi < n; fi++) {
        u8 k = trap_fn_marks(m, marks, marked, fi, TAC_TRAP);
        if (k & TRAP_SCAN_BAD) return false;
        if (k) any = true;
    }
    if (!any) return true;
    u32 routine = trap_build_handler(m, target);
    if (routine == TAC_NONE) return false;
    // The routine and the declarations it calls hold no trap.
    for (u32 fi = 0; fi < n; fi++) {
        if (!trap_fn_marks(m, marks, marked, fi, TAC_TRAP)) continue;
        TacFn *f = &m->fns[fi];
        for (u32 bi = 0; bi < f->block_count; bi++) {
            TacBlock *b = &f->blocks[bi];
            u32 bn = b->instr_count, i = 0;
            while (i < bn && b->instrs[i].op != TAC_TRAP) i++;
            if (i == bn) continue;
            SourcePos pos = b->instrs[i].pos;
            u32 msg = static_cast<u32>(b->instrs[i].a.value);
            u32 tail = bn - 1 - i;
            TacInstr *rest = tail ? zirk_arena_array<TacInstr>(m->arena, tail) : nullptr;
            if (tail && !rest) return false;  // exhaustion: the trap stays a trap
            if (tail) memcpy(rest, b->instrs + i + 1, tail * sizeof(TacInstr));
            b->instr_count = i;
            u32 rp = tac_new_reg(f, RK_PTR);
            tac_emit(b, TAC_CONST_STR, rp, tac_imm(msg), k_tac_none, 0, pos);
            u32 rl = tac_new_reg(f, RK_U64);
            tac_emit(b, TAC_CONST_INT, rl, tac_imm(message_len(m, msg)), k_tac_none, 0, pos);
            u32 args[2] = {rp, rl};
            trap_call(f, b, routine, args, 2, pos);
            for (u32 k = 0; k < tail; k++) tac_block_emit(b, &rest[k]);
        }
    }
    return !zirk_arena_out_of_memory(m->arena);
}
