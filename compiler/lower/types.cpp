// Value kinds, the type tables of a module (structs, unions, tagged unions,
// enums) and their layouts: the shapes compiled code, the virtual machine and
// the C boundary all read values in.
#include <cstring>

#include "check/check.h"
#include "codegen/pool.h"
#include "lower_ctx.h"


// Turns the syntax tree's type references into register types, value kinds and byte layouts, and
// keeps the tables those answers come from. lwr_fill_type_tables goes first: it makes the records,
// builds the name indexes, then sets field facts and provisional sizes. lwr_compute_type_layouts
// then repeats the size computation until nothing changes, and lwr_compute_managed spreads the
// managed flag the same way, relying on the tagged indices and struct order which the layout step
// leaves in the context. Type references pass through alias resolution before their kind is
// examined, except in the hash, which works on them as written. Functions given a LowerContext
// share its tables, indexes and work counter.
static ValueKind vk_of(u32 kind) {
    ValueKind v = lwr_vkind_none();
    v.kind = kind;
    return v;
}

// ---- the layout cursor

void zirk_layout_init(LayoutState *s, bool packed) {
    s->offset = 0;
    // Starts at 1, so a layout without fields still ends with a usable alignment.
    s->max_align = 1;
    s->packed = packed ? 1 : 0;
}

static u32 sat32(u64 v) { return v > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(v); }

// Places one field and returns its offset. With the offset at 5, a field of size 4 and alignment 4
// goes to (5 + 3) / 4 * 4 = 8 and leaves the offset at 12. Rounding by division works for
// alignments that are not powers of two as well.
u32 zirk_layout_field(LayoutState *s, u32 size, u32 align) {
    // Alignment 0 counts as 1, which also keeps the division below defined. In a packed layout
    // each field takes this path, so max_align stays 1 and min_align alone can raise the final
    // alignment.
    if (align == 0 || s->packed) align = 1;
    u64 at = (s->offset + align - 1) / align * align;
    s->offset = at + size;
    if (align > s->max_align) s->max_align = align;
    // The cursor moves on by the unclamped position; only the returned offset is held at the
    // 32-bit maximum.
    return sat32(at);
}

// Gives the total size, rounded up to the larger of the widest field alignment and min_align:
// offset 9 with alignment 4 gives 12. The tail padding keeps the elements of an array of this type
// aligned. The state is not changed, and out_align may be null.
u32 zirk_layout_finish(const LayoutState *s, u32 min_align, u32 *out_align) {
    u32 a = s->max_align > min_align ? s->max_align : min_align;
    if (a == 0) a = 1;
    if (out_align) *out_align = a;
    return sat32((s->offset + a - 1) / a * a);
}

// ---- aliases and register types

static const char *alias_name(LowerContext *c, u32 i, u32 *len) {
    *len = c->aliases[i]->name_len;
    return c->aliases[i]->name;
}

// The module's aliases by name, made at the first look-up (the first alias
// of a name is the one found, as a walk of the list finds it).
bool lwr_index_aliases(LowerContext *c) {
    // A nonzero cap is the sign that the index exists. The failure flag below keeps a failed build
    // from being tried again, and spending more arena, at each look-up.
    if (c->alias_index.cap) return true;
    if (c->aliases_failed) return false;
    u32 n = 0;
    for (AstTypeAlias *a = c->ast->aliases; a; a = a->next) n++;
    // One slot is asked for even when there are no aliases, so the test for null below does not
    // depend on what an allocation of zero bytes returns.
    c->aliases = static_cast<AstTypeAlias **>(zirk_arena_alloc(c->arena, sizeof(AstTypeAlias *) * (n ? n : 1), 8));
    if (c->aliases) {
        u32 k = 0;
        for (AstTypeAlias *a = c->ast->aliases; a; a = a->next) c->aliases[k++] = a;
        lwr_index_build(c, &c->alias_index, n, alias_name);
    }
    c->aliases_failed = c->alias_index.cap == 0;
    return !c->aliases_failed;
}

// Follows a chain of aliases until the type is not a name or the name is no alias, in which case
// that very reference comes back; alias_target recognises its own probe by this. A cycle such as a
// = b, b = a ends after 32 hops with a named reference still in hand.
AstTypeRef *lwr_resolve_alias_named(LowerContext *c, AstTypeRef *t) {
    bool indexed = lwr_index_aliases(c);
    for (u32 hops = 0; t && t->kind == TREF_NAMED && hops < 32; hops++) {
        AstTypeAlias *a = nullptr;
        if (indexed) {
            i32 i = lwr_index_find(c, &c->alias_index, t->name, t->name_len, alias_name);
            a = i >= 0 ? c->aliases[i] : nullptr;
        } else {
            // Without an index the list is walked instead. The first match ends the walk, so both
            // ways find the same alias when a name is declared twice.
            for (a = c->ast->aliases; a && !lwr_name_eq(a->name, a->name_len, t->name, t->name_len); a = a->next) c->work++;
        }
        if (!a) return t;
        t = a->type;
    }
    return t;
}

static u32 prim_code(u32 tok) { return lwr_prim_code(tok); }

struct PrimName {
    const char *name;
    u32 len;
    u32 code;
};
// Primitive types that reach the lowerer as plain names rather than as primitive tokens. "type"
// and "module" are carried as 64-bit integers, matching lwr_resolve_rtype_other.
static const PrimName k_prim_names[] = {
    {"bool", 4, RK_BOOL},   {"i8", 2, RK_I8},     {"i16", 3, RK_I16},       {"i32", 3, RK_I32},
    {"i64", 3, RK_I64},     {"u8", 2, RK_U8},     {"u16", 3, RK_U16},       {"u32", 3, RK_U32},
    {"u64", 3, RK_U64},     {"f32", 3, RK_F32},   {"f64", 3, RK_F64},       {"string", 6, RK_STRING},
    {"color", 5, RK_COLOR}, {"void", 4, RK_VOID}, {"type", 4, RK_I64},      {"module", 6, RK_I64},
};

// Returns the register type of a primitive's name, or -1 for any other name. The result is signed
// so that -1 cannot be mistaken for a register type.
static i32 prim_name_code(const char *n, u32 len) {
    for (const PrimName &p : k_prim_names)
        if (lwr_name_eq(p.name, p.len, n, len)) return static_cast<i32>(p.code);
    return -1;
}

// Hands out one shared reference for each primitive token, made at first use, so callers must not
// modify what they get. The tokens are taken to be sixteen consecutive values from TOK_I8;
// anything outside that range becomes TOK_I64, which keeps the index within 0 to 15.
AstTypeRef *lwr_prim_ref(LowerContext *c, u32 tok) {
    if (tok < TOK_I8 || tok > TOK_I8 + 15) tok = TOK_I64;
    // A reference to the cache slot, so the assignment below fills the cache itself. If the
    // allocation fails the slot stays null and the next call tries again.
    AstTypeRef *&r = c->prim_refs[tok - TOK_I8];
    if (!r) {
        r = static_cast<AstTypeRef *>(zirk_arena_alloc(c->arena, sizeof(AstTypeRef), 8));
        if (!r) return nullptr;
        memset(r, 0, sizeof *r);
        r->kind = TREF_PRIMITIVE;
        r->prim = tok;
    }
    return r;
}

// Accepts only register types from RK_I8 to RK_U64 as backing, so the test depends on the integer
// types being consecutive in that enumeration. A missing, non-primitive or non-integer backing
// gives RK_I64.
u32 lwr_enum_backing_rtype(LowerContext *c, AstTypeRef *t) {
    t = lwr_resolve_alias(c, t);
    if (!t || t->kind != TREF_PRIMITIVE) return RK_I64;
    u32 k = prim_code(t->prim);
    return k >= RK_I8 && k <= RK_U64 ? k : RK_I64;
}

// Maps a resolved type to the register type that carries it. A name that is neither a reserved
// word, an enum nor a component comes back as RK_STRUCT even if it is unknown; lwr_vkind_of_type
// then sorts out primitives, vectors, structs and tagged unions by name.
u32 lwr_resolve_rtype_other(LowerContext *c, AstTypeRef *t) {
    t = lwr_resolve_alias(c, t);
    if (!t) return RK_VOID;
    switch (t->kind) {
    case TREF_PRIMITIVE: return prim_code(t->prim);
    case TREF_POINTER:
    case TREF_COMPONENT:
    case TREF_EVENT: return RK_PTR;
    case TREF_SLICE: return RK_SLICE;
    case TREF_ARRAY: return RK_ARRAY;
    case TREF_OPTIONAL: {
        AstTypeRef *p = lwr_resolve_alias(c, t->elem);
        // An optional pointer is carried as a bare pointer, without the extra word other optionals
        // have. lwr_type_layout makes the same distinction, and the two must agree.
        return p && p->kind == TREF_POINTER ? RK_PTR : RK_OPTIONAL;
    }
    case TREF_ERROR_UNION: return RK_FALLIBLE;
    case TREF_FN: return RK_FN;
    case TREF_NAMED: {
        // These names are tested before the tables, so a declared type of the same name does not
        // change how they are carried.
        if (lwr_name_eq(t->name, t->name_len, "module", 6) || lwr_name_eq(t->name, t->name_len, "type", 4) ||
            lwr_name_eq(t->name, t->name_len, "attr", 4))
            return RK_I64;
        i32 e = lwr_find_enum(c, t->name, t->name_len);
        // An enum has no register type of its own: its values take that of the backing integer.
        if (e >= 0) return c->enums[e].backing;
        if (lwr_comp_of_type(c, t)) return RK_PTR;  // an instance is the address of its block
        return RK_STRUCT;
    }
    default: return RK_I64;
    }
}

// ---- value kinds

ValueKind lwr_vkind_of_type(LowerContext *c, AstTypeRef *t) {
    // Describes a type completely enough to size it without the syntax tree. The description has a
    // fixed depth: nested arrays are flattened into one count, and an optional's payload may be an
    // array whose elements are optionals, but nothing deeper. Where a type does not fit, the kind
    // is returned with its details left as lwr_vkind_none gives them.
    t = lwr_resolve_alias(c, t);
    if (!t) return lwr_vkind_none();
    if (t->kind == TREF_ARRAY) {
        u32 n = lwr_array_type_count(c, t);
        ValueKind e = lwr_vkind_of_type(c, t->elem);
        ValueKind v = vk_of(RK_ARRAY);
        // lwr_array_type_count gives 0 for a length it cannot work out. Such an array keeps its
        // kind but gets no element count, and the tests for elem_count <= 0 elsewhere catch that.
        if (n < 1 || n > 0x7FFFFFFFu) return v;
        if (e.kind == RK_ARRAY) {
            // The product is formed in 64 bits and must fit the signed 32-bit elem_count. For
            // [3][4]i32 the inner kind has count 4, so the result is 12 elements of RK_I32.
            if (e.elem_count <= 0 || static_cast<u64>(n) * static_cast<u64>(e.elem_count) > 0x7FFFFFFFull) return v;
            v.elem_count = static_cast<i32>(n * static_cast<u32>(e.elem_count));
            v.elem_kind = e.elem_kind;
        } else {
            v.elem_count = static_cast<i32>(n);
            v.elem_kind = e.kind;
        }
        // The element's own details move up into the array's kind, where lwr_vkind_elem finds them
        // again. Dropping one here would lose, for example, which struct the elements are.
        v.struct_index = e.struct_index;
        v.tagged_index = e.tagged_index;
        v.payload_kind = e.payload_kind;
        v.payload_elem_kind = e.payload_elem_kind;
        v.payload_elem_count = e.payload_elem_count;
        v.payload_elem_payload_kind = e.payload_elem_payload_kind;
        return v;
    }
    u32 r = lwr_resolve_rtype(c, t);
    if (r == RK_OPTIONAL) {
        ValueKind p = lwr_vkind_of_type(c, t->elem);
        ValueKind v = vk_of(RK_OPTIONAL);
        // An optional of an optional records no payload, so lwr_vkind_size falls back to 16 bytes
        // for it.
        if (p.kind == RK_OPTIONAL) return v;
        if (p.kind == RK_ARRAY) {
            // Stops at an array of unknown length, and at an array of optionals that hold arrays,
            // as in ?[2]?[3]i32: there is no field left for the innermost array.
            if (p.elem_count == 0 || (p.payload_kind == RK_ARRAY)) return v;
            // For ?[2]?i32 this records an array payload of 2 elements of RK_OPTIONAL, with RK_I32
            // as the payload of each element. lwr_vkind_payload undoes exactly this packing.
            v.payload_kind = RK_ARRAY;
            v.payload_elem_kind = p.elem_kind;
            v.payload_elem_count = p.elem_count;
            v.payload_elem_payload_kind = p.payload_kind;
        } else {
            v.payload_kind = p.kind;
        }
        v.struct_index = p.struct_index;
        v.tagged_index = p.tagged_index;
        return v;
    }
    if (r == RK_STRUCT && t->kind == TREF_NAMED) {
        // RK_STRUCT at this point just means a name that matched nothing earlier, so primitive and
        // vector names are tried before the tables.
        i32 pc = prim_name_code(t->name, t->name_len);
        if (pc >= 0) return vk_of(static_cast<u32>(pc));
        if (zirk_vec_type_by_name(t->name, t->name_len, nullptr, nullptr)) return vk_of(RK_VECTOR);  // held by address
        ValueKind v = vk_of(RK_STRUCT);
        v.struct_index = lwr_find_struct(c, t->name, t->name_len);
        // Tagged unions share RK_STRUCT and are told apart by which index is set. Both stay
        // negative for an unknown name, and lwr_vkind_size then answers 8.
        if (v.struct_index < 0) v.tagged_index = lwr_find_tagged_type(c, t->name, t->name_len);
        return v;
    }
    return vk_of(r);
}

// Takes one array level off. Since arrays are flattened, the element is never itself a counted
// array; the struct, tagged and payload details stay in the copy because they already describe the
// element. A kind that is not an array gives none.
ValueKind lwr_vkind_elem(ValueKind v) {
    if (v.kind != RK_ARRAY) return lwr_vkind_none();
    ValueKind e = v;
    e.kind = v.elem_kind;
    e.elem_kind = 0;
    e.elem_count = 0;
    return e;
}

// Unpacks what lwr_vkind_of_type stored for an optional. The payload_elem_ details move down one
// level when the payload is an array: ?[2]?i32 gives an array of 2 optionals whose payload is
// RK_I32.
ValueKind lwr_vkind_payload(ValueKind v) {
    if (v.kind != RK_OPTIONAL) return lwr_vkind_none();
    ValueKind p = lwr_vkind_none();
    p.kind = v.payload_kind;
    p.struct_index = v.struct_index;
    p.tagged_index = v.tagged_index;
    if (v.payload_kind == RK_ARRAY) {
        p.elem_kind = v.payload_elem_kind;
        p.elem_count = v.payload_elem_count;
        p.payload_kind = v.payload_elem_payload_kind;
    }
    return p;
}

// Answers from the field tables where they suffice and rereads the declared type only for arrays
// and optionals, whose full shape the tables do not hold. Indices out of range give none.
ValueKind lwr_struct_field_vkind(LowerContext *c, i32 s, i32 f) {
    if (s < 0 || static_cast<u32>(s) >= c->struct_count) return lwr_vkind_none();
    StructLayout *L = &c->structs[s];
    if (f < 0 || static_cast<u32>(f) >= L->field_count) return lwr_vkind_none();
    u32 r = lwr_sl_rtypes(L)[f];
    if ((r == RK_ARRAY || r == RK_OPTIONAL) && L->fields) return lwr_vkind_of_type(c, L->fields[f].type);
    ValueKind v = vk_of(r);
    if (r == RK_STRUCT) {
        v.struct_index = lwr_sl_struct(L)[f];
        // The tagged index is -1 until lwr_compute_type_layouts sets it, so before that step a
        // field holding a tagged union shows neither index.
        if (v.struct_index < 0 && lwr_sl_tagged(L)) v.tagged_index = lwr_sl_tagged(L)[f];
    }
    return v;
}

// One tag word followed by the payload. While size is still 0 the estimate uses payload_words: 3
// words give 8 + 24 = 32 bytes. An index out of range counts as a single word.
u32 lwr_tagged_byte_size(LowerContext *c, i32 t) {
    if (t < 0 || static_cast<u32>(t) >= c->tagged_count) return 8;
    TaggedLayout *L = &c->tagged[t];
    return L->size ? L->size : 8 + 8 * L->payload_words;
}

// The bytes a value takes in memory. Struct and tagged sizes come from the tables, so during
// lwr_compute_type_layouts the answer is that of the current round and may still grow.
u32 lwr_vkind_size(LowerContext *c, ValueKind v) {
    switch (v.kind) {
    case RK_BOOL: case RK_I8: case RK_U8: return 1;
    case RK_I16: case RK_U16: return 2;
    case RK_I32: case RK_U32: case RK_F32: return 4;
    case RK_STRUCT:
        if (v.struct_index >= 0) return lwr_struct_byte_size(c, v.struct_index);
        if (v.tagged_index >= 0 && static_cast<u32>(v.tagged_index) < c->tagged_count) return lwr_tagged_byte_size(c, v.tagged_index);
        return 8;
    case RK_STRING: return 24;
    case RK_SLICE: case RK_FALLIBLE: case RK_VECTOR: return 16;
    case RK_ARRAY: {
        if (v.elem_count <= 0) return 8;
        u64 n = static_cast<u64>(v.elem_count) * lwr_vkind_size(c, lwr_vkind_elem(v));
        // Held at the 32-bit maximum instead of wrapping round to a small size.
        return n > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(n);
    }
    case RK_OPTIONAL: {
        if (v.payload_kind == 0) return 16;
        u32 p = lwr_vkind_size(c, lwr_vkind_payload(v));
        // The payload is rounded up to whole words and one more word follows: an optional i32
        // takes 8 + 8 = 16 bytes, an optional string 24 + 8 = 32.
        return ((p + 7) & ~7u) + 8;
    }
    default: return 8;
    }
}

// A struct kind without a known index, or an array without a count, is not wide, because its
// extent is not known.
bool lwr_vkind_is_wide(ValueKind v) {
    if (v.kind == RK_STRUCT) return v.struct_index >= 0 || v.tagged_index >= 0;
    if (v.kind == RK_STRING || v.kind == RK_SLICE || v.kind == RK_VECTOR) return true;
    return v.kind == RK_ARRAY && v.elem_count > 0;
}

// Picks the arrays whose elements are structs, tagged unions, strings or optionals with a known
// payload. struct_layout_core sizes these through lwr_type_layout, from the declared type, rather
// than from the element register type.
bool lwr_vkind_is_wide_array(ValueKind v) {
    if (v.kind != RK_ARRAY || v.elem_count <= 0) return false;
    if (v.elem_kind == RK_STRUCT) return v.struct_index >= 0 || v.tagged_index >= 0;
    return v.elem_kind == RK_STRING || (v.elem_kind == RK_OPTIONAL && v.payload_kind != 0);
}

// Reads the flags in the tables for structs and tagged unions and looks through arrays and
// optionals. While lwr_compute_managed runs, false may just mean not marked yet. Slices and
// pointers are not managed, whatever they refer to.
bool lwr_vkind_managed(LowerContext *c, ValueKind v) {
    switch (v.kind) {
    case RK_STRUCT:
        if (v.struct_index >= 0 && static_cast<u32>(v.struct_index) < c->struct_count) return c->structs[v.struct_index].managed;
        if (v.tagged_index >= 0 && static_cast<u32>(v.tagged_index) < c->tagged_count) return c->tagged[v.tagged_index].managed;
        return false;
    case RK_STRING: return true;
    case RK_ARRAY: return v.elem_count >= 1 && lwr_vkind_managed(c, lwr_vkind_elem(v));
    case RK_OPTIONAL: return v.payload_kind != 0 && lwr_vkind_managed(c, lwr_vkind_payload(v));
    default: return false;
    }
}


// ---- lookups by name

static i32 canon(i32 canonical, u32 i) { return canonical >= 0 ? canonical : static_cast<i32>(i); }

// The target name of an alias chain starting at `name`, or null.
static AstTypeRef *alias_target(LowerContext *c, const char *name, u32 len) {
    // With no aliases there is nothing to resolve, which saves each failed look-up the work below.
    if (!c->ast || !c->ast->aliases) return nullptr;
    AstTypeRef probe;
    memset(&probe, 0, sizeof probe);
    probe.kind = TREF_NAMED;
    probe.name = name;
    probe.name_len = len;
    AstTypeRef *r = lwr_resolve_alias(c, &probe);
    // Getting the probe back means the name is no alias, and its address must not leave this
    // function, since it lives on the stack. A chain that ends at the starting name is refused as
    // well, because searching for it again could not find more.
    if (!r || r == &probe || r->kind != TREF_NAMED || lwr_name_eq(r->name, r->name_len, name, len)) return nullptr;
    return r;
}

static const char *struct_name(LowerContext *c, u32 i, u32 *len) {
    *len = c->structs[i].name_len;
    return c->structs[i].name;
}
static const char *tagged_name(LowerContext *c, u32 i, u32 *len) {
    *len = c->tagged[i].name_len;
    return c->tagged[i].name;
}
static const char *enum_name(LowerContext *c, u32 i, u32 *len) {
    *len = c->enums[i].name_len;
    return c->enums[i].name;
}

// A table entry by name through its index (or a scan before the index is
// built), then once more by the target of a type alias of that name.
static i32 find_in(LowerContext *c, const LowerNameIndex *ix, u32 count, LowerNameOf name_of, const char *name, u32 len,
                   bool alias) {
    i32 r = -1;
    // While the tables are being filled the index has no slots yet, so the entries counted so far
    // are scanned.
    if (ix->cap) {
        r = lwr_index_find(c, ix, name, len, name_of);
    } else {
        for (u32 i = 0; i < count && r < 0; i++) {
            u32 l;
            const char *n = name_of(c, i, &l);
            c->work++;
            if (lwr_name_eq(n, l, name, len)) r = static_cast<i32>(i);
        }
    }
    if (r < 0 && alias) {
        AstTypeRef *t = alias_target(c, name, len);
        // The second search runs with alias off, so it goes one level deep at most. As it starts
        // only after a miss, a table entry wins over an alias of the same name.
        if (t) return find_in(c, ix, count, name_of, t->name, t->name_len, false);
    }
    return r;
}

// Finds a struct or union by name and returns the index of its canonical entry, or -1. The last
// answer is remembered, misses included, since the same name is often asked for several times in a
// row.
i32 lwr_find_struct(LowerContext *c, const char *name, u32 len) {
    auto &m = c->struct_memo;
    bool memo = name && len <= sizeof m.name;
    // The struct count and the index's slots are part of the key: when the table grows or the
    // index is built, an earlier answer, above all a miss, may no longer hold. Names too long for
    // the memo's buffer bypass it.
    if (memo && m.ok && m.len == len && m.count == c->struct_count && m.slots == c->struct_index.slots &&
        memcmp(m.name, name, len) == 0)
        return m.result;
    i32 i = find_in(c, &c->struct_index, c->struct_count, struct_name, name, len, true);
    i32 r = i < 0 ? -1 : canon(c->structs[i].canonical, static_cast<u32>(i));
    if (memo) {
        memcpy(m.name, name, len);
        m.len = len;
        m.count = c->struct_count;
        m.slots = c->struct_index.slots;
        m.result = r;
        m.ok = 1;
    }
    return r;
}

i32 lwr_find_tagged_type(LowerContext *c, const char *name, u32 len) {
    i32 i = find_in(c, &c->tagged_index, c->tagged_count, tagged_name, name, len, true);
    // A canonical index of -1 means the entry stands for itself, so its own index is returned.
    return i < 0 ? -1 : canon(c->tagged[i].canonical, static_cast<u32>(i));
}

i32 lwr_find_enum(LowerContext *c, const char *name, u32 len) {
    i32 i = find_in(c, &c->enum_index, c->enum_count, enum_name, name, len, true);
    return i < 0 ? -1 : canon(c->enums[i].canonical, static_cast<u32>(i));
}

// A plain scan, where the first field of that name wins. Returns -1 for an unknown field as well
// as for a struct index out of range.
i32 lwr_struct_field_index(LowerContext *c, i32 s, const char *name, u32 len) {
    if (s < 0 || static_cast<u32>(s) >= c->struct_count) return -1;
    StructLayout *L = &c->structs[s];
    for (u32 i = 0; i < L->field_count; i++)
        if (lwr_name_eq(L->fields[i].name, L->fields[i].name_len, name, len)) return static_cast<i32>(i);
    return -1;
}

u32 lwr_struct_byte_size(LowerContext *c, i32 s) {
    if (s < 0 || static_cast<u32>(s) >= c->struct_count) return 8;
    return c->structs[s].size;
}

// Works out an array's length from an integer literal or from the name of a module constant whose
// value is a literal. Lengths must lie in 1 to 0x7FFFFFFF so that they fit a signed count; 0
// stands for everything else, and callers treat it as unknown.
u32 lwr_array_type_count(LowerContext *c, AstTypeRef *t) {
    if (!t || t->kind != TREF_ARRAY || !t->size) return 0;
    AstExpr *e = t->size;
    if (e->kind == EXPR_INT) return e->int_value > 0 && e->int_value <= 0x7FFFFFFF ? static_cast<u32>(e->int_value) : 0;
    if (e->kind == EXPR_IDENT && c->ast) {
        for (AstConst *k = c->ast->consts; k; k = k->next)
            if (lwr_name_eq(k->name, k->name_len, e->name, e->name_len)) {
                if (k->value && k->value->kind == EXPR_INT && k->value->int_value > 0 && k->value->int_value <= 0x7FFFFFFF)
                    return static_cast<u32>(k->value->int_value);
                // The first constant of that name decides; if its value does not qualify, no later
                // one is tried.
                return 0;
            }
    }
    return 0;
}

// ---- layouts

// Size and alignment of a register type as a struct field.
static void rtype_field_layout(u32 rk, u32 *size, u32 *align) {
    switch (rk) {
    // Void takes no room, yet has alignment 8 here. struct_layout_core replaces both numbers when
    // void is an array's element.
    case RK_VOID: *size = 0; *align = 8; return;
    case RK_BOOL: case RK_I8: case RK_U8: *size = *align = 1; return;
    case RK_I16: case RK_U16: *size = *align = 2; return;
    case RK_I32: case RK_U32: case RK_F32: *size = *align = 4; return;
    case RK_STRING: *size = 24; *align = 8; return;
    case RK_SLICE: case RK_OPTIONAL: case RK_FALLIBLE: case RK_VECTOR: *size = 16; *align = 8; return;
    default: *size = 8; *align = 8; return;
    }
}

u32 lwr_rtype_field_size(u32 rk) {
    u32 s, a;
    rtype_field_layout(rk, &s, &a);
    return s;
}

// Size and alignment of a type taken from its declaration. Returns false when the size cannot be
// worked out, for instance for an unknown name or array length; size and align may be used only
// after true, since a failing path can already have written one of them.
bool lwr_type_layout(LowerContext *c, AstTypeRef *t, u32 *size, u32 *align) {
    t = lwr_resolve_alias(c, t);
    if (!t) return false;
    switch (t->kind) {
    case TREF_PRIMITIVE: {
        u32 k = prim_code(t->prim);
        if (t->prim == TOK_VOID) { *size = 0; *align = 1; return true; }
        if (t->prim == TOK_COLOR || t->prim == TOK_ANY) { *size = 8; *align = 8; return true; }
        rtype_field_layout(k, size, align);
        return true;
    }
    case TREF_SLICE:
    case TREF_ERROR_UNION: *size = 16; *align = 8; return true;
    case TREF_POINTER:
    case TREF_FN:
    case TREF_COMPONENT:
    case TREF_EVENT: *size = 8; *align = 8; return true;
    case TREF_ARRAY: {
        u32 n = lwr_array_type_count(c, t), es, ea;
        if (n == 0 || !lwr_type_layout(c, t->elem, &es, &ea)) return false;
        u64 total = static_cast<u64>(n) * es;
        // Unlike lwr_vkind_size this does not clamp: an array too large for 32 bits has no layout.
        if (total > 0xFFFFFFFFull) return false;
        *size = static_cast<u32>(total);
        *align = ea;
        return true;
    }
    case TREF_OPTIONAL: {
        AstTypeRef *p = lwr_resolve_alias(c, t->elem);
        *align = 8;
        if (p && p->kind == TREF_POINTER) { *size = 8; return true; }
        u32 ps, pa;
        if (!lwr_type_layout(c, p, &ps, &pa)) return false;
        *size = ((ps + 7) & ~7u) + 8;
        return true;
    }
    case TREF_NAMED: {
        // The tables are asked before the primitive and vector names, so a declared type takes
        // precedence here.
        i32 e = lwr_find_enum(c, t->name, t->name_len);
        if (e >= 0) { rtype_field_layout(c->enums[e].backing, size, align); return true; }
        i32 s = lwr_find_struct(c, t->name, t->name_len);
        // The size is the one the table holds now, so a caller in the middle of the layout rounds
        // gets the latest estimate. Alignment 0 marks a struct not laid out yet and counts as 8.
        if (s >= 0) { *size = c->structs[s].size; *align = c->structs[s].align ? c->structs[s].align : 8; return true; }
        i32 g = lwr_find_tagged_type(c, t->name, t->name_len);
        if (g >= 0) { *size = lwr_tagged_byte_size(c, g); *align = 8; return true; }
        i32 pc = prim_name_code(t->name, t->name_len);
        if (pc >= 0) { rtype_field_layout(static_cast<u32>(pc), size, align); return true; }
        if (zirk_vec_type_by_name(t->name, t->name_len, nullptr, nullptr)) { *size = 16; *align = 16; return true; }
        return false;
    }
    default: return false;
    }
}

// Lays one struct out; with `ctx` set, tagged unions, wide arrays and
// optionals take their full sizes.
static u32 struct_layout_core(StructLayout *L, StructLayout *table, u32 count, LowerContext *ctx) {
    // Runs in three degrees of detail. With neither table nor context a nested struct counts as 8
    // bytes; with the table it takes its recorded size; with the context, tagged unions and
    // optionals are sized in full too. As an example, the fields u8, i32, u16 get offsets 0, 4, 8
    // and end at 10, giving size 12 and alignment 4.
    LayoutState st;
    zirk_layout_init(&st, L->packed);
    u32 union_size = 0;
    // The arrays once: the offsets written do not reload them.
    const u32 *rtypes = lwr_sl_rtypes(L), *counts = lwr_sl_counts(L), *elem = lwr_sl_elem(L);
    const i32 *tagged = lwr_sl_tagged(L), *nested = lwr_sl_struct(L);
    u32 *offsets = lwr_sl_offsets(L);
    for (u32 i = 0; i < L->field_count; i++) {
        u32 rk = rtypes[i], size = 8, align = 8;
        // Set once the context has settled the size, so the simpler rules below do not overwrite
        // it.
        bool placed = false;
        rtype_field_layout(rk, &size, &align);
        if (ctx) {
            // The field's kind is read only for arrays and optionals.
            auto kind = [&]() { return L->fields ? lwr_vkind_of_type(ctx, L->fields[i].type) : lwr_vkind_none(); };
            u32 ts, ta;
            if (tagged && tagged[i] >= 0) {
                size = lwr_tagged_byte_size(ctx, tagged[i]);
                align = 8;
                placed = true;
            } else if (rk == RK_ARRAY && lwr_vkind_is_wide_array(kind()) && L->fields &&
                       lwr_type_layout(ctx, L->fields[i].type, &ts, &ta)) {
                size = ts;
                align = ta ? ta : 8;
                placed = true;
            } else if (rk == RK_OPTIONAL) {
                size = lwr_vkind_size(ctx, kind());
                align = 8;
                placed = true;
            }
        }
        if (!placed) {
            // If no entry is known, the field keeps the 8 bytes that rtype_field_layout gave it.
            if (rk == RK_STRUCT && table && nested[i] >= 0 && static_cast<u32>(nested[i]) < count) {
                size = table[nested[i]].size;
                align = table[nested[i]].align ? table[nested[i]].align : 8;
            } else if (rk == RK_ARRAY && counts[i]) {
                u32 n = counts[i], ek = elem[i];
                u32 es = 8, ea = 8;
                if (ek == RK_STRUCT) {
                    if (table && nested[i] >= 0 && static_cast<u32>(nested[i]) < count) {
                        es = table[nested[i]].size;
                        ea = table[nested[i]].align ? table[nested[i]].align : 8;
                    }
                } else if (ek != 0) {
                    rtype_field_layout(ek, &es, &ea);
                    // Void elements are given a word each, so the array does not shrink to
                    // nothing.
                    if (ek == RK_VOID) { es = 8; ea = 8; }
                }
                u64 total = static_cast<u64>(n) * es;
                size = total > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<u32>(total);
                align = ea;
            }
        }
        if (L->is_union) {
            offsets[i] = 0;
            if (size > union_size) union_size = size;
            // Size 0 leaves the cursor where it is and records just the alignment. The widest
            // member's size is put in as the offset after the loop: members i32 and [5]u8 give 5,
            // rounded up to 8 for alignment 4.
            zirk_layout_field(&st, 0, align);
        } else {
            offsets[i] = zirk_layout_field(&st, size, align);
        }
    }
    if (L->is_union) st.offset = union_size;
    u32 a = 1;
    L->size = zirk_layout_finish(&st, L->min_align, &a);
    L->align = a;
    return L->size;
}

// The struct field f of L holds by value, as itself, array elements or an
// optional's payload; -1 when none.
static i32 held_struct(LowerContext *c, const StructLayout *L, u32 f) {
    u32 rk = lwr_sl_rtypes(L)[f];
    // The index recorded by fill_field_facts answers the common cases; the declared type is walked
    // for optionals and for arrays without an index.
    if ((rk == RK_STRUCT || rk == RK_ARRAY) && lwr_sl_struct(L)[f] >= 0) return lwr_sl_struct(L)[f];
    if (rk != RK_ARRAY && rk != RK_OPTIONAL) return -1;
    AstTypeRef *t = L->fields ? L->fields[f].type : nullptr;
    for (u32 hops = 0; t && hops < 64; hops++) {
        t = lwr_resolve_alias(c, t);
        if (!t) return -1;
        if (t->kind == TREF_ARRAY || t->kind == TREF_OPTIONAL) {
            t = t->elem;
            continue;
        }
        // Pointers and slices end the walk with -1, because they refer to a struct without
        // containing it. A tagged union ends it too, which is one reason the layout still needs
        // repeated rounds after the structs are ordered.
        return t->kind == TREF_NAMED ? lwr_find_struct(c, t->name, t->name_len) : -1;
    }
    return -1;
}

// c->struct_order: a depth-first walk from each struct in declaration order
// over the structs its fields hold by value, each put down after those it
// holds. Structs holding each other (no size settles) keep declaration
// order, as do the tables when there is no room for the walk.
static void order_structs(LowerContext *c) {
    // Stays null until the walk has finished, so every early return leaves struct_at on
    // declaration order instead of a partial one.
    c->struct_order = nullptr;
    u32 n = c->struct_count;
    if (n < 2) return;
    u32 *order = static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * n, 4));
    // A struct is pushed only while its state is 0 and is marked at once, so the stack never needs
    // more than n pairs.
    u32 *stack = static_cast<u32 *>(zirk_arena_alloc(c->arena, 8ull * n, 4));  // (struct, next field) pairs
    u8 *state = static_cast<u8 *>(zirk_arena_zalloc_written(c->arena, n, 1));  // 1 on the walk, 2 put down
    if (!order || !stack || !state) return;
    u32 put = 0;
    for (u32 root = 0; root < n; root++) {
        if (state[root]) continue;
        stack[0] = root;
        stack[1] = 0;
        state[root] = 1;
        u32 depth = 1;
        while (depth) {
            // f refers to the slot on the stack, so after a nested struct has been put down the
            // walk resumes at the field that follows.
            u32 s = stack[2 * (depth - 1)], &f = stack[2 * (depth - 1) + 1];
            const StructLayout *L = &c->structs[s];
            i32 next = -1;
            while (f < L->field_count && next < 0) {
                i32 d = held_struct(c, L, f);
                f++;
                if (d >= 0 && static_cast<u32>(d) < n) {
                    if (state[d] == 1) return;  // a cycle
                    if (!state[d]) next = d;
                }
            }
            if (next >= 0) {
                state[next] = 1;
                stack[2 * depth] = static_cast<u32>(next);
                stack[2 * depth + 1] = 0;
                depth++;
            } else {
                // All that s holds has been put down by now. If A holds B, the order is B, A, and
                // one pass over it sees B's size before A needs it.
                state[s] = 2;
                order[put++] = s;
                depth--;
            }
        }
    }
    c->struct_order = order;
}

static u32 struct_at(const LowerContext *c, u32 k) { return c->struct_order ? c->struct_order[k] : k; }

void lwr_compute_type_layouts(LowerContext *c) {
    order_structs(c);
    for (u32 i = 0; i < c->struct_count; i++) {
        StructLayout *L = &c->structs[i];
        if (!L->fields) continue;
        for (u32 f = 0; f < L->field_count; f++) {
            // The index is reset and looked up just for fields typed as a struct that matched no
            // struct name. Both the layouts below and the managed marking depend on it.
            lwr_sl_tagged(L)[f] = -1;
            if (lwr_sl_rtypes(L)[f] != RK_STRUCT || lwr_sl_struct(L)[f] >= 0) continue;  // the type is not read
            AstTypeRef *t = lwr_resolve_alias(c, L->fields[f].type);
            if (t && t->kind == TREF_NAMED) lwr_sl_tagged(L)[f] = lwr_find_tagged_type(c, t->name, t->name_len);
        }
    }
    // Sizes depend on each other through structs and tagged unions, so they are recomputed until a
    // round changes none. The bound is needed for types that contain themselves by value: a struct
    // with an i64 and itself grows by 8 each round and would never settle.
    u32 rounds = c->struct_count + c->tagged_count + 2;
    for (u32 r = 0; r < rounds; r++) {
        bool changed = false;
        for (u32 i = 0; i < c->tagged_count; i++) {
            TaggedLayout *T = &c->tagged[i];
            // The offset arrays are made once and reused by the later rounds. They may be null
            // after a failed allocation, which the writes below and the report allow for.
            if (!T->offsets) {
                T->offsets = static_cast<u32 **>(zirk_arena_alloc(c->arena, sizeof(u32 *) * (T->variant_count ? T->variant_count : 1), 8));
                if (T->offsets)
                    for (u32 v = 0; v < T->variant_count; v++) {
                        u32 n = T->variants[v].field_count;
                        T->offsets[v] = n ? static_cast<u32 *>(zirk_arena_alloc(c->arena, 4ull * n, 4)) : nullptr;
                    }
            }
            // Every variant begins after the tag word, so a union without payload still takes 8
            // bytes.
            u64 size = 8;
            for (u32 v = 0; v < T->variant_count; v++) {
                u64 off = 8;
                for (u32 f = 0; f < T->variants[v].field_count; f++) {
                    if (T->offsets && T->offsets[v]) T->offsets[v][f] = static_cast<u32>(off);
                    u32 fs = lwr_vkind_size(c, lwr_vkind_of_type(c, T->variants[v].fields[f].type));
                    // Each payload field fills whole words. A variant of an i32 and a string puts
                    // them at 8 and 16 and ends at 40, which makes 4 payload words.
                    off += (static_cast<u64>(fs) + 7) & ~7ull;
                    // Clamped after each field so the offsets stored in 32 bits do not wrap.
                    if (off > 0xFFFFFFFFull) off = 0xFFFFFFFFull;
                }
                if (off > size) size = off;
            }
            if (T->size != size) changed = true;
            T->size = static_cast<u32>(size);
            T->payload_words = static_cast<u32>((size - 8) / 8);
        }
        // Structs follow the tagged unions in a round, so a struct sees this round's union sizes,
        // while a union sees struct sizes from the round before; a change therefore calls for
        // another round.
        for (u32 k = 0; k < c->struct_count; k++) {
            StructLayout *L = &c->structs[struct_at(c, k)];
            if (!L->fields) continue;
            u32 before = L->size;
            struct_layout_core(L, c->structs, c->struct_count, c);
            c->work++;
            if (L->size != before) changed = true;
        }
        if (!changed) break;
    }
}

// Work on the type tables handed to the pool goes in runs of TYPE_RUN
// consecutive entries; a module with components stays on this thread. The
// fill of the table is the first touch of its records (176 bytes a struct of
// two fields), page faults that the helpers share: it pays on waiting
// helpers from some hundreds of structs (570 structs: 290 us on this thread,
// 170 on the pool; 284: 185 us, 115). The field facts and the hooks look up
// names and read the records the fill wrote (on the helpers: this thread
// then reads them from other caches); they pay there from about a thousand
// (1,142 structs: facts 93 us here, 64 there; hooks even or better; at 570
// the facts on the pool slowed the layouts after them). Counting the field
// bytes stays here below the common cutoff: it only reads a count a struct.
enum : u32 { TYPE_RUN = 64, TYPE_FILL_POOL_FROM = 256, TYPE_LOOKUP_POOL_FROM = 1024 };

// The shared description of one job on the pool. It lives on the caller's stack, and a run writes
// only its own slot of bytes or work, so the runs need no lock between them.
struct TypePlan {
    LowerContext *c;
    AstStruct *const *list;
    u32 count;   // the entries the runs cover: of the list, or of the table
    u64 *bytes;  // per run: field bytes, then the first of them
    u64 *work;   // per run: the look-ups' work
    u8 *slab;
};

// The last run may be short: with 130 entries, run 2 starts at 128 and ends at 130 rather than
// 192.
static u32 run_end(const TypePlan *p, u32 r) { return (r + 1) * TYPE_RUN < p->count ? (r + 1) * TYPE_RUN : p->count; }

static u32 type_threads(const LowerContext *c, u32 runs, u32 pool_from) {
    return runs >= 2 && !c->comp_count ? lwr_small_threads(runs * TYPE_RUN, pool_from) : 1;
}

// Every struct of the table through `run` on the pool, in runs of TYPE_RUN,
// each run's look-up work added to the context's; false, with nothing done,
// when there is no room for the counts.
static bool structs_on_pool(LowerContext *c, void (*run)(void *user, u32 r), u32 pool_from) {
    TypePlan p;
    memset(&p, 0, sizeof p);
    p.c = c;
    p.count = c->struct_count;
    u32 runs = (p.count + TYPE_RUN - 1) / TYPE_RUN;
    // The slots are not cleared, so every run has to store its count before the sum below reads
    // it.
    p.work = static_cast<u64 *>(zirk_arena_alloc(c->arena, 8ull * (runs ? runs : 1), 8));
    if (!p.work) return false;
    codegen_parallel_for(type_threads(c, runs, pool_from), runs, run, &p);
    for (u32 r = 0; r < runs; r++) c->work += p.work[r];
    return true;
}

// A struct's `<Name>_drop` and `<Name>_copy` functions of one parameter;
// one with a drop is managed.
static void find_hooks(LowerContext *c, StructLayout *L) {
    char buf[320];
    L->drop_hook = L->copy_hook = -1;
    // The longest accepted name gives 294 + 5 = 299 bytes with its suffix, which fits the buffer.
    // The suffixes are copied without a terminating zero because lookups take a length. A longer
    // name gets no hooks.
    if (!L->fields || L->name_len > 294) return;
    memcpy(buf, L->name, L->name_len);
    memcpy(buf + L->name_len, "_drop", 5);
    i32 d = lwr_find_fn(c, buf, L->name_len + 5);
    // A function of that name with another number of parameters is not a hook. The copy function
    // is looked up only once a drop has been found, so a copy hook never stands alone.
    if (d >= 0 && c->module->fns[d].param_count == 1) {
        L->drop_hook = d;
        L->managed = 1;
        memcpy(buf + L->name_len, "_copy", 5);
        i32 k = lwr_find_fn(c, buf, L->name_len + 5);
        if (k >= 0 && c->module->fns[k].param_count == 1) L->copy_hook = k;
    }
}

static void hooks_run(void *user, u32 r) {
    TypePlan *p = static_cast<TypePlan *>(user);
    // The copy gives the run a work counter and a struct memo of its own, which other runs would
    // otherwise overwrite. Its table pointers still lead to the shared records, so the hooks found
    // land in the real table.
    LowerContext s = *p->c;
    s.work = 0;
    for (u32 i = r * TYPE_RUN, end = run_end(p, r); i < end; i++) find_hooks(&s, &s.structs[i]);
    p->work[r] = s.work;
}

void lwr_compute_managed(LowerContext *c) {
    // The hooks of every struct on the pool (each run writes its own
    // structs; the look-ups only read the index of functions).
    if (!structs_on_pool(c, hooks_run, TYPE_LOOKUP_POOL_FROM))
        for (u32 i = 0; i < c->struct_count; i++) find_hooks(c, &c->structs[i]);
    // Only the tagged unions are cleared; struct flags set by string fields and drop hooks are the
    // starting points of the marking below.
    for (u32 i = 0; i < c->tagged_count; i++) c->tagged[i].managed = 0;
    // Flags go from 0 to 1 and never back, so the rounds must run out of changes. If S holds
    // tagged union T and T holds a string, the first round marks T after passing S, and the second
    // marks S.
    u32 rounds = c->struct_count + c->tagged_count + 2;
    for (u32 r = 0; r < rounds; r++) {
        bool marked = false;
        for (u32 k = 0; k < c->struct_count; k++) {
            // Visiting held structs before their holders lets the flag climb a whole chain of
            // structs in one round.
            u32 i = struct_at(c, k);
            StructLayout *L = &c->structs[i];
            c->work++;
            if (L->managed || !L->fields) continue;
            for (u32 f = 0; f < L->field_count && !L->managed; f++)
                if (lwr_vkind_managed(c, lwr_struct_field_vkind(c, static_cast<i32>(i), static_cast<i32>(f)))) L->managed = 1;
            if (L->managed) marked = true;
        }
        for (u32 i = 0; i < c->tagged_count; i++) {
            TaggedLayout *T = &c->tagged[i];
            if (T->managed) continue;
            for (u32 v = 0; v < T->variant_count && !T->managed; v++)
                for (u32 f = 0; f < T->variants[v].field_count && !T->managed; f++)
                    if (lwr_vkind_managed(c, lwr_vkind_of_type(c, T->variants[v].fields[f].type))) T->managed = 1;
            if (T->managed) marked = true;
        }
        if (!marked) break;
    }
}

// ---- filling the tables from the declarations

static ZirkArena *tables_arena(const LowerContext *c) { return c->tables ? c->tables : c->arena; }

template <typename T>
static T *arena_array(LowerContext *c, u32 n) {
    // The memory is zeroed and never of length zero, so a null result means that there was no
    // room. Alignment is at least 8.
    return static_cast<T *>(zirk_arena_zalloc(tables_arena(c), sizeof(T) * (n ? n : 1), alignof(T) < 8 ? 8 : alignof(T)));
}

// The bytes of the per-field arrays of a struct of n fields: LWR_SL_ARRAYS
// of 32-bit words, each starting on 8 bytes (a multiple of 8 in all). The
// names and types are read from the declaration's fields.
static u64 field_bytes(u32 n) {
    // For 3 fields each array needs 12 bytes and takes 16; no fields count as one. fill_struct_at
    // repeats this rounding for its stride, and the two must stay in step or neighbouring structs'
    // arrays would overlap.
    u64 m = n ? n : 1, words = (4 * m + 7) & ~7ull;
    return LWR_SL_ARRAYS * words;
}

// The fields of a layout whose declaration has none: a layout's fields are
// never null.
static const AstField k_no_fields[1] = {};

// Fills L, its per-field arrays in the field_bytes(n) zeroed bytes at `at`.
static void fill_struct_at(StructLayout *L, const char *name, u32 len, AstField *fields, u32 n, const void *decl, u8 *at) {
    L->name = name;
    L->name_len = len;
    L->field_count = n;
    L->decl = decl;
    L->canonical = -1;
    L->drop_hook = L->copy_hook = -1;
    u64 m = n ? n : 1, words = (4 * m + 7) & ~7ull;
    L->fields = fields ? fields : k_no_fields;
    L->field_words = reinterpret_cast<u32 *>(at);
    // The distance from one per-field array to the next, in 32-bit words: 4 for a struct of 3
    // fields.
    L->field_stride = static_cast<u32>(words / 4);
    for (u32 i = 0; i < n; i++) {
        // Zero is a valid index, so "none" has to be written as -1; the other arrays rely on the
        // zeroed memory.
        lwr_sl_struct(L)[i] = lwr_sl_enum(L)[i] = lwr_sl_tagged(L)[i] = -1;
    }
}

static bool fill_struct(LowerContext *c, StructLayout *L, const char *name, u32 len, AstField *fields, u32 n, const void *decl) {
    u8 *at = static_cast<u8 *>(zirk_arena_zalloc(tables_arena(c), field_bytes(n), 8));
    if (!at) return false;
    fill_struct_at(L, name, len, fields, n, decl, at);
    return true;
}

// Field facts that need the full tables (enum, struct, element kinds).
static void fill_field_facts(LowerContext *c, StructLayout *L) {
    // Requires the enum and struct indexes and complete records, because it looks up names. Tagged
    // unions are left for lwr_compute_type_layouts.
    for (u32 i = 0; i < L->field_count; i++) {
        AstTypeRef *t = lwr_resolve_alias(c, L->fields[i].type);
        u32 rk = lwr_resolve_rtype(c, t);
        lwr_sl_rtypes(L)[i] = rk;
        if (rk == RK_STRING) L->managed = 1;
        if (!t) continue;
        if (t->kind == TREF_NAMED) {
            lwr_sl_enum(L)[i] = lwr_find_enum(c, t->name, t->name_len);
            if (rk == RK_STRUCT) lwr_sl_struct(L)[i] = lwr_find_struct(c, t->name, t->name_len);
            i32 pc = prim_name_code(t->name, t->name_len);
            // A primitive written as a name can have come back as RK_STRUCT, so its real register
            // type replaces that. A string found this way gets its managed mark later, when
            // lwr_compute_managed reads the register type.
            if (pc >= 0) lwr_sl_rtypes(L)[i] = static_cast<u32>(pc);
        } else if (t->kind == TREF_POINTER || t->kind == TREF_SLICE) {
            lwr_sl_pointee(L)[i] = lwr_resolve_rtype(c, t->elem);
        } else if (t->kind == TREF_ARRAY) {
            // The count and element are those of the flattened array: a field [3][4]i32 is
            // recorded as 12 elements of RK_I32.
            ValueKind v = lwr_vkind_of_type(c, t);
            lwr_sl_counts(L)[i] = v.elem_count > 0 ? static_cast<u32>(v.elem_count) : 0;
            lwr_sl_elem(L)[i] = v.elem_kind;
            if (v.elem_kind == RK_STRUCT) lwr_sl_struct(L)[i] = v.struct_index;
        }
    }
}

static u32 attr_align(const AstStruct *s) { return s->align; }

// The checker's list of structs is made into the table on the pool, in runs
// of consecutive structs: a first pass counts the bytes of each run's field
// arrays, a second fills each run's records and arrays where the counts
// before it put them; the field facts and first layouts, which read the
// whole table, follow for every struct and union the same way. Each record
// is written by one run only, and the look-ups count their work in a copy
// of the context per run.
static void struct_count_run(void *user, u32 r) {
    TypePlan *p = static_cast<TypePlan *>(user);
    u64 bytes = 0;
    for (u32 k = r * TYPE_RUN, end = run_end(p, r); k < end; k++) {
        // The test against end keeps the look-ahead inside the list.
        if (k + 8 < end) __builtin_prefetch(&p->list[k + 8]->field_count);
        bytes += field_bytes(p->list[k]->field_count);
    }
    p->bytes[r] = bytes;
}

static void struct_fill_run(void *user, u32 r) {
    TypePlan *p = static_cast<TypePlan *>(user);
    // The run's slot now holds its starting offset, no longer its byte count. Advancing below by
    // the same field_bytes that was counted keeps each run within its own part of the slab.
    u8 *at = p->slab + p->bytes[r];
    for (u32 k = r * TYPE_RUN, end = run_end(p, r); k < end; k++) {
        if (k + 6 < end) __builtin_prefetch(p->list[k + 6]->fields);
        AstStruct *s = p->list[k];
        StructLayout *L = &p->c->structs[k];
        fill_struct_at(L, s->name, s->name_len, s->fields, s->field_count, s, at);
        at += field_bytes(s->field_count);
        L->packed = s->is_packed;
        L->min_align = attr_align(s);
    }
}

// Field facts, then the layout by field register types alone.
static void struct_facts_run(void *user, u32 r) {
    TypePlan *p = static_cast<TypePlan *>(user);
    // A private copy for the counter and memo, as in hooks_run; the records themselves are shared.
    LowerContext s = *p->c;
    s.work = 0;
    for (u32 i = r * TYPE_RUN, end = run_end(p, r); i < end; i++) {
        if (i + 8 < end && s.structs[i + 8].field_count) __builtin_prefetch(s.structs[i + 8].fields[0].type);
        fill_field_facts(&s, &s.structs[i]);
        // Called without the table, because the structs nested here may belong to a run that has
        // not laid them out yet. Their sizes come in at the next pass.
        struct_layout_core(&s.structs[i], nullptr, 0, nullptr);
    }
    p->work[r] = s.work;
}

// The structs of the checker's list into the table; false when there is no
// room for them.
static bool fill_listed_structs(LowerContext *c, AstStruct *const *list, u32 listed) {
    TypePlan p;
    memset(&p, 0, sizeof p);
    p.c = c;
    p.list = list;
    p.count = listed;
    u32 runs = (listed + TYPE_RUN - 1) / TYPE_RUN;
    p.bytes = static_cast<u64 *>(zirk_arena_alloc(c->arena, 8ull * (runs ? runs : 1), 8));
    if (!p.bytes) return false;
    codegen_parallel_for(type_threads(c, runs, LWR_SMALL_POOL_FROM), runs, struct_count_run, &p);
    u64 total = 0;
    for (u32 r = 0; r < runs; r++) {
        u64 b = p.bytes[r];
        // Turns counts into starting offsets: runs of 96, 64 and 80 bytes begin at 0, 96 and 160,
        // for a total of 240.
        p.bytes[r] = total;
        total += b;
    }
    p.slab = static_cast<u8 *>(zirk_arena_zalloc(tables_arena(c), total ? total : 8, 8));
    if (!p.slab) return false;
    codegen_parallel_for(type_threads(c, runs, TYPE_FILL_POOL_FROM), runs, struct_fill_run, &p);
    // Raised only after the records are filled, so a failure above leaves no half-made structs
    // counted.
    c->struct_count = listed;
    return true;
}

static void fill_facts(LowerContext *c) {
    // The first layouts need only a struct's own facts, so the two loops of the fallback give the
    // same result as the mixed order on the pool.
    if (structs_on_pool(c, struct_facts_run, TYPE_LOOKUP_POOL_FROM)) return;
    // No room for the counts: the same on this thread.
    for (u32 i = 0; i < c->struct_count; i++) fill_field_facts(c, &c->structs[i]);
    for (u32 i = 0; i < c->struct_count; i++) struct_layout_core(&c->structs[i], nullptr, 0, nullptr);
}

// Makes the tables in dependent steps: count, allocate, fill the records, build the indexes, then
// the facts and first layouts. If memory runs out it returns early without a result;
// zirk_lower_layouts learns of this by asking the arena.
void lwr_fill_type_tables(LowerContext *c) {
    AstModule *m = c->ast;
    // A new table could match the old memo's count and name, so the remembered answer is dropped
    // first.
    c->struct_memo.ok = 0;
    u32 ns = 0, nt = 0, ne = 0;
    // The checker's arrays of the module's structs, where the context has them.
    u32 listed = c->all_struct_count;
    AstStruct *const *list = c->all_structs;
    if (list) {
        ns = listed;
    } else {
        for (AstStruct *s = m->structs; s; s = s->next) ns++;
    }
    // Unions live in the same table as structs, after them, so name look-ups, layouts and the
    // managed marking treat both alike.
    for (AstUnion *u = m->unions; u; u = u->next) ns++;
    for (AstTagged *t = m->tagged; t; t = t->next) nt++;
    for (AstEnum *e = m->enums; e; e = e->next) ne++;
    c->structs = arena_array<StructLayout>(c, ns);
    c->tagged = arena_array<TaggedLayout>(c, nt);
    c->enums = arena_array<EnumLayout>(c, ne);
    if (!c->structs || !c->tagged || !c->enums) return;
    for (AstEnum *e = m->enums; e; e = e->next) {
        EnumLayout *L = &c->enums[c->enum_count++];
        L->name = e->name;
        L->name_len = e->name_len;
        L->variants = e->variants;
        L->variant_count = e->variant_count;
        L->decl = e;
        L->canonical = -1;
        L->backing = e->backing ? lwr_enum_backing_rtype(c, e->backing) : RK_I64;
    }
    auto put = [&](AstStruct *s) {
        StructLayout *L = &c->structs[c->struct_count];
        if (!fill_struct(c, L, s->name, s->name_len, s->fields, s->field_count, s)) return false;
        L->packed = s->is_packed;
        L->min_align = attr_align(s);
        // Counted only once its arrays exist, so the table never includes a record without them.
        c->struct_count++;
        return true;
    };
    bool filled = true;
    if (list) {
        filled = fill_listed_structs(c, list, listed);
    } else {
        for (AstStruct *s = m->structs; s && filled; s = s->next) filled = put(s);
    }
    if (!filled) return;
    for (AstUnion *u = m->unions; u; u = u->next) {
        StructLayout *L = &c->structs[c->struct_count];
        if (!fill_struct(c, L, u->name, u->name_len, u->fields, u->field_count, u)) return;
        // Makes struct_layout_core place every member at offset 0; it has to be set before
        // fill_facts runs the first layout.
        L->is_union = 1;
        c->struct_count++;
    }
    for (AstTagged *t = m->tagged; t; t = t->next) {
        TaggedLayout *L = &c->tagged[c->tagged_count++];
        L->name = t->name;
        L->name_len = t->name_len;
        L->variant_count = t->variant_count;
        L->variants = arena_array<TaggedVariantInfo>(c, t->variant_count);
        if (!L->variants) return;
        for (u32 v = 0; v < t->variant_count; v++) {
            L->variants[v].name = t->variants[v].name;
            L->variants[v].name_len = t->variants[v].name_len;
            L->variants[v].fields = t->variants[v].fields;
            L->variants[v].field_count = t->variants[v].field_count;
            // An estimate of one word per field from the longest variant, used by
            // lwr_tagged_byte_size until the real size is known: variants of 1 and 3 fields give 3
            // words.
            if (t->variants[v].field_count > L->payload_words) L->payload_words = t->variants[v].field_count;
        }
        L->decl = t;
        L->canonical = -1;
    }
    // The indexes must be complete before fill_facts, which looks up the type name of nearly every
    // named field.
    lwr_index_build(c, &c->struct_index, c->struct_count, struct_name);
    lwr_index_build(c, &c->tagged_index, c->tagged_count, tagged_name);
    lwr_index_build(c, &c->enum_index, c->enum_count, enum_name);
    // First by field register types alone, then with the nested indices known.
    fill_facts(c);
    // This pass runs in declaration order, so a struct declared before one it holds can still see
    // the earlier estimate. lwr_compute_type_layouts settles such sizes.
    for (u32 i = 0; i < c->struct_count; i++) struct_layout_core(&c->structs[i], c->structs, c->struct_count, nullptr);
}

// ---- the layout report

bool zirk_lower_layouts(ZirkArena *arena, AstModule *module, FILE *out) {
    // A bare context is enough for layouts: zeroed, it has no components and no listed structs, so
    // the tables are filled from the module's own lists and everything is allocated in the given
    // arena.
    LowerContext c;
    memset(&c, 0, sizeof c);
    c.arena = arena;
    c.ast = module;
    c.module = tac_module_create(arena);
    if (!c.module) return false;
    lwr_fill_type_tables(&c);
    lwr_compute_type_layouts(&c);
    // The two steps above return nothing, so running out of memory is detected here, before
    // anything is printed.
    if (zirk_arena_out_of_memory(arena)) return false;
    for (u32 i = 0; i < c.struct_count; i++) {
        StructLayout *L = &c.structs[i];
        // Each type is a line of name, size and alignment separated by tabs, followed by a line
        // for each field with its qualified name and offset. Names carry a length, hence the
        // precision in the format.
        fprintf(out, "%.*s\t%u\t%u\n", static_cast<int>(L->name_len), L->name, L->size, L->align);
        for (u32 f = 0; f < L->field_count; f++)
            fprintf(out, "%.*s.%.*s\t%u\n", static_cast<int>(L->name_len), L->name, static_cast<int>(L->fields[f].name_len),
                    L->fields[f].name, lwr_sl_offsets(L)[f]);
    }
    for (u32 i = 0; i < c.tagged_count; i++) {
        TaggedLayout *T = &c.tagged[i];
        fprintf(out, "%.*s\t%u\t8\n", static_cast<int>(T->name_len), T->name, T->size);
        for (u32 v = 0; v < T->variant_count; v++)
            for (u32 f = 0; f < T->variants[v].field_count; f++)
                fprintf(out, "%.*s.%.*s.%.*s\t%u\n", static_cast<int>(T->name_len), T->name,
                        static_cast<int>(T->variants[v].name_len), T->variants[v].name,
                        static_cast<int>(T->variants[v].fields[f].name_len), T->variants[v].fields[f].name,
                        T->offsets && T->offsets[v] ? T->offsets[v][f] : 0);
    }
    for (u32 i = 0; i < c.enum_count; i++) {
        u32 s = 8, a = 8;
        // An enum is reported with the size and alignment of its backing type.
        rtype_field_layout(c.enums[i].backing, &s, &a);
        fprintf(out, "%.*s\t%u\t%u\n", static_cast<int>(c.enums[i].name_len), c.enums[i].name, s, a);
    }
    // Write errors are checked once at the end, as the stream keeps its error flag.
    return !ferror(out);
}

// ---- type hashes

u64 lwr_hash_bytes(u64 h, const void *bytes, u64 len) {
    // Continues from h, so calls can be chained to hash several pieces. Multiplying after each
    // byte makes the order of the bytes count; a length of 0 returns h unchanged.
    const u8 *p = static_cast<const u8 *>(bytes);
    for (u64 i = 0; i < len; i++) h = (h ^ p[i]) * 0x100000001b3ull;
    return h;
}

static u64 hash_u32(u64 h, u32 v) {
    // The bytes are taken in a fixed order, lowest first, so the result does not depend on the
    // machine's byte order.
    u8 b[4] = {static_cast<u8>(v), static_cast<u8>(v >> 8), static_cast<u8>(v >> 16), static_cast<u8>(v >> 24)};
    return lwr_hash_bytes(h, b, 4);
}

// A structural hash that equal types give on every build: hot reload and
// suspend-point tables compare them across compilations.
u64 lwr_hash_type(u64 h, const AstTypeRef *t) {
    // Follows the last child of each type in the loop and recurses for the others. Mixing in the
    // kind at every level separates a pointer to i32 from a slice of i32. Names are hashed as
    // written, so an alias and its target give different hashes. The guard ends a chain that does
    // not finish by itself.
    for (u32 guard = 0; t && guard < 4096; guard++) {
        h = hash_u32(h, t->kind);
        switch (t->kind) {
        case TREF_PRIMITIVE: return hash_u32(h, t->prim);
        case TREF_NAMED: return lwr_hash_bytes(h, t->name, t->name_len);
        case TREF_ARRAY:
            if (t->size && t->size->kind == EXPR_INT) h = hash_u32(h, static_cast<u32>(t->size->int_value));
            t = t->elem;
            break;
        case TREF_OPTIONAL: t = t->elem; break;
        case TREF_ERROR_UNION:
            // The value type is hashed in full first and the loop goes on with the error type, so
            // exchanging the two changes the result.
            h = lwr_hash_type(h, t->value);
            t = t->err_type;
            break;
        case TREF_FN:
            for (u32 i = 0; i < t->param_count; i++) h = lwr_hash_type(h, t->params[i]);
            t = t->result;
            break;
        case TREF_POINTER:
        case TREF_SLICE:
            // The multiplication happens for const and non-const alike, so the flag's place in the
            // chain is recorded either way.
            h = (h ^ t->is_const) * 0x9ffaac085635bc91ull;
            t = t->elem;
            break;
        default: return h;  // component constraints and events
        }
    }
    // Reached when a child is null, such as a function type without a result, or when the guard
    // runs out. The closing mix marks the absence.
    return ((h ^ 0xff) * 0x100000001b3ull ^ 0xff) * 0x08a97b0004e7feabull;
}

// ---- value kinds of locals and tagged-union fields; conversion wants

ValueKind lwr_vkind_of_local(LowerContext *c, const LowerLocal *l) {
    (void)c;
    return l ? l->vk : lwr_vkind_none();
}

// Checks the three indices from the outside in, since each bounds test reads the record the
// previous one proved to exist. The kind is worked out from the declared type on every call, not
// stored.
ValueKind lwr_tagged_field_vkind(LowerContext *c, i32 t, i32 variant, i32 field) {
    if (t < 0 || static_cast<u32>(t) >= c->tagged_count) return lwr_vkind_none();
    TaggedLayout *T = &c->tagged[t];
    if (variant < 0 || static_cast<u32>(variant) >= T->variant_count) return lwr_vkind_none();
    if (field < 0 || static_cast<u32>(field) >= T->variants[variant].field_count) return lwr_vkind_none();
    return lwr_vkind_of_type(c, T->variants[variant].fields[field].type);
}

// The register type a value is converted to before it is stored or passed
// as this type (0: none). u64 wants nothing: it is the machine word.
u32 lwr_type_want(LowerContext *c, AstTypeRef *t) {
    t = lwr_resolve_alias(c, t);
    if (!t) return 0;
    if (t->kind == TREF_POINTER) return RK_PTR;
    if (t->kind == TREF_SLICE) return RK_SLICE;
    // Named types, enums among them, and optionals, arrays and functions ask for no conversion.
    if (t->kind != TREF_PRIMITIVE) return 0;
    switch (t->prim) {
    case TOK_I8: case TOK_I16: case TOK_I32: case TOK_I64: case TOK_U8: case TOK_U16: case TOK_U32: case TOK_F32:
    case TOK_F64: return prim_code(t->prim);
    default: return 0;
    }
}

u32 lwr_param_want(LowerContext *c, const AstFn *d, u32 i) {
    // A missing declaration or an argument beyond the declared parameters asks for no conversion.
    return d && i < d->param_count ? lwr_type_want(c, d->params[i].type) : 0;
}
