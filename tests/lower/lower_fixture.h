// What the lowering tests share: running a lowered module's main with the
// machine's live-allocation counter, a lowering context with the type
// tables of a checked module filled and laid out, and lowering a source
// with a look at one function's instructions.
#pragma once

#include <cstring>
#include <string>

#include "check/check.h"
#include "front/regions.h"
#include "lower/lower.h"
#include "lower/lower_ctx.h"
#include "tac/tac.h"
#include "vm/vm.h"

// The context starts zeroed, writing into a new module; without a module
// (a module that did not check) nothing more is done.
inline void fill_type_tables(LowerContext *c, ZirkArena *arena, AstModule *ast) {
    memset(c, 0, sizeof *c);
    c->arena = arena;
    c->ast = ast;
    c->module = tac_module_create(arena);
    if (!ast) return;
    lwr_fill_type_tables(c);
    lwr_compute_type_layouts(c);
}

// The count of live allocations left after the run goes to *live.

inline i64 run_main(TacModule *m, i64 *live) {
    tac_module_add_global(m, "__rt_live_allocs", 16, RK_I64);
    VmState *vm = zirk_vm_create(m, nullptr);
    if (!vm) return -1000;
    i64 r = zirk_vm_main(vm);
    *live = vm->live_allocs ? *vm->live_allocs : -1;
    zirk_vm_destroy(vm);
    return r;
}

// Parses, checks and lowers src (error messages gathered in *errors), calls
// visit(instruction, block index) on every instruction of function fn and,
// when fn was lowered, runs main into *result. True when fn was lowered.
template <typename Visit>
bool lower_visit_run(const std::string &src, const char *fn, std::string *errors, i64 *result, Visit visit) {
    ZirkArena *arena = zirk_arena_create(1 << 20);
    auto collect = [](const Diagnostic *d, void *user) {
        if (d->severity == 2) *static_cast<std::string *>(user) += std::string(d->message) + "\n";
    };
    AstModule *ast = zirk_parse_source(arena, src.data(), src.size(), "t.zirk", collect, errors);
    TacModule *m = nullptr;
    if (ast && zirk_typecheck(arena, ast, collect, errors) && errors->empty()) m = zirk_lower(arena, ast, collect, errors);
    bool lowered = false;
    for (u32 i = 0; m && i < m->fn_count; i++) {
        const TacFn *f = &m->fns[i];
        if (f->name_len != strlen(fn) || memcmp(f->name, fn, f->name_len) != 0) continue;
        lowered = true;
        for (u32 b = 0; b < f->block_count; b++)
            for (u32 k = 0; k < f->blocks[b].instr_count; k++) visit(f->blocks[b].instrs[k], b);
    }
    i64 live = 0;
    if (lowered) *result = run_main(m, &live);
    zirk_arena_destroy(arena);
    return lowered;
}
