// Bodies lowered on the worker pool.
//
// Before the module's declared functions are lowered in order, the helpers
// lower the bodies that qualify, in jobs of consecutive functions. A job
// works on a copy of the context with arrays of its own and an arena of its
// own, a span of the module's arena; the function it lowers is a record of
// its own too (lwr_fn). The copy
// sees the module through a record whose tables are full and whose arena
// gives nothing, so any new function, global, relocation, C signature or
// string made other than by lwr_add_string fails there; the helper then
// throws that body away, as it does one that reported a diagnostic or ran
// out of memory. The strings lwr_add_string gives go to the job's own list
// under indexes marked LWR_OWN_STR. The calling thread then walks the
// functions in order: it puts a body a helper made into the module, adding
// the body's own strings to the module's in the order the body made them
// and renumbering the const_str and trap operands that name them, and it
// lowers every other body itself, so the functions, strings and diagnostics
// a body makes come in the order one thread makes them.
#include <cstdint>
#include <cstdlib>

#include <algorithm>

#include "../codegen/pool.h"
#include "../front/arena.h"
#include "../front/sys.h"
#include "lower_ctx.h"

// A job gives up after PAR_GIVE_UP bodies handed back in a row: a module
// whose bodies mostly need something new is then not lowered twice over.
// A module of fewer than PAR_MIN_LINES lines of bodies is lowered on the
// calling thread: waking the helpers and carving their arenas costs about
// what lowering a couple of thousand lines does, and a program of many small
// modules would pay that for each of them (more time and memory than one
// thread), however many functions each one has.
enum : u32 { PAR_MIN_FNS = 2, PAR_MIN_LINES = 4096, PAR_JOBS_PER_THREAD = 8, PAR_MIN_CHUNK = 4, PAR_GIVE_UP = 8 };
// Per thread, the shares of weight at the end of the bodies cut into half
// jobs (see split_jobs).
enum : u32 { PAR_TAIL_SHARES = 1 };

// A job's arena: room for its bodies at about this many bytes a line of
// source (generated code of records and loops takes some 300), past a
// first part for the smallest jobs; a job that needs more chains blocks of
// its own. PAR_ARENA_SLACK covers a span's header and alignment.
enum : u64 { PAR_ARENA_PER_LINE = 320, PAR_ARENA_BASE = 65536, PAR_ARENA_MAX = 64ull << 20, PAR_ARENA_SLACK = 128 };

static u32 g_par_chunk = 0;
static u32 g_par_min_lines = 0;
static u32 g_fail_arena_every = 0;
static thread_local u64 g_par_taken;
static thread_local bool g_release_trees;
static thread_local u64 g_trees_released;
static thread_local u64 g_trees_lent;

void zirk_lower_set_par_chunk(u32 fns) { g_par_chunk = fns; }
void zirk_lower_set_par_min_lines(u32 lines) { g_par_min_lines = lines; }
void zirk_lower_release_trees(bool on) { g_release_trees = on; }
u64 zirk_lower_last_trees_released(void) { return g_trees_released; }
u64 zirk_lower_last_trees_lent(void) { return g_trees_lent; }
u64 zirk_lower_last_par_fns(void) { return g_par_taken; }
void zirk_lower_fail_job_arenas(u32 every) { g_fail_arena_every = every; }

// The strings a job's bodies add, in the order they add them, and where
// the kept bodies name them: (block, instruction) pairs of const_str and
// trap instructions whose immediate A is an own index.
struct LowerStrs {
    ZirkArena *arena;
    const char **bytes;
    u32 *lens;
    u32 *module_index;  // filled as the bodies are put into the module
    u32 count, cap;
    u32 *sites;
    u32 site_count, site_cap;
    u8 failed;  // a list could not grow: the body is handed back
};

struct LowerParJob {
    u32 first, end;  // into LowerPar::fns
    LowerStrs strs;
    ZirkArena *arena;
    ZirkArena *scratch;
    ZirkArena *probe;
    u64 span;  // the size of its arena's first block
    void *span_at;  // where that block lies, reserved by the calling thread
    u8 taken;  // a body made here went into the module
    u64 work;  // the work of the bodies kept here
    // The bodies kept here are taken in order, and their strings and sites
    // lie one body after the other: the first of the next body's.
    u32 str_next, site_next;
    bool untouched;  // its span's pages were never touched (see zirk_arena_carve_reserve)
    // The whole pages of its last run of trees given back, left for a job
    // that starts later: 0 none, 1 waiting, 2 taken.
    u8 *left_from, *left_to;
    std::atomic<u8> left;
};

// What lowering a body changes in its function's record: its blocks,
// registers and locals. A body whose lowering changed any other field of
// the record is handed back, so the calling thread can take one as the
// module's record with these fields put in.
struct LowerMade {
    TacBlock *blocks;
    u8 *reg_kinds;
    u8 *local_kinds;
    u32 block_count, block_cap;
    u32 reg_count, local_count;
    u32 reg_kind_cap, local_kind_cap;
};

static void made_from(LowerMade *m, const TacFn *f) {
    m->blocks = f->blocks;
    m->reg_kinds = f->reg_kinds;
    m->local_kinds = f->local_kinds;
    m->block_count = f->block_count;
    m->block_cap = f->block_cap;
    m->reg_count = f->reg_count;
    m->local_count = f->local_count;
    m->reg_kind_cap = f->reg_kind_cap;
    m->local_kind_cap = f->local_kind_cap;
}

static void made_into(TacFn *f, const LowerMade *m) {
    f->blocks = m->blocks;
    f->reg_kinds = m->reg_kinds;
    f->local_kinds = m->local_kinds;
    f->block_count = m->block_count;
    f->block_cap = m->block_cap;
    f->reg_count = m->reg_count;
    f->local_count = m->local_count;
    f->reg_kind_cap = m->reg_kind_cap;
    f->local_kind_cap = m->local_kind_cap;
}

// Whether the record a body was lowered into differs from the module's one
// only in the fields LowerMade holds (and the arena it was made in).
static bool only_body_changed(const TacFn *made, const TacFn *module_fn) {
    TacFn probe;
    memcpy(static_cast<void *>(&probe), made, sizeof probe);
    LowerMade m;
    made_from(&m, module_fn);
    made_into(&probe, &m);
    probe.arena = module_fn->arena;
    return memcmp(&probe, module_fn, sizeof probe) == 0;
}

struct LowerPar {
    LowerContext *c;
    void (*lower_fn)(LowerContext *, u32, AstFn *);
    u32 *fns;  // the declared functions the helpers lower, in order
    u32 fn_count;
    // Per declared function, held while the helpers run (1,000,000 lines:
    // some 57,000 functions, at the build's peak): what the job's own
    // records and the order of the takes can tell is not kept here.
    LowerMade *made;  // the body a helper made
    u8 *good;         // 1 when that body needed nothing new of the module
    u32 *str_count;   // the own strings it made, in its job's list
    u32 *site_count;  // and its sites naming them
    // The four arrays above lie in one block of fresh pages, of this many
    // bytes: a page is brought in only once a body in it is kept, where a
    // cleared heap block (most of it the checker's freed tables, in memory
    // already) was written whole before the helpers start.
    void *per_fn;
    u64 per_fn_bytes;
    LowerParJob *jobs;
    u32 *order;       // the jobs in the order the helpers take them: heaviest first
    u64 *job_weight;  // and the size of each one's bodies
    u32 *weight;      // per entry of fns: the size of its body (freed once the jobs are cut)
    u32 job_count;
    u32 take_pos, take_job;  // where the takes, in declaration order, have come to in fns and jobs
    ZirkArena *spans;  // carved out of the module's arena: the jobs' arenas are carved out of it
    bool release;      // the trees of the bodies kept go back as their jobs keep them
    std::atomic<u64> released;  // bytes of trees given back
    std::atomic<u64> lent;      // and of those, lent to the jobs' arenas
    std::atomic<u32> started;   // jobs begun: once all are, no pages left wait
};

// Room for one more in arrays of `count` of `size` bytes with capacity
// *cap: doubled copies in the arena; false when that fails.
static bool grow(ZirkArena *a, void **arr, u32 count, u32 *cap, u32 size, u32 first) {
    if (count < *cap) return true;
    u64 want = *cap ? static_cast<u64>(*cap) * 2 : first;
    if (want >= LWR_OWN_STR) return false;
    void *n = zirk_arena_alloc(a, want * size, 8);
    if (!n) return false;
    if (count) memcpy(n, *arr, static_cast<u64>(count) * size);
    *arr = n;
    *cap = static_cast<u32>(want);
    return true;
}

u32 lwr_par_add_string(LowerStrs *s, const char *bytes, u32 len) {
    if (s->count == s->cap) {
        u32 cap = s->cap;
        void *b = s->bytes, *l = s->lens, *g = s->module_index;
        bool ok = grow(s->arena, &b, s->count, &cap, sizeof(char *), 64);
        u32 c2 = s->cap;
        ok = ok && grow(s->arena, &l, s->count, &c2, sizeof(u32), 64);
        c2 = s->cap;
        ok = ok && grow(s->arena, &g, s->count, &c2, sizeof(u32), 64);
        if (!ok) {
            s->failed = 1;
            return TAC_NONE;
        }
        s->bytes = static_cast<const char **>(b);
        s->lens = static_cast<u32 *>(l);
        s->module_index = static_cast<u32 *>(g);
        s->cap = cap;
    }
    char *copy = static_cast<char *>(zirk_arena_alloc(s->arena, static_cast<u64>(len) + 1, 1));
    if (!copy) {
        s->failed = 1;
        return TAC_NONE;
    }
    if (len) memcpy(copy, bytes, len);
    copy[len] = 0;
    s->bytes[s->count] = copy;
    s->lens[s->count] = len;
    return LWR_OWN_STR | s->count++;
}

// Records where body f names the own strings from `first` on; false when
// an operand names one outside them or the site list cannot grow.
static bool find_sites(LowerStrs *s, const TacFn *f, u32 first) {
    for (u32 b = 0; b < f->block_count; b++) {
        const TacBlock *blk = &f->blocks[b];
        for (u32 i = 0; i < blk->instr_count; i++) {
            const TacInstr *in = &blk->instrs[i];
            if ((in->op != TAC_CONST_STR && in->op != TAC_TRAP) || in->a_kind != TAC_OPND_IMM) continue;
            if (in->a.value < static_cast<i64>(LWR_OWN_STR)) continue;
            i64 k = in->a.value - static_cast<i64>(LWR_OWN_STR);
            if (k < first || k >= s->count) return false;
            void *v = s->sites;
            if (!grow(s->arena, &v, s->site_count, &s->site_cap, 2 * sizeof(u32), 64)) return false;
            s->sites = static_cast<u32 *>(v);
            s->sites[2 * s->site_count] = b;
            s->sites[2 * s->site_count + 1] = i;
            s->site_count++;
        }
    }
    return true;
}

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
    j->strs.arena = j->arena;
    s->own_strs = &j->strs;
}

static bool in_side(const LowerParJob *j, const void *p) {
    const u8 *q = static_cast<const u8 *>(p);
    if (!q) return false;
    for (ArenaBlock *blk = j->arena->side->head; blk; blk = blk->next) {
        const u8 *d = zirk_arena_block_data(blk);
        if (q >= d && q < d + blk->capacity) return true;
    }
    return false;
}

// Whether the block array, a kind array or an instruction array of a body
// job j kept lies in the side arena of the job's arena (a body whose arrays
// could not leave it).
static bool side_holds_kept(const LowerPar *p, const LowerParJob *j) {
    for (u32 k = j->first; k < j->end; k++) {
        u32 fi = p->fns[k];
        if (!p->good[fi]) continue;
        const LowerMade *f = &p->made[fi];
        if (in_side(j, f->blocks) || in_side(j, f->reg_kinds) || in_side(j, f->local_kinds)) return true;
        for (u32 b = 0; b < f->block_count; b++)
            if (in_side(j, f->blocks[b].instrs)) return true;
    }
    return false;
}

// Whether the tree of body fi can be read by nobody but the lowering of
// other bodies once the body a helper made is kept: the calling thread
// takes that body as it is, and the body is not lowered again elsewhere
// (inlined, or as a variant's).
static bool tree_done(const LowerPar *p, u32 fi) {
    const LowerContext *c = p->c;
    const AstFn *d = c->ast_fns[fi];
    const TacFn *f = &c->module->fns[fi];
    return p->good[fi] && d->tree_from && d->tree_to > d->tree_from && !f->is_inline && !f->part_twin &&
           !f->twin_source;
}

// Publishes what other bodies' lowering reads of body fi's tree (in the
// job's context s, the tree fresh in the caches from lowering it) and marks
// the tree gone: whether it can go back. The facts' work is the body's.
static bool tree_retire(LowerPar *p, LowerParJob *j, LowerContext *s, u32 fi) {
    u64 work = s->work;
    bool ok = lwr_publish_facts(s, fi);
    j->work += s->work - work;
    return ok && lwr_tree_retire(p->c->ast_fns[fi]);
}

// The trees of the bodies a job keeps go back as it goes, in runs of
// bodies made one after the other: the whole pages inside a run (the pages
// it shares with bodies outside it stay); a run that grows past
// TREE_RUN_PAGES gives back its pages so far at once. What goes back is lent
// to the job's arena, which writes the next bodies there (pages in memory
// already) before it touches new pages of its span; a run too short for
// that goes back to the system. The runs are short beside a job (some 50
// bodies, 140 KB of trees at 100,000 lines): in runs as long as a job the
// bodies a job made sat in fresh pages beside their trees until it ended,
// one job's worth per thread at the build's peak (0.5 MB of it there).
struct TreeRun {
    u8 *from, *to;
    u64 bytes;
    ZirkArena *arena;
    u64 lent;
};

enum : u64 { TREE_RUN_PAGES = 32ull << 10, TREE_PAGE = 4096 };

static u8 *page_up(u8 *p) {
    return reinterpret_cast<u8 *>((reinterpret_cast<uintptr_t>(p) + TREE_PAGE - 1) & ~static_cast<uintptr_t>(TREE_PAGE - 1));
}

static u8 *page_down(u8 *p) {
    return reinterpret_cast<u8 *>(reinterpret_cast<uintptr_t>(p) & ~static_cast<uintptr_t>(TREE_PAGE - 1));
}

// The whole pages of [from, to) to the job's arena, or to the system.
static void tree_give(TreeRun *r, u8 *from, u8 *to) {
    u8 *a = page_up(from), *b = page_down(to);
    if (a < b && r->arena && zirk_arena_lend(r->arena, a, b)) {
        r->lent += static_cast<u64>(b - a);
        return;
    }
    zirk_arena_release_span(from, to);
}

static void tree_run_flush(TreeRun *r) {
    if (r->from) tree_give(r, r->from, r->to);
    r->bytes += static_cast<u64>(r->to - r->from);
    r->from = r->to = nullptr;
}

// A job's last run, when it ends: its whole pages wait for a job that
// starts later, which writes its bodies there (no new pages, no system
// call); what no job takes goes back once every job has started (a long
// body's job may run on long after).
enum : u64 { TREE_LEAVE_MIN = 128ull << 10 };

static void tree_run_leave(TreeRun *r, LowerParJob *j) {
    if (!r->from) return;
    u8 *a = page_up(r->from), *b = page_down(r->to);
    r->bytes += static_cast<u64>(r->to - r->from);
    if (a < b && static_cast<u64>(b - a) >= TREE_LEAVE_MIN) {
        zirk_arena_forget_span(r->from, r->to);
        j->left_from = a;
        j->left_to = b;
        j->left.store(1, std::memory_order_seq_cst);
    } else {
        zirk_arena_release_span(r->from, r->to);
    }
    r->from = r->to = nullptr;
}

// Gives back the pages left that wait, once no job starts any more: each
// job that ends after the last one started looks, so none waits longer.
static void give_left(LowerPar *p) {
    if (p->started.load(std::memory_order_seq_cst) < p->job_count) return;
    for (u32 k = 0; k < p->job_count; k++) {
        LowerParJob *o = &p->jobs[k];
        u8 waiting = 1;
        if (o->left.load(std::memory_order_seq_cst) == 1 && o->left.compare_exchange_strong(waiting, 2, std::memory_order_seq_cst))
            zirk_arena_release_span(o->left_from, o->left_to);
    }
}

// Lends job j the pages jobs done before it left, up to about half of its
// span; the bytes lent.
static u64 take_left(LowerPar *p, LowerParJob *j) {
    u64 want = j->span / 2, got = 0;
    for (u32 k = 0; k < p->job_count && got < want; k++) {
        LowerParJob *o = &p->jobs[k];
        u8 waiting = 1;
        if (o->left.load(std::memory_order_acquire) != 1 ||
            !o->left.compare_exchange_strong(waiting, 2, std::memory_order_acq_rel))
            continue;
        if (zirk_arena_lend(j->arena, o->left_from, o->left_to)) got += static_cast<u64>(o->left_to - o->left_from);
        else zirk_arena_release_span(o->left_from, o->left_to);
    }
    return got;
}

static void tree_run_add(TreeRun *r, const AstFn *d) {
    // Next in the same block, past at most an alignment's gap.
    if (r->from && !(d->tree_from >= r->to && d->tree_from - r->to < 16)) tree_run_flush(r);
    if (!r->from) r->from = d->tree_from;
    r->to = d->tree_to;
    if (static_cast<u64>(r->to - r->from) < TREE_RUN_PAGES) return;
    // Up to the page the last body ends in; the run goes on from there.
    u8 *cut = reinterpret_cast<u8 *>(reinterpret_cast<uintptr_t>(r->to) & ~static_cast<uintptr_t>(TREE_PAGE - 1));
    if (cut <= r->from) return;
    tree_give(r, r->from, cut);
    r->bytes += static_cast<u64>(cut - r->from);
    r->from = cut;
}

static void par_job(void *user, u32 index) {
    LowerPar *p = static_cast<LowerPar *>(user);
    LowerParJob *j = &p->jobs[p->order[index]];
    p->started.fetch_add(1, std::memory_order_seq_cst);
    // The job's arena over the span reserved for it: the helper writes its
    // header, the first touch of the span's pages (a large page of the
    // module's arena at a time), while the other helpers go on with theirs.
    j->arena = zirk_arena_carve_open(j->span_at, j->span, j->untouched);
    j->scratch = j->arena ? zirk_arena_create(1 << 16) : nullptr;
    j->probe = j->scratch ? make_probe() : nullptr;
    if (!j->probe) return;  // the calling thread lowers these bodies
    // A long body (a `main` that calls every function) grows one block's
    // instructions by copies in the side arena to tens of megabytes, and
    // its passes' tables in the scratch arena nearly as far, while the
    // other helpers' bodies and trees are all still there: on large pages
    // each copy and table holds whole 2 MiB pages past what it fills.
    zirk_arena_small_pages(j->arena);
    zirk_arena_small_pages(j->scratch);
    const LowerContext *c = p->c;
    TacModule view = sealed_view(c->module, j->probe);
    TacModule sealed;
    memcpy(static_cast<void *>(&sealed), &view, sizeof view);
    LowerContext s;
    private_context(&s, c, j, &view);
    u32 diags = 0;
    bool kept = false;
    u32 refused = 0;
    TreeRun trees = {nullptr, nullptr, 0, j->arena, 0};
    if (p->release) trees.lent = take_left(p, j);
    s.diag = count_diag;
    s.diag_user = &diags;
    // Each body is lowered into a record of the job's own, of which only
    // what the body changes is kept.
    TacFn work;
    TacFn *out = &work;
    for (u32 k = j->first; k < j->end; k++) {
        u32 fi = p->fns[k];
        memcpy(static_cast<void *>(out), &c->module->fns[fi], sizeof work);
        out->arena = j->arena;
        s.spec_fn = out;
        s.spec_index = fi;
        s.spec_fail = 0;
        s.error_count = 0;
        s.work = 0;
        diags = 0;
        LowerStrs *own = &j->strs;
        u32 str_first = own->count, site_first = own->site_count;
        p->lower_fn(&s, fi, c->ast_fns[fi]);
        if (zirk_arena_out_of_memory(j->arena) || s.scratch_oom) {
            tac_instrs_release();
            break;  // the rest stay for the calling thread
        }
        // Only the blocks the entry reaches stay, before the sites of its
        // strings are taken down by block.
        tac_fn_keep_reached(out);
        bool good = !s.spec_fail && !diags && !s.error_count && !j->probe->oom && !own->failed &&
                    memcmp(&view, &sealed, sizeof view) == 0 && only_body_changed(out, &c->module->fns[fi]);
        if (good && own->count > str_first) good = find_sites(own, out, str_first);
        if (good) {
            // The body lives with the module from here on: its blocks grow
            // in the module's arena, as one lowered there would.
            ZirkArena *ma = c->module->arena;
            for (u32 b = 0; b < out->block_count; b++) out->blocks[b].arena = ma;
            p->good[fi] = 1;
            j->work += s.work;
            p->str_count[fi] = own->count - str_first;
            p->site_count[fi] = own->site_count - site_first;
            kept = true;
            refused = 0;
            if (p->release && tree_done(p, fi) && tree_retire(p, j, &s, fi)) tree_run_add(&trees, c->ast_fns[fi]);
            else tree_run_flush(&trees);
            // The instructions leave the span at their exact size only now:
            // the pages of the body's own tree, just lent to the job's
            // arena, take the copy where fresh pages would (a `main` that
            // calls every function: megabytes of one block).
            tac_fn_settle_reached(out);
            tac_instrs_release();
            made_from(&p->made[fi], out);
        } else {
            tac_fn_settle_reached(out);
            tac_instrs_release();
            own->count = str_first;
            own->site_count = site_first;
            own->failed = 0;
            memcpy(static_cast<void *>(&view), &sealed, sizeof view);
            j->probe->oom = false;
            tree_run_flush(&trees);
            if (++refused == PAR_GIVE_UP) break;
        }
    }
    tree_run_leave(&trees, j);
    if (p->release) give_left(p);
    p->released.fetch_add(trees.bytes, std::memory_order_relaxed);
    p->lent.fetch_add(trees.lent, std::memory_order_relaxed);
    // Only the bodies kept are needed from here on.
    zirk_arena_destroy(j->scratch);
    zirk_arena_destroy(j->probe);
    j->scratch = j->probe = nullptr;
    if (kept && j->arena->side && !side_holds_kept(p, j)) {
        // The instructions grew in the side arena and left it at their
        // exact size: its room goes back now, for this thread's next job,
        // instead of staying with the module.
        zirk_arena_destroy(j->arena->side);
        j->arena->side = nullptr;
    }
    // Nothing is made in the job's arena from here on.
    zirk_arena_carve_settle(j->arena);
}

// A body's size, for sharing the bodies out: the lines from its `fn` to the
// next function's (the records are read here anyway, the statements are
// not), or the count of its statements where the lines do not tell (the
// last function, one of another file).
static u32 body_weight(const AstFn *d, const AstFn *next) {
    if (next && zirk_loc_file(next->loc) == zirk_loc_file(d->loc) && next->loc.line > d->loc.line && d->loc.line)
        return next->loc.line - d->loc.line;
    u32 stmts = 1;
    for (const AstStmt *s = d->body ? d->body->stmts : nullptr; s; s = s->next) stmts++;
    return stmts;
}

// Splits the bodies into about `want` jobs of consecutive functions of like
// weight (a body heavier than a job's share is a job of its own), the last
// PAR_TAIL_SHARES shares' worth of them cut in halves; with `jobs`, fills
// them and p->order with the heaviest first, so that a large body does not
// start last and keep the others waiting, and the half jobs end the run:
// the helpers that finish first wait on the others' last job for half as
// long. Answers the number.
static u32 split_jobs(LowerPar *p, u32 want, u32 tail_shares, LowerParJob *jobs) {
    u64 total = 0;
    for (u32 k = 0; k < p->fn_count; k++) total += p->weight[k];
    u64 share = total / (want ? want : 1);
    if (share == 0) share = 1;
    u64 tail_from = share * tail_shares < total ? total - share * tail_shares : 0, seen = 0;
    u32 count = 0, first = 0;
    u64 w = 0;
    auto close = [&](u32 end) {
        if (jobs) {
            jobs[count].first = first;
            jobs[count].end = end;
            p->job_weight[count] = w;
        }
        count++;
        first = end;
        w = 0;
    };
    u64 full = share;
    for (u32 k = 0; k < p->fn_count; k++) {
        u64 fw = p->weight[k];
        if (seen >= tail_from && share == full && share > 1) share = full / 2;
        seen += fw;
        if (fw >= share && k > first) close(k);
        w += fw;
        if (w >= share && k + 1 - first >= (fw >= share ? 1u : static_cast<u32>(PAR_MIN_CHUNK))) close(k + 1);
    }
    if (first < p->fn_count) close(p->fn_count);
    if (jobs) {
        for (u32 k = 0; k < count; k++) p->order[k] = k;
        const u64 *jw = p->job_weight;
        std::sort(p->order, p->order + count, [jw](u32 a, u32 b) { return jw[a] != jw[b] ? jw[a] > jw[b] : a < b; });
    }
    return count;
}

static u32 par_min_lines(void) { return g_par_min_lines ? g_par_min_lines : static_cast<u32>(PAR_MIN_LINES); }

// Whether the module's bodies reach the cutoff (counted only that far).
static bool par_big_enough(const LowerContext *c) {
    if (c->ast_fn_count < PAR_MIN_FNS) return false;
    u64 lines = 0, want = par_min_lines();
    for (u32 i = 0; i < c->ast_fn_count && lines < want; i++)
        lines += body_weight(c->ast_fns[i], i + 1 < c->ast_fn_count ? c->ast_fns[i + 1] : nullptr);
    return lines >= want;
}

bool lwr_par_release_wanted(const LowerContext *c) { return g_release_trees && lwr_par_wanted(c); }

u32 lwr_small_threads(u32 items, u32 pool_from) {
    u32 threads = codegen_threads();
    if (threads < 2) return 1;
    // The test hook's job size takes them to the pool at any size.
    if (g_par_chunk) return threads;
    if (items < pool_from) return 1;
    // Below the common cutoff a pass pays only on helpers that wait for
    // runs: threads started for it would cost more than the pass.
    return items >= LWR_SMALL_POOL_FROM || codegen_pool_ready() ? threads : 1;
}

bool lwr_par_wanted(const LowerContext *c) {
    g_par_taken = 0;
    return codegen_threads() >= 2 && (g_par_chunk || par_big_enough(c));
}

// The scan for the bodies the helpers take reads two records a function,
// most of them in no cache: from some thousands of functions it goes to the
// pool, in runs of PAR_WEIGH_RUN (each writes its own weights). 1,000,000
// lines: 7.5 ms on this thread, 1.7 on the pool; 100,000: 318 us, 238;
// 20,000 (2,300 functions): 52 us here, 64 there.
enum : u32 { PAR_WEIGH_RUN = 256 };

struct WeighPlan {
    LowerContext *c;
    bool (*ok)(LowerContext *, u32 fi);
    u32 *weight;  // per declared function
};

static void weigh_run(void *user, u32 r) {
    WeighPlan *w = static_cast<WeighPlan *>(user);
    u32 n = w->c->ast_fn_count, end = (r + 1) * PAR_WEIGH_RUN < n ? (r + 1) * PAR_WEIGH_RUN : n;
    for (u32 i = r * PAR_WEIGH_RUN; i < end; i++)
        w->weight[i] = w->ok(w->c, i) ? body_weight(w->c->ast_fns[i], i + 1 < n ? w->c->ast_fns[i + 1] : nullptr) : 0;
}

LowerPar *lwr_par_run(LowerContext *c, bool (*ok)(LowerContext *, u32 fi),
                      void (*lower_fn)(LowerContext *, u32 fi, AstFn *d)) {
    u32 threads = codegen_threads();
    if (!lwr_par_wanted(c)) return nullptr;
    LowerPar *p = static_cast<LowerPar *>(calloc(1, sizeof(LowerPar)));
    if (!p) return nullptr;
    p->c = c;
    p->lower_fn = lower_fn;
    p->release = g_release_trees && lwr_facts_made(c);
    g_trees_released = 0;
    g_trees_lent = 0;
    u32 n = c->ast_fn_count;
    p->fns = static_cast<u32 *>(malloc(sizeof(u32) * n));
    p->weight = static_cast<u32 *>(malloc(sizeof(u32) * n));
    // Each array starts on an 8-byte boundary: the counts first, the bytes last.
    u64 made_bytes = static_cast<u64>(n) * sizeof(LowerMade), count_bytes = (static_cast<u64>(n) * sizeof(u32) + 7) & ~7ull;
    p->per_fn_bytes = made_bytes + 2 * count_bytes + (n ? n : 1);
    p->per_fn = zirk_pages_alloc(p->per_fn_bytes);
    if (p->per_fn) {
        u8 *at = static_cast<u8 *>(p->per_fn);
        p->made = reinterpret_cast<LowerMade *>(at);
        p->str_count = reinterpret_cast<u32 *>(at + made_bytes);
        p->site_count = reinterpret_cast<u32 *>(at + made_bytes + count_bytes);
        p->good = at + made_bytes + 2 * count_bytes;
    }
    if (!p->fns || !p->weight || !p->per_fn) {
        lwr_par_end(p);
        return nullptr;
    }
    // Every declared function's weight (0: not the helpers'), then the
    // helpers' ones in order; the weights are at least 1.
    WeighPlan wp = {c, ok, p->weight};
    codegen_parallel_for(lwr_small_threads(n, LWR_SMALL_POOL_FROM), (n + PAR_WEIGH_RUN - 1) / PAR_WEIGH_RUN, weigh_run, &wp);
    for (u32 i = 0; i < n; i++)
        if (u32 w = p->weight[i]) {
            p->weight[p->fn_count] = w;
            p->fns[p->fn_count++] = i;
        }
    u64 lines = 0;
    for (u32 k = 0; k < p->fn_count; k++) lines += p->weight[k];
    if ((p->fn_count < PAR_MIN_FNS || lines < par_min_lines()) && !g_par_chunk) {
        lwr_par_end(p);
        return nullptr;
    }
    p->job_count = g_par_chunk ? (p->fn_count + g_par_chunk - 1) / g_par_chunk
                               : split_jobs(p, threads * PAR_JOBS_PER_THREAD, threads * PAR_TAIL_SHARES, nullptr);
    p->jobs = static_cast<LowerParJob *>(calloc(p->job_count ? p->job_count : 1, sizeof(LowerParJob)));
    p->order = static_cast<u32 *>(malloc(sizeof(u32) * (p->job_count ? p->job_count : 1)));
    p->job_weight = static_cast<u64 *>(malloc(sizeof(u64) * (p->job_count ? p->job_count : 1)));
    if (!p->jobs || !p->order || !p->job_weight) {
        lwr_par_end(p);
        return nullptr;
    }
    if (g_par_chunk) {
        for (u32 k = 0; k < p->job_count; k++) {
            p->jobs[k].first = k * g_par_chunk;
            p->jobs[k].end = k * g_par_chunk + g_par_chunk < p->fn_count ? k * g_par_chunk + g_par_chunk : p->fn_count;
            p->order[k] = k;
        }
    } else {
        split_jobs(p, threads * PAR_JOBS_PER_THREAD, threads * PAR_TAIL_SHARES, p->jobs);
    }
    // The jobs' arenas are spans of the module's arena (of large pages,
    // where the bodies kept lie as if one thread had made them), reserved
    // here in the jobs' order out of one span carved here, and opened by
    // the helpers: a span's header is a first touch, and the system clears
    // the page for it, which is the helpers' work then, not this thread's
    // before they start, and no helper waits for another's. No helper maps
    // memory during the run. A job without an arena leaves its bodies to
    // this thread.
    u64 total = 0;
    for (u32 k = 0; k < p->job_count; k++) {
        u64 lines = 0;
        for (u32 i = p->jobs[k].first; i < p->jobs[k].end; i++) lines += p->weight[i];
        u64 size = PAR_ARENA_BASE + lines * PAR_ARENA_PER_LINE;
        bool refuse = g_fail_arena_every && (k + 1) % g_fail_arena_every == 0;
        p->jobs[k].span = refuse ? 0 : size < PAR_ARENA_MAX ? size : PAR_ARENA_MAX;
        total += p->jobs[k].span ? p->jobs[k].span + PAR_ARENA_SLACK : 0;
    }
    free(p->weight);
    p->weight = nullptr;
    bool had_oom = zirk_arena_out_of_memory(c->module->arena);
    // Two steps of a carve, so that the spans learn whether their pages
    // were never touched: a job's arena then gives back at its end only
    // what it handed out and took back (most: nothing, no system call).
    bool untouched = false;
    void *spans_at = total ? zirk_arena_carve_reserve(c->module->arena, total, &untouched) : nullptr;
    // The spans take small pages (why: below), advised before the header
    // is written, their first touch.
    if (spans_at) zirk_pages_small(spans_at, total + sizeof(ArenaBlock));
    p->spans = spans_at ? zirk_arena_carve_open(spans_at, total, untouched) : nullptr;
    if (!p->spans && !had_oom) zirk_arena_clear_oom(c->module->arena);  // the bodies are then this thread's
    // A job fills only a part of its span (the spans are sized for the
    // heaviest bodies; most take less, and jobs that give their trees back
    // write most of their bodies where the trees were): the spans take
    // small pages, so that what a job does not fill is never brought in.
    // On large pages a job's first touch brought in the spans beside its
    // own, and what each of them left unused stayed until its job settled
    // (100,000 lines: 3 to 4 MB of the build's peak, with some 5,000 page
    // faults fewer and no faster).
    for (u32 k = 0; p->spans && k < p->job_count; k++)
        p->jobs[k].span_at =
            p->jobs[k].span ? zirk_arena_carve_reserve(p->spans, p->jobs[k].span, &p->jobs[k].untouched) : nullptr;
    codegen_parallel_for(threads, p->job_count, par_job, p);
    // The pages left that no job took.
    for (u32 k = 0; k < p->job_count; k++)
        if (p->jobs[k].left.load(std::memory_order_relaxed) == 1) {
            zirk_arena_release_span(p->jobs[k].left_from, p->jobs[k].left_to);
            p->jobs[k].left.store(2, std::memory_order_relaxed);
        }
    g_trees_released = p->released.load(std::memory_order_relaxed);
    g_trees_lent = p->lent.load(std::memory_order_relaxed);
    return p;
}

// Bodies are taken in declaration order (the caller asks for each one in
// turn): the job of body fi and the first of its strings follow from where
// the takes before it have come to.
bool lwr_par_take(LowerContext *c, LowerPar *p, u32 fi) {
    if (!p || fi >= c->ast_fn_count || !p->good[fi]) return false;
    while (p->take_pos < p->fn_count && p->fns[p->take_pos] < fi) p->take_pos++;
    while (p->take_job + 1 < p->job_count && p->jobs[p->take_job].end <= p->take_pos) p->take_job++;
    LowerParJob *job = &p->jobs[p->take_job];
    // The module's record is the one the helper copied: this thread changes
    // no record of a body the helpers lower (one without a "F$ret") before
    // taking it.
    TacFn f = c->module->fns[fi];
    made_into(&f, &p->made[fi]);
    f.arena = c->module->arena;
    // The body's own strings join the module's where one thread adds them,
    // and the operands naming them take their module indexes.
    u32 str_first = job->str_next, site_first = job->site_next;
    job->str_next += p->str_count[fi];
    job->site_next += p->site_count[fi];
    if (u32 n = p->str_count[fi]) {
        LowerStrs *s = &job->strs;
        for (u32 k = str_first; k < str_first + n; k++) {
            u32 g = tac_module_add_string(c->module, s->bytes[k], s->lens[k]);
            s->module_index[k] = g == TAC_NONE ? 0 : g;
        }
        const u32 *site = s->sites + 2 * site_first;
        for (u32 k = 0; k < p->site_count[fi]; k++, site += 2) {
            TacInstr *in = &f.blocks[site[0]].instrs[site[1]];
            in->a.value = s->module_index[in->a.value - static_cast<i64>(LWR_OWN_STR)];
        }
    }
    c->module->fns[fi] = f;
    // The job's work counts once, with its first body taken.
    if (!job->taken) c->work += job->work;
    job->taken = 1;
    g_par_taken++;
    return true;
}

void lwr_par_end(LowerPar *p) {
    if (!p) return;
    for (u32 k = 0; p->jobs && k < p->job_count; k++) {
        // The bodies taken from a job live and die with the module: the
        // blocks its arena chained after the carved span, and those of its
        // side arena (the instructions that outgrew the span a body was
        // made in), join the module's; a job nothing was taken from gives
        // them back.
        if (p->jobs[k].arena) zirk_arena_carve_end(p->c->module->arena, p->jobs[k].arena, p->jobs[k].taken);
        if (p->jobs[k].scratch) zirk_arena_destroy(p->jobs[k].scratch);
        if (p->jobs[k].probe) zirk_arena_destroy(p->jobs[k].probe);
    }
    // The span the jobs' spans were carved out of chains no blocks but
    // those it made when a job's span did not fit (the jobs' own blocks
    // joined the module's directly, which leaves its first block its own).
    if (p->spans) zirk_arena_carve_end(p->c->module->arena, p->spans, true);
    free(p->jobs);
    free(p->order);
    free(p->job_weight);
    free(p->weight);
    free(p->fns);
    if (p->per_fn) zirk_pages_free(p->per_fn, p->per_fn_bytes);
    free(p);
}
