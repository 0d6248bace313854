// Hot reload's component half: while hot reload is on the machine makes
// every component instance itself, with room to grow, and lists the live
// ones; a reload that changes a component's vars re-lays each instance in
// its own block, and a changed component gets its vtable filled again and
// `on_reload` called on its instances.
#include <cstdio>
#include <cstdlib>

#include "vm_hot.h"

// ---- instances -----------------------------------------------------------------

static bool list_push(HotInstanceList *l, void *block, u32 size) {
    if (l->count == l->capacity) {
        u32 cap = l->capacity ? l->capacity * 2 : 8;
        HotInstance *e = static_cast<HotInstance *>(realloc(l->entries, cap * sizeof(HotInstance)));
        if (!e) return false;
        l->entries = e;
        l->capacity = cap;
    }
    l->entries[l->count++] = {block, size};
    return true;
}

static i32 list_find(const HotInstanceList *l, const void *block) {
    for (u32 i = 0; i < l->count; i++)
        if (l->entries[i].block == block) return static_cast<i32>(i);
    return -1;
}

HotInstanceList *hot_comp_list(HotReloadState *st, i32 c) {
    return c >= 0 && static_cast<u32>(c) < st->comp_count ? &st->instances[c] : nullptr;
}

// Spare room of an instance: the driver's figure, or room for the members
// twice over and at least 64 bytes. A negative figure gives none.
static u64 spare_room(const HotReloadState *st, const TacComponentDesc *d) {
    i32 s = st->ops ? st->ops->spare_bytes : 0;
    if (s < 0) return 0;
    if (s > 0) return (static_cast<u64>(s) + 7) & ~7ull;
    u64 v = d->instance_size > d->vars_offset ? d->instance_size - d->vars_offset : 0;
    return v < 64 ? 64 : (v + 7) & ~7ull;
}

bool vm_hot_alloc(VmState *vm, u32 fn, void **out) {
    HotReloadState *st = vm->hot;
    if (!st || fn >= st->fn_count || st->fn_role[fn] != 1) return false;
    i32 c = static_cast<i32>(st->fn_comp[fn]) - 1;
    HotInstanceList *l = hot_comp_list(st, c);
    if (!l || static_cast<u32>(c) >= vm->module->component_count) return false;
    const TacComponentDesc *d = &vm->module->components[c];
    u64 size = d->instance_size + spare_room(st, d);
    *out = nullptr;
    if (size > 0xFFFFFFFFull) {
        vm_error(vm, "out of memory");
        return true;
    }
    // From the machine's allocator, as the body's heap_alloc would: the
    // component's $free_block releases it with heap_free.
    void *blk = vm_alloc(vm, size, true);
    if (!blk) {
        vm_error(vm, "out of memory");
        return true;
    }
    zirk_vm_count_alloc(vm, 1);
    if (!list_push(l, blk, static_cast<u32>(size))) {
        vm_release_block(vm, blk);
        zirk_vm_count_alloc(vm, -1);
        vm_error(vm, "out of memory");
        return true;
    }
    if (!vm_mem_take(vm, blk, nullptr)) return true;  // over the memory limit: the trap is pending
    *out = blk;
    return true;
}

void vm_hot_free(VmState *vm, u32 fn, const u64 *args, u32 argc) {
    HotReloadState *st = vm->hot;
    if (!st || fn >= st->fn_count || !argc || st->fn_role[fn] != 2) return;
    HotInstanceList *l = hot_comp_list(st, static_cast<i32>(st->fn_comp[fn]) - 1);
    if (!l) return;
    i32 i = list_find(l, reinterpret_cast<void *>(args[0]));
    if (i < 0) return;
    memmove(&l->entries[i], &l->entries[i + 1], (l->count - static_cast<u32>(i) - 1) * sizeof(HotInstance));
    l->count--;
}

// ---- carrying instances --------------------------------------------------------

static bool same_member(const TacComponentMember *a, const TacComponentMember *b) {
    return hot_same_text(a->name, a->name_len, b->name, b->name_len) && a->type_hash == b->type_hash && a->size == b->size &&
           a->co_points_hash == b->co_points_hash;
}

static const TacComponentMember *member_named(const TacComponentDesc *d, const char *n, u32 len) {
    for (u32 i = 0; i < d->member_count && d->members; i++)
        if (hot_same_text(d->members[i].name, d->members[i].name_len, n, len)) return &d->members[i];
    return nullptr;
}

static bool has_match(const TacComponentDesc *d, const TacComponentMember *v) {
    for (u32 i = 0; i < d->member_count && d->members; i++)
        if (same_member(&d->members[i], v)) return true;
    return false;
}

// A member's bytes lie inside the instance and after its header.
static bool member_fits(const TacComponentDesc *d, const TacComponentMember *v) {
    return v->offset >= d->vars_offset && v->offset <= d->instance_size && v->size <= d->instance_size - v->offset;
}

// Whether a suspended frame laid out by `o` can go on in code laid out by
// `n`. The suspension-point tables belong to the coroutine lowering and are
// not described to the machine, so no frame is carried: it restarts.
static bool carry_points(const u8 *frame, const TacCoFrameDesc *o, const TacCoFrameDesc *n, u32 *op, u32 *np) {
    (void)frame;
    (void)op;
    (void)np;
    if (!o || !n || !o->points || !n->points || o->params_hash != n->params_hash || o->args_size != n->args_size) return false;
    return false;
}

static u64 frame_state(const u8 *frame, const TacCoFrameDesc *f, u32 room) {
    if (!f || f->state_offset > room || room - f->state_offset < 8) return 0;
    u64 s;
    memcpy(&s, frame + f->state_offset, 8);
    return s;
}

void hot_carry_free(HotCarryRecord *r) {
    for (u32 i = 0; i < r->saved_count && r->saved; i++) free(r->saved[i].bytes);
    free(r->saved);
    r->saved = nullptr;
    r->saved_count = 0;
}

// Step one of re-laying a component: the members the new layout cannot
// take are reported, moved out of each instance and released by the old
// `$drop_fields`; what stays is copied aside. False when memory runs out or
// the old code trapped.
bool hot_carry_save(VmState *vm, HotCarryRecord *r) {
    HotReloadState *st = vm->hot;
    const TacComponentDesc *od = &r->old_desc, *nd = &r->new_desc;
    const char *cn = od->name ? od->name : "";
    int cl = static_cast<int>(od->name ? od->name_len : 0);
    for (u32 k = 0; k < od->member_count && od->members; k++) {
        const TacComponentMember *v = &od->members[k];
        if (has_match(nd, v) || v->co_points_hash) continue;
        fprintf(stderr, "hot: %.*s.%.*s %s\n", cl, cn, static_cast<int>(v->name_len), v->name ? v->name : "",
                member_named(nd, v->name, v->name_len) ? "was retyped: its value was dropped" : "was dropped");
        fflush(stderr);
    }
    HotInstanceList *l = hot_comp_list(st, static_cast<i32>(r->old_comp));
    u32 n = l ? l->count : 0;
    r->saved = static_cast<HotSaved *>(calloc(n ? n : 1, sizeof(HotSaved)));
    if (!r->saved) return false;
    // The old code may free instances while it drops members: the blocks
    // are taken first.
    for (u32 i = 0; i < n; i++) r->saved[i].block = static_cast<u8 *>(l->entries[i].block);
    r->saved_count = n;
    u32 span = od->instance_size > od->vars_offset ? od->instance_size - od->vars_offset : 0;
    for (u32 i = 0; i < n && !vm->error; i++) {
        u8 *b = r->saved[i].block;
        if (list_find(l, b) < 0) {
            r->saved[i].block = nullptr;
            continue;
        }
        u8 *t = static_cast<u8 *>(calloc(od->instance_size ? od->instance_size : 1, 1));
        if (!t) return false;
        bool gave = false;
        for (u32 k = 0; k < od->member_count && od->members; k++) {
            const TacComponentMember *v = &od->members[k];
            if (!member_fits(od, v)) continue;
            bool keep = nd->member_count && has_match(nd, v);
            if (!keep && v->co_frame) {
                const TacComponentMember *x = nullptr;
                for (u32 j = 0; j < nd->member_count && nd->members && !x; j++)
                    if (nd->members[j].co_frame && hot_same_text(nd->members[j].name, nd->members[j].name_len, v->name, v->name_len))
                        x = &nd->members[j];
                u32 p, q;
                if (x && carry_points(b + v->offset, v->co_frame, x->co_frame, &p, &q)) {
                    keep = true;
                } else if (x && frame_state(b + v->offset, v->co_frame, v->size) >= 2) {
                    fprintf(stderr, "hot: %.*s.%.*s restarts (its coroutine changed)\n", cl, cn, static_cast<int>(v->name_len),
                            v->name ? v->name : "");
                    fflush(stderr);
                }
            }
            if (keep) continue;
            memcpy(t + v->offset, b + v->offset, v->size);
            memset(b + v->offset, 0, v->size);
            gave = true;
        }
        i32 drop = od->fns[TAC_COMP_DROP_FIELDS];
        if (gave && drop >= 0) {
            u64 arg = reinterpret_cast<u64>(t);
            zirk_vm_call(vm, static_cast<u32>(drop), &arg, 1);
        }
        free(t);
        r->saved[i].bytes = static_cast<u8 *>(malloc(span ? span : 1));
        if (!r->saved[i].bytes) return false;
        if (span) memcpy(r->saved[i].bytes, b + od->vars_offset, span);
    }
    return !vm->error;
}

// The last step: each instance saved is laid out anew in its own block.
// Members that correspond keep their values; the others get the defaults
// the new `$init_vars` gives, and defaults not used are released by the new
// `$drop_fields`. False when memory runs out or the new code trapped.
bool hot_carry_relay(VmState *vm, HotCarryRecord *r, const TacComponentDesc *nd) {
    HotReloadState *st = vm->hot;
    const TacComponentDesc *od = &r->old_desc;
    HotInstanceList *l = hot_comp_list(st, static_cast<i32>(r->old_comp));
    u32 vo = nd->vars_offset < nd->instance_size ? nd->vars_offset : nd->instance_size;
    for (u32 i = 0; i < r->saved_count && !vm->error; i++) {
        u8 *b = r->saved[i].block, *sv = r->saved[i].bytes;
        if (!b || !sv || !l) continue;
        i32 at = list_find(l, b);
        // Freed meanwhile, or too small after all: left as it is.
        if (at < 0 || l->entries[at].size < nd->instance_size) continue;
        u8 *t = static_cast<u8 *>(calloc(nd->instance_size ? nd->instance_size : 1, 1));
        if (!t) return false;
        memcpy(t, b, vo);
        if (nd->fns[TAC_COMP_INIT_VARS] >= 0) {
            u64 arg = reinterpret_cast<u64>(t);
            zirk_vm_call(vm, static_cast<u32>(nd->fns[TAC_COMP_INIT_VARS]), &arg, 1);
        }
        memset(t, 0, vo);
        memset(b + vo, 0, nd->instance_size - vo);
        for (u32 k = 0; k < nd->member_count && nd->members; k++) {
            const TacComponentMember *m = &nd->members[k];
            if (!member_fits(nd, m)) continue;
            const TacComponentMember *o = member_named(od, m->name, m->name_len);
            if (od->member_count && o && same_member(o, m) && member_fits(od, o)) {
                memcpy(b + m->offset, sv + (o->offset - od->vars_offset), m->size);
                continue;
            }
            memcpy(b + m->offset, t + m->offset, m->size);
            memset(t + m->offset, 0, m->size);
        }
        if (nd->fns[TAC_COMP_DROP_FIELDS] >= 0 && !vm->error) {
            u64 arg = reinterpret_cast<u64>(t);
            zirk_vm_call(vm, static_cast<u32>(nd->fns[TAC_COMP_DROP_FIELDS]), &arg, 1);
        }
        free(t);
    }
    return !vm->error;
}

void hot_mark_dirty(HotInstanceList *l) {
    for (u32 i = 0; l && i < l->count; i++)
        if (l->entries[i].size >= 16) static_cast<u64 *>(l->entries[i].block)[1] = ~0ull;
}

// A changed component: its vtable filled again by the new `$vtable`, its
// `on_reload` called on every live instance, each marked entirely dirty.
bool hot_refresh_comp(VmState *vm, u32 u) {
    HotReloadState *st = vm->hot;
    TacModule *m = vm->module;
    const TacComponentDesc *d = &m->components[u];
    u64 word = 0;
    if (d->vt_global >= 0 && static_cast<u32>(d->vt_global) < m->global_count) {
        const TacGlobal *g = &m->globals[d->vt_global];
        u64 *slot = zirk_vm_global_slot(vm, static_cast<u32>(d->vt_global));
        u8 *table = slot ? (g->storage_size ? reinterpret_cast<u8 *>(*slot) : reinterpret_cast<u8 *>(slot)) : nullptr;
        u64 room = g->storage_size ? g->storage_size : 8;
        if (table) {
            if (d->fns[TAC_COMP_VTABLE] >= 0) {
                u64 n = g->storage_size ? g->storage_size : static_cast<u64>(d->vt_ready_offset) + 8;
                memset(table, 0, n < room ? n : room);  // a table in the slot itself has one word
                zirk_vm_call(vm, static_cast<u32>(d->fns[TAC_COMP_VTABLE]), nullptr, 0);
            }
            if (!vm->error && d->vt_reload_offset <= room && room - d->vt_reload_offset >= 8) memcpy(&word, table + d->vt_reload_offset, 8);
        }
    }
    HotInstanceList *l = hot_comp_list(st, static_cast<i32>(u));
    if (!l) return !vm->error;
    // on_reload may make or free instances: the blocks are taken first.
    u32 n = l->count;
    void **blocks = static_cast<void **>(malloc((n ? n : 1) * sizeof(void *)));
    if (!blocks) return false;
    for (u32 i = 0; i < n; i++) blocks[i] = l->entries[i].block;
    for (u32 i = 0; i < n && !vm->error; i++) {
        i32 at = list_find(l, blocks[i]);
        if (at < 0) continue;
        if (word > 0 && word <= m->fn_count) {
            u64 arg = reinterpret_cast<u64>(blocks[i]);
            zirk_vm_call(vm, static_cast<u32>(word - 1), &arg, 1);
            at = list_find(l, blocks[i]);
        }
        if (at >= 0 && l->entries[at].size >= 16) static_cast<u64 *>(blocks[i])[1] = ~0ull;
    }
    free(blocks);
    return !vm->error;
}
