// Scalar locals whose address is never taken live in registers: their
// functions load and store no local slot, values merged by loops and
// branches stay right, and a local whose address is taken keeps its slot.
#include <gtest/gtest.h>

#include <string>

#include "check/check.h"
#include "front/regions.h"
#include "lower/lower.h"
#include "lower_fixture.h"

namespace {

struct Lowered {
    ZirkArena *arena = nullptr;
    TacModule *module = nullptr;
    std::string errors;
};

void lower_source(const std::string &src, Lowered *out) {
    out->arena = zirk_arena_create(1 << 20);
    auto collect = [](const Diagnostic *d, void *user) {
        if (d->severity == 2) *static_cast<std::string *>(user) += std::string(d->message) + "\n";
    };
    AstModule *ast = zirk_parse_source(out->arena, src.data(), src.size(), "t.zirk", collect, &out->errors);
    if (ast && zirk_typecheck(out->arena, ast, collect, &out->errors) && out->errors.empty())
        out->module = zirk_lower(out->arena, ast, collect, &out->errors);
}

const TacFn *find_fn(const TacModule *m, const char *name) {
    for (u32 i = 0; i < m->fn_count; i++)
        if (m->fns[i].name_len == strlen(name) && memcmp(m->fns[i].name, name, m->fns[i].name_len) == 0) return &m->fns[i];
    return nullptr;
}

u32 count_op(const TacFn *f, u32 op) {
    u32 n = 0;
    for (u32 b = 0; b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].instr_count; i++) n += f->blocks[b].instrs[i].op == op;
    return n;
}

}  // namespace

// Counters, a sum carried round two nested loops, a value chosen by an if in
// each pass and a copy of a parameter that is assigned: all in registers.
TEST(LowerLocals, ScalarsLiveInRegisters) {
    Lowered l;
    lower_source("@profile(t1);\n"
                 "fn mix(n: i64, k0: i64) -> i64 {\n"
                 "    var k = k0;\n"
                 "    var sum: i64 = 0;\n"
                 "    var i: i64 = 0;\n"
                 "    while (i < n) {\n"
                 "        var j: i64 = 0;\n"
                 "        while (j < i) {\n"
                 "            var v: i64 = 0;\n"
                 "            if ((i + j) % 3 == 0) { v = j * 2; } else { v = 1; }\n"
                 "            sum += v;\n"
                 "            j += 1;\n"
                 "        }\n"
                 "        k = k * 3 % 1000;\n"
                 "        i += 1;\n"
                 "    }\n"
                 "    return sum * 1000 + k;\n"
                 "}\n"
                 "pub fn main() -> i32 { return (mix(40, 7) % 1000000) as i32; }\n",
                 &l);
    ASSERT_TRUE(l.module) << l.errors;
    const TacFn *f = find_fn(l.module, "mix");
    ASSERT_TRUE(f);
    EXPECT_EQ(count_op(f, TAC_LOAD), 0u);
    EXPECT_EQ(count_op(f, TAC_STORE), 0u);
    // The same sums worked out here.
    i64 sum = 0, k = 7;
    for (i64 i = 0; i < 40; i++) {
        for (i64 j = 0; j < i; j++) sum += (i + j) % 3 == 0 ? j * 2 : 1;
        k = k * 3 % 1000;
    }
    i64 live = 0;
    EXPECT_EQ(run_main(l.module, &live), (sum * 1000 + k) % 1000000);
    zirk_arena_destroy(l.arena);
}

// A local whose address is taken is changed through the pointer: it stays in
// its slot and every read sees the change.
TEST(LowerLocals, AddressTakenLocalKeepsItsSlot) {
    Lowered l;
    lower_source("@profile(t1);\n"
                 "fn bump(p: *i64) { *p = *p + 5; }\n"
                 "fn run() -> i64 {\n"
                 "    var x: i64 = 1;\n"
                 "    var n: i64 = 0;\n"
                 "    while (n < 4) { bump(&x); x += 1; n += 1; }\n"
                 "    return x * 10 + n;\n"
                 "}\n"
                 "pub fn main() -> i32 { return run() as i32; }\n",
                 &l);
    ASSERT_TRUE(l.module) << l.errors;
    const TacFn *f = find_fn(l.module, "run");
    ASSERT_TRUE(f);
    EXPECT_GT(count_op(f, TAC_LOCAL_ADDR), 0u);
    i64 live = 0;
    EXPECT_EQ(run_main(l.module, &live), 25 * 10 + 4);
    zirk_arena_destroy(l.arena);
}
