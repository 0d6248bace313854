// Check sessions. The cold run's records live in the session's own arena; a
// warm run starts from a copy of the state as the cold run left it (with the
// contents of its hash tables, which a run adds to in place) and allocates
// only in the run arena of its turn, so nothing of a warm run outlives the
// run after next.
#include "session.h"

#include <cstdlib>
#include <cstring>

#include "../check/check.h"
#include "../front/sys.h"
#include "../lower/lower.h"

struct ZirkCheckSession {
    ZirkArena *arena;     // the session's records and the cold run
    ZirkArena *runs[2];   // warm runs, taking turns
    u32 turn;             // the run arena of the last warm run
    ZirkArena *next;      // handed out for the next run's root, or null
    CompileState state;
    CompileState cold;    // the state after the cold run's dependencies
    ImportHashSlot *cold_imp_hash;
    RegSlot *cold_reg_slots[3];  // the registry indexes' slots (by path, by stem, by include name)
    const HiddenNameSlot **cold_hidden_names;
    ModuleEntry cold_root;
    const char **include_dirs;
    u8 prepared, broken;
    char *imports_sig;
    u32 imports_sig_len;
    i64 *stamps;
    u32 stamp_count;
    ComptimeTables *tables;  // the compile-time engine's tables between runs
};

i64 zirk_file_stamp(const char *path) {
    void *user = nullptr;
    SourceOverlayFn overlay = zirk_module_overlay(&user);
    u64 len = 0, stamp = 0;
    if (overlay && overlay(user, path, &len, &stamp)) return (i64)stamp;
    u64 size = 0;
    i64 ns = zirk_file_stat_ns(path, &size);
    if (ns < 0 && ns != -1) ns = -ns;  // before 1970: still a stamp
    if (ns == -1) return -1;
    // Both parts in one word, kept below -1 so that it never reads as "none"
    // or as an overlay's stamp.
    u64 h = ((u64)ns * 0x9E3779B97F4A7C15ull) ^ (size * 0xC2B2AE3D27D4EB4Full);
    return -(i64)(h >> 2) - 2;
}

// The imports of a root, one line each: path, newline, alias, then '?' for
// an optional import or a newline. Null for a root with a host import.
static char *imports_signature(const AstModule *root, u32 *out_len) {
    u64 cap = 256, len = 0;
    char *buf = (char *)malloc(cap);
    if (!buf) return nullptr;
    for (const AstImport *im = root->imports; im; im = im->next) {
        if (im->from_host) {
            free(buf);
            return nullptr;
        }
        u64 need = len + im->path_len + im->alias_len + 2;
        while (need > cap) {
            char *b = cap < (1ull << 31) ? (char *)realloc(buf, cap * 2) : nullptr;
            if (!b) {
                free(buf);
                return nullptr;
            }
            buf = b;
            cap *= 2;
        }
        memcpy(buf + len, im->path, im->path_len);
        len += im->path_len;
        buf[len++] = '\n';
        if (im->alias_len) memcpy(buf + len, im->alias, im->alias_len);
        len += im->alias_len;
        buf[len++] = im->is_float_format ? '?' : '\n';
    }
    *out_len = (u32)len;
    return buf;
}

ZirkCheckSession *zirk_check_session_create(const char *root_path, const char *const *include_dirs, u32 count) {
    ZirkArena *a = zirk_arena_create(64ull << 20);
    if (!a) return nullptr;
    ZirkCheckSession *s = (ZirkCheckSession *)zirk_arena_zalloc(a, sizeof(ZirkCheckSession), 8);
    const char **dirs = (const char **)zirk_arena_zalloc(a, sizeof(char *) * (count ? count : 1), 8);
    s = s && dirs ? s : nullptr;
    for (u32 i = 0; s && i < count; i++) {
        dirs[i] = zirk_arena_strndup(a, include_dirs[i], strlen(include_dirs[i]));
        if (!dirs[i]) s = nullptr;
    }
    if (s) {
        s->arena = a;
        s->include_dirs = dirs;
        s->runs[0] = zirk_arena_create(1 << 20);
        s->runs[1] = zirk_arena_create(1 << 20);
    }
    // A session without its registry is never run: creation fails.
    if (!s || !s->runs[0] || !s->runs[1] || !module_state_init(&s->state, a, root_path, dirs, count, nullptr, nullptr)) {
        if (s) {
            if (s->runs[0]) zirk_arena_destroy(s->runs[0]);
            if (s->runs[1]) zirk_arena_destroy(s->runs[1]);
        }
        zirk_arena_destroy(a);
        return nullptr;
    }
    s->state.keep_going = 1;
    s->state.cache_arena = a;
    return s;
}

// A run arena whose last run outgrew its first block is made again as one
// block of what that run took (and a quarter more): the next runs in it take
// no new blocks, whose pages would be faulted in afresh every run.
static void size_to_last_run(ZirkArena **slot) {
    ZirkArena *a = *slot;
    if (!a->head->next) return;
    u64 used = 0;
    for (const ArenaBlock *b = a->head; b; b = b->next) used += b->used;
    used += used / 4;
    if (used > ZIRK_ARENA_MAX_BLOCK) return;
    ZirkArena *fresh = zirk_arena_create(used);
    if (!fresh) return;  // the grown one serves
    zirk_arena_destroy(a);
    *slot = fresh;
}

ZirkArena *zirk_check_session_arena(ZirkCheckSession *s) {
    if (!s) return nullptr;
    if (!s->prepared) return s->arena;
    if (!s->next) {
        // Emptied two runs after its own: nothing kept points into it.
        size_to_last_run(&s->runs[s->turn ^ 1]);
        s->next = s->runs[s->turn ^ 1];
        zirk_arena_reset(s->next);
    }
    return s->next;
}

static RegIndex *reg_index_of(CompileState *st, u32 k) {
    return k == 0 ? &st->by_path : k == 1 ? &st->by_stem : &st->by_include;
}

static bool cold_run(ZirkCheckSession *s, AstModule *root) {
    CompileState *st = &s->state;
    st->entries[0].ast = root;
    st->entries[0].parsed = 1;
    s->imports_sig = imports_signature(root, &s->imports_sig_len);
    if (!parse_and_resolve(st, 0)) return false;
    for (u32 p = 0; p < st->order_count; p++) zirk_module_is_pure(st, st->order[p]);
    for (u32 p = 0; p + 1 < st->order_count; p++)
        if (!prepare_module(st->arena, st, p, st->diag, st->diag_user) || st->stub_failed) return false;
    s->stamp_count = st->entry_count - 1;
    s->stamps = (i64 *)malloc(sizeof(i64) * (s->stamp_count ? s->stamp_count : 1));
    if (!s->stamps) s->stamp_count = 0, s->imports_sig_len = 0, free(s->imports_sig), s->imports_sig = nullptr;
    for (u32 i = 0; s->stamps && i < s->stamp_count; i++) s->stamps[i] = zirk_file_stamp(st->entries[i + 1].path);
    // What every warm run starts from.
    s->cold = *st;
    s->cold_root = st->entries[0];
    if (st->imp_hash_capacity) {
        s->cold_imp_hash = (ImportHashSlot *)zirk_arena_alloc(s->arena, sizeof(ImportHashSlot) * st->imp_hash_capacity, 8);
        if (!s->cold_imp_hash) return false;
        memcpy(s->cold_imp_hash, st->imp_hash, sizeof(ImportHashSlot) * st->imp_hash_capacity);
    }
    for (u32 k = 0; k < 3; k++) {
        const RegIndex *ix = reg_index_of(st, k);
        if (!ix->capacity) continue;
        s->cold_reg_slots[k] = (RegSlot *)zirk_arena_alloc(s->arena, sizeof(RegSlot) * ix->capacity, 8);
        if (!s->cold_reg_slots[k]) return false;
        memcpy(s->cold_reg_slots[k], ix->slots, sizeof(RegSlot) * ix->capacity);
    }
    if (st->hidden_name_capacity) {
        s->cold_hidden_names = (const HiddenNameSlot **)zirk_arena_alloc(s->arena, sizeof(void *) * st->hidden_name_capacity, 8);
        if (!s->cold_hidden_names) return false;
        memcpy(s->cold_hidden_names, st->hidden_names, sizeof(void *) * st->hidden_name_capacity);
    }
    s->prepared = 1;
    return !zirk_arena_out_of_memory(s->arena);
}

static bool warm_run(ZirkCheckSession *s, AstModule *root, ZirkArena *run) {
    CompileState *st = &s->state;
    u32 files_read = st->files_read;
    *st = s->cold;
    st->files_read = files_read;
    if (st->imp_hash_capacity) memcpy(st->imp_hash, s->cold_imp_hash, sizeof(ImportHashSlot) * st->imp_hash_capacity);
    for (u32 k = 0; k < 3; k++) {
        RegIndex *ix = reg_index_of(st, k);
        if (ix->capacity) memcpy(ix->slots, s->cold_reg_slots[k], sizeof(RegSlot) * ix->capacity);
    }
    if (st->hidden_name_capacity) memcpy(st->hidden_names, s->cold_hidden_names, sizeof(void *) * st->hidden_name_capacity);
    st->arena = run;
    st->order_count--;  // the root is last
    ModuleEntry *e = &st->entries[0];
    const char *path = e->path;
    u32 path_len = e->path_len;
    zirk_ct_dep_cache_free_names(&e->dep_tac);
    memset(e, 0, sizeof *e);
    e->path = path;
    e->path_len = path_len;
    e->name = "main";
    e->name_len = 4;
    e->ast = root;
    e->parsed = 1;
    if (!parse_and_resolve(st, 0)) return false;
    zirk_module_is_pure(st, 0);
    return true;
}

// One run with the session's host installed and its compile-time tables
// back in the engine, so that what the engine cached (prelude builds and the
// rest) carries over from one run to the next.
static bool session_steps(ZirkCheckSession *s, AstModule *root, DiagFn diag, void *user) {
    CompileState *st = &s->state;
    bool warm = s->prepared;
    ZirkArena *run = nullptr;
    if (warm) {
        run = s->next ? s->next : zirk_check_session_arena(s);
        s->turn = run == s->runs[0] ? 0 : 1;
        s->next = nullptr;
    }
    if (!warm && !cold_run(s, root)) {
        s->broken = 1;
        return false;
    }
    if (warm && !warm_run(s, root, run)) {
        s->broken = 1;
        return false;
    }
    st->diag = diag;
    st->diag_user = user;
    prepare_module(st->arena, st, st->order_count - 1, diag, user);
    return !st->stub_failed;
}

bool zirk_check_session_run(ZirkCheckSession *s, AstModule *root, DiagFn diag, void *user) {
    if (!s || s->broken || !root) return false;
    CompileState *st = &s->state;
    st->diag = diag;
    st->diag_user = user;
    ComptimeHost host;
    HostHold hold = begin_host(&host, st);
    zirk_comptime_tables_put(s->tables);
    s->tables = nullptr;
    // The run arenas are sized to their last run: the bodies are checked
    // on this thread, so that no worker's blocks join them.
    bool held = zirk_typecheck_hold_pool(true);
    bool ok = session_steps(s, root, diag, user);
    zirk_typecheck_hold_pool(held);
    s->tables = zirk_comptime_tables_take();
    // A warm run's arena is emptied two runs later: nothing kept may point
    // into it (the prelude built in it, the records of its trees).
    zirk_comptime_tables_keep(s->tables, s->arena);
    end_host(hold);
    return ok;
}

bool zirk_check_session_fits(ZirkCheckSession *s, const AstModule *root) {
    if (!s || s->broken) return false;
    if (!s->prepared) return true;
    if (!s->imports_sig || !root) return false;
    u32 len = 0;
    char *sig = imports_signature(root, &len);
    bool same = sig && len == s->imports_sig_len && memcmp(sig, s->imports_sig, len) == 0;
    free(sig);
    if (!same) return false;
    for (u32 i = 0; i < s->stamp_count; i++)
        if (s->stamps[i] != zirk_file_stamp(s->state.entries[i + 1].path)) return false;
    return true;
}

void zirk_check_session_destroy(ZirkCheckSession *s) {
    if (!s) return;
    for (u32 i = 0; i < s->state.entry_count && !zirk_module_sources_kept(); i++) free(s->state.entries[i].source);
    free(s->imports_sig);
    free(s->stamps);
    free_dep_caches(&s->state);
    zirk_comptime_tables_free(s->tables);
    zirk_arena_destroy(s->runs[0]);
    zirk_arena_destroy(s->runs[1]);
    zirk_arena_destroy(s->arena);
}

u32 zirk_check_session_files_read(const ZirkCheckSession *s) { return s ? s->state.files_read : 0; }

static u64 arena_bytes(const ZirkArena *a) {
    u64 n = 0;
    for (const ArenaBlock *b = a ? a->head : nullptr; b; b = b->next) n += b->capacity;
    return n;
}

u32 zirk_check_session_run_blocks(const ZirkCheckSession *s) {
    u32 n = 0;
    for (u32 i = 0; s && i < 2; i++)
        for (const ArenaBlock *b = s->runs[i] ? s->runs[i]->head : nullptr; b; b = b->next) n++;
    return n;
}

u64 zirk_check_session_bytes(const ZirkCheckSession *s) {
    return s ? arena_bytes(s->arena) + arena_bytes(s->runs[0]) + arena_bytes(s->runs[1]) : 0;
}
