// Calls and methods: finding the signature a call names, methods by receiver
// type, receiver checks, and the argument, arity, variadic and null reports;
// the callee records for the thread-reach search.
#include <cstdio>

#include "checker.h"
#include "../front/name_index.h"
#include "facts.h"

namespace tc {

// A field-access chain longer than any text these helpers make: refused
// before walking it, so a long chain costs no deep recursion.
static bool chain_too_long(const AstExpr *e) {
    // Counting stops at 130, so a chain of 129 field links passes and one of 130 is refused
    // however long it really is. The recursion in name_text is therefore at most 130 calls deep.
    u32 n = 0;
    while (e && e->kind == EXPR_FIELD && n < 130) e = e->base, n++;
    return n >= 130;
}

// Appends the dotted spelling of a name expression at *pos and moves *pos past it. The length
// leaves out the closing NUL: 'a.b.c' written from 0 gives *pos 5 and a NUL at buf[5]. A root that
// is not an identifier, such as a call or an index, gives false. After a false result buf and *pos
// may hold part of the text or nothing at all, so callers must not print them.
bool name_text(AstExpr *e, char *buf, u32 cap, u32 *pos) {
    if (!e || chain_too_long(e)) return false;
    if (e->kind == EXPR_IDENT) {
        // The extra 1 keeps room for the NUL: with cap 201 and *pos 0, a name of 200 bytes fits
        // and one of 201 is refused.
        if (*pos + e->name_len + 1 > cap) return false;
        memcpy(buf + *pos, e->name, e->name_len);
        *pos += e->name_len;
        buf[*pos] = 0;
        return true;
    }
    if (e->kind == EXPR_FIELD) {
        // The base is written first, so the text grows from left to right and the dot goes over
        // the NUL the base left behind.
        if (!name_text(e->base, buf, cap, pos)) return false;
        if (*pos + 1 + e->name_len + 1 > cap) return false;
        buf[(*pos)++] = '.';
        memcpy(buf + *pos, e->name, e->name_len);
        *pos += e->name_len;
        buf[*pos] = 0;
        return true;
    }
    return false;
}

// The part of a function name after its last '.'.
static void last_part(const char *n, u32 len, const char **out, u32 *out_len) {
    // The scan runs backwards from the end: 'Vec.push' stops at i = 4 and gives 'push', length 4.
    // A name with no dot runs down to 0 and is returned whole. The result points into n and is not
    // NUL-terminated at its own length.
    u32 i = len;
    while (i > 0 && n[i - 1] != '.') i--;
    *out = n + i;
    *out_len = len - i;
}

// Walks the functions in table order and returns the index of the first match, or -1. The receiver
// must match by its declared type name, so callers resolve aliases and pointers first, through
// type_named_by or receiver_type_name.
i32 find_method_for_receiver(CheckState *s, const char *m, u32 mlen, const char *t, u32 tlen) {
    for (u32 i = 0; i < s->fn_count; i++) {
        AstFn *f = s->fns[i].decl;
        // Entries marked component_method are passed over here; resolve_call_sig looks for a
        // component's methods under their joined 'Component__method' name before it falls back to
        // this search.
        if (!f || !f->receiver || s->fns[i].component_method) continue;
        if (!same_name(f->receiver, f->receiver_len, t, tlen)) continue;
        const char *lp;
        u32 ll;
        last_part(f->name, f->name_len, &lp, &ll);
        // A method may be stored under a bare or a dotted name, so both forms are compared: m =
        // 'push' matches 'push' as well as 'Vec.push'.
        if (same_name(f->name, f->name_len, m, mlen) || same_name(lp, ll, m, mlen)) return (i32)i;
    }
    return -1;
}

// Looks through one pointer level, so T and *T share their methods while **T has none. The index
// tests keep an index outside the tables from being read; on false the outputs are left unset.
bool receiver_type_name(CheckState *s, Rtype t, const char **name, u32 *len) {
    if (t.kind == RK_PTR && t.inner) t = *t.inner;
    if (t.kind == RK_STRUCT && t.index < s->struct_count) {
        *name = s->structs[t.index].name;
        *len = s->structs[t.index].name_len;
        return true;
    }
    if (t.kind == RK_ENUM && t.index < s->enum_count) {
        *name = s->enums[t.index].name;
        *len = s->enums[t.index].name_len;
        return true;
    }
    if (t.kind == RK_TAGGED && t.index < s->tagged_count) {
        *name = s->tagged[t.index].name;
        *len = s->tagged[t.index].name_len;
        return true;
    }
    return false;
}

// Tells whether an expression spells a type, and gives the name the type was declared with, not
// the alias it was written with, because receivers are compared by declared name. Structs are
// tried first, then tagged types, then enums.
bool type_named_by(CheckState *s, AstExpr *e, const char **name, u32 *len) {
    if (!e) return false;
    // A variable hides a type of the same name, so the call is then on the value. The test covers
    // a plain identifier; a dotted path goes straight to the type lookups.
    if (e->kind == EXPR_IDENT && (find_local(s, e->name, e->name_len) || find_global(s, e->name, e->name_len)))
        return false;
    char buf[201];
    u32 pos = 0;
    if (!name_text(e, buf, sizeof buf, &pos)) return false;
    i32 i = find_struct_aliased(s, buf, pos);
    if (i >= 0) {
        *name = s->structs[i].name;
        *len = s->structs[i].name_len;
        return true;
    }
    i = find_tagged_aliased(s, buf, pos);
    if (i >= 0) {
        *name = s->tagged[i].name;
        *len = s->tagged[i].name_len;
        return true;
    }
    i = find_enum(s, buf, pos);
    if (i >= 0) {
        *name = s->enums[i].name;
        *len = s->enums[i].name_len;
        return true;
    }
    return false;
}

// Finds the method for a receiver value of type recv. The reports do not stop the lookup: the
// method is returned even after one, so the caller can go on checking the arguments against its
// signature.
static TcFn *method_on(CheckState *s, Rtype recv, AstExpr *callee, bool report) {
    const char *tn;
    u32 tl;
    if (!receiver_type_name(s, recv, &tn, &tl)) return nullptr;
    i32 i = find_method_for_receiver(s, callee->name, callee->name_len, tn, tl);
    if (i < 0) return nullptr;
    if (report) {
        Rtype r = recv;
        // Volatile is tested before nullable, so a pointer that is both gets one report from here,
        // not two.
        if (r.kind == RK_PTR && r.is_volatile) {
            tc_errorf(s, callee->loc,
                      "method call '.%.*s()' through a volatile pointer: a method's receiver is never volatile; "
                      "read and write the fields one by one",
                      (int)(callee->name_len > 60 ? 60 : callee->name_len), callee->name);
        } else if (r.kind == RK_PTR && r.nullable) {
            char subj[96];
            snprintf(subj, sizeof subj, "method call '.%.*s()'", (int)(callee->name_len > 60 ? 60 : callee->name_len),
                     callee->name);
            tc_report_maybe_null_use(s, callee->loc, r, callee->base, subj);
        }
    }
    return &s->fns[i];
}

// Finds the signature a call names, or nullptr when it names none. The tries run in a fixed order:
// qualified free function, method of the base's type, dispatch of a narrowed component constraint,
// then component method. The result may point into s->fns, be an arena copy, or come from
// dispatch_sig, so it must not be turned back into an index of s->fns.
TcFn *resolve_call_sig(CheckState *s, AstExpr *call, bool report) {
    AstExpr *callee = call->callee;
    if (!callee) return nullptr;
    if (callee->kind == EXPR_IDENT) {
        // A local of this name hides the function: the call goes through a value, which has no
        // entry in the function table.
        if (find_local(s, callee->name, callee->name_len)) return nullptr;
        i32 i = find_callable_fn(s, callee->name, callee->name_len);
        return i >= 0 ? &s->fns[i] : nullptr;
    }
    if (callee->kind != EXPR_FIELD) return nullptr;
    AstExpr *base = callee->base;
    TcFn *found = nullptr;
    bool base_names_type = false;
    bool is_alias = false;
    if (base && base->kind == EXPR_IDENT) {
        char q[256];
        // The sum may reach 255, which leaves the last byte of q for the NUL. Base 'io' and callee
        // 'print' make 'io.print' with ql = 8.
        if (base->name_len + 1 + callee->name_len <= 255) {
            snprintf(q, sizeof q, "%.*s.%.*s", (int)base->name_len, base->name, (int)callee->name_len, callee->name);
            u32 ql = base->name_len + 1 + callee->name_len;
            // The free-function index holds the first of each name: a call of
            // an imported function is found without walking every function.
            i32 k = ix_find(s, IX_FREE_FN, q, ql);
            if (k >= 0) return &s->fns[k];
            // Reached when the index has no entry for the name. Functions with a receiver are
            // skipped, so a method whose stored name happens to read the same is not taken for a
            // free function.
            for (u32 i = 0; i < s->fn_count; i++)
                if (!s->fns[i].has_receiver && same_name(s->fns[i].name, s->fns[i].name_len, q, ql)) return &s->fns[i];
        }
        CheckLocal *l = find_local(s, base->name, base->name_len);
        TcGlobal *g = l ? nullptr : find_global(s, base->name, base->name_len);
        if (l) {
            found = method_on(s, l->type, callee, report);
        } else if (g) {
            // A method call on a module variable is also a use of that variable. It is noted under
            // report alone, so a silent lookup leaves no record and no error.
            if (report) check_thread_shares(s, base->loc, g, base->name, base->name_len);
            found = method_on(s, g->type, callee, report);
        } else if (find_import_alias(s, base->name, base->name_len)) {
            // The qualified name was already looked up above without success. The flag ends the
            // search before the component step, since an import alias is no instance.
            is_alias = true;
        } else {
            const char *tn;
            u32 tl;
            if (type_named_by(s, base, &tn, &tl)) {
                // Set before the method lookup, so that a type without the method reaches the 'has
                // no method' report further down.
                base_names_type = true;
                i32 i = find_method_for_receiver(s, callee->name, callee->name_len, tn, tl);
                if (i >= 0) found = &s->fns[i];
            } else {
                Rtype bt;
                probe_type(&bt, s, base);
                found = method_on(s, bt, callee, false);
            }
        }
    } else if (base) {
        const char *tn;
        u32 tl;
        // Handles a type written with a path, such as 'mod.Type.make()'. The kind test leaves
        // other bases, such as calls and index expressions, to the probe below.
        if (base->kind == EXPR_FIELD && type_named_by(s, base, &tn, &tl)) {
            base_names_type = true;
            i32 i = find_method_for_receiver(s, callee->name, callee->name_len, tn, tl);
            if (i >= 0) found = &s->fns[i];
        } else {
            // Probed only: the call check reports the base's own errors once.
            Rtype bt;
            probe_type(&bt, s, base);
            found = method_on(s, bt, callee, report);
        }
    }
    if (found) return found;
    // Remembers whether the base is a struct, or a pointer to one, with a field of the callee's
    // name. Such a call is not taken for a component method: the answer further down is nullptr.
    bool field_matched = false;
    if (base) {
        Rtype bt;
        probe_type(&bt, s, base);
        if (bt.kind == RK_PTR && bt.inner) bt = *bt.inner;
        if (bt.kind == RK_STRUCT && bt.index < s->struct_count) {
            TcStruct *st = &s->structs[bt.index];
            for (u32 i = 0; i < st->field_count; i++)
                if (same_name(st->field_names[i], st->field_name_lens[i], callee->name, callee->name_len))
                    field_matched = true;
        }
    }
    // Walks the narrowings from newest to oldest, so the innermost one for a name decides. Entries
    // with a tagged index (0 or more) are not component constraints and are skipped. Once an entry
    // matches, the search ends here, with a dispatch signature or with nullptr.
    if (base->kind == EXPR_IDENT)
        for (u32 i = s->narrowing_count; i > 0; i--) {
            CheckNarrowing *n = &s->narrowings[i - 1];
            if (n->tagged >= 0 || !same_name(n->name, n->name_len, base->name, base->name_len)) continue;
            // A dispatch of the component constraint the name was narrowed to.
            AstTypeRef *c = n->constraint;
            if (!c || c->kind != TREF_COMPONENT) return nullptr;
            for (u32 k = 0; k < c->dispatch_count; k++)
                if (same_name(c->dispatches[k].name, c->dispatches[k].name_len, callee->name, callee->name_len))
                    return dispatch_sig(s, &c->dispatches[k]);
            return nullptr;
        }
    // The return belongs to the report: a quiet or non-reporting lookup goes on to the steps below
    // instead.
    if (base_names_type && report && !s->quiet) {
        char buf[201];
        u32 pos = 0;
        if (!name_text(base, buf, sizeof buf, &pos)) strcpy(buf, "?");
        tc_errorf(s, callee->loc, "'%s' has no method '%.*s'", buf,
                  (int)(callee->name_len > 60 ? 60 : callee->name_len), callee->name);
        return nullptr;
    }
    if (field_matched || is_alias || !base) return nullptr;
    // A component instance's method.
    AstComponent *comp = expr_instance_component(s, base);
    // Inside a component's own body 'self' stands for the instance being checked, even when the
    // expression itself yields no component.
    if (!comp && s->cur_component && base->kind == EXPR_IDENT && name_is(base->name, base->name_len, "self"))
        comp = s->cur_component;
    if (!comp) return nullptr;
    char q[256];
    // The 2 is for the '__' between the names. Component 'Row' and method 'draw' give 'Row__draw',
    // 3 + 2 + 4 = 9 bytes; a total above 255 would not fit q with its NUL.
    if (comp->name_len + 2 + callee->name_len > 255) return nullptr;
    snprintf(q, sizeof q, "%.*s__%.*s", (int)comp->name_len, comp->name, (int)callee->name_len, callee->name);
    i32 i = find_fn(s, q, comp->name_len + 2 + callee->name_len);
    // The second try finds a method declared with the component's name as its receiver type.
    if (i < 0) i = find_method_for_receiver(s, callee->name, callee->name_len, comp->name, comp->name_len);
    if (i < 0) return nullptr;
    TcFn *f = &s->fns[i];
    if (f->has_receiver || f->param_count == 0) return f;
    // The receiver flag is set on a copy, because the entry in s->fns is shared and other lookups,
    // such as the free-function walk above, test has_receiver on it. If the arena gives no room,
    // the shared entry is returned with the flag still clear.
    TcFn *copy = zirk_arena_new<TcFn>(s->arena);
    if (!copy) return f;
    *copy = *f;
    copy->has_receiver = 1;
    return copy;
}

// ---------------------------------------------------------------------------
// Receivers and places

void check_mutable_receiver(CheckState *s, SrcLoc loc, AstExpr *place, const char *action, const char *extra) {
    // Reports at most one reason why a place may not be changed, trying a const pointer, a frozen
    // binding, a module const and a const view in that order. A place that matches none of them is
    // accepted without a word, and one whose type is already an error is left alone.
    Rtype t;
    probe_type(&t, s, place);
    if (t.kind == RK_ERROR) return;
    const char *sp = expr_spelling(s, place);
    char pname[128];
    if (sp) snprintf(pname, sizeof pname, "'%s'", sp);
    else snprintf(pname, sizeof pname, "the receiver");
    // The caller's extra advice is joined to whichever hint is chosen: with extra 'copy it', a
    // hint reads 'take a *T to change it, or copy it'.
    const char *tail1 = extra ? ", or " : "";
    const char *tail2 = extra ? extra : "";
    char msg[512], hint[512];
    if (t.kind == RK_PTR) {
        // For a pointer what counts is the pointee, not the binding: a let that holds a *T may
        // still be used to change the T, so this returns before the frozen-binding test.
        if (!t.is_const) return;
        snprintf(msg, sizeof msg, "%s is a %s: %s changes what it points at", pname, rtype_name(s, t), action);
        snprintf(hint, sizeof hint, "take a *T to change it%s%s", tail1, tail2);
        tc_error_hint(s, loc, msg, hint);
        return;
    }
    TcGlobal *g = nullptr;
    CheckLocal *l = frozen_binding(s, place, &g);
    if (l || g) {
        // A frozen local is reported once, however often it is changed. Globals carry no such
        // mark, so a frozen global is reported at each change.
        if (l && l->frozen_reported) return;
        if (l) l->frozen_reported = 1;
        // This table and advice below run in parallel and are indexed by the local's kind, 0 to 6.
        // A new kind needs an entry at the same position in both and a higher bound in the test on
        // k; until then it falls back to entry 0, as a global does.
        static const char *what[] = {"a let", "a parameter", "a loop variable", "a match binding of a read-only value",
                                     "a prop", "a readonly parameter of an async call", "a const"};
        static const char *advice[] = {"declare it with var to change it",
                                       "copy it into a var to change it, or take a pointer (*T) to change the caller's",
                                       "change the element through its index", "match a mutable place to change it",
                                       "keep what changes in a var", "wait for them", "a value that changes is a var"};
        u32 k = l ? l->kind : 0;
        if (k > 6) k = 0;
        const char *adv = advice[k];
        // A readonly parameter of an async call may carry its own reason for being frozen, which
        // says more than the table's short text.
        if (k == LK_ASYNC_RO && l->freeze_reason) adv = l->freeze_reason;
        const char *nm = l ? l->name : g->name;
        u32 nl = l ? l->name_len : g->name_len;
        snprintf(msg, sizeof msg, "'%.*s' is %s: %s changes it", (int)nl, nm, what[k], action);
        snprintf(hint, sizeof hint, "%s%s%s", adv, tail1, tail2);
        tc_error_hint(s, loc, msg, hint);
        return;
    }
    // Strips fields and indexes to reach the variable under the place: 'a.b[2].c' ends at 'a'. The
    // guard limits the walk to 64 steps.
    AstExpr *root = place;
    for (u32 guard = 0; root && guard < 64; guard++) {
        if (root->kind == EXPR_FIELD || root->kind == EXPR_INDEX) {
            if (root->kind == EXPR_FIELD && root->base && root->base->kind == EXPR_IDENT &&
                find_import_alias(s, root->base->name, root->base->name_len)) {
                // Stopping on 'alias.name' leaves root a field expression, so the const test below
                // does not mistake the alias for the name of a const.
                break;
            }
            root = root->base;
        } else {
            break;
        }
    }
    if (root && root->kind == EXPR_IDENT && is_module_const(s, root->name, root->name_len)) {
        snprintf(msg, sizeof msg, "'%.*s' is a const: %s changes it", (int)root->name_len, root->name, action);
        snprintf(hint, sizeof hint, "a value that changes is a var%s%s", tail1, tail2);
        tc_error_hint(s, loc, msg, hint);
        return;
    }
    // Last case: the binding may be changed, but the way to the value passes through something
    // const, such as an element of a const slice.
    if (place_is_readonly(s, place)) {
        snprintf(msg, sizeof msg, "%s is read through a const view: %s changes it", pname, action);
        snprintf(hint, sizeof hint, "take a mutable []T or *T to change it%s%s", tail1, tail2);
        tc_error_hint(s, loc, msg, hint);
    }
}

// Reports a method call that found no method and returns true when it has reported. False means
// another rule explains the name, such as a field, a prop or an import. It does not test whether
// the method exists: a call that resolves would be reported as well, so resolve_call_sig must have
// failed first.
bool tc_no_such_method(CheckState *s, AstExpr *call) {
    AstExpr *callee = call->callee;
    if (!callee || callee->kind != EXPR_FIELD || !callee->base) return false;
    AstExpr *base = callee->base;
    if (base->kind == EXPR_IDENT && find_import_alias(s, base->name, base->name_len)) return false;
    int mlen = (int)(callee->name_len > 60 ? 60 : callee->name_len);
    const char *tn;
    u32 tl;
    if (type_named_by(s, base, &tn, &tl)) {
        // Gathers the last parts of this type's method names as candidates for a 'did you mean'
        // hint, so 'Vec.pus()' is compared with 'push' and not with 'Vec.push'.
        NearBest nb;
        near_init(&nb);
        for (u32 i = 0; i < s->fn_count; i++) {
            AstFn *f = s->fns[i].decl;
            if (!f || !f->receiver || !same_name(f->receiver, f->receiver_len, tn, tl)) continue;
            const char *lp;
            u32 ll;
            last_part(f->name, f->name_len, &lp, &ll);
            near_consider(&nb, callee->name, callee->name_len, "", 0, lp, ll);
        }
        char buf[201];
        u32 pos = 0;
        if (!name_text(base, buf, sizeof buf, &pos)) strcpy(buf, "?");
        char msg[400];
        snprintf(msg, sizeof msg, "'%s' has no method '%.*s'", buf, mlen, callee->name);
        tc_error_near(s, callee->loc, msg, &nb);
        return true;
    }
    AstComponent *comp = expr_instance_component(s, base);
    if (!comp && s->cur_component && base->kind == EXPR_IDENT && name_is(base->name, base->name_len, "self"))
        comp = s->cur_component;
    if (comp) {
        const char *n = callee->name;
        u32 nl = callee->name_len;
        // A prop, var, state, event, slot or dispatch of this name means the call is on a member
        // that is not a method, so nothing is reported here.
        for (u32 i = 0; i < comp->prop_count; i++)
            if (same_name(comp->props[i].name, comp->props[i].name_len, n, nl)) return false;
        for (u32 i = 0; i < comp->var_count; i++)
            if (same_name(comp->vars[i].name, comp->vars[i].name_len, n, nl)) return false;
        for (u32 i = 0; i < comp->state_count; i++)
            if (same_name(comp->states[i].name, comp->states[i].name_len, n, nl)) return false;
        for (u32 i = 0; i < comp->event_count; i++)
            if (same_name(comp->events[i].name, comp->events[i].name_len, n, nl)) return false;
        for (u32 i = 0; i < comp->slot_count; i++)
            if (same_name(comp->slots[i].name, comp->slots[i].name_len, n, nl)) return false;
        for (u32 i = 0; i < comp->dispatch_count; i++)
            if (same_name(comp->dispatches[i].name, comp->dispatches[i].name_len, n, nl)) return false;
        NearBest nb;
        near_init(&nb);
        for (AstFn *f = comp->methods; f; f = f->next) near_consider(&nb, n, nl, "", 0, f->name, f->name_len);
        char msg[300];
        snprintf(msg, sizeof msg, "component '%.*s' has no method '%.*s'", (int)(comp->name_len > 60 ? 60 : comp->name_len),
                 comp->name, mlen, n);
        tc_error_near(s, callee->loc, msg, &nb);
        return true;
    }
    Rtype bt;
    probe_type(&bt, s, base);
    Rtype t = bt;
    // A pointer is looked through once, and just for structs, enums and tagged types. A pointer to
    // anything else, a second pointer included, returns false.
    if (t.kind == RK_PTR) {
        if (!t.inner) return false;
        t = *t.inner;
        if (t.kind != RK_STRUCT && t.kind != RK_ENUM && t.kind != RK_TAGGED) return false;
    }
    NearBest nb;
    near_init(&nb);
    const char *hint = nullptr;
    switch (t.kind) {
    case RK_STRUCT: {
        if (t.index >= s->struct_count) return false;
        TcStruct *st = &s->structs[t.index];
        // A field of this name makes it a call through the field's value, so 'has no method' would
        // be the wrong message.
        for (u32 i = 0; i < st->field_count; i++)
            if (same_name(st->field_names[i], st->field_name_lens[i], callee->name, callee->name_len)) return false;
    }
        [[fallthrough]];
    case RK_ENUM: case RK_TAGGED: {
        // A narrowed tagged value is left out: its calls are judged by what the name was narrowed
        // to, not by the tagged type as a whole.
        if (t.kind == RK_TAGGED && base->kind == EXPR_IDENT)
            for (u32 i = 0; i < s->narrowing_count; i++)
                if (same_name(s->narrowings[i].name, s->narrowings[i].name_len, base->name, base->name_len)) return false;
        const char *tn2;
        u32 tl2;
        // Structs arrive here too, by the fallthrough above, so named types of the three kinds
        // share one search for near names.
        if (receiver_type_name(s, t, &tn2, &tl2))
            for (u32 i = 0; i < s->fn_count; i++) {
                AstFn *f = s->fns[i].decl;
                if (!f || !f->receiver || !same_name(f->receiver, f->receiver_len, tn2, tl2)) continue;
                const char *lp;
                u32 ll;
                last_part(f->name, f->name_len, &lp, &ll);
                near_consider(&nb, callee->name, callee->name_len, "", 0, lp, ll);
            }
        break;
    }
    case RK_BOOL: case RK_F32: case RK_F64: case RK_OPTIONAL: break;
    case RK_STRING: case RK_SLICE: case RK_ARRAY:
        // Calling 'xs.len()' is the likely slip on these kinds, so it gets a fixed hint instead of
        // a search for near names.
        if (name_is(callee->name, callee->name_len, "len")) hint = "its length is a field: '.len', with no parentheses";
        break;
    default:
        // Integers are reported like the other scalars; a kind not listed above, the error type
        // among them, returns false and stays silent.
        if (!is_int_kind(t.kind)) return false;
        break;
    }
    char msg[300];
    snprintf(msg, sizeof msg, "'%s' has no method '%.*s'", rtype_name(s, t), mlen, callee->name);
    if (hint) tc_error_hint(s, callee->loc, msg, hint);
    else tc_error_near(s, callee->loc, msg, &nb);
    return true;
}

// Builds the quoted callee name for messages, in the form the reader knows: 'alias.fn', then
// 'Type.method' as written, then the declared receiver's name, then a component's name, and last
// the function's full name. The text is copied to the arena, so it outlives buf. fn must not be
// null.
const char *call_subject(CheckState *s, AstExpr *call, TcFn *fn) {
    char buf[300];
    AstExpr *callee = call->callee;
    int ml = callee ? (int)(callee->name_len > 60 ? 60 : callee->name_len) : 0;
    if (callee && callee->kind == EXPR_FIELD && callee->base) {
        AstExpr *base = callee->base;
        if (base->kind == EXPR_IDENT && find_import_alias(s, base->name, base->name_len) &&
            base->name_len + callee->name_len < 250) {
            snprintf(buf, sizeof buf, "'%.*s.%.*s'", (int)base->name_len, base->name, (int)callee->name_len,
                     callee->name);
            return arena_str(s, buf);
        }
        const char *tn;
        u32 tl;
        if (type_named_by(s, base, &tn, &tl)) {
            char bt[201];
            u32 pos = 0;
            if (!name_text(base, bt, sizeof bt, &pos)) strcpy(bt, "?");
            snprintf(buf, sizeof buf, "'%s.%.*s'", bt, ml, callee->name);
            return arena_str(s, buf);
        }
        // Names the method by its declared receiver, so a call 'v.push(1)' on a Vec reads as
        // 'Vec.push' in the message.
        if (fn->decl && fn->decl->receiver) {
            snprintf(buf, sizeof buf, "'%.*s.%.*s'", (int)(fn->decl->receiver_len > 200 ? 200 : fn->decl->receiver_len),
                     fn->decl->receiver, ml, callee->name);
            return arena_str(s, buf);
        }
        // Turns 'Row__draw' called as 'draw' back into 'Row.draw'. The length test comes first
        // because both compares step back from the end of the name: 9 > 4 + 2 keeps them inside it
        // and leaves at least one byte for the component.
        if (fn->name_len < 250 && fn->name_len > callee->name_len + 2 &&
            memcmp(fn->name + fn->name_len - callee->name_len, callee->name, callee->name_len) == 0 &&
            memcmp(fn->name + fn->name_len - callee->name_len - 2, "__", 2) == 0) {
            snprintf(buf, sizeof buf, "'%.*s.%.*s'", (int)(fn->name_len - callee->name_len - 2), fn->name, ml,
                     callee->name);
            return arena_str(s, buf);
        }
    }
    snprintf(buf, sizeof buf, "'%.*s'", (int)(fn->name_len > 250 ? 250 : fn->name_len), fn->name);
    return arena_str(s, buf);
}

// Speaks up just when a nullable pointer meets a non-null pointer, and returns true once it has
// reported. The pointee types are not compared, so null is reported even where they differ as
// well.
bool tc_report_maybe_null(CheckState *s, SrcLoc loc, Rtype target, Rtype value, AstExpr *ve) {
    if (target.kind != RK_PTR || target.nullable || value.kind != RK_PTR || !value.nullable) return false;
    const char *sp = expr_spelling(s, ve);
    char adv[300];
    if (sp) snprintf(adv, sizeof adv, "unwrap with `%s!` or check `%s != null` first", sp, sp);
    else snprintf(adv, sizeof adv, "unwrap it with `!` or check it against null first");
    tc_errorf(s, loc, "'%s' may be null where '%s' is expected: %s", rtype_name(s, value), rtype_name(s, target), adv);
    return true;
}

// Explains one wrong argument with the most telling message that fits. pi is the parameter's slot
// in fn and n the number shown to the reader; they are separate, so the caller decides how
// arguments are counted.
void tc_arg_mismatch(CheckState *s, AstExpr *call, TcFn *fn, u32 pi, u32 n, Rtype at, AstExpr *arg) {
    Rtype pt = fn->param_types[pi];
    bool named = fn->param_names != nullptr && fn->param_names[pi];
    SrcLoc loc = arg ? arg->loc : call->loc;
    if (pt.kind == RK_CT_HANDLE && at.kind != RK_ERROR && at.kind != RK_CT_HANDLE && named) {
        tc_errorf(s, loc, "parameter '%.*s' of %s needs a type, given %s", (int)fn->param_name_lens[pi],
                  fn->param_names[pi], call_subject(s, call, fn), rtype_name(s, at));
        return;
    }
    // The helpers are tried in turn and the first that reports ends the search, so one argument
    // does not collect several errors for the same mismatch.
    if (tc_report_maybe_null(s, loc, pt, at, arg) || tc_report_const(s, loc, pt, at) ||
        tc_report_cstring(s, loc, pt, at))
        return;
    const char *callee = call_subject(s, call, fn);
    char subj[400];
    if (named)
        snprintf(subj, sizeof subj, "argument %u of %s ('%.*s')", n, callee, (int)fn->param_name_lens[pi],
                 fn->param_names[pi]);
    else
        snprintf(subj, sizeof subj, "argument %u of %s", n, callee);
    if (tc_report_narrowing(s, loc, subj, pt, at, arg)) return;
    if (!named) {
        tc_errorf(s, loc, "argument %u of %s is %s, given %s%s%s", n, callee, rtype_name(s, pt), rtype_name(s, at),
                  mismatch_hint(s, pt, at), int_ptr_hint(pt, at));
        return;
    }
    char msg[400];
    snprintf(msg, sizeof msg, "argument %u of %s is '%.*s', %s, given %s%s%s", n, callee, (int)fn->param_name_lens[pi],
             fn->param_names[pi], rtype_name(s, pt), rtype_name(s, at), mismatch_hint(s, pt, at), int_ptr_hint(pt, at));
    // Looks for a later parameter that has a default and would accept the value. With f(a: i32, w:
    // i32 = 1, s: string = ...), the call f(1, "x") fails at w, and the loop suggests 's: ...'.
    // The first such parameter wins.
    for (u32 j = pi + 1; j < fn->param_count; j++) {
        if (fn->param_has_default && fn->param_has_default[j] && type_assignable(fn->param_types[j], at) &&
            fn->param_names[j]) {
            char hint[300];
            snprintf(hint, sizeof hint, "to give '%.*s', name it: %.*s: ...", (int)fn->param_name_lens[j],
                     fn->param_names[j], (int)fn->param_name_lens[j], fn->param_names[j]);
            tc_error_hint(s, loc, msg, hint);
            return;
        }
    }
    tc_error_hint(s, loc, msg, nullptr);
}

// Lets a const slice be given to a parameter declared readonly, which a plain assignability test
// against the mutable slice type would refuse. pt is passed by value, so setting is_const below
// does not touch the signature.
bool readonly_arg_ok(TcFn *fn, u32 pi, Rtype pt, Rtype at) {
    if (!fn->decl || pi >= fn->decl->param_count || !fn->decl->params[pi].is_readonly) return false;
    if (pt.kind != RK_SLICE || at.kind != RK_SLICE) return false;
    pt.is_const = 1;
    return type_assignable(pt, at);
}

// The wording follows the range: most 0 gives 'no arguments', 1 and 1 gives '1 argument', 2 and 2
// gives '2 arguments', 1 and 3 gives '1 to 3 arguments'.
void tc_arity_error(CheckState *s, SrcLoc loc, const char *callee, u32 least, u32 most, u32 given) {
    char count[64];
    if (most == 0) snprintf(count, sizeof count, "no arguments");
    else if (least == most) snprintf(count, sizeof count, "%u argument%s", least, least == 1 ? "" : "s");
    else snprintf(count, sizeof count, "%u to %u arguments", least, most);
    tc_errorf(s, loc, "%s takes %s, given %u", callee, count, given);
}

void check_variadic_arg(CheckState *s, AstExpr *arg, Rtype at) {
    u32 k = at.kind;
    // These kinds pass without a report. The error type is among them so that an argument already
    // found wrong does not draw a second message.
    if (k == RK_BOOL || is_num_kind(k) || k == RK_PTR || k == RK_FN || k == RK_ERROR) return;
    if (k == RK_STRUCT) {
        tc_errorf(s, arg->loc,
                  "a struct cannot be passed through '...' ('%s'): C variadic arguments are scalars; pass a pointer to it",
                  rtype_name(s, at));
    } else if (k == RK_ENUM) {
        tc_errorf(s, arg->loc, "an enum cannot be passed through '...' ('%s'): convert it with 'as' (e as i32)",
                  rtype_name(s, at));
    } else if (k == RK_STRING) {
        // A literal is accepted by its expression kind; any other string value is refused, since C
        // code that reads it would look for a NUL that a string need not have.
        if (arg->kind == EXPR_STRING) return;
        tc_errorf(s, arg->loc,
                  "a string cannot be passed through '...': pass a string literal, or the bytes of a "
                  "NUL-terminated buffer as a *const u8");
    } else {
        tc_errorf(s, arg->loc,
                  "'%s' cannot be passed through '...': C variadic arguments are integers, floats, bool, pointers "
                  "or string literals",
                  rtype_name(s, at));
    }
}

// Checks the elements of an array literal one by one, so that an error points at the element
// rather than at the whole literal. It does nothing for other expressions or for a target that is
// not a slice or array.
void check_array_lit_elems(CheckState *s, Rtype target, AstExpr *arg) {
    if (!arg || arg->kind != EXPR_ARRAY_LIT) return;
    Rtype t = target;
    // Fallible is unwrapped before optional, so a fallible optional slice reaches its element
    // type; wrapped the other way round, it would be left unchecked.
    if (t.kind == RK_FALLIBLE && t.inner) t = *t.inner;
    if (t.kind == RK_OPTIONAL && t.inner) t = *t.inner;
    if ((t.kind != RK_SLICE && t.kind != RK_ARRAY) || !t.inner) return;
    Rtype et = *t.inner;
    for (u32 i = 0; i < arg->elem_count; i++) {
        AstExpr *el = arg->elems[i];
        Rtype v;
        probe_type(&v, s, el);
        // Function elements skip check_init_value and are compared by value_assignable, with a
        // general mismatch message.
        if (et.kind != RK_FN) {
            char name[32];
            snprintf(name, sizeof name, et.kind == RK_ARRAY ? "row %u" : "element %u", i);
            check_init_value(s, el->loc, name, et, v, el);
        } else if (!value_assignable(et, v, el)) {
            tc_mismatch(s, el->loc, "array element type mismatch", et, v);
        }
    }
}

// ---------------------------------------------------------------------------
// Callee and variable-use records

FnRecord *fn_record(CheckState *s, AstFn *fn, bool create) {
    // The map holds the record's index plus one, so 0 can mean 'no record'. It holds indexes and
    // not pointers because the array may move when it grows.
    u32 k = px_find(&s->record_of_fn, fn);
    if (k) return &s->records[k - 1];
    if (!create) return nullptr;
    // Sized for every function at once: growing by doubling would leave the
    // smaller tables behind in the arena.
    if (!s->record_of_fn.cap && s->record_room && !px_init(s, &s->record_of_fn, s->record_room)) return nullptr;
    // The first size is the larger of record_room and 32, and after that it doubles: a room of 10
    // starts at 32, a room of 500 grows to 1000. Growing makes FnRecord pointers taken earlier
    // stale, so they must not be kept across a call that can create a record.
    if (s->record_count == s->record_cap) {
        u32 cap = s->record_cap ? s->record_cap * 2 : s->record_room > 32 ? s->record_room : 32;
        FnRecord *n = zirk_arena_array<FnRecord>(tables_arena(s), cap);
        if (!n) return nullptr;
        if (s->record_count) memcpy(n, s->records, s->record_count * sizeof *n);
        s->records = n;
        s->record_cap = cap;
        s->cur_record = nullptr;  // the array moved
    }
    // The map entry is made before the count goes up, so a failure here leaves the array as it
    // was.
    if (!px_set(s, &s->record_of_fn, fn, s->record_count + 1)) return nullptr;
    FnRecord *r = &s->records[s->record_count++];
    // The arena array is not assumed to be zeroed; the callee and variable lists rely on starting
    // with null pointers and zero counts.
    memset(r, 0, sizeof *r);
    r->fn = fn;
    return r;
}

// Only the thread-reach search reads the records, and only in a module
// with a thread or an @any_thread function, which the tables know of once
// they are built: elsewhere no body keeps a record (100,000 lines: some
// 0.8 MB of the check's peak, most of it one `main`'s callees).
static bool records_wanted(const CheckState *s) { return s->thread_roots_seen || s->building_tables; }

static FnRecord *current_record(CheckState *s) {
    if (!s->cur_fn) return nullptr;
    // The cached record is looked up again when the current function changes or when fn_record
    // cleared it after moving the array. The result is null outside a function or when memory runs
    // out.
    if (!s->cur_record || s->cur_record->fn != s->cur_fn) s->cur_record = fn_record(s, s->cur_fn, true);
    return s->cur_record;
}

void note_callee(CheckState *s, AstFn *callee, SrcLoc loc) {
    if (!callee || s->quiet || !s->cur_fn || !records_wanted(s)) return;
    // A stub is replaced by the function it came from, so calls through different stubs count as
    // one callee. The walk takes at most 16 steps, which also ends it on a cycle.
    for (u32 guard = 0; callee->stub_origin && guard < 16; guard++) callee = callee->stub_origin;
    FnRecord *r = current_record(s);
    if (!r) {
        check_oom(s, loc);
        return;
    }
    // The marks are made at the first callee, for every function at once.
    if (!s->callee_noted.cap && s->record_room && !px_init(s, &s->callee_noted, s->record_room)) {
        check_oom(s, loc);
        return;
    }
    // The record that noted the callee last: when it is this one, the callee
    // is in its list; only a record noted again after another one scans.
    u32 self = (u32)(r - s->records) + 1, last = px_find(&s->callee_noted, callee);
    if (last == self) return;
    // Suppose A calls f, then B calls f, then A calls f again. The mark names B at the third call,
    // so A's list is scanned, f is found there and the mark goes back to A without a second entry.
    // A last of 0 means no record has noted f yet, and the scan is skipped.
    if (last)
        for (u32 i = 0; i < r->callee_count; i++, zirk_work_add(1))
            if (r->callees[i] == callee) {
                px_set(s, &s->callee_noted, callee, self);
                return;
            }
    if (!px_set(s, &s->callee_noted, callee, self)) {
        check_oom(s, loc);
        return;
    }
    // The capacity goes 2, 4, 8 and so on. Both new arrays are made before either pointer is
    // replaced, so running out of memory leaves the old list whole.
    if (r->callee_count == r->callee_cap) {
        u32 cap = r->callee_cap ? r->callee_cap * 2 : 2;
        AstFn **c = zirk_arena_array<AstFn *>(tables_arena(s), cap);
        SrcLoc *l = zirk_arena_array<SrcLoc>(tables_arena(s), cap);
        if (!c || !l) {
            check_oom(s, loc);
            return;
        }
        if (r->callee_count) {
            memcpy(c, r->callees, r->callee_count * sizeof *c);
            memcpy(l, r->call_locs, r->callee_count * sizeof *l);
        }
        r->callees = c;
        r->call_locs = l;
        r->callee_cap = cap;
    }
    // The two arrays run in parallel: call_locs[i] is where this function was first seen to call
    // callees[i]. The count goes up with the second store.
    r->callees[r->callee_count] = callee;
    r->call_locs[r->callee_count++] = loc;
}

// Does two jobs for a use of a mutable module variable: it notes the use in the current function's
// record for the thread-reach search, and reports it at once when a thread's own body is being
// checked. Immutable globals and quiet passes are ignored.
void check_thread_shares(CheckState *s, SrcLoc loc, TcGlobal *g, const char *name, u32 len) {
    if (!g->is_mutable || s->quiet) return;
    if (s->cur_fn && records_wanted(s)) {
        FnRecord *r = current_record(s);
        if (!r) {
            check_oom(s, loc);
        } else {
            bool seen = false;
            // A variable is listed once per function, under the location of its first use.
            for (u32 i = 0; i < r->var_count; i++)
                if (same_name(r->var_names[i], r->var_lens[i], name, len)) seen = true;
            if (!seen) {
                if (r->var_count == r->var_cap) {
                    u32 cap = r->var_cap ? r->var_cap * 2 : 4;
                    const char **n = zirk_arena_array<const char *>(tables_arena(s), cap);
                    u32 *ls = zirk_arena_array<u32>(tables_arena(s), cap);
                    SrcLoc *lc = zirk_arena_array<SrcLoc>(tables_arena(s), cap);
                    if (!n || !ls || !lc) {
                        check_oom(s, loc);
                        // Running out of memory loses the record but not the rule: the jump still
                        // reaches the direct thread check below.
                        goto thread_rule;
                    }
                    if (r->var_count) {
                        memcpy(n, r->var_names, r->var_count * sizeof *n);
                        memcpy(ls, r->var_lens, r->var_count * sizeof *ls);
                        memcpy(lc, r->var_locs, r->var_count * sizeof *lc);
                    }
                    r->var_names = n;
                    r->var_lens = ls;
                    r->var_locs = lc;
                    r->var_cap = cap;
                }
                // The name is copied into the same arena as the lists, so the record does not
                // depend on how long the caller's text lives.
                char *copy = zirk_arena_strndup(tables_arena(s), name, len);
                if (!copy) {
                    check_oom(s, loc);
                } else {
                    r->var_names[r->var_count] = copy;
                    r->var_lens[r->var_count] = len;
                    r->var_locs[r->var_count++] = loc;
                }
            }
        }
    }
thread_rule:
    // This stands outside the 'seen' test, so a second use of the same variable in a thread is
    // reported too, though it is recorded once.
    if (s->cur_thread && s->cur_fn)
        tc_errorf(s, loc,
                  "thread '%.*s' cannot use module variable '%.*s': threads share no mutable state; give the "
                  "thread its own `var`, or pass the value as a parameter",
                  (int)s->cur_thread->name_len, s->cur_thread->name, (int)len, name);
}

}  // namespace tc
