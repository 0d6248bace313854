// Processor features: the CpuFeatureBits mask behind `@cpu_has` and feature
// guards, the probe of the processor the virtual machine runs on, and the
// lowering of the `cpu_features` instruction into a call of a generated
// `__zirk_cpu_features` for native code (cpuid on x86-64, the auxiliary
// vector on Linux ARM64, sysctlbyname on macOS ARM64).
#pragma once

#include "../front/target.h"
#include "tac.h"

typedef u64 CpuFeatureBits;

enum : u32 {
    CPU_AES = 0,
    CPU_CLMUL = 1,
    CPU_SHA = 2,
    CPU_SSE41 = 3,
    CPU_SSE42 = 4,
    CPU_AVX2 = 5,
    CPU_NEON = 6,
    CPU_CRC32 = 7,
    CPU_RDRAND = 8,
    CPU_RDSEED = 9,
    CPU_FEATURE_COUNT = 10,
};

// Name of feature bit `bit` ("aes", "clmul", ...); null above the last.
const char *tac_cpu_feature_name(u32 bit);

// The features of the running x86-64 processor; 0 on other processors.
CpuFeatureBits tac_host_cpu_features(void);

// Replaces every `cpu_features` instruction by a call of `__zirk_cpu_features`
// (built for the target when the module has none); a module without such an
// instruction is left unchanged.
void tac_lower_cpu_features(TacModule *m, TargetId target);
// The same, the first `marked` functions' marks taken from a scan already
// made (trap_fn_scan per function); the rest are scanned here.
void tac_lower_cpu_features_scanned(TacModule *m, TargetId target, const u8 *scan, u32 marked);

// Builders of the generated function: a new u64 register with the constant,
// with a op b, and with cpuid leaf/selector.
u32 cf_const(TacFn *f, TacBlock *b, i64 value, SourcePos pos);
u32 cf_op(TacFn *f, TacBlock *b, u32 op, u32 x, u32 y, SourcePos pos);
u32 cf_cpuid(TacFn *f, TacBlock *b, i64 leaf, i64 selector, SourcePos pos);
// Fill function `fn` with the macOS ARM64 body (sysctlbyname at index
// `sysctl`) or the Linux ARM64 body (getauxval at index `getauxval`).
void cpu_build_mac_arm64(TacModule *m, u32 fn, u32 sysctl);
void cpu_build_linux_arm64(TacModule *m, u32 fn, u32 getauxval);
