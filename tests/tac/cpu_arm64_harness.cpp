// Built for linux-arm64 by cpu_features_cli.sh and run under qemu-aarch64:
// builds the Linux ARM64 body of __zirk_cpu_features with the compiler's own
// builder and evaluates it (its instructions are constants, bit operations,
// one call of getauxval and ret), calling the real getauxval. Prints the
// feature word in hexadecimal.
#include <sys/auxv.h>

#include <cstdio>
#include <vector>

#include "codegen/pool.h"
#include "tac/tac_cpu.h"
#include "tac/tac_trap.h"

// The probe is built without the worker pool, whose entry points the
// module scans call: here every call runs on the calling thread.
u32 codegen_threads(void) { return 1; }
void codegen_parallel_for(u32, u32 count, void (*fn)(void *user, u32 index), void *user) {
    for (u32 i = 0; i < count; i++) fn(user, i);
}

int main() {
    ZirkArena *a = zirk_arena_create(0);
    TacModule *m = tac_module_create(a);
    u32 e = trap_extern(m, "getauxval", "libc.so.6", 1, RK_U64);
    tac_fn_create(m, "__zirk_cpu_features", 19, 0);
    u32 fi = m->fn_count - 1;
    cpu_build_linux_arm64(m, fi, e);
    const TacFn &f = m->fns[fi];
    if (f.block_count != 1) return 1;
    std::vector<u64> r(f.reg_count);
    u64 args[64] = {0};
    const TacBlock &b = f.blocks[0];
    for (u32 i = 0; i < b.instr_count; i++) {
        const TacInstr &in = b.instrs[i];
        u64 x = in.a_kind == TAC_OPND_REG ? r[in.a.value] : static_cast<u64>(in.a.value);
        u64 y = in.b_kind == TAC_OPND_REG ? r[in.b.value] : static_cast<u64>(in.b.value);
        switch (in.op) {
        case TAC_CONST_INT: r[in.dst] = x; break;
        case TAC_ARG: args[y & 63] = x; break;
        case TAC_CALL:
            if (in.a.value != static_cast<i64>(e)) return 1;
            r[in.dst] = getauxval(args[0]);
            break;
        case TAC_SHR: r[in.dst] = x >> (y & 63); break;
        case TAC_SHL: r[in.dst] = x << (y & 63); break;
        case TAC_AND: r[in.dst] = x & y; break;
        case TAC_OR: r[in.dst] = x | y; break;
        case TAC_RET: printf("0x%llx\n", static_cast<unsigned long long>(x)); return 0;
        default: fprintf(stderr, "unexpected %u\n", in.op); return 1;
        }
    }
    return 1;
}
