// A field's load or store through a pointer traps where the pointer or the
// field's address is in the null page (the address wrapping past the top
// into it too), in every form preparation runs the access in, in both loops
// and under fuel; elsewhere it reads and writes the field.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "fuse_util.h"

namespace {

// The forms an 8-byte field access runs in: the load alone (its result read
// by a multiply), the load entering the return after it, a global pointer's
// load then the field load, the store alone.
enum Form { LOAD_ALONE, LOAD_THEN_RET, GLOBAL_THEN_LOAD, STORE_ALONE };

struct Built {
    TB t;
    u32 f = 0;
    u32 want_code = 0;  // the plain copy's code of the access record
    u32 at = 0;         // that record's index
};

// f(p, v): by the form, gives the field at p + off times 3 (LOAD_ALONE, and
// GLOBAL_THEN_LOAD, which keeps p in a global first), the field
// (LOAD_THEN_RET), or stores v there and gives 1 (STORE_ALONE). The access
// is on line 3.
void build(Built *b, Form form, u32 off) {
    TB &t = b->t;
    const u32 g = tac_module_add_global(t.m, "p", 1, RK_PTR);
    b->f = t.add_fn("f", 2, 8);
    t.kind(b->f, 0, RK_PTR);
    t.kind(b->f, 2, RK_PTR);
    const u32 f = b->f, b0 = t.block(f);
    switch (form) {
    case LOAD_ALONE:
        t.e(f, b0, TAC_CONST_INT, 3, I(3), N(), 0, 0, 1);
        t.e(f, b0, TAC_CONST_INT, 6, I(0), N(), 0, 0, 2);
        t.e(f, b0, TAC_LOAD_FIELD, 4, R(0), I(off), 8, 0, 3);
        t.e(f, b0, TAC_MUL, 5, R(4), R(3), 0, 0, 4);
        t.e(f, b0, TAC_RET, TAC_NONE, R(5), N(), 0, 0, 5);
        b->want_code = VM_FAST_LOAD_FIELD;
        b->at = 2;
        break;
    case LOAD_THEN_RET:
        t.e(f, b0, TAC_CONST_INT, 3, I(3), N(), 0, 0, 1);
        t.e(f, b0, TAC_CONST_INT, 6, I(0), N(), 0, 0, 2);
        t.e(f, b0, TAC_LOAD_FIELD, 4, R(0), I(off), 8, 0, 3);
        t.e(f, b0, TAC_RET, TAC_NONE, R(4), N(), 0, 0, 4);
        b->want_code = VM_FUSE_FAST_LOAD_FIELD_THEN_FUSE_RET;
        b->at = 2;
        break;
    case GLOBAL_THEN_LOAD:
        t.e(f, b0, TAC_STORE_GLOBAL, TAC_NONE, I(g), R(0), 0, 0, 1);
        t.e(f, b0, TAC_LOAD_GLOBAL, 2, I(g), N(), 0, 0, 2);
        t.e(f, b0, TAC_LOAD_FIELD, 4, R(2), I(off), 8, 0, 3);
        t.e(f, b0, TAC_CONST_INT, 3, I(3), N(), 0, 0, 4);
        t.e(f, b0, TAC_MUL, 5, R(4), R(3), 0, 0, 5);
        t.e(f, b0, TAC_RET, TAC_NONE, R(5), N(), 0, 0, 6);
        b->want_code = VM_FUSE_GLOBAL_THEN_FAST_LOAD_FIELD;
        b->at = 1;
        break;
    case STORE_ALONE:
        t.e(f, b0, TAC_CONST_INT, 3, I(1), N(), 0, 0, 1);
        t.e(f, b0, TAC_CONST_INT, 6, I(0), N(), 0, 0, 2);
        t.e(f, b0, TAC_STORE_FIELD, TAC_NONE, R(0), R(1), (8u << TAC_STORE_FIELD_WIDTH_SHIFT) | off, 0, 3);
        t.e(f, b0, TAC_RET, TAC_NONE, R(3), N(), 0, 0, 4);
        b->want_code = VM_FAST_STORE_FIELD;
        b->at = 2;
        break;
    }
}

TEST(VmFieldAccess, TrapsWhereThePointerOrTheAddressIsInTheNullPage) {
    // Pointers that trap with the offset: null, a small number whose sum is
    // past the null page, the page's last byte, and pointers near the top
    // whose sum wraps into the page.
    struct NullCase {
        u64 p;
        u32 off;
    };
    const NullCase nulls[] = {
        {0, 0},
        {0, 8},
        {0, 5000},               // the sum past the page: the pointer's own test
        {8, 16},
        {4000, 200},             // the same for a small number
        {4095, 0},               // the page's last byte
        {4095, 9000},
        {~0ull - 15, 24},        // sums wrapping past the top into the page
        {~0ull, 1},
        {~0ull - 4095, 4096},
        {~0ull - 9000, 9001},
    };
    const Form forms[] = {LOAD_ALONE, LOAD_THEN_RET, GLOBAL_THEN_LOAD, STORE_ALONE};
    for (Form form : forms) {
        const bool store = form == STORE_ALONE;
        const std::string text = std::string("trap: null pointer ") + (store ? "write" : "read") + " at t.zk:3:1\n";
        for (const NullCase &c : nulls) {
            Built b;
            build(&b, form, c.off);
            std::vector<u32> code, plain;
            prepared_ops(b.t.m, b.f, {c.p, 7}, &code, &plain, nullptr, nullptr);
            EXPECT_EQ(plain[b.at], dense(b.want_code)) << form << " " << c.off;
            for (u64 fuel : {0ull, 100ull}) {
                for (bool checked : {false, true}) {
                    FuseRun r = run_fn(b.t.m, b.f, {c.p, 7}, fuel, checked);
                    EXPECT_EQ(r.error, text) << form << " " << c.p << " " << c.off << " " << fuel << " " << checked;
                    if (fuel) {
                        EXPECT_EQ(r.count, 3) << form << " " << c.p << " " << c.off;
                    }
                }
            }
        }
    }
}

TEST(VmFieldAccess, ReadsAndWritesTheFieldAtEveryOffset) {
    // Offsets inside the first word, past the null page's size and far past it.
    const u32 offs[] = {0, 8, 4088, 4096, 4104, 9000};
    const Form forms[] = {LOAD_ALONE, LOAD_THEN_RET, GLOBAL_THEN_LOAD, STORE_ALONE};
    for (Form form : forms) {
        for (u32 off : offs) {
            std::vector<u8> area(9016, 0);
            const u64 base = reinterpret_cast<u64>(area.data());
            const u64 field = 0x1122334455667788ull + off;
            Built b;
            build(&b, form, off);
            std::vector<u32> code, plain;
            prepared_ops(b.t.m, b.f, {base, 7}, &code, &plain, nullptr, nullptr);
            EXPECT_EQ(plain[b.at], dense(b.want_code)) << form << " " << off;
            for (u64 fuel : {0ull, 100ull}) {
                for (bool checked : {false, true}) {
                    memset(area.data(), 0, area.size());
                    if (form != STORE_ALONE) memcpy(area.data() + off, &field, 8);
                    FuseRun r = run_fn(b.t.m, b.f, {base, field}, fuel, checked);
                    EXPECT_EQ(r.error, "") << form << " " << off << " " << fuel << " " << checked;
                    const u64 want = form == LOAD_ALONE || form == GLOBAL_THEN_LOAD ? field * 3 : form == STORE_ALONE ? 1 : field;
                    EXPECT_EQ(r.value, want) << form << " " << off << " " << fuel << " " << checked;
                    u64 got = 0;
                    memcpy(&got, area.data() + off, 8);
                    EXPECT_EQ(got, field) << form << " " << off << " " << fuel << " " << checked;
                    // Nothing else in the area is written.
                    u64 others = 0;
                    for (size_t k = 0; k < area.size(); k++)
                        if (k < off || k >= off + 8) others += area[k];
                    EXPECT_EQ(others, 0u) << form << " " << off;
                }
            }
        }
    }
}

}  // namespace
