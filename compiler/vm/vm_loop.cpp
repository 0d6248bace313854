// The two interpreter loops. One template gives both: the checked loop adds
// fuel, iteration, time-budget and park checks; the plain loop has none.
// Both execute every instruction with the same meaning.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "tac/tac_cpu.h"
#include "tac/vecop.h"
#include "vm_internal.h"
#include "vm_loop_ops.h"

// ---- the loop ----------------------------------------------------------------

// GCC would merge the handlers' identical dispatch tails into one jump,
// which undoes the threading.
#if defined(__GNUC__) && !defined(__clang__)
#define VM_THREADED __attribute__((optimize("no-crossjumping", "no-gcse")))
#else
#define VM_THREADED
#endif

// The loop's copies each start on a page boundary in a section of their own,
// so where their handlers fall (fetch windows, branch-predictor sets) depends
// on this file's code alone, not on the size of what is linked before it: an
// unrelated change elsewhere moved the loop's speed by 3-7 % before. Of the
// starts tried (0, 16, 32 and 48 bytes into the page), 0 was as fast as any.
#if defined(__GNUC__) && defined(__ELF__)
#define VM_LOOP_PLACE __attribute__((section(".text.hot.zirk_vm_loop"), aligned(4096)))
#else
#define VM_LOOP_PLACE
#endif

// The branch codes whose handlers the checked loop without fuel has in four
// copies, by what they know of the branch's ways (VM_WAYS_*): X(code).
#define VM_WAY_CMP_CODES(X, NAME)                                                                        \
    X(VM_FUSE_##NAME) X(VM_FUSE_ADD_##NAME) X(VM_FUSE_CONST_##NAME) X(VM_FUSE_##NAME##_BARE)              \
    X(VM_FUSE_ADD_##NAME##_BARE) X(VM_FUSE_CONST_##NAME##_BARE) X(VM_FUSE_K_##NAME##_BARE)                \
    X(VM_FUSE_ADDKK_##NAME##_BARE)
#define VM_WAY_KIND_CODES(X, NAME) X(VM_FUSE_##NAME) X(VM_FUSE_##NAME##_BARE)
#define VM_WAY_CODES(X)                                                                                  \
    X(VM_FAST_BRANCH) VM_WAY_CMP_CODES(X, EQ_BR) VM_WAY_CMP_CODES(X, NE_BR) VM_WAY_CMP_CODES(X, LT_BR)   \
    VM_WAY_CMP_CODES(X, LE_BR) VM_WAY_CMP_CODES(X, GT_BR) VM_WAY_CMP_CODES(X, GE_BR)                     \
    VM_WAY_CMP_CODES(X, LT_U_BR) VM_WAY_CMP_CODES(X, LE_U_BR) VM_WAY_CMP_CODES(X, GT_U_BR)               \
    VM_WAY_CMP_CODES(X, GE_U_BR) VM_WAY_KIND_CODES(X, FEQ_BR) VM_WAY_KIND_CODES(X, FNE_BR)               \
    VM_WAY_KIND_CODES(X, FLT_BR) VM_WAY_KIND_CODES(X, FLE_BR) VM_WAY_KIND_CODES(X, FGT_BR)               \
    VM_WAY_KIND_CODES(X, FGE_BR) VM_WAY_KIND_CODES(X, SEQ_BR) VM_WAY_KIND_CODES(X, SNE_BR)               \
    VM_WAY_KIND_CODES(X, SLT_BR) VM_WAY_KIND_CODES(X, SLE_BR) VM_WAY_KIND_CODES(X, SGT_BR)               \
    VM_WAY_KIND_CODES(X, SGE_BR) VM_WAY_KIND_CODES(X, NEQ_BR) VM_WAY_KIND_CODES(X, NNE_BR)               \
    VM_WAY_KIND_CODES(X, NLT_BR) VM_WAY_KIND_CODES(X, NLE_BR) VM_WAY_KIND_CODES(X, NGT_BR)               \
    VM_WAY_KIND_CODES(X, NGE_BR)
#define WAY_CODE_IS(C) || op == static_cast<u32>(C)
static constexpr bool way_code(u32 op) { return false VM_WAY_CODES(WAY_CODE_IS); }
#undef WAY_CODE_IS

// The passes after index `a` that the loop's test (a < b, or a <= b with LE)
// lets run, for a step s forwards and an `a` the test let run.
template <bool LE> static inline u64 passes_after(u64 a, u64 s, i64 b) {
    return (static_cast<u64>(b) - a - (LE ? 0 : 1)) / s;
}

// Stores `v` (W bytes wide) at `k` elements from address `lo`, `s` apart,
// with no test, where none of them is in the null page nor wraps round to
// it; false, nothing stored, elsewhere.
template <u32 W> static inline bool store_strided(u64 lo, u64 s, u64 k, u64 v) {
    const u64 hi = lo + (k ? k - 1 : 0) * s;
    if (null_page(lo) || hi < lo) return false;
    for (u64 j = 0, q = lo; j < k; j++, q += s) {
        if (W == 8) store_width(reinterpret_cast<u8 *>(q), 8, v);
        else *reinterpret_cast<u8 *>(q) = static_cast<u8>(v);
    }
    return true;
}

// The plain loop's in-place passes of such a loop from index `a` (which the
// test lets store): with a step forwards and no address of the passes in the
// null page (nor wrapping round to it), all the test lets run but the last
// run as a bare store and add; gives the index of the one left, which the
// loop's own passes store and step past. Elsewhere gives `a`, nothing run.
template <u32 W, bool LE>
__attribute__((noinline)) static u64 vm_store_passes(u64 base, u64 v, u64 s, u64 a, i64 b) {
    if (static_cast<i64>(s) <= 0 || static_cast<i64>(a) > b || (!LE && static_cast<i64>(a) == b)) return a;
    const u64 k = passes_after<LE>(a, s, b);
    return store_strided<W>(base + a, s, k, v) ? a + k * s : a;
}

// A loop whose whole body is the joined add-and-store and step group (the
// add's spare word marked so by preparation), in the checked loop without
// fuel, its group's first store done: runs the passes in place that the
// group's dispatch would run without a refusal or a trap, each back edge
// taken from those set aside (edge_countdown) and the count written back
// once. It stops before the step of the pass that would exit, refuse its
// edge or write the null page, the index written back as it was before that
// step: the step's handler then runs it, and the exit, refusal or trap falls
// where it falls without this. Out of line, and entered with one way out,
// so the loop's own handlers keep their registers. W: the element's width,
// LE: the test is <=, KK: the step and bound are the records' constants.
template <u32 W, bool LE, bool KK>
__attribute__((noinline)) static void vm_store_loop_checked(VmState *vm, u64 *R, const VmInstr *in) {
    if (!(vm_record_const(in + 4) & 1)) return;  // the true way not counted as a way backwards
    const u64 s = KK ? vm_record_const(in + 2) : R[in[2].b.value];
    const i64 b = static_cast<i64>(KK ? vm_record_const(in + 3) : R[in[3].b.value]);
    const i64 x = in[2].dst;
    i32 left = vm->edge_countdown - 1;  // the edges taken before one is refused
    if (left <= 0) return;
    const u64 base = R[in->a.value == x ? in->b.value : in->a.value], v = R[in[1].b.value];
    u64 a = R[x];
    // A step forwards: the passes the test lets run are counted at once, and
    // where none of their addresses is in the null page (nor wraps round to
    // it), as many as the edges set aside allow run with no test at all.
    if (static_cast<i64>(s) > 0 && static_cast<i64>(a) < b) {
        const u64 passes = passes_after<LE>(a, s, b);
        const u64 k = passes < static_cast<u64>(left) ? passes : static_cast<u64>(left);
        if (store_strided<W>(base + a + s, s, k, v)) {
            vm->edge_countdown = left - static_cast<i32>(k) + 1;
            R[x] = a + k * s;
            return;
        }
    }
    for (;;) {
        const u64 n = a + s;
        if (!(LE ? static_cast<i64>(n) <= b : static_cast<i64>(n) < b) || !left) break;
        const u64 p = base + n;
        if (null_page(p)) break;
        left--;
        if (W == 8) store_width(reinterpret_cast<u8 *>(p), 8, v);
        else *reinterpret_cast<u8 *>(p) = static_cast<u8>(v);
        a = n;
    }
    vm->edge_countdown = left + 1;
    R[x] = a;
}

// FUELED: the checked loop's instance for a machine with fuel (its fuel is
// set when it is made); the one without never pays or counts instructions.
template <bool CHECKED, bool FUELED>
VM_THREADED VM_LOOP_PLACE static u64 vm_loop(VmState *vm, u32 base, VmFrame *fr) {
#define FC(x) (static_cast<u32>(x) - static_cast<u32>(TAC_VM_OP_BASE) + static_cast<u32>(TAC_OP_COUNT))
    // Direct threading: every handler fetches the next instruction and jumps
    // through this table (TAC opcodes, then the fast codes); the checked loop
    // goes back to the top for its per-instruction count instead.
    static const void *const k_ops[FC(VM_FUSE_LAST) + 1] = {
        &&L_TAC_CONST_INT, &&L_TAC_CONST_STR, &&L_TAC_ADD, &&L_TAC_SUB, &&L_TAC_MUL, &&L_TAC_DIV,
        &&L_TAC_MOD, &&L_TAC_AND, &&L_TAC_OR, &&L_TAC_XOR, &&L_TAC_SHL, &&L_TAC_SHR,
        &&L_TAC_CMP_EQ, &&L_TAC_CMP_NE, &&L_TAC_CMP_LT, &&L_TAC_CMP_LE, &&L_TAC_CMP_GT, &&L_TAC_CMP_GE,
        &&L_TAC_CALL, &&L_TAC_CALL_IND, &&L_TAC_FN_ADDR, &&L_TAC_ARG, &&L_TAC_RET, &&L_TAC_JUMP,
        &&L_TAC_BRANCH, &&L_TAC_LOAD, &&L_TAC_STORE, &&L_TAC_ALLOCA, &&L_TAC_LOCAL_ADDR, &&L_TAC_LOAD_FIELD,
        &&L_TAC_STORE_FIELD, &&L_TAC_LOAD_PTR, &&L_TAC_STORE_PTR, &&L_TAC_CAST, &&L_TAC_LOAD_GLOBAL, &&L_TAC_STORE_GLOBAL,
        &&L_TAC_GLOBAL_ADDR, &&L_TAC_HEAP_ALLOC, &&L_TAC_STRING_COPY, &&L_TAC_STRING_DROP, &&L_TAC_STRING_CONCAT, &&L_TAC_STRING_APPEND,
        &&L_TAC_STRING_EQ, &&L_TAC_INT_TO_STR, &&L_TAC_TRAP, &&L_TAC_HEAP_FREE, &&L_TAC_VEC, &&L_TAC_VEC_GET,
        &&L_TAC_ASM, &&L_TAC_CPU_FEATURES, &&L_TAC_CPUID, &&L_TAC_LOAD_VOLATILE, &&L_TAC_STORE_VOLATILE, &&L_TAC_MOVE_BYTES,
        &&L_TAC_FILL_BYTES, &&L_TAC_YIELD, &&L_TAC_FSQRT, &&L_TAC_MULHI, &&L_TAC_ADDC, &&L_TAC_ATOMIC_LOAD,
        &&L_TAC_ATOMIC_STORE, &&L_TAC_ATOMIC_ADD, &&L_TAC_ATOMIC_CAS, &&L_VM_FAST_END, &&L_VM_FAST_REG_OVERFLOW, &&L_VM_FAST_ADD,
        &&L_VM_FAST_SUB, &&L_VM_FAST_MUL, &&L_VM_FAST_EQ, &&L_VM_FAST_NE, &&L_VM_FAST_LT, &&L_VM_FAST_LE,
        &&L_VM_FAST_GT, &&L_VM_FAST_GE, &&L_VM_FAST_LT_U, &&L_VM_FAST_LE_U, &&L_VM_FAST_GT_U, &&L_VM_FAST_GE_U,
        &&L_VM_FAST_SHR, &&L_VM_FAST_SHR_U, &&L_VM_FAST_LOAD, &&L_VM_FAST_STORE, &&L_VM_FAST_ARG, &&L_VM_FAST_CONST,
        &&L_VM_FAST_JUMP, &&L_VM_FAST_BRANCH, &&L_VM_FAST_LOAD_FIELD, &&L_VM_FAST_STORE_FIELD, &&L_VM_FAST_LOAD_PTR, &&L_VM_FAST_STORE_PTR,
        &&L_VM_FAST_LOAD_PTR_1, &&L_VM_FUSE_EQ_BR, &&L_VM_FUSE_NE_BR, &&L_VM_FUSE_LT_BR, &&L_VM_FUSE_LE_BR,
        &&L_VM_FUSE_GT_BR, &&L_VM_FUSE_GE_BR, &&L_VM_FUSE_LT_U_BR, &&L_VM_FUSE_LE_U_BR, &&L_VM_FUSE_GT_U_BR,
        &&L_VM_FUSE_GE_U_BR, &&L_VM_FUSE_ADD_EQ_BR, &&L_VM_FUSE_ADD_NE_BR, &&L_VM_FUSE_ADD_LT_BR,
        &&L_VM_FUSE_ADD_LE_BR, &&L_VM_FUSE_ADD_GT_BR, &&L_VM_FUSE_ADD_GE_BR, &&L_VM_FUSE_ADD_LT_U_BR,
        &&L_VM_FUSE_ADD_LE_U_BR, &&L_VM_FUSE_ADD_GT_U_BR, &&L_VM_FUSE_ADD_GE_U_BR, &&L_VM_FUSE_MUL_ADD,
        &&L_VM_FUSE_ADD_ADD, &&L_VM_FUSE_LOAD_PTR_ADD, &&L_VM_FUSE_CONST_EQ_BR, &&L_VM_FUSE_CONST_NE_BR,
        &&L_VM_FUSE_CONST_LT_BR, &&L_VM_FUSE_CONST_LE_BR, &&L_VM_FUSE_CONST_GT_BR, &&L_VM_FUSE_CONST_GE_BR,
        &&L_VM_FUSE_CONST_LT_U_BR, &&L_VM_FUSE_CONST_LE_U_BR, &&L_VM_FUSE_CONST_GT_U_BR, &&L_VM_FUSE_CONST_GE_U_BR,
        &&L_VM_FUSE_ARG_CALL, &&L_VM_FUSE_ADD_ARG, &&L_VM_FUSE_SUB_ARG, &&L_VM_FUSE_ADD_ARG_CALL,
        &&L_VM_FUSE_SUB_ARG_CALL, &&L_VM_FUSE_ADD_RET, &&L_VM_FUSE_CALL, &&L_VM_FUSE_MUL_ADD_STORE_PTR,
        &&L_VM_FUSE_MUL_ADD_LOAD_PTR_ADD, &&L_VM_FUSE_RET, &&L_VM_FUSE_MUL_ADD_STORE_PTR_BARE,
        &&L_VM_FUSE_MUL_ADD_LOAD_PTR_ADD_BARE, &&L_VM_FUSE_LOAD_PTR_ADD_BARE,
        &&L_VM_FUSE_LOAD_PTR_ADD_STEP_LT_U_BR, &&L_VM_FAST_MOV, &&L_VM_FUSE_MOV_LT_U_BR, &&L_VM_FAST_GLOBAL_ADDR,
        &&L_VM_FAST_ZEXT, &&L_VM_FAST_SEXT, &&L_VM_FAST_I2F, &&L_VM_FAST_F2I,
        &&L_VM_FAST_FADD, &&L_VM_FAST_FSUB, &&L_VM_FAST_FMUL, &&L_VM_FAST_FDIV,
        &&L_VM_FAST_SADD, &&L_VM_FAST_SSUB, &&L_VM_FAST_SMUL, &&L_VM_FAST_SDIV,
        &&L_VM_FAST_FEQ, &&L_VM_FAST_FNE, &&L_VM_FAST_FLT, &&L_VM_FAST_FLE, &&L_VM_FAST_FGT, &&L_VM_FAST_FGE,
        &&L_VM_FAST_SEQ, &&L_VM_FAST_SNE, &&L_VM_FAST_SLT, &&L_VM_FAST_SLE, &&L_VM_FAST_SGT, &&L_VM_FAST_SGE,
        &&L_VM_FAST_NEQ, &&L_VM_FAST_NNE, &&L_VM_FAST_NLT, &&L_VM_FAST_NLE, &&L_VM_FAST_NGT, &&L_VM_FAST_NGE,
        &&L_VM_FAST_DIV, &&L_VM_FAST_MOD, &&L_VM_FAST_DIV_U, &&L_VM_FAST_MOD_U,
        &&L_VM_FUSE_FEQ_BR, &&L_VM_FUSE_FNE_BR, &&L_VM_FUSE_FLT_BR, &&L_VM_FUSE_FLE_BR, &&L_VM_FUSE_FGT_BR, &&L_VM_FUSE_FGE_BR,
        &&L_VM_FUSE_SEQ_BR, &&L_VM_FUSE_SNE_BR, &&L_VM_FUSE_SLT_BR, &&L_VM_FUSE_SLE_BR, &&L_VM_FUSE_SGT_BR, &&L_VM_FUSE_SGE_BR,
        &&L_VM_FUSE_NEQ_BR, &&L_VM_FUSE_NNE_BR, &&L_VM_FUSE_NLT_BR, &&L_VM_FUSE_NLE_BR, &&L_VM_FUSE_NGT_BR, &&L_VM_FUSE_NGE_BR,
        &&L_VM_FAST_STORE_PTR_1, &&L_VM_FUSE_ADD_LOAD_PTR, &&L_VM_FUSE_CONST_CONST, &&L_VM_FUSE_MOV_MOV_LT_U_BR,
        &&L_VM_FUSE_ADD_STORE_PTR, &&L_VM_FUSE_ADD_STORE_PTR_1, &&L_VM_FUSE_ADD_LOAD_PTR_1,
        &&L_VM_FUSE_GLOBAL_ADDR_MOV, &&L_VM_FUSE_GLOBAL_ADDR_MUL_ADD, &&L_VM_FUSE_GLOBAL_ADDR_ADD,
        &&L_VM_FUSE_MUL_ADD_LOAD_PTR, &&L_VM_FUSE_MUL_ADD_LOAD_PTR_BARE, &&L_VM_FUSE_GLOBAL_ADDR_MOV_MOV_LT_U_BR,
        &&L_VM_FUSE_FMUL_FADD, &&L_VM_FUSE_JUMP_ADD_EQ_BR, &&L_VM_FUSE_JUMP_ADD_NE_BR, &&L_VM_FUSE_JUMP_ADD_LT_BR,
        &&L_VM_FUSE_JUMP_ADD_LE_BR, &&L_VM_FUSE_JUMP_ADD_GT_BR, &&L_VM_FUSE_JUMP_ADD_GE_BR,
        &&L_VM_FUSE_JUMP_ADD_LT_U_BR, &&L_VM_FUSE_JUMP_ADD_LE_U_BR, &&L_VM_FUSE_JUMP_ADD_GT_U_BR,
        &&L_VM_FUSE_JUMP_ADD_GE_U_BR, &&L_VM_FUSE_ADDK_LOAD_PTR, &&L_VM_FUSE_ADDK_LOAD_PTR_BARE,
        &&L_VM_FUSE_ADDK_STORE_PTR_BARE, &&L_VM_FUSE_RET_VOID, &&L_VM_FAST_ARG_BODY,
        &&L_VM_FAST_LOAD_GLOBAL, &&L_VM_FAST_STORE_GLOBAL, &&L_VM_FUSE_LT_U_BR_MUL_ADD_LOAD_PTR_BARE,
        &&L_VM_FUSE_ADD_LT_BR_ADD_LOAD_PTR_1,
        &&L_VM_FUSE_EQ_BR_BARE, &&L_VM_FUSE_NE_BR_BARE, &&L_VM_FUSE_LT_BR_BARE, &&L_VM_FUSE_LE_BR_BARE,
        &&L_VM_FUSE_GT_BR_BARE, &&L_VM_FUSE_GE_BR_BARE, &&L_VM_FUSE_LT_U_BR_BARE, &&L_VM_FUSE_LE_U_BR_BARE,
        &&L_VM_FUSE_GT_U_BR_BARE, &&L_VM_FUSE_GE_U_BR_BARE, &&L_VM_FUSE_ADD_EQ_BR_BARE, &&L_VM_FUSE_ADD_NE_BR_BARE,
        &&L_VM_FUSE_ADD_LT_BR_BARE, &&L_VM_FUSE_ADD_LE_BR_BARE, &&L_VM_FUSE_ADD_GT_BR_BARE, &&L_VM_FUSE_ADD_GE_BR_BARE,
        &&L_VM_FUSE_ADD_LT_U_BR_BARE, &&L_VM_FUSE_ADD_LE_U_BR_BARE, &&L_VM_FUSE_ADD_GT_U_BR_BARE, &&L_VM_FUSE_ADD_GE_U_BR_BARE,
        &&L_VM_FUSE_CONST_EQ_BR_BARE, &&L_VM_FUSE_CONST_NE_BR_BARE, &&L_VM_FUSE_CONST_LT_BR_BARE, &&L_VM_FUSE_CONST_LE_BR_BARE,
        &&L_VM_FUSE_CONST_GT_BR_BARE, &&L_VM_FUSE_CONST_GE_BR_BARE, &&L_VM_FUSE_CONST_LT_U_BR_BARE, &&L_VM_FUSE_CONST_LE_U_BR_BARE,
        &&L_VM_FUSE_CONST_GT_U_BR_BARE, &&L_VM_FUSE_CONST_GE_U_BR_BARE, &&L_VM_FUSE_FEQ_BR_BARE, &&L_VM_FUSE_FNE_BR_BARE,
        &&L_VM_FUSE_FLT_BR_BARE, &&L_VM_FUSE_FLE_BR_BARE, &&L_VM_FUSE_FGT_BR_BARE, &&L_VM_FUSE_FGE_BR_BARE,
        &&L_VM_FUSE_SEQ_BR_BARE, &&L_VM_FUSE_SNE_BR_BARE, &&L_VM_FUSE_SLT_BR_BARE, &&L_VM_FUSE_SLE_BR_BARE,
        &&L_VM_FUSE_SGT_BR_BARE, &&L_VM_FUSE_SGE_BR_BARE, &&L_VM_FUSE_NEQ_BR_BARE, &&L_VM_FUSE_NNE_BR_BARE,
        &&L_VM_FUSE_NLT_BR_BARE, &&L_VM_FUSE_NLE_BR_BARE, &&L_VM_FUSE_NGT_BR_BARE, &&L_VM_FUSE_NGE_BR_BARE,
        &&L_VM_FUSE_ARG_ARG_CALL,
        &&L_VM_FUSE_CONST_THEN_ADDK_LOAD_PTR, &&L_VM_FUSE_CONST_THEN_ADDK_LOAD_PTR_BARE,
        &&L_VM_FUSE_CONST_THEN_ADDK_STORE_PTR_BARE, &&L_VM_FUSE_CONST_THEN_RET, &&L_VM_FUSE_CONST_THEN_ARG_CALL,
        &&L_VM_FUSE_CONST_THEN_MUL, &&L_VM_FUSE_CONST_THEN_MUL_ADD_LOAD_PTR, &&L_VM_FUSE_CONST_THEN_MUL_ADD,
        &&L_VM_FUSE_CONST_THEN_ADD, &&L_VM_FUSE_CONST_THEN_SUB, &&L_VM_FUSE_CONST_THEN_GLOBAL_ADDR,
        &&L_VM_FUSE_CONST_THEN_LOAD_GLOBAL, &&L_VM_FUSE_CONST_THEN_MOV, &&L_VM_FUSE_CONST_THEN_BRANCH,
        &&L_VM_FUSE_CONST_THEN_AND, &&L_VM_FUSE_CONST_THEN_EQ_BR_BARE, &&L_VM_FUSE_CONST_THEN_NE_BR_BARE,
        &&L_VM_FUSE_CONST_THEN_LT_BR_BARE, &&L_VM_FUSE_CONST_THEN_LE_BR_BARE, &&L_VM_FUSE_CONST_THEN_GT_BR_BARE,
        &&L_VM_FUSE_CONST_THEN_GE_BR_BARE,
        &&L_VM_FAST_DIVK, &&L_VM_FAST_MODK, &&L_VM_FAST_DIVK_U, &&L_VM_FAST_MODK_U,
#define LOAD_THEN_ADDR(G, S) &&L_VM_FUSE_##G##_THEN_##S,
        VM_LOAD_THEN_PAIRS(LOAD_THEN_ADDR)
#undef LOAD_THEN_ADDR
#define STEP_LOAD_THEN_ADDR(S) &&L_VM_FUSE_STEP_LOAD_1_THEN_##S,
        VM_STEP_LOAD_THEN(STEP_LOAD_THEN_ADDR)
#undef STEP_LOAD_THEN_ADDR
// (the checked loop takes them too: the record after the add has the same
// handler in its table, whose transfers make its back-edge checks)
#define ADD_THEN_ADDR(S, C) &&L_VM_FUSE_ADD_THEN_##S,
        VM_ADD_THEN(ADD_THEN_ADDR)
#undef ADD_THEN_ADDR
#define SUB_THEN_ADDR(S, C) &&L_VM_FUSE_SUB_THEN_##S,
        VM_SUB_THEN(SUB_THEN_ADDR)
#undef SUB_THEN_ADDR
#define STEP_LOAD_BARE_ADDR(S) &&L_VM_FUSE_STEP_LOAD_1_BARE_THEN_##S,
        VM_STEP_LOAD_THEN(STEP_LOAD_BARE_ADDR)
#undef STEP_LOAD_BARE_ADDR
#define STORE_THEN_ADDR(S, C) &&L_VM_FUSE_STORE_THEN_##S,
        VM_STORE_THEN(STORE_THEN_ADDR)
#undef STORE_THEN_ADDR
#define STORE_1_THEN_ADDR(S, C) &&L_VM_FUSE_STORE_1_THEN_##S,
        VM_STORE_1_THEN(STORE_1_THEN_ADDR)
#undef STORE_1_THEN_ADDR
#define MUL_THEN_ADDR(S, C) &&L_VM_FUSE_MUL_THEN_##S,
        VM_MUL_THEN(MUL_THEN_ADDR)
#undef MUL_THEN_ADDR
#define GLOBAL_THEN_ADDR(S, C) &&L_VM_FUSE_GLOBAL_THEN_##S,
        VM_GLOBAL_THEN(GLOBAL_THEN_ADDR)
#undef GLOBAL_THEN_ADDR
#define ADD_STORE_THEN_ADDR(S, C) &&L_VM_FUSE_ADD_STORE_THEN_##S,
        VM_ADD_STORE_THEN(ADD_STORE_THEN_ADDR)
#undef ADD_STORE_THEN_ADDR
#define ADD_STORE_1_THEN_ADDR(S, C) &&L_VM_FUSE_ADD_STORE_1_THEN_##S,
        VM_ADD_STORE_THEN(ADD_STORE_1_THEN_ADDR)
#undef ADD_STORE_1_THEN_ADDR
        &&L_VM_FUSE_ENTRY_PAST,
        &&L_VM_FUSE_K_EQ_BR_BARE, &&L_VM_FUSE_K_NE_BR_BARE, &&L_VM_FUSE_K_LT_BR_BARE, &&L_VM_FUSE_K_LE_BR_BARE,
        &&L_VM_FUSE_K_GT_BR_BARE, &&L_VM_FUSE_K_GE_BR_BARE, &&L_VM_FUSE_K_LT_U_BR_BARE, &&L_VM_FUSE_K_LE_U_BR_BARE,
        &&L_VM_FUSE_K_GT_U_BR_BARE, &&L_VM_FUSE_K_GE_U_BR_BARE, &&L_VM_FUSE_ADDKK_EQ_BR_BARE, &&L_VM_FUSE_ADDKK_NE_BR_BARE,
        &&L_VM_FUSE_ADDKK_LT_BR_BARE, &&L_VM_FUSE_ADDKK_LE_BR_BARE, &&L_VM_FUSE_ADDKK_GT_BR_BARE,
        &&L_VM_FUSE_ADDKK_GE_BR_BARE, &&L_VM_FUSE_ADDKK_LT_U_BR_BARE, &&L_VM_FUSE_ADDKK_LE_U_BR_BARE,
        &&L_VM_FUSE_ADDKK_GT_U_BR_BARE, &&L_VM_FUSE_ADDKK_GE_U_BR_BARE, &&L_VM_FUSE_K_EQ_CHAIN, &&L_VM_FUSE_K_EQ_CHAIN_END,
        &&L_VM_FUSE_CONST_PAIR, &&L_VM_FUSE_ARG_CALL_ONE, &&L_VM_CHECKED_BACK,
#define F_PAIR_ADDR(F, S, P) &&L_VM_FUSE_PAIR_##F##_##S##_##P,
        VM_F_PAIRS(F_PAIR_ADDR)
#undef F_PAIR_ADDR
#define F_PAIR_KEPT_ADDR(F, S, P) &&L_VM_FUSE_PAIR_KEPT_##F##_##S##_##P,
        VM_F_PAIRS(F_PAIR_KEPT_ADDR)
#undef F_PAIR_KEPT_ADDR
        &&L_VM_FUSE_TAIL_ARG_CALL_ONE, &&L_VM_FUSE_TAIL_ARG_ARG_CALL, &&L_VM_FUSE_TAIL_CALL, &&L_VM_FUSE_CONST_THEN_TAIL_ONE,
    };
    static_assert(sizeof k_ops / sizeof k_ops[0] == FC(VM_FUSE_LAST) + 1, "one handler per code");
    // The checked loop counting one instruction at a time (`slow`) runs the
    // unfused code, whose codes are TAC opcodes and the fast codes as they
    // are: this table sends every one of them to the count.
#define CNT4 &&L_COUNTED, &&L_COUNTED, &&L_COUNTED, &&L_COUNTED
#define CNT16 CNT4, CNT4, CNT4, CNT4
#define CNT256 CNT16, CNT16, CNT16, CNT16, CNT16, CNT16, CNT16, CNT16, CNT16, CNT16, CNT16, CNT16, CNT16, CNT16, CNT16, CNT16
    static const void *const k_counted[] = {CNT256, CNT256, CNT256, CNT256, CNT16, CNT16, CNT16, CNT16,
                                                         CNT16,  CNT16,  CNT16,  CNT16,  CNT16,  CNT16,  CNT16,
                                                         CNT16,  CNT16,  &&L_COUNTED, CNT4,
#define LOAD_THEN_COUNTED(G, S) &&L_COUNTED,
                                                         VM_LOAD_THEN_PAIRS(LOAD_THEN_COUNTED)
#define STEP_LOAD_THEN_COUNTED(S) &&L_COUNTED,
                                                         VM_STEP_LOAD_THEN(STEP_LOAD_THEN_COUNTED)
#undef STEP_LOAD_THEN_COUNTED
#define ADD_THEN_COUNTED(S, C) &&L_COUNTED,
                                                         VM_ADD_THEN(ADD_THEN_COUNTED)
#undef ADD_THEN_COUNTED
#define SUB_THEN_COUNTED(S, C) &&L_COUNTED,
                                                         VM_SUB_THEN(SUB_THEN_COUNTED)
#undef SUB_THEN_COUNTED
#define STEP_LOAD_BARE_COUNTED(S) &&L_COUNTED,
                                                         VM_STEP_LOAD_THEN(STEP_LOAD_BARE_COUNTED)
#undef STEP_LOAD_BARE_COUNTED
#define STORE_THEN_COUNTED(S, C) &&L_COUNTED,
                                                         VM_STORE_THEN(STORE_THEN_COUNTED) VM_STORE_1_THEN(STORE_THEN_COUNTED)
                                                         VM_MUL_THEN(STORE_THEN_COUNTED)
                                                         VM_GLOBAL_THEN(STORE_THEN_COUNTED)
                                                         VM_ADD_STORE_THEN(STORE_THEN_COUNTED)
                                                         VM_ADD_STORE_THEN(STORE_THEN_COUNTED)
#undef STORE_THEN_COUNTED
#undef LOAD_THEN_COUNTED
                                                         &&L_COUNTED,
                                                         CNT16, CNT4, &&L_COUNTED, &&L_COUNTED, &&L_COUNTED, &&L_COUNTED, &&L_COUNTED,
#define F_PAIR_COUNTED(F, S, P) &&L_COUNTED,
                                                         VM_F_PAIRS(F_PAIR_COUNTED) VM_F_PAIRS(F_PAIR_COUNTED)
#undef F_PAIR_COUNTED
                                                         &&L_COUNTED, &&L_COUNTED, &&L_COUNTED, &&L_COUNTED,
    };
#undef CNT256
#undef CNT16
#undef CNT4
    static_assert(sizeof k_counted / sizeof k_counted[0] == VM_FUSE_LAST + 1, "every code of the unfused code");
    // Asked for no machine, the loop gives its table (preparation threads
    // the plain copy through it, see vm_plain_handlers).
    if (!vm && base == 0) return reinterpret_cast<u64>(k_ops);
    // Asked for base 1, the checked loop without fuel gives the branch codes'
    // handlers that know the branch's ways, up to an entry of code ~0u (see
    // vm_checked_way_handlers).
    if constexpr (CHECKED && !FUELED) {
#define WAY_ENTRY(C) {FC(C), {&&L_##C##_W0, &&L_##C##_W1, &&L_##C, &&L_##C}},
        static const VmWayHandlers k_ways[] = {VM_WAY_CODES(WAY_ENTRY){~0u, {}}};
#undef WAY_ENTRY
        if (!vm) return reinterpret_cast<u64>(k_ways);
    }
    if (!vm) return 0;
    TacModule *m = vm->module;
    const VmPreparedFn *pf;
    const VmInstr *code;
    u64 *R;
    u32 gen = vm->code_gen;
    const VmInstr *in = nullptr;
    u32 F = 0, argc = 0, target = 0;
    // The loops keep `in` alone, the record running: its index and the
    // frame's pc (the index after it) are derived where a frame or a slow
    // code needs them (IDX, PC), so a dispatch is one step.
    u64 a, b, v;
    i64 found;
    // A machine's mode and whether it is a clone never change while it runs.
    // The checked loop may take the inline push too, once the depth limit
    // (the one check the full push adds for it) is seen to be out of reach.
    // Hot reload sees every call (it answers component allocation itself).
    const bool quick_push = (CHECKED || !vm->checked) && (!vm->root || vm->root == vm) && !vm->hot;
    // A one-argument call pushes inline with nothing more to test when there
    // is no gate hook and no memory limit either. Only host code can set
    // those, which runs inside a C call: read again after each.
#define SEE_HOOKS() (quick_push && !vm->gate_hook && !vm->mem_limit)
    // The edges set aside beyond the budget while no hook was set (see
    // vm_edges_arm) are given back where a C call set one.
#define SEE_BUDGET_HOOK()                                                    \
    do {                                                                     \
        if (CHECKED && vm->edge_wrap && vm->budget_hook) {                   \
            vm_edges_fold(vm);                                               \
            vm_edges_arm(vm, 4);                                             \
        }                                                                    \
    } while (0)
    // Frames keep a function's entry constants between its runs unless hot
    // reload may give the function new ones (a clone's frames are not told).
    const bool keep_entry = !vm_root(vm)->hot_ops && !vm_root(vm)->hot;
    bool bare_call = SEE_HOOKS();
    // The checked loop's fused calls push inline below this depth: the
    // depth limit where the machine is checked and has one (the full push
    // traps there), else any. The limit is set with the mode, before the
    // machine runs.
    const i64 push_room = CHECKED && vm->checked && vm->depth_limit ? vm->depth_limit : INT64_MAX;
    // Checked loop: where control enters a straight run, the run's whole
    // fuel is paid at once and the run goes through the plain loop's fused
    // code by threading; what a trap leaves unrun is paid back, so the count
    // is exact wherever it can be seen. Without fuel enough for the whole
    // run, `slow` counts one instruction at a time through the unfused code,
    // so exhaustion traps on the same instruction as ever.
    bool slow = false, paid = false;
    u32 run_end = 0;
    // A machine's fuel is set when it is made: without any, no run is paid
    // and nothing is counted one at a time, so entering a run costs nothing.
    const bool fueled = CHECKED && FUELED;
    // The fused code this loop runs: the checked loop without fuel has its
    // own copy, threaded through its own handlers; the one with fuel runs
    // the plain copy (and the unfused code) through its tables.
#define LOOP_CODE(P) (CHECKED && !FUELED ? (P)->checked_code : (P)->plain_code)

#define RELOAD()                                   \
    do {                                           \
        pf = &vm->prepared_fns[fr->fn_index];      \
        code = CHECKED && slow ? pf->code : LOOP_CODE(pf); \
        R = fr->regs;                              \
    } while (0)
#define FUNC (pf->func)  // the running function's record, read where a slow code needs it
#define RA R[in->a.value]
#define RB R[in->b.value]
#define DST R[in->dst]
#define SET(x)                                     \
    do {                                           \
        if (in->dst != TAC_NONE) DST = (x);        \
    } while (0)
// Entering the run at `t` of the current function (checked loop only), when
// `t` is the next record (after GO). Where the code changes to the other
// copy, `in` moves to the same index in it.
#define ENTER(t)                                                                   \
    do {                                                                           \
        if (CHECKED && fueled) {                                                   \
            const u32 t_ = (t);                                                    \
            const i64 fuel_ = vm->fuel;                                            \
            if (fuel_ && fuel_ - vm->instr_count < static_cast<i64>(pf->run_len[t_])) { \
                slow = true;                                                       \
                ops_ = k_counted;                                                  \
                paid = false;                                                      \
                code = pf->code;                                                   \
                in = code + t_ - 1;                                                \
            } else {                                                               \
                paid = fuel_ != 0;                                                 \
                if (paid) {                                                        \
                    const u32 n_ = pf->run_len[t_];                                \
                    vm->instr_count += n_;                                         \
                    run_end = t_ + n_;                                             \
                }                                                                  \
                if (slow) {                                                        \
                    slow = false;                                                  \
                    ops_ = k_ops;                                                  \
                    code = LOOP_CODE(pf);                                          \
                    in = code + t_ - 1;                                            \
                }                                                                  \
            }                                                                      \
        }                                                                          \
    } while (0)
#define IDX static_cast<u32>(in - code)
#define PC (static_cast<u32>(in - code) + 1)
// The next record run is `t` of `code`. Neither copy of the code is the first
// record of its allocation (preparation keeps one in front), so the record
// before `t` is there for NEXT to step from.
#define GO(t)                                      \
    do {                                           \
        in = code + (t) - 1;                       \
    } while (0)
// A trap at the record `in` gives back the fuel paid for the rest of its run.
#define FAIL_INSTR                                                                 \
    do {                                                                           \
        if (CHECKED && paid) { /* paid runs go through the plain copy */          \
            vm->instr_count -= static_cast<i64>(run_end - vm_code_index(pf, IDX) - 1); \
            paid = false;                                                          \
        }                                                                          \
        goto fail_u;                                                               \
    } while (0)
// An access through the null page traps at the current record (laid out
// apart in the plain loop, the access going on straight through; the
// checked loop's layout is the compiler's, which ran fewer instructions).
#define NULL_TEST(addr) (CHECKED ? null_page(addr) : __builtin_expect(null_page(addr), 0))
#define NULL_READ(addr)                                         \
    if (NULL_TEST(addr)) {                                      \
        vm_trap(vm, "null pointer read", pos_at(pf, code, IDX, LOOP_CODE(pf)));             \
        FAIL_INSTR;                                             \
    }
#define NULL_WRITE(addr)                                        \
    if (NULL_TEST(addr)) {                                      \
        vm_trap(vm, "null pointer write", pos_at(pf, code, IDX, LOOP_CODE(pf)));            \
        FAIL_INSTR;                                             \
    }
// A field's access at BASE + OFF (OFF below 2^32: the sum SUM) traps as
// the two tests of the base and of the sum would. Both pass where the sum is
// at least OFF + 4096 (then the base is past the null page and the sum did not
// wrap), so the common way is that one compare; the exact tests only below it.
// The plain copy's field records keep OFF + 4096 in their spare word (see
// vm_record_const), which the plain loop compares the sum with as it is; the
// checked loops form it (the fueled one runs the unfused records here too).
#define FIELD_LIMIT(OFF) (CHECKED ? static_cast<u64>(OFF) + 4096 : vm_record_const(in))
// The plain copy's fast global records keep their global's word's address
// in the spare word (the words stay where the machine made them); the
// checked loops index the words as before.
#define GLOBAL_AT(IN) (CHECKED ? &vm->globals[(IN)->a.value] : reinterpret_cast<u64 *>(vm_record_const(IN)))
#define FIELD_TEST(BASE, SUM, OFF) \
    (__builtin_expect((SUM) < FIELD_LIMIT(OFF), 0) && (null_page(BASE) || null_page(SUM)))
#define NULL_READ_FIELD(BASE, SUM, OFF)                                                     \
    if (FIELD_TEST(BASE, SUM, OFF)) {                                                       \
        vm_trap(vm, "null pointer read", pos_at(pf, code, IDX, LOOP_CODE(pf)));             \
        FAIL_INSTR;                                                                         \
    }
#define NULL_WRITE_FIELD(BASE, SUM, OFF)                                                    \
    if (FIELD_TEST(BASE, SUM, OFF)) {                                                       \
        vm_trap(vm, "null pointer write", pos_at(pf, code, IDX, LOOP_CODE(pf)));            \
        FAIL_INSTR;                                                                         \
    }
// The fused transfers take a back edge out of reach of every limit from the
// edges set aside by one decrement and a test for zero. Refused (the count
// was 1, none left), they leave it at 0 and go on to BACK, which takes the
// slow way at a count of 1 or less: the fold there sets it to 1 again.
#define EDGE_TAKE (--vm->edge_countdown != 0)
// EDGE_TAKE as one decrement of the count in memory and one jump on zero
// to ON_REFUSED (laid out apart), where gcc would otherwise load, subtract,
// store and test the count in four steps.
#if defined(__GNUC__) && !defined(__clang__) && (defined(__x86_64__) || defined(__i386__))
#define EDGE_TAKE_OR(ON_REFUSED)                                                             \
    do {                                                                                     \
        __label__ refused_, taken_;                                                          \
        __asm__ goto("decl %0\n\tjz %l[refused_]" : "+m"(vm->edge_countdown) : : "cc" : refused_); \
        goto taken_;                                                                         \
    refused_: __attribute__((cold));                                                         \
        ON_REFUSED;                                                                          \
    taken_:;                                                                                 \
    } while (0)
#else
#define EDGE_TAKE_OR(ON_REFUSED)                                                             \
    do {                                                                                     \
        if (__builtin_expect(!EDGE_TAKE, 0)) ON_REFUSED;                                     \
    } while (0)
#endif
// The checked loop without fuel, where EDGE_TAKE refused the back edge to
// `t`: back_edge looks at the limits and the budget (at refused_back, one
// call for every use: the handlers make no call of their own), then the run
// goes on at t.
#define REFUSED_BACK(T)                            \
    do {                                           \
        /* T read from `in` here, not from an address formed before */ \
        __asm__("" : "+r"(in));                    \
        target = (T);                              \
        goto refused_back;                         \
    } while (0)
// A branch's way by its byte offset OFF, to the record of index T. In the
// checked loop's copy the offset of a false way backwards has VM_BACK_MARK
// set (see back_edge_records): the edge is counted here, from those set aside.
// WAYS: what the handler knows of its branch's ways (VM_WAYS_*); the checked
// loop's copy gives a branch whose ways it knows a handler that knows them,
// which tests no mark (a way backwards counted, a way forwards as in the plain
// loop), and the handler of the code itself tests the marks.
#define BRANCH_TO_W(OFF, T, WAYS)                  \
    do {                                           \
        u32 off_ = (OFF);                          \
        if (CHECKED && ((WAYS) == VM_WAYS_FALSE_BACK || (WAYS) == VM_WAYS_BOTH_BACK || \
                        ((WAYS) == VM_WAYS_ANY && (off_ & VM_BACK_MARK)))) { \
            EDGE_TAKE_OR(REFUSED_BACK(T));         \
            off_ &= ~VM_BACK_MARK;                 \
        }                                          \
        in = reinterpret_cast<const VmInstr *>(reinterpret_cast<const u8 *>(code) + off_); \
        DISPATCH();                                \
    } while (0)
#define BRANCH_TO(OFF, T) BRANCH_TO_W(OFF, T, VM_WAYS_ANY)
// A branch's true way, by the address its record BR keeps. In the checked
// loop's copy the address of a way backwards has its low bit set (records
// are aligned; see back_edge_records): the edge is counted here.
#define TRUE_WAY_W(BR, WAYS)                       \
    do {                                           \
        u64 t_ = vm_record_const(BR);              \
        if (CHECKED && ((WAYS) == VM_WAYS_TRUE_BACK || (WAYS) == VM_WAYS_BOTH_BACK || \
                        ((WAYS) == VM_WAYS_ANY && (t_ & 1)))) { \
            if (__builtin_expect(!EDGE_TAKE, 0)) REFUSED_BACK(static_cast<u32>((BR)->b.value)); \
            t_ -= 1;                               \
        }                                          \
        in = reinterpret_cast<const VmInstr *>(t_); \
        DISPATCH();                                \
    } while (0)
#define TRUE_WAY(BR) TRUE_WAY_W(BR, VM_WAYS_ANY)
#define BACK(t)                                    \
    do {                                           \
        const VmInstr *from_ = in;                \
        GO(t);                                     \
        if (CHECKED) {                             \
            if (in < from_) { /* t <= the branch's index */ \
                /* back_edge's common case inline */ \
                if (vm->edge_countdown <= 1) {     \
                    fr->pc = (t);                  \
                    int r_ = back_edge(vm, code, (t), pf); \
                    if (r_ == 1) goto fail_u;      \
                    if (r_ == 2) return 0;         \
                } else {                           \
                    vm->edge_countdown--;          \
                }                                  \
            }                                      \
            ENTER(t);                              \
        }                                          \
    } while (0)

    // The table of the current mode: k_ops, or k_counted while `slow`.
    const void *const *ops_ = k_ops;
    __asm__("" : "+r"(ops_));  // kept in a register, not formed again in every handler
    // The plain loop and the checked loop without fuel jump to the handler
    // their record holds; the checked loop with fuel looks the code up in the
    // table of its mode.
#define DISPATCH() goto *(FUELED ? ops_[in->op] : in->handler)
#define NEXT                                                                     \
    do {                                                                         \
        in++;                                                                    \
        DISPATCH();  /* the plain loop's codes are dense */              \
    } while (0)
    // A return into a caller of this loop whose call takes the value as it
    // is: do_ret's common case in place, the value kept in a machine register.
    // KNOWN: preparation saw the function's return kind takes it so. A frame
    // pushed inline by this loop is above the loop's base (every other push
    // clears back_in), so only the other ways back look at the base.
#define RETURN_PLAIN(VAL, KNOWN)                                             \
    do {                                                                     \
        if (((KNOWN) || pf->ret_plain) && fr->back_in) {                     \
            /* the call's record in the plain loop's copy; the checked */    \
            /* loop's ENTER moves to the other copy where it counts */       \
            vm->depth = vm->depth - 1;                                       \
            in = fr->back_in;                                                \
            pf = fr->back_pf;                                                \
            fr = fr->back_fr;                                                \
            code = LOOP_CODE(pf);                                            \
            R = fr->regs;                                                    \
            /* the call's register, which preparation bounded, or none */    \
            /* (TAC_NONE: the spare word at R[-1]) */                        \
            R[static_cast<i32>(in->dst)] = (VAL);                            \
        } else {                                                             \
            const u32 depth_ = vm->depth - 1;                                \
            if ((!(KNOWN) && !pf->ret_plain) || depth_ == base) {            \
                v = (VAL);                                                   \
                goto do_ret;                                                 \
            }                                                                \
            vm->depth = depth_;                                              \
            fr = vm->frames[depth_ - 1];                                     \
            RELOAD();                                                        \
            GO(fr->pc); /* the call's record */                              \
            const u32 d_ = in->dst;                                          \
            if (d_ < fr->reg_count) R[d_] = (VAL);                           \
        }                                                                    \
        ENTER(PC);                                                           \
        NEXT;                                                                \
    } while (0)
    RELOAD();
    GO(fr->pc);
    if (CHECKED) {
        ENTER(fr->pc);
        NEXT;
    }
    for (;;) {
        in++;
    L_COUNTED:
        if (CHECKED && vm->fuel) {
            if (vm->instr_count++ >= vm->fuel) {
                vm->trap_kind = VM_TRAP_FUEL;
                vm_trap(vm, "instruction limit exceeded", pos_at(pf, code, IDX, LOOP_CODE(pf)));
                goto fail_u;
            }
        }
        // One dense table: TAC opcodes, then the fast codes (preparation
        // leaves no other values in a prepared array; the plain loop's copy
        // holds the dense numbers already).
        switch (CHECKED && in->op >= TAC_VM_OP_BASE ? FC(in->op) : in->op) {
        // ---- fast instructions
        case FC(VM_FAST_END): L_VM_FAST_END: v = 0; goto do_ret;
        case FC(VM_FAST_REG_OVERFLOW): L_VM_FAST_REG_OVERFLOW:
            fprintf(stderr, "vm: register overflow in fn[%u] '%.*s' (r%lld >= %u)\n", fr->fn_index,
                    FUNC->name ? static_cast<int>(FUNC->name_len) : 1, FUNC->name ? FUNC->name : "?",
                    static_cast<long long>(in->a.value), fr->reg_count);
            vm_error(vm, "register overflow");
            FAIL_INSTR;
        case FC(VM_FAST_ADD): L_VM_FAST_ADD: DST = RA + RB; NEXT;
        case FC(VM_FAST_SUB): L_VM_FAST_SUB: DST = RA - RB; NEXT;
        case FC(VM_FAST_MUL): L_VM_FAST_MUL: DST = RA * RB; NEXT;
        case FC(VM_FAST_EQ): L_VM_FAST_EQ: DST = RA == RB; NEXT;
        case FC(VM_FAST_NE): L_VM_FAST_NE: DST = RA != RB; NEXT;
        case FC(VM_FAST_LT): L_VM_FAST_LT: DST = static_cast<i64>(RA) < static_cast<i64>(RB); NEXT;
        case FC(VM_FAST_LE): L_VM_FAST_LE: DST = static_cast<i64>(RA) <= static_cast<i64>(RB); NEXT;
        case FC(VM_FAST_GT): L_VM_FAST_GT: DST = static_cast<i64>(RA) > static_cast<i64>(RB); NEXT;
        case FC(VM_FAST_GE): L_VM_FAST_GE: DST = static_cast<i64>(RA) >= static_cast<i64>(RB); NEXT;
        case FC(VM_FAST_LT_U): L_VM_FAST_LT_U: DST = RA < RB; NEXT;
        case FC(VM_FAST_LE_U): L_VM_FAST_LE_U: DST = RA <= RB; NEXT;
        case FC(VM_FAST_GT_U): L_VM_FAST_GT_U: DST = RA > RB; NEXT;
        case FC(VM_FAST_GE_U): L_VM_FAST_GE_U: DST = RA >= RB; NEXT;
        case FC(VM_FAST_SHR): L_VM_FAST_SHR: DST = static_cast<u64>(static_cast<i64>(RA) >> (RB & 63)); NEXT;
        case FC(VM_FAST_SHR_U): L_VM_FAST_SHR_U: DST = RA >> (RB & 63); NEXT;
        case FC(VM_FAST_LOAD): L_VM_FAST_LOAD: DST = fr->locals[in->a.value]; NEXT;
        case FC(VM_FAST_STORE): L_VM_FAST_STORE: fr->locals[in->a.value] = RB; NEXT;
        case FC(VM_FAST_ARG): L_VM_FAST_ARG:
            a = RA;
        L_ARG_IN_HAND: {  // the argument's value in `a`
            const i64 at_ = in->b.value;  // read once: the staging stores might alias the record
            vm->call_args[at_] = a;
            vm->call_arg_types[at_] = in->extra_reg;
            NEXT;
        }
        // Preparation chose these only for a word the machine holds.
        case FC(VM_FAST_LOAD_GLOBAL): L_VM_FAST_LOAD_GLOBAL: DST = *GLOBAL_AT(in); NEXT;
        case FC(VM_FAST_STORE_GLOBAL): L_VM_FAST_STORE_GLOBAL: *GLOBAL_AT(in) = RB; NEXT;
        case FC(VM_FAST_ARG_BODY): L_VM_FAST_ARG_BODY: {
            const i64 at_ = in->b.value;
            vm->call_args[at_] = RA;
            NEXT;
        }
        case FC(VM_FAST_CONST): L_VM_FAST_CONST: DST = static_cast<u64>(in->a.value); NEXT;
        case FC(VM_FAST_MOV): L_VM_FAST_MOV: DST = RA; NEXT;
#define GLOBAL_ADDR_WORK                                                                                      \
    a = static_cast<u64>(in->a.value);                                                                        \
    if (a < vm->global_count) DST = in->b.value ? vm->globals[a] : reinterpret_cast<u64>(&vm->globals[a]);    \
    else DST = 0;
        case FC(VM_FAST_GLOBAL_ADDR): L_VM_FAST_GLOBAL_ADDR:
            GLOBAL_ADDR_WORK
            NEXT;
        case FC(VM_FAST_ZEXT): L_VM_FAST_ZEXT: DST = RA & static_cast<u64>(in->b.value); NEXT;
        case FC(VM_FAST_SEXT): L_VM_FAST_SEXT: {
            const u32 s_ = static_cast<u32>(in->b.value);
            DST = static_cast<u64>(static_cast<i64>(RA << s_) >> s_);
            NEXT;
        }
        case FC(VM_FAST_I2F): L_VM_FAST_I2F: DST = bits_f64(static_cast<double>(static_cast<i64>(RA))); NEXT;
        case FC(VM_FAST_F2I): L_VM_FAST_F2I: {
            const double d_ = f64_of(RA);
            DST = d_ > -9223372036854775809.0 && d_ < 9223372036854775808.0 ? static_cast<u64>(static_cast<i64>(d_))
                                                                             : 0x8000000000000000ull;
            NEXT;
        }
#define F64_OP(NAME, OP) case FC(VM_FAST_##NAME): L_VM_FAST_##NAME: DST = bits_f64(f64_of(RA) OP f64_of(RB)); NEXT;
#define F32_OP(NAME, OP) case FC(VM_FAST_##NAME): L_VM_FAST_##NAME: DST = bits_f32(f32_of(RA) OP f32_of(RB)); NEXT;
#define F64_CMP(NAME, OP) case FC(VM_FAST_##NAME): L_VM_FAST_##NAME: DST = f64_of(RA) OP f64_of(RB); NEXT;
#define F32_CMP(NAME, OP) case FC(VM_FAST_##NAME): L_VM_FAST_##NAME: DST = f32_of(RA) OP f32_of(RB); NEXT;
        F64_OP(FADD, +) F64_OP(FSUB, -) F64_OP(FMUL, *) F64_OP(FDIV, /)
        F32_OP(SADD, +) F32_OP(SSUB, -) F32_OP(SMUL, *) F32_OP(SDIV, /)
        F64_CMP(FEQ, ==) F64_CMP(FNE, !=) F64_CMP(FLT, <) F64_CMP(FLE, <=) F64_CMP(FGT, >) F64_CMP(FGE, >=)
        F32_CMP(SEQ, ==) F32_CMP(SNE, !=) F32_CMP(SLT, <) F32_CMP(SLE, <=) F32_CMP(SGT, >) F32_CMP(SGE, >=)
#undef F64_OP
#undef F32_OP
#undef F64_CMP
#undef F32_CMP
        // A narrow comparison's operands, extended as preparation's shifts say.
#define N_CMP(NAME, OP)                                                               \
    case FC(VM_FAST_##NAME): L_VM_FAST_##NAME: {                                      \
        const u32 x_ = in->extra, sa_ = x_ & 0xFF, sb_ = (x_ >> 8) & 0xFF;            \
        a = RA << sa_;                                                                \
        b = RB << sb_;                                                                \
        const i64 na_ = x_ & 0x10000 ? static_cast<i64>(a) >> sa_ : static_cast<i64>(a >> sa_); \
        const i64 nb_ = x_ & 0x20000 ? static_cast<i64>(b) >> sb_ : static_cast<i64>(b >> sb_); \
        DST = na_ OP nb_;                                                             \
        NEXT;                                                                         \
    }
        N_CMP(NEQ, ==) N_CMP(NNE, !=) N_CMP(NLT, <) N_CMP(NLE, <=) N_CMP(NGT, >) N_CMP(NGE, >=)
#undef N_CMP
        // A zero divisor goes the general handler's way; -1 divides a signed
        // value without the overflow of the lowest one.
#define INT_DIV(NAME, T, OP, NEG1)                                                    \
    case FC(VM_FAST_##NAME): L_VM_FAST_##NAME:                                        \
        b = RB;                                                                       \
        if (b == 0) {                                                                 \
            if (vm->expect_trap) {                                                    \
                vm->trap_caught = true;                                               \
                DST = 0;                                                              \
                NEXT;                                                                 \
            }                                                                         \
            vm_trap(vm, "division by zero", pos_at(pf, code, IDX, LOOP_CODE(pf)));                                \
            FAIL_INSTR;                                                               \
        }                                                                             \
        if (static_cast<T>(-1) < 0 && b == ~0ull) DST = (NEG1);                       \
        else DST = static_cast<u64>(static_cast<T>(RA) OP static_cast<T>(b));         \
        NEXT;
        INT_DIV(DIV, i64, /, 0 - RA) INT_DIV(MOD, i64, %, 0)
        INT_DIV(DIV_U, u64, /, 0) INT_DIV(MOD_U, u64, %, 0)
#undef INT_DIV
        // By a nonzero constant (see divk_plan): the quotient from the
        // multiplier in B and the shift and flags in `extra`; a remainder
        // takes away the quotient times the divisor's register. The common
        // plan (a positive divisor not a power of two, no add step) is laid
        // out straight, the flags tested once.
#define DIVK_S(NAME, REM)                                                             \
    case FC(VM_FAST_##NAME): L_VM_FAST_##NAME: {                                      \
        const u32 x_ = in->extra, s_ = x_ & VM_DIVK_SHIFT_MASK;                       \
        const i64 n_ = static_cast<i64>(RA);                                          \
        u64 q_;                                                                       \
        if (__builtin_expect((x_ & (VM_DIVK_POW2 | VM_DIVK_NEG)) == 0, 1)) {          \
            const i64 h_ = static_cast<i64>((static_cast<__int128>(in->b.value) * n_) >> 64); \
            q_ = static_cast<u64>(static_cast<i64>(static_cast<u64>(n_) + static_cast<u64>(h_)) >> s_) + \
                 (static_cast<u64>(n_) >> 63);                                        \
            DST = REM ? static_cast<u64>(n_) - q_ * R[in->extra_reg] : q_;            \
            NEXT;                                                                     \
        }                                                                             \
        if (x_ & VM_DIVK_POW2) {                                                      \
            const u64 t_ = static_cast<u64>(n_) + (static_cast<u64>(n_ >> 63) & static_cast<u64>(in->b.value)); \
            q_ = static_cast<u64>(static_cast<i64>(t_) >> s_);                        \
        } else {                                                                      \
            const i64 h_ = static_cast<i64>((static_cast<__int128>(in->b.value) * n_) >> 64); \
            q_ = static_cast<u64>(static_cast<i64>(static_cast<u64>(n_) + static_cast<u64>(h_)) >> s_) + \
                 (static_cast<u64>(n_) >> 63);                                        \
        }                                                                             \
        if (x_ & VM_DIVK_NEG) q_ = 0 - q_;                                            \
        DST = REM ? static_cast<u64>(n_) - q_ * R[in->extra_reg] : q_;                \
        NEXT;                                                                         \
    }
#define DIVK_U(NAME, REM)                                                             \
    case FC(VM_FAST_##NAME): L_VM_FAST_##NAME: {                                      \
        const u32 x_ = in->extra, s_ = x_ & VM_DIVK_SHIFT_MASK;                       \
        const u64 n_ = RA;                                                            \
        u64 q_;                                                                       \
        if (__builtin_expect((x_ & (VM_DIVK_POW2 | VM_DIVK_ADD)) == 0, 1)) {          \
            q_ = static_cast<u64>((static_cast<unsigned __int128>(static_cast<u64>(in->b.value)) * n_) >> 64) >> s_; \
            DST = REM ? n_ - q_ * R[in->extra_reg] : q_;                              \
            NEXT;                                                                     \
        }                                                                             \
        if (x_ & VM_DIVK_POW2) {                                                      \
            q_ = n_ >> s_;                                                            \
        } else {                                                                      \
            const u64 h_ = static_cast<u64>((static_cast<unsigned __int128>(static_cast<u64>(in->b.value)) * n_) >> 64); \
            q_ = x_ & VM_DIVK_ADD ? (h_ + ((n_ - h_) >> 1)) >> s_ : h_ >> s_;         \
        }                                                                             \
        DST = REM ? n_ - q_ * R[in->extra_reg] : q_;                                  \
        NEXT;                                                                         \
    }
        DIVK_S(DIVK, false) DIVK_S(MODK, true) DIVK_U(DIVK_U, false) DIVK_U(MODK_U, true)
#undef DIVK_S
#undef DIVK_U
        // The plain loop's copy of a jump keeps where it goes on in its
        // extra register field, and a branch its targets' byte offsets in
        // its destination and extra register fields: past the records that
        // write preset registers, which the push has written (see the fusion).
        // The checked loop without fuel goes on at its copy's target as the
        // plain loop does: a jump backwards is a record that counts the edge
        // (VM_CHECKED_BACK), a branch's way backwards is marked (TRUE_WAY,
        // BRANCH_TO).
        // The one with fuel takes BACK.
#define TRANSFER_TO(TO)                                                      \
    do {                                                                     \
        if (CHECKED && fueled) break;                                        \
        in = (TO);                                                           \
        DISPATCH();                                                          \
    } while (0)
        // Past the entry block's constants where the frame holds them from
        // the function's last run in it; else they run, this record's first.
        // A paid run was paid from the first record on (they are inside it),
        // so the count is the same either way.
        case FC(VM_FUSE_ENTRY_PAST): L_VM_FUSE_ENTRY_PAST: {
            const u32 f_ = fr->fn_index;
            if (fr->kept == f_ + 1 && fr->last_fn == f_) {
                in = code + in->extra_reg;
                DISPATCH();
            }
            fr->kept = keep_entry ? f_ + 1 : 0;
            goto *ops_[in->extra];  // the constant's own code
        }
        case FC(VM_FAST_JUMP): L_VM_FAST_JUMP:
            if (!CHECKED) {
                in = vm_record_target(in);
                DISPATCH();
            }
            TRANSFER_TO(code + in->extra_reg);
            target = static_cast<u32>(in->a.value);
            BACK(target);
            NEXT;
        case FC(VM_FAST_BRANCH): L_VM_FAST_BRANCH:
            if (!fueled) {  // each side by a jump of its own, the true one by its address
                if (RA) TRUE_WAY(in);
                BRANCH_TO(in->extra_reg, in->extra);
            }
            TRANSFER_TO(reinterpret_cast<const VmInstr *>(reinterpret_cast<const u8 *>(code) + (RA ? in->dst : in->extra_reg)));
            target = RA ? static_cast<u32>(in->b.value) : in->extra;
            BACK(target);
            NEXT;
#undef TRANSFER_TO
        // The branch in the checked loop's copy, its ways known (the other
        // loops never come here).
#define FAST_BRANCH_WAYS(WAYS, V)                                            \
    L_VM_FAST_BRANCH##V: __attribute__((unused));                            \
        if (RA) TRUE_WAY_W(in, WAYS);                                        \
        BRANCH_TO_W(in->extra_reg, in->extra, WAYS);
        FAST_BRANCH_WAYS(VM_WAYS_FORWARD, _W0)
        FAST_BRANCH_WAYS(VM_WAYS_TRUE_BACK, _W1)
#undef FAST_BRANCH_WAYS
        // A jump backwards of the checked loop without fuel (its copy alone
        // holds these): out of reach of every limit it counts the budget down
        // and goes on at the target; else back_edge looks.
        case FC(VM_CHECKED_BACK): L_VM_CHECKED_BACK:
            if (CHECKED && !fueled) {
                EDGE_TAKE_OR(REFUSED_BACK(static_cast<u32>(in->a.value)));
                in = reinterpret_cast<const VmInstr *>(reinterpret_cast<const u8 *>(code) + in->extra_reg);
                DISPATCH();
            }
            goto L_VM_FAST_END;  // never in the other loops' code
        case FC(VM_FAST_LOAD_FIELD): L_VM_FAST_LOAD_FIELD: {
            const u32 off_ = static_cast<u32>(in->b.value);
            const u64 base_ = RA;
            a = base_ + off_;
            NULL_READ_FIELD(base_, a, off_);
            DST = load_width(reinterpret_cast<u8 *>(a), 8);
            NEXT;
        }
        case FC(VM_FAST_STORE_FIELD): L_VM_FAST_STORE_FIELD: {
            const u32 off_ = in->extra_reg;
            const u64 base_ = RA;
            a = base_ + off_;
            NULL_WRITE_FIELD(base_, a, off_);
            store_width(reinterpret_cast<u8 *>(a), 8, RB);
            NEXT;
        }
        case FC(VM_FAST_LOAD_PTR): L_VM_FAST_LOAD_PTR: a = RA; NULL_READ(a); DST = load_width(reinterpret_cast<u8 *>(a), 8); NEXT;
        case FC(VM_FAST_STORE_PTR): L_VM_FAST_STORE_PTR: a = RA; NULL_WRITE(a); store_width(reinterpret_cast<u8 *>(a), 8, RB); NEXT;
        case FC(VM_FAST_LOAD_PTR_1): L_VM_FAST_LOAD_PTR_1: a = RA; NULL_READ(a); DST = *reinterpret_cast<u8 *>(a); NEXT;
        case FC(VM_FAST_STORE_PTR_1): L_VM_FAST_STORE_PTR_1: a = RA; NULL_WRITE(a); *reinterpret_cast<u8 *>(a) = static_cast<u8>(RB); NEXT;

#include "vm_loop_fused.h"

        // ---- arithmetic
        case TAC_CONST_INT: L_TAC_CONST_INT: SET(static_cast<u64>(in->a.value)); NEXT;
        case TAC_CONST_STR: L_TAC_CONST_STR:
            if (in->a.value >= 0 && static_cast<u64>(in->a.value) < m->str_count)
                SET(reinterpret_cast<u64>(m->strings[in->a.value]));
            else SET(0);
            NEXT;
        case TAC_ADD: L_TAC_ADD:
        case TAC_SUB: L_TAC_SUB:
        case TAC_MUL: L_TAC_MUL: {
            int fs = float_sel(FUNC, in);
            a = RA;
            b = RB;
            if (fs == 1) {
                float x = f32_of(a), y = f32_of(b);
                v = bits_f32(in->op == TAC_ADD ? x + y : in->op == TAC_SUB ? x - y : x * y);
            } else if (fs == 2) {
                double x = f64_of(a), y = f64_of(b);
                v = bits_f64(in->op == TAC_ADD ? x + y : in->op == TAC_SUB ? x - y : x * y);
            } else {
                v = in->op == TAC_ADD ? a + b : in->op == TAC_SUB ? a - b : a * b;
            }
            SET(v);
            NEXT;
        }
        case TAC_DIV: L_TAC_DIV:
        case TAC_MOD: L_TAC_MOD: {
            int fs = float_sel(FUNC, in);
            if (fs == 1) {
                float x = f32_of(RA), y = f32_of(RB);
                SET(bits_f32(in->op == TAC_DIV ? x / y : fmodf(x, y)));
                NEXT;
            }
            if (fs == 2) {
                double x = f64_of(RA), y = f64_of(RB);
                SET(bits_f64(in->op == TAC_DIV ? x / y : fmod(x, y)));
                NEXT;
            }
            a = ext(RA, kind_of(FUNC, in->a.value));
            b = ext(RB, kind_of(FUNC, in->b.value));
            if (b == 0) {
                if (vm->expect_trap) {
                    vm->trap_caught = true;
                    SET(0);
                    NEXT;
                }
                vm_trap(vm, "division by zero", pos_at(pf, code, IDX, LOOP_CODE(pf)));
                FAIL_INSTR;
            }
            if (passes_u64(FUNC, tac_a(in)) || passes_u64(FUNC, tac_b(in))) v = in->op == TAC_DIV ? a / b : a % b;
            else if (static_cast<i64>(b) == -1) v = in->op == TAC_DIV ? 0 - a : 0;
            else v = static_cast<u64>(in->op == TAC_DIV ? static_cast<i64>(a) / static_cast<i64>(b)
                                                        : static_cast<i64>(a) % static_cast<i64>(b));
            SET(v);
            NEXT;
        }
        // Preparation leaves these only with a destination (see quicken).
        case TAC_AND: L_TAC_AND: DST = RA & RB; NEXT;
        case TAC_OR: L_TAC_OR: DST = RA | RB; NEXT;
        case TAC_XOR: L_TAC_XOR: DST = RA ^ RB; NEXT;
        case TAC_SHL: L_TAC_SHL: DST = RA << (RB & 63); NEXT;
        case TAC_SHR: L_TAC_SHR: {
            u32 k = kind_of(FUNC, in->a.value);
            a = ext(RA, k);
            SET(k == RK_U64 ? a >> (RB & 63) : static_cast<u64>(static_cast<i64>(a) >> (RB & 63)));
            NEXT;
        }
        case TAC_CMP_EQ: L_TAC_CMP_EQ:
        case TAC_CMP_NE: L_TAC_CMP_NE:
        case TAC_CMP_LT: L_TAC_CMP_LT:
        case TAC_CMP_LE: L_TAC_CMP_LE:
        case TAC_CMP_GT: L_TAC_CMP_GT:
        case TAC_CMP_GE: L_TAC_CMP_GE: {
            int fs = float_sel(FUNC, in);
            bool r;
            u32 op = in->op;
            if (fs) {
                double x = fs == 1 ? f32_of(RA) : f64_of(RA), y = fs == 1 ? f32_of(RB) : f64_of(RB);
                r = op == TAC_CMP_EQ ? x == y : op == TAC_CMP_NE ? x != y : op == TAC_CMP_LT ? x < y
                  : op == TAC_CMP_LE ? x <= y : op == TAC_CMP_GT ? x > y : x >= y;
            } else {
                a = ext(RA, kind_of(FUNC, in->a.value));
                b = ext(RB, kind_of(FUNC, in->b.value));
                if (passes_u64(FUNC, tac_a(in)) || passes_u64(FUNC, tac_b(in))) {
                    r = op == TAC_CMP_EQ ? a == b : op == TAC_CMP_NE ? a != b : op == TAC_CMP_LT ? a < b
                      : op == TAC_CMP_LE ? a <= b : op == TAC_CMP_GT ? a > b : a >= b;
                } else {
                    i64 x = static_cast<i64>(a), y = static_cast<i64>(b);
                    r = op == TAC_CMP_EQ ? x == y : op == TAC_CMP_NE ? x != y : op == TAC_CMP_LT ? x < y
                      : op == TAC_CMP_LE ? x <= y : op == TAC_CMP_GT ? x > y : x >= y;
                }
            }
            SET(r ? 1 : 0);
            NEXT;
        }
        case TAC_FSQRT: L_TAC_FSQRT:
            if (in->extra == 4) SET(bits_f32(sqrtf(f32_of(RA))));
            else SET(bits_f64(sqrt(f64_of(RA))));
            NEXT;
        case TAC_MULHI: L_TAC_MULHI:
            if (in->extra) SET(static_cast<u64>((static_cast<unsigned __int128>(RA) * RB) >> 64));
            else SET(static_cast<u64>(static_cast<__int128>(static_cast<i64>(RA)) * static_cast<i64>(RB) >> 64));
            NEXT;
        case TAC_ADDC: L_TAC_ADDC: {
            u64 c = R[in->extra_reg] != 0;
            a = RA;
            b = RB;
            if (in->extra & TAC_ADDC_SUB) {
                u64 d = a - b;
                if (in->extra & TAC_ADDC_CARRY_OUT) v = (a < b) | (d < c);
                else v = d - c;
            } else {
                u64 s = a + b;
                if (in->extra & TAC_ADDC_CARRY_OUT) v = (s < a) | (s + c < s);
                else v = s + c;
            }
            SET(v);
            NEXT;
        }
        case TAC_CAST: L_TAC_CAST: SET(do_cast(RA, in->extra)); NEXT;

        // ---- locals, fields, pointers, globals
        case TAC_LOAD: L_TAC_LOAD:
            if (in->a.value >= 0 && static_cast<u64>(in->a.value) < fr->local_count) SET(fr->locals[in->a.value]);
            NEXT;
        case TAC_STORE: L_TAC_STORE:
            if (in->a.value >= 0 && static_cast<u64>(in->a.value) < fr->local_count) fr->locals[in->a.value] = RB;
            NEXT;
        case TAC_ALLOCA: L_TAC_ALLOCA: {
            u8 *s = fr->storage + pf->storage_offsets[IDX];
            memset(s, 0, instr_storage_size(pf, IDX));
            SET(reinterpret_cast<u64>(s));
            NEXT;
        }
        case TAC_LOCAL_ADDR: L_TAC_LOCAL_ADDR:
            if (in->a.value >= 0 && static_cast<u64>(in->a.value) < fr->local_count)
                SET(reinterpret_cast<u64>(&fr->locals[in->a.value]));
            else SET(0);
            NEXT;
        case TAC_LOAD_FIELD: L_TAC_LOAD_FIELD: {
            a = RA;
            NULL_READ(a);
            NULL_READ(a + static_cast<u32>(in->b.value));
            u32 w = in->extra & 0xFF;
            v = load_width(reinterpret_cast<u8 *>(a + static_cast<u32>(in->b.value)), w);
            if (w == 1 || w == 2 || w == 4) {
                if (in->extra & TAC_LOAD_FIELD_SIGNED) v = ext(v, w == 1 ? RK_I8 : w == 2 ? RK_I16 : RK_I32);
            }
            SET(v);
            NEXT;
        }
        case TAC_STORE_FIELD: L_TAC_STORE_FIELD:
            a = RA;
            NULL_WRITE(a);
            NULL_WRITE(a + (in->extra & TAC_STORE_FIELD_OFFSET_MASK));
            store_width(reinterpret_cast<u8 *>(a + (in->extra & TAC_STORE_FIELD_OFFSET_MASK)),
                        in->extra >> TAC_STORE_FIELD_WIDTH_SHIFT, RB);
            NEXT;
        case TAC_LOAD_PTR: L_TAC_LOAD_PTR:
        case TAC_LOAD_VOLATILE: L_TAC_LOAD_VOLATILE:
            a = RA;
            NULL_READ(a);
            v = load_width(reinterpret_cast<u8 *>(a), in->extra);
            SET(ptr_ext(v, in->extra, in->dst != TAC_NONE ? kind_of(FUNC, in->dst) : 0));
            NEXT;
        case TAC_STORE_PTR: L_TAC_STORE_PTR:
        case TAC_STORE_VOLATILE: L_TAC_STORE_VOLATILE:
            a = RA;
            NULL_WRITE(a);
            store_width(reinterpret_cast<u8 *>(a), in->extra, RB);
            NEXT;
        case TAC_MOVE_BYTES: L_TAC_MOVE_BYTES: {
            i64 n = static_cast<i64>(RB);
            if (n > 0 && in->dst != TAC_NONE) memmove(reinterpret_cast<void *>(DST), reinterpret_cast<void *>(RA), static_cast<size_t>(n));
            NEXT;
        }
        case TAC_FILL_BYTES: L_TAC_FILL_BYTES: {
            i64 n = static_cast<i64>(RB);
            if (n > 0 && in->dst != TAC_NONE) memset(reinterpret_cast<void *>(DST), static_cast<int>(RA & 0xFF), static_cast<size_t>(n));
            NEXT;
        }
        case TAC_LOAD_GLOBAL: L_TAC_LOAD_GLOBAL:
            SET(in->a.value >= 0 && static_cast<u64>(in->a.value) < vm->global_count ? vm->globals[in->a.value] : 0);
            NEXT;
        case TAC_STORE_GLOBAL: L_TAC_STORE_GLOBAL:
            if (in->a.value >= 0 && static_cast<u64>(in->a.value) < vm->global_count) vm->globals[in->a.value] = RB;
            NEXT;
        case TAC_GLOBAL_ADDR: L_TAC_GLOBAL_ADDR:
            if (in->a.value >= 0 && static_cast<u64>(in->a.value) < vm->global_count) {
                bool block = static_cast<u64>(in->a.value) < m->global_count && m->globals[in->a.value].storage_size;
                SET(block ? vm->globals[in->a.value] : reinterpret_cast<u64>(&vm->globals[in->a.value]));
            } else {
                SET(0);
            }
            NEXT;

        // ---- heap and strings
        case TAC_HEAP_ALLOC: L_TAC_HEAP_ALLOC: {
            u64 n = in->a_kind == TAC_OPND_REG ? (RA & 0xFFFFFFFFull) : in->extra;
            if (n == 0) { SET(0); NEXT; }
            if (vm_mem_refuse(vm, n, pos_at(pf, code, IDX, LOOP_CODE(pf)))) FAIL_INSTR;  // before the block is made and zeroed
            void *blk = vm_alloc(vm, n, true);
            if (!blk) { vm_out_of_memory(vm); FAIL_INSTR; }
            zirk_vm_count_alloc(vm, 1);
            SET(reinterpret_cast<u64>(blk));
            if (!vm_mem_take(vm, blk, pos_at(pf, code, IDX, LOOP_CODE(pf)))) FAIL_INSTR;
            NEXT;
        }
        case TAC_HEAP_FREE: L_TAC_HEAP_FREE:
            a = RA;
            if (a) {
                vm_release_block(vm, reinterpret_cast<void *>(a));
                if (vm->live_allocs) vm_atomic_add(vm->live_allocs, -1);
            }
            NEXT;
        case TAC_STRING_COPY: L_TAC_STRING_COPY: {
            const StringDesc *s = reinterpret_cast<const StringDesc *>(RA);
            if (!s) { SET(0); NEXT; }
            StringDesc *d = reinterpret_cast<StringDesc *>(fr->storage + pf->storage_offsets[IDX]);
            StringDesc n = {s->data, slen(s), 0};
            if (s->cap > 0 && s->len > 0) {
                u8 *blk = vm_new_string_block(vm, static_cast<u64>(s->len), pos_at(pf, code, IDX, LOOP_CODE(pf)));
                if (!blk) FAIL_INSTR;
                memcpy(blk, s->data, static_cast<size_t>(s->len));
                blk[s->len] = 0;
                n.data = blk;
                n.cap = s->len;
            }
            *d = n;
            SET(reinterpret_cast<u64>(d));
            NEXT;
        }
        case TAC_STRING_DROP: L_TAC_STRING_DROP: {
            StringDesc *s = reinterpret_cast<StringDesc *>(RA);
            if (s && s->cap > 0) {
                if (s->data) vm_release_block(vm, s->data);
                if (vm->live_allocs) vm_atomic_add(vm->live_allocs, -1);
            }
            NEXT;
        }
        case TAC_STRING_CONCAT: L_TAC_STRING_CONCAT: {
            const StringDesc *x = reinterpret_cast<const StringDesc *>(RA);
            const StringDesc *y = reinterpret_cast<const StringDesc *>(RB);
            if (!x || !y) { SET(0); NEXT; }
            StringDesc *d = reinterpret_cast<StringDesc *>(fr->storage + pf->storage_offsets[IDX]);
            u64 xl = static_cast<u64>(slen(x)), yl = static_cast<u64>(slen(y)), total = xl + yl;
            if (total == 0) {
                *d = StringDesc{nullptr, 0, 0};
                SET(reinterpret_cast<u64>(d));
                NEXT;
            }
            const SourcePos *at = pos_at(pf, code, IDX, LOOP_CODE(pf));
            if (vm_string_limit_hit(vm, total, at)) FAIL_INSTR;
            u64 cap = total + in->extra;
            u8 *blk = vm_new_string_block(vm, cap, at);
            if (!blk) FAIL_INSTR;
            memcpy(blk, x->data, xl);
            memcpy(blk + xl, y->data, yl);
            blk[total] = 0;
            *d = StringDesc{blk, static_cast<i64>(total), static_cast<i64>(cap)};
            SET(reinterpret_cast<u64>(d));
            NEXT;
        }
        case TAC_STRING_APPEND: L_TAC_STRING_APPEND: {
            StringDesc *x = reinterpret_cast<StringDesc *>(RA);
            const StringDesc *y = reinterpret_cast<const StringDesc *>(RB);
            if (!x || !y) { SET(0); NEXT; }
            // In place where it fits under the length limit, as vm_string_append
            // does it (the record's position is looked up only for its traps).
            const u64 al = static_cast<u64>(slen(x)), bl = static_cast<u64>(slen(y)), n = al + bl;
            if (static_cast<i64>(n) < x->cap && (vm->string_limit == 0 || static_cast<u64>(vm->string_limit) >= n)) {
                if (bl) memmove(x->data + al, y->data, bl);
                x->data[n] = 0;
                x->len = static_cast<i64>(n);
            } else if (!vm_string_append(vm, x, y, pos_at(pf, code, IDX, LOOP_CODE(pf)))) {
                FAIL_INSTR;
            }
            SET(reinterpret_cast<u64>(x));
            NEXT;
        }
        case TAC_STRING_EQ: L_TAC_STRING_EQ: {
            const StringDesc *x = reinterpret_cast<const StringDesc *>(RA);
            const StringDesc *y = reinterpret_cast<const StringDesc *>(RB);
            if (!x || !y) { SET(!x && !y); NEXT; }
            bool eq = x->len == y->len && (x->len <= 0 || x->data == y->data || memcmp(x->data, y->data, static_cast<size_t>(x->len)) == 0);
            SET(eq ? 1 : 0);
            NEXT;
        }
        case TAC_INT_TO_STR: L_TAC_INT_TO_STR: {
            char buf[32];
            const i64 n = vm_decimal(buf, RA, !(in->extra & TAC_INT_TO_STR_UNSIGNED));
            StringDesc *d = reinterpret_cast<StringDesc *>(fr->storage + pf->storage_offsets[IDX]);
            if (in->extra & TAC_INT_TO_STR_INLINE) {
                u8 *digits = reinterpret_cast<u8 *>(d) + 24;
                memcpy(digits, buf, static_cast<size_t>(n));
                *d = StringDesc{digits, n, 0};
            } else {
                u8 *blk = vm_new_string_block(vm, static_cast<u64>(n), pos_at(pf, code, IDX, LOOP_CODE(pf)));
                if (!blk) FAIL_INSTR;
                memcpy(blk, buf, static_cast<size_t>(n) + 1);
                *d = StringDesc{blk, n, n};
            }
            SET(reinterpret_cast<u64>(d));
            NEXT;
        }

        // ---- vectors, processor, atomics
        case TAC_VEC: L_TAC_VEC: {
            u8 bufa[16] = {0}, bufb[16] = {0};
            u64 s1 = 0, s2 = 0;
            u32 op = tac_vec_extra_op(in->extra), lane = tac_vec_extra_lane(in->extra);
            if (in->dst == TAC_NONE || !DST) NEXT;
            if (op == TAC_VOP_SET) {
                s1 = RB;
                s2 = in->a_kind == TAC_OPND_REG ? RA : static_cast<u64>(in->a.value);
            } else if (op == TAC_VOP_SPLAT) {
                s1 = RA;
            } else {
                if (RA) memcpy(bufa, reinterpret_cast<void *>(RA), 16);
                if (op == TAC_VOP_SHL || op == TAC_VOP_SHR) s1 = RB;
                else if (in->b_kind == TAC_OPND_IMM) s1 = static_cast<u64>(in->b.value);
                else if (in->b_kind == TAC_OPND_REG && RB) memcpy(bufb, reinterpret_cast<void *>(RB), 16);
            }
            tac_vec_exec(op, lane, reinterpret_cast<u8 *>(DST), bufa, bufb, s1, s2);
            NEXT;
        }
        case TAC_VEC_GET: L_TAC_VEC_GET: {
            u8 bufa[16] = {0};
            if (RA) memcpy(bufa, reinterpret_cast<void *>(RA), 16);
            u64 opnd = in->b_kind == TAC_OPND_REG ? RB : in->b_kind == TAC_OPND_IMM ? static_cast<u64>(in->b.value) : 0;
            SET(tac_vec_get_exec(tac_vec_extra_op(in->extra), tac_vec_extra_lane(in->extra), bufa, opnd));
            NEXT;
        }
        case TAC_CPU_FEATURES: L_TAC_CPU_FEATURES: SET(tac_host_cpu_features()); NEXT;
        case TAC_CPUID: L_TAC_CPUID: SET(0); NEXT;
        case TAC_ATOMIC_LOAD: L_TAC_ATOMIC_LOAD:
            a = RA;
            if (in->extra == 1 || in->extra == 2) {
                // The narrow widths touch their own bytes only, never the neighbours.
                u32 kd = in->dst != TAC_NONE ? kind_of(FUNC, in->dst) : 0;
                u64 x = in->extra == 1 ? __atomic_load_n(reinterpret_cast<u8 *>(a), __ATOMIC_SEQ_CST)
                                       : __atomic_load_n(reinterpret_cast<u16 *>(a), __ATOMIC_SEQ_CST);
                SET(atomic_small(x, in->extra, kd));
            } else if (in->extra == 4) {
                u32 x = __atomic_load_n(reinterpret_cast<u32 *>(a), __ATOMIC_SEQ_CST);
                u32 kd = in->dst != TAC_NONE ? kind_of(FUNC, in->dst) : 0;
                SET(narrow_kind(kd) ? ext(x, kd) : static_cast<u64>(static_cast<i64>(static_cast<i32>(x))));
            } else {
                SET(__atomic_load_n(reinterpret_cast<u64 *>(a), __ATOMIC_SEQ_CST));
            }
            NEXT;
        case TAC_ATOMIC_STORE: L_TAC_ATOMIC_STORE:
            a = RA;
            if (in->extra == 1) __atomic_exchange_n(reinterpret_cast<u8 *>(a), static_cast<u8>(RB), __ATOMIC_SEQ_CST);
            else if (in->extra == 2) __atomic_exchange_n(reinterpret_cast<u16 *>(a), static_cast<u16>(RB), __ATOMIC_SEQ_CST);
            else if (in->extra == 4) __atomic_exchange_n(reinterpret_cast<u32 *>(a), static_cast<u32>(RB), __ATOMIC_SEQ_CST);
            else __atomic_exchange_n(reinterpret_cast<u64 *>(a), RB, __ATOMIC_SEQ_CST);
            NEXT;
        case TAC_ATOMIC_ADD: L_TAC_ATOMIC_ADD:
            a = RA;
            if (in->extra == 1 || in->extra == 2) {
                u32 kd = in->dst != TAC_NONE ? kind_of(FUNC, in->dst) : 0;
                u64 x = in->extra == 1 ? __atomic_fetch_add(reinterpret_cast<u8 *>(a), static_cast<u8>(RB), __ATOMIC_SEQ_CST)
                                       : __atomic_fetch_add(reinterpret_cast<u16 *>(a), static_cast<u16>(RB), __ATOMIC_SEQ_CST);
                SET(atomic_small(x, in->extra, kd));
            } else if (in->extra == 4) {
                u32 x = __atomic_fetch_add(reinterpret_cast<u32 *>(a), static_cast<u32>(RB), __ATOMIC_SEQ_CST);
                u32 kd = in->dst != TAC_NONE ? kind_of(FUNC, in->dst) : 0;
                SET(narrow_kind(kd) ? ext(x, kd) : static_cast<u64>(static_cast<i64>(static_cast<i32>(x))));
            } else {
                // The add happens with or without a destination (SET skips its argument without one).
                u64 old = __atomic_fetch_add(reinterpret_cast<u64 *>(a), RB, __ATOMIC_SEQ_CST);
                SET(old);
            }
            NEXT;
        case TAC_ATOMIC_CAS: L_TAC_ATOMIC_CAS:
            a = RA;
            if (in->extra == 1) {
                u8 e = static_cast<u8>(RB);
                bool done = __atomic_compare_exchange_n(reinterpret_cast<u8 *>(a), &e, static_cast<u8>(R[in->extra_reg]),
                                                        false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
                SET(done ? 1 : 0);
            } else if (in->extra == 2) {
                u16 e = static_cast<u16>(RB);
                bool done = __atomic_compare_exchange_n(reinterpret_cast<u16 *>(a), &e, static_cast<u16>(R[in->extra_reg]),
                                                        false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
                SET(done ? 1 : 0);
            } else if (in->extra == 4) {
                u32 e = static_cast<u32>(RB);
                bool done = __atomic_compare_exchange_n(reinterpret_cast<u32 *>(a), &e, static_cast<u32>(R[in->extra_reg]),
                                                        false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
                SET(done ? 1 : 0);
            } else {
                u64 e = RB;
                bool done = __atomic_compare_exchange_n(reinterpret_cast<u64 *>(a), &e, R[in->extra_reg], false,
                                                        __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
                SET(done ? 1 : 0);
            }
            NEXT;
        case TAC_ASM: L_TAC_ASM: {
            const TacFn *mf = &m->fns[fr->fn_index];
            fprintf(stderr, "vm: '%.*s' is a #bytecode function, which runs only natively (zirk build, zirk test --native-only)\n",
                    static_cast<int>(mf->name_len), mf->name ? mf->name : "");
            vm_error(vm, "a #bytecode function runs only natively");
            FAIL_INSTR;
        }
        case TAC_YIELD: L_TAC_YIELD: NEXT;

        // ---- control
        case TAC_JUMP: L_TAC_JUMP: target = static_cast<u32>(in->a.value); BACK(target); NEXT;
        case TAC_BRANCH: L_TAC_BRANCH:
            a = in->a_kind == TAC_OPND_REG ? RA : static_cast<u64>(in->a.value);
            target = a ? static_cast<u32>(in->b.value) : in->extra;
            BACK(target);
            NEXT;
        case TAC_RET: L_TAC_RET:
            b = in->a_kind == TAC_OPND_REG ? RA : 0;
            RETURN_PLAIN(b, false);
        case TAC_ARG: L_TAC_ARG:
            if (in->b.value >= 0 && in->b.value <= 63) {
                u32 k = in->a_kind == TAC_OPND_REG ? kind_of(FUNC, in->a.value) : 0;
                vm->call_args[in->b.value] = RA;
                vm->call_arg_types[in->b.value] = k ? k : RK_I64;
            }
            NEXT;
        case TAC_FN_ADDR: L_TAC_FN_ADDR:
            if (in->a.value >= 0 && static_cast<u64>(in->a.value) < m->fn_count && m->fns[in->a.value].c_entry) {
                v = vm_cb_address(vm, static_cast<u32>(in->a.value));
                if (!v) {
                    vm_error(vm, "too many zirk functions handed to C (the VM's callback pool holds 4096)");
                    FAIL_INSTR;
                }
                SET(v);
            } else {
                SET(static_cast<u64>(in->a.value) + 1);
            }
            NEXT;
        case TAC_TRAP: L_TAC_TRAP:
            if (vm->expect_trap && vm->depth == vm->expect_depth) {
                vm->trap_caught = true;
                found = find_trap_end(m, pf, vm->expect_pc);
                if (found >= 0) {
                    GO(static_cast<u32>(found));
                    ENTER(static_cast<u32>(found));
                    NEXT;
                }
            }
            if (in->a.value >= 0 && static_cast<u64>(in->a.value) < m->str_count && in->a_kind != TAC_OPND_NONE)
                vm_trap_text(vm, m->strings[in->a.value]);
            else vm_trap_text(vm, "trap\n");
            FAIL_INSTR;
        case TAC_CALL: L_TAC_CALL:
            argc = in->extra < VM_MAX_ARGS ? in->extra : VM_MAX_ARGS;
            if (in->a.value < 0 || static_cast<u64>(in->a.value) >= m->fn_count) {
                vm_error(vm, "call of a function index out of range");
                goto fail_c;
            }
            F = static_cast<u32>(in->a.value);
            goto do_call;
        case TAC_CALL_IND: L_TAC_CALL_IND: {
            argc = in->extra < VM_MAX_ARGS ? in->extra : VM_MAX_ARGS;
            u64 t = RA;
            if (in->b_kind == TAC_OPND_IMM && in->b.value >= 1 && static_cast<u64>(in->b.value) <= m->cabi_sig_count &&
                m->cabi_sigs[in->b.value - 1]) {
                u32 slot;
                if (vm_cb_is_slot(t, &slot)) {
                    bool mine = false;
                    vm_lock(&g_cb_lock);
                    if (g_cb_slots[slot].in_use && g_cb_slots[slot].vm == vm_root(vm)) {
                        mine = true;
                        F = g_cb_slots[slot].fn;
                    }
                    vm_unlock(&g_cb_lock);
                    if (mine) goto do_call;
                }
                if (t == 0) { vm_error(vm, "call through a null function pointer"); goto fail_c; }
                if (t <= m->fn_count) { vm_error(vm, "call through an invalid function pointer"); goto fail_c; }
                fr->pc = PC;
                VmState *root = vm_root(vm);
                i64 *in_c = (vm->root && vm->root != vm && root->group) ? &root->group->in_c : nullptr;
                u8 *scratch = instr_storage_size(pf, IDX) >= 24 ? fr->storage + pf->storage_offsets[IDX] : nullptr;
                u8 local_res[32];
                if (!vm_ffi_call(vm, t, m->cabi_sigs[in->b.value - 1], vm->call_args, vm->call_arg_types, argc,
                                 scratch ? scratch : local_res, &v, in_c,
                                 vm_plan_of_sig(m, static_cast<u32>(in->b.value - 1)))) {
                    if (!vm->error) vm_error(vm, "too many arguments in a C call");
                    goto fail_c;
                }
                vm_worker_check_stop(vm);
                bare_call = SEE_HOOKS();
                if (vm->error) goto fail_c;
                SET(v);
                ENTER(PC);
                NEXT;
            }
            if (t == 0) { vm_error(vm, "call through a null function pointer"); goto fail_c; }
            if (t > m->fn_count) { vm_error(vm, "call through an invalid function pointer"); goto fail_c; }
            F = static_cast<u32>(t - 1);
            goto do_call;
        }
        default: NEXT;  // preparation leaves no other code; nothing happens
        }

    do_call:
        fr->pc = PC;
    do_call_at: {  // the frame's pc set
        fr->callee = F;
        if (vm->gate_hook && !vm->gate_hook(vm, F, pos_at(pf, code, IDX, LOOP_CODE(pf)))) goto fail_c;
        if (vm->hot) {  // hot reload makes component instances itself and follows their frees
            void *blk_ = nullptr;
            if (vm_hot_alloc(vm, F, &blk_)) {
                if (vm->error) goto fail_c;
                deliver(fr, pf, IDX, reinterpret_cast<u64>(blk_), m->fns[F].ret_kind);
                ENTER(PC);
                NEXT;
            }
            vm_hot_free(vm, F, vm->call_args, argc);
        }
        VmFrame *nf = nullptr;
        // F is a function of the module: every way here checks it. The inline
        // push refuses an extern, and the checked loop leaves a depth at its
        // limit to the full push, which traps.
        if (quick_push && (!CHECKED || static_cast<i64>(vm->depth) < push_room)) {
            nf = vm_push_frame_running(vm, fr->deeper, &fr->stack_top, F, vm->call_args, argc);
            if (!CHECKED && nf) INTO_CALLEE(nf, &vm->prepared_fns[F]);
        }
        if (!nf) {
            TacFn *cf = &m->fns[F];
            if (cf->block_count == 0) {
                // An extern planned as a plain C call and resolved before is
                // called from its plan at once where nothing sees the call
                // (bare_call), its scalar result written as delivery writes
                // it: the unfused code's way, and the fused call's where it
                // left the call to the general way.
                if (bare_call) {
                    u64 t_ = 0;
                    const VmPlanNode *dp_ = vm_direct_plan(vm, F, argc, &t_);
                    if (dp_) {
                        DIRECT_CALL(dp_, t_, cf);
                    }
                }
                void *scratch = instr_storage_size(pf, IDX) >= 24 ? fr->storage + pf->storage_offsets[IDX] : nullptr;
                // The push left this storage as it was: cleared here, unless
                // the call gives a scalar of the C boundary itself, which
                // never touches the area (a host's answer may).
                const u32 rk_ = cf->cabi_sig ? cf->cabi_sig->result.kind : cf->ret_kind;
                if (scratch && pf->storage_lazy &&
                    (rk_ > RK_PTR || cf->ret_kind > RK_PTR || vm->host_hook || vm->intrinsic_hook))
                    memset(scratch, 0, instr_storage_size(pf, IDX));
                v = call_extern(vm, cf, vm->call_args, argc, vm->call_arg_types, scratch);
                bare_call = SEE_HOOKS();
                SEE_BUDGET_HOOK();
                if (vm->error) goto fail_c;
                // A hot reload inside the call may have moved the prepared table
                // and the function records: what this frame keeps is read again
                // before the result goes in.
                if (vm->code_gen != gen) {
                    const u32 at_ = IDX;
                    gen = vm->code_gen;
                    RELOAD();
                    in = code + at_;
                }
                deliver(fr, pf, IDX, v, m->fns[F].ret_kind);
                if (CHECKED && vm->park_requested && vm->run_depth == 1) {
                    vm->park_requested = false;
                    vm->suspended = true;
                    return 0;
                }
                ENTER(PC);
                NEXT;
            }
            nf = vm_push_frame(vm, F, vm->call_args, argc, pos_at(pf, code, IDX, LOOP_CODE(pf)));
            if (!nf) goto fail_c;
        }
        if (CHECKED && --vm->budget_countdown <= 0 && (vm_edges_fold(vm), vm->budget_countdown <= 0)) {
            vm->budget_countdown = VM_BUDGET_STEP;
            if (vm->budget_hook) {
                int r = vm->budget_hook(vm);
                if (r == 2) {
                    vm->depth--;
                    vm->trap_kind = VM_TRAP_TIME;
                    vm_trap(vm, "time budget exceeded", pos_at(pf, code, IDX, LOOP_CODE(pf)));
                    goto fail_c;
                }
                if (r != 0) {
                    vm->suspended = true;
                    return 0;
                }
            }
        }
        if (CHECKED && !vm->edge_span) vm_edges_arm(vm, 4);  // the budget went back above: half to edges
        nf->back_in = nullptr;
        fr = nf;
        RELOAD();
        GO(0);
        ENTER(0);
        NEXT;
    }

    refused_back: __attribute__((unused));
        if (CHECKED) {
            fr->pc = target;
            const int r_ = back_edge(vm, code, target, pf);
            if (r_ == 1) goto fail_u;
            if (r_ == 2) return 0;
            GO(target);
            NEXT;
        }
        goto fail_u;  // (never: only the checked loop comes here)

    do_ret: {
        // The returning function is the caller's callee: its prepared entry
        // knows whether the value goes straight into the destination, its
        // frame the function (the inline pushes leave the caller's callee
        // field as it was).
        const bool ret_plain = pf->ret_plain;
        const u32 callee_ = fr->fn_index;
        const u32 depth_ = vm->depth - 1;
        vm->depth = depth_;
        if (depth_ == base) return v;
        fr = vm->frames[depth_ - 1];
        RELOAD();
        GO(fr->pc);  // `in` is the call's record, whose successor runs next
        {
            const u32 d = in->dst;
            if (ret_plain) {
                if (d < fr->reg_count) R[d] = v;
            } else {
                deliver(fr, pf, IDX, v, m->fns[callee_].ret_kind);
            }
        }
        ENTER(PC);
        NEXT;
    }

    fail_u:
        // The frame's pc names the record in `code`, which the trace reads.
        fr->pc = (code == LOOP_CODE(pf) ? vm_code_index(pf, IDX) : IDX) + 1;
        if (vm->want_trace && !vm->trace_taken) vm_take_trace(vm);
        vm->depth--;
        if (vm->depth == base) return 0;
        fr = vm->frames[vm->depth - 1];
        RELOAD();
        GO(fr->pc);
        // fall into the caller's examination
    fail_c:
        fr->pc = PC;
        if (vm->trapped) {
            if (vm->expect_trap && vm->depth == vm->expect_depth) {
                vm->trap_caught = true;
                vm->trapped = false;
                vm->error = nullptr;
                found = find_trap_end(m, pf, vm->expect_pc);
                if (found >= 0) {
                    GO(static_cast<u32>(found));
                } else {
                    const VmInstr *ci = &code[PC - 1];
                    if (ci->dst != TAC_NONE && ci->dst < fr->reg_count) R[ci->dst] = 0;
                }
                ENTER(PC);
                NEXT;
            }
            goto fail_u;
        }
        if (vm->expect_trap) {
            vm->trap_caught = true;
            vm->error = nullptr;
            const VmInstr *ci = &code[PC - 1];
            if (ci->dst != TAC_NONE && ci->dst < fr->reg_count) R[ci->dst] = 0;
            ENTER(PC);
            NEXT;
        }
        goto fail_u;
    }
#undef RELOAD
#undef FUNC
#undef RA
#undef RB
#undef DST
#undef SET
#undef FAIL_INSTR
#undef IDX
#undef PC
#undef GO
#undef ENTER
#undef BACK
#undef EDGE_TAKE
#undef EDGE_TAKE_OR
#undef BRANCH_TO
#undef BRANCH_TO_W
#undef TRUE_WAY
#undef TRUE_WAY_W
#undef REFUSED_BACK
#undef FC
#undef INTO_CALLEE
#undef INTO_CALLEE_REGS
#undef CALLEE_ENTRY
#undef DIRECT_CALL
#undef RETURN_PLAIN
#undef LOOP_CODE
#undef SEE_HOOKS
#undef SEE_BUDGET_HOOK
#undef NEXT
}

// What a loop sets aside for back edges it gives back when it leaves, so
// the counts are whole wherever host code or a caller's loop reads them; it
// takes its own anew where it starts.
u64 vm_loop_checked(VmState *vm, u32 base, VmFrame *f) {
    vm_edges_fold(vm);
    vm_edges_arm(vm, 4);
    const u64 r = vm->fuel != 0 ? vm_loop<true, true>(vm, base, f) : vm_loop<true, false>(vm, base, f);
    vm_edges_fold(vm);
    return r;
}
u64 vm_loop_plain(VmState *vm, u32 base, VmFrame *f) { return vm_loop<false, false>(vm, base, f); }

const void *const *vm_checked_handlers() {
    return reinterpret_cast<const void *const *>(vm_loop<true, false>(nullptr, 0, nullptr));
}

const VmWayHandlers *vm_checked_way_handlers(u32 op) {
    constexpr u32 n = static_cast<u32>(TAC_OP_COUNT) + static_cast<u32>(VM_FUSE_LAST) - static_cast<u32>(TAC_VM_OP_BASE) + 1;
    // By dense code, made once from the loop's list.
    struct ByOp {
        const VmWayHandlers *of[n];
    };
    static const ByOp by_op = [] {
        ByOp t{};
        const auto *e = reinterpret_cast<const VmWayHandlers *>(vm_loop<true, false>(nullptr, 1, nullptr));
        for (; e->op != ~0u; e++) t.of[e->op] = e;
        return t;
    }();
    return op < n ? by_op.of[op] : nullptr;
}

const void *const *vm_plain_handlers() {
    return reinterpret_cast<const void *const *>(vm_loop<false, false>(nullptr, 0, nullptr));
}
