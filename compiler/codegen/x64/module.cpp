// The module driver: runs the module passes, generates every function in
// module order into one code buffer, builds Win64 unwind data, resolves the
// calls between functions and lists the imports, as one CodegenResult.
//
// A reference the generator cannot resolve (a call or address of a function
// without code, a branch to a missing block) fails the module with a message
// naming the function; nothing is left for a writer to patch silently.
#include <atomic>
#include <type_traits>
#include <cstdio>
#include <cstdlib>

#include "../../front/timing.h"
#include "../../tac/opt_fn.h"
#include "../ra/ra.h"
#include "../../tac/opt_inline.h"
#include "../../tac/tac_cpu.h"
#include "../../tac/tac_trap.h"
#include "../../tac/tac_util.h"
#include "../chunk.h"
#include "../pool.h"
#include "x64.h"

static_assert(u32{X64_LOCAL_STRING} == u32{CODEGEN_LOCAL_STRING}, "the chunk helpers renumber this target's local strings");

static u8 g_x64_optimize = 1;
static u8 g_x64_plan = 1;  // with optimising on: plan functions into registers
static u8 g_vexo_syscall = 0;

void x64_codegen_set_optimize(bool on) { g_x64_optimize = on ? 1 : 0; }
void x64_codegen_set_plan(bool on) { g_x64_plan = on ? 1 : 0; }
void x64_codegen_set_vexo_syscall(bool on) { g_vexo_syscall = on ? 1 : 0; }

void x64_vexo_trap_bytes(u8 *out) {
    out[0] = g_vexo_syscall ? 0x0F : 0xCD;
    out[1] = g_vexo_syscall ? 0x05 : 0x80;
}

void codegen_result_free_code(CodegenResult *r) {
    if (!r) return;
    free(r->code);
    r->code = nullptr;
    r->code_len = r->code_cap = 0;
}

static bool uses_heap(const TacFn *f, bool *rsi_rdi) {
    u32 seen = 0;
    for (u32 b = 0; b < f->block_count; b++)
        for (u32 i = 0; i < f->blocks[b].instr_count; i++) seen |= codegen_op_flags(f->blocks[b].instrs[i].op);
    if (seen & (CODEGEN_OP_HEAP | CODEGEN_OP_BLOCK_COPY)) *rsi_rdi = true;
    return (seen & CODEGEN_OP_HEAP) != 0;
}

// Chooses where heap blocks come from, adding the declarations it needs
// before the functions are generated (heap: a live function takes heap
// blocks).
static void choose_allocator(X64Context *ctx, TacModule *m, TargetId target, bool heap) {
    ctx->alloc_mode = X64_ALLOC_NONE;
    ctx->alloc_fn = ctx->free_fn = ctx->heap_fn = -1;
    i32 a = find_rt_fn(m, "rt_alloc", 8), f = find_rt_fn(m, "rt_free", 7);
    if (a >= 0 && f >= 0) {
        ctx->alloc_mode = X64_ALLOC_RT;
        ctx->alloc_fn = a;
        ctx->free_fn = f;
        return;
    }
    if (!heap) return;
    if (target == ZIRK_TARGET_LINUX || target == ZIRK_TARGET_MACOS) {
        const char *lib = target == ZIRK_TARGET_MACOS ? "libSystem.B.dylib" : "libc.so.6";
        u32 c = trap_extern(m, "calloc", lib, 2, RK_PTR);
        u32 fr = trap_extern(m, "free", lib, 1, RK_VOID);
        if (c == TAC_NONE || fr == TAC_NONE) return;
        ctx->alloc_mode = X64_ALLOC_LIBC;
        ctx->alloc_fn = static_cast<i32>(c);
        ctx->free_fn = static_cast<i32>(fr);
    } else if (target == ZIRK_TARGET_WIN64) {
        u32 h = trap_extern(m, "GetProcessHeap", "kernel32.dll", 0, RK_PTR);
        u32 al = trap_extern(m, "HeapAlloc", "kernel32.dll", 3, RK_PTR);
        u32 fr = trap_extern(m, "HeapFree", "kernel32.dll", 3, RK_I32);
        if (h == TAC_NONE || al == TAC_NONE || fr == TAC_NONE) return;
        ctx->alloc_mode = X64_ALLOC_WINHEAP;
        ctx->alloc_fn = static_cast<i32>(al);
        ctx->free_fn = static_cast<i32>(fr);
        ctx->heap_fn = static_cast<i32>(h);
    }
}



static u16 code16(u32 off, u32 op, u32 info) { return static_cast<u16>((off & 0xFF) | (op << 8) | (info << 12)); }

// The Win64 unwind data of the prologue of frame.cpp: push rbp; mov rbp,rsp;
// allocation; register saves into the save area. False when it cannot be
// described in one record (the writer then builds its standard one), or
// with *oom set when the record found no memory (the function is then
// refused as out of memory: its file would differ).
static bool build_unwind(ZirkArena *arena, const X64Context *ctx, CodegenFunction *out, bool *oom) {
    *oom = false;
    u16 codes[80];
    u32 nc = 0;
    u32 m = ctx->save_area_size, n = ctx->frame_size;
    u32 last = ctx->save_count ? static_cast<u32>(ctx->save_end[ctx->save_count - 1]) : ctx->prologue_alloc_end;
    if (last > 255 || ctx->prologue_alloc_end > 255 || m > 240) return false;
    // Saves, last first, addressed from the frame register (rbp - m).
    struct Save { u32 end, op, reg, scaled; } saves[X64_MAX_SAVES];
    u32 ns = 0, off = 0;
    for (u32 r = 0; r < 16; r++)
        if (ctx->xmm_save_mask & (1u << r)) saves[ns] = {0, 8, r, off / 16}, ns++, off += 16;
    for (u32 r = 0; r < 16; r++)
        if (ctx->gpr_save_mask & (1u << r)) saves[ns] = {0, 4, r, off / 8}, ns++, off += 8;
    if (ns != ctx->save_count) return false;
    for (u32 i = 0; i < ns; i++) saves[i].end = static_cast<u32>(ctx->save_end[i]);
    for (u32 i = ns; i-- > 0;) {
        codes[nc++] = code16(saves[i].end, saves[i].op, saves[i].reg);
        codes[nc++] = static_cast<u16>(saves[i].scaled);
    }
    u32 rest = n - m;
    if (rest >= 8 && rest <= 128) {
        codes[nc++] = code16(ctx->prologue_alloc_end, 2, rest / 8 - 1);
    } else if (rest > 128 && rest <= 524287) {
        codes[nc++] = code16(ctx->prologue_alloc_end, 1, 0);
        codes[nc++] = static_cast<u16>(rest / 8);
    } else if (rest > 524287) {
        codes[nc++] = code16(ctx->prologue_alloc_end, 1, 1);
        codes[nc++] = static_cast<u16>(rest & 0xFFFF);
        codes[nc++] = static_cast<u16>(rest >> 16);
    }
    codes[nc++] = 0x0304;
    if (m >= 8 && m <= 128) codes[nc++] = code16(4, 2, m / 8 - 1);
    else if (m > 128) codes[nc++] = code16(4, 1, 0), codes[nc++] = static_cast<u16>(m / 8);
    codes[nc++] = 0x5001;
    u32 len = 4 + 2 * nc + ((nc & 1) ? 2 : 0);
    u8 *u = static_cast<u8 *>(zirk_arena_zalloc(arena, len, 4));
    if (!u) {
        *oom = true;
        return false;
    }
    u[0] = 1;
    u[1] = static_cast<u8>(last);
    u[2] = static_cast<u8>(nc);
    u[3] = static_cast<u8>(5 | ((m / 16) << 4));
    for (u32 i = 0; i < nc; i++) u[4 + 2 * i] = static_cast<u8>(codes[i]), u[5 + 2 * i] = static_cast<u8>(codes[i] >> 8);
    out->unwind = u;
    out->unwind_len = len;
    return true;
}

static bool name_is(const TacFn *f, const char *s) { return zirk_same_bytes(f->name, f->name_len, s, static_cast<u32>(strlen(s))); }

static void emit_syscall_stub(CodegenResult *cb, u32 p) {
    static const u8 k_moves[6][3] = {{0x48, 0x89, 0xF8}, {0x48, 0x89, 0xF7}, {0x48, 0x89, 0xD6},
                                     {0x48, 0x89, 0xCA}, {0x4D, 0x89, 0xC2}, {0x4D, 0x89, 0xC8}};
    for (u32 i = 0; i < 6 && (i == 0 || i < p); i++) emit_bytes(cb, k_moves[i], 3);
    u8 t[2];
    x64_vexo_trap_bytes(t);
    emit_bytes(cb, t, 2);
    emit8(cb, 0xC3);
}

// Functions whose inlining, optimising and planning run on the worker pool
// ahead of their emission: each job's copy lives in an arena of its own, and
// its context is the one the emitting loop would have had after planning.

// Whether function i is generated from an optimised copy (the loop's own test).
static bool takes_copy(const TacFn *f) { return !f->dead && !f->asm_code && f->block_count; }

// Functions start 16-aligned in the module's code, and a job emits its
// function at the start of a buffer of its own, so a loop head's alignment
// there is its alignment in the module: the emitting loop appends the bytes.
// The job's context and plan live on its thread's stack: the record holds
// only what the emitting loop takes (a window's hundreds of records each
// holding a context were 1.3 MB of the peak at 100,000 lines).
struct X64Job {
    bool emitted;         // the job emitted the function (else the loop does)
    bool refused;         // ... and refused it: `refusal` is the message, when kept
    u32 fixup_count;      // the function's fixups in `fixups`
    const char *refusal;
    ZirkArena *arena;     // what the job kept: its strings, unwind and refusal
    CodegenFunction out;  // frame size and unwind (in `arena`)
    // Kept from one use of the slot to the next.
    CodegenResult body;   // the function's code and the strings it added
    CodegenFixup *fixups;
    u32 fixup_capacity;
    u8 *facts_mem;
    size_t facts_cap;
};

struct X64Window {
    const X64Context *start;  // the context before the first function
    TacModule *module;
    const u8 *cycles;
    bool plan;
    u32 skip;    // the function made beside the windows (TAC_NONE: none)
    const u32 *fn_instrs;  // per function: its instructions and blocks
    u32 *fn_of;  // per job: its function
    u32 *order;  // the jobs in the order they are handed out
    X64Job *jobs;
    ZirkArena **arenas;  // per job slot, made on first use
    u32 size;   // job slots
    CodegenOut *outs;  // what the jobs keep, one set per thread that runs them
    u32 out_count;
    u32 count;  // jobs in the window
    u32 used;   // jobs emitted (their plans are freed)
};

// Fills window w with the functions from `from` on that take a copy;
// answers the function after the last one taken.
static u32 gather(void *window, u32 from, u32 *jobs) {
    X64Window *w = static_cast<X64Window *>(window);
    const TacModule *m = w->module;
    // What its jobs kept before has been taken by the emitting loop.
    codegen_outs_reset(w->outs, w->out_count);
    w->count = w->used = 0;
    u32 j = from;
    for (; j < m->fn_count && w->count < w->size; j++)
        if (takes_copy(&m->fns[j]) && j != w->skip) w->fn_of[w->count++] = j;
    codegen_order_jobs(w->order, w->fn_of, w->count, w->fn_instrs);
    *jobs = w->count;
    return j;
}

static bool window_alloc(void *user, void *window) {
    X64Window *w = static_cast<X64Window *>(window);
    *w = *static_cast<const X64Window *>(user);
    u32 size = w->size;
    w->fn_of = static_cast<u32 *>(calloc(size, sizeof(u32)));
    w->order = static_cast<u32 *>(calloc(size, sizeof(u32)));
    // A job reads its record and its arena slot before it writes them.
    w->jobs = static_cast<X64Job *>(zirk_calloc_written(size, sizeof(X64Job)));
    w->arenas = static_cast<ZirkArena **>(zirk_calloc_written(size, sizeof(ZirkArena *)));
    // Without the sets each job keeps its own arena.
    w->outs = codegen_outs_make(w->out_count);
    if (!w->outs) w->out_count = 0;
    return w->fn_of && w->order && w->jobs && w->arenas;
}

// Frees a window whose jobs have all returned.
static void window_free(void *window) {
    X64Window *w = static_cast<X64Window *>(window);
    u32 size = w->size;
    for (u32 k = 0; w->jobs && k < size; k++) free(w->jobs[k].body.code), free(w->jobs[k].fixups), free(w->jobs[k].facts_mem);
    for (u32 k = 0; w->arenas && k < size; k++)
        if (w->arenas[k]) zirk_arena_destroy(w->arenas[k]);
    codegen_outs_free(w->outs, w->out_count);
    w->outs = nullptr, w->out_count = 0;
    free(w->fn_of), free(w->order), free(w->jobs), free(w->arenas);
    w->fn_of = w->order = nullptr, w->jobs = nullptr, w->arenas = nullptr;
    w->count = w->used = 0;
}

static bool save_rsi_rdi(const X64Context *ctx, const TacFn *f, const TacFn *gen, u32 i) {
    if (!x64_is_win(ctx->target)) return false;
    bool rsi_rdi = false;
    uses_heap(gen, &rsi_rdi);
    return (rsi_rdi || f->c_entry || f->exported || name_is(f, "__zirk_init") || ctx->address_taken[i]);
}

// Inlines and optimises function i into arena `sa`: the copy to generate, or
// the function itself when nothing changed or memory ran out. The passes'
// working arrays come from the thread's frame region, given back here.
// The inlined and optimised copy of function i, else the function itself;
// *oom: memory ran out on the way (the copy may then be less optimised than
// it would be, so the function is refused as out of memory).
static TacFn *optimised_copy(ZirkArena *sa, TacModule *m, u32 i, const u8 *cycles, bool *oom) {
    u32 failures = opt_mem_failures();
    OptFrameMark mark = opt_frame_open();
    TacFn *inl = tac_inline_fn(sa, m, i, TAC_INLINE_X64, cycles);
    TacFn *opt = inl ? tac_opt_fn(sa, inl) : nullptr;
    opt_frame_close(mark);
    *oom = zirk_arena_out_of_memory(sa) || opt_mem_failures() != failures;
    return opt && !zirk_arena_out_of_memory(sa) ? opt : &m->fns[i];
}

// Sets the per-function fields of the context the way the emitting loop does
// before it plans function i (generated as gen).
static void begin_fn(X64Context *ctx, TacFn *f, TacFn *gen, u32 i) {
    ctx->fn = gen;
    ctx->fn_index = i;
    ctx->reg_count = gen->reg_count;
    ctx->gpr_save_mask = ctx->xmm_save_mask = 0;
    ctx->fixup_count = 0;
    if (save_rsi_rdi(ctx, f, gen, i)) ctx->gpr_save_mask |= (1u << RSI) | (1u << RDI);
    ctx->plan = nullptr;
    ctx->plan_oom = 0;
}

// A slot's first buffers, which grow by doubling from there: most jobs are
// small functions (some hundreds of bytes of code, a few fixups), and a
// window's hundreds of slots each holding the 4 KiB code buffer, the 3 KiB
// fixup list and the 16 KiB arena block a first growth gives kept a page of
// each in memory (10,000 lines at --opt 1: some 2 MB of the build's peak).
// A buffer that cannot be made here is made at its first growth.
enum : u32 { X64_JOB_CODE_FIRST = 512, X64_JOB_FIXUPS_FIRST = 32 };

static void first_buffers(X64Job *job) {
    if (!job->body.code && (job->body.code = static_cast<u8 *>(codegen_malloc(X64_JOB_CODE_FIRST))))
        job->body.code_cap = X64_JOB_CODE_FIRST;
    if (!job->fixups &&
        (job->fixups = static_cast<CodegenFixup *>(codegen_malloc(X64_JOB_FIXUPS_FIRST * sizeof(CodegenFixup)))))
        job->fixup_capacity = X64_JOB_FIXUPS_FIRST;
}

static void run_job(void *user, u32 index) {
    X64Window *w = static_cast<X64Window *>(user);
    u32 k = w->order[index];
    // What the job keeps goes to its thread's set, else to the slot's arena.
    bool refused = false;
    CodegenOut *o = codegen_out_take(w->outs, w->out_count, &refused);
    ZirkArena *sa = o ? o->arena : refused ? nullptr : w->arenas[k];
    if (!o && !refused) {
        if (!sa) sa = w->arenas[k] = codegen_job_arena(ZIRK_ARENA_MIN_BLOCK);
        else zirk_arena_reset(sa);
    }
    X64Job *job = &w->jobs[k];
    first_buffers(job);
    // Without an arena the emitting loop does this function itself.
    job->emitted = job->refused = false;
    // A job without its code buffer is left to the loop too: a buffer the
    // generator writes into is never null. The copies are the thread's, and
    // go back when the function is emitted; the slot's arena keeps what the
    // emitting loop takes (strings, unwind, refusal).
    ZirkArena *ca = sa && job->body.code ? opt_copy_arena() : nullptr;
    if (!ca) {
        codegen_out_give(o);
        return;
    }
    u32 i = w->fn_of[k];
    TacFn *f = &w->module->fns[i];
    bool copy_oom;
    TacFn *gen = optimised_copy(ca, w->module, i, w->cycles, &copy_oom);
    X64Context ctx = *w->start;
    X64Context *x = &ctx;
    CodegenPlan plan;
    begin_fn(x, f, gen, i);
    x->plan_oom = copy_oom;
    if (w->plan) x_plan_build(x, &plan);
    // The function into the job's buffer, from offset 0: its strings in the
    // buffer's own table, its fixups relative to its start.
    CodegenResult *b = &job->body;
    b->code_len = 0;
    b->oom = 0;
    b->strings = nullptr, b->string_count = 0;
    b->string_slots = nullptr, b->string_slot_cap = b->string_indexed = 0;
    x->code = x->result = b;
    x->arena = sa;
    x->str_cap = 0;
    x->local_strings = 1;
    x->refusal_arena = sa;
    x->refusal = nullptr;
    x->fixups = job->fixups, x->fixup_capacity = job->fixup_capacity;
    x->facts_mem = job->facts_mem, x->facts_cap = job->facts_cap;
    x->block_offset = nullptr, x->block_offset_count = 0;
    x_forget(x);
    bool ok = codegen_fn_body(x);
    if (b->oom) x_refuse_oom(x), ok = false;
    if (x->plan) x_plan_free(x, x->plan);
    x->plan = nullptr;
    job->fixups = x->fixups, job->fixup_capacity = x->fixup_capacity, job->fixup_count = x->fixup_count;
    job->facts_mem = x->facts_mem, job->facts_cap = x->facts_cap;
    job->out = CodegenFunction{};
    bool unwind_oom = false;
    if (ok && x64_is_win(x->target) && !build_unwind(sa, x, &job->out, &unwind_oom)) job->out.unwind = nullptr, job->out.unwind_len = 0;
    if (unwind_oom) x_refuse_oom(x), ok = false;
    job->out.frame_size = x->frame_size;
    job->refused = !ok;
    job->refusal = x->refusal;
    job->arena = sa;
    job->emitted = true;
    opt_copy_arena_done();
    codegen_out_give(o);
}

// Appends the function job emitted to the module's code as the emitting
// loop would have emitted it there: its strings entered in the order it
// added them, its fixups moved to its place. False when it was refused
// (its message printed now) or memory ran out.
static bool append_job(ZirkArena *arena, X64Context *ctx, X64Job *job, TacFn *f, CodegenFunction *cf, CodegenFixup **calls,
                       u32 *call_count, u32 *call_cap) {
    CodegenResult *r = ctx->result;
    if (job->refused) {
        codegen_print_refusal(arena, job->refusal);
        return false;
    }
    while (r->code_len & 15) emit8(r, 0xCC);
    u32 start = r->code_len;
    const CodegenResult *b = &job->body;
    if (b->code_len) emit_bytes(r, b->code, b->code_len);
    cf->code_offset = start;
    cf->code_size = b->code_len;
    cf->frame_size = job->out.frame_size;
    if (job->out.unwind) {
        cf->unwind = static_cast<u8 *>(zirk_arena_alloc(arena, job->out.unwind_len, 4));
        if (!cf->unwind) return false;
        memcpy(cf->unwind, job->out.unwind, job->out.unwind_len);
        cf->unwind_len = job->out.unwind_len;
    }
    u32 to[64];
    u32 *string_to = b->string_count <= 64 ? to : zirk_arena_array<u32>(job->arena, b->string_count);
    if (!string_to) return false;
    if (!codegen_take_strings(arena, r, &ctx->str_cap, b->strings, b->string_count, string_to)) {
        ctx->fn = f;
        x_refuse_oom(ctx);
        ctx->failed = 0;
        return false;
    }
    if (!codegen_take_fixups(arena, r, calls, call_count, call_cap, job->fixups, job->fixup_count, start, string_to)) return false;
    codegen_note_pool_emitted();
    return true;
}

// Without optimising, the functions are emitted on the worker pool: a job
// emits a run of consecutive functions (a chunk) into a buffer of its own,
// from the context the emitting loop has between two functions, and the loop
// appends them in module order. Stack-slot code has no alignment of its own,
// so its bytes do not depend on where it starts; the strings a chunk adds are
// numbered in its own table (X64_LOCAL_STRING) and entered into the module's
// in the order they were added, function by function.
enum : u32 { X64_CHUNK_INSTRS = 4096, X64_CHUNKS_PER_THREAD = 4 };
// Bytes of code reserved per instruction and block counted, and at most.
enum : u64 { X64_CODE_PER_INSTR = 8, X64_CODE_CAP_MAX = 1ull << 30 };
static u32 g_x64_chunk_fns = 0;  // 0: a chunk ends by its instructions alone

void x64_codegen_set_emit_chunk(u32 fns) { g_x64_chunk_fns = fns; }

// What a job keeps of one function it emitted.
struct X64Emitted {
    u32 code_start, code_len;  // in the chunk's buffer
    u32 fixup_end;             // the chunk's fixups up to here are this function's and those before it
    u32 string_end;            // the chunk's strings up to here were added by it or those before it
    u32 frame_size;
    u8 *unwind;  // in the chunk's arena (null: the writer's standard one)
    u32 unwind_len;
};

struct X64Chunk {
    CodegenChunk base;
    X64Emitted *fns;  // in the chunk's arena
    // Kept from one use of the slot to the next.
    CodegenResult body;  // code and the chunk's strings
    // The working buffers of a job that found no set of the window's free.
    CodegenFixup *own_fixups;
    u32 own_fixup_cap;
    u8 *own_facts;
    size_t own_facts_cap;
};

static X64Chunk *x64_chunk(CodegenChunk *c) { return reinterpret_cast<X64Chunk *>(c); }

static void emit_chunk_release(void *chunk) {
    X64Chunk *c = static_cast<X64Chunk *>(chunk);
    free(c->body.code), free(c->own_fixups), free(c->own_facts);
}

static void emit_chunk(void *window, u32 k) {
    CodegenEmitWindow *w = static_cast<CodegenEmitWindow *>(window);
    X64Chunk *c = x64_chunk(codegen_emit_chunk(w, k));
    CodegenChunk *h = &c->base;
    // Without an arena the emitting loop emits these functions itself.
    if (!codegen_chunk_begin(h)) return;
    c->fns = zirk_arena_array<X64Emitted>(h->arena, h->body_count);
    if (!c->fns) return;
    // The job's context lives on its thread's stack (the window's records
    // hold none: each would be written at the window's making and again
    // here).
    X64Context ctx = *static_cast<const X64Context *>(w->start);
    X64Context *x = &ctx;
    x->block_offset = nullptr, x->block_offset_count = 0;
    CodegenResult *b = &c->body;
    b->code_len = 0;
    b->oom = 0;
    b->strings = nullptr, b->string_count = 0;
    b->string_slots = nullptr, b->string_slot_cap = b->string_indexed = 0;
    // Sized from the chunk's instructions, as the module's buffer is, so
    // that it seldom grows (each growth copies it and touches fresh pages);
    // a slot's buffer too small for its next chunk is made anew (it holds
    // nothing to keep).
    u64 want = h->instrs * X64_CODE_PER_INSTR + 256;
    if (want > X64_CODE_CAP_MAX) want = X64_CODE_CAP_MAX;
    if (b->code && b->code_cap < want) free(b->code), b->code = nullptr, b->code_cap = 0;
    if (!b->code && (b->code = static_cast<u8 *>(codegen_malloc(want)))) b->code_cap = static_cast<u32>(want);
    if (!b->code) return;  // not done: the loop emits these functions itself
    // The per-function fixups and slot tables from the window's sets: the
    // chunk keeps nothing of them.
    CodegenWork *work = codegen_work_take(w);
    if (work) {
        x->fixups = static_cast<CodegenFixup *>(work->mem[0]), x->fixup_capacity = static_cast<u32>(work->cap[0]);
        x->facts_mem = static_cast<u8 *>(work->mem[1]), x->facts_cap = static_cast<size_t>(work->cap[1]);
    } else {
        x->fixups = c->own_fixups, x->fixup_capacity = c->own_fixup_cap;
        x->facts_mem = c->own_facts, x->facts_cap = c->own_facts_cap;
    }
    x->code = x->result = b;
    x->arena = h->arena;
    x->str_cap = 0;
    x->local_strings = 1;
    x->refusal_arena = h->arena;
    bool win = x64_is_win(x->target);
    for (u32 i = h->first; i < h->end && !h->refused; i++) {
        TacFn *f = &w->module->fns[i];
        if (!takes_copy(f)) continue;
        X64Emitted *e = &c->fns[h->emitted++];
        x->refusal = nullptr;
        x_forget(x);
        begin_fn(x, f, f, i);
        e->code_start = b->code_len;
        bool ok = codegen_fn_body(x);
        if (b->oom) x_refuse_oom(x), ok = false;
        e->code_len = b->oom ? 0 : b->code_len - e->code_start;
        e->frame_size = x->frame_size;
        for (u32 q = 0; q < x->fixup_count; q++) x->fixups[q].offset -= e->code_start;
        if (ok && !codegen_chunk_keep_fixups(h, x->fixups, x->fixup_count)) {
            x_refuse_oom(x);
            ok = false;
        }
        CodegenFunction cf = {};
        e->unwind = nullptr, e->unwind_len = 0;
        bool unwind_oom = false;
        if (ok && win && build_unwind(h->arena, x, &cf, &unwind_oom)) e->unwind = cf.unwind, e->unwind_len = cf.unwind_len;
        if (unwind_oom) x_refuse_oom(x), ok = false;
        e->fixup_end = h->fixup_count;
        e->string_end = b->string_count;
        if (!ok) h->refused = true, h->refusal = x->refusal;
        x->failed = 0;
    }
    if (work) {
        work->mem[0] = x->fixups, work->cap[0] = x->fixup_capacity;
        work->mem[1] = x->facts_mem, work->cap[1] = x->facts_cap;
        codegen_work_give(work);
    } else {
        c->own_fixups = x->fixups, c->own_fixup_cap = x->fixup_capacity;
        c->own_facts = x->facts_mem, c->own_facts_cap = x->facts_cap;
    }
    codegen_chunk_end(h, b->string_count);
}

// Appends the next function of chunk c to the module's code as the emitting
// loop would have emitted it there. False when it was refused (its message
// printed now) or memory ran out.
static bool append_emitted(ZirkArena *arena, X64Context *ctx, X64Chunk *xc, u32 p, TacFn *f, CodegenFunction *cf,
                           CodegenFixup **calls, u32 *call_count, u32 *call_cap) {
    CodegenResult *r = ctx->result;
    CodegenChunk *c = &xc->base;
    if (p >= c->emitted) {  // after a refused one: not reached
        if (c->refused && c->refusal == codegen_oom_refusal) codegen_mark_oom(arena);
        return false;
    }
    const X64Emitted *e = &xc->fns[p];
    u32 start = r->code_len;
    if (e->code_len) emit_bytes(r, xc->body.code + e->code_start, e->code_len);
    cf->code_offset = start;
    cf->code_size = e->code_len;
    cf->frame_size = e->frame_size;
    if (p + 1 == c->emitted && c->refused) {
        codegen_print_refusal(arena, c->refusal);
        return false;
    }
    if (e->unwind) {
        cf->unwind = static_cast<u8 *>(zirk_arena_alloc(arena, e->unwind_len, 4));
        if (!cf->unwind) return false;
        memcpy(cf->unwind, e->unwind, e->unwind_len);
        cf->unwind_len = e->unwind_len;
    }
    u32 s0 = p ? xc->fns[p - 1].string_end : 0, f0 = p ? xc->fns[p - 1].fixup_end : 0;
    if (!codegen_take_strings(arena, r, &ctx->str_cap, xc->body.strings + s0, e->string_end - s0, c->string_to + s0)) {
        ctx->fn = f;
        x_refuse_oom(ctx);
        ctx->failed = 0;
        return false;
    }
    if (!codegen_take_fixups(arena, r, calls, call_count, call_cap, c->fixups + f0, e->fixup_end - f0, start, c->string_to))
        return false;
    codegen_note_pool_emitted();
    return true;
}

// The fixups to expect, the functions whose address is taken and whether
// a live function takes heap blocks, counted over a range of functions on
// the pool, in the walk of the module passes.

struct X64Counts {
    TacModule *m;
    ZirkArena *arena;
    X64Context *ctx;
    TargetId target;
    u8 *address_taken;
    u32 *fn_instrs;  // per function: its instructions and blocks
    u32 cap;         // entries of both arrays
    bool oom;        // the arrays could not grow
    std::atomic<u64> refs, calls, instrs;  // instrs: all functions' instructions and blocks
    std::atomic<bool> heap;
};

// Function i's counts (with its instruction count stored), its address
// operands marked.
static u64 count_fn(X64Counts *c, u32 i, u64 *refs, u64 *calls) {
    const TacModule *m = c->m;
    const TacFn *f = &m->fns[i];
    u64 instrs = 0;
    u32 seen = 0;
    for (u32 b = 0; b < f->block_count; b++) {
        const TacInstr *in = f->blocks[b].instrs, *last = in + f->blocks[b].instr_count;
        instrs += f->blocks[b].instr_count + 1;
        for (; in < last; in++) {
            u32 op = in->op, fl = codegen_op_flags(op);
            seen |= fl;
            *refs += (fl & CODEGEN_OP_DATA_REF) != 0;
            *calls += (fl & CODEGEN_OP_CALL_SITE) != 0;
            if (op == TAC_FN_ADDR && in->a.value >= 0 && static_cast<u64>(in->a.value) < m->fn_count &&
                static_cast<u64>(in->a.value) < c->cap)
                std::atomic_ref<u8>(c->address_taken[in->a.value]).store(1, std::memory_order_relaxed);
        }
    }
    if ((seen & CODEGEN_OP_HEAP) && !f->dead) c->heap.store(true, std::memory_order_relaxed);
    c->fn_instrs[i] = instrs < UINT32_MAX ? static_cast<u32>(instrs) : UINT32_MAX;
    return instrs;
}

static void count_range(void *user, u32 first, u32 end) {
    X64Counts *c = static_cast<X64Counts *>(user);
    u64 refs = 0, calls = 0, all = 0;
    for (u32 i = first; i < end; i++) all += count_fn(c, i, &refs, &calls);
    c->instrs.fetch_add(all, std::memory_order_relaxed);
    c->refs.fetch_add(refs, std::memory_order_relaxed);
    c->calls.fetch_add(calls, std::memory_order_relaxed);
}

// After the walk: the allocator, whose declarations come before the
// passes add their functions.
static void counts_walked(void *user, u32) {
    X64Counts *c = static_cast<X64Counts *>(user);
    choose_allocator(c->ctx, c->m, c->target, c->heap.load(std::memory_order_relaxed));
}

// A function the passes rewrote or added: counted again (its calls and
// data references are added to the totals, which only size buffers).
static void counts_again(void *user, u32 i) {
    X64Counts *c = static_cast<X64Counts *>(user);
    if (c->oom) return;
    if (i + 1 >= c->cap) {
        u32 cap = c->m->fn_count + 1 > 2 * c->cap ? c->m->fn_count + 1 : 2 * c->cap;
        u8 *taken = zirk_arena_array<u8>(c->arena, cap);
        u32 *instrs = zirk_arena_array<u32>(c->arena, cap);
        if (!taken || !instrs) {
            c->oom = true;
            return;
        }
        memcpy(taken, c->address_taken, c->cap);
        memcpy(instrs, c->fn_instrs, c->cap * sizeof(u32));
        c->address_taken = taken, c->fn_instrs = instrs, c->cap = cap;
    }
    u64 was = c->fn_instrs[i], refs = 0, calls = 0;
    u64 now = count_fn(c, i, &refs, &calls);
    c->instrs.store(c->instrs.load(std::memory_order_relaxed) - was + now, std::memory_order_relaxed);
    c->refs.fetch_add(refs, std::memory_order_relaxed);
    c->calls.fetch_add(calls, std::memory_order_relaxed);
}

static CodegenResult *generate_module(ZirkArena *arena, TacModule *m, TargetId target) {
    if (!m || !arena) return nullptr;
    // The module passes and the tables before the functions count as generating.
    double tm = zirk_tm_start();
    if (target != ZIRK_TARGET_VEXO && target != ZIRK_TARGET_WIN64 && target != ZIRK_TARGET_LINUX &&
        target != ZIRK_TARGET_MACOS && target != ZIRK_TARGET_UEFI) {
        fprintf(stderr, "error: the x86-64 generator does not build for target %s\n", zirk_target_name(target));
        return nullptr;
    }
    X64Context ctx;
    memset(&ctx, 0, sizeof ctx);
    ctx.instr_start = ctx.watch_value = UINT32_MAX;
    // One walk over the instructions, beside the module passes': the
    // fixups to expect, the functions whose address is taken, the heap's
    // users; the allocator is chosen after it (its declarations come first).
    // Without optimising, the chunks of the pool are cut by these counts;
    // optimising, they find the job too large to make in its turn. (Room
    // for the functions the passes add.)
    X64Counts counts;
    counts.m = m;
    counts.arena = arena;
    counts.ctx = &ctx;
    counts.target = target;
    counts.cap = m->fn_count + 16;
    counts.oom = false;
    counts.address_taken = zirk_arena_array<u8>(arena, counts.cap);
    counts.fn_instrs = zirk_arena_array<u32>(arena, counts.cap);
    if (!counts.address_taken || !counts.fn_instrs) return nullptr;
    counts.refs.store(0, std::memory_order_relaxed);
    counts.calls.store(0, std::memory_order_relaxed);
    counts.instrs.store(0, std::memory_order_relaxed);
    counts.heap.store(false, std::memory_order_relaxed);
    // rt_alloc and rt_free, when the module has them, need no walk.
    ctx.alloc_mode = X64_ALLOC_NONE;
    ctx.alloc_fn = ctx.free_fn = ctx.heap_fn = -1;
    CodegenPrepareWalk walk = {count_range, counts_walked, counts_again, &counts};
    if (!codegen_prepare_module(arena, m, target, &walk)) return nullptr;
    if (counts.oom) {
        codegen_mark_oom(arena);
        return nullptr;
    }
    u8 *address_taken = counts.address_taken;
    u32 counted = m->fn_count;

    CodegenResult *r = zirk_arena_new<CodegenResult>(arena);
    if (!r) return nullptr;
    r->target = target;
    r->root_fn_first = m->root_fn_first;
    r->root_fn_count = m->root_fn_count;
    r->library = m->lib_name ? 1 : 0;
    r->fn_cap = m->fn_count ? m->fn_count : 1;
    r->fns = zirk_arena_array<CodegenFunction>(arena, r->fn_cap);
    if (!r->fns) return nullptr;

    u64 s_count = counts.refs.load(std::memory_order_relaxed), c_count = counts.calls.load(std::memory_order_relaxed);
    // The code buffer is sized from the instructions up front (some 6 bytes
    // of code each; the optimiser's inlining adds more), so that it seldom
    // grows: each growth copies it and touches fresh pages. Room it does not
    // use is never touched.
    u64 code_cap = counts.instrs.load(std::memory_order_relaxed) * X64_CODE_PER_INSTR + 4096;
    r->code_cap = static_cast<u32>(code_cap < X64_CODE_CAP_MAX ? code_cap : X64_CODE_CAP_MAX);
    r->code = static_cast<u8 *>(codegen_malloc(r->code_cap));
    if (!r->code) {
        codegen_mark_oom(arena);
        return nullptr;
    }
    // vexo: a lazily bound import gets a thunk and an 8-byte import slot
    // after the module's globals.
    u32 *import_slot = nullptr, k_imports = 0;
    if (target == ZIRK_TARGET_VEXO && m->fn_count) {
        u8 *referenced = zirk_arena_array<u8>(arena, m->fn_count);
        import_slot = zirk_arena_array<u32>(arena, m->fn_count);
        if (!referenced || !import_slot) {
            free(r->code);
            r->code = nullptr;
            return nullptr;
        }
        for (u32 i = 0; i < m->fn_count; i++) {
            const TacFn *f = &m->fns[i];
            for (u32 b = 0; b < f->block_count; b++)
                for (u32 k = 0; k < f->blocks[b].instr_count; k++) {
                    const TacInstr *in = &f->blocks[b].instrs[k];
                    if ((in->op == TAC_CALL || in->op == TAC_FN_ADDR) && in->a_kind == TAC_OPND_IMM && in->a.value >= 0 &&
                        static_cast<u64>(in->a.value) < m->fn_count)
                        referenced[in->a.value] = 1;
                }
            if (f->asm_code)
                for (u32 k = 0; k < f->asm_code->reloc_count_sysv; k++)
                    if (f->asm_code->relocs_sysv[k].fn_index < m->fn_count) referenced[f->asm_code->relocs_sysv[k].fn_index] = 1;
        }
        for (u32 i = 0; i < m->fn_count; i++) {
            const TacFn *f = &m->fns[i];
            bool lazy = !f->block_count && !f->asm_code && f->lib_name_len && !f->link_marker && !f->dead &&
                        (!f->lib_import || referenced[i]);
            import_slot[i] = lazy ? m->global_count + k_imports++ : TAC_NONE;
        }
    }
    r->fixup_cap = static_cast<u32>(s_count + 8ull * k_imports + m->fn_count + 64);
    r->fixups = zirk_arena_array<CodegenFixup>(arena, r->fixup_cap);
    u32 call_cap = static_cast<u32>(c_count + m->fn_count + 64), call_count = 0;
    CodegenFixup *calls = zirk_arena_array<CodegenFixup>(arena, call_cap);
    r->strings = zirk_arena_array<CodegenString>(arena, m->str_count + 4ull * k_imports + 32);
    r->globals = zirk_arena_array<CodegenGlobal>(arena, m->global_count + k_imports + 1);
    if (!r->fixups || !calls || !r->strings || !r->globals) {
        free(r->code);  // the module's arena ran out: the buffer is the heap's
        r->code = nullptr;
        return nullptr;
    }
    codegen_copy_data(m, r);
    for (u32 k = 0; k < k_imports; k++) r->globals[r->global_count++] = CodegenGlobal{0, 8, 0, 0, 8};

    bool win = x64_is_win(target);
    bool failed = false;
    // Optimising: each function is generated from its inlined and optimised
    // copy, made in a scratch arena that is reset per function.
    bool optimize = g_x64_optimize != 0;
    ZirkArena *scratch = optimize ? zirk_arena_create(1u << 20) : nullptr;
    u32 failures = opt_mem_failures();
    u8 *cycles = optimize ? tac_recursive_fns_spread(arena, m, codegen_scan_functions) : nullptr;
    // Without the whole table of recursive functions the module would be
    // inlined otherwise: the build fails as out of memory.
    bool cycles_oom = optimize && (!cycles || opt_mem_failures() != failures);
    ctx.code = ctx.result = r;
    ctx.module = m;
    ctx.target = target;
    ctx.address_taken = address_taken;
    ctx.arena = arena;
    ctx.str_cap = m->str_count + 4 * k_imports + 32;
    ctx.trap_fn = find_rt_fn(m, "__zirk_trap", 11);
    // With more than one thread, the optimised copies and their plans are
    // made a window of functions at a time on the pool, from the context as
    // it stands before the first function: while one window is emitted, the
    // helpers make the next one.
    u32 threads = codegen_threads(), window = codegen_window_jobs(threads, m->fn_count);
    X64Window pw[2] = {};
    X64Context start = ctx;
    CodegenWindows ws = {};
    bool pool = false;
    X64Window side = {};
    CodegenRun side_run;
    bool beside = false;  // side_run is making side's job
    // Without optimising, chunks of functions are emitted on the pool.
    CodegenEmitWindow ew[2] = {};
    CodegenWindows ews = {};
    CodegenEmitWindow like = {&start, m, nullptr, sizeof(X64Chunk), X64_CHUNKS_PER_THREAD, 0, 0, X64_CHUNK_INSTRS, g_x64_chunk_fns, takes_copy, emit_chunk_release, counts.fn_instrs, counted, 0, 0, nullptr, 0};
    bool emit_pool = !optimize && codegen_emit_begin(&ews, ew, threads, &like, emit_chunk);
    if (optimize && threads > 1 && m->fn_count > 1 && !cycles_oom) {
        X64Window like = {};
        like.module = m;
        like.cycles = cycles;
        like.plan = g_x64_plan != 0;
        like.start = &start;
        like.size = window;
        // The caller's thread runs jobs too when it makes a window itself.
        like.out_count = threads + 1;
        like.skip = TAC_NONE;
        like.fn_instrs = counts.fn_instrs;
        pool = codegen_windows_begin(&ws, threads, &pw[0], &pw[1], window_alloc, &like, gather, run_job, window_free);
        // A function whose job would outlast the others' starts beside the
        // windows, on a helper of its own, and waits there for its turn.
        u32 h = pool ? codegen_heavy_fn(m, counts.fn_instrs, takes_copy) : TAC_NONE;
        like.size = 1;
        like.out_count = 1;
        if (h != TAC_NONE && window_alloc(&like, &side)) {
            side.fn_of[0] = h;
            side.count = 1;
            pw[0].skip = pw[1].skip = h;
            codegen_side_start(&side_run, 1, run_job, &side);
            beside = true;
        }
    }
    zirk_tm_add("generate", &tm);
    if (cycles_oom) failed = true, ctx.oom = 1;
    for (u32 i = 0; i < m->fn_count && !failed; i++) {
        TacFn *f = &m->fns[i];
        CodegenFunction *cf = codegen_add_fn(r, f);
        if (f->dead) continue;
        if (f->asm_code) {
            const TacAsmCode *ac = f->asm_code;
            const u8 *bytes = win ? ac->code_win64 : ac->code_sysv;
            u32 len = win ? ac->len_win64 : ac->len_sysv;
            const TacAsmReloc *rel = win ? ac->relocs_win64 : ac->relocs_sysv;
            u32 nrel = win ? ac->reloc_count_win64 : ac->reloc_count_sysv;
            while (r->code_len & 15) emit8(r, 0xCC);
            u32 start = r->code_len;
            if (len) emit_bytes(r, bytes, len);
            for (u32 k = 0; k < nrel && !failed; k++)
                if (!codegen_grow_fixups(arena, &calls, &call_count, &call_cap, CodegenFixup{FIXUP_CALL, start + rel[k].offset, rel[k].fn_index}))
                    failed = true;
            cf->code_offset = start;
            cf->code_size = len;
            if (win) {
                static const u8 k_leaf[4] = {1, 0, 0, 0};
                cf->unwind = static_cast<u8 *>(zirk_arena_alloc(arena, 4, 4));
                if (!cf->unwind) {
                    failed = true;
                    continue;
                }
                memcpy(cf->unwind, k_leaf, 4);
                cf->unwind_len = 4;
            }
            continue;
        }
        if (!f->block_count) {
            if (target == ZIRK_TARGET_VEXO && f->name_len >= 10 && memcmp(f->name, "__syscall", 9) == 0) {
                cf->code_offset = r->code_len;
                emit_syscall_stub(r, f->param_count);
                cf->code_size = r->code_len - cf->code_offset;
            } else if (target == ZIRK_TARGET_VEXO && import_slot && import_slot[i] != TAC_NONE) {
                char *path = static_cast<char *>(zirk_arena_alloc(arena, f->lib_name_len + 10, 1));
                if (!path) {
                    failed = true;
                    continue;
                }
                memcpy(path, "/lib/", 5);
                memcpy(path + 5, f->lib_name, f->lib_name_len);
                memcpy(path + 5 + f->lib_name_len, ".vxo", 5);
                ctx.fn = f;
                cf->code_offset = r->code_len;
                const char *sym = f->link_name ? f->link_name : f->name;
                u32 sl = f->link_name ? f->link_name_len : f->name_len;
                cf->code_size = emit_link_thunk(&ctx, import_slot[i], sym, sl, path, f->lib_name_len + 9, f->lib_import != 0);
                if (ctx.failed) failed = true;
            }
            continue;
        }
        if (emit_pool) {
            u32 p;
            CodegenChunk *c = codegen_emit_take(&ews, ew, i, &p);
            if (c->done) {
                if (!append_emitted(arena, &ctx, x64_chunk(c), p, f, cf, &calls, &call_count, &call_cap)) failed = true;
                zirk_tm_add("generate", &tm);
                continue;
            }
        }
        TacFn *gen = f;
        bool copy_oom = false;
        CodegenPlan plan;
        if (pool) {
            X64Job *job;
            if (side.count && i == side.fn_of[0]) {
                if (beside) codegen_side_finish(&side_run);
                beside = false;
                job = &side.jobs[side.used++];
                zirk_tm_add("optimise", &tm);
            } else {
                X64Window *w = &pw[ws.cur];
                if (w->used == w->count) {
                    w = static_cast<X64Window *>(codegen_windows_rotate(&ws, i));
                    zirk_tm_add("optimise", &tm);
                }
                job = &w->jobs[w->used++];
            }
            // Without an arena the job did nothing: the loop does it all.
            if (job->emitted) {
                if (!append_job(arena, &ctx, job, f, cf, &calls, &call_count, &call_cap)) failed = true;
                zirk_tm_add("generate", &tm);
                continue;
            }
        }
        if (optimize) {
            ZirkArena *sa = scratch ? scratch : arena;
            if (scratch) zirk_arena_reset(scratch);
            gen = optimised_copy(sa, m, i, cycles, &copy_oom);
            while (r->code_len & 15) emit8(r, 0xCC);
            zirk_tm_add("optimise", &tm);
        }
        begin_fn(&ctx, f, gen, i);
        ctx.plan_oom = copy_oom;
        if (optimize && g_x64_plan) x_plan_build(&ctx, &plan);
        u32 start = r->code_len;
        if (!codegen_fn_body(&ctx)) failed = true;
        if (ctx.plan) x_plan_free(&ctx, ctx.plan);
        ctx.plan = nullptr;
        cf->code_offset = start;
        cf->code_size = r->code_len - start;
        cf->frame_size = ctx.frame_size;
        bool unwind_oom = false;
        if (win && !build_unwind(arena, &ctx, cf, &unwind_oom)) cf->unwind = nullptr, cf->unwind_len = 0;
        if (unwind_oom) x_refuse_oom(&ctx), failed = true;
        for (u32 k = 0; k < ctx.fixup_count && !failed; k++) {
            CodegenFixup fx = ctx.fixups[k];
            bool ok = fx.kind == FIXUP_CALL ? codegen_grow_fixups(arena, &calls, &call_count, &call_cap, fx)
                                            : codegen_grow_fixups(arena, &r->fixups, &r->fixup_count, &r->fixup_cap, fx);
            if (!ok) failed = true;
        }
        ctx.failed = 0;
        zirk_tm_add("generate", &tm);
    }
    free(ctx.fixups);
    free(ctx.facts_mem);
    ctx.fixups = nullptr;
    if (scratch) zirk_arena_destroy(scratch);
    if (beside) codegen_side_finish(&side_run);
    window_free(&side);
    static_assert(std::is_trivially_copyable_v<X64Window> && std::is_trivially_copyable_v<CodegenEmitWindow>);
    codegen_windows_end_beside(&ws, pw, sizeof(X64Window));
    codegen_windows_end_beside(&ews, ew, sizeof(CodegenEmitWindow));
    if (r->oom || ctx.oom) codegen_mark_oom(arena), failed = true;
    if (failed) {
        free(r->code);
        r->code = nullptr;
        return nullptr;
    }

    u32 u = m->unreachable_fn ? m->unreachable_fn - 1 : TAC_NONE;
    bool u_ok = u < r->fn_count && r->fns[u].code_size;
    if (u_ok)
        for (u32 i = 0; i < r->fn_count; i++)
            if (m->fns[i].dead) r->fns[i].code_offset = r->fns[u].code_offset;
    for (u32 k = 0; k < call_count; k++) {
        u32 t = calls[k].target;
        if (t < m->fn_count && m->fns[t].dead && u_ok) t = u;
        if (t >= r->fn_count || !r->fns[t].code_size) {
            if (t < m->fn_count)
                codegen_fn_refuse(&m->fns[t], "a call or address names a function that has no code on this target:");
            else
                fprintf(stderr, "error: a call names function %u, which the module does not have\n", t);
            free(r->code);
            r->code = nullptr;
            return nullptr;
        }
        patch_rel32(r, calls[k].offset, r->fns[t].code_offset);
    }

    if (!codegen_list_imports(arena, m, r, target, "lib")) {
        free(r->code);
        r->code = nullptr;
        return nullptr;
    }
    (void)g_x64_optimize;
    zirk_tm_add("generate", &tm);
    return r;
}

// One set of helper threads serves every run of the module's generation.
CodegenResult *x64_codegen(ZirkArena *arena, TacModule *m, TargetId target) {
    codegen_pool_begin(codegen_threads());
    CodegenResult *r = generate_module(arena, m, target);
    codegen_pool_end();
    return r;
}
