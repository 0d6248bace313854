// CPU-feature detection and lowering (see tac_cpu.h).
#include "tac_cpu.h"

#include <cstdlib>
#include <cstring>

#if defined(__x86_64__) || defined(_M_X64)
#include <cpuid.h>
#define ZIRK_HOST_X64 1
#endif

#include "tac_emit.h"
#include "tac_trap.h"

// Indexed by the CPU_* bit numbers, so the order must match the enum in tac_cpu.h: entry 5 names
// bit CPU_AVX2.
static const char *const k_feature_names[CPU_FEATURE_COUNT] = {
    "aes", "clmul", "sha", "sse41", "sse42", "avx2", "neon", "crc32", "rdrand", "rdseed",
};

// tac_dce.cpp lists the same name among its roots, which keeps the generated function alive;
// change both together.
static const char k_fn_name[] = "__zirk_cpu_features";
static const char k_libsystem[] = "/usr/lib/libSystem.B.dylib";

const char *tac_cpu_feature_name(u32 bit) { return bit < CPU_FEATURE_COUNT ? k_feature_names[bit] : nullptr; }

// ---- host probe ---------------------------------------------------------------

static u64 bit(u64 x, u32 i) { return (x >> i) & 1; }

CpuFeatureBits tac_host_cpu_features(void) {
#ifdef ZIRK_HOST_X64
    unsigned a = 0, b = 0, c = 0, d = 0;
    // Leaf 0 leaves the highest basic leaf in eax. Leaf 7 is read only if that reaches 7;
    // otherwise ebx7 stays 0 and the features taken from it read as absent.
    __cpuid(0, a, b, c, d);
    unsigned max_leaf = a;
    __cpuid(1, a, b, c, d);
    u64 ecx = c;
    u64 ebx7 = 0;
    if (max_leaf >= 7) {
        __cpuid_count(7, 0, a, b, c, d);
        ebx7 = b;
    }
    u64 xcr0 = 0;
    // Bit 27 (OSXSAVE) says the system has enabled xgetbv; without it the instruction raises an
    // invalid-opcode fault.
    if (bit(ecx, 27)) {
        unsigned lo = 0, hi = 0;
        __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
        // The cast widens before the shift, since shifting a 32-bit value by 32 is undefined.
        xcr0 = static_cast<u64>(hi) << 32 | lo;
    }
    CpuFeatureBits f = 0;
    f |= bit(ecx, 25) << CPU_AES;
    f |= bit(ecx, 1) << CPU_CLMUL;
    f |= bit(ebx7, 29) << CPU_SHA;
    f |= bit(ecx, 19) << CPU_SSE41;
    f |= bit(ecx, 20) << CPU_SSE42;
    // The processor's AVX2 bit is not enough: AVX and OSXSAVE must be set too, and XCR0 bits 1 and
    // 2 must show that the system saves the XMM and YMM registers. Otherwise AVX2 code would
    // fault.
    u64 avx2 = bit(ebx7, 5) & bit(ecx, 27) & bit(ecx, 28) & bit(xcr0, 1) & bit(xcr0, 2);
    f |= avx2 << CPU_AVX2;
    // The crc32 instruction came with SSE4.2, so both features share bit 20.
    f |= bit(ecx, 20) << CPU_CRC32;
    f |= bit(ecx, 30) << CPU_RDRAND;
    f |= bit(ebx7, 18) << CPU_RDSEED;
    return f;
#else
    return 0;
#endif
}

// ---- builders -----------------------------------------------------------------

static const SourcePos k_nopos = {};

u32 cf_const(TacFn *f, TacBlock *b, i64 value, SourcePos pos) {
    u32 r = tac_new_reg(f, RK_U64);
    tac_emit(b, TAC_CONST_INT, r, tac_imm(value), k_tac_none, 0, pos);
    return r;
}

// The result register is u64 even for a comparison, so its 0 or 1 can go straight into shifts and
// ORs. Instructions are appended as the helpers are called, so call order is code order.
u32 cf_op(TacFn *f, TacBlock *b, u32 op, u32 x, u32 y, SourcePos pos) {
    u32 r = tac_new_reg(f, RK_U64);
    tac_emit(b, op, r, tac_reg(x), tac_reg(y), 0, pos);
    return r;
}

// As build_x64 uses it, selector 0 gives eax in the low half and ebx in the high half, selector 1
// gives ecx in the low half, and leaf -1 gives XCR0.
u32 cf_cpuid(TacFn *f, TacBlock *b, i64 leaf, i64 selector, SourcePos pos) {
    u32 r = tac_new_reg(f, RK_U64);
    tac_emit(b, TAC_CPUID, r, tac_imm(leaf), tac_imm(selector), 0, pos);
    return r;
}

// t = (x >> from) & 1
static u32 take(TacFn *f, TacBlock *b, u32 x, u32 from) {
    u32 s = cf_op(f, b, TAC_SHR, x, cf_const(f, b, from, k_nopos), k_nopos);
    return cf_op(f, b, TAC_AND, s, cf_const(f, b, 1, k_nopos), k_nopos);
}

// acc | (t << to)
static u32 put(TacFn *f, TacBlock *b, u32 acc, u32 t, u32 to) {
    // t must be 0 or 1, since a larger value would spill into neighbouring features. With t = 1
    // and to = 5 this ORs in 32.
    u32 s = cf_op(f, b, TAC_SHL, t, cf_const(f, b, to, k_nopos), k_nopos);
    return cf_op(f, b, TAC_OR, acc, s, k_nopos);
}

static u32 add_bit(TacFn *f, TacBlock *b, u32 acc, u32 x, u32 from, u32 to) {
    return put(f, b, acc, take(f, b, x, from), to);
}

static void ret(TacBlock *b, u32 r) { tac_emit(b, TAC_RET, TAC_NONE, tac_reg(r), k_tac_none, 0, k_nopos); }

// Emits the same tests as tac_host_cpu_features as four blocks: leaves 0 and 1, leaf 7, XCR0,
// return. Registers are not carried between blocks; local l0 holds the mask so far and l1 holds
// leaf 1's ecx.
static void build_x64(TacFn *f) {
    u32 l0 = tac_fn_add_local(f), l1 = tac_fn_add_local(f);
    tac_fn_set_local_type(f, l0, RK_U64);
    tac_fn_set_local_type(f, l1, RK_U64);
    for (int i = 0; i < 4; i++) tac_block_create(f);
    // The targets 1, 2 and 3 below are block indexes, so code is emitted only when the function
    // holds exactly these four blocks.
    if (f->block_count != 4) return;
    TacBlock *b0 = &f->blocks[0], *b1 = &f->blocks[1], *b2 = &f->blocks[2], *b3 = &f->blocks[3];
    SourcePos p = k_nopos;
    u32 mask = cf_const(f, b0, 0xFFFFFFFF, p);
    u32 max = cf_op(f, b0, TAC_AND, cf_cpuid(f, b0, 0, 0, p), mask, p);
    u32 e = cf_op(f, b0, TAC_AND, cf_cpuid(f, b0, 1, 1, p), mask, p);
    tac_emit(b0, TAC_STORE, TAC_NONE, tac_imm(l1), tac_reg(e), 0, p);
    u32 acc = cf_const(f, b0, 0, p);
    acc = add_bit(f, b0, acc, e, 25, CPU_AES);
    acc = add_bit(f, b0, acc, e, 1, CPU_CLMUL);
    acc = add_bit(f, b0, acc, e, 19, CPU_SSE41);
    u32 t = take(f, b0, e, 20);
    acc = put(f, b0, acc, t, CPU_SSE42);
    acc = put(f, b0, acc, t, CPU_CRC32);
    acc = add_bit(f, b0, acc, e, 30, CPU_RDRAND);
    // Stored before the branch because block 3 loads l0 on every path, including the one that
    // skips leaf 7.
    tac_emit(b0, TAC_STORE, TAC_NONE, tac_imm(l0), tac_reg(acc), 0, p);
    u32 seven = cf_const(f, b0, 7, p);
    u32 g = tac_new_reg(f, RK_BOOL);
    tac_emit(b0, TAC_CMP_GE, g, tac_reg(max), tac_reg(seven), 0, p);
    // The second operand is the target when true, the extra field the target when false. A highest
    // leaf of 6 goes straight to block 3 with only the leaf 1 features.
    tac_emit(b0, TAC_BRANCH, TAC_NONE, tac_reg(g), tac_imm(1), 3, p);

    // Operands are built one statement each: their emission order is fixed.
    u32 leaf7 = cf_cpuid(f, b1, 7, 0, p);
    u32 bx = cf_op(f, b1, TAC_SHR, leaf7, cf_const(f, b1, 32, p), p);
    u32 a = tac_new_reg(f, RK_U64);
    tac_emit(b1, TAC_LOAD, a, tac_imm(l0), k_tac_none, 0, p);
    a = add_bit(f, b1, a, bx, 29, CPU_SHA);
    a = add_bit(f, b1, a, bx, 18, CPU_RDSEED);
    tac_emit(b1, TAC_STORE, TAC_NONE, tac_imm(l0), tac_reg(a), 0, p);
    u32 e1 = tac_new_reg(f, RK_U64);
    tac_emit(b1, TAC_LOAD, e1, tac_imm(l1), k_tac_none, 0, p);
    u32 t5 = take(f, b1, bx, 5);
    u32 t27 = take(f, b1, e1, 27);
    u32 c1 = cf_op(f, b1, TAC_AND, t5, t27, p);
    u32 t28 = take(f, b1, e1, 28);
    u32 c = cf_op(f, b1, TAC_AND, c1, t28, p);
    // Besides deciding AVX2, this guards block 2: XCR0 may be read only when bit 27 is set.
    tac_emit(b1, TAC_BRANCH, TAC_NONE, tac_reg(c), tac_imm(2), 3, p);

    u32 xcr0 = cf_cpuid(f, b2, -1, 0, p);
    u32 x = cf_op(f, b2, TAC_AND, xcr0, cf_const(f, b2, 6, p), p);
    // Both bits must be set: XCR0 = 7 gives 7 & 6 = 6 and so 1, while XCR0 = 3 gives 2 and so 0.
    u32 ok = cf_op(f, b2, TAC_CMP_EQ, x, cf_const(f, b2, 6, p), p);
    u32 a2 = tac_new_reg(f, RK_U64);
    tac_emit(b2, TAC_LOAD, a2, tac_imm(l0), k_tac_none, 0, p);
    a2 = put(f, b2, a2, ok, CPU_AVX2);
    tac_emit(b2, TAC_STORE, TAC_NONE, tac_imm(l0), tac_reg(a2), 0, p);
    tac_emit(b2, TAC_JUMP, TAC_NONE, tac_imm(3), k_tac_none, 0, p);

    u32 r = tac_new_reg(f, RK_U64);
    tac_emit(b3, TAC_LOAD, r, tac_imm(l0), k_tac_none, 0, p);
    ret(b3, r);
}

// Emits one straight block that calls getauxval and moves its bits into mask positions. A result
// of 0xFA (bits 1 and 3 to 7) becomes 0xC7: AES, CLMUL, SHA, NEON and CRC32.
void cpu_build_linux_arm64(TacModule *m, u32 fn, u32 getauxval) {
    TacFn *f = &m->fns[fn];
    TacBlock *b = tac_block_create(f);
    SourcePos p = k_nopos;
    u32 type = cf_const(f, b, 16, p);  // AT_HWCAP
    tac_emit(b, TAC_ARG, TAC_NONE, tac_reg(type), tac_imm(0), 0, p);
    u32 h = tac_new_reg(f, RK_U64);
    tac_emit(b, TAC_CALL, h, tac_imm(getauxval), k_tac_none, 1, p);
    u32 acc = cf_const(f, b, 0, p);
    acc = add_bit(f, b, acc, h, 3, CPU_AES);
    acc = add_bit(f, b, acc, h, 4, CPU_CLMUL);
    u32 sha1 = take(f, b, h, 5);
    u32 sha2 = take(f, b, h, 6);
    // The mask has a single SHA bit, so it is set only when both SHA1 and SHA2 are present.
    acc = put(f, b, acc, cf_op(f, b, TAC_AND, sha1, sha2, p), CPU_SHA);
    acc = add_bit(f, b, acc, h, 1, CPU_NEON);
    acc = add_bit(f, b, acc, h, 7, CPU_CRC32);
    ret(b, acc);
}

// The body built below picks results by position, so reordering these names changes which feature
// each answer sets.
static const char *const k_mac_names[6] = {
    "hw.optional.arm.FEAT_AES", "hw.optional.arm.FEAT_PMULL", "hw.optional.arm.FEAT_SHA1",
    "hw.optional.arm.FEAT_SHA256", "hw.optional.AdvSIMD", "hw.optional.armv8_crc32",
};

void cpu_build_mac_arm64(TacModule *m, u32 fn, u32 sysctl) {
    u32 names[6];
    for (u32 i = 0; i < 6; i++) names[i] = tac_module_add_string(m, k_mac_names[i], static_cast<u32>(strlen(k_mac_names[i])));
    TacFn *f = &m->fns[fn];
    TacBlock *b = tac_block_create(f);
    SourcePos p = k_nopos;
    u32 ok[6], present[6];
    for (u32 i = 0; i < 6; i++) {
        u32 v = tac_new_reg(f, RK_PTR);
        tac_emit(b, TAC_ALLOCA, v, tac_imm(8), k_tac_none, 0, p);
        u32 z = cf_const(f, b, 0, p);
        // The buffer is cleared first, so a call that writes nothing leaves a 0 to load.
        tac_emit(b, TAC_STORE_FIELD, TAC_NONE, tac_reg(v), tac_reg(z), 8u << TAC_STORE_FIELD_WIDTH_SHIFT, p);
        u32 s = tac_new_reg(f, RK_PTR);
        tac_emit(b, TAC_ALLOCA, s, tac_imm(8), k_tac_none, 0, p);
        // The size passed in and out is 8 bytes wide, but its value is 4, the part of the buffer
        // that is read back.
        u32 four = cf_const(f, b, 4, p);
        tac_emit(b, TAC_STORE_FIELD, TAC_NONE, tac_reg(s), tac_reg(four), 8u << TAC_STORE_FIELD_WIDTH_SHIFT, p);
        u32 n = tac_new_reg(f, RK_PTR);
        tac_emit(b, TAC_CONST_STR, n, tac_imm(names[i] == TAC_NONE ? 0 : names[i]), k_tac_none, 0, p);
        // z also serves as the null new value and its zero length, which makes the call a pure
        // query.
        u32 args[5] = {n, v, s, z, z};
        for (u32 k = 0; k < 5; k++) tac_emit(b, TAC_ARG, TAC_NONE, tac_reg(args[k]), tac_imm(k), 0, p);
        u32 r = tac_new_reg(f, RK_I32);
        tac_emit(b, TAC_CALL, r, tac_imm(sysctl), k_tac_none, 5, p);
        ok[i] = cf_op(f, b, TAC_CMP_EQ, r, z, p);
        u32 w = tac_new_reg(f, RK_U32);
        tac_emit(b, TAC_LOAD_FIELD, w, tac_reg(v), tac_imm(0), 4, p);
        u32 nz = cf_op(f, b, TAC_CMP_NE, w, z, p);
        present[i] = cf_op(f, b, TAC_AND, ok[i], nz, p);
    }
    // u is 1 when the system does not know the FEAT_AES name. AES, CLMUL and SHA are then reported
    // present whatever the other queries say; if the name is known, u is 0 and the answers decide.
    u32 u = cf_op(f, b, TAC_XOR, ok[0], cf_const(f, b, 1, p), p);
    u32 acc = cf_const(f, b, 0, p);
    acc = put(f, b, acc, cf_op(f, b, TAC_OR, u, present[0], p), CPU_AES);
    acc = put(f, b, acc, cf_op(f, b, TAC_OR, u, present[1], p), CPU_CLMUL);
    acc = put(f, b, acc, cf_op(f, b, TAC_OR, u, cf_op(f, b, TAC_AND, present[2], present[3], p), p), CPU_SHA);
    // NEON and CRC32 do not use u, so an unknown name here means absent.
    acc = put(f, b, acc, present[4], CPU_NEON);
    acc = put(f, b, acc, present[5], CPU_CRC32);
    ret(b, acc);
}

void tac_lower_cpu_features(TacModule *m, TargetId target) {
    if (!m || !m->fn_count) return;
    // Which functions hold one, scanned on the worker pool (without room
    // for the marks, here).
    u8 *marks = trap_scan_fns(m);
    // With null marks the count is 0, and the callee scans the functions itself.
    tac_lower_cpu_features_scanned(m, target, marks, marks ? m->fn_count : 0);
    free(marks);
}

void tac_lower_cpu_features_scanned(TacModule *m, TargetId target, const u8 *marks, u32 marked) {
    if (!m || !m->fn_count) return;
    // Taken before externs and the generated function are added, so the loops cover only the
    // functions the marks can describe.
    u32 n = m->fn_count;
    bool any = false;
    for (u32 i = 0; i < n && !any; i++) any = trap_fn_marks(m, marks, marked, i, TAC_CPU_FEATURES) != 0;
    if (!any) return;
    u32 e = TAC_NONE;
    // Externs are made before the generated function, so that it is the last one when fi is taken
    // from fn_count. The argument counts match the TAC_ARGs the builders emit.
    if (target == ZIRK_TARGET_MACOS_ARM64) e = trap_extern(m, "sysctlbyname", k_libsystem, 5, RK_I32);
    if (target == ZIRK_TARGET_LINUX_ARM64) e = trap_extern(m, "getauxval", "libc.so.6", 1, RK_U64);
    u32 fi = TAC_NONE;
    for (u32 i = 0; i < m->fn_count; i++)
        if (m->fns[i].block_count && zirk_same_bytes(m->fns[i].name, m->fns[i].name_len, k_fn_name, sizeof k_fn_name - 1))
            fi = i;
    if (fi == TAC_NONE) {
        TacFn *f = tac_fn_create(m, k_fn_name, sizeof k_fn_name - 1, 0);
        if (!f) return;
        f->ret_kind = RK_U64;
        fi = m->fn_count - 1;
        bool arm = target == ZIRK_TARGET_MACOS_ARM64 || target == ZIRK_TARGET_LINUX_ARM64;
        // Without the system call nothing can be asked, so the generated function reports no
        // features.
        if (arm && e == TAC_NONE) {
            TacBlock *b = tac_block_create(f);
            ret(b, cf_const(f, b, 0, k_nopos));
        } else if (target == ZIRK_TARGET_MACOS_ARM64) {
            cpu_build_mac_arm64(m, fi, e);
        } else if (target == ZIRK_TARGET_LINUX_ARM64) {
            cpu_build_linux_arm64(m, fi, e);
        } else {
            build_x64(f);
        }
    }
    // A function made here holds none.
    for (u32 k = 0; k < n; k++) {
        // An already present __zirk_cpu_features is skipped, so it is never made to call itself.
        if (k == fi || !trap_fn_marks(m, marks, marked, k, TAC_CPU_FEATURES)) continue;
        TacFn *f = &m->fns[k];
        for (u32 bi = 0; bi < f->block_count; bi++) {
            TacBlock &b = f->blocks[bi];
            for (u32 i = 0; i < b.instr_count; i++) {
                TacInstr &in = b.instrs[i];
                if (in.op != TAC_CPU_FEATURES) continue;
                // Rewritten in place: dst is untouched, so the mask arrives in the register later
                // code already reads, and extra = 0 means no arguments.
                in.op = TAC_CALL;
                tac_set_a(&in, tac_imm(fi));
                tac_set_b(&in, k_tac_none);
                in.extra = 0;
            }
        }
    }
}
