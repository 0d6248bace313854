// Locals, globals, constants and functions by name, and the cleanup stack:
// drops of locals and deferred statements run at scope ends and on every exit.
#include <cstring>

#include "lower_ctx.h"
#include "tac/tac_emit.h"

static bool name_eq(const char *a, u32 al, const char *b, u32 bl) { return al == bl && (al == 0 || memcmp(a, b, al) == 0); }

// Grows an arena array to hold at least `need` elements (doubling).
template <typename T>
static bool grow(LowerContext *c, T **arr, u32 *cap, u32 need) {
    if (need <= *cap) return true;
    u32 n = *cap ? *cap : 16;
    while (n < need) n *= 2;
    T *p = static_cast<T *>(zirk_arena_alloc(c->arena, sizeof(T) * n, 8));
    if (!p) return false;
    if (*arr) memcpy(static_cast<void *>(p), *arr, sizeof(T) * *cap);
    *arr = p;
    *cap = n;
    return true;
}

i32 lwr_add_local(LowerContext *c, const char *name, u32 len, AstTypeRef *type, bool param) {
    if (!grow(c, &c->locals, &c->locals_cap, c->local_count + 1)) return -1;
    TacFn *f = lwr_fn(c);
    LowerLocal *L = &c->locals[c->local_count];
    memset(L, 0, sizeof *L);
    L->name = name;
    L->name_len = len;
    L->type = type;
    L->vk = lwr_vkind_of_type(c, type);
    L->rtype = lwr_resolve_rtype(c, type);
    if (L->vk.kind == RK_STRUCT && L->vk.struct_index < 0 && L->vk.tagged_index < 0 && L->rtype == RK_STRUCT) L->rtype = RK_STRUCT;
    if (L->vk.kind != L->rtype && L->vk.kind != RK_VOID) L->rtype = L->vk.kind;  // a named primitive
    L->is_param = param ? 1 : 0;
    L->is_wide = lwr_vkind_is_wide(L->vk) || L->vk.kind == RK_OPTIONAL || L->vk.kind == RK_FALLIBLE;
    L->scope = c->scope_depth;
    L->tac_local = tac_fn_add_local(f);
    tac_fn_set_local_type(f, L->tac_local, L->is_wide ? RK_PTR : (L->rtype ? L->rtype : RK_I64));
    return static_cast<i32>(c->local_count++);
}

i32 lwr_find_local(LowerContext *c, const char *name, u32 len) {
    if (c->hide_locals) return -1;
    for (u32 i = c->local_count; i-- > c->local_floor;)
        if (++c->work && c->locals[i].name && name_eq(c->locals[i].name, c->locals[i].name_len, name, len)) return static_cast<i32>(i);
    return -1;
}

static const char *global_name(LowerContext *c, u32 i, u32 *len);
static const char *const_name(LowerContext *c, u32 i, u32 *len);

// Before the index exists (while the globals are being entered) a scan.
i32 lwr_find_global(LowerContext *c, const char *name, u32 len) {
    if (c->global_index.cap) return lwr_index_find(c, &c->global_index, name, len, global_name);
    for (u32 i = 0; i < c->global_count; i++)
        if (name_eq(c->globals[i].name, c->globals[i].name_len, name, len)) return static_cast<i32>(i);
    return -1;
}

AstConst *lwr_find_const(LowerContext *c, const char *name, u32 len) {
    if (c->const_index.cap) {
        i32 i = lwr_index_find(c, &c->const_index, name, len, const_name);
        return i >= 0 ? c->consts[i] : nullptr;
    }
    for (AstConst *k = c->ast->consts; k; k = k->next)
        if (name_eq(k->name, k->name_len, name, len)) return k;
    return nullptr;
}

// ---- indexes by name: FNV-1a over the name, open addressing

static u32 fnv32(const char *p, u32 n) {
    u32 h = 2166136261u;
    for (u32 i = 0; i < n; i++) {
        h ^= static_cast<u8>(p[i]);
        h *= 16777619u;
    }
    return h;
}

void lwr_index_build(LowerContext *c, LowerNameIndex *ix, u32 n, LowerNameOf name_of) {
    u32 cap = 16;
    while (cap < n * 2 + 2) cap *= 2;
    ix->slots = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * cap, 4));
    ix->cap = ix->slots ? cap : 0;
    if (!ix->slots) return;
    memset(ix->slots, 0, 4ull * cap);
    for (u32 e = 0; e < n; e++) {
        u32 len;
        const char *name = name_of(c, e, &len);
        u32 i = fnv32(name, len) & (cap - 1);
        bool dup = false;
        while (ix->slots[i] && !dup) {
            u32 ol;
            const char *on = name_of(c, ix->slots[i] - 1, &ol);
            dup = name_eq(on, ol, name, len);
            i = (i + 1) & (cap - 1);
        }
        if (!dup) ix->slots[i] = e + 1;
    }
}

i32 lwr_index_find(LowerContext *c, const LowerNameIndex *ix, const char *name, u32 len, LowerNameOf name_of) {
    if (!ix->cap) return -1;
    u32 i = fnv32(name, len) & (ix->cap - 1);
    while (ix->slots[i]) {
        c->work++;
        u32 ol;
        const char *on = name_of(c, ix->slots[i] - 1, &ol);
        if (name_eq(on, ol, name, len)) return static_cast<i32>(ix->slots[i] - 1);
        i = (i + 1) & (ix->cap - 1);
    }
    return -1;
}

static const char *global_name(LowerContext *c, u32 i, u32 *len) {
    *len = c->globals[i].name_len;
    return c->globals[i].name;
}
static const char *const_name(LowerContext *c, u32 i, u32 *len) {
    *len = c->consts[i]->name_len;
    return c->consts[i]->name;
}

// Declarations by address: slot = TAC function index + 1.
static u32 ptr_hash(const void *p) {
    u64 v = reinterpret_cast<u64>(p);
    v ^= v >> 33;
    v *= 0xff51afd7ed558ccdull;
    v ^= v >> 33;
    return static_cast<u32>(v);
}

i32 lwr_fn_of_decl(LowerContext *c, const AstFn *d) {
    if (!c->decl_cap || !d) return -1;
    u32 i = ptr_hash(d) & (c->decl_cap - 1);
    while (c->decl_slots[i]) {
        c->work++;
        if (c->ast_fns[c->decl_slots[i] - 1] == d) return static_cast<i32>(c->decl_slots[i] - 1);
        i = (i + 1) & (c->decl_cap - 1);
    }
    return -1;
}

void lwr_build_indexes(LowerContext *c) {
    u32 n = 0;
    for (AstConst *k = c->ast->consts; k; k = k->next) n++;
    c->consts = static_cast<AstConst **>(zirk_arena_alloc(c->arena, sizeof(AstConst *) * (n ? n : 1), 8));
    if (c->consts)
        for (AstConst *k = c->ast->consts; k; k = k->next) c->consts[c->const_count++] = k;
    lwr_index_build(c, &c->const_index, c->const_count, const_name);
    lwr_index_build(c, &c->global_index, c->global_count, global_name);
    u32 cap = 16;
    while (cap < c->ast_fn_count * 2 + 2) cap *= 2;
    c->decl_slots = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * cap, 4));
    if (!c->decl_slots) return;
    memset(c->decl_slots, 0, 4ull * cap);
    c->decl_cap = cap;
    for (u32 f = 0; f < c->ast_fn_count; f++) {
        u32 i = ptr_hash(c->ast_fns[f]) & (cap - 1);
        while (c->decl_slots[i]) i = (i + 1) & (cap - 1);
        c->decl_slots[i] = f + 1;
    }
}

static void index_put(u32 *table, u32 cap, TacModule *m, u32 fn) {
    u32 i = fnv32(m->fns[fn].name, m->fns[fn].name_len) & (cap - 1);
    while (table[i]) {
        // The first function of a name keeps the slot.
        const TacFn *o = &m->fns[table[i] - 1];
        if (name_eq(o->name, o->name_len, m->fns[fn].name, m->fns[fn].name_len)) return;
        i = (i + 1) & (cap - 1);
    }
    table[i] = fn + 1;
}

void lwr_fn_index_add(LowerContext *c, u32 fn) {
    TacModule *m = c->module;
    if (m->fn_count * 2 >= c->fn_hash_cap) {
        u32 cap = c->fn_hash_cap ? c->fn_hash_cap : 64;
        while (m->fn_count * 2 >= cap) cap *= 2;
        u32 *t = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * cap, 4));
        if (!t) return;
        memset(t, 0, 4ull * cap);
        c->fn_hash = t;
        c->fn_hash_cap = cap;
        // Methods are not found by their bare names.
        for (u32 i = 0; i < m->fn_count; i++)
            if (i != fn && !m->fns[i].owner) index_put(t, cap, m, i);
    }
    index_put(c->fn_hash, c->fn_hash_cap, m, fn);
}

i32 lwr_find_fn(LowerContext *c, const char *name, u32 len) {
    if (!c->fn_hash) return -1;
    TacModule *m = c->module;
    u32 i = fnv32(name, len) & (c->fn_hash_cap - 1);
    while (c->fn_hash[i]) {
        c->work++;
        const TacFn *f = &m->fns[c->fn_hash[i] - 1];
        if (name_eq(f->name, f->name_len, name, len)) return static_cast<i32>(c->fn_hash[i] - 1);
        i = (i + 1) & (c->fn_hash_cap - 1);
    }
    return -1;
}

// ---- cleanups

bool lwr_push_cleanup(LowerContext *c, u32 kind, i32 local, AstStmt *stmt) {
    if (!grow(c, &c->cleanups, &c->cleanup_cap, c->cleanup_count + 1)) return false;
    LowerCleanup *e = &c->cleanups[c->cleanup_count++];
    e->kind = kind;
    e->local = local;
    e->stmt = stmt;
    e->live = 1;
    return true;
}

void lwr_emit_drop_local(LowerContext *c, i32 local, SrcLoc at) {
    if (local < 0 || static_cast<u32>(local) >= c->local_count) return;
    if (lwr_drop_fallible_local(c, local, at)) return;
    LowerLocal *L = &c->locals[local];
    if (!lwr_vkind_managed(c, L->vk)) return;
    u32 addr = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_LOAD, addr, tac_imm(L->tac_local), k_tac_none, 0, at);
    lwr_emit_drop_value(c, addr, L->vk, at);
}

void lwr_emit_cleanups_to(LowerContext *c, u32 mark, i32 moved, bool error, SrcLoc at) {
    for (u32 i = c->cleanup_count; i-- > mark;) {
        LowerCleanup e = c->cleanups[i];
        if (!e.live) continue;
        if (e.kind == LWR_CLEAN_DROP) {
            if (e.local != moved) lwr_emit_drop_local(c, e.local, at);
        } else if (e.kind == LWR_CLEAN_DEFER || (e.kind == LWR_CLEAN_ERRDEFER && error)) {
            // The deferred body's own locals stack above and are popped by it.
            c->defer_depth++;
            lwr_lower_stmt(c, e.stmt);
            c->defer_depth--;
        }
    }
}

void lwr_emit_cleanup(LowerContext *c, i32 moved, bool error, SrcLoc at) { lwr_emit_cleanups_to(c, 0, moved, error, at); }
