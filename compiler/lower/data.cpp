// Constant data: array and struct literals of constants laid out once per
// module into read-only blobs (module strings with an alignment, pointers in
// them described by relocations), and the uses of module constants and views
// of constant elements that read them.
#include <cstdint>
#include <cstring>

#include "../tac/tac_emit.h"
#include "lower_ctx.h"

// A constant array that cannot be a blob, built once per function in its
// entry block: the function, the declaration and the local holding its address.
struct MaterialConst {
    // A local belongs to one function, so the same constant used in two functions gets two
    // entries, told apart by this index.
    u32 fn;
    const AstConst *decl;
    u32 local;
};

// Blobs already laid out, by the literal node or the constant declaration,
// and the constant arrays built at run time.
struct LowerBlobMemo {
    // Parallel to blobs: keys[i] was laid out as module string blobs[i]. Keys are compared by
    // address, never by content, so two equal literals at different nodes get separate blobs.
    const void **keys;
    u32 *blobs;
    u32 count, cap;
    MaterialConst *mats;
    u32 mat_count, mat_cap;
};

// Pointer slots of the blob being laid out: offset and target string.
struct BlobRelocs {
    // Byte offsets from the start of the blob, parallel to targets. A target is a module string
    // index and can name either a text or another blob, since nested slices get a blob of their
    // own.
    u32 *offsets;
    u32 *targets;
    u32 count, cap;
};

// Gives -1 alike for a missing memo, a null key and a key not seen yet, so callers simply go on to
// lay the data out. A lookup never creates the memo.
static i32 memo_find(LowerContext *c, const void *key) {
    LowerBlobMemo *m = c->blob_memo;
    if (!m || !key) return -1;
    for (u32 i = 0; i < m->count; i++)
        if (m->keys[i] == key) return static_cast<i32>(m->blobs[i]);
    return -1;
}

static LowerBlobMemo *memo_of(LowerContext *c) {
    if (!c->blob_memo) {
        LowerBlobMemo *m = static_cast<LowerBlobMemo *>(zirk_arena_alloc(c->arena, sizeof(LowerBlobMemo), 8));
        // Zeroed counts and capacities are what make the first insertion take the growing path.
        if (m) memset(m, 0, sizeof *m);
        c->blob_memo = m;
    }
    return c->blob_memo;
}

// Does not look for an existing entry: callers run memo_find first. Only successful layouts are
// passed in, so a literal that cannot be a blob is tried again at each use.
static void memo_remember(LowerContext *c, const void *key, u32 blob) {
    if (!key) return;
    LowerBlobMemo *m = memo_of(c);
    if (!m) return;
    if (m->count == m->cap) {
        // Capacity goes 0, 16, 32 and so on. The fields are replaced only once both new arrays
        // exist, so a failed allocation leaves the old entries usable.
        u32 cap = m->cap ? m->cap * 2 : 16;
        const void **k = static_cast<const void **>(zirk_arena_alloc(c->arena, sizeof(void *) * cap, 8));
        u32 *b = static_cast<u32 *>(zirk_arena_alloc(c->arena, sizeof(u32) * cap, 4));
        if (!k || !b) return;  // nothing remembered: the literal is laid out again next time
        if (m->count) {
            memcpy(k, m->keys, sizeof(void *) * m->count);
            memcpy(b, m->blobs, sizeof(u32) * m->count);
        }
        m->keys = k;
        m->blobs = b;
        m->cap = cap;
    }
    m->keys[m->count] = key;
    m->blobs[m->count++] = blob;
}

// On a failed allocation the list is unchanged and false makes the whole blob fail, because a blob
// lacking one relocation would hold a null pointer where data was meant.
static bool reloc_add(LowerContext *c, BlobRelocs *r, u32 offset, u32 target) {
    if (r->count == r->cap) {
        u32 cap = r->cap ? r->cap * 2 : 8;
        u32 *o = static_cast<u32 *>(zirk_arena_alloc(c->arena, sizeof(u32) * cap, 4));
        u32 *t = static_cast<u32 *>(zirk_arena_alloc(c->arena, sizeof(u32) * cap, 4));
        if (!o || !t) return false;
        if (r->count) {
            memcpy(o, r->offsets, sizeof(u32) * r->count);
            memcpy(t, r->targets, sizeof(u32) * r->count);
        }
        r->offsets = o;
        r->targets = t;
        r->cap = cap;
    }
    r->offsets[r->count] = offset;
    r->targets[r->count++] = target;
    return true;
}

// A module constant named by a plain identifier that is not a local.
static AstConst *named_const(LowerContext *c, const AstExpr *e) {
    // A local of the same name hides the constant, so its value must not be folded in. A non-null
    // result always has a value, which the callers dereference without testing.
    if (!e || e->kind != EXPR_IDENT || lwr_find_local(c, e->name, e->name_len) >= 0) return nullptr;
    AstConst *k = lwr_find_const(c, e->name, e->name_len);
    return k && k->value ? k : nullptr;
}

// Follows names from constant to constant until a string literal turns up. The depth limit ends
// cycles such as two constants naming each other; from depth 0 at most 17 expressions are looked
// at.
static const AstExpr *const_string(LowerContext *c, const AstExpr *e, u32 depth) {
    for (; e && depth <= 16; depth++) {
        if (e->kind == EXPR_STRING) return e;
        AstConst *k = named_const(c, e);
        if (!k) return nullptr;
        e = k->value;
    }
    return nullptr;
}

// An integer, bool, colour or float constant, following constant names and a
// unary minus; enum variants as `Enum.Variant`.
static bool const_scalar(LowerContext *c, const AstExpr *e, u32 depth, bool *is_float, i64 *iv, double *fv) {
    if (!e || depth > 16) return false;
    switch (e->kind) {
    case EXPR_INT: *is_float = false; *iv = e->int_value; return true;
    case EXPR_BOOL: *is_float = false; *iv = e->bool_value ? 1 : 0; return true;
    case EXPR_COLOR: *is_float = false; *iv = static_cast<i64>(e->color); return true;
    case EXPR_FLOAT: *is_float = true; *fv = e->float_value; return true;
    case EXPR_UNARY:
        if (e->op != TOK_MINUS || !const_scalar(c, e->operand, depth + 1, is_float, iv, fv)) return false;
        // The integer case below negates in unsigned arithmetic, so the smallest i64 wraps to
        // itself instead of overflowing a signed value.
        if (*is_float) *fv = -*fv;
        else *iv = static_cast<i64>(0ull - static_cast<u64>(*iv));
        return true;
    case EXPR_IDENT: {
        AstConst *k = named_const(c, e);
        return k && k->value->kind != EXPR_ARRAY_LIT && const_scalar(c, k->value, depth + 1, is_float, iv, fv);
    }
    case EXPR_FIELD: {
        const AstExpr *b = e->base;
        // When a local carries the enum's name, this is a field read of a run-time value and not a
        // variant.
        if (!b || b->kind != EXPR_IDENT || lwr_find_local(c, b->name, b->name_len) >= 0) return false;
        i32 en = lwr_find_enum(c, b->name, b->name_len);
        if (en < 0) return false;
        const EnumLayout *L = &c->enums[en];
        // Lengths are compared before the bytes, so memcmp stays inside both names.
        for (u32 i = 0; i < L->variant_count; i++)
            if (L->variants[i].name_len == e->name_len && memcmp(L->variants[i].name, e->name, e->name_len) == 0) {
                *is_float = false;
                *iv = L->variants[i].value;
                return true;
            }
        return false;
    }
    default:
        return false;
    }
}

// Declared early because blob_fill and table_blob call each other: a slice inside an element is
// laid out as a table of its own.
static i32 table_blob(LowerContext *c, AstTypeRef *elem, const AstExpr *lit, u32 count, u32 depth);

// Writes the low n bytes, lowest first, whatever the host's byte order: 0x1234 with n = 4 gives 34
// 12 00 00. n must not exceed 8, or the shift would pass the width of v.
static void put_le(u8 *p, u64 v, u32 n) {
    for (u32 i = 0; i < n; i++) p[i] = static_cast<u8>(v >> (8 * i));
}

// The blobs and the strings their relocations name are the module's own (a
// helper's body making one is handed back): those indexes reach relocations
// and the blob memo, which own indexes are not renumbered in.
static bool text_ref(LowerContext *c, const AstExpr *s, u32 offset, BlobRelocs *r) {
    // A literal without bytes is added as an empty string of length 0. The slot in the buffer
    // itself stays zero; only the relocation says what it points to.
    u32 idx = tac_module_add_string(c->module, s->bytes ? s->bytes : "", s->bytes ? s->len : 0);
    return idx != TAC_NONE && reloc_add(c, r, offset, idx);
}

static bool is_byte_type(LowerContext *c, AstTypeRef *t) {
    t = lwr_resolve_alias(c, t);
    return t && t->kind == TREF_PRIMITIVE && (t->prim == TOK_U8 || t->prim == TOK_I8);
}

// Returns true whatever happens, so that a successful branch of blob_fill can end with it as its
// result.
static bool raise_align(u32 *align, u32 a) {
    if (a > *align) *align = a;
    return true;
}

// Lays out one value of type `type` (null: an untyped 8-byte slot) at
// buf[off]; false when it cannot be constant data.
static bool blob_fill(LowerContext *c, AstTypeRef *type, const AstExpr *v, u8 *buf, u32 off, u32 len, u32 *align,
                      BlobRelocs *r, u32 depth) {
    // The depth is handed through table_blob as well, so arrays, structs and nested slices all
    // count towards one limit.
    if (!v || depth > 32) return false;
    AstTypeRef *t = lwr_resolve_alias(c, type);
    u32 size = 8, al = 8;
    if (t && (!lwr_type_layout(c, t, &size, &al) || size == 0)) return false;
    // Added in 64 bits so that a large offset cannot wrap past the check. len is the size of the
    // whole buffer, not of the enclosing value, and off is counted from the buffer's start.
    if (static_cast<u64>(off) + size > len) return false;
    u32 rk = t ? lwr_resolve_rtype(c, t) : RK_I64;
    bool fl;
    i64 iv = 0;
    double fv = 0;
    if (t && t->kind == TREF_ARRAY) {
        if (v->kind != EXPR_ARRAY_LIT) return false;
        // A literal may be shorter than the array: the rest keeps the zeros the buffer was filled
        // with. Two elements for four u16 are written at off and off + 2, and bytes 4 to 7 stay
        // zero. A longer literal is refused.
        u32 n = lwr_array_type_count(c, t), es = 0, ea = 1;
        if (v->elem_count > n || !lwr_type_layout(c, t->elem, &es, &ea) || es == 0) return false;
        for (u32 i = 0; i < v->elem_count; i++)
            if (!blob_fill(c, t->elem, v->elems[i], buf, off + i * es, len, align, r, depth + 1)) return false;
        return true;
    }
    if (t && t->kind == TREF_NAMED && rk == RK_STRUCT) {
        i32 s = lwr_find_struct(c, t->name, t->name_len);
        if (s < 0 || v->kind != EXPR_STRUCT_LIT) return false;
        u32 first = 0;
        i32 named = lwr_find_struct(c, v->name, v->name_len);
        // A first field without a value is no field at all but carries the second part of the
        // name, so the real fields then start at index 1.
        if (v->field_count && !v->fields[0].value) {
            // A module-qualified literal: `m.Point { ... }` names its struct in two parts.
            char q[256];
            u32 ql = v->name_len + 1 + v->fields[0].name_len;
            // Checked before anything is copied, as the joined name has to fit in q.
            if (ql > 254) return false;
            memcpy(q, v->name, v->name_len);
            q[v->name_len] = '.';
            memcpy(q + v->name_len + 1, v->fields[0].name, v->fields[0].name_len);
            named = lwr_find_struct(c, q, ql);
            first = 1;
        }
        // Struct indexes are compared rather than spellings, so a literal of another struct is
        // refused even if its fields would fit.
        if (named != s) return false;
        const StructLayout *L = &c->structs[s];
        raise_align(align, L->align ? L->align : 1);
        for (u32 i = first; i < v->field_count; i++) {
            // Fields are placed by name, so their order in the literal does not matter, and fields
            // left out remain zero.
            i32 f = lwr_struct_field_index(c, s, v->fields[i].name, v->fields[i].name_len);
            if (f < 0 || !blob_fill(c, L->fields[f].type, v->fields[i].value, buf, off + lwr_sl_offsets(L)[f], len, align, r,
                                    depth + 1))
                return false;
        }
        return true;
    }
    switch (rk) {
    case RK_F32: case RK_F64: {
        // Depth starts again at 0 here: it now bounds a chain of constant names, not the nesting
        // of values.
        if (!const_scalar(c, v, 0, &fl, &iv, &fv)) return false;
        // Integer constants are accepted in float slots, so 3 is stored as 3.0. The reverse is
        // refused further down.
        if (!fl) fv = static_cast<double>(iv);
        if (rk == RK_F32) {
            // Narrowed to float before the bits are copied; the low half of the double's bits
            // would be a different number.
            float f = static_cast<float>(fv);
            u32 b;
            memcpy(&b, &f, 4);
            put_le(buf + off, b, 4);
        } else {
            u64 b;
            memcpy(&b, &fv, 8);
            put_le(buf + off, b, 8);
        }
        return raise_align(align, size);
    }
    case RK_STRING: {
        const AstExpr *s = const_string(c, v, 0);
        if (!s || !text_ref(c, s, off, r)) return false;
        // Only the pointer at the start of the slot needs a relocation; the length is plain data 8
        // bytes in.
        put_le(buf + off + 8, s->len, 4);  // the length; capacity 0: borrowed
        return raise_align(align, 8);
    }
    case RK_PTR: {
        // Of the pointer types only those to u8 or i8 can be constant data, since a null or the
        // text of a string is all that can be put in the slot.
        if (!t || t->kind != TREF_POINTER || !is_byte_type(c, t->elem)) return false;
        raise_align(align, 8);
        // The zeroed slot already is a null pointer, so no relocation is recorded.
        if (v->kind == EXPR_NULL) return true;
        const AstExpr *s = const_string(c, v, 0);
        return s && text_ref(c, s, off, r);
    }
    case RK_SLICE: {
        if (!t || t->kind != TREF_SLICE) return false;
        raise_align(align, 8);
        const AstExpr *s = const_string(c, v, 0);
        if (s) {
            // A string can also fill a slice of bytes: the slot gets the text's address and its
            // length as the count.
            if (!is_byte_type(c, t->elem) || !text_ref(c, s, off, r)) return false;
            put_le(buf + off + 8, s->len, 4);
            return true;
        }
        // The elements will lie in read-only data, so only a const slice may view them.
        if (v->kind != EXPR_ARRAY_LIT || !t->is_const) return false;
        // Zeros already mean a null pointer and a count of 0. This has to come before table_blob,
        // which refuses a count of 0.
        if (v->elem_count == 0) return true;
        // The elements go into a blob of their own, which must be finished first because the
        // relocation needs its index. Three i32 values make a 12-byte inner blob, while this slot
        // holds its address and the count 3.
        i32 inner = table_blob(c, t->elem, v, v->elem_count, depth + 1);
        if (inner < 0 || !reloc_add(c, r, off, static_cast<u32>(inner))) return false;
        // Writing 4 bytes is enough for a count read as 8, because the upper half is already zero.
        put_le(buf + off + 8, v->elem_count, 4);
        return true;
    }
    default:
        break;
    }
    if (!lwr_is_numeric_rtype(rk) && rk != RK_BOOL && rk != RK_ENUM && rk != RK_COLOR) return false;
    // A float constant in an integer slot makes the layout fail instead of being cut to an
    // integer.
    if (!const_scalar(c, v, 0, &fl, &iv, &fv) || fl) return false;
    // Only the low bytes that fit the slot are stored, so -1 in a 2-byte slot becomes FF FF.
    put_le(buf + off, static_cast<u64>(iv), size < 8 ? size : 8);
    return raise_align(align, size);
}

// The blob is added first because each relocation is attached to its index. If one cannot be
// attached the result is -1, so the callers never remember or use that blob.
static i32 finish_blob(LowerContext *c, const u8 *buf, u32 size, u32 align, const BlobRelocs *r) {
    u32 idx = tac_module_add_blob(c->module, buf, size, align > 16 ? 16 : align);
    if (idx == TAC_NONE) return -1;
    for (u32 i = 0; i < r->count; i++)
        if (!tac_module_add_str_reloc(c->module, idx, r->offsets[i], r->targets[i])) return -1;
    return static_cast<i32>(idx);
}

// `count` elements of `elem` (null: untyped 8-byte words), the literal's first.
static i32 table_blob(LowerContext *c, AstTypeRef *elem, const AstExpr *lit, u32 count, u32 depth) {
    // count may exceed the literal's length, which leaves zeroed elements at the end, but may not
    // be below it.
    if (count == 0 || count < lit->elem_count) return -1;
    u32 es = 8, ea = 1;
    if (elem && (!lwr_type_layout(c, elem, &es, &ea) || es == 0)) return -1;
    u64 total = static_cast<u64>(count) * es;
    // With the total below 2 GiB, the offsets i * es and the size passed on as u32 cannot
    // overflow.
    if (total > 0x7FFFFFFF) return -1;
    u8 *buf = static_cast<u8 *>(zirk_arena_alloc(c->arena, total, 8));
    if (!buf) return -1;
    // blob_fill relies on this: omitted elements and fields, padding, null pointers and the upper
    // halves of counts are never written.
    memset(buf, 0, total);
    // Starts at the weakest alignment and is raised by blob_fill to the strictest one among the
    // values it places.
    u32 align = 1;
    BlobRelocs r = {nullptr, nullptr, 0, 0};
    for (u32 i = 0; i < lit->elem_count; i++)
        if (!blob_fill(c, elem, lit->elems[i], buf, i * es, static_cast<u32>(total), &align, &r, depth)) return -1;
    return finish_blob(c, buf, static_cast<u32>(total), align, &r);
}

// The key is looked up before the type or the literal is examined, so one key must always come
// with the same type. The result is a module string index, or -1 when the array cannot be constant
// data.
i32 lwr_const_array_blob(LowerContext *c, const void *key, AstTypeRef *type, AstExpr *lit) {
    i32 have = memo_find(c, key);
    if (have >= 0) return have;
    if (!lit || lit->kind != EXPR_ARRAY_LIT) return -1;
    AstTypeRef *t = lwr_resolve_alias(c, type);
    AstTypeRef *elem = nullptr;
    u32 count = lit->elem_count;
    // A slice takes its count from the literal, a fixed array from its type: three values for an
    // array of eight give eight elements, the last five zero. Without a type a non-empty literal
    // becomes 8-byte words; other types are refused.
    if (t && t->kind == TREF_SLICE && t->is_const && count) {
        elem = t->elem;
    } else if (t && t->kind == TREF_ARRAY) {
        elem = t->elem;
        count = lwr_array_type_count(c, t);
    } else if (t || !count) {
        return -1;
    }
    i32 b = table_blob(c, elem, lit, count, 0);
    if (b >= 0) memo_remember(c, key, static_cast<u32>(b));
    return b;
}

// A struct literal of constants laid out as read-only data, once per key.
i32 lwr_const_struct_blob(LowerContext *c, const void *key, AstTypeRef *type, AstExpr *lit) {
    i32 have = memo_find(c, key);
    if (have >= 0) return have;
    AstTypeRef *t = lwr_resolve_alias(c, type);
    if (!lit || lit->kind != EXPR_STRUCT_LIT || !t || t->kind != TREF_NAMED) return -1;
    i32 s = lwr_find_struct(c, t->name, t->name_len);
    if (s < 0 || c->structs[s].size == 0) return -1;
    // Unlike a table, the alignment starts from the struct's own layout, and its fields can only
    // raise it.
    u32 size = c->structs[s].size, align = c->structs[s].align ? c->structs[s].align : 1;
    u8 *buf = static_cast<u8 *>(zirk_arena_alloc(c->arena, size, 8));
    if (!buf) return -1;
    memset(buf, 0, size);
    BlobRelocs r = {nullptr, nullptr, 0, 0};
    if (!blob_fill(c, t, lit, buf, 0, size, &align, &r, 0)) return -1;
    i32 b = finish_blob(c, buf, size, align, &r);
    if (b >= 0) memo_remember(c, key, static_cast<u32>(b));
    return b;
}

// A 16-byte view {blob, count} on the stack.
static u32 blob_view(LowerContext *c, u32 blob, u32 count, SrcLoc at) {
    u32 p = lwr_reg(c, RK_PTR);
    // Blobs share the index space of module strings, so their address is taken with the same
    // instruction as a string's.
    lwr_emit(c, TAC_CONST_STR, p, tac_imm(blob), k_tac_none, 0, at);
    u32 n = lwr_const(c, count, RK_I64, at);
    // The register holds the address of the 16 bytes, pointer at 0 and count at 8; typing it as a
    // slice tells later code how to read it.
    u32 v = lwr_alloca(c, 16, at);
    tac_fn_set_reg_type(lwr_fn(c), v, RK_SLICE);
    lwr_store_field(c, v, 0, 8, p, at);
    lwr_store_field(c, v, 8, 8, n, at);
    return v;
}

// The literal node is its own key, so lowering it again reuses the blob, while the view on the
// stack is made anew each time.
u32 lwr_const_array_view(LowerContext *c, AstExpr *lit, AstTypeRef *slice_type) {
    AstTypeRef *t = lwr_resolve_alias(c, slice_type);
    if (!lit || lit->kind != EXPR_ARRAY_LIT || !t || t->kind != TREF_SLICE || !t->is_const || lit->elem_count == 0)
        return TAC_NONE;
    i32 b = lwr_const_array_blob(c, lit, t, lit);
    return b < 0 ? TAC_NONE : blob_view(c, static_cast<u32>(b), lit->elem_count, lit->loc);
}

// The elements of a constant array that is no blob, stored once into a
// stack array in the function's entry block (in front of its final jump);
// the TAC local holding the array's address, or TAC_NONE.
static u32 materialise(LowerContext *c, AstConst *k, AstTypeRef *t, SrcLoc at) {
    LowerBlobMemo *m = memo_of(c);
    if (!m) return TAC_NONE;
    // One array per function and declaration: later uses in the same function just load the local
    // again.
    for (u32 i = 0; i < m->mat_count; i++)
        if (m->mats[i].fn == c->fn_index && m->mats[i].decl == k) return m->mats[i].local;
    const AstExpr *lit = k->value;
    u32 count = t->kind == TREF_ARRAY ? lwr_array_type_count(c, t) : lit->elem_count;
    u32 es = 0, ea = 0;
    if (!lwr_type_layout(c, t->elem, &es, &ea) || es == 0) es = 8;
    if (count < lit->elem_count || static_cast<u64>(count) * es > 0x7FFFFFFF) return TAC_NONE;
    if (m->mat_count == m->mat_cap) {
        u32 cap = m->mat_cap ? m->mat_cap * 2 : 16;
        MaterialConst *n = static_cast<MaterialConst *>(zirk_arena_alloc(c->arena, sizeof(MaterialConst) * cap, 8));
        if (!n) return TAC_NONE;
        if (m->mat_count) memcpy(n, m->mats, sizeof(MaterialConst) * m->mat_count);
        m->mats = n;
        m->mat_cap = cap;
    }
    // The first use may sit in a branch or a loop, yet the local must be set on every path to
    // later uses. Block 0 runs before all others, so the array is built there and this block is
    // taken up again afterwards.
    u32 saved = c->block;
    TacBlock *entry = &lwr_fn(c)->blocks[0];
    TacInstr last{};
    bool moved = false, here = saved == 0;
    if (!here && entry->instr_count) {
        // Copied by value, because the stores emitted next take the place of the removed
        // instruction in the block.
        last = entry->instrs[entry->instr_count - 1];
        moved = last.op == TAC_JUMP || last.op == TAC_BRANCH;
        // An entry that returns leaves only unreachable code: build it here.
        here = last.op == TAC_RET || last.op == TAC_TRAP;
        // Without taking the jump off, the stores would land behind it and never run.
        if (moved) entry->instr_count--;
    }
    if (!here) lwr_set_block(c, 0);
    ValueKind ev = lwr_vkind_of_type(c, t->elem);
    u32 arr = lwr_alloca(c, count * es, at);
    for (u32 i = 0; i < lit->elem_count; i++) {
        // Lowering an element can itself open new blocks, which is why the saved jump is put back
        // into the block current at the end and not simply into block 0.
        u32 v = lwr_lower_expr_as(c, lit->elems[i], ev.kind, t->elem);
        // Widened before multiplying, so the byte offset is computed in 64 bits.
        u32 o = lwr_const(c, static_cast<i64>(i) * es, RK_I64, at);
        u32 a = lwr_reg(c, RK_PTR);
        lwr_emit(c, TAC_ADD, a, tac_reg(arr), tac_reg(o), 0, at);
        lwr_store_value(c, a, v, ev, at);
    }
    u32 local = tac_fn_add_local(lwr_fn(c));
    tac_fn_set_local_type(lwr_fn(c), local, RK_PTR);
    // The address goes through a local so that uses in other blocks can load it, instead of
    // relying on a register set in the entry block.
    lwr_emit(c, TAC_STORE, TAC_NONE, tac_imm(local), tac_reg(arr), 0, at);
    // The entry's own jump goes back at the end of what was emitted there.
    if (moved) tac_block_emit(lwr_cur_block(c), &last);
    if (!here) lwr_set_block(c, saved);
    m->mats[m->mat_count++] = {c->fn_index, k, local};
    return local;
}

// The address of a constant array's elements: its blob, or the array built
// in the entry block.
static u32 const_array_addr(LowerContext *c, AstConst *k, AstTypeRef *t, SrcLoc at) {
    // Keyed by the declaration, so all uses of the constant across the module share one blob.
    i32 b = lwr_const_array_blob(c, k, t, k->value);
    u32 p = lwr_reg(c, RK_PTR);
    if (b >= 0) {
        lwr_emit(c, TAC_CONST_STR, p, tac_imm(b), k_tac_none, 0, at);
        return p;
    }
    // An array built at run time needs an element type to lower its values to; an untyped constant
    // therefore works only as a blob.
    if (!t || (t->kind != TREF_ARRAY && t->kind != TREF_SLICE) || !t->elem) return TAC_NONE;
    u32 local = materialise(c, k, t, at);
    if (local == TAC_NONE) return TAC_NONE;
    lwr_emit(c, TAC_LOAD, p, tac_imm(local), k_tac_none, 0, at);
    return p;
}

// A struct constant: its blob, or a struct built from its literal here.
static u32 const_struct_addr(LowerContext *c, AstConst *k, SrcLoc at) {
    // A constant declared without a type takes the type of its literal.
    AstTypeRef *t = k->type ? k->type : lwr_expr_type(c, k->value);
    i32 b = lwr_const_struct_blob(c, k, t, k->value);
    if (b < 0) {
        // Lowering the literal can reach further struct constants and come back here, so the
        // counter stops constants that refer to each other in a circle.
        if (c->const_depth >= 64) return TAC_NONE;
        c->const_depth++;
        // Nothing is kept from this path: each use of such a constant builds the struct again in
        // the current block.
        u32 v = lwr_lower_expr(c, k->value);
        c->const_depth--;
        return v;
    }
    u32 p = lwr_reg(c, RK_PTR);
    lwr_emit(c, TAC_CONST_STR, p, tac_imm(b), k_tac_none, 0, at);
    // A struct value is handled by its address, so the register holding the blob's address is
    // retyped as the struct itself.
    tac_fn_set_reg_type(lwr_fn(c), p, RK_STRUCT);
    return p;
}

// For a constant of slice type this gives the address of the elements, not a view; lwr_const_use
// picks between the two. Names that are no array or struct constant give TAC_NONE.
u32 lwr_const_use_addr(LowerContext *c, AstExpr *name) {
    AstConst *k = named_const(c, name);
    if (k && k->value && k->value->kind == EXPR_STRUCT_LIT) return const_struct_addr(c, k, name->loc);
    if (!k || k->value->kind != EXPR_ARRAY_LIT) return TAC_NONE;
    return const_array_addr(c, k, lwr_resolve_alias(c, k->type), name->loc);
}

static u32 lwr_const_use_view(LowerContext *c, AstExpr *name) {
    AstConst *k = named_const(c, name);
    AstTypeRef *t = k ? lwr_resolve_alias(c, k->type) : nullptr;
    if (!t || t->kind != TREF_SLICE || k->value->kind != EXPR_ARRAY_LIT) return TAC_NONE;
    // Handled apart because an empty literal gets no blob; the view is a null pointer with count
    // 0.
    if (k->value->elem_count == 0) {
        u32 v = lwr_alloca(c, 16, name->loc);  // the empty view
        tac_fn_set_reg_type(lwr_fn(c), v, RK_SLICE);
        lwr_store_field(c, v, 0, 8, lwr_const(c, 0, RK_PTR, name->loc), name->loc);
        lwr_store_field(c, v, 8, 8, lwr_const(c, 0, RK_I64, name->loc), name->loc);
        return v;
    }
    u32 p = const_array_addr(c, k, t, name->loc);
    if (p == TAC_NONE) return TAC_NONE;
    // A slice type states no length, so the literal's own element count is the length of the view.
    u32 n = lwr_const(c, k->value->elem_count, RK_I64, name->loc);
    u32 v = lwr_alloca(c, 16, name->loc);
    tac_fn_set_reg_type(lwr_fn(c), v, RK_SLICE);
    lwr_store_field(c, v, 0, 8, p, name->loc);
    lwr_store_field(c, v, 8, 8, n, name->loc);
    return v;
}

// More than a question: a yes means the blob has been laid out and remembered under the literal,
// so a following lwr_const_array_view finds it ready.
bool lwr_array_lit_is_static(LowerContext *c, AstExpr *lit, AstTypeRef *slice_type) {
    AstTypeRef *t = lwr_resolve_alias(c, slice_type);
    return lit && lit->kind == EXPR_ARRAY_LIT && lit->elem_count && t && t->kind == TREF_SLICE && t->is_const &&
           lwr_const_array_blob(c, lit, t, lit) >= 0;
}

u32 lwr_const_use(LowerContext *c, AstExpr *name) {
    AstConst *k = named_const(c, name);
    AstTypeRef *t = k ? lwr_resolve_alias(c, k->type) : nullptr;
    if (t && t->kind == TREF_SLICE) return lwr_const_use_view(c, name);
    return lwr_const_use_addr(c, name);
}

// An integer known at compile time: integer and bool literals, a minus on an
// integer literal, `Enum.Variant`, and module constants whose value is one
// and fits their declared type.
static bool static_scalar(LowerContext *c, const AstExpr *e, u32 depth, i64 *out) {
    // Stricter than const_scalar, since the result decides conditions: colours and floats are left
    // out. out may be written even when the answer is false, so it counts only after true.
    if (!e || depth > 16) return false;
    switch (e->kind) {
    case EXPR_INT: *out = e->int_value; return true;
    case EXPR_BOOL: *out = e->bool_value ? 1 : 0; return true;
    case EXPR_UNARY:
        // The minus must stand directly before an integer literal; a minus on a constant's name is
        // not static here, though const_scalar accepts it.
        if (e->op != TOK_MINUS || !e->operand || e->operand->kind != EXPR_INT) return false;
        *out = static_cast<i64>(0ull - static_cast<u64>(e->operand->int_value));
        return true;
    case EXPR_FIELD: {
        bool fl;
        double fv;
        return const_scalar(c, e, depth, &fl, out, &fv) && !fl;
    }
    case EXPR_IDENT: {
        AstConst *k = named_const(c, e);
        // The range check below runs at each link of a chain. If A is an i32 of 300 and B is a u8
        // set to A, A passes but B fails on 300 > 255, and so does whatever names B.
        if (!k || !static_scalar(c, k->value, depth + 1, out)) return false;
        AstTypeRef *t = lwr_resolve_alias(c, k->type);
        if (!t) return true;
        i64 v = *out;
        // Among named types only enums count; a value typed as a struct is never static.
        if (t->kind == TREF_NAMED) return lwr_find_enum(c, t->name, t->name_len) >= 0;
        if (t->kind != TREF_PRIMITIVE) return false;
        switch (t->prim) {
        case TOK_I8: return v >= -128 && v <= 127;
        case TOK_I16: return v >= -32768 && v <= 32767;
        case TOK_I32: return v >= INT32_MIN && v <= INT32_MAX;
        case TOK_I64: return true;
        case TOK_U8: return v >= 0 && v <= 255;
        case TOK_U16: return v >= 0 && v <= 65535;
        case TOK_U32: return v >= 0 && v <= 0xFFFFFFFFll;
        case TOK_BOOL: return v == 0 || v == 1;
        default: return false;  // u64 and floats are never static
        }
    }
    default:
        return false;
    }
}

// Three-valued: 1 for true, 0 for false, and -1 when the condition is not known at compile time.
// Tests on a result must therefore look for a negative value first, as -1 would otherwise read as
// true.
static i32 static_cond(LowerContext *c, const AstExpr *e, u32 depth) {
    if (!e || depth > 16) return -1;
    switch (e->kind) {
    case EXPR_BOOL: return e->bool_value ? 1 : 0;
    case EXPR_IDENT: {
        if (lwr_find_local(c, e->name, e->name_len) >= 0) return -1;
        AstConst *k = named_const(c, e);
        return k ? static_cond(c, k->value, depth + 1) : -1;
    }
    case EXPR_UNARY: {
        if (e->op != TOK_BANG) return -1;
        i32 v = static_cond(c, e->operand, depth + 1);
        return v < 0 ? -1 : !v;
    }
    case EXPR_BINARY: {
        if (e->op == TOK_AND_AND || e->op == TOK_OR_OR) {
            // A known left side can settle the result alone, as at run time: false && x is 0
            // whatever x is. A known right side cannot, so x && false with an unknown x stays -1.
            i32 l = static_cond(c, e->lhs, depth + 1);
            if (e->op == TOK_AND_AND && l == 0) return 0;
            if (e->op == TOK_OR_OR && l == 1) return 1;
            i32 r = static_cond(c, e->rhs, depth + 1);
            if (l < 0 || r < 0) return -1;
            return e->op == TOK_AND_AND ? (l && r) : (l || r);
        }
        if (e->op != TOK_EQ && e->op != TOK_NE) return -1;
        // Strings are compared only if both sides are constant strings. With a string on one side
        // only, static_scalar rejects it and the comparison is not static.
        const AstExpr *a = const_string(c, e->lhs, depth + 1), *b = const_string(c, e->rhs, depth + 1);
        i32 eq;
        if (a && b) {
            // The length test comes first, so memcmp stays within both texts, and two empty
            // strings are equal without their bytes being touched.
            eq = a->len == b->len && (a->len == 0 || memcmp(a->bytes, b->bytes, a->len) == 0);
        } else {
            i64 x, y;
            if (!static_scalar(c, e->lhs, depth + 1, &x) || !static_scalar(c, e->rhs, depth + 1, &y)) return -1;
            eq = x == y;
        }
        return e->op == TOK_EQ ? eq : !eq;
    }
    default:
        return -1;
    }
}

i32 lwr_static_cond(LowerContext *c, const AstExpr *cond) { return static_cond(c, cond, 0); }
