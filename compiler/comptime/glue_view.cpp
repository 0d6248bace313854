// Script view glue of host-driven components. The script side records the
// component's view tree through the serial module (`__view`: one node call
// per widget instance, `von` per bound event, `vloop`/`vnext`/`vend` around
// a `for`), packs each widget's props into slots in one node function per
// widget kind, and forwards host events to the handlers named in the view
// through `__ve<N>` wrappers. The host side (`@view_entries m`) gives a host
// program typed nodes of m's widgets and one fire function per widget event.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../check/api_text.h"
#include "../front/arena.h"
#include "../front/regions.h"
#include "../lower/hx.h"
#include "ct_emit.h"

// Lengths are compared first, so memcmp only runs over two texts of equal length. Names here
// travel as pointer and length, so neither side needs a terminating zero.
static bool same(const char *a, u32 an, const char *b, u32 bn) { return an == bn && memcmp(a, b, an) == 0; }

// Looks for a free function only: one with a receiver does not count. The glue uses it to see what
// an earlier component of the same module has already added to `m->fns`, so that shared functions
// are written once.
static bool has_fn(const AstModule *m, const char *name, u32 n) {
    for (const AstFn *f = m->fns; f; f = f->next)
        if (!f->receiver && same(f->name, f->name_len, name, n)) return true;
    return false;
}

// Both limits also appear as plain numbers in the messages of vw_node_fn, so change them together.
// The prop limit sizes the `plans` array on the stack there, and ct_view_entries applies the same
// limits when it lists widgets for the host.
enum : u32 { VW_MAX_KINDS = 256, VW_MAX_WIDGET_PROPS = 64 };

// Working state for the view of one component. It starts zeroed, which gives empty buffers, no
// host module and no error; only `counter` is given another start value.
struct VwGen {
    ComptimeState *st;
    AstModule *m;
    AstComponent *c;
    // Three texts grow side by side because a single node can add to all of them: `body` holds the
    // lines of `__view`, `wrappers` the `__ve<N>` methods, and `top` the module-level node
    // functions. ct_view_code joins them at the end.
    HxBuffer body, wrappers, top;
    // Expressions taken from the view, indexed by the N of `__vx(N)`. The array lives in the
    // arena, so vw_free leaves it alone.
    AstExpr **exprs;
    u32 expr_count, expr_cap;
    u32 site, nodes, wrapper_count, counter;
    // The import of the first widget that was accepted. Every later widget must resolve to the
    // same module.
    const AstImport *host;
    const AstComponent *kinds[VW_MAX_KINDS];
    u32 kind_count;
    u8 error;
};

// The first view error only is reported; later ones are dropped.
static void vw_error(VwGen *g, SrcLoc at, const char *fmt, ...) __attribute__((format(printf, 3, 4)));
static void vw_error(VwGen *g, SrcLoc at, const char *fmt, ...) {
    // The flag also stops the walk: vw_nodes and the loops of vw_instance test it. Half-written
    // text may stay in the buffers after an error, because ct_view_code then drops all of them.
    if (g->error) return;
    g->error = 1;
    va_list ap;
    va_start(ap, fmt);
    const char *msg = ct_vfmt(g->st->arena, fmt, ap);
    va_end(ap);
    ct_error(g->st, at, msg);
}

// A view the glue cannot record is said at the node, never left as an
// empty view: the component's view glue mark means no other view is built.
static void vw_unrecordable(VwGen *g, SrcLoc at, const char *why) {
    vw_error(g, at, "the view of component '%.*s' cannot be recorded for its host: %s", static_cast<int>(g->c->name_len),
             g->c->name, why);
}

// Stores a view expression and returns its index, which the caller writes into the text as
// `__vx(index)`. The expression is never printed as source: vw_place later puts the same tree node
// back, so it keeps its own locations.
static i64 vw_expr(VwGen *g, AstExpr *e) {
    if (g->expr_count == g->expr_cap) {
        // Capacity goes 32, 64, 128 and so on. The old array stays behind in the arena when a
        // larger one replaces it.
        u32 n = g->expr_cap ? g->expr_cap * 2 : 32;
        AstExpr **a = static_cast<AstExpr **>(zirk_arena_alloc(g->st->arena, sizeof(AstExpr *) * n, alignof(AstExpr *)));
        if (!a) {
            // The 0 returned here is not a usable index. Marking the body as out of memory makes
            // ct_view_code discard the text before anything looks the index up.
            g->body.oom = 1;
            return 0;
        }
        if (g->expr_count) memcpy(a, g->exprs, sizeof(AstExpr *) * g->expr_count);
        g->exprs = a;
        g->expr_cap = n;
    }
    g->exprs[g->expr_count] = e;
    return g->expr_count++;
}

// Accepts a null module, as for an import that did not resolve, and then finds nothing. Stubs are
// passed over, so a name that only has a stub counts as not found.
static const AstComponent *find_widget(const AstModule *m, const char *name, u32 len) {
    for (const AstComponent *w = m ? m->components : nullptr; w; w = w->next)
        if (!w->is_stub && same(w->name, w->name_len, name, len)) return w;
    return nullptr;
}

// The result points into the widget's own event array, or is null when the widget declares no such
// event.
static const AstEvent *find_event(const AstComponent *w, const char *name, u32 len) {
    for (u32 i = 0; i < w->event_count; i++)
        if (same(w->events[i].name, w->events[i].name_len, name, len)) return &w->events[i];
    return nullptr;
}

static bool has_slot(const AstComponent *w, const char *name, u32 len) {
    for (u32 i = 0; i < w->slot_count; i++)
        if (same(w->slots[i].name, w->slots[i].name_len, name, len)) return true;
    return false;
}

// The node function of one widget kind: packs its props into slots and
// records the node; made once per kind in a module.
static bool vw_node_fn(VwGen *g, const AstImport *im, const AstComponent *w, SrcLoc at) {
    // Kinds are compared by address, which is enough because a component is one object in its
    // module, however often the view uses it.
    for (u32 i = 0; i < g->kind_count; i++)
        if (g->kinds[i] == w) return true;
    char p[300];
    int pn = snprintf(p, sizeof p, "__vw_%.*s_%.*s_", static_cast<int>(im->alias_len), im->alias, static_cast<int>(w->name_len),
                      w->name);
    // snprintf returns the length the full text would have had, so a value at or above the buffer
    // size means the name was cut. A cut name could match that of another widget.
    if (pn < 0 || static_cast<u32>(pn) >= sizeof p) {
        vw_error(g, at, "the widget name '%.*s' is too long for its node function", static_cast<int>(w->name_len), w->name);
        return false;
    }
    // `p` ends in an underscore because it is also the prefix of the helper names. For alias `ui`
    // and widget `Button` it is `__vw_ui_Button_`, 15 characters, and the node function takes the
    // first 14, `__vw_ui_Button`.
    u32 fn_len = static_cast<u32>(pn) - 1;
    // Another component of this module has already brought the function in. Nothing is written,
    // but the kind is noted so that the next use ends in the loop above.
    if (has_fn(g->m, p, fn_len)) {
        if (g->kind_count < VW_MAX_KINDS) g->kinds[g->kind_count++] = w;
        return true;
    }
    if (g->kind_count >= VW_MAX_KINDS) {
        vw_error(g, at, "a view uses more than 256 kinds of widget");
        return false;
    }
    if (w->prop_count > VW_MAX_WIDGET_PROPS) {
        vw_error(g, at, "a widget has at most 64 props");
        return false;
    }
    // Prop types are looked up in the host module, while the alias is the one this script imports
    // it under, since the generated text is parsed as part of the script.
    GlueTypeLookup lk;
    memset(&lk, 0, sizeof lk);
    lk.st = g->st;
    lk.m = im->resolved;
    lk.alias = im->alias;
    lk.alias_len = im->alias_len;
    HxPlan *plans[VW_MAX_WIDGET_PROPS];
    // Running offsets into the two slot arrays, `ni` for the integers and `nz` for the strings.
    // After the loop over the props they are the totals handed to `vnode`.
    u64 ni = 0, nz = 0;
    for (u32 i = 0; i < w->prop_count; i++) {
        char err[512];
        plans[i] = zirk_hx_plan(g->st->arena, ct_hx_lookup, &lk, im->resolved, w->props[i].type, err, sizeof err);
        if (!plans[i]) {
            vw_error(g, at, "prop '%.*s' of %.*s.%.*s: %s", static_cast<int>(w->props[i].name_len), w->props[i].name,
                     static_cast<int>(im->alias_len), im->alias, static_cast<int>(w->name_len), w->name, err);
            return false;
        }
        if (plans[i]->kind == HX_VOID) {
            vw_error(g, at, "prop '%.*s' of %.*s.%.*s: void is not a prop type", static_cast<int>(w->props[i].name_len),
                     w->props[i].name, static_cast<int>(im->alias_len), im->alias, static_cast<int>(w->name_len), w->name);
            return false;
        }
        // Helpers a type needs go into `top` ahead of the pack function that uses them. The shared
        // counter runs on through all props and kinds of this view. The 1 selects the writing
        // side; the host side passes 0 for reading.
        zirk_hx_emit(&g->top, plans[i], 1, p, "__vwf_", &g->counter);
    }
    // Each prop leaves a comma behind it, which is always right because `s` and `ss` follow, even
    // for a widget without props.
    zirk_hx_printf(&g->top, "fn %spack(", p);
    for (u32 i = 0; i < w->prop_count; i++) zirk_hx_printf(&g->top, "p%u: %s, ", i, plans[i]->type_text);
    zirk_hx_printf(&g->top, "s: *i64, ss: *string) {\n");
    for (u32 i = 0; i < w->prop_count; i++) {
        char v[16], si[32], sz[32];
        snprintf(v, sizeof v, "p%u", i);
        snprintf(si, sizeof si, "%llu", static_cast<unsigned long long>(ni));
        snprintf(sz, sizeof sz, "%llu", static_cast<unsigned long long>(nz));
        zirk_hx_printf(&g->top, "    ");
        zirk_hx_write(&g->top, plans[i], 1, p, "__vwf_", v, si, sz);
        zirk_hx_printf(&g->top, "\n");
        // The next prop starts where this one ended. If the first prop takes 2 integers and 1
        // string, the second is packed from `s[2]` and `ss[1]`. ct_view_entries computes its read
        // offsets from the same counts in the same prop order, so the two must change together.
        ni += plans[i]->i64_count;
        nz += plans[i]->str_count;
    }
    zirk_hx_printf(&g->top, "}\n");
    zirk_hx_printf(&g->top, "fn %.*s(parent: i64, slot: []const u8, site: i64", static_cast<int>(fn_len), p);
    for (u32 i = 0; i < w->prop_count; i++) zirk_hx_printf(&g->top, ", p%u: %s", i, plans[i]->type_text);
    // An array gets at least one element, so `&s[0]` and `&ss[0]` stay valid for a widget that
    // fills none. The counts passed to `vnode` below remain the real ones and may be 0.
    zirk_hx_printf(&g->top, ") -> i64 {\n    var s: [%llu]i64;\n    var ss: [%llu]string;\n    %spack(",
                   static_cast<unsigned long long>(ni ? ni : 1), static_cast<unsigned long long>(nz ? nz : 1), p);
    for (u32 i = 0; i < w->prop_count; i++) zirk_hx_printf(&g->top, "p%u, ", i);
    zirk_hx_printf(&g->top, "&s[0], &ss[0]);\n");
    zirk_hx_printf(&g->top,
                   "    return __serial.vnode(\"%.*s.%.*s\", parent, slot, site, &s[0] as *const i64, %llu, &ss[0] as *const "
                   "string, %llu);\n}\n",
                   static_cast<int>(im->alias_len), im->alias, static_cast<int>(w->name_len), w->name,
                   static_cast<unsigned long long>(ni), static_cast<unsigned long long>(nz));
    // Noted only after every prop has been planned and the text is written. The limit check above
    // keeps this index in range.
    g->kinds[g->kind_count++] = w;
    return true;
}

// The dotted text of a handler name (`f` or `a.b`); false for anything else.
static bool dotted(const AstExpr *e, HxBuffer *out) {
    if (!e) return false;
    if (e->kind == EXPR_IDENT) {
        zirk_hx_append(out, e->name, e->name_len);
        return true;
    }
    // The base is written before the field, so `a.b` comes out in source order. On failure part of
    // the name may already be in `out`, and the caller has to drop it.
    if (e->kind != EXPR_FIELD || !dotted(e->base, out)) return false;
    zirk_hx_printf(out, ".%.*s", static_cast<int>(e->name_len), e->name);
    return true;
}

// Binds one event of a node: writes a wrapper method `__ve<N>` that takes the event's parameters
// and passes them to the named handler, then a `von` line in the body that records N for the
// event. `h.text` is heap memory, so every way out frees it.
static bool vw_bind(VwGen *g, const AstImport *im, const AstEvent *ev, const AstViewProp *given, SrcLoc at) {
    HxBuffer h;
    memset(&h, 0, sizeof h);
    // The handler goes into the wrapper as source text, so only a plain or dotted name will do. A
    // missing value, a call or a name over 256 characters is refused.
    bool name_ok = dotted(given->value, &h) && !h.oom && h.len <= 256;
    if (!name_ok) {
        free(h.text);
        vw_unrecordable(g, given->value ? given->value->loc : at,
                        ct_fmt(g->st->arena, "the handler of its event '%.*s' is not a function name",
                               static_cast<int>(ev->name_len), ev->name));
        return false;
    }
    // The wrappers become dispatches of the component in ct_view_code, so they share the limit
    // with those it already declares. With a limit of L and D declared, the view can bind L - D
    // events.
    if (g->wrapper_count + g->c->dispatch_count >= AST_MAX_DISPATCHES) {
        free(h.text);
        vw_error(g, at, "component '%.*s' has more than %u dispatches with the events its view binds", static_cast<int>(g->c->name_len),
                 g->c->name, static_cast<unsigned>(AST_MAX_DISPATCHES));
        return false;
    }
    // Numbers run through the whole component, not per node: if a first widget binds two events,
    // the next one starts at `__ve2`.
    u32 n = g->wrapper_count++;
    GlueTypeLookup lk;
    memset(&lk, 0, sizeof lk);
    lk.st = g->st;
    lk.m = im->resolved;
    lk.alias = im->alias;
    lk.alias_len = im->alias_len;
    AstParam *params =
        ev->param_count ? static_cast<AstParam *>(zirk_arena_alloc(g->st->arena, sizeof(AstParam) * ev->param_count, alignof(AstParam)))
                        : nullptr;
    if (ev->param_count && !params) {
        free(h.text);
        g->body.oom = 1;
        return false;
    }
    zirk_hx_printf(&g->wrappers, "    fn __ve%u(", n);
    for (u32 i = 0; i < ev->param_count; i++) {
        char err[512];
        HxPlan *pl = zirk_hx_plan(g->st->arena, ct_hx_lookup, &lk, im->resolved, ev->params[i].type, err, sizeof err);
        if (!pl) {
            free(h.text);
            vw_error(g, at, "parameter '%.*s' of event '%.*s': %s", static_cast<int>(ev->params[i].name_len), ev->params[i].name,
                     static_cast<int>(ev->name_len), ev->name, err);
            return false;
        }
        // Parameters are renamed `a0`, `a1` and so on, so the event's own parameter names cannot
        // hide the handler's name inside the wrapper.
        zirk_hx_printf(&g->wrappers, "%sa%u: %s", i ? ", " : "", i, pl->type_text);
        memset(&params[i], 0, sizeof params[i]);
        params[i].name = ct_fmt(g->st->arena, "a%u", i);
        params[i].name_len = params[i].name ? static_cast<u32>(strlen(params[i].name)) : 0;
    }
    zirk_hx_printf(&g->wrappers, ") {\n        %s(", h.text);
    for (u32 i = 0; i < ev->param_count; i++) zirk_hx_printf(&g->wrappers, "%sa%u", i ? ", " : "", i);
    zirk_hx_printf(&g->wrappers, ");\n    }\n");
    // `von` is given no node id, so its line must stand right after its own node's line.
    // vw_instance therefore binds events before it writes any child.
    zirk_hx_printf(&g->body, "        __serial.von(\"%.*s\", %u);\n", static_cast<int>(ev->name_len), ev->name, n);
    free(h.text);
    return true;
}

// Declared ahead because vw_instance and vw_nodes call each other, once for each level of nested
// content.
static void vw_nodes(VwGen *g, const AstViewNode *n, const char *parent, const char *slot);

// Writes one widget of the view: finds it, checks what it was given, then writes its node line,
// its events and last its content. `parent` is source text, either `-1` or the name of an
// enclosing node's variable, and `slot` is the slot of that parent it fills.
static void vw_instance(VwGen *g, const AstViewNode *n, const char *parent, const char *slot) {
    const char *dot = static_cast<const char *>(memchr(n->name, '.', n->name_len));
    const AstImport *im = nullptr;
    const AstComponent *w = nullptr;
    const char *wn = n->name;
    u32 wl = n->name_len;
    // `ui.Button` is split at its first dot into the import alias `ui` and the widget name
    // `Button`. A name without a dot is looked up in the script's own module, and `im` stays null.
    if (dot) {
        u32 al = static_cast<u32>(dot - n->name);
        wn = dot + 1;
        wl = n->name_len - al - 1;
        for (const AstImport *i = g->m->imports; i && !im; i = i->next)
            if (same(i->alias, i->alias_len, n->name, al)) im = i;
        w = im ? find_widget(im->resolved, wn, wl) : nullptr;
    } else {
        w = find_widget(g->m, wn, wl);
    }
    if (!w) {
        vw_unrecordable(g, n->loc,
                        ct_fmt(g->st->arena, "'%.*s' is not a component it can find", static_cast<int>(n->name_len), n->name));
        return;
    }
    // The widget exists at this point, but it must also come from a host import. The message tells
    // a component of another module from one of the script's own by whether an import was found.
    if (!im || !im->from_host) {
        vw_error(g, n->loc,
                 "a script's view holds host widgets only: '%.*s' is %s component, not a widget of a host module (the script's own "
                 "components in a view are a later step)",
                 static_cast<int>(n->name_len), n->name, im ? "another module's" : "the script's own");
        return;
    }
    // Modules are compared, not aliases, so two imports of the same host module may be mixed in
    // one view.
    if (g->host && g->host->resolved != im->resolved) {
        vw_error(g, n->loc, "a view's widgets come from one host module: '%.*s' is not %.*s's, as the view's other widgets are",
                 static_cast<int>(n->name_len), n->name, static_cast<int>(g->host->alias_len), g->host->alias);
        return;
    }
    if (!g->host) g->host = im;
    // The node function comes first because the line written below calls it by name.
    if (!vw_node_fn(g, im, w, n->loc)) return;
    // Given props must be the widget's props, its events, or `key`.
    for (u32 i = 0; i < n->prop_count; i++) {
        const AstViewProp *vp = &n->props[i];
        bool known = same(vp->name, vp->name_len, "key", 3) || find_event(w, vp->name, vp->name_len);
        for (u32 k = 0; k < w->prop_count && !known; k++) known = same(w->props[k].name, w->props[k].name_len, vp->name, vp->name_len);
        if (!known) {
            vw_unrecordable(g, zirk_loc_file(vp->loc) ? vp->loc : n->loc,
                            ct_fmt(g->st->arena, "%.*s declares no prop or event '%.*s'", static_cast<int>(n->name_len), n->name,
                                   static_cast<int>(vp->name_len), vp->name));
            return;
        }
    }
    // Both counters step together here, so node variable `__n0` has site 1 and `__n1` has site 2.
    // The site is fixed per place in the view: a widget inside a `for` records the same site in
    // every round.
    u32 k = g->nodes++;
    u32 site = ++g->site;
    zirk_hx_printf(&g->body, "        let __n%u: i64 = __vw_%.*s_%.*s(%s, \"%s\", %u", k, static_cast<int>(im->alias_len), im->alias,
                   static_cast<int>(wl), wn, parent, slot, site);
    // Arguments follow the order in which the widget declares its props, not the order in the
    // view, because the node function takes them by position. If a prop is given twice, the first
    // one with a value counts.
    for (u32 p = 0; p < w->prop_count; p++) {
        const AstProp *pr = &w->props[p];
        const AstViewProp *given = nullptr;
        for (u32 i = 0; i < n->prop_count && !given; i++)
            if (same(n->props[i].name, n->props[i].name_len, pr->name, pr->name_len) && n->props[i].value) given = &n->props[i];
        if (given) {
            zirk_hx_printf(&g->body, ", __vx(%lld)", static_cast<long long>(vw_expr(g, given->value)));
        } else if (pr->default_) {
            // The host module's default function of the prop, as its
            // generated source names it.
            zirk_hx_printf(&g->body, ", %.*s.__dv_%.*s_%.*s()", static_cast<int>(im->alias_len), im->alias, static_cast<int>(wl), wn,
                           static_cast<int>(pr->name_len), pr->name);
        } else {
            vw_unrecordable(g, n->loc,
                            ct_fmt(g->st->arena, "%.*s needs its prop '%.*s', which has no default", static_cast<int>(n->name_len),
                                   n->name, static_cast<int>(pr->name_len), pr->name));
            // The call is left half written here. That does no harm, since the error just set
            // makes ct_view_code drop the buffer.
            return;
        }
    }
    zirk_hx_printf(&g->body, ");\n");
    for (u32 i = 0; i < n->prop_count && !g->error; i++)
        if (const AstEvent *ev = find_event(w, n->props[i].name, n->props[i].name_len)) vw_bind(g, im, ev, &n->props[i], n->loc);
    if (g->error) return;
    char me[32];
    snprintf(me, sizeof me, "__n%u", k);
    // Plain content goes to the slot named `children`, so the widget must declare that one. The
    // node's variable becomes the parent of everything inside.
    if (n->children) {
        if (!has_slot(w, "children", 8)) {
            vw_error(g, n->loc,
                     "%.*s takes no content: it declares no `slot children;` (a widget's content fills its slot children; fill another "
                     "slot with `slot name { ... };`)",
                     static_cast<int>(n->name_len), n->name);
            return;
        }
        vw_nodes(g, n->children, me, "children");
    }
    // Named slots come after the plain content and use the same parent variable, each with its own
    // slot name.
    for (u32 i = 0; i < n->slot_fill_count && !g->error; i++) {
        const AstSlotFill *sf = &n->slot_fills[i];
        if (!has_slot(w, sf->name, sf->name_len)) {
            vw_unrecordable(g, zirk_loc_file(sf->loc) ? sf->loc : n->loc,
                            ct_fmt(g->st->arena, "%.*s declares no slot '%.*s'", static_cast<int>(n->name_len), n->name,
                                   static_cast<int>(sf->name_len), sf->name));
            return;
        }
        char sl[160];
        snprintf(sl, sizeof sl, "%.*s", static_cast<int>(sf->name_len), sf->name);
        vw_nodes(g, sf->nodes, me, sl);
    }
}

// Writes a list of sibling nodes in order, all under the same parent and slot. An `if` or `for`
// makes no node of its own, so what stands in it belongs directly to the surrounding parent. An
// empty list writes nothing.
static void vw_nodes(VwGen *g, const AstViewNode *n, const char *parent, const char *slot) {
    for (; n && !g->error; n = n->next) {
        switch (n->kind) {
        case VIEW_IF:
            if (!n->cond) {
                vw_unrecordable(g, n->loc, "an `if` without a condition");
                return;
            }
            // The recording code keeps the `if` itself, so the branch is chosen each time `__view`
            // runs. The `else` is written even when it is empty.
            zirk_hx_printf(&g->body, "        if (__vx(%lld)) {\n", static_cast<long long>(vw_expr(g, n->cond)));
            vw_nodes(g, n->then_nodes, parent, slot);
            zirk_hx_printf(&g->body, "        } else {\n");
            vw_nodes(g, n->else_nodes, parent, slot);
            zirk_hx_printf(&g->body, "        }\n");
            break;
        case VIEW_FOR:
            if (!n->iter) {
                vw_unrecordable(g, n->loc, "a `for` without what it iterates");
                return;
            }
            // The loop variable keeps its name from the view, because the expressions put back
            // into the body later refer to it. `vnext` opens every round, while `vloop` and `vend`
            // stand outside the loop and so run even when there is nothing to iterate.
            zirk_hx_printf(&g->body, "        __serial.vloop();\n        for (%.*s in __vx(%lld)) {\n        __serial.vnext();\n",
                           static_cast<int>(n->var_name_len), n->var_name, static_cast<long long>(vw_expr(g, n->iter)));
            vw_nodes(g, n->body, parent, slot);
            zirk_hx_printf(&g->body, "        }\n        __serial.vend();\n");
            break;
        case VIEW_INSTANCE:
        case VIEW_NAME:
            if (!n->name || !n->name_len) {
                vw_unrecordable(g, n->loc, "a widget without a name");
                return;
            }
            // A bare name that matches no component can only mean a slot being placed, which gets
            // its own message. If it does match one, vw_instance goes on to say that it is the
            // script's own component.
            if (n->kind == VIEW_NAME && !memchr(n->name, '.', n->name_len) && !find_widget(g->m, n->name, n->name_len)) {
                vw_error(g, n->loc,
                         "a script's view can't place a slot ('%.*s;'): nothing fills the slots of a scriptable component",
                         static_cast<int>(n->name_len), n->name);
                return;
            }
            vw_instance(g, n, parent, slot);
            break;
        default: vw_unrecordable(g, n->loc, "a view node of an unknown kind"); return;
        }
    }
}

// Puts the view's own expressions back where `__vx(N)` stands.
static AstExpr *vw_place(VwGen *g, AstExpr *e) {
    if (!e || e->kind != EXPR_CALL) return e;
    // The whole shape is checked: the name, one integer argument and an index below `expr_count`.
    // With four stored expressions `__vx(3)` gives back the last one, and `__vx(4)` would stay as
    // it is.
    if (e->callee && e->callee->kind == EXPR_IDENT && same(e->callee->name, e->callee->name_len, "__vx", 4) && e->arg_count == 1 &&
        e->args[0] && e->args[0]->kind == EXPR_INT && e->args[0]->int_value >= 0 &&
        static_cast<u64>(e->args[0]->int_value) < g->expr_count)
        return g->exprs[e->args[0]->int_value];
    // The search goes down through call arguments only, which is where the generated text puts its
    // marks besides conditions and iterators. An expression that was put back is not searched
    // itself, so the view's own code is left untouched.
    for (u32 i = 0; i < e->arg_count; i++) e->args[i] = vw_place(g, e->args[i]);
    return e;
}

// Covers the statement kinds that the generated body is made of. If vw_instance or vw_nodes starts
// writing `__vx` in another kind of statement, that kind needs a case here, or the mark stays in
// the code.
static void vw_place_stmts(VwGen *g, AstStmt *s) {
    for (; s; s = s->next) {
        switch (s->kind) {
        case STMT_EXPR: s->expr = vw_place(g, s->expr); break;
        case STMT_LET:
        case STMT_VAR: s->init = vw_place(g, s->init); break;
        case STMT_IF:
            s->cond = vw_place(g, s->cond);
            if (s->then) vw_place_stmts(g, s->then);
            if (s->else_) vw_place_stmts(g, s->else_);
            break;
        case STMT_FOR:
            s->iter = vw_place(g, s->iter);
            if (s->body) vw_place_stmts(g, s->body);
            break;
        case STMT_BLOCK: vw_place_stmts(g, s->stmts); break;
        default: break;
        }
    }
}

// Frees the heap texts only. The expression array and the messages are in the arena, and the
// caller frees the VwGen itself.
static void vw_free(VwGen *g) {
    free(g->body.text);
    free(g->wrappers.text);
    free(g->top.text);
}

// Turns the component's view into code: vw_nodes writes source text, the text is parsed as a small
// module, and its functions and methods are moved into `m` and `c`. The stored expressions then
// replace their marks, and the event wrappers are registered as dispatches.
bool ct_view_code(ComptimeState *st, AstModule *m, AstComponent *c) {
    // The mark holds even when no glue results: lowering builds no native
    // view of a host-driven component.
    c->has_view_code = 1;
    VwGen *g = static_cast<VwGen *>(calloc(1, sizeof(VwGen)));
    if (!g) {
        st->failed = 1;
        return false;
    }
    g->st = st;
    g->m = m;
    g->c = c;
    g->counter = 1;
    // The top nodes have no parent and fill no slot, which is written as -1 and an empty slot
    // name.
    vw_nodes(g, c->view, "-1", "");
    if (g->error || g->body.oom || g->wrappers.oom || g->top.oom) {
        // Running out of memory while writing text has not been reported yet, whereas a view error
        // has, so only the first case gets a message here.
        if (!g->error) ct_error(st, c->loc, zirk_arena_oom_message());
        vw_free(g);
        free(g);
        return false;
    }
    HxBuffer all;
    memset(&all, 0, sizeof all);
    // The float helpers are shared by all node functions of a module. They are left out when this
    // view added no node function or when an earlier component brought them in.
    if (g->top.len && !has_fn(m, "__vwf_f64_bits", 14)) zirk_hx_float_helpers(&all, "__vwf_");
    zirk_hx_printf(&all, "%s", g->top.text ? g->top.text : "");
    // The component `__View` is only a shell that lets the parser read `__view` and the wrappers
    // as methods. They are moved to the real component below.
    zirk_hx_printf(&all, "component __View {\n    fn __view() {\n%s    }\n%s}\n", g->body.text ? g->body.text : "",
                   g->wrappers.text ? g->wrappers.text : "");
    // The text is copied into the arena before the buffer is freed, so names that the parsed tree
    // may hold into it stay valid.
    char *text = all.oom ? nullptr : zirk_arena_strndup(st->arena, all.text, all.len);
    u64 len = all.len;
    free(all.text);
    AstModule *parsed =
        text ? zirk_parse_source(st->arena, text, len, zirk_loc_file(c->loc) ? zirk_loc_file(c->loc) : "<view code>", st->diag, st->user) : nullptr;
    if (!parsed || !parsed->components || !parsed->components->methods) {
        st->failed = 1;
        vw_free(g);
        free(g);
        return false;
    }
    AstFn **tail = &m->fns;
    while (*tail) tail = &(*tail)->next;
    // Generated functions take the component's location, so whatever is said about them points at
    // the component and not at a line of the generated text.
    for (AstFn *f = parsed->fns; f; f = f->next) {
        f->is_generated = 1;
        f->loc = c->loc;
    }
    *tail = parsed->fns;
    // Every parsed method except `__view` is a wrapper. The count sizes both arrays: `recs` for
    // the new dispatches alone, and `all_d` for the old and new ones together.
    u32 nw = 0;
    for (AstFn *f = parsed->components->methods; f; f = f->next) nw += !same(f->name, f->name_len, "__view", 6);
    AstDispatch *recs = nw ? static_cast<AstDispatch *>(zirk_arena_alloc(st->arena, sizeof(AstDispatch) * nw, alignof(AstDispatch)))
                           : nullptr;
    AstDispatch *all_d = nw ? static_cast<AstDispatch *>(zirk_arena_alloc(st->arena, sizeof(AstDispatch) * (c->dispatch_count + nw),
                                                                           alignof(AstDispatch)))
                            : nullptr;
    // Checked before `c` gets its new methods and dispatches, so a failure here leaves both of its
    // lists as they were.
    if (nw && (!recs || !all_d)) {
        st->failed = 1;
        vw_free(g);
        free(g);
        return false;
    }
    u32 k = 0;
    for (AstFn *f = parsed->components->methods; f; f = f->next) {
        f->is_generated = 1;
        f->is_view_code = 1;
        f->loc = c->loc;
        // `__view` is the recording method and not something the host dispatches to. It gets its
        // expressions back here and no record; the marks stand nowhere else.
        if (same(f->name, f->name_len, "__view", 6)) {
            AstStmt *b = f->body ? f->body->stmts : nullptr;
            if (b && !b->next && b->kind == STMT_BLOCK) b = b->stmts;
            vw_place_stmts(g, b);
            continue;
        }
        AstDispatch *d = &recs[k++];
        memset(d, 0, sizeof *d);
        d->loc = c->loc;
        d->name = f->name;
        d->name_len = f->name_len;
        d->params = f->params;
        d->param_count = f->param_count;
    }
    tail = &c->methods;
    while (*tail) tail = &(*tail)->next;
    *tail = parsed->components->methods;
    bool ok = true;
    if (nw) {
        // The wrappers are dispatches the host calls by their names.
        if (c->dispatch_count) memcpy(all_d, c->dispatches, sizeof(AstDispatch) * c->dispatch_count);
        // New records follow the old ones, so the position of each declared dispatch stays the
        // same. With 3 declared and 2 bound events, the wrappers take places 3 and 4.
        memcpy(all_d + c->dispatch_count, recs, sizeof(AstDispatch) * nw);
        c->dispatches = all_d;
        c->dispatch_count += nw;
        // Only the new records are passed on, not the joined list.
        ok = ct_dispatch_unpack(st, m, c, recs, nw);
    }
    vw_free(g);
    free(g);
    return ok;
}

// ---------------------------------------------------------------------------
// Host side: the widgets of a host module for a host program
// ---------------------------------------------------------------------------

static void plan_reason(char *why, u32 cap, const char *what, const char *err) {
    u64 n = strlen(err);
    const char *tail = " stays in the game";
    u64 tl = strlen(tail);
    // The ending is 18 characters long, so 19 asks for at least one character before it and also
    // keeps `err + n - tl` inside the text.
    if (n >= 19 && memcmp(err + n - tl, tail, tl) == 0)
        snprintf(why, cap, "%s is %.*s", what, static_cast<int>(n - tl), err);
    else snprintf(why, cap, "%s does not cross: %s", what, err);
}

// Tells whether a script could use the widget at all: prop types, constant defaults and event
// parameters are checked in that order, and `why` gets the first obstacle. On success `why` is not
// written.
bool ct_widget_ok(GlueTypeLookup *lk, const AstComponent *w, char *why, u32 cap) {
    AstModule *m = lk->m;
    char err[512], what[300];
    for (u32 i = 0; i < w->prop_count; i++) {
        const AstProp *p = &w->props[i];
        snprintf(what, sizeof what, "its prop '%.*s'", static_cast<int>(p->name_len), p->name);
        HxPlan *pl = zirk_hx_plan(lk->st->arena, ct_hx_lookup, lk, m, p->type, err, sizeof err);
        if (pl && pl->kind == HX_VOID) {
            snprintf(why, cap, "void is not a prop type");
            return false;
        }
        if (!pl) {
            plan_reason(why, cap, what, err);
            return false;
        }
    }
    for (u32 i = 0; i < w->prop_count; i++) {
        const AstProp *p = &w->props[i];
        // The script calls the default function of a prop that the view leaves out, so the default
        // must be something a script can compute.
        if (p->default_ && !zirk_module_api_value_ok(m, p->default_)) {
            snprintf(why, cap, "the default of its prop '%.*s' is not a constant a script can compute", static_cast<int>(p->name_len),
                     p->name);
            return false;
        }
    }
    for (u32 e = 0; e < w->event_count; e++) {
        const AstEvent *ev = &w->events[e];
        for (u32 i = 0; i < ev->param_count; i++) {
            snprintf(what, sizeof what, "parameter '%.*s' of its event '%.*s'", static_cast<int>(ev->params[i].name_len),
                     ev->params[i].name, static_cast<int>(ev->name_len), ev->name);
            HxPlan *pl = zirk_hx_plan(lk->st->arena, ct_hx_lookup, lk, m, ev->params[i].type, err, sizeof err);
            if (pl && pl->kind == HX_VOID) {
                plan_reason(why, cap, what, "void");
                return false;
            }
            if (!pl) {
                plan_reason(why, cap, what, err);
                return false;
            }
        }
    }
    return true;
}

// Writes the host's side for one module in two steps: first the typed structs and the
// `view_<alias>` function as one parsed text, then one fire function per widget event through
// ct_dispatch_entry. `vm` is the name under which the generated code reaches the runtime functions
// it calls.
bool ct_view_entries(ComptimeState *st, SrcLoc at, const char *alias, u32 al, AstModule *m, const char *vm, u32 vm_len) {
    GlueTypeLookup lk;
    memset(&lk, 0, sizeof lk);
    lk.st = st;
    lk.m = m;
    lk.alias = alias;
    lk.alias_len = al;
    const AstComponent **ws = static_cast<const AstComponent **>(calloc(VW_MAX_KINDS, sizeof(AstComponent *)));
    if (!ws) {
        st->failed = 1;
        return false;
    }
    u32 nw = 0;
    // A widget that cannot cross is passed over without a message; only a module left with none is
    // an error. The order of `ws` matters from here on, because a widget's index is its kind
    // number in the generated code.
    for (const AstComponent *w = m->components; w && nw < VW_MAX_KINDS; w = w->next) {
        char why[600];
        if (w->is_pub && !w->is_stub && w->prop_count <= VW_MAX_WIDGET_PROPS && ct_widget_ok(&lk, w, why, sizeof why)) ws[nw++] = w;
    }
    char A[160];
    snprintf(A, sizeof A, "%.*s", static_cast<int>(al), alias);
    char V[160];
    snprintf(V, sizeof V, "%.*s", static_cast<int>(vm_len), vm);
    if (!nw) {
        free(ws);
        ct_error(st, at,
                 ct_fmt(st->arena, "vm.gen_view: '%s' declares no widget (a pub component whose props and event parameters cross to a script)",
                        A));
        return false;
    }
    char G[200];
    snprintf(G, sizeof G, "__gv_%s_", A);
    u32 counter = 1;
    HxBuffer b;
    memset(&b, 0, sizeof b);
    // Plans of every prop of every widget, in widget order.
    HxPlan ***plans = static_cast<HxPlan ***>(zirk_arena_alloc(st->arena, sizeof(HxPlan **) * nw, alignof(HxPlan **)));
    bool ok = plans != nullptr;
    for (u32 j = 0; j < nw && ok; j++) {
        const AstComponent *w = ws[j];
        // One entry more than there are props, so that a widget without props does not ask for
        // zero bytes.
        plans[j] = static_cast<HxPlan **>(zirk_arena_alloc(st->arena, sizeof(HxPlan *) * (w->prop_count + 1), alignof(HxPlan *)));
        ok = plans[j] != nullptr;
        for (u32 i = 0; i < w->prop_count && ok; i++) {
            char err[512];
            plans[j][i] = zirk_hx_plan(st->arena, ct_hx_lookup, &lk, m, w->props[i].type, err, sizeof err);
            ok = plans[j][i] != nullptr;
            // The 0 selects the reading side, the counterpart of the 1 in vw_node_fn.
            if (ok) zirk_hx_emit(&b, plans[j][i], 0, G, V, &counter);
        }
    }
    if (!ok) {
        free(ws);
        free(b.text);
        st->failed = 1;
        return false;
    }
    for (u32 j = 0; j < nw; j++) {
        const AstComponent *w = ws[j];
        zirk_hx_printf(&b, "pub struct %s_%.*sProps {", A, static_cast<int>(w->name_len), w->name);
        for (u32 i = 0; i < w->prop_count; i++)
            zirk_hx_printf(&b, " %.*s: %s;", static_cast<int>(w->props[i].name_len), w->props[i].name, plans[j][i]->type_text);
        zirk_hx_printf(&b, " }\n");
    }
    // One case per widget, each holding that widget's props struct. The structs are written before
    // it for that reason, and the node struct after it.
    zirk_hx_printf(&b, "pub tagged %s_Widget {", A);
    for (u32 j = 0; j < nw; j++)
        zirk_hx_printf(&b, " %.*s { p: %s_%.*sProps; }", static_cast<int>(ws[j]->name_len), ws[j]->name, A,
                       static_cast<int>(ws[j]->name_len), ws[j]->name);
    zirk_hx_printf(&b, " }\n");
    zirk_hx_printf(&b, "pub struct %s_Node { id: i64; parent: i64; slot: string; widget: %s_Widget; }\n", A, A);
    // The view owns its nodes: `free` drops each one, releases the block and resets the fields, so
    // a second call finds length 0. The slot function counts a node in before it is filled, and
    // grows the block when full, from 0 to 8, then 16, then 32.
    zirk_hx_printf(&b,
                   "pub struct %s_View { data: *%s_Node; len: i64; cap: i64; }\n"
                   "pub fn %s_View.nodes(*const self) -> []const %s_Node { return self.data[0..self.len]; }\n"
                   "pub fn %s_View.free(*self) {\n    var i: i64 = 0;\n    while (i < self.len) {\n"
                   "        @drop(%s.view_at(self.data as *u8, i, @sizeof(%s_Node)) as *%s_Node);\n        i = i + 1;\n    }\n"
                   "    %s.view_release(self.data as *u8, self.cap * @sizeof(%s_Node));\n    self.data = 0 as *%s_Node;\n"
                   "    self.len = 0;\n    self.cap = 0;\n}\n"
                   "fn %sslot(v: *%s_View) -> *%s_Node {\n    if (v.len == v.cap) {\n        var nc: i64 = v.cap * 2;\n"
                   "        if (nc < 8) { nc = 8; }\n"
                   "        v.data = %s.view_grow(v.data as *u8, v.cap * @sizeof(%s_Node), nc * @sizeof(%s_Node)) as *%s_Node;\n"
                   "        v.cap = nc;\n    }\n    v.len = v.len + 1;\n"
                   "    return %s.view_at(v.data as *u8, v.len - 1, @sizeof(%s_Node)) as *%s_Node;\n}\n",
                   A, A, A, A, A, V, A, A, V, A, A, G, A, A, V, A, A, A, V, A, A);
    zirk_hx_printf(&b, "pub fn view_%s(inst: *%s.Instance, h: %s.Handle) -> %s_View or %s.ViewError {\n", A, V, V, A, V);
    zirk_hx_printf(&b, "    let c: i64 = %s.view_build(inst, h, \"%s\", \"", V, A);
    // The names are joined with a `\n` escape in the generated string, in the order of `ws`.
    // `hd[0]` is compared with an index in this same list below, so the order must not differ
    // between the two.
    for (u32 j = 0; j < nw; j++) zirk_hx_printf(&b, "%s%.*s", j ? "\\n" : "", static_cast<int>(ws[j]->name_len), ws[j]->name);
    zirk_hx_printf(&b, "\");\n    if (c != 0) { return c as %s.ViewError; }\n", V);
    // `hd` is filled anew for every node: the kind in 0, the id in 1, the parent in 2 and the slot
    // text in 3 and 4. `a` points at the node's packed props.
    zirk_hx_printf(&b,
                   "    var v: %s_View = %s_View { data: 0 as *%s_Node; len: 0; cap: 0; };\n    let n: i64 = %s.view_count(inst);\n"
                   "    var hd: [5]i64;\n    var i: i64 = 0;\n    while (i < n) {\n"
                   "        let a: *const i64 = %s.view_node(inst, i, &hd[0]);\n        let d: *%s_Node = %sslot(&v);\n",
                   A, A, A, V, V, A, G);
    for (u32 j = 0; j < nw; j++) {
        const AstComponent *w = ws[j];
        int wl = static_cast<int>(w->name_len);
        zirk_hx_printf(&b, "        %sif (hd[0] == %u) {\n", j ? "else " : "", j);
        zirk_hx_printf(&b,
                       "            *d = %s_Node { id: hd[1]; parent: hd[2]; slot: %s.view_text(hd[3], hd[4]); widget: %s_Widget.%.*s { p: "
                       "%s_%.*sProps {",
                       A, V, A, wl, w->name, A, wl, w->name);
        // The strings lie behind all integers of the node, so the total number of integers is
        // needed before the first prop can be read.
        u64 ti = 0;
        for (u32 i = 0; i < w->prop_count; i++) ti += plans[j][i]->i64_count;
        u64 io = 0, so = 0;
        for (u32 i = 0; i < w->prop_count; i++) {
            char si[32], sz[32];
            snprintf(si, sizeof si, "%llu", static_cast<unsigned long long>(io));
            // Each string takes two integers in this layout. With two props of 2 integers and 1
            // string, then 1 integer and 1 string, `ti` is 3: the first reads from 0 and 3, the
            // second from 2 and 5.
            snprintf(sz, sizeof sz, "%llu", static_cast<unsigned long long>(ti + 2 * so));
            zirk_hx_printf(&b, " %.*s: ", static_cast<int>(w->props[i].name_len), w->props[i].name);
            zirk_hx_read(&b, plans[j][i], 0, G, V, si, sz);
            zirk_hx_printf(&b, ";");
            io += plans[j][i]->i64_count;
            so += plans[j][i]->str_count;
        }
        zirk_hx_printf(&b, " }; }; };\n        }\n");
    }
    zirk_hx_printf(&b, "        i = i + 1;\n    }\n    return v;\n}\n");
    if (b.oom) {
        free(ws);
        free(b.text);
        ct_error(st, at, zirk_arena_oom_message());
        return false;
    }
    char *text = zirk_arena_strndup(st->arena, b.text, b.len);
    u64 len = b.len;
    free(b.text);
    AstModule *parsed =
        text ? zirk_parse_source(st->arena, text, len, zirk_loc_file(at) ? zirk_loc_file(at) : "<view entries>", st->diag, st->user) : nullptr;
    if (!parsed) {
        free(ws);
        st->failed = 1;
        return false;
    }
    // The types and the view function are added before any fire function is made.
    ct_append_glue(st, parsed);
    // One fire function per widget event, through the wrapper the node binds.
    for (u32 j = 0; j < nw && ok; j++) {
        const AstComponent *w = ws[j];
        for (u32 e = 0; e < w->event_count && ok; e++) {
            const AstEvent *ev = &w->events[e];
            AstDispatch d;
            memset(&d, 0, sizeof d);
            d.loc = at;
            d.name = ev->name;
            d.name_len = ev->name_len;
            d.param_count = ev->param_count;
            // The parameters are copied into new records because some of them are renamed below,
            // and the widget's own event must not change.
            d.params = ev->param_count ? static_cast<AstParam *>(zirk_arena_alloc(st->arena, sizeof(AstParam) * ev->param_count,
                                                                                 alignof(AstParam)))
                                       : nullptr;
            if (ev->param_count && !d.params) {
                st->failed = 1;
                ok = false;
                break;
            }
            for (u32 i = 0; i < ev->param_count; i++) {
                AstParam *p = &d.params[i];
                memset(p, 0, sizeof *p);
                p->type = ev->params[i].type;
                const char *pn = ev->params[i].name;
                u32 pl = ev->params[i].name_len;
                // The entry already uses `h`, `inst` and `node`, and its opening lines declare
                // `__n` and `__name`. A parameter with such a name goes by its position instead: a
                // third parameter called `node` becomes `p2`.
                bool taken = same(pn, pl, "h", 1) || same(pn, pl, "inst", 4) || same(pn, pl, "node", 4) || (pl >= 2 && pn[0] == '_' && pn[1] == '_');
                if (taken) {
                    p->name = ct_fmt(st->arena, "p%u", i);
                    p->name_len = p->name ? static_cast<u32>(strlen(p->name)) : 0;
                } else {
                    p->name = pn;
                    p->name_len = pl;
                }
            }
            CtEntryOptions opt;
            memset(&opt, 0, sizeof opt);
            int wl = static_cast<int>(w->name_len), el = static_cast<int>(ev->name_len);
            // For alias `ui`, widget `Button` and event `click` the function is called
            // `fire_ui_Button_click`.
            opt.name = ct_fmt(st->arena, "fire_%s_%.*s_%.*s", A, wl, w->name, el, ev->name);
            opt.extra_params = ", node: i64";
            // These lines run first in the fire function. They ask for the wrapper number bound to
            // the event on that node: -1 returns quietly, any other negative number gives `Gone`,
            // and 4 leads to the wrapper `__ve4`. The wrapper name must match the one vw_bind
            // writes.
            opt.lead = ct_fmt(st->arena,
                              "    let __n: i64 = %s.view_handler(inst, h, node, \"%.*s\", \"%.*s\");\n    if (__n == -1) { return; }\n"
                              "    if (__n < 0) { return %s.DispatchError.Gone; }\n    let __name: string = \"__ve{__n}\";\n",
                              V, wl, w->name, el, ev->name, V);
            // This is the local variable declared in the lines above, so the wrapper to call is
            // chosen when the event fires and not when this code is generated.
            opt.handler = "__name";
            opt.is_pub = 1;
            opt.module = m;
            if (!opt.name || !opt.lead) {
                st->failed = 1;
                ok = false;
                break;
            }
            ok = ct_dispatch_entry(st, at, alias, al, m, &d, &opt, vm, vm_len);
        }
    }
    free(ws);
    return ok;
}

// Resolves the argument of `@view_entries` to an import. It must be a bare alias of a resolved
// module other than the current one, and an import that lists names does not qualify.
bool ct_emit_view_entries(ComptimeState *st, SrcLoc at, const AstExpr *arg, const char *vm, u32 vm_len) {
    const AstImport *im = nullptr;
    if (arg && arg->kind == EXPR_IDENT)
        for (const AstImport *i = st->module->imports; i; i = i->next)
            if (i->resolved && i->resolved != st->module && !i->name_count && same(i->alias, i->alias_len, arg->name, arg->name_len))
                im = i;
    if (!im) {
        ct_error(st, at, "@view_entries takes an imported module: `m`");
        return false;
    }
    return ct_view_entries(st, at, im->alias, im->alias_len, im->resolved, vm, vm_len);
}
