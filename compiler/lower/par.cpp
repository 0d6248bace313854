// Bodies lowered on the worker pool.
//
// Before the module's declared functions are lowered in order, the helpers
// lower the bodies that qualify, in jobs of consecutive functions. A job
// works on a copy of the context with arrays of its own and an arena of its
// own; the function it lowers is a record of its own too (lwr_fn). The copy
// sees the module through a record whose tables are full and whose arena
// gives nothing, so any new function, string, global, relocation or C
// signature fails there; the helper then throws that body away, as it does
// one that reported a diagnostic or ran out of memory. The calling thread
// then walks the functions in order: it puts a body a helper made into the
// module and lowers every other body itself, so the functions, strings and
// diagnostics a body makes come in the order one thread makes them.
#include <cstdint>
#include <cstdlib>

#include "../codegen/pool.h"
#include "../front/arena.h"
#include "lower_ctx.h"

// A job gives up after PAR_GIVE_UP bodies handed back in a row: a module
// whose bodies mostly need something new is then not lowered twice over.
enum : u32 { PAR_MIN_FNS = 16, PAR_JOBS_PER_THREAD = 8, PAR_MIN_CHUNK = 4, PAR_GIVE_UP = 8 };

static u32 g_par_chunk = 0;
static thread_local u64 g_par_taken;

void zirk_lower_set_par_chunk(u32 fns) { g_par_chunk = fns; }
u64 zirk_lower_last_par_fns(void) { return g_par_taken; }

struct LowerParJob {
    u32 first, end;  // into LowerPar::fns
    ZirkArena *arena;
    ZirkArena *scratch;
    ZirkArena *probe;
    u8 taken;  // a body made here went into the module
};

struct LowerPar {
    LowerContext *c;
    void (*lower_fn)(LowerContext *, u32, AstFn *);
    u32 *fns;  // the declared functions the helpers lower, in order
    u32 fn_count;
    TacFn *made;  // per declared function: the body a helper made
    u64 *work;    // and the work it took
    u8 *good;     // 1 when that body needed nothing new of the module
    u32 *job_of;  // and the job that made it
    LowerParJob *jobs;
    u32 job_count;
};

static void count_diag(const Diagnostic *, void *user) { ++*static_cast<u32 *>(user); }

// An arena that gives nothing: its one block is used up and the next one
// would be larger than any machine has, so every request fails and sets
// its out-of-memory flag, which is how a refused request is seen.
static ZirkArena *make_probe(void) {
    ZirkArena *a = zirk_arena_create(ZIRK_ARENA_MIN_BLOCK);
    if (!a) return nullptr;
    a->tail->used = a->tail->capacity;
    a->tail->clean = a->tail->capacity;
    a->last = nullptr;
    a->next_size = UINT64_MAX;
    return a;
}

// The module as a helper sees it: every table full, so that growing one
// asks the probe arena.
static TacModule sealed_view(const TacModule *m, ZirkArena *probe) {
    TacModule v = *m;
    v.fn_cap = v.fn_count;
    v.str_cap = v.str_count;
    v.global_cap = v.global_count;
    v.reloc_cap = v.reloc_count;
    v.cabi_sig_cap = v.cabi_sig_count;
    v.arena = probe;
    return v;
}

// The helper's copy of the context: the module's tables are read where the
// main context keeps them; what a body writes lives in the job's arena.
static void private_context(LowerContext *s, const LowerContext *c, LowerParJob *j, TacModule *view) {
    *s = *c;
    s->module = view;
    s->arena = j->arena;
    s->scratch = j->scratch;
    s->scratch_oom = 0;
    s->locals = nullptr;
    s->local_count = s->locals_cap = 0;
    s->cleanups = nullptr;
    s->cleanup_count = s->cleanup_cap = 0;
    s->loops = nullptr;
    s->loop_depth = s->loop_cap = 0;
    s->temps = nullptr;
    s->temp_count = s->temp_cap = s->temp_base = 0;
    s->name_slots = nullptr;
    s->name_slot_cap = s->name_slot_used = 0;
    s->name_recs = nullptr;
    s->name_rec_count = s->name_rec_cap = 0;
    s->names_indexed = 0;
    s->proofs = nullptr;
    s->proof_count = s->proof_cap = 0;
    memset(&s->shared, 0, sizeof s->shared);
    s->shared_body = nullptr;
    memset(&s->addr_taken, 0, sizeof s->addr_taken);
    s->addr_body = nullptr;
    s->keeps_body = nullptr;
    s->keeps_count = 0;
    s->blob_memo = nullptr;
    // Reports once per node: the list is read where it is, a new entry
    // goes to a copy (and its diagnostic sends the body back anyway).
    s->reported_cap = s->reported_count;
    // The memo of functions that may write globals is updated in place.
    s->wr_fns = nullptr;
    s->wr_states = nullptr;
    s->wr_cap = 0;
    if (c->wr_count) {
        s->wr_fns = static_cast<AstFn **>(zirk_arena_alloc(j->arena, sizeof(AstFn *) * c->wr_count, 8));
        s->wr_states = static_cast<u8 *>(zirk_arena_alloc(j->arena, c->wr_count, 1));
        if (s->wr_fns && s->wr_states) {
            memcpy(s->wr_fns, c->wr_fns, sizeof(AstFn *) * c->wr_count);
            memcpy(s->wr_states, c->wr_states, c->wr_count);
            s->wr_cap = c->wr_count;
        } else {
            s->wr_count = 0;
        }
    }
    s->yield_points = nullptr;
    s->yield_resume_blocks = s->yield_drop_blocks = nullptr;
    s->yield_count = s->yield_cap = 0;
    s->work = 0;
    s->error_count = 0;
    s->spec = 1;
}

static void par_job(void *user, u32 index) {
    LowerPar *p = static_cast<LowerPar *>(user);
    LowerParJob *j = &p->jobs[index];
    j->arena = codegen_job_arena(1 << 20);
    j->scratch = j->arena ? zirk_arena_create(1 << 16) : nullptr;
    j->probe = j->scratch ? make_probe() : nullptr;
    if (!j->probe) return;  // the calling thread lowers these bodies
    const LowerContext *c = p->c;
    TacModule view = sealed_view(c->module, j->probe);
    TacModule sealed;
    memcpy(static_cast<void *>(&sealed), &view, sizeof view);
    LowerContext s;
    private_context(&s, c, j, &view);
    u32 diags = 0;
    bool kept = false;
    u32 refused = 0;
    s.diag = count_diag;
    s.diag_user = &diags;
    for (u32 k = j->first; k < j->end; k++) {
        u32 fi = p->fns[k];
        TacFn *out = &p->made[fi];
        *out = c->module->fns[fi];
        out->arena = j->arena;
        s.spec_fn = out;
        s.spec_index = fi;
        s.spec_fail = 0;
        s.error_count = 0;
        s.work = 0;
        diags = 0;
        p->lower_fn(&s, fi, c->ast_fns[fi]);
        if (zirk_arena_out_of_memory(j->arena) || s.scratch_oom) break;  // the rest stay for the calling thread
        bool good = !s.spec_fail && !diags && !s.error_count && !j->probe->oom &&
                    memcmp(&view, &sealed, sizeof view) == 0;
        if (good) {
            p->good[fi] = 1;
            p->work[fi] = s.work;
            kept = true;
            refused = 0;
        } else {
            memcpy(static_cast<void *>(&view), &sealed, sizeof view);
            j->probe->oom = false;
            if (++refused == PAR_GIVE_UP) break;
        }
    }
    // Only the bodies kept are needed from here on.
    zirk_arena_destroy(j->scratch);
    zirk_arena_destroy(j->probe);
    j->scratch = j->probe = nullptr;
    if (!kept) {
        zirk_arena_destroy(j->arena);
        j->arena = nullptr;
    }
}

bool lwr_par_wanted(const LowerContext *c) {
    g_par_taken = 0;
    return codegen_threads() >= 2 && (c->ast_fn_count >= PAR_MIN_FNS || g_par_chunk);
}

LowerPar *lwr_par_run(LowerContext *c, bool (*ok)(LowerContext *, u32 fi),
                      void (*lower_fn)(LowerContext *, u32 fi, AstFn *d)) {
    u32 threads = codegen_threads();
    if (!lwr_par_wanted(c)) return nullptr;
    LowerPar *p = static_cast<LowerPar *>(calloc(1, sizeof(LowerPar)));
    if (!p) return nullptr;
    p->c = c;
    p->lower_fn = lower_fn;
    u32 n = c->ast_fn_count;
    p->fns = static_cast<u32 *>(malloc(sizeof(u32) * n));
    p->made = static_cast<TacFn *>(calloc(n, sizeof(TacFn)));
    p->work = static_cast<u64 *>(calloc(n, sizeof(u64)));
    p->good = static_cast<u8 *>(calloc(n, 1));
    p->job_of = static_cast<u32 *>(calloc(n, sizeof(u32)));
    if (!p->fns || !p->made || !p->work || !p->good || !p->job_of) {
        lwr_par_end(p);
        return nullptr;
    }
    for (u32 i = 0; i < n; i++)
        if (ok(c, i)) p->fns[p->fn_count++] = i;
    if (p->fn_count < PAR_MIN_FNS && !g_par_chunk) {
        lwr_par_end(p);
        return nullptr;
    }
    u32 chunk = g_par_chunk ? g_par_chunk : p->fn_count / (threads * PAR_JOBS_PER_THREAD);
    if (chunk < PAR_MIN_CHUNK && !g_par_chunk) chunk = PAR_MIN_CHUNK;
    p->job_count = (p->fn_count + chunk - 1) / chunk;
    p->jobs = static_cast<LowerParJob *>(calloc(p->job_count ? p->job_count : 1, sizeof(LowerParJob)));
    if (!p->jobs) {
        lwr_par_end(p);
        return nullptr;
    }
    for (u32 k = 0; k < p->job_count; k++) {
        p->jobs[k].first = k * chunk;
        p->jobs[k].end = k * chunk + chunk < p->fn_count ? k * chunk + chunk : p->fn_count;
        for (u32 i = p->jobs[k].first; i < p->jobs[k].end; i++) p->job_of[p->fns[i]] = k;
    }
    codegen_parallel_for(threads, p->job_count, par_job, p);
    return p;
}

bool lwr_par_take(LowerContext *c, LowerPar *p, u32 fi) {
    if (!p || fi >= c->ast_fn_count || !p->good[fi]) return false;
    ZirkArena *a = c->module->arena;
    TacFn f = p->made[fi];
    for (u32 b = 0; b < f.block_count; b++) f.blocks[b].arena = a;
    f.arena = a;
    c->module->fns[fi] = f;
    c->work += p->work[fi];
    p->jobs[p->job_of[fi]].taken = 1;
    g_par_taken++;
    return true;
}

// The blocks of a job's arena join those of `into`, so that the bodies made
// there live and die with the module: after its first block where it has
// more than one (a reset keeps that one), else in front of it (the tail,
// where `into` allocates, stays its own).
static void adopt_blocks(ZirkArena *into, ZirkArena *from) {
    if (!from->head) return;
    ArenaBlock *last = from->head;
    while (last->next) last = last->next;
    if (into->head != into->tail) {
        last->next = into->head->next;
        into->head->next = from->head;
    } else {
        last->next = into->head;
        into->head = from->head;
    }
    from->head = nullptr;
    from->tail = nullptr;
}

void lwr_par_end(LowerPar *p) {
    if (!p) return;
    for (u32 k = 0; p->jobs && k < p->job_count; k++) {
        if (p->jobs[k].arena && p->jobs[k].taken) {
            // Instructions that outgrew the span a body was made in stay
            // in the side arena: its blocks join too.
            adopt_blocks(p->c->module->arena, p->jobs[k].arena);
            if (p->jobs[k].arena->side) adopt_blocks(p->c->module->arena, p->jobs[k].arena->side);
        }
        if (p->jobs[k].arena) zirk_arena_destroy(p->jobs[k].arena);
        if (p->jobs[k].scratch) zirk_arena_destroy(p->jobs[k].scratch);
        if (p->jobs[k].probe) zirk_arena_destroy(p->jobs[k].probe);
    }
    free(p->jobs);
    free(p->fns);
    free(p->made);
    free(p->work);
    free(p->good);
    free(p->job_of);
    free(p);
}
