// Import stubs: before a module is prepared, the declarations it may use from
// each import are copied into its own tree under the names it writes them by
// (`geo.Point`, a selected `Point`, or a hidden `geo.~Inner` for a type that a
// copy needs but the importer may not name). Every stub points back to the
// declaration it copies, so that later steps bind it to the real one.
#include <cstdio>
#include <cstring>

#include "../front/name_index.h"
#include "xlate.h"

// Builds, for each import of a module, renamed copies of the target's declarations and links them
// into the importer's lists. inject_extern_stubs drives the work: it finds the target, indexes its
// names and methods, and runs one section function per kind of declaration over a shared StubRun.
// Types inside a copy are translated into the importer's names; a type stub of the target that a
// copy names is queued by want_type and copied last by wanted_types. Hidden names are kept in the
// compile state, so one origin has the same hidden name in each importer, while the `seen` set
// stops a second hidden stub within one module.
static bool same(const char *a, u32 al, const char *b, u32 bl) { return al == bl && (al == 0 || memcmp(a, b, al) == 0); }
static bool has_char(const char *s, u32 len, char c) { return len && memchr(s, c, len) != nullptr; }

// A shallow copy: its inner pointers still lead into the source tree. Callers must replace an
// array before they change an element, or they would change the target's declaration.
template <class T> static T *dup(ZirkArena *a, const T *p) {
    T *n = (T *)zirk_arena_alloc(a, sizeof(T), alignof(T));
    if (n) memcpy((void *)n, (const void *)p, sizeof(T));
    return n;
}

// The result is NUL-ended but its length is the caller's to keep: "Color" and "__name" take 5 + 6
// + 1 = 12 bytes.
static char *joined_name(ZirkArena *a, const char *x, u32 xl, const char *y, u32 yl) {
    char *s = (char *)zirk_arena_alloc(a, xl + yl + 1, 1);
    if (!s) return nullptr;
    memcpy(s, x, xl);
    memcpy(s + xl, y, yl);
    s[xl + yl] = 0;
    return s;
}

// ---------------------------------------------------------------------------
// Pointer sets: the origins that already have a hidden stub in this module.
// ---------------------------------------------------------------------------

struct DeclSet {
    // Open addressing with linear probing. Null marks a free slot, so null cannot be a member, and
    // the capacity is 0 or a power of two because the masks need it.
    const void **slots;
    u32 capacity, count;
};

static u32 ptr_slot(const void *p, u32 mask) {
    return (u32)zirk_ptr_hash(p) & mask;
}

// Test and insert in one: true means p was not in the set. When the table cannot grow the answer
// is also true, and p is not recorded.
static bool decl_set_add(ZirkArena *a, DeclSet *s, const void *p) {
    // Grows before the table is more than half full, so a probe meets a free slot and ends. With
    // 128 slots the 64th member still fits (2 * 63 + 2 = 128); the 65th moves the set to 256.
    if (s->capacity < 2 * s->count + 2) {
        u32 cap = s->capacity ? s->capacity * 2 : 128;
        const void **slots = (const void **)zirk_arena_zalloc(a, sizeof(void *) * cap, 8);
        if (!slots) return true;
        for (u32 i = 0; i < s->capacity; i++) {
            if (!s->slots[i]) continue;
            // Slots depend on the mask, so members are placed anew. They are known to differ, so
            // the probe need not compare them.
            u32 k = ptr_slot(s->slots[i], cap - 1);
            while (slots[k]) k = (k + 1) & (cap - 1);
            slots[k] = s->slots[i];
        }
        s->slots = slots;
        s->capacity = cap;
    }
    u32 k = ptr_slot(p, s->capacity - 1);
    while (s->slots[k]) {
        if (s->slots[k] == p) return false;
        k = (k + 1) & (s->capacity - 1);
    }
    s->slots[k] = p;
    s->count++;
    return true;
}

// ---------------------------------------------------------------------------
// Hidden names: one per origin for the whole compile.
// ---------------------------------------------------------------------------

// Hidden names in use, keyed by the name: a candidate is tested without a
// walk over the table.
static bool hidden_taken(const CompileState *st, const char *name, u32 len) {
    // Without a table there is nothing to probe, and capacity - 1 would wrap round to a huge mask.
    if (!st->hidden_name_capacity) return false;
    u32 mask = st->hidden_name_capacity - 1;
    // Ends at the first free slot, which exists because hidden_put keeps the table at most half
    // full. Nothing is removed from it, so a gap proves that the name is not in use.
    for (u32 k = zirk_name_hash(name, len) & mask; st->hidden_names[k]; k = (k + 1) & mask)
        if (same(st->hidden_names[k]->name, st->hidden_names[k]->len, name, len)) return true;
    return false;
}

// Both tables are rebuilt together, so the name table can point at the
// origin table's slots.
static void hidden_put(CompileState *st, const void *origin, const char *name, u32 len) {
    // Both tables have the same capacity and count, so one test serves for both. They start at 256
    // slots, and the 129th name doubles them.
    if (st->hidden_capacity < 2 * st->hidden_count + 2) {
        u32 cap = st->hidden_capacity ? st->hidden_capacity * 2 : 256;
        HiddenNameSlot *slots = (HiddenNameSlot *)zirk_arena_zalloc(st->arena, sizeof(HiddenNameSlot) * cap, 8);
        const HiddenNameSlot **names =
            (const HiddenNameSlot **)zirk_arena_zalloc(st->arena, sizeof(HiddenNameSlot *) * cap, 8);
        // Nothing in the state has changed yet, so on failure the old pair stays in use and the
        // new name is not recorded.
        if (!slots || !names) return;
        for (u32 i = 0; i < st->hidden_capacity; i++) {
            if (!st->hidden[i].origin) continue;
            u32 k = ptr_slot(st->hidden[i].origin, cap - 1);
            while (slots[k].origin) k = (k + 1) & (cap - 1);
            slots[k] = st->hidden[i];
            u32 j = zirk_name_hash(slots[k].name, slots[k].len) & (cap - 1);
            while (names[j]) j = (j + 1) & (cap - 1);
            // Points into the new slot array, not the old one. The address holds until the next
            // growth, since entries do not move in between.
            names[j] = &slots[k];
        }
        st->hidden = slots;
        st->hidden_capacity = cap;
        st->hidden_names = names;
        st->hidden_name_capacity = cap;
    }
    u32 k = ptr_slot(origin, st->hidden_capacity - 1);
    while (st->hidden[k].origin) k = (k + 1) & (st->hidden_capacity - 1);
    // The origin must not be in the table yet: the probe above looks for a free slot and does not
    // compare. hidden_qname searches before it gets here.
    st->hidden[k] = {origin, name, len};
    u32 j = zirk_name_hash(name, len) & (st->hidden_name_capacity - 1);
    while (st->hidden_names[j]) j = (j + 1) & (st->hidden_name_capacity - 1);
    st->hidden_names[j] = &st->hidden[k];
    st->hidden_count++;
}

// Gives back the recorded name if the origin has one. Otherwise it tries `stem.~Name`, then
// numbers the stem until the name is free: with the stem `geo`, a second origin called Inner
// becomes `geo2.~Inner`. Null when the name does not fit the buffer or memory runs out.
const char *hidden_qname(CompileState *st, const AstModule *from, const void *origin, const char *name, u32 len,
                         u32 *out_len) {
    *out_len = 0;
    if (st->hidden_capacity) {
        u32 mask = st->hidden_capacity - 1;
        for (u32 k = ptr_slot(origin, mask); st->hidden[k].origin; k = (k + 1) & mask)
            if (st->hidden[k].origin == origin) {
                *out_len = st->hidden[k].len;
                return st->hidden[k].name;
            }
    }
    // Drops earlier qualifiers, so a name does not grow as it passes through a chain of imports.
    // For `geo.~Inner` base becomes 5 and `Inner` is left.
    u32 base = 0;
    for (u32 i = 0; i < len; i++)
        if (name[i] == '~' || name[i] == '.') base = i + 1;
    // Stands when the module has no entry with a path.
    const char *stem = "m";
    u32 stem_len = 1;
    for (u32 i = 0; i < st->entry_count; i++)
        if (st->entries[i].ast == from && st->entries[i].path) {
            import_stem(st->entries[i].path, st->entries[i].path_len, &stem, &stem_len);
            break;
        }
    // Bounds the stem's share of the buffer: 244 bytes, at most 10 digits, the two characters `.~`
    // and the NUL leave 343 for the name.
    if (stem_len > 244) stem_len = 244;
    char buf[600];
    for (u32 n = 1;; n++) {
        int w = n > 1 ? snprintf(buf, sizeof buf, "%.*s%u.~%.*s", (int)stem_len, stem, n, (int)(len - base), name + base)
                      : snprintf(buf, sizeof buf, "%.*s.~%.*s", (int)stem_len, stem, (int)(len - base), name + base);
        // A cut name could equal another origin's, so one that is too long is refused whole.
        if (w < 0 || w >= (int)sizeof buf) return nullptr;
        if (hidden_taken(st, buf, (u32)w)) continue;
        char *copy = zirk_arena_strndup(st->arena, buf, (u32)w);
        if (!copy) return nullptr;
        // Recorded before it is returned, so that the next importer of this origin finds the same
        // name.
        hidden_put(st, origin, copy, (u32)w);
        *out_len = (u32)w;
        return copy;
    }
}

// ---------------------------------------------------------------------------
// The sections of one import
// ---------------------------------------------------------------------------

struct MethodIndex;

struct StubRun {
    // x, methods and wanted are set anew for each import. seen, struct_at and the tails carry on
    // through all imports of the module, so that stubs stay in import order and hidden ones are
    // not repeated.
    XlateCtx x;
    const MethodIndex *methods;
    DeclSet seen;
    AstStruct **struct_at;  // where the next struct stub goes (in front of the importer's own)
    // Each tail is the address of the null link that ends its list: appending stores the stub
    // there and moves the tail to the stub's own next.
    AstEnum **enum_tail;
    AstTagged **tagged_tail;
    AstVar **var_tail;
    AstConst **const_tail;
    AstComponent **comp_tail;
    // The target's stubs of its imports' types that a copy named, to be
    // copied after the sections of this import, in the order first named.
    DeclSet wanted;
    ModuleDeclRef *pending;
    u32 pending_count, pending_capacity;
};

// A type stub of the target's own, named by its hidden name in a copy.
static void want_type(void *user, ModuleDeclRef ref) {
    // user is the StubRun that inject_extern_stubs put into the context. The type is only queued
    // here, because the call comes while another stub is half built.
    StubRun *r = (StubRun *)user;
    ZirkArena *a = r->x.st->arena;
    // A type that several copies of one import name is queued once.
    if (!decl_set_add(a, &r->wanted, ref.decl)) return;
    if (r->pending_count == r->pending_capacity) {
        u32 cap = r->pending_capacity ? r->pending_capacity * 2 : 32;
        ModuleDeclRef *p = (ModuleDeclRef *)zirk_arena_alloc(a, sizeof(ModuleDeclRef) * cap, 8);
        if (!p) {
            // A copy already uses the name of this type, so a lost entry has to fail the whole
            // run.
            r->x.st->stub_failed = 1;
            return;
        }
        if (r->pending_count) memcpy(p, r->pending, sizeof(ModuleDeclRef) * r->pending_count);
        r->pending = p;
        r->pending_capacity = cap;
    }
    r->pending[r->pending_count++] = ref;
}

// A type stub the target holds for one of its imports: its name is no name
// of the target's, so the importer needs a copy only where one of its other
// copies names it.
template <class T> static bool import_stub(const T *d) {
    // Both signs are needed. A stub with a plain name, as a selective import makes, counts as one
    // of the target's own names and is copied on.
    return d->stub_origin && (has_char(d->name, d->name_len, '~') || has_char(d->name, d->name_len, '.'));
}

static bool listed(const AstImport *im, const char *name, u32 len) { return import_lists(im, name, len); }

// The stub name of a function, var or const: the plain name through a
// selective import, `alias.name` otherwise.
static const char *value_stub_name(XlateCtx *x, const char *name, u32 len, u32 *out_len) {
    *out_len = len;
    // A non-zero name_count marks a selective import. The result is then the target's own string,
    // not a copy.
    if (x->import->name_count) return name;
    return stub_qname(x->st->arena, x->import->alias, x->import->alias_len, name, len, true, out_len);
}

// The methods of the target by receiver type name, in declaration order:
// built once per import so that each type's methods are found without a walk
// over every function.
struct MethodSlot {
    const char *name;
    u32 len;
    // Ends of the type's chain, as indices into the entries. Keeping the last one lets a method be
    // appended in one step and in declaration order.
    i32 first, last;
};
struct MethodEntry {
    AstFn *fn;
    // Index of the type's next method; -1 ends the chain.
    i32 next;
};
struct MethodIndex {
    MethodSlot *slots;
    u32 capacity;
    MethodEntry *entries;
};

// Two passes: the first counts the functions with a receiver so that the entries can be one array,
// the second fills it and links the chains. False when memory runs out; a module without methods
// still gets an empty table to probe.
static bool method_index_build(ZirkArena *a, MethodIndex *ix, const AstModule *m) {
    u32 n = 0;
    for (AstFn *f = m->fns; f; f = f->next) n += f->receiver != nullptr;
    // There are at most as many receiver names as methods, so twice the method count keeps half
    // the slots free and lets probes end. 100 methods need 200 slots and get 256.
    u32 cap = 64;
    while (cap < 2 * n) cap *= 2;
    ix->capacity = cap;
    ix->slots = (MethodSlot *)zirk_arena_zalloc(a, sizeof(MethodSlot) * cap, 8);
    ix->entries = n ? (MethodEntry *)zirk_arena_alloc(a, sizeof(MethodEntry) * n, 8) : nullptr;
    if (!ix->slots || (n && !ix->entries)) return false;
    i32 at = 0;
    for (AstFn *f = m->fns; f; f = f->next) {
        if (!f->receiver) continue;
        u32 k = zirk_name_hash(f->receiver, f->receiver_len) & (cap - 1);
        while (ix->slots[k].name && !same(ix->slots[k].name, ix->slots[k].len, f->receiver, f->receiver_len))
            k = (k + 1) & (cap - 1);
        ix->entries[at] = {f, -1};
        MethodSlot *sl = &ix->slots[k];
        // The first method of a type opens its slot; later ones are linked behind the last. If
        // entries 0 and 2 share a type, first is 0, entry 0 leads to 2 and last becomes 2.
        if (!sl->name) *sl = {f->receiver, f->receiver_len, at, at};
        else ix->entries[sl->last].next = at, sl->last = at;
        at++;
    }
    return true;
}

// The methods of a type: mode 0 not selective, 1 visible stub, 2 hidden stub.
static void method_stubs(StubRun *r, const char *type, u32 type_len, u32 mode, const char *recv, u32 recv_len) {
    // type is the name in the target, used for the lookup; recv is the name of the type's stub in
    // the importer, which the copies get as their receiver.
    XlateCtx *x = &r->x;
    const MethodIndex *ix = r->methods;
    u32 k = zirk_name_hash(type, type_len) & (ix->capacity - 1);
    while (ix->slots[k].name && !same(ix->slots[k].name, ix->slots[k].len, type, type_len)) k = (k + 1) & (ix->capacity - 1);
    if (!ix->slots[k].name) return;
    for (i32 e = ix->slots[k].first; e >= 0; e = ix->entries[e].next) {
        AstFn *f = ix->entries[e].fn;
        // Extern methods pass only when they are stubs themselves, and the method must also be pub
        // or exported.
        if ((f->is_extern && !f->is_stub) || !(f->is_pub || f->is_export)) continue;
        const char *n = f->name;
        u32 nl = f->name_len;
        if (mode == 1) {
            // Keeps what follows the last dot: `geo.len` gives `len`.
            for (u32 i = 0; i < f->name_len; i++)
                if (f->name[i] == '.') n = f->name + i + 1, nl = f->name_len - i - 1;
        } else {
            n = stub_qname(x->st->arena, x->import->alias, x->import->alias_len, f->name, f->name_len, true, &nl);
            if (!n) continue;
        }
        AstFn *s = xl_fn_stub(x, f, n, nl, true);
        if (!s) continue;
        s->receiver = recv;
        s->receiver_len = recv_len;
        s->self_ptr = f->self_ptr;
        s->self_const = f->self_const;
    }
}

// A hook is called `<Struct>_copy` or `<Struct>_drop`, where the struct is public and named by the
// target itself; `Point_drop` leads to `Point`. *wanted tells whether this import brings that
// struct in, and is left untouched when the answer is false.
static bool is_hook(XlateCtx *x, const AstFn *f, bool *wanted) {
    // The suffix takes 5 bytes, so at least one is left for the struct's name.
    if (f->name_len < 6) return false;
    const char *suf = f->name + f->name_len - 5;
    if (memcmp(suf, "_copy", 5) != 0 && memcmp(suf, "_drop", 5) != 0) return false;
    ModuleDeclRef r = xl_lookup(x, f->name, f->name_len - 5);
    if (r.kind != DECL_STRUCT) return false;
    AstStruct *s = (AstStruct *)r.decl;
    if (!s->is_pub || has_char(s->name, s->name_len, '~') || has_char(s->name, s->name_len, '.')) return false;
    *wanted = x->import->name_count == 0 || listed(x->import, s->name, s->name_len);
    return true;
}

static void fn_section(StubRun *r) {
    XlateCtx *x = &r->x;
    bool selective = x->import->name_count != 0;
    for (AstFn *f = x->target->fns; f; f = f->next) {
        bool wanted = false;
        bool hook = is_hook(x, f, &wanted);
        // Three kinds of extern function pass: a wanted hook that is a stub here, anything extern
        // of a host module, and the runtime's own pub externs. Other externs get no stub from this
        // import.
        if (f->is_extern && !((hook && wanted && f->is_stub) || x->target->is_host_module ||
                              (x->target->is_runtime && f->is_pub && !f->is_stub)))
            continue;
        // Methods are left to method_stubs, which knows the receiver's name in the importer.
        if (!(f->is_pub || f->is_export) || f->is_comptime || f->receiver) continue;
        // Selecting a struct brings its hooks along unlisted: an import of `Point` also gets
        // `Point_copy` and `Point_drop`.
        if (selective && !(hook && wanted) && !listed(x->import, f->name, f->name_len)) continue;
        u32 nl;
        const char *n = value_stub_name(x, f->name, f->name_len, &nl);
        if (n) xl_fn_stub(x, f, n, nl, true);
    }
}

static void alias_section(StubRun *r) {
    XlateCtx *x = &r->x;
    for (AstTypeAlias *d = x->target->aliases; d; d = d->next) {
        // An alias that is itself a stub stops here and is not handed on through a chain of
        // imports.
        if (!d->is_pub || d->stub_origin) continue;
        u32 nl = 0;
        const char *n = xl_decl_name(x, {DECL_TYPE_ALIAS, d}, d->name, d->name_len, &nl);
        AstTypeAlias *s = n ? dup(x->st->arena, d) : nullptr;
        if (!s) continue;
        s->name = n;
        s->name_len = nl;
        s->type = xl_type(x, d->type);
        s->stub_origin = d;
        // Put in at the front, so the aliases stand in reverse order; StubRun keeps no tail for
        // this list.
        s->next = x->importer->aliases;
        x->importer->aliases = s;
    }
}

// The _copy and _drop hooks of a hidden struct, under its hidden name.
static void hidden_hook_stubs(StubRun *r, const AstStruct *d, const char *hidden, u32 hl) {
    // fn_section cannot make these, since it names a function by its visible name, while a hidden
    // struct needs hooks that begin with its hidden name.
    static const char *const suffixes[] = {"_copy", "_drop"};
    XlateCtx *x = &r->x;
    for (const char *suf : suffixes) {
        char buf[320];
        if (d->name_len + 5 >= 300 || hl + 5 >= sizeof buf) continue;
        memcpy(buf, d->name, d->name_len);
        memcpy(buf + d->name_len, suf, 5);
        ModuleDeclRef ref = xl_lookup(x, buf, d->name_len + 5);
        AstFn *hook = ref.kind == DECL_FN ? (AstFn *)ref.decl : nullptr;
        // The name alone does not make a hook: it must be a plain function with exactly one
        // parameter.
        if (!hook || hook->param_count != 1 || hook->receiver) continue;
        char *name = (char *)zirk_arena_alloc(x->st->arena, hl + 6, 1);
        if (!name) continue;
        memcpy(name, hidden, hl);
        memcpy(name + hl, suf, 5);
        name[hl + 5] = 0;
        xl_fn_stub(x, hook, name, hl + 5, true);
    }
}

// The stub of a struct, enum or tagged union: named by stub_type_name, made
// once per origin when hidden, pointing at the first declaration of its chain.
// Null when it is not made.
template <class T> static T *type_stub(StubRun *r, const T *d, bool is_pub, bool *hidden, const char **name, u32 *len) {
    XlateCtx *x = &r->x;
    // A stub in the target already points at its origin, so the new stub skips the one in between.
    const T *origin = d->stub_origin ? d->stub_origin : d;
    *hidden = false;
    *name = stub_type_name(x->st, x->import, x->target, origin, d->name, d->name_len, is_pub, hidden, len);
    // The set is asked only for hidden names. An origin that is already there yields null, and the
    // callers then make nothing more for it.
    if (!*name || (*hidden && !decl_set_add(x->st->arena, &r->seen, origin))) return nullptr;
    T *s = dup(x->st->arena, d);
    if (!s) return nullptr;
    s->name = *name;
    s->name_len = *len;
    s->stub_origin = (T *)origin;
    // The copied link would still lead into the target's list.
    s->next = nullptr;
    return s;
}

// Makes the struct's stub with translated fields and swizzles, then its hooks when it is hidden
// and its methods when it is public.
static void struct_stub(StubRun *r, AstStruct *d) {
    XlateCtx *x = &r->x;
    ZirkArena *a = x->st->arena;
    bool selective = x->import->name_count != 0;
    bool hidden;
    const char *n;
    u32 nl;
    AstStruct *s = type_stub(r, d, d->is_pub, &hidden, &n, &nl);
    if (!s) return;
    if (d->field_count) {
        // A new array is needed because types and defaults are rewritten in the importer's names;
        // the copied pointer still shows the target's fields.
        s->fields = (AstField *)zirk_arena_alloc(a, sizeof(AstField) * d->field_count, 8);
        if (!s->fields) return;
        for (u32 i = 0; i < d->field_count; i++) {
            s->fields[i] = d->fields[i];
            s->fields[i].type = xl_type(x, d->fields[i].type);
            s->fields[i].default_ = xl_expr(x, d->fields[i].default_);
            s->fields[i].folded_default = xl_expr(x, d->fields[i].folded_default);
        }
    }
    if (d->swizzle_count) {
        AstSwizzle *sw = (AstSwizzle *)zirk_arena_alloc(a, sizeof(AstSwizzle) * d->swizzle_count, 8);
        for (u32 i = 0; sw && i < d->swizzle_count; i++) {
            sw[i] = d->swizzles[i];
            // A swizzle holds its result type as bare text, so the name is wrapped in a temporary
            // type reference that xl_type can translate.
            AstTypeRef t = {};
            t.kind = TREF_NAMED;
            t.loc = d->swizzles[i].loc;
            t.name = d->swizzles[i].result;
            t.name_len = d->swizzles[i].result_len;
            AstTypeRef *tt = t.name_len ? xl_type(x, &t) : nullptr;
            // Getting &t back means the name stays as it was. t lives on the stack, so only the
            // name's text is taken, not the reference.
            if (tt && tt != &t && tt->kind == TREF_NAMED) sw[i].result = tt->name, sw[i].result_len = tt->name_len;
        }
        if (sw) s->swizzles = sw;
    }
    // Inserts in front of the importer's own structs and steps behind the new stub, which keeps
    // the stubs in order: A and then B before an own S gives A, B, S.
    s->next = *r->struct_at;
    *r->struct_at = s;
    r->struct_at = &s->next;
    if (hidden) hidden_hook_stubs(r, d, n, nl);
    // Mode 0 qualifies method names with the alias and so does 2, while 1 keeps them plain. A
    // struct that is not public passes on no methods.
    if (d->is_pub) method_stubs(r, d->name, d->name_len, !selective ? 0 : hidden ? 2 : 1, n, nl);
}

// There is no test of is_pub: structs that are not public get stubs too, since a public
// declaration may mention them.
static void struct_section(StubRun *r) {
    for (AstStruct *d = r->x.target->structs; d; d = d->next)
        if (!import_stub(d)) struct_stub(r, d);
}


static AstTypeRef *named_ref(ZirkArena *a, const char *name, u32 len, SrcLoc loc) {
    AstTypeRef *t = (AstTypeRef *)zirk_arena_zalloc(a, sizeof(AstTypeRef), alignof(AstTypeRef));
    if (!t) return nullptr;
    t->kind = TREF_NAMED;
    t->loc = loc;
    t->name = name;
    t->name_len = len;
    return t;
}

static AstTypeRef *prim_ref(ZirkArena *a, u32 prim, SrcLoc loc) {
    AstTypeRef *t = (AstTypeRef *)zirk_arena_zalloc(a, sizeof(AstTypeRef), alignof(AstTypeRef));
    if (!t) return nullptr;
    t->kind = TREF_PRIMITIVE;
    t->loc = loc;
    t->prim = prim;
    return t;
}

// One generated helper of an enum: made by the lowering of the imported module.
static void enum_helper(StubRun *r, const AstEnum *d, const char *stub, u32 sl, const char *suffix, AstParam param,
                        AstTypeRef *result) {
    // The helper has no declaration in the target's tree to point at, so the stub is bound by
    // module and name: `geo.Color__name` in the importer stands for `Color__name` in the target.
    XlateCtx *x = &r->x;
    ZirkArena *a = x->st->arena;
    u32 fl = (u32)strlen(suffix);
    AstFn *f = (AstFn *)zirk_arena_zalloc(a, sizeof(AstFn), alignof(AstFn));
    AstParam *p = (AstParam *)zirk_arena_alloc(a, sizeof(AstParam), 8);
    char *name = joined_name(a, stub, sl, suffix, fl);
    char *target = joined_name(a, d->name, d->name_len, suffix, fl);
    // Also catches a null result type, so enum_stub can pass types whose allocation failed without
    // a test of its own.
    if (!f || !p || !name || !target || !result) return;
    *p = param;
    f->loc = d->loc;
    f->name = name;
    f->name_len = sl + fl;
    f->params = p;
    f->param_count = 1;
    f->result = result;
    f->is_pub = f->is_extern = f->is_stub = 1;
    f->stub_target = x->target;
    f->stub_target_name = target;
    f->stub_target_name_len = d->name_len + fl;
    **x->fn_tail = f;
    *x->fn_tail = &f->next;
}

// Makes the type's stub and, for a public enum, its methods and generated helpers. The stub shares
// the target's variant array, which is not changed here.
static void enum_stub(StubRun *r, AstEnum *d) {
    XlateCtx *x = &r->x;
    ZirkArena *a = x->st->arena;
    bool selective = x->import->name_count != 0;
    bool hidden;
    const char *n;
    u32 nl;
    AstEnum *s = type_stub(r, d, d->is_pub, &hidden, &n, &nl);
    if (!s) return;
    *r->enum_tail = s;
    r->enum_tail = &s->next;
    if (!d->is_pub) return;
    method_stubs(r, d->name, d->name_len, !selective ? 0 : hidden ? 2 : 1, n, nl);
    AstTypeRef *u8t = prim_ref(a, TOK_U8, d->loc);
    AstTypeRef *text = u8t ? (AstTypeRef *)zirk_arena_zalloc(a, sizeof(AstTypeRef), alignof(AstTypeRef)) : nullptr;
    if (text) text->kind = TREF_SLICE, text->loc = d->loc, text->is_const = 1, text->elem = u8t;
    AstParam val = {};
    val.name = "val";
    val.name_len = 3;
    enum_helper(r, d, n, nl, "__name", val, text);
    // One variant with a doc text is enough to call for the `__desc` helper.
    bool has_desc = false;
    for (u32 i = 0; i < d->variant_count; i++) has_desc |= d->variants[i].doc_len != 0;
    if (has_desc) enum_helper(r, d, n, nl, "__desc", val, text);
    AstParam v = {};
    v.name = "v";
    v.name_len = 1;
    v.type = prim_ref(a, TOK_I64, d->loc);
    // `__from_value` takes an i64 and gives an optional of the enum. The type is written with the
    // stub's name, because the helper is declared in the importer.
    AstTypeRef *self = named_ref(a, n, nl, d->loc);
    AstTypeRef *opt = self ? (AstTypeRef *)zirk_arena_zalloc(a, sizeof(AstTypeRef), alignof(AstTypeRef)) : nullptr;
    if (opt) opt->kind = TREF_OPTIONAL, opt->loc = d->loc, opt->elem = self;
    if (v.type) enum_helper(r, d, n, nl, "__from_value", v, opt);
}

static void enum_section(StubRun *r) {
    // A selective import gets no stub of an enum that is not public; wanted_types keeps the same
    // rule.
    bool selective = r->x.import->name_count != 0;
    for (AstEnum *d = r->x.target->enums; d; d = d->next)
        if ((d->is_pub || !selective) && !import_stub(d)) enum_stub(r, d);
}

static void tagged_stub(StubRun *r, AstTagged *d) {
    XlateCtx *x = &r->x;
    ZirkArena *a = x->st->arena;
    bool selective = x->import->name_count != 0;
    bool hidden;
    const char *n;
    u32 nl;
    // Passes true for is_pub, since both callers have tested it.
    AstTagged *s = type_stub(r, d, true, &hidden, &n, &nl);
    if (!s) return;
    if (d->variant_count) {
        // Two levels of arrays are made new, the variants and the fields inside them, because the
        // types and defaults to be translated sit in the inner one.
        s->variants = (AstTaggedVariant *)zirk_arena_alloc(a, sizeof(AstTaggedVariant) * d->variant_count, 8);
        if (!s->variants) return;
        for (u32 i = 0; i < d->variant_count; i++) {
            s->variants[i] = d->variants[i];
            AstField *fs = d->variants[i].field_count
                               ? (AstField *)zirk_arena_alloc(a, sizeof(AstField) * d->variants[i].field_count, 8)
                               : nullptr;
            for (u32 k = 0; fs && k < d->variants[i].field_count; k++) {
                fs[k] = d->variants[i].fields[k];
                fs[k].type = xl_type(x, fs[k].type);
                fs[k].default_ = xl_expr(x, fs[k].default_);
                fs[k].folded_default = xl_expr(x, fs[k].folded_default);
            }
            if (fs) s->variants[i].fields = fs;
        }
    }
    *r->tagged_tail = s;
    r->tagged_tail = &s->next;
    method_stubs(r, d->name, d->name_len, !selective ? 0 : hidden ? 2 : 1, n, nl);
}

static void tagged_section(StubRun *r) {
    for (AstTagged *d = r->x.target->tagged; d; d = d->next)
        if (d->is_pub && !import_stub(d)) tagged_stub(r, d);
}

static void component_stub(StubRun *r, AstComponent *d);

// The target's import stubs the copies named: copying one may name more.
static void wanted_types(StubRun *r) {
    // The count and the array are read afresh on each turn: a copy made here may call want_type,
    // which lengthens the queue and may move it. Indexing also keeps the order in which types were
    // first named.
    for (u32 i = 0; i < r->pending_count; i++) {
        ModuleDeclRef ref = r->pending[i];
        if (ref.kind == DECL_STRUCT) struct_stub(r, (AstStruct *)ref.decl);
        else if (ref.kind == DECL_ENUM && (((AstEnum *)ref.decl)->is_pub || !r->x.import->name_count))
            enum_stub(r, (AstEnum *)ref.decl);
        else if (ref.kind == DECL_TAGGED && ((AstTagged *)ref.decl)->is_pub) tagged_stub(r, (AstTagged *)ref.decl);
        else if (ref.kind == DECL_COMPONENT) component_stub(r, (AstComponent *)ref.decl);
    }
    // Empties the queue for the next import but keeps its array for use again.
    r->pending_count = 0;
}

// A function stub of a component: `__self` (no type) first, then the given
// parameters with their types and defaults translated.
static AstFn *comp_fn(XlateCtx *x, SrcLoc loc, const char *name, u32 len, const AstParam *params, u32 count,
                      AstTypeRef *result, bool self) {
    // Appends a bodiless extern stub to the importer's functions. The result type is taken as it
    // stands, so callers translate it first, and binding the stub to its function is left to them
    // as well.
    ZirkArena *a = x->st->arena;
    AstFn *f = (AstFn *)zirk_arena_zalloc(a, sizeof(AstFn), alignof(AstFn));
    u32 n = count + (self ? 1 : 0);
    AstParam *ps = n ? (AstParam *)zirk_arena_zalloc(a, sizeof(AstParam) * n, 8) : nullptr;
    if (!f || (n && !ps)) return nullptr;
    // With self set, the given parameters move up by one: two of them land at 1 and 2 in an array
    // of three.
    if (self) ps[0].name = "__self", ps[0].name_len = 6;
    for (u32 i = 0; i < count; i++) {
        AstParam *p = &ps[i + (self ? 1 : 0)];
        *p = params[i];
        p->type = xl_type(x, params[i].type);
        p->default_ = xl_expr(x, params[i].default_);
    }
    f->loc = loc;
    f->name = name;
    f->name_len = len;
    f->params = ps;
    f->param_count = n;
    f->result = result;
    f->is_pub = f->is_extern = f->is_stub = 1;
    **x->fn_tail = f;
    *x->fn_tail = &f->next;
    return f;
}

// Whether component d declares a method `set_<var>`.
static bool has_method(const AstComponent *d, const char *var, u32 len) {
    // The length is compared first, so the two memcmp calls stay inside the name: for `title` only
    // a name of 9 bytes is looked at, `set_title`.
    for (const AstFn *m = d->methods; m; m = m->next)
        if (m->name_len == len + 4 && memcmp(m->name, "set_", 4) == 0 && memcmp(m->name + 4, var, len) == 0) return true;
    return false;
}

// A component's function that the target's lowering makes (its methods and
// generated functions): bound by its name there.
static void comp_fn_target(XlateCtx *x, AstFn *f, const char *comp, u32 comp_len, const char *suffix, u32 sl) {
    // Accepts null, so the result of comp_fn can be passed straight in. A stub that already has an
    // origin keeps it.
    if (!f || f->stub_origin || comp_len + sl >= 300) return;
    char *name = (char *)zirk_arena_alloc(x->st->arena, comp_len + sl + 1, 1);
    if (!name) return;
    memcpy(name, comp, comp_len);
    memcpy(name + comp_len, suffix, sl);
    name[comp_len + sl] = 0;
    f->stub_target = x->target;
    f->stub_target_name = name;
    f->stub_target_name_len = comp_len + sl;
}

// One lifecycle function of a component stub: the stub's name and a suffix;
// for a hidden stub its origin is the function of that name in the target,
// else the function the target's lowering makes for `decl`.
static void add_comp_fn_stub(XlateCtx *x, const AstComponent *stub, const char *suffix, u32 params,
                             const AstComponent *from, const AstComponent *decl) {
    ZirkArena *a = x->st->arena;
    u32 sl = (u32)strlen(suffix);
    if (stub->name_len + sl >= 300) return;
    char *name = (char *)zirk_arena_alloc(a, stub->name_len + sl + 1, 1);
    if (!name) return;
    memcpy(name, stub->name, stub->name_len);
    memcpy(name + stub->name_len, suffix, sl + 1);
    // Holds the longest parameter list; params tells how many of the two are used.
    AstParam ps[2] = {};
    ps[0].name = "__self", ps[0].name_len = 6;
    ps[1].name = "__given", ps[1].name_len = 7;
    AstTypeRef *result = nullptr;
    // params also chooses the result: a function without parameters, such as `$alloc`, returns a
    // pointer to u8, the others return nothing.
    if (params == 0) {
        AstTypeRef *u8t = (AstTypeRef *)zirk_arena_zalloc(a, sizeof(AstTypeRef), alignof(AstTypeRef));
        result = u8t ? (AstTypeRef *)zirk_arena_zalloc(a, sizeof(AstTypeRef), alignof(AstTypeRef)) : nullptr;
        if (!result) return;
        u8t->kind = TREF_PRIMITIVE, u8t->prim = TOK_U8, u8t->loc = stub->loc;
        result->kind = TREF_POINTER, result->elem = u8t, result->loc = stub->loc;
    }
    AstFn *f = comp_fn(x, stub->loc, name, stub->name_len + sl, ps, params, result, false);
    // When decl is itself a stub, the target does not lower it, so there is no function to bind by
    // this name.
    if (f && !from && !decl->is_stub) comp_fn_target(x, f, decl->name, decl->name_len, suffix, sl);
    if (!f || !from) return;
    char buf[320];
    if (from->name_len + sl >= sizeof buf) return;
    memcpy(buf, from->name, from->name_len);
    memcpy(buf + from->name_len, suffix, sl);
    // For a hidden stub the target holds a function under its own name for the component, such as
    // `ui.~Button$alloc`, and that one becomes the origin.
    ModuleDeclRef ref = xl_lookup(x, buf, from->name_len + sl);
    if (ref.kind == DECL_FN) f->stub_origin = (AstFn *)ref.decl;
}

// A prop default or var initialiser: the stub records only that there is one.
static AstExpr *null_at(ZirkArena *a, const AstExpr *e) {
    if (!e) return nullptr;
    AstExpr *n = (AstExpr *)zirk_arena_zalloc(a, sizeof(AstExpr), alignof(AstExpr));
    if (n) n->kind = EXPR_NULL, n->loc = e->loc;
    return n;
}

// The stub of pub component d of the target, with the function stubs of
// its methods, setters and lifecycle functions.
static void component_stub(StubRun *r, AstComponent *d) {
    XlateCtx *x = &r->x;
    ZirkArena *a = x->st->arena;
    AstComponent ***comp_tail = &r->comp_tail;
    {
        // A qualified name shows that d is a stub the target made for one of its own imports.
        bool hidden = has_char(d->name, d->name_len, '~') || has_char(d->name, d->name_len, '.');
        const AstComponent *origin = d->stub_origin ? d->stub_origin : d;
        u32 nl = 0;
        // Three cases: a hidden component gets the name of its origin for the whole compile, a
        // listed one keeps its plain name, and any other is qualified with the alias, as in
        // `ui.Button`.
        const char *n = hidden ? hidden_qname(x->st, x->target, origin, d->name, d->name_len, &nl)
                        : listed(x->import, d->name, d->name_len)
                            ? (nl = d->name_len, d->name)
                            : stub_qname(a, x->import->alias, x->import->alias_len, d->name, d->name_len, true, &nl);
        if (!n || (hidden && !decl_set_add(a, &r->seen, origin))) return;
        AstComponent *s = dup(a, d);
        if (!s) return;
        s->name = n;
        s->name_len = nl;
        // The bodies stay with the target. The stub keeps what a use of the component needs:
        // props, vars and events.
        s->methods = nullptr;
        s->view = nullptr;
        s->comptime_blocks = nullptr;
        s->comptime_block_count = 0;
        s->is_stub = 1;
        s->stub_origin = (AstComponent *)origin;
        s->next = nullptr;
        bool prop_default = false;
        // The assignment in the condition replaces the target's array, so that the loop writes
        // into the stub's own one.
        if (d->prop_count && (s->props = (AstProp *)zirk_arena_alloc(a, sizeof(AstProp) * d->prop_count, 8)))
            for (u32 i = 0; i < d->prop_count; i++) {
                s->props[i] = d->props[i];
                s->props[i].type = xl_type(x, d->props[i].type);
                s->props[i].default_ = null_at(a, d->props[i].default_);
                // Remembers whether at least one prop has a default, which decides below on the
                // `$init_props` stub.
                prop_default |= d->props[i].default_ != nullptr;
            }
        if (d->var_count && (s->vars = (AstCompVar *)zirk_arena_alloc(a, sizeof(AstCompVar) * d->var_count, 8)))
            for (u32 i = 0; i < d->var_count; i++) {
                s->vars[i] = d->vars[i];
                s->vars[i].type = xl_type(x, d->vars[i].type);
                s->vars[i].init = null_at(a, d->vars[i].init);
            }
        if (d->event_count && (s->events = (AstEvent *)zirk_arena_alloc(a, sizeof(AstEvent) * d->event_count, 8)))
            for (u32 i = 0; i < d->event_count; i++) {
                s->events[i] = d->events[i];
                AstAttrParam *ps = d->events[i].param_count ? (AstAttrParam *)zirk_arena_alloc(
                                                                  a, sizeof(AstAttrParam) * d->events[i].param_count, 8)
                                                            : nullptr;
                for (u32 k = 0; ps && k < d->events[i].param_count; k++) {
                    ps[k] = d->events[i].params[k];
                    ps[k].type = xl_type(x, ps[k].type);
                }
                if (ps) s->events[i].params = ps;
            }
        **comp_tail = s;
        *comp_tail = &s->next;
        for (AstFn *m = d->methods; m; m = m->next) {
            char *name = (char *)zirk_arena_alloc(a, nl + 2 + m->name_len + 1, 1);
            if (!name) continue;
            memcpy(name, n, nl);
            memcpy(name + nl, "__", 2);
            memcpy(name + nl + 2, m->name, m->name_len);
            name[nl + 2 + m->name_len] = 0;
            // A method `press` of `Button` becomes the function `Button__press`, with `__self` put
            // in front of its parameters.
            AstFn *f = comp_fn(x, m->loc, name, nl + 2 + m->name_len, m->params, m->param_count, xl_type(x, m->result), true);
            // name + nl is the part after the component's name, here `__press`, which joined to
            // the target's name gives the function to bind.
            if (!hidden && !d->is_stub) comp_fn_target(x, f, d->name, d->name_len, name + nl, 2 + m->name_len);
        }
        // The setters the target's lowering makes for vars without a
        // `set_<var>` method; the importer calls them with the parameter its
        // own layout gives the setter.
        for (u32 i = 0; i < d->var_count && !d->is_stub; i++) {
            const AstCompVar *v = &d->vars[i];
            if (!v->type || has_method(d, v->name, v->name_len)) continue;
            // Counts `__`, `set_` and the var's name: for `title` 2 + 4 + 5 = 11.
            u32 tail = 2 + 4 + v->name_len;
            char *name = (char *)zirk_arena_alloc(a, nl + tail + 1, 1);
            if (!name) continue;
            memcpy(name, n, nl);
            memcpy(name + nl, "__set_", 6);
            memcpy(name + nl + 6, v->name, v->name_len);
            name[nl + tail] = 0;
            AstParam val;
            memset(&val, 0, sizeof val);
            val.name = "val";
            val.name_len = 3;
            val.type = v->type;
            AstFn *f = comp_fn(x, v->loc, name, nl + tail, &val, 1, nullptr, true);
            // A string var's setter takes its value as a `[]const u8` slice instead. The type is
            // replaced after the translation, at index 1 because `__self` is at 0.
            if (f && v->type->kind == TREF_PRIMITIVE && v->type->prim == TOK_STRING) {
                AstTypeRef *sl = (AstTypeRef *)zirk_arena_zalloc(a, sizeof(AstTypeRef), alignof(AstTypeRef));
                AstTypeRef *u8t = prim_ref(a, TOK_U8, v->type->loc);
                if (sl && u8t) {
                    sl->kind = TREF_SLICE;
                    sl->is_const = 1;
                    sl->elem = u8t;
                    sl->loc = v->type->loc;
                    f->params[1].type = sl;
                }
            }
            if (!hidden) comp_fn_target(x, f, d->name, d->name_len, name + nl, tail);
        }
        if (d->is_stub) {
            // The method stubs the target holds for its own component stub.
            for (AstFn *f = x->target->fns; f; f = f->next) {
                // Names with `$` are lifecycle functions, which are added after this loop, so
                // copying them here would make them twice.
                if (!f->is_stub || f->receiver || has_char(f->name, f->name_len, '$') || f->name_len < 4) continue;
                // Matches the component's name followed by `__` and at least one more byte.
                if (f->name_len <= d->name_len + 2 || memcmp(f->name, d->name, d->name_len) != 0 ||
                    memcmp(f->name + d->name_len, "__", 2) != 0)
                    continue;
                u32 tail = f->name_len - d->name_len;
                char *name = joined_name(a, n, nl, f->name + d->name_len, tail);
                if (!name) continue;
                // self is false because the parameters of a stub already begin with `__self`.
                AstFn *c = comp_fn(x, f->loc, name, nl + tail, f->params, f->param_count, xl_type(x, f->result), false);
                if (c && hidden) c->stub_origin = f;
            }
        }
        // Chooses how the lifecycle stubs are bound: by a function found in the target for a
        // hidden component, by module and name otherwise.
        const AstComponent *from = hidden ? d : nullptr;
        add_comp_fn_stub(x, s, "$init_view", 1, from, d);
        add_comp_fn_stub(x, s, "$init_vars", 1, from, d);
        // Made only when a prop has a default. It takes a second parameter, `__given`, besides
        // `__self`.
        if (prop_default) add_comp_fn_stub(x, s, "$init_props", 2, from, d);
        add_comp_fn_stub(x, s, "$drop_fields", 1, from, d);
        add_comp_fn_stub(x, s, "$vtable", 0, from, d);
        add_comp_fn_stub(x, s, "$alloc", 0, from, d);
        add_comp_fn_stub(x, s, "$free_block", 1, from, d);
    }
}

static void component_section(StubRun *r) {
    for (AstComponent *d = r->x.target->components; d; d = d->next) {
        if (!d->is_pub) continue;
        // The target's own stubs of its imports' components are copied only
        // where a copy names one (wanted_types): copied on, every module of
        // a chain of imports would hold one, with its function stubs, for
        // each module before it.
        if (d->stub_origin && (has_char(d->name, d->name_len, '~') || has_char(d->name, d->name_len, '.'))) continue;
        component_stub(r, d);
    }
}

static void var_section(StubRun *r) {
    XlateCtx *x = &r->x;
    bool selective = x->import->name_count != 0;
    for (AstVar *d = x->target->vars; d; d = d->next) {
        if (!d->is_pub || (selective && !listed(x->import, d->name, d->name_len))) continue;
        // The target's own stubs of its imports (`geo.x`) are no names of
        // the target's: copied on, every module of a chain of imports would
        // hold one, under an ever longer name, for each module before it.
        if (d->is_stub && (has_char(d->name, d->name_len, '~') || has_char(d->name, d->name_len, '.'))) continue;
        u32 nl;
        const char *n = value_stub_name(x, d->name, d->name_len, &nl);
        AstVar *s = n ? dup(x->st->arena, d) : nullptr;
        if (!s) continue;
        s->name = n;
        s->name_len = nl;
        s->type = xl_type(x, d->type);
        // The initialiser stays with the target's declaration; the stub only refers to the
        // variable.
        s->init = nullptr;
        s->is_stub = 1;
        s->stub_origin = d;
        s->next = nullptr;
        *r->var_tail = s;
        r->var_tail = &s->next;
    }
}

static void const_section(StubRun *r) {
    XlateCtx *x = &r->x;
    bool selective = x->import->name_count != 0;
    for (AstConst *d = x->target->consts; d; d = d->next) {
        if (!d->is_pub || d->style_const) continue;
        // Qualified stubs are not passed on, for the same reason as in var_section.
        if (d->is_stub && (has_char(d->name, d->name_len, '~') || has_char(d->name, d->name_len, '.'))) continue;
        if (selective && !listed(x->import, d->name, d->name_len)) continue;
        u32 nl;
        const char *n = value_stub_name(x, d->name, d->name_len, &nl);
        AstConst *s = n ? dup(x->st->arena, d) : nullptr;
        if (!s) continue;
        s->name = n;
        s->name_len = nl;
        s->type = xl_type(x, d->type);
        // Unlike a var, a const keeps its value, translated, so the importer can read it from its
        // own tree.
        s->value = xl_expr(x, d->value);
        s->is_stub = 1;
        // Points past a stub in the target to the declaration at the start of the chain.
        s->stub_origin = d->stub_origin ? d->stub_origin : d;
        s->next = nullptr;
        *r->const_tail = s;
        r->const_tail = &s->next;
    }
}

// from names the import to begin with, so imports added later can be served without making the
// stubs of the earlier ones again; null means all of them. Running out of memory for an index sets
// stub_failed and ends the walk.
void inject_extern_stubs(CompileState *st, u32 index, AstImport *from) {
    AstModule *m = st->entries[index].ast;
    if (!m || !m->imports) return;
    StubRun r = {};
    // Shared by address with the translation context, so function stubs made in different places
    // append to the same end.
    AstFn **fn_tail = &m->fns;
    while (*fn_tail) fn_tail = &(*fn_tail)->next;
    r.enum_tail = &m->enums;
    while (*r.enum_tail) r.enum_tail = &(*r.enum_tail)->next;
    r.tagged_tail = &m->tagged;
    while (*r.tagged_tail) r.tagged_tail = &(*r.tagged_tail)->next;
    r.var_tail = &m->vars;
    while (*r.var_tail) r.var_tail = &(*r.var_tail)->next;
    r.const_tail = &m->consts;
    while (*r.const_tail) r.const_tail = &(*r.const_tail)->next;
    r.comp_tail = &m->components;
    while (*r.comp_tail) r.comp_tail = &(*r.comp_tail)->next;
    r.struct_at = &m->structs;
    // Enters the hidden stubs the module already has, such as those of an earlier call, so this
    // run does not add a second one for the same origin. The three loops after it do the same for
    // the other kinds.
    for (AstStruct *s = m->structs; s; s = s->next)
        if (s->stub_origin && has_char(s->name, s->name_len, '~')) decl_set_add(st->arena, &r.seen, s->stub_origin);
    for (AstEnum *s = m->enums; s; s = s->next)
        if (s->stub_origin && has_char(s->name, s->name_len, '~')) decl_set_add(st->arena, &r.seen, s->stub_origin);
    for (AstTagged *s = m->tagged; s; s = s->next)
        if (s->stub_origin && has_char(s->name, s->name_len, '~')) decl_set_add(st->arena, &r.seen, s->stub_origin);
    for (AstComponent *s = m->components; s; s = s->next)
        if (s->stub_origin && has_char(s->name, s->name_len, '~')) decl_set_add(st->arena, &r.seen, s->stub_origin);
    for (AstImport *im = from ? from : m->imports; im; im = im->next) {
        i32 t = find_module_for_import(st, im);
        // An import compile-time code added names a module of the compile.
        for (u32 k = 0; t < 0 && im->origin == AST_IMPORT_COMPILER && im->resolved && k < st->entry_count; k++)
            if (st->entries[k].ast == im->resolved) t = (i32)k;
        if (t < 0 || !st->entries[t].ast) continue;
        // Set before the test below, so an import that gets no stubs is still tied to its module.
        im->resolved = st->entries[t].ast;
        if ((im->is_float_format && !m->uses_float_format) || im->style_import) continue;
        // names and methods live for one turn of the loop. r points at both, so nothing may use
        // the context after the turn ends.
        DeclNameHash names;
        if (!decl_name_hash_build(st->arena, &names, im->resolved)) {
            st->stub_failed = 1;
            return;
        }
        MethodIndex methods;
        if (!method_index_build(st->arena, &methods, im->resolved)) {
            st->stub_failed = 1;
            return;
        }
        r.x = XlateCtx{st, im->resolved, im, m, &fn_tail, &names, 0, 0, want_type, &r};
        // Cleared because the set holds declarations of one target. The queue itself was emptied
        // by wanted_types.
        r.wanted = {};
        r.methods = &methods;
        alias_section(&r);
        fn_section(&r);
        component_section(&r);
        struct_section(&r);
        enum_section(&r);
        tagged_section(&r);
        var_section(&r);
        const_section(&r);
        // Has to come last: the sections before it fill the queue while they translate types.
        wanted_types(&r);
    }
}
