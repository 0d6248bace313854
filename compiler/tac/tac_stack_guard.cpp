// Stack guard (see tac_stack_guard.h).
#include "tac_stack_guard.h"

#include <cstring>
#include <initializer_list>

#include "tac_emit.h"
#include "tac_trap.h"

// Generates two functions for a program that has a main: a fault handler and an installer that
// registers it with the system. The POSIX installer stores the bounds of the stack in globals, and
// the handler compares the fault address with them to tell an overflow from another fault; the
// Windows handler tests the exception code instead. Externs, the message and globals are made
// first, then the handler, then the installer, which needs the handler's function index. Code is
// emitted straight into blocks, so a function's blocks are created before pointers to them are
// taken.
static const char k_handler_name[] = "__zirk_stack_handler";
static const char k_init_name[] = "__zirk_init";
static const char k_message[] = "trap: stack overflow\n";
static const char k_kernel32[] = "kernel32.dll";

enum : u32 {
    // Room for the signal handler to run in, since an overflowed stack has none left.
    ALTSTACK_SIZE = 65536,
    // Stack that Windows is asked to keep usable for handling an overflow, 64 KiB.
    WIN_STACK_GUARANTEE = 0x10000,
    STATUS_STACK_OVERFLOW = 0xC00000FD,
};

// Byte offsets and constants of the POSIX systems' records.
struct PosixLayout {
    const char *lib;
    u32 si_addr;        // siginfo: fault address
    u32 ss_size;        // stack_t: size
    u32 sa_size;        // struct sigaction
    u32 sa_flags;       // its 32-bit flags
    u32 flags;          // SA_ONSTACK | SA_SIGINFO
    u32 sigbus;
};
// The flags offset follows from the record before it: an 8-byte handler and a 128-byte mask put it
// at 136 on Linux, while the 4-byte mask of macOS puts it at 12. In stack_t the two systems swap
// size and flags, hence 16 against 8.
static const PosixLayout k_linux = {"libc.so.6", 16, 16, 152, 136, 0x8000004, 7};
static const PosixLayout k_macos = {"/usr/lib/libSystem.B.dylib", 24, 8, 16, 12, 0x41, 10};

static const SourcePos k_nopos = {};

// Stack-guard code carries no source position.
static void emit(TacBlock *b, u32 op, u32 dst, TacOperand a, TacOperand bb, u32 extra) {
    tac_emit(b, op, dst, a, bb, extra, k_nopos);
}

static u32 sg_reg(TacFn *f, u32 kind) { return tac_new_reg(f, kind); }

// r = op a, b into a new register of `kind`.
static u32 op2(TacFn *f, TacBlock *b, u32 op, u32 kind, u32 x, u32 y) {
    u32 r = sg_reg(f, kind);
    emit(b, op, r, tac_reg(x), tac_reg(y), 0);
    return r;
}

static u32 cnst(TacFn *f, TacBlock *b, i64 v) { return trap_const(f, b, v, k_nopos); }

static u32 load_field(TacFn *f, TacBlock *b, u32 kind, u32 base, u32 off, u32 width) {
    u32 r = sg_reg(f, kind);
    emit(b, TAC_LOAD_FIELD, r, tac_reg(base), tac_imm(off), width);
    return r;
}

static void store_field(TacBlock *b, u32 base, u32 off, u32 width, u32 value) {
    // Width and offset share one word, with the width on top, so `off` must stay below 1 <<
    // TAC_STORE_FIELD_WIDTH_SHIFT.
    emit(b, TAC_STORE_FIELD, TAC_NONE, tac_reg(base), tac_reg(value), width << TAC_STORE_FIELD_WIDTH_SHIFT | off);
}

static u32 alloca_(TacFn *f, TacBlock *b, u32 size) {
    u32 r = sg_reg(f, RK_PTR);
    emit(b, TAC_ALLOCA, r, tac_imm(size), k_tac_none, 0);
    return r;
}

static u32 call(TacFn *f, TacBlock *b, u32 callee, std::initializer_list<u32> args) {
    return trap_call(f, b, callee, args.begin(), static_cast<u32>(args.size()), k_nopos);
}

// Global index or TAC_NONE: a pointer with a storage block of `size`, or an i64 word.
static u32 sg_global(TacModule *m, const char *name, u32 size) {
    u32 g = tac_module_add_global(m, name, static_cast<u32>(strlen(name)), size ? RK_PTR : RK_I64);
    if (g != TAC_NONE && size) m->globals[g].storage_size = size;
    return g;
}

// With `with_blocks` a function must have a body to match; without it a declaration is enough.
static bool has_fn(const TacModule *m, const char *name, bool with_blocks) {
    u32 n = static_cast<u32>(strlen(name));
    for (u32 i = 0; i < m->fn_count; i++)
        if ((!with_blocks || m->fns[i].block_count) && zirk_same_bytes(m->fns[i].name, m->fns[i].name_len, name, n))
            return true;
    return false;
}

// Appends a function of `params` parameters and `kinds`; its index or TAC_NONE.
static u32 new_fn(TacModule *m, const char *name, u32 params, const u32 *kinds, u32 ret_kind) {
    TacFn *f = tac_fn_create(m, name, static_cast<u32>(strlen(name)), params);
    if (!f) return TAC_NONE;
    // Parameters take the first registers, 0 to params - 1, which is why the handlers below use
    // registers 0 and 1 directly.
    for (u32 i = 0; i < params; i++) tac_fn_set_reg_type(f, i, kinds[i]);
    f->ret_kind = ret_kind;
    return m->fn_count - 1;
}

// Into block 1 of the handler: the call of the trap routine with message
// `msg` and its length up to its first zero byte.
static void sg_emit_trap(TacModule *m, u32 handler, u32 routine, u32 msg, SourcePos pos) {
    TacFn *f = &m->fns[handler];
    TacBlock *b1 = &f->blocks[1];
    u32 rp = sg_reg(f, RK_PTR);
    TacInstr in;
    memset(&in, 0, sizeof in);
    in.op = TAC_CONST_STR;
    in.dst = rp;
    tac_set_a(&in, tac_imm(msg));
    in.pos = pos;
    tac_block_emit(b1, &in);
    const char *s = m->strings[msg];
    u32 n = tac_module_string_len(m, msg);
    const void *z = s ? memchr(s, 0, n) : nullptr;
    // A string "ab", zero, "c" of length 4 gives 2; with no zero byte the full length is used.
    u32 rl = trap_const(f, b1, z ? static_cast<const char *>(z) - s : n, pos);
    u32 args[2] = {rp, rl};
    trap_call(f, b1, routine, args, 2, pos);
}

static bool build_win64(TacModule *m, u32 routine, u32 msg, u32 guarantee, u32 add_veh) {
    const u32 hk[1] = {RK_PTR};
    u32 hi = new_fn(m, k_handler_name, 1, hk, RK_I64);
    if (hi == TAC_NONE) return false;
    TacFn *f = &m->fns[hi];
    tac_block_create(f);
    tac_block_create(f);
    tac_block_create(f);
    // Checked before any pointer is taken, since a block that could not be made leaves the count
    // short.
    if (f->block_count != 3) return false;
    TacBlock *b0 = &f->blocks[0], *b1 = &f->blocks[1], *b2 = &f->blocks[2];
    // Register 0 points to the system's exception pointers, whose first field is the exception
    // record; the record begins with the 32-bit code.
    u32 rec = load_field(f, b0, RK_PTR, 0, 0, 8);
    // Read as unsigned to match the constant: 0xC00000FD is 3221225725 as an i64, while a
    // sign-extended load would be negative and never equal it.
    u32 code = load_field(f, b0, RK_U32, rec, 0, 4);
    u32 want = cnst(f, b0, STATUS_STACK_OVERFLOW);
    u32 is = op2(f, b0, TAC_CMP_EQ, RK_BOOL, code, want);
    // Equal goes to block 1, which reports the trap; any other exception goes to block 2.
    emit(b0, TAC_BRANCH, TAC_NONE, tac_reg(is), tac_imm(1), 2);
    sg_emit_trap(m, hi, routine, msg, k_nopos);
    f = &m->fns[hi];
    b1 = &f->blocks[1];
    emit(b1, TAC_JUMP, TAC_NONE, tac_imm(2), k_tac_none, 0);
    // Returning 0 tells Windows to go on searching, so other exceptions reach the handlers they
    // would have reached anyway.
    u32 z = cnst(f, b2, 0);
    emit(b2, TAC_RET, TAC_NONE, tac_reg(z), k_tac_none, 0);

    u32 ii = new_fn(m, k_init_name, 0, nullptr, RK_VOID);
    if (ii == TAC_NONE) return false;
    f = &m->fns[ii];
    TacBlock *b = tac_block_create(f);
    u32 a = alloca_(f, b, 8);
    u32 c = cnst(f, b, WIN_STACK_GUARANTEE);
    // The system call takes the address of a 32-bit size, so four bytes of the slot are written.
    store_field(b, a, 0, 4, c);
    call(f, b, guarantee, {a});
    // A nonzero first argument puts this handler ahead of the vectored handlers already
    // registered.
    u32 first = cnst(f, b, 1);
    u32 h = sg_reg(f, RK_PTR);
    emit(b, TAC_FN_ADDR, h, tac_imm(hi), k_tac_none, 0);
    call(f, b, add_veh, {first, h});
    emit(b, TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0);
    return true;
}

// Indices, not pointers: the first six are functions, the rest globals. They stay valid while the
// module's tables grow.
struct PosixFns {
    u32 getrlimit, sigaltstack, sigaction, signal, write, exit_now;
    u32 altstack, top, low;
    u32 hook;  // the program's trap hook global, or TAC_NONE
};

static bool build_posix(TacModule *m, const PosixLayout &L, u32 msg, const PosixFns &x) {
    const u32 hk[3] = {RK_I64, RK_PTR, RK_PTR};
    u32 hi = new_fn(m, k_handler_name, 3, hk, RK_VOID);
    if (hi == TAC_NONE) return false;
    TacFn *f = &m->fns[hi];
    tac_block_create(f);
    tac_block_create(f);
    tac_block_create(f);
    if (f->block_count != 3) return false;
    TacBlock *b0 = &f->blocks[0], *b1 = &f->blocks[1], *b2 = &f->blocks[2];
    // Register 1 is the siginfo pointer, the second argument of a handler installed with
    // SA_SIGINFO.
    u32 addr = load_field(f, b0, RK_I64, 1, L.si_addr, 8);
    u32 top = sg_reg(f, RK_I64);
    emit(b0, TAC_LOAD_GLOBAL, top, tac_imm(x.top), k_tac_none, 0);
    u32 low = sg_reg(f, RK_I64);
    emit(b0, TAC_LOAD_GLOBAL, low, tac_imm(x.low), k_tac_none, 0);
    u32 le = op2(f, b0, TAC_CMP_LE, RK_BOOL, addr, top);
    u32 ge = op2(f, b0, TAC_CMP_GE, RK_BOOL, addr, low);
    u32 in = op2(f, b0, TAC_AND, RK_BOOL, le, ge);
    // A fault with low <= address <= top counts as an overflow and goes to block 1; one outside
    // goes to block 2.
    emit(b0, TAC_BRANCH, TAC_NONE, tac_reg(in), tac_imm(1), 2);
    // Inside a signal handler the guard itself makes only async-signal-safe
    // calls: the message goes to standard error with write, the program's
    // trap hook (when it has one and set it) hears of the trap as of any
    // other, and _exit(101) ends the process without running atexit code.
    u32 rp = sg_reg(f, RK_PTR);
    emit(b1, TAC_CONST_STR, rp, tac_imm(msg), k_tac_none, 0);
    u32 rl = cnst(f, b1, sizeof k_message - 1);
    u32 fd = cnst(f, b1, 2);
    call(f, b1, x.write, {fd, rp, rl});
    TacBlock *out = b1;
    if (x.hook != TAC_NONE) {
        tac_block_create(f);
        tac_block_create(f);
        if (f->block_count != 5) return false;
        // Creating blocks 3 and 4 may have moved the array, so the older block pointers are
        // fetched again; b2 follows below.
        b1 = &f->blocks[1];
        TacBlock *b3 = &f->blocks[3], *b4 = &f->blocks[4];
        u32 rh = sg_reg(f, RK_PTR);
        emit(b1, TAC_LOAD_GLOBAL, rh, tac_imm(x.hook), k_tac_none, 0);
        u32 rz = cnst(f, b1, 0);
        // The hook global exists but may still be null at run time. Block 3 makes the indirect
        // call and joins block 4, which a null hook reaches directly.
        u32 set = op2(f, b1, TAC_CMP_NE, RK_BOOL, rh, rz);
        emit(b1, TAC_BRANCH, TAC_NONE, tac_reg(set), tac_imm(3), 4);
        emit(b3, TAC_ARG, TAC_NONE, tac_reg(rp), tac_imm(0), 0);
        emit(b3, TAC_ARG, TAC_NONE, tac_reg(rl), tac_imm(1), 0);
        u32 rr = sg_reg(f, RK_I64);
        emit(b3, TAC_CALL_IND, rr, tac_reg(rh), k_tac_none, 2);
        emit(b3, TAC_JUMP, TAC_NONE, tac_imm(4), k_tac_none, 0);
        // The exit code goes where both paths meet; without a hook it simply follows the write in
        // block 1.
        out = b4;
        b2 = &f->blocks[2];
    }
    u32 code = cnst(f, out, 101);
    call(f, out, x.exit_now, {code});
    emit(out, TAC_JUMP, TAC_NONE, tac_imm(2), k_tac_none, 0);
    u32 z = cnst(f, b2, 0);
    // Restores the default action (0) for the signal number in register 0. On return the faulting
    // instruction runs again, faults again and ends the process in the usual way.
    call(f, b2, x.signal, {0, z});
    emit(b2, TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0);

    u32 ii = new_fn(m, k_init_name, 0, nullptr, RK_VOID);
    if (ii == TAC_NONE) return false;
    f = &m->fns[ii];
    TacBlock *b = tac_block_create(f);
    // The slot itself is not used for data: its address, near the start of the stack, serves as
    // the upper bound.
    u32 d = alloca_(f, b, 8);
    emit(b, TAC_STORE_GLOBAL, TAC_NONE, tac_imm(x.top), tac_reg(d), 0);
    u32 rl_cell = alloca_(f, b, 16);
    u32 gib = cnst(f, b, 0x40000000);
    // Filled in before the call, so a getrlimit that fails leaves 1 GiB to work with.
    store_field(b, rl_cell, 0, 8, gib);
    // 3 is RLIMIT_STACK on both systems.
    u32 res = cnst(f, b, 3);
    call(f, b, x.getrlimit, {res, rl_cell});
    u32 h = load_field(f, b, RK_I64, rl_cell, 0, 8);
    // n = h - (h - 1 GiB) * (h > 1 GiB | h < 0): the limit, at most 1 GiB.
    u32 i = op2(f, b, TAC_CMP_GT, RK_I64, h, gib);
    u32 zero = cnst(f, b, 0);
    u32 j = op2(f, b, TAC_CMP_LT, RK_I64, h, zero);
    u32 k = op2(f, b, TAC_OR, RK_I64, i, j);
    u32 l = op2(f, b, TAC_SUB, RK_I64, h, gib);
    u32 mm = op2(f, b, TAC_MUL, RK_I64, l, k);
    // Comparisons give 0 or 1, so the choice needs no branch. With h = 8 MiB, k is 0 and n stays 8
    // MiB. With h = -1 (unlimited on Linux), k is 1 and n = -1 - (-1 - 1 GiB) = 1 GiB.
    u32 n = op2(f, b, TAC_SUB, RK_I64, h, mm);
    // One MiB more than the limit, so a fault just below the end of the stack still falls inside:
    // for 8 MiB the lower bound is 9 MiB under d.
    u32 slack = cnst(f, b, 0x100000);
    u32 o = op2(f, b, TAC_ADD, RK_I64, n, slack);
    u32 p = op2(f, b, TAC_SUB, RK_I64, d, o);
    emit(b, TAC_STORE_GLOBAL, TAC_NONE, tac_imm(x.low), tac_reg(p), 0);
    u32 q = alloca_(f, b, 24);
    // This zero also serves as the null pointer for the old settings that sigaltstack and
    // sigaction could return.
    u32 z0 = cnst(f, b, 0);
    store_field(b, q, 0, 8, z0);
    store_field(b, q, 8, 8, z0);
    store_field(b, q, 16, 8, z0);
    u32 s = sg_reg(f, RK_PTR);
    emit(b, TAC_LOAD_GLOBAL, s, tac_imm(x.altstack), k_tac_none, 0);
    store_field(b, q, 0, 8, s);
    u32 size = cnst(f, b, ALTSTACK_SIZE);
    store_field(b, q, L.ss_size, 8, size);
    // Registered before the handler, whose SA_ONSTACK flag relies on this stack being there.
    call(f, b, x.sigaltstack, {q, z0});
    u32 u = alloca_(f, b, L.sa_size);
    // Clears the signal mask and any padding. Both sizes, 152 and 16, are multiples of 8, so the
    // last store ends exactly at the end of the record.
    for (u32 off = 0; off < L.sa_size; off += 8) store_field(b, u, off, 8, z0);
    u32 v = sg_reg(f, RK_PTR);
    emit(b, TAC_FN_ADDR, v, tac_imm(hi), k_tac_none, 0);
    store_field(b, u, 0, 8, v);
    u32 flags = cnst(f, b, L.flags);
    store_field(b, u, L.sa_flags, 4, flags);
    u32 segv = cnst(f, b, 11);
    call(f, b, x.sigaction, {segv, u, z0});
    // A hit below the stack may arrive as either signal, so the same record is installed for both.
    // SIGSEGV is 11 on both systems, while this number differs.
    u32 bus = cnst(f, b, L.sigbus);
    call(f, b, x.sigaction, {bus, u, z0});
    emit(b, TAC_RET, TAC_NONE, k_tac_none, k_tac_none, 0);
    return true;
}

// Declares what the guard calls and builds the handler and the installer;
// false when a step found no memory.
static bool build_guard(TacModule *m, TargetId target, bool win, bool mac) {
    u32 routine = trap_build_handler(m, target);
    if (routine == TAC_NONE) return false;
    u32 msg = tac_module_add_string(m, k_message, sizeof k_message - 1);
    if (msg == TAC_NONE) return false;
    if (win) {
        u32 g = trap_extern(m, "SetThreadStackGuarantee", k_kernel32, 1, RK_I32);
        if (g == TAC_NONE) return false;
        u32 v = trap_extern(m, "AddVectoredExceptionHandler", k_kernel32, 2, RK_PTR);
        if (v == TAC_NONE) return false;
        return build_win64(m, routine, msg, g, v);
    }
    const PosixLayout &L = mac ? k_macos : k_linux;
    PosixFns x;
    const u32 none = TAC_NONE;
    if ((x.getrlimit = trap_extern(m, "getrlimit", L.lib, 2, RK_I32)) == none) return false;
    if ((x.sigaltstack = trap_extern(m, "sigaltstack", L.lib, 2, RK_I32)) == none) return false;
    if ((x.sigaction = trap_extern(m, "sigaction", L.lib, 3, RK_I32)) == none) return false;
    if ((x.signal = trap_extern(m, "signal", L.lib, 2, RK_PTR)) == none) return false;
    if ((x.write = trap_extern(m, "write", L.lib, 3, RK_I64)) == none) return false;
    if ((x.exit_now = trap_extern(m, "_exit", L.lib, 1, RK_VOID)) == none) return false;
    if ((x.altstack = sg_global(m, "__zirk_altstack", ALTSTACK_SIZE)) == none) return false;
    if ((x.top = sg_global(m, "__zirk_stack_top", 0)) == none) return false;
    if ((x.low = sg_global(m, "__zirk_stack_low", 0)) == none) return false;
    // TAC_NONE is no failure here: it means the program has no hook, and the handler is built
    // without the indirect call.
    x.hook = trap_hook_global(m);
    return build_posix(m, L, msg, x);
}

bool tac_add_stack_guard(TacModule *m, TargetId target) {
    // True also covers having nothing to do, so a caller can treat false as a failure to build the
    // guard.
    if (!m || m->t0) return true;
    bool win = target == ZIRK_TARGET_WIN64;
    bool mac = target == ZIRK_TARGET_MACOS || target == ZIRK_TARGET_MACOS_ARM64;
    bool linux_ = target == ZIRK_TARGET_LINUX || target == ZIRK_TARGET_LINUX_ARM64;
    if (!win && !mac && !linux_) return true;
    // A handler name already in the module, even without a body, means the guard was added before,
    // so a second run changes nothing.
    if (!has_fn(m, "main", true) || has_fn(m, k_handler_name, false)) return true;
    // An append that finds no room drops what it appends: the arena's
    // out-of-memory mark, raised here, says the guard is incomplete.
    bool was_oom = zirk_arena_out_of_memory(m->arena);
    bool made = build_guard(m, target, win, mac);
    // A mark that stood before this pass is not charged to it: with `was_oom` set, the result
    // rests on `made` alone.
    return made && (was_oom || !zirk_arena_out_of_memory(m->arena));
}
