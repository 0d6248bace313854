// Builtins, vectors and processor features as lowered: vector builtins on
// random inputs equal the vector interpreter, crypto builtins check their
// processor feature unless an `if (@cpu_has(...))` proved it, a cleared
// feature mask traps with the feature's name, and the diagnostics of
// builtins the checker would have refused.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bi_fixture.h"
#include "tac/tac_cpu.h"
#include "tac/vecop.h"
#include "vm/vm.h"

namespace {

struct Src : BiModule {
    explicit Src(const std::string &src, bool lower = true) : BiModule(src, lower ? LOWER : CHECK) {}
    i32 fn(const char *name) const {
        for (u32 i = 0; i < m->fn_count; i++)
            if (m->fns[i].name_len == strlen(name) && memcmp(m->fns[i].name, name, m->fns[i].name_len) == 0) return (i32)i;
        return -1;
    }
    u32 count_op(const char *name, u32 op) const {
        i32 f = fn(name);
        if (f < 0) return 0;
        u32 n = 0;
        for (u32 b = 0; b < m->fns[f].block_count; b++)
            for (u32 i = 0; i < m->fns[f].blocks[b].instr_count; i++) n += m->fns[f].blocks[b].instrs[i].op == op;
        return n;
    }
};

struct VmRun {
    i64 result = 0;
    bool trapped = false;
    std::string error;
};

VmRun run(TacModule *m) {
    VmRun r;
    VmState *vm = zirk_vm_create(m, nullptr);
    if (!vm) return r;
    r.result = zirk_vm_main(vm);
    r.trapped = vm->trapped;
    r.error = vm->error ? vm->error : "";
    zirk_vm_destroy(vm);
    return r;
}

const char *vec_name(u32 lane) {
    switch (lane) {
    case RK_I8: return "i8x16";
    case RK_U8: return "u8x16";
    case RK_I16: return "i16x8";
    case RK_U16: return "u16x8";
    case RK_I32: return "i32x4";
    case RK_U32: return "u32x4";
    case RK_I64: return "i64x2";
    default: return "u64x2";
    }
}

u32 lane_bytes(u32 lane) { return lane == RK_I8 || lane == RK_U8 ? 1 : lane == RK_I16 || lane == RK_U16 ? 2 : lane == RK_I32 || lane == RK_U32 ? 4 : 8; }
bool lane_signed(u32 lane) { return lane >= RK_I8 && lane <= RK_I64; }

// Lane i of a 16-byte vector as the literal Zirk reads back.
std::string lane_text(const u8 *v, u32 lane, u32 i) {
    u32 w = lane_bytes(lane);
    u64 x = 0;
    memcpy(&x, v + i * w, w);
    char buf[32];
    if (lane_signed(lane)) {
        i64 s = w == 8 ? (i64)x : (i64)(x << (64 - 8 * w)) >> (64 - 8 * w);
        if (s == INT64_MIN) return "(-9223372036854775807 - 1)";
        snprintf(buf, sizeof buf, "%lld", (long long)s);
    } else {
        snprintf(buf, sizeof buf, "%llu", (unsigned long long)x);
    }
    return buf;
}

std::string vec_lit(const u8 *v, u32 lane) {
    std::string s = "[";
    for (u32 i = 0; i < 16 / lane_bytes(lane); i++) s += (i ? ", " : "") + lane_text(v, lane, i);
    return s + "]";
}

}  // namespace

// Each vector builtin and operator, on random lanes of every kind it takes,
// gives in the machine what the vector interpreter gives for the same op.
TEST(BuiltinVectors, EqualTheInterpreterOnRandomInputs) {
    struct Op {
        const char *form;  // %A, %B the operands
        u32 op;
        std::vector<u32> lanes;
        u32 result_lane;   // 0: the operand lane
    };
    const std::vector<u32> all = {RK_I8, RK_U8, RK_I16, RK_U16, RK_I32, RK_U32, RK_I64, RK_U64};
    const std::vector<u32> small = {RK_I8, RK_U8, RK_I16, RK_U16, RK_I32, RK_U32};
    const Op ops[] = {
        {"a + b", TAC_VOP_ADD, all, 0},
        {"a - b", TAC_VOP_SUB, all, 0},
        {"a * b", TAC_VOP_MUL, {RK_I16, RK_U16, RK_I32, RK_U32}, 0},
        {"a & b", TAC_VOP_AND, all, 0},
        {"a | b", TAC_VOP_OR, all, 0},
        {"a ^ b", TAC_VOP_XOR, all, 0},
        {"@eq(a, b)", TAC_VOP_EQ, all, 0},
        {"@lt(a, b)", TAC_VOP_LT, small, 0},
        {"@gt(a, b)", TAC_VOP_GT, small, 0},
        {"@min(a, b)", TAC_VOP_MIN, small, 0},
        {"@max(a, b)", TAC_VOP_MAX, small, 0},
        {"@avg(a, b)", TAC_VOP_AVG, {RK_U8, RK_U16}, 0},
        {"@add_sat(a, b)", TAC_VOP_ADD_SAT, {RK_I8, RK_U8, RK_I16, RK_U16}, 0},
        {"@sub_sat(a, b)", TAC_VOP_SUB_SAT, {RK_I8, RK_U8, RK_I16, RK_U16}, 0},
        {"@mul_hi(a, b)", TAC_VOP_MUL_HI, {RK_I16, RK_U16}, 0},
        {"@madd(a, b)", TAC_VOP_MADD, {RK_I16}, RK_I32},
        {"@interleave_lo(a, b)", TAC_VOP_ZIP_LO, all, 0},
        {"@interleave_hi(a, b)", TAC_VOP_ZIP_HI, all, 0},
        {"@clmul_lo(a, b)", TAC_VOP_CLMUL_LO, {RK_U64}, 0},
        {"@clmul_hi(a, b)", TAC_VOP_CLMUL_HI, {RK_U64}, 0},
        {"@aes_enc(a, b)", TAC_VOP_AES_ENC, {RK_U8}, 0},
        {"@aes_dec_last(a, b)", TAC_VOP_AES_DEC_LAST, {RK_U8}, 0},
    };
    std::mt19937_64 rng(20261227);
    u32 cases = 0;
    for (const Op &o : ops)
        for (u32 lane : o.lanes)
            for (u32 round = 0; round < 2; round++) {
                u8 a[16], b[16], want[16];
                for (u32 i = 0; i < 16; i++) a[i] = (u8)rng(), b[i] = (u8)rng();
                if (round == 1) memcpy(b, a, 8);  // equal lanes for the comparisons
                tac_vec_exec(o.op, lane, want, a, b, 0, 0);
                u32 rl = o.result_lane ? o.result_lane : lane;
                std::string src = "@profile(t1);\npub fn main() -> i32 {\n";
                src += std::string("    let a: ") + vec_name(lane) + " = " + vec_lit(a, lane) + ";\n";
                src += std::string("    let b: ") + vec_name(lane) + " = " + vec_lit(b, lane) + ";\n";
                src += std::string("    let r = ") + o.form + ";\n    var bad: i32 = 0;\n";
                for (u32 i = 0; i < 16 / lane_bytes(rl); i++)
                    src += "    if (r[" + std::to_string(i) + "] != " + lane_text(want, rl, i) + ") { bad += 1; }\n";
                src += "    return bad;\n}\n";
                Src s(src);
                if (!s.m) {
                    ADD_FAILURE() << o.form << " " << vec_name(lane) << ": " << s.all() << src;
                    continue;
                }
                VmRun r = run(s.m);
                EXPECT_FALSE(r.trapped) << r.error;
                EXPECT_EQ(r.result, 0) << o.form << " on " << vec_name(lane) << "\n" << src;
                cases++;
            }
    EXPECT_GT(cases, 0u);
}

// With the feature mask cleared, @cpu_has answers false and a crypto builtin
// traps naming the feature; under `if (@cpu_has(aes) && ...)` no check is
// emitted, under `||` it is.
TEST(BuiltinCpu, FeatureChecksAndTheMask) {
    const char *src =
        "@profile(t1);\n"
        "fn guarded(a: i32) -> i32 {\n"
        "    let v: u8x16;\n"
        "    if (@cpu_has(aes) && a > 0) {\n"
        "        let r = @aes_enc(v, v);\n"
        "        return r[0] as i32;\n"
        "    }\n"
        "    return -1;\n"
        "}\n"
        "fn unproved(a: i32) -> i32 {\n"
        "    let v: u8x16;\n"
        "    if (@cpu_has(aes) || a > 0) {\n"
        "        let r = @aes_enc(v, v);\n"
        "        return r[0] as i32;\n"
        "    }\n"
        "    return -1;\n"
        "}\n"
        "pub fn main() -> i32 {\n"
        "    if (!@cpu_has(clmul)) { return 7; }\n"
        "    let v: u8x16;\n"
        "    let r = @aes_enc(v, v);\n"
        "    return guarded(1) + r[0] as i32;\n"
        "}\n";
    Src s(src);
    ASSERT_TRUE(s.m) << s.all();
    EXPECT_EQ(s.count_op("guarded", TAC_TRAP), 0u);
    EXPECT_EQ(s.count_op("unproved", TAC_TRAP), 1u);
    EXPECT_EQ(s.count_op("main", TAC_TRAP), 1u);
    EXPECT_EQ(s.count_op("__zirk_init", TAC_CPU_FEATURES), 1u);
    if (tac_host_cpu_features() & 3) {
        VmRun r = run(s.m);
        EXPECT_FALSE(r.trapped) << r.error;
        EXPECT_EQ(r.result, 2 * 0x63);  // one round of a zero block and key: every byte 0x63
    }

    // Cleared: @cpu_has(clmul) is false.
    zirk_set_cpu_feature_mask(0);
    Src z(src);
    zirk_set_cpu_feature_mask(~0ull);
    ASSERT_TRUE(z.m) << z.all();
    EXPECT_EQ(run(z.m).result, 7);

    // Cleared, without the early return: the builtin traps naming aes.
    std::string trapping = src;
    trapping.replace(trapping.find("    if (!@cpu_has(clmul)) { return 7; }\n"), 41, "");
    zirk_set_cpu_feature_mask(~1ull);  // everything but aes
    Src t(trapping);
    zirk_set_cpu_feature_mask(~0ull);
    ASSERT_TRUE(t.m) << t.all();
    VmRun r = run(t.m);
    EXPECT_TRUE(r.trapped);
    EXPECT_EQ(r.error, "trap: CPU lacks feature aes at t.zirk:20:13\n");
}

TEST(BuiltinCpu, NoGlobalWithoutAQuery) {
    Src s("@profile(t1);\npub fn main() -> i32 {\n    let v: i32x4 = [1, 2, 3, 4];\n    return (v + v)[3];\n}\n");
    ASSERT_TRUE(s.m) << s.all();
    for (u32 i = 0; i < s.m->global_count; i++)
        EXPECT_NE(std::string(s.m->globals[i].name, s.m->globals[i].name_len), "$cpu");
    EXPECT_LT(s.fn("__zirk_init"), 0);
    EXPECT_EQ(run(s.m).result, 8);
}

// Vector locals are values: a copy does not follow later changes of its
// source; a compound assignment whose value calls a function reads the
// target before the call.
TEST(BuiltinVectors, ValueSemanticsAndOperandOrder) {
    Src s("@profile(t1);\n"
          "var g: i32 = 1;\n"
          "fn side() -> i32 { g = 50; return 2; }\n"
          "pub fn main() -> i32 {\n"
          "    var a: i32x4 = [1, 2, 3, 4];\n"
          "    let b = a;\n"
          "    a[0] = 100;\n"
          "    var c: u32x4;\n"
          "    c += @splat(u32x4, side() as u32);\n"
          "    var i: i64 = 5;\n"
          "    return b[0] * 1000 + a[0] + (c[3] as i32) * 10000;\n"
          "}\n");
    ASSERT_TRUE(s.m) << s.all();
    EXPECT_EQ(run(s.m).result, 1 * 1000 + 100 + 2 * 10000);
}

TEST(BuiltinVectors, VariableLaneIndexIsChecked) {
    Src s("@profile(t1);\n"
          "fn four() -> i64 { return 4; }\n"
          "pub fn main() -> i32 {\n"
          "    let v: i32x4 = [1, 2, 3, 4];\n"
          "    return v[four()];\n"
          "}\n");
    ASSERT_TRUE(s.m) << s.all();
    VmRun r = run(s.m);
    EXPECT_TRUE(r.trapped);
    EXPECT_EQ(r.error, "trap: index out of bounds at t.zirk:5:14\n");
}

// Builtins the checker refuses, planted after the check, are diagnostics of
// lowering with a fallback value, never a crash.
TEST(BuiltinErrors, UnknownSizeAndUncheckedAtomic) {
    Src s("@profile(t1);\nstruct P { a: i32; }\npub fn main() -> i32 {\n    var w: i32 = 1;\n"
          "    let n = @sizeof(P);\n    let o = @atomic_add(&w, 2);\n    return (n as i32) + o;\n}\n",
          false);
    ASSERT_TRUE(s.ast) << s.all();
    AstStmt *st = s.ast->fns->body->stmts->next;
    ASSERT_EQ(st->init->kind, EXPR_BUILTIN);
    AstExpr *sz = st->init;
    if (sz->type_arg) {
        sz->type_arg->name = "Ghost";
        sz->type_arg->name_len = 5;
    } else {
        ASSERT_EQ(sz->arg_count, 1u);
        sz->args[0]->name = "Ghost";
        sz->args[0]->name_len = 5;
    }
    st->next->init->scalar_code = RK_F64;
    TacModule *m = zirk_lower(s.arena, s.ast, BiModule::collect, &s);
    EXPECT_EQ(m, nullptr);
    ASSERT_EQ(s.errors.size(), 2u) << s.all();
    EXPECT_EQ(s.errors[0], "@sizeof: unknown type");
    EXPECT_EQ(s.errors[1], "internal error: an atomic builtin the typechecker did not check");
}

// @select of a narrow type wraps its result; @trap continues in an
// unreachable block; one-argument atomics emit no atomic instruction.
TEST(BuiltinScalars, SelectTrapAndEdgeForms) {
    Src s("@profile(t1);\n"
          "fn pick(c: bool, a: u8, b: u8) -> u8 { return @select(c, a, b); }\n"
          "fn stop(n: i32) -> i32 {\n"
          "    if (n > 1) { @trap(\"too big\"); }\n"
          "    return n;\n"
          "}\n"
          "pub fn main() -> i32 {\n"
          "    let x = pick(true, 250, 3) as i32;\n"
          "    let y = pick(false, 250, 3) as i32;\n"
          "    return x * 10 + y + stop(1);\n"
          "}\n");
    ASSERT_TRUE(s.m) << s.all();
    EXPECT_EQ(s.count_op("pick", TAC_BRANCH), 0u);
    EXPECT_EQ(s.count_op("stop", TAC_TRAP), 1u);
    EXPECT_EQ(run(s.m).result, 2500 + 3 + 1);
}

// Volatile places: one access of the natural width per read or write, the
// address of a compound assignment's place computed once, enum fields by
// their backing width, and variable indexes checked against a known length.
TEST(BuiltinVolatile, OneAccessOfTheNaturalWidth) {
    const char *decls =
        "@profile(t1);\n"
        "enum Mode: u16 { Off, On }\n"
        "struct Regs { a: u32; b: u16; pad: u8; mode: Mode; data: [8]u32; }\n"
        "fn eight() -> i64 { return 8; }\n";
    {
        Src s(std::string(decls) +
              "fn f(p: *volatile Regs) -> u16 { p.a += 3; p.mode = Mode.On; return p.b; }\n"
              "pub fn main() -> i32 { return 0; }\n");
        ASSERT_TRUE(s.m) << s.all();
        i32 f = s.fn("f");
        ASSERT_GE(f, 0);
        std::vector<std::pair<u32, u32>> acc;  // op, width
        for (u32 b = 0; b < s.m->fns[f].block_count; b++)
            for (u32 i = 0; i < s.m->fns[f].blocks[b].instr_count; i++) {
                const TacInstr &in = s.m->fns[f].blocks[b].instrs[i];
                if (in.op == TAC_LOAD_VOLATILE || in.op == TAC_STORE_VOLATILE) acc.push_back({in.op, in.extra});
                EXPECT_NE(in.op, TAC_LOAD_FIELD);  // the struct is never loaded as a whole
            }
        std::vector<std::pair<u32, u32>> want = {
            {TAC_LOAD_VOLATILE, 4}, {TAC_STORE_VOLATILE, 4}, {TAC_STORE_VOLATILE, 2}, {TAC_LOAD_VOLATILE, 2}};
        EXPECT_EQ(acc, want);
        // The compound assignment's load and store use one address register.
        const TacBlock &b0 = s.m->fns[f].blocks[0];
        u32 load_a = TAC_NONE, store_a = TAC_NONE;
        for (u32 i = 0; i < b0.instr_count; i++) {
            if (b0.instrs[i].op == TAC_LOAD_VOLATILE && load_a == TAC_NONE) load_a = b0.instrs[i].a.value;
            if (b0.instrs[i].op == TAC_STORE_VOLATILE && store_a == TAC_NONE) store_a = b0.instrs[i].a.value;
        }
        EXPECT_EQ(load_a, store_a);
    }
    {
        Src s(std::string(decls) +
              "pub fn main() -> i32 {\n"
              "    var r: Regs = Regs { a: 0, b: 0, pad: 0, mode: Mode.Off, data: [0, 0, 0, 0, 0, 0, 0, 0] };\n"
              "    let p: *volatile Regs = &r;\n"
              "    p.data[7] = 1;\n"
              "    p.data[eight()] = 2;\n"
              "    return 0;\n"
              "}\n");
        ASSERT_TRUE(s.m) << s.all();
        VmRun r = run(s.m);
        EXPECT_TRUE(r.trapped);
        EXPECT_EQ(r.error, "trap: index out of bounds at t.zirk:9:5\n");
    }
    {
        // Struct elements: the stride and the field offset come from the
        // element's struct, which the checker records on the index and the
        // field access.
        Src s(std::string(decls) +
              "struct Pt { x: u32; y: u64; }\n"
              "pub fn main() -> i32 {\n"
              "    var a: [3]Pt = [Pt { x: 0, y: 0 }, Pt { x: 0, y: 0 }, Pt { x: 0, y: 0 }];\n"
              "    let p: *volatile [3]Pt = &a;\n"
              "    p[eight() - 6].x = 7;\n"
              "    p[1].y = 5;\n"
              "    return (a[2].x + p[2].x) as i32 + a[1].y as i32 * 10 + a[0].x as i32 + a[1].x as i32;\n"
              "}\n");
        ASSERT_TRUE(s.m) << s.all();
        EXPECT_EQ(run(s.m).result, 7 + 7 + 50);
        Src over(std::string(decls) +
                 "struct Pt { x: u32; y: u64; }\n"
                 "pub fn main() -> i32 {\n"
                 "    var a: [3]Pt = [Pt { x: 0, y: 0 }, Pt { x: 0, y: 0 }, Pt { x: 0, y: 0 }];\n"
                 "    let p: *volatile [3]Pt = &a;\n"
                 "    p[eight() - 5].x = 7;\n"
                 "    return 0;\n"
                 "}\n");
        ASSERT_TRUE(over.m) << over.all();
        VmRun r = run(over.m);
        EXPECT_TRUE(r.trapped);
        EXPECT_EQ(r.error, "trap: index out of bounds at t.zirk:9:5\n");
    }
}
