// The prelude every compile-time image is built with: the records through
// which compile-time code looks at types, functions and modules, their public
// names, the intrinsics (externs of the library "__ct__", which the machine
// hands to the engine) and the wrappers that give them the shapes the
// desugarer emits. The text is compiled exactly as it stands here.
#include <cstdlib>
#include <cstring>

#include "../front/regions.h"
#include "../module/comptime.h"
#include "ct_local.h"

// Raised once for each successful parse in ct_prelude_parse. Handing out a saved tree leaves it
// unchanged, so the count shows how often the cache was missed.
static u64 g_parses;

u64 zirk_comptime_prelude_parses(void) { return g_parses; }

// The `_raw` externs that take text receive an address and a length as two i64 values. The
// wrappers get the address from `__ct_vp` or `__ct_sp`, which return 0 for an empty slice because
// `&v[0]` would name an element that does not exist. `__ct_module_api_all` passes address 0 with
// count -1, while an empty name list passes 0 and 0, so the two requests stay distinct.
static const char k_prelude[] =
    "@profile(t1);\n"
    "pub enum __ct_TypeKind : u8 { Primitive = 0; Struct = 1; Enum = 2; Tagged = 3; Pointer = 4;\n"
    "    Slice = 5; Array = 6; Function = 7; Optional = 8; Union = 9; Component = 10; }\n"
    "pub enum __ct_Profile : u8 { T0 = 0; T1 = 1; T2 = 2; }\n"
    "pub enum __ct_Receiver : u8 { None = 0; Value = 1; Ptr = 2; ConstPtr = 3; }\n"
    "pub struct __ct_FieldInfo { name: string; type_: type; offset: i64; size: i64;\n"
    "    has_default: bool; __attrs: i64; }\n"
    "pub struct __ct_VariantInfo { name: string; value: i64; fields: []__ct_FieldInfo;\n"
    "    __attrs: i64; }\n"
    "pub struct __ct_TypeInfo { name: string; kind: __ct_TypeKind; size: i64; align: i64;\n"
    "    fields: []__ct_FieldInfo; variants: []__ct_VariantInfo; is_const: bool; len: i64;\n"
    "    is_volatile: bool; profile: __ct_Profile; is_coroutine: bool; __attrs: i64;\n"
    "    methods: []__ct_FnInfo; props: []__ct_FieldInfo; events: []__ct_FnInfo;\n"
    "    slots: []__ct_FieldInfo; vars: []__ct_FieldInfo; }\n"
    "pub struct __ct_ParamInfo { name: string; type_: type; keeps: bool; }\n"
    "pub struct __ct_FnInfo { name: string; params: []__ct_ParamInfo; ret: type; err: type;\n"
    "    recv: __ct_Receiver; type_: type; kind: __ct_TypeKind; __attrs: i64; }\n"
    "pub struct __ct_ModuleInfo { name: string; functions: []__ct_FnInfo; types: []type; }\n"
    "pub type TypeKind = __ct_TypeKind;\n"
    "pub type Profile = __ct_Profile;\n"
    "pub type Receiver = __ct_Receiver;\n"
    "pub type FieldInfo = __ct_FieldInfo;\n"
    "pub type VariantInfo = __ct_VariantInfo;\n"
    "pub type TypeInfo = __ct_TypeInfo;\n"
    "pub type ParamInfo = __ct_ParamInfo;\n"
    "pub type FnInfo = __ct_FnInfo;\n"
    "pub type ModuleInfo = __ct_ModuleInfo;\n"
    "@link(\"__ct__\");\n"
    "extern fn __ct_type_named(r: i64) -> type;\n"
    "extern fn __ct_type_make(kind: i64, inner: type, c: bool, v: bool, n: i64) -> type;\n"
    "extern fn __ct_typeof_into(t: type, out: *__ct_TypeInfo);\n"
    "extern fn __ct_sizeof(t: type) -> i64;\n"
    "extern fn __ct_alignof(t: type) -> i64;\n"
    "extern fn __ct_has_field_raw(t: type, p: i64, n: i64) -> bool;\n"
    "extern fn __ct_has_method_raw(t: type, p: i64, n: i64) -> bool;\n"
    "extern fn __ct_inner_type(t: type) -> type;\n"
    "extern fn __ct_field_type_raw(t: type, p: i64, n: i64) -> type;\n"
    "extern fn __ct_assert(c: bool);\n"
    "extern fn __ct_compile_error_raw(p: i64, n: i64);\n"
    "extern fn __ct_print_raw(p: i64, n: i64);\n"
    "extern fn __ct_embed_raw(p: i64, n: i64, out: *string);\n"
    "extern fn __ct_type_name_raw(t: type, out: *[]const u8);\n"
    "extern fn __ct_enter(f: i64);\n"
    "extern fn __ct_leave();\n"
    "extern fn __ct_not_ready(k: i64);\n"
    "extern fn __ct_result(p: i64);\n"
    "extern fn __ct_emit_begin(e: i64);\n"
    "extern fn __ct_emit(e: i64);\n"
    "extern fn __ct_put_val(site: i64, p: i64);\n"
    "extern fn __ct_put_type(k: i64, t: type);\n"
    "extern fn __ct_put_handle(k: i64, h: i64);\n"
    "extern fn __ct_put_module(k: i64, m: module);\n"
    "extern fn __ct_put_attr(k: i64, a: attr);\n"
    "extern fn __ct_put_bool(k: i64, b: bool) -> bool;\n"
    "extern fn __ct_named(n: i64, h: i64);\n"
    "extern fn __ct_loop(k: i64);\n"
    "extern fn __ct_iter(k: i64);\n"
    "extern fn __ct_loop_end(k: i64);\n"
    "extern fn __ct_match_arm(k: i64, t: type) -> i64;\n"
    "extern fn __ct_match_sel(k: i64, t: type) -> i64;\n"
    "extern fn __ct_wants_init(e: i64) -> bool;\n"
    "extern fn __ct_fn_ref(r: i64) -> i64;\n"
    "extern fn __ct_module_ref(r: i64) -> module;\n"
    "extern fn __ct_attr_ref(r: i64) -> attr;\n"
    "extern fn __ct_fn_bind_type(i: i64, t: type);\n"
    "extern fn __ct_fn_check(g: i64, i: i64, h: i64);\n"
    "extern fn __ct_fn_refused(r: i64);\n"
    "extern fn __ct_fn_addr(h: i64) -> i64;\n"
    "extern fn __ct_has_attr(set: i64, a: attr) -> bool;\n"
    "extern fn __ct_attr_into(set: i64, a: attr, out: i64, g: i64);\n"
    "extern fn __ct_moduleinfo_into(m: module, out: *__ct_ModuleInfo);\n"
    "extern fn __ct_fninfo_into(h: i64, out: *__ct_FnInfo);\n"
    "extern fn __ct_module_api_raw(m: module, p: i64, n: i64, out: *string);\n"
    "extern fn __ct_name_of_fn(h: i64, out: *[]const u8);\n"
    "extern fn __ct_name_of_module(m: module, out: *[]const u8);\n"
    "extern fn __ct_name_of_attr(a: attr, out: *[]const u8);\n"
    "fn __ct_vp(v: []const u8) -> i64 { if (v.len == 0) { return 0; } return &v[0] as i64; }\n"
    "fn __ct_typeof(t: type) -> __ct_TypeInfo { var i: __ct_TypeInfo; __ct_typeof_into(t, &i); return i; }\n"
    "fn __ct_fninfo(h: i64) -> __ct_FnInfo { var i: __ct_FnInfo; __ct_fninfo_into(h, &i); return i; }\n"
    "fn __ct_has_field(t: type, n: []const u8) -> bool { return __ct_has_field_raw(t, __ct_vp(n), n.len); }\n"
    "fn __ct_has_method(t: type, n: []const u8) -> bool { return __ct_has_method_raw(t, __ct_vp(n), n.len); }\n"
    "fn __ct_field_type(t: type, n: []const u8) -> type { return __ct_field_type_raw(t, __ct_vp(n), n.len); }\n"
    "fn __ct_compile_error(m: []const u8) { __ct_compile_error_raw(__ct_vp(m), m.len); }\n"
    "fn __ct_print(m: []const u8) { __ct_print_raw(__ct_vp(m), m.len); }\n"
    "fn __ct_embed(p: []const u8) -> string { var s: string = \"\"; __ct_embed_raw(__ct_vp(p), p.len, &s); return s; }\n"
    "fn __ct_type_name(t: type) -> []const u8 { var s: []const u8 = \"\"; __ct_type_name_raw(t, &s); return s; }\n"
    "fn __ct_fn_name(h: i64) -> []const u8 { var s: []const u8 = \"\"; __ct_name_of_fn(h, &s); return s; }\n"
    "fn __ct_module_name(m: module) -> []const u8 { var s: []const u8 = \"\"; __ct_name_of_module(m, &s); return s; }\n"
    "fn __ct_attr_name(a: attr) -> []const u8 { var s: []const u8 = \"\"; __ct_name_of_attr(a, &s); return s; }\n"
    "fn __ct_moduleinfo(m: module) -> __ct_ModuleInfo { var i: __ct_ModuleInfo; __ct_moduleinfo_into(m, &i); return i; }\n"
    "fn __ct_sp(v: []const string) -> i64 { if (v.len == 0) { return 0; } return &v[0] as i64; }\n"
    "fn __ct_module_api(m: module, names: []const string) -> string { var s: string = \"\"; __ct_module_api_raw(m, __ct_sp(names), names.len, &s); return s; }\n"
    "fn __ct_module_api_all(m: module) -> string { var s: string = \"\"; __ct_module_api_raw(m, 0, -1, &s); return s; }\n";

// The caller gets the static text itself, which must not be freed. `len` may be null; the length
// it receives leaves out the terminating zero byte.
const char *zirk_comptime_prelude(u32 *len) {
    if (len) *len = static_cast<u32>(sizeof k_prelude - 1);
    return k_prelude;
}

// Drops every diagnostic of the prelude's parse, so a failure there shows only as the null result
// of ct_prelude_parse.
static void ignore_diag(const Diagnostic *, void *) {}

// A fresh parse in the arena: every function is compile-time code of the
// image, and the record fields written "type_" (the parser keeps `type` for
// types) are named "type" as compile-time code reads them.
AstModule *ct_prelude_parse(ZirkArena *arena) {
    AstModule *p = zirk_parse_source(arena, k_prelude, sizeof k_prelude - 1, "<compile-time prelude>", ignore_diag, nullptr);
    if (!p) return nullptr;
    g_parses++;
    for (AstFn *f = p->fns; f; f = f->next) {
        f->is_comptime = 1;
        f->ct_copy = 1;
    }
    for (AstStruct *s = p->structs; s; s = s->next)
        for (u32 i = 0; i < s->field_count; i++) {
            AstField *fd = &s->fields[i];
            // Only the length changes, from 5 to 4; the bytes still read "type_", so the name must
            // be read with name_len and not up to a terminator.
            if (fd->name_len == 5 && memcmp(fd->name, "type_", 5) == 0) fd->name_len = 4;
        }
    return p;
}

// ---------------------------------------------------------------------------
// The prelude cache: a build appends the prelude's declarations to the
// module's lists (relinking them), so each use links the lists again from
// the arrays saved after the parse.
// ---------------------------------------------------------------------------

template <class T> static bool save_list(CtArray *a, T *head) {
    // Records pointers to the nodes in list order, not copies, so the nodes must outlive the
    // array. On a failed grow the array keeps what it had gathered, and the caller has to free it.
    a->count = 0;
    for (T *d = head; d; d = d->next) {
        if (!ct_grow(a, a->count + 1, sizeof(T *))) return false;
        static_cast<T **>(a->items)[a->count++] = d;
    }
    return true;
}

// Rewrites the `next` of every saved node, which cuts off whatever was appended later. With a, b,
// c saved and c now pointing to x, the result is a, b, c, null. An empty array gives a null head.
template <class T> static void link_list(T **head, const CtArray *a) {
    T **items = static_cast<T **>(a->items);
    for (u32 i = 0; i < a->count; i++) items[i]->next = i + 1 < a->count ? items[i + 1] : nullptr;
    *head = a->count ? items[0] : nullptr;
}

// Frees the pointer arrays only; the nodes they point to belong to the arena. Each array is reset
// afterwards, so a second call frees nothing twice.
static void free_entry(CtPreludeEntry *e) {
    for (u32 k = 0; k < 4; k++) {
        free(e->saved[k].items);
        e->saved[k] = CtArray{};
    }
}

// Stops at the first list that fails. The entry must start zeroed, so that free_entry can run over
// the arrays that were never filled. The indexes 0 to 3 must stand for the same lists here as in
// link_entry.
static bool fill_entry(CtPreludeEntry *e, AstModule *p) {
    return save_list(&e->saved[0], p->fns) && save_list(&e->saved[1], p->structs) && save_list(&e->saved[2], p->enums) &&
           save_list(&e->saved[3], p->aliases);
}

// Restores these four lists and no others. A prelude declaration kept in another list of the
// module would need a saved array of its own here, in fill_entry and in free_entry.
static void link_entry(CtPreludeEntry *e) {
    AstModule *p = e->module;
    link_list(&p->fns, &e->saved[0]);
    link_list(&p->structs, &e->saved[1]);
    link_list(&p->enums, &e->saved[2]);
    link_list(&p->aliases, &e->saved[3]);
}

// The state's own entry wins over a table slot. Slots count from 1, with 0 for none, so slot 3 is
// prelude[2]. The result may point into the table, which realloc can move, so it must not be held
// while the table grows; the slot number stays valid.
static CtPreludeEntry *state_entry(ComptimeState *st) {
    if (st->prelude_own) return st->prelude_own;
    ComptimeTables *t = ct_tables();
    return st->prelude_slot && st->prelude_slot <= t->prelude_count ? &t->prelude[st->prelude_slot - 1] : nullptr;
}

// Tries the entry this state already holds, then an idle table entry of the same arena, then a new
// parse. Each reused tree is relinked before it is returned. The result is null only when the
// parse fails.
AstModule *ct_prelude_use(ComptimeState *st) {
    if (CtPreludeEntry *e = state_entry(st)) {
        link_entry(e);
        return st->prelude = e->module;
    }
    ComptimeTables *t = ct_tables();
    // Without a host the table is neither searched nor extended, and the entry stays private to
    // this state.
    bool shared = zirk_comptime_has_host();
    for (u32 i = 0; shared && i < t->prelude_count; i++) {
        CtPreludeEntry *e = &t->prelude[i];
        // The arena must match because the tree's nodes live in it. An entry in use is skipped
        // because relinking it would change the lists under the build that holds it.
        if (e->in_use || e->arena != st->arena || !e->module) continue;
        e->in_use = 1;
        st->prelude_slot = i + 1;
        link_entry(e);
        return st->prelude = e->module;
    }
    AstModule *p = ct_prelude_parse(st->arena);
    if (!p) return nullptr;
    st->prelude = p;
    CtPreludeEntry fresh = {};
    fresh.arena = st->arena;
    fresh.module = p;
    // On failure the state gets neither a slot nor an entry of its own, so a later call cannot
    // find this tree again and ct_prelude_release has only the pointer to clear.
    if (!fill_entry(&fresh, p)) {
        // Without the saved lists the tree serves this build only.
        free_entry(&fresh);
        return p;
    }
    fresh.in_use = 1;
    if (shared && t->prelude_count < 0xFFFFu) {
        if (t->prelude_count == t->prelude_capacity) {
            // Capacity goes 4, 8, 16 and so on. If realloc fails, the old table and capacity
            // stand, the count still equals the capacity, and the code below falls through to a
            // private entry.
            u32 cap = t->prelude_capacity ? t->prelude_capacity * 2 : 4;
            CtPreludeEntry *n = static_cast<CtPreludeEntry *>(realloc(t->prelude, sizeof(CtPreludeEntry) * cap));
            if (n) {
                t->prelude = n;
                t->prelude_capacity = cap;
            }
        }
        if (t->prelude_count < t->prelude_capacity) {
            // The struct copy hands the saved arrays over to the table, so `fresh` must not be
            // freed after this.
            t->prelude[t->prelude_count++] = fresh;
            // The count is read after its increment, which makes it the slot number: the first
            // entry sits at index 0 and gets slot 1.
            st->prelude_slot = t->prelude_count;
            return p;
        }
    }
    // Reached without a host, or when the table is full or could not grow. If this allocation
    // fails too, the saved arrays are freed and the parsed tree is still returned.
    st->prelude_own = static_cast<CtPreludeEntry *>(malloc(sizeof(CtPreludeEntry)));
    if (st->prelude_own) *st->prelude_own = fresh;
    else free_entry(&fresh);
    return p;
}

// Frees a private entry, but keeps a table entry with its arrays for the next state on the same
// arena. Calling it twice is harmless, since the second call finds neither an entry nor a slot.
void ct_prelude_release(ComptimeState *st) {
    if (st->prelude_own) {
        free_entry(st->prelude_own);
        free(st->prelude_own);
        st->prelude_own = nullptr;
    } else if (CtPreludeEntry *e = state_entry(st)) {
        // Takes this build's appended declarations off the lists before the entry is marked idle.
        link_entry(e);
        e->in_use = 0;
    }
    st->prelude_slot = 0;
    st->prelude = nullptr;
}
