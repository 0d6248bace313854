// Component instances: the layout of their members behind the 40-byte
// header, the member lookups by name, and the reads, stores and drops of
// members. A `T or E` member holds its tag pair by value (16 bytes), like
// every other value whose register is the address of its storage: an
// instance outlives the frame that built the pair.
#include <cstring>

#include "../tac/tac_emit.h"
#include "lower_ctx.h"

// Lengths are compared first, so memcmp reads only bytes both names have, and neither name needs a
// terminating NUL.
static bool same(const char *a, u32 al, const char *b, u32 bl) { return al == bl && memcmp(a, b, al) == 0; }

// Reduces a declared type to the kind its member is stored as. A fallible, and an optional with no
// payload kind, keep only their kind and lose every other detail; an array without a positive
// element count becomes a plain pointer and so takes one 8-byte slot. Any other kind passes
// through unchanged.
ValueKind lwr_comp_decl_kind(LowerContext *c, AstTypeRef *type) {
    ValueKind v = lwr_vkind_of_type(c, type);
    ValueKind bare = lwr_vkind_none();
    if (v.kind == RK_FALLIBLE) {
        bare.kind = RK_FALLIBLE;
        return bare;
    }
    if (v.kind == RK_OPTIONAL && v.payload_kind == 0) {
        bare.kind = RK_OPTIONAL;
        return bare;
    }
    if (v.kind == RK_ARRAY && v.elem_count <= 0) {
        bare.kind = RK_PTR;
        return bare;
    }
    return v;
}

// Held by address: the register of such a value is the address of its bytes.
static bool held_by_address(ValueKind v) {
    // An optional counts only when it has a payload kind. The bare optional from
    // lwr_comp_decl_kind has none, so it is read and stored as a plain 8-byte register value.
    return lwr_vkind_is_wide(v) || (v.kind == RK_OPTIONAL && v.payload_kind) || v.kind == RK_FALLIBLE;
}

// Bytes a member takes in the instance, always a multiple of 8 and never 0, so offsets stay
// 8-aligned and no two members share one. A by-address value of 20 bytes gives (20 + 7) & ~7 = 24,
// one of 16 stays 16, and one of size 0 still gets 8.
u32 lwr_comp_slot_size(LowerContext *c, ValueKind v) {
    if (!held_by_address(v)) return 8;
    u32 n = (lwr_vkind_size(c, v) + 7) & ~7u;
    return n ? n : 8;
}

static ValueKind bool_kind(void) {
    ValueKind v = lwr_vkind_none();
    v.kind = RK_BOOL;
    return v;
}

// `set_<var>` with one parameter `val` of the var's type ([]const u8 for a
// string), unless the component declares a method of that name.
static void synth_setter(LowerContext *c, const AstComponent *d, const AstCompVar *var, AstFn *out) {
    // Each early return leaves `out` as the caller zeroed it, so a null name marks a var that has
    // no synthesized setter.
    if (!var->type) return;
    u32 n = var->name_len + 4;
    // The length test runs first and keeps both memcmp calls inside the method's name. For a var
    // `count`, n is 9 and only a 9-byte name is compared with `set_` and then `count`.
    for (const AstFn *m = d->methods; m; m = m->next)
        if (m->name_len == n && memcmp(m->name, "set_", 4) == 0 && memcmp(m->name + 4, var->name, var->name_len) == 0) return;
    char *name = static_cast<char *>(zirk_arena_alloc(c->arena, n + 1, 1));
    AstParam *p = zirk_arena_new<AstParam>(c->arena);
    if (!name || !p) return;
    memcpy(name, "set_", 4);
    memcpy(name + 4, var->name, var->name_len);
    name[n] = 0;
    p->name = "val";
    p->name_len = 3;
    p->type = var->type;
    // The alias is resolved only to recognise a string behind another name; a parameter of any
    // other type keeps the type as declared.
    AstTypeRef *t = lwr_resolve_alias(c, var->type);
    if (t && t->kind == TREF_PRIMITIVE && t->prim == TOK_STRING) {
        AstTypeRef *s = zirk_arena_new<AstTypeRef>(c->arena), *u = zirk_arena_new<AstTypeRef>(c->arena);
        if (!s || !u) return;
        u->kind = TREF_PRIMITIVE;
        u->prim = TOK_U8;
        u->loc = var->type->loc;
        s->kind = TREF_SLICE;
        s->is_const = 1;
        s->elem = u;
        s->loc = var->type->loc;
        p->type = s;
    }
    // Filled in last, after every allocation has succeeded, so a setter is never left half built.
    out->name = name;
    out->name_len = n;
    out->params = p;
    out->param_count = 1;
}

// Memory order differs from member index order: leading emitted vars, slots, events, props,
// remaining vars, state fields. With one 8-byte emitted var, one slot, two events and one slice
// prop, the var is at 40, the slot at 48, the events at 56 and 72, and the prop at 88. The prop
// takes 16 bytes plus 8 for its fingerprint, so the tail starts at 112.
void lwr_compute_component_layout(LowerContext *c, ComponentLayout *L) {
    const AstComponent *d = L->decl;
    u32 nv = d->var_count, np = d->prop_count, ns = d->state_count, ne = d->event_count, nslot = d->slot_count;
    u32 members = nv + np + ns + ne + nslot, kinds = nv + np + ns;
    L->offsets = members ? static_cast<i32 *>(zirk_arena_alloc(c->arena, sizeof(i32) * members, 4)) : nullptr;
    L->kinds = kinds ? static_cast<ValueKind *>(zirk_arena_alloc(c->arena, sizeof(ValueKind) * kinds, 8)) : nullptr;
    // A count of zero also leaves a null array, which is no failure; hence the counts are tested
    // along with the pointers.
    if ((members && !L->offsets) || (kinds && !L->kinds)) {
        L->offsets = nullptr;
        L->kinds = nullptr;
        return;  // the arena's out-of-memory mark fails the compilation
    }
    // Member index order: vars, props, state fields, events, slots.
    u32 off = 40, run = 0;
    while (run < nv && d->vars[run].emitted) run++;
    // Only the unbroken run of emitted vars at the front goes here. With emitted, emitted, not
    // emitted, emitted, run is 2 and the fourth var lands in the tail with the third.
    for (u32 i = 0; i < run; i++) {
        L->kinds[i] = lwr_comp_decl_kind(c, d->vars[i].type);
        L->offsets[i] = static_cast<i32>(off);
        off += lwr_comp_slot_size(c, L->kinds[i]);
    }
    L->slots_start = off;
    // The 8-byte stride here and the 16-byte one for events are repeated in lwr_comp_slot_offset
    // and lwr_comp_event_handler_offset, which compute offsets from the start fields; change them
    // together.
    for (u32 i = 0; i < nslot; i++, off += 8) L->offsets[nv + np + ns + ne + i] = static_cast<i32>(off);
    L->events_start = off;
    for (u32 i = 0; i < ne; i++, off += 16) L->offsets[nv + np + ns + i] = static_cast<i32>(off);
    L->props_start = static_cast<i32>(off);
    for (u32 i = 0; i < np; i++) {
        ValueKind v = lwr_comp_decl_kind(c, d->props[i].type);
        L->kinds[nv + i] = v;
        L->offsets[nv + i] = static_cast<i32>(off);
        off += lwr_comp_slot_size(c, v) + (v.kind == RK_SLICE ? 8 : 0);  // a view's fingerprint follows it
    }
    L->vars_tail_start = static_cast<i32>(off);
    for (u32 i = run; i < nv; i++) {
        L->kinds[i] = lwr_comp_decl_kind(c, d->vars[i].type);
        L->offsets[i] = static_cast<i32>(off);
        off += lwr_comp_slot_size(c, L->kinds[i]);
    }
    L->state_start = static_cast<i32>(off);
    for (u32 i = 0; i < ns; i++, off += 8) {
        L->kinds[nv + np + i] = bool_kind();
        L->offsets[nv + np + i] = static_cast<i32>(off);
    }
    L->setters = nullptr;
    if (nv) {
        L->setters = static_cast<AstFn *>(zirk_arena_alloc(c->arena, sizeof(AstFn) * nv, 8));
        if (L->setters) {
            // synth_setter may return without writing its entry, so the entries must start out as
            // zero.
            memset(static_cast<void *>(L->setters), 0, sizeof(AstFn) * nv);
            for (u32 i = 0; i < nv; i++) synth_setter(c, d, &d->vars[i], &L->setters[i]);
        }
    }
    L->member_count = static_cast<i32>(members);
    L->size = off;
    L->dispatch_count = 0;
}

void lwr_compute_component_layouts(LowerContext *c) {
    u32 n = 0;
    for (AstComponent *d = c->ast->components; d; d = d->next) n++;
    c->comps = n ? static_cast<ComponentLayout *>(zirk_arena_alloc(c->arena, sizeof(ComponentLayout) * n, 8)) : nullptr;
    // Set before the null check, so a failed allocation leaves an empty table rather than a count
    // without entries.
    c->comp_count = 0;
    if (!c->comps) return;
    for (AstComponent *d = c->ast->components; d; d = d->next) {
        ComponentLayout *L = &c->comps[c->comp_count++];
        // Zeroed first because lwr_compute_component_layout can return early, leaving the sizes
        // and start offsets unset.
        memset(L, 0, sizeof *L);
        L->name = d->name;
        L->name_len = d->name_len;
        L->decl = d;
        lwr_compute_component_layout(c, L);
    }
}

// Props are searched before vars and vars before state fields, so the earlier group wins on an
// equal name. Events and slots are not searched. On false, `out` is untouched. A state field comes
// back with a null type and both indexes -1.
bool lwr_comp_field(const ComponentLayout *L, const char *name, u32 len, ComponentMemberRef *out) {
    const AstComponent *d = L->decl;
    if (!L->offsets) return false;
    u32 nv = d->var_count, np = d->prop_count;
    for (u32 i = 0; i < np; i++)
        if (same(d->props[i].name, d->props[i].name_len, name, len)) {
            *out = {L->offsets[nv + i], L->kinds[nv + i], d->props[i].type, -1, static_cast<i32>(i)};
            return true;
        }
    for (u32 i = 0; i < nv; i++)
        if (same(d->vars[i].name, d->vars[i].name_len, name, len)) {
            *out = {L->offsets[i], L->kinds[i], d->vars[i].type, static_cast<i32>(i), -1};
            return true;
        }
    for (u32 i = 0; i < d->state_count; i++)
        if (same(d->states[i].name, d->states[i].name_len, name, len)) {
            *out = {L->offsets[nv + np + i], L->kinds[nv + np + i], nullptr, -1, -1};
            return true;
        }
    return false;
}

i32 lwr_comp_field_offset(const ComponentLayout *L, const char *name, u32 len) {
    ComponentMemberRef r;
    return lwr_comp_field(L, name, len, &r) ? r.offset : -1;
}

// One bit per prop in declaration order: the third prop gives 1 << 2 = 4. The bound of 64 keeps
// the shift within the u64, so a result of 0 means either an unknown name or a prop at index 64 or
// later.
u64 lwr_comp_prop_bit(const ComponentLayout *L, const char *name, u32 len) {
    const AstComponent *d = L->decl;
    for (u32 i = 0; i < d->prop_count && i < 64; i++)
        if (same(d->props[i].name, d->props[i].name_len, name, len)) return 1ull << i;
    return 0;
}

i32 lwr_comp_var_index(const ComponentLayout *L, const char *name, u32 len) {
    for (u32 i = 0; i < L->decl->var_count; i++)
        if (same(L->decl->vars[i].name, L->decl->vars[i].name_len, name, len)) return static_cast<i32>(i);
    return -1;
}

// With events_start at 56, the third event gives 56 + 16 * 2 = 88.
i32 lwr_comp_event_handler_offset(const ComponentLayout *L, const char *name, u32 len) {
    for (u32 i = 0; i < L->decl->event_count; i++)
        if (same(L->decl->events[i].name, L->decl->events[i].name_len, name, len)) return static_cast<i32>(L->events_start + 16 * i);
    return -1;
}

i32 lwr_comp_slot_offset(const ComponentLayout *L, const char *name, u32 len) {
    for (u32 i = 0; i < L->decl->slot_count; i++)
        if (same(L->decl->slots[i].name, L->decl->slots[i].name_len, name, len)) return static_cast<i32>(L->slots_start + 8 * i);
    return -1;
}

// Looks up the function named by the component's name followed by the suffix. The joined name is
// passed with its length and has no NUL; at 300 bytes or more, or when empty, the result is -1
// without a lookup.
i32 lwr_find_comp_fn(LowerContext *c, const ComponentLayout *L, const char *suffix) {
    size_t sl = strlen(suffix);
    if (L->name_len + sl >= 300 || L->name_len + sl == 0) return -1;
    char buf[300];
    memcpy(buf, L->name, L->name_len);
    memcpy(buf + L->name_len, suffix, sl);
    return lwr_find_fn(c, buf, static_cast<u32>(L->name_len + sl));
}

static u32 member_addr(LowerContext *c, u32 inst, const ComponentMemberRef *m, SrcLoc at) {
    if (m->offset == 0) return inst;
    u32 o = lwr_const(c, m->offset, RK_I64, at);
    u32 r = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_ADD, r, tac_reg(inst), tac_reg(o), 0, at);
    return r;
}

// A by-address member yields its address inside the instance, not a copy, so a later store to the
// member changes what the register points at. Other members are loaded into a register.
u32 lwr_emit_comp_field_read(LowerContext *c, u32 inst, const ComponentMemberRef *m, SrcLoc at) {
    if (held_by_address(m->vk)) {
        u32 a = member_addr(c, inst, m, at);
        tac_fn_set_reg_type(lwr_fn(c), a, m->vk.kind == RK_STRING ? RK_STRING : RK_PTR);
        return a;
    }
    u32 k = m->vk.kind;
    if (k == 0 || k == RK_STRUCT || k == RK_ARRAY) k = RK_I64;
    // The value's own width: stores through a place write only that many
    // bytes, so the rest of the 8-byte slot may hold an older value's.
    u32 w = lwr_vkind_size(c, m->vk);
    // A 4-byte value loads 4 bytes; a size of 0, or of 8 and more, loads the whole slot.
    return lwr_load_field(c, inst, static_cast<u32>(m->offset), w && w < 8 ? w : 8, k, at);
}

// `assign` says the member already holds a value that must be dropped if managed; without it the
// old bytes are simply overwritten. `owned` says the member may take over `val` as it is;
// otherwise a managed value is copied.
void lwr_emit_comp_field_store_reg(LowerContext *c, u32 inst, const ComponentMemberRef *m, u32 val, bool owned, bool assign,
                                   SrcLoc at) {
    if (!held_by_address(m->vk)) {
        lwr_store_field(c, inst, static_cast<u32>(m->offset), 8, val, at);
        return;
    }
    u32 a = member_addr(c, inst, m, at);
    bool managed = lwr_vkind_managed(c, m->vk);
    if (assign && managed) {
        // Copy the new value first (it may be a part of the old one), then
        // drop the old value and put the new bytes in its place.
        u32 size = lwr_vkind_size(c, m->vk);
        if (!owned) {
            u32 tmp = lwr_alloca(c, size, at);
            lwr_copy_bytes(c, tmp, val, size, at);
            lwr_emit_copy_in_place(c, tmp, m->vk, at);
            val = tmp;
        }
        // The drop needs the old bytes still in place, so it precedes the copy. Returning
        // afterwards avoids copying the managed content a second time.
        lwr_emit_drop_value(c, a, m->vk, at);
        lwr_copy_bytes(c, a, val, size, at);
        return;
    }
    lwr_store_value(c, a, val, m->vk, at);  // the pair, string or struct by value
    // The bytes are already in the member here, and the copy works on them where they lie.
    if (managed && !owned) lwr_emit_copy_in_place(c, a, m->vk, at);
    // A slice prop keeps the fingerprint of what it views beside it, so an
    // update can tell a changed content behind an unchanged view.
    if (m->prop_index >= 0 && m->vk.kind == RK_SLICE && m->type)
        lwr_store_field(c, inst, static_cast<u32>(m->offset) + 16, 8, lwr_emit_fingerprint(c, a, m->type, at), at);
}

// Vars and props fill the first indexes of `kinds`, so one loop covers both; state fields are
// plain bools and need no drop.
void lwr_emit_comp_drop_fields(LowerContext *c, u32 inst, const ComponentLayout *L, SrcLoc at) {
    const AstComponent *d = L->decl;
    if (!L->offsets) return;
    for (u32 i = 0; i < d->var_count + d->prop_count; i++) {
        ValueKind v = L->kinds[i];
        if (!lwr_vkind_managed(c, v)) continue;
        // member_addr reads only the offset, so the type and the indexes can stay empty.
        ComponentMemberRef m = {L->offsets[i], v, nullptr, -1, -1};
        u32 a = member_addr(c, inst, &m, at);
        lwr_emit_drop_value(c, a, v, at);
        // Clears the bytes after the drop, so the member no longer refers to the dropped content.
        lwr_zero_bytes(c, a, lwr_vkind_size(c, v), at);
    }
}
