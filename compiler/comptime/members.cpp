// The `@zirk` blocks of structs and of component constraints: each runs with
// its declaration current and an output list attached, into which `@emit`
// puts the members it makes; the driver then merges them into the
// declaration. A struct's emitted fields land where the block stands among
// the declared fields; a constraint's emitted dispatches follow the declared
// ones, its vars and props come before the declared ones.
#include <cstring>

#include "../front/arena.h"
#include "ct_local.h"

enum : u32 { CT_FIELD_OUT = 128, CT_MEMBER_OUT = 32 };

template <class T> static T *arena_array(ZirkArena *a, u32 n) {
    T *p = static_cast<T *>(zirk_arena_alloc(a, sizeof(T) * (n ? n : 1), alignof(T)));
    if (p) memset(static_cast<void *>(p), 0, sizeof(T) * (n ? n : 1));
    return p;
}

// A new array: the first `at` of `old`, then the `n` added, then the rest.
template <class T> static T *spliced(ZirkArena *a, const T *old, u32 old_n, u32 at, const T *add, u32 n) {
    T *p = arena_array<T>(a, old_n + n);
    if (!p) return nullptr;
    if (at) memcpy(static_cast<void *>(p), old, sizeof(T) * at);
    if (n) memcpy(static_cast<void *>(p + at), add, sizeof(T) * n);
    if (old_n > at) memcpy(static_cast<void *>(p + at + n), old + at, sizeof(T) * (old_n - at));
    return p;
}

bool ct_struct_insert_fields(ComptimeState *st, AstStruct *s, u32 block, u32 emitted_before, const AstField *fields, u32 n) {
    if (!n) return true;
    // Without a recorded position (a block past the first 32) the fields go last.
    u32 at = block < s->comptime_position_count && s->comptime_positions ? s->comptime_positions[block] + emitted_before : s->field_count;
    if (at > s->field_count) at = s->field_count;
    AstField *p = spliced(st->arena, s->fields, s->field_count, at, fields, n);
    if (!p) {
        ct_error(st, s->loc, "@zirk block exhausted compiler memory");
        return false;
    }
    s->fields = p;
    s->field_count += n;
    return true;
}

int ct_run_struct_blocks(ComptimeState *st) {
    for (AstStruct *s = st->module->structs; s; s = s->next) {
        if (s->stub_origin || !s->comptime_blocks) continue;
        AstField *buf = arena_array<AstField>(st->arena, CT_FIELD_OUT);
        if (!buf) {
            ct_error(st, s->loc, "@zirk block exhausted compiler memory");
            return -1;
        }
        u32 index = 0, emitted = 0;
        bool grew = false;
        for (AstStmt *b = s->comptime_blocks; b; b = b->next, index++) {
            st->current_struct = s;
            st->field_out = buf;
            st->field_out_count = 0;
            st->field_out_cap = CT_FIELD_OUT;
            CtRun run;
            memset(&run, 0, sizeof run);
            int rc = ct_run_entry(st, b, s->loc, &run);
            u32 n = st->field_out_count;
            st->current_struct = nullptr;
            st->field_out = nullptr;
            st->field_out_count = st->field_out_cap = 0;
            if (rc != 0 || st->failed) return -1;
            if (!ct_struct_insert_fields(st, s, index, emitted, buf, n)) return -1;
            emitted += n;
            grew = grew || n;
        }
        // Code of the image was checked and lowered with the old layout.
        if (grew && st->image) st->image->generation++;
    }
    return 0;
}

bool ct_constraint_merge(ComptimeState *st, AstTypeRef *c, const AstDispatch *d, u32 nd, const AstCompVar *v, u32 nv,
                         const AstProp *p, u32 np) {
    AstDispatch *dn = nd ? spliced(st->arena, c->dispatches, c->dispatch_count, c->dispatch_count, d, nd) : c->dispatches;
    AstCompVar *vn = nv ? spliced(st->arena, c->comp->vars, c->var_count, 0, v, nv) : c->comp->vars;
    AstProp *pn = np ? spliced(st->arena, c->comp->props, c->comp->prop_count, 0, p, np) : c->comp->props;
    // The members go to a record of the node's own: a copy of the node (an
    // import stub's) shares the old one and keeps the members it counted.
    AstTypeComp *own = (nv || np) ? arena_array<AstTypeComp>(st->arena, 1) : c->comp;
    if ((nd && !dn) || (nv && !vn) || (np && !pn) || !own) {
        ct_error(st, c->loc, "@zirk block exhausted compiler memory");
        return false;
    }
    if (own != c->comp) *own = *c->comp;
    c->comp = own;
    c->dispatches = dn;
    c->dispatch_count += nd;
    c->comp->vars = vn;
    c->var_count += nv;
    c->comp->props = pn;
    c->comp->prop_count += np;
    return true;
}

// A type alias that names a component constraint with `@zirk` blocks.
AstTypeRef *ct_constraint_of(AstTypeAlias *a) {
    if (a->stub_origin || !a->type || a->type->kind != TREF_COMPONENT || !a->type->comp ||
        !a->type->comp->comptime_blocks) return nullptr;
    return a->type;
}

int ct_run_constraint_blocks(ComptimeState *st) {
    for (AstTypeAlias *a = st->module->aliases; a; a = a->next) {
        AstTypeRef *c = ct_constraint_of(a);
        if (!c) continue;
        AstDispatch *ds = arena_array<AstDispatch>(st->arena, CT_MEMBER_OUT);
        AstCompVar *vs = arena_array<AstCompVar>(st->arena, CT_MEMBER_OUT);
        AstProp *ps = arena_array<AstProp>(st->arena, CT_MEMBER_OUT);
        if (!ds || !vs || !ps) {
            ct_error(st, a->loc, "@zirk block exhausted compiler memory");
            return -1;
        }
        st->dispatch_out = ds;
        st->var_out = vs;
        st->prop_out = ps;
        st->dispatch_out_count = st->var_out_count = st->prop_out_count = 0;
        st->dispatch_out_cap = st->var_out_cap = st->prop_out_cap = CT_MEMBER_OUT;
        st->current_constraint = c;
        int rc = 0;
        for (AstStmt *b = c->comp->comptime_blocks; b && rc == 0; b = b->next) {
            CtRun run;
            memset(&run, 0, sizeof run);
            rc = ct_run_entry(st, b, b->loc, &run);
            if (st->failed) rc = -1;
        }
        u32 nd = st->dispatch_out_count, nv = st->var_out_count, np = st->prop_out_count;
        st->current_constraint = nullptr;
        st->dispatch_out = nullptr;
        st->var_out = nullptr;
        st->prop_out = nullptr;
        st->dispatch_out_count = st->var_out_count = st->prop_out_count = 0;
        st->dispatch_out_cap = st->var_out_cap = st->prop_out_cap = 0;
        if (rc != 0) return -1;
        if (!ct_constraint_merge(st, c, ds, nd, vs, nv, ps, np)) return -1;
        if ((nd || nv || np) && st->image) st->image->generation++;
    }
    return 0;
}
