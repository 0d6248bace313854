// A field's load in the groups that take the record after it by a direct
// jump: a field of a field (or a second field of the same record) tested
// against a constant or a register, the loaded field handed to a call's
// arguments or masked by a constant. Each gives what its records give one
// by one, in both loops, with the trap lines and fuel counts of the records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuse_util.h"

namespace {

std::vector<u32> lines_of(std::initializer_list<u32> l) { return std::vector<u32>(l); }

void put(std::vector<u8> &area, u32 off, u64 v) { memcpy(area.data() + off, &v, 8); }

// h(p, x): q = p.off1 (line 2); v = (chain ? q : p).off2 (line 3); where
// v CMP c (c the constant 7 of line 1, or x) gives v (line 6), else 7 (line 7).
struct Chain {
    TB t;
    u32 f = 0;
};

void build_chain(Chain *c, u32 cmp, bool konst, bool chain, u32 off1, u32 off2, u32 width2) {
    TB &t = c->t;
    const u32 f = c->f = t.add_fn("h", 2, 12);
    t.kind(f, 0, RK_PTR);
    t.kind(f, 2, RK_PTR);
    const u32 b0 = t.block(f), b1 = t.block(f), b2 = t.block(f);
    t.e(f, b0, TAC_CONST_INT, 9, I(7), N(), 0, 0, 1);
    t.e(f, b0, TAC_LOAD_FIELD, 2, R(0), I(off1), 8, 0, 2);
    t.e(f, b0, TAC_LOAD_FIELD, 3, R(chain ? 2 : 0), I(off2), width2, 0, 3);
    t.e(f, b0, cmp, 4, R(3), R(konst ? 9 : 1), 0, 0, 4);
    t.e(f, b0, TAC_BRANCH, TAC_NONE, R(4), I(b1), b2, 0, 5);
    t.e(f, b1, TAC_RET, TAC_NONE, R(3), N(), 0, 0, 6);
    t.e(f, b2, TAC_RET, TAC_NONE, R(9), N(), 0, 0, 7);
}

bool holds(u32 cmp, i64 v, i64 c) {
    switch (cmp) {
    case TAC_CMP_NE: return v != c;
    case TAC_CMP_EQ: return v == c;
    case TAC_CMP_LT: return v < c;
    default: return v > c;
    }
}

TEST(VmFieldGroups, AFieldOfAFieldTestedRunsAsOneGroup) {
    struct Case {
        u32 cmp;
        bool konst, chain;
        u32 off1, off2, width2;
        u32 code;  // the plain copy's code of the first load
    };
    const u32 sw4 = 4 | TAC_LOAD_FIELD_SIGNED;
    const Case cases[] = {
        {TAC_CMP_NE, true, true, 0, 8, 8, VM_FUSE_FAST_LOAD_FIELD_THEN_FUSE_FAST_LOAD_FIELD_THEN_FUSE_NE_BR_BARE},
        {TAC_CMP_EQ, true, true, 4096, 16, 8, VM_FUSE_FAST_LOAD_FIELD_THEN_FUSE_FAST_LOAD_FIELD_THEN_FUSE_EQ_BR_BARE},
        {TAC_CMP_LT, false, true, 8, 9000, 8, VM_FUSE_FAST_LOAD_FIELD_THEN_FUSE_FAST_LOAD_FIELD_THEN_FUSE_LT_BR_BARE},
        {TAC_CMP_GT, true, false, 9000, 24, 8, VM_FUSE_FAST_LOAD_FIELD_THEN_FUSE_FAST_LOAD_FIELD_THEN_FUSE_GT_BR_BARE},
        {TAC_CMP_NE, false, false, 16, 4104, 8, VM_FUSE_FAST_LOAD_FIELD_THEN_FUSE_FAST_LOAD_FIELD_THEN_FUSE_NE_BR_BARE},
        // A narrow signed second field keeps its general load: the first runs alone.
        {TAC_CMP_LT, true, true, 8, 32, sw4, VM_FAST_LOAD_FIELD},
    };
    const i64 values[] = {-5, 7, 9, static_cast<i64>(0x80000000ll)};
    for (const Case &k : cases) {
        std::vector<u8> rec1(9016, 0), rec2(9016, 0);
        const u64 p = reinterpret_cast<u64>(rec1.data());
        std::vector<u8> &second = k.chain ? rec2 : rec1;
        put(rec1, k.off1, reinterpret_cast<u64>(rec2.data()));
        Chain c;
        build_chain(&c, k.cmp, k.konst, k.chain, k.off1, k.off2, k.width2);
        std::vector<u32> code, plain;
        prepared_ops(c.t.m, c.f, {p, 7}, &code, &plain, nullptr, nullptr);
        EXPECT_EQ(plain[1], dense(k.code)) << k.cmp << " " << k.off1;
        for (i64 v : values) {
            put(second, k.off2, static_cast<u64>(v));
            i64 seen = v;
            if (k.width2 == sw4) seen = static_cast<i32>(static_cast<u32>(v));
            const bool taken = holds(k.cmp, seen, 7);
            const u64 want = taken ? static_cast<u64>(seen) : 7;
            check_runs(c.t.m, c.f, {p, 7}, want, taken ? lines_of({1, 2, 3, 4, 5, 6}) : lines_of({1, 2, 3, 4, 5, 7}),
                       "trap: null pointer read at t.zk:2:1\n", 2);
        }
        // The first field's value in the null page, or wrapping round into
        // it with the second offset: the second load traps at its own line.
        if (!k.chain) continue;
        for (u64 q : {0ull, 8ull, 0ull - k.off2 + 100}) {
            put(rec1, k.off1, q);
            for (u64 fuel : {0ull, 100ull}) {
                for (bool checked : {false, true}) {
                    FuseRun r = run_fn(c.t.m, c.f, {p, 7}, fuel, checked);
                    EXPECT_EQ(r.error, "trap: null pointer read at t.zk:3:1\n") << q << " " << fuel << " " << checked;
                    if (fuel) {
                        EXPECT_EQ(r.count, 3) << q;
                    }
                }
            }
        }
    }
}

// f(p, x): the field at p + off (line 1) handed to g as its only argument
// (ARGS 1), as the first of two or of three, or masked by 12 (ARGS 0) and
// returned. g gives a*100 + b*10 + c of its arguments (one: a + 1), the
// second and third being p.
enum HandOver { MASK = 0, ONE = 1, TWO = 2, THREE = 3 };

u32 build_call(TB &t, HandOver how, u32 off, std::vector<u32> *lines) {
    const u32 f = t.add_fn("f", 2, 8), g = t.add_fn("g", how == MASK ? 1 : how, 8);
    t.kind(f, 0, RK_PTR);
    const u32 b = t.block(f), gb = t.block(g);
    t.e(f, b, TAC_LOAD_FIELD, 1, R(0), I(off), 8, 0, 1);
    if (how == MASK) {
        t.e(f, b, TAC_CONST_INT, 2, I(12), N(), 0, 0, 2);
        t.e(f, b, TAC_AND, 3, R(1), R(2), 0, 0, 3);
        t.e(f, b, TAC_RET, TAC_NONE, R(3), N(), 0, 0, 4);
        t.e(g, gb, TAC_RET, TAC_NONE, R(0), N(), 0, 0, 9);
        *lines = {1, 2, 3, 4};
        return f;
    }
    u32 line = 2;
    for (u32 k = 0; k < static_cast<u32>(how); k++)
        t.e(f, b, TAC_ARG, TAC_NONE, R(k == 0 ? 1 : 0), I(k), 0, 0, line++);
    t.e(f, b, TAC_CALL, 5, I(g), N(), how, 0, line++);
    // g: one argument gives a + 1; more give a*100 + b*10 (+ c)
    if (how == ONE) {
        t.e(g, gb, TAC_CONST_INT, 3, I(1), N(), 0, 0, line++);
        t.e(g, gb, TAC_ADD, 4, R(0), R(3), 0, 0, line++);
    } else {
        t.e(g, gb, TAC_CONST_INT, 3, I(100), N(), 0, 0, line++);
        t.e(g, gb, TAC_MUL, 4, R(0), R(3), 0, 0, line++);
        t.e(g, gb, TAC_CONST_INT, 3, I(10), N(), 0, 0, line++);
        t.e(g, gb, TAC_MUL, 5, R(1), R(3), 0, 0, line++);
        t.e(g, gb, TAC_ADD, 4, R(4), R(5), 0, 0, line++);
        if (how == THREE) t.e(g, gb, TAC_ADD, 4, R(4), R(2), 0, 0, line++);
    }
    t.e(g, gb, TAC_RET, TAC_NONE, R(4), N(), 0, 0, line++);
    t.e(f, b, TAC_RET, TAC_NONE, R(5), N(), 0, 0, line++);
    lines->clear();
    for (u32 l = 1; l < line; l++) lines->push_back(l);
    return f;
}

TEST(VmFieldGroups, AFieldsLoadEntersTheCallOrTheMaskAfterIt) {
    KeepCalls keep;  // the calls themselves are looked at
    struct Case {
        HandOver how;
        u32 code;
    };
    const Case cases[] = {
        {ONE, VM_FUSE_FAST_LOAD_FIELD_THEN_FUSE_ARG_CALL},
        {TWO, VM_FUSE_FAST_LOAD_FIELD_THEN_FUSE_ARG_ARG_CALL},
        {THREE, VM_FUSE_FAST_LOAD_FIELD_THEN_FAST_ARG_BODY},
        {MASK, VM_FUSE_FAST_LOAD_FIELD_THEN_FUSE_CONST_THEN_AND},
    };
    for (const Case &k : cases) {
        for (u32 off : {0u, 8u, 4096u, 9000u}) {
            std::vector<u8> rec(9016, 0);
            const u64 p = reinterpret_cast<u64>(rec.data());
            TB t;
            std::vector<u32> lines;
            const u32 f = build_call(t, k.how, off, &lines);
            std::vector<u32> code, plain;
            prepared_ops(t.m, f, {p, 0}, &code, &plain, nullptr, nullptr);
            EXPECT_EQ(plain[0], dense(k.code)) << k.how << " " << off;
            for (u64 v : {0ull, 5ull, 0x7Dull, ~0ull}) {
                put(rec, off, v);
                u64 want = 0;
                switch (k.how) {
                case MASK: want = v & 12; break;
                case ONE: want = v + 1; break;
                case TWO: want = v * 100 + p * 10; break;
                case THREE: want = v * 100 + p * 10 + p; break;
                }
                check_runs(t.m, f, {p, 0}, want, lines, "trap: null pointer read at t.zk:1:1\n", 1);
            }
        }
    }
}

}  // namespace
