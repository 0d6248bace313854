// Test helper: runs and prepared forms of small modules for the fused-code suites.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vm/vm.h"
#include "vm/vm_internal.h"
#include "vm_build.h"

namespace {

struct FuseRun {
    u64 value;
    std::string error;
    i64 count;  // instructions the fuel counted
};

// One call of fn: fuel 0 counts none; checked runs the checked loop even without fuel.
inline FuseRun run_fn(TacModule *m, u32 fn, const std::vector<u64> &args, u64 fuel, bool checked = false) {
    VmOptions o;
    memset(&o, 0, sizeof o);
    o.fuel = fuel;
    VmState *vm = zirk_vm_create(m, &o);
    EXPECT_NE(vm, nullptr);
    if (checked) vm->checked = true;
    FuseRun r;
    r.value = zirk_vm_call(vm, fn, args.data(), static_cast<u32>(args.size()));
    r.error = vm->error ? vm->error : "";
    r.count = vm->instr_count;
    zirk_vm_destroy(vm);
    return r;
}

inline u32 dense(u32 op) { return op - TAC_VM_OP_BASE + TAC_OP_COUNT; }

// The prepared form of fn after one plain call with args.
inline void prepared_ops(TacModule *m, u32 fn, const std::vector<u64> &args, std::vector<u32> *code,
                         std::vector<u32> *plain, std::vector<u32> *zero, u8 *lazy) {
    VmState *vm = zirk_vm_create(m, nullptr);
    ASSERT_NE(vm, nullptr);
    zirk_vm_call(vm, fn, args.data(), static_cast<u32>(args.size()));
    ASSERT_NE(vm->prepared_fns, nullptr);
    const VmPreparedFn *p = &vm->prepared_fns[fn];
    ASSERT_TRUE(p->prepared & 1);
    for (u32 i = 0; i <= p->code_len; i++) {
        code->push_back(p->code[i].op);
        plain->push_back(p->plain_code[i].op);
    }
    if (zero)
        for (u32 i = 0; i < p->zero_count; i++) zero->push_back(p->zero_regs[i]);
    if (lazy) *lazy = p->storage_lazy;
    zirk_vm_destroy(vm);
}

// The trap text of fuel ending at line `line`.
inline std::string at(u32 line) { return "trap: instruction limit exceeded at t.zk:" + std::to_string(line) + ":1\n"; }

// Runs fn under every fuel from 1 to one past what it needs: `lines` is the
// order its instructions run in (by line). Fuel k < n stops on the (k+1)-th
// with k + 1 counted; fuel n or more runs it all and counts n (or `end`, the
// trap text of a run that traps at its last instruction).
inline void sweep(TacModule *m, u32 fn, const std::vector<u64> &args, const std::vector<u32> &lines,
                  const std::string &end) {
    const i64 n = static_cast<i64>(lines.size());
    for (i64 k = 1; k <= n + 1; k++) {
        FuseRun r = run_fn(m, fn, args, static_cast<u64>(k));
        if (k < n) {
            EXPECT_EQ(r.error, at(lines[k])) << k;
            EXPECT_EQ(r.count, k + 1) << k;
        } else {
            EXPECT_EQ(r.error, end) << k;
            EXPECT_EQ(r.count, n) << k;
        }
    }
}

// A word the function stores through its first argument: set to `from`
// before each run, holding `stored` after it.
struct FuseCell {
    u64 *at;
    u64 from, stored;
};

// Runs f under no fuel and enough, in both loops, against `want` (and the
// cell's word where one is given); then through a null first argument,
// which traps with `null_text` after `trap_count` instructions; then every
// fuel one by one.
inline void check_runs(TacModule *m, u32 f, const std::vector<u64> &args, u64 want, const std::vector<u32> &lines,
                       const std::string &null_text, i64 trap_count, const FuseCell *cell = nullptr) {
    for (u64 fuel : {0ull, 1000ull}) {
        for (bool checked : {false, true}) {
            if (cell) *cell->at = cell->from;
            FuseRun r = run_fn(m, f, args, fuel, checked);
            EXPECT_EQ(r.error, "") << fuel << " " << checked;
            EXPECT_EQ(r.value, want) << args[1] << " " << fuel << " " << checked;
            if (cell) {
                EXPECT_EQ(*cell->at, cell->stored) << args[1] << " " << fuel << " " << checked;
            }
            if (fuel) {
                EXPECT_EQ(r.count, static_cast<i64>(lines.size())) << args[1];
            }
            std::vector<u64> null_args = args;
            null_args[0] = 0;
            FuseRun z = run_fn(m, f, null_args, fuel, checked);
            EXPECT_EQ(z.error, null_text) << args[1] << " " << fuel << " " << checked;
            if (fuel) {
                EXPECT_EQ(z.count, trap_count) << args[1];
            }
        }
    }
    if (cell) *cell->at = cell->from;
    sweep(m, f, args, lines, "");
}

// measured in grown, in both loops.
// NAME(x) = x + 1 in one block, through two registers.
inline u32 build_inc(TB &t, const char *name) {
    u32 g = t.add_fn(name, 1, 2);
    u32 b = t.block(g);
    t.e(g, b, TAC_CONST_INT, 1, I(1));
    t.e(g, b, TAC_ADD, 1, R(0), R(1));
    t.e(g, b, TAC_RET, TAC_NONE, R(1));
    return g;
}

// NAME() = g(g(5)) in one block, through three registers.
inline u32 build_twice(TB &t, const char *name, u32 g) {
    u32 f = t.add_fn(name, 0, 3);
    u32 b = t.block(f);
    t.e(f, b, TAC_CONST_INT, 0, I(5));
    t.e(f, b, TAC_ARG, TAC_NONE, R(0), I(0));
    t.e(f, b, TAC_CALL, 1, I(g), N(), 1);
    t.e(f, b, TAC_ARG, TAC_NONE, R(1), I(0));
    t.e(f, b, TAC_CALL, 2, I(g), N(), 1);
    t.e(f, b, TAC_RET, TAC_NONE, R(2));
    return f;
}

}  // namespace
