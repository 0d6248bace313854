// The bodies of a module's free functions checked on the worker pool.
//
// Once the declarations are resolved, a body's check reads the module's
// tables and writes only its own function's nodes, its scope and what it
// reports. Each job checks one body on a worker's copy of the module's
// state, with the worker's own arena, scope and records, and keeps its
// reports instead of passing them on. The caller then merges the jobs in the
// module's order: the reports go out as one thread would have made them
// (those said once per check are dropped when an earlier body made them),
// the counters and flags are added, and the call records are appended. The
// output therefore does not depend on the number of threads. Each job is
// merged as soon as it and those before it are done, by whichever thread
// finds it so after a job of its own, one thread at a time: the helpers go on
// with the window while the reports go out, and a job that ends late is
// followed by the merges it held up on its own thread, not at the window's
// end on the caller's. The merged reports go out on the caller's thread, in
// order, between its jobs and at the window's end.
//
// A module takes this path only when nothing a body reads can differ between
// one thread and several: no completion or fact observer, no unit hooks, no
// error before the bodies (a body's check reads the module's error flag), no
// thread declarations, no type aliases, no script restrictions, every import
// loaded. Bodies that share more (constant-time code, coroutines, thread
// functions, generated and stub functions) are checked by the caller at
// their place in the order, between two windows of jobs.
//
// The structs' field types and the free functions' signatures are resolved
// the same way, before the bodies and under the same conditions: a job
// resolves a span of them into their own records, allocating from a part of
// the module's arena carved for it in span order (so the records lie where
// they would whatever the number of threads), and its reports and noted
// results are merged in span order.
//
// While the caller builds the tables of such a module, the duplicate-
// declaration check runs on a thread of its own (it reads only the tree's
// names and lists). The module's reports are held meanwhile: when the check
// passes they go out as they came, when it fails its reports go out and the
// tables' are dropped, as one thread that stopped at the check would have.
#include <atomic>
#include <cstdlib>
#include <new>

#include "../codegen/pool.h"
#include "../front/name_index.h"
#include "checker.h"
#include "complete.h"
#include "decls.h"
#include "facts.h"

namespace tc {

namespace {

struct HeldDiag {
    Diagnostic d;
    u32 once;  // DIAG_ONCE_*
    SrcLoc key;
    bool dropped;  // said by an earlier job: the merge only counted it
};

struct BodyOut {
    HeldDiag *diags;
    u32 diag_count, diag_cap;
    FnRecord *records;
    u32 record_count;
    u32 errors, reported, silent, freezes;
    u64 expr_checks, work;
    AstExpr *unreported;
    SrcLoc oom_at;  // the merge of its records ran out first here: reported after its own
    bool oom_due;
    bool had_error, formats_float, uses_volatile;
    bool struct_attrs_seen, field_defaults_seen, held_structs_seen;  // a span of structs saw them in a field
    bool param_defaults_seen;  // a span of signatures saw one
};

// First block of a slot's scratch arena.
enum : u64 { SLOT_SCRATCH_BYTES = 256u << 10 };

struct Slot {
    CheckState st;
    ZirkArena *arena;
    ZirkArena *scratch;  // its state's own records and indexes, which end with the check
    std::atomic<bool> busy;
};

thread_local u8 g_tag;  // its address tells the caller's thread from a helper

struct Phase {
    const u8 *caller;  // &g_tag on the caller's thread
    const CheckState *base;  // the module's state as the window began
    CheckState *s;           // the module's state the merges go into
    Slot *slots;
    u32 slot_count;
    AstFn **fns;  // the window's functions
    const u32 *order;  // the window's jobs in the order the threads take them
    BodyOut *outs;
    std::atomic<u8> *done;  // a job's out is complete
    u32 count;              // the window's jobs
    std::atomic<u32> merged;      // jobs merged (written by the thread merging)
    std::atomic<bool> merging;    // a thread is merging
    u32 sent;                     // merged jobs whose reports went out (the caller's)
    u64 helper_work;              // look-up steps of merges on helpers (written by the thread merging)
};

struct HoldCtx {
    CheckState *w;
    BodyOut *out;
};

std::atomic<u64> g_fn_indexes_aside{0};  // function indexes made beside the tables (test hook)
std::atomic<u64> g_slots_aside{0};       // windows whose slots were made beside the tables (test hook)
u32 g_min_fns = 64;  // fewer eligible bodies: all on the caller's thread
u32 g_window = 8192;  // jobs that start from one state of the module
thread_local bool g_held;  // this thread checks every body itself

char *held_text(ZirkArena *a, const char *t) { return zirk_arena_strndup(a, t, strlen(t)); }

// A worker's report: kept in its arena with what it is said once for.
void hold(const Diagnostic *d, void *user) {
    HoldCtx *c = static_cast<HoldCtx *>(user);
    BodyOut *o = c->out;
    CheckState *w = c->w;
    if (o->diag_count == o->diag_cap) {
        u32 cap = o->diag_cap ? o->diag_cap * 2 : 8;
        HeldDiag *n = zirk_arena_array<HeldDiag>(w->arena, cap);
        if (!n) return;  // the arena is out: the merge reports that
        if (o->diag_count) memcpy(n, o->diags, o->diag_count * sizeof *n);
        o->diags = n;
        o->diag_cap = cap;
    }
    HeldDiag *h = &o->diags[o->diag_count];
    h->d = *d;
    h->d.message = held_text(w->arena, d->message);
    h->d.note = d->note ? held_text(w->arena, d->note) : nullptr;
    if (!h->d.message || (d->note && !h->d.note)) return;
    h->once = w->once_kind;
    h->key = w->once_loc;
    o->diag_count++;
}

// The slot a thread took last (its array and index): taking it again keeps
// the slot's scope, records and arena tail in the caches of the core that
// wrote them, where the first free one would move them between cores from
// job to job.
thread_local const Slot *t_last_slots;
thread_local u32 t_last_slot;

Slot *take_slot(Phase *p) {
    u32 hint = t_last_slots == p->slots && t_last_slot < p->slot_count ? t_last_slot : 0;
    for (;;)
        for (u32 k = 0; k < p->slot_count; k++) {
            u32 i = hint + k < p->slot_count ? hint + k : hint + k - p->slot_count;
            bool expect = false;
            if (!p->slots[i].busy.load(std::memory_order_relaxed) &&
                p->slots[i].busy.compare_exchange_strong(expect, true, std::memory_order_acquire)) {
                t_last_slots = p->slots;
                t_last_slot = i;
                return &p->slots[i];
            }
        }
}

void start_held(CheckState *w, const CheckState *base, HoldCtx *ctx);
void end_held(CheckState *w, BodyOut *o);
void merge(CheckState *s, BodyOut *o, AstFn *fn);

bool next_done(Phase *p) {
    u32 m = p->merged.load();
    return m < p->count && p->done[m].load();
}

// A thread's part after each of its jobs: every job done after the last one
// merged goes out, in the window's order, unless another thread is merging.
// A job that ends while a thread merges finds the flag taken; the merging
// thread looks again once it lets go, so no done job is left for the end.
void send_held(CheckState *s, const BodyOut *o) {
    for (u32 i = 0; i < o->diag_count; i++)
        if (!o->diags[i].dropped) s->diag(&o->diags[i].d, s->diag_user);
    if (o->oom_due) zirk_diag_emit(s->diag, s->diag_user, DIAG_ERROR, o->oom_at, zirk_arena_oom_message(), nullptr);
}

// On the caller's thread: the reports of the jobs merged since it last sent.
void send_merged(Phase *p) {
    u32 m = p->merged.load();
    for (; p->sent < m; p->sent++) send_held(p->s, &p->outs[p->sent]);
}

void merge_done(Phase *p) {
    while (next_done(p)) {
        bool expect = false;
        if (p->merging.load() || !p->merging.compare_exchange_strong(expect, true)) return;
        u64 work0 = zirk_work_done();
        u32 m = p->merged.load();
        while (m < p->count && p->done[m].load()) {
            merge(p->s, &p->outs[m], p->fns[m]);
            p->merged.store(++m);
        }
        // The caller counts the steps a helper's merges took.
        if (&g_tag != p->caller) p->helper_work += zirk_work_done() - work0;
        p->merging.store(false);
    }
}

// The slots of a window's jobs, each with its arenas and scope: all of them
// or none.
Slot *make_slots(u32 threads, u32 local_capacity) {
    // A job reads its slot's state before it writes it.
    Slot *slots = static_cast<Slot *>(zirk_calloc_written(threads, sizeof(Slot)));
    if (!slots) return nullptr;
    bool made = true;
    for (u32 i = 0; i < threads; i++) {
        new (&slots[i].busy) std::atomic<bool>(false);
        slots[i].arena = zirk_arena_create(1u << 20);
        slots[i].scratch = zirk_arena_create(SLOT_SCRATCH_BYTES);
        CheckLocal *locals = slots[i].scratch ? zirk_arena_array<CheckLocal>(slots[i].scratch, local_capacity) : nullptr;
        slots[i].st.locals = locals;
        slots[i].st.local_capacity = local_capacity;
        if (!locals || !slots[i].arena) made = false;
    }
    if (made) return slots;
    for (u32 i = 0; i < threads; i++) {
        zirk_arena_destroy(slots[i].arena);
        zirk_arena_destroy(slots[i].scratch);
    }
    free(slots);
    return nullptr;
}

void drop_slots(Slot *slots, u32 threads) {
    if (!slots) return;
    for (u32 i = 0; i < threads; i++) {
        zirk_arena_destroy(slots[i].arena);
        zirk_arena_destroy(slots[i].scratch);
    }
    free(slots);
}

// An index emptied for reuse: its keys cleared where that costs about what
// it holds (the table is kept), else dropped to grow again from its first
// size (the callees of a `main` that calls every function would have every
// later body of its slot clear a table of thousands).
enum : u32 { INDEX_KEEP_TIMES = 8 };

void empty_index(PtrIndex *x) {
    if (!x->count) return;
    if (x->cap > 64 && x->cap > INDEX_KEEP_TIMES * x->count) {
        *x = PtrIndex{nullptr, nullptr, 0, 0};
        return;
    }
    memset(static_cast<void *>(x->keys), 0, sizeof(*x->keys) * x->cap);
    x->count = 0;
}

void run_job(void *user, u32 taken) {
    Phase *p = static_cast<Phase *>(user);
    u32 index = p->order[taken];
    Slot *sl = take_slot(p);
    CheckState *w = &sl->st;
    BodyOut *o = &p->outs[index];
    memset(o, 0, sizeof *o);  // cleared by the job, not ahead of the window on the caller's thread
    // The slot keeps its arena, scope and records; the rest is the module's.
    CheckState keep = *w;
    *w = *p->base;
    w->arena = sl->arena;
    w->scratch = sl->scratch;
    w->locals = keep.locals;
    w->local_capacity = keep.local_capacity;
    w->local_heads = keep.local_heads;
    w->local_prev = keep.local_prev;
    w->local_synced = keep.local_synced;
    w->local_indexed = keep.local_indexed;
    w->probe_memo = keep.probe_memo;
    w->probe_memo_count = keep.probe_memo_count;
    w->probe_memo_cap = keep.probe_memo_cap;
    w->probe_bucket_head = keep.probe_bucket_head;
    w->probe_bucket_gen = keep.probe_bucket_gen;
    w->probe_gen = keep.probe_gen;
    // The slot's records and their indexes hold its last body's only: what
    // a body records goes to its out, so the next body starts them empty
    // and they stay the size one body needs (kept for every body a slot
    // checked, each slot's grew by copies to the most it saw: 100,000
    // lines, 0.8 MB of the check's peak).
    w->records = keep.records;
    w->record_count = 0;
    w->record_cap = keep.record_cap;
    w->record_of_fn = keep.record_of_fn;
    w->callee_noted = keep.callee_noted;
    empty_index(&w->record_of_fn);
    empty_index(&w->callee_noted);
    w->record_room = 0;  // a body's own records stay small
    w->cur_record = nullptr;
    HoldCtx ctx = {w, o};
    start_held(w, p->base, &ctx);
    u32 rec0 = w->record_count;
    u64 work0 = zirk_work_done();

    check_function(w, p->fns[index]);

    // A helper's look-up work is counted where the caller counts its own.
    o->work = &g_tag == p->caller ? 0 : zirk_work_done() - work0;
    end_held(w, o);
    // The records themselves are copied into the module's by the merge, which
    // frees these (the arrays they name stay in the slot's scratch): held in
    // the scratch, they were 64 bytes a function dead until the check ended.
    o->record_count = w->record_count - rec0;
    o->records = o->record_count ? static_cast<FnRecord *>(malloc(o->record_count * sizeof(FnRecord))) : nullptr;
    if (o->records) {
        memcpy(o->records, &w->records[rec0], o->record_count * sizeof *o->records);
    } else {
        if (o->record_count) tables_arena(w)->oom = true;  // as if the scratch ran out
        o->record_count = 0;
    }
    // What the next job of this slot must not see of this one.
    w->diag_user = nullptr;
    sl->busy.store(false, std::memory_order_release);
    p->done[index].store(1);
    merge_done(p);
    if (&g_tag == p->caller) send_merged(p);
}

// A worker's state for one job: the module's, with the job's reports held
// and its counters from zero.
void start_held(CheckState *w, const CheckState *base, HoldCtx *ctx) {
    // The module's lists are read here and copied at the first addition.
    w->spot_cap = w->spot_count;
    w->checked_fallible_cap = w->checked_fallible_count;
    w->diag = base->diag ? hold : nullptr;
    w->diag_user = ctx;
    w->had_error = false;
    w->error_count = 0;
    w->reported = 0;
    w->silent_errors = 0;
    w->unreported_error = nullptr;
    w->expr_checks = 0;
    w->freezes = 0;
    w->formats_float = false;
    w->stack_base = nullptr;
    w->stack_low = nullptr;
    w->depth = 0;
    w->quiet = false;
    w->parent_expr = nullptr;
    w->fold_clear[0] = w->fold_clear[1] = nullptr;
    w->array_local_seen = nullptr;
    w->probing_receiver = nullptr;
    w->once_kind = DIAG_ONCE_NONE;
}

void end_held(CheckState *w, BodyOut *o) {
    o->errors = w->error_count;
    o->reported = w->reported;
    o->silent = w->silent_errors;
    o->freezes = w->freezes;
    o->expr_checks = w->expr_checks;
    o->unreported = w->unreported_error;
    o->had_error = w->had_error;
    o->formats_float = w->formats_float;
    o->uses_volatile = w->uses_volatile;
    o->struct_attrs_seen = w->struct_attrs_seen;
    o->field_defaults_seen = w->field_defaults_seen;
    o->held_structs_seen = w->held_structs_seen;
    o->param_defaults_seen = w->param_defaults_seen;
}

template <typename T>
bool append(CheckState *s, T **arr, u32 count, u32 *cap, const T *more, u32 n) {
    if (count + n > *cap) {
        u32 c = *cap ? *cap : 2;
        while (c < count + n) c *= 2;
        T *a = zirk_arena_array<T>(tables_arena(s), c);
        if (!a) return false;
        if (count) memcpy(a, *arr, count * sizeof(T));
        *arr = a;
        *cap = c;
    }
    memcpy(*arr + count, more, n * sizeof(T));
    return true;
}

bool merge_record(CheckState *s, const FnRecord *from) {
    FnRecord *r = fn_record(s, from->fn, true);
    if (!r) return false;
    if (!r->callee_count && !r->var_count) {
        *r = *from;
        return true;
    }
    // The function has a record already: its uses go after the ones there.
    u32 cc = r->callee_cap, lc = r->callee_cap;
    bool ok = append(s, &r->callees, r->callee_count, &cc, from->callees, from->callee_count) &&
              append(s, &r->call_locs, r->callee_count, &lc, from->call_locs, from->callee_count);
    if (ok) {
        r->callee_count += from->callee_count;
        r->callee_cap = cc < lc ? cc : lc;
    }
    u32 nc = r->var_cap, lnc = r->var_cap, vc = r->var_cap;
    bool vok = ok && append(s, &r->var_names, r->var_count, &nc, from->var_names, from->var_count) &&
               append(s, &r->var_lens, r->var_count, &lnc, from->var_lens, from->var_count) &&
               append(s, &r->var_locs, r->var_count, &vc, from->var_locs, from->var_count);
    if (vok) {
        r->var_count += from->var_count;
        u32 m = nc < lnc ? nc : lnc;
        r->var_cap = m < vc ? m : vc;
    }
    return vok;
}

// One job's reports, counters and flags, as if its work had been done here.
void merge_held(CheckState *s, BodyOut *o, bool send) {
    bool clean = !s->had_error && !s->silent_errors && !s->unreported_error;
    for (u32 i = 0; i < o->diag_count; i++) {
        HeldDiag *h = &o->diags[i];
        bool drop = false;
        if (h->once == DIAG_ONCE_SPOT) {
            for (u32 k = 0; k < s->spot_count && !drop; k++) drop = same_spot(s->spots[k], h->key);
            if (drop) o->silent++;
            else spot_add(s, h->key);
        } else if (h->once == DIAG_ONCE_DEPTH) {
            drop = s->depth_reported;
            s->depth_reported = true;
        } else if (h->once == DIAG_ONCE_OOM) {
            drop = s->oom_reported;
            s->oom_reported = true;
        }
        h->dropped = drop;
        if (drop) {
            // Made by an earlier body: one thread would only have counted it.
            o->errors--;
            o->reported--;
            continue;
        }
        if (send) s->diag(&h->d, s->diag_user);
    }
    if (clean && o->unreported) s->unreported_error = o->unreported;
    s->had_error = s->had_error || o->had_error;
    s->error_count += o->errors;
    s->reported += o->reported;
    s->silent_errors += o->silent;
    s->freezes += o->freezes;
    s->expr_checks += o->expr_checks;
    s->formats_float = s->formats_float || o->formats_float;
    s->uses_volatile = s->uses_volatile || o->uses_volatile;
    s->struct_attrs_seen = s->struct_attrs_seen || o->struct_attrs_seen;
    s->field_defaults_seen = s->field_defaults_seen || o->field_defaults_seen;
    s->held_structs_seen = s->held_structs_seen || o->held_structs_seen;
    s->param_defaults_seen = s->param_defaults_seen || o->param_defaults_seen;
    zirk_work_add(o->work);
}

// One job's results, as if its body had been checked here.
// The reports are sent after (send_merged): an arena that ran out here is
// counted as check_oom counts it, and reported with them.
void merge(CheckState *s, BodyOut *o, AstFn *fn) {
    merge_held(s, o, false);
    for (u32 i = 0; i < o->record_count; i++) {
        if (merge_record(s, &o->records[i]) || !zirk_arena_out_of_memory(s->arena)) continue;
        s->had_error = true;
        if (s->oom_reported) continue;
        s->oom_reported = true;
        s->error_count++;
        if (!s->diag) continue;
        s->reported++;
        o->oom_due = true;
        o->oom_at = fn->loc;
    }
    free(o->records);
    o->records = nullptr;
    o->record_count = 0;
}

bool module_allows(CheckState *s) {
    AstModule *m = s->module;
    if (s->unit || !s->diag || cmp_pending() || sym_on(s)) return false;
    if (m->no_pointers || m->threads || m->aliases) return false;
    for (AstImport *im = m->imports; im; im = im->next)
        if (!im->style_import && !im->resolved && !im->host_unknown) return false;
    return !s->had_error && !s->error_count && !s->silent_errors && !s->reported && !s->unreported_error &&
           !s->oom_reported && !s->depth_reported && !zirk_arena_out_of_memory(s->arena);
}

// A body's size, for handing the bodies out: the lines from its `fn` to the
// next one's, or the count of its statements where the lines do not tell
// (the last function, one of another file).
u32 body_weight(const AstFn *f, const AstFn *next) {
    if (next && next->loc.file_id == f->loc.file_id && next->loc.line > f->loc.line && f->loc.line)
        return next->loc.line - f->loc.line;
    u32 stmts = 1;
    for (const AstStmt *st = f->body ? f->body->stmts : nullptr; st; st = st->next) stmts++;
    return stmts;
}

// Bodies this many times the window's mean weight (and at least
// HEAVY_MIN_LINES) are taken first, so that one large body (a `main` that
// calls every function) does not start last and keep every thread waiting;
// the others follow in the module's order, which is the order the merges
// take them in.
enum : u32 { HEAVY_TIMES_MEAN = 8, HEAVY_MIN_LINES = 64 };

void order_window(AstFn *const *fns, u32 count, const AstFn *after, u32 *order, u32 *weight) {
    for (u32 k = 0; k < count; k++) weight[k] = body_weight(fns[k], k + 1 < count ? fns[k + 1] : after);
    zirk_typecheck_heavy_first(weight, count, order);
}

bool on_pool(AstFn *f) {
    return f->body && !f->is_constant_time && !f->is_coroutine && !f->owner_thread && !f->is_generated && !f->is_stub;
}

// The worker's blocks join the module's arena: what the bodies made lives
// as long as the rest of the check's data.
void adopt_blocks(ZirkArena *into, ZirkArena *from) {
    if (from->oom) into->oom = true;
    if (from->head) {
        into->tail->next = from->head;
        into->tail = from->tail;
        into->last = nullptr;
    }
    from->head = from->tail = nullptr;
    from->last = nullptr;
    zirk_arena_destroy(from);
}

}  // namespace

bool check_bodies_on_pool(CheckState *s, void (*one)(CheckState *s, AstFn *fn)) {
    u32 threads = codegen_threads();
    if (threads < 2 || g_held || !module_allows(s)) return false;
    // One walk lists the bodies to check and marks those for the pool; the
    // list lives for the check of the bodies alone.
    u32 cap = s->lists.fn_count ? s->lists.fn_count : 1;
    AstFn **fns = static_cast<AstFn **>(malloc(cap * sizeof(AstFn *)));
    u8 *pooled = static_cast<u8 *>(malloc(cap));
    if (!fns || !pooled) {
        free(fns);
        free(pooled);
        return false;
    }
    u32 n = 0, eligible = 0;
    for (AstFn *f : module_fns(s)) {
        if (f->is_extern || (f->is_comptime && !f->ct_copy)) continue;
        pooled[n] = on_pool(f);
        eligible += pooled[n];
        fns[n++] = f;
    }
    if (eligible < g_min_fns || eligible < 2) {
        free(fns);
        free(pooled);
        return false;
    }
    u32 window = g_window < eligible ? g_window : eligible;
    // The outs live for the check alone; the jobs clear their own.
    BodyOut *outs = static_cast<BodyOut *>(malloc(window * sizeof(BodyOut)));
    std::atomic<u8> *done = static_cast<std::atomic<u8> *>(malloc(window * sizeof(std::atomic<u8>)));
    u32 *order = static_cast<u32 *>(malloc(2 * (u64)window * sizeof(u32)));
    CheckState *base = static_cast<CheckState *>(malloc(sizeof(CheckState)));
    // The slots made beside the tables serve when they fit these threads.
    Slot *slots = nullptr;
    if (s->body_slots && s->body_slot_count == threads && s->body_slot_locals == s->local_capacity) {
        slots = static_cast<Slot *>(s->body_slots);
        s->body_slots = nullptr;
        g_slots_aside.fetch_add(1, std::memory_order_relaxed);
    }
    end_body_slots(s);
    if (!slots) slots = make_slots(threads, s->local_capacity);
    if (!outs || !done || !order || !base || !slots) {
        free(fns);
        free(pooled);
        free(outs);
        free(done);
        free(order);
        free(base);
        drop_slots(slots, threads);
        return false;
    }
    // The variant indexes are built at their first look-up: all of them now,
    // before the workers look.
    for (u32 i = 0; i < s->enum_count; i++) enum_variant_index(s, i, "", 0);
    for (u32 i = 0; i < s->tagged_count; i++) tagged_variant_index(s, i, "", 0);

    // The jobs copy the module's state from a copy made as their window
    // begins, since the caller's merges change the state itself meanwhile;
    // what both point at is only added to past the copy's counts.
    Phase p = {&g_tag, base, s, slots, threads, nullptr, nullptr, outs, done, 0, {0}, {false}, 0, 0};
    codegen_pool_begin(threads);
    for (u32 i = 0; i < n;) {
        if (!pooled[i]) {
            one(s, fns[i++]);
            continue;
        }
        u32 j = i;
        while (j < n && j - i < window && pooled[j]) j++;
        *base = *s;
        for (u32 q = 0; q < j - i; q++) new (&done[q]) std::atomic<u8>(0);
        p.fns = fns + i;
        p.count = j - i;
        order_window(p.fns, p.count, j < n ? fns[j] : nullptr, order, order + window);
        p.order = order;
        p.merged.store(0);
        p.sent = 0;
        codegen_parallel_for(threads, j - i, run_job, &p);
        merge_done(&p);  // every job is done: the rest of the window
        send_merged(&p);
        zirk_work_add(p.helper_work);
        p.helper_work = 0;
        i = j;
    }
    codegen_pool_end();
    // The records the module's state took over point into the slots' scratch:
    // it ends with the module's.
    for (u32 i = 0; i < threads; i++) {
        adopt_blocks(s->arena, slots[i].arena);
        adopt_blocks(tables_arena(s), slots[i].scratch);
    }
    free(fns);
    free(pooled);
    free(outs);
    free(done);
    free(order);
    free(base);
    free(slots);
    s->cur_fn = nullptr;
    s->cur_thread = nullptr;
    return true;
}

namespace {

u32 g_span = 256;  // items one job resolves
// Fewer spans than this of a kind are resolved on the caller's thread: a
// span is a fraction of a millisecond of work, less than it takes the
// helpers to come in and fault in the pages they write, and a module of a
// thousand items (10,000 lines) resolves them faster alone.
u32 g_min_spans = 4;

struct SpanOut {
    ZirkArena *arena;  // carved from the module's arena, in span order
    ZirkArena *arrays;  // carved from the tables' arena, for the records' arrays
    BodyOut out;
    AstTypeRef **noted;  // fallible results reported, in the span's order
    u32 noted_count;
    bool failed;
};

struct SpanPhase {
    const u8 *caller;
    const CheckState *base;
    const SpanItems *items;
    SpanOut *outs;
    u32 first;  // the first span's job (after the parts beside them)
    u64 beside_work[SPAN_BESIDE_MAX];  // each part's look-up steps on a helper
};

void run_span_job(void *user, u32 index) {
    SpanPhase *p = static_cast<SpanPhase *>(user);
    if (index < p->first) {
        // The first jobs are taken first, so the parts beside the spans end
        // with them.
        u64 work0 = zirk_work_done();
        p->items->beside(p->items->beside_user, index);
        p->beside_work[index] = &g_tag == p->caller ? 0 : zirk_work_done() - work0;
        return;
    }
    index -= p->first;
    SpanOut *so = &p->outs[index];
    CheckState *w = static_cast<CheckState *>(malloc(sizeof(CheckState)));
    if (!w) {
        so->failed = true;
        return;
    }
    *w = *p->base;
    w->arena = so->arena;
    w->scratch = nullptr;  // the module's is the caller's: what the span makes stays in its own
    w->arrays = so->arrays;
    HoldCtx ctx = {w, &so->out};
    start_held(w, p->base, &ctx);
    u32 noted0 = w->checked_fallible_count;
    u64 work0 = zirk_work_done();
    u32 n = p->items->count, from = index * g_span, to = from + g_span < n ? from + g_span : n;
    for (u32 i = from; i < to && !so->failed; i++)
        if (!p->items->one(w, p->items->user, i)) so->failed = true;
    so->out.work = &g_tag == p->caller ? 0 : zirk_work_done() - work0;
    end_held(w, &so->out);
    so->noted = w->checked_fallible + noted0;
    so->noted_count = w->checked_fallible_count - noted0;
    free(w);
}

}  // namespace

bool spans_on_pool(CheckState *s, u32 n) { return !g_held && n >= g_min_spans * g_span && module_allows(s); }

// A module of at least two spans of items: its declarations' check is worth
// a thread of its own.
static bool checks_aside(CheckState *s, u32 n) { return !g_held && n >= 2 * g_span && module_allows(s); }

bool resolve_spans_on_pool(CheckState *s, const SpanItems *items) {
    u32 n = items->count, jobs = (n + g_span - 1) / g_span;
    SpanOut *outs = static_cast<SpanOut *>(calloc(jobs ? jobs : 1, sizeof(SpanOut)));
    if (!outs) return false;
    // What a span's items make, as one thread would make it; a span that
    // needs more takes blocks of its own.
    bool ok = true;
    for (u32 j = 0; j < jobs; j++) {
        u64 size = 256, arrays = 256;
        for (u32 i = j * g_span; i < n && i < (j + 1) * g_span; i++) {
            size += items->room(s, items->user, i);
            if (items->array_room) arrays += items->array_room(s, items->user, i);
        }
        outs[j].arena = zirk_arena_carve(s->arena, size);
        if (!outs[j].arena) ok = false;
        if (items->array_room) {
            outs[j].arrays = zirk_arena_carve(tables_arena(s), arrays);
            if (!outs[j].arrays) ok = false;
        }
    }
    if (ok) {
        SpanPhase p = {&g_tag, s, items, outs, items->beside ? items->beside_parts : 0u, {}};
        u32 threads = codegen_threads();
        // One set of helpers for the tables' runs and the bodies.
        if (threads > 1 && !s->pool_begun) {
            codegen_pool_begin(threads);
            s->pool_begun = true;
        }
        codegen_parallel_for(threads, jobs + p.first, run_span_job, &p);
        for (u32 k = 0; k < p.first; k++) zirk_work_add(p.beside_work[k]);
        for (u32 j = 0; j < jobs; j++) {
            merge_held(s, &outs[j].out, true);
            for (u32 k = 0; k < outs[j].noted_count; k++) note_fallible_checked(s, outs[j].noted[k]);
            if (outs[j].failed) ok = false;
        }
    }
    for (u32 j = 0; j < jobs; j++) {
        if (outs[j].arena && outs[j].arena->oom) s->arena->oom = true;  // as if the module's arena ran out
        if (outs[j].arrays && outs[j].arrays->oom) tables_arena(s)->oom = true;
        zirk_arena_carve_end(s->arena, outs[j].arena, true);
        zirk_arena_carve_end(tables_arena(s), outs[j].arrays, true);
    }
    free(outs);
    return ok;
}

void end_body_slots(CheckState *s) {
    drop_slots(static_cast<Slot *>(s->body_slots), s->body_slot_count);
    s->body_slots = nullptr;
}

void end_spans_pool(CheckState *s) {
    if (!s->pool_begun) return;
    codegen_pool_end();
    s->pool_begun = false;
}

}  // namespace tc

void zirk_typecheck_set_signature_span(u32 span, u32 min_spans) {
    tc::g_span = span ? span : 1;
    tc::g_min_spans = min_spans ? min_spans : 4;
}

bool zirk_typecheck_hold_pool(bool hold) {
    bool was = tc::g_held;
    tc::g_held = hold;
    return was;
}

void zirk_typecheck_set_pool(u32 min_fns, u32 window) {
    tc::g_min_fns = min_fns;
    tc::g_window = window ? window : 1;
}

void zirk_typecheck_heavy_first(const u32 *weight, u32 count, u32 *order) {
    u64 total = 0;
    for (u32 k = 0; k < count; k++) total += weight[k];
    u64 heavy = total * tc::HEAVY_TIMES_MEAN / (count ? count : 1);
    if (heavy < tc::HEAVY_MIN_LINES) heavy = tc::HEAVY_MIN_LINES;
    u32 n = 0;
    for (u32 k = 0; k < count; k++)
        if (weight[k] >= heavy) order[n++] = k;
    for (u32 k = 0; k < count; k++)
        if (weight[k] < heavy) order[n++] = k;
}

namespace tc {

namespace {

// A report kept until the declarations' check is known to pass or fail.
struct HeldList {
    Diagnostic *d;
    u32 count, cap;
    bool lost;  // the heap could not hold one
};

void held_add(HeldList *l, const Diagnostic *d, const char *message, const char *note) {
    if (l->count == l->cap) {
        u32 cap = l->cap ? l->cap * 2 : 16;
        Diagnostic *n = static_cast<Diagnostic *>(realloc(l->d, cap * sizeof *n));
        if (!n) {
            l->lost = true;
            return;
        }
        l->d = n;
        l->cap = cap;
    }
    Diagnostic *h = &l->d[l->count++];
    *h = *d;
    h->message = message;
    h->note = note;
}

void held_send(HeldList *l, DiagFn diag, void *user) {
    for (u32 i = 0; i < l->count; i++) diag(&l->d[i], user);
    if (l->lost) zirk_diag_emit(diag, user, DIAG_ERROR, SrcLoc{}, zirk_arena_oom_message(), nullptr);
}

}  // namespace

struct DeclAside {
    CheckState *s;
    const u8 *caller;  // &g_tag on the caller's thread
    ZirkArena *arena;  // the check's own, joined to the module's at the end
    CodegenRun run;    // the check as a side run of the caller's pool, when it has one
    CodegenThread *thread;  // else the thread started for it
    DiagFn diag;  // the module's receiver, while the tables' reports are held
    void *user;
    HeldList decl;    // the check's reports (their texts in its arena)
    HeldList tables;  // the tables' reports meanwhile (texts in the module's arena)
    bool ok;
    // The function indexes, made after the check in an arena of their own
    // (joined to the tables' at the end) when the caller fills the
    // signatures itself: their pages are faulted in here, not on the
    // caller's way to the bodies.
    FnIndexes fx;
    ZirkArena *fx_arena;
    u64 fx_work;  // their look-up steps, when a helper made them
    bool fx_wanted, fx_made;
    // The bodies' slots, made after the indexes: their arenas' system calls
    // and first pages are this thread's, beside the tables.
    Slot *slots;
    u32 slot_count, slot_locals;
};

namespace {

// On the check's thread: its texts are made in its own arena already.
void hold_decl(const Diagnostic *d, void *user) {
    DeclAside *a = static_cast<DeclAside *>(user);
    held_add(&a->decl, d, d->message, d->note);
}

// On the caller's thread, from the tables and the merges of their spans.
void hold_table(const Diagnostic *d, void *user) {
    DeclAside *a = static_cast<DeclAside *>(user);
    ZirkArena *ar = a->s->arena;
    const char *m = held_text(ar, d->message);
    const char *n = d->note ? held_text(ar, d->note) : nullptr;
    if (!m || (d->note && !n)) {
        a->tables.lost = true;
        return;
    }
    held_add(&a->tables, d, m, n);
}

std::atomic<u64> g_asides{0};
std::atomic<u64> g_asides_pooled{0};

void run_decl_check(void *arg) {
    DeclAside *a = static_cast<DeclAside *>(arg);
    a->ok = zirk_check_declarations_listed(a->arena, a->s->module, hold_decl, a, nullptr, &a->s->lists);
    if (!a->ok) return;
    if (a->fx_wanted) {
        u64 work0 = zirk_work_done();
        a->fx_arena = zirk_arena_create(64u << 10);
        if (a->fx_arena && fn_indexes_room_in(a->fx_arena, &a->fx) && !zirk_arena_out_of_memory(a->fx_arena)) {
            for (u32 part = 0; part < fn_indexes_parts(&a->fx); part++) fn_indexes_fill(&a->fx, part);
            a->fx_made = !zirk_arena_out_of_memory(a->fx_arena);
        }
        a->fx_work = &g_tag == a->caller ? 0 : zirk_work_done() - work0;
    }
    if (a->slot_count) a->slots = make_slots(a->slot_count, a->slot_locals);
}

// The functions the tables will hold, in their order, when nothing but the
// module's own list makes them (no component methods) and the caller fills
// their signatures one by one.
void list_table_fns(CheckState *s, DeclAside *a) {
    if (s->module->components || spans_on_pool(s, s->lists.fn_count)) return;
    AstFn **fns = static_cast<AstFn **>(malloc((s->lists.fn_count ? s->lists.fn_count : 1) * sizeof(AstFn *)));
    if (!fns) return;
    u32 n = 0;
    bool methods = false;
    for (u32 i = 0; i < s->lists.fn_count; i++) {
        AstFn *f = s->lists.fns[i];
        if (f->is_comptime && !f->ct_copy) continue;
        if (f->receiver) methods = true;
        fns[n++] = f;
    }
    a->fx = FnIndexes{s, fns, n, methods, {}, {}, {}};
    a->fx_wanted = true;
}

// A module whose bodies may go on the pool: their slots, for as many
// threads as there are now, with the scope a module without components
// starts with (build_tables' estimate).
void plan_slots(CheckState *s, DeclAside *a) {
    u32 threads = codegen_threads();
    if (threads < 2 || s->module->components || s->lists.fn_count < g_min_fns) return;
    a->slot_count = threads;
    a->slot_locals = TC_SCOPE_START + TC_SCOPE_SPARE;
}

void run_decl_job(void *user, u32) { run_decl_check(user); }

}  // namespace

DeclAside *decl_check_aside(CheckState *s) {
    if (codegen_threads() < 2 || !checks_aside(s, s->lists.fn_count + s->lists.struct_count) || s->module->components)
        return nullptr;
    DeclAside *a = static_cast<DeclAside *>(calloc(1, sizeof(DeclAside)));
    if (!a) return nullptr;
    new (&a->run) CodegenRun();
    a->s = s;
    a->caller = &g_tag;
    list_table_fns(s, a);
    plan_slots(s, a);
    a->arena = zirk_arena_create(64u << 10);
    // A helper of the caller's pool takes the check when there is one: no
    // thread is started and ended for it (its stack, its heap and the pages
    // they touch are the helper's already). Else a thread of its own, with
    // a main thread's stack, as the helpers have.
    if (a->arena) codegen_side_start(&a->run, 1, run_decl_job, a);
    if (a->arena && !a->run.pooled) a->thread = codegen_thread_start(run_decl_check, a, 8ull << 20);
    if (!a->run.pooled && !a->thread) {
        zirk_arena_destroy(a->arena);
        free(a->fx.fns);
        free(a);
        return nullptr;
    }
    g_asides.fetch_add(1, std::memory_order_relaxed);
    if (a->run.pooled) g_asides_pooled.fetch_add(1, std::memory_order_relaxed);
    a->diag = s->diag;
    a->user = s->diag_user;
    s->diag = hold_table;
    s->diag_user = a;
    return a;
}

bool decl_check_join(CheckState *s, DeclAside *a) {
    if (a->thread) codegen_thread_join(a->thread);
    else codegen_side_finish(&a->run);  // what no helper took, this thread does
    s->diag = a->diag;
    s->diag_user = a->user;
    if (a->arena->oom) s->arena->oom = true;
    zirk_arena_adopt(s->arena, a->arena);
    zirk_arena_destroy(a->arena);
    bool ok = a->ok;
    // The tables hold the functions listed (nothing failed on the way): the
    // indexes made beside are theirs.
    if (a->fx_made && s->fn_count == a->fx.count && !s->fn_indexes_made) {
        zirk_arena_adopt(tables_arena(s), a->fx_arena);
        fn_indexes_adopt(s, &a->fx);
        zirk_work_add(a->fx_work);
        g_fn_indexes_aside.fetch_add(1, std::memory_order_relaxed);
    }
    zirk_arena_destroy(a->fx_arena);
    free(a->fx.fns);
    if (ok && a->slots) {
        s->body_slots = a->slots;
        s->body_slot_count = a->slot_count;
        s->body_slot_locals = a->slot_locals;
    } else {
        drop_slots(a->slots, a->slot_count);
    }
    held_send(ok ? &a->tables : &a->decl, s->diag, s->diag_user);
    free(a->decl.d);
    free(a->tables.d);
    free(a);
    return ok;
}

}  // namespace tc

u64 zirk_typecheck_decl_asides(void) { return tc::g_asides.load(std::memory_order_relaxed); }
u64 zirk_typecheck_decl_asides_pooled(void) { return tc::g_asides_pooled.load(std::memory_order_relaxed); }
u64 zirk_typecheck_fn_indexes_aside(void) { return tc::g_fn_indexes_aside.load(std::memory_order_relaxed); }
u64 zirk_typecheck_slots_aside(void) { return tc::g_slots_aside.load(std::memory_order_relaxed); }
