// The compile-time type registry: a type value of compile-time code is an
// index into it. The 14 primitives come first (void, bool, i8 .. i64,
// u8 .. u64, f32, f64, string, color), then every type compile-time code
// names, a named type entered once. Sizes and alignments come from the
// layout of values.cpp, which lays a struct out after its fields' types.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../front/arena.h"
#include "../front/fold.h"
#include "../front/scanner.h"
#include "ct_local.h"

// Keeps type values as positions in two parallel arrays, the references and their keys. value_at
// turns a written reference into a value: primitives by table, constructed types through intern,
// which finds an equal key or adds one, and names through named_value and a search of the entries.
// ct_type_make and ct_type_fn reach the same entries from values instead of syntax. Field and
// method queries go through ct_foreign_type and ct_foreign_ref when an import declares the type.
// The arrays live on the heap until ct_types_free.
static const u32 k_prims[14] = {TOK_VOID, TOK_BOOL, TOK_I8,  TOK_I16, TOK_I32, TOK_I64,    TOK_U8,
                                TOK_U16,  TOK_U32,  TOK_U64, TOK_F32, TOK_F64, TOK_STRING, TOK_COLOR};
// Runs in step with k_prims, and the position is the type value: i32 is 4, string is 12. Searches
// further down start at 14, so a new primitive has to change all of these together.
static const char *const k_prim_names[14] = {"void", "bool", "i8",  "i16", "i32", "i64",    "u8",
                                             "u16",  "u32",  "u64", "f32", "f64", "string", "color"};

static bool name_eq(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || memcmp(a, b, an) == 0); }

template <class T> static bool grow(T **items, u32 *cap, u32 count) {
    if (count < *cap) return true;
    u32 n = *cap ? *cap * 2 : 64;
    T *p = static_cast<T *>(realloc(*items, sizeof(T) * n));
    if (!p) return false;
    *items = p;
    *cap = n;
    return true;
}

bool ct_names_type(const AstModule *m, const char *n, u32 len) {
    for (const char *p : k_prim_names)
        if (name_eq(p, static_cast<u32>(strlen(p)), n, len)) return true;
    return ct_declares_type(m, n, len);
}

bool ct_declares_type(const AstModule *m, const char *n, u32 len) {
    for (const AstStruct *s = m->structs; s; s = s->next)
        if (name_eq(s->name, s->name_len, n, len)) return true;
    for (const AstEnum *s = m->enums; s; s = s->next)
        if (name_eq(s->name, s->name_len, n, len)) return true;
    for (const AstTypeAlias *s = m->aliases; s; s = s->next)
        if (name_eq(s->name, s->name_len, n, len)) return true;
    for (const AstTagged *s = m->tagged; s; s = s->next)
        if (name_eq(s->name, s->name_len, n, len)) return true;
    for (const AstUnion *s = m->unions; s; s = s->next)
        if (name_eq(s->name, s->name_len, n, len)) return true;
    for (const AstComponent *s = m->components; s; s = s->next)
        if (name_eq(s->name, s->name_len, n, len)) return true;
    return false;
}

// Appends an entry with its key; false when memory ran out.
static bool reg_append(ComptimeState *st, AstTypeRef *t, const CtTypeKey &key) {
    // Both arrays share one capacity, raised after the second realloc. If that one fails, types is
    // merely larger than type_cap says and its entries are kept.
    if (st->type_count == st->type_cap) {
        u32 n = st->type_cap ? st->type_cap * 2 : 64;
        AstTypeRef **p = static_cast<AstTypeRef **>(realloc(st->types, sizeof(AstTypeRef *) * n));
        if (!p) return false;
        st->types = p;
        CtTypeKey *k = static_cast<CtTypeKey *>(realloc(st->type_keys, sizeof(CtTypeKey) * n));
        if (!k) return false;
        st->type_keys = k;
        st->type_cap = n;
    }
    st->types[st->type_count] = t;
    st->type_keys[st->type_count] = key;
    st->type_count++;
    return true;
}

// Has to run before another entry is added, since the values of the primitives are fixed by
// position. Their inner is -1, because 0 would mean void.
static bool registry_init(ComptimeState *st) {
    if (st->type_count) return true;
    for (u32 i = 0; i < 14; i++) {
        AstTypeRef *t = static_cast<AstTypeRef *>(zirk_arena_alloc(st->arena, sizeof(AstTypeRef), alignof(AstTypeRef)));
        if (!t) return false;
        memset(t, 0, sizeof *t);
        t->kind = TREF_PRIMITIVE;
        t->prim = k_prims[i];
        CtTypeKey key = {TREF_PRIMITIVE, -1, 0, 0, 0, k_prim_names[i], static_cast<u32>(strlen(k_prim_names[i])), nullptr, 0, 0};
        if (!reg_append(st, t, key)) return false;
    }
    return true;
}

i64 ct_type_ref_add(ComptimeState *st, AstTypeRef *t) {
    if (!t || !grow(&st->type_refs, &st->type_ref_cap, st->type_ref_count)) return -1;
    st->type_refs[st->type_ref_count] = t;
    return st->type_ref_count++;
}

// The name compile-time code sees for a constructed type: a prefix, then the
// inner type's name ("ptr_u8", "cslice_P", "arr4_i32", "opt_string",
// "fn_i32_bool_to_void"); null when it would reach 255 bytes.
static const char *made_name(ComptimeState *st, const CtTypeKey &k, u32 *len) {
    // Built from the inner entry's finished name, so prefixes pile up: a pointer to `arr4_i32` is
    // `ptr_arr4_i32`. The name does not decide identity; a struct that happens to be called
    // `ptr_u8` keeps an entry of its own.
    char buf[256];
    int n = 0;
    const CtTypeKey *in = k.inner >= 0 ? &st->type_keys[k.inner] : nullptr;
    const char *iname = in ? in->name : "";
    int ilen = in ? static_cast<int>(in->name_len) : 0;
    switch (k.kind) {
    case TREF_POINTER:
        n = snprintf(buf, sizeof buf, "%s%.*s", k.is_const ? (k.is_volatile ? "cvptr_" : "cptr_") : (k.is_volatile ? "vptr_" : "ptr_"),
                     ilen, iname);
        break;
    case TREF_SLICE: n = snprintf(buf, sizeof buf, "%s%.*s", k.is_const ? "cslice_" : "slice_", ilen, iname); break;
    case TREF_ARRAY: n = snprintf(buf, sizeof buf, "arr%llu_%.*s", static_cast<unsigned long long>(k.length), ilen, iname); break;
    case TREF_OPTIONAL: n = snprintf(buf, sizeof buf, "opt_%.*s", ilen, iname); break;
    case TREF_FN: {
        // "fn_i32_bool_to_void": the parameters' names, then the result's.
        n = snprintf(buf, sizeof buf, "fn");
        // snprintf returns the length it wanted, which can exceed the buffer. Testing n < 255
        // before each piece keeps `sizeof buf - n` from wrapping around.
        for (u32 i = 0; i < k.param_count && n > 0 && n < 255; i++) {
            const CtTypeKey &p = st->type_keys[k.params[i]];
            n += snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "_%.*s", static_cast<int>(p.name_len), p.name);
        }
        const CtTypeKey &r = st->type_keys[k.result];
        if (n > 0 && n < 255) n += snprintf(buf + n, sizeof buf - static_cast<size_t>(n), "_to_%.*s", static_cast<int>(r.name_len), r.name);
        break;
    }
    default: n = snprintf(buf, sizeof buf, "%.*s", ilen, iname); break;
    }
    if (n < 0 || n >= 255) return nullptr;
    char *c = static_cast<char *>(zirk_arena_alloc(st->arena, static_cast<u64>(n) + 1, 1));
    if (!c) return nullptr;
    memcpy(c, buf, static_cast<size_t>(n) + 1);
    *len = static_cast<u32>(n);
    return c;
}

// The entry equal to key, or a new one made from t (built here when null).
static i64 intern(ComptimeState *st, CtTypeKey key, AstTypeRef *t) {
    // Inner types and parameters are entries themselves, so equal types have equal numbers and a
    // flat comparison is enough: each plain pointer to u8 has inner 6. The name is left out of the
    // test, as key gets it after the search.
    for (u32 i = 14; i < st->type_count; i++) {
        const CtTypeKey &e = st->type_keys[i];
        if (e.kind == key.kind && e.inner == key.inner && e.is_const == key.is_const && e.is_volatile == key.is_volatile &&
            e.length == key.length && e.param_count == key.param_count && e.result == key.result &&
            (!key.param_count || memcmp(e.params, key.params, sizeof(i64) * key.param_count) == 0))
            return i;
    }
    key.name = made_name(st, key, &key.name_len);
    if (!key.name) return -1;
    // A written reference becomes the entry's own node, and later equal ones map to it. Without
    // one, a node is assembled from the nodes of the entries key refers to.
    if (!t) {
        t = static_cast<AstTypeRef *>(zirk_arena_alloc(st->arena, sizeof(AstTypeRef), alignof(AstTypeRef)));
        if (!t) return -1;
        memset(t, 0, sizeof *t);
        t->kind = key.kind;
        if (key.kind != TREF_FN) t->elem = st->types[key.inner];
        if (key.kind == TREF_FN) {
            t->param_count = key.param_count;
            t->params = key.param_count ? static_cast<AstTypeRef **>(zirk_arena_alloc(st->arena, sizeof(AstTypeRef *) * key.param_count,
                                                                                       alignof(AstTypeRef *)))
                                        : nullptr;
            if (key.param_count && !t->params) return -1;
            for (u32 i = 0; i < key.param_count; i++) t->params[i] = st->types[key.params[i]];
            // Value 0 is void, so a void function gets a null result. value_at reads a null result
            // as 0, which makes both spellings one type.
            t->result = key.result ? st->types[key.result] : nullptr;
        }
        if (key.kind == TREF_POINTER || key.kind == TREF_SLICE) t->is_const = key.is_const;
        if (key.kind == TREF_POINTER) t->is_volatile = key.is_volatile;
        if (key.kind == TREF_ARRAY && !(t->size = ct_x_int(st->arena, static_cast<i64>(key.length), SrcLoc{}))) return -1;
    }
    if (!reg_append(st, t, key)) return -1;
    return st->type_count - 1;
}

// ---- names ------------------------------------------------------------------

enum : u32 { CT_ALIAS_LIMIT = 64 };

// value_at and named_value call each other. `aliases` counts the aliases followed so far, through
// constructed types too; a null `report` keeps a recursive alias silent.
static i64 value_at(ComptimeState *st, AstTypeRef *t, u32 aliases, const SrcLoc *report);

template <class T> static T *decl_in(T *list, const char *n, u32 len) {
    for (T *d = list; d; d = d->next)
        if (name_eq(d->name, d->name_len, n, len)) return d;
    return nullptr;
}

// For `q.~T` the scan stops at last = 2, on the `~`. A name that ends in a dot has an empty last
// part and is not hidden.
static bool hidden_name(const char *n, u32 len) {
    u32 last = len;
    while (last > 0 && n[last - 1] != '.') last--;
    return last < len && n[last] == '~';
}

// The named reference a hidden `~` name stands for: the declaration of the
// module copied from the same origin under a name without `~` (the name the
// module uses for it), or null when it has none.
template <class T> static const char *visible_twin(T *list, const char *n, u32 len, u32 *out_len) {
    T *d = decl_in(list, n, len);
    if (!d) return nullptr;
    // A declaration without stub_origin is the origin itself. A twin is therefore that origin, if
    // this list holds it, or another copy of it; the first in list order wins.
    T *origin = d->stub_origin ? d->stub_origin : d;
    for (T *o = list; o; o = o->next)
        if (o != d && (o == origin || o->stub_origin == origin) && !hidden_name(o->name, o->name_len)) {
            *out_len = o->name_len;
            return o->name;
        }
    return nullptr;
}

// Keeps the pointer n without copying, so the text has to live as long as the node. ct_foreign_ref
// depends on this: it fills the text in after the call.
static AstTypeRef *named_ref(ComptimeState *st, const char *n, u32 len, SrcLoc at) {
    AstTypeRef *r = static_cast<AstTypeRef *>(zirk_arena_alloc(st->arena, sizeof(AstTypeRef), alignof(AstTypeRef)));
    if (!r) return nullptr;
    memset(r, 0, sizeof *r);
    r->kind = TREF_NAMED;
    r->name = n;
    r->name_len = len;
    r->loc = at;
    return r;
}

// A written type name that stands for another entry: an alias (followed to
// what it names, at most 64 aliases deep) or a hidden `~` name of a
// declaration the module also names plainly. *out is the entry; false when
// the name is the entry's own.
static bool named_value(ComptimeState *st, AstTypeRef *t, u32 aliases, const SrcLoc *report, i64 *out) {
    AstModule *m = st->module;
    // A hidden name is `q.~T` (or `~T`): its last part begins with `~`.
    if (hidden_name(t->name, t->name_len)) {
        u32 vl = 0;
        const char *v = visible_twin(m->structs, t->name, t->name_len, &vl);
        if (!v) v = visible_twin(m->enums, t->name, t->name_len, &vl);
        if (!v) v = visible_twin(m->tagged, t->name, t->name_len, &vl);
        if (!v) return false;
        // The count stays as it is, since this step cannot repeat: the twin's name has no `~`, so
        // the lookup for it does not enter this branch again.
        AstTypeRef *r = named_ref(st, v, vl, t->loc);
        *out = r ? value_at(st, r, aliases, report) : -1;
        return true;
    }
    const AstTypeAlias *a = decl_in(m->aliases, t->name, t->name_len);
    if (!a || !a->type) return false;
    // An alias of a component constraint or an event type keeps its own
    // entry: those are no type values of their own.
    const AstTypeRef *to = a->type;
    if (to->kind == TREF_COMPONENT || to->kind == TREF_EVENT || to->kind == TREF_ERROR_UNION) return false;
    // Aliases at counts 0 to 63 are followed and the next is refused, which also ends a cycle that
    // runs through a pointer. Returning true with -1 says the name was handled but has no value;
    // false would make value_at enter the alias as a type.
    if (aliases >= CT_ALIAS_LIMIT) {
        if (report) {
            const char *msg = ct_fmt(st->arena, "type alias '%.*s' is recursive", static_cast<int>(t->name_len), t->name);
            ct_error(st, *report, msg ? msg : "type alias is recursive");
        }
        *out = -1;
        return true;
    }
    *out = value_at(st, a->type, aliases + 1, report);
    return true;
}

i64 ct_type_value(ComptimeState *st, AstTypeRef *t) { return value_at(st, t, 0, nullptr); }

i64 ct_type_value_at(ComptimeState *st, AstTypeRef *t, SrcLoc at) { return value_at(st, t, 0, &at); }

// Parts are entered before the whole: in a fresh registry a pointer to a slice of i32 adds the
// slice as 14 (inner 4), then the pointer as 15 (inner 14). -1 means no value, and a part without
// one takes the whole type with it.
static i64 value_at(ComptimeState *st, AstTypeRef *t, u32 aliases, const SrcLoc *report) {
    if (!t || !registry_init(st)) return -1;
    u32 prim = t->kind == TREF_PRIMITIVE ? t->prim : 0;
    if (t->kind == TREF_NAMED)
        for (u32 i = 0; i < 14; i++)
            if (name_eq(k_prim_names[i], static_cast<u32>(strlen(k_prim_names[i])), t->name, t->name_len)) prim = k_prims[i];
    for (u32 i = 0; prim && i < 14; i++)
        if (k_prims[i] == prim) return i;
    if (t->kind == TREF_POINTER || t->kind == TREF_SLICE || t->kind == TREF_OPTIONAL ||
        (t->kind == TREF_ARRAY && t->elem)) {
        // The key has no place for is_nonnull. Entered anyway, such a pointer would share the
        // value of the plain one, so it is refused.
        if (t->kind == TREF_POINTER && t->is_nonnull) return -1;
        CtTypeKey key = {t->kind, value_at(st, t->elem, aliases, report), 0, 0, 0, nullptr, 0, nullptr, 0, 0};
        if (key.inner < 0) return -1;
        if (t->kind == TREF_POINTER || t->kind == TREF_SLICE) key.is_const = t->is_const;
        if (t->kind == TREF_POINTER) key.is_volatile = t->is_volatile;
        if (t->kind == TREF_ARRAY) {
            i64 n = 0;
            // The length is folded to a number, so a size written as a const N = 4 and a literal 4
            // give the same key. A negative or non-constant size has no value.
            if (!t->size || !zirk_const_int_value(st->module, t->size, &n) || n < 0) return -1;
            key.length = static_cast<u64>(n);
        }
        return intern(st, key, t);
    }
    // ps has 64 places. A function with more parameters, or with an error union as its result,
    // falls through to the end and gets an entry per reference, named `type`.
    if (t->kind == TREF_FN && t->param_count <= 64 && !(t->result && t->result->kind == TREF_ERROR_UNION)) {
        i64 ps[64];
        for (u32 i = 0; i < t->param_count; i++)
            if ((ps[i] = value_at(st, t->params[i], aliases, report)) < 0) return -1;
        i64 r = t->result ? value_at(st, t->result, aliases, report) : 0;
        return r < 0 ? -1 : ct_type_fn(st, ps, t->param_count, r);
    }
    i64 named = -1;
    if (t->kind == TREF_NAMED && named_value(st, t, aliases, report, &named)) return named;
    // A named reference is found again by its text, any other one by being the same node, so two
    // separately written error unions get two values.
    for (u32 i = 14; i < st->type_count; i++) {
        const AstTypeRef *e = st->types[i];
        if (e == t) return i;
        if (t->kind == TREF_NAMED && e->kind == TREF_NAMED && name_eq(e->name, e->name_len, t->name, t->name_len)) return i;
    }
    CtTypeKey key = {t->kind, -1, 0, 0, 0, "type", 4, nullptr, 0, 0};
    if (t->kind == TREF_NAMED) {
        key.name = t->name;
        key.name_len = t->name_len;
    }
    // Named entries never equal a constructed key: their inner is -1 and
    // their kind differs; the length tells two other references apart.
    key.length = st->type_count;
    // The entry keeps t and, for a named type, the pointer to its text; both have to live as long
    // as the registry.
    if (!reg_append(st, t, key)) return -1;
    return st->type_count - 1;
}

// The numbers are checked before intern uses them as indices. The parameters are copied to the
// arena because the entry keeps the pointer, and value_at passes an array from its stack.
i64 ct_type_fn(ComptimeState *st, const i64 *params, u32 n, i64 result) {
    if (!registry_init(st) || n > 64 || result < 0 || result >= static_cast<i64>(st->type_count)) return -1;
    for (u32 i = 0; i < n; i++)
        if (params[i] < 0 || params[i] >= static_cast<i64>(st->type_count)) return -1;
    i64 *copy = n ? static_cast<i64 *>(zirk_arena_alloc(st->arena, sizeof(i64) * n, alignof(i64))) : nullptr;
    if (n && !copy) return -1;
    if (n) memcpy(copy, params, sizeof(i64) * n);
    CtTypeKey key = {TREF_FN, -1, 0, 0, 0, nullptr, 0, copy, n, result};
    return intern(st, key, nullptr);
}

// kind 4 to 8 selects from k_kinds: kind 6 with inner 4 and length 3 gives `arr3_i32`. For a
// function inner is ignored and the result is `fn_to_void`. Flags and a length that do not belong
// to the kind are dropped, not refused.
i64 ct_type_make(ComptimeState *st, i64 kind, i64 inner, bool is_const, bool is_volatile, i64 length) {
    if (!registry_init(st)) return -1;
    static const u32 k_kinds[] = {TREF_POINTER, TREF_SLICE, TREF_ARRAY, TREF_FN, TREF_OPTIONAL};
    if (kind < 4 || kind > 8) return -1;
    CtTypeKey key = {k_kinds[kind - 4], inner, 0, 0, 0, nullptr, 0, nullptr, 0, 0};
    if (key.kind == TREF_FN) key.inner = -1;
    else if (inner < 0 || inner >= static_cast<i64>(st->type_count)) return -1;
    if (key.kind == TREF_POINTER || key.kind == TREF_SLICE) key.is_const = is_const;
    if (key.kind == TREF_POINTER) key.is_volatile = is_volatile;
    if (key.kind == TREF_ARRAY) {
        if (length < 0) return -1;
        key.length = static_cast<u64>(length);
    }
    return intern(st, key, nullptr);
}

AstTypeRef *ct_type_at(ComptimeState *st, i64 v) {
    if (v < 0 || v >= static_cast<i64>(st->type_count)) return nullptr;
    return st->types[v];
}

// -1 has two readings: v is out of range, or the type has no inner one, as with primitives, named
// types and functions.
i64 ct_type_inner(ComptimeState *st, i64 v) {
    if (v < 0 || v >= static_cast<i64>(st->type_count)) return -1;
    return st->type_keys[v].inner;
}

const char *ct_type_name(ComptimeState *st, i64 v, u32 *len) {
    if (v < 0 || v >= static_cast<i64>(st->type_count)) {
        *len = 0;
        return "";
    }
    *len = st->type_keys[v].name_len;
    return st->type_keys[v].name;
}

// The declared fields of a struct or union type value; null for others.
static const AstField *fields_of(ComptimeState *st, i64 v, u32 *count, CtForeignType *foreign) {
    *count = 0;
    AstTypeRef *t = ct_type_at(st, v);
    // This return leaves *foreign unset, so callers may read it only once they hold a field.
    if (!t || t->kind != TREF_NAMED) return nullptr;
    // On false *foreign is all zero, and its null home tells ct_type_field_type that field types
    // need no rewriting. An imported enum or tagged type has no fields here: null with count 0.
    if (ct_foreign_type(st, t, foreign)) {
        if (foreign->s) *count = foreign->s->field_count;
        if (foreign->u) *count = foreign->u->field_count;
        return foreign->s ? foreign->s->fields : foreign->u ? foreign->u->fields : nullptr;
    }
    for (const AstStruct *s = st->module->structs; s; s = s->next)
        if (name_eq(s->name, s->name_len, t->name, t->name_len)) {
            *count = s->field_count;
            return s->fields;
        }
    for (const AstUnion *u = st->module->unions; u; u = u->next)
        if (name_eq(u->name, u->name_len, t->name, t->name_len)) {
            *count = u->field_count;
            return u->fields;
        }
    return nullptr;
}

bool ct_type_has_field(ComptimeState *st, i64 v, const char *name, u32 len) {
    u32 n;
    CtForeignType foreign;
    const AstField *f = fields_of(st, v, &n, &foreign);
    for (u32 i = 0; f && i < n; i++)
        if (name_eq(f[i].name, f[i].name_len, name, len)) return true;
    return false;
}

// For a type found through ct_foreign_type just the pub methods of its home module count.
// Otherwise the functions of the module being compiled are searched, pub or not.
bool ct_type_has_method(ComptimeState *st, i64 v, const char *name, u32 len) {
    AstTypeRef *t = ct_type_at(st, v);
    if (!t || t->kind != TREF_NAMED) return false;
    CtForeignType foreign;
    if (ct_foreign_type(st, t, &foreign)) {
        // The pub methods of the type in its own module, whose receiver
        // names it unqualified.
        const char *n = t->name + (t->name_len - 1);
        while (n > t->name && n[-1] != '.') n--;
        u32 nl = static_cast<u32>(t->name + t->name_len - n);
        for (const AstFn *f = foreign.home->fns; f; f = f->next)
            if (f->receiver && f->is_pub && name_eq(f->receiver, f->receiver_len, n, nl) && name_eq(f->name, f->name_len, name, len))
                return true;
        return false;
    }
    for (const AstFn *f = st->module->fns; f; f = f->next) {
        if (!f->receiver || !name_eq(f->receiver, f->receiver_len, t->name, t->name_len)) continue;
        // A method of an imported type is named `q.name` in the module.
        const char *fn = f->name;
        u32 fl = f->name_len;
        // With receiver `q.Shape`, a function `q.area` is compared as `area`; the loop runs on, so
        // what follows the last dot remains. With an undotted receiver the function's name stays
        // whole.
        if (memchr(f->receiver, '.', f->receiver_len))
            for (u32 i = 0; i < f->name_len; i++)
                if (f->name[i] == '.') fn = f->name + i + 1, fl = f->name_len - i - 1;
        if (name_eq(fn, fl, name, len)) return true;
    }
    return false;
}

// -2 says there is no such field, -1 that the field exists but its type has no value, so a caller
// has to keep the two apart.
i64 ct_type_field_type(ComptimeState *st, i64 v, const char *name, u32 len) {
    u32 n;
    CtForeignType foreign;
    const AstField *f = fields_of(st, v, &n, &foreign);
    for (u32 i = 0; f && i < n; i++)
        if (name_eq(f[i].name, f[i].name_len, name, len)) {
            i64 r = ct_type_value(st, foreign.home ? ct_foreign_ref(st, &foreign, f[i].type, 0) : f[i].type);
            return r < 0 ? -1 : r;
        }
    return -2;
}

// Nodes and made names are arena memory and not freed here. With the counts at 0 the next use
// enters the primitives afresh, and values above them handed out earlier no longer hold.
void ct_types_free(ComptimeState *st) {
    free(st->type_refs);
    free(st->types);
    free(st->type_keys);
    st->type_refs = st->types = nullptr;
    st->type_keys = nullptr;
    st->type_ref_count = st->type_ref_cap = st->type_count = st->type_cap = 0;
}

// ---- types of an import the module being compiled has no stubs of -----------

bool ct_foreign_type(ComptimeState *st, const AstTypeRef *t, CtForeignType *out) {
    // Cleared here and again at the end, so false leaves no half-filled result. On true exactly
    // one of s, e, u and g is set.
    memset(out, 0, sizeof *out);
    AstModule *m = st->module;
    if (!t || t->kind != TREF_NAMED || !m || ct_declares_type(m, t->name, t->name_len)) return false;
    // For `q.T` dot is 2: the alias is the one byte before the dot, the type name what follows.
    // With several dots the last one splits the name.
    u32 dot = t->name_len;
    while (dot > 0 && t->name[dot - 1] != '.') dot--;
    if (!dot || dot == t->name_len) return false;
    for (const AstImport *im = m->imports; im; im = im->next) {
        if (im->name_count || !im->resolved || im->resolved == m || !name_eq(im->alias, im->alias_len, t->name, dot - 1)) continue;
        AstModule *q = im->resolved;
        const char *n = t->name + dot;
        u32 len = t->name_len - dot;
        out->home = q;
        out->alias = im->alias;
        out->alias_len = im->alias_len;
        out->s = decl_in(q->structs, n, len);
        if (!out->s) out->e = decl_in(q->enums, n, len);
        if (!out->s && !out->e) out->u = decl_in(q->unions, n, len);
        if (!out->s && !out->e && !out->u) out->g = decl_in(q->tagged, n, len);
        if (out->s || out->e || out->u || out->g) return true;
        break;
    }
    memset(out, 0, sizeof *out);
    return false;
}

// The alias the module being compiled gives the module that `home` imports
// as q (a plain import of it); null when there is none.
static const char *caller_alias_of(ComptimeState *st, const AstModule *home, const char *q, u32 qlen, u32 *len) {
    // The first loop leads from alias to module, the second from module to the caller's alias. If
    // home calls a module `g` and the caller imports it as `geo`, `g` gives `geo`. Modules are
    // compared by address, not by name.
    const AstModule *target = nullptr;
    for (const AstImport *im = home->imports; im && !target; im = im->next)
        if (!im->name_count && im->resolved && name_eq(im->alias, im->alias_len, q, qlen)) target = im->resolved;
    if (!target) return nullptr;
    for (const AstImport *im = st->module->imports; im; im = im->next)
        if (!im->name_count && im->alias_len && im->resolved == target) {
            *len = im->alias_len;
            return im->alias;
        }
    return nullptr;
}

// Rewrites a type of the other module into names valid in the one being compiled: with alias q and
// N = 4, an array of N `P` becomes an array of 4 `q.P`. The other module's tree is not changed, as
// altered nodes are copies. When a step fails, t comes back as written, so null results only from
// a null t.
AstTypeRef *ct_foreign_ref(ComptimeState *st, const CtForeignType *f, AstTypeRef *t, u32 depth) {
    if (!t || depth > 16) return t;
    switch (t->kind) {
    case TREF_POINTER: case TREF_SLICE: case TREF_OPTIONAL: case TREF_ARRAY: {
        AstTypeRef *in = ct_foreign_ref(st, f, t->elem, depth + 1);
        i64 n = 0;
        // A literal length reads the same in both modules. A named one is computed in f->home,
        // because value_at would look the name up in st->module.
        bool fold = t->kind == TREF_ARRAY && t->size && t->size->kind != EXPR_INT && zirk_const_int_value(f->home, t->size, &n);
        if (in == t->elem && !fold) return t;
        AstTypeRef *r = static_cast<AstTypeRef *>(zirk_arena_alloc(st->arena, sizeof(AstTypeRef), alignof(AstTypeRef)));
        if (!r) return t;
        *r = *t;
        r->elem = in;
        // A length the module names by one of its consts, as its value.
        if (fold && !(r->size = ct_x_int(st->arena, n, t->loc))) return t;
        return r;
    }
    case TREF_NAMED: break;
    default: return t;
    }
    const char *n = t->name;
    u32 len = t->name_len;
    const char *dot = static_cast<const char *>(memchr(n, '.', len));
    const char *qual = f->alias;
    u32 ql = f->alias_len;
    if (dot) {
        // `z.X` of the module's own import z.
        qual = caller_alias_of(st, f->home, n, static_cast<u32>(dot - n), &ql);
        if (!qual) return t;
        len -= static_cast<u32>(dot - n) + 1;
        n = dot + 1;
    } else if (!ct_declares_type(f->home, n, len)) {
        return t;  // a primitive or a name the engine knows
    }
    // The 2 is for the dot and the closing zero: `q` and `P` need 1 + 1 + 2 = 4 bytes.
    char *full = static_cast<char *>(zirk_arena_alloc(st->arena, static_cast<u64>(ql) + len + 2, 1));
    AstTypeRef *r = full ? named_ref(st, full, ql + 1 + len, t->loc) : nullptr;
    if (!r) return t;
    memcpy(full, qual, ql);
    full[ql] = '.';
    memcpy(full + ql + 1, n, len);
    full[ql + 1 + len] = 0;
    return r;
}
