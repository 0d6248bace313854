// Values the engine builds for compile-time code (a TypeInfo) and their store
// into the machine's memory as the prelude's records. A record is laid out
// from the prelude's own declaration, so the engine and the compiled prelude
// agree on every offset. Lists become blocks of the compile arena and texts
// copies in it; both are handed to the machine as memory it may read.
#include <cstring>

#include "../front/arena.h"
#include "../front/scanner.h"
#include "../lower/lower.h"
#include "ct_local.h"

// Turns a type into a tree of CtValue nodes and writes such trees into the machine's memory.
// ct_typeof gathers the facts from the syntax tree, with fields_value building the field lists,
// and collects failures in the builder's failed flag, which it tests at the end. ct_pl_store finds
// the prelude's record, checks the target memory and then lets store walk the declaration and the
// value together, pairing fields with members by name. pl_size and record_layout give the sizes
// that store relies on, so the widths they assume and the bytes store writes must change together.
enum : u32 { CT_STORE_DEPTH = 16 };

static bool name_eq(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || memcmp(a, b, an) == 0); }
static bool name_is(const char *a, u32 an, const char *s) { return name_eq(a, an, s, static_cast<u32>(strlen(s))); }

// ---- building values --------------------------------------------------------

static AstStruct *find_struct(AstModule *m, const char *n, u32 len) {
    // Serves both the module being compiled and the prelude. A null module simply has no structs.
    for (AstStruct *s = m ? m->structs : nullptr; s; s = s->next)
        if (name_eq(s->name, s->name_len, n, len)) return s;
    return nullptr;
}

// The prelude's TypeKind of a registry entry.
static i64 kind_of(ComptimeState *st, i64 v, u32 depth) {
    AstTypeRef *t = ct_type_at(st, v);
    if (!t) return 0;
    // The numbers returned here are the prelude's enum values, so they must stay in step with its
    // declaration. Anything not recognised, a primitive among them, is 0.
    switch (t->kind) {
    case TREF_POINTER: return 4;
    case TREF_SLICE: return 5;
    case TREF_ARRAY: return 6;
    case TREF_FN: return 7;
    case TREF_OPTIONAL: return 8;
    case TREF_NAMED: break;
    default: return 0;
    }
    const AstModule *m = st->module;
    if (find_struct(st->module, t->name, t->name_len)) return 1;
    for (const AstEnum *e = m->enums; e; e = e->next)
        if (name_eq(e->name, e->name_len, t->name, t->name_len)) return 2;
    for (const AstTagged *g = m->tagged; g; g = g->next)
        if (name_eq(g->name, g->name_len, t->name, t->name_len)) return 3;
    for (const AstUnion *u = m->unions; u; u = u->next)
        if (name_eq(u->name, u->name_len, t->name, t->name_len)) return 9;
    for (const AstComponent *c = m->components; c; c = c->next)
        if (name_eq(c->name, c->name_len, t->name, t->name_len)) return 10;
    // An alias has the kind of its target, so an alias of a pointer type gives 4. The depth test
    // ends a cycle of aliases, which then falls through to 0.
    for (const AstTypeAlias *a = m->aliases; a && depth < CT_STORE_DEPTH; a = a->next)
        if (name_eq(a->name, a->name_len, t->name, t->name_len)) return kind_of(st, ct_type_value(st, a->type), depth + 1);
    // `q.T` without a stub: T of the module imported as q (an import the
    // compile added for a generator's code).
    u32 dot = t->name_len;
    while (dot > 0 && t->name[dot - 1] != '.') dot--;
    // dot is the index just after the last '.', or 0 without one. For q.Point it is 2, so the
    // alias compared is the one byte q and the name looked up is the five bytes Point.
    for (const AstImport *im = dot ? m->imports : nullptr; im; im = im->next)
        if (!im->name_count && im->resolved && im->resolved != m && name_eq(im->alias, im->alias_len, t->name, dot - 1)) {
            const AstModule *q = im->resolved;
            const char *n = t->name + dot;
            u32 len = t->name_len - dot;
            for (const AstStruct *d = q->structs; d; d = d->next)
                if (name_eq(d->name, d->name_len, n, len)) return 1;
            for (const AstEnum *d = q->enums; d; d = d->next)
                if (name_eq(d->name, d->name_len, n, len)) return 2;
            for (const AstTagged *d = q->tagged; d; d = d->next)
                if (name_eq(d->name, d->name_len, n, len)) return 3;
            for (const AstUnion *d = q->unions; d; d = d->next)
                if (name_eq(d->name, d->name_len, n, len)) return 9;
            // The import with this alias has been searched; another import is not tried and the
            // kind is 0.
            break;
        }
    return 0;
}

// A type without a layout gets size 0 and alignment 1, so the caller has defined values to report.
static void size_of(ComptimeState *st, AstTypeRef *t, u64 *size, u32 *align) {
    if (!t || !ct_type_layout(st, t, size, align)) {
        *size = 0;
        *align = 1;
    }
}

// FieldInfo values of declared fields, at the offsets lowering gives them:
// a packed struct's without padding, a union's all at 0, a tagged variant's
// from 8 on in eight-byte steps (offsets: null for a variant's fields, then
// given by ct_variant_layout). A field type without a layout leaves the
// offsets and sizes of all fields 0.
static CtValue fields_value(CtVb *b, const AstField *f, u32 n, bool packed, bool is_union, const AstTaggedVariant *variant,
                            const CtForeignType *foreign = nullptr) {
    CtValue *items = ct_vals(b, n);
    // One allocation holds two arrays: the first n entries are the offsets, the next n the sizes.
    // With n 0 it stays null and the empty list is returned below without counting as a failure.
    u64 *offs = n ? static_cast<u64 *>(zirk_arena_alloc(b->st->arena, sizeof(u64) * 2 * n, alignof(u64))) : nullptr;
    if (n && !offs) b->failed = true;
    if (!items || !offs) return ct_v_list(nullptr, 0);
    u64 *sizes = offs + n;
    bool laid = variant   ? ct_variant_layout(b->st, variant, offs, sizes)
                : foreign ? ct_field_layout_in(foreign->home, f, n, packed, is_union, offs, sizes)
                          : ct_field_layout(b->st, f, n, packed, is_union, offs, sizes);
    // Clears offsets and sizes together, so that nothing a failed layout may have written is
    // reported.
    if (!laid) memset(offs, 0, sizeof(u64) * 2 * n);
    for (u32 i = 0; i < n; i++) {
        // Room for the six members put below; a variant's field uses five, as it has no
        // has_default.
        CtSv s = ct_v_struct(b, 6);
        ct_v_put(b, &s, "name", ct_v_text(b, f[i].name, f[i].name_len));
        // The type names in a foreign field are written from its home module's point of view, so
        // the reference is converted before it gets a registry value here.
        ct_v_put(b, &s, "type", ct_v_type(ct_type_value(b->st, foreign ? ct_foreign_ref(b->st, foreign, f[i].type, 0) : f[i].type)));
        ct_v_put(b, &s, "offset", ct_v_int(static_cast<i64>(offs[i])));
        ct_v_put(b, &s, "size", ct_v_int(static_cast<i64>(sizes[i])));
        if (!variant) ct_v_put(b, &s, "has_default", ct_v_bool(f[i].default_ != nullptr));
        CtValue attrs;
        // Attributes are resolved in the module that declares the field, which is the foreign
        // type's home when there is one.
        if (!ct_attr_uses_in(b->st, foreign ? foreign->home : b->st->module, f[i].attrs, f[i].attr_count, &attrs)) b->failed = true;
        ct_v_put(b, &s, "__attrs", attrs);
        items[i] = s.value;
    }
    return ct_v_list(items, n);
}

// Returns false when v has no registry entry or when a part cannot be built. out is written on
// success alone, so the caller must not read it after a false.
bool ct_typeof(ComptimeState *st, i64 v, CtValue *out) {
    CtVb b = {st, false};
    AstTypeRef *t = ct_type_at(st, v);
    if (!t) return false;
    u32 name_len = 0;
    const char *name = ct_type_name(st, v, &name_len);
    // A leading '~' in the registry's name is dropped, so ~T is reported as T. The length test
    // comes first because the name may be empty.
    if (name_len && name[0] == '~') name++, name_len--;
    u64 size;
    u32 align;
    size_of(st, t, &size, &align);
    i64 kind = kind_of(st, v, 0);
    // The count has to cover the members put on s from here down to vars.
    CtSv s = ct_v_struct(&b, 19);
    ct_v_put(&b, &s, "name", ct_v_text(&b, name, name_len));
    ct_v_put(&b, &s, "kind", ct_v_int(kind));
    ct_v_put(&b, &s, "size", ct_v_int(static_cast<i64>(size)));
    ct_v_put(&b, &s, "align", ct_v_int(align));
    // Both lists start empty, so a type with neither fields nor variants still gets the two
    // members.
    CtValue fields = ct_v_list(nullptr, 0), variants = ct_v_list(nullptr, 0);
    const AstModule *m = st->module;
    CtForeignType foreign;
    const AstEnum *fe = nullptr;
    // A type of another module is handled first, because its fields must be laid out and its
    // attributes looked up in its home module. An enum found here is just remembered in fe, and
    // the loop further down serves foreign and own enums alike.
    if (ct_foreign_type(st, t, &foreign)) {
        if (foreign.s) fields = fields_value(&b, foreign.s->fields, foreign.s->field_count, foreign.s->is_packed, false, nullptr, &foreign);
        if (foreign.u) fields = fields_value(&b, foreign.u->fields, foreign.u->field_count, false, true, nullptr, &foreign);
        fe = foreign.e;
    } else if (t->kind == TREF_NAMED) {
        if (AstStruct *sd = find_struct(st->module, t->name, t->name_len)) fields = fields_value(&b, sd->fields, sd->field_count, sd->is_packed, false, nullptr);
        for (const AstUnion *u = m->unions; u; u = u->next)
            if (name_eq(u->name, u->name_len, t->name, t->name_len)) fields = fields_value(&b, u->fields, u->field_count, false, true, nullptr);
        // Stops at the first enum of that name.
        for (const AstEnum *e = m->enums; e && !fe; e = e->next)
            if (name_eq(e->name, e->name_len, t->name, t->name_len)) fe = e;
        for (const AstTagged *g = m->tagged; g; g = g->next)
            if (name_eq(g->name, g->name_len, t->name, t->name_len)) {
                CtValue *items = ct_vals(&b, g->variant_count);
                for (u32 i = 0; items && i < g->variant_count; i++) {
                    CtSv iv = ct_v_struct(&b, 4);
                    ct_v_put(&b, &iv, "name", ct_v_text(&b, g->variants[i].name, g->variants[i].name_len));
                    // A tagged type's variant is reported with its position, 0 for the first,
                    // while an enum's variant below carries its own stored value.
                    ct_v_put(&b, &iv, "value", ct_v_int(i));
                    ct_v_put(&b, &iv, "fields", fields_value(&b, g->variants[i].fields, g->variants[i].field_count, false, false, &g->variants[i]));
                    CtValue attrs;
                    if (!ct_attr_uses_in(st, st->module, g->variants[i].attrs, g->variants[i].attr_count, &attrs)) b.failed = true;
                    ct_v_put(&b, &iv, "__attrs", attrs);
                    items[i] = iv.value;
                }
                variants = ct_v_list(items, g->variant_count);
            }
    }
    // Enum variants have the same four members as tagged ones, with an empty field list, so both
    // can be stored as the same record.
    if (fe) {
        AstModule *home = foreign.e ? foreign.home : st->module;
        CtValue *items = ct_vals(&b, fe->variant_count);
        for (u32 i = 0; items && i < fe->variant_count; i++) {
            CtSv iv = ct_v_struct(&b, 4);
            ct_v_put(&b, &iv, "name", ct_v_text(&b, fe->variants[i].name, fe->variants[i].name_len));
            ct_v_put(&b, &iv, "value", ct_v_int(fe->variants[i].value));
            ct_v_put(&b, &iv, "fields", ct_v_list(nullptr, 0));
            CtValue attrs;
            if (!ct_attr_uses_in(st, home, fe->variants[i].attrs, fe->variants[i].attr_count, &attrs)) b.failed = true;
            ct_v_put(&b, &iv, "__attrs", attrs);
            items[i] = iv.value;
        }
        variants = ct_v_list(items, fe->variant_count);
    }
    ct_v_put(&b, &s, "fields", fields);
    ct_v_put(&b, &s, "variants", variants);
    // The flag is reported for pointers and slices; for any other type it is false even if the
    // reference has is_const set.
    ct_v_put(&b, &s, "is_const", ct_v_bool((t->kind == TREF_POINTER || t->kind == TREF_SLICE) && t->is_const));
    i64 len = 0;
    // The length comes from the registry's key for v, not from the type reference. Types other
    // than arrays report 0.
    if (t->kind == TREF_ARRAY && st->type_keys) len = static_cast<i64>(st->type_keys[v].length);
    ct_v_put(&b, &s, "len", ct_v_int(len));
    ct_v_put(&b, &s, "is_volatile", ct_v_bool(t->kind == TREF_POINTER && t->is_volatile));
    // A qualified type is declared by the module imported under its
    // qualifier; any other by the module being compiled.
    u32 profile = m->profile;
    if (t->kind == TREF_NAMED)
        if (const char *dot = static_cast<const char *>(memchr(t->name, '.', t->name_len)))
            for (const AstImport *im = m->imports; im; im = im->next)
                if (im->resolved && name_eq(im->alias, im->alias_len, t->name, static_cast<u32>(dot - t->name))) {
                    profile = im->resolved->profile;
                    break;
                }
    ct_v_put(&b, &s, "profile", ct_v_int(profile));
    // Type-level attributes are gathered for structs, own or foreign; other types keep the empty
    // list.
    CtValue attrs = ct_v_list(nullptr, 0);
    if (foreign.s) {
        if (!ct_attr_uses_in(st, foreign.home, foreign.s->attrs, foreign.s->attr_count, &attrs)) b.failed = true;
    } else if (t->kind == TREF_NAMED) {
        if (AstStruct *sd = find_struct(st->module, t->name, t->name_len))
            if (!ct_attr_uses_in(st, st->module, sd->attrs, sd->attr_count, &attrs)) b.failed = true;
    }
    ct_v_put(&b, &s, "__attrs", attrs);
    // A coroutine's frame: the coroutine rewrite made a function with it as
    // the receiver.
    bool co = false;
    // A qualified name is skipped because the search covers this module's functions alone. One
    // function with a coroutine origin and this receiver is enough.
    if (t->kind == TREF_NAMED && !memchr(t->name, '.', t->name_len))
        for (const AstFn *f = m->fns; f && !co; f = f->next)
            co = f->co_origin && f->receiver && name_eq(f->receiver, f->receiver_len, t->name, t->name_len);
    ct_v_put(&b, &s, "is_coroutine", ct_v_bool(co));
    CtValue methods;
    // Leaves at once, since methods holds nothing usable after a failure.
    if (!ct_methods_of(st, v, &methods)) return false;
    ct_v_put(&b, &s, "methods", methods);
    CtValue props, events, slots, vars;
    if (!ct_component_lists(st, v, &props, &events, &slots, &vars)) return false;
    ct_v_put(&b, &s, "props", props);
    ct_v_put(&b, &s, "events", events);
    ct_v_put(&b, &s, "slots", slots);
    ct_v_put(&b, &s, "vars", vars);
    // Failures noted in the builder along the way are acted on here, before the half-built value
    // could reach the caller.
    if (b.failed) return false;
    *out = s.value;
    return true;
}

// ---- storing values as prelude records --------------------------------------

struct Store {
    CtRun *run;
    // The module whose struct declarations decide the layout of what is written.
    AstModule *prelude;
    // Set when a list's block cannot be allocated; store then returns at once at each level, and
    // ct_pl_store reports it.
    bool failed;
};

// These enums take one byte, in pl_size and in store. One missing from this list would be sized as
// eight bytes and, having no struct declaration, not be written at all.
static bool is_prelude_enum(const AstTypeRef *t) {
    return t->kind == TREF_NAMED && (name_is(t->name, t->name_len, "__ct_TypeKind") || name_is(t->name, t->name_len, "__ct_Profile") ||
                                     name_is(t->name, t->name_len, "__ct_Receiver"));
}

// A string type may appear as a primitive token or as a plain name, and both must be treated
// alike.
static bool is_string(const AstTypeRef *t) {
    return (t->kind == TREF_PRIMITIVE && t->prim == TOK_STRING) || (t->kind == TREF_NAMED && name_is(t->name, t->name_len, "string"));
}

static void pl_size(Store *s, const AstTypeRef *t, u64 *size, u32 *align, u32 depth);

// Offsets of a prelude record's fields by the C-like layout; the size.
static u64 record_layout(Store *s, const AstStruct *r, u64 *offsets, u32 *align, u32 depth) {
    LayoutState ls;
    // Works like a C struct: fields bool, i64 and string land at 0, 8 and 16, and the record takes
    // 40 bytes with alignment 8.
    zirk_layout_init(&ls, r->is_packed);
    for (u32 i = 0; i < r->field_count; i++) {
        u64 fs;
        u32 fa;
        pl_size(s, r->fields[i].type, &fs, &fa, depth + 1);
        u32 off = zirk_layout_field(&ls, static_cast<u32>(fs), fa);
        // Callers that need the size alone pass null for offsets.
        if (offsets) offsets[i] = off;
    }
    return zirk_layout_finish(&ls, r->align, align);
}

// Starts from eight bytes aligned to eight, which stands for pointers, wider primitives and
// registry values, and also for a null type or too deep a nesting. A string is three words and a
// slice two, as store writes them.
static void pl_size(Store *s, const AstTypeRef *t, u64 *size, u32 *align, u32 depth) {
    *size = 8;
    *align = 8;
    if (!t || depth > CT_STORE_DEPTH) return;
    if (is_prelude_enum(t) || (t->kind == TREF_PRIMITIVE && (t->prim == TOK_U8 || t->prim == TOK_BOOL))) {
        *size = *align = 1;
    } else if (is_string(t)) {
        *size = 24;
    } else if (t->kind == TREF_SLICE) {
        *size = 16;
    } else if (t->kind == TREF_NAMED) {
        // A nested record is laid out by its own declaration, which also sets the alignment. A
        // name that is no prelude struct keeps the eight bytes.
        if (const AstStruct *r = find_struct(s->prelude, t->name, t->name_len)) *size = record_layout(s, r, nullptr, align, depth);
    }
}

// Writes v at dst in the form type t asks for. The special named types are tested before the
// general record case, which would find no struct for them and write nothing.
static void store(Store *s, const AstTypeRef *t, const CtValue *v, u8 *dst, u32 depth) {
    if (!t || depth > CT_STORE_DEPTH || s->failed) return;
    i64 word = 0;
    // Kinds 0 and 2 keep their value in i; for any other kind, or no value, the word written is 0.
    if (v && (v->kind == 0 || v->kind == 2)) word = v->i;
    if (is_prelude_enum(t)) {
        dst[0] = static_cast<u8>(v && v->kind == 0 ? v->i : 0);
        return;
    }
    if (t->kind == TREF_NAMED && name_is(t->name, t->name_len, "type")) {
        // A missing type is stored as -1, since 0 could be taken for a registry value.
        i64 tv = v && v->kind == 5 ? v->i : -1;
        memcpy(dst, &tv, 8);
        return;
    }
    if (is_string(t)) {
        // The words are the address of the text, its length and 0. The text is not copied here, so
        // it has to outlive the machine's use of the record.
        u64 d[3] = {v && v->kind == 3 ? reinterpret_cast<u64>(v->text) : 0, v && v->kind == 3 ? v->count : 0u, 0};
        memcpy(dst, d, sizeof d);
        return;
    }
    if (t->kind == TREF_NAMED) {
        const AstStruct *r = find_struct(s->prelude, t->name, t->name_len);
        // The offsets array holds 32 entries, so a larger record is not written; raise both
        // numbers together.
        if (!r || r->field_count > 32) return;
        u64 offsets[32];
        u32 align;
        record_layout(s, r, offsets, &align, depth);
        for (u32 i = 0; i < r->field_count; i++) {
            const AstField *f = &r->fields[i];
            if (name_is(f->name, f->name_len, "__attrs")) {
                // The record holds the set's index in the attribute-set
                // table (0: none), which has_attr and attr() read.
                const CtValue *set = ct_member(v, "__attrs");
                u64 k = set ? ct_attr_set_add(s->run->st, set) : 0;
                memcpy(dst + offsets[i], &k, 8);
                continue;
            }
            const CtValue *m = nullptr;
            // Pairing by name makes the order in which the value's members were built irrelevant.
            // A field with no matching member is left unwritten.
            for (u32 k = 0; v && v->kind == 6 && k < v->count; k++)
                if (name_eq(v->members[k].name, v->members[k].name_len, f->name, f->name_len)) m = v->members[k].value;
            if (m) store(s, f->type, m, dst + offsets[i], depth + 1);
        }
        return;
    }
    if (t->kind == TREF_SLICE) {
        // An empty or missing list is stored as a null address with count 0, and no block is
        // allocated.
        u64 d[2] = {0, 0};
        if (v && v->kind == 7 && v->count) {
            u64 es;
            u32 ea;
            pl_size(s, t->elem, &es, &ea, depth + 1);
            // Elements lie back to back at es * i: three strings need 72 bytes and start at 0, 24
            // and 48.
            u64 n = es * v->count;
            u8 *block = static_cast<u8 *>(zirk_arena_alloc(s->run->st->arena, n, ea));
            if (!block) {
                s->failed = true;
                return;
            }
            // Zeroing first gives a defined 0 to padding and to fields for which an element has no
            // member.
            memset(block, 0, n);
            // The machine checks addresses against known ranges, so the block must be registered
            // before compile-time code follows the slice to it.
            ct_add_range(s->run->st, block, n);
            for (u32 i = 0; i < v->count; i++) store(s, t->elem, &v->items[i], block + es * i, depth + 1);
            d[0] = reinterpret_cast<u64>(block);
            d[1] = v->count;
        }
        memcpy(dst, d, sizeof d);
        return;
    }
    if (t->kind == TREF_PRIMITIVE && t->prim == TOK_BOOL) {
        // Any nonzero word becomes exactly 1, in the single byte pl_size reserves.
        dst[0] = word != 0;
        return;
    }
    if (t->kind == TREF_PRIMITIVE && t->prim == TOK_U8) {
        dst[0] = static_cast<u8>(word);
        return;
    }
    // Remaining primitives are written as full eight-byte words, matching the default in pl_size.
    // The one-byte cases must come before this line, or the copy would overrun the next field.
    if (t->kind == TREF_PRIMITIVE) memcpy(dst, &word, 8);
}

// Writes v as the named prelude record at addr. Returns false after recording an error at the
// user's location.
bool ct_pl_store(CtRun *run, const char *record, const CtValue *v, u64 addr) {
    ComptimeState *st = run->st;
    if (!st->prelude) ct_prelude_use(st);
    // Taken after ct_prelude_use, so that a prelude loaded on demand is the one the store works
    // with.
    Store s = {run, st->prelude, false};
    const AstStruct *r = find_struct(st->prelude, record, static_cast<u32>(strlen(record)));
    if (!r) {
        ct_record(run, ct_user_loc(run), "out of memory for compile-time execution");
        return false;
    }
    u32 align;
    u64 size = record_layout(&s, r, nullptr, &align, 0);
    // The range of the whole record is checked up front, so a bad address is refused before the
    // first byte is written.
    if (!ct_mem_ok(run, addr, size, true)) {
        ct_record(run, ct_user_loc(run),
                  ct_fmt(st->arena, "%s was given memory outside the compile-time machine", name_is(record, static_cast<u32>(strlen(record)), "__ct_ModuleInfo") ? "@moduleinfo" : "@typeof"));
        return false;
    }
    // A reference made up on the spot that names the record, so that store enters through its
    // ordinary record case.
    AstTypeRef t = {};
    t.kind = TREF_NAMED;
    t.name = r->name;
    t.name_len = r->name_len;
    store(&s, &t, v, reinterpret_cast<u8 *>(static_cast<uintptr_t>(addr)), 0);
    // The record may be partly written at this point, so its contents must not be used after a
    // false.
    if (s.failed) {
        ct_record(run, ct_user_loc(run), "out of memory for compile-time execution");
        return false;
    }
    return true;
}
