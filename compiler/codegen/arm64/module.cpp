// The ARM64 module driver: runs the module passes, generates every function
// in module order into one code buffer, resolves the calls and function
// addresses between functions and lists the imports, as one CodegenResult.
//
// A reference the generator cannot resolve or reach (a call or address of a
// function without code, a branch that does not reach even in long-branch
// form, an operand an encoder cannot hold) fails the module with a message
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
#include "a64.h"

static_assert(u32{A64_LOCAL_STRING} == u32{CODEGEN_LOCAL_STRING}, "the chunk helpers renumber this target's local strings");

static u8 g_a64_optimize = 1;
// Registers the generated code holds values in (bit n = xn): none on the
// stack-slot path, where every value lives in its slot.
static u32 g_a64_used_regs = 0;

void aarch64_codegen_set_optimize(int on) { g_a64_optimize = static_cast<u8>(on); }
u32 aarch64_codegen_allocatable(void) { return 0x1FF8FDF8u; }
u32 aarch64_codegen_used_regs(void) { return g_a64_used_regs; }

// The fixup list's growth, out of the common path.
__attribute__((noinline)) static bool grow_fixups(A64GenContext *ctx) {
    if (codegen_fixups_double(&ctx->fixups, &ctx->fixup_cap)) return true;
    a_refuse_oom(ctx);
    return false;
}

void add_fixup(A64GenContext *ctx, u32 kind, u32 offset, u32 target) {
    if (ctx->fixup_count == ctx->fixup_cap && !grow_fixups(ctx)) return;
    ctx->fixups[ctx->fixup_count++] = CodegenFixup{kind, offset, target};
}

void a_refuse_oom(A64GenContext *ctx) {
    if (!ctx->failed) ctx->refusal = codegen_oom_refusal;
    ctx->failed = 1;
    ctx->oom = 1;
}

void a_refuse_code(A64GenContext *ctx, const A64Code *c) {
    if (c->reason == a64_oom_reason) a_refuse_oom(ctx);
    else a_refuse(ctx, c->reason ? c->reason : "the code could not be encoded");
}

void a_refuse(A64GenContext *ctx, const char *what) {
    if (!ctx->failed) codegen_report_refusal(ctx->fn, ctx->refusal_arena, &ctx->refusal, what);
    ctx->failed = 1;
}


// Heap blocks come from the module's rt_alloc and rt_free, else from the C
// library's calloc and free (declared here before any function is built;
// heap: a live function takes heap blocks).
static void choose_allocator(A64GenContext *ctx, TacModule *m, TargetId target, bool heap) {
    ctx->alloc_mode = A64_ALLOC_NONE;
    ctx->alloc_fn = ctx->free_fn = -1;
    i32 a = find_rt_fn(m, "rt_alloc", 8), f = find_rt_fn(m, "rt_free", 7);
    if (a >= 0 && f >= 0) {
        ctx->alloc_mode = A64_ALLOC_RT;
        ctx->alloc_fn = a;
        ctx->free_fn = f;
        return;
    }
    if (!heap) return;
    const char *lib = target == ZIRK_TARGET_MACOS_ARM64 ? "libSystem.B.dylib" : "libc.so.6";
    u32 c = trap_extern(m, "calloc", lib, 2, RK_PTR);
    u32 fr = trap_extern(m, "free", lib, 1, RK_VOID);
    if (c == TAC_NONE || fr == TAC_NONE) return;
    ctx->alloc_mode = A64_ALLOC_LIBC;
    ctx->alloc_fn = static_cast<i32>(c);
    ctx->free_fn = static_cast<i32>(fr);
}


static u32 word_at(const A64Code *c, u32 at) { return a64_word_at(c, at); }

static void set_word(A64Code *c, u32 at, u32 w) {
    for (u32 i = 0; i < 4; i++) c->bytes[at + i] = static_cast<u8>(w >> (8 * i));
}

// Emits the function's body, in long-branch form when a branch of the first
// attempt does not reach; false when the module fails.
static bool generate_attempts(A64GenContext *ctx) {
    A64Code *c = ctx->code;
    u32 start = c->len;
    ctx->long_branch = 0;
    for (int attempt = 0; attempt < 2; attempt++) {
        codegen_fn_body(ctx);
        if (ctx->failed) return false;
        // A failed buffer (its bytes dropped) fails the same way in long form.
        if (c->failed || !ctx->retry) break;
        if (ctx->long_branch) {
            a_refuse(ctx, "a branch does not reach its block even in long form");
            return false;
        }
        ctx->long_branch = 1;
        c->len = start;
    }
    if (c->failed) {
        a_refuse_code(ctx, c);
        return false;
    }
    return true;
}

// Generates function i into the code buffer; false when the module fails.
// The optimising path plans the function once for both attempts; a function
// without a plan goes down the stack-slot path.
// The per-function fields the planner starts from.
static void begin_fn(A64GenContext *ctx, TacFn *gen, u32 i) {
    ctx->fn = gen;
    ctx->fn_index = i;
    ctx->plan = nullptr;
    ctx->homes_on = 0;
    ctx->callee_used = 0;
    ctx->plan_oom = 0;
}

// Emits function i from its plan (planned) or on stack slots, adding the
// registers it holds values in to *used; false when the module fails. The
// plan is freed.
static bool generate_planned(A64GenContext *ctx, A64Plan *plan, bool planned, u32 *used) {
    if (ctx->plan_oom) {
        ctx->plan_oom = 0;
        a_refuse_oom(ctx);
        return false;
    }
    if (planned)
        for (u32 v = 0; v < ctx->vreg_count; v++)
            if (ctx->vreg_reg[v] != 255) *used |= 1u << ctx->vreg_reg[v];
    for (size_t q = 0; planned && q < static_cast<size_t>(plan->split_count) * plan->block_count; q++)
        if (plan->split_home[q] != 255) *used |= 1u << plan->split_home[q];
    for (u32 s = 0; planned && plan->step_start && s < plan->step_start[plan->count]; s++)
        if (plan->step_dst[s] != 255) *used |= 1u << plan->step_dst[s];
    bool ok = generate_attempts(ctx);
    if (planned) a_plan_free(ctx, plan);
    return ok;
}

// copy_oom: the optimised copy ran out of memory (the function is refused).
static bool generate_fn(A64GenContext *ctx, TacFn *gen, u32 i, bool copy_oom) {
    begin_fn(ctx, gen, i);
    ctx->plan_oom = copy_oom;
    A64Plan plan;
    bool planned = g_a64_optimize && a_plan_build(ctx, &plan);
    return generate_planned(ctx, &plan, planned, &g_a64_used_regs);
}

// A refusal for exhausted memory (of the context or of its code buffer)
// leaves the module's arena marked out of memory.
static void give_up(A64GenContext *ctx, A64Code *code, ZirkArena *scratch) {
    if (ctx->oom || code->reason == a64_oom_reason) codegen_mark_oom(ctx->arena);
    free(ctx->fixups);
    ctx->fixups = nullptr;
    a64_code_free(code);
    if (scratch) zirk_arena_destroy(scratch);
}

// The optimised copies made on the worker pool a window of functions at a
// time, each in an arena of its own, ahead of their emission in module order.
// A job also emits its function, at the start of a buffer of its own, and
// the emitting loop appends the bytes (functions start 16-aligned).

// What a job emitted, and the buffers kept from one use of its slot to the
// next.
// The job's context and plan live on its thread's stack: the record holds
// only what the emitting loop takes.
struct A64Job {
    bool emitted;  // the job emitted the function (else the loop does)
    bool refused;  // ... and refused it: `refusal` is the message, when kept
    u32 used_regs;
    u32 fixup_count;   // the function's fixups in `fixups`
    u32 locals_size;   // its frame
    const char *refusal;
    ZirkArena *arena;  // what the job kept: its strings and refusal
    A64Code code;
    CodegenResult strings;  // the strings the function added
    CodegenFixup *fixups;   // relative to the function's start
    u32 fixup_cap;
    u32 *labels;
    u32 label_count;
};

struct A64Window {
    TacModule *module;
    const u8 *cycles;
    const A64GenContext *start;  // the context before the first function
    u32 skip;    // the function made beside the windows (TAC_NONE: none)
    const u32 *fn_instrs;  // per function: its instructions and blocks
    u32 *fn_of;  // per job: its function
    u32 *order;  // the jobs in the order they are handed out
    ZirkArena **arenas;  // per job slot, made on first use
    CodegenOut *outs;  // what the jobs keep, one set per thread that runs them
    u32 out_count;
    A64Job *jobs;
    u32 size;   // job slots
    u32 count;  // jobs in the window
    u32 used;   // jobs emitted (their plans are freed)
};

// Fills window w with the functions from `from` on that have code; answers
// the function after the last one taken.
static u32 gather(void *window, u32 from, u32 *jobs) {
    A64Window *w = static_cast<A64Window *>(window);
    const TacModule *m = w->module;
    // What its jobs kept before has been taken by the emitting loop.
    codegen_outs_reset(w->outs, w->out_count);
    w->count = w->used = 0;
    u32 j = from;
    for (; j < m->fn_count && w->count < w->size; j++)
        if (!m->fns[j].dead && m->fns[j].block_count && j != w->skip) w->fn_of[w->count++] = j;
    codegen_order_jobs(w->order, w->fn_of, w->count, w->fn_instrs);
    *jobs = w->count;
    return j;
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
    TacFn *inl = tac_inline_fn(sa, m, i, TAC_INLINE_ARM64, cycles);
    TacFn *opt = inl ? tac_opt_fn_isa(sa, inl, 1) : nullptr;
    opt_frame_close(mark);
    *oom = zirk_arena_out_of_memory(sa) || opt_mem_failures() != failures;
    return opt && !zirk_arena_out_of_memory(sa) ? opt : &m->fns[i];
}

// A slot's first buffers, which grow by doubling from there: most jobs are
// small functions, and a window's hundreds of slots each holding the 4 KiB
// code buffer, the 3 KiB fixup list and the 16 KiB arena block a first
// growth gives kept a page of each in memory. A buffer that cannot be made
// here is made at its first growth.
enum : u32 { A64_JOB_CODE_FIRST = 512, A64_JOB_FIXUPS_FIRST = 32 };

static void first_buffers(A64Job *job) {
    if (!job->code.bytes && (job->code.bytes = static_cast<u8 *>(codegen_malloc(A64_JOB_CODE_FIRST))))
        job->code.cap = A64_JOB_CODE_FIRST;
    if (!job->fixups && (job->fixups = static_cast<CodegenFixup *>(codegen_malloc(A64_JOB_FIXUPS_FIRST * sizeof(CodegenFixup)))))
        job->fixup_cap = A64_JOB_FIXUPS_FIRST;
}

static void run_job(void *user, u32 index) {
    A64Window *w = static_cast<A64Window *>(user);
    u32 k = w->order[index];
    // What the job keeps goes to its thread's set, else to the slot's arena.
    bool refused = false;
    CodegenOut *o = codegen_out_take(w->outs, w->out_count, &refused);
    ZirkArena *sa = o ? o->arena : refused ? nullptr : w->arenas[k];
    if (!o && !refused) {
        if (!sa) sa = w->arenas[k] = codegen_job_arena(1u << 14);
        else zirk_arena_reset(sa);
    }
    // Without an arena the emitting loop does this function itself.
    A64Job *job = &w->jobs[k];
    first_buffers(job);
    job->emitted = job->refused = false;
    // The copies are the thread's, and go back when the function is
    // emitted; the slot's arena keeps what the emitting loop takes.
    ZirkArena *ca = sa ? opt_copy_arena() : nullptr;
    if (!ca) {
        codegen_out_give(o);
        return;
    }
    u32 i = w->fn_of[k];
    bool copy_oom;
    TacFn *gen = optimised_copy(ca, w->module, i, w->cycles, &copy_oom);
    A64GenContext ctx = *w->start;
    A64GenContext *x = &ctx;
    A64Plan plan;
    begin_fn(x, gen, i);
    x->plan_oom = copy_oom;
    bool planned = a_plan_build(x, &plan);
    // The function into the job's buffer from offset 0: its strings in the
    // job's own table, its fixups relative to its start.
    job->code.len = 0;
    job->code.failed = 0;
    job->code.reason = nullptr;
    CodegenResult *s = &job->strings;
    s->strings = nullptr, s->string_count = 0;
    s->string_slots = nullptr, s->string_slot_cap = s->string_indexed = 0;
    x->code = &job->code;
    x->result = s;
    x->arena = sa;
    x->str_cap = 0;
    x->local_strings = 1;
    x->refusal_arena = sa;
    x->refusal = nullptr;
    x->fixups = job->fixups, x->fixup_cap = job->fixup_cap, x->fixup_count = 0;
    x->labels = job->labels, x->label_count = job->label_count;
    job->used_regs = 0;
    bool ok = generate_planned(x, &plan, planned, &job->used_regs);
    job->fixups = x->fixups, job->fixup_cap = x->fixup_cap, job->fixup_count = x->fixup_count;
    job->labels = x->labels, job->label_count = x->label_count;
    job->locals_size = x->locals_size;
    job->refused = !ok;
    job->refusal = x->refusal;
    job->arena = sa;
    job->emitted = true;
    opt_copy_arena_done();
    codegen_out_give(o);
}

// Appends the function job emitted to the module's code as
// the emitting loop would have emitted it there: its strings entered in the
// order it added them, its fixups moved to its place. False when it was
// refused (its message printed now) or memory ran out.
static bool append_job(ZirkArena *arena, A64GenContext *ctx, A64Job *job, TacFn *f, CodegenFunction *cf, CodegenFixup **calls, u32 *call_count, u32 *call_cap) {
    if (job->refused) {
        codegen_print_refusal(arena, job->refusal);
        return false;
    }
    CodegenResult *r = ctx->result;
    A64Code *code = ctx->code;
    while (code->len & 15) emit32(code, 0xd503201f);  // nop
    u32 start = code->len;
    a64_append(code, job->code.bytes, job->code.len);
    if (code->failed) {
        ctx->fn = f;
        a_refuse_code(ctx, code);
        return false;
    }
    g_a64_used_regs |= job->used_regs;
    cf->code_offset = start;
    cf->code_size = job->code.len;
    cf->frame_size = job->locals_size;
    const CodegenResult *js = &job->strings;
    u32 to[64];
    u32 *string_to = js->string_count <= 64 ? to : zirk_arena_array<u32>(job->arena, js->string_count);
    if (!string_to) {
        codegen_mark_oom(arena);
        return false;
    }
    if (!codegen_take_strings(arena, r, &ctx->str_cap, js->strings, js->string_count, string_to)) {
        ctx->fn = f;
        a_refuse_oom(ctx);
        return false;
    }
    if (!codegen_take_fixups(arena, r, calls, call_count, call_cap, job->fixups, job->fixup_count, start, string_to)) {
        codegen_mark_oom(arena);
        return false;
    }
    codegen_note_pool_emitted();
    return true;
}

static bool window_alloc(void *user, void *window) {
    A64Window *w = static_cast<A64Window *>(window);
    *w = *static_cast<const A64Window *>(user);
    u32 size = w->size;
    w->fn_of = static_cast<u32 *>(calloc(size, sizeof(u32)));
    w->order = static_cast<u32 *>(calloc(size, sizeof(u32)));
    w->arenas = static_cast<ZirkArena **>(zirk_calloc_written(size, sizeof(ZirkArena *)));
    // Without the sets each job keeps its own arena.
    w->outs = codegen_outs_make(w->out_count);
    if (!w->outs) w->out_count = 0;
    // A job reads its record and its arena slot before it writes them.
    w->jobs = static_cast<A64Job *>(zirk_calloc_written(size, sizeof(A64Job)));
    return w->fn_of && w->order && w->arenas && w->jobs;
}

// Frees a window whose jobs have all returned.
static void window_free(void *window) {
    A64Window *w = static_cast<A64Window *>(window);
    u32 size = w->size;
    for (u32 k = 0; w->jobs && k < size; k++) {
        A64Job *j = &w->jobs[k];
        a64_code_free(&j->code);
        free(j->fixups), free(j->labels);
    }
    for (u32 k = 0; w->arenas && k < size; k++)
        if (w->arenas[k]) zirk_arena_destroy(w->arenas[k]);
    codegen_outs_free(w->outs, w->out_count);
    w->outs = nullptr, w->out_count = 0;
    free(w->fn_of), free(w->order), free(w->arenas), free(w->jobs);
    *w = A64Window{};
}


// Without optimising, the functions are emitted on the worker pool: a job
// emits a run of consecutive functions (a chunk) into a buffer of its own,
// from the context the emitting loop has between two functions, and the loop
// appends them in module order (stack-slot code does not depend on where it
// starts). The strings a chunk adds are numbered in its own table
// (A64_LOCAL_STRING) and entered into the module's in the order they were
// added, function by function.
enum : u32 { A64_CHUNK_INSTRS = 4096, A64_CHUNKS_PER_THREAD = 4 };
// Bytes of code reserved per instruction and block counted (without
// optimising each takes some four words), and at most.
enum : u64 { A64_CODE_PER_INSTR = 20, A64_CODE_CAP_MAX = 1ull << 30 };
static u32 g_a64_chunk_fns = 0;  // 0: a chunk ends by its instructions alone

void aarch64_codegen_set_emit_chunk(u32 fns) { g_a64_chunk_fns = fns; }

// What a job keeps of one function it emitted.
struct A64Emitted {
    u32 code_start, code_len;  // in the chunk's buffer
    u32 fixup_end;   // the chunk's fixups up to here are this function's and those before it
    u32 string_end;  // the chunk's strings up to here were added by it or those before it
    u32 frame_size;
};

struct A64Chunk {
    CodegenChunk base;
    A64Emitted *fns;  // in the chunk's arena
    // Kept from one use of the slot to the next.
    A64Code code;
    CodegenResult strings;
    // The working buffers of a job that found no set of the window's free.
    CodegenFixup *own_fixups;
    u32 own_fixup_cap;
    u32 *own_labels;
    u32 own_label_count;
};

static A64Chunk *a64_chunk(CodegenChunk *c) { return reinterpret_cast<A64Chunk *>(c); }

static bool has_body(const TacFn *f) { return !f->dead && f->block_count; }

// The job made beside the windows (codegen_heavy_fn) and its run.
struct A64Side {
    A64Window window;
    CodegenRun run;
    bool running;  // the run is making the window's job
};

// Waits for the helpers, the one beside the windows too, and releases
// every window.
static void end_windows(CodegenWindows *ws, A64Side *side) {
    if (side->running) codegen_side_finish(&side->run);
    side->running = false;
    window_free(&side->window);
    codegen_windows_end(ws);
}

static void emit_chunk_release(void *chunk) {
    A64Chunk *c = static_cast<A64Chunk *>(chunk);
    a64_code_free(&c->code);
    free(c->own_fixups), free(c->own_labels);
}

static void emit_chunk(void *window, u32 k) {
    CodegenEmitWindow *w = static_cast<CodegenEmitWindow *>(window);
    A64Chunk *c = a64_chunk(codegen_emit_chunk(w, k));
    CodegenChunk *h = &c->base;
    // Without an arena the emitting loop emits these functions itself.
    if (!codegen_chunk_begin(h)) return;
    c->fns = zirk_arena_array<A64Emitted>(h->arena, h->body_count);
    if (!c->fns) return;
    // The job's context lives on its thread's stack (the window's records
    // hold none: each would be written at the window's making and again
    // here).
    A64GenContext ctx = *static_cast<const A64GenContext *>(w->start);
    A64GenContext *x = &ctx;
    x->fixups = c->own_fixups, x->fixup_cap = c->own_fixup_cap, x->fixup_count = 0;
    x->labels = c->own_labels, x->label_count = c->own_label_count;
    c->code.len = 0;
    c->code.failed = 0;
    c->code.reason = nullptr;
    // Sized from the chunk's instructions, as the module's buffer is, so
    // that it seldom grows (each growth copies it and touches fresh pages);
    // a slot's buffer too small for its next chunk is made anew (it holds
    // nothing to keep). Without room here it grows as it is written.
    u64 want = h->instrs * A64_CODE_PER_INSTR + 256;
    if (want > A64_CODE_CAP_MAX) want = A64_CODE_CAP_MAX;
    if (c->code.cap < want) {
        free(c->code.bytes);
        c->code.bytes = static_cast<u8 *>(codegen_malloc(want));
        c->code.cap = c->code.bytes ? static_cast<u32>(want) : 0;
    }
    CodegenResult *s = &c->strings;
    s->strings = nullptr, s->string_count = 0;
    s->string_slots = nullptr, s->string_slot_cap = s->string_indexed = 0;
    // The per-function fixups from the window's sets: the chunk keeps
    // nothing of them.
    CodegenWork *work = codegen_work_take(w);
    if (work) x->fixups = static_cast<CodegenFixup *>(work->mem[0]), x->fixup_cap = static_cast<u32>(work->cap[0]);
    x->code = &c->code;
    x->result = s;
    x->arena = h->arena;
    x->str_cap = 0;
    x->local_strings = 1;
    x->refusal_arena = h->arena;
    for (u32 i = h->first; i < h->end && !h->refused; i++) {
        TacFn *f = &w->module->fns[i];
        if (!has_body(f)) continue;
        A64Emitted *e = &c->fns[h->emitted++];
        x->refusal = nullptr;
        e->code_start = c->code.len;
        bool ok = generate_fn(x, f, i, false);
        e->code_len = c->code.len - e->code_start;
        e->frame_size = x->locals_size;
        for (u32 q = 0; q < x->fixup_count; q++) x->fixups[q].offset -= e->code_start;
        if (ok && !codegen_chunk_keep_fixups(h, x->fixups, x->fixup_count)) {
            a_refuse_oom(x);
            ok = false;
        }
        e->fixup_end = h->fixup_count;
        e->string_end = s->string_count;
        if (!ok) h->refused = true, h->refusal = x->refusal;
    }
    if (work) {
        work->mem[0] = x->fixups, work->cap[0] = x->fixup_cap;
        x->fixups = c->own_fixups, x->fixup_cap = c->own_fixup_cap;
        codegen_work_give(work);
    }
    c->own_fixups = x->fixups, c->own_fixup_cap = x->fixup_cap;
    c->own_labels = x->labels, c->own_label_count = x->label_count;
    codegen_chunk_end(h, s->string_count);
}

// Appends the next function of chunk c to the module's code as the emitting
// loop would have emitted it there. False when it was refused (its message
// printed now) or memory ran out.
static bool append_emitted(ZirkArena *arena, A64GenContext *ctx, A64Chunk *ac, u32 p, TacFn *f, CodegenFunction *cf,
                           CodegenFixup **calls, u32 *call_count, u32 *call_cap) {
    CodegenResult *r = ctx->result;
    CodegenChunk *c = &ac->base;
    if (p >= c->emitted) return false;  // after a refused one: not reached
    const A64Emitted *e = &ac->fns[p];
    u32 start = ctx->code->len;
    a64_append(ctx->code, ac->code.bytes + e->code_start, e->code_len);
    if (p + 1 == c->emitted && c->refused) {
        codegen_print_refusal(arena, c->refusal);
        return false;
    }
    if (ctx->code->failed) {
        ctx->fn = f;
        a_refuse_code(ctx, ctx->code);
        return false;
    }
    cf->code_offset = start;
    cf->code_size = e->code_len;
    cf->frame_size = e->frame_size;
    u32 s0 = p ? ac->fns[p - 1].string_end : 0, f0 = p ? ac->fns[p - 1].fixup_end : 0;
    if (!codegen_take_strings(arena, r, &ctx->str_cap, ac->strings.strings + s0, e->string_end - s0, c->string_to + s0)) {
        ctx->fn = f;
        a_refuse_oom(ctx);
        return false;
    }
    if (!codegen_take_fixups(arena, r, calls, call_count, call_cap, c->fixups + f0, e->fixup_end - f0, start, c->string_to)) {
        codegen_mark_oom(arena);
        return false;
    }
    codegen_note_pool_emitted();
    return true;
}

// The string and global references and whether a live function takes
// heap blocks, counted over a range of functions on the pool, in the walk
// of the module passes.

struct A64Counts {
    TacModule *m;
    ZirkArena *arena;
    A64GenContext *ctx;
    TargetId target;
    u32 *fn_instrs;  // per function: its instructions and blocks
    u32 cap;         // its entries
    bool oom;        // it could not grow
    std::atomic<u64> refs, instrs;  // instrs: all functions' instructions and blocks
    std::atomic<bool> heap;
};

// Function i's counts (with its instruction count stored).
static u64 count_fn(A64Counts *c, u32 i, u64 *refs) {
    const TacFn *f = &c->m->fns[i];
    u64 instrs = 0;
    u32 seen = 0;
    for (u32 b = 0; b < f->block_count; b++) {
        instrs += f->blocks[b].instr_count + 1;
        for (u32 k = 0; k < f->blocks[b].instr_count; k++) {
            u32 fl = codegen_op_flags(f->blocks[b].instrs[k].op);
            seen |= fl;
            *refs += (fl & CODEGEN_OP_DATA_REF) != 0;
        }
    }
    if ((seen & CODEGEN_OP_HEAP) && !f->dead) c->heap.store(true, std::memory_order_relaxed);
    c->fn_instrs[i] = instrs < UINT32_MAX ? static_cast<u32>(instrs) : UINT32_MAX;
    return instrs;
}

static void count_range(void *user, u32 first, u32 end) {
    A64Counts *c = static_cast<A64Counts *>(user);
    u64 refs = 0, all = 0;
    for (u32 i = first; i < end; i++) all += count_fn(c, i, &refs);
    c->instrs.fetch_add(all, std::memory_order_relaxed);
    c->refs.fetch_add(refs, std::memory_order_relaxed);
}

// After the walk: the allocator, whose declarations come before the
// passes add their functions.
static void counts_walked(void *user, u32) {
    A64Counts *c = static_cast<A64Counts *>(user);
    choose_allocator(c->ctx, c->m, c->target, c->heap.load(std::memory_order_relaxed));
}

// A function the passes rewrote or added: counted again (its references
// are added to the total, which only sizes a buffer).
static void counts_again(void *user, u32 i) {
    A64Counts *c = static_cast<A64Counts *>(user);
    if (c->oom) return;
    if (i + 1 >= c->cap) {
        u32 cap = c->m->fn_count + 1 > 2 * c->cap ? c->m->fn_count + 1 : 2 * c->cap;
        u32 *instrs = zirk_arena_array<u32>(c->arena, cap);
        if (!instrs) {
            c->oom = true;
            return;
        }
        memcpy(instrs, c->fn_instrs, c->cap * sizeof(u32));
        c->fn_instrs = instrs, c->cap = cap;
    }
    u64 was = c->fn_instrs[i], refs = 0;
    u64 now = count_fn(c, i, &refs);
    c->instrs.store(c->instrs.load(std::memory_order_relaxed) - was + now, std::memory_order_relaxed);
    c->refs.fetch_add(refs, std::memory_order_relaxed);
}

static CodegenResult *generate_module(ZirkArena *arena, TacModule *m, TargetId target) {
    if (!m || !arena) return nullptr;
    // The module passes and the tables before the functions count as generating.
    double tm = zirk_tm_start();
    if (target != ZIRK_TARGET_MACOS_ARM64 && target != ZIRK_TARGET_LINUX_ARM64) {
        fprintf(stderr, "error: the arm64 generator does not build for target %s\n", zirk_target_name(target));
        return nullptr;
    }
    A64GenContext ctx;
    memset(&ctx, 0, sizeof ctx);
    g_a64_used_regs = 0;
    // One walk over the instructions, beside the module passes': the
    // references to expect and the heap's users; the allocator is chosen
    // after it (its declarations come first). Without optimising, the
    // chunks of the pool are cut by these counts. (Room for the functions
    // the passes add.)
    A64Counts counts;
    counts.m = m;
    counts.arena = arena;
    counts.ctx = &ctx;
    counts.target = target;
    counts.cap = m->fn_count + 16;
    counts.oom = false;
    counts.fn_instrs = zirk_arena_array<u32>(arena, counts.cap);
    if (!counts.fn_instrs) return nullptr;
    counts.refs.store(0, std::memory_order_relaxed);
    counts.instrs.store(0, std::memory_order_relaxed);
    counts.heap.store(false, std::memory_order_relaxed);
    ctx.alloc_mode = A64_ALLOC_NONE;
    ctx.alloc_fn = ctx.free_fn = -1;
    CodegenPrepareWalk walk = {count_range, counts_walked, counts_again, &counts};
    if (!codegen_prepare_module(arena, m, target, &walk)) return nullptr;
    if (counts.oom) {
        codegen_mark_oom(arena);
        return nullptr;
    }
    u32 counted = m->fn_count;
    for (u32 i = 0; i < m->fn_count; i++)
        if (!m->fns[i].dead && m->fns[i].asm_code) {
            fprintf(stderr, "error: '%.*s' is a #bytecode function: x86-64 machine code cannot be built for an arm64 target\n",
                    static_cast<int>(m->fns[i].name_len), m->fns[i].name);
            return nullptr;
        }

    CodegenResult *r = zirk_arena_new<CodegenResult>(arena);
    if (!r) return nullptr;
    r->target = target;
    r->root_fn_first = m->root_fn_first;
    r->root_fn_count = m->root_fn_count;
    r->library = m->lib_name ? 1 : 0;
    r->fn_cap = m->fn_count ? m->fn_count : 1;
    r->fns = zirk_arena_array<CodegenFunction>(arena, r->fn_cap);
    u64 s_count = counts.refs.load(std::memory_order_relaxed);
    r->fixup_cap = static_cast<u32>(s_count + m->fn_count + 64);
    r->fixups = zirk_arena_array<CodegenFixup>(arena, r->fixup_cap);
    u32 call_cap = 16 * m->fn_count + 64, call_count = 0;
    CodegenFixup *calls = zirk_arena_array<CodegenFixup>(arena, call_cap);
    r->strings = zirk_arena_array<CodegenString>(arena, m->str_count + 32ull);
    r->globals = zirk_arena_array<CodegenGlobal>(arena, m->global_count + 1ull);
    if (!r->fns || !r->fixups || !calls || !r->strings || !r->globals) return nullptr;
    codegen_copy_data(m, r);

    // The code buffer is sized from the instructions up front, so that it
    // seldom grows: each growth copies it and touches fresh pages. Room it
    // does not use is never touched.
    u64 code_cap = counts.instrs.load(std::memory_order_relaxed) * A64_CODE_PER_INSTR + 4096;
    A64Code code;
    if (!a64_code_init(&code, static_cast<u32>(code_cap < A64_CODE_CAP_MAX ? code_cap : A64_CODE_CAP_MAX))) {
        codegen_mark_oom(arena);
        return nullptr;
    }
    bool optimize = g_a64_optimize != 0;
    ZirkArena *scratch = optimize ? zirk_arena_create(1u << 20) : nullptr;
    u32 failures = opt_mem_failures();
    u8 *cycles = optimize ? tac_recursive_fns_spread(arena, m, codegen_scan_functions) : nullptr;
    // Without the whole table of recursive functions the module would be
    // inlined otherwise: the build fails as out of memory.
    bool cycles_oom = optimize && (!cycles || opt_mem_failures() != failures);
    ctx.code = &code;
    ctx.result = r;
    ctx.module = m;
    ctx.target = target;
    ctx.arena = arena;
    ctx.str_cap = m->str_count + 32;
    ctx.trap_fn = find_rt_fn(m, "__zirk_trap", 11);
    u32 threads = codegen_threads(), window = codegen_window_jobs(threads, m->fn_count);
    // As on x86-64: windows of functions inlined, optimised and planned on
    // the pool, the helpers making the next window while one is emitted.
    A64Window pw[2] = {};
    A64GenContext first = ctx;
    CodegenWindows ws = {};
    A64Side side = {};
    bool pool = false;
    // Without optimising, chunks of functions are emitted on the pool.
    CodegenEmitWindow ew[2] = {};
    CodegenWindows ews = {};
    CodegenEmitWindow like = {&first, m, nullptr, sizeof(A64Chunk), A64_CHUNKS_PER_THREAD, 0, 0, A64_CHUNK_INSTRS, g_a64_chunk_fns, has_body, emit_chunk_release, counts.fn_instrs, counted, 0, 0, nullptr, 0};
    bool emit_pool = !optimize && codegen_emit_begin(&ews, ew, threads, &like, emit_chunk);
    if (optimize && threads > 1 && m->fn_count > 1 && !cycles_oom) {
        A64Window like = {};
        like.module = m;
        like.cycles = cycles;
        like.start = &first;
        like.size = window;
        // The caller's thread runs jobs too when it makes a window itself.
        like.out_count = threads + 1;
        like.skip = TAC_NONE;
        like.fn_instrs = counts.fn_instrs;
        pool = codegen_windows_begin(&ws, threads, &pw[0], &pw[1], window_alloc, &like, gather, run_job, window_free);
        // A function whose job would outlast the others' starts beside the
        // windows, on a helper of its own, and waits there for its turn.
        u32 h = pool ? codegen_heavy_fn(m, counts.fn_instrs, has_body) : TAC_NONE;
        like.size = 1;
        like.out_count = 1;
        if (h != TAC_NONE && window_alloc(&like, &side.window)) {
            side.window.fn_of[0] = h;
            side.window.count = 1;
            pw[0].skip = pw[1].skip = h;
            codegen_side_start(&side.run, 1, run_job, &side.window);
            side.running = true;
        }
    }
    zirk_tm_add("generate", &tm);
    if (cycles_oom) {
        ctx.oom = 1;
        give_up(&ctx, &code, scratch);
        return nullptr;
    }
    for (u32 i = 0; i < m->fn_count; i++) {
        TacFn *f = &m->fns[i];
        CodegenFunction *cf = codegen_add_fn(r, f);
        if (f->dead) continue;
        if (!f->block_count) continue;
        if (emit_pool) {
            u32 p;
            CodegenChunk *c = codegen_emit_take(&ews, ew, i, &p);
            if (c->done) {
                if (!append_emitted(arena, &ctx, a64_chunk(c), p, f, cf, &calls, &call_count, &call_cap)) {
                    codegen_windows_end(&ews);
                    give_up(&ctx, &code, scratch);
                    return nullptr;
                }
                zirk_tm_add("generate", &tm);
                continue;
            }
        }
        TacFn *gen = f;
        bool copy_oom = false;
        u32 start = 0;
        bool ok;
        if (optimize && pool) {
            A64Window *w = &pw[ws.cur];
            if (side.window.count && i == side.window.fn_of[0]) {
                if (side.running) codegen_side_finish(&side.run);
                side.running = false;
                w = &side.window;
                zirk_tm_add("optimise", &tm);
            } else if (w->used == w->count) {
                w = static_cast<A64Window *>(codegen_windows_rotate(&ws, i));
                zirk_tm_add("optimise", &tm);
            }
            u32 k = w->used++;
            // Without an arena the job did nothing: the loop does it all.
            if (w->jobs[k].emitted) {
                if (!append_job(arena, &ctx, &w->jobs[k], f, cf, &calls, &call_count, &call_cap)) {
                    end_windows(&ws, &side);
                    give_up(&ctx, &code, scratch);
                    return nullptr;
                }
                zirk_tm_add("generate", &tm);
                continue;
            }
        }
        if (optimize) {
            ZirkArena *sa = scratch ? scratch : arena;
            if (scratch) zirk_arena_reset(scratch);
            gen = optimised_copy(sa, m, i, cycles, &copy_oom);
            while (code.len & 15) emit32(&code, 0xd503201f);  // nop
            zirk_tm_add("optimise", &tm);
        }
        start = code.len;
        ok = generate_fn(&ctx, gen, i, copy_oom);
        if (!ok) {
            end_windows(&ws, &side);
            codegen_windows_end(&ews);
            give_up(&ctx, &code, scratch);
            return nullptr;
        }
        cf->code_offset = start;
        cf->code_size = code.len - start;
        cf->frame_size = ctx.locals_size;
        for (u32 k = 0; k < ctx.fixup_count; k++) {
            CodegenFixup fx = ctx.fixups[k];
            bool call = fx.kind == FIXUP_CALL || fx.kind == FIXUP_ADR;
            bool ok = call ? codegen_grow_fixups(arena, &calls, &call_count, &call_cap, fx)
                           : codegen_grow_fixups(arena, &r->fixups, &r->fixup_count, &r->fixup_cap, fx);
            if (!ok) {
                codegen_mark_oom(arena);
                end_windows(&ws, &side);
                codegen_windows_end(&ews);
                give_up(&ctx, &code, scratch);
                return nullptr;
            }
        }
        zirk_tm_add("generate", &tm);
    }
    free(ctx.fixups);
    ctx.fixups = nullptr;
    if (scratch) zirk_arena_destroy(scratch);
    scratch = nullptr;
    if (side.running) codegen_side_finish(&side.run);
    side.running = false;
    window_free(&side.window);
    static_assert(std::is_trivially_copyable_v<A64Window> && std::is_trivially_copyable_v<CodegenEmitWindow>);
    codegen_windows_end_beside(&ws, pw, sizeof(A64Window));
    codegen_windows_end_beside(&ews, ew, sizeof(CodegenEmitWindow));

    // Calls of dead functions land in the unreachable trap.
    u32 u = m->unreachable_fn ? m->unreachable_fn - 1 : TAC_NONE;
    bool u_ok = u < r->fn_count && r->fns[u].code_size;
    if (u_ok)
        for (u32 i = 0; i < r->fn_count; i++)
            if (m->fns[i].dead) r->fns[i].code_offset = r->fns[u].code_offset;
    for (u32 k = 0; k < call_count; k++) {
        u32 t = calls[k].target, o = calls[k].offset;
        if (t < m->fn_count && m->fns[t].dead && u_ok) t = u;
        if (t >= r->fn_count || !r->fns[t].code_size) {
            if (t < m->fn_count) codegen_fn_refuse(&m->fns[t], "a call or address names a function that has no code on this target:");
            else fprintf(stderr, "error: a call names function %u, which the module does not have\n", t);
            give_up(&ctx, &code, nullptr);
            return nullptr;
        }
        i64 diff = static_cast<i64>(r->fns[t].code_offset) - static_cast<i64>(o);
        u32 w = word_at(&code, o);
        if (calls[k].kind == FIXUP_ADR) {
            if (static_cast<u64>(diff + 0x100000) > 0x1FFFFFull) {
                fprintf(stderr, "codegen_aarch64: function address out of ADR range (+-1 MiB) for '%.*s'\n",
                        static_cast<int>(m->fns[t].name_len), m->fns[t].name);
                give_up(&ctx, &code, nullptr);
                return nullptr;
            }
            u64 d = static_cast<u64>(diff);
            set_word(&code, o, (w & 0x9F00001Fu) | static_cast<u32>((d & 3) << 29) | static_cast<u32>((d & 0x1FFFFC) << 3));
        } else if (!a64_patch_branch(&code, o, r->fns[t].code_offset)) {
            codegen_fn_refuse(&m->fns[t], "a call is out of the reach of bl (+-128 MiB):");
            give_up(&ctx, &code, nullptr);
            return nullptr;
        }
    }

    if (!codegen_list_imports(arena, m, r, target, "")) {
        give_up(&ctx, &code, nullptr);
        return nullptr;
    }
    r->code = code.bytes;
    r->code_len = code.len;
    r->code_cap = code.cap;
    zirk_tm_add("generate", &tm);
    return r;
}

// One set of helper threads serves every run of the module's generation.
CodegenResult *aarch64_codegen(ZirkArena *arena, TacModule *m, TargetId target) {
    codegen_pool_begin(codegen_threads());
    CodegenResult *r = generate_module(arena, m, target);
    codegen_pool_end();
    return r;
}
