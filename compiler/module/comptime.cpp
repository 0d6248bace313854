// The compile-time engine's host, tables and host stack, and the cache of a
// dependency's restricted TAC. One thread: the state is process-wide and
// unlocked, like the rest of the compile side.
#include "comptime.h"

#include "../lower/lower.h"

#include <cstdlib>
#include <cstring>

struct HostSave {
    ComptimeHost *host;
    ComptimeTables tables;
    HostSave *next;
};

static ComptimeHost *g_host;
static ComptimeTables g_tables;
static HostSave *g_stack;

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

static bool has_name(const DepTacCache *c, const CtName *n) {
    for (u32 i = 0; i < c->count; i++)
        if (c->names[i].len == n->len && (n->len == 0 || memcmp(c->names[i].name, n->name, n->len) == 0)) return true;
    return false;
}

// The reach's summary: everything, or how many declarations are its roots
// (the module's own variables and constants, then the wanted names).
// Following references from the roots is the engine's (not built).
static void dep_reach(const AstModule *m, const DepTacCache *c, bool everything, u8 *out_everything, u32 *out_count) {
    *out_everything = everything ? 1 : 0;
    *out_count = 0;
    if (everything) return;
    u32 n = 0;
    for (const AstVar *v = m ? m->vars : nullptr; v; v = v->next) n += !v->is_stub;
    for (const AstConst *k = m ? m->consts : nullptr; k; k = k->next) n += !k->is_stub;
    *out_count = n + c->count;
}

static void quiet_diag(const Diagnostic *, void *) {}

TacModule *zirk_ct_dep_tac(ZirkArena *arena, AstModule *module, DepTacCache *cache, const CtName *names, u32 count,
                           bool everything) {
    if (!cache) return nullptr;
    bool rebuild = !cache->built || (everything && !cache->everything);
    bool all = everything;
    for (u32 i = 0; i < count && !cache->everything && !all; i++) {
        if (has_name(cache, &names[i])) continue;
        if (cache->count == cache->capacity) {
            u32 cap = cache->capacity ? cache->capacity * 2 : 64;
            CtName *p = (CtName *)realloc(cache->names, sizeof(CtName) * cap);
            if (!p) {
                all = true;  // a list that cannot grow asks for everything
                break;
            }
            cache->names = p;
            cache->capacity = cap;
        }
        cache->names[cache->count++] = names[i];
        rebuild = true;
    }
    if (all && !cache->everything) rebuild = true;
    if (!rebuild) return cache->tac;
    bool mode = all || cache->everything;
    u8 reach_all;
    u32 reach_count;
    dep_reach(module, cache, mode, &reach_all, &reach_count);
    if (!cache->built || all || !cache->tac || reach_all != cache->reach_everything || reach_count != cache->reach_count) {
        cache->built = 1;
        cache->everything = mode ? 1 : 0;
        cache->reach_everything = reach_all;
        cache->reach_count = reach_count;
        ComptimeTables *t = &g_tables;
        t->tables[CT_TABLE_GEN_RECORDS].count = 0;
        t->tables[CT_TABLE_GEN_FNS].count = 0;
        // The dependency was checked when it was prepared: its lowered TAC
        // (the whole module) is what compile-time code of later modules runs.
        cache->tac = module ? zirk_lower(arena, module, quiet_diag, nullptr) : nullptr;
        cache->builds++;
    }
    return cache->tac;
}
