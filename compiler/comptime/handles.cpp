// Handles of compile-time code: a function, module or attribute that the
// code names is resolved when the code runs into a value of the handle
// table, and the code holds its 1-based index. The intrinsics here make
// handles from the arguments the desugarer recorded, answer the questions
// asked of them (FnInfo, ModuleInfo, the module API text, names, has_attr)
// and check every handle, table index and address they are given.
#include <cstdlib>
#include <cstring>

#include "../front/arena.h"
#include "ct_local.h"

// The lengths are compared first, so memcmp never reads past the shorter name; two empty names are
// equal without their pointers being touched, which may then be null.
static bool name_eq(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || memcmp(a, b, an) == 0); }

// Names carry a length, so the literal is measured and compared whole: a longer name that merely
// starts with it does not match. A function without a name matches nothing.
static bool fn_is(const TacFn *f, const char *s) { return f->name && name_eq(f->name, f->name_len, s, static_cast<u32>(strlen(s))); }

// Makes room for one more item at index count: a capacity of 0 becomes 64, and a full 64 becomes
// 128. One doubling is enough because callers add one item at a time. When realloc fails, the old
// block and capacity stay as they were, so the table is still usable. Items are moved as raw
// bytes, and a pointer into the table can dangle after a growth.
template <class T> static bool grow(T **items, u32 *cap, u32 count) {
    if (count < *cap) return true;
    u32 n = *cap ? *cap * 2 : 64;
    T *p = static_cast<T *>(realloc(static_cast<void *>(*items), sizeof(T) * n));
    if (!p) return false;
    *items = p;
    *cap = n;
    return true;
}

// Returns the 0-based index by which the __ct_*_ref intrinsics later find the expression, or -1
// when memory ran out. Handles and attribute sets differ: they count from 1.
i64 ct_handle_arg_add(ComptimeState *st, AstExpr *e, u32 param) {
    if (!grow(&st->handle_args, &st->handle_arg_cap, st->handle_arg_count)) return -1;
    st->handle_args[st->handle_arg_count] = CtHandleArg{e, param};
    return st->handle_arg_count++;
}

// The new handle of the value; 0 when memory ran out.
static u64 handle_add(ComptimeState *st, const CtValue &v, SrcLoc at) {
    // Two parallel arrays share handle_cap, so the growth works on a local copy. The shared
    // capacity is raised only once handle_locs has grown too; if that second realloc fails, the
    // old capacity still holds for both arrays and a later call simply tries again.
    u32 cap = st->handle_cap;
    if (!grow(&st->handles, &cap, st->handle_count)) return 0;
    if (cap != st->handle_cap) {
        SrcLoc *l = static_cast<SrcLoc *>(realloc(st->handle_locs, sizeof(SrcLoc) * cap));
        if (!l) return 0;
        st->handle_locs = l;
        st->handle_cap = cap;
    }
    st->handles[st->handle_count] = v;
    st->handle_locs[st->handle_count] = at;
    // Incrementing before returning makes the first handle 1, which keeps 0 free to mean failure.
    return ++st->handle_count;
}

// The handle is compared at its full 64 bits before it is used as an index, so 0, a stale number
// or a huge one gives null. The pointer leads into the table and must not be kept across a
// handle_add, which may move it.
static const CtValue *handle_at(ComptimeState *st, u64 h) { return h >= 1 && h <= st->handle_count ? &st->handles[h - 1] : nullptr; }

// Accepts only a list value (kind 7) and returns its 1-based number. 0 stands for a refused value
// or lack of memory, and readers of the table treat 0 as no set.
u64 ct_attr_set_add(ComptimeState *st, const CtValue *set) {
    if (!set || set->kind != 7 || !grow(&st->attr_sets, &st->attr_set_cap, st->attr_set_count)) return 0;
    st->attr_sets[st->attr_set_count] = *set;
    return ++st->attr_set_count;
}

void ct_handles_free(ComptimeState *st) {
    free(st->handles);
    free(st->handle_locs);
    free(st->handle_args);
    free(st->attr_sets);
    // Clearing the pointers along with the counts lets this be called twice and lets the tables
    // start again from empty; every old handle is then out of range.
    st->handles = nullptr;
    st->handle_locs = nullptr;
    st->handle_args = nullptr;
    st->attr_sets = nullptr;
    st->handle_count = st->handle_cap = st->handle_arg_count = st->handle_arg_cap = st->attr_set_count = st->attr_set_cap = 0;
    ct_attr_getters_free(st);
}

static void bad_id(CtRun *run, const TacFn *f) {
    ct_record(run, ct_user_loc(run),
              ct_fmt(run->st->arena, "internal error: a bad id given to the compile-time intrinsic '%.*s'", static_cast<int>(f->name_len),
                     f->name));
}

// An error the engine reports itself at the expression, then stops the run.
static void fail_at(CtRun *run, SrcLoc at, const char *message, const char *what) {
    ct_error(run->st, at, message);
    run->reported = 1;
    ct_record(run, at, what);
}

// `f` or `m.f` as the operand of `@typeof`: a function of the module, or the
// stub by which the module names a pub function of an import.
static bool fn_value(CtRun *run, const AstExpr *e, CtValue *out) {
    ComptimeState *st = run->st;
    memset(static_cast<void *>(out), 0, sizeof *out);
    // Kind 9 marks a function, 10 a module and 8 an attribute; ct_call_handles checks these before
    // it uses a handle. The kind is set even when the lookup fails, so out counts only if true is
    // returned.
    out->kind = 9;
    if (e->kind == EXPR_FIELD && e->base && e->base->kind == EXPR_IDENT) {
        const AstExpr *m = e->base;
        // A stub is named by alias, dot and function name in one string. For `io.open` the length
        // must be 2 + 1 + 4 = 7, with the dot at index 2. The length test has to come first, since
        // it keeps the two memcmp calls and the index inside the name.
        for (const AstFn *f = st->module->fns; f; f = f->next)
            if (f->is_stub && !f->receiver && f->name_len == m->name_len + 1 + e->name_len && memcmp(f->name, m->name, m->name_len) == 0 &&
                f->name[m->name_len] == '.' && memcmp(f->name + m->name_len + 1, e->name, e->name_len) == 0) {
                out->fn = f;
                return true;
            }
        fail_at(run, e->loc,
                ct_fmt(st->arena, "@typeof(%.*s.%.*s): module '%.*s' has no pub function '%.*s'", static_cast<int>(m->name_len), m->name,
                       static_cast<int>(e->name_len), e->name, static_cast<int>(m->name_len), m->name, static_cast<int>(e->name_len),
                       e->name),
                "not a function");
        return false;
    }
    if (e->kind == EXPR_IDENT) {
        // Methods, compile-time functions and stubs are passed over, so a bare name finds only an
        // ordinary function of this module.
        for (const AstFn *f = st->module->fns; f; f = f->next)
            if (!f->receiver && !f->is_comptime && !f->is_stub && name_eq(f->name, f->name_len, e->name, e->name_len)) {
                out->fn = f;
                return true;
            }
        fail_at(run, e->loc,
                ct_fmt(st->arena, "@typeof(%.*s): '%.*s' is not a type or a function compile-time code can name",
                       static_cast<int>(e->name_len), e->name, static_cast<int>(e->name_len), e->name),
                "not a function");
        return false;
    }
    fail_at(run, e->loc, "@typeof takes a type or a function's name", "not a function");
    return false;
}

// An identifier naming a whole-module import that was found.
static bool module_arg(ComptimeState *st, const AstExpr *e, CtValue *out) {
    if (!e || e->kind != EXPR_IDENT) return false;
    // An import that lists names, comes from the host or was not resolved does not count as a
    // module here. Nothing is reported on failure; the caller picks the message. The value borrows
    // the alias text from the import instead of copying it.
    for (AstImport *im = st->module->imports; im; im = im->next)
        if (!im->name_count && !im->from_host && im->resolved && name_eq(im->alias, im->alias_len, e->name, e->name_len)) {
            memset(static_cast<void *>(out), 0, sizeof *out);
            out->kind = 10;
            out->text = im->alias;
            out->count = im->alias_len;
            out->module = im->resolved;
            return true;
        }
    return false;
}

// `a` naming an attribute declaration of the module, or `m.a` a pub one of
// the module imported as m.
static bool attr_arg(CtRun *run, const AstExpr *e, CtValue *out) {
    ComptimeState *st = run->st;
    if (e && e->kind == EXPR_IDENT) {
        const AstAttrDecl *d = ct_find_attr_decl(st->module, nullptr, 0, e->name, e->name_len);
        return d && ct_attr_value(st, "", 0, d->name, d->name_len, d, out);
    }
    if (e && e->kind == EXPR_FIELD && e->base && e->base->kind == EXPR_IDENT) {
        const AstExpr *m = e->base;
        const AstAttrDecl *d = ct_find_attr_decl(st->module, m->name, m->name_len, e->name, e->name_len);
        if (d) return ct_attr_value(st, m->name, m->name_len, d->name, d->name_len, d, out);
        // The module itself was not found, so the attribute cannot be looked up. A value without a
        // declaration is made instead, which avoids blaming the module for lacking the attribute.
        for (AstImport *im = st->module->imports; im; im = im->next)
            if (!im->name_count && name_eq(im->alias, im->alias_len, m->name, m->name_len) && !im->resolved)
                return ct_attr_value(st, m->name, m->name_len, e->name, e->name_len, nullptr, out);
        fail_at(run, e->loc,
                ct_fmt(st->arena, "module '%.*s' has no pub type or attribute '%.*s'", static_cast<int>(m->name_len), m->name,
                       static_cast<int>(e->name_len), e->name),
                "attr");
        return false;
    }
    return false;
}

// Writes a name as two 64-bit words, pointer then length, hence the 16 bytes checked. On a bad
// address it records the error itself, so a caller may ignore the result.
static bool view_out(CtRun *run, u64 addr, const char *text, u32 len) {
    if (!ct_mem_ok(run, addr, 16, true)) {
        ct_record(run, ct_user_loc(run), "a name was given memory outside the compile-time machine");
        return false;
    }
    u64 view[2] = {reinterpret_cast<u64>(text), len};
    memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(addr)), view, sizeof view);
    return true;
}

// Returns true whenever f is one of the intrinsics handled here, even if the call failed; errors
// travel through ct_record and leave *result at 0. False means only that the name belongs to none
// of them.
bool ct_call_handles(CtRun *run, const TacFn *f, const u64 *args, u32 argc, u64 *result) {
    ComptimeState *st = run->st;
    // Missing arguments read as 0, which is never a valid handle. It is a valid index into the
    // 0-based tables, though, so argc matters where such an index is expected.
    u64 a = argc > 0 ? args[0] : 0, b = argc > 1 ? args[1] : 0, c = argc > 2 ? args[2] : 0, d = argc > 3 ? args[3] : 0;
    *result = 0;
    if (fn_is(f, "__ct_fn_ref") || fn_is(f, "__ct_module_ref") || fn_is(f, "__ct_attr_ref")) {
        if (a >= st->handle_arg_count) {
            bad_id(run, f);
            return true;
        }
        // This pointer stays good through handle_add below, which grows the handle table and not
        // handle_args.
        const CtHandleArg *arg = &st->handle_args[a];
        CtValue v;
        bool ok;
        if (fn_is(f, "__ct_fn_ref")) {
            ok = fn_value(run, arg->expr, &v);
            // fn_value has already reported the reason, so nothing is added.
            if (!ok) return true;
        } else if (fn_is(f, "__ct_module_ref")) {
            ok = module_arg(st, arg->expr, &v);
            if (!ok) {
                ct_record(run, ct_user_loc(run),
                          arg->param ? "@module_api takes a module: the alias of an import in scope"
                                     : "@moduleinfo takes a module: the alias of an import in scope");
                return true;
            }
        } else {
            // Remembers whether compilation had failed before the lookup. Only a failure that is
            // new in this call marks the run as reported; an older one says nothing about this
            // attribute. The general message follows only when no error has been recorded yet.
            u8 failed = st->failed;
            ok = attr_arg(run, arg->expr, &v);
            if (!ok) {
                if (st->failed && !failed) run->reported = 1;
                if (!run->error) ct_record(run, arg->expr->loc, "has_attr() argument must be an attribute");
                return true;
            }
        }
        u64 h = handle_add(st, v, arg->expr->loc);
        if (!h) ct_record(run, ct_user_loc(run), "out of memory for compile-time execution");
        *result = h;
        return true;
    }
    if (fn_is(f, "__ct_fninfo_into") || fn_is(f, "__ct_moduleinfo_into")) {
        bool fn = fn_is(f, "__ct_fninfo_into");
        const CtValue *h = handle_at(st, a);
        // The kind must fit the intrinsic: a module handle given to __ct_fninfo_into is refused
        // just like an unknown number.
        if (!h || h->kind != (fn ? 9u : 10u)) {
            bad_id(run, f);
            return true;
        }
        CtValue info;
        u8 failed = st->failed;
        // A set st->failed counts as failure even when the builder returned true, so info is not
        // stored from a compilation that has failed.
        if (!(fn ? ct_fninfo(st, h, &info) : ct_moduleinfo(st, h, &info)) || st->failed) {
            run->reported = st->failed && !failed;
            ct_record(run, ct_user_loc(run), fn ? "@typeof" : "@moduleinfo");
            return true;
        }
        ct_pl_store(run, fn ? "__ct_FnInfo" : "__ct_ModuleInfo", &info, b);
        return true;
    }
    if (fn_is(f, "__ct_module_api_raw")) {
        const CtValue *h = handle_at(st, a);
        if (!h || h->kind != 10) {
            bad_id(run, f);
            return true;
        }
        // The place for the result is checked before any work, because the memcpy at the end
        // writes there directly.
        if (!ct_mem_ok(run, d, sizeof(StringDesc), true)) {
            ct_record(run, ct_user_loc(run), "@module_api was given memory outside the compile-time machine");
            return true;
        }
        // The count is signed on purpose: a negative one means no list was given and passes null
        // on, while 0 passes a list that is present but empty.
        i64 n = static_cast<i64>(c);
        CtValue list;
        memset(static_cast<void *>(&list), 0, sizeof list);
        list.kind = 7;
        if (n > 0) {
            // c string descriptors of 24 bytes at b, each text checked too.
            if (static_cast<u64>(n) > (1u << 20) || !ct_mem_ok(run, b, static_cast<u64>(n) * 24, false)) {
                ct_record(run, ct_user_loc(run), "@module_api was given memory outside the compile-time machine");
                return true;
            }
            CtValue *items = static_cast<CtValue *>(zirk_arena_alloc(st->arena, sizeof(CtValue) * static_cast<u64>(n), alignof(CtValue)));
            if (!items) {
                ct_record(run, ct_user_loc(run), "out of memory for compile-time execution");
                return true;
            }
            for (i64 i = 0; i < n; i++) {
                u64 desc[3];
                memcpy(desc, reinterpret_cast<const void *>(static_cast<uintptr_t>(b + 24 * static_cast<u64>(i))), sizeof desc);
                // The length is unsigned here, so a negative one appears huge and is refused. An
                // empty text skips the address check, and its pointer is then never used.
                if (desc[1] > (1u << 20) || (desc[1] && !ct_mem_ok(run, desc[0], desc[1], false))) {
                    ct_record(run, ct_user_loc(run), "@module_api was given memory outside the compile-time machine");
                    return true;
                }
                memset(static_cast<void *>(&items[i]), 0, sizeof items[i]);
                // Kind 3 is a string. Its text is not copied but points at the memory that was
                // just checked.
                items[i].kind = 3;
                items[i].text = desc[1] ? reinterpret_cast<const char *>(static_cast<uintptr_t>(desc[0])) : "";
                items[i].count = static_cast<u32>(desc[1]);
            }
            list.items = items;
            list.count = static_cast<u32>(n);
        }
        CtValue text;
        u8 failed = st->failed;
        if (!ct_module_api_of(st, h, n < 0 ? nullptr : &list, ct_user_loc(run), &text)) {
            run->reported = st->failed && !failed;
            ct_record(run, ct_user_loc(run), "@module_api");
            return true;
        }
        StringDesc s = {reinterpret_cast<u8 *>(const_cast<char *>(text.text)), static_cast<i64>(text.count), 0};
        memcpy(reinterpret_cast<void *>(static_cast<uintptr_t>(d)), &s, sizeof s);
        return true;
    }
    if (fn_is(f, "__ct_name_of_fn") || fn_is(f, "__ct_name_of_module") || fn_is(f, "__ct_name_of_attr")) {
        // Unlike the other intrinsics, a bad handle is no error here: text and len keep their
        // starting values and the name comes out empty.
        const CtValue *h = handle_at(st, a);
        const char *text = "";
        u32 len = 0;
        if (h && h->kind == 9 && h->fn) {
            text = h->fn->name;
            len = h->fn->name_len;
            // A stub carries its module's alias, which is cut off: `io.open` has length 7 and its
            // dot at 2, so 3 is taken away and `open` with length 4 remains.
            if (const char *dot = static_cast<const char *>(memchr(text, '.', len))) {
                len -= static_cast<u32>(dot + 1 - text);
                text = dot + 1;
            }
        } else if (h && h->kind == 10) {
            text = h->text;
            len = h->count;
        } else if (h && h->kind == 8) {
            const CtValue *n = ct_member(h, "name");
            if (n && n->kind == 3) {
                text = n->text;
                len = n->count;
            }
        }
        // The machine reads the name: it lies in memory handed to it.
        char *copy = static_cast<char *>(zirk_arena_alloc(st->arena, static_cast<u64>(len) + 1, 1));
        if (!copy) {
            ct_record(run, ct_user_loc(run), "out of memory for compile-time execution");
            return true;
        }
        if (len) memcpy(copy, text, len);
        copy[len] = 0;
        // The range takes in the terminator and is registered before the address is handed out.
        ct_add_range(st, copy, static_cast<u64>(len) + 1);
        view_out(run, b, len ? copy : nullptr, len);
        return true;
    }
    if (fn_is(f, "__ct_attr_into")) {
        // A set outside the table is no set: the getter reports the missing use.
        const CtValue *h = handle_at(st, b);
        // argc is tested because a missing d would read as 0 and pass for the first getter.
        if (argc < 4 || !h || h->kind != 8 || d >= st->attr_getter_count) {
            bad_id(run, f);
            return true;
        }
        const CtValue *set = a >= 1 && a <= st->attr_set_count ? &st->attr_sets[a - 1] : nullptr;
        ct_attr_into(run, set, h, c, d);
        return true;
    }
    if (fn_is(f, "__ct_has_attr")) {
        const CtValue *h = handle_at(st, b);
        if (!h || h->kind != 8) {
            ct_record(run, ct_user_loc(run), "has_attr() argument must be an attribute");
            return true;
        }
        // No set means the thing asked about carries no attributes, so the answer is 0 and not an
        // error.
        const CtValue *set = a >= 1 && a <= st->attr_set_count ? &st->attr_sets[a - 1] : nullptr;
        *result = set && ct_attrs_have(set, h);
        return true;
    }
    return false;
}
