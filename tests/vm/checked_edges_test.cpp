// The checked loop without fuel runs a copy of its own of the fused code in
// which a transfer forwards goes where the plain copy's goes and a back edge,
// marked or a record of its own, is counted where it is taken: loops of
// every shape a transfer backwards can take count their edges, call the
// budget's hook and trap at the iteration limit exactly as the checked loop
// with fuel does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fuse_util.h"

namespace {

enum Shape {
    ROTATED,         // step and test at the bottom, taken backwards
    NOT_TAKEN_BACK,  // the test's untaken side goes back
    ADD_JUMP,        // test at the top, the step and a jump back
    JUMP_TO_STEP,    // the body's jump back into the step and test
    BRANCH_ON_COPY,  // a branch on a register the test's result was copied to
    BYTE_BACK,       // a step and byte load whose branch on the byte goes back
    COUNT_DOWN,      // a second counter stepped down and tested against zero
    BOTH_BACK,       // the exit laid out before the loop: both ways go back
    CALL_IN_BODY,    // the body adds 2 by a call of a function
    CONST_TAKEN,     // ROTATED, a constant between the test and its branch
    CONST_UNTAKEN,   // NOT_TAKEN_BACK, likewise
    BYTE_FORWARD,    // a test at the top; a byte's load group goes on into its branch, both ways forwards
    STORE_FILL,      // the whole body one byte's store and the step and test
};
const Shape k_shapes[] = {ROTATED,    NOT_TAKEN_BACK, ADD_JUMP,    JUMP_TO_STEP,  BRANCH_ON_COPY, BYTE_BACK,
                          COUNT_DOWN, BOTH_BACK,      CONST_TAKEN, CONST_UNTAKEN, BYTE_FORWARD,   STORE_FILL};

// r0 counts by r3 (1) to r1 (3000); r4 sums 2 per pass. Returns r0 + r4.
static u32 build_loop(TB &t, Shape s) {
    u32 f = t.add_fn("loop", 0, 6);
    u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f), b3 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 0, I(0), N(), 0, 0, 1);
    t.e(f, b0, TAC_CONST_INT, 1, I(3000), N(), 0, 0, 2);
    t.e(f, b0, TAC_CONST_INT, 3, I(1), N(), 0, 0, 3);
    t.e(f, b0, TAC_CONST_INT, 4, I(0), N(), 0, 0, 4);
    t.e(f, b0, TAC_CONST_INT, 5, I(0), N(), 0, 0, 4);
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(b1), N(), 0, 0, 5);
    switch (s) {
    case ROTATED:
    case NOT_TAKEN_BACK:
    case BRANCH_ON_COPY:
    case CONST_TAKEN:
    case CONST_UNTAKEN: {
        const bool untaken = s == NOT_TAKEN_BACK || s == CONST_UNTAKEN;
        t.e(f, b1, TAC_ADD, 4, R(4), R(3), 0, 0, 6);
        t.e(f, b1, TAC_ADD, 4, R(4), R(3), 0, 0, 7);
        t.e(f, b1, TAC_ADD, 0, R(0), R(3), 0, 0, 8);
        t.e(f, b1, untaken ? TAC_CMP_GE : TAC_CMP_LT, 2, R(0), R(1), 0, 0, 9);
        if (s == BRANCH_ON_COPY) t.e(f, b1, TAC_OR, 2, R(2), R(5), 0, 0, 10);
        if (s == CONST_TAKEN || s == CONST_UNTAKEN) t.e(f, b1, TAC_CONST_INT, 5, I(0), N(), 0, 0, 10);
        if (untaken) t.e(f, b1, TAC_BRANCH, TAC_NONE, R(2), I(b3), b1, 0, 11);
        else t.e(f, b1, TAC_BRANCH, TAC_NONE, R(2), I(b1), b3, 0, 11);
        t.e(f, b2, TAC_JUMP, TAC_NONE, I(b3), N(), 0, 0, 12);
        break;
    }
    case ADD_JUMP:
        t.e(f, b1, TAC_CMP_LT, 2, R(0), R(1), 0, 0, 6);
        t.e(f, b1, TAC_BRANCH, TAC_NONE, R(2), I(b2), b3, 0, 7);
        t.e(f, b2, TAC_ADD, 4, R(4), R(3), 0, 0, 8);
        t.e(f, b2, TAC_ADD, 4, R(4), R(3), 0, 0, 9);
        t.e(f, b2, TAC_ADD, 0, R(0), R(3), 0, 0, 10);
        t.e(f, b2, TAC_JUMP, TAC_NONE, I(b1), N(), 0, 0, 11);
        break;
    case JUMP_TO_STEP:
        // the entry's jump goes forwards into the step, the body's back
        t.e(f, b1, TAC_ADD, 0, R(0), R(3), 0, 0, 6);
        t.e(f, b1, TAC_CMP_LE, 2, R(0), R(1), 0, 0, 7);
        t.e(f, b1, TAC_BRANCH, TAC_NONE, R(2), I(b2), b3, 0, 8);
        t.e(f, b2, TAC_ADD, 4, R(4), R(3), 0, 0, 9);
        t.e(f, b2, TAC_ADD, 4, R(4), R(3), 0, 0, 10);
        t.e(f, b2, TAC_JUMP, TAC_NONE, I(b1), N(), 0, 0, 11);
        break;
    case COUNT_DOWN:  // r1 goes down from 3000 to 0 beside r0's count
        t.e(f, b1, TAC_ADD, 4, R(4), R(3), 0, 0, 6);
        t.e(f, b1, TAC_ADD, 4, R(4), R(3), 0, 0, 7);
        t.e(f, b1, TAC_ADD, 0, R(0), R(3), 0, 0, 8);
        t.e(f, b1, TAC_SUB, 1, R(1), R(3), 0, 0, 9);
        t.e(f, b1, TAC_CMP_GT, 2, R(1), R(5), 0, 0, 10);
        t.e(f, b1, TAC_BRANCH, TAC_NONE, R(2), I(b1), b3, 0, 11);
        t.e(f, b2, TAC_JUMP, TAC_NONE, I(b3), N(), 0, 0, 12);
        break;
    case CALL_IN_BODY: {  // r4 = two(r4), two(x) = x + 2
        const u32 g = t.add_fn("two", 1, 2), gb = t.block(g);
        t.e(g, gb, TAC_CONST_INT, 1, I(2), N(), 0, 0, 20);
        t.e(g, gb, TAC_ADD, 0, R(0), R(1), 0, 0, 21);
        t.e(g, gb, TAC_RET, TAC_NONE, R(0), N(), 0, 0, 22);
        t.e(f, b1, TAC_ARG, TAC_NONE, R(4), I(0), 0, 0, 6);
        t.e(f, b1, TAC_CALL, 4, I(g), N(), 1, 0, 7);
        t.e(f, b1, TAC_ADD, 0, R(0), R(3), 0, 0, 8);
        t.e(f, b1, TAC_CMP_LT, 2, R(0), R(1), 0, 0, 9);
        t.e(f, b1, TAC_BRANCH, TAC_NONE, R(2), I(b1), b3, 0, 11);
        t.e(f, b2, TAC_JUMP, TAC_NONE, I(b3), N(), 0, 0, 12);
        break;
    }
    case BYTE_BACK:     // built by build_byte_loop
    case BOTH_BACK:     // by build_both_back
    case BYTE_FORWARD:  // by build_byte_forward
    case STORE_FILL:    // by build_store_fill
        break;
    }
    t.e(f, b3, TAC_ADD, 0, R(0), R(4), 0, 0, 13);
    t.e(f, b3, TAC_RET, TAC_NONE, R(0), N(), 0, 0, 14);
    return f;
}

// r0 counts by r3 (1) to r1 (3000) twice: filling 3000 bytes with 1, then
// reading them by a rotated loop whose step and byte load is one group, the
// branch on the byte going back to a block that adds 2 to r4 and jumps to
// the step. Returns r0 + r4 (9000).
static u32 build_byte_loop(TB &t) {
    u32 f = t.add_fn("loop", 0, 9);
    t.kind(f, 8, RK_U8);
    u32 b0 = t.block(f), fill = t.block(f), prep = t.block(f), skip = t.block(f), body = t.block(f),
        step = t.block(f), out = t.block(f);
    t.e(f, b0, TAC_ALLOCA, 6, I(3000), N(), 0, 0, 1);
    t.e(f, b0, TAC_CONST_INT, 0, I(0), N(), 0, 0, 2);
    t.e(f, b0, TAC_CONST_INT, 1, I(3000), N(), 0, 0, 3);
    t.e(f, b0, TAC_CONST_INT, 3, I(1), N(), 0, 0, 4);
    t.e(f, b0, TAC_CONST_INT, 4, I(0), N(), 0, 0, 5);
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(fill), N(), 0, 0, 6);
    t.e(f, fill, TAC_ADD, 7, R(6), R(0), 0, 0, 7);
    t.e(f, fill, TAC_STORE_PTR, TAC_NONE, R(7), R(3), 1, 0, 8);
    t.e(f, fill, TAC_ADD, 0, R(0), R(3), 0, 0, 9);
    t.e(f, fill, TAC_CMP_LT, 2, R(0), R(1), 0, 0, 10);
    t.e(f, fill, TAC_BRANCH, TAC_NONE, R(2), I(fill), prep, 0, 11);
    t.e(f, prep, TAC_CONST_INT, 0, I(0), N(), 0, 0, 12);
    t.e(f, prep, TAC_JUMP, TAC_NONE, I(body), N(), 0, 0, 13);
    t.e(f, skip, TAC_ADD, 4, R(4), R(3), 0, 0, 14);
    t.e(f, skip, TAC_ADD, 4, R(4), R(3), 0, 0, 15);
    t.e(f, skip, TAC_JUMP, TAC_NONE, I(step), N(), 0, 0, 16);
    t.e(f, body, TAC_ADD, 7, R(6), R(0), 0, 0, 17);
    t.e(f, body, TAC_LOAD_PTR, 8, R(7), N(), 1, 0, 18);
    t.e(f, body, TAC_BRANCH, TAC_NONE, R(8), I(skip), step, 0, 19);
    t.e(f, step, TAC_ADD, 0, R(0), R(3), 0, 0, 20);
    t.e(f, step, TAC_CMP_LT, 2, R(0), R(1), 0, 0, 21);
    t.e(f, step, TAC_BRANCH, TAC_NONE, R(2), I(body), out, 0, 22);
    t.e(f, out, TAC_ADD, 0, R(0), R(4), 0, 0, 23);
    t.e(f, out, TAC_RET, TAC_NONE, R(0), N(), 0, 0, 24);
    return f;
}

// r0 counts by r3 (1) to r1 (3000) twice: filling 3000 bytes with 1 and 0
// in turn, then reading them by a loop tested at the top whose body branches
// forwards on the byte its add-and-load group read (the group goes on into
// the branch), to a block adding 2 to r4 or to the step, which jumps back.
// Returns r0 + r4 (3000 + 2 * 1500).
static u32 build_byte_forward(TB &t) {
    u32 f = t.add_fn("loop", 0, 10);
    t.kind(f, 8, RK_U8);
    u32 b0 = t.block(f), fill = t.block(f), prep = t.block(f), head = t.block(f), body = t.block(f),
        add2 = t.block(f), step = t.block(f), out = t.block(f);
    t.e(f, b0, TAC_ALLOCA, 6, I(3000), N(), 0, 0, 1);
    t.e(f, b0, TAC_CONST_INT, 0, I(0), N(), 0, 0, 2);
    t.e(f, b0, TAC_CONST_INT, 1, I(3000), N(), 0, 0, 3);
    t.e(f, b0, TAC_CONST_INT, 3, I(1), N(), 0, 0, 4);
    t.e(f, b0, TAC_CONST_INT, 4, I(0), N(), 0, 0, 5);
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(fill), N(), 0, 0, 6);
    t.e(f, fill, TAC_ADD, 7, R(6), R(0), 0, 0, 7);
    t.e(f, fill, TAC_AND, 9, R(0), R(3), 0, 0, 8);
    t.e(f, fill, TAC_STORE_PTR, TAC_NONE, R(7), R(9), 1, 0, 9);
    t.e(f, fill, TAC_ADD, 0, R(0), R(3), 0, 0, 10);
    t.e(f, fill, TAC_CMP_LT, 2, R(0), R(1), 0, 0, 11);
    t.e(f, fill, TAC_BRANCH, TAC_NONE, R(2), I(fill), prep, 0, 12);
    t.e(f, prep, TAC_CONST_INT, 0, I(0), N(), 0, 0, 13);
    t.e(f, prep, TAC_JUMP, TAC_NONE, I(head), N(), 0, 0, 14);
    t.e(f, head, TAC_CMP_LT, 2, R(0), R(1), 0, 0, 15);
    t.e(f, head, TAC_BRANCH, TAC_NONE, R(2), I(body), out, 0, 16);
    t.e(f, body, TAC_ADD, 7, R(6), R(0), 0, 0, 17);
    t.e(f, body, TAC_LOAD_PTR, 8, R(7), N(), 1, 0, 18);
    t.e(f, body, TAC_BRANCH, TAC_NONE, R(8), I(add2), step, 0, 19);
    t.e(f, add2, TAC_ADD, 4, R(4), R(3), 0, 0, 20);
    t.e(f, add2, TAC_ADD, 4, R(4), R(3), 0, 0, 21);
    t.e(f, add2, TAC_JUMP, TAC_NONE, I(step), N(), 0, 0, 22);
    t.e(f, step, TAC_ADD, 0, R(0), R(3), 0, 0, 23);
    t.e(f, step, TAC_JUMP, TAC_NONE, I(head), N(), 0, 0, 24);
    t.e(f, out, TAC_ADD, 0, R(0), R(4), 0, 0, 25);
    t.e(f, out, TAC_RET, TAC_NONE, R(0), N(), 0, 0, 26);
    return f;
}

// As ROTATED, the block that returns laid out before the loop: the loop's
// branch goes back both ways.
static u32 build_both_back(TB &t) {
    u32 f = t.add_fn("loop", 0, 6);
    u32 b0 = t.block(f), out = t.block(f), body = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 0, I(0), N(), 0, 0, 1);
    t.e(f, b0, TAC_CONST_INT, 1, I(3000), N(), 0, 0, 2);
    t.e(f, b0, TAC_CONST_INT, 3, I(1), N(), 0, 0, 3);
    t.e(f, b0, TAC_CONST_INT, 4, I(0), N(), 0, 0, 4);
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(body), N(), 0, 0, 5);
    t.e(f, out, TAC_ADD, 0, R(0), R(4), 0, 0, 6);
    t.e(f, out, TAC_RET, TAC_NONE, R(0), N(), 0, 0, 7);
    t.e(f, body, TAC_ADD, 4, R(4), R(3), 0, 0, 8);
    t.e(f, body, TAC_ADD, 4, R(4), R(3), 0, 0, 9);
    t.e(f, body, TAC_ADD, 0, R(0), R(3), 0, 0, 10);
    t.e(f, body, TAC_CMP_LT, 2, R(0), R(1), 0, 0, 11);
    t.e(f, body, TAC_BRANCH, TAC_NONE, R(2), I(body), out, 0, 12);
    return f;
}

// r0 counts by r3 (1) to r1 (3000), each pass storing the byte 1 at r6 + r0
// and nothing else: a loop the checked loop without fuel runs in place,
// taking its back edges at once. Returns r0 + r4 (6000) + the bytes' sum
// (2999: the first byte stays 0), 11999.
static u32 build_store_fill(TB &t) {
    u32 f = t.add_fn("loop", 0, 10);
    t.kind(f, 8, RK_U8);
    u32 b0 = t.block(f), fill = t.block(f), pre = t.block(f), sum = t.block(f), out = t.block(f);
    t.e(f, b0, TAC_ALLOCA, 6, I(3000), N(), 0, 0, 1);
    t.e(f, b0, TAC_CONST_INT, 0, I(1), N(), 0, 0, 2);
    t.e(f, b0, TAC_CONST_INT, 1, I(3000), N(), 0, 0, 3);
    t.e(f, b0, TAC_CONST_INT, 3, I(1), N(), 0, 0, 4);
    t.e(f, b0, TAC_CONST_INT, 4, I(6000), N(), 0, 0, 5);
    t.e(f, b0, TAC_CONST_INT, 5, I(0), N(), 0, 0, 5);
    t.e(f, b0, TAC_STORE_PTR, TAC_NONE, R(6), R(5), 1, 0, 5);
    t.e(f, b0, TAC_JUMP, TAC_NONE, I(fill), N(), 0, 0, 6);
    t.e(f, fill, TAC_ADD, 7, R(6), R(0), 0, 0, 7);
    t.e(f, fill, TAC_STORE_PTR, TAC_NONE, R(7), R(3), 1, 0, 8);
    t.e(f, fill, TAC_ADD, 0, R(0), R(3), 0, 0, 9);
    t.e(f, fill, TAC_CMP_LT, 2, R(0), R(1), 0, 0, 10);
    t.e(f, fill, TAC_BRANCH, TAC_NONE, R(2), I(fill), pre, 0, 11);
    t.e(f, pre, TAC_CONST_INT, 9, I(0), N(), 0, 0, 12);
    t.e(f, pre, TAC_JUMP, TAC_NONE, I(sum), N(), 0, 0, 12);
    t.e(f, sum, TAC_ADD, 7, R(6), R(9), 0, 0, 13);
    t.e(f, sum, TAC_LOAD_PTR, 8, R(7), N(), 1, 0, 14);
    t.e(f, sum, TAC_ADD, 4, R(4), R(8), 0, 0, 15);
    t.e(f, sum, TAC_ADD, 9, R(9), R(3), 0, 0, 16);
    t.e(f, sum, TAC_CMP_LT, 2, R(9), R(1), 0, 0, 17);
    t.e(f, sum, TAC_BRANCH, TAC_NONE, R(2), I(sum), out, 0, 18);
    t.e(f, out, TAC_ADD, 0, R(0), R(4), 0, 0, 19);
    t.e(f, out, TAC_RET, TAC_NONE, R(0), N(), 0, 0, 20);
    return f;
}

static u32 build_shape(TB &t, Shape s) {
    return s == BYTE_BACK      ? build_byte_loop(t)
           : s == BOTH_BACK    ? build_both_back(t)
           : s == BYTE_FORWARD ? build_byte_forward(t)
           : s == STORE_FILL   ? build_store_fill(t)
                               : build_loop(t, s);
}

// Every branch group of the checked copy has the handler that knows its
// branch's ways (the branch: the first at or after the group's first
// record): `kinds` gets a bit per VM_WAYS_* seen.
static void check_ways(const VmPreparedFn *p, u32 *kinds) {
    const u64 rec = sizeof(VmInstr);
    const VmInstr *c = p->checked_code, *pl = p->plain_code;
    for (u32 i = 0; i < p->code_len; i++) {
        const VmWayHandlers *w = vm_checked_way_handlers(c[i].op);
        if (!w) continue;
        u32 br = i;
        while (br < p->code_len && p->code[vm_code_index(p, br)].op != VM_FAST_BRANCH) br++;
        ASSERT_LT(br, p->code_len) << i;
        const bool tb = pl[br].dst / rec <= br, fb = pl[br].extra_reg / rec <= br;
        const u32 ways = tb && fb ? VM_WAYS_BOTH_BACK : tb ? VM_WAYS_TRUE_BACK : fb ? VM_WAYS_FALSE_BACK : VM_WAYS_FORWARD;
        EXPECT_EQ(c[i].handler, w->way[ways]) << i;
        *kinds |= 1u << ways;
    }
}

// Every transfer of the checked copy: forwards to the plain copy's target;
// a branch's way backwards to it too, its false way's offset marked, its
// true way's kept address with the low bit set; a jump backwards is a
// back-edge record holding it. Returns the ways backwards.
static u32 check_copy(const VmPreparedFn *p) {
    const u64 rec = sizeof(VmInstr);
    const VmInstr *c = p->checked_code, *pl = p->plain_code;
    const u32 back = dense(VM_CHECKED_BACK);
    u32 seen = 0;
    auto side = [&](u32 i, u32 off, u32 plain_off) {
        if (plain_off / rec > i) {
            EXPECT_EQ(off, plain_off) << i;
            return;
        }
        EXPECT_EQ(off, plain_off | VM_BACK_MARK) << i;
        seen++;
    };
    for (u32 i = 0; i < p->code_len; i++) {
        const u32 op = p->code[vm_code_index(p, i)].op;
        if (op == VM_FAST_BRANCH) {
            EXPECT_EQ(c[i].dst, pl[i].dst) << i;
            const u64 to = reinterpret_cast<u64>(c + pl[i].dst / rec);
            const bool back = pl[i].dst / rec <= i;
            EXPECT_EQ(vm_record_const(&c[i]), back ? to | 1 : to) << i;
            seen += back;
            side(i, c[i].extra_reg, pl[i].extra_reg);
        } else if (op == VM_FAST_JUMP && c[i].op == back) {
            EXPECT_LE(c[i].extra_reg / rec, i);
            EXPECT_EQ(c[i].extra_reg, pl[i].extra_reg * rec);
            seen++;
        } else if (op == VM_FAST_JUMP && c[i].op == dense(VM_FAST_JUMP)) {
            EXPECT_GT(c[i].extra_reg, i);
        } else if (op == VM_FAST_JUMP) {
            // into a step and test, which its own code enters: backwards only
            EXPECT_GE(c[i].op, dense(VM_FUSE_JUMP_ADD_EQ_BR)) << i;
            EXPECT_LE(c[i].op, dense(VM_FUSE_JUMP_ADD_GE_U_BR)) << i;
            EXPECT_LE(c[i].extra_reg, i);
            seen++;
        }
    }
    return seen;
}

static u64 s_hook_calls;

TEST(VmCheckedEdges, EveryLoopShapeCountsItsBackEdgesAsWithFuel) {
    u32 kinds = 0;
    for (Shape s : k_shapes) {
        SCOPED_TRACE(s);
        TB t;
        const u32 f = build_shape(t, s);
        // (the step runs once more; every other byte adds 2; the fill's
        // sum loop adds 2999 more)
        const u64 want = (s == JUMP_TO_STEP ? 3001 : 3000) + 2 * (s == BYTE_FORWARD ? 1500 : 3000) +
                         (s == STORE_FILL ? 2999 : 0);
        if (s == STORE_FILL) {  // the store's group joined with the step, marked to run in place
            VmState *vm = zirk_vm_create(t.m, nullptr);
            zirk_vm_call(vm, f, nullptr, 0);
            const VmPreparedFn *pf = &vm->prepared_fns[f];
            u32 marked = 0;
            for (u32 i = 0; i < pf->code_len; i++) {
                const u32 op = pf->plain_code[i].op;
                if (op >= dense(VM_FUSE_GLOBAL_THEN_END) && op < dense(VM_FUSE_ADD_STORE_1_THEN_END))
                    marked += vm_record_const(&pf->plain_code[i]) == 1;
            }
            EXPECT_EQ(marked, 1u);
            zirk_vm_destroy(vm);
        }
        if (s == BYTE_BACK) {  // the plain copy runs the step, the load and the byte's branch as one group
            std::vector<u32> code, plain;
            prepared_ops(t.m, f, {}, &code, &plain, nullptr, nullptr);
            u32 groups = 0;
            for (u32 op : plain)
                groups += op == dense(VM_FUSE_STEP_LOAD_1_THEN_FAST_BRANCH) ||
                          op == dense(VM_FUSE_STEP_LOAD_1_BARE_THEN_FAST_BRANCH);
            EXPECT_EQ(groups, 1u);
        }
        if (s == CONST_TAKEN || s == CONST_UNTAKEN) {  // the constant's group goes on into the branch's
            std::vector<u32> code, plain;
            prepared_ops(t.m, f, {}, &code, &plain, nullptr, nullptr);
            u32 groups = 0;
            for (u32 op : plain) groups += op == dense(VM_FUSE_CONST_THEN_BRANCH);
            EXPECT_EQ(groups, 1u);
        }
        if (s == BYTE_FORWARD) {  // the add-and-load group goes on into the byte's branch
            std::vector<u32> code, plain;
            prepared_ops(t.m, f, {}, &code, &plain, nullptr, nullptr);
            u32 groups = 0;
            for (u32 op : plain) groups += op == dense(VM_FUSE_FUSE_ADD_LOAD_PTR_1_THEN_FAST_BRANCH);
            EXPECT_EQ(groups, 1u);
        }
        EXPECT_EQ(run_fn(t.m, f, {}, 0).value, want);
        for (u64 limit : {0ull, 1000ull}) {
            u64 calls[2] = {}, iters[2] = {}, got[2] = {};
            std::string err[2];
            for (int fuel = 0; fuel < 2; fuel++) {
                VmState *vm = zirk_vm_create(t.m, nullptr);
                ASSERT_NE(vm, nullptr);
                vm->checked = true;
                if (fuel) vm->fuel = 1000000000;
                vm->iter_limit = static_cast<i64>(limit);
                s_hook_calls = 0;
                vm->budget_hook = [](VmState *) {
                    s_hook_calls++;
                    return 0;
                };
                got[fuel] = zirk_vm_call(vm, f, nullptr, 0);
                calls[fuel] = s_hook_calls;
                iters[fuel] = static_cast<u64>(vm->iter_count);
                err[fuel] = vm->error ? vm->error : "";
                if (!fuel) {
                    EXPECT_GT(check_copy(&vm->prepared_fns[f]), 0u);
                    check_ways(&vm->prepared_fns[f], &kinds);
                }
                zirk_vm_destroy(vm);
            }
            EXPECT_EQ(calls[0], calls[1]) << limit;
            EXPECT_EQ(iters[0], iters[1]) << limit;
            EXPECT_EQ(err[0], err[1]) << limit;
            EXPECT_GT(calls[0], 0u) << limit;
            if (limit) {
                EXPECT_EQ(err[0].rfind("trap: iteration limit exceeded at t.zk:", 0), 0u) << err[0];
            } else {
                EXPECT_EQ(err[0], "");
                EXPECT_EQ(got[0], want);
                EXPECT_EQ(got[1], want);
                EXPECT_GE(iters[0], 2999u);
            }
        }
    }
    // the shapes give branches of every kind of ways
    EXPECT_EQ(kinds, (1u << VM_WAYS_FORWARD) | (1u << VM_WAYS_TRUE_BACK) | (1u << VM_WAYS_FALSE_BACK) | (1u << VM_WAYS_BOTH_BACK));
}

// Without a budget hook the loops set their back edges aside beyond the
// budget: the iteration count, the budget's count left for a hook set later
// and the iteration-limit trap are those of a run with a hook, with fuel or
// without, on every shape (and on a loop of calls, which tick the budget too).
TEST(VmCheckedEdges, WithoutAHookTheCountsAreThoseOfARunWithOne) {
    std::vector<Shape> shapes(std::begin(k_shapes), std::end(k_shapes));
    shapes.push_back(CALL_IN_BODY);
    for (Shape s : shapes) {
        SCOPED_TRACE(s);
        TB t;
        const u32 f = build_shape(t, s);
        const u64 want = run_fn(t.m, f, {}, 0).value;
        for (u64 limit : {0ull, 1000ull, 2999ull}) {
            i64 iters[4] = {}, budget[4] = {};
            u64 got[4] = {};
            std::string err[4];
            for (int k = 0; k < 4; k++) {  // bit 0: fuel, bit 1: a hook
                VmState *vm = zirk_vm_create(t.m, nullptr);
                ASSERT_NE(vm, nullptr);
                vm->checked = true;
                if (k & 1) vm->fuel = 1000000000;
                vm->iter_limit = static_cast<i64>(limit);
                if (k & 2) vm->budget_hook = [](VmState *) { return 0; };
                got[k] = zirk_vm_call(vm, f, nullptr, 0);
                iters[k] = vm->iter_count;
                budget[k] = vm->budget_countdown;
                err[k] = vm->error ? vm->error : "";
                EXPECT_FALSE(vm->edge_wrap) << k;  // given back when the run left
                zirk_vm_destroy(vm);
            }
            for (int k = 0; k < 3; k++) {
                EXPECT_EQ(iters[k], iters[3]) << k << " " << limit;
                EXPECT_EQ(budget[k], budget[3]) << k << " " << limit;
                EXPECT_EQ(err[k], err[3]) << k << " " << limit;
                if (err[3].empty()) {
                    EXPECT_EQ(got[k], want) << k;
                }
            }
            // 1000 traps; 2999 lets the last pass's edges (2999 or 3000) reach it
            if (limit == 0) {
                EXPECT_EQ(err[3], "");
            } else if (limit == 1000) {
                EXPECT_EQ(err[3].rfind("trap: iteration limit exceeded at t.zk:", 0), 0u) << err[3];
            }
            EXPECT_GE(iters[3], limit ? static_cast<i64>(limit) : 2999);
        }
    }
}

// A budget hook that suspends the machine at a back edge: the run goes on
// from that edge's target when called again, to the same result.
TEST(VmCheckedEdges, ASuspensionAtABackEdgeResumesAtItsTarget) {
    for (Shape s : k_shapes) {
        SCOPED_TRACE(s);
        TB t;
        const u32 f = build_shape(t, s);
        const u64 want = run_fn(t.m, f, {}, 0).value;
        for (int fuel = 0; fuel < 2; fuel++) {
            VmState *vm = zirk_vm_create(t.m, nullptr);
            ASSERT_NE(vm, nullptr);
            vm->checked = true;
            if (fuel) vm->fuel = 1000000000;
            vm->budget_hook = [](VmState *) { return 1; };
            u64 v = zirk_vm_call(vm, f, nullptr, 0);
            u32 rounds = 0;
            while (vm->suspended && rounds < 100000) {
                v = zirk_vm_resume(vm, 0);
                rounds++;
            }
            EXPECT_EQ(vm->error, nullptr);
            EXPECT_EQ(v, want) << fuel;
            EXPECT_GT(rounds, 0u) << fuel;
            zirk_vm_destroy(vm);
        }
    }
}

}  // namespace

// A loop the checked loop without fuel runs in place, under every iteration
// limit about its ends and a few within: the trap's place, the iteration
// count, the budget's count and the hook's calls are those of the run with
// fuel, which counts every edge where it is taken.
TEST(VmCheckedEdges, AStoreLoopInPlaceMeetsEveryLimitWhereTheCountedRunDoes) {
    TB t;
    const u32 f = build_store_fill(t);
    std::vector<i64> limits = {1, 2, 3, 1000, 4000};
    for (i64 l = 2990; l <= 3005; l++) limits.push_back(l);
    for (i64 l = 5990; l <= 6002; l++) limits.push_back(l);
    for (i64 limit : limits) {
        for (int hook = 0; hook < 2; hook++) {
            i64 iters[2] = {}, budget[2] = {};
            u64 got[2] = {}, calls[2] = {};
            std::string err[2];
            for (int fuel = 0; fuel < 2; fuel++) {
                VmState *vm = zirk_vm_create(t.m, nullptr);
                ASSERT_NE(vm, nullptr);
                vm->checked = true;
                if (fuel) vm->fuel = 1000000000;
                vm->iter_limit = limit;
                s_hook_calls = 0;
                if (hook)
                    vm->budget_hook = [](VmState *) {
                        s_hook_calls++;
                        return 0;
                    };
                got[fuel] = zirk_vm_call(vm, f, nullptr, 0);
                iters[fuel] = vm->iter_count;
                budget[fuel] = vm->budget_countdown;
                calls[fuel] = s_hook_calls;
                err[fuel] = vm->error ? vm->error : "";
                zirk_vm_destroy(vm);
            }
            SCOPED_TRACE(testing::Message() << limit << " " << hook);
            EXPECT_EQ(iters[0], iters[1]);
            EXPECT_EQ(budget[0], budget[1]);
            EXPECT_EQ(calls[0], calls[1]);
            EXPECT_EQ(err[0], err[1]);
            if (err[1].empty()) {
                EXPECT_EQ(got[0], 11999u);
                EXPECT_EQ(got[1], 11999u);
            }
            // the fill loop's 2998 edges and the sum loop's 2999
            if (limit < 2998) {
                EXPECT_EQ(err[1], "trap: iteration limit exceeded at t.zk:7:1\n");
            }
            if (limit >= 2998 + 2999) {
                EXPECT_EQ(err[1], "");
            }
        }
    }
}
