// Completion: arming, the listing mode that turns the facts reporters towards
// the completion callback, and the candidate lists of each place in their
// order. Candidates carry a zero position; all but locals and type aliases
// are declarations.

#include "complete.h"

#include <cstdio>

#include "facts.h"
#include "../front/style.h"

namespace tc {

// State of the single armed request, held in globals, so two requests cannot overlap. A non-null
// g_cmp_fn means armed; g_cmp_what is 0 until a place has been listed and then holds that place's
// CW_ value.
static AstModule *g_cmp_ast;
static const char *g_cmp_marker;
static u32 g_cmp_marker_len;
// Unlike its neighbours this one is not static, so other sources can test whether a request is
// armed.
CompletionFn g_cmp_fn;
static void *g_cmp_user;
static i32 g_cmp_what;

}  // namespace tc

// Arms a request. Only the pointers are stored, so the module, the marker text and the user data
// must stay alive until the check is done.
void zirk_typecheck_complete(AstModule *module, const char *marker, u32 marker_len, CompletionFn fn, void *user) {
    tc::g_cmp_ast = module;
    tc::g_cmp_marker = marker;
    tc::g_cmp_marker_len = marker_len;
    tc::g_cmp_fn = fn;
    tc::g_cmp_user = user;
    tc::g_cmp_what = 0;
}

// Disarms and returns the kind of place that was listed, or 0 when the marker was never met. The
// value is copied first because the reset below wipes it.
i32 zirk_typecheck_complete_end(void) {
    i32 what = tc::g_cmp_what;
    tc::g_cmp_fn = nullptr;
    tc::g_cmp_ast = nullptr;
    tc::g_cmp_what = 0;
    return what;
}

namespace tc {

static SrcLoc zero() {
    SrcLoc l;
    memset(&l, 0, sizeof l);
    return l;
}

// Gate for every entry point below. Since list_begin sets g_cmp_what, the first place found is the
// only one listed, and checks run while listing cannot start a second list. Other modules and the
// phase that builds the tables are turned away too.
bool cmp_can_run(CheckState *s) {
    if (!g_cmp_fn || g_cmp_what || s->module != g_cmp_ast || s->building_tables) return false;
    // A state that has a unit needs that unit's facts; a state without a unit passes.
    if (s->unit && !s->unit->facts) return false;
    return true;
}

// Together with cmp_pending this splits an armed request in two: already listed, or still looking.
// Both are false when nothing is armed.
bool cmp_found(void) { return g_cmp_fn && g_cmp_what != 0; }
bool cmp_pending(void) { return g_cmp_fn && g_cmp_what == 0; }

bool cmp_is_marker(const char *name, u32 len) {
    return g_cmp_marker && name && same_name(name, len, g_cmp_marker, g_cmp_marker_len);
}

// "X.marker": true with X's length.
static bool ends_in_marker(const char *name, u32 len, u32 *prefix_len) {
    // The 2 stands for the dot and at least one character before it. With a 4-character marker,
    // "ab.mark" has length 7, so p is 3, name[2] is the dot and the prefix length is 2; ".mark" is
    // refused.
    if (!g_cmp_marker || len < g_cmp_marker_len + 2) return false;
    u32 p = len - g_cmp_marker_len;
    if (name[p - 1] != '.' || memcmp(name + p, g_cmp_marker, g_cmp_marker_len) != 0) return false;
    *prefix_len = p - 1;
    return true;
}

// Keeps out names that should not be offered: the marker itself, which the parser sees as an
// ordinary name, names starting with `__` or `op_`, and names holding a `~` or `-`.
bool cmp_hidden(const char *name, u32 len) {
    if (cmp_is_marker(name, len)) return true;
    if (len >= 2 && name[0] == '_' && name[1] == '_') return true;
    if (len >= 3 && memcmp(name, "op_", 3) == 0) return true;
    return memchr(name, '~', len) || memchr(name, '-', len);
}

static bool has_dot(const char *name, u32 len) { return memchr(name, '.', len) != nullptr; }

// Listing mode around one place's candidates.
struct Listing {
    // Before the swap, fn, user and module hold what is to be installed; after it they hold what
    // was displaced. The same struct therefore serves to undo the change.
    SymbolObserverFn fn;
    void *user;
    AstModule *module;
    bool quiet;
};
// Every list_begin needs a list_end with the same Listing before the function returns, or the
// completion callback would stay installed as the observer.
static void list_begin(CheckState *s, Listing *l, i32 what) {
    // Set before any candidate is produced, so that cmp_can_run refuses whatever the listing
    // itself sets off. It also marks the place as found even if the list turns out empty.
    g_cmp_what = what;
    g_cmp_listing = 1;
    l->fn = g_cmp_fn;
    l->user = g_cmp_user;
    l->module = s->module;
    sym_swap_observer(&l->fn, &l->user, &l->module);
    l->quiet = s->quiet;
    // The state may be quiet when the marker is reached, for instance inside a probe, so the flag
    // is cleared for the listing and put back afterwards.
    s->quiet = false;
}
static void list_end(CheckState *s, Listing *l) {
    // The second swap puts the earlier observer back.
    sym_swap_observer(&l->fn, &l->user, &l->module);
    s->quiet = l->quiet;
    g_cmp_listing = 0;
    g_cmp_label = nullptr;
    g_cmp_insert = nullptr;
}

// An identifier or a chain of field accesses from one, dotted; 0 otherwise.
static u32 cmp_chain(AstExpr *e, char *buf) {
    // The buffer needs at least 255 bytes, for 254 characters and the terminator. Parts are
    // gathered from the last name to the first and written in reverse: for `a.b.c` they are c, b,
    // a, and the text comes out as "a.b.c" with length 5.
    AstExpr *parts[64];
    u32 n = 0;
    // Stopping at 63 fields leaves room for the identifier in the 64 slots. On a deeper chain e is
    // still a field here, so the next test returns 0.
    while (e && e->kind == EXPR_FIELD && n < 63) {
        parts[n++] = e;
        e = e->base;
    }
    if (!e || e->kind != EXPR_IDENT) return 0;
    parts[n++] = e;
    u32 len = 0;
    for (u32 i = n; i > 0; i--) {
        AstExpr *p = parts[i - 1];
        u32 add = p->name_len + (i < n ? 1 : 0);
        // Checked before writing, with the dot counted in add. The first part has no dot.
        if (len + add > 254) return 0;
        if (i < n) buf[len++] = '.';
        memcpy(buf + len, p->name, p->name_len);
        len += p->name_len;
    }
    buf[len] = 0;
    return len;
}

// A plain name only has to be an import alias. A dotted one needs an alias as its first segment
// and also some function or struct named below the whole prefix, since nested modules have no
// alias of their own to look up.
static bool cmp_is_module_prefix(CheckState *s, const char *name, u32 len) {
    const char *dot = static_cast<const char *>(memchr(name, '.', len));
    if (!dot) return find_import_alias(s, name, len) != nullptr;
    if (!find_import_alias(s, name, (u32)(dot - name))) return false;
    // The length test comes first so that memcmp and the dot test stay inside the table name, and
    // so that something follows the dot.
    for (u32 i = 0; i < s->fn_count; i++)
        if (s->fns[i].name_len > len + 1 && memcmp(s->fns[i].name, name, len) == 0 && s->fns[i].name[len] == '.') return true;
    for (u32 i = 0; i < s->struct_count; i++)
        if (s->structs[i].name_len > len + 1 && memcmp(s->structs[i].name, name, len) == 0 && s->structs[i].name[len] == '.')
            return true;
    return false;
}

// The signs are tested separately because a function may carry just one of them. Setters count as
// methods, so they do not appear among free functions.
static bool is_method(TcFn *f) { return f->has_receiver || f->component_method || f->setter_of || (f->decl && f->decl->receiver); }

static void const_type(CheckState *s, AstConst *c, Rtype *t) {
    // The resolve must stay between the two probe calls, which share the saved state in save.
    ProbeSave save;
    probe_begin(s, &save);
    resolve_type_ref_lenient(t, s, c->type);
    probe_end(s, &save);
}

// ---------------------------------------------------------------------------
// Lists shared by the places

static void cmp_types(CheckState *s) {
    // Dotted names belong to modules and are offered by cmp_module_members once their prefix is
    // written, so each loop here skips them. The Rtype built for a candidate carries its index in
    // its own table, which ties the name to the right entry.
    for (u32 i = 0; i < s->struct_count; i++) {
        TcStruct *st = &s->structs[i];
        if (has_dot(st->name, st->name_len) || cmp_hidden(st->name, st->name_len)) continue;
        Rtype t = rt(RK_STRUCT);
        t.index = i;
        sym_type_of(s, st->name, st->name_len, zero(), t, true);
    }
    for (u32 i = 0; i < s->enum_count; i++) {
        TcEnum *en = &s->enums[i];
        if (has_dot(en->name, en->name_len) || cmp_hidden(en->name, en->name_len)) continue;
        Rtype t = rt(RK_ENUM);
        t.index = i;
        sym_type_of(s, en->name, en->name_len, zero(), t, true);
    }
    for (u32 i = 0; i < s->tagged_count; i++) {
        TcTagged *tg = &s->tagged[i];
        if (has_dot(tg->name, tg->name_len) || cmp_hidden(tg->name, tg->name_len)) continue;
        Rtype t = rt(RK_TAGGED);
        t.index = i;
        sym_type_of(s, tg->name, tg->name_len, zero(), t, true);
    }
    for (u32 i = 0; i < s->component_count; i++) {
        TcComponent *c = &s->components[i];
        if (has_dot(c->name, c->name_len) || cmp_hidden(c->name, c->name_len)) continue;
        sym_component(s, c->name, c->name_len, zero(), c->decl, true);
    }
    for (AstTypeAlias *a = s->module->aliases; a; a = a->next)
        if (!has_dot(a->name, a->name_len) && !cmp_hidden(a->name, a->name_len))
            sym_module_level(s, a->name, a->name_len, zero(), nullptr, 0);
}

static void cmp_module_names(CheckState *s) {
    // Imports made by the compiler, style imports and imports without an alias give no name that
    // could be written here.
    for (AstImport *im = s->module->imports; im; im = im->next)
        if (im->origin != AST_IMPORT_COMPILER && !im->style_import && im->alias_len && !cmp_hidden(im->alias, im->alias_len))
            sym_module(s, im->alias, im->alias_len, zero(), im, true);
}

// The rest of a table name after the prefix, when it is an offered one.
static bool member_rest(const char *name, u32 len, const char *prefix, u32 plen, const char **rest, u32 *rlen) {
    // The prefix includes its closing dot. With "ui." and plen 3, "ui.Button" leaves "Button" with
    // length 6, while "ui.sub.Button" is refused because its rest still has a dot. The outputs are
    // meaningful only on true.
    if (len <= plen || memcmp(name, prefix, plen) != 0) return false;
    *rest = name + plen;
    *rlen = len - plen;
    return !has_dot(*rest, *rlen) && !cmp_hidden(*rest, *rlen);
}

// Mode 0 lists everything in the module, mode 1 stops after the types, components and aliases, and
// mode 2 keeps only enums and tagged types, the ones a match pattern can name. The prefix must end
// in its dot.
static void cmp_module_members(CheckState *s, const char *prefix, u32 plen, u32 mode) {
    const char *r;
    u32 rl;
    if (mode != 2)
        for (u32 i = 0; i < s->struct_count; i++)
            if (member_rest(s->structs[i].name, s->structs[i].name_len, prefix, plen, &r, &rl)) {
                Rtype t = rt(RK_STRUCT);
                t.index = i;
                sym_type_of(s, r, rl, zero(), t, true);
            }
    for (u32 i = 0; i < s->enum_count; i++)
        if (member_rest(s->enums[i].name, s->enums[i].name_len, prefix, plen, &r, &rl)) {
            Rtype t = rt(RK_ENUM);
            t.index = i;
            sym_type_of(s, r, rl, zero(), t, true);
        }
    for (u32 i = 0; i < s->tagged_count; i++)
        if (member_rest(s->tagged[i].name, s->tagged[i].name_len, prefix, plen, &r, &rl)) {
            Rtype t = rt(RK_TAGGED);
            t.index = i;
            sym_type_of(s, r, rl, zero(), t, true);
        }
    // The order of the blocks matters, because modes 1 and 2 work by returning early between them.
    if (mode == 2) return;
    for (u32 i = 0; i < s->component_count; i++)
        if (member_rest(s->components[i].name, s->components[i].name_len, prefix, plen, &r, &rl))
            sym_component(s, r, rl, zero(), s->components[i].decl, true);
    for (AstTypeAlias *a = s->module->aliases; a; a = a->next)
        if (member_rest(a->name, a->name_len, prefix, plen, &r, &rl)) sym_alias(s, a, r, rl, zero(), true);
    if (mode == 1) return;
    for (u32 i = 0; i < s->fn_count; i++) {
        TcFn *f = &s->fns[i];
        if (is_method(f) || !member_rest(f->name, f->name_len, prefix, plen, &r, &rl)) continue;
        // cmp_hidden catches only a leading `__`. A function with the pair anywhere in its rest is
        // left out here, as such a name joins an owner and a member.
        bool dunder = false;
        for (u32 k = 0; k + 1 < rl; k++) dunder = dunder || (r[k] == '_' && r[k + 1] == '_');
        if (!dunder) sym_fn_ref(s, r, rl, zero(), f, true);
    }
    for (u32 i = 0; i < s->global_count; i++)
        if (member_rest(s->globals[i].name, s->globals[i].name_len, prefix, plen, &r, &rl))
            sym_global(s, r, rl, zero(), &s->globals[i], true);
    for (AstConst *c = s->module->consts; c; c = c->next)
        if (member_rest(c->name, c->name_len, prefix, plen, &r, &rl)) {
            Rtype t;
            // A constant without a written type leaves t unset, so null is passed below instead of
            // its address.
            if (c->type) const_type(s, c, &t);
            sym_const(s, r, rl, zero(), c, c->type ? &t : nullptr, true);
        }
}

// Finds methods by the receiver name in their declaration, so an entry without a declaration is
// never matched. The type name must be written as the receiver is.
static void cmp_methods(CheckState *s, const char *tname, u32 tlen) {
    for (u32 i = 0; i < s->fn_count; i++) {
        AstFn *d = s->fns[i].decl;
        if (!d || !d->receiver || !same_name(d->receiver, d->receiver_len, tname, tlen)) continue;
        const char *n = s->fns[i].name;
        u32 l = s->fns[i].name_len;
        // Keeps what follows the last dot: for "Vec.len" k stops at 4, leaving "len" with length
        // 3. A name without a dot is used whole.
        for (u32 k = l; k > 0; k--)
            if (n[k - 1] == '.') {
                n += k;
                l -= k;
                break;
            }
        if (!cmp_hidden(n, l)) sym_fn_ref(s, n, l, zero(), &s->fns[i], true);
    }
}

// Offers an accessor that has no declaration to point at, so its signature text is put together
// here from the enum's name and sig.
static void cmp_enum_accessor(CheckState *s, u32 eidx, const char *name, const char *sig) {
    if (eidx >= s->enum_count) return;
    TcEnum *en = &s->enums[eidx];
    char buf[512];
    const char *sn = en->name;
    u32 sl = en->name_len;
    // Shows only the last segment of the enum's name, after a `.` or `~`. The owner passed to
    // sym_member stays the full name.
    for (u32 k = sl; k > 0; k--)
        if (sn[k - 1] == '.' || sn[k - 1] == '~') {
            sn += k;
            sl -= k;
            break;
        }
    // The cut at 200 characters leaves ample room in buf for the accessor and its signature. The
    // text is copied into the arena because buf ends with this call.
    snprintf(buf, sizeof buf, "fn %.*s.%s%s", (int)(sl > 200 ? 200 : sl), sn, name, sig);
    sym_member(s, SK_METHOD, name, (u32)strlen(name), zero(), arena_str(s, buf), en->name, en->name_len, zero(), true);
}

// Only the first written_count fields count as given; entries after them were not written in the
// literal. A null literal gives nothing, which lets callers use the same lists outside a literal.
static bool lit_gives(AstExpr *lit, const char *name, u32 len) {
    if (!lit) return false;
    for (u32 i = 0; i < lit->written_count && i < lit->field_count; i++)
        if (same_name(lit->fields[i].name, lit->fields[i].name_len, name, len)) return true;
    return false;
}

static void cmp_struct_fields(CheckState *s, u32 sidx, AstExpr *lit) {
    if (sidx >= s->struct_count) return;
    TcStruct *st = &s->structs[sidx];
    // An opaque struct that comes from a stub shows no fields at all.
    if (st->decl && st->decl->is_opaque && st->decl->stub_origin) return;
    for (u32 i = 0; i < st->field_count; i++) {
        const char *n = st->field_names[i];
        u32 l = st->field_name_lens[i];
        // Inside a literal, a field that already has an entry is not offered twice.
        if (cmp_hidden(n, l) || lit_gives(lit, n, l)) continue;
        sym_field(s, n, l, zero(), sidx, st->field_types[i], true);
    }
}

// `@dispatch` methods with their signatures; one the arena cannot build is skipped.
static void cmp_dispatches(CheckState *s, AstDispatch *ds, u32 count) {
    for (u32 i = 0; i < count; i++) {
        if (cmp_hidden(ds[i].name, ds[i].name_len)) continue;
        if (TcFn *f = dispatch_sig(s, &ds[i])) sym_fn_ref(s, ds[i].name, ds[i].name_len, zero(), f, true);
    }
}

// Whether a view node sets the member already. Entries the style pass
// inserted carry the prop declaration's own name text and do not count.
static bool node_gives(AstComponent *c, AstViewNode *node, const char *name, u32 len) {
    if (!node || node->kind != VIEW_INSTANCE) return false;
    for (u32 i = 0; i < node->prop_count; i++) {
        AstViewProp *vp = &node->props[i];
        if (!same_name(vp->name, vp->name_len, name, len)) continue;
        bool inserted = false;
        // The pointers are compared on purpose. The text of a matching prop is equal in both
        // cases, so comparing text would make a written entry look inserted and offer it again.
        for (u32 k = 0; k < c->prop_count && !inserted; k++) inserted = vp->name == c->props[k].name;
        if (!inserted) return true;
    }
    return false;
}

// Serves three places. With a literal or a view node it lists only the props and events not yet
// set there; with neither it lists everything reachable after a dot, including variables, states,
// methods and dispatches.
static void cmp_component(CheckState *s, AstComponent *c, AstExpr *lit, AstViewNode *node = nullptr) {
    if (!c) return;
    for (u32 i = 0; i < c->prop_count; i++)
        if (!cmp_hidden(c->props[i].name, c->props[i].name_len) && !lit_gives(lit, c->props[i].name, c->props[i].name_len) &&
            !node_gives(c, node, c->props[i].name, c->props[i].name_len))
            sym_comp_member(s, c, c->props[i].name, c->props[i].name_len, zero(), true);
    for (u32 i = 0; i < c->event_count; i++)
        if (!cmp_hidden(c->events[i].name, c->events[i].name_len) && !lit_gives(lit, c->events[i].name, c->events[i].name_len) &&
            !node_gives(c, node, c->events[i].name, c->events[i].name_len))
            sym_comp_member(s, c, c->events[i].name, c->events[i].name_len, zero(), true);
    // Variables, states and methods cannot be set from outside, so the list for a literal or a
    // view node ends here.
    if (lit || node) return;
    for (u32 i = 0; i < c->var_count; i++)
        if (!cmp_hidden(c->vars[i].name, c->vars[i].name_len))
            sym_comp_member(s, c, c->vars[i].name, c->vars[i].name_len, zero(), true);
    for (u32 i = 0; i < c->state_count; i++)
        if (!cmp_hidden(c->states[i].name, c->states[i].name_len))
            sym_comp_member(s, c, c->states[i].name, c->states[i].name_len, zero(), true);
    for (AstFn *m = c->methods; m; m = m->next) {
        const char *n = m->name;
        u32 l = m->name_len;
        for (u32 k = l; k > 0; k--)
            if (n[k - 1] == '.') {
                n += k;
                l -= k;
                break;
            }
        if (cmp_hidden(n, l)) continue;
        // A method without an entry in the function table has no resolved signature. It is still
        // offered, with "(...)" in place of its parameters.
        TcFn *f = fn_entry_of(s, m);
        if (f) {
            sym_fn_ref(s, n, l, zero(), f, true);
        } else {
            char buf[300];
            snprintf(buf, sizeof buf, "fn %.*s(...)", (int)(l > 200 ? 200 : l), n);
            sym_member(s, SK_METHOD, n, l, zero(), arena_str(s, buf), c->name, c->name_len, m->loc, true);
        }
    }
    cmp_dispatches(s, c->dispatches, c->dispatch_count);
}

// With label set, each variant is shown as "Type.Variant", for places where the type has not been
// written yet. Without it the variant stands alone after the written qualifier.
static void tagged_variants(CheckState *s, u32 tidx, bool label) {
    if (tidx >= s->tagged_count) return;
    TcTagged *tg = &s->tagged[tidx];
    for (u32 i = 0; i < tg->variant_count; i++) {
        AstTaggedVariant *v = &tg->variants[i];
        if (cmp_hidden(v->name, v->name_len)) continue;
        if (label) {
            char buf[512];
            // Two names cut to 240 characters, a dot and the terminator need at most 482 bytes, so
            // the text fits.
            snprintf(buf, sizeof buf, "%.*s.%.*s", (int)(tg->name_len > 240 ? 240 : tg->name_len), tg->name,
                     (int)(v->name_len > 240 ? 240 : v->name_len), v->name);
            g_cmp_label = arena_str(s, buf);
        }
        sym_tagged_variant(s, v->name, v->name_len, zero(), tidx, true);
        // Reset after each variant, since a label left behind would be attached to the next
        // candidate reported.
        g_cmp_label = nullptr;
    }
}

// ---------------------------------------------------------------------------
// Identifier

static void cmp_scope(CheckState *s) {
    // Goes from the innermost local outwards and skips a name that a later local shadows. With
    // locals x, y, x the last x is listed, then y, and the first x is dropped because k finds the
    // one at index 2.
    for (u32 i = s->local_count; i > 0; i--) {
        CheckLocal *l = &s->locals[i - 1];
        if (cmp_hidden(l->name, l->name_len)) continue;
        bool later = false;
        for (u32 k = i; k < s->local_count && !later; k++)
            later = same_name(s->locals[k].name, s->locals[k].name_len, l->name, l->name_len);
        if (later) continue;
        sym_local(s, l->name, l->name_len, zero(), l);
    }
    // Setters of the current component are table functions without a declaration. They are offered
    // without the component's name and the two separator characters: for a 3-character component,
    // a 12-character function name loses 5 and keeps 7.
    if (AstComponent *c = s->cur_component)
        for (u32 i = 0; i < s->fn_count; i++) {
            TcFn *f = &s->fns[i];
            if (f->setter_of != c || f->decl || f->setter_var >= c->var_count) continue;
            if (f->name_len > c->name_len + 2) sym_fn_ref(s, f->name + c->name_len + 2, f->name_len - c->name_len - 2, zero(), f, true);
        }
    for (u32 i = 0; i < s->global_count; i++) {
        TcGlobal *g = &s->globals[i];
        if (!has_dot(g->name, g->name_len) && !cmp_hidden(g->name, g->name_len)) sym_global(s, g->name, g->name_len, zero(), g, true);
    }
    for (AstConst *c = s->module->consts; c; c = c->next) {
        if (has_dot(c->name, c->name_len) || cmp_hidden(c->name, c->name_len)) continue;
        Rtype t;
        if (c->type) const_type(s, c, &t);
        sym_const(s, c->name, c->name_len, zero(), c, c->type ? &t : nullptr, true);
    }
    for (u32 i = 0; i < s->fn_count; i++) {
        TcFn *f = &s->fns[i];
        if (is_method(f) || has_dot(f->name, f->name_len) || cmp_hidden(f->name, f->name_len)) continue;
        // Support and generated functions have entries in the table but were not written by the
        // user, so they are not offered.
        if (f->decl && (f->decl->is_support || f->decl->is_generated)) continue;
        sym_fn_ref(s, f->name, f->name_len, zero(), f, true);
    }
    cmp_types(s);
    cmp_module_names(s);
}

// ---------------------------------------------------------------------------
// After a dot

static void value_members(CheckState *s, AstExpr *obj) {
    // A component instance and `self` are settled before the type is probed, because their members
    // come from the component's declaration and not from a type table.
    if (AstComponent *c = expr_instance_component(s, obj)) {
        cmp_component(s, c, nullptr);
        return;
    }
    if (s->cur_component && obj->kind == EXPR_IDENT && name_is(obj->name, obj->name_len, "self")) {
        cmp_component(s, s->cur_component, nullptr);
        return;
    }
    Rtype t;
    probe_type(&t, s, obj);
    // Member access sees through pointers and optionals, so they are peeled off, at most seven
    // layers. For an optional pointer to a struct two steps reach the struct.
    for (u32 layer = 0; layer < 7 && (t.kind == RK_PTR || t.kind == RK_OPTIONAL) && t.inner; layer++) t = *t.inner;
    if (obj->kind == EXPR_IDENT)
        for (u32 i = s->narrowing_count; i > 0; i--) {
            CheckNarrowing *n = &s->narrowings[i - 1];
            if (!same_name(n->name, n->name_len, obj->name, obj->name_len)) continue;
            if (n->tagged >= 0 && (u32)n->tagged < s->tagged_count && n->variant >= 0 &&
                (u32)n->variant < s->tagged[n->tagged].variant_count) {
                TcTagged *tg = &s->tagged[n->tagged];
                AstTaggedVariant *v = &tg->variants[n->variant];
                for (u32 k = 0; k < v->field_count; k++)
                    sym_tagged_field(s, v->fields[k].name, v->fields[k].name_len, zero(), (u32)n->tagged, v->name, v->name_len, true);
            } else if (n->tagged < 0 && n->constraint && n->constraint->kind == TREF_COMPONENT) {
                cmp_dispatches(s, n->constraint->dispatches, n->constraint->dispatch_count);
            }
            return;
        }
    if (t.kind == RK_STRUCT) {
        cmp_struct_fields(s, t.index, nullptr);
    } else if (t.kind == RK_ENUM) {
        // Each value of an enum has these two accessors without declaring them. Here they are
        // shown as methods on a value; after the enum's own name cmp_field_marker shows other
        // signatures.
        cmp_enum_accessor(s, t.index, "name", "(*const self) -> []const u8");
        cmp_enum_accessor(s, t.index, "desc", "(*const self) -> []const u8");
    } else if (t.kind == RK_STRING || t.kind == RK_SLICE || t.kind == RK_ARRAY) {
        const char *on = rtype_name(s, t);
        sym_member(s, SK_FIELD, "len", 3, zero(), "len: i64", on, (u32)strlen(on), zero(), true);
    }
    // Declared methods come after the fields and built-in accessors. The index is checked against
    // the table before the type's name is read.
    if (t.kind == RK_STRUCT && t.index < s->struct_count) cmp_methods(s, s->structs[t.index].name, s->structs[t.index].name_len);
    if (t.kind == RK_ENUM && t.index < s->enum_count) cmp_methods(s, s->enums[t.index].name, s->enums[t.index].name_len);
    if (t.kind == RK_TAGGED && t.index < s->tagged_count) cmp_methods(s, s->tagged[t.index].name, s->tagged[t.index].name_len);
}

// Decides what the text before the dot means. The order is the rule: module prefix, enum, tagged
// type, local or global, struct, component. Anything else, such as a call, is treated as a value
// and listed by its type.
static void cmp_field_marker(CheckState *s, AstExpr *obj) {
    char chain[256];
    u32 cl = cmp_chain(obj, chain);
    Listing l;
    if (cl && cmp_is_module_prefix(s, chain, cl)) {
        list_begin(s, &l, CW_MODULE_MEMBERS);
        // Replaces the terminator with the dot that the member list expects. cmp_chain returns at
        // most 254, so the write stays inside the 256 bytes, and the length is passed explicitly,
        // so no terminator is needed.
        chain[cl] = '.';
        cmp_module_members(s, chain, cl + 1, 0);
        list_end(s, &l);
        return;
    }
    list_begin(s, &l, CW_MEMBERS);
    i32 k;
    if (cl && (k = find_enum(s, chain, cl)) >= 0) {
        TcEnum *en = &s->enums[k];
        for (u32 i = 0; i < en->variant_count; i++)
            sym_enum_variant(s, en->variants[i].name, en->variants[i].name_len, zero(), (u32)k, true);
        // These belong to the enum's name, not to a value, so name and desc take the value as an
        // argument here.
        cmp_enum_accessor(s, (u32)k, "from_value", "(n: integer) -> ?Self");
        cmp_enum_accessor(s, (u32)k, "name", "(value) -> []const u8");
        cmp_enum_accessor(s, (u32)k, "desc", "(value) -> []const u8");
        cmp_methods(s, en->name, en->name_len);
    } else if (cl && (k = find_tagged_aliased(s, chain, cl)) >= 0) {
        tagged_variants(s, (u32)k, false);
        cmp_methods(s, s->tagged[k].name, s->tagged[k].name_len);
    } else if (cl && (find_local(s, chain, cl) || find_global(s, chain, cl))) {
        value_members(s, obj);
    } else if (cl && (k = find_struct_aliased(s, chain, cl)) >= 0) {
        cmp_methods(s, s->structs[k].name, s->structs[k].name_len);
    } else if (cl && (k = find_component(s, chain, cl)) >= 0) {
        cmp_component(s, s->components[k].decl, nullptr);
    } else {
        value_members(s, obj);
    }
    list_end(s, &l);
}

// ---------------------------------------------------------------------------
// `is`, struct literals

static void cmp_is(CheckState *s, AstExpr *e) {
    // The marker can be the whole type name or follow a qualifier. The caller has already made
    // sure that e->type is a named type.
    AstTypeRef *ref = e->type;
    Listing l;
    u32 pl = 0;
    if (cmp_is_marker(ref->name, ref->name_len)) {
        list_begin(s, &l, CW_MEMBERS);
        Rtype t;
        probe_type(&t, s, e->expr);
        // One pointer layer is looked through, so a pointer to a tagged value offers the same
        // variants.
        if (t.kind == RK_PTR && t.inner) t = *t.inner;
        if (t.kind == RK_TAGGED && t.index < s->tagged_count) {
            u32 idx = t.index;
            // A canonical index that is not negative names the entry that stands for this type,
            // and the variants are reported under that one.
            if (s->tagged[idx].canonical >= 0) idx = (u32)s->tagged[idx].canonical;
            if (idx < s->tagged_count && !cmp_hidden(s->tagged[idx].name, s->tagged[idx].name_len)) tagged_variants(s, idx, true);
        }
        // The variants of the operand's own type come first, being the likeliest answer, and the
        // general type names follow.
        cmp_types(s);
        cmp_module_names(s);
        list_end(s, &l);
        return;
    }
    // Returning before list_begin leaves g_cmp_what at 0, which is how cmp_expr learns that this
    // `is` did not hold the marker.
    if (!ends_in_marker(ref->name, ref->name_len, &pl)) return;
    i32 k = find_tagged_aliased(s, ref->name, pl);
    // A tagged type wins over a module of the same name, so modules are tried only when no type
    // was found.
    if (k < 0 && cmp_is_module_prefix(s, ref->name, pl)) {
        list_begin(s, &l, CW_MODULE_MEMBERS);
        char buf[257];
        if (pl <= 255) {
            // Copies one byte more than the prefix, and that byte is the dot in front of the
            // marker. With pl at most 255 this fits in buf.
            memcpy(buf, ref->name, pl + 1);
            cmp_module_members(s, buf, pl + 1, 1);
        }
        list_end(s, &l);
        return;
    }
    list_begin(s, &l, CW_MEMBERS);
    // An unknown qualifier gives an empty list, but the place still counts as found and the search
    // ends.
    if (k >= 0) tagged_variants(s, (u32)k, false);
    list_end(s, &l);
}

static void cmp_literal(CheckState *s, AstExpr *lit) {
    Listing l;
    list_begin(s, &l, CW_LITERAL_FIELDS);
    bool qualified = false;
    // A component literal is recognised first, since it takes props and events instead of struct
    // fields.
    i32 ci = struct_lit_component(s, lit, &qualified);
    if (ci >= 0 && (u32)ci < s->component_count) {
        cmp_component(s, s->components[ci].decl, lit);
    } else if (!lit->field_count || lit->fields[0].value) {
        i32 k = find_struct_aliased(s, lit->name, lit->name_len);
        if (k >= 0) cmp_struct_fields(s, (u32)k, lit);
    } else {
        AstLitField *v = &lit->fields[0];
        // A first field without a value is read as a second name after the literal's own. It is
        // tried as a variant of the tagged type lit->name, whose remaining fields are then
        // offered; failing that, the two are joined with a dot below and looked up as a struct.
        i32 t = find_tagged_aliased(s, lit->name, lit->name_len);
        if (t >= 0) {
            TcTagged *tg = &s->tagged[t];
            for (u32 i = 0; i < tg->variant_count; i++) {
                AstTaggedVariant *tv = &tg->variants[i];
                if (!same_name(tv->name, tv->name_len, v->name, v->name_len)) continue;
                for (u32 f = 0; f < tv->field_count; f++)
                    if (!cmp_hidden(tv->fields[f].name, tv->fields[f].name_len) &&
                        !lit_gives(lit, tv->fields[f].name, tv->fields[f].name_len))
                        sym_tagged_field(s, tv->fields[f].name, tv->fields[f].name_len, zero(), (u32)t, tv->name, tv->name_len, true);
            }
        } else if ((u64)lit->name_len + 1 + v->name_len <= 255) {
            char buf[256];
            // The length test above guarantees that nothing is cut off, so w is the full length of
            // the joined name. Names of 2 and 6 characters give 9.
            int w = snprintf(buf, sizeof buf, "%.*s.%.*s", (int)lit->name_len, lit->name, (int)v->name_len, v->name);
            i32 k = find_struct_aliased(s, buf, (u32)w);
            if (k >= 0) cmp_struct_fields(s, (u32)k, lit);
        }
    }
    list_end(s, &l);
}

// Returns true when e held the marker and a list was made. The shape of e selects the place: a
// bare name lists the scope, a field lists members, `is` lists types, and a literal lists its
// unset fields.
bool cmp_expr(CheckState *s, AstExpr *e) {
    if (!cmp_can_run(s) || !e) return false;
    if (e->kind == EXPR_IDENT && cmp_is_marker(e->name, e->name_len)) {
        Listing l;
        list_begin(s, &l, CW_SCOPE);
        cmp_scope(s);
        list_end(s, &l);
        return true;
    }
    if (e->kind == EXPR_FIELD && e->base && cmp_is_marker(e->name, e->name_len)) {
        cmp_field_marker(s, e->base);
        return true;
    }
    if (e->kind == EXPR_IS && e->type && e->type->kind == TREF_NAMED) {
        cmp_is(s, e);
        // cmp_is may decline when its type does not hold the marker, so the answer is read from
        // the state it leaves.
        return g_cmp_what != 0;
    }
    if (e->kind == EXPR_STRUCT_LIT)
        for (u32 i = 0; i < e->field_count; i++)
            if (cmp_is_marker(e->fields[i].name, e->fields[i].name_len)) {
                cmp_literal(s, e);
                return true;
            }
    return false;
}

// Handles the marker as a view node's name or as the name of one of its props. Props are searched
// only when inst is known, because the list to offer comes from that component.
bool cmp_try_view(CheckState *s, AstViewNode *node, AstComponent *owner, AstComponent *inst) {
    if (!cmp_can_run(s) || !node) return false;
    bool here = (node->kind == VIEW_NAME || node->kind == VIEW_INSTANCE) && cmp_is_marker(node->name, node->name_len);
    if (!here && inst && node->kind == VIEW_INSTANCE)
        for (u32 i = 0; i < node->prop_count && !here; i++) here = cmp_is_marker(node->props[i].name, node->props[i].name_len);
    if (!here) return false;
    Listing l;
    list_begin(s, &l, CW_COMPONENT_NAMES);
    // Passing the node keeps props that are already set on it out of the list.
    if (inst) cmp_component(s, inst, nullptr, node);
    // The owner's slots can be placed in its view by name, so they are offered beside the
    // components.
    if (owner)
        for (u32 i = 0; i < owner->slot_count; i++)
            if (!cmp_hidden(owner->slots[i].name, owner->slots[i].name_len))
                sym_comp_member(s, owner, owner->slots[i].name, owner->slots[i].name_len, zero(), true);
    for (u32 i = 0; i < s->component_count; i++) {
        TcComponent *tc = &s->components[i];
        if (!has_dot(tc->name, tc->name_len) && !cmp_hidden(tc->name, tc->name_len))
            sym_component(s, tc->name, tc->name_len, zero(), tc->decl, true);
    }
    cmp_module_names(s);
    list_end(s, &l);
    return true;
}

// Whether fn takes exactly the event's parameters (after skip hidden ones)
// and returns nothing.
static bool fits_event(TcFn *fn, u32 skip, const Rtype *params, u32 count) {
    // The first test must precede the subtraction, which would wrap around for an unsigned count
    // smaller than skip. A method with its receiver and two parameters has count 3, so with skip 1
    // it fits an event of two.
    if (fn->param_count < skip || fn->param_count - skip != count || fn->result.kind != RK_VOID) return false;
    for (u32 i = 0; i < count; i++)
        if (!types_match(&fn->param_types[i + skip], &params[i], true)) return false;
    return true;
}

// Lists the functions that could handle ev: the owner's own first, then free functions. Candidates
// whose signature does not fit the event are left out.
bool cmp_event_handler(CheckState *s, AstEvent *ev, AstExpr *h, AstComponent *owner) {
    if (!cmp_can_run(s) || !ev || !h || h->kind != EXPR_IDENT || !cmp_is_marker(h->name, h->name_len)) return false;
    Rtype params[AST_MAX_EVENT_PARAMS];
    // Clamped to the size of params, which both loops below index.
    u32 count = ev->param_count < AST_MAX_EVENT_PARAMS ? ev->param_count : AST_MAX_EVENT_PARAMS;
    for (u32 i = 0; i < count; i++) resolve_type_ref_lenient(&params[i], s, ev->params[i].type);
    Listing l;
    list_begin(s, &l, CW_COMPONENT_NAMES);
    if (owner)
        for (u32 i = 0; i < s->fn_count; i++) {
            TcFn *f = &s->fns[i];
            // An owner's function is named after the owner, then `__`, then its own name. The
            // length test requires at least one character after the pair and keeps the comparisons
            // inside the name.
            if (f->name_len <= owner->name_len + 2 || memcmp(f->name, owner->name, owner->name_len) != 0 ||
                f->name[owner->name_len] != '_' || f->name[owner->name_len + 1] != '_')
                continue;
            const char *n = f->name + owner->name_len + 2;
            u32 nl = f->name_len - owner->name_len - 2;
            // The receiver is a hidden first parameter, so it is skipped in the comparison when
            // there is one.
            if (!cmp_hidden(n, nl) && fits_event(f, f->has_receiver ? 1 : 0, params, count))
                sym_fn_ref(s, n, nl, zero(), f, true);
        }
    for (u32 i = 0; i < s->fn_count; i++) {
        TcFn *f = &s->fns[i];
        // Methods were covered by the owner's list above and cannot be named bare, so only free
        // functions remain.
        if (f->has_receiver || f->component_method || (f->decl && f->decl->receiver)) continue;
        if (has_dot(f->name, f->name_len) || cmp_hidden(f->name, f->name_len)) continue;
        if (fits_event(f, 0, params, count)) sym_fn_ref(s, f->name, f->name_len, zero(), f, true);
    }
    list_end(s, &l);
    return true;
}

// The components a style rule may target: with a prefix X, those named
// "X.<rest>" under their rest; without one, the module's own.
static void cmp_style_components(CheckState *s, const char *prefix, u32 plen) {
    for (u32 i = 0; i < s->component_count; i++) {
        TcComponent *tc = &s->components[i];
        const char *n = tc->name;
        u32 l = tc->name_len;
        if (prefix) {
            // With prefix "ui", the name "ui.Button" passes: its length 9 exceeds 3 and n[2] is
            // the dot. Three characters are then dropped, leaving "Button".
            if (l <= plen + 1 || memcmp(n, prefix, plen) != 0 || n[plen] != '.') continue;
            n += plen + 1;
            l -= plen + 1;
        }
        if (!has_dot(n, l) && !cmp_hidden(n, l)) sym_component(s, n, l, zero(), tc->decl, true);
    }
}

static bool style_sets(const StyleRule *r, const char *name, u32 len) {
    for (const StyleProp *p = r->props; p; p = p->next)
        if (same_name(p->name, p->name_len, name, len)) return true;
    return false;
}

// Rules are taken in order, and the first one that holds the marker decides. The marker can be the
// rule's whole name, the part after a module prefix, or the name of a property; rules with none of
// these are passed over.
bool cmp_style(CheckState *s) {
    if (!cmp_can_run(s)) return false;
    Listing l;
    for (const StyleRule *r = s->module->style_rules; r; r = r->next) {
        if (cmp_is_marker(r->name, r->name_len)) {
            list_begin(s, &l, CW_COMPONENT_NAMES);
            cmp_style_components(s, nullptr, 0);
            cmp_module_names(s);
            list_end(s, &l);
            return true;
        }
        u32 pl = 0;
        if (ends_in_marker(r->name, r->name_len, &pl)) {
            list_begin(s, &l, CW_COMPONENT_NAMES);
            cmp_style_components(s, r->name, pl);
            list_end(s, &l);
            return true;
        }
        bool here = false;
        for (const StyleProp *p = r->props; p && !here; p = p->next) here = cmp_is_marker(p->name, p->name_len);
        if (!here) continue;
        list_begin(s, &l, CW_COMPONENT_NAMES);
        // When the rule's component is unknown no props are offered, but the components and
        // modules below still are.
        i32 ci = find_component(s, r->name, r->name_len);
        if (ci >= 0)
            if (AstComponent *c = s->components[ci].decl)
                for (u32 i = 0; i < c->prop_count; i++) {
                    AstProp *p = &c->props[i];
                    // A prop the rule already sets is skipped. The marker itself is among the
                    // rule's properties but does no harm, as it equals no declared prop.
                    if (cmp_hidden(p->name, p->name_len) || style_sets(r, p->name, p->name_len)) continue;
                    // Props that take a function or an event are not values a style can give, so
                    // they are left out.
                    if (p->type && (p->type->kind == TREF_FN || p->type->kind == TREF_EVENT)) continue;
                    sym_comp_member(s, c, p->name, p->name_len, zero(), true);
                }
        cmp_style_components(s, nullptr, 0);
        cmp_module_names(s);
        list_end(s, &l);
        return true;
    }
    return false;
}

// Recognises a call whose name is `__fire_` followed by the marker and offers the events of the
// current component. Without a current component the list is empty, yet the place counts as found.
bool cmp_fire(CheckState *s, AstExpr *callee) {
    if (!cmp_can_run(s) || !callee || callee->kind != EXPR_IDENT || !g_cmp_marker) return false;
    // The exact length is tested first, so both comparisons stay inside the name. With a
    // 4-character marker the name must have 11 characters.
    if (callee->name_len != 7 + g_cmp_marker_len || memcmp(callee->name, "__fire_", 7) != 0 ||
        memcmp(callee->name + 7, g_cmp_marker, g_cmp_marker_len) != 0)
        return false;
    Listing l;
    list_begin(s, &l, CW_COMPONENT_NAMES);
    if (AstComponent *c = s->cur_component)
        for (u32 i = 0; i < c->event_count; i++)
            sym_comp_member(s, c, c->events[i].name, c->events[i].name_len, zero(), true);
    list_end(s, &l);
    return true;
}

// Lists types where a type is written. Values are never offered: the bare marker gives the
// module's own types and the module names, and a qualified one gives that module's types through
// mode 1.
bool cmp_type_name(CheckState *s, AstTypeRef *ref) {
    if (!cmp_can_run(s) || !ref || ref->kind != TREF_NAMED) return false;
    Listing l;
    u32 pl = 0;
    if (cmp_is_marker(ref->name, ref->name_len)) {
        list_begin(s, &l, CW_TYPE_NAMES);
        cmp_types(s);
        cmp_module_names(s);
        list_end(s, &l);
        return true;
    }
    // An overlong prefix is refused before list_begin, so the request stays pending.
    if (!ends_in_marker(ref->name, ref->name_len, &pl) || pl > 255) return false;
    list_begin(s, &l, CW_TYPE_NAMES);
    char buf[257];
    // The copied range ends with the dot before the marker, as member_rest requires.
    memcpy(buf, ref->name, pl + 1);
    cmp_module_members(s, buf, pl + 1, 1);
    list_end(s, &l);
    return true;
}

// ---------------------------------------------------------------------------
// Match statements

static bool pattern_is_marker(AstPattern *p) {
    // After a qualifier the marker is the variant. Written alone it may be stored as the name,
    // which counts only when there is no variant, so that `marker.X` is not taken for it.
    return (cmp_is_marker(p->variant, p->variant_len)) || (!p->variant_len && cmp_is_marker(p->name, p->name_len));
}

// Whether some arm names the variant through a qualifier of the same type.
static bool covered(CheckState *s, AstStmt *st, bool is_enum, u32 idx, const char *vname, u32 vlen) {
    // The pattern with the marker is skipped, as are patterns without a qualifier. An arm that
    // uses an alias of the type still counts, because both sides are compared by canonical index;
    // idx must therefore be canonical already.
    for (u32 a = 0; a < st->arm_count; a++)
        for (u32 p = 0; p < st->arms[a].pattern_count; p++) {
            AstPattern *pt = &st->arms[a].patterns[p];
            if (pattern_is_marker(pt) || !pt->name_len || !pt->variant_len) continue;
            if (!same_name(pt->variant, pt->variant_len, vname, vlen)) continue;
            i32 k = is_enum ? find_enum(s, pt->name, pt->name_len) : find_tagged_aliased(s, pt->name, pt->name_len);
            if (k < 0) continue;
            u32 c = (u32)k;
            if (is_enum && s->enums[c].canonical >= 0) c = (u32)s->enums[c].canonical;
            if (!is_enum && s->tagged[c].canonical >= 0) c = (u32)s->tagged[c].canonical;
            if (c == idx) return true;
        }
    return false;
}

// The wildcard has no declaration, so it is offered as a variant with no owner and with its
// meaning as the text.
static void report_wildcard(CheckState *s) {
    sym_member(s, SK_VARIANT, "_", 1, zero(), "_ => { }: every value no other arm lists", nullptr, 0, zero(), true);
}

// Lists the variants in two passes: first those no arm names yet, then the wildcard, then the ones
// already covered. For variants A, B and C with an arm for A the order is B, C, `_`, A.
static void cmp_arm_variants(CheckState *s, AstStmt *st, u32 idx, bool is_enum, const char *prefix, u32 plen,
                             bool not_first, bool wildcard) {
    u32 count = is_enum ? (idx < s->enum_count ? s->enums[idx].variant_count : 0)
                        : (idx < s->tagged_count ? s->tagged[idx].variant_count : 0);
    for (u32 pass = 0; pass < 2; pass++) {
        if (pass == 1 && wildcard) report_wildcard(s);
        for (u32 i = 0; i < count; i++) {
            const char *vn;
            u32 vl;
            AstTaggedVariant *tv = nullptr;
            if (is_enum) {
                vn = s->enums[idx].variants[i].name;
                vl = s->enums[idx].variants[i].name_len;
            } else {
                tv = &s->tagged[idx].variants[i];
                vn = tv->name;
                vl = tv->name_len;
            }
            // From an arm's second pattern on, variants with fields are left out, so only those
            // that need no bindings are offered.
            if (cmp_hidden(vn, vl) || (not_first && tv && tv->field_count)) continue;
            // Pass 0 keeps the variants that are not covered and pass 1 the others, so each one is
            // reported exactly once.
            if (covered(s, st, is_enum, idx, vn, vl) != (pass == 1)) continue;
            HoverText lab{s, nullptr, 0, 0};
            // With a prefix such as "Shape." the label becomes "Shape.Circle". Without one the
            // qualifier is already written and the plain name is enough.
            if (prefix) {
                st_put(&lab, prefix, plen);
                st_put(&lab, vn, vl);
                g_cmp_label = st_text(&lab);
            }
            // A variant with fields also gets text to insert that binds all of them: for Circle
            // with fields r and w it is "Shape.Circle { r; w }", or "Circle { r; w }" without a
            // prefix.
            if (tv && tv->field_count) {
                HoverText ins{s, nullptr, 0, 0};
                if (prefix) st_put(&ins, lab.bytes ? lab.bytes : "", lab.len);
                else st_put(&ins, vn, vl);
                st_put(&ins, " { ", 3);
                for (u32 f = 0; f < tv->field_count; f++) {
                    if (f) st_put(&ins, "; ", 2);
                    st_put(&ins, tv->fields[f].name, tv->fields[f].name_len);
                }
                st_put(&ins, " }", 2);
                g_cmp_insert = st_text(&ins);
            }
            if (is_enum) sym_enum_variant(s, vn, vl, zero(), idx, true);
            else sym_tagged_variant(s, vn, vl, zero(), idx, true);
            // Both are cleared after each variant, because one without fields sets no insert text
            // and would otherwise take over the previous one's.
            g_cmp_label = nullptr;
            g_cmp_insert = nullptr;
        }
    }
}

// Looks for the marker in the arms of one match, in source order, patterns before bindings within
// an arm. Returns at the first hit; sc is the type of the matched value.
void cmp_match(CheckState *s, AstStmt *st, Rtype sc) {
    if (!cmp_can_run(s)) return;
    // One pointer layer is removed, so matching through a pointer offers the same variants as
    // matching the value.
    Rtype t = sc.kind == RK_PTR && sc.inner ? *sc.inner : sc;
    bool is_enum = t.kind == RK_ENUM, is_tagged = t.kind == RK_TAGGED;
    u32 idx = t.index;
    if (is_enum && idx < s->enum_count && s->enums[idx].canonical >= 0) idx = (u32)s->enums[idx].canonical;
    if (is_tagged && idx < s->tagged_count && s->tagged[idx].canonical >= 0) idx = (u32)s->tagged[idx].canonical;
    // One `_` in any arm is enough to stop offering another. It can be stored as the name, or as
    // the variant when there is no name.
    bool wildcard = true;
    for (u32 a = 0; a < st->arm_count; a++)
        for (u32 p = 0; p < st->arms[a].pattern_count; p++)
            if (name_is(st->arms[a].patterns[p].name, st->arms[a].patterns[p].name_len, "_") ||
                (!st->arms[a].patterns[p].name_len && name_is(st->arms[a].patterns[p].variant, st->arms[a].patterns[p].variant_len, "_")))
                wildcard = false;
    Listing l;
    for (u32 a = 0; a < st->arm_count; a++) {
        AstMatchArm *arm = &st->arms[a];
        for (u32 p = 0; p < arm->pattern_count; p++) {
            AstPattern *pt = &arm->patterns[p];
            if (!pattern_is_marker(pt)) continue;
            // With a qualifier, the type comes from the pattern itself and not from the matched
            // value.
            if (pt->name_len && pt->variant_len) {
                i32 k = find_tagged_aliased(s, pt->name, pt->name_len);
                bool en = false;
                // Tagged types are tried before enums, and en records which of the two tables k
                // refers to.
                if (k < 0 && (k = find_enum(s, pt->name, pt->name_len)) >= 0) en = true;
                // Only a qualifier that is no type is tried as a module, and then mode 2 offers
                // just the types a pattern can go on from.
                if (k < 0 && cmp_is_module_prefix(s, pt->name, pt->name_len) && pt->name_len <= 255) {
                    list_begin(s, &l, CW_MODULE_MEMBERS);
                    char buf[257];
                    memcpy(buf, pt->name, pt->name_len);
                    buf[pt->name_len] = '.';
                    cmp_module_members(s, buf, pt->name_len + 1, 2);
                    list_end(s, &l);
                    return;
                }
                list_begin(s, &l, CW_MEMBERS);
                if (k >= 0) {
                    u32 c = (u32)k;
                    if (en && s->enums[c].canonical >= 0) c = (u32)s->enums[c].canonical;
                    if (!en && s->tagged[c].canonical >= 0) c = (u32)s->tagged[c].canonical;
                    // No prefix is passed because the qualifier is already written, and no
                    // wildcard because `_` cannot follow a dot.
                    cmp_arm_variants(s, st, c, en, nullptr, 0, p > 0, false);
                }
                list_end(s, &l);
                return;
            }
            list_begin(s, &l, CW_MATCH_PATTERNS);
            // The wildcard is offered only as an arm's first pattern, since next to alternatives
            // it would add nothing.
            bool wild = wildcard && p == 0;
            if (!is_enum && !is_tagged) {
                if (wild) report_wildcard(s);
                // For an integer value, constants serve as patterns. One with a written type must
                // be of an integer kind; one without is offered as it is, because its kind is not
                // known here.
                if (is_int_kind(t.kind))
                    for (AstConst *c = s->module->consts; c; c = c->next) {
                        if (has_dot(c->name, c->name_len) || cmp_hidden(c->name, c->name_len)) continue;
                        Rtype ct;
                        if (c->type) {
                            const_type(s, c, &ct);
                            if (!is_int_kind(ct.kind)) continue;
                        }
                        sym_const(s, c->name, c->name_len, zero(), c, c->type ? &ct : nullptr, true);
                    }
                for (AstImport *im = s->module->imports; im; im = im->next)
                    if (im->origin != AST_IMPORT_COMPILER && !im->style_import && im->alias_len &&
                        !cmp_hidden(im->alias, im->alias_len))
                        sym_module(s, im->alias, im->alias_len, zero(), im, true);
            } else {
                const char *tn = is_enum ? s->enums[idx].name : s->tagged[idx].name;
                u32 tl = is_enum ? s->enums[idx].name_len : s->tagged[idx].name_len;
                // A type whose name is hidden cannot be written as a qualifier, so its variants
                // are not offered and only the wildcard may remain.
                if (cmp_hidden(tn, tl)) {
                    if (wild) report_wildcard(s);
                } else {
                    // The type has not been written yet, so each label and insert text starts with
                    // its name and a dot.
                    HoverText pre{s, nullptr, 0, 0};
                    st_put(&pre, tn, tl);
                    st_put(&pre, ".", 1);
                    cmp_arm_variants(s, st, idx, is_enum, st_text(&pre), pre.len, p > 0, wild);
                }
            }
            list_end(s, &l);
            return;
        }
        for (u32 b = 0; b < arm->binding_count; b++) {
            AstBinding *bd = &arm->bindings[b];
            // The field's own name is compared, not the alias, since fields are what is being
            // listed.
            if (!cmp_is_marker(bd->name, bd->name_len)) continue;
            list_begin(s, &l, CW_PATTERN_FIELDS);
            // An arm that names its type uses that one. Otherwise the matched value's tagged type
            // applies, and -1 leaves the list empty.
            i32 k = arm->name_len ? find_tagged_aliased(s, arm->name, arm->name_len) : (is_tagged ? (i32)idx : -1);
            if (k >= 0) {
                TcTagged *tg = &s->tagged[k];
                for (u32 v = 0; v < tg->variant_count; v++) {
                    AstTaggedVariant *tv = &tg->variants[v];
                    if (!same_name(tv->name, tv->name_len, arm->variant, arm->variant_len)) continue;
                    for (u32 f = 0; f < tv->field_count; f++) {
                        bool named = false;
                        // Fields bound elsewhere in the same arm are left out. The binding that
                        // holds the marker is skipped in this comparison.
                        for (u32 o = 0; o < arm->binding_count; o++)
                            if (o != b && same_name(arm->bindings[o].name, arm->bindings[o].name_len, tv->fields[f].name,
                                                    tv->fields[f].name_len))
                                named = true;
                        if (!named && !cmp_hidden(tv->fields[f].name, tv->fields[f].name_len))
                            sym_tagged_field(s, tv->fields[f].name, tv->fields[f].name_len, zero(), (u32)k, tv->name,
                                             tv->name_len, true);
                    }
                }
            }
            // The list is closed and the search ended even when no variant matched, so an empty
            // list still answers the request.
            list_end(s, &l);
            return;
        }
    }
}

}  // namespace tc
