// Hot reload's component half: while hot reload is on the machine makes
// every component instance itself, with room to grow, and lists the live
// ones; a reload that changes a component's vars re-lays each instance in
// its own block, and a changed component gets its vtable filled again and
// `on_reload` called on its instances.
#include <cstdio>
#include <cstdlib>

#include "front/ast.h"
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
    if (!vm_mem_keep(vm, blk, nullptr)) return true;  // over the memory limit: the trap is pending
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

static u64 frame_state(const u8 *frame, const TacCoFrameDesc *f, u32 room) {
    if (!f || f->state_offset > room || room - f->state_offset < 8) return 0;
    u64 s;
    memcpy(&s, frame + f->state_offset, 8);
    return s;
}

// Two declared types are the same for a carried frame: the same chain of
// kinds, primitives and names (an array's length is not compared).
static bool same_tref(const AstTypeRef *a, const AstTypeRef *b) {
    for (;;) {
        if (!a || !b) return !a && !b;
        if (a->kind != b->kind) return false;
        switch (a->kind) {
        case TREF_PRIMITIVE: return a->prim == b->prim;
        case TREF_NAMED: return hot_same_text(a->name, a->name_len, b->name, b->name_len);
        case TREF_POINTER:
        case TREF_SLICE:
            if (a->is_const != b->is_const) return false;
            break;
        case TREF_ARRAY:
        case TREF_OPTIONAL: break;
        default: return false;
        }
        a = a->elem;
        b = b->elem;
    }
}

static bool same_saved(const TacCoSaved *a, const TacCoSaved *b) {
    if (!a->name != !b->name || (a->name && !hot_same_text(a->name, a->name_len, b->name, b->name_len))) return false;
    return a->rtype == b->rtype && (a->area_offset < 0) == (b->area_offset < 0) && a->area_size == b->area_size &&
           same_tref(a->type, b->type);
}

// Whether a suspended frame laid out by `o` can go on in code laid out by
// `n`: it is suspended at a labelled point that the new code has under the
// same label, keeping the same values of the same types. On true the old
// and new point numbers are stored.
static bool carry_points(const u8 *frame, const TacCoFrameDesc *o, const TacCoFrameDesc *n, u32 *op, u32 *np) {
    if (!o || !n || !o->points || !n->points || o->params_hash != n->params_hash || o->args_size != n->args_size) return false;
    const TacCoPointTable *ot = o->points, *nt = n->points;
    u64 s = frame_state(frame, o, o->frame_size);
    if (s < 2 || s >= static_cast<u64>(ot->count) + 2 || !ot->points) return false;
    u32 p = static_cast<u32>(s - 2);
    const TacCoPoint *pp = &ot->points[p];
    if (!pp->label) return false;
    u32 q = 0;
    while (q < nt->count && nt->points && !(nt->points[q].label && hot_same_text(nt->points[q].label, nt->points[q].label_len,
                                                                                    pp->label, pp->label_len)))
        q++;
    if (q >= nt->count || !nt->points) return false;
    const TacCoPoint *qp = &nt->points[q];
    if (pp->value_count != qp->value_count) return false;
    for (u32 k = 0; k < pp->value_count; k++)
        if (!pp->values || !qp->values || !same_saved(&pp->values[k], &qp->values[k])) return false;
    *op = p;
    *np = q;
    return true;
}

// Frame bytes [off, off + size) lie inside a frame of `frame_size` bytes.
static bool in_frame(u64 off, u64 size, u32 frame_size) {
    return off <= frame_size && size <= frame_size - off;
}

// The `__w` slot of a saved value, or -1 when it lies outside the frame.
static i64 w_slot(const TacCoFrameDesc *f, const TacCoSaved *v) {
    u64 off = f->w_offset + 8ull * v->slot;
    return in_frame(off, 8, f->frame_size) ? static_cast<i64>(off) : -1;
}

static bool is_plain_kind(u8 k) {
    return (k >= RK_BOOL && k <= RK_F64) || k == RK_ENUM || k == RK_COLOR;
}

// An address kept by a carried frame, moved with what it points to: into
// the old frame (its arguments or a value with a frame area), into the
// instance's members, or elsewhere (left as it is). False when it points
// into the old frame or members where the new layout has no place.
static bool move_address(u64 *v, u64 base, const u8 *blk, const TacCoFrameDesc *o, const TacCoFrameDesc *n, const TacCoPoint *op,
                         const TacCoPoint *np, u64 a, const TacComponentDesc *od, const TacComponentDesc *nd) {
    u64 x = *v;
    if (x >= base && x - base < o->frame_size) {
        u64 off = x - base;
        if (off >= o->args_offset && off - o->args_offset < o->args_size) {
            *v = a + n->args_offset + (off - o->args_offset);
            return true;
        }
        for (u32 k = 0; k < op->value_count; k++) {
            const TacCoSaved *s = &op->values[k];
            if (s->area_offset < 0 || off < static_cast<u64>(s->area_offset) || off - s->area_offset >= s->area_size) continue;
            *v = a + static_cast<u64>(np->values[k].area_offset) + (off - s->area_offset);
            return true;
        }
        return false;
    }
    u64 b = reinterpret_cast<u64>(blk);
    if (x >= b + od->vars_offset && x < b + od->instance_size) {
        u64 rel = x - b;
        for (u32 j = 0; j < nd->member_count && nd->members; j++) {
            const TacComponentMember *m2 = &nd->members[j];
            const TacComponentMember *k2 = member_named(od, m2->name, m2->name_len);
            if (!k2 || !same_member(k2, m2) || rel < k2->offset || rel - k2->offset >= k2->size) continue;
            *v = rel - k2->offset + m2->offset + b;
            return true;
        }
        return false;
    }
    return true;
}

// Lays a carried frame out anew at `a` (in instance `blk`), from its old
// bytes `f`, to continue at point q of the new code. Every saved value must
// find its place in the new frame; false leaves `a` untouched.
static bool rebuild_frame(const u8 *f, const TacCoFrameDesc *o, const TacCoFrameDesc *n, u32 p, u32 q, u8 *blk, u8 *a,
                          const TacComponentDesc *od, const TacComponentDesc *nd) {
    const TacCoPoint *op = &o->points->points[p], *np = &n->points->points[q];
    if (!in_frame(o->args_offset, o->args_size, o->frame_size) || !in_frame(n->args_offset, n->args_size, n->frame_size) ||
        !in_frame(o->base_offset, 8, o->frame_size) || !in_frame(n->state_offset, 8, n->frame_size) ||
        !in_frame(n->base_offset, 8, n->frame_size) || !in_frame(n->self_offset, 8, n->frame_size))
        return false;
    u8 *w = static_cast<u8 *>(calloc(n->frame_size ? n->frame_size : 1, 1));
    if (!w) return false;
    memcpy(w + n->args_offset, f + o->args_offset, n->args_size);
    u64 base, at = reinterpret_cast<u64>(a);
    memcpy(&base, f + o->base_offset, 8);
    bool ok = true;
    for (u32 k = 0; k < op->value_count && ok; k++) {
        const TacCoSaved *ov = &op->values[k], *nv = &np->values[k];
        i64 os = w_slot(o, ov), ns = w_slot(n, nv);
        u64 v = 0;
        if (os < 0 || ns < 0) {
            ok = false;
        } else if (ov->name && hot_same_text(ov->name, ov->name_len, "__self", 6)) {
            v = reinterpret_cast<u64>(blk);
        } else if (ov->area_offset >= 0) {
            ok = in_frame(static_cast<u64>(ov->area_offset), nv->area_size, o->frame_size) &&
                 in_frame(static_cast<u64>(nv->area_offset), nv->area_size, n->frame_size);
            if (ok) memcpy(w + nv->area_offset, f + ov->area_offset, nv->area_size);
            v = at + static_cast<u64>(nv->area_offset);
        } else {
            memcpy(&v, f + os, 8);
            if (!is_plain_kind(ov->rtype)) ok = move_address(&v, base, blk, o, n, op, np, at, od, nd);
        }
        if (ok) memcpy(w + ns, &v, 8);
    }
    if (ok) {
        u64 self = reinterpret_cast<u64>(blk), st = static_cast<u64>(q) + 2;
        memcpy(w + n->self_offset, &self, 8);
        memcpy(w + n->base_offset, &at, 8);
        memcpy(w + n->state_offset, &st, 8);
        memcpy(a, w, n->frame_size);
    }
    free(w);
    return ok;
}

void hot_carry_free(HotCarryRecord *r) {
    for (u32 i = 0; i < r->saved_count && r->saved; i++) free(r->saved[i].bytes);
    free(r->saved);
    free(r->carried);
    r->carried = nullptr;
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
    u32 mc = od->members ? od->member_count : 0;
    r->carried = static_cast<u8 *>(calloc(n ? n : 1, mc ? mc : 1));
    if (!r->saved || !r->carried) return false;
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
                // A frame is read only within its member's bytes.
                bool fits = v->co_frame->frame_size <= v->size;
                if (x && fits && carry_points(b + v->offset, v->co_frame, x->co_frame, &p, &q)) {
                    keep = true;
                    r->carried[i * mc + k] = 1;
                    const TacCoPoint *pp = &v->co_frame->points->points[p];
                    fprintf(stderr, "hot: %.*s.%.*s continues at %.*s\n", cl, cn, static_cast<int>(v->name_len), v->name ? v->name : "",
                            static_cast<int>(pp->label_len), pp->label);
                    fflush(stderr);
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

// A new member that holds a coroutine frame takes the first old frame of
// its name that was found carriable, rebuilt for the new code. Each one that
// cannot be placed is reported; false when none was taken.
static bool carry_frame(HotCarryRecord *r, u32 i, const TacComponentMember *m, u8 *b, const TacComponentDesc *nd) {
    const TacComponentDesc *od = &r->old_desc;
    u32 mc = od->members ? od->member_count : 0;
    if (!m->co_frame || m->co_frame->frame_size > m->size) return false;
    for (u32 k = 0; k < mc; k++) {
        const TacComponentMember *o = &od->members[k];
        if (!r->carried[i * mc + k] || !o->co_frame || !hot_same_text(o->name, o->name_len, m->name, m->name_len)) continue;
        const u8 *f = r->saved[i].bytes + (o->offset - od->vars_offset);
        u32 p, q;
        if (carry_points(f, o->co_frame, m->co_frame, &p, &q) && rebuild_frame(f, o->co_frame, m->co_frame, p, q, b, b + m->offset, od, nd))
            return true;
        fprintf(stderr, "hot: %.*s.%.*s restarts (a value it holds has no place in the new code)\n", static_cast<int>(nd->name_len),
                nd->name ? nd->name : "", static_cast<int>(m->name_len), m->name ? m->name : "");
        fflush(stderr);
    }
    return false;
}

// A coroutine frame's default was made on the scratch block `t`: its
// `__self` and `__base` words name that block. Moved into instance `b`,
// they are made to name `b`, or the coroutine would reach its instance
// through freed memory.
static void rebase_default_frame(const TacComponentMember *m, const u8 *t, u8 *b, u32 size) {
    const TacCoFrameDesc *f = m->co_frame;
    if (!f || f->frame_size > m->size) return;
    const u32 words[2] = {f->self_offset, f->base_offset};
    u64 lo = reinterpret_cast<u64>(t), nb = reinterpret_cast<u64>(b);
    for (u32 off : words) {
        if (!off || !in_frame(off, 8, f->frame_size)) continue;  // 0: the frame has no such field
        u64 v;
        memcpy(&v, b + m->offset + off, 8);
        if (v < lo || v - lo >= size) continue;
        v = v - lo + nb;
        memcpy(b + m->offset + off, &v, 8);
    }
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
            if (carry_frame(r, i, m, b, nd)) continue;
            memcpy(b + m->offset, t + m->offset, m->size);
            memset(t + m->offset, 0, m->size);
            rebase_default_frame(m, t, b, nd->instance_size);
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
