// The compile-time engine's host, tables and host stack, and the cache of a
// dependency's restricted TAC. The host, tables and host stack are the
// checking thread's own: checks of independent files may run on threads at
// once. The engine itself runs through the gate below, one run at a time.
#include "comptime.h"

#include "../lower/lower.h"

#include <cstdlib>
#include <cstring>

struct HostSave {
    ComptimeHost *host;
    ComptimeTables tables;
    HostSave *next;
};

static thread_local ComptimeHost *g_host;
static thread_local ComptimeTables g_tables;
static thread_local HostSave *g_stack;

// Set once by an embedder that checks on several threads, before they start.
static ComptimeGateFn g_gate_enter, g_gate_leave;
static void *g_gate_user;

void zirk_comptime_set_gate(ComptimeGateFn enter, ComptimeGateFn leave, void *user) {
    g_gate_enter = enter;
    g_gate_leave = leave;
    g_gate_user = user;
}

void zirk_comptime_gate_enter(void) {
    if (g_gate_enter) g_gate_enter(g_gate_user);
}

void zirk_comptime_gate_leave(void) {
    if (g_gate_leave) g_gate_leave(g_gate_user);
}

bool ct_grow(CtArray *a, u32 needed, u32 size) {
    if (needed <= a->capacity) return true;
    u64 cap = a->capacity ? a->capacity : 64;
    while (cap < needed) cap *= 2;
    if (cap > 0xFFFFFFFFu || cap * size > (1ull << 40)) return false;
    void *p = realloc(a->items, (size_t)(cap * size));
    if (!p) return false;
    a->items = p;
    a->capacity = (u32)cap;
    return true;
}

static void free_array(CtArray *a) {
    free(a->items);
    *a = CtArray{};
}

// Frees everything a block owns and zeroes it but for its statistics.
static void tables_clear(ComptimeTables *t) {
    for (u32 i = 0; i < CT_TABLE_COUNT; i++) free_array(&t->tables[i]);
    for (u32 i = 0; i < t->emit_count; i++) free(t->emits[i].log);
    free(t->emits);
    for (u32 i = 0; i < t->prelude_count; i++)
        for (u32 k = 0; k < 4; k++) free_array(&t->prelude[i].saved[k]);
    free(t->prelude);
    free_array(&t->scan_memo);
    u64 stats[3];
    memcpy(stats, t->stats, sizeof stats);
    memset(t, 0, sizeof *t);
    memcpy(t->stats, stats, sizeof stats);
}

// Moves a block's content out, leaving it empty with its statistics.
static void tables_move(ComptimeTables *to, ComptimeTables *from) {
    *to = *from;
    u64 stats[3];
    memcpy(stats, from->stats, sizeof stats);
    memset(from, 0, sizeof *from);
    memcpy(from->stats, stats, sizeof stats);
}

void ct_tables_reset(void) { tables_clear(&g_tables); }

ComptimeTables *ct_tables(void) { return &g_tables; }

void zirk_comptime_set_host(ComptimeHost *host) {
    ct_tables_reset();
    g_host = host;
}

bool zirk_comptime_has_host(void) { return g_host != nullptr; }

ComptimeHost *zirk_comptime_host(void) { return g_host; }

bool zirk_comptime_push_host(ComptimeHost *host) {
    HostSave *s = (HostSave *)malloc(sizeof(HostSave));
    if (!s) return false;
    s->host = g_host;
    tables_move(&s->tables, &g_tables);
    s->next = g_stack;
    g_stack = s;
    g_host = host;
    return true;
}

void zirk_comptime_pop_host(void) {
    HostSave *s = g_stack;
    if (!s) return;
    tables_clear(&g_tables);
    u64 stats[3];
    memcpy(stats, g_tables.stats, sizeof stats);
    g_tables = s->tables;
    memcpy(g_tables.stats, stats, sizeof stats);
    g_host = s->host;
    g_stack = s->next;
    free(s);
}

ComptimeTables *zirk_comptime_tables_take(void) {
    ComptimeTables *b = (ComptimeTables *)malloc(sizeof(ComptimeTables));
    if (!b) return nullptr;
    tables_move(b, &g_tables);
    return b;
}

void zirk_comptime_tables_put(ComptimeTables *block) {
    if (!block) return;
    tables_clear(&g_tables);
    u64 stats[3];
    memcpy(stats, g_tables.stats, sizeof stats);
    g_tables = *block;
    memcpy(g_tables.stats, stats, sizeof stats);
    free(block);
}

void zirk_comptime_tables_keep(ComptimeTables *t, const ZirkArena *keep) {
    if (!t) return;
    u32 kept = 0;
    for (u32 i = 0; i < t->prelude_count; i++) {
        CtPreludeEntry *e = &t->prelude[i];
        if (e->arena == keep && keep) {
            e->in_use = 0;
            t->prelude[kept++] = *e;
            continue;
        }
        for (u32 k = 0; k < 4; k++) free_array(&e->saved[k]);
    }
    t->prelude_count = kept;
    free_array(&t->scan_memo);
    free_array(&t->tables[CT_TABLE_CLONE_MAP]);
}

void zirk_comptime_tables_free(ComptimeTables *block) {
    if (!block) return;
    tables_clear(block);
    free(block);
}

void zirk_ct_vm_log_stats(u64 *values, u64 *unused, u64 *missing) {
    if (values) *values = g_tables.stats[0];
    if (unused) *unused = g_tables.stats[1];
    if (missing) *missing = g_tables.stats[2];
}

void zirk_ct_vm_log_stats_reset(void) { memset(g_tables.stats, 0, sizeof g_tables.stats); }

void zirk_ct_vm_note_clones(const AstStmt *templ, const AstStmt *clone) {
    CtArray *a = &g_tables.tables[CT_TABLE_CLONE_MAP];
    for (; templ && clone; templ = templ->next, clone = clone->next) {
        if (!ct_grow(a, a->count + 1, sizeof(CtClonePair))) return;
        ((CtClonePair *)a->items)[a->count++] = CtClonePair{templ, clone};
    }
}

// ---------------------------------------------------------------------------
// Dependency TAC
// ---------------------------------------------------------------------------

static u32 dep_name_hash(const char *p, u32 n) {
    u32 h = 2166136261u;
    for (u32 i = 0; i < n; i++) h = (h ^ (u8)p[i]) * 16777619u;
    return h;
}

static bool has_name(DepTacCache *c, const CtName *n) {
    if (!c->slot_cap) return false;
    for (u32 k = dep_name_hash(n->name, n->len) & (c->slot_cap - 1);; k = (k + 1) & (c->slot_cap - 1)) {
        c->probes++;
        if (!c->slots[k]) return false;
        const CtName *m = &c->names[c->slots[k] - 1];
        if (m->len == n->len && (n->len == 0 || memcmp(m->name, n->name, n->len) == 0)) return true;
    }
}

// Keeps the index at most half full; false when memory ran out.
static bool grow_name_index(DepTacCache *c) {
    if (2 * ((u64)c->count + 1) <= c->slot_cap) return true;
    u64 cap = c->slot_cap ? (u64)c->slot_cap * 2 : 128;
    if (cap > 0x80000000u) return false;
    u32 *slots = (u32 *)calloc((size_t)cap, sizeof(u32));
    if (!slots) return false;
    for (u32 i = 0; i < c->count; i++) {
        u32 k = dep_name_hash(c->names[i].name, c->names[i].len) & (u32)(cap - 1);
        while (slots[k]) k = (k + 1) & (u32)(cap - 1);
        slots[k] = i + 1;
    }
    free(c->slots);
    c->slots = slots;
    c->slot_cap = (u32)cap;
    return true;
}

// Appends a copy of the name: the cache outlives the tree that asked (a
// check session's next run parses its root again, in an arena that is
// emptied later). The copies lie in one block, in order; false when memory
// ran out.
static bool keep_name(DepTacCache *c, const CtName *n) {
    if (!grow_name_index(c)) return false;
    if (c->count == c->capacity) {
        u32 cap = c->capacity ? c->capacity * 2 : 64;
        CtName *p = (CtName *)realloc(c->names, sizeof(CtName) * cap);
        if (!p) return false;
        c->names = p;
        c->capacity = cap;
    }
    u64 need = (u64)c->text_len + n->len + 1;
    if (need > 0xFFFFFFFFu) return false;
    if (need > c->text_cap) {
        u64 cap = c->text_cap ? c->text_cap : 1024;
        while (cap < need) cap *= 2;
        if (cap > 0xFFFFFFFFu) cap = need;
        char *t = (char *)realloc(c->text, (size_t)cap);
        if (!t) return false;
        if (t != c->text) {
            u32 at = 0;
            for (u32 i = 0; i < c->count; i++) {
                c->names[i].name = t + at;
                at += c->names[i].len + 1;
            }
        }
        c->text = t;
        c->text_cap = (u32)cap;
    }
    char *copy = c->text + c->text_len;
    if (n->len) memcpy(copy, n->name, n->len);
    copy[n->len] = 0;
    c->text_len = (u32)need;
    u32 k = dep_name_hash(copy, n->len) & (c->slot_cap - 1);
    while (c->slots[k]) k = (k + 1) & (c->slot_cap - 1);
    c->slots[k] = c->count + 1;
    c->names[c->count++] = CtName{copy, n->len};
    return true;
}

void zirk_ct_dep_cache_free_names(DepTacCache *c) {
    if (!c) return;
    free(c->names);
    free(c->text);
    free(c->slots);
    c->names = nullptr;
    c->text = nullptr;
    c->slots = nullptr;
    c->slot_cap = 0;
    c->count = c->capacity = 0;
    c->text_len = c->text_cap = 0;
}

static void quiet_diag(const Diagnostic *, void *) {}

// Lowers the module with only the reached functions' bodies; the others
// stay declarations (their slots keep the module's function numbering) and
// get their bodies back afterwards, since the module is compiled whole later.
static TacModule *lower_reached(ZirkArena *arena, AstModule *m, const CtDepReach *r, u32 *out_bodies) {
    *out_bodies = 0;
    AstStmt **saved = static_cast<AstStmt **>(calloc(r->fn_count + 1, sizeof(AstStmt *)));
    if (!saved && !r->everything) return nullptr;
    u32 i = 0;
    for (AstFn *f = m->fns; f && i < r->fn_count; f = f->next, i++) {
        if (r->everything || r->keep[i]) {
            if (f->body && !f->is_stub && zirk_lower_makes_fn(f)) (*out_bodies)++;
            continue;
        }
        saved[i] = f->body;
        f->body = nullptr;
    }
    TacModule *t = zirk_lower(arena, m, quiet_diag, nullptr);
    i = 0;
    for (AstFn *f = m->fns; f && i < r->fn_count; f = f->next, i++)
        if (saved && saved[i]) f->body = saved[i];
    free(saved);
    return t;
}

TacModule *zirk_ct_dep_tac(ZirkArena *arena, AstModule *module, DepTacCache *cache, const CtName *names, u32 count,
                           bool everything) {
    if (!cache) return nullptr;
    bool rebuild = !cache->built || (everything && !cache->everything);
    bool all = everything;
    for (u32 i = 0; i < count && !cache->everything && !all; i++) {
        if (has_name(cache, &names[i])) continue;
        if (!keep_name(cache, &names[i])) {
            all = true;  // a list that cannot grow asks for everything
            break;
        }
        rebuild = true;
    }
    if (all && !cache->everything) rebuild = true;
    if (!rebuild) return cache->tac;
    bool mode = all || cache->everything;
    CtDepReach r;
    if (!ct_dep_reach(module, cache->names, cache->count, mode, &r)) {
        mode = true;  // no memory to narrow the module: all of it
        r = CtDepReach{};
        r.everything = true;
    }
    u8 reach_all = r.everything ? 1 : 0;
    u32 reach_count = reach_all ? 0 : r.reached;
    u64 reach_hash = reach_all ? 0 : r.hash;
    // The hash tells two reaches of one size apart: a check session's next
    // run may ask other names of a module whose build it kept.
    if (!cache->built || all || !cache->tac || reach_all != cache->reach_everything || reach_count != cache->reach_count ||
        reach_hash != cache->reach_hash) {
        cache->built = 1;
        cache->everything = mode ? 1 : 0;
        cache->reach_everything = reach_all;
        cache->reach_count = reach_count;
        cache->reach_hash = reach_hash;
        ComptimeTables *t = &g_tables;
        t->tables[CT_TABLE_GEN_RECORDS].count = 0;
        t->tables[CT_TABLE_GEN_FNS].count = 0;
        // The dependency was checked when it was prepared; what compile-time
        // code of later modules runs of it is lowered here.
        u32 bodies = 0;
        cache->tac = module ? lower_reached(arena, module, &r, &bodies) : nullptr;
        cache->bodies = cache->tac ? bodies : 0;
        cache->builds++;
    }
    ct_dep_reach_free(&r);
    return cache->tac;
}
