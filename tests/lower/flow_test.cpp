// Lowering of loops, slices and compound assignment: the work grows
// linearly with the number of loops, iterators and places in a module.
#include <gtest/gtest.h>

#include <string>

#include <cstring>

#include "check/check.h"
#include "front/regions.h"
#include "lower/lower_ctx.h"
#include "tac/tac_emit.h"
#include "vm/vm.h"

namespace {

u64 lowering_work(const std::string &src, std::string *errors) {
    ZirkArena *arena = zirk_arena_create(1 << 20);
    auto collect = [](const Diagnostic *d, void *user) {
        if (d->severity == 2) *static_cast<std::string *>(user) += std::string(d->message) + "\n";
    };
    AstModule *ast = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect, errors);
    u64 work = 0;
    if (ast && zirk_typecheck(arena, ast, collect, errors) && errors->empty() && zirk_lower(arena, ast, collect, errors))
        work = zirk_lower_last_work();
    zirk_arena_destroy(arena);
    return work;
}

// n iterators with their `next` methods, each function looping over an
// iterator, an array, a slice of it, a string and a proven range, with
// compound assignments to elements and fields.
std::string loops_module(int n) {
    std::string s = "@profile(t1);\n";
    for (int i = 0; i < n; i++) {
        std::string k = std::to_string(i);
        s += "struct It" + k + " { at: i64; xs: [4]i64; }\n";
        s += "fn It" + k + ".next(*self) -> ?*i64 { if (self.at >= 4) { return null; } self.at += 1; return &self.xs[self.at - 1]; }\n";
        s += "fn run" + k + "(v: []i64, t: string) -> i64 {\n    var it: It" + k + ";\n    var s: i64 = 0;\n";
        s += "    for (x, j in it) { s += *x + j; }\n    var a: [8]i64;\n    for (y, j in a) { a[j] += y + " + k + "; }\n";
        s += "    for (z in a[2..6]) { s += z; }\n    for (b in t) { s += b as i64; }\n";
        s += "    for (j in 0..v.len) { s += v[j]; }\n    it.xs[1] *= 3;\n    return s;\n}\n";
    }
    return s;
}

}  // namespace

TEST(FlowWork, LoopsAndIteratorsGrowLinearly) {
    std::string e1, e2;
    u64 w1 = lowering_work(loops_module(300), &e1);
    ASSERT_GT(w1, 0u) << e1;
    u64 w2 = lowering_work(loops_module(600), &e2);
    ASSERT_GT(w2, 0u) << e2;
    EXPECT_LT(static_cast<double>(w2) / static_cast<double>(w1), 2.2) << w1 << " then " << w2;
}

// One function with n loops over the whole of a local array: whether the
// rest of the function takes the array's address, which proves the loops'
// indexes, is found out once, not once per loop.
TEST(FlowWork, ManyLoopsOverOneArrayGrowLinearly) {
    auto module = [](int n) {
        std::string s = "@profile(t1);\nfn run(v: [8]i64) -> i64 {\n    var a = v;\n    var s: i64 = 0;\n";
        for (int i = 0; i < n; i++) s += "    for (i in 0..a.len) { s += a[i] * " + std::to_string(i) + "; }\n";
        return s + "    return s;\n}\n";
    };
    std::string e1, e2;
    u64 w1 = lowering_work(module(400), &e1);
    ASSERT_GT(w1, 0u) << e1;
    u64 w2 = lowering_work(module(800), &e2);
    ASSERT_GT(w2, 0u) << e2;
    EXPECT_LT(static_cast<double>(w2) / static_cast<double>(w1), 2.2) << w1 << " then " << w2;
}

// n type aliases, each named by a function's parameter, local and result:
// an alias is found by name without walking the module's list of them.
TEST(FlowWork, ManyTypeAliasesGrowLinearly) {
    auto module = [](int n) {
        std::string s = "@profile(t1);\n";
        for (int i = 0; i < n; i++) {
            std::string k = std::to_string(i);
            s += "type T" + k + " = i64;\nfn alias_fn" + k + "(x: T" + k + ") -> T" + k + " { let y: T" + k + " = x + 1; return y; }\n";
        }
        return s;
    };
    std::string e1, e2;
    u64 w1 = lowering_work(module(500), &e1);
    ASSERT_GT(w1, 0u) << e1;
    u64 w2 = lowering_work(module(1000), &e2);
    ASSERT_GT(w2, 0u) << e2;
    EXPECT_LT(static_cast<double>(w2) / static_cast<double>(w1), 2.2) << w1 << " then " << w2;
}

// A function built with the tag-pair helpers returns tag * 1000 + payload
// of the pair it made: a pair with a payload, one without (payload 0), and
// ?T or E pairs with tags 0, 1 and 2 turned into optionals.
TEST(FlowTagPairs, PairsAndOptionalsFromFallibles) {
    struct Case {
        int kind;  // 0 tag pair with payload, 1 without, 2 from ?T or E
        u64 tag;
        i64 want;
    } cases[] = {{0, 1, 1042}, {1, 7, 7000}, {2, 0, 1042}, {2, 1, 42}, {2, 2, 42}};
    for (const Case &k : cases) {
        ZirkArena *arena = zirk_arena_create(1 << 16);
        LowerContext c;
        memset(&c, 0, sizeof c);
        c.arena = arena;
        c.module = tac_module_create(arena);
        TacFn *f = tac_fn_create(c.module, "main", 4, 0);
        ASSERT_TRUE(f);
        f->ret_kind = RK_I64;
        c.fn_index = c.module->fn_count - 1;
        c.block = lwr_new_block(&c);
        SrcLoc at{};
        u32 v = lwr_const(&c, 42, RK_I64, at);
        u32 pair;
        if (k.kind == 0) pair = lwr_emit_tag_pair(&c, k.tag, static_cast<i32>(v), at);
        else if (k.kind == 1) pair = lwr_emit_tag_pair(&c, k.tag, -1, at);
        else pair = lwr_emit_opt_from_opt_fallible(&c, lwr_const(&c, static_cast<i64>(k.tag), RK_I64, at),
                                                   lwr_emit_tag_pair(&c, k.tag, static_cast<i32>(v), at), at);
        u32 tag = lwr_load_field(&c, pair, 0, 8, RK_I64, at), payload = lwr_load_field(&c, pair, 8, 8, RK_I64, at);
        u32 thousand = lwr_const(&c, 1000, RK_I64, at), hi = lwr_reg(&c, RK_I64), sum = lwr_reg(&c, RK_I64);
        lwr_emit(&c, TAC_MUL, hi, tac_reg(tag), tac_reg(thousand), 0, at);
        lwr_emit(&c, TAC_ADD, sum, tac_reg(hi), tac_reg(payload), 0, at);
        lwr_emit(&c, TAC_RET, TAC_NONE, tac_reg(sum), k_tac_none, 0, at);
        VmState *vm = zirk_vm_create(c.module, nullptr);
        ASSERT_TRUE(vm);
        EXPECT_EQ(static_cast<i64>(zirk_vm_call(vm, 0, nullptr, 0)), k.want) << k.kind << " " << k.tag;
        zirk_vm_destroy(vm);
        zirk_arena_destroy(arena);
    }
}
