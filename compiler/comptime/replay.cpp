// Replaying an `@emit`: once the generator code of a template has run and
// logged every compile-time point, the template is copied with its splices
// filled in (splice.cpp), the copy is checked by the rules of its kind and
// added to the module (after the module's own declarations, in emit order),
// to the member lists of the running struct or component block, or to the
// statements of the running function-body block. The template never
// changes. Emitted declarations are seen at once by later replays and by
// the compile-time code that runs after.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../check/modlookup.h"
#include "../front/arena.h"
#include "../front/scanner.h"
#include "ct_emit.h"

// Names are a pointer and a length, not NUL-terminated text. The lengths are compared first so
// that memcmp stays inside both names, and two empty names are equal without their pointers being
// read.
static bool name_eq(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || memcmp(a, b, an) == 0); }

// Caps the length printed by a `%.*s` in a message: a name of 5000 bytes built by a splice prints
// its first 200. Use it for messages only, because comparisons need the full length.
static int cut(u32 n) { return static_cast<int>(n > 200 ? 200 : n); }

// The copy is shallow: its pointers, including `next`, still lead into the template until the
// caller replaces them. A caller may assign new arrays and names to the copy but must not write
// through the inherited pointers, or the next replay of the same template would see the change.
template <class T> static T *copy_of(CtReplay *r, const T *n) {
    T *c = static_cast<T *>(zirk_arena_alloc(r->arena, sizeof(T), alignof(T)));
    if (!c) {
        // Running out of memory is recorded in the shared state without a message, so callers only
        // have to return on null.
        r->st->failed = 1;
        return nullptr;
    }
    memcpy(c, n, sizeof(T));
    return c;
}

// The module lists whose last appended declaration the emit state keeps;
// a component's methods are walked (each component has its own list).
enum : u32 { L_FNS, L_STRUCTS, L_CONSTS, L_VARS, L_ENUMS, L_TAGGED, L_UNIONS, L_ALIASES, L_ATTRS, L_COMPONENTS, L_NO_TAIL };

// The index of the module's module-level names (a superset: a name found in
// it is looked up for the exact answer).
static NameIndex *names_of(CtReplay *r) {
    CtEmitState *es = r->es;
    AstModule *m = r->st->module;
    // The index is built at the first lookup and kept in the emit state across replays. From then
    // on add_decl keeps it current, so a module-level declaration appended in any other way would
    // be missing from it and its name would look free.
    if (es->names_built) return &es->names;
    bool ok = true;
    ZirkArena *a = r->arena;
    NameIndex *x = &es->names;
    // Methods are left out because they are found by receiver and name, so a method and a
    // module-level function may share a name.
    for (AstFn *d = m->fns; d && ok; d = d->next)
        if (!d->receiver) ok = zirk_name_add(a, x, d->name, d->name_len, d);
    for (AstConst *d = m->consts; d && ok; d = d->next) ok = zirk_name_add(a, x, d->name, d->name_len, d);
    for (AstVar *d = m->vars; d && ok; d = d->next) ok = zirk_name_add(a, x, d->name, d->name_len, d);
    for (AstStruct *d = m->structs; d && ok; d = d->next) ok = zirk_name_add(a, x, d->name, d->name_len, d);
    for (AstEnum *d = m->enums; d && ok; d = d->next) ok = zirk_name_add(a, x, d->name, d->name_len, d);
    for (AstTagged *d = m->tagged; d && ok; d = d->next) ok = zirk_name_add(a, x, d->name, d->name_len, d);
    for (AstUnion *d = m->unions; d && ok; d = d->next) ok = zirk_name_add(a, x, d->name, d->name_len, d);
    for (AstTypeAlias *d = m->aliases; d && ok; d = d->next) ok = zirk_name_add(a, x, d->name, d->name_len, d);
    for (AstComponent *d = m->components; d && ok; d = d->next) ok = zirk_name_add(a, x, d->name, d->name_len, d);
    for (AstImport *im = m->imports; im && ok; im = im->next) {
        // An import takes its alias and also each name it lists, so an emitted declaration can
        // clash with either.
        ok = zirk_name_add(a, x, im->alias, im->alias_len, im);
        for (u32 i = 0; i < im->name_count && ok; i++) ok = zirk_name_add(a, x, im->names[i].name, im->names[i].name_len, im);
    }
    // A half-filled index is worse than none: a name missing from it would be taken as free. It is
    // wiped, and since names_built stays 0 the next call tries to build it again.
    if (!ok) {
        // Without the index every name is looked up in the module.
        memset(x, 0, sizeof *x);
        return nullptr;
    }
    es->names_built = 1;
    return x;
}

// Appends at the end of a module list: after the declaration appended last
// when it still ends the list, else after a walk to the end.
template <class T> static void append_decl(CtReplay *r, T **list, T *d, u32 slot) {
    // The declaration is often a copy that still carries the template's `next`. Without this reset
    // the template's neighbours would be linked into the list too.
    d->next = nullptr;
    T *tail = slot < L_NO_TAIL ? static_cast<T *>(r->es->tails[slot]) : nullptr;
    // The remembered tail is used only while nothing follows it and the list is not empty. If the
    // list is A, B and the tail kept is A, then A's `next` is set, so the list is walked and d
    // goes after B. L_NO_TAIL gives a null tail and therefore a walk each time.
    if (!tail || tail->next || !*list) {
        tail = nullptr;
        for (T *p = *list; p; p = p->next) {
            tail = p;
            // Counts the steps taken: one for each declaration walked over and one for the append
            // itself, so an append after a valid tail costs 1.
            r->es->work++;
        }
    }
    if (tail) tail->next = d;
    else *list = d;
    if (slot < L_NO_TAIL) r->es->tails[slot] = d;
    r->es->work++;
}

// Appends a module-level declaration and takes its name.
template <class T> static void add_decl(CtReplay *r, T **list, T *d, u32 slot) {
    // The declaration is linked before its name is indexed. If indexing fails, the index is
    // dropped and the next names_of rebuilds it from the module's lists, which by then hold this
    // declaration as well. The caller must have checked the name with name_free, since nothing is
    // checked here.
    append_decl(r, list, d, slot);
    if (r->es->names_built && !zirk_name_add(r->arena, &r->es->names, d->name, d->name_len, d)) {
        memset(&r->es->names, 0, sizeof r->es->names);
        r->es->names_built = 0;
    }
}

// " (emitted by the call of G at F:L)" inside a generator call, else empty.
static const char *gen_suffix(CtReplay *r) {
    // The text is appended directly to other messages, so the empty result must be a real string
    // and not null.
    if (!r->generator) return "";
    char buf[321];
    // snprintf cuts the suffix at 320 characters, so a long path shortens the message and cannot
    // overrun the buffer. The text is then formatted again into the arena, because buf ends with
    // this call.
    snprintf(buf, sizeof buf, " (emitted by the call of %.*s at %s:%u)", static_cast<int>(r->generator->name_len), r->generator->name,
             zirk_loc_file(r->call_site) ? zirk_loc_file(r->call_site) : "<unknown>", r->call_site.line);
    return ct_fmt(r->arena, "%s", buf);
}

// `kind` is a prefix that brings its own trailing space, such as "method ", or is empty. The dot
// is printed only when there is a qualifier: `Vec` with `push` gives `Vec.push`, and a length of 0
// gives just `push`. A previous declaration without a file gets the shorter message, since there
// is no position to show.
static void duplicate(CtReplay *r, SrcLoc at, const char *kind, const char *qual, u32 ql, const char *name, u32 nl, SrcLoc prev) {
    if (zirk_loc_file(prev))
        rp_error(r, at,
                 ct_fmt(r->arena, "%s`%.*s%s%.*s` is already defined at %s:%u%s", kind, static_cast<int>(ql), qual ? qual : "",
                        ql ? "." : "", static_cast<int>(nl), name, zirk_loc_file(prev), prev.line, gen_suffix(r)));
    else
        rp_error(r, at,
                 ct_fmt(r->arena, "%s`%.*s%s%.*s` is already defined%s", kind, static_cast<int>(ql), qual ? qual : "", ql ? "." : "",
                        static_cast<int>(nl), name, gen_suffix(r)));
}

// Reports the clash itself, so a caller only has to return when the result is false. It must run
// before the new declaration is linked, or the declaration would be found as its own duplicate.
static bool name_free(CtReplay *r, SrcLoc at, const char *name, u32 len) {
    NameIndex *x = names_of(r);
    r->es->work++;
    // A miss in the index settles the question, because the index holds at least all module-level
    // names. A hit is only a hint, and so is a missing index: both fall through to the exact
    // lookup in the module.
    if (x && !zirk_name_find(x, name, len)) return true;
    SrcLoc prev = {};
    if (!zirk_module_decl_named(r->st->module, name, len, &prev)) return true;
    duplicate(r, at, "", nullptr, 0, name, len, prev);
    return false;
}

// A name put together from splices can hold any text, so it is checked after rp_name has filled it
// in. `what` is the kind as the user wrote it, and the error is already reported when the result
// is false.
static bool ident_ok(CtReplay *r, SrcLoc at, const char *what, const char *name, u32 len) {
    if (rp_ident_ok(name, len)) return true;
    rp_error(r, at, ct_fmt(r->arena, "@emit %s: the name `%.*s` is not an identifier", what, cut(len), name));
    return false;
}

// Succeeds only when no struct, component, thread or function body is running, and otherwise
// reports the place. The struct is looked at first, so it is the one named in the message when
// several are set.
static bool module_level(CtReplay *r, SrcLoc at, const char *what) {
    CtEmitState *es = r->es;
    const char *where = nullptr;
    if (AstStruct *s = r->st->current_struct)
        where = ct_fmt(r->arena, "struct `%.*s`", static_cast<int>(s->name_len), s->name);
    else if (es->cur_component)
        where = ct_fmt(r->arena, "component `%.*s`", static_cast<int>(es->cur_component->name_len), es->cur_component->name);
    else if (es->cur_thread)
        where = ct_fmt(r->arena, "thread `%.*s`", static_cast<int>(es->cur_thread->name_len), es->cur_thread->name);
    else if (es->in_body) where = "a function body";
    if (!where) return true;
    rp_error(r, at,
             ct_fmt(r->arena, "@emit %s declares a module-level declaration: it runs in a module's @zirk block, not in %s", what, where));
    return false;
}

// Returns the running component, or null after reporting where the emit stands instead. The
// struct, thread and body tests only choose the words of the message.
static AstComponent *component_scope(CtReplay *r, SrcLoc at, const char *what) {
    CtEmitState *es = r->es;
    if (es->cur_component) return es->cur_component;
    const char *where;
    if (AstStruct *s = r->st->current_struct) where = ct_fmt(r->arena, "struct `%.*s`", static_cast<int>(s->name_len), s->name);
    else if (es->cur_thread)
        where = ct_fmt(r->arena, "thread `%.*s`", static_cast<int>(es->cur_thread->name_len), es->cur_thread->name);
    else if (es->in_body) where = "a function body";
    else where = "module level";
    rp_error(r, at, ct_fmt(r->arena, "@emit %s declares a component member: it runs in a component's @zirk block, not in %s", what, where));
    return nullptr;
}

// Whether the name is free in the running struct or component.
static bool member_free(CtReplay *r, SrcLoc at, const char *what, const char *name, u32 len) {
    CtEmitState *es = r->es;
    const char *owner = nullptr;
    u32 owner_len = 0;
    bool clash = false;
    if (AstStruct *s = r->st->current_struct) {
        const ComptimeState *st = r->st;
        owner = s->name, owner_len = s->name_len;
        for (u32 i = 0; i < s->field_count && !clash; i++) clash = name_eq(s->fields[i].name, s->fields[i].name_len, name, len);
        // Fields emitted earlier by the running block wait in field_out and are not yet in the
        // struct's own list, so both have to be searched to catch two emits of the same name.
        for (u32 i = 0; st->field_out && i < st->field_out_count && !clash; i++)
            clash = name_eq(st->field_out[i].name, st->field_out[i].name_len, name, len);
    } else if (AstComponent *c = es->cur_component) {
        owner = c->name, owner_len = c->name_len;
        for (u32 i = 0; i < c->prop_count && !clash; i++) clash = name_eq(c->props[i].name, c->props[i].name_len, name, len);
        for (u32 i = 0; i < c->var_count && !clash; i++) clash = name_eq(c->vars[i].name, c->vars[i].name_len, name, len);
        for (u32 i = 0; i < c->state_count && !clash; i++) clash = name_eq(c->states[i].name, c->states[i].name_len, name, len);
        for (u32 i = 0; i < c->event_count && !clash; i++) clash = name_eq(c->events[i].name, c->events[i].name_len, name, len);
        for (u32 i = 0; i < c->slot_count && !clash; i++) clash = name_eq(c->slots[i].name, c->slots[i].name_len, name, len);
        // Emitted vars and props are collected in the emit state, apart from the component's own
        // arrays, and need their own search. Emitted events, slots and state fields are already in
        // the component and were covered by the loops above.
        for (u32 i = 0; i < es->var_count && !clash; i++) clash = name_eq(es->vars[i].name, es->vars[i].name_len, name, len);
        for (u32 i = 0; i < es->prop_count && !clash; i++) clash = name_eq(es->props[i].name, es->props[i].name_len, name, len);
        for (AstFn *f = c->methods; f && !clash; f = f->next) clash = name_eq(f->name, f->name_len, name, len);
    }
    if (!clash) return true;
    rp_error(r, at,
             ct_fmt(r->arena, "%s `%.*s` is already declared in `%.*s`%s", what, cut(len), name, static_cast<int>(owner_len), owner,
                    gen_suffix(r)));
    return false;
}

// ---------------------------------------------------------------------------
// Kinds
// ---------------------------------------------------------------------------

static void emit_fn(CtReplay *r, CtFrame *f, const AstFn *t) {
    AstModule *m = r->st->module;
    SrcLoc at = r->emit->loc;
    AstFn *fn;
    if (t->is_comptime) {
        if (!module_level(r, at, "@zirk fn")) return;
        // A compile-time function keeps its body as written: it is compiled
        // as compile-time code.
        fn = copy_of(r, t);
        if (!fn) return;
        // The body is taken off before rp_fn so that only the signature gets its splices filled
        // in. It is cleared on the copy, not on the template, and put back on the result
        // afterwards, so the new function shares its body with the template.
        AstStmt *body = t->body;
        fn->body = nullptr;
        AstFn *c = rp_fn(r, f, fn);
        if (!c) return;
        c->body = body;
        fn = c;
        if (!ident_ok(r, at, "@zirk fn", fn->name, fn->name_len) || !name_free(r, at, fn->name, fn->name_len)) return;
        add_decl(r, &m->fns, fn, L_FNS);
        return;
    }
    fn = rp_fn(r, f, t);
    if (!fn || rp_failed(r)) return;
    if (!fn->receiver && !ident_ok(r, at, "fn", fn->name, fn->name_len)) return;
    if (fn->is_extern) {
        // An `@emit @link` that ran earlier wins over a library the template already has. With
        // neither, the extern is refused unless the module is the runtime or a host module.
        if (r->es->link) {
            fn->link_lib = r->es->link;
            fn->link_lib_len = r->es->link_len;
        } else if (!fn->link_lib_len && !m->is_runtime && !m->is_host_module) {
            rp_error(r, at,
                     ct_fmt(r->arena,
                            "extern fn '%.*s' has no library: an emitted extern binds to the `@emit @link(\"...\")` its @zirk block "
                            "ran before it, or to a module-level @link written before the block",
                            static_cast<int>(fn->name_len), fn->name));
            return;
        }
    }
    // Inside a component block a function without a receiver becomes a method of that component.
    // It is checked against the component's members, not the module's names, and its list has no
    // remembered tail, so it is walked to the end.
    if (!fn->receiver && r->es->cur_component) {
        if (!member_free(r, at, "fn", fn->name, fn->name_len)) return;
        append_decl(r, &r->es->cur_component->methods, fn, L_NO_TAIL);
        return;
    }
    if (fn->receiver) {
        // Only a method whose name starts with `op_` and goes on after it, and which has a second
        // parameter, passes that parameter's type to the lookup. A method named just `op_`, or an
        // operator with one parameter, is looked up with null like any other method.
        const AstTypeRef *operand = fn->name_len >= 4 && memcmp(fn->name, "op_", 3) == 0 && fn->param_count > 1 ? fn->params[1].type : nullptr;
        if (AstFn *old = zirk_module_method_named(m, fn->receiver, fn->receiver_len, fn->name, fn->name_len, operand)) {
            duplicate(r, at, "method ", fn->receiver, fn->receiver_len, fn->name, fn->name_len, old->loc);
            return;
        }
        // append_decl is used, not add_decl, because names_of keeps methods out of the name index.
        // The slot is still L_FNS, since methods and functions share one list and so one tail.
        append_decl(r, &m->fns, fn, L_FNS);
        return;
    }
    if (!name_free(r, at, fn->name, fn->name_len)) return;
    add_decl(r, &m->fns, fn, L_FNS);
}

// The value of an `@align` argument: a literal, or the value the log holds.
static bool align_value(CtFrame *f, const AstAttrUse *a, const AstAttrUse *orig, i64 *out) {
    // The copied attribute is tried first, since a splice may already have become a literal. The
    // log is keyed by the template's expressions, so the fallback must ask for the argument of
    // `orig`; the copy's expression would not be the key.
    if (a->arg_count != 1 || !a->args[0]) return false;
    if (a->args[0]->kind == EXPR_INT) {
        *out = a->args[0]->int_value;
        return true;
    }
    CtValue *v = ct_frame_get(f, orig->args[0]);
    if (!v || v->kind != 0) return false;
    *out = v->i;
    return true;
}

static void emit_struct(CtReplay *r, CtFrame *f, const AstStruct *t) {
    AstModule *m = r->st->module;
    SrcLoc at = r->emit->loc;
    AstStruct *s = copy_of(r, t);
    if (!s) return;
    s->next = nullptr;
    s->name = rp_name(r, f, t->name, t->name_len, &s->name_len);
    // The copy ends up with one plain field list. The loop is expanded into it below, and the
    // template's loop and its @zirk blocks are dropped so that nothing expands or runs them again
    // for the emitted struct.
    s->loop_iter = nullptr;
    s->loop_fields = nullptr;
    s->loop_field_count = 0;
    s->comptime_blocks = nullptr;
    s->comptime_position_count = 0;
    AstField *fixed = rp_fields(r, f, t->fields, t->field_count);
    u32 count = t->field_count;
    AstField *fields = fixed;
    if (t->loop_iter) {
        CtFrame **it;
        u32 n;
        if (!rp_iters(r, f, t, at, &it, &n)) return;
        // Each iteration adds a full set of loop fields: 2 fixed fields and 3 iterations of 2 loop
        // fields make 2 + 3 * 2 = 8. The product is computed in 64 bits so that it does not wrap,
        // and an empty struct still allocates one element, so null can only mean that memory ran
        // out.
        u64 total = count + static_cast<u64>(n) * t->loop_field_count;
        fields = static_cast<AstField *>(zirk_arena_alloc(r->arena, sizeof(AstField) * (total ? total : 1), alignof(AstField)));
        if (!fields) {
            r->st->failed = 1;
            return;
        }
        if (count) memcpy(fields, fixed, sizeof(AstField) * count);
        for (u32 k = 0; k < n && !rp_failed(r); k++) {
            // Each iteration has its own frame, it[k], with the values logged for that pass. Using
            // f here would look the loop's splices up in the wrong frame. `count` is both the next
            // free place and, at the end, the final number of fields.
            AstField *lf = rp_fields(r, it[k], t->loop_fields, t->loop_field_count);
            if (lf && t->loop_field_count) memcpy(fields + count, lf, sizeof(AstField) * t->loop_field_count);
            count += t->loop_field_count;
        }
    }
    if (rp_failed(r)) return;
    s->fields = fields;
    s->field_count = count;
    // Duplicates are looked for after the loop is expanded, because two iterations, or a fixed and
    // a loop field, can produce the same name only once their splices are filled in.
    for (u32 i = 0; i < count; i++)
        for (u32 k = 0; k < i; k++)
            if (name_eq(fields[i].name, fields[i].name_len, fields[k].name, fields[k].name_len)) {
                rp_error(r, at,
                         ct_fmt(r->arena, "@emit struct %.*s: field `%.*s` twice", static_cast<int>(s->name_len), s->name,
                                cut(fields[i].name_len), fields[i].name));
                return;
            }
    s->attrs = rp_attrs(r, f, t->attrs, t->attr_count);
    for (u32 i = 0; i < t->attr_count && !rp_failed(r); i++) {
        const AstAttrUse *a = &s->attrs[i];
        // An attribute with a namespace is not one of the built-in ones, even when its last part
        // is `align`, `packed` or `opaque`, so it has no effect on the layout flags.
        if (a->ns) continue;
        if (name_eq(a->name, a->name_len, "align", 5)) {
            i64 v = 0;
            // The test for v < 1 has to come before the bit test, because 0 & -1 is 0 and would
            // pass as a power of 2. For 8, 8 & 7 is 0 and it is accepted; for 12, 12 & 11 is 8 and
            // it is refused; 32 is a power of 2 but is above the limit of 16.
            if (!align_value(f, a, &t->attrs[i], &v)) rp_error(r, a->loc, "@align requires a single integer argument");
            else if (v < 1 || (v & (v - 1))) rp_error(r, a->loc, "@align value must be a power of 2");
            else if (v > 16) rp_error(r, a->loc, "@align value must be at most 16");
            else s->align = static_cast<u32>(v);
        } else if (name_eq(a->name, a->name_len, "packed", 6)) {
            s->is_packed = 1;
        } else if (name_eq(a->name, a->name_len, "opaque", 6)) {
            s->is_opaque = 1;
        }
    }
    // The module is touched only after all parts of the struct were built without an error, so a
    // failed emit leaves no half-made struct in the list or in the name index.
    if (rp_failed(r) || !ident_ok(r, at, "struct", s->name, s->name_len) || !name_free(r, at, s->name, s->name_len)) return;
    add_decl(r, &m->structs, s, L_STRUCTS);
}

static void emit_const(CtReplay *r, CtFrame *f, const AstConst *t) {
    SrcLoc at = r->emit->loc;
    AstConst *c = copy_of(r, t);
    if (!c) return;
    c->name = rp_name(r, f, t->name, t->name_len, &c->name_len);
    c->type = rp_type(r, f, t->type);
    // The emitted constant is an ordinary one, even when the template was written as a
    // compile-time constant.
    c->is_comptime = 0;
    AstExpr *v = t->value;
    // A plain literal is simply cloned. For anything else the value the generator logged is
    // preferred, written as a literal of the constant's type; when there is no logged value, or it
    // has no literal form, the expression itself is cloned with its splices filled in.
    if (v && v->kind != EXPR_INT && v->kind != EXPR_FLOAT && v->kind != EXPR_BOOL && v->kind != EXPR_STRING) {
        CtValue *logged = ct_frame_get(f, v);
        AstExpr *lit = logged ? rp_value_expr(r, logged, v->loc, c->type) : nullptr;
        c->value = lit ? lit : rp_expr(r, f, v);
    } else {
        c->value = rp_expr(r, f, v);
    }
    if (rp_failed(r) || !ident_ok(r, at, "const", c->name, c->name_len) || !name_free(r, at, c->name, c->name_len)) return;
    add_decl(r, &r->st->module->consts, c, L_CONSTS);
}

static AstStmt *new_stmt(CtReplay *r, u32 kind, SrcLoc at) {
    AstStmt *s = static_cast<AstStmt *>(zirk_arena_alloc(r->arena, sizeof(AstStmt), alignof(AstStmt)));
    if (!s) {
        r->st->failed = 1;
        return nullptr;
    }
    // Statements have many fields that depend on the kind. Zeroing them means a caller sets only
    // what its kind uses, and `next` starts out null.
    memset(s, 0, sizeof *s);
    s->kind = kind;
    s->loc = at;
    return s;
}

static void emit_var(CtReplay *r, CtFrame *f, const AstCompVar *t, bool is_var, bool is_pub) {
    CtEmitState *es = r->es;
    SrcLoc at = r->emit->loc;
    const char *what = is_var ? "var" : "let";
    u32 len;
    // The name, type and initialiser are prepared once, and only then is the destination chosen:
    // the statements of a function body, the members of a component or constraint, or the module's
    // variables.
    const char *name = rp_name(r, f, t->name, t->name_len, &len);
    if (rp_failed(r) || !ident_ok(r, at, what, name, len)) return;
    AstTypeRef *type = rp_type(r, f, t->type);
    // An initialiser the generator computed is its value's literal.
    CtValue *logged = t->init ? ct_frame_get(f, t->init) : nullptr;
    // Only logged values of kinds 0 to 3 are turned into a literal. Other kinds, and values for
    // which no literal comes back, use the cloned expression instead.
    AstExpr *init = logged && logged->kind <= 3 ? rp_value_expr(r, logged, t->init->loc, type) : nullptr;
    if (!init) init = rp_expr(r, f, t->init);
    if (rp_failed(r)) return;
    // The body case comes first and returns, so an emitted local is never checked against the
    // module's names. The statements are collected in order in the emit state, and the bound is
    // tested before the array is written.
    if (es->in_body) {
        if (es->stmt_count == CT_MAX_EMIT_STMTS) {
            rp_error(r, at, "@emit: too many emitted statements (max 64)");
            return;
        }
        AstStmt *s = new_stmt(r, is_var ? STMT_VAR : STMT_LET, at);
        if (!s) return;
        s->var_name = name;
        s->var_name_len = len;
        s->type = type;
        s->init = init;
        es->stmts[es->stmt_count++] = s;
        return;
    }
    ComptimeState *st = r->st;
    // Only a `var` can be a member. A `let` in a component goes on to module_level below, which
    // refuses it with a message naming the component.
    if ((es->cur_component || (st->current_constraint && st->var_out)) && is_var) {
        bool constraint = !es->cur_component;
        // The same code serves two buffers. With a component the emit state's array and its fixed
        // limit are used; with a constraint, the array and capacity its runner supplied. `count`
        // points at the counter of the chosen one, so both the limit test and the increment apply
        // to the right buffer.
        u32 *count = constraint ? &st->var_out_count : &es->var_count;
        if (*count >= (constraint ? st->var_out_cap : static_cast<u32>(CT_MAX_EMIT_MEMBERS))) {
            rp_error(r, at, "@emit var: too many emitted vars");
            return;
        }
        if (!member_free(r, at, "var", name, len)) return;
        // The place is taken only after the limit and the name were checked. The template's record
        // is copied first and then overwritten with the spliced name, type and initialiser, so
        // fields not named here keep the template's values.
        AstCompVar *v = constraint ? &st->var_out[(*count)++] : &es->vars[(*count)++];
        *v = *t;
        v->name = name;
        v->name_len = len;
        v->type = type;
        v->init = init;
        v->emitted = 1;
        v->loc = at;
        return;
    }
    if (!module_level(r, at, what) || !name_free(r, at, name, len)) return;
    AstVar *v = static_cast<AstVar *>(zirk_arena_alloc(r->arena, sizeof(AstVar), alignof(AstVar)));
    if (!v) {
        r->st->failed = 1;
        return;
    }
    // The variable is built from zero because the template is an AstCompVar, a different type
    // whose fields cannot be copied across as a block.
    memset(v, 0, sizeof *v);
    v->loc = at;
    v->name = name;
    v->name_len = len;
    v->type = type;
    v->init = init;
    v->is_mutable = is_var;
    v->is_pub = is_pub;
    add_decl(r, &r->st->module->vars, v, L_VARS);
}

// A variant's description: a string after cloning, or the logged value.
static bool variant_doc(CtReplay *r, CtFrame *f, AstEnumVariant *v, const AstEnumVariant *t) {
    // A variant without a description is fine and keeps what it was copied with. The callers do
    // not use the result; their loops stop because rp_failed sees the reported error.
    if (!t->doc_expr) return true;
    AstExpr *d = rp_expr(r, f, t->doc_expr);
    if (rp_failed(r)) return false;
    if (d && d->kind == EXPR_STRING) {
        v->doc = d->bytes;
        v->doc_len = d->len;
        return true;
    }
    // When the clone is not a string literal, the description may still have been computed by the
    // generator. The value is looked up by the template's expression, and only kind 3, which
    // carries text and its length, is accepted.
    CtValue *lv = ct_frame_get(f, t->doc_expr);
    if (lv && lv->kind == 3) {
        v->doc = lv->text;
        v->doc_len = lv->count;
        return true;
    }
    rp_error(r, t->loc, "@emit enum: a description is a string known at compile time");
    return false;
}

static void emit_enum(CtReplay *r, CtFrame *f, const AstEnum *t) {
    SrcLoc at = r->emit->loc;
    CtEmitState *es = r->es;
    if (r->st->current_struct || es->cur_component || es->cur_thread) {
        rp_error(r, at, "@emit enum declares a module's enum: it runs in a module-level @zirk block");
        return;
    }
    AstEnum *e = copy_of(r, t);
    if (!e) return;
    e->next = nullptr;
    e->name = rp_name(r, f, t->name, t->name_len, &e->name_len);
    e->backing = rp_type(r, f, t->backing);
    e->loop_iter = nullptr;
    e->loop_variants = nullptr;
    e->loop_variant_count = 0;
    CtFrame **it = nullptr;
    u32 n = 0;
    // Without a loop `n` stays 0 and `it` stays null, so the size below is just the fixed variants
    // and the loop over iterations does not run.
    if (t->loop_iter && !rp_iters(r, f, t, at, &it, &n)) return;
    // Room for both parts at once: 1 fixed variant and 3 iterations of 2 loop variants need 1 + 3
    // * 2 = 7. The 64-bit product keeps large counts from wrapping.
    u64 total = t->variant_count + static_cast<u64>(n) * t->loop_variant_count;
    AstEnumVariant *vars =
        static_cast<AstEnumVariant *>(zirk_arena_alloc(r->arena, sizeof(AstEnumVariant) * (total ? total : 1), alignof(AstEnumVariant)));
    if (!vars) {
        r->st->failed = 1;
        return;
    }
    u32 count = 0;
    for (u32 i = 0; i < t->variant_count && !rp_failed(r); i++) {
        AstEnumVariant *v = &vars[count++];
        *v = t->variants[i];
        v->name = rp_name(r, f, t->variants[i].name, t->variants[i].name_len, &v->name_len);
        // The description is stored as text by variant_doc, so the copy must not keep the
        // template's expression for it.
        v->doc_expr = nullptr;
        variant_doc(r, f, v, &t->variants[i]);
    }
    // Loop variants are numbered through, over all iterations, from the template's first value.
    // With a first value of 1, 2 iterations and 2 loop variants, the values are 1, 2 for the first
    // pass and 3, 4 for the second.
    i64 value = t->loop_first_value;
    for (u32 k = 0; k < n && !rp_failed(r); k++)
        for (u32 i = 0; i < t->loop_variant_count && !rp_failed(r); i++) {
            AstEnumVariant *v = &vars[count++];
            *v = t->loop_variants[i];
            v->name = rp_name(r, it[k], t->loop_variants[i].name, t->loop_variants[i].name_len, &v->name_len);
            v->value = value;
            // The addition is done unsigned because signed overflow is undefined in C++; the
            // largest i64 wraps around instead.
            value = static_cast<i64>(static_cast<u64>(value) + 1);
            v->doc_expr = nullptr;
            variant_doc(r, it[k], v, &t->loop_variants[i]);
        }
    if (rp_failed(r)) return;
    // Names are judged after both parts are filled in, so a clash between a fixed and a loop
    // variant, or between two iterations, is found. Each variant is compared with those before it,
    // so the later one of a pair triggers the error.
    for (u32 i = 0; i < count; i++) {
        const AstEnumVariant *v = &vars[i];
        if (!rp_ident_ok(v->name, v->name_len)) {
            rp_error(r, at,
                     ct_fmt(r->arena, "@emit enum %.*s: variant name `%.*s` is not an identifier", static_cast<int>(e->name_len), e->name,
                            cut(v->name_len), v->name));
            return;
        }
        for (u32 k = 0; k < i; k++)
            if (name_eq(vars[k].name, vars[k].name_len, v->name, v->name_len)) {
                rp_error(r, at,
                         ct_fmt(r->arena, "@emit enum %.*s: variant `%.*s` twice", static_cast<int>(e->name_len), e->name,
                                cut(v->name_len), v->name));
                return;
            }
    }
    e->variants = vars;
    e->variant_count = count;
    if (!ident_ok(r, at, "enum", e->name, e->name_len) || !name_free(r, at, e->name, e->name_len)) return;
    add_decl(r, &r->st->module->enums, e, L_ENUMS);
}

static void emit_tagged(CtReplay *r, CtFrame *f, const AstTagged *t) {
    SrcLoc at = r->emit->loc;
    if (!module_level(r, at, "tagged")) return;
    AstTagged *g = copy_of(r, t);
    if (!g) return;
    g->name = rp_name(r, f, t->name, t->name_len, &g->name_len);
    if (rp_failed(r) || !ident_ok(r, at, "tagged", g->name, g->name_len)) return;
    // One element more than needed keeps the size above zero for a template without variants, so a
    // null result can only mean a failed allocation.
    AstTaggedVariant *vs = static_cast<AstTaggedVariant *>(
        zirk_arena_alloc(r->arena, sizeof(AstTaggedVariant) * (t->variant_count + 1), alignof(AstTaggedVariant)));
    if (!vs) {
        r->st->failed = 1;
        return;
    }
    for (u32 i = 0; i < t->variant_count && !rp_failed(r); i++) {
        vs[i] = t->variants[i];
        // The name is filled in before the comparison below, which reads the spliced names of the
        // variants before it and not the template's. The fields come last, so a variant that is
        // refused costs no field copies.
        vs[i].name = rp_name(r, f, t->variants[i].name, t->variants[i].name_len, &vs[i].name_len);
        if (rp_failed(r) || !ident_ok(r, at, "tagged", vs[i].name, vs[i].name_len)) return;
        for (u32 k = 0; k < i; k++)
            if (name_eq(vs[k].name, vs[k].name_len, vs[i].name, vs[i].name_len)) {
                rp_error(r, at,
                         ct_fmt(r->arena, "@emit tagged %.*s: variant `%.*s` twice", static_cast<int>(g->name_len), g->name,
                                cut(vs[i].name_len), vs[i].name));
                return;
            }
        vs[i].fields = rp_fields(r, f, t->variants[i].fields, t->variants[i].field_count);
    }
    g->variants = vs;
    if (rp_failed(r) || !name_free(r, at, g->name, g->name_len)) return;
    add_decl(r, &r->st->module->tagged, g, L_TAGGED);
}

static void emit_union(CtReplay *r, CtFrame *f, const AstUnion *t) {
    SrcLoc at = r->emit->loc;
    if (!module_level(r, at, "union")) return;
    AstUnion *u = copy_of(r, t);
    if (!u) return;
    u->name = rp_name(r, f, t->name, t->name_len, &u->name_len);
    if (rp_failed(r) || !ident_ok(r, at, "union", u->name, u->name_len)) return;
    // Replaces the field array inherited from the template. Only the name and the fields are new;
    // whatever else the union holds is still shared with the template.
    u->fields = rp_fields(r, f, t->fields, t->field_count);
    if (rp_failed(r) || !name_free(r, at, u->name, u->name_len)) return;
    add_decl(r, &r->st->module->unions, u, L_UNIONS);
}

static void emit_alias(CtReplay *r, CtFrame *f, const AstTypeAlias *t) {
    SrcLoc at = r->emit->loc;
    if (!module_level(r, at, "type")) return;
    AstTypeAlias *a = copy_of(r, t);
    if (!a) return;
    a->name = rp_name(r, f, t->name, t->name_len, &a->name_len);
    if (rp_failed(r) || !ident_ok(r, at, "type", a->name, a->name_len)) return;
    a->type = rp_type(r, f, t->type);
    // The name is checked against the module only when the aliased type was copied without an
    // error, so one faulty emit does not also report a clash.
    if (rp_failed(r) || !name_free(r, at, a->name, a->name_len)) return;
    add_decl(r, &r->st->module->aliases, a, L_ALIASES);
}

static void emit_attr(CtReplay *r, CtFrame *f, const AstAttrDecl *t) {
    SrcLoc at = r->emit->loc;
    if (!module_level(r, at, "attr")) return;
    AstAttrDecl *a = copy_of(r, t);
    if (!a) return;
    a->name = rp_name(r, f, t->name, t->name_len, &a->name_len);
    if (rp_failed(r) || !ident_ok(r, at, "attr", a->name, a->name_len)) return;
    AstAttrParam *ps = static_cast<AstAttrParam *>(zirk_arena_alloc(r->arena, sizeof(AstAttrParam) * (t->param_count + 1), alignof(AstAttrParam)));
    if (!ps) {
        r->st->failed = 1;
        return;
    }
    for (u32 i = 0; i < t->param_count; i++) {
        ps[i] = t->params[i];
        ps[i].name = rp_name(r, f, t->params[i].name, t->params[i].name_len, &ps[i].name_len);
        ps[i].type = rp_type(r, f, t->params[i].type);
    }
    a->params = ps;
    // Attributes have their own names, apart from the module-level declarations: an attribute may
    // be called the same as a function. That is why its own list is searched here, and why
    // append_decl is used below, which does not enter the name in the index.
    for (AstAttrDecl *d = r->st->module->attr_decls; d; d = d->next)
        if (name_eq(d->name, d->name_len, a->name, a->name_len)) {
            duplicate(r, at, "attribute ", nullptr, 0, a->name, a->name_len, d->loc);
            return;
        }
    if (rp_failed(r)) return;
    append_decl(r, &r->st->module->attr_decls, a, L_ATTRS);
}

static void emit_component(CtReplay *r, CtFrame *f, const AstComponent *t) {
    SrcLoc at = r->emit->loc;
    if (!module_level(r, at, "component")) return;
    AstComponent *c = copy_of(r, t);
    if (!c) return;
    c->next = nullptr;
    c->name = rp_name(r, f, t->name, t->name_len, &c->name_len);
    // The name is settled before any member is copied. The component is added to the module only
    // near the end, after the last check, so an error in a member leaves the module as it was.
    if (rp_failed(r) || !ident_ok(r, at, "component", c->name, c->name_len) || !name_free(r, at, c->name, c->name_len)) return;
    if (t->prop_count) {
        // A fresh array is needed because c->props still points at the template's, and filling in
        // splices there would change the template. The vars and states below follow the same rule;
        // events and slots have no such step and stay shared.
        c->props = static_cast<AstProp *>(zirk_arena_alloc(r->arena, sizeof(AstProp) * t->prop_count, alignof(AstProp)));
        if (!c->props) return void(r->st->failed = 1);
        for (u32 i = 0; i < t->prop_count; i++) {
            c->props[i] = t->props[i];
            c->props[i].name = rp_name(r, f, t->props[i].name, t->props[i].name_len, &c->props[i].name_len);
            c->props[i].type = rp_type(r, f, t->props[i].type);
            c->props[i].default_ = rp_expr(r, f, t->props[i].default_);
        }
    }
    if (t->var_count) {
        c->vars = static_cast<AstCompVar *>(zirk_arena_alloc(r->arena, sizeof(AstCompVar) * t->var_count, alignof(AstCompVar)));
        if (!c->vars) return void(r->st->failed = 1);
        for (u32 i = 0; i < t->var_count; i++) {
            c->vars[i] = t->vars[i];
            c->vars[i].name = rp_name(r, f, t->vars[i].name, t->vars[i].name_len, &c->vars[i].name_len);
            c->vars[i].type = rp_type(r, f, t->vars[i].type);
            c->vars[i].init = rp_expr(r, f, t->vars[i].init);
        }
    }
    if (t->state_count) {
        c->states = static_cast<AstCompState *>(zirk_arena_alloc(r->arena, sizeof(AstCompState) * t->state_count, alignof(AstCompState)));
        if (!c->states) return void(r->st->failed = 1);
        for (u32 i = 0; i < t->state_count; i++) {
            c->states[i] = t->states[i];
            c->states[i].name = rp_name(r, f, t->states[i].name, t->states[i].name_len, &c->states[i].name_len);
            c->states[i].init = rp_expr(r, f, t->states[i].init);
        }
    }
    // `link` is the place where the next copy's address goes: first the head, then the `next` of
    // the last copy. The methods keep the template's order and there is no special case for the
    // first one.
    AstFn *methods = nullptr, **link = &methods;
    for (const AstFn *m = t->methods; m && !rp_failed(r); m = m->next) {
        AstFn *mc = rp_fn(r, f, m);
        if (!mc) break;
        *link = mc;
        link = &mc->next;
    }
    c->methods = methods;
    if (rp_failed(r)) return;
    add_decl(r, &r->st->module->components, c, L_COMPONENTS);
    // Its own `@zirk` blocks run after the block that emitted it.
    CtEmitState *es = r->es;
    if (c->comptime_blocks) {
        // The queue lives on the heap, not in the arena, and doubles when full: 8, 16, 32. If
        // realloc fails, the old array is still valid and still held by the emit state, because
        // the result is stored only after the test.
        if (es->added_count == es->added_cap) {
            u32 n = es->added_cap ? es->added_cap * 2 : 8;
            AstComponent **a = static_cast<AstComponent **>(realloc(es->added, sizeof(AstComponent *) * n));
            if (!a) return void(r->st->failed = 1);
            es->added = a;
            es->added_cap = n;
        }
        es->added[es->added_count++] = c;
    }
}

static void emit_test(CtReplay *r, CtFrame *f, const AstFn *t) {
    AstModule *m = r->st->module;
    SrcLoc at = r->emit->loc;
    // When the module's tests are not merged in, the emitted test is dropped without an error and
    // without its name being looked at.
    if (!module_level(r, at, "test") || !m->tests_merged) return;
    // The name of a test is an expression. It is accepted when its clone is a string literal, or
    // else when the generator logged a text value for the template's expression.
    AstExpr *ne = rp_expr(r, f, r->emit->emit_expr);
    if (rp_failed(r)) return;
    const char *name = nullptr;
    u32 len = 0;
    if (ne && ne->kind == EXPR_STRING) {
        name = ne->bytes;
        len = ne->len;
    } else if (CtValue *v = ct_frame_get(f, r->emit->emit_expr); v && v->kind == 3) {
        name = v->text;
        len = v->count;
    } else {
        rp_error(r, at, "@emit test: the name is a string known at compile time");
        return;
    }
    // 7 bytes for the prefix, `len` for the name and 1 for the closing zero. The test "adds 2+2"
    // has 8 characters and becomes `__test_adds_2_2`, so 16 bytes are allocated and the name
    // length is 15.
    char *fn_name = static_cast<char *>(zirk_arena_alloc(r->arena, len + 8, 1));
    if (!fn_name) return void(r->st->failed = 1);
    memcpy(fn_name, "__test_", 7);
    for (u32 i = 0; i < len; i++) {
        char ch = name[i];
        bool keep = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
        // Each byte that is not an ASCII letter or digit becomes one `_`, so the length does not
        // change. Different names can therefore meet: "a b" and "a-b" both give `__test_a_b`, and
        // the second one is refused as already defined.
        fn_name[7 + i] = keep ? ch : '_';
    }
    fn_name[7 + len] = 0;
    NameIndex *x = names_of(r);
    // When the index exists and does not hold the name, the loop starts at null and is skipped.
    // Otherwise the functions are walked, because a hit in the index may be another kind of
    // declaration, and the function's position is needed for the message.
    for (AstFn *g = !x || zirk_name_find(x, fn_name, len + 7) ? m->fns : nullptr; g; g = g->next)
        if (!g->receiver && name_eq(g->name, g->name_len, fn_name, len + 7)) {
            rp_error(r, at,
                     ct_fmt(r->arena, "test \"%.*s\" is already defined at %s:%u%s", static_cast<int>(len), name,
                            zirk_loc_file(g->loc) ? zirk_loc_file(g->loc) : "<unknown>", g->loc.line, gen_suffix(r)));
            return;
        }
    AstStmt *body = t->body ? rp_stmts(r, f, t->body->stmts) : nullptr;
    if (rp_failed(r)) return;
    AstStmt *blk = new_stmt(r, STMT_BLOCK, at), *ret = new_stmt(r, STMT_RETURN, at);
    AstFn *fn = static_cast<AstFn *>(zirk_arena_alloc(r->arena, sizeof(AstFn), alignof(AstFn)));
    AstTypeRef *i64t = static_cast<AstTypeRef *>(zirk_arena_alloc(r->arena, sizeof(AstTypeRef), alignof(AstTypeRef)));
    if (!blk || !ret || !fn || !i64t) return void(r->st->failed = 1);
    ret->expr = ct_x_int(r->arena, 0, at);
    // The body, then `return 0;`: a test that reaches its end passed.
    blk->stmts = body;
    // Walks to the end of the copied body, or stays at the head when the body is empty, and links
    // the return there. The list belongs to the clone, so the template's statements are not
    // touched.
    AstStmt **link = &blk->stmts;
    while (*link) link = &(*link)->next;
    *link = ret;
    memset(i64t, 0, sizeof *i64t);
    i64t->kind = TREF_PRIMITIVE;
    i64t->prim = TOK_I64;
    i64t->loc = at;
    memset(fn, 0, sizeof *fn);
    fn->loc = at;
    fn->name = fn_name;
    fn->name_len = len + 7;
    fn->result = i64t;
    fn->body = blk;
    add_decl(r, &m->fns, fn, L_FNS);
}

static void emit_field(CtReplay *r, CtFrame *f, const AstField *t) {
    ComptimeState *st = r->st;
    SrcLoc at = r->emit->loc;
    // The fields go into a buffer that whoever runs the struct's block provides, so both the
    // struct and the buffer must be there.
    if (!st->current_struct || !st->field_out) {
        rp_error(r, at, "@emit field outside of struct @zirk block");
        return;
    }
    if (st->field_out_count >= st->field_out_cap) {
        rp_error(r, at, "@emit field: too many emitted fields");
        return;
    }
    // rp_fields works on arrays, so the single field is cloned as an array of one. The name checks
    // have to follow it, because only the clone has the spliced name.
    AstField *c = rp_fields(r, f, t, 1);
    if (!c || rp_failed(r) || !ident_ok(r, at, "field", c->name, c->name_len) || !member_free(r, at, "field", c->name, c->name_len)) return;
    // The emitted field refers to the template's attributes as they are written, shared and not
    // cloned.
    c->attrs = t->attrs;
    st->field_out[st->field_out_count++] = *c;
}

static void emit_prop(CtReplay *r, CtFrame *f, const AstProp *t) {
    CtEmitState *es = r->es;
    ComptimeState *st = r->st;
    SrcLoc at = r->emit->loc;
    // A component takes precedence; a constraint counts only when no component is running and its
    // runner supplied an array for props.
    bool constraint = !es->cur_component && st->current_constraint && st->prop_out;
    if (!es->cur_component && !constraint) {
        rp_error(r, at, "@emit prop outside of component @zirk block");
        return;
    }
    u32 *count = constraint ? &st->prop_out_count : &es->prop_count;
    if (*count >= (constraint ? st->prop_out_cap : static_cast<u32>(CT_MAX_EMIT_MEMBERS))) {
        rp_error(r, at, "@emit prop: too many emitted props");
        return;
    }
    u32 len;
    const char *name = rp_name(r, f, t->name, t->name_len, &len);
    if (rp_failed(r) || !ident_ok(r, at, "prop", name, len) || !member_free(r, at, "prop", name, len)) return;
    // The prop is written straight into the next free place, but the count goes up only at the end
    // and only without an error. After a failure the place still counts as free, and a later emit
    // overwrites it.
    AstProp *p = constraint ? &st->prop_out[*count] : &es->props[*count];
    *p = *t;
    p->name = name;
    p->name_len = len;
    p->type = rp_type(r, f, t->type);
    p->default_ = rp_expr(r, f, t->default_);
    p->loc = at;
    if (!rp_failed(r)) (*count)++;
}

static void emit_dispatch(CtReplay *r, const AstDispatch *t) {
    CtEmitState *es = r->es;
    ComptimeState *st = r->st;
    SrcLoc at = r->emit->loc;
    bool constraint = !es->cur_component && st->current_constraint && st->dispatch_out;
    if (!es->cur_component && !constraint) {
        rp_error(r, at, "@emit @dispatch outside of component @zirk block");
        return;
    }
    u32 *count = constraint ? &st->dispatch_out_count : &es->dispatch_count;
    if (*count >= (constraint ? st->dispatch_out_cap : static_cast<u32>(CT_MAX_EMIT_MEMBERS))) {
        rp_error(r, at, "@emit @dispatch: too many emitted dispatches");
        return;
    }
    // Nothing in a dispatch is spliced, so no frame is needed. The record is copied into the
    // buffer first and qualified there, which leaves the template's own record as it was for the
    // next replay.
    AstDispatch *d = constraint ? &st->dispatch_out[*count] : &es->dispatches[*count];
    *d = *t;
    (*count)++;
    ct_qualify_dispatch(st, d);
}

// Events, slots and state fields go to the component at once.
template <class T> static T *grow_one(CtReplay *r, T *items, u32 count) {
    // Returns a new array with the old items and one unset place at the end, which the caller must
    // fill. The old array is never written to: an emitted component may still share it with its
    // template. Copying everything for each new item is acceptable because the callers limit the
    // lists to 16.
    T *a = static_cast<T *>(zirk_arena_alloc(r->arena, sizeof(T) * (count + 1), alignof(T)));
    if (!a) {
        r->st->failed = 1;
        return nullptr;
    }
    if (count) memcpy(a, items, sizeof(T) * count);
    return a;
}

static void emit_event(CtReplay *r, CtFrame *f, const AstEvent *t) {
    SrcLoc at = r->emit->loc;
    AstComponent *c = component_scope(r, at, "event");
    if (!c) return;
    u32 len;
    const char *name = rp_name(r, f, t->name, t->name_len, &len);
    if (rp_failed(r) || !ident_ok(r, at, "event", name, len) || !member_free(r, at, "event", name, len)) return;
    // The limit covers written and emitted events together, because emitted ones are added to the
    // component's own list.
    if (c->event_count >= AST_MAX_EVENTS) {
        rp_error(r, at, "too many events (max 16)");
        return;
    }
    AstEvent *a = grow_one(r, c->events, c->event_count);
    AstAttrParam *ps = static_cast<AstAttrParam *>(zirk_arena_alloc(r->arena, sizeof(AstAttrParam) * (t->param_count + 1), alignof(AstAttrParam)));
    if (!a || !ps) return void(r->st->failed = 1);
    for (u32 i = 0; i < t->param_count; i++) {
        ps[i] = t->params[i];
        ps[i].name = rp_name(r, f, t->params[i].name, t->params[i].name_len, &ps[i].name_len);
        ps[i].type = rp_type(r, f, t->params[i].type);
    }
    AstEvent *e = &a[c->event_count];
    *e = *t;
    e->name = name;
    e->name_len = len;
    e->params = ps;
    // The new array is attached to the component only when the parameters were filled in without
    // an error. Until then the component still has its old list and count.
    if (rp_failed(r)) return;
    c->events = a;
    c->event_count++;
}

static void emit_slot(CtReplay *r, CtFrame *f, const AstSlot *t) {
    SrcLoc at = r->emit->loc;
    AstComponent *c = component_scope(r, at, "slot");
    if (!c) return;
    u32 len;
    const char *name = rp_name(r, f, t->name, t->name_len, &len);
    if (rp_failed(r) || !ident_ok(r, at, "slot", name, len) || !member_free(r, at, "slot", name, len)) return;
    if (c->slot_count >= AST_MAX_SLOTS) {
        rp_error(r, at, "too many slots (max 16)");
        return;
    }
    AstSlot *a = grow_one(r, c->slots, c->slot_count);
    if (!a) return;
    // The last place of the new array takes the template's record, then its spliced name. The
    // array and the count are then changed together, so the count never covers an unset place.
    a[c->slot_count] = *t;
    a[c->slot_count].name = name;
    a[c->slot_count].name_len = len;
    c->slots = a;
    c->slot_count++;
}

static void emit_state(CtReplay *r, CtFrame *f, const AstCompState *t) {
    SrcLoc at = r->emit->loc;
    AstComponent *c = component_scope(r, at, "state");
    if (!c) return;
    u32 len;
    const char *name = rp_name(r, f, t->name, t->name_len, &len);
    if (rp_failed(r) || !ident_ok(r, at, "state", name, len) || !member_free(r, at, "state", name, len)) return;
    if (c->state_count >= AST_MAX_STATES) {
        rp_error(r, at, "too many state fields (max 16)");
        return;
    }
    AstCompState *a = grow_one(r, c->states, c->state_count);
    if (!a) return;
    a[c->state_count] = *t;
    a[c->state_count].name = name;
    a[c->state_count].name_len = len;
    // The initialiser can fail after the array was made, so the result is tested before the
    // component is changed; the unused array just stays in the arena.
    a[c->state_count].init = rp_expr(r, f, t->init);
    if (rp_failed(r)) return;
    c->states = a;
    c->state_count++;
}

// A copy of a thread template, its nested threads copied the same way.
static AstThread *clone_thread(CtReplay *r, CtFrame *f, const AstThread *t, u32 depth) {
    // The test is repeated for each nested thread, since the function calls itself for them, so a
    // block at any level is refused.
    if (t->comptime_blocks) {
        rp_error(r, r->emit->loc, "a thread an @emit thread generates has no @zirk blocks of its own: generate what they would make in the generator");
        return nullptr;
    }
    // The emitted thread has depth 0 and each level inside adds 1, so depth 16 is still accepted
    // and 17 is refused. This bounds the recursion.
    if (depth > 16) {
        rp_error(r, r->emit->loc, "@emit thread: threads nested too deeply");
        return nullptr;
    }
    AstThread *c = copy_of(r, t);
    if (!c) return nullptr;
    // What the thread rewrite fills in later starts empty.
    c->desugared = 0;
    c->fn_table = nullptr;
    c->fn_names = nullptr;
    c->fn_name_lens = nullptr;
    c->fn_table_count = 0;
    c->full_name = nullptr;
    c->full_name_len = 0;
    c->parent = nullptr;
    // The copied link still leads to the template's sibling; it has to be cut before the caller
    // chains the copy into a list of its own.
    c->next = nullptr;
    c->name = rp_name(r, f, t->name, t->name_len, &c->name_len);
    if (rp_failed(r) || !ident_ok(r, r->emit->loc, "thread", c->name, c->name_len)) return nullptr;
    if (t->state_count) {
        c->state = static_cast<AstThreadLocal *>(zirk_arena_alloc(r->arena, sizeof(AstThreadLocal) * t->state_count, alignof(AstThreadLocal)));
        if (!c->state) return r->st->failed = 1, nullptr;
        for (u32 i = 0; i < t->state_count; i++) {
            c->state[i] = t->state[i];
            c->state[i].name = rp_name(r, f, t->state[i].name, t->state[i].name_len, &c->state[i].name_len);
            c->state[i].type = rp_type(r, f, t->state[i].type);
            c->state[i].init = rp_expr(r, f, t->state[i].init);
        }
    }
    if (t->event_count) {
        c->events = static_cast<AstThreadEvent *>(zirk_arena_alloc(r->arena, sizeof(AstThreadEvent) * t->event_count, alignof(AstThreadEvent)));
        if (!c->events) return r->st->failed = 1, nullptr;
        for (u32 i = 0; i < t->event_count; i++) {
            c->events[i] = t->events[i];
            c->events[i].name = rp_name(r, f, t->events[i].name, t->events[i].name_len, &c->events[i].name_len);
            AstParam *ps = static_cast<AstParam *>(zirk_arena_alloc(r->arena, sizeof(AstParam) * (t->events[i].param_count + 1), alignof(AstParam)));
            if (!ps) return r->st->failed = 1, nullptr;
            for (u32 k = 0; k < t->events[i].param_count; k++) {
                ps[k] = t->events[i].params[k];
                // Only the type of an event parameter has its splices filled in; its name stays as
                // written in the template.
                ps[k].type = rp_type(r, f, t->events[i].params[k].type);
            }
            c->events[i].params = ps;
        }
    }
    AstFn *fns = nullptr, **link = &fns;
    for (const AstFn *g = t->fns; g && !rp_failed(r); g = g->next) {
        AstFn *gc = rp_fn(r, f, g);
        if (!gc) break;
        *link = gc;
        link = &gc->next;
    }
    c->fns = fns;
    AstThread *nested = nullptr, **tail = &nested;
    for (const AstThread *n = t->nested; n && !rp_failed(r); n = n->next) {
        // The whole subtree is cloned depth first, and `tail` keeps the nested threads in their
        // written order. A failure inside makes the loop stop, and the null returned at the end
        // lets no partly built thread out.
        AstThread *nc = clone_thread(r, f, n, depth + 1);
        if (!nc) break;
        *tail = nc;
        tail = &nc->next;
    }
    c->nested = nested;
    return rp_failed(r) ? nullptr : c;
}

static void emit_thread(CtReplay *r, CtFrame *f, const AstThread *t) {
    AstThread *owner = r->es->cur_thread;
    if (!owner) {
        rp_error(r, r->emit->loc, "@emit thread runs in a thread's @zirk block: a generated thread is nested in the thread that asks for it");
        return;
    }
    // The thread is cloned before the duplicate check because its name is known only after its
    // splices are filled in. The check covers just the threads directly inside the owner, so the
    // same name may appear at another level.
    AstThread *c = clone_thread(r, f, t, 0);
    if (!c) return;
    for (const AstThread *n = owner->nested; n; n = n->next)
        if (name_eq(n->name, n->name_len, c->name, c->name_len)) {
            rp_error(r, r->emit->loc,
                     ct_fmt(r->arena, "thread `%.*s` is already declared in `%.*s`%s", static_cast<int>(c->name_len), c->name,
                            static_cast<int>(owner->name_len), owner->name, gen_suffix(r)));
            return;
        }
    // The owner's nested threads are a list of its own, not one of the module's, so there is no
    // remembered tail and the list is walked.
    append_decl(r, &owner->nested, c, L_NO_TAIL);
}

// ---------------------------------------------------------------------------

// Where the generator the emit stands in was called: the position of the
// frame below the generator's on the machine's stack.
static SrcLoc gen_call_site(CtRun *run, const AstFn *gen) {
    VmState *vm = run->vm;
    // Frames are searched from the newest, so for a generator that calls itself the innermost call
    // is reported. With frames block, generator, helper the depth is 3: d = 3 is the helper, d = 2
    // matches the generator, and the position comes from frames[0]. The loop ends at d = 1 because
    // the bottom frame has no caller.
    for (u32 d = vm ? vm->depth : 0; gen && d > 1; d--) {
        const TacFn *f = &vm->module->fns[vm->frames[d - 1]->fn_index];
        if (f->name_len != gen->name_len || memcmp(f->name, gen->name, gen->name_len) != 0) continue;
        SourcePos p = zirk_vm_frame_loc(vm, vm->frames[d - 2]);
        return p;
    }
    // An empty position means there is no generator, no machine or no matching frame. ct_replay
    // tests the file of the position before it uses it as a call site.
    return SrcLoc{};
}

// Lists the kinds that can be pub. The other kinds, such as fields, props or tests, get an error
// when a visibility splice is put before them.
static bool visibility_ok(u32 kind) {
    switch (kind) {
    case EMIT_STRUCT: case EMIT_FN: case EMIT_CONST: case EMIT_VAR: case EMIT_LET: case EMIT_ENUM: case EMIT_TAGGED:
    case EMIT_UNION: case EMIT_TYPE: case EMIT_ATTR: case EMIT_COMPONENT:
        return true;
    default: return false;
    }
}

bool ct_replay(CtRun *run, u32 id, CtLog *log) {
    ComptimeState *st = run->st;
    CtEmitState *es = st->emit;
    AstStmt *emit = es->emits[id];
    CtReplay r = {run, st, es, st->arena, emit, log, es->emit_gens[id], {}, nullptr, nullptr, 0, 0, 0, nullptr, nullptr, 0};
    r.call_site = gen_call_site(run, r.generator);
    ct_import_generator_of(st, r.generator, &r.gen_module, &r.gen_alias, &r.gen_alias_len);
    // Paired with ct_gen_template_done at the end. There must be no return between the two, and
    // that is also needed for the saved state to be put back, so errors below only set st->failed
    // and let control reach the end.
    ct_gen_template_names(&r);
    // Errors of the copy also point at the call of the generator.
    const char *saved_gen = st->gen_name, *saved_mod = st->gen_module;
    u32 saved_gen_len = st->gen_name_len, saved_mod_len = st->gen_module_len;
    SrcLoc saved_site = st->call_site;
    AstModule *saved_origin = st->gen_origin;
    const char *saved_origin_alias = st->gen_origin_alias;
    u32 saved_origin_alias_len = st->gen_origin_alias_len;
    // Set even when the generator is the module's own: the origin is then null, so an origin left
    // by an enclosing replay does not apply to this copy.
    st->gen_origin = r.gen_module;
    st->gen_origin_alias = r.gen_module ? r.gen_alias : nullptr;
    st->gen_origin_alias_len = r.gen_module ? r.gen_alias_len : 0;
    if (r.generator && zirk_loc_file(r.call_site)) {
        st->gen_name = r.generator->name;
        st->gen_name_len = r.generator->name_len;
        st->gen_module = nullptr;
        st->gen_module_len = 0;
        st->call_site = r.call_site;
    }
    CtFrame *f = log->root;
    // The flag is set aside and cleared so that rp_failed and the final result speak of this
    // replay alone. Otherwise an earlier error would make every later emit stop halfway.
    u8 failed = st->failed;
    st->failed = 0;
    void *rec = emit->emit_info->emitted;
    // The visibility splice decides `pub` of the copy.
    int pub = -1;
    if (emit->emit_visible) {
        // emit_visible counts from 1 so that 0 can mean no splice: 1 is splices[0]. A number above
        // the splice count gives null and is not used as an index.
        const AstSplice *sp = emit->emit_visible <= emit->emit_info->splice_count ? &emit->splices[emit->emit_visible - 1] : nullptr;
        CtValue v;
        if (sp && rp_value(&r, f, sp->expr, sp->loc, &v)) {
            if (v.kind != 2)
                rp_error(&r, sp->loc,
                         ct_fmt(r.arena,
                                "the visibility of an emitted declaration is a compile-time bool (`@emit $visible fn ...`: pub when "
                                "true), not '%.*s'",
                                static_cast<int>(sp->text_len), sp->text));
            else if (!visibility_ok(emit->emit_kind))
                rp_error(&r, emit->loc,
                         "only a module-level declaration has a visibility: `@emit $visible` goes before a fn, struct, enum, const, "
                         "var, ...");
            else pub = v.i != 0;
        }
    }
    if (!st->failed) switch (emit->emit_kind) {
    case EMIT_FN: {
        AstFn *t = static_cast<AstFn *>(rec);
        // The copy takes its `pub` from the template, so the flag is changed on the template for
        // the duration of the call and put back afterwards, also when emit_fn gives up early.
        // Without that, the next replay would start from this one's visibility. The other kinds
        // with a flag do the same.
        u8 saved = t->is_pub;
        if (pub >= 0) t->is_pub = static_cast<u8>(pub);
        emit_fn(&r, f, t);
        t->is_pub = saved;
        break;
    }
    case EMIT_STRUCT: {
        AstStruct *t = static_cast<AstStruct *>(rec);
        u8 saved = t->is_pub;
        if (pub >= 0) t->is_pub = static_cast<u8>(pub);
        emit_struct(&r, f, t);
        t->is_pub = saved;
        break;
    }
    case EMIT_CONST: {
        AstConst *t = static_cast<AstConst *>(rec);
        u8 saved = t->is_pub;
        if (pub >= 0) t->is_pub = static_cast<u8>(pub);
        emit_const(&r, f, t);
        t->is_pub = saved;
        break;
    }
    case EMIT_VAR: case EMIT_LET:
        // A var's template has no `pub` that is borrowed this way. The decision is passed as an
        // argument: the splice if there was one, else what the emit itself says.
        emit_var(&r, f, static_cast<AstCompVar *>(rec), emit->emit_kind == EMIT_VAR, pub >= 0 ? pub != 0 : emit->emit_pub != 0);
        break;
    case EMIT_ENUM: {
        AstEnum *t = static_cast<AstEnum *>(rec);
        u8 saved = t->is_pub;
        if (pub >= 0) t->is_pub = static_cast<u8>(pub);
        emit_enum(&r, f, t);
        t->is_pub = saved;
        break;
    }
    case EMIT_TAGGED: {
        AstTagged *t = static_cast<AstTagged *>(rec);
        u8 saved = t->is_pub;
        if (pub >= 0) t->is_pub = static_cast<u8>(pub);
        emit_tagged(&r, f, t);
        t->is_pub = saved;
        break;
    }
    case EMIT_UNION: {
        AstUnion *t = static_cast<AstUnion *>(rec);
        u8 saved = t->is_pub;
        if (pub >= 0) t->is_pub = static_cast<u8>(pub);
        emit_union(&r, f, t);
        t->is_pub = saved;
        break;
    }
    case EMIT_TYPE: {
        AstTypeAlias *t = static_cast<AstTypeAlias *>(rec);
        u8 saved = t->is_pub;
        if (pub >= 0) t->is_pub = static_cast<u8>(pub);
        emit_alias(&r, f, t);
        t->is_pub = saved;
        break;
    }
    case EMIT_ATTR: {
        AstAttrDecl *t = static_cast<AstAttrDecl *>(rec);
        u8 saved = t->is_pub;
        if (pub >= 0) t->is_pub = static_cast<u8>(pub);
        emit_attr(&r, f, t);
        t->is_pub = saved;
        break;
    }
    case EMIT_COMPONENT: {
        AstComponent *t = static_cast<AstComponent *>(rec);
        u8 saved = t->is_pub;
        if (pub >= 0) t->is_pub = static_cast<u8>(pub);
        emit_component(&r, f, t);
        t->is_pub = saved;
        break;
    }
    case EMIT_TEST: emit_test(&r, f, static_cast<AstFn *>(rec)); break;
    case EMIT_LINK:
        // Adds nothing to the module. The library is remembered in the emit state, and emit_fn
        // gives it to the extern functions emitted after it, so the order of the emits matters.
        es->link = static_cast<const char *>(rec);
        es->link_len = emit->emit_info->emitted_len;
        break;
    case EMIT_FIELD: emit_field(&r, f, static_cast<AstField *>(rec)); break;
    case EMIT_PROP: emit_prop(&r, f, static_cast<AstProp *>(rec)); break;
    case EMIT_DISPATCH: emit_dispatch(&r, static_cast<AstDispatch *>(rec)); break;
    case EMIT_EVENT: emit_event(&r, f, static_cast<AstEvent *>(rec)); break;
    case EMIT_SLOT: emit_slot(&r, f, static_cast<AstSlot *>(rec)); break;
    case EMIT_STATE: emit_state(&r, f, static_cast<AstCompState *>(rec)); break;
    case EMIT_THREAD: emit_thread(&r, f, static_cast<AstThread *>(rec)); break;
    case EMIT_DISPATCH_ENTRIES:
    case EMIT_VIEW_ENTRIES: {
        // Host code calls the embedding through the generator's module as
        // this module names it (`vm` outside a generator of another module).
        const char *vm = r.gen_module && r.gen_alias_len ? r.gen_alias : "vm";
        u32 vm_len = r.gen_module && r.gen_alias_len ? r.gen_alias_len : 2;
        const AstExpr *arg = static_cast<const AstExpr *>(rec);
        if (emit->emit_kind == EMIT_DISPATCH_ENTRIES) ct_emit_dispatch_entries(run, emit->loc, arg, vm, vm_len);
        else ct_emit_view_entries(st, emit->loc, arg, vm, vm_len);
        break;
    }
    default: rp_error(&r, emit->loc, "internal error: an @emit of an unknown kind"); break;
    }
    ct_gen_template_done(&r);
    // The result is taken before the earlier flag is merged back in. An emit that worked returns
    // true even if something failed before it, while st->failed still keeps the earlier failure.
    bool ok = !st->failed;
    st->failed = static_cast<u8>(failed | st->failed);
    st->gen_name = saved_gen;
    st->gen_name_len = saved_gen_len;
    st->gen_module = saved_mod;
    st->gen_module_len = saved_mod_len;
    st->call_site = saved_site;
    st->gen_origin = saved_origin;
    st->gen_origin_alias = saved_origin_alias;
    st->gen_origin_alias_len = saved_origin_alias_len;
    // What later code reads of the module changed.
    if (ok && st->image) st->image->generation++;
    return ok;
}

// ---------------------------------------------------------------------------
// Comptime match
// ---------------------------------------------------------------------------

i64 ct_match_arm_index(ComptimeState *st, const AstStmt *match, i64 type_value) {
    if (!ct_type_at(st, type_value)) {
        ct_error(st, match->loc, "comptime match requires a type value");
        return -1;
    }
    i64 chosen = -1, fallback = -1;
    // The loop does not stop at the matching arm: later arms are still checked, so an unknown type
    // name is reported even when an earlier arm already fits.
    for (u32 a = 0; a < match->arm_count; a++) {
        const AstComptimeArm *arm = &match->comptime_arms[a];
        // An arm without types is the default one. Only the first is kept as the fallback.
        if (!arm->type_count) {
            if (fallback < 0) fallback = a;
            continue;
        }
        for (u32 k = 0; k < arm->type_count; k++) {
            const char *n = arm->type_names[k];
            u32 len = arm->type_name_lens[k];
            // `type` is accepted by its spelling when ct_names_type does not know it. An unknown
            // name ends the match with -1, whatever arm was chosen before.
            if (!ct_names_type(st->module, n, len) && !(len == 4 && memcmp(n, "type", 4) == 0)) {
                ct_error(st, match->loc, ct_fmt(st->arena, "comptime match arm names unknown type '%.*s'", static_cast<int>(len), n));
                return -1;
            }
            // The name is wrapped in a type reference so that ct_type_value can turn it into the
            // same kind of number as type_value; the two are then compared as integers.
            AstTypeRef *t = static_cast<AstTypeRef *>(zirk_arena_alloc(st->arena, sizeof(AstTypeRef), alignof(AstTypeRef)));
            if (!t) return -1;
            memset(t, 0, sizeof *t);
            t->kind = TREF_NAMED;
            t->name = n;
            t->name_len = len;
            t->loc = match->loc;
            // Arms after a default arm are never chosen.
            if (ct_type_value(st, t) == type_value && chosen < 0 && fallback < 0) chosen = a;
        }
    }
    // With the arms `i32`, `_`, `f64`, the type i32 gives 0. For f64 the fallback is already 1
    // when its arm is reached, so that arm is passed over and the result is 1. A match with
    // neither is reported, and -1 is returned.
    if (chosen >= 0) return chosen;
    if (fallback >= 0) return fallback;
    u32 len;
    const char *n = ct_type_name(st, type_value, &len);
    ct_error(st, match->loc,
             ct_fmt(st->arena, "comptime match has no arm for type '%.*s' (add `_ => { ... }`)", static_cast<int>(len), n));
    return -1;
}
