// What both code generators share: the file names of the system's own C
// libraries.
#include "codegen.h"
#include "chunk.h"
#include "pool.h"
#include "ra/ra.h"
#include "../tac/tac_cpu.h"
#include "../tac/tac_trap.h"
#include "../tac/opt_inline.h"
#include "../tac/tac_util.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char *codegen_system_library(TargetId target, const char *name, u32 len) {
    // Linux: the versioned names, as the machine finds them (the unversioned
    // ones are development links a user's system may lack).
    static const char *const k_linux[][2] = {{"c", "libc.so.6"}, {"m", "libm.so.6"}, {"pthread", "libpthread.so.0"},
                                             {"dl", "libdl.so.2"}, {"rt", "librt.so.1"}};
    // macOS: the C library, its mathematics and threads are all libSystem.
    static const char *const k_macos[] = {"c", "m", "pthread", "dl", "System"};
    // Windows: the C library and its mathematics are the system's C runtime.
    static const char *const k_win64[] = {"c", "m"};
    if (target == ZIRK_TARGET_WIN64) {
        for (const char *e : k_win64)
            if (strlen(e) == len && memcmp(e, name, len) == 0) return "msvcrt.dll";
    } else if (target == ZIRK_TARGET_LINUX || target == ZIRK_TARGET_LINUX_ARM64) {
        for (const auto &e : k_linux)
            if (strlen(e[0]) == len && memcmp(e[0], name, len) == 0) return e[1];
    } else if (target == ZIRK_TARGET_MACOS || target == ZIRK_TARGET_MACOS_ARM64) {
        for (const char *e : k_macos)
            if (strlen(e) == len && memcmp(e, name, len) == 0) return "libSystem.B.dylib";
    }
    return nullptr;
}

const TacCabiSig *codegen_call_sig(const TacModule *m, const TacInstr *in) {
    if (in->op == TAC_CALL && in->a_kind == TAC_OPND_IMM && in->a.value >= 0 && static_cast<u64>(in->a.value) < m->fn_count)
        return m->fns[in->a.value].cabi_sig;
    if (in->op == TAC_CALL_IND && in->b_kind == TAC_OPND_IMM && in->b.value >= 1 &&
        static_cast<u64>(in->b.value) <= m->cabi_sig_count)
        return m->cabi_sigs[in->b.value - 1];
    return nullptr;
}

u32 codegen_lane_bytes(u32 lane) {
    switch (lane) {
    case RK_I8: case RK_U8: case RK_BOOL: return 1;
    case RK_I16: case RK_U16: return 2;
    case RK_I32: case RK_U32: return 4;
    default: return 8;
    }
}

bool codegen_grow_fixups(ZirkArena *arena, CodegenFixup **tab, u32 *count, u32 *cap, CodegenFixup fx) {
    if (*count == *cap) {
        u32 nc = *cap * 2 + 64;
        CodegenFixup *p = zirk_arena_array<CodegenFixup>(arena, nc);
        if (!p) return false;
        if (*count) memcpy(p, *tab, *count * sizeof(CodegenFixup));
        *tab = p;
        *cap = nc;
    }
    (*tab)[(*count)++] = fx;
    return true;
}

static u32 string_hash(const char *p, u32 n) {
    u32 h = 2166136261u;
    for (u32 i = 0; i < n; i++) h = (h ^ static_cast<u8>(p[i])) * 16777619u;
    return h;
}

// The slot of the string's bytes in the index: the first string of those
// bytes, or the empty slot where they would go.
static u32 *string_slot(CodegenResult *r, const char *bytes, u32 len) {
    u32 mask = r->string_slot_cap - 1, i = string_hash(bytes, len) & mask;
    while (r->string_slots[i]) {
        const CodegenString *s = &r->strings[r->string_slots[i] - 1];
        if (zirk_same_bytes(s->bytes, s->len, bytes, len)) break;
        i = (i + 1) & mask;
    }
    return &r->string_slots[i];
}

// Brings the index up to every string of the result (the module's own are
// copied in wholesale; a result whose strings were replaced is indexed
// again), growing it to keep it at most half full. False when out of memory.
static bool index_strings(ZirkArena *arena, CodegenResult *r) {
    if (r->string_indexed > r->string_count) r->string_indexed = 0, r->string_slot_cap = 0;
    u32 need = 16;
    while (need < 2ull * r->string_count + 2) need *= 2;
    if (need > r->string_slot_cap) {
        u32 *t = zirk_arena_array<u32>(arena, need);
        if (!t) return false;
        r->string_slots = t;
        r->string_slot_cap = need;
        r->string_indexed = 0;
    }
    for (; r->string_indexed < r->string_count; r->string_indexed++) {
        const CodegenString *s = &r->strings[r->string_indexed];
        if (s->align > 1) continue;
        u32 *slot = string_slot(r, s->bytes, s->len);
        if (!*slot) *slot = r->string_indexed + 1;
    }
    return true;
}

u32 codegen_add_string(ZirkArena *arena, CodegenResult *r, u32 *cap, const char *bytes, u32 len) {
    if (!index_strings(arena, r)) return TAC_NONE;
    if (u32 found = *string_slot(r, bytes, len)) return found - 1;
    if (r->string_count == *cap) {
        u32 nc = *cap * 2 + 16;
        CodegenString *p = zirk_arena_array<CodegenString>(arena, nc);
        if (!p) return TAC_NONE;
        if (r->string_count) memcpy(p, r->strings, r->string_count * sizeof *p);
        r->strings = p;
        *cap = nc;
    }
    char *copy = zirk_arena_strndup(arena, bytes, len);
    if (!copy) return TAC_NONE;
    r->strings[r->string_count] = CodegenString{copy, len, 1};
    r->string_count++;
    // The next call indexes it (and grows the index when it must).
    return r->string_count - 1;
}

void codegen_fn_refuse(const TacFn *f, const char *what) {
    fprintf(stderr, "error: %s '%.*s'\n", what, static_cast<int>(f->name_len), f->name);
}

// Functions per job of the module scans on the worker pool, at most: large
// enough that taking a job stays a small part of it; a module of some
// hundred functions is cut finer, so that every thread has a few jobs (the
// last job is what the caller waits for).
enum : u32 { SCAN_FNS = 64 };

struct ScanRun {
    const TacModule *m;
    void (*fn)(void *user, u32 first, u32 end);
    void *user;
    u32 per;  // functions per job
};

static void scan_range(void *user, u32 k) {
    const ScanRun *r = static_cast<const ScanRun *>(user);
    u64 first = static_cast<u64>(k) * r->per, end = first + r->per < r->m->fn_count ? first + r->per : r->m->fn_count;
    r->fn(r->user, static_cast<u32>(first), static_cast<u32>(end));
}

void codegen_scan_functions(const TacModule *m, void (*fn)(void *user, u32 first, u32 end), void *user) {
    u32 threads = codegen_threads();
    u32 per = codegen_job_items(m->fn_count, threads, SCAN_FNS);
    u32 jobs = static_cast<u32>((static_cast<u64>(m->fn_count) + per - 1) / per);
    ScanRun run{m, fn, user, per};
    codegen_parallel_for(jobs > 1 ? threads : 1, jobs, scan_range, &run);
}

struct AnyFn {
    const TacModule *m;
    bool (*test)(const TacFn *f);
    std::atomic<bool> found;
};

static void any_in_range(void *user, u32 first, u32 end) {
    AnyFn *a = static_cast<AnyFn *>(user);
    for (u32 i = first; i < end && !a->found.load(std::memory_order_relaxed); i++)
        if (!a->m->fns[i].dead && a->test(&a->m->fns[i])) a->found.store(true, std::memory_order_relaxed);
}

bool codegen_any_fn(const TacModule *m, bool (*test)(const TacFn *f)) {
    AnyFn a;
    a.m = m;
    a.test = test;
    a.found.store(false, std::memory_order_relaxed);
    codegen_scan_functions(m, any_in_range, &a);
    return a.found.load(std::memory_order_relaxed);
}

static bool divides_integers(const TacFn *f) {
    for (u32 b = 0; b < f->block_count; b++)
        for (u32 k = 0; k < f->blocks[b].instr_count; k++) {
            const TacInstr *in = &f->blocks[b].instrs[k];
            if (in->op != TAC_DIV && in->op != TAC_MOD) continue;
            u32 ka = in->a_kind == TAC_OPND_REG ? codegen_value_kind(f, static_cast<u32>(in->a.value)) : RK_I64;
            u32 kb = in->b_kind == TAC_OPND_REG ? codegen_value_kind(f, static_cast<u32>(in->b.value)) : RK_I64;
            if (ka != RK_F32 && ka != RK_F64 && kb != RK_F32 && kb != RK_F64) return true;
        }
    return false;
}

bool codegen_divides_integers(const TacModule *m) { return codegen_any_fn(m, divides_integers); }

u32 codegen_trap_text(char *out, u32 cap, const char *what, const SourcePos *pos) {
    u32 n = 0;
    auto put = [&](const char *t) {
        for (; *t && n + 1 < cap; t++) out[n++] = *t;
    };
    auto num = [&](u32 v) {
        char d[10];
        u32 k = 0;
        do d[k++] = static_cast<char>('0' + v % 10), v /= 10;
        while (v);
        while (k && n + 1 < cap) out[n++] = d[--k];
    };
    bool known = pos && zirk_loc_file(*pos);
    put("trap: "), put(what ? what : "(null)"), put(" at "), put(known ? zirk_loc_file(*pos) : "?"), put(":");
    num(known ? pos->line : 0), put(":"), num(known ? pos->col : 0), put("\n");
    if (cap) out[n] = 0;
    return n;
}

bool codegen_list_imports(ZirkArena *arena, const TacModule *m, CodegenResult *r, TargetId target, const char *bare_prefix) {
    u32 ext = 0;
    for (u32 i = 0; i < m->fn_count; i++)
        if (!m->fns[i].block_count && !m->fns[i].asm_code && m->fns[i].lib_name_len && !m->fns[i].dead) ext++;
    if (ext) {
        r->imports = zirk_arena_array<CodegenImport>(arena, ext);
        r->link_only = zirk_arena_array<CodegenImport>(arena, ext);
        if (!r->imports || !r->link_only) return false;
        for (u32 i = 0; i < m->fn_count; i++) {
            const TacFn *f = &m->fns[i];
            if (f->block_count || f->asm_code || !f->lib_name_len || f->dead) continue;
            CodegenImport im;
            memset(&im, 0, sizeof im);
            if (memchr(f->lib_name, '.', f->lib_name_len)) {
                im.library = zirk_arena_strndup(arena, f->lib_name, f->lib_name_len);
                im.library_len = f->lib_name_len;
            } else if (const char *so = codegen_system_library(target, f->lib_name, f->lib_name_len)) {
                im.library = so;
                im.library_len = static_cast<u32>(strlen(so));
            } else {
                // A bare name: the prefix and the suffix of the target.
                bool lnx = target == ZIRK_TARGET_LINUX || target == ZIRK_TARGET_LINUX_ARM64;
                const char *pre = lnx ? bare_prefix : "";
                const char *sfx = target == ZIRK_TARGET_WIN64 ? ".dll"
                                  : target == ZIRK_TARGET_MACOS || target == ZIRK_TARGET_MACOS_ARM64 ? ".dylib"
                                  : target == ZIRK_TARGET_VEXO ? ".vxo" : ".so";
                u32 pl = static_cast<u32>(strlen(pre)), sl = static_cast<u32>(strlen(sfx));
                char *p = static_cast<char *>(zirk_arena_alloc(arena, pl + f->lib_name_len + sl + 1, 1));
                if (!p) return false;
                memcpy(p, pre, pl);
                memcpy(p + pl, f->lib_name, f->lib_name_len);
                memcpy(p + pl + f->lib_name_len, sfx, sl + 1);
                im.library = p;
                im.library_len = pl + f->lib_name_len + sl;
            }
            if (!im.library) return false;
            im.fn_index = i;
            if (f->link_marker) {
                r->link_only[r->link_only_count++] = im;
            } else {
                im.symbol = f->link_name ? f->link_name : f->name;
                im.symbol_len = f->link_name ? f->link_name_len : f->name_len;
                r->imports[r->import_count++] = im;
            }
        }
    }
    // A call through an import slot whose function has no library can
    // never be bound: refuse it by name.
    for (u32 k = 0; k < r->fixup_count; k++) {
        if (r->fixups[k].kind != FIXUP_IMPORT_SLOT) continue;
        u32 t = r->fixups[k].target;
        bool found = false;
        for (u32 j = 0; j < r->import_count && !found; j++) found = r->imports[j].fn_index == t;
        if (!found) {
            if (t < m->fn_count) codegen_fn_refuse(&m->fns[t], "a call names an external function without a library:");
            return false;
        }
    }
    return true;
}

void codegen_copy_data(const TacModule *m, CodegenResult *r) {
    for (u32 i = 0; i < m->str_count; i++) {
        r->strings[i].bytes = m->strings[i];
        r->strings[i].len = tac_module_string_len(m, i);
        r->strings[i].align = tac_module_string_align(m, i);
    }
    r->string_count = m->str_count;
    r->str_relocs = m->relocs;
    r->str_reloc_count = m->reloc_count;
    for (u32 i = 0; i < m->global_count; i++) {
        const TacGlobal *g = &m->globals[i];
        CodegenGlobal *o = &r->globals[i];
        o->init = g->init_value;
        o->block_size = g->storage_size;
        o->size = g->storage_size ? g->storage_size : 8;
        o->align = g->align < 9 ? 8 : g->align;
    }
    r->global_count = m->global_count;
}

// A field's offset is the low 32 bits of operand B, zero-extended, as the
// machine adds it. The instruction forms take a sign-extended 32-bit
// displacement: an offset of 2^31 or more is added to the base first (a
// constant and an add before a load at offset 0), smaller ones keep only
// their low 32 bits. False when memory runs out.
// The offsets of function f kept to their low 32 bits; true when one of them
// must be added to the base first (its function then goes through
// widen_field_offsets).
static bool narrow_field_offsets(TacFn *f) {
    bool wide = false;
    for (u32 bi = 0; bi < f->block_count; bi++) {
        TacBlock *b = &f->blocks[bi];
        for (u32 k = 0; k < b->instr_count; k++) {
            TacInstr *in = &b->instrs[k];
            if (in->op != TAC_LOAD_FIELD || in->b_kind != TAC_OPND_IMM) continue;
            u64 off = static_cast<u32>(in->b.value);
            in->b.value = static_cast<i64>(off);
            if (off >= 0x80000000ull && in->a_kind == TAC_OPND_REG) wide = true;
        }
    }
    return wide;
}

// The module passes' questions, answered in the same walk on the pool:
// whether a live function divides integers (the trap routine is then
// built), and which functions trap or ask for the processor's features (the
// passes that rewrite them take these marks instead of walking the module
// again, and are skipped when nothing holds one).
struct NarrowRun {
    TacModule *m;
    u8 *wide;
    u8 *scan;
    std::atomic<bool> divides, cpu_features, traps;
    const CodegenPrepareWalk *walk;
};

static void narrow_range(void *user, u32 first, u32 end) {
    NarrowRun *r = static_cast<NarrowRun *>(user);
    bool divides = false;
    u8 held = 0;
    for (u32 i = first; i < end; i++) {
        TacFn *f = &r->m->fns[i];
        r->wide[i] = narrow_field_offsets(f) ? 1 : 0;
        if (!divides && !f->dead) divides = divides_integers(f);
        r->scan[i] = trap_fn_scan(r->m, f);
        held |= r->scan[i];
    }
    if (divides) r->divides.store(true, std::memory_order_relaxed);
    if (held & TRAP_SCAN_CPU) r->cpu_features.store(true, std::memory_order_relaxed);
    if (held & TRAP_SCAN_HOLDS) r->traps.store(true, std::memory_order_relaxed);
    // The generator's own questions, while these functions are in cache.
    if (r->walk && r->walk->range) r->walk->range(r->walk->user, first, end);
}

static bool widen_field_offsets(TacFn *f) {
    for (u32 bi = 0; bi < f->block_count; bi++) {
        TacBlock *b = &f->blocks[bi];
        u32 wide = 0;
        for (u32 k = 0; k < b->instr_count; k++) {
            TacInstr *in = &b->instrs[k];
            if (in->op != TAC_LOAD_FIELD || in->b_kind != TAC_OPND_IMM) continue;
            u64 off = static_cast<u32>(in->b.value);
            in->b.value = static_cast<i64>(off);
            if (off >= 0x80000000ull && in->a_kind == TAC_OPND_REG) wide++;
        }
        if (!wide) continue;
        u32 n = b->instr_count + 2 * wide;
        TacInstr *out = b->arena ? zirk_arena_array<TacInstr>(b->arena, n) : nullptr;
        if (!out) return false;
        u32 j = 0;
        for (u32 k = 0; k < b->instr_count; k++) {
            TacInstr in = b->instrs[k];
            if (in.op == TAC_LOAD_FIELD && in.b_kind == TAC_OPND_IMM && in.b.value >= 0x80000000ll &&
                in.a_kind == TAC_OPND_REG) {
                u32 c = tac_fn_alloc_reg(f), sum = tac_fn_alloc_reg(f);
                TacInstr k_in = in, add = in;
                k_in.op = TAC_CONST_INT, k_in.dst = c, tac_set_a(&k_in, {in.b.value, TAC_OPND_IMM}), tac_set_b(&k_in, {0, TAC_OPND_NONE});
                k_in.extra = 0;
                add.op = TAC_ADD, add.dst = sum, tac_set_b(&add, {static_cast<i64>(c), TAC_OPND_REG}), add.extra = 0;
                out[j++] = k_in;
                out[j++] = add;
                tac_set_a(&in, {static_cast<i64>(sum), TAC_OPND_REG});
                in.b.value = 0;
            }
            out[j++] = in;
        }
        b->instrs = out;
        b->instr_count = b->instr_cap = n;
    }
    return true;
}

bool codegen_prepare_module(ZirkArena *arena, TacModule *m, TargetId target, const CodegenPrepareWalk *walk) {
    // Each function's offsets on the pool; the few functions with an offset
    // of 2^31 or more then grow their blocks here (they take the arena).
    NarrowRun nr;
    nr.m = m;
    nr.walk = walk;
    u32 scanned = m->fn_count;
    nr.wide = static_cast<u8 *>(codegen_calloc(scanned ? 2 * scanned : 1, 1));
    nr.scan = nr.wide + scanned;
    nr.divides.store(false, std::memory_order_relaxed);
    nr.cpu_features.store(false, std::memory_order_relaxed);
    nr.traps.store(false, std::memory_order_relaxed);
    if (!nr.wide) {
        codegen_mark_oom(arena);
        return false;
    }
    codegen_scan_functions(m, narrow_range, &nr);
    const u32 walked = scanned;
    if (walk && walk->walked) walk->walked(walk->user, walked);
    // Functions the generator declared after the walk are walked here, as
    // the rest were (the marks then cover them too).
    if (m->fn_count > scanned) {
        u32 n = m->fn_count;
        u8 *more = static_cast<u8 *>(codegen_calloc(2 * static_cast<size_t>(n), 1));
        if (!more) {
            free(nr.wide);
            codegen_mark_oom(arena);
            return false;
        }
        memcpy(more, nr.wide, scanned);
        memcpy(more + n, nr.scan, scanned);
        free(nr.wide);
        nr.wide = more, nr.scan = more + n;
        nr.walk = nullptr;
        narrow_range(&nr, scanned, n);
        scanned = n;
    }
    for (u32 i = 0; i < scanned; i++)
        if (nr.wide[i] && !widen_field_offsets(&m->fns[i])) {
            free(nr.wide);
            codegen_mark_oom(arena);
            return false;
        }
    // The trap routine and the traps' calls of it are made in the module's
    // arena: when it ran out, the build fails as out of memory.
    bool ok = true;
    if (nr.divides.load(std::memory_order_relaxed) && trap_build_handler(m, target) == TAC_NONE) {
        if (zirk_arena_out_of_memory(m->arena)) codegen_mark_oom(arena);
        else fputs("error: the trap routine cannot be built for this target\n", stderr);
        ok = false;
    }
    if (ok && nr.cpu_features.load(std::memory_order_relaxed)) tac_lower_cpu_features_scanned(m, target, nr.scan, scanned);
    // Functions added since the walk (the trap routine, the feature probe)
    // are scanned by the pass itself.
    bool traps = nr.traps.load(std::memory_order_relaxed) || m->fn_count > scanned;
    if (ok && traps && !tac_lower_traps_scanned(m, target, nr.scan, scanned)) {
        if (zirk_arena_out_of_memory(m->arena)) codegen_mark_oom(arena);
        else fputs("error: the module's traps cannot be lowered for this target\n", stderr);
        ok = false;
    }
    // What the passes rewrote (offsets widened, traps and feature queries
    // lowered) or added is walked again by the generator.
    if (ok && walk && walk->again) {
        for (u32 i = 0; i < walked; i++)
            if (nr.wide[i] || (nr.scan[i] & (TRAP_SCAN_HOLDS | TRAP_SCAN_CPU))) walk->again(walk->user, i);
        for (u32 i = walked; i < m->fn_count; i++) walk->again(walk->user, i);
    }
    free(nr.wide);
    if (ok) tac_dedupe_strings(m);
    return ok;
}

CodegenFunction *codegen_add_fn(CodegenResult *r, const TacFn *f) {
    CodegenFunction *cf = &r->fns[r->fn_count++];
    cf->name = f->name;
    cf->name_len = f->name_len;
    cf->link_name = f->link_name;
    cf->link_name_len = f->link_name ? f->link_name_len : 0;
    if (f->dead) return cf;
    cf->exported = f->exported;
    cf->pub = f->pub;
    cf->lib_export = f->lib_export;
    return cf;
}

static constexpr u16 op_flags(u32 op) {
    u16 f = 0;
    switch (op) {
    case TAC_ARG: case TAC_RET: case TAC_JUMP: case TAC_BRANCH: case TAC_STORE: case TAC_STORE_FIELD:
    case TAC_STORE_PTR: case TAC_STORE_GLOBAL: case TAC_STRING_DROP: case TAC_TRAP: case TAC_HEAP_FREE:
    case TAC_VEC: case TAC_ASM: case TAC_CPU_FEATURES: case TAC_STORE_VOLATILE: case TAC_MOVE_BYTES:
    case TAC_FILL_BYTES: case TAC_YIELD: case TAC_ATOMIC_STORE:
        f |= CODEGEN_OP_NO_DST;
        break;
    default: break;
    }
    if (op == TAC_VEC || op == TAC_MOVE_BYTES || op == TAC_FILL_BYTES) f |= CODEGEN_OP_READS_DST;
    if (op == TAC_ARG || op == TAC_LOAD || op == TAC_STORE || op == TAC_LOCAL_ADDR) f |= CODEGEN_OP_NO_AB;
    if (op == TAC_ADDC || op == TAC_ATOMIC_CAS) f |= CODEGEN_OP_EXTRA;
    if (op == TAC_CALL || op == TAC_CALL_IND) f |= CODEGEN_OP_CALL;
    switch (op) {
    case TAC_HEAP_ALLOC: case TAC_HEAP_FREE: case TAC_STRING_COPY: case TAC_STRING_DROP:
    case TAC_STRING_CONCAT: case TAC_STRING_APPEND: case TAC_INT_TO_STR:
        f |= CODEGEN_OP_HEAP;
        break;
    case TAC_STRING_EQ: case TAC_MOVE_BYTES: case TAC_FILL_BYTES: f |= CODEGEN_OP_BLOCK_COPY; break;
    case TAC_CONST_STR: case TAC_LOAD_GLOBAL: case TAC_STORE_GLOBAL: case TAC_GLOBAL_ADDR: f |= CODEGEN_OP_DATA_REF; break;
    default: break;
    }
    if (op == TAC_CALL || op == TAC_CALL_IND || op == TAC_HEAP_ALLOC || op == TAC_HEAP_FREE) f |= CODEGEN_OP_CALL_SITE;
    if (op == TAC_ALLOCA || op == TAC_STRING_COPY || op == TAC_STRING_CONCAT || op == TAC_STRING_APPEND ||
        op == TAC_INT_TO_STR || op == TAC_CALL || op == TAC_CALL_IND)
        f |= CODEGEN_OP_FRAME;
    if (op == TAC_LOAD || op == TAC_STORE || op == TAC_LOCAL_ADDR) f |= CODEGEN_OP_LOCAL;
    return f;
}

static constexpr CodegenOpFlags all_op_flags() {
    CodegenOpFlags t = {};
    for (u32 op = 0; op < TAC_OP_COUNT; op++) t.f[op] = op_flags(op);
    return t;
}
constexpr CodegenOpFlags k_codegen_op_flags = all_op_flags();

bool codegen_reads_dest(const TacModule *m, const TacInstr *in) {
    if (in->dst == TAC_NONE) return false;
    if (in->op == TAC_CALL) {
        if (in->a_kind != TAC_OPND_IMM || in->a.value < 0 || static_cast<u64>(in->a.value) >= m->fn_count) return false;
        const TacFn *f = &m->fns[in->a.value];
        return f->cabi_sig || f->ret_kind == RK_OPTIONAL || f->ret_kind == RK_FALLIBLE;
    }
    if (in->op == TAC_CALL_IND) return in->b_kind == TAC_OPND_IMM && in->b.value != 0;
    return false;
}

void *codegen_carve(const u64 *n32, u32 **const *to32, u32 k32, u64 zero32, const u64 *n8, u8 **const *to8, u32 k8) {
    u64 bytes = 0;
    for (u32 k = 0; k < k32; k++) bytes += n32[k] * sizeof(u32);
    u64 bytes8 = 0;
    for (u32 k = 0; k < k8; k++) bytes8 += n8[k];
    void *block = codegen_malloc(bytes + bytes8);
    if (!block) return nullptr;
    u32 *p32 = static_cast<u32 *>(block);
    for (u32 k = 0; k < k32; k++) *to32[k] = p32, p32 += n32[k];
    u8 *p8 = reinterpret_cast<u8 *>(p32);
    for (u32 k = 0; k < k8; k++) *to8[k] = p8, p8 += n8[k];
    memset(block, 0, zero32 * sizeof(u32));
    memset(reinterpret_cast<u8 *>(block) + bytes, 0, bytes8);
    return block;
}

bool codegen_plan_count(const TacInstr *in, const u32 *reads, u32 nreads, const CodegenPlanCounts *pc, u64 *given) {
    u32 R = pc->R, L = pc->L, B = pc->B;
    switch (in->op) {
    case TAC_LOCAL_ADDR:
        if (in->a.value < 0 || static_cast<u64>(in->a.value) >= L) return false;
        pc->promotable[in->a.value] = 0;
        break;
    case TAC_ARG:
        if (in->b.value < 0 || in->b.value >= pc->max_args || in->a_kind != TAC_OPND_REG || in->a.value < 0 ||
            static_cast<u64>(in->a.value) >= R)
            return false;
        *given |= 1ull << in->b.value;
        break;
    case TAC_CALL: case TAC_CALL_IND: {
        if (in->extra > pc->max_args) return false;
        u64 want = in->extra == 64 ? ~0ull : (1ull << in->extra) - 1;
        if ((*given & want) != want) return false;
        *given = 0;
        break;
    }
    case TAC_LOAD: case TAC_STORE:
        if (in->a.value < 0 || static_cast<u64>(in->a.value) >= L) return false;
        break;
    case TAC_JUMP:
        if (in->a.value < 0 || static_cast<u64>(in->a.value) >= B) return false;
        break;
    case TAC_BRANCH:
        if (in->b.value < 0 || static_cast<u64>(in->b.value) >= B || in->extra >= B) return false;
        break;
    default:
        break;
    }
    for (u32 q = 0; q < nreads; q++) {
        if (reads[q] >= R) return false;
        pc->uses[reads[q]]++;
    }
    if (in->op == TAC_LOAD) pc->uses[R + in->a.value]++;
    if (in->op == TAC_STORE) pc->defs[R + in->a.value]++;
    else if (codegen_defines_dst(in->op) && in->dst != TAC_NONE) {
        if (in->dst >= R) return false;
        pc->defs[in->dst]++;
    }
    return true;
}

bool codegen_take_ranges(const RaResult *res, const u8 *vflags, u32 nv, u32 B, u32 n, const u32 *block_start,
                         const u8 *pool, u32 pool_count, CodegenHomes *out) {
    memset(out, 0, sizeof *out);
    if (!res->range_start || !res->edge_move_start) return true;
    u8 *at_block = static_cast<u8 *>(codegen_calloc(2 * static_cast<size_t>(n) + 2, 1));
    if (!at_block) return false;
    // At a block's start the edge moves change the homes, at the function's
    // end (a loop that holds the last block) nothing follows; anywhere else
    // a change is a step before the instruction that reads there. Between
    // an instruction's reads and its writes (an odd position) nothing could
    // move the value.
    for (u32 b = 0; b < B; b++) at_block[2 * block_start[b]] = 1;
    at_block[2 * static_cast<size_t>(n)] = 1;
    u32 split = 0;
    u64 steps = 0;
    bool ok = true;
    auto home = [&](i32 r) -> u8 { return r >= 0 && static_cast<u32>(r) < pool_count ? pool[r] : 255; };
    // Range k of v changes v's home at its position: it is the last range
    // starting there and its home differs from the one just before.
    auto change_at = [&](u32 v, u32 k) {
        u32 pos = res->range_pos[k];
        if (k + 1 < res->range_start[v + 1] && res->range_pos[k + 1] == pos) return false;
        return home(ra_reg_at(res, v, pos - 1)) != home(res->range_reg[k]);
    };
    for (u32 v = 0; v < nv && ok; v++) {
        if (vflags[v] & RA_VREG_IGNORE) continue;
        bool moves = false;
        for (u32 k = res->range_start[v]; k < res->range_start[v + 1]; k++) {
            u32 pos = res->range_pos[k];
            moves = moves || res->range_reg[k] != res->reg[v];
            ok = ok && (pos == 0 || (pos <= 2 * n && (at_block[pos] || pos % 2 == 0)));
            if (pos && pos < 2 * n && !at_block[pos] && change_at(v, k)) steps++;
        }
        split += moves;
    }
    u32 nm = res->edge_move_start[2 * B];
    if (!ok || static_cast<u64>(split) * B > (1u << 24) || steps > (1u << 24)) {
        free(at_block);
        return false;
    }
    if (!split && !nm) {
        free(at_block);
        return true;
    }
    out->split_values = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (split + 1)));
    out->split_home = static_cast<u8 *>(codegen_malloc(static_cast<size_t>(split) * B + 1));
    out->edge_moves_start = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (2 * B + 1)));
    out->move_value = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (nm + 1)));
    out->move_src = static_cast<u8 *>(codegen_malloc(nm + 1));
    out->move_dst = static_cast<u8 *>(codegen_malloc(nm + 1));
    out->edge_stub_needed = static_cast<u8 *>(codegen_calloc(2 * B + 1, 1));
    out->slot_rep = static_cast<u32 *>(codegen_malloc(sizeof(u32) * (nv + 1)));
    if (steps) {
        out->step_start = static_cast<u32 *>(codegen_calloc(static_cast<size_t>(n) + 2, sizeof(u32)));
        out->step_value = static_cast<u32 *>(codegen_malloc(sizeof(u32) * steps));
        out->step_src = static_cast<u8 *>(codegen_malloc(steps));
        out->step_dst = static_cast<u8 *>(codegen_malloc(steps));
        out->step_move = static_cast<u8 *>(codegen_malloc(steps));
    }
    if (!out->split_values || !out->split_home || !out->edge_moves_start || !out->move_value || !out->move_src ||
        !out->move_dst || !out->edge_stub_needed || !out->slot_rep ||
        (steps && (!out->step_start || !out->step_value || !out->step_src || !out->step_dst || !out->step_move))) {
        free(at_block);
        return false;
    }
    for (u32 v = 0; v < nv; v++) {
        out->slot_rep[v] = res->rep && res->rep[v] < nv ? res->rep[v] : v;
        if (vflags[v] & RA_VREG_IGNORE) continue;
        bool moves = false;
        for (u32 k = res->range_start[v]; k < res->range_start[v + 1]; k++) moves = moves || res->range_reg[k] != res->reg[v];
        if (moves) out->split_values[out->split_count++] = v;
    }
    out->slot_rep[nv] = nv;
    for (u32 b = 0; b < B; b++)
        for (u32 k = 0; k < split; k++)
            out->split_home[static_cast<size_t>(b) * split + k] = home(ra_reg_at(res, out->split_values[k], 2 * block_start[b]));
    for (u32 e = 0; e <= 2 * B; e++) out->edge_moves_start[e] = res->edge_move_start[e];
    for (u32 m = 0; m < nm; m++) {
        out->move_value[m] = res->move_vreg[m];
        out->move_src[m] = home(res->move_from[m]);
        out->move_dst[m] = home(res->move_to[m]);
    }
    if (steps) {
        // Counted by instruction, then placed; within an instruction the
        // steps keep value order, so a group's first member moves the data.
        for (int pass = 0; pass < 2; pass++) {
            for (u32 q = 0; q < split; q++) {
                u32 v = out->split_values[q];
                for (u32 k = res->range_start[v] + 1; k < res->range_start[v + 1]; k++) {
                    u32 pos = res->range_pos[k];
                    if (pos == 0 || pos >= 2 * n || at_block[pos] || !change_at(v, k)) continue;
                    u8 from = home(ra_reg_at(res, v, pos - 1)), to = home(res->range_reg[k]);
                    if (pass == 0) {
                        out->step_start[pos / 2 + 1]++;
                        continue;
                    }
                    u32 s = out->step_start[pos / 2]++;
                    out->step_value[s] = v;
                    out->step_src[s] = from;
                    out->step_dst[s] = to;
                }
            }
            if (pass == 0)
                for (u32 i = 0; i < n; i++) out->step_start[i + 1] += out->step_start[i];
        }
        // The placing pass advanced each start to the next one's.
        for (u32 i = n; i > 0; i--) out->step_start[i] = out->step_start[i - 1];
        out->step_start[0] = 0;
        out->step_count = static_cast<u32>(steps);
        for (u32 i = 0; i < n; i++)
            for (u32 s = out->step_start[i]; s < out->step_start[i + 1]; s++) {
                u32 r = out->slot_rep[out->step_value[s]];
                out->step_move[s] = 1;
                for (u32 t = out->step_start[i]; t < s && out->step_move[s]; t++)
                    if (out->slot_rep[out->step_value[t]] == r) out->step_move[s] = 0;
            }
    }
    free(at_block);
    return true;
}

void codegen_homes_free(CodegenHomes *h) {
    free(h->split_values), free(h->split_home), free(h->edge_moves_start), free(h->move_value), free(h->move_src);
    free(h->move_dst), free(h->edge_stub_needed), free(h->slot_rep), free(h->step_start), free(h->step_value);
    free(h->step_src), free(h->step_dst), free(h->step_move);
    memset(h, 0, sizeof *h);
}

bool codegen_ptr_load_sign(u32 kd, u32 w, u32 *norm) {
    *norm = 0;
    bool narrow = (kd >= RK_I8 && kd <= RK_I32) || (kd >= RK_U8 && kd <= RK_U32);
    if (!narrow) return w == 4;
    u32 size = kd == RK_I8 || kd == RK_U8 ? 1 : kd == RK_I16 || kd == RK_U16 ? 2 : 4;
    bool sign = kd == RK_I8 || kd == RK_I16 || kd == RK_I32;
    if (size == w) return sign;
    if (w < 8) *norm = kd;
    return false;
}

static bool may_be_rare(const TacInstr *in, i32 trap_fn, u8 flags) {
    bool trap = in->a_kind == TAC_OPND_IMM && trap_fn >= 0 && in->a.value == trap_fn;
    return (flags & RA_INSTR_CALL) && !trap && (in->op == TAC_CALL || in->op == TAC_CALL_IND);
}

void codegen_mark_rare_calls(const TacFn *f, i32 trap_fn, u8 *iflags) {
    // The blocks that run seldom are looked for only when there is a call to mark.
    bool any = false;
    for (u32 b = 0, k = 0; b < f->block_count && !any; k += f->blocks[b].instr_count, b++)
        for (u32 i = 0; i < f->blocks[b].instr_count && !any; i++)
            any = may_be_rare(&f->blocks[b].instrs[i], trap_fn, iflags[k + i]);
    if (!any) return;
    u8 *rare = static_cast<u8 *>(codegen_calloc(f->block_count + 1, 1));
    if (!rare) return;
    if (tac_rare_blocks(f, rare))
        for (u32 b = 0, k = 0; b < f->block_count; k += f->blocks[b].instr_count, b++) {
            if (!rare[b]) continue;
            for (u32 i = 0; i < f->blocks[b].instr_count; i++)
                if (may_be_rare(&f->blocks[b].instrs[i], trap_fn, iflags[k + i])) iflags[k + i] |= RA_INSTR_RARE_CALL;
        }
    free(rare);
}

bool codegen_fold_arith(u32 op, i64 a, i64 a_ext, bool a_unsigned, i64 b, i64 *out) {
    u64 x = static_cast<u64>(a), y = static_cast<u64>(b);
    switch (op) {
    case TAC_ADD: x += y; break;
    case TAC_SUB: x -= y; break;
    case TAC_MUL: x *= y; break;
    case TAC_AND: x &= y; break;
    case TAC_OR: x |= y; break;
    case TAC_XOR: x ^= y; break;
    case TAC_SHL: x <<= (y & 63); break;
    case TAC_SHR:
        x = a_unsigned ? static_cast<u64>(a_ext) >> (y & 63) : static_cast<u64>(a_ext >> (y & 63));
        break;
    default: return false;
    }
    *out = static_cast<i64>(x);
    return true;
}
