// Where the machine puts its hot data: each function's two loop copies, every
// frame and its registers, the machine and its tables start cache lines, and
// the frames lie against each other the same way whatever the program
// allocated between the pushes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "vm/vm.h"
#include "vm/vm_internal.h"
#include "vm_build.h"

namespace {

struct Host {
    i64 blocks = 0;
};
void *host_alloc(void *u, u64 n) {
    static_cast<Host *>(u)->blocks++;
    return malloc(n);
}
void host_free(void *u, void *p, u64) {
    static_cast<Host *>(u)->blocks--;
    free(p);
}

bool on_line(const void *p) { return p && (reinterpret_cast<u64>(p) & (VM_LINE - 1)) == 0; }

// down(n): with `size` nonzero a block of that many bytes made before the
// call of down(n - 1) and freed after it; gives n + (n - 1) + ... + 1. A
// global word counts the calls; two globals of storage lie beside it.
struct Down {
    TB t;
    u32 fn, calls, area[2];
    explicit Down(u32 size) {
        area[0] = tac_module_add_global(t.m, "a", 1, RK_I64);
        t.m->globals[area[0]].storage_size = 24;
        t.m->globals[area[0]].align = 8;
        calls = tac_module_add_global(t.m, "calls", 5, RK_I64);
        area[1] = tac_module_add_global(t.m, "b", 1, RK_I64);
        t.m->globals[area[1]].storage_size = 40;
        t.m->globals[area[1]].align = 8;
        fn = t.add_fn("down", 1, 10);
        t.kind(fn, 3, RK_PTR);
        u32 b0 = t.block(fn), b1 = t.block(fn), b2 = t.block(fn);
        t.e(fn, b0, TAC_LOAD_GLOBAL, 8, I(calls));
        t.e(fn, b0, TAC_CONST_INT, 1, I(1));
        t.e(fn, b0, TAC_ADD, 8, R(8), R(1));
        t.e(fn, b0, TAC_STORE_GLOBAL, TAC_NONE, I(calls), R(8));
        t.e(fn, b0, TAC_CMP_LT, 2, R(0), R(1));
        t.e(fn, b0, TAC_BRANCH, TAC_NONE, R(2), I(b1), b2);
        t.e(fn, b1, TAC_CONST_INT, 7, I(0));
        t.e(fn, b1, TAC_RET, TAC_NONE, R(7));
        if (size) t.e(fn, b2, TAC_HEAP_ALLOC, 3, N(), N(), size);
        t.e(fn, b2, TAC_SUB, 4, R(0), R(1));
        t.e(fn, b2, TAC_ARG, TAC_NONE, R(4), I(0));
        t.e(fn, b2, TAC_CALL, 5, I(fn), N(), 1);
        if (size) t.e(fn, b2, TAC_HEAP_FREE, TAC_NONE, R(3));
        t.e(fn, b2, TAC_ADD, 6, R(5), R(0));
        t.e(fn, b2, TAC_RET, TAC_NONE, R(6));
    }
};

enum Mode { PLAIN, CHECKED, FUELED, OPTIMIZED, HOSTED };
const Mode k_modes[] = {PLAIN, CHECKED, FUELED, OPTIMIZED, HOSTED};

VmState *make(TacModule *m, Mode mode, Host *h) {
    VmOptions o;
    memset(&o, 0, sizeof o);
    if (mode == FUELED) o.fuel = 100000000;
    if (mode == OPTIMIZED) o.optimize = true;
    if (mode == HOSTED) {
        o.host_alloc = host_alloc;
        o.host_free = host_free;
        o.alloc_user = h;
    }
    VmState *vm = zirk_vm_create(m, &o);
    if (vm && mode == CHECKED) vm->checked = true;
    return vm;
}

const u64 k_depth = 40;

// In every mode, with and without a host allocator: the copies of the code,
// the frames, their registers, the prepared table and the globals table at
// line starts, the machine's record too where the process heap made it, and
// the globals' storage, as a native program's data would lie.
TEST(VmPlace, HotDataStartsCacheLines) {
    for (Mode mode : k_modes) {
        for (u32 size : {0u, 24u, 200u}) {
            Down d(size);
            Host h;
            VmState *vm = make(d.t.m, mode, &h);
            ASSERT_NE(vm, nullptr);
            EXPECT_EQ(zirk_vm_call(vm, d.fn, &k_depth, 1), k_depth * (k_depth + 1) / 2) << mode << " " << size;
            EXPECT_EQ(vm->error, nullptr);
            if (mode != HOSTED) {
                EXPECT_TRUE(on_line(vm));
            }
            EXPECT_TRUE(on_line(vm->prepared_fns)) << mode;
            EXPECT_TRUE(on_line(vm->globals)) << mode;
            for (u32 a : d.area) EXPECT_TRUE(on_line(reinterpret_cast<const void *>(vm->globals[a]))) << mode;
            const VmPreparedFn *p = &vm->prepared_fns[d.fn];
            ASSERT_TRUE(p->prepared & 1);
            EXPECT_TRUE(on_line(p->plain_code)) << mode;
            EXPECT_TRUE(on_line(p->checked_code)) << mode;
            // the copies do not overlap each other or the code they come from
            EXPECT_GE(p->plain_code, p->code + p->code_len + 1);
            EXPECT_GE(p->checked_code, p->plain_code + p->code_len + 1);
            u32 made = 0;
            for (u32 i = 0; i < vm->frame_cap; i++) {
                const VmFrame *f = vm->frames[i];
                if (!f) continue;
                made++;
                EXPECT_TRUE(on_line(f)) << mode << " frame " << i;
                EXPECT_TRUE(on_line(f->regs)) << mode << " frame " << i;
                EXPECT_GE(f->reg_cap, p->reg_count);
            }
            // (the optimiser may take a level of the recursion inline)
            EXPECT_GE(made, mode == OPTIMIZED ? k_depth / 2 : k_depth) << mode;
            zirk_vm_destroy(vm);
            if (mode == HOSTED) {
                EXPECT_EQ(h.blocks, 0);
            }
        }
    }
}

// The frames, their registers and locals of a machine on the process heap lie
// at the same places against the first frame whether or not the program made
// blocks between the pushes that first reached each depth.
TEST(VmPlace, FramesLieApartFromTheProgramsBlocks) {
    for (Mode mode : {PLAIN, CHECKED, FUELED}) {
        std::vector<i64> first;
        for (u32 size : {0u, 8u, 24u, 200u, 5000u}) {
            Down d(size);
            VmState *vm = make(d.t.m, mode, nullptr);
            ASSERT_NE(vm, nullptr);
            EXPECT_EQ(zirk_vm_call(vm, d.fn, &k_depth, 1), k_depth * (k_depth + 1) / 2);
            std::vector<i64> at;
            const u8 *base = reinterpret_cast<const u8 *>(vm->frames[0]);
            for (u32 i = 0; i < vm->frame_cap && vm->frames[i]; i++) {
                const VmFrame *f = vm->frames[i];
                at.push_back(reinterpret_cast<const u8 *>(f) - base);
                at.push_back(reinterpret_cast<const u8 *>(f->regs) - base);
                at.push_back(reinterpret_cast<const u8 *>(f->locals) - base);
            }
            EXPECT_GE(at.size(), 3 * k_depth);
            if (first.empty()) first = at;
            else EXPECT_EQ(at, first) << mode << " " << size;
            zirk_vm_destroy(vm);
        }
    }
}

// A worker's machine (a clone of the root) makes its frames in a region of
// its own, which goes with it, and shares the root's prepared code: the root
// runs on with its own frames after the clone is freed.
TEST(VmPlace, ClonesTakeRegionsOfTheirOwn) {
    Down d(24);
    VmState *vm = make(d.t.m, PLAIN, nullptr);
    ASSERT_NE(vm, nullptr);
    EXPECT_EQ(zirk_vm_call(vm, d.fn, &k_depth, 1), k_depth * (k_depth + 1) / 2);
    VmState *c = vm_clone(vm);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->frame_region.chunks, nullptr);
    EXPECT_EQ(c->code_region.chunks, nullptr);
    const u64 n = 10;
    EXPECT_EQ(zirk_vm_call(c, d.fn, &n, 1), n * (n + 1) / 2);
    ASSERT_NE(c->frames, nullptr);
    EXPECT_TRUE(on_line(c->frames[0]));
    EXPECT_NE(c->frames[0], vm->frames[0]);
    vm_worker_free(c);
    EXPECT_EQ(zirk_vm_call(vm, d.fn, &k_depth, 1), k_depth * (k_depth + 1) / 2);
    zirk_vm_destroy(vm);
}

// A frame that functions of ever more registers take in turn (at their own
// sizes: a memory limit keeps frames off the grades) grows by half again at
// least each time, not once per function, and each function still finds its
// registers as it left them.
TEST(VmPlace, AFrameGrownAgainGrowsByHalfAgain) {
    TB t;
    std::vector<u32> fns;
    for (u32 k = 0; k < 180; k++) {
        const u32 regs = 20 + k;
        u32 f = t.add_fn("f", 1, regs);
        u32 b = t.block(f);
        t.e(f, b, TAC_CONST_INT, regs - 1, I(k));
        t.e(f, b, TAC_ADD, regs - 2, R(regs - 1), R(0));
        t.e(f, b, TAC_RET, TAC_NONE, R(regs - 2));
        fns.push_back(f);
    }
    VmState *vm = make(t.m, PLAIN, nullptr);
    ASSERT_NE(vm, nullptr);
    vm->mem_limit = i64{1} << 40;
    u32 grown = 0;
    const u64 *last = nullptr;
    for (u32 k = 0; k < fns.size(); k++) {
        const u64 x = 1000;
        EXPECT_EQ(zirk_vm_call(vm, fns[k], &x, 1), 1000u + k);
        ASSERT_NE(vm->frames[0], nullptr);
        EXPECT_GE(vm->frames[0]->reg_cap, 20u + k);
        if (vm->frames[0]->regs != last) grown++;
        last = vm->frames[0]->regs;
    }
    EXPECT_LE(grown, 8u);
    zirk_vm_destroy(vm);
}

}  // namespace
