// View trees and the summary of generated view methods.

#include "views.h"

#include <cstdio>

#include "complete.h"
#include "facts.h"

namespace tc {

namespace {

// The result is used as the precision of '%.*s', which takes an int: capping at 120 keeps messages
// short and stops a huge u32 from turning negative. A 300-byte name prints its first 120 bytes.
int cutv(u32 n) { return (int)(n > 120 ? 120 : n); }

// The result points into the component's own array, and the first of two equal names wins. Null
// means no such prop, which callers use to go on to their next lookup.
AstProp *prop_named(AstComponent *c, const char *n, u32 l) {
    for (u32 i = 0; i < c->prop_count; i++)
        if (same_name(c->props[i].name, c->props[i].name_len, n, l)) return &c->props[i];
    return nullptr;
}
AstEvent *event_named(AstComponent *c, const char *n, u32 l) {
    for (u32 i = 0; i < c->event_count; i++)
        if (same_name(c->events[i].name, c->events[i].name_len, n, l)) return &c->events[i];
    return nullptr;
}
bool has_slot(AstComponent *c, const char *n, u32 l) {
    for (u32 i = 0; i < c->slot_count; i++)
        if (same_name(c->slots[i].name, c->slots[i].name_len, n, l)) return true;
    return false;
}

// The resolve runs between probe_begin and probe_end on one save, so the two calls must stay
// paired. bind_function uses it for the owner's own props and variables, whose types are only
// compared here.
Rtype quiet_type(CheckState *s, AstTypeRef *ref) {
    Rtype t;
    ProbeSave save;
    probe_begin(s, &save);
    resolve_type_ref_lenient(&t, s, ref);
    probe_end(s, &save);
    return t;
}

// A function-typed prop given a value: the function it binds by name.
void bind_function(CheckState *s, AstProp *prop, AstExpr *v, AstComponent *owner) {
    Rtype pt;
    resolve_type_ref(&pt, s, prop->type);
    int pl = cutv(prop->name_len);
    sym_name_expr(s, v);
    if (v->kind == EXPR_FIELD) {
        i32 i = find_module_fn(s, v);
        // report_module_member gets the first chance to explain the name; the general message is
        // given only when it answers false, so one bad binding doesn't get both.
        if (i < 0) {
            if (!report_module_member(s, v))
                tc_errorf(s, v->loc, "prop '%.*s' is '%s'; bind a function by name", pl, prop->name, rtype_name(s, pt));
            return;
        }
        TcFn *f = &s->fns[i];
        Rtype ft = rt(RK_FN);
        // The parameter list is shared with the function's entry, while the result type goes
        // through rt_copy because 'second' is a pointer.
        ft.inner = f->param_types;
        ft.param_count = f->param_count;
        ft.second = rt_copy(s, f->result);
        ft.fn_origin = 1;
        if (!type_assignable(pt, ft))
            tc_errorf(s, v->loc, "prop '%.*s' is '%s', got '%s'%s", pl, prop->name, rtype_name(s, pt), rtype_name(s, ft),
                      mismatch_hint(s, pt, ft));
        return;
    }
    if (v->kind != EXPR_IDENT) {
        tc_errorf(s, v->loc, "prop '%.*s' is '%s'; bind a function by name", pl, prop->name, rtype_name(s, pt));
        return;
    }
    Rtype t;
    bool found = false;
    // Lookup order is the owner's props, its variables, globals, then functions. The first hit
    // ends the search even if its type doesn't fit, so a prop hides a function of the same name
    // and a mismatch is reported against the prop.
    if (AstProp *p = owner ? prop_named(owner, v->name, v->name_len) : nullptr) {
        t = quiet_type(s, p->type);
        found = true;
    }
    for (u32 i = 0; !found && owner && i < owner->var_count; i++)
        if (same_name(owner->vars[i].name, owner->vars[i].name_len, v->name, v->name_len)) {
            t = quiet_type(s, owner->vars[i].type);
            found = true;
        }
    if (!found)
        if (TcGlobal *g = find_global(s, v->name, v->name_len)) {
            t = g->type;
            found = true;
        }
    if (!found) {
        i32 i = find_callable_fn(s, v->name, v->name_len);
        // Functions with a receiver and component methods are passed over, because a plain
        // function value has no place for the instance they need. They stay not found and reach
        // the messages below.
        if (i >= 0 && !s->fns[i].has_receiver && !s->fns[i].component_method) {
            TcFn *f = &s->fns[i];
            t = rt(RK_FN);
            t.inner = f->param_types;
            t.param_count = f->param_count;
            t.second = rt_copy(s, f->result);
            t.fn_origin = 1;
            found = true;
        }
    }
    if (!found) {
        // This search only picks the wording: a name that is a method of the owner gets the longer
        // explanation, and anything else is undefined. Both ways end without a type check.
        bool method = false;
        for (AstFn *m = owner ? owner->methods : nullptr; m && !method; m = m->next)
            method = same_name(m->name, m->name_len, v->name, v->name_len);
        if (method)
            tc_errorf(s, v->loc,
                      "'%.*s' is a method of component %.*s: it needs its instance, which a plain fn value (prop '%.*s') "
                      "doesn't carry; pass a module function, or bind the method to an event",
                      cutv(v->name_len), v->name, cutv(owner->name_len), owner->name, pl, prop->name);
        else
            tc_errorf(s, v->loc, "undefined function '%.*s' for prop '%.*s'", cutv(v->name_len), v->name, pl, prop->name);
        return;
    }
    if (!type_assignable(pt, t))
        tc_errorf(s, v->loc, "prop '%.*s' is '%s', got '%s'%s%s", pl, prop->name, rtype_name(s, pt), rtype_name(s, t),
                  mismatch_hint(s, pt, t), int_ptr_hint(pt, t));
}

// A node naming no component of the table.
void unknown_component(CheckState *s, AstViewNode *n) {
    // The name comes with a length, so memchr bounds the search where a string function would look
    // for a terminator.
    const char *dot = static_cast<const char *>(memchr(n->name, '.', n->name_len));
    if (dot) {
        u32 al = (u32)(dot - n->name);
        AstImport *im = find_import_alias(s, n->name, al);
        if (im && im->from_host && im->resolved) {
            // For the name "ui.Timer", al is 2 and 8 - 2 - 1 = 5 bytes follow the dot, giving
            // "__noscript_Timer". A string constant of that name in the resolved host module holds
            // the reason to print.
            char buf[300];
            int w = snprintf(buf, sizeof buf, "__noscript_%.*s", (int)(n->name_len - al - 1), dot + 1);
            // snprintf returns the length it needed, so w of 300 or more means the name was cut.
            // The loop is then skipped rather than comparing past the buffer.
            for (AstConst *c = im->resolved->consts; c && w > 0 && (u32)w < sizeof buf; c = c->next)
                if (same_name(c->name, c->name_len, buf, (u32)w) && c->value && c->value->kind == EXPR_STRING) {
                    tc_errorf(s, n->loc, "%.*s is not available to scripts: %.*s", cutv(n->name_len), n->name,
                              cutv(c->value->len), c->value->bytes);
                    return;
                }
        }
        // A second dot means the middle part was meant as a member of the module: for "a.b.C" the
        // message says module 'a' has no 'b'. It needs a known alias; otherwise the general
        // message follows.
        const char *dot2 = static_cast<const char *>(memchr(dot + 1, '.', n->name_len - al - 1));
        if (dot2 && im) {
            tc_errorf(s, n->loc, "module '%.*s' has no '%.*s'", (int)al, n->name, (int)(dot2 - dot - 1), dot + 1);
            return;
        }
    }
    tc_errorf(s, n->loc, "unknown component '%.*s' in view tree", cutv(n->name_len), n->name);
}

void check_instance(CheckState *s, AstViewNode *n, AstComponent *owner, bool in_for) {
    i32 ci = find_component(s, n->name, n->name_len);
    if (ci < 0) {
        unknown_component(s, n);
        return;
    }
    AstComponent *c = s->components[ci].decl;
    // A true answer means the node has been dealt with, so none of the prop, slot and child checks
    // below run for it.
    if (cmp_try_view(s, n, owner, c)) return;
    if (const char *dot = static_cast<const char *>(memchr(n->name, '.', n->name_len))) {
        u32 al = (u32)(dot - n->name);
        if (AstImport *im = find_import_alias(s, n->name, al)) sym_module(s, n->name, al, n->loc, im, false);
    }
    sym_component(s, n->name, n->name_len, n->loc, c, false);
    int cl = cutv(n->name_len);
    for (u32 i = 0; i < n->prop_count; i++) {
        AstViewProp *vp = &n->props[i];
        // 'key' is taken before events and props are looked up. Its value may have any type: the
        // expression is checked and the type dropped.
        if (name_is(vp->name, vp->name_len, "key")) {
            if (in_for) {
                Rtype t;
                check_expr(&t, s, vp->value);
            } else {
                tc_errorf(s, n->loc, "'key:' is only allowed on the component directly inside a view 'for' loop");
            }
            continue;
        }
        // Events are tried before props, so a name declared as both binds the event.
        if (AstEvent *ev = event_named(c, vp->name, vp->name_len)) {
            if (vp->loc.line) sym_comp_member(s, c, vp->name, vp->name_len, vp->loc, false);
            check_event_binding(s, ev, vp->value, n->loc, owner);
            continue;
        }
        if (AstProp *p = prop_named(c, vp->name, vp->name_len)) {
            if (vp->loc.line) sym_comp_member(s, c, vp->name, vp->name_len, vp->loc, false);
            // Only a real value for a function-typed prop is bound by name; a null literal or a
            // missing value goes through the ordinary prop check.
            if (p->type && p->type->kind == TREF_FN && vp->value && vp->value->kind != EXPR_NULL) bind_function(s, p, vp->value, owner);
            else check_prop_value(s, p, vp->value);
            continue;
        }
        tc_errorf(s, n->loc, "unknown prop '%.*s' in %.*s", cutv(vp->name_len), vp->name, cl, n->name);
    }
    // This second pass finds props left out. A prop counts as given once its name appears, even if
    // its value was rejected above, so it isn't also reported as missing.
    for (u32 i = 0; i < c->prop_count; i++) {
        AstProp *p = &c->props[i];
        if (p->default_) continue;
        bool given = false;
        for (u32 k = 0; k < n->prop_count && !given; k++) given = same_name(n->props[k].name, n->props[k].name_len, p->name, p->name_len);
        if (!given) tc_errorf(s, n->loc, "missing prop '%.*s' in %.*s: it has no default", cutv(p->name_len), p->name, cl, n->name);
    }
    for (u32 i = 0; i < n->slot_fill_count; i++) {
        AstSlotFill *f = &n->slot_fills[i];
        if (has_slot(c, f->name, f->name_len)) sym_comp_member(s, c, f->name, f->name_len, f->loc, false);
        else
            tc_errorf(s, n->loc, "unknown slot name in component: %.*s declares no slot '%.*s'", cl, n->name, cutv(f->name_len),
                      f->name);
        // Slot contents are written in the owner's view, so their names resolve against owner and
        // not c. They are checked even when the slot is unknown, so errors inside them still show.
        check_view_node(s, f->nodes, owner, false);
    }
    check_view_node(s, n->children, owner, false);
}

// One pointer level is peeled first, so a pointer to an array of T yields T just as the array
// does. Strings yield u8, and a struct with a 'next' method yields that method's result, unwrapped
// when optional. Everything else falls back to i64 without a message.
Rtype view_elem_type(CheckState *s, AstExpr *iter) {
    Rtype t;
    check_expr(&t, s, iter);
    if (t.kind == RK_PTR && t.inner) t = *t.inner;
    if ((t.kind == RK_ARRAY || t.kind == RK_SLICE) && t.inner) return *t.inner;
    if (t.kind == RK_STRING) return rt(RK_U8);
    if (t.kind == RK_STRUCT && t.index < s->struct_count) {
        i32 k = find_method_for_receiver(s, "next", 4, s->structs[t.index].name, s->structs[t.index].name_len);
        if (k >= 0) {
            Rtype r = s->fns[k].result;
            if (r.kind == RK_OPTIONAL && r.inner) return *r.inner;
            return r;
        }
    }
    return rt(RK_I64);
}

// The diagnostics of generated view methods: the first error kept.
struct ViewBuildErrors {
    i32 count;
    SrcLoc loc;
    const char *text;
    ZirkArena *arena;
};

// Counts each error but keeps only the first one's position and text. The text is copied into the
// arena so that it can be read after the callback returns; a missing message or a failed copy
// becomes "type error". Other severities are ignored.
void view_build_diag(const Diagnostic *d, void *user) {
    ViewBuildErrors *v = static_cast<ViewBuildErrors *>(user);
    if (d->severity != DIAG_ERROR) return;
    if (v->count++ == 0) {
        v->loc = d->loc;
        const char *t = d->message ? zirk_arena_strndup(v->arena, d->message, strlen(d->message)) : nullptr;
        v->text = t ? t : "type error";
    }
}

}  // namespace

void check_view_node(CheckState *s, AstViewNode *node, AstComponent *c, bool in_for) {
    for (AstViewNode *n = node; n; n = n->next) {
        // A refused depth ends the walk of the whole chain, not just this node. After a successful
        // enter, each way out of the loop body must call depth_leave, including the early continue
        // below.
        if (!depth_enter(s, n->loc)) return;
        if ((n->kind == VIEW_NAME || n->kind == VIEW_INSTANCE) && cmp_try_view(s, n, c, nullptr)) {
            depth_leave(s);
            continue;
        }
        switch (n->kind) {
        case VIEW_INSTANCE: check_instance(s, n, c, in_for); break;
        case VIEW_IF: {
            Rtype t;
            check_expr(&t, s, n->cond);
            // A condition already typed as an error passes silently, so one mistake doesn't bring
            // a second message.
            if (t.kind != RK_BOOL && t.kind != RK_ERROR)
                tc_errorf(s, n->cond ? n->cond->loc : n->loc, "condition must be bool, got '%s'", rtype_name(s, t));
            // The flag is dropped here, so 'key:' on a component in an 'if' is refused even when
            // that 'if' stands inside a 'for'.
            check_view_node(s, n->then_nodes, c, false);
            check_view_node(s, n->else_nodes, c, false);
            break;
        }
        case VIEW_FOR: {
            u32 saved = s->local_count;
            // The iterated expression is checked before the variable is pushed, so it can't refer
            // to the loop's own variable.
            Rtype et = view_elem_type(s, n->iter);
            CheckLocal l;
            memset(&l, 0, sizeof l);
            l.name = n->var_name;
            l.name_len = n->var_name_len;
            l.type = et;
            l.kind = LK_LOOP;
            l.declared = 1;
            l.decl_pos = n->var_loc.line ? n->var_loc : n->loc;
            push_local(s, &l);
            sym_value(s, SK_LOOP_VARIABLE, n->var_name, n->var_name_len, l.decl_pos, et, false);
            check_view_node(s, n->body, c, true);
            // Restoring the count drops the loop variable and anything pushed after it, so later
            // siblings don't see them.
            s->local_count = saved;
            break;
        }
        case VIEW_NAME:
            // A bare name: a component instance without a body when it names
            // one, else a reference to a slot of this component.
            if (find_component(s, n->name, n->name_len) >= 0) {
                check_instance(s, n, c, in_for);
            } else if (c && has_slot(c, n->name, n->name_len)) {
                sym_comp_member(s, c, n->name, n->name_len, n->loc, false);
            } else {
                tc_errorf(s, n->loc,
                          "unknown slot '%.*s': component '%.*s' declares no slot of that name (a bare name followed by ';' "
                          "in a view tree is a slot reference)",
                          cutv(n->name_len), n->name, c ? cutv(c->name_len) : 1, c ? c->name : "?");
            }
            break;
        default: break;
        }
        depth_leave(s);
    }
}

// Works in two stages: the written tree is checked with normal reporting, then the generated
// methods are checked with diagnostics captured and boiled down to at most one message. Stubs are
// skipped entirely.
void check_component_view(CheckState *s, AstComponent *c) {
    if (c->is_stub) return;
    u32 before = s->error_count;
    if (c->view) {
        s->local_count = 0;
        s->cur_component = c;
        push_component_scope(s, c);
        check_view_node(s, c->view, c, false);
        s->cur_component = nullptr;
        s->local_count = 0;
    }
    // Must be taken before the generated methods are checked, as it tells whether the tree itself
    // already reported something.
    bool tree_errors = s->error_count != before;
    bool any = false;
    for (AstFn *f = c->methods; f && !any; f = f->next) any = f->is_view_code;
    if (!any) return;
    ViewBuildErrors v{0, SrcLoc{}, nullptr, s->arena};
    DiagFn saved = s->diag;
    void *saved_user = s->diag_user;
    bool had = s->had_error;
    u32 errors = s->error_count, reported = s->reported;
    // With no callback installed, none is put in: v.count then stays 0 and only the error counter
    // shows that something failed.
    s->diag = saved ? view_build_diag : nullptr;
    s->diag_user = &v;
    s->cur_component = c;
    for (AstFn *f = c->methods; f; f = f->next)
        if (f->is_view_code) check_function(s, f);
    s->cur_component = nullptr;
    // Has to be read before the counters are put back below, since the comparison would then
    // always be equal.
    bool captured = s->error_count != errors;
    s->diag = saved;
    s->diag_user = saved_user;
    // The captured errors are taken out of the totals: with 2 errors before and 5 after, the count
    // returns to 2 and the summary stands for the other 3. had_error stays set, so the failure
    // isn't lost when no summary is given.
    s->error_count = errors;
    s->reported = reported;
    s->had_error = had || captured;
    // Errors in the tree usually explain those in the code generated from it, so the summary
    // appears only when the tree had none.
    if (captured && !tree_errors) {
        if (v.count) tc_errorf(s, v.loc, "the view of component '%.*s' does not compile: %s", cutv(c->name_len), c->name, v.text);
        else tc_errorf(s, c->loc, "the view of component '%.*s' does not compile: %s", cutv(c->name_len), c->name, "type error");
    }
}

}  // namespace tc
