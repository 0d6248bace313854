// Test helper: small TAC modules built with the builders, for the machine's suites.
#pragma once

#include <cstring>

#include "tac/tac.h"
#include "vm/vm.h"

namespace {

// Machines made while one is in scope run every call as a call, in the
// plain run too: for tests that look at the call path itself.
struct KeepCalls {
    KeepCalls() { zirk_vm_set_keep_calls(true); }
    ~KeepCalls() { zirk_vm_set_keep_calls(false); }
    KeepCalls(const KeepCalls &) = delete;
    KeepCalls &operator=(const KeepCalls &) = delete;
};

inline TacOperand R(i64 r) { return TacOperand{r, TAC_OPND_REG}; }
inline TacOperand I(i64 v) { return TacOperand{v, TAC_OPND_IMM}; }
inline TacOperand N() { return TacOperand{0, TAC_OPND_NONE}; }

struct TB {
    ZirkArena *arena;
    TacModule *m;
    TB() {
        arena = zirk_arena_create(1 << 20);
        m = tac_module_create(arena);
    }
    ~TB() { zirk_arena_destroy(arena); }
    TacFn *fn(u32 i) { return &m->fns[i]; }
    // A function with `params` parameters and `regs` registers in all.
    u32 add_fn(const char *name, u32 params, u32 regs = 16, u32 ret_kind = RK_I64) {
        char *n = zirk_arena_strndup(arena, name, strlen(name));
        TacFn *f = tac_fn_create(m, n, static_cast<u32>(strlen(name)), params);
        while (f->reg_count < regs) tac_fn_alloc_reg(f);
        f->ret_kind = ret_kind;
        return m->fn_count - 1;
    }
    u32 add_extern(const char *name, const char *lib, u32 ret_kind = RK_I64) {
        u32 i = add_fn(name, 0, 0, ret_kind);
        if (lib) {
            fn(i)->lib_name = zirk_arena_strndup(arena, lib, strlen(lib));
            fn(i)->lib_name_len = static_cast<u32>(strlen(lib));
        }
        return i;
    }
    u32 block(u32 f) { return tac_block_index(fn(f), tac_block_create(fn(f))); }
    void kind(u32 f, u32 reg, u32 k) { tac_fn_set_reg_type(fn(f), reg, k); }
    void e(u32 f, u32 b, u32 op, u32 dst, TacOperand a, TacOperand bb = N(), u32 extra = 0, u32 extra_reg = 0,
           u32 line = 0) {
        TacInstr in;
        memset(&in, 0, sizeof in);
        in.op = op;
        in.dst = dst;
        tac_set_a(&in, a);
        tac_set_b(&in, bb);
        in.extra = extra;
        in.extra_reg = extra_reg;
        if (line) {
            in.pos.file_id = zirk_file_id("t.zk");
            in.pos.line = line;
            in.pos.col = 1;
        }
        tac_block_emit(&fn(f)->blocks[b], &in);
    }
    u32 str(const char *s) { return tac_module_add_string(m, s, static_cast<u32>(strlen(s))); }
};

}  // namespace
