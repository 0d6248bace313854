// Values that compile-time code reads (type and function records, lists,
// texts), built in the state's arena.
#include <cstring>

#include "../front/arena.h"
#include "ct_local.h"

// Builds tagged values whose arrays, texts and member slots come from the state's arena. A failed
// allocation sets the builder's sticky `failed` flag and yields null or an emptier value, so
// callers can build on and test the flag once at the end.
CtValue *ct_vals(CtVb *b, u32 n) {
    if (!n) return nullptr;
    CtValue *v = static_cast<CtValue *>(zirk_arena_alloc(b->st->arena, sizeof(CtValue) * n, alignof(CtValue)));
    if (!v) b->failed = true;
    else memset(static_cast<void *>(v), 0, sizeof(CtValue) * n);
    return v;
}

CtValue ct_v_kind(u32 kind, i64 i) {
    CtValue v;
    memset(static_cast<void *>(&v), 0, sizeof v);
    v.kind = kind;
    v.i = i;
    return v;
}

CtValue ct_v_none() { return ct_v_kind(4, 0); }
CtValue ct_v_int(i64 i) { return ct_v_kind(0, i); }
CtValue ct_v_bool(bool x) { return ct_v_kind(2, x ? 1 : 0); }
// A negative t gives kind 4 like ct_v_none, but i keeps the negative number.
CtValue ct_v_type(i64 t) { return t >= 0 ? ct_v_kind(5, t) : ct_v_kind(4, t); }

CtValue ct_v_text(CtVb *b, const char *p, u32 n) {
    char *c = static_cast<char *>(zirk_arena_alloc(b->st->arena, static_cast<u64>(n) + 1, 1));
    if (!c) {
        b->failed = true;
        return ct_v_none();
    }
    if (n) memcpy(c, p, n);
    c[n] = 0;
    // The range takes in the NUL, which count leaves out: for n = 2, 3 bytes and count 2.
    ct_add_range(b->st, c, static_cast<u64>(n) + 1);
    CtValue v = ct_v_kind(3, 0);
    v.text = c;
    v.count = n;
    return v;
}

CtValue ct_v_list(CtValue *items, u32 n) {
    CtValue v = ct_v_kind(7, 0);
    v.items = items;
    // A null array from ct_vals becomes an empty list.
    v.count = items ? n : 0;
    return v;
}

// Room is fixed at n members, so at most n ct_v_put calls may follow.
CtSv ct_v_struct(CtVb *b, u32 n, u32 kind) {
    CtSv s;
    s.value = ct_v_kind(kind, 0);
    s.value.members = static_cast<CtMember *>(zirk_arena_alloc(b->st->arena, sizeof(CtMember) * (n ? n : 1), alignof(CtMember)));
    if (!s.value.members) b->failed = true;
    return s;
}

void ct_v_put(CtVb *b, CtSv *s, const char *name, CtValue v) {
    CtValue *p = ct_vals(b, 1);
    if (!p || !s->value.members) return;
    *p = v;
    // The name is kept by pointer and must outlive the value.
    s->value.members[s->value.count++] = CtMember{name, static_cast<u32>(strlen(name)), p};
}
