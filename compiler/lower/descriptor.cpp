// Component descriptors: one record per component defined in the module,
// naming its generated functions and vtable global, listing the members
// that hold its state, and summarising its interface, its member layout
// and the shape of its view in three FNV-1a hashes. Hot reload compares
// them to decide whether live instances can be carried over.
#include <cstdio>
#include <cstring>

#include "lower_ctx.h"

// Walks the component layouts of the lowering context, skips the imported ones and fills one
// arena-allocated record for each of the rest, then hands the array to the module. Within a record
// the order matters: the starting values for the member range and hash go in first, the member
// pass then narrows and extends them, and the shape hash reads the finished range. The hashes are
// built by threading a running value through small feed helpers, so the order in which things are
// fed is part of the result. Changing what is fed, or when, changes the hashes of unchanged
// components.
static const u64 k_fnv_basis = 0xcbf29ce484222325ull;

// Splits the value into bytes from lowest to highest, so the hash does not depend on the host's
// byte order: 0x57A7E is fed as 7E, 7A, 05, 00.
static u64 feed_u32(u64 h, u32 v) {
    u8 b[4] = {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
    return lwr_hash_bytes(h, b, 4);
}

static u64 feed_u64(u64 h, u64 v) {
    u8 b[8];
    for (u32 i = 0; i < 8; i++) b[i] = static_cast<u8>(v >> (8 * i));
    return lwr_hash_bytes(h, b, 8);
}

// The length goes in before the bytes, so neighbouring names cannot run together: "ab" then "c"
// hashes different input from "a" then "bc".
static u64 feed_name(u64 h, const char *s, u32 n) { return lwr_hash_bytes(feed_u32(h, n), s, n); }

// The nesting of instances (by name), conditionals and lists below `n`,
// down to depth 63; props, conditions, keys and handlers do not enter it.
static u64 view_shape(u64 h, const AstViewNode *n, u32 depth) {
    if (depth > 63) return h;
    for (; n; n = n->next) {
        h = feed_u32(h, n->kind + 1);
        switch (n->kind) {
        case VIEW_INSTANCE:
        case VIEW_NAME:
            h = lwr_hash_bytes(feed_u32(h, n->name_len), n->name, n->name_len);
            h = view_shape(h, n->children, depth + 1);
            for (u32 i = 0; i < n->slot_fill_count && n->slot_fills; i++) {
                h = feed_name(h, n->slot_fills[i].name, n->slot_fills[i].name_len);
                h = view_shape(h, n->slot_fills[i].nodes, depth + 1);
            }
            break;
        case VIEW_IF:
            h = view_shape(h, n->then_nodes, depth + 1);
            // Divides the two branches, so moving a node from the then side to the else side
            // changes the hash.
            h = feed_u32(h, 0xE15E);
            h = view_shape(h, n->else_nodes, depth + 1);
            break;
        case VIEW_FOR: h = view_shape(h, n->body, depth + 1); break;
        // Any other kind adds just its kind and the closing value below, so an edit inside such a
        // node leaves the view hash as it was.
        default: break;
        }
        // Closes the node after its children. A holding B feeds A, B, close, close, while A
        // followed by B feeds A, close, B, close; without this value nesting and sequence would
        // hash alike.
        h = feed_u32(h, 0xED);
    }
    return h;
}

// A var whose type is the frame struct of a coroutine (the component's own,
// `C__T`, or the module's, `T`): the body that the coroutine rewrite made
// for that struct, or null.
static const AstFn *coroutine_of(LowerContext *c, const ComponentLayout *L, AstTypeRef *type) {
    AstTypeRef *t = lwr_resolve_alias(c, type);
    if (!t || t->kind != TREF_NAMED) return nullptr;
    // Length of the component's own form of the name: for component `Door` and type `Open`,
    // `Door__Open` gives 4 + 2 + 4 = 10. Comparing lengths first keeps the memcmp calls below
    // inside the receiver's name.
    u32 nl = L->name_len + 2 + t->name_len;
    for (const AstFn *f = c->ast->fns; f; f = f->next) {
        c->work++;
        if (!f->co_origin || !f->receiver) continue;
        bool own = f->receiver_len == nl && memcmp(f->receiver, L->name, L->name_len) == 0 &&
                   memcmp(f->receiver + L->name_len, "__", 2) == 0 &&
                   memcmp(f->receiver + L->name_len + 2, t->name, t->name_len) == 0;
        if (own || (f->receiver_len == t->name_len && memcmp(f->receiver, t->name, t->name_len) == 0)) return f;
    }
    return nullptr;
}

// Appends to an array the caller has already sized; there is no bounds check here. Each call also
// folds the member into vars_hash, so reordering members changes that hash, and lowers vars_offset
// to the smallest offset seen. The managed flag is stored but not hashed.
static TacComponentMember *add_member(TacComponentDesc *d, const char *name, u32 len, u32 offset, u32 size, u64 type_hash,
                                      bool managed, u64 co) {
    TacComponentMember *m = &d->members[d->member_count++];
    m->name = name;
    m->name_len = len;
    m->offset = offset;
    m->size = size;
    m->type_hash = type_hash;
    m->managed = managed ? 1 : 0;
    m->co_points_hash = co;
    m->co_frame = nullptr;
    d->vars_hash = feed_u64(feed_u64(feed_u32(feed_u32(feed_name(d->vars_hash, name, len), offset), size), type_hash), co);
    if (offset < d->vars_offset) d->vars_offset = offset;
    return m;
}

// The table hash a frame member carries: the coroutine's table hash with bit 0
// set, 1 while the coroutine has no table.
static u64 points_hash(const AstFn *co) {
    const TacCoPointTable *t = co->co_origin ? co->co_origin->co_points : nullptr;
    // The set bit keeps the result nonzero, which separates a frame member from a plain one, for
    // which fill_members passes 0. A table hash of 0x10 becomes 0x11.
    return t ? (t->hash | 1) : 1;
}

static u32 offset_or_zero(LowerContext *c, i32 s, const char *field) {
    i32 off = lwr_field_offset(c, s, field);
    // A negative result is stored as 0, so in the record a field at offset 0 and one without an
    // offset look the same.
    return off > 0 ? static_cast<u32>(off) : 0;
}

// The frame record of a member that holds a coroutine frame (the struct
// named like the body's receiver), or null when that struct is unknown.
static TacCoFrameDesc *frame_desc(LowerContext *c, const AstFn *body) {
    i32 s = lwr_find_struct(c, body->receiver, body->receiver_len);
    if (s < 0) return nullptr;
    TacCoFrameDesc *f = static_cast<TacCoFrameDesc *>(zirk_arena_alloc(c->arena, sizeof(TacCoFrameDesc), 8));
    // Null here too, so a member can have a nonzero co_points_hash and still no frame record.
    if (!f) return nullptr;
    memset(f, 0, sizeof *f);
    const AstFn *co = body->co_origin;
    f->points = co ? co->co_points : nullptr;
    f->frame_size = lwr_struct_byte_size(c, s);
    f->state_offset = offset_or_zero(c, s, "__state");
    f->base_offset = offset_or_zero(c, s, "__base");
    f->self_offset = offset_or_zero(c, s, "__self");
    f->args_offset = offset_or_zero(c, s, "__args");
    f->w_offset = offset_or_zero(c, s, "__w");
    i32 args = lwr_co_args_struct(c, s);
    f->args_size = args >= 0 ? lwr_struct_byte_size(c, args) : 0;
    // Covers the names and types of the coroutine's parameters in declaration order; with no
    // parameters it stays at the basis.
    u64 h = k_fnv_basis;
    for (u32 i = 0; co && i < co->param_count; i++) {
        const AstParam *p = &co->params[i];
        h = lwr_hash_type(feed_name(feed_u32(h, p->name_len), p->name, p->name_len), p->type);
    }
    f->params_hash = h;
    return f;
}

static void fill_members(LowerContext *c, const ComponentLayout *L, TacComponentDesc *d) {
    const AstComponent *a = L->decl;
    u32 n = a->state_count;
    // This count must use the same test as the filling loop below, since it sizes the array: every
    // state plus each var not marked emitted. Emitted vars are hashed by shape_hash instead.
    for (u32 i = 0; i < a->var_count; i++)
        if (!a->vars[i].emitted) n++;
    // Leaving early keeps members null, the count 0, vars_offset at the instance size and
    // vars_hash at the basis.
    if (!n || !L->offsets) return;
    d->members = static_cast<TacComponentMember *>(zirk_arena_alloc(c->arena, sizeof(TacComponentMember) * n, 8));
    if (!d->members) return;
    for (u32 i = 0; i < a->var_count; i++) {
        const AstCompVar *v = &a->vars[i];
        if (v->emitted) continue;
        ValueKind vk = L->kinds[i];
        const AstFn *body = coroutine_of(c, L, v->type);
        TacComponentMember *m = add_member(d, v->name, v->name_len, static_cast<u32>(L->offsets[i]), lwr_comp_slot_size(c, vk),
                                           lwr_hash_type(k_fnv_basis, v->type), lwr_vkind_managed(c, vk), body ? points_hash(body) : 0);
        if (body) m->co_frame = frame_desc(c, body);
    }
    for (u32 k = 0; k < a->state_count; k++) {
        // Offsets and kinds are indexed vars first, then props, then states. With 3 vars and 2
        // props, state 1 is entry 3 + 2 + 1 = 6.
        u32 e = a->var_count + a->prop_count + k;
        add_member(d, a->states[k].name, a->states[k].name_len, static_cast<u32>(L->offsets[e]), lwr_comp_slot_size(c, L->kinds[e]),
                   feed_u32(0, 0x57A7E), false, 0);
    }
}

// Hashes what lies outside the member list: emitted vars, props, events, slots and dispatches,
// with their offsets or ids. It needs the final vars_offset, so it must run after fill_members.
static u64 shape_hash(LowerContext *c, const ComponentLayout *L, const TacComponentDesc *d) {
    const AstComponent *a = L->decl;
    u64 h = feed_u32(feed_name(k_fnv_basis, L->name, L->name_len), d->vars_offset);
    for (u32 i = 0; i < a->var_count && L->offsets; i++)
        if (a->vars[i].emitted)
            h = feed_u32(lwr_hash_type(feed_name(h, a->vars[i].name, a->vars[i].name_len), a->vars[i].type),
                         static_cast<u32>(L->offsets[i]));
    for (u32 i = 0; i < a->prop_count && L->offsets; i++)
        h = feed_u32(lwr_hash_type(feed_name(h, a->props[i].name, a->props[i].name_len), a->props[i].type),
                     static_cast<u32>(L->offsets[a->var_count + i]));
    for (u32 i = 0; i < a->event_count; i++) {
        h = feed_name(h, a->events[i].name, a->events[i].name_len);
        for (u32 p = 0; p < a->events[i].param_count; p++) h = lwr_hash_type(h, a->events[i].params[p].type);
        // An event takes 16 bytes, the handler and then its instance at 8 bytes each, so event 2
        // is hashed at events_start + 32.
        h = feed_u32(h, L->events_start + 16 * i);
    }
    for (u32 i = 0; i < a->slot_count; i++) h = feed_u32(feed_name(h, a->slots[i].name, a->slots[i].name_len), L->slots_start + 8 * i);
    for (u32 i = 0; i < a->dispatch_count; i++) {
        const AstDispatch *x = &a->dispatches[i];
        h = feed_name(h, x->name, x->name_len);
        for (u32 p = 0; p < x->param_count; p++) h = lwr_hash_type(h, x->params[p].type);
        h = lwr_hash_type(h, x->result);
        if (i < L->dispatch_count) h = feed_u32(h, L->dispatch_ids[i]);
    }
    (void)c;
    return h;
}

void lwr_build_comp_descriptors(LowerContext *c) {
    u32 n = 0;
    for (u32 k = 0; k < c->comp_count; k++)
        if (!lwr_is_imported_component(&c->comps[k])) n++;
    // With no component to describe, or when the allocation fails, the module's component fields
    // are left untouched.
    if (!n) return;
    TacComponentDesc *out = static_cast<TacComponentDesc *>(zirk_arena_alloc(c->arena, sizeof(TacComponentDesc) * n, 8));
    if (!out) return;
    u32 filled = 0;
    for (u32 k = 0; k < c->comp_count; k++) {
        const ComponentLayout *L = &c->comps[k];
        if (lwr_is_imported_component(L)) continue;
        TacComponentDesc *d = &out[filled++];
        // add_member counts up from the zero set here.
        memset(d, 0, sizeof *d);
        d->name = L->name;
        d->name_len = L->name_len;
        d->instance_size = L->size;
        for (u32 i = 0; i < TAC_COMP_FN_COUNT; i++) d->fns[i] = L->gen_fns[i];
        d->spawnable = L->decl->spawnable;  // set by the compile-time engine's scripting glue
        d->vt_global = -1;
        char vt[300];
        int vl = snprintf(vt, sizeof vt, "%.*s$vt", static_cast<int>(L->name_len), L->name);
        // A result of 300 or more means snprintf cut the name short, so the search is skipped; the
        // longest component name that fits is 296 bytes plus `$vt`. vt_global then stays -1, as it
        // does when no global matches.
        for (u32 g = 0; vl > 0 && vl < 300 && g < c->module->global_count; g++) {
            const TacGlobal *G = &c->module->globals[g];
            if (G->name_len == static_cast<u32>(vl) && memcmp(G->name, vt, G->name_len) == 0) {
                d->vt_global = static_cast<i32>(g);
                break;
            }
        }
        d->vt_ready_offset = TAC_VT_READY_OFFSET;
        d->vt_reload_offset = TAC_VT_RELOAD_OFFSET;
        // Starts at the end of the instance so that the first member with a lower offset replaces
        // it.
        d->vars_offset = L->size;
        d->vars_hash = k_fnv_basis;
        fill_members(c, L, d);
        d->view_hash = view_shape(k_fnv_basis, L->decl->view, 0);
        d->shape_hash = shape_hash(c, L, d);
    }
    c->module->components = out;
    c->module->component_count = filled;
}
