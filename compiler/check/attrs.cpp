// Attribute uses against the built-in attributes and the `attr` declarations.

#include "attrs.h"

namespace tc {

// Resolves each attribute use to something that permits it and reports those that match nothing.
// check_attr_uses walks the module's functions, structs, enum and tagged variants and component
// vars, leaving out stubs, and hands each attribute list through uses to check_attr_use. A
// qualified use is looked up only in the import its prefix names; a plain one goes first to this
// table, then to the module's own attr declarations.
static const char *const k_builtin_attrs[] = {"packed", "opaque",        "align",  "export", "inline",
                                              "profile", "asm",          "link",   "constant_time",
                                              "public",  "pool",         "dispatch", "runtime", "library",
                                              "centroid"};

// Caps a length for printing, as the int a %.*s precision takes: 300 becomes 120. Look-ups use the
// full length, so long names that differ only past 120 still count as different.
static int cuta(u32 n) { return (int)(n > 120 ? 120 : n); }

u32 check_attr_use(CheckState *s, const AstAttrUse *a, SrcLoc fallback) {
    SrcLoc at = a->loc.line ? a->loc : fallback;
    int nl = cuta(a->name_len);
    if (a->ns) {
        int ml = cuta(a->ns_len);
        AstImport *im = nullptr;
        // The first import with a matching alias wins. Style imports are passed over, so a prefix
        // that names only one of those is reported as not imported.
        for (AstImport *x = s->module->imports; x && !im; x = x->next)
            if (!x->style_import && same_name(x->alias, x->alias_len, a->ns, a->ns_len)) im = x;
        if (!im) {
            tc_errorf(s, at, "'@%.*s.%.*s': no module '%.*s' is imported", ml, a->ns, nl, a->name, ml, a->ns);
            return 1;
        }
        if (!im->resolved) return 0;  // not loaded in this check: accepted
        for (AstAttrDecl *d = im->resolved->attr_decls; d; d = d->next) {
            if (!same_name(d->name, d->name_len, a->name, a->name_len)) continue;
            // The first declaration of the name settles the use: either pub accepts it or the
            // report says it is not pub, rather than that it does not exist.
            if (d->is_pub) return 0;
            tc_errorf(s, at, "attribute '%.*s' is not pub in module '%.*s': declare it 'pub attr %.*s' to use it from another module",
                      nl, a->name, ml, a->ns, nl, a->name);
            return 1;
        }
        tc_errorf(s, at, "module '%.*s' has no attribute '%.*s'", ml, a->ns, nl, a->name);
        return 1;
    }
    for (const char *b : k_builtin_attrs)
        if (name_is(a->name, a->name_len, b)) return 0;
    for (AstAttrDecl *d = s->module->attr_decls; d; d = d->next)
        if (same_name(d->name, d->name_len, a->name, a->name_len)) return 0;
    // Reached only when neither the table nor the module declares the name, so a module with its
    // own `attr windowed` never gets this hint. The same holds for `setting` below.
    if (name_is(a->name, a->name_len, "windowed")) {
        tc_errorf(s, at, "@windowed goes in the root file's #resource region: `#resource` then `@windowed` or `@windowed(cond)`");
        return 1;
    }
    if (name_is(a->name, a->name_len, "setting")) {
        tc_errorf(s, at,
                  "@setting marks a module-level const: `@setting const NAME: T = default;`, T a bool, an integer type, "
                  "[]const u8 or an enum (not a local, a var or a field)");
        return 1;
    }
    tc_errorf(s, at, "unknown attribute '@%.*s': declare it with 'attr %.*s;', or write another module's qualified ('@mod.%.*s')",
              nl, a->name, nl, a->name, nl, a->name);
    return 1;
}

static void uses(CheckState *s, const AstAttrUse *a, u32 n, SrcLoc fallback) {
    // The result is dropped so that a rejected use does not keep the later ones from being
    // checked.
    for (u32 i = 0; i < n; i++) check_attr_use(s, &a[i], fallback);
}

void check_attr_uses(CheckState *s) {
    AstModule *m = s->module;
    if (s->fn_attrs_seen)
        for (AstFn *f : module_fns(s))
            if (!f->is_stub && !f->is_generated) uses(s, f->attrs, f->attr_count, f->loc);
    for (AstStruct *d : module_structs(s)) {
        // Nothing in the loop sets this flag, so when it is false the walk ends at the first
        // struct.
        if (!s->struct_attrs_seen) break;
        if (d->stub_origin || d->is_generated) continue;
        uses(s, d->attrs, d->attr_count, d->loc);
        // A field's use without a position of its own is reported at the struct's.
        for (u32 i = 0; i < d->field_count; i++) uses(s, d->fields[i].attrs, d->fields[i].attr_count, d->loc);
    }
    for (AstEnum *d = m->enums; d; d = d->next)
        if (!d->stub_origin)
            for (u32 i = 0; i < d->variant_count; i++) uses(s, d->variants[i].attrs, d->variants[i].attr_count, d->loc);
    for (AstTagged *d = m->tagged; d; d = d->next)
        if (!d->stub_origin)
            for (u32 v = 0; v < d->variant_count; v++) {
                uses(s, d->variants[v].attrs, d->variants[v].attr_count, d->loc);
                for (u32 i = 0; i < d->variants[v].field_count; i++)
                    uses(s, d->variants[v].fields[i].attrs, d->variants[v].fields[i].attr_count, d->loc);
            }
    for (AstComponent *c = m->components; c; c = c->next)
        if (!c->is_stub)
            for (u32 i = 0; i < c->var_count; i++) uses(s, c->vars[i].attrs, c->vars[i].attr_count, c->vars[i].loc);
}

}  // namespace tc
