// The compile-time log of an `@emit` (a tree of frames: values recorded by
// template node, and the iterations of each comptime for), the reading of a
// generator's values out of the machine's memory into log values, and the
// intrinsics generator code calls to fill the log and to replay it.
#include <cstdlib>
#include <cstring>

#include "../front/arena.h"
#include "../front/scanner.h"
#include "../lower/lower.h"
#include "ct_emit.h"

// Two empty names are equal without a look at their pointers, which may then be null.
static bool name_eq(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || memcmp(a, b, an) == 0); }

// Makes room for `need` items by doubling from 8: cap 8 and need 20 give 32. The new slots are
// uninitialised, and pointers into the old array are stale after a move. Items are moved bytewise
// by realloc, so T must be a plain type.
template <class T> static bool grow(T **items, u32 *cap, u32 need) {
    if (need <= *cap) return true;
    u32 n = *cap ? *cap : 8;
    while (n < need) n *= 2;
    // The result goes to a local first, so on failure the caller still holds the old array and its
    // capacity.
    T *p = static_cast<T *>(realloc(*items, sizeof(T) * n));
    if (!p) return false;
    *items = p;
    *cap = n;
    return true;
}

// ---------------------------------------------------------------------------
// The log
// ---------------------------------------------------------------------------

static CtFrame *frame_new(CtLog *log, CtFrame *parent, const void *loop) {
    // Room in the list is made before the frame is allocated, so a frame that exists can always be
    // entered in it and ct_log_free will find it.
    if (!grow(&log->frames, &log->cap, log->count + 1)) return nullptr;
    CtFrame *f = static_cast<CtFrame *>(calloc(1, sizeof(CtFrame)));
    if (!f) return nullptr;
    f->parent = parent;
    f->loop = loop;
    log->frames[log->count++] = f;
    return f;
}

// The root is the one frame with neither a parent nor a loop. The checks for a parent in the loop
// functions keep `current` from ever moving above it.
CtLog *ct_log_new(void) {
    CtLog *log = static_cast<CtLog *>(calloc(1, sizeof(CtLog)));
    if (!log) return nullptr;
    log->root = log->current = frame_new(log, nullptr, nullptr);
    if (!log->root) {
        free(log->frames);
        free(log);
        return nullptr;
    }
    return log;
}

// Frames are freed from the flat list, not by walking the tree. The `iters` arrays only point at
// frames in that same list, so just the arrays are freed here; freeing their elements would free
// the frames twice. Null is accepted.
void ct_log_free(CtLog *log) {
    if (!log) return;
    for (u32 i = 0; i < log->count; i++) {
        CtFrame *f = log->frames[i];
        for (u32 k = 0; k < f->loop_count; k++) free(f->loops[k].iters);
        free(f->loops);
        free(f->values);
        free(f);
    }
    free(log->frames);
    free(log);
}

// Only the current frame is searched, so a value put inside an iteration hides an outer one with
// the same key instead of overwriting it. A second put in the same frame replaces the value and
// keeps its count of uses.
bool ct_log_put(CtLog *log, const void *key, const CtValue *v) {
    CtFrame *f = log->current;
    for (u32 i = 0; i < f->count; i++)
        if (f->values[i].key == key) {
            f->values[i].value = *v;
            return true;
        }
    if (!grow(&f->values, &f->cap, f->count + 1)) return false;
    f->values[f->count++] = CtLogValue{key, *v, 0};
    return true;
}

// Finds the entry of a loop in this one frame. Null means absent when `add` is false, and out of
// memory when it is true. An added entry may move the array, so entries found earlier must be
// looked up again.
static CtLoopEntry *loop_in(CtFrame *f, const void *key, bool add) {
    for (u32 i = 0; i < f->loop_count; i++)
        if (f->loops[i].key == key) return &f->loops[i];
    if (!add || !grow(&f->loops, &f->loop_cap, f->loop_count + 1)) return nullptr;
    CtLoopEntry *e = &f->loops[f->loop_count++];
    memset(e, 0, sizeof *e);
    e->key = key;
    return e;
}

// Enters the loop even before it has an iteration, so a loop that runs zero times is found by
// ct_frame_iters with a count of 0 rather than not found at all.
bool ct_log_loop(CtLog *log, const void *key) {
    if (log->current->loop == key && log->current->parent) log->current = log->current->parent;
    return loop_in(log->current, key, true) != nullptr;
}

// Opens a new frame for one iteration and makes it current. With P running loop K, the first call
// makes A under P; the second finds A current with loop K, steps back to P and makes B under P.
// Without the step back, B would nest in A and see its values.
bool ct_log_iter(CtLog *log, const void *key) {
    // Consecutive iterations are siblings under the frame that runs the loop.
    if (log->current->loop == key && log->current->parent) log->current = log->current->parent;
    CtLoopEntry *e = loop_in(log->current, key, true);
    // Growing the list before the frame is made means the append below cannot fail.
    if (!e || !grow(&e->iters, &e->cap, e->count + 1)) return false;
    CtFrame *f = frame_new(log, log->current, key);
    if (!f) return false;
    e = loop_in(log->current, key, false);  // the frame list may have moved nothing, the loop array stays
    e->iters[e->count++] = f;
    log->current = f;
    return true;
}

// Leaves the last iteration's frame. After a loop with no iterations the current frame is not one
// of this loop's, and nothing changes.
void ct_log_loop_end(CtLog *log, const void *key) {
    if (log->current->loop == key && log->current->parent) log->current = log->current->parent;
}

// Looks from the given frame outwards, so the innermost value wins and an iteration also sees what
// enclosing frames recorded. Each hit is counted for ct_log_stats. The pointer leads into the
// frame's array, so a later put to that frame may invalidate it.
CtValue *ct_frame_get(CtFrame *f, const void *key) {
    for (; f; f = f->parent)
        for (u32 i = 0; i < f->count; i++)
            if (f->values[i].key == key) {
                f->values[i].uses++;
                return &f->values[i].value;
            }
    return nullptr;
}

// Searches outwards like ct_frame_get, but stops at the nearest frame that has the loop, even if
// its list is empty. True with a count of 0 is therefore different from false.
bool ct_frame_iters(CtFrame *f, const void *key, CtFrame ***iters, u32 *count) {
    for (; f; f = f->parent)
        if (CtLoopEntry *e = loop_in(f, key, false)) {
            *iters = e->iters;
            *count = e->count;
            return true;
        }
    *iters = nullptr;
    *count = 0;
    return false;
}

// A value counts once for each frame that holds it: one put in the body of a loop of three
// iterations adds 3. Unused ones are those ct_frame_get never returned.
u32 ct_log_stats(const CtLog *log, u64 *values, u64 *unused) {
    *values = *unused = 0;
    if (!log) return 0;
    for (u32 i = 0; i < log->count; i++)
        for (u32 k = 0; k < log->frames[i]->count; k++) {
            (*values)++;
            if (!log->frames[i]->values[k].uses) (*unused)++;
        }
    return log->missing;
}

// ---------------------------------------------------------------------------
// Values out of the machine's memory
// ---------------------------------------------------------------------------

enum : u32 { MV_DEPTH = 32, MV_MAX_ITEMS = 1u << 20 };

// State of one read, shared by the whole recursion. `why` is set where the read fails, and `items`
// adds up the elements of all nested lists, so many small lists meet the same limit as one large
// list.
struct MemReader {
    CtRun *run;
    ComptimeState *st;
    const char *why;
    u64 items;
};

// The first match in the list wins when a name is declared twice.
template <class T> static T *find_decl(T *list, const char *n, u32 len) {
    for (T *d = list; d; d = d->next)
        if (name_eq(d->name, d->name_len, n, len)) return d;
    return nullptr;
}

// A named type followed through the aliases of the module and the prelude.
static AstTypeRef *unalias(ComptimeState *st, AstTypeRef *t) {
    // The step limit ends a cycle such as A = B, B = A; the result is then still a named type. The
    // module is searched before the prelude, so its own alias hides one of the same name there.
    // Only a null input gives null.
    for (u32 i = 0; t && t->kind == TREF_NAMED && i < MV_DEPTH; i++) {
        AstTypeAlias *a = find_decl(st->module->aliases, t->name, t->name_len);
        if (!a && st->prelude) a = find_decl(st->prelude->aliases, t->name, t->name_len);
        if (!a || !a->type) return t;
        t = a->type;
    }
    return t;
}

// Aliases are not followed here, so the caller passes a type that has been through unalias. The
// same holds for enum_of.
static AstStruct *struct_of(ComptimeState *st, const AstTypeRef *t) {
    if (!t || t->kind != TREF_NAMED) return nullptr;
    AstStruct *s = find_decl(st->module->structs, t->name, t->name_len);
    if (!s && st->prelude) s = find_decl(st->prelude->structs, t->name, t->name_len);
    return s;
}

static AstEnum *enum_of(ComptimeState *st, const AstTypeRef *t) {
    if (!t || t->kind != TREF_NAMED) return nullptr;
    AstEnum *e = find_decl(st->module->enums, t->name, t->name_len);
    if (!e && st->prelude) e = find_decl(st->prelude->enums, t->name, t->name_len);
    return e;
}

// Zero means the type is no primitive. A primitive may also arrive as a plain name, hence the
// table. The type must not be null.
static u32 prim_of(const AstTypeRef *t) {
    if (t->kind == TREF_PRIMITIVE) return t->prim;
    if (t->kind != TREF_NAMED) return 0;
    static const struct {
        const char *n;
        u32 p;
    } k[] = {{"i8", TOK_I8},   {"i16", TOK_I16}, {"i32", TOK_I32}, {"i64", TOK_I64},     {"u8", TOK_U8},
             {"u16", TOK_U16}, {"u32", TOK_U32}, {"u64", TOK_U64}, {"f32", TOK_F32},     {"f64", TOK_F64},
             {"bool", TOK_BOOL}, {"string", TOK_STRING}, {"color", TOK_COLOR}};
    for (const auto &e : k)
        if (name_eq(e.n, static_cast<u32>(strlen(e.n)), t->name, t->name_len)) return e.p;
    return 0;
}

static bool is_handle(const AstTypeRef *t) {
    return t->kind == TREF_NAMED && (name_eq(t->name, t->name_len, "type", 4) || name_eq(t->name, t->name_len, "module", 6) ||
                                     name_eq(t->name, t->name_len, "attr", 4));
}

// Declared ahead because lay and struct_lay call each other for nested records.
static bool lay(ComptimeState *st, AstTypeRef *t, u64 *size, u32 *align, u32 depth);

// Lays the fields out in order; `offsets`, when given, needs room for field_count entries. Lay
// passes null because it wants only the total. One field of unknown layout makes the whole record
// unknown.
static bool struct_lay(ComptimeState *st, AstStruct *s, u64 *offsets, u64 *size, u32 *align, u32 depth) {
    if (s->is_opaque) return false;
    LayoutState ls;
    zirk_layout_init(&ls, s->is_packed);
    for (u32 i = 0; i < s->field_count; i++) {
        u64 fs;
        u32 fa;
        // The layout functions take 32-bit sizes, while an array may be as large as 1 << 40 bytes,
        // so larger fields are refused before the cast.
        if (!lay(st, s->fields[i].type, &fs, &fa, depth + 1) || fs > 0xFFFFFFFFull) return false;
        u32 off = zirk_layout_field(&ls, static_cast<u32>(fs), fa);
        if (offsets) offsets[i] = off;
    }
    *size = zirk_layout_finish(&ls, s->align, align);
    return true;
}

// Gives the size and alignment a value has in the machine's memory, which read_val relies on for
// offsets and strides. False means the layout is unknown. The depth limit also ends a record that
// contains itself by value, as each nested field adds one.
static bool lay(ComptimeState *st, AstTypeRef *t, u64 *size, u32 *align, u32 depth) {
    if (!t || depth > MV_DEPTH) return false;
    t = unalias(st, t);
    if (u32 p = prim_of(t)) {
        switch (p) {
        case TOK_I8: case TOK_U8: case TOK_BOOL: *size = *align = 1; return true;
        case TOK_I16: case TOK_U16: *size = *align = 2; return true;
        case TOK_I32: case TOK_U32: case TOK_F32: *size = *align = 4; return true;
        // This must agree with StringDesc, which read_val copies whole from the same address; a
        // list of strings is stepped through 24 bytes at a time.
        case TOK_STRING: *size = 24; *align = 8; return true;
        default: *size = *align = 8; return true;
        }
    }
    if (is_handle(t)) {
        *size = *align = 8;
        return true;
    }
    switch (t->kind) {
    case TREF_POINTER: case TREF_FN: *size = *align = 8; return true;
    // Two 8-byte words, the address and then the count, as read_val takes them apart.
    case TREF_SLICE: *size = 16; *align = 8; return true;
    case TREF_ARRAY: {
        u64 es;
        u32 ea;
        if (!t->size || t->size->kind != EXPR_INT || t->size->int_value < 0 || !lay(st, t->elem, &es, &ea, depth + 1)) return false;
        u64 n = static_cast<u64>(t->size->int_value);
        // Dividing first keeps the product from overflowing: with 4-byte elements n may be up to 1
        // << 38. A zero element size skips the division.
        if (es && n > (1ull << 40) / es) return false;
        *size = n * es;
        *align = ea;
        return true;
    }
    case TREF_NAMED:
        // Enums are tried before records. One without a backing type takes 8 bytes.
        if (AstEnum *e = enum_of(st, t)) {
            if (e->backing) return lay(st, e->backing, size, align, depth + 1);
            *size = *align = 8;
            return true;
        }
        if (AstStruct *s = struct_of(st, t)) return struct_lay(st, s, nullptr, size, align, depth);
        return false;
    default: return false;
    }
}

static bool rd(MemReader *r, u64 addr, void *out, u64 n) {
    // Machine addresses are used directly as host pointers, so the range must be checked before
    // the copy. A length of zero skips the check, which lets an empty value carry any address.
    if (n && !ct_mem_ok(r->run, addr, n, false)) {
        r->why = "it points outside the compile-time machine's memory";
        return false;
    }
    if (n) memcpy(out, reinterpret_cast<const void *>(static_cast<uintptr_t>(addr)), n);
    return true;
}

// A function of an imported module that the module being compiled does not
// declare is named as the module names it: `alias.f` of the one import that
// has such a pub function (with more than one the plain name stays).
static void fn_as_named(ComptimeState *st, CtValue *v) {
    const AstModule *m = st->module;
    // A name that already has a dot is left as it is.
    if (!m || memchr(v->text, '.', v->count)) return;
    for (const AstFn *f = m->fns; f; f = f->next)
        if (!f->receiver && f->name_len == v->count && memcmp(f->name, v->text, v->count) == 0) return;
    const AstImport *hit = nullptr;
    for (const AstImport *im = m->imports; im; im = im->next) {
        // Skips imports that list names, have no alias or were not resolved, since `alias.f` could
        // not be formed or checked for them.
        if (im->name_count || !im->alias_len || !im->resolved) continue;
        for (const AstFn *f = im->resolved->fns; f; f = f->next)
            if (f->is_pub && !f->receiver && !f->is_stub && f->name_len == v->count && memcmp(f->name, v->text, v->count) == 0) {
                if (hit) return;
                hit = im;
                break;
            }
    }
    if (!hit) return;
    // Alias `m` and function `add` make `m.add`: 5 characters and a NUL, so 6 bytes are allocated
    // and the count becomes 5. If the allocation fails, the plain name stays.
    char *t = static_cast<char *>(zirk_arena_alloc(st->arena, hit->alias_len + 1 + v->count + 1, 1));
    if (!t) return;
    memcpy(t, hit->alias, hit->alias_len);
    t[hit->alias_len] = '.';
    memcpy(t + hit->alias_len + 1, v->text, v->count);
    t[hit->alias_len + 1 + v->count] = 0;
    v->text = t;
    v->count = hit->alias_len + 1 + v->count;
}

static bool read_val(MemReader *r, u64 addr, AstTypeRef *t, CtValue *out, u32 depth);

// Reads n elements stored one after another into an arena list. Kind and items are set only once
// every element has been read; an empty list has null items.
static bool read_items(MemReader *r, u64 addr, u64 n, AstTypeRef *elem, CtValue *out, u32 depth) {
    u64 es;
    u32 ea;
    if (!lay(r->st, elem, &es, &ea, 0)) {
        r->why = "an element whose layout is unknown";
        return false;
    }
    r->items += n;
    // Both tests are needed: a huge n could wrap the running total back to a small number, and the
    // test of n itself catches that.
    if (n > MV_MAX_ITEMS || r->items > MV_MAX_ITEMS) {
        r->why = "the value is too large for a template";
        return false;
    }
    CtValue *items = n ? static_cast<CtValue *>(zirk_arena_alloc(r->st->arena, sizeof(CtValue) * n, alignof(CtValue))) : nullptr;
    if (n && !items) {
        r->why = "out of memory";
        return false;
    }
    for (u64 i = 0; i < n; i++)
        if (!read_val(r, addr + i * es, elem, &items[i], depth + 1)) return false;
    out->kind = 7;
    out->count = static_cast<u32>(n);
    out->items = items;
    return true;
}

// Copies the bytes out of the machine's memory into the arena. The length must fit the 32-bit
// count; the added NUL is not counted.
static bool read_text(MemReader *r, u64 p, i64 n, CtValue *out) {
    if (n < 0 || n > 0xFFFFFFFFll) {
        r->why = "a string of a bad length";
        return false;
    }
    char *c = static_cast<char *>(zirk_arena_alloc(r->st->arena, static_cast<u64>(n) + 1, 1));
    if (!c) {
        r->why = "out of memory";
        return false;
    }
    if (n && !rd(r, p, c, static_cast<u64>(n))) return false;
    c[n] = 0;
    out->kind = 3;
    out->count = static_cast<u32>(n);
    out->text = c;
    return true;
}

// Turns the bytes at `addr` into a log value according to type t. The kinds set here are 0
// integer, 1 float, 2 bool, 3 text, 4 none, 5 type, 6 record and 7 list. The kind stays none until
// the value has been read completely, so a failure never leaves a half-built one behind.
static bool read_val(MemReader *r, u64 addr, AstTypeRef *t, CtValue *out, u32 depth) {
    memset(out, 0, sizeof *out);
    out->kind = 4;
    if (!t || depth > MV_DEPTH) {
        r->why = "the value is nested too deeply";
        return false;
    }
    t = unalias(r->st, t);
    if (u32 p = prim_of(t)) {
        u8 b[8] = {};
        switch (p) {
        case TOK_STRING: {
            StringDesc d;
            return rd(r, addr, &d, sizeof d) && read_text(r, reinterpret_cast<u64>(d.data), d.len, out);
        }
        case TOK_BOOL:
            if (!rd(r, addr, b, 1)) return false;
            out->kind = 2;
            out->i = b[0] != 0;
            return true;
        case TOK_F32: {
            float f;
            if (!rd(r, addr, &f, 4)) return false;
            out->kind = 1;
            out->f = f;
            return true;
        }
        case TOK_F64:
            if (!rd(r, addr, &out->f, 8)) return false;
            out->kind = 1;
            return true;
        default: break;
        }
        u64 size;
        u32 align;
        // The result needs no check: strings were handled above, and the primitives left have a
        // known size of at most 8, which fits b.
        lay(r->st, t, &size, &align, 0);
        if (!rd(r, addr, b, size)) return false;
        i64 v = 0;
        // Each width is widened by its own signedness: the byte 0xFF gives -1 as i8 and 255 as u8.
        switch (p) {
        case TOK_I8: v = static_cast<i8>(b[0]); break;
        case TOK_U8: v = b[0]; break;
        case TOK_I16: { i16 x; memcpy(&x, b, 2); v = x; break; }
        case TOK_U16: { u16 x; memcpy(&x, b, 2); v = x; break; }
        case TOK_I32: { i32 x; memcpy(&x, b, 4); v = x; break; }
        case TOK_U32: { u32 x; memcpy(&x, b, 4); v = x; break; }
        default: memcpy(&v, b, 8); break;
        }
        out->kind = 0;
        out->i = v;
        return true;
    }
    if (is_handle(t)) {
        i64 v;
        if (!rd(r, addr, &v, 8)) return false;
        // Only type values splice; a module or attribute handle stays none.
        if (name_eq(t->name, t->name_len, "type", 4)) {
            out->kind = 5;
            out->i = v;
        }
        return true;
    }
    if (t->kind == TREF_SLICE) {
        u64 d[2];
        if (!rd(r, addr, d, 16)) return false;
        AstTypeRef *el = unalias(r->st, t->elem);
        u32 ep = el ? prim_of(el) : 0;
        // A count too large for i64 turns negative in the cast and is refused by read_text.
        if (ep == TOK_U8 || ep == TOK_I8) return read_text(r, d[0], static_cast<i64>(d[1]), out);  // bytes read as text
        return read_items(r, d[0], d[1], t->elem, out, depth);
    }
    // An array lies in place at `addr`, with no descriptor to read first. Unlike a slice, an array
    // of bytes becomes a list, not text.
    if (t->kind == TREF_ARRAY) {
        if (!t->size || t->size->kind != EXPR_INT || t->size->int_value < 0) {
            r->why = "an array whose length is unknown";
            return false;
        }
        return read_items(r, addr, static_cast<u64>(t->size->int_value), t->elem, out, depth);
    }
    if (AstEnum *e = enum_of(r->st, t)) {
        u64 size = 8;
        u32 align = 8;
        if (e->backing) lay(r->st, e->backing, &size, &align, 0);
        u8 b[8] = {};
        // The buffer holds 8 bytes, so a wider backing type is refused, such as a string with its
        // 24.
        if (size > 8 || !rd(r, addr, b, size)) return false;
        i64 v = 0;
        memcpy(&v, b, size);
        out->kind = 0;
        out->i = v;
        return true;
    }
    if (AstStruct *s = struct_of(r->st, t)) {
        // One extra slot keeps the requested size above zero for a record without fields, as null
        // is taken to mean out of memory.
        u64 *offs = static_cast<u64 *>(zirk_arena_alloc(r->st->arena, sizeof(u64) * (s->field_count + 1), alignof(u64)));
        CtMember *m = static_cast<CtMember *>(zirk_arena_alloc(r->st->arena, sizeof(CtMember) * (s->field_count + 1), alignof(CtMember)));
        CtValue *vals = static_cast<CtValue *>(zirk_arena_alloc(r->st->arena, sizeof(CtValue) * (s->field_count + 1), alignof(CtValue)));
        u64 size;
        u32 align;
        if (!offs || !m || !vals) {
            r->why = "out of memory";
            return false;
        }
        if (!struct_lay(r->st, s, offs, &size, &align, 0)) {
            r->why = "a record whose layout is unknown";
            return false;
        }
        for (u32 i = 0; i < s->field_count; i++) {
            m[i].name = s->fields[i].name;
            m[i].name_len = s->fields[i].name_len;
            // Members and values are parallel arrays. An `__attrs` field keeps its slot with a
            // none value, so member i still matches field i.
            m[i].value = &vals[i];
            // The engine's attribute words are no value a template takes.
            if (name_eq(m[i].name, m[i].name_len, "__attrs", 7)) {
                memset(&vals[i], 0, sizeof vals[i]);
                vals[i].kind = 4;
                continue;
            }
            if (!read_val(r, addr + offs[i], s->fields[i].type, &vals[i], depth + 1)) return false;
        }
        out->kind = 6;
        out->count = s->field_count;
        out->members = m;
        return true;
    }
    if (t->kind == TREF_FN) {
        // A function the machine holds is its index in the image plus one;
        // it splices as its name.
        u64 v;
        if (!rd(r, addr, &v, 8)) return false;
        const TacModule *tm = r->st->image ? r->st->image->tac : nullptr;
        // Zero is no function, and fn_count itself is valid: with 3 functions, 1 to 3 pass, and 3
        // names fns[2].
        if (!tm || v == 0 || v > tm->fn_count) {
            r->why = "a function compile-time code cannot name";
            return false;
        }
        const TacFn *fn = &tm->fns[v - 1];
        out->kind = 3;
        out->text = fn->name;
        out->count = fn->name_len;
        fn_as_named(r->st, out);
        return true;
    }
    r->why = t->kind == TREF_POINTER ? "a pointer into compile-time memory is no template value" : "a value of this type is no template value";
    return false;
}

// The prelude is brought in first because the type lookups fall back on it. `why` is written on
// success too, so it means something only when the result is false.
bool ct_mem_value(CtRun *run, u64 addr, AstTypeRef *type, CtValue *out, const char **why) {
    ComptimeState *st = run->st;
    if (!st->prelude) ct_prelude_use(st);
    MemReader r = {run, st, nullptr, 0};
    bool ok = read_val(&r, addr, type, out, 0);
    *why = r.why ? r.why : "no value";
    return ok;
}

// ---------------------------------------------------------------------------
// The emit state and its intrinsics
// ---------------------------------------------------------------------------

CtEmitState *ct_emit_state(ComptimeState *st) {
    // Created zeroed on first use; null when that allocation fails.
    if (!st->emit) st->emit = static_cast<CtEmitState *>(calloc(1, sizeof(CtEmitState)));
    return st->emit;
}

// Sum over the states already freed: the work of a live state is added only in ct_emit_free.
static u64 g_emit_work;

u64 zirk_comptime_emit_work(void) { return g_emit_work + 0; }

void ct_emit_free(ComptimeState *st) {
    CtEmitState *e = st->emit;
    if (!e) return;
    g_emit_work += e->work;
    // Logs still on the stack belong to emits that were begun but not replayed to the end.
    for (u32 i = 0; i < e->depth; i++) ct_log_free(e->stack[i]);
    free(e->stack);
    free(e->emits);
    free(e->emit_gens);
    free(e->sites);
    free(e->added);
    free(e->ran);
    free(e->gen_copies);
    free(e->gen_modules);
    free(e->gen_aliases);
    free(e->gen_alias_lens);
    free(e->renames_old);
    free(e->renames_new);
    free(e->renames_old_len);
    free(e->renames_new_len);
    free(e);
    st->emit = nullptr;
}

// Only the counts go back to zero; the arrays are kept for reuse. Ids handed out before are void,
// since the next site is number 0 again.
void ct_emit_reset_sites(ComptimeState *st) {
    if (!st->emit) return;
    st->emit->site_count = 0;
    st->emit->emit_count = 0;
    st->emit->gen_count = 0;
}

// The id is the site's index, counted from 0, or -1 when out of memory. It stays valid when the
// array moves, which a pointer would not.
i64 ct_site_add(ComptimeState *st, u32 kind, const void *key, AstStmt *match) {
    CtEmitState *e = ct_emit_state(st);
    if (!e || !grow(&e->sites, &e->site_cap, e->site_count + 1)) return -1;
    e->sites[e->site_count] = CtSite{kind, key, nullptr, match};
    return e->site_count++;
}

static bool fn_is(const TacFn *f, const char *s) {
    u32 n = static_cast<u32>(strlen(s));
    return f->name && f->name_len == n && memcmp(f->name, s, n) == 0;
}

// The id comes from generator code, so both its range and its kind are checked: the id of a loop
// given to a value put is reported, not used.
static const CtSite *site_at(CtRun *run, const TacFn *f, u64 k, u32 kind) {
    CtEmitState *e = run->st->emit;
    if (!e || k >= e->site_count || e->sites[k].kind != kind) {
        ct_record(run, ct_user_loc(run),
                  ct_fmt(run->st->arena, "internal error: a bad id given to the compile-time intrinsic '%.*s'",
                         static_cast<int>(f->name_len), f->name));
        return nullptr;
    }
    return &e->sites[k];
}

// Gives the log of the innermost running emit. `loop` only selects the message.
static CtLog *top_log(CtRun *run, bool loop) {
    CtEmitState *e = run->st->emit;
    if (!e || !e->depth) {
        ct_record(run, ct_user_loc(run), loop ? "internal error: a loop outside an @emit" : "internal error: a value put outside an @emit");
        return nullptr;
    }
    return e->stack[e->depth - 1];
}

// Drops the logs above a depth taken earlier with ct_emit_depth, innermost first: from depth 3 to
// 1 it frees two.
void ct_emit_unwind(ComptimeState *st, u32 depth) {
    CtEmitState *e = st->emit;
    while (e && e->depth > depth) ct_log_free(e->stack[--e->depth]);
}

u32 ct_emit_depth(ComptimeState *st) { return st->emit ? st->emit->depth : 0; }

static void oom(CtRun *run) { ct_record(run, ct_user_loc(run), "out of memory for compile-time execution"); }

// An emit runs as `__ct_emit_begin`, which pushes an empty log, then puts and loop calls that fill
// the top log, then `__ct_emit`, which replays that log and pops it. Nested emits each have their
// own log. True means the name was handled here, even if it failed, as errors go through
// ct_record; false means it is none of these intrinsics. Missing arguments read as 0.
bool ct_emit_intrinsic(CtRun *run, const TacFn *f, const u64 *args, u32 argc, u64 *result) {
    u64 a = argc > 0 ? args[0] : 0, b = argc > 1 ? args[1] : 0;
    *result = 0;
    ComptimeState *st = run->st;
    if (fn_is(f, "__ct_emit_begin")) {
        CtEmitState *e = ct_emit_state(st);
        CtLog *log = e ? ct_log_new() : nullptr;
        // If there is no state there is no log either, so `e` is not touched when null;
        // ct_log_free accepts the null log.
        if (!log || !grow(&e->stack, &e->stack_cap, e->depth + 1)) {
            ct_log_free(log);
            oom(run);
            return true;
        }
        e->stack[e->depth++] = log;
        return true;
    }
    if (fn_is(f, "__ct_emit")) {
        CtEmitState *e = st->emit;
        if (!e || !e->depth || a >= e->emit_count) {
            ct_record(run, ct_user_loc(run), "internal error: an @emit replayed out of order");
            return true;
        }
        // The log is its own allocation, so this pointer survives if a nested emit moves the stack
        // array during the replay.
        CtLog *log = e->stack[e->depth - 1];
        bool ok = ct_replay(run, static_cast<u32>(a), log);
        // The replay may have grown the stack's owner: read it again.
        e = st->emit;
        e->depth--;
        ct_log_free(log);
        if (!ok) {
            run->reported = 1;
            ct_record(run, ct_user_loc(run), "@emit failed");
        }
        return true;
    }
    if (fn_is(f, "__ct_put_val")) {
        CtLog *log = top_log(run, false);
        const CtSite *s = log ? site_at(run, f, a, CT_SITE_VALUE) : nullptr;
        if (!s) return true;
        CtValue v;
        const char *why = nullptr;
        // A site without a variable has no type to read by, and its value is recorded as none.
        AstTypeRef *t = s->var ? s->var->type : nullptr;
        if (!t || !ct_mem_value(run, b, t, &v, &why)) {
            // A value with no template form is kept as none: only a splice
            // that uses it says so.
            memset(&v, 0, sizeof v);
            v.kind = 4;
        }
        if (!ct_log_put(log, s->key, &v)) oom(run);
        return true;
    }
    // Records the condition and also returns it as 0 or 1, so generator code can go on to branch
    // on the same answer.
    if (fn_is(f, "__ct_put_bool")) {
        CtLog *log = top_log(run, false);
        const CtSite *s = log ? site_at(run, f, a, CT_SITE_BOOL) : nullptr;
        if (!s) return true;
        CtValue v;
        memset(&v, 0, sizeof v);
        v.kind = 2;
        v.i = b != 0;
        if (!ct_log_put(log, s->key, &v)) oom(run);
        *result = b != 0;
        return true;
    }
    if (fn_is(f, "__ct_loop") || fn_is(f, "__ct_iter") || fn_is(f, "__ct_loop_end")) {
        CtLog *log = top_log(run, true);
        const CtSite *s = log ? site_at(run, f, a, CT_SITE_LOOP) : nullptr;
        if (!s) return true;
        bool ok = true;
        if (fn_is(f, "__ct_loop")) ok = ct_log_loop(log, s->key);
        else if (fn_is(f, "__ct_iter")) ok = ct_log_iter(log, s->key);
        else ct_log_loop_end(log, s->key);
        if (!ok) oom(run);
        return true;
    }
    if (fn_is(f, "__ct_match_arm") || fn_is(f, "__ct_match_sel")) {
        // Both find the arm that b selects. `__ct_match_arm` also records it for the replay and so
        // needs a running emit; `__ct_match_sel` records nothing and works without one.
        bool sel = fn_is(f, "__ct_match_sel");
        CtLog *log = sel ? nullptr : top_log(run, false);
        if (!sel && !log) return true;
        const CtSite *s = site_at(run, f, a, sel ? CT_SITE_SEL : CT_SITE_MATCH);
        if (!s) return true;
        u8 failed = st->failed;
        i64 arm = ct_match_arm_index(st, s->match, static_cast<i64>(b));
        if (arm < 0) {
            // `reported` is set only if this very call made the state fail: failed going from 0 to
            // 1 gives 1, while a state that had already failed gives 0.
            run->reported = st->failed && !failed;
            ct_record(run, ct_user_loc(run), "comptime match");
            *result = static_cast<u64>(-1);
            return true;
        }
        if (log) {
            CtValue v;
            memset(&v, 0, sizeof v);
            v.kind = 0;
            v.i = arm;
            if (!ct_log_put(log, s->key, &v)) oom(run);
        }
        *result = static_cast<u64>(arm);
        return true;
    }
    // Values of other kinds are not spliced: outside an @emit they are
    // refused like every put, inside one they are kept as none.
    if (fn_is(f, "__ct_put_type") || fn_is(f, "__ct_put_handle") || fn_is(f, "__ct_put_module") || fn_is(f, "__ct_put_attr")) {
        top_log(run, false);
        return true;
    }
    if (fn_is(f, "__ct_wants_init")) {
        *result = 1;
        return true;
    }
    return false;
}
