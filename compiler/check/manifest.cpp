// The library manifest and its compatibility check.

#include "manifest.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "api_text.h"

// ---------------------------------------------------------------------------
// Writing

static int cutm(u32 n) { return (int)(n > 400 ? 400 : n); }

// Plain field list, without defaults.
static void fields_out(ApiText *b, const AstField *f, u32 n) {
    ab_puts(b, "{ ");
    // Two fields x and y of types T and U come out as `{ x: T; y: U }`. The order is the declared
    // one, so swapping two fields changes the text.
    for (u32 i = 0; i < n; i++) {
        if (i) ab_puts(b, "; ");
        ab_put(b, f[i].name, f[i].name_len);
        ab_puts(b, ": ");
        type_out(b, f[i].type);
    }
    ab_puts(b, " }");
}

// The names and the @keeps marks are part of the text, and the check compares whole lines, so
// renaming a parameter counts as a changed function.
static void params_out(ApiText *b, const AstFn *f) {
    for (u32 i = 0; i < f->param_count; i++) {
        if (i) ab_puts(b, ", ");
        if (f->params[i].keeps) ab_puts(b, "@keeps ");
        ab_put(b, f->params[i].name, f->params[i].name_len);
        ab_puts(b, ": ");
        type_out(b, f->params[i].type);
    }
}

// Each line begins with a kind word and a dotted name, which key_len later cuts out as the line's
// key. A new kind of line has to put a space, '(' or ':' directly after the name, or the check
// would take part of the signature for the key.
static void module_out(ApiText *b, AstModule *m, const char *mn, u32 ml) {
    int M = cutm(ml);
    for (AstFn *f = m->fns; f; f = f->next) {
        // Stubs, externs and comptime functions get no line, so the check does not see them come
        // or go.
        if (!f->is_pub || f->is_stub || f->is_extern || f->is_comptime) continue;
        if (f->receiver) {
            ab_printf(b, "method %.*s.%.*s.%.*s(", M, mn, cutm(f->receiver_len), f->receiver, cutm(f->name_len), f->name);
            // How self is taken is part of the line: going from `self` to `*self` is reported as a
            // changed method.
            ab_puts(b, f->self_ptr ? (f->self_const ? "*const self" : "*self") : "self");
            if (f->param_count) ab_puts(b, ", ");
        } else {
            ab_printf(b, "fn %.*s.%.*s(", M, mn, cutm(f->name_len), f->name);
        }
        params_out(b, f);
        ab_puts(b, ") -> ");
        type_out(b, f->result);
        ab_puts(b, "\n");
    }
    for (AstStruct *x = m->structs; x; x = x->next) {
        if (!x->is_pub || x->stub_origin) continue;
        // An opaque struct shows no fields, so its fields can change without a report. Turning a
        // plain struct opaque changes the kind word and thereby the key, so the old line is
        // reported as removed.
        if (x->is_opaque) {
            ab_printf(b, "opaque %.*s.%.*s\n", M, mn, cutm(x->name_len), x->name);
            continue;
        }
        ab_printf(b, "struct %.*s.%.*s ", M, mn, cutm(x->name_len), x->name);
        fields_out(b, x->fields, x->field_count);
        ab_puts(b, "\n");
    }
    for (AstEnum *x = m->enums; x; x = x->next) {
        if (!x->is_pub || x->stub_origin) continue;
        ab_printf(b, "enum %.*s.%.*s : ", M, mn, cutm(x->name_len), x->name);
        type_out(b, x->backing);
        ab_puts(b, " { ");
        for (u32 i = 0; i < x->variant_count; i++) {
            if (i) ab_puts(b, "; ");
            // Names, values and order of the variants share the enum's one line, so even an
            // appended variant makes it a changed line.
            ab_printf(b, "%.*s = %lld", cutm(x->variants[i].name_len), x->variants[i].name, (long long)x->variants[i].value);
        }
        ab_puts(b, " }\n");
    }
    for (AstTagged *x = m->tagged; x; x = x->next) {
        if (!x->is_pub || x->stub_origin) continue;
        ab_printf(b, "tagged %.*s.%.*s { ", M, mn, cutm(x->name_len), x->name);
        for (u32 i = 0; i < x->variant_count; i++) {
            if (i) ab_puts(b, "; ");
            ab_put(b, x->variants[i].name, x->variants[i].name_len);
            if (x->variants[i].field_count) {
                ab_puts(b, " ");
                fields_out(b, x->variants[i].fields, x->variants[i].field_count);
            }
        }
        ab_puts(b, " }\n");
    }
    for (AstConst *c = m->consts; c; c = c->next) {
        if (!c->is_pub || c->is_stub) continue;
        ab_printf(b, "const %.*s.%.*s: ", M, mn, cutm(c->name_len), c->name);
        type_out(b, c->type);
        ab_puts(b, " = ");
        value_out(b, c->value);
        ab_puts(b, "\n");
    }
    for (AstTypeAlias *a = m->aliases; a; a = a->next) {
        if (!a->is_pub || a->stub_origin) continue;
        ab_printf(b, "type %.*s.%.*s = ", M, mn, cutm(a->name_len), a->name);
        type_out(b, a->type);
        ab_puts(b, "\n");
    }
    for (AstComponent *c = m->components; c; c = c->next) {
        if (!c->is_pub || c->is_stub) continue;
        int C = cutm(c->name_len);
        // Slots, events, props and emitted vars go on lines of their own, because check_component
        // judges them by other rules than a plain declaration. Their order here is the order it
        // compares.
        ab_printf(b, "component %.*s.%.*s\n", M, mn, C, c->name);
        for (u32 i = 0; i < c->slot_count; i++)
            ab_printf(b, "slot %.*s.%.*s %.*s\n", M, mn, C, c->name, cutm(c->slots[i].name_len), c->slots[i].name);
        for (u32 i = 0; i < c->event_count; i++) {
            ab_printf(b, "event %.*s.%.*s %.*s(", M, mn, C, c->name, cutm(c->events[i].name_len), c->events[i].name);
            for (u32 k = 0; k < c->events[i].param_count; k++) {
                if (k) ab_puts(b, ", ");
                // Only the types go out, so an event parameter can be renamed freely, unlike a
                // function's.
                type_out(b, c->events[i].params[k].type);
            }
            ab_puts(b, ")\n");
        }
        for (u32 i = 0; i < c->prop_count; i++) {
            ab_printf(b, "prop %.*s.%.*s %.*s: ", M, mn, C, c->name, cutm(c->props[i].name_len), c->props[i].name);
            type_out(b, c->props[i].type);
            // check_component looks for exactly this ending on an appended prop; the two texts
            // must stay in step.
            ab_puts(b, c->props[i].default_ ? " default\n" : "\n");
        }
        // Stops at the first var that is not emitted, so the emitted ones have to lead the array.
        for (u32 i = 0; i < c->var_count && c->vars[i].emitted; i++) {
            ab_printf(b, "emitted %.*s.%.*s %.*s: ", M, mn, C, c->name, cutm(c->vars[i].name_len), c->vars[i].name);
            type_out(b, c->vars[i].type);
            ab_puts(b, "\n");
        }
    }
}

// The arrays modules, names and name_lens run in parallel, and a null module is skipped.
char *zirk_library_api(const char *lib, u32 lib_len, AstModule *const *modules, const char *const *names,
                       const u32 *name_lens, u32 count, u64 *out_len) {
    ApiText b{nullptr, 0, 0, false};
    ab_printf(&b, "zirkapi 1\nlibrary %.*s\nabi %d\n", cutm(lib_len), lib, 1);
    for (u32 i = 0; i < count; i++)
        if (modules[i]) module_out(&b, modules[i], names[i], name_lens[i]);
    // Memory failure is tested once, after all the writing; the partial text is freed so that no
    // cut-off manifest gets out.
    if (b.oom) {
        free(b.text);
        return nullptr;
    }
    if (out_len) *out_len = b.length;
    return b.text;
}

// ---------------------------------------------------------------------------
// The check

namespace {

// A view into the manifest text, without a terminating NUL; it is valid as long as that text is.
struct Line {
    const char *p;
    u64 n;
};
struct Lines {
    Line *v;
    u32 count, cap;
};

// Splits at CR and LF alike and drops blank lines, so a manifest saved with CR LF compares equal
// to one with LF. On failure out->v may still hold a block, which the caller frees.
bool api_parse(const char *t, u64 len, Lines *out) {
    out->count = 0;
    out->cap = 64;
    out->v = static_cast<Line *>(malloc(sizeof(Line) * out->cap));
    if (!out->v) return false;
    u64 i = 0;
    while (i < len) {
        while (i < len && (t[i] == '\n' || t[i] == '\r')) i++;
        u64 s = i;
        while (i < len && t[i] != '\n' && t[i] != '\r') i++;
        // Reached when the text ends in line breaks: nothing is left to store.
        if (i == s) continue;
        if (out->count == out->cap) {
            // Keeps the doubled capacity within 32 bits.
            if (out->cap > 0x3fffffff) return false;
            Line *nv = static_cast<Line *>(realloc(out->v, sizeof(Line) * out->cap * 2));
            // A failed realloc leaves the old block alive and still in out->v.
            if (!nv) return false;
            out->v = nv;
            out->cap *= 2;
        }
        out->v[out->count++] = Line{t + s, i - s};
    }
    return true;
}

bool starts(Line l, const char *prefix) {
    u64 n = strlen(prefix);
    return l.n >= n && memcmp(l.p, prefix, n) == 0;
}

bool same(Line a, Line b) { return a.n == b.n && memcmp(a.p, b.p, a.n) == 0; }

// The length of the kind word and the dotted name. For `fn m.add(a: T) -> T` the first loop stops
// at 2, the second at the '(' at 8, so the key is `fn m.add`. A line without a space is its own
// key.
u64 key_len(Line l) {
    u64 i = 0;
    while (i < l.n && l.p[i] != ' ') i++;
    if (i == l.n) return l.n;
    i++;
    while (i < l.n && l.p[i] != ' ' && l.p[i] != '(' && l.p[i] != ':') i++;
    return i;
}

struct Reporter {
    DiagFn diag;
    void *user;
    u32 count;
};

void report(Reporter *r, const char *fmt, ...) __attribute__((format(printf, 2, 3)));
void report(Reporter *r, const char *fmt, ...) {
    // Holds the longest message: two texts clipped to 500 by cutl plus the fixed words stay below
    // 1200.
    char buf[1200];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    // Counted even without a diag, since the count is the result of the check.
    r->count++;
    if (r->diag) {
        SrcLoc none;
        memset(&none, 0, sizeof none);
        zirk_diag_emit(r->diag, r->user, DIAG_ERROR, none, buf, nullptr);
    }
}

int cutl(u64 n) { return (int)(n > 500 ? 500 : n); }

// The lines of one member kind of component mc: prefix, mc, a space.
u32 member_lines(const Lines *ls, const char *prefix, Line mc, Line *out, u32 cap) {
    u32 n = 0;
    u64 pl = strlen(prefix);
    for (u32 i = 0; i < ls->count && n < cap; i++) {
        Line l = ls->v[i];
        // The space after the name keeps component `m.Btn` from collecting the lines of `m.Btn2`.
        // The length test comes first, so that the last index stays inside the line.
        if (l.n > pl + mc.n && memcmp(l.p, prefix, pl) == 0 && memcmp(l.p + pl, mc.p, mc.n) == 0 && l.p[pl + mc.n] == ' ')
            out[n++] = l;
    }
    return n;
}

// Called for a component found in both manifests. The arrays a and b are scratch space of 256
// lines each, the cap passed to member_lines, and are overwritten for each kind.
void check_component(Reporter *r, const Lines *o, const Lines *nw, Line mc, Line *a, Line *b) {
    static const char *const prefixes[] = {"slot ", "event ", "emitted "};
    static const char *const kinds[] = {"slot", "event", "generator var"};
    for (u32 k = 0; k < 3; k++) {
        u32 na = member_lines(o, prefixes[k], mc, a, 256), nb = member_lines(nw, prefixes[k], mc, b, 256);
        bool ok = na == nb;
        // Slots, events and emitted vars must match in number, order and text, so even an added
        // one is a break.
        for (u32 i = 0; ok && i < na; i++) ok = same(a[i], b[i]);
        if (!ok)
            report(r, "component %.*s: its %ss changed (they are where a program writes): a new library name", cutl(mc.n), mc.p,
                   kinds[k]);
    }
    u32 na = member_lines(o, "prop ", mc, a, 256), nb = member_lines(nw, "prop ", mc, b, 256);
    for (u32 i = 0; i < na; i++)
        if (i >= nb || !same(a[i], b[i])) {
            // Only the first mismatch is reported, because one inserted prop shifts all those
            // after it. Old props x, y against new x, z, y give one report, for y.
            report(r, "component %.*s: prop changed or moved: %.*s (props are only appended)", cutl(mc.n), mc.p, cutl(a[i].n),
                   a[i].p);
            break;
        }
    for (u32 i = na; i < nb; i++) {
        Line l = b[i];
        if (!(l.n >= 8 && memcmp(l.p + l.n - 8, " default", 8) == 0))
            report(r, "component %.*s: a new prop needs a default (a program built before it does not give it): %.*s",
                   cutl(mc.n), mc.p, cutl(l.n), l.p);
    }
}

}  // namespace

u32 zirk_library_api_check(const char *old_text, u64 old_len, const char *new_text, u64 new_len, DiagFn diag,
                           void *user) {
    Reporter r{diag, user, 0};
    Lines o{nullptr, 0, 0}, nw{nullptr, 0, 0};
    Line *a = static_cast<Line *>(malloc(sizeof(Line) * 256));
    Line *b = static_cast<Line *>(malloc(sizeof(Line) * 256));
    // A parse that did not run leaves its v null, which free accepts, so one cleanup serves all
    // four failures.
    if (!a || !b || !api_parse(old_text, old_len, &o) || !api_parse(new_text, new_len, &nw)) {
        report(&r, "out of memory reading the manifests");
        free(a);
        free(b);
        free(o.v);
        free(nw.v);
        return 0xffffffffu;
    }
    for (u32 i = 0; i < o.count; i++) {
        Line l = o.v[i];
        if (starts(l, "zirkapi ")) continue;
        if (starts(l, "library ") || starts(l, "abi ")) {
            bool found = false;
            // These lines are looked up whole, as they have no separate key and value to tell a
            // change from a removal.
            for (u32 k = 0; k < nw.count && !found; k++) found = same(l, nw.v[k]);
            if (!found)
                report(&r, "'%.*s' differs: a library's name and its zirk ABI stay the same under one name", cutl(l.n), l.p);
            continue;
        }
        // Judged with their component line below; if the component is gone, its one removal report
        // covers them.
        if (starts(l, "slot ") || starts(l, "event ") || starts(l, "prop ") || starts(l, "emitted ")) continue;
        u64 kl = key_len(l);
        const Line *succ = nullptr;
        // The equal lengths matter: without them `fn m.ad` would match `fn m.add`. New lines that
        // match no old one are not looked at, so added declarations are compatible.
        for (u32 k = 0; k < nw.count && !succ; k++)
            if (key_len(nw.v[k]) == kl && memcmp(nw.v[k].p, l.p, kl) == 0) succ = &nw.v[k];
        if (!succ) {
            report(&r, "removed: %.*s", cutl(l.n), l.p);
            continue;
        }
        if (!same(l, *succ)) {
            report(&r, "changed: %.*s\n    now: %.*s", cutl(l.n), l.p, cutl(succ->n), succ->p);
            continue;
        }
        // Skips the 10 characters of `component `, leaving the dotted name that the member lines
        // repeat.
        if (starts(l, "component ")) check_component(&r, &o, &nw, Line{l.p + 10, l.n - 10}, a, b);
    }
    free(a);
    free(b);
    free(o.v);
    free(nw.v);
    return r.count;
}
