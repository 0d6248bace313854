#include "chunk.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

CodegenChunk *codegen_emit_chunk(CodegenEmitWindow *w, u32 k) {
    return reinterpret_cast<CodegenChunk *>(w->chunks + static_cast<u64>(k) * w->stride);
}

// A chunk holds at least this many instructions: below it the chunk's own
// bookkeeping (its arena, its strings renumbered, its append) outweighs
// the share it gives another thread.
enum : u32 { CHUNK_MIN_INSTRS = 512 };

bool codegen_emit_begin(CodegenWindows *ws, CodegenEmitWindow ew[2], u32 threads, CodegenEmitWindow *like,
                        void (*job)(void *window, u32 index)) {
    if (threads <= 1 || like->module->fn_count <= 1) return false;
    // A module that fills less than a window of chunks of the largest size
    // is cut finer, into about `size` chunks for each thread: a few large
    // chunks would leave the threads that drew the small ones waiting for
    // the others (the chunks' bounds do not change the bytes).
    u64 total = 0;
    for (u32 i = 0; like->fn_instrs && i < like->fn_counted; i++)
        if (like->takes(&like->module->fns[i])) total += like->fn_instrs[i];
    u64 share = total / (static_cast<u64>(like->size) * threads);
    if (like->fn_instrs && like->fn_counted == like->module->fn_count && share < like->max_instrs)
        like->max_instrs = share > CHUNK_MIN_INSTRS ? static_cast<u32>(share) : CHUNK_MIN_INSTRS;
    like->size *= threads;
    like->threads = threads;
    if (!codegen_windows_begin(ws, threads, &ew[0], &ew[1], codegen_emit_window_alloc, like, codegen_emit_gather, job,
                               codegen_emit_window_free))
        return false;
    // The emitting loop waits for each chunk it takes (codegen_emit_take):
    // a window that holds the rest of the module is emitted as it is made.
    ws->stream_end = like->module->fn_count;
    ws->lead = codegen_emit_lead;
    return true;
}

u32 codegen_emit_lead(void *window) { return static_cast<CodegenEmitWindow *>(window)->lead; }

u32 codegen_emit_gather(void *window, u32 from, u32 *jobs) {
    CodegenEmitWindow *w = static_cast<CodegenEmitWindow *>(window);
    const TacModule *m = w->module;
    w->count = w->used = w->lead = 0;
    u32 j = from;
    u64 most = 0;
    while (j < m->fn_count && w->count < w->size) {
        CodegenChunk *c = codegen_emit_chunk(w, w->count);
        c->first = j;
        c->body_count = c->taken = c->emitted = 0;
        c->done = c->refused = false;
        u64 instrs = 0;
        for (; j < m->fn_count && instrs < w->max_instrs && (!w->max_fns || c->body_count < w->max_fns); j++) {
            const TacFn *f = &m->fns[j];
            if (!w->takes(f)) continue;
            c->body_count++;
            if (w->fn_instrs && j < w->fn_counted) instrs += w->fn_instrs[j];
            else
                for (u32 b = 0; b < f->block_count; b++) instrs += f->blocks[b].instr_count + 1;
        }
        c->end = j;
        c->instrs = instrs;
        if (!c->body_count) continue;
        if (instrs > most) most = instrs, w->lead = w->count;
        w->count++;
    }
    *jobs = w->count;
    return j;
}

// The test hook's count of sets a window holds.
static std::atomic<u32> g_work_sets{CODEGEN_WORK_SETS_AUTO};

void codegen_set_work_sets(u32 sets) { g_work_sets.store(sets, std::memory_order_relaxed); }

bool codegen_emit_window_alloc(void *user, void *window) {
    CodegenEmitWindow *w = static_cast<CodegenEmitWindow *>(window);
    *w = *static_cast<const CodegenEmitWindow *>(user);
    w->chunks = static_cast<u8 *>(calloc(w->size, w->stride));
    // Without the sets every chunk keeps its own buffers, as it can.
    // (one more than the threads: the emitting loop's own thread may run a
    // job while it waits)
    u32 sets = g_work_sets.load(std::memory_order_relaxed);
    w->work_count = !w->chunks || !w->threads ? 0 : sets != CODEGEN_WORK_SETS_AUTO ? sets : w->threads + 1;
    w->work = w->work_count ? static_cast<CodegenWork *>(calloc(w->work_count, sizeof(CodegenWork))) : nullptr;
    if (!w->work) w->work_count = 0;
    for (u32 k = 0; k < w->work_count; k++) new (&w->work[k].busy) std::atomic<u8>(0);
    return w->chunks != nullptr;
}

static std::atomic<u64> g_work_taken{0}, g_work_missed{0};

CodegenWork *codegen_work_take(CodegenEmitWindow *w) {
    for (u32 k = 0; k < w->work_count; k++) {
        u8 free_mark = 0;
        if (w->work[k].busy.load(std::memory_order_relaxed) == 0 &&
            w->work[k].busy.compare_exchange_strong(free_mark, 1, std::memory_order_acquire)) {
            g_work_taken.fetch_add(1, std::memory_order_relaxed);
            return &w->work[k];
        }
    }
    if (w->work_count) g_work_missed.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

void codegen_work_counts(u64 *taken, u64 *missed) {
    *taken = g_work_taken.exchange(0, std::memory_order_relaxed);
    *missed = g_work_missed.exchange(0, std::memory_order_relaxed);
}

void codegen_work_give(CodegenWork *k) {
    if (k) k->busy.store(0, std::memory_order_release);
}

CodegenOut *codegen_outs_make(u32 count) {
    CodegenOut *outs = count ? static_cast<CodegenOut *>(calloc(count, sizeof(CodegenOut))) : nullptr;
    for (u32 k = 0; outs && k < count; k++) new (&outs[k].busy) std::atomic<u8>(0);
    return outs;
}

static std::atomic<u64> g_outs_made{0}, g_outs_missed{0};

void codegen_out_counts(u64 *made, u64 *missed) {
    *made = g_outs_made.exchange(0, std::memory_order_relaxed);
    *missed = g_outs_missed.exchange(0, std::memory_order_relaxed);
}

CodegenOut *codegen_out_take(CodegenOut *outs, u32 count, bool *refused) {
    // Under the test hook every job counts as one arena asked for, so that
    // which jobs are refused does not depend on when the sets were made.
    *refused = count && codegen_job_arena_refused();
    if (*refused) return nullptr;
    for (u32 k = 0; k < count; k++) {
        u8 free_mark = 0;
        CodegenOut *o = &outs[k];
        if (o->busy.load(std::memory_order_relaxed) == 0 &&
            o->busy.compare_exchange_strong(free_mark, 1, std::memory_order_acquire)) {
            if (!o->arena && (o->arena = codegen_job_arena(ZIRK_ARENA_MIN_BLOCK)))
                g_outs_made.fetch_add(1, std::memory_order_relaxed);
            if (o->arena) return o;
            o->busy.store(0, std::memory_order_release);
            break;
        }
    }
    g_outs_missed.fetch_add(1, std::memory_order_relaxed);
    return nullptr;
}

void codegen_out_give(CodegenOut *o) {
    if (o) o->busy.store(0, std::memory_order_release);
}

void codegen_outs_reset(CodegenOut *outs, u32 count) {
    for (u32 k = 0; outs && k < count; k++)
        if (outs[k].arena) zirk_arena_reset(outs[k].arena);
}

void codegen_outs_free(CodegenOut *outs, u32 count) {
    for (u32 k = 0; outs && k < count; k++)
        if (outs[k].arena) zirk_arena_destroy(outs[k].arena);
    free(outs);
}

void codegen_emit_window_free(void *window) {
    CodegenEmitWindow *w = static_cast<CodegenEmitWindow *>(window);
    for (u32 k = 0; w->chunks && k < w->size; k++) {
        CodegenChunk *c = codegen_emit_chunk(w, k);
        w->release(c);
        free(c->fixups);
        if (c->arena) zirk_arena_destroy(c->arena);
    }
    for (u32 k = 0; k < w->work_count; k++) free(w->work[k].mem[0]), free(w->work[k].mem[1]);
    free(w->work);
    w->work = nullptr;
    w->work_count = 0;
    free(w->chunks);
    w->chunks = nullptr;
    w->count = w->used = 0;
}

// Both windows' records, moved off the emitting thread's stack to be freed
// with the window's own release (they lie after the header).
struct HeldWindows {
    void (*release)(void *window);
    size_t size;
    bool made[2];
};
enum : size_t { HELD_AT = (sizeof(HeldWindows) + 15) & ~static_cast<size_t>(15) };

static void free_held_windows(void *user) {
    HeldWindows *h = static_cast<HeldWindows *>(user);
    for (u32 k = 0; k < 2; k++)
        if (h->made[k]) h->release(reinterpret_cast<u8 *>(h) + HELD_AT + k * h->size);
    free(h);
}

// The windows' release while they are handed over: their records stay as they are.
static void keep_window(void *) {}

void codegen_windows_end_beside(CodegenWindows *ws, void *windows, size_t window_size) {
    u8 *at = static_cast<u8 *>(windows);
    bool made[2] = {ws->window[0] == at, ws->window[1] == at + window_size};
    HeldWindows *h = made[0] || made[1] ? static_cast<HeldWindows *>(malloc(HELD_AT + 2 * window_size)) : nullptr;
    if (!h) {
        codegen_windows_end(ws);
        return;
    }
    // The helpers are done with both windows once their runs are finished.
    h->release = ws->release;
    h->size = window_size;
    h->made[0] = made[0], h->made[1] = made[1];
    ws->release = keep_window;
    codegen_windows_end(ws);
    ws->release = h->release;
    memcpy(reinterpret_cast<u8 *>(h) + HELD_AT, windows, 2 * window_size);
    codegen_pool_defer(free_held_windows, h);
}

CodegenChunk *codegen_emit_take(CodegenWindows *ws, CodegenEmitWindow ew[2], u32 at, u32 *p) {
    CodegenEmitWindow *w = &ew[ws->cur];
    if (w->used == w->count) w = static_cast<CodegenEmitWindow *>(codegen_windows_rotate(ws, at));
    // A chunk's record is the job's until the job is done.
    codegen_windows_await(ws, w->used);
    CodegenChunk *c = codegen_emit_chunk(w, w->used);
    *p = c->taken++;
    if (c->taken == c->body_count) w->used++;
    return c;
}

bool codegen_chunk_begin(CodegenChunk *c) {
    if (!c->arena) c->arena = codegen_job_arena(1u << 12);
    else zirk_arena_reset(c->arena);
    c->fixup_count = 0;
    return c->arena != nullptr;
}

bool codegen_fixups_double(CodegenFixup **fixups, u32 *cap) {
    u64 want = *cap ? 2ull * *cap : 256;
    if (want > UINT32_MAX) return false;
    CodegenFixup *p = static_cast<CodegenFixup *>(codegen_realloc(*fixups, want * sizeof(CodegenFixup)));
    if (!p) return false;
    *fixups = p;
    *cap = static_cast<u32>(want);
    return true;
}

bool codegen_chunk_keep_fixups(CodegenChunk *c, const CodegenFixup *fx, u32 n) {
    if (c->fixup_count + static_cast<u64>(n) > c->fixup_cap) {
        u64 cap = c->fixup_cap ? c->fixup_cap : 256;
        while (cap < c->fixup_count + static_cast<u64>(n)) cap *= 2;
        if (cap > UINT32_MAX) return false;
        CodegenFixup *p = static_cast<CodegenFixup *>(realloc(c->fixups, cap * sizeof(CodegenFixup)));
        if (!p) return false;
        c->fixups = p;
        c->fixup_cap = static_cast<u32>(cap);
    }
    if (n) memcpy(c->fixups + c->fixup_count, fx, n * sizeof(CodegenFixup));
    c->fixup_count += n;
    return true;
}

void codegen_chunk_end(CodegenChunk *c, u32 string_count) {
    c->string_to = string_count ? zirk_arena_array<u32>(c->arena, string_count) : nullptr;
    c->done = !string_count || c->string_to;
}

bool codegen_take_strings(ZirkArena *arena, CodegenResult *r, u32 *str_cap, const CodegenString *s, u32 n, u32 *to) {
    for (u32 k = 0; k < n; k++) {
        to[k] = codegen_add_string(arena, r, str_cap, s[k].bytes, s[k].len);
        if (to[k] == TAC_NONE) return false;
    }
    return true;
}

bool codegen_take_fixups(ZirkArena *arena, CodegenResult *r, CodegenFixup **calls, u32 *call_count, u32 *call_cap,
                         const CodegenFixup *fx, u32 n, u32 start, const u32 *string_to) {
    for (u32 k = 0; k < n; k++) {
        CodegenFixup f = fx[k];
        f.offset += start;
        if (f.kind == FIXUP_STRING && (f.target & CODEGEN_LOCAL_STRING)) f.target = string_to[f.target & ~CODEGEN_LOCAL_STRING];
        bool call = f.kind == FIXUP_CALL || f.kind == FIXUP_ADR;
        bool ok = call ? codegen_grow_fixups(arena, calls, call_count, call_cap, f)
                       : codegen_grow_fixups(arena, &r->fixups, &r->fixup_count, &r->fixup_cap, f);
        if (!ok) return false;
    }
    return true;
}

// The test hook's state: the allocation to fail (0: none) and the count.
std::atomic<u32> g_codegen_fail_alloc{0};
static std::atomic<u32> g_alloc_counted{0};

u32 codegen_set_fail_alloc(u32 n) {
    u32 counted = g_alloc_counted.exchange(0, std::memory_order_relaxed);
    g_codegen_fail_alloc.store(n, std::memory_order_relaxed);
    // The working regions of the optimiser, the planners and the register
    // allocator take their heap blocks under the same count.
    opt_mem_set_fail_hook(n ? codegen_alloc_fails : nullptr);
    return counted;
}

bool codegen_alloc_fails(void) {
    u32 at = g_codegen_fail_alloc.load(std::memory_order_relaxed);
    return at && g_alloc_counted.fetch_add(1, std::memory_order_relaxed) + 1 == at;
}

const char codegen_oom_refusal[] = "error: out of memory\n";

void codegen_mark_oom(ZirkArena *arena) {
    if (arena) arena->oom = true;
}

void codegen_print_refusal(ZirkArena *arena, const char *refusal) {
    if (refusal == codegen_oom_refusal) codegen_mark_oom(arena);
    else if (refusal) fputs(refusal, stderr);
}

void codegen_report_refusal(const TacFn *fn, ZirkArena *arena, const char **refusal, const char *what) {
    const char *fmt = "error: %s in '%.*s'\n";
    int len = static_cast<int>(fn->name_len);
    if (arena) {
        int n = snprintf(nullptr, 0, fmt, what, len, fn->name);
        char *text = n < 0 ? nullptr : static_cast<char *>(zirk_arena_alloc(arena, static_cast<u64>(n) + 1, 1));
        if (text) snprintf(text, static_cast<size_t>(n) + 1, fmt, what, len, fn->name);
        // Without room for the text the message is printed at once.
        else fprintf(stderr, fmt, what, len, fn->name);
        *refusal = text;
    } else {
        fprintf(stderr, fmt, what, len, fn->name);
    }
}

u32 codegen_heavy_fn(const TacModule *m, const u32 *fn_instrs, bool (*takes)(const TacFn *f)) {
    if (!fn_instrs) return TAC_NONE;
    u64 total = 0;
    u32 n = 0, heavy = TAC_NONE, most = 0;
    for (u32 i = 0; i < m->fn_count; i++) {
        if (!takes(&m->fns[i])) continue;
        total += fn_instrs[i];
        n++;
        if (fn_instrs[i] > most) most = fn_instrs[i], heavy = i;
    }
    // A window's run takes about as long as 16 average jobs: a job that long
    // or longer decides when its window ends.
    enum : u32 { HEAVY_MIN = 256, HEAVY_TIMES = 16 };
    if (heavy == TAC_NONE || most < HEAVY_MIN || static_cast<u64>(most) * n < HEAVY_TIMES * total) return TAC_NONE;
    return heavy;
}

void codegen_order_jobs(u32 *order, const u32 *fn_of, u32 count, const u32 *fn_instrs) {
    for (u32 k = 0; k < count; k++) {
        u32 j = k;
        if (fn_instrs)
            for (; j > 0 && fn_instrs[fn_of[order[j - 1]]] < fn_instrs[fn_of[k]]; j--) order[j] = order[j - 1];
        order[j] = k;
    }
}

u32 codegen_window_jobs(u32 threads, u32 fn_count) {
    // Each window's run ends with its last job, and the helpers then wait to
    // be woken for the next: a module of many windows takes 32 jobs per
    // thread to keep those waits few, a smaller one 16 (a window's jobs are
    // what the stage's memory holds at its peak).
    enum : u32 { SMALL = 16, LARGE = 32, WINDOWS = 4 };
    u64 per = static_cast<u64>(fn_count) >= static_cast<u64>(WINDOWS) * LARGE * threads ? LARGE : SMALL;
    return static_cast<u32>(per * threads);
}
