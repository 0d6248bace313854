// Locals, globals, constants and functions by name, and the cleanup stack:
// drops of locals and deferred statements run at scope ends and on every exit.
#include <cstdint>
#include <cstring>

#include "front/name_index.h"
#include "lower_ctx.h"
#include "tac/tac_emit.h"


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
    L->type_vk = L->vk;
    L->rtype = lwr_resolve_rtype(c, type);
    if (L->vk.kind == RK_STRUCT && L->vk.struct_index < 0 && L->vk.tagged_index < 0 && L->rtype == RK_STRUCT) L->rtype = RK_STRUCT;
    if (L->vk.kind != L->rtype && L->vk.kind != RK_VOID) L->rtype = L->vk.kind;  // a named primitive
    L->is_param = param ? 1 : 0;
    L->is_wide = lwr_vkind_is_wide(L->vk) || L->vk.kind == RK_OPTIONAL || L->vk.kind == RK_FALLIBLE;
    L->scope = c->scope_depth;
    L->tac_local = tac_fn_add_local(f);
    tac_fn_set_local_type(f, L->tac_local, L->is_wide ? RK_PTR : (L->rtype ? L->rtype : RK_I64));
    u32 li = c->local_count++;
    if (name && c->names_indexed) lwr_name_local(c, li, name, len);
    return static_cast<i32>(li);
}

// Locals in sight up to which a search down the table is cheaper than the
// index (most functions stay below it and never build one).
enum : u32 { LOCAL_SCAN_MAX = 24 };

// The slot of a name: its own, or the free one where it would go.
static LowerLocalSlot *name_slot(LowerContext *c, const char *name, u32 len, u32 hash) {
    u32 mask = c->name_slot_cap - 1;
    for (u32 i = hash & mask;; i = (i + 1) & mask) {
        LowerLocalSlot *s = &c->name_slots[i];
        c->work++;
        if (s->gen != c->name_gen || (s->hash == hash && lwr_name_eq(s->name, s->name_len, name, len))) return s;
    }
}

void lwr_reset_local_names(LowerContext *c) { c->names_indexed = 0; }

// Doubles the slots (at least 64), moving this function's names over.
static bool grow_name_slots(LowerContext *c) {
    u32 cap = c->name_slot_cap ? c->name_slot_cap * 2 : 64;
    LowerLocalSlot *old = c->name_slots;
    u32 old_cap = c->name_slot_cap;
    LowerLocalSlot *n = static_cast<LowerLocalSlot *>(zirk_arena_alloc(c->arena, sizeof(LowerLocalSlot) * cap, 8));
    if (!n) return false;
    memset(static_cast<void *>(n), 0, sizeof(LowerLocalSlot) * cap);
    c->name_slots = n;
    c->name_slot_cap = cap;
    for (u32 i = 0; i < old_cap; i++) {
        if (old[i].gen != c->name_gen) continue;
        *name_slot(c, old[i].name, old[i].name_len, old[i].hash) = old[i];
    }
    return true;
}

// Enters local li under its name; false when memory ran out (the index is
// then given up for the function).
static bool index_local(LowerContext *c, u32 li) {
    LowerLocal *L = &c->locals[li];
    L->name_rec = 0;
    if ((c->name_slot_used + 1) * 2 > c->name_slot_cap && !grow_name_slots(c)) return false;
    if (!grow(c, &c->name_recs, &c->name_rec_cap, c->name_rec_count + 1)) return false;
    u32 h = zirk_name_hash(L->name, L->name_len);
    LowerLocalSlot *s = name_slot(c, L->name, L->name_len, h);
    if (s->gen != c->name_gen) {
        *s = LowerLocalSlot{L->name, L->name_len, h, 0, c->name_gen};
        c->name_slot_used++;
    }
    c->name_recs[c->name_rec_count] = LowerLocalRec{li, s->head};
    s->head = ++c->name_rec_count;
    L->name_rec = s->head;
    return true;
}

void lwr_name_local(LowerContext *c, u32 li, const char *name, u32 len) {
    if (li >= c->locals_cap) return;
    LowerLocal *L = &c->locals[li];
    L->name = name;
    L->name_len = len;
    L->name_rec = 0;
    if (name && c->names_indexed && !index_local(c, li)) c->names_indexed = 0;
}

// The locals in sight so far go into the index, oldest first; from now on
// every local is entered as it gets its name.
static void build_name_index(LowerContext *c) {
    // A new generation frees every slot at once; 0 marks the slots never used.
    if (!++c->name_gen) c->name_gen = 1;
    c->name_slot_used = 0;
    c->name_rec_count = 0;
    c->names_indexed = c->name_slot_cap || grow_name_slots(c);
    for (u32 i = 0; i < c->local_count && c->names_indexed; i++) {
        c->work++;
        if (c->locals[i].name && !index_local(c, i)) c->names_indexed = 0;
    }
}

// The innermost local in sight of a name, by the name's records: those whose
// local still carries them and has its name are in scope, the highest index
// above the floor winning, as the search down the table finds it. Records
// that lost their local for good are unlinked on the way, so a chain holds
// little more than the name's shadowed locals.
static i32 find_indexed(LowerContext *c, const char *name, u32 len) {
    LowerLocalSlot *s = name_slot(c, name, len, zirk_name_hash(name, len));
    if (s->gen != c->name_gen) return -1;
    const LowerLocal *locals = c->locals;
    LowerLocalRec *recs = c->name_recs;
    u64 steps = 0;
    i32 found = -1;
    u32 *link = &s->head;
    while (*link) {
        u32 r = *link;
        LowerLocalRec *rec = &recs[r - 1];
        steps++;
        u32 i = rec->index;
        if (i >= c->locals_cap || locals[i].name_rec != r || !locals[i].name) {
            *link = rec->prev;  // its local was renamed, hidden or reused: for good
            continue;
        }
        if (i < c->local_count && i >= c->local_floor && static_cast<i32>(i) > found) found = static_cast<i32>(i);
        link = &rec->prev;
    }
    c->work += steps;
    return found;
}

// The search down the table, stepping over each run of locals out of sight
// at once. Names are compared inline (length, then bytes): most differ in
// length or first byte, and without a call the search needs no frame.
static inline i32 scan_locals(LowerContext *c, const char *name, u32 len) {
    // Steps are counted here and added once: the table's writes could alias
    // the counter, which would then be stored at every step.
    const LowerLocal *locals = c->locals;
    u64 steps = 0;
    i32 found = -1;
    for (u32 i = c->local_count, floor = c->local_floor; i-- > floor;) {
        const LowerLocal *L = &locals[i];
        steps++;
        const char *n = L->name;
        if (!n) {
            if (L->dead_from && L->dead_from - 1 < i) i = L->dead_from - 1;
            continue;
        }
        if (L->name_len != len || (len && n[0] != name[0])) continue;
        u32 k = 1;
        while (k < len && n[k] == name[k]) k++;
        if (k >= len) {
            found = static_cast<i32>(i);
            break;
        }
    }
    c->work += steps;
    return found;
}

// Past the locals a search down the table serves: through the index, made
// here the first time. Kept out of line: the search down the table then
// needs no registers saved.
__attribute__((noinline)) static i32 find_local_indexed(LowerContext *c, const char *name, u32 len) {
    if (!c->names_indexed) {
        build_name_index(c);
        if (!c->names_indexed) return scan_locals(c, name, len);
    }
    return find_indexed(c, name, len);
}

// A function of few locals is searched down the table; one of many goes
// through the index.
i32 lwr_find_local(LowerContext *c, const char *name, u32 len) {
    if (c->hide_locals) return -1;
    if (c->names_indexed || c->local_count > c->local_floor + LOCAL_SCAN_MAX) return find_local_indexed(c, name, len);
    return scan_locals(c, name, len);
}

void lwr_hide_locals(LowerContext *c, u32 from, u32 to) {
    if (from >= to || to > c->local_count) return;
    for (u32 i = from; i < to; i++) c->locals[i].name = nullptr;
    // A run just below that is out of sight joins this one.
    u32 first = from;
    if (from > 0 && !c->locals[from - 1].name && c->locals[from - 1].dead_from) first = c->locals[from - 1].dead_from - 1;
    c->locals[to - 1].dead_from = first + 1;
}

static const char *global_name(LowerContext *c, u32 i, u32 *len);
static const char *const_name(LowerContext *c, u32 i, u32 *len);

// Before the index exists (while the globals are being entered) a scan.
i32 lwr_find_global(LowerContext *c, const char *name, u32 len) {
    if (c->global_index.cap) return lwr_index_find(c, &c->global_index, name, len, global_name);
    for (u32 i = 0; i < c->global_count; i++)
        if (lwr_name_eq(c->globals[i].name, c->globals[i].name_len, name, len)) return static_cast<i32>(i);
    return -1;
}

AstConst *lwr_find_const(LowerContext *c, const char *name, u32 len) {
    if (c->const_index.cap) {
        i32 i = lwr_index_find(c, &c->const_index, name, len, const_name);
        return i >= 0 ? c->consts[i] : nullptr;
    }
    for (AstConst *k = c->ast->consts; k; k = k->next)
        if (lwr_name_eq(k->name, k->name_len, name, len)) return k;
    return nullptr;
}

// ---- indexes by name: the shared name hash, open addressing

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
        u32 i = zirk_name_hash(name, len) & (cap - 1);
        bool dup = false;
        while (ix->slots[i] && !dup) {
            u32 ol;
            const char *on = name_of(c, ix->slots[i] - 1, &ol);
            dup = lwr_name_eq(on, ol, name, len);
            i = (i + 1) & (cap - 1);
        }
        if (!dup) ix->slots[i] = e + 1;
    }
}

i32 lwr_index_find(LowerContext *c, const LowerNameIndex *ix, const char *name, u32 len, LowerNameOf name_of) {
    if (!ix->cap) return -1;
    u32 i = zirk_name_hash(name, len) & (ix->cap - 1);
    while (ix->slots[i]) {
        c->work++;
        u32 ol;
        const char *on = name_of(c, ix->slots[i] - 1, &ol);
        if (lwr_name_eq(on, ol, name, len)) return static_cast<i32>(ix->slots[i] - 1);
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
static u32 ptr_hash(const void *p) { return static_cast<u32>(zirk_ptr_hash(p)); }

i32 lwr_fn_of_decl(LowerContext *c, const AstFn *d) {
    if (!c->decl_cap || !d) return -1;
    u32 i = ptr_hash(d) & (c->decl_cap - 1);
    while (c->decl_slots[i]) {
        c->work++;
        if (c->ast_fns[c->decl_slots[i] - 1] == d) return static_cast<i32>(c->decl_slots[i] - 1);
        i = (i + 1) & (c->decl_cap - 1);
    }
    return c->comp_count ? lwr_comp_method_fn(c, d) : -1;  // a component's method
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
    u32 i = zirk_name_hash(m->fns[fn].name, m->fns[fn].name_len) & (cap - 1);
    while (table[i]) {
        // The first function of a name keeps the slot.
        const TacFn *o = &m->fns[table[i] - 1];
        if (lwr_name_eq(o->name, o->name_len, m->fns[fn].name, m->fns[fn].name_len)) return;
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

// The functions below n that marks[i] names, indexed as adding them one at
// a time in order would: into an empty index, at once, in a table of the
// size those adds leave it (the smallest that the last one fits).
void lwr_fn_index_add_marked(LowerContext *c, const u8 *marks, u32 n) {
    TacModule *m = c->module;
    u32 last = n;
    for (u32 i = n; i-- > 0;)
        if (marks[i]) {
            last = i;
            break;
        }
    if (last == n) return;
    if (c->fn_hash_cap) {
        // Not empty: the adds themselves, each when the function was the last.
        u32 count = m->fn_count;
        for (u32 i = 0; i <= last; i++)
            if (marks[i]) {
                m->fn_count = i + 1;
                lwr_fn_index_add(c, i);
            }
        m->fn_count = count;
        return;
    }
    u32 cap = 64;
    while ((last + 1) * 2 >= cap) cap *= 2;
    u32 *t = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * cap, 4));
    if (!t) return;
    memset(t, 0, 4ull * cap);
    c->fn_hash = t;
    c->fn_hash_cap = cap;
    for (u32 i = 0; i <= last; i++)
        if (marks[i]) index_put(t, cap, m, i);
}

i32 lwr_find_fn(LowerContext *c, const char *name, u32 len) {
    if (!c->fn_hash) return -1;
    TacModule *m = c->module;
    u32 i = zirk_name_hash(name, len) & (c->fn_hash_cap - 1);
    while (c->fn_hash[i]) {
        c->work++;
        const TacFn *f = &m->fns[c->fn_hash[i] - 1];
        if (lwr_name_eq(f->name, f->name_len, name, len)) return static_cast<i32>(c->fn_hash[i] - 1);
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
