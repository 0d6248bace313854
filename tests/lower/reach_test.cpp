// Lowered functions keep only the blocks their entry reaches: every kind of
// edge lowering makes (loops with break and continue, match, defer, early
// returns inside loops) leaves no unreached block behind, and the kept code
// computes what the source says. On hand-made functions: a block reached
// only by falling off the one before it stays, targets are renumbered, and
// the machine's results are those of the function before.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lower_fixture.h"
#include "tac/tac_emit.h"
#include "tac/tac_records.h"

namespace {

// The blocks of f its entry reaches, by the rule the generators emit by:
// jumps and branches anywhere in a block, and falling off a block's end.
std::vector<bool> reached(const TacFn *f) {
    std::vector<bool> seen(f->block_count, false);
    std::vector<u32> todo;
    auto push = [&](u64 t) {
        if (t < f->block_count && !seen[t]) seen[t] = true, todo.push_back(static_cast<u32>(t));
    };
    push(0);
    while (!todo.empty()) {
        u32 b = todo.back();
        todo.pop_back();
        const TacBlock *blk = &f->blocks[b];
        for (u32 k = 0; k < blk->instr_count; k++) {
            const TacInstr &in = blk->instrs[k];
            if (in.op == TAC_JUMP) push(static_cast<u64>(in.a.value));
            if (in.op == TAC_BRANCH) push(static_cast<u64>(in.b.value)), push(in.extra);
        }
        u32 last = blk->instr_count ? static_cast<u32>(blk->instrs[blk->instr_count - 1].op) : TAC_NONE;
        if (last != TAC_JUMP && last != TAC_BRANCH && last != TAC_RET) push(static_cast<u64>(b) + 1);
    }
    return seen;
}

struct ReachCase {
    const char *name;
    const char *src;
    i64 result;  // of main
};

// Each shape leaves blocks nothing branches to while it is lowered: the
// loop-condition and step blocks copied into their predecessors, the code
// after a break, continue or return, the join of a match whose arms all
// return.
const ReachCase k_cases[] = {
    {"for_break_continue",
     "fn f(n: i64) -> i64 { var s: i64 = 0; for (i in 0..n) { if (i == 3) { continue; } if (i == 7) { break; } s += i; } return s; }\n"
     "fn main() -> i64 { return f(10); }\n",
     0 + 1 + 2 + 4 + 5 + 6},
    {"while_nested",
     "fn f(n: i64) -> i64 { var s: i64 = 0; var i: i64 = 0;\n"
     "  while (i < n) { i += 1; var j: i64 = 0; while (j < i) { j += 1; if (j == 2) { continue; } if (j > 4) { break; } s += j; } }\n"
     "  return s; }\n"
     "fn main() -> i64 { return f(6); }\n",
     // i = 1..6, j adds 1, 3, 4 where reached (j = 2 skipped, j > 4 stops)
     1 + 1 + (1 + 3) + (1 + 3 + 4) + (1 + 3 + 4) + (1 + 3 + 4)},
    {"return_in_loop",
     "fn find(n: i64, want: i64) -> i64 { for (i in 0..n) { for (j in 0..n) { if (i * j == want) { return i * 100 + j; } } } return -1; }\n"
     "fn main() -> i64 { return find(10, 12) + find(3, 50); }\n",
     206 - 1},
    {"match_all_return",
     "fn word(n: i64) -> i64 { match (n) { 1 => { return 10; } 2 => { return 20; } _ => { return 30; } } return 0; }\n"
     "fn main() -> i64 { var s: i64 = 0; for (i in 0..4) { s += word(i); } return s; }\n",
     30 + 10 + 20 + 30},
    {"match_in_loop",
     "fn f(n: i64) -> i64 { var s: i64 = 0; for (i in 0..n) { match (i % 3) { 0 => { continue; } 1 => { s += 1; } _ => { if (i > 6) { break; } s += 10; } } } return s; }\n"
     "fn main() -> i64 { return f(20); }\n",
     // i = 1, 2, 4, 5, 7 (8 breaks)
     1 + 10 + 1 + 10 + 1},
    {"defer_in_loop",
     "var g: i64 = 0;\n"
     "fn f(n: i64) -> i64 { var s: i64 = 0; var i: i64 = 0;\n"
     "  while (true) { i += 1; if (i > n) { break; } defer g += 1; if (i % 3 == 0) { continue; } s += i * 10; if (i == 7) { return s; } }\n"
     "  return s; }\n"
     "fn main() -> i64 { let r = f(9); return r * 100 + g; }\n",
     // i = 1, 2, 4, 5, 7 add 10 times; the defer runs for i = 1..7
     (10 + 20 + 40 + 50 + 70) * 100 + 7},
    {"loop_forever_return",
     "fn f(n: i64) -> i64 { var i: i64 = 0; while (true) { i += 1; if (i * i > n) { return i; } } return 0; }\n"
     "fn main() -> i64 { return f(50); }\n",
     8},
    // A coroutine's body (its dispatch block names every resume point) and
    // a component's method are lowered on their own ways.
    {"coroutine_body",
     "co fn steps(n: i64) { var i: i64 = 0; while (i < n) { if (i == 5) { break; } yield; i = i + 1; if (i == 2) { continue; } } }\n"
     "fn main() -> i64 { var a = steps.start(9); var k: i64 = 0; while (a.resume()) { k += 1; } return k; }\n",
     5},
    {"component_method",
     "component Holder { var arr: [4]i64 = [1, 2, 3, 4];\n"
     "  fn sum() -> i64 { var t: i64 = 0; for (v in arr) { if (v == 3) { continue; } if (v > 8) { break; } t += v; } return t; } }\n"
     "fn main() -> i64 { let h = Holder {}; let s = h.sum(); @drop(h); return s; }\n",
     1 + 2 + 4},
};

void PrintTo(const ReachCase &c, std::ostream *os) { *os << c.name; }

class ReachTest : public ::testing::TestWithParam<ReachCase> {};

TEST_P(ReachTest, EveryBlockIsReachedAndTheResultHolds) {
    const ReachCase &rc = GetParam();
    ZirkArena *arena = zirk_arena_create(1 << 20);
    std::string errors;
    auto collect = [](const Diagnostic *d, void *user) {
        if (d->severity == 2) *static_cast<std::string *>(user) += std::string(d->message) + "\n";
    };
    std::string src = rc.src;
    AstModule *ast = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect, &errors);
    TacModule *m = nullptr;
    if (ast && zirk_typecheck(arena, ast, collect, &errors) && errors.empty()) m = zirk_lower(arena, ast, collect, &errors);
    ASSERT_NE(m, nullptr) << errors;
    u32 bodies = 0;
    for (u32 i = 0; i < m->fn_count; i++) {
        const TacFn *f = &m->fns[i];
        if (!f->block_count) continue;
        bodies++;
        std::vector<bool> seen = reached(f);
        for (u32 b = 0; b < f->block_count; b++)
            EXPECT_TRUE(seen[b]) << std::string(f->name, f->name_len) << " block " << b << " of " << f->block_count;
        // Nothing is left to drop.
        EXPECT_EQ(tac_fn_keep_reached(&m->fns[i]), 0u) << std::string(f->name, f->name_len);
    }
    EXPECT_GT(bodies, 1u);
    i64 live = 0;
    EXPECT_EQ(run_main(m, &live), rc.result);
    EXPECT_EQ(live, 0);
    zirk_arena_destroy(arena);
}

INSTANTIATE_TEST_SUITE_P(Shapes, ReachTest, ::testing::ValuesIn(k_cases),
                         [](const ::testing::TestParamInfo<ReachCase> &i) { return std::string(i.param.name); });

// ---- hand-made functions

// main(), in ten blocks:
//   0: r0 = 5 (20); jump 2               1: unreached: r0 = 100; jump 4
//   2: r1 = r0 < 9; branch r1, 5 else 3  3: r1 = 1000, falling into 4
//   4: r0 = r0 + r1; ret r0              5: r0 = r0 + 1; jump 7
//   6: unreached: ret r0                 7: r0 = r0 * 2, falling into 8
//   8: ret r0                            9: unreached: jump 1
// Block 3 is reached only through the branch's else word (extra), block 4
// only by falling off block 3's end, block 8 only by falling off block 7's.
struct HandFn {
    TacModule *m;
    u32 fn;
};

HandFn hand_made(ZirkArena *arena, bool take_else) {
    TacModule *m = tac_module_create(arena);
    TacFn *f = tac_fn_create(m, "main", 4, 0);
    f->ret_kind = RK_I64;
    u32 r0 = tac_fn_alloc_reg(f), r1 = tac_fn_alloc_reg(f);
    for (u32 b = 0; b < 10; b++) tac_block_create(f);
    auto put = [&](u32 b, TacInstr in) { tac_block_emit(&f->blocks[b], &in); };
    put(0, ins(TAC_CONST_INT, r0, I(take_else ? 20 : 5), N, 0, TAC_NONE));
    put(0, ins(TAC_JUMP, TAC_NONE, I(2), N, 0, TAC_NONE));
    put(1, ins(TAC_CONST_INT, r0, I(100), N, 0, TAC_NONE));
    put(1, ins(TAC_JUMP, TAC_NONE, I(4), N, 0, TAC_NONE));
    put(2, ins(TAC_CONST_INT, r1, I(9), N, 0, TAC_NONE));
    put(2, ins(TAC_CMP_LT, r1, R(r0), R(r1), 0, TAC_NONE));
    put(2, ins(TAC_BRANCH, TAC_NONE, R(r1), I(5), 3, TAC_NONE));
    put(3, ins(TAC_CONST_INT, r1, I(1000), N, 0, TAC_NONE));
    put(4, ins(TAC_ADD, r0, R(r0), R(r1), 0, TAC_NONE));
    put(4, ins(TAC_RET, TAC_NONE, R(r0), N, 0, TAC_NONE));
    put(5, ins(TAC_CONST_INT, r1, I(1), N, 0, TAC_NONE));
    put(5, ins(TAC_ADD, r0, R(r0), R(r1), 0, TAC_NONE));
    put(5, ins(TAC_JUMP, TAC_NONE, I(7), N, 0, TAC_NONE));
    put(6, ins(TAC_RET, TAC_NONE, R(r0), N, 0, TAC_NONE));
    put(7, ins(TAC_CONST_INT, r1, I(2), N, 0, TAC_NONE));
    put(7, ins(TAC_MUL, r0, R(r0), R(r1), 0, TAC_NONE));
    put(8, ins(TAC_RET, TAC_NONE, R(r0), N, 0, TAC_NONE));
    put(9, ins(TAC_JUMP, TAC_NONE, I(1), N, 0, TAC_NONE));
    return HandFn{m, 0};
}

i64 run(TacModule *m) {
    VmState *vm = zirk_vm_create(m, nullptr);
    if (!vm) return -1000;
    i64 r = zirk_vm_main(vm);
    zirk_vm_destroy(vm);
    return r;
}

}  // namespace

TEST(KeepReached, DropsUnreachedBlocksKeepsFallThroughAndElseTargets) {
    for (bool take_else : {false, true}) {
        ZirkArena *arena = zirk_arena_create(1 << 16);
        HandFn h = hand_made(arena, take_else);
        i64 before = run(h.m);
        EXPECT_EQ(before, take_else ? 1020 : 12);
        TacFn *f = &h.m->fns[h.fn];
        // Blocks 1, 6 and 9 go; 9 names 1, which keeps neither.
        EXPECT_EQ(tac_fn_keep_reached(f), 3u);
        ASSERT_EQ(f->block_count, 7u);
        // Old 0, 2, 3, 4, 5, 7, 8 in their order: 0 jumps to old 2 (now 1),
        // whose branch names old 5 (now 4) else old 3 (now 2); old 5 jumps
        // to old 7 (now 5), which falls into old 8 (now 6).
        const TacBlock *b = f->blocks;
        ASSERT_EQ(b[0].instr_count, 2u);
        EXPECT_EQ(b[0].instrs[1].a.value, 1);
        ASSERT_EQ(b[1].instr_count, 3u);
        EXPECT_EQ(b[1].instrs[2].b.value, 4);
        EXPECT_EQ(b[1].instrs[2].extra, 2u);
        EXPECT_EQ(b[2].instrs[0].a.value, 1000);  // the else block, kept
        EXPECT_EQ(b[3].instrs[0].op, static_cast<u32>(TAC_ADD));  // reached by falling, kept
        EXPECT_EQ(b[4].instrs[2].a.value, 5);
        EXPECT_EQ(b[5].instrs[1].op, static_cast<u32>(TAC_MUL));
        EXPECT_EQ(b[6].instrs[0].op, static_cast<u32>(TAC_RET));  // reached by falling, kept
        std::vector<bool> seen = reached(f);
        for (u32 i = 0; i < f->block_count; i++) EXPECT_TRUE(seen[i]) << i;
        EXPECT_EQ(run(h.m), before);
        // A second time nothing goes.
        EXPECT_EQ(tac_fn_keep_reached(f), 0u);
        EXPECT_EQ(f->block_count, 7u);
        zirk_arena_destroy(arena);
    }
}

// A branch in the middle of a block (not its last instruction) still
// reaches its targets, and a target outside the function stays outside.
TEST(KeepReached, MidBlockBranchesReachAndOutOfRangeTargetsStayOut) {
    ZirkArena *arena = zirk_arena_create(1 << 16);
    TacModule *m = tac_module_create(arena);
    TacFn *f = tac_fn_create(m, "main", 4, 0);
    u32 r0 = tac_fn_alloc_reg(f);
    for (u32 b = 0; b < 5; b++) tac_block_create(f);
    auto put = [&](u32 b, TacInstr in) { tac_block_emit(&f->blocks[b], &in); };
    put(0, ins(TAC_CONST_INT, r0, I(0), N, 0, TAC_NONE));
    // More jumps and branches than blocks (the walk's own list of them
    // runs out): each is retargeted all the same.
    for (u32 k = 0; k < 6; k++) put(0, ins(TAC_BRANCH, TAC_NONE, R(r0), I(3), 77, TAC_NONE));  // else: out of range
    put(0, ins(TAC_RET, TAC_NONE, R(r0), N, 0, TAC_NONE));
    put(1, ins(TAC_RET, TAC_NONE, R(r0), N, 0, TAC_NONE));
    put(2, ins(TAC_RET, TAC_NONE, R(r0), N, 0, TAC_NONE));
    put(3, ins(TAC_JUMP, TAC_NONE, I(4), N, 0, TAC_NONE));
    put(4, ins(TAC_RET, TAC_NONE, R(r0), N, 0, TAC_NONE));
    EXPECT_EQ(tac_fn_keep_reached(f), 2u);
    ASSERT_EQ(f->block_count, 3u);
    for (u32 k = 1; k <= 6; k++) {
        EXPECT_EQ(f->blocks[0].instrs[k].b.value, 1) << k;
        EXPECT_EQ(f->blocks[0].instrs[k].extra, 77u) << k;
    }
    EXPECT_EQ(f->blocks[1].instrs[0].a.value, 2);
    // The same with room for every transfer: one branch in the middle.
    TacFn *g = tac_fn_create(m, "g", 1, 0);
    u32 r1 = tac_fn_alloc_reg(g);
    for (u32 b = 0; b < 5; b++) tac_block_create(g);
    auto put_g = [&](u32 b, TacInstr in) { tac_block_emit(&g->blocks[b], &in); };
    put_g(0, ins(TAC_BRANCH, TAC_NONE, R(r1), I(4), 4, TAC_NONE));
    put_g(0, ins(TAC_RET, TAC_NONE, R(r1), N, 0, TAC_NONE));
    for (u32 b = 1; b < 5; b++) put_g(b, ins(TAC_RET, TAC_NONE, R(r1), N, 0, TAC_NONE));
    EXPECT_EQ(tac_fn_keep_reached(g), 3u);
    ASSERT_EQ(g->block_count, 2u);
    EXPECT_EQ(g->blocks[0].instrs[0].b.value, 1);
    EXPECT_EQ(g->blocks[0].instrs[0].extra, 1u);
    zirk_arena_destroy(arena);
}
