// Attribute getters: `v.attr(A)` in compile-time code reads the arguments of
// the use of A among v's attributes. Each such call gets a record with one
// field per parameter of A's declaration and a function that fills it:
//   fn __ct_attrv_get_N(s: i64, a: attr) -> __ct_attrv_N {
//       var r: __ct_attrv_N; __ct_attr_into(s, a, &r as i64, N); return r;
//   }
// The image builder adds both to the unit; `__ct_attr_into` writes the
// arguments into the record in the machine's memory.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../front/arena.h"
#include "ct_emit.h"

// The bytes come from the arena and start at zero, so node fields that the builders below leave
// unset read as null or 0. Returns null when the arena has no memory.
static void *zalloc(ZirkArena *a, u64 n, u64 align) {
    void *p = zirk_arena_alloc(a, n, align);
    if (p) memset(p, 0, n);
    return p;
}

// Keeps the `name` pointer without copying the text, so the string must live as long as the node.
// The callers pass a literal or an arena string.
static AstTypeRef *named_ref(ZirkArena *a, const char *name, SrcLoc at) {
    AstTypeRef *t = static_cast<AstTypeRef *>(zalloc(a, sizeof(AstTypeRef), alignof(AstTypeRef)));
    if (!t) return nullptr;
    t->kind = TREF_NAMED;
    t->name = name;
    t->name_len = static_cast<u32>(strlen(name));
    t->loc = at;
    return t;
}

static AstStmt *new_stmt(ZirkArena *a, u32 kind, SrcLoc at) {
    AstStmt *s = static_cast<AstStmt *>(zalloc(a, sizeof(AstStmt), alignof(AstStmt)));
    if (s) {
        s->kind = kind;
        s->loc = at;
    }
    return s;
}

// The 48 bytes hold the longest name made here: the 15 characters of "__ct_attrv_get_", at most 10
// digits of a u32 and the terminator make 26.
static char *numbered(ZirkArena *a, const char *prefix, u32 n) {
    char *s = static_cast<char *>(zirk_arena_alloc(a, 48, 1));
    if (s) snprintf(s, 48, "%s%u", prefix, n);
    return s;
}

// Builds the record and the filler function for one use of `decl` and returns the function's name,
// or null when memory runs out. The nodes live in the state's arena; only the table of getters is
// on the heap. The same `decl` passed twice gives two getters, as no earlier entry is looked up.
const char *ct_attr_getter_add(ComptimeState *st, const AstAttrDecl *decl, SrcLoc at) {
    ZirkArena *a = st->arena;
    if (st->attr_getter_count == st->attr_getter_cap) {
        // The capacity goes 16, 32, 64 and so on. Growth may move the table, so a pointer to an
        // entry does not survive another add.
        u32 cap = st->attr_getter_cap ? st->attr_getter_cap * 2 : 16;
        CtAttrGetter *p = static_cast<CtAttrGetter *>(realloc(st->attr_getters, sizeof(CtAttrGetter) * cap));
        if (!p) return nullptr;
        st->attr_getters = p;
        st->attr_getter_cap = cap;
    }
    // This number ties the parts together: it ends both names, is the last argument of the
    // `__ct_attr_into` call and is the entry's index in the table.
    u32 n = st->attr_getter_count;
    char *rec_name = numbered(a, "__ct_attrv_", n), *fn_name = numbered(a, "__ct_attrv_get_", n);
    AstStruct *rec = static_cast<AstStruct *>(zalloc(a, sizeof(AstStruct), alignof(AstStruct)));
    AstField *fields = decl->param_count
                           ? static_cast<AstField *>(zalloc(a, sizeof(AstField) * decl->param_count, alignof(AstField)))
                           : nullptr;
    // A declaration without parameters has null `fields` legitimately, so that null counts as a
    // failure only when there are parameters.
    if (!rec_name || !fn_name || !rec || (decl->param_count && !fields)) return nullptr;
    for (u32 i = 0; i < decl->param_count; i++) {
        fields[i].name = decl->params[i].name;
        fields[i].name_len = decl->params[i].name_len;
        // The type node is shared with the attribute's declaration, not copied, so a change made
        // through one is seen through the other.
        fields[i].type = decl->params[i].type;
    }
    rec->loc = at;
    rec->name = rec_name;
    rec->name_len = static_cast<u32>(strlen(rec_name));
    rec->fields = fields;
    rec->field_count = decl->param_count;
    rec->is_generated = 1;

    AstParam *ps = static_cast<AstParam *>(zalloc(a, sizeof(AstParam) * 2, alignof(AstParam)));
    AstTypeRef *i64t = static_cast<AstTypeRef *>(zalloc(a, sizeof(AstTypeRef), alignof(AstTypeRef)));
    AstTypeRef *attrt = named_ref(a, "attr", at), *rect = named_ref(a, rec_name, at), *rett = named_ref(a, rec_name, at);
    AstStmt *body = new_stmt(a, STMT_BLOCK, at), *var = new_stmt(a, STMT_VAR, at), *call = new_stmt(a, STMT_EXPR, at),
            *ret = new_stmt(a, STMT_RETURN, at);
    AstExpr *args[4] = {ct_x_ident(a, "s", at), ct_x_ident(a, "a", at), ct_x_addr_i64(a, "r", at), ct_x_int(a, n, at)};
    AstFn *f = static_cast<AstFn *>(zalloc(a, sizeof(AstFn), alignof(AstFn)));
    // One check covers every allocation since the record was made. It must come before the fields
    // are set and before the call expression takes over `args`.
    if (!ps || !i64t || !attrt || !rect || !rett || !body || !var || !call || !ret || !args[0] || !args[1] || !args[2] ||
        !args[3] || !f)
        return nullptr;
    i64t->kind = TREF_PRIMITIVE;
    i64t->prim = TOK_I64;
    i64t->loc = at;
    ps[0].name = "s";
    ps[0].name_len = 1;
    ps[0].type = i64t;
    ps[1].name = "a";
    ps[1].name_len = 1;
    ps[1].type = attrt;
    var->var_name = "r";
    var->var_name_len = 1;
    var->type = rect;
    call->expr = ct_x_call(a, "__ct_attr_into", at, 4, args);
    ret->expr = ct_x_ident(a, "r", at);
    if (!call->expr || !ret->expr) return nullptr;
    // The body is the chain var, call, return. The last `next` is already null because the nodes
    // start zeroed.
    var->next = call;
    call->next = ret;
    body->stmts = var;
    f->loc = at;
    f->name = fn_name;
    f->name_len = static_cast<u32>(strlen(fn_name));
    f->params = ps;
    f->param_count = 2;
    f->result = rett;
    f->body = body;
    f->is_comptime = 1;
    f->ct_copy = 1;
    // The entry is stored and counted only once everything is built. After an earlier null return
    // the count is unchanged, and the next add takes the same number.
    st->attr_getters[n] = CtAttrGetter{decl, rec, f};
    st->attr_getter_count++;
    return fn_name;
}

// Keeps the table's memory for reuse; numbering starts again at 0, so later getters repeat earlier
// names.
void ct_attr_getters_clear(ComptimeState *st) { st->attr_getter_count = 0; }

// Frees the table alone, as its records and functions belong to the arena. The zeroed state lets a
// later add start from an empty table.
void ct_attr_getters_free(ComptimeState *st) {
    free(st->attr_getters);
    st->attr_getters = nullptr;
    st->attr_getter_count = st->attr_getter_cap = 0;
}

// Accepts a primitive type node, or a named one spelled like a primitive; isize and usize count as
// i64 and u64. On false `*prim` is left untouched.
static bool prim_of(const AstTypeRef *t, u32 *prim) {
    static const struct {
        const char *name;
        u32 prim;
    } k_names[] = {{"i8", TOK_I8},   {"i16", TOK_I16}, {"i32", TOK_I32}, {"i64", TOK_I64},   {"u8", TOK_U8},
                   {"u16", TOK_U16}, {"u32", TOK_U32}, {"u64", TOK_U64}, {"f32", TOK_F32},   {"f64", TOK_F64},
                   {"bool", TOK_BOOL}, {"string", TOK_STRING}, {"isize", TOK_I64}, {"usize", TOK_U64}};
    if (!t) return false;
    if (t->kind == TREF_PRIMITIVE) {
        *prim = t->prim;
        return true;
    }
    if (t->kind != TREF_NAMED) return false;
    for (const auto &k : k_names)
        if (strlen(k.name) == t->name_len && memcmp(k.name, t->name, t->name_len) == 0) {
            *prim = k.prim;
            return true;
        }
    return false;
}

// One argument into a field of a primitive type: integers by their width,
// floats as the field's width, texts as string views the machine may read.
static bool write_field(ComptimeState *st, u8 *dst, u64 size, u32 prim, const CtValue *v) {
    switch (prim) {
    case TOK_STRING: {
        if (!v || v->kind != 3) return false;
        char *copy = static_cast<char *>(zirk_arena_alloc(st->arena, static_cast<u64>(v->count) + 1, 1));
        if (!copy) return false;
        if (v->count) memcpy(copy, v->text, v->count);
        copy[v->count] = 0;
        ct_add_range(st, copy, static_cast<u64>(v->count) + 1);
        // The view is pointer, length and a zero third word, 24 bytes in all. An empty text gets a
        // null pointer, though its one-byte copy was still made.
        u64 d[3] = {v->count ? reinterpret_cast<u64>(copy) : 0, v->count, 0};
        memcpy(dst, d, sizeof d);
        return true;
    }
    case TOK_F32:
    case TOK_F64: {
        if (!v || (v->kind != 1 && v->kind != 0)) return false;
        // An integer argument is accepted for a float parameter: 3 is stored as 3.0.
        double x = v->kind == 1 ? v->f : static_cast<double>(v->i);
        if (prim == TOK_F32) {
            float y = static_cast<float>(x);
            memcpy(dst, &y, 4);
        } else {
            memcpy(dst, &x, 8);
        }
        return true;
    }
    case TOK_BOOL:
        if (!v || v->kind != 2) return false;
        dst[0] = v->i != 0;
        return true;
    default:
        if (!v || v->kind != 0 || size > 8) return false;
        // Keeping the low bytes truncates without a range check: 300 into a one-byte field stores
        // 44, and -1 into two bytes stores FF FF.
        memcpy(dst, &v->i, size);  // little-endian: the low bytes
        return true;
    }
}

// Fills the record at `out` for getter `g`, the number built into the generated call. Problems are
// recorded on the run and the function returns normally.
void ct_attr_into(CtRun *run, const CtValue *set, const CtValue *attr, u64 out, u64 g) {
    ComptimeState *st = run->st;
    const CtAttrGetter *get = &st->attr_getters[g];
    const AstAttrDecl *decl = get->decl;
    int dn = static_cast<int>(decl->name_len);
    CtValue args;
    // Remembered so that `reported` is set only when the lookup below itself raised the state's
    // failure flag, not when it was already up.
    u8 failed = st->failed;
    int r = ct_attrs_args(st, set, attr, ct_user_loc(run), &args);
    if (r < 0) {
        run->reported = st->failed && !failed;
        ct_record(run, ct_user_loc(run), "attr()");
        return;
    }
    if (r == 0) {
        ct_record(run, ct_user_loc(run),
                  ct_fmt(st->arena, "attr(%.*s): there is no @%.*s here; ask has_attr(%.*s) first", dn, decl->name, dn, decl->name,
                         dn, decl->name));
        return;
    }
    const AstStruct *rec = get->record;
    u32 n = rec->field_count;
    // This comes after the lookup, so a missing attribute is reported even when it has no
    // parameters. It also avoids calloc(0), whose possible null would look like exhausted memory.
    if (!n) return;
    u64 *offsets = static_cast<u64 *>(calloc(n, sizeof(u64))), *sizes = static_cast<u64 *>(calloc(n, sizeof(u64)));
    if (!offsets || !sizes || !ct_field_layout(st, rec->fields, n, false, false, offsets, sizes)) {
        free(offsets);
        free(sizes);
        ct_record(run, ct_user_loc(run), "out of memory for compile-time execution");
        return;
    }
    // The end of the furthest field, so one check covers all the writes: fields at 0 and 8 with
    // sizes 8 and 1 give 9.
    u64 end = 0;
    for (u32 i = 0; i < n; i++)
        if (offsets[i] + sizes[i] > end) end = offsets[i] + sizes[i];
    if (!ct_mem_ok(run, out, end, true)) {
        ct_record(run, ct_user_loc(run), "attr() was given memory outside the compile-time machine");
    } else {
        u8 *base = reinterpret_cast<u8 *>(static_cast<uintptr_t>(out));
        for (u32 i = 0; i < n; i++) {
            const AstField *f = &rec->fields[i];
            const CtValue *v = nullptr;
            // Arguments are matched to fields by name, not position, and the first match wins.
            // Unless `args` is of kind 6, no field finds a value.
            for (u32 k = 0; args.kind == 6 && k < args.count && !v; k++)
                if (args.members[k].name_len == f->name_len && memcmp(args.members[k].name, f->name, f->name_len) == 0)
                    v = args.members[k].value;
            u32 prim = 0;
            // A missing argument, or one of another type than its parameter
            // (which the attribute's use was checked against), leaves zero.
            if (v && prim_of(f->type, &prim) && !write_field(st, base + offsets[i], sizes[i], prim, v) && prim == TOK_STRING &&
                v->kind == 3) {
                // For a text value going into a string field, write_field fails only when its copy
                // cannot be allocated, so this case alone is an error.
                ct_record(run, ct_user_loc(run), "out of memory for compile-time execution");
                break;
            }
        }
    }
    free(offsets);
    free(sizes);
}
