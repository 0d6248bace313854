// The module checking driver: builds the declaration tables, runs the
// module-level declaration rules, checks every body, the components, the
// thread reach of module variables and the link-module rules; plus the entry
// points and the language server's hook setters.
#include <cstdio>
#include <cstdlib>

#include "../codegen/pool.h"
#include "../front/profile.h"
#include "../front/style.h"
#include "../front/target.h"
#include "decls.h"
#include "settings.h"
#include "checker.h"
#include "complete.h"
#include "consttime.h"
#include "stage_json.h"
#include "views.h"
#include "attrs.h"
#include "facts.h"
#include "links.h"
#include "front/ast_check.h"

using namespace tc;

// ---------------------------------------------------------------------------
// Table building

static void unit_forward(const Diagnostic *d, void *user) {
    // In a unit check this function stands in as the state's own `diag`, with the CheckState as
    // its user pointer. Each diagnostic is joined here with `cur_fn`, the function under check at
    // that moment, so passes must keep `cur_fn` current and set it to null when they leave
    // function bodies, or a message is filed under the wrong function. With no report hook the
    // message is dropped.
    CheckState *s = static_cast<CheckState *>(user);
    if (s->unit && s->unit->report) s->unit->report(s->unit->user, s->cur_fn, d);
}

// Counts the '.' in a name given by length, not by a terminator: "a.b.T" gives 2 and "T" gives 0.
// canonicalize takes the entry with the lowest count.
static u32 dots(const char *n, u32 len) {
    u32 c = 0;
    for (u32 i = 0; i < len; i++) c += n[i] == '.';
    return c;
}

// Each entry's canonical index: among the entries of one declaration (the
// same origin), the one whose name holds the fewest '.', the lowest index on
// a tie. One pass with a small hash of origins; quadratic only without room.
// Without stubs every entry is its own declaration's one entry.
template <typename T>
static void canonicalize(CheckState *s, T *tab, u32 count) {
    // An entry made from a local declaration has its own declaration as origin; one made from a
    // stub has the stub's original. One mismatch is enough to need the grouping below.
    bool stubs = false;
    for (u32 i = 0; i < count && !stubs; i++) stubs = tab[i].origin != static_cast<const void *>(tab[i].decl);
    if (!stubs) {
        for (u32 i = 0; i < count; i++) tab[i].canonical = (i32)i;
        return;
    }
    // The capacity is a power of two, so `& (cap - 1)` works as the modulus, and it is at least
    // twice the count plus two, so free slots remain and the probe in `slot` ends. A count of 7
    // gives 16, a count of 100 needs 202 and gives 256.
    u32 cap = 16;
    while (cap < count * 2 + 2) cap *= 2;
    const void **keys = zirk_arena_array<const void *>(s->arena, cap);
    i32 *best = zirk_arena_array<i32>(s->arena, cap);
    // Without both arrays the same answer is found by comparing all pairs, which needs no memory.
    // This function therefore has no failure to report, and the two ways must keep choosing the
    // same entry.
    if (!keys || !best) {
        for (u32 i = 0; i < count; i++) {
            i32 c = (i32)i;
            for (u32 j = 0; j < count; j++) {
                if (tab[j].origin != tab[i].origin) continue;
                // `c` starts at the entry itself and moves to a name with fewer dots, or to a
                // lower index when the dots are equal. All entries of one origin thus settle on
                // the same index, wherever their own search began.
                u32 dj = dots(tab[j].name, tab[j].name_len), dc = dots(tab[c].name, tab[c].name_len);
                if (dj < dc || (dj == dc && (i32)j < c)) c = (i32)j;
            }
            tab[i].canonical = c;
        }
        return;
    }
    // Linear probing over origins: gives the slot that holds `o`, or the first empty one on its
    // path. A null key marks an empty slot, so the lookup rests on `keys` starting out null and on
    // origins that are not null.
    auto slot = [&](const void *o) {
        u32 h = (u32)(((uintptr_t)o >> 4) * 2654435761u) & (cap - 1);
        while (keys[h] && keys[h] != o) h = (h + 1) & (cap - 1);
        return h;
    };
    // Indexes rise and the test is a strict less-than, so the lowest index wins a tie. With
    // "m.Point" at 0 and "Point" at 3 sharing one origin, `best` is first 0 (one dot), then 3 (no
    // dots).
    for (u32 j = 0; j < count; j++) {
        u32 h = slot(tab[j].origin);
        if (!keys[h]) {
            keys[h] = tab[j].origin;
            best[h] = (i32)j;
        } else if (dots(tab[j].name, tab[j].name_len) < dots(tab[best[h]].name, tab[best[h]].name_len)) {
            best[h] = (i32)j;
        }
    }
    // A second pass is needed because `best` for an origin can still change after its first entry
    // was seen: in the example above entry 0 must end with canonical 3, which is known after entry
    // 3 was read.
    for (u32 i = 0; i < count; i++) tab[i].canonical = best[slot(tab[i].origin)];
}

// The null arguments leave out what the lookup could give about the vector type; here just the yes
// or no matters.
static bool is_vec_name(const char *n, u32 len) { return zirk_vec_type_by_name(n, len, nullptr, nullptr); }

// Fails the check for lack of memory. The message goes out once per CheckState, while each call
// still sets had_error and raises error_count, so callers may call it at every failure without
// repeating the text.
static void report_oom(CheckState *s, SrcLoc loc) {
    // A table the arena cannot hold: the check fails with the arena's message.
    if (!s->oom_reported) {
        s->oom_reported = true;
        if (s->diag) zirk_diag_emit(s->diag, s->diag_user, DIAG_ERROR, loc, zirk_arena_oom_message(), nullptr);
    }
    s->had_error = true;
    s->error_count++;
}

// A location that names the module's file and leaves the rest zero, for failures that belong to no
// line, such as a table that could not be allocated.
static SrcLoc module_loc(AstModule *m) {
    SrcLoc l{};
    l.file_id = zirk_file_id(m->path);
    return l;
}

// One zeroed allocation carved into a table's per-entry arrays: Rtype,
// then pointer, then u32, then byte arrays, each n long (null counts skip).
// Only the tables' records name them: they go where the records go, and
// back with them as the check ends.
static bool carve_arrays(CheckState *s, u32 n, Rtype **types, const char ***names, u32 **lens, u8 **flags) {
    // The carving adds no padding, so each array must end where the next may begin. Rtype is the
    // strictest, then pointers, then u32, then bytes; the assertion breaks the build if Rtype ever
    // changes so that the pointer array would land misaligned.
    static_assert(sizeof(Rtype) % alignof(const char *) == 0 && alignof(Rtype) >= alignof(const char *), "carve order");
    // `n` is widened before the product, so a large count cannot wrap in 32 bits. With 8-byte
    // pointers, three entries with flags take 3 * (sizeof(Rtype) + 8 + 4) + 3 bytes. The room
    // functions for the pool mirror this sum and must change with it.
    u64 size = (u64)n * (sizeof(Rtype) + sizeof(const char *) + sizeof(u32)) + (flags ? n : 0);
    u8 *p = static_cast<u8 *>(zirk_arena_zalloc(arrays_arena(s), size, alignof(Rtype)));
    if (!p) return false;
    *types = reinterpret_cast<Rtype *>(p);
    p += (u64)n * sizeof(Rtype);
    *names = reinterpret_cast<const char **>(p);
    p += (u64)n * sizeof(const char *);
    *lens = reinterpret_cast<u32 *>(p);
    p += (u64)n * sizeof(u32);
    if (flags) *flags = p;
    return true;
}

// Counts the parameters a call must give by dropping defaulted ones from the end. (a, b = 1, c =
// 2) gives 1; (a = 1, b) gives 2, since the walk stops at b. That second order is reported by
// check_defaults_and_operators.
static u32 fn_required(AstFn *f) {
    u32 r = f->param_count;
    while (r > 0 && f->params[r - 1].default_) r--;
    return r;
}

// Fills one function's record from its declaration. False means the parameter arrays could not be
// allocated; a type that does not resolve is no failure here. It is reached both from the loop in
// build_tables and, through resolve_signature, from spans on the pool, so it must write to no
// other function's record.
static bool fill_fn(CheckState *s, TcFn *t, AstFn *f) {
    memset(t, 0, sizeof *t);
    t->name = f->name;
    t->name_len = f->name_len;
    t->param_count = f->param_count;
    // A function without parameters keeps the null arrays that the memset left, so readers must go
    // by param_count before they touch them.
    if (f->param_count) {
        if (!carve_arrays(s, f->param_count, &t->param_types, &t->param_names, &t->param_name_lens, &t->param_has_default))
            return false;
    }
    bool lenient = f->is_extern;
    for (u32 i = 0; i < f->param_count; i++) {
        if (lenient) resolve_type_ref_lenient(&t->param_types[i], s, f->params[i].type);
        else resolve_type_ref(&t->param_types[i], s, f->params[i].type);
        t->param_names[i] = f->params[i].name;
        t->param_name_lens[i] = f->params[i].name_len;
        t->param_has_default[i] = f->params[i].default_ != nullptr;
        // Raised for the whole module: check_defaults_and_operators leaves its first pass at once
        // when no signature had a default.
        if (f->params[i].default_) s->param_defaults_seen = true;
    }
    if (lenient) resolve_type_ref_lenient(&t->result, s, f->result);
    else resolve_type_ref(&t->result, s, f->result);
    t->required_count = fn_required(f);
    t->has_receiver = f->receiver != nullptr;
    // True for a method that takes self through a pointer not marked const, which is the one form
    // that may change its receiver.
    t->mut_self = f->receiver && f->self_ptr && !f->self_const;
    t->support = f->is_support;
    // A stub of an imported extern is not counted as an extern declaration; the flag marks those
    // declared in this module.
    t->extern_decl = f->is_extern && !f->is_stub;
    t->variadic = f->is_variadic;
    t->decl = f;
    return true;
}

// The types a struct's fields' types make (in the module's arena), and its
// field arrays and @public marks (in the tables').
static u64 field_room(const CheckState *s, void *, u32 k) {
    // Room in bytes asked for before the struct is resolved, so it can go by the field count
    // alone: a struct of 3 fields gets 32 + 6 * sizeof(Rtype).
    return 32 + (u64)s->structs[k].field_count * 2 * sizeof(Rtype);
}

static u64 field_array_room(const CheckState *s, void *, u32 k) {
    // Mirrors what resolve_fields takes from the tables: carve_arrays with a count of at least
    // one, plus one byte per field for the @public marks, with 32 bytes over. An array added there
    // needs its size added here too.
    u64 n = s->structs[k].field_count ? s->structs[k].field_count : 1;
    return 32 + n * (sizeof(Rtype) + sizeof(const char *) + sizeof(u32) + 1);
}

// A struct's fields: their names, what the module-level rules look for in
// them, and their types (read from the tables, written into its record).
static bool resolve_fields(CheckState *s, void *, u32 k) {
    // Works on struct `k` alone, so calls for different structs can run in any order. False means
    // an allocation failed; errors in the declarations are reported and the result stays true, so
    // that the remaining structs are still resolved.
    TcStruct *t = &s->structs[k];
    const AstStruct *d = t->decl;
    // Asks early for the type nodes of the struct four places on. The loads can overlap with the
    // work on this struct, where the type loop below would otherwise wait for each node in turn.
    if (k + 4 < s->struct_count) {
        const AstStruct *ahead = s->structs[k + 4].decl;
        for (u32 i = 0; i < ahead->field_count; i++) __builtin_prefetch(ahead->fields[i].type);
    }
    // An empty struct still gets arrays of one entry, so its pointers are not null and a null from
    // the allocation keeps one meaning, lack of memory.
    u32 n = t->field_count ? t->field_count : 1;
    if (!carve_arrays(s, n, &t->field_types, &t->field_names, &t->field_name_lens, nullptr)) return false;
    for (u32 i = 0; i < t->field_count; i++) {
        t->field_names[i] = d->fields[i].name;
        t->field_name_lens[i] = d->fields[i].name_len;
        // These two flags let later passes skip whole walks: struct_attrs_seen opens the struct
        // walk in check_attributes, and field_defaults_seen opens the table walk in
        // check_field_defaults.
        if (d->fields[i].attr_count) s->struct_attrs_seen = true;
        if (d->fields[i].default_) s->field_defaults_seen = true;
        for (u32 a = 0; a < d->fields[i].attr_count; a++)
            if (!d->fields[i].attrs[a].ns && name_is(d->fields[i].attrs[a].name, d->fields[i].attrs[a].name_len, "public")) {
                // The mark array is made at the first @public field, so a null public_fields means
                // that no field has the mark. A repeated @public on one field writes the same 1
                // again.
                if (!t->public_fields) t->public_fields = zirk_arena_array<u8>(arrays_arena(s), n);
                if (!t->public_fields) return false;
                t->public_fields[i] = 1;
            }
    }
    for (u32 i = 0; i < t->field_count; i++) {
        resolve_type_ref_lenient(&t->field_types[i], s, t->decl->fields[i].type);
        if (holds_struct_by_value(t->field_types[i])) s->held_structs_seen = true;
        // The field keeps its vector type in the record after the error, so later passes see a
        // complete struct.
        if (type_holds_vec(t->field_types[i]))
            tc_errorf(s, t->decl->loc, "a vector lives in a local: '%s' cannot be %s", rtype_name(s, t->field_types[i]),
                      "a struct field");
    }
    return true;
}

// The types a signature's types make (in the module's arena), and its
// parameter arrays (in the tables').
static u64 signature_room(const CheckState *, void *user, u32 i) {
    // Counts one Rtype for the result and one for each parameter: a function of two parameters
    // gets 16 + 3 * sizeof(Rtype) bytes.
    const AstFn *f = static_cast<AstFn **>(user)[i];
    return 16 + sizeof(Rtype) + (u64)f->param_count * sizeof(Rtype);
}

static u64 signature_array_room(const CheckState *, void *user, u32 i) {
    // The 5 is the u32 name length and the byte of param_has_default, so the sum matches what
    // carve_arrays takes for a function with flags. It must follow any array added in fill_fn.
    const AstFn *f = static_cast<AstFn **>(user)[i];
    return 16 + (u64)f->param_count * (sizeof(Rtype) + sizeof(const char *) + 5);
}

// The list handed in already leaves out functions that get no record, so the same `i` names the
// declaration and its slot in `s->fns`.
static bool resolve_signature(CheckState *s, void *user, u32 i) {
    AstFn **fns = static_cast<AstFn **>(user);
    zirk_prefetch_ahead(fns, i, s->fn_count, &AstFn::params);
    return fill_fn(s, &s->fns[i], fns[i]);
}

// Fills the tables in the order that lookups need: enums, tagged unions, struct names, struct
// fields, unions, components, then function signatures. It counts everything first, because the
// tables are plain arrays that never grow and records are pointed to while more are added. False
// means memory ran out; bad declarations are reported and the building goes on.
static bool build_tables(CheckState *s) {
    AstModule *m = s->module;
    u32 ne = 0, ns = 0, nt = 0, nc = 0, nf = 0;
    for (AstEnum *e = m->enums; e; e = e->next) ne++;
    // Structs and unions share one table, so both are counted into `ns`. The structs come first,
    // which keeps a struct's table index equal to its place in the module's list.
    ns += s->lists.struct_count;
    for (AstUnion *d = m->unions; d; d = d->next) ns++;
    for (AstTagged *d = m->tagged; d; d = d->next) nt++;
    u32 local_est = TC_SCOPE_START;
    for (AstComponent *c = m->components; c; c = c->next) {
        nc++;
        u32 methods = 0;
        for (AstFn *f = c->methods; f; f = f->next) methods++;
        // One slot for each method and one for each variable's generated setter. This is an upper
        // bound: build_component_fns makes no setter where the component writes its own.
        nf += methods + c->var_count;
        for (AstFn *f = c->methods; f; f = f->next) {
            // Sizes the local stack for the most demanding component method. With 2 parameters, 3
            // locals in the body, 4 methods, 1 prop, no state, 1 event and 2 variables it is 2 + 3
            // + 1 + 4 + 1 + 0 + 1 + 4 = 16. The largest such sum counts, and it is never less than
            // TC_SCOPE_START.
            u32 est = f->param_count + count_tc_stmt_locals(f->body) + 1 + methods + c->prop_count + c->state_count +
                      c->event_count + 2 * c->var_count;
            if (est > local_est) local_est = est;
        }
    }
    nf += s->lists.fn_count;
    ZirkArena *a = tables_arena(s);
    // Each table asks for at least one entry, so a module without such declarations does not look
    // like a failed allocation in the test below.
    s->enums = zirk_arena_array<TcEnum>(a, ne ? ne : 1);
    s->structs = zirk_arena_array<TcStruct>(a, ns ? ns : 1);
    s->tagged = zirk_arena_array<TcTagged>(a, nt ? nt : 1);
    s->components = zirk_arena_array<TcComponent>(a, nc ? nc : 1);
    s->fns = zirk_arena_array<TcFn>(a, nf ? nf : 1);
    s->local_capacity = local_est + TC_SCOPE_SPARE;
    s->locals = zirk_arena_array<CheckLocal>(a, s->local_capacity);
    if (!s->enums || !s->structs || !s->tagged || !s->components || !s->fns || !s->locals) return false;

    // Stays set while type names are resolved against tables that are still being filled, and is
    // cleared once the unions are in.
    s->building_tables = true;
    for (AstEnum *e = m->enums; e; e = e->next) {
        TcEnum *t = &s->enums[s->enum_count++];
        t->name = e->name;
        t->name_len = e->name_len;
        t->variants = e->variants;
        t->variant_count = e->variant_count;
        // Two stubs of one imported declaration under different names share this origin, which is
        // how canonicalize knows that they are the same type. A local declaration is its own
        // origin.
        t->origin = e->stub_origin ? (const void *)e->stub_origin : (const void *)e;
        t->canonical = -1;
        t->decl = e;
        // An enum without a written backing type is an i64; the loop after the index is built
        // replaces this where one is written.
        t->backing = rt(RK_I64);
    }
    // Each table is indexed as soon as its names are in, so that resolving
    // the types of the declarations finds names by hashing, not by a scan of
    // the table per name (build_indexes builds them all again once filled).
    if (ix_init(s, IX_ENUM, s->enum_count))
        for (u32 i = 0; i < s->enum_count; i++) ix_add(s, IX_ENUM, s->enums[i].name, s->enums[i].name_len, i);
    // The backing types wait until all enums are in the table and the index, so a name in one can
    // be looked up whatever the order of the declarations.
    for (u32 i = 0; i < s->enum_count; i++)
        if (s->enums[i].decl->backing) resolve_type_ref(&s->enums[i].backing, s, s->enums[i].decl->backing);
    canonicalize(s, s->enums, s->enum_count);
    for (AstTagged *d = m->tagged; d; d = d->next) {
        TcTagged *t = &s->tagged[s->tagged_count++];
        t->name = d->name;
        t->name_len = d->name_len;
        t->variants = d->variants;
        t->variant_count = d->variant_count;
        t->origin = d->stub_origin ? (const void *)d->stub_origin : (const void *)d;
        t->canonical = -1;
        t->decl = d;
    }
    canonicalize(s, s->tagged, s->tagged_count);
    // The tagged unions are indexed before any struct field is resolved, since a field's type may
    // name one.
    if (ix_init(s, IX_TAGGED, s->tagged_count))
        for (u32 i = 0; i < s->tagged_count; i++) ix_add(s, IX_TAGGED, s->tagged[i].name, s->tagged[i].name_len, i);
    // The names and origins other declarations' types read; the fields are
    // read with their types (resolve_fields).
    for (u32 k = 0; k < s->lists.struct_count; k++) {
        // This first walk takes in no field types. A field may name a struct declared further
        // down, so each struct needs its record and its index entry before resolve_fields runs on
        // any of them.
        AstStruct *d = s->lists.structs[k];
        if (k + 8 < s->lists.struct_count) {
            __builtin_prefetch(s->lists.structs[k + 8]);
            __builtin_prefetch(&s->lists.structs[k + 8]->stub_origin);
        }
        TcStruct *t = &s->structs[s->struct_count++];
        memset(t, 0, sizeof *t);
        t->name = d->name;
        t->name_len = d->name_len;
        t->field_count = d->field_count;
        if (d->attr_count) s->struct_attrs_seen = true;
        if (is_vec_name(d->name, d->name_len)) s->vec_names_seen = true;
        t->swizzles = d->swizzles;
        t->swizzle_count = d->swizzle_count;
        t->origin = d->stub_origin ? (const void *)d->stub_origin : (const void *)d;
        t->canonical = -1;
        // Set for a stub whose original declaration is opaque. An opaque struct declared in this
        // module does not set it.
        t->opaque_stub = d->stub_origin && d->stub_origin->is_opaque;
        t->decl = d;
    }
    // Runs before the unions are appended, so their canonical stays -1. Code that follows
    // canonical must test for a negative value, as check_swizzles does.
    canonicalize(s, s->structs, s->struct_count);
    // The index is sized by `ns`, structs and unions together, although just the structs are added
    // now; the union loop adds its names one by one to the same index.
    if (ix_init(s, IX_STRUCT, ns)) ix_add_structs(s);
    // Each struct's field types read the tables above and are written into
    // its own record: many structs are resolved in spans, on the pool.
    SpanItems fields = {s->struct_count, field_room, resolve_fields, nullptr, nullptr, nullptr, 0, field_array_room};
    // Both ways run the same resolve_fields on the same records. The pool is used when there are
    // enough structs, and false from either means that an allocation failed.
    if (spans_on_pool(s, s->struct_count)) {
        if (!resolve_spans_on_pool(s, &fields)) return false;
    } else {
        for (u32 k = 0; k < s->struct_count; k++)
            if (!resolve_fields(s, nullptr, k)) return false;
    }
    for (AstUnion *d = m->unions; d; d = d->next) {
        // A union is held as a TcStruct with is_union set and `udecl` in place of `decl`. Its
        // `decl` stays null from the memset, so any pass over the struct table must test one of
        // the two before it reads the declaration.
        TcStruct *t = &s->structs[s->struct_count++];
        memset(t, 0, sizeof *t);
        t->name = d->name;
        t->name_len = d->name_len;
        t->field_count = d->field_count;
        // The union is findable by name before its own fields are resolved, so a field that points
        // back to it finds the entry.
        ix_add(s, IX_STRUCT, d->name, d->name_len, s->struct_count - 1);
        u32 n = d->field_count ? d->field_count : 1;
        if (!carve_arrays(s, n, &t->field_types, &t->field_names, &t->field_name_lens, nullptr)) return false;
        for (u32 i = 0; i < d->field_count; i++) {
            t->field_names[i] = d->fields[i].name;
            t->field_name_lens[i] = d->fields[i].name_len;
            if (d->fields[i].default_) s->field_defaults_seen = true;
            resolve_type_ref_lenient(&t->field_types[i], s, d->fields[i].type);
            if (holds_struct_by_value(t->field_types[i])) s->held_structs_seen = true;
        }
        t->origin = d;
        t->is_union = 1;
        t->canonical = -1;
        t->udecl = d;
    }
    s->building_tables = false;
    // Facts of the names in the tables' types come with the declarations' facts.

    for (AstComponent *c = m->components; c; c = c->next) {
        TcComponent *t = &s->components[s->component_count++];
        t->name = c->name;
        t->name_len = c->name_len;
        t->decl = c;
    }
    if (ix_init(s, IX_COMPONENT, s->component_count))
        for (u32 i = 0; i < s->component_count; i++)
            ix_add(s, IX_COMPONENT, s->components[i].name, s->components[i].name_len, i);
    // Many signatures are resolved on the pool when nothing they read can
    // differ there; this loop then only lists the functions.
    AstFn **filled = s->fn_count == 0 && spans_on_pool(s, s->lists.fn_count)
                         ? static_cast<AstFn **>(malloc(s->lists.fn_count * sizeof(AstFn *)))
                         : nullptr;
    // Notes whether any function with a record has a receiver, which the index jobs need to know.
    // If the list could not be allocated, `filled` is null and the loop fills the records itself,
    // with the same outcome.
    bool methods = false;
    for (u32 i = 0; i < s->lists.fn_count; i++) {
        AstFn *f = s->lists.fns[i];
        zirk_prefetch_ahead(s->lists.fns, i, s->lists.fn_count, &AstFn::params);
        // These marks are taken before compile-time functions are dropped below, so one of those
        // can set them as well. They only decide whether a later pass walks the functions, so a
        // mark too many costs a walk and changes no result.
        if (f->attr_count) s->fn_attrs_seen = true;
        if (f->owner_thread || f->is_any_thread) s->thread_roots_seen = true;
        if (f->stage) s->stages_seen = true;
        // The length test comes first so that memcmp has three bytes to read.
        // check_defaults_and_operators repeats the same test on each function and must agree with
        // it.
        if (f->receiver && f->name_len > 2 && memcmp(f->name, "op_", 3) == 0) s->op_methods_seen = true;
        // A compile-time function gets no record unless it is a ct_copy. From here on a position
        // in the module's list is not an index into `s->fns`.
        if (f->is_comptime && !f->ct_copy) continue;
        if (f->receiver) methods = true;
        if (filled) {
            filled[s->fn_count++] = f;
            continue;
        }
        // In a unit check an error in a signature must reach the hook with the function it belongs
        // to; unit_forward reads it from here. It is cleared after the loop, so later messages are
        // not filed under the last function.
        if (s->unit) s->cur_fn = f;
        if (!fill_fn(s, &s->fns[s->fn_count], f)) return false;
        s->fn_count++;
    }
    s->cur_fn = nullptr;
    if (filled) {
        // Each signature reads only the tables above and writes its own
        // record: they are resolved in spans of functions, on the pool.
        SpanItems sigs = {s->fn_count, signature_room, resolve_signature, filled, nullptr, nullptr, 0, signature_array_room};
        // Without component methods these are all the module's functions:
        // their indexes are made by jobs beside the spans, one each.
        FnIndexes fx = {s, filled, s->fn_count, methods, {}, {}, {}};
        // Component methods are added to the function table after this point, so indexes made now
        // are complete only for a module without components. Otherwise build_indexes makes them
        // later.
        if (!m->components && fn_indexes_room(s, &fx)) {
            sigs.beside = fn_indexes_fill;
            sigs.beside_user = &fx;
            sigs.beside_parts = fn_indexes_parts(&fx);
        }
        // The spans and the index jobs read `filled`, so it is freed after both are finished and
        // the indexes are taken over. It is freed before the result is tested, which keeps the
        // failing path from leaking it.
        bool ok = resolve_spans_on_pool(s, &sigs);
        if (ok && sigs.beside) fn_indexes_adopt(s, &fx);
        free(filled);
        if (!ok) return false;
    }
    return true;
}

// Turns component methods into ordinary function records behind the module's own. Method `bump(n)`
// of `Counter` becomes `Counter__bump` with two parameters, a self pointer and then n. After a
// component's methods come the setters of its variables. It must run before the final
// build_indexes, which makes these names findable.
static bool build_component_fns(CheckState *s) {
    for (AstComponent *c = s->module->components; c; c = c->next) {
        for (AstFn *f = c->methods; f; f = f->next) {
            TcFn *t = &s->fns[s->fn_count];
            memset(t, 0, sizeof *t);
            int n = 0;
            char buf[300];
            n = snprintf(buf, sizeof buf, "%.*s__%.*s", (int)c->name_len, c->name, (int)f->name_len, f->name);
            char *nm = zirk_arena_strndup(s->arena, buf, (u64)n);
            u32 pc = f->param_count + 1;
            t->param_types = zirk_arena_array<Rtype>(s->arena, pc);
            t->param_names = zirk_arena_array<const char *>(s->arena, pc);
            t->param_name_lens = zirk_arena_array<u32>(s->arena, pc);
            t->param_has_default = zirk_arena_array<u8>(s->arena, pc);
            if (!nm || !t->param_types || !t->param_names || !t->param_name_lens || !t->param_has_default) return false;
            t->name = nm;
            t->name_len = (u32)n;
            t->param_count = pc;
            // Self takes place 0 as an untyped pointer, so each declared parameter moves up by
            // one: parameter `i` of the declaration is `i + 1` in the record.
            t->param_types[0] = rt(RK_PTR);
            t->param_names[0] = "self";
            t->param_name_lens[0] = 4;
            for (u32 i = 0; i < f->param_count; i++) {
                resolve_type_ref(&t->param_types[i + 1], s, f->params[i].type);
                t->param_names[i + 1] = f->params[i].name;
                t->param_name_lens[i + 1] = f->params[i].name_len;
                t->param_has_default[i + 1] = f->params[i].default_ != nullptr;
            }
            resolve_type_ref(&t->result, s, f->result);
            // Self has no default and must be counted: for `bump(n, by = 1)` fn_required gives 1,
            // so the record asks for 2 of its 3 parameters.
            t->required_count = fn_required(f) + 1;
            t->has_receiver = 1;
            t->component_method = 1;
            t->decl = f;
            s->fn_count++;
        }
        for (u32 v = 0; v < c->var_count; v++) {
            AstCompVar *cv = &c->vars[v];
            // Keeps the name built below inside its buffer: 4 characters of "set_", 123 of the
            // name and the terminator make 128 of 130 bytes. A variable with a longer name gets no
            // generated setter.
            if (cv->name_len > 123) continue;
            char setn[130];
            int sn = snprintf(setn, sizeof setn, "set_%.*s", (int)cv->name_len, cv->name);
            bool has = false;
            // A method the component wrote itself under the setter's name wins. A second record of
            // the same name would make the lookup ambiguous.
            for (AstFn *f = c->methods; f; f = f->next)
                if (same_name(f->name, f->name_len, setn, (u32)sn)) has = true;
            if (has) continue;
            TcFn *t = &s->fns[s->fn_count];
            memset(t, 0, sizeof *t);
            char buf[300];
            int n = snprintf(buf, sizeof buf, "%.*s__set_%.*s", (int)c->name_len, c->name, (int)cv->name_len, cv->name);
            char *nm = zirk_arena_strndup(s->arena, buf, (u64)n);
            // A setter gets types and default marks but no names: param_names and param_name_lens
            // stay null, so code that prints or matches parameter names must not expect them on a
            // record with setter_of set.
            t->param_types = zirk_arena_array<Rtype>(s->arena, 2);
            t->param_has_default = zirk_arena_array<u8>(s->arena, 2);
            if (!nm || !t->param_types || !t->param_has_default) return false;
            t->name = nm;
            t->name_len = (u32)n;
            t->param_count = 2;
            t->required_count = 2;
            t->param_types[0] = rt(RK_PTR);
            Rtype vt;
            resolve_type_ref(&vt, s, cv->type);
            // A string variable's setter takes the byte view of the string as its parameter type;
            // other types are passed as declared.
            if (vt.kind == RK_STRING) type_byte_view(&vt, s);
            t->param_types[1] = vt;
            t->has_receiver = 1;
            // A setter has no declaration of its own, so `decl` stays null. The component and the
            // index into its `vars` say which variable it writes.
            t->setter_of = c;
            t->setter_var = v;
            s->fn_count++;
        }
    }
    return true;
}

// ---------------------------------------------------------------------------
// Module-level declaration rules

static void check_swizzles(CheckState *s) {
    // Checks each struct's @swizzle lines in two steps: first whether the struct can have any,
    // with one error at most, then each pattern by itself. The second step relies on the first,
    // which has shown that the struct has two to four fields.
    for (u32 k = 0; k < s->struct_count; k++) {
        TcStruct *t = &s->structs[k];
        AstStruct *d = t->decl;
        if (!d || !t->swizzle_count) continue;  // the table's copy of the count: the declaration stays unread
        SrcLoc at = d->swizzles[0].loc;
        const char *bad = nullptr;
        // The tests form a chain, so the first reason found is the one reported. The last branch
        // reads field 0 and can do so because the count was tested before it.
        if (d->is_packed) bad = "@swizzle cannot be used with @packed";
        else if (d->is_opaque) bad = "@swizzle cannot be used with @opaque";
        else if (d->field_count < 2 || d->field_count > 4)
            bad = "@swizzle not supported on structs with fewer than 2 or more than 4 fields";
        else {
            for (u32 i = 0; i < d->field_count && !bad; i++)
                if (d->fields[i].name_len != 1) bad = "@swizzle requires all field names to be single characters";
            // The kinds are compared on the canonical entry of the struct. An entry whose
            // canonical is negative stands for itself.
            TcStruct *c = &s->structs[t->canonical >= 0 ? t->canonical : (i32)k];
            for (u32 i = 1; i < c->field_count && !bad; i++)
                if (c->field_types[i].kind != c->field_types[0].kind) bad = "@swizzle requires all fields to be the same type";
        }
        if (bad) {
            tc_errorf(s, at, "%s", bad);
            continue;
        }
        u32 k0 = t->field_types[0].kind;
        for (u32 i = 0; i < d->swizzle_count; i++) {
            AstSwizzle *sw = &d->swizzles[i];
            if (sw->pattern_len < 2 || sw->pattern_len > 4) {
                tc_errorf(s, sw->loc, "@swizzle pattern length must be 2-4");
                continue;
            }
            // The result type is found by a scan of the struct table, where the first entry of
            // that name counts. A pattern of two letters needs a result with two fields, each of
            // the same kind as the source's fields.
            i32 r = -1;
            for (u32 j = 0; j < s->struct_count; j++)
                if (same_name(s->structs[j].name, s->structs[j].name_len, sw->result, sw->result_len)) {
                    r = (i32)j;
                    break;
                }
            if (r < 0) {
                tc_errorf(s, sw->loc, "@swizzle result type not found");
                continue;
            }
            TcStruct *rs = &s->structs[r];
            if (rs->field_count != sw->pattern_len) {
                tc_errorf(s, sw->loc, "@swizzle pattern length does not match result type field count");
                continue;
            }
            for (u32 f = 0; f < sw->pattern_len; f++)
                if (rs->field_types[f].kind != k0) {
                    tc_errorf(s, sw->loc, "@swizzle result type fields must match source element type");
                    break;
                }
        }
    }
}

// Two separate passes over the functions: the order and form of default parameters, then the rules
// for operator methods. Each leaves on its first turn when build_tables saw nothing of its kind,
// which spares most modules the walk.
static void check_defaults_and_operators(CheckState *s) {
    for (AstFn *f : module_fns(s)) {
        if (!s->param_defaults_seen) break;
        if (f->is_stub || (f->is_comptime && !f->ct_copy)) continue;
        if (f->is_extern) {
            // One message per extern function, however many of its parameters have defaults. The
            // rules below are not applied to it.
            for (u32 i = 0; i < f->param_count; i++)
                if (f->params[i].default_) {
                    tc_errorf(s, f->loc, "extern functions cannot have default parameters");
                    break;
                }
            continue;
        }
        // Once a default was seen, each later parameter without one is an error: in (a, b = 1, c,
        // d) both c and d are reported, at the function's location.
        bool seen_default = false;
        for (u32 i = 0; i < f->param_count; i++) {
            AstParam *p = &f->params[i];
            if (p->default_) {
                seen_default = true;
                if (!default_param_form(s, p->default_, 0)) {
                    // The lengths are compared only when both can be read off the source: an array
                    // literal for a type whose size is an integer literal. A default of 2 elements
                    // for a type of size 3 is reported here; a size given by a name is not judged
                    // at this point.
                    tc_errorf(s, p->default_->loc, "default parameter value must be a compile-time constant");
                } else if (p->default_->kind == EXPR_ARRAY_LIT && p->type && p->type->kind == TREF_ARRAY && p->type->size &&
                           p->type->size->kind == EXPR_INT && (i64)p->default_->elem_count != p->type->size->int_value) {
                    tc_errorf(s, p->default_->loc, "the default of '%.*s' has %u elements; its type [%lld] takes %lld",
                              (int)p->name_len, p->name, p->default_->elem_count, (long long)p->type->size->int_value,
                              (long long)p->type->size->int_value);
                }
            } else if (seen_default) {
                tc_errorf(s, f->loc, "required parameter after parameter with default value");
            }
        }
    }
    for (AstFn *f : module_fns(s)) {
        if (!s->op_methods_seen) break;
        if (!f->receiver || f->name_len <= 2 || memcmp(f->name, "op_", 3) != 0) continue;
        // op_neq is refused by name, and the operand rules are then skipped, so a single message
        // is given for it.
        if (name_is(f->name, f->name_len, "op_neq")) {
            tc_errorf(s, f->loc, "op_neq cannot be defined manually; it is auto-derived from op_eq");
            continue;
        }
        // True when one of the struct's fields is a pointer, string, slice or optional. A negative
        // index, a type that is not in the struct table, gives false, so an operator on such a
        // type passes this rule.
        auto owns = [&](i32 si) {
            if (si < 0) return false;
            TcStruct *st = &s->structs[si];
            for (u32 i = 0; i < st->field_count; i++) {
                u32 k = st->field_types[i].kind;
                if (k == RK_PTR || k == RK_STRING || k == RK_SLICE || k == RK_OPTIONAL) return true;
            }
            return false;
        };
        // Both rules are reported: the receiver's and the result's.
        if (owns(find_struct(s, f->receiver, f->receiver_len)))
            tc_errorf(s, f->loc, "operator methods require value types (no string, slice, pointer, or optional fields)");
        if (f->result && f->result->kind == TREF_NAMED && owns(find_struct(s, f->result->name, f->result->name_len)))
            tc_errorf(s, f->loc, "operator return type must be a value type (no string, slice, pointer, or optional fields)");
    }
}

// Resolves the types that the tables do not hold, so that unknown names in them are reported. The
// resolved types themselves are thrown away. Struct fields and signatures are absent because
// build_tables has already resolved them.
static void check_rest_types(CheckState *s) {
    for (AstTagged *d = s->module->tagged; d; d = d->next)
        for (u32 v = 0; v < d->variant_count; v++)
            for (u32 f = 0; f < d->variants[v].field_count; f++) {
                AstTypeRef *r = d->variants[v].fields[f].type;
                Rtype t;
                resolve_type_ref_lenient(&t, s, r);
                // A component's name resolves to a plain pointer with nothing inside it, so the
                // kind alone cannot tell it from a written pointer. The reference must also be a
                // bare name that is found among the components.
                if (r && r->kind == TREF_NAMED && t.kind == RK_PTR && !t.inner && find_component(s, r->name, r->name_len) >= 0)
                    tc_errorf(s, r->loc,
                              "%.*s is a component: a component is held by a parameter, a local, a result or a global, "
                              "not inside a struct, a tagged union, an array or an optional (components live at module "
                              "level and in the view tree; this may open up later)",
                              (int)r->name_len, r->name);
            }
    for (AstTypeAlias *a = s->module->aliases; a; a = a->next) {
        Rtype t;
        resolve_type_ref_lenient(&t, s, a->type);
    }
    for (AstComponent *c = s->module->components; c; c = c->next) {
        Rtype t;
        for (u32 i = 0; i < c->prop_count; i++) resolve_type_ref(&t, s, c->props[i].type);
        for (u32 i = 0; i < c->var_count; i++) resolve_type_ref(&t, s, c->vars[i].type);
        for (u32 i = 0; i < c->event_count; i++)
            for (u32 k = 0; k < c->events[i].param_count; k++) resolve_type_ref(&t, s, c->events[i].params[k].type);
    }
}

// Reports private types in the signatures of public functions. The name arrays and the count live
// across the whole walk, so report_generated_over_non_pub can go by what earlier functions already
// led to. When it returns true the general message is left out.
static void check_pub_signatures(CheckState *s) {
    const char *names[32];
    u32 lens[32];
    u32 count = 0;
    for (AstFn *f : module_fns(s)) {
        if (!f->is_pub || f->is_extern || f->is_stub) continue;
        AstTypeRef *r = find_non_pub_type_ref(f->result, s->module);
        if (r && !report_generated_over_non_pub(s, r, names, lens, &count))
            tc_errorf(s, r->loc, "pub function returns non-pub type");
        for (u32 i = 0; i < f->param_count; i++) {
            r = find_non_pub_type_ref(f->params[i].type, s->module);
            if (r && !report_generated_over_non_pub(s, r, names, lens, &count))
                tc_errorf(s, r->loc, "pub function has parameter of non-pub type");
        }
    }
}

static void check_field_defaults(CheckState *s) {
    // The flag is part of the loop's condition, so a module without field defaults on structs or
    // unions skips the table altogether.
    for (u32 k = 0; k < s->struct_count && s->field_defaults_seen; k++) {
        TcStruct *t = &s->structs[k];
        // A union's literal gives one field, so no default could fill in the others; each is an
        // error. The `continue` also keeps the code below from reading `decl`, which is null for a
        // union.
        if (t->is_union) {
            AstUnion *u = t->udecl;
            for (u32 i = 0; i < u->field_count; i++)
                if (u->fields[i].default_)
                    tc_errorf(s, u->fields[i].default_->loc,
                              "a union's fields have no defaults: a literal of %.*s gives the one field it holds",
                              (int)u->name_len, u->name);
            continue;
        }
        if (t->decl->stub_origin) continue;
        // The declaration's fields and the record's field_types run in parallel, so one index
        // reads both.
        for (u32 i = 0; i < t->field_count; i++)
            if (t->decl->fields[i].default_)
                check_field_default(s, &t->decl->fields[i], t->field_types[i], t->name, t->name_len);
    }
    // This walk does not hang on field_defaults_seen: the flag is raised for struct and union
    // fields alone, so it says nothing of the variants' fields.
    for (AstTagged *d = s->module->tagged; d; d = d->next) {
        if (d->stub_origin) continue;
        for (u32 v = 0; v < d->variant_count; v++) {
            AstTaggedVariant *var = &d->variants[v];
            for (u32 f = 0; f < var->field_count; f++) {
                if (!var->fields[f].default_) continue;
                Rtype ft;
                // The table keeps no resolved types for the fields of variants, so the type is
                // worked out again here, and only for a field that has a default.
                resolve_type_ref_lenient(&ft, s, var->fields[f].type);
                check_field_default(s, &var->fields[f], ft, var->name, var->name_len);
            }
        }
    }
}

// Keeps the names of the built-in vector types from being taken by other types. Structs can be
// many, so they are walked only when build_tables met such a name; the other lists are walked
// every time. Public aliases get the check of their right side in the same walk.
static void check_vector_names(CheckState *s) {
    AstModule *m = s->module;
    if (s->vec_names_seen)
        for (AstStruct *d : module_structs(s))
            if (is_vec_name(d->name, d->name_len)) tc_errorf(s, d->loc, "a vector type's name: pick another struct name");
    for (AstEnum *d = m->enums; d; d = d->next)
        if (is_vec_name(d->name, d->name_len)) tc_errorf(s, d->loc, "a vector type's name: pick another enum name");
    for (AstTagged *d = m->tagged; d; d = d->next)
        if (is_vec_name(d->name, d->name_len)) tc_errorf(s, d->loc, "a vector type's name: pick another union name");
    for (AstTypeAlias *d = m->aliases; d; d = d->next) {
        if (d->stub_origin) continue;
        if (is_vec_name(d->name, d->name_len)) tc_errorf(s, d->loc, "a vector type's name: pick another alias name");
        if (d->is_pub) check_pub_alias_rhs(s, d, d->type);
    }
}

static void check_consts(CheckState *s) {
    s->cur_fn = nullptr;
    for (AstConst *c = s->module->consts; c; c = c->next) {
        // A unit check leaves the compile-time constants alone; they are still checked when the
        // whole module is.
        if (s->unit && c->is_comptime) continue;
        if (const_in_cycle(s, c)) continue;
        // The flag is cleared so that the test further down can tell whether this constant had
        // errors of its own. The earlier state is joined back at the end: if a previous constant
        // failed and this one is good, the string rule still runs here and the module still fails.
        bool saved = s->had_error;
        s->had_error = false;
        Rtype t;
        // The written type decides. Without one the value's type is taken, and a constant with
        // neither is void.
        if (c->type) resolve_type_ref(&t, s, c->type);
        else if (c->value) check_expr(&t, s, c->value);
        else t = rt(RK_VOID);
        // infer_const_array is given the address of c->type and may fill it in. The test for a
        // value with a type below reads the field anew, so an inferred array type is then held
        // against the value like a written one.
        if (!c->type && c->value && c->value->kind == EXPR_ARRAY_LIT && t.kind != RK_ERROR)
            infer_const_array(&t, s, c->loc, c->name, c->name_len, c->value, &c->type, t);
        if (type_holds_vec(t))
            tc_errorf(s, c->loc, "a vector lives in a local: '%s' cannot be %s", rtype_name(s, t), "a constant");
        if (c->value && c->type) {
            Rtype v;
            check_expr(&v, s, c->value);
            if (!c->is_stub && t.kind != RK_ERROR && v.kind != RK_ERROR) {
                // The name is cut at 100 characters; with two quotes and the terminator that is
                // 103 of the 110 bytes.
                char subj[110];
                snprintf(subj, sizeof subj, "'%.*s'", (int)(c->name_len > 100 ? 100 : c->name_len), c->name);
                check_init_value(s, c->loc, subj, t, v, c->value);
            }
        }
        if (!s->had_error) {
            // Looks for a string in the value that would have to be built at run time, once the
            // constant is otherwise free of errors. It is reported only when the constant's file
            // is this module's file, so one copied in from elsewhere stays silent here; an unknown
            // file or path counts as the same.
            AstExpr *bs = const_built_string(s, c->value, 0);
            bool same = !zirk_loc_file(c->loc) || !s->module->path ||
                        (strlen(zirk_loc_file(c->loc)) == s->module->path_len &&
                         memcmp(zirk_loc_file(c->loc), s->module->path, s->module->path_len) == 0);
            if (bs && same)
                tc_errorf(s, bs->loc,
                          "a constant is computed at compile time, and this string can't be: build it from string "
                          "literals, string constants, integers and bools (a float, or an enum, is formatted at run "
                          "time, in a variable)");
        }
        s->had_error = s->had_error || saved;
    }
}

// Types the module's variables and enters them into the table of globals. False means the table
// could not be allocated, and typecheck_module then leaves out the bodies and all that follows
// them.
static bool check_module_vars(CheckState *s) {
    u32 n = 0;
    for (AstVar *v = s->module->vars; v; v = v->next) n++;
    s->globals = zirk_arena_array<TcGlobal>(tables_arena(s), n ? n : 1);
    if (!s->globals) return false;
    ix_init(s, IX_GLOBAL, n);
    // Stubs of imported variables go in first and the module's own second. A variable without a
    // written type gets it from its initializer, which may name an imported variable wherever that
    // stands in the list.
    for (int pass = 0; pass < 2; pass++) {
        for (AstVar *v = s->module->vars; v; v = v->next) {
            if ((pass == 0) != (v->is_stub != 0)) continue;
            // The initializer is checked as part of the thread that owns the variable, or of none.
            // The field is cleared after both passes so that it does not carry over into the
            // bodies.
            s->cur_thread = v->owner_thread;
            if (v->type && v->type->kind == TREF_EVENT && !v->owner_thread)
                tc_errorf(s, v->loc, "a variable cannot hold an event: event(...) is a parameter type only");
            TcGlobal *g = &s->globals[s->global_count];
            memset(g, 0, sizeof *g);
            g->name = v->name;
            g->name_len = v->name_len;
            g->is_mutable = v->is_mutable;
            g->immutable = !v->is_mutable;
            g->read_only = !v->is_mutable;
            g->decl = v;
            // Remembered now, because v->type can be filled in below. The later test of the
            // initializer must go by what the source had, not by the inferred type.
            bool written = v->type != nullptr;
            // The written type is used first, then the initializer's type; a variable with neither
            // becomes an i64.
            if (written) resolve_type_ref(&g->type, s, v->type);
            else if (v->init) check_expr(&g->type, s, v->init);
            else g->type = rt(RK_I64);
            g->component = written ? component_of_type_ref(s, v->type) : nullptr;
            if (!g->component && v->init) g->component = expr_instance_component(s, v->init);
            if (type_holds_vec(g->type))
                tc_errorf(s, v->loc, "a vector lives in a local: '%s' cannot be %s", rtype_name(s, g->type), "a global");
            // Gives an untyped variable a type reference in the tree, as if it had been written,
            // so later readers of v->type need no special case. A component instance is named by
            // its component, a non-empty array literal gets a reference of its own, and other
            // types are spelled from the resolved type.
            if (!written && v->init && !v->is_stub && g->type.kind != RK_ERROR) {
                AstTypeRef *ref = nullptr;
                if (g->component && find_component(s, g->component->name, g->component->name_len) >= 0) {
                    ref = zirk_arena_new<AstTypeRef>(s->arena);
                    if (ref) {
                        ref->kind = TREF_NAMED;
                        ref->loc = v->init->loc;
                        ref->name = g->component->name;
                        ref->name_len = g->component->name_len;
                    }
                } else if (v->init->kind == EXPR_ARRAY_LIT && v->init->elem_count) {
                    ref = array_lit_type_ref(s, v->init);
                } else {
                    ref = type_ref_of(s, g->type, v->init->loc);
                }
                if (ref) {
                    v->type = ref;
                    // The record takes its type from the new reference, so the table and the tree
                    // cannot disagree.
                    resolve_type_ref(&g->type, s, ref);
                } else {
                    tc_errorf(s, v->loc, "give '%.*s' a type: its initializer's type can't be written for a module variable",
                              (int)v->name_len, v->name);
                }
            }
            // The name becomes findable after its type is known. An untyped variable's initializer
            // was checked before this line, so the index did not yet hold the variable itself.
            ix_add(s, IX_GLOBAL, g->name, g->name_len, s->global_count);
            s->global_count++;
            // A written type is held against its initializer here. An inferred type came from that
            // same initializer and needs no second check, and the variables of a thread are passed
            // over in this step.
            if (v->init && !v->owner_thread && written) {
                Rtype it;
                check_expr(&it, s, v->init);
                // When tc_report_const has given a report, the general message is left out, and a
                // type that already failed adds no follow-up errors.
                if (!v->is_stub && !tc_report_const(s, v->loc, g->type, it) && g->type.kind != RK_ERROR &&
                    it.kind != RK_ERROR) {
                    char subj[130];
                    snprintf(subj, sizeof subj, "'%.*s'", (int)(v->name_len > 120 ? 120 : v->name_len), v->name);
                    check_init_value(s, v->loc, subj, g->type, it, v->init);
                }
            }
        }
    }
    s->cur_thread = nullptr;
    return true;
}

// ---------------------------------------------------------------------------
// Bodies and program rules

// The constant-time checker's run on one @constant_time function.
static void ct_walk_stand_in(CheckState *s, AstFn *fn) { ct_check_function(s, fn); }

// The whole check of one free function, used as it is by the pool and by the loop in check_bodies.
// A rule for free functions belongs here, not in that loop, or it would be lost when the bodies
// run on the pool.
static void check_free_fn(CheckState *s, AstFn *f) {
    check_function(s, f);
    if (f->is_constant_time && f->body) {
        // The walk needs its taint slots; without them the function is
        // refused rather than passed unchecked.
        i32 *slots = zirk_arena_array<i32>(s->arena, s->local_capacity ? s->local_capacity : 1);
        if (!slots) report_oom(s, f->loc);
        else ct_walk_stand_in(s, f);
    }
    if (f->is_coroutine) co_check_frame_views(s, f);
}

// Checks free functions first, on the pool if it takes them and otherwise here in order, then the
// component methods on this thread. The function records that check_thread_reach reads come from
// this work, so it must be finished before that pass.
static void check_bodies(CheckState *s) {
    sym_declarations(s);
    if (!check_bodies_on_pool(s, check_free_fn))
        for (AstFn *f : module_fns(s)) {
            if (cmp_found()) break;  // completion has its list: the rest is not needed
            if (f->is_extern || (f->is_comptime && !f->ct_copy)) continue;
            check_free_fn(s, f);
        }
    s->cur_thread = nullptr;
    for (AstComponent *c = s->module->components; c; c = c->next) {
        // Set around the methods so that names in their bodies are looked up in this component,
        // and cleared again so that the next component or pass does not inherit it.
        s->cur_component = c;
        for (AstFn *f = c->methods; f; f = f->next) {
            // Generated view code is left out here because check_component_view checks it together
            // with the view tree.
            if (f->is_view_code) continue;
            check_function(s, f);
            if (f->is_coroutine) co_check_frame_views(s, f);
        }
        s->cur_component = nullptr;
    }
    s->cur_fn = nullptr;
    s->cur_thread = nullptr;
}

// Gives a function's name as messages show it. A function owned by a thread has its "__" turned
// into '.', so `Worker__run` reads `Worker.run`; other names are copied as they are. The result
// lives in the arena, and "?" stands in when a plain name cannot be copied.
static const char *shown_fn_name(CheckState *s, AstFn *f) {
    if (!f->owner_thread) {
        char *p = zirk_arena_strndup(s->arena, f->name, f->name_len);
        return p ? p : "?";
    }
    char buf[300];
    u32 n = 0;
    // Pairs are taken from the left: `a___b` becomes `a._b`. One byte is kept for the terminator,
    // so a name is cut after 299 characters.
    for (u32 i = 0; i < f->name_len && n + 1 < sizeof buf; i++) {
        if (i + 1 < f->name_len && f->name[i] == '_' && f->name[i + 1] == '_') {
            buf[n++] = '.';
            i++;
        } else {
            buf[n++] = f->name[i];
        }
    }
    buf[n] = 0;
    return arena_str(s, buf);
}

enum : u32 { TC_REACH_MAX = 4096 };

// For each thread and each @any_thread function, searches the calls breadth first for functions
// that use module variables. `fns` is the queue and the set of functions seen, while `parent` and
// `at` remember who called each and where. If thread T calls a, and a calls b, which uses `total`,
// the queue is T, a, b with parents -1, 0, 1, and the error comes with both calls as notes.
static void check_thread_reach(CheckState *s) {
    if (!s->thread_roots_seen) return;
    for (AstFn *root : module_fns(s)) {
        if (root->is_extern || (!root->owner_thread && !root->is_any_thread)) continue;
        AstFn **fns = zirk_arena_array<AstFn *>(s->arena, TC_REACH_MAX);
        i32 *parent = zirk_arena_array<i32>(s->arena, TC_REACH_MAX);
        SrcLoc *at = zirk_arena_array<SrcLoc>(s->arena, TC_REACH_MAX);
        if (!fns || !parent || !at) {
            // A root left unsearched would pass unchecked: fail instead.
            report_oom(s, root->loc);
            continue;
        }
        char label[160];
        if (root->owner_thread)
            snprintf(label, sizeof label, "thread '%.*s'", (int)root->owner_thread->name_len, root->owner_thread->name);
        else
            snprintf(label, sizeof label, "@any_thread function '%.*s'", (int)root->name_len, root->name);
        u32 count = 1;
        fns[0] = root;
        parent[0] = -1;
        at[0] = root->loc;
        bool overflow = false;
        // `count` grows inside the loop as callees are appended. It ends when no new function
        // turns up or the limit is reached.
        for (u32 i = 0; i < count; i++) {
            AstFn *f = fns[i];
            FnRecord *r = fn_record(s, f, false);
            bool uses = r && r->var_count;
            // A function that uses module variables is reported and not searched further; one that
            // uses none has its callees added. The thread root itself is the exception: it is
            // expanded even if it has uses, and they are not reported here.
            bool expand = (i == 0 && root->owner_thread) || !uses;
            if (expand && r) {
                for (u32 c = 0; c < r->callee_count; c++) {
                    AstFn *g = r->callees[c];
                    // The search stops at functions owned by a thread and at those marked thread
                    // safe: neither they nor what they call is held against this root.
                    if (g->owner_thread || g->is_thread_safe) continue;
                    bool seen = false;
                    // Each function enters the queue once, so recursion and shared helpers cannot
                    // make the search run on.
                    for (u32 k = 0; k < count && !seen; k++) seen = fns[k] == g;
                    if (seen) continue;
                    if (count >= TC_REACH_MAX) {
                        // Callees that no longer fit are dropped, but the root then fails with its
                        // own error after the loop, because its reach was not fully searched.
                        overflow = true;
                        continue;
                    }
                    fns[count] = g;
                    parent[count] = (i32)i;
                    // A record without call locations falls back to the caller's own location, so
                    // the note still has a place to point to.
                    at[count] = r->call_locs ? r->call_locs[c] : f->loc;
                    count++;
                }
            }
            // Beyond this line the function is not expanded, which requires a record with at least
            // one variable. So `r` can be read below without a test.
            if (expand) continue;
            char list[256];
            u32 ln = 0;
            list[0] = 0;
            for (u32 k = 0; k < r->var_count; k++) {
                // Stops while there is still room for a separator and quotes. snprintf returns the
                // length it wanted, so the sum is clamped: at 240 a second name of 30 letters
                // wants 34 more, 274 in all, and `ln` becomes 255, which ends the loop on the next
                // turn.
                if (ln >= 248) break;
                int w = snprintf(list + ln, sizeof list - ln, "%s'%.*s'", k ? ", " : "", (int)r->var_lens[k], r->var_names[k]);
                if (w > 0) ln = ln + (u32)w < sizeof list ? ln + (u32)w : (u32)sizeof list - 1;
            }
            const char *pl = r->var_count > 1 ? "s" : "";
            const char *en = shown_fn_name(s, f);
            if (root->owner_thread)
                tc_errorf(s, root->loc,
                          "%s reaches module variable%s %s through '%s': a thread reaches the program's state only through "
                          "its channels and results",
                          label, pl, list, en);
            else if (i == 0)
                tc_errorf(s, root->loc,
                          "%s uses module variable%s %s: C may call it on any thread; reach state through `sync`, a module "
                          "`let` or a @thread_local var",
                          label, pl, list);
            else
                tc_errorf(s, root->loc,
                          "%s reaches module variable%s %s through '%s': C may call it on any thread; reach state through "
                          "`sync`, a module `let` or a @thread_local var",
                          label, pl, list, en);
            if (i != 0) {
                // Collects the path from the function back toward the root, then prints it in
                // reverse, so the notes read in the order of the calls. It holds 63 steps; on a
                // longer path the calls nearest the root are the ones left out.
                u32 chain[64];
                u32 cn = 0;
                for (i32 k = (i32)i; k > 0 && cn < 63; k = parent[k]) chain[cn++] = (u32)k;
                for (u32 k = cn; k > 0; k--) {
                    u32 e = chain[k - 1];
                    tc_note(s, at[e], "'%s' calls '%s'", shown_fn_name(s, fns[parent[e]]), shown_fn_name(s, fns[e]));
                }
                // Every use gets its own note at its own place, including those for which the
                // short list in the error had no room.
                for (u32 k = 0; k < r->var_count; k++)
                    tc_note(s, r->var_locs[k], "'%s' uses module variable '%.*s'", en, (int)r->var_lens[k], r->var_names[k]);
            }
        }
        if (overflow)
            tc_errorf(s, root->loc,
                      "%s reaches more than %u functions: the search for the module variables it reaches stops there; "
                      "split the work so the reach can be proved",
                      label, (unsigned)TC_REACH_MAX);
    }
}

// Checks the parts of a component outside its methods: reserved prop names, the defaults of props,
// the initial values of variables, and last the view. Opening the scope is worth its cost only if
// there is a default or an initializer to check, which is what `any` finds out.
static void check_components(CheckState *s) {
    for (AstComponent *c = s->module->components; c; c = c->next) {
        for (u32 i = 0; i < c->prop_count; i++)
            if (name_is(c->props[i].name, c->props[i].name_len, "key"))
                tc_errorf(s, c->loc, "'key' is reserved for list reconciliation");
        bool any = false;
        for (u32 i = 0; i < c->prop_count; i++) any = any || c->props[i].default_;
        for (u32 i = 0; i < c->var_count; i++) any = any || c->vars[i].init;
        if (!c->is_stub && !memchr(c->name, '.', c->name_len) && any) {
            // The component's scope is laid on an empty local stack, so nothing left by the last
            // function body can be seen from a default. It is emptied again afterwards for the
            // same reason.
            s->local_count = 0;
            s->cur_component = c;
            push_component_scope(s, c);
            for (u32 i = 0; i < c->prop_count; i++) {
                AstProp *p = &c->props[i];
                if (!p->default_) continue;
                Rtype v;
                check_expr(&v, s, p->default_);
                if (p->type) {
                    Rtype pt;
                    resolve_type_ref(&pt, s, p->type);
                    // A type or value that already failed has the error kind; the two kind tests
                    // keep it from producing a second message here.
                    if (!value_assignable(pt, v, p->default_) && pt.kind != RK_ERROR && v.kind != RK_ERROR)
                        tc_errorf(s, p->default_->loc, "prop '%.*s' is '%s', got '%s'%s%s", (int)p->name_len, p->name,
                                  rtype_name(s, pt), rtype_name(s, v), mismatch_hint(s, pt, v), int_ptr_hint(pt, v));
                }
            }
            for (u32 i = 0; i < c->var_count; i++) {
                AstCompVar *cv = &c->vars[i];
                // Both an initializer and a written type are needed, since this step compares the
                // one with the other.
                if (!cv->init || !cv->type) continue;
                Rtype v, t;
                check_expr(&v, s, cv->init);
                resolve_type_ref(&t, s, cv->type);
                // A string given to a pointer has a report of its own. It comes before the general
                // comparison so that just one of the two messages is given.
                if (t.kind == RK_PTR && v.kind == RK_STRING && !type_assignable(t, v)) {
                    tc_report_cstring(s, cv->loc, t, v);
                } else if (t.kind != RK_ERROR && v.kind != RK_ERROR && !tc_report_const(s, cv->loc, t, v)) {
                    char subj[100];
                    snprintf(subj, sizeof subj, "'%.*s'", (int)(cv->name_len > 80 ? 80 : cv->name_len), cv->name);
                    check_init_value(s, cv->loc, subj, t, v, cv->init);
                }
            }
            s->cur_component = nullptr;
            s->local_count = 0;
        }
        check_component_view(s, c);  // its view tree, then its generated view code
    }
}

// Tells whether a module is held to the link module rules. A t2 runtime module and a host module
// are not, even with links; others are when they have a link or emit one. It is also asked of
// imported modules, so it reads nothing but the module itself.
static bool is_link_module(AstModule *m) {
    if (m->is_runtime && m->profile == AST_PROFILE_T2) return false;
    if (m->is_host_module) return false;
    return m->links || m->emits_link;
}

static void check_link_rules(CheckState *s) {
    AstModule *m = s->module;
    // A runtime module with the t2 profile is wrong as a whole, so it gets this one error and none
    // of the rules below.
    if (m->is_runtime && m->profile == AST_PROFILE_T2) {
        tc_errorf(s, m->runtime_loc, "@runtime marks a module of the zirk runtime: t0 or t1, not t2");
        return;
    }
    if (m->is_host_module) return;
    const char *why = "a link module (it has @link) is a stateless FFI binding";
    // Three cases follow. A link module is held to the rules of a stateless binding, an ordinary
    // module may not declare externs, and a runtime module of t0 or t1 that links falls in neither
    // branch and may do both.
    if (is_link_module(m) && !m->is_runtime) {
        for (AstFn *f : module_fns(s)) {
            if (f->is_extern && f->is_pub && !f->is_stub && !f->is_generated && !f->is_comptime) {
                // The message shows how to wrap the function. It uses the C name where one was
                // given: for `puts` without one it proposes `extern("puts") fn c_puts(...)` and
                // `pub fn puts(...)`.
                const char *cn = f->c_name ? f->c_name : f->name;
                u32 cl = f->c_name ? f->c_name_len : f->name_len;
                tc_errorf(s, f->loc,
                          "extern fn '%.*s' cannot be pub: another module calls a link module's pub fn, so wrap it in "
                          "one (extern(\"%.*s\") fn c_%.*s(...) and pub fn %.*s(...) calling it)",
                          (int)f->name_len, f->name, (int)cl, cn, (int)f->name_len, f->name, (int)f->name_len, f->name);
            }
            if (f->is_comptime && !f->is_stub)
                tc_errorf(s, f->loc, "@zirk fn '%.*s' in a link module: %s; put generators in an ordinary module",
                          (int)f->name_len, f->name, why);
        }
        // Mutable module variables are the state that a binding may not hold. Stubs, variables
        // owned by a thread, and names that begin with "__zt_" and go on after it are let through.
        for (AstVar *v = m->vars; v; v = v->next)
            if (v->is_mutable && !v->is_stub && !v->owner_thread && !(v->name_len >= 6 && memcmp(v->name, "__zt_", 5) == 0))
                tc_errorf(s, v->loc, "'var %.*s' in a link module: %s; keep state in the module that imports it",
                          (int)v->name_len, v->name, why);
        for (AstComponent *c = m->components; c; c = c->next)
            if (!memchr(c->name, '.', c->name_len))
                tc_errorf(s, c->loc, "component '%.*s' in a link module: %s; declare components in application code",
                          (int)c->name_len, c->name, why);
        for (AstConst *c = m->consts; c; c = c->next)
            if (c->is_comptime && !c->is_stub)
                tc_errorf(s, c->loc, "@zirk const '%.*s' in a link module: %s", (int)c->name_len, c->name, why);
        if (m->has_style || m->tr_entries)
            tc_errorf(s, m->links ? m->links->loc : SrcLoc{}, "a link module has only #code and #test regions: %s", why);
        // Only a resolved source import can be judged, because is_link_module needs the module
        // itself. Runtime modules are allowed as targets even when they link.
        for (AstImport *im = m->imports; im; im = im->next)
            if (im->origin == AST_IMPORT_SOURCE && im->resolved && is_link_module(im->resolved) && !im->resolved->is_runtime)
                tc_errorf(s, im->loc,
                          "link module imports \"%.*s\", another link module: link modules are dependency leaves; import "
                          "both from an ordinary module",
                          (int)im->path_len, im->path);
        // platform_selection takes a statement, so the contents of a block are handed over where
        // there is a block, and otherwise the single statement.
        for (AstComptimeBlock *b = m->comptime_blocks; b; b = b->next)
            if (b->block && !platform_selection(b->block->kind == STMT_BLOCK ? b->block->stmts : b->block))
                tc_errorf(s, b->loc,
                          "@zirk block in a link module: %s; only the platform selection form is allowed, `if (@target "
                          "== \"...\")` branches that @emit @link, extern fn, fn, const or struct",
                          why);
    } else if (!is_link_module(m)) {
        for (AstFn *f : module_fns(s)) {
            if (!f->is_extern || f->is_stub || f->is_support || f->is_generated || f->is_comptime) continue;
            // Lets exactly ten characters through, "__syscall" and one digit: `__syscall1` to
            // `__syscall6` pass without a link module, while `__syscall0` and `__syscall7` are
            // reported like any other extern.
            bool syscall = f->name_len == 10 && memcmp(f->name, "__syscall", 9) == 0 && f->name[9] >= '1' && f->name[9] <= '6';
            if (!syscall)
                tc_errorf(s, f->loc,
                          "extern fn '%.*s' outside a link module: declare @link(\"library\") before it, and keep the "
                          "module to the binding",
                          (int)f->name_len, f->name);
        }
    }
}

static void check_platform_and_settings(CheckState *s) {
    AstModule *m = s->module;
    // The rule on platform libraries covers whole ordinary modules of a profile other than t0.
    // Written links are tested by name, and those that a compile-time block would emit are
    // searched for in the block.
    if (!s->unit && !m->is_runtime && !m->is_host_module && m->profile != AST_PROFILE_T0) {
        for (AstLink *l = m->links; l; l = l->next)
            if (zirk_link_is_platform_library(l->name, l->name_len)) platform_link_error(s, l->loc, l->name, l->name_len, false);
        for (AstComptimeBlock *b = m->comptime_blocks; b; b = b->next) check_emitted_links(s, b->block);
    }
    for (AstConst *c = m->consts; c; c = c->next) {
        // A setting's value arrives as text from --set and is parsed by the written type, so a
        // missing type is an error even where the value would give one. Stubs are passed over.
        if (!c->is_setting || c->is_stub) continue;
        if (!c->type)
            tc_errorf(s, c->loc,
                      "@setting const %.*s needs its type written (bool, an integer type, []const u8 or an enum): --set "
                      "parses a value by it",
                      (int)c->name_len, c->name);
        else if (!zirk_setting_type_ok(m, c->type))
            tc_errorf(s, c->loc,
                      "@setting const %.*s: a setting is a bool, an integer type, []const u8 or an enum, what --set "
                      "%.*s=VALUE can spell",
                      (int)c->name_len, c->name, (int)c->name_len, c->name);
    }
}

// Compares a location's file with the module's path by length and bytes. With either one unknown
// it answers true, so a declaration without a known origin is checked rather than skipped.
static bool written_here(CheckState *s, SrcLoc loc) {
    const char *mp = s->module->path;
    if (!zirk_loc_file(loc) || !mp) return true;
    return strlen(zirk_loc_file(loc)) == s->module->path_len && memcmp(zirk_loc_file(loc), mp, s->module->path_len) == 0;
}

static void check_required_dispatches(CheckState *s) {
    for (AstComponent *c = s->module->components; c; c = c->next) {
        if (memchr(c->name, '.', c->name_len)) continue;
        for (u32 i = 0; i < c->dispatch_count; i++) {
            AstDispatch *d = &c->dispatches[i];
            // The declaration's types are what the dispatch glue plans the
            // host's crossing from: a name that resolves to nothing would
            // reach lowering and the glue as an empty type. Dispatches a
            // generator of another module emitted keep the types behind
            // pointers as that module wrote them, so only this file's are
            // resolved here.
            if (written_here(s, d->loc)) {
                // The resolved type is not kept; the calls are made for the errors they report.
                // This happens for optional dispatches too, before the `required` test.
                Rtype t;
                for (u32 k = 0; k < d->param_count; k++)
                    if (d->params[k].type) resolve_type_ref(&t, s, d->params[k].type);
                if (d->result) resolve_type_ref(&t, s, d->result);
            }
            if (!d->required) continue;
            bool found = false;
            // A dispatch counts as present when a method has its name. Parameters and result are
            // not compared here.
            for (AstFn *f = c->methods; f; f = f->next)
                if (same_name(f->name, f->name_len, d->name, d->name_len)) found = true;
            if (!found)
                tc_errorf(s, d->loc, "component '%.*s' missing required dispatch '%.*s'", (int)c->name_len, c->name,
                          (int)d->name_len, d->name);
        }
    }
}

// Tells whether a type may stand in a union, following arrays into their elements and structs into
// their fields. An array of structs that hold an i32 and a pointer passes: array at depth 0,
// struct at 1, its fields at 2. A string fails wherever it is nested. The depth limit also ends
// the walk on a struct that contains itself, whose error does not stop this pass.
static bool union_member_ok(CheckState *s, Rtype t, u32 depth) {
    if (depth > 16) return false;
    if (is_num_kind(t.kind) || t.kind == RK_BOOL || t.kind == RK_PTR || t.kind == RK_ENUM || t.kind == RK_COLOR ||
        t.kind == RK_ERROR)
        return true;
    if (t.kind == RK_ARRAY) return t.inner && union_member_ok(s, *t.inner, depth + 1);
    if (t.kind == RK_STRUCT && t.index < s->struct_count) {
        TcStruct *st = &s->structs[t.index];
        for (u32 i = 0; i < st->field_count; i++)
            if (!union_member_ok(s, st->field_types[i], depth + 1)) return false;
        return true;
    }
    return false;
}

static void check_unions(CheckState *s) {
    for (AstUnion *u = s->module->unions; u; u = u->next) {
        // The profile error does not end the work on this union; its fields are still checked and
        // may add errors of their own.
        if (s->module->profile == AST_PROFILE_T2)
            tc_errorf(s, u->loc, "union '%.*s': untagged unions are t0/t1 only; add @profile(t1), or use a tagged union",
                      (int)u->name_len, u->name);
        TcStruct *t = nullptr;
        // The record is matched by its declaration, not by its name, since a struct of the same
        // name could sit earlier in the shared table.
        for (u32 k = 0; k < s->struct_count && !t; k++)
            if (s->structs[k].is_union && s->structs[k].origin == u) t = &s->structs[k];
        if (!t) continue;
        for (u32 i = 0; i < t->field_count; i++)
            if (!union_member_ok(s, t->field_types[i], 0))
                tc_errorf(s, u->loc,
                          "union '%.*s': field '%.*s' is a '%s', which owns memory; a union's fields are value types "
                          "(integers, floats, pointers, fixed arrays, plain structs)",
                          (int)u->name_len, u->name, (int)t->field_name_lens[i], t->field_names[i],
                          rtype_name(s, t->field_types[i]));
    }
}

// Checks that each name in a selective import exists in the imported module and is public there.
// Imports that were not resolved have nothing to look in and are skipped.
static void check_selective_imports(CheckState *s) {
    for (AstImport *im = s->module->imports; im; im = im->next) {
        if (im->origin != AST_IMPORT_SOURCE || im->style_import || !im->name_count || !im->resolved) continue;
        AstModule *m = im->resolved;
        for (u32 k = 0; k < im->name_count; k++) {
            const char *n = im->names[k].name;
            u32 nl = im->names[k].name_len;
            // Three states: -1 means not found yet, 0 found but not public, 1 found and public.
            // Each search runs only while it is -1, so the first declaration of that name decides.
            int pub = -1;
            // Stubs are left out because they are what that module imported itself, not its own
            // declarations. Methods and support functions do not count either, while an exported
            // function counts as public.
            for (AstFn *f = m->fns; f && pub < 0; f = f->next)
                if (!f->is_stub && !f->receiver && !f->is_support && same_name(f->name, f->name_len, n, nl))
                    pub = f->is_pub || f->is_export;
// Expands to the same search for one more list of the module. The third argument is a condition on
// `d` that marks the entries to leave out, as not all the kinds mark their stubs in the same way.
#define TC_LOOK(list, type, stubcond)                                                     \
    for (type *d = m->list; d && pub < 0; d = d->next)                                     \
        if (!(stubcond) && same_name(d->name, d->name_len, n, nl)) pub = d->is_pub;
            TC_LOOK(structs, AstStruct, d->stub_origin)
            TC_LOOK(enums, AstEnum, d->stub_origin)
            TC_LOOK(tagged, AstTagged, d->stub_origin)
            TC_LOOK(unions, AstUnion, false)
            TC_LOOK(aliases, AstTypeAlias, d->stub_origin)
            TC_LOOK(consts, AstConst, d->is_stub)
            TC_LOOK(vars, AstVar, d->is_stub)
            TC_LOOK(components, AstComponent, false)
            TC_LOOK(attr_decls, AstAttrDecl, false)
            TC_LOOK(threads, AstThread, false)
#undef TC_LOOK
            if (pub == 0)
                tc_errorf(s, im->loc, "'%.*s' is not pub in \"%.*s\": another module can import only its pub declarations",
                          (int)nl, n, (int)im->path_len, im->path);
            else if (pub < 0)
                tc_errorf(s, im->loc, "\"%.*s\" has no declaration '%.*s' to import", (int)im->path_len, im->path, (int)nl, n);
        }
    }
}

static void check_attributes(CheckState *s) {
    // Attribute uses against the built-in and declared attributes, then the
    // @centroid placement rule.
    check_attr_uses(s);
    // Reports each @centroid without a namespace in a list of attributes. A use without a line of
    // its own is reported at the declaration. The callers below pass every place except the fields
    // of a struct, which is where it is allowed.
    auto centroid = [&](AstAttrUse *a, u32 n, SrcLoc decl) {
        for (u32 i = 0; i < n; i++)
            if (!a[i].ns && name_is(a[i].name, a[i].name_len, "centroid"))
                tc_errorf(s, a[i].loc.line ? a[i].loc : decl,
                          "@centroid goes on a field of a struct: a varying of a vertex or mesh stage's output");
    };
    // struct_attrs_seen is also raised by attributes on fields, so this walk can run and find
    // nothing on the structs themselves.
    if (s->struct_attrs_seen)
        for (AstStruct *d : module_structs(s))
            if (!d->stub_origin) centroid(d->attrs, d->attr_count, d->loc);
    for (AstEnum *d = s->module->enums; d; d = d->next)
        if (!d->stub_origin)
            for (u32 v = 0; v < d->variant_count; v++) centroid(d->variants[v].attrs, d->variants[v].attr_count, d->loc);
    for (AstTagged *d = s->module->tagged; d; d = d->next)
        if (!d->stub_origin)
            for (u32 v = 0; v < d->variant_count; v++) {
                centroid(d->variants[v].attrs, d->variants[v].attr_count, d->loc);
                for (u32 f = 0; f < d->variants[v].field_count; f++)
                    centroid(d->variants[v].fields[f].attrs, d->variants[v].fields[f].attr_count, d->loc);
            }
    if (s->fn_attrs_seen)
        for (AstFn *f : module_fns(s))
            if (!f->is_stub) centroid(f->attrs, f->attr_count, f->loc);
}

// GPU stage checks, then the stage descriptions of a module that checks.
static void check_gpu_stages(CheckState *s) { check_gpu_stage_fns(s); }

// ---------------------------------------------------------------------------
// The driver

static thread_local u64 g_last_work;

// The number of expression checks of the last check finished on this thread. A check that ends
// early, before its tables are built, leaves the older value in place.
u64 zirk_typecheck_last_work(void) { return g_last_work; }

static thread_local u32 g_last_records;

// The record count of the last check finished on this thread, kept and left in place in the same
// way as the work count above.
u32 zirk_typecheck_last_records(void) { return g_last_records; }

// First block of the tables' arena: the records of the declarations and the
// indexes over them take some 250 bytes a declaration. A module of fewer
// declarations keeps them in its own arena: they are a few pages there, where
// a small block of their own would come from the heap and be cleared for them.
enum : u64 { TABLE_BYTES_PER_DECL = 512, TABLE_BYTES_BASE = 16384, TABLE_ARENA_MIN_DECLS = 512 };

// Gives the arena's destroy function the signature that the pool's deferred call needs.
static void destroy_scratch(void *arena) { zirk_arena_destroy(static_cast<ZirkArena *>(arena)); }

// Runs a whole module check, or a unit check when `unit` is given. A unit check leaves out styles,
// duplicate declarations, threads and the completion's style step, and sends its messages through
// the hooks. Resources are released by hand at each return: the lists, the state, the arena of the
// tables and the pool's spans. A new early return must free whatever exists by then.
bool typecheck_module(ZirkArena *arena, AstModule *module, DiagFn diag, void *user, CheckUnitHooks *unit) {
    if (!module || !arena) return false;
    bool completion_pending = false;
    if (!unit) {
        // With completion armed the check goes on past a style error: the
        // marker itself may stand in a style rule.
        completion_pending = cmp_pending();
        if (module->has_style && !module->styled && !zirk_style_module(arena, module, nullptr, nullptr, diag, user) &&
            !completion_pending)
            return false;
    }
    ModuleLists lists;
    if (!zirk_module_lists_make(module, &lists)) {
        // There is no CheckState yet, so the message goes straight to the caller's function
        // instead of through report_oom.
        zirk_diag_emit(diag, user, DIAG_ERROR, module_loc(module), zirk_arena_oom_message(), nullptr);
        return false;
    }
    CheckState *s = static_cast<CheckState *>(calloc(1, sizeof(CheckState)));
    if (!s) {
        zirk_diag_emit(diag, user, DIAG_ERROR, module_loc(module), zirk_arena_oom_message(), nullptr);
        zirk_module_lists_free(&lists);
        return false;
    }
    s->arena = arena;
    s->module = module;
    // The struct is copied, so the state now holds the arrays, and from here on they are freed
    // through s->lists, once on each path out.
    s->lists = lists;
    s->diag = diag;
    s->diag_user = user;
    DeclAside *aside = nullptr;
    if (!unit) {
        // A large module's check runs beside the tables (never with threads).
        aside = completion_pending ? nullptr : decl_check_aside(s);
        // Checks for duplicates here when the work was not given to another thread. A clash ends
        // the check before any table is built, except when completion is waiting for its marker,
        // which may lie past the clash.
        if (!aside && !zirk_check_declarations_listed(arena, module, diag, user, nullptr, &s->lists) &&
            !completion_pending) {
            zirk_module_lists_free(&s->lists);
            free(s);
            return false;
        }
        // A thread that has not been desugared has no functions the passes below could check, so
        // the module is refused instead of passing with that part unexamined.
        for (AstThread *t = module->threads; t; t = t->next)
            if (!t->desugared) {
                char buf[256];
                snprintf(buf, sizeof buf,
                         "thread '%.*s' has @zirk blocks, which run at compile time before it is checked: compile it "
                         "with its module (zirk check / build / run)",
                         (int)t->name_len, t->name);
                zirk_diag_emit(diag, user, DIAG_ERROR, t->loc, buf, nullptr);
                zirk_module_lists_free(&s->lists);
                free(s);
                return false;
            }
    }
    if (unit) {
        s->unit = unit;
        // From here messages go through unit_forward, which adds the current function. It needs
        // the CheckState as its user pointer; the hooks are reached through s->unit.
        s->diag = unit_forward;
        s->diag_user = s;
    }
    // The tables' own arena, its first block sized for them (pages never
    // reached cost nothing); without it they go in the module's arena.
    u64 decls = (u64)s->lists.fn_count + s->lists.struct_count;
    // At 512 declarations the first block is 512 * 512 + 16384 = 278528 bytes. With fewer, or if
    // the arena cannot be made, `scratch` stays null, which each use below has to allow for.
    if (decls >= TABLE_ARENA_MIN_DECLS) s->scratch = zirk_arena_create(decls * TABLE_BYTES_PER_DECL + TABLE_BYTES_BASE);
    build_indexes(s, false);  // consts and aliases now; the tables once they are filled
    // The order counts: component functions are appended behind the records that build_tables
    // made, and are not attempted if that failed.
    bool ok = build_tables(s) && build_component_fns(s);
    // The join comes before the indexes, which may have been made beside;
    // the swizzles' reports then go out directly, after the tables' held
    // ones, as they would have after the check on one thread.
    if (aside && !decl_check_join(s, aside)) {
        end_spans_pool(s);
        zirk_module_lists_free(&s->lists);
        zirk_arena_destroy(s->scratch);
        free(s);
        return false;
    }
    if (ok) {
        // Now that component methods and setters are in the table too, the indexes can cover all
        // names. The passes below look names up through them.
        build_indexes(s, true);
        check_swizzles(s);
    }
    if (!ok) {
        report_oom(s, module_loc(module));
    } else {
        // The passes build on one another: the cycles among constants are looked for before the
        // constants are typed, module variables are typed before the bodies that use them, and the
        // thread search needs the records that the bodies leave. Errors do not stop the sequence,
        // so one run reports as much as it can.
        check_value_cycles(s);
        check_defaults_and_operators(s);
        check_rest_types(s);
        check_pub_signatures(s);
        check_field_defaults(s);
        check_vector_names(s);
        check_const_cycles(s);
        check_consts(s);
        if (!check_module_vars(s)) {
            report_oom(s, module_loc(module));
        } else {
            if (!unit) cmp_style(s);
            check_bodies(s);
            end_spans_pool(s);
            check_thread_reach(s);
            check_components(s);
            check_attributes(s);
            check_link_rules(s);
            check_platform_and_settings(s);
            check_required_dispatches(s);
            check_unions(s);
            check_selective_imports(s);
            // This pass is given the caller's function directly and reports outside the state's
            // counting, so its failure has to be carried into had_error by hand.
            if (!zirk_validate_refactors(arena, module, diag, user)) s->had_error = true;
            if (s->formats_float) module->uses_float_format = 1;
            check_gpu_stages(s);
        }
    }
    end_spans_pool(s);  // when the bodies were not reached
    end_body_slots(s);
    // An arena remembers that a request failed, so a failure that some caller let pass still fails
    // the check. report_oom keeps the message from appearing a second time.
    if (zirk_arena_out_of_memory(arena) || (s->scratch && zirk_arena_out_of_memory(s->scratch)))
        report_oom(s, module_loc(module));
    // A last guard: an expression that ended without a type and without any error must not let the
    // module pass as correct.
    if (s->unreported_error && !s->had_error)
        tc_errorf(s, s->unreported_error->loc, "internal error: this expression could not be typed, and no reason was given");
    // Read before the state is freed, and after the last places that can set the flag.
    bool result = !s->had_error;
    g_last_work = s->expr_checks;
    g_last_records = s->record_count;
    zirk_module_lists_free(&s->lists);
    // Nothing past the check reads the tables: their pages go back before
    // the module is lowered, where the build's peak is; a helper of the
    // pool gives them back while this thread goes on (giving back touched
    // pages is the system's work on each of them).
    if (s->scratch) codegen_pool_defer(destroy_scratch, s->scratch);
    free(s);
    return result;
}

bool zirk_typecheck(ZirkArena *arena, AstModule *module, DiagFn diag, void *user) {
    bool ok = typecheck_module(arena, module, diag, user, nullptr);
    // The annotations share slots with other kinds' fields: Debug builds check
    // that each landed on a kind that has it.
    ZIRK_AST_CHECK_MODULE(module, "after type-checking it");
    return ok;
}

// Reports without a function, for messages that do not pass through a CheckState: those from
// before one exists and those of the refactor validation. Null hooks drop the message.
static void unit_early(const Diagnostic *d, void *user) {
    CheckUnitHooks *h = static_cast<CheckUnitHooks *>(user);
    if (h && h->report) h->report(h->user, nullptr, d);
}

bool zirk_typecheck_unit(ZirkArena *arena, AstModule *unit_module, CheckUnitHooks *hooks) {
    // The hooks are passed twice, as the user pointer of unit_early and as the unit itself. They
    // must not be null: the check would then run as one of a whole module, with its messages going
    // nowhere.
    return typecheck_module(arena, unit_module, unit_early, hooks, hooks);
}
