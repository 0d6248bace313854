// Module substitutes: an import resolved to another file must find there the
// pub surface of the module it replaces, so that the importer type-checks the
// same against either. The replaced module is read, parsed and compared
// declaration by declaration with the substitute; written types are compared
// as written (sub_type_eq).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../front/diag.h"
#include "../front/regions.h"
#include "../front/sys.h"
#include "module.h"

// Picks the replacement file for an import and checks it against the module it stands in for.
// substitute_for searches the table of substitutes; check_substitute finds, reads and parses the
// replaced module and passes both syntax trees to compare. That walks the old module's pub
// declarations one kind at a time, looks each up in the substitute and reports mismatches through
// differ, which counts them in a SubRun. The check passes only with a count of zero. It runs in
// one direction, so extra pub declarations in the substitute are accepted. The target entry must
// already hold its syntax tree.
static bool same(const char *a, u32 al, const char *b, u32 bl) { return al == bl && (al == 0 || memcmp(a, b, al) == 0); }

// True when the path has no dot, slash or backslash: `net` is bare, `net/tcp` and `./net` are not.
// An empty path is bare too.
static bool bare(const char *p, u32 n) {
    for (u32 i = 0; i < n; i++)
        if (p[i] == '.' || p[i] == '/' || p[i] == '\\') return false;
    return true;
}

// A type left out on either side matches anything, since there is no written type to compare;
// `const A = 1` therefore matches `const A: u8 = 1`.
static bool opt_type_eq(const AstTypeRef *a, const AstTypeRef *b) { return !a || !b || sub_type_eq(a, b); }

// Order matters: fields `x, y` against `y, x` fail at index 0 on the name, even with equal types.
static bool fields_eq(const AstField *a, u32 an, const AstField *b, u32 bn) {
    if (an != bn) return false;
    for (u32 i = 0; i < an; i++)
        if (!same(a[i].name, a[i].name_len, b[i].name, b[i].name_len) || !sub_type_eq(a[i].type, b[i].type)) return false;
    return true;
}

// Compares what a call depends on: the form of self, the modifiers, the result and the parameters.
// Name and receiver are left to the caller, which has already matched them, and parameter names
// are not compared.
static bool fn_eq(const AstFn *a, const AstFn *b) {
    if (a->param_count != b->param_count || a->self_ptr != b->self_ptr || a->self_const != b->self_const) return false;
    if (a->is_extern != b->is_extern || a->is_variadic != b->is_variadic || a->is_export != b->is_export ||
        a->is_inline != b->is_inline || a->is_constant_time != b->is_constant_time || a->is_comptime != b->is_comptime ||
        a->is_any_thread != b->is_any_thread)
        return false;
    if ((a->result != nullptr) != (b->result != nullptr) || (a->result && !sub_type_eq(a->result, b->result))) return false;
    for (u32 i = 0; i < a->param_count; i++) {
        const AstParam &p = a->params[i], &q = b->params[i];
        if ((p.type != nullptr) != (q.type != nullptr) || (p.type && !sub_type_eq(p.type, q.type))) return false;
        // A default must be present on both sides or on neither, because it decides whether a
        // caller may leave the argument out. Its value is not compared.
        if ((p.default_ != nullptr) != (q.default_ != nullptr) || p.is_list_splice != q.is_list_splice) return false;
    }
    return true;
}

// What one comparison needs for its messages, plus the running count of differences that decides
// the outcome.
struct SubRun {
    CompileState *st;
    const AstImport *import;
    const char *sub_path;
    const char *old_path;
    u32 differences;
};

// Reports one declaration that is missing (lacks) or different. With a receiver the name is shown
// as `Recv.name`. snprintf cuts overlong names and messages to fit the buffers.
static void differ(SubRun *r, bool lacks, const char *kind, const char *name, u32 len, const char *recv, u32 recv_len,
                   u32 line, SrcLoc sub_loc) {
    // Counted before the test for a diagnostic sink, so that the check still fails when nothing
    // can be printed.
    r->differences++;
    if (!r->st->diag) return;
    char nm[256];
    if (recv) snprintf(nm, sizeof nm, "%.*s.%.*s", (int)recv_len, recv, (int)len, name);
    else snprintf(nm, sizeof nm, "%.*s", (int)(len > 255 ? 255 : len), name);
    char msg[1400];
    snprintf(msg, sizeof msg,
             "substitute '%s' for module '%.*s' %s %s '%s' (%s:%u): a substitute keeps the pub surface of the module it "
             "replaces",
             r->sub_path, (int)r->import->path_len, r->import->path, lacks ? "lacks" : "declares differently", kind, nm,
             r->old_path, line);
    // A missing declaration has no place in the substitute to point at, so the error goes to the
    // import; a differing one is shown where the substitute declares it.
    zirk_diag_emit(r->st->diag, r->st->diag_user, DIAG_ERROR, lacks ? r->import->loc : sub_loc, msg, nullptr);
}

// Each kind: find the pub declaration of the same name in the substitute and compare.
#define EACH_PUB(T, list, first) for (const T *d = (first)->list; d; d = d->next) if (d->is_pub)
// Returns the first pub declaration with that name, or null. A private one of the same name is
// passed over, so it is reported as lacking.
template <class T> static const T *named(const T *list, const char *n, u32 l) {
    for (; list; list = list->next)
        if (list->is_pub && same(list->name, list->name_len, n, l)) return list;
    return nullptr;
}

static void compare(SubRun *r, const AstModule *old, const AstModule *sub) {
    EACH_PUB(AstFn, fns, old) {
        // The macro's loop encloses its is_pub test, so continue moves on to the next declaration.
        if (d->is_stub) continue;
        // Functions are not looked up by named, because the name alone is not unique: `A.len` and
        // `B.len` may both exist. A candidate must also agree on having a receiver and on its
        // name.
        const AstFn *s = nullptr;
        for (const AstFn *f = sub->fns; f && !s; f = f->next)
            if (f->is_pub && !f->is_stub && same(f->name, f->name_len, d->name, d->name_len) &&
                (d->receiver != nullptr) == (f->receiver != nullptr) &&
                (!d->receiver || same(d->receiver, d->receiver_len, f->receiver, f->receiver_len)))
                s = f;
        if (!s || !fn_eq(d, s))
            differ(r, !s, "pub fn", d->name, d->name_len, d->receiver, d->receiver_len, d->loc.line, s ? s->loc : SrcLoc{});
    }
    EACH_PUB(AstStruct, structs, old) {
        if (d->stub_origin) continue;
        const AstStruct *s = named(sub->structs, d->name, d->name_len);
        // Testing s first lets a missing struct fall through to differ as false without being
        // dereferenced.
        bool eq = s && s->is_packed == d->is_packed && s->is_opaque == d->is_opaque && s->align == d->align &&
                  fields_eq(d->fields, d->field_count, s->fields, s->field_count);
        if (!eq) differ(r, !s, "pub struct", d->name, d->name_len, nullptr, 0, d->loc.line, s ? s->loc : SrcLoc{});
    }
    EACH_PUB(AstUnion, unions, old) {
        const AstUnion *s = named(sub->unions, d->name, d->name_len);
        if (!s || !fields_eq(d->fields, d->field_count, s->fields, s->field_count))
            differ(r, !s, "pub union", d->name, d->name_len, nullptr, 0, d->loc.line, s ? s->loc : SrcLoc{});
    }
    EACH_PUB(AstEnum, enums, old) {
        if (d->stub_origin) continue;
        const AstEnum *s = named(sub->enums, d->name, d->name_len);
        bool eq = s && s->variant_count == d->variant_count && (s->backing != nullptr) == (d->backing != nullptr) &&
                  (!d->backing || sub_type_eq(d->backing, s->backing));
        // The eq in the condition guards the body: the loop does not start when s is null or the
        // counts differ. Variants are matched by position, so `A=1, B=2` against `B=2, A=1`
        // differs at index 0.
        for (u32 i = 0; eq && i < d->variant_count; i++)
            eq = d->variants[i].value == s->variants[i].value &&
                 same(d->variants[i].name, d->variants[i].name_len, s->variants[i].name, s->variants[i].name_len);
        if (!eq) differ(r, !s, "pub enum", d->name, d->name_len, nullptr, 0, d->loc.line, s ? s->loc : SrcLoc{});
    }
    EACH_PUB(AstTagged, tagged, old) {
        if (d->stub_origin) continue;
        const AstTagged *s = named(sub->tagged, d->name, d->name_len);
        bool eq = s && s->variant_count == d->variant_count;
        for (u32 i = 0; eq && i < d->variant_count; i++) {
            const AstTaggedVariant &a = d->variants[i], &b = s->variants[i];
            eq = same(a.name, a.name_len, b.name, b.name_len) && fields_eq(a.fields, a.field_count, b.fields, b.field_count);
        }
        if (!eq) differ(r, !s, "pub tagged", d->name, d->name_len, nullptr, 0, d->loc.line, s ? s->loc : SrcLoc{});
    }
    EACH_PUB(AstConst, consts, old) {
        if (d->style_const || d->is_stub) continue;
        const AstConst *s = named(sub->consts, d->name, d->name_len);
        // Only the written type is compared, so a substitute may give the constant another value.
        if (!s || !opt_type_eq(d->type, s->type))
            differ(r, !s, "pub const", d->name, d->name_len, nullptr, 0, d->loc.line, s ? s->loc : SrcLoc{});
    }
    EACH_PUB(AstVar, vars, old) {
        if (d->is_stub) continue;
        const AstVar *s = named(sub->vars, d->name, d->name_len);
        // Mutability is part of the surface: a `pub let` replaced by a `pub var`, or the reverse,
        // is a difference, reported under the old module's kind.
        const char *kind = d->is_mutable ? "pub var" : "pub let";
        if (!s || s->is_mutable != d->is_mutable || !opt_type_eq(d->type, s->type))
            differ(r, !s, kind, d->name, d->name_len, nullptr, 0, d->loc.line, s ? s->loc : SrcLoc{});
    }
    EACH_PUB(AstComponent, components, old) {
        if (d->is_stub) continue;
        const AstComponent *s = named(sub->components, d->name, d->name_len);
        // Of a component only the props are compared, in order, by name and written type.
        bool eq = s && s->prop_count == d->prop_count;
        for (u32 i = 0; eq && i < d->prop_count; i++)
            eq = same(d->props[i].name, d->props[i].name_len, s->props[i].name, s->props[i].name_len) &&
                 sub_type_eq(d->props[i].type, s->props[i].type);
        if (!eq) differ(r, !s, "pub component", d->name, d->name_len, nullptr, 0, d->loc.line, s ? s->loc : SrcLoc{});
    }
}

// Returns the replacement path for an import, or null when it has none; the string belongs to the
// table. The import's path is tried against the whole table before its alias, so an entry for the
// path wins over an earlier entry for the alias.
const char *substitute_for(const CompileState *st, const AstImport *im, bool *out_substituted) {
    *out_substituted = false;
    for (u32 i = 0; i < st->substitute_count; i++) {
        const ModuleSubstitute *s = &st->substitutes[i];
        if (!same(s->module, s->module_len, im->path, im->path_len)) continue;
        if (s->replacement) {
            *out_substituted = true;
            return s->replacement;
        }
        // A path entry without a replacement ends this pass only; the alias pass below still runs.
        break;
    }
    for (u32 i = 0; i < st->substitute_count; i++) {
        const ModuleSubstitute *s = &st->substitutes[i];
        if (!same(s->module, s->module_len, im->alias, im->alias_len)) continue;
        *out_substituted = s->replacement != nullptr;
        // The first entry for the alias decides, even when its replacement is null; the flag then
        // stays false.
        return s->replacement;
    }
    return nullptr;
}

bool check_substitute(CompileState *st, u32 importer, const AstImport *im, u32 target) {
    ModuleEntry *t = &st->entries[target];
    if (t->substitute_checked) return true;
    t->substitute_checked = 1;
    const char *old = nullptr;
    // A bare name is tried among the include paths first. If that gives nothing, or the path is
    // not bare, it is resolved from the importing file.
    if (bare(im->path, im->path_len) && st->include_count) old = reg_include_path(st, im->path, im->path_len);
    if (!old) old = resolve_import_path(module_path_arena(st), st->entries[importer].path, im->path, im->path_len);
    char msg[1400];
    if (!old) {
        st->failure = "substituted module not found";
        snprintf(msg, sizeof msg,
                 "substitute '%s': cannot find module '%.*s', which it replaces (a substitute keeps the pub surface of the "
                 "module it replaces)",
                 t->path, (int)im->path_len, im->path);
        zirk_diag_emit(st->diag, st->diag_user, DIAG_ERROR, im->loc, msg, nullptr);
        return false;
    }
    // The replacement is the replaced module itself, so there is nothing to compare.
    if (strcmp(old, t->path) == 0) return true;
    u64 len = 0;
    char *text = read_module_file(old, &len);
    if (!text) {
        st->failure = "cannot read module file";
        snprintf(msg, sizeof msg, "cannot read module file '%s'", old);
        zirk_diag_emit(st->diag, st->diag_user, DIAG_ERROR, im->loc, msg, nullptr);
        return false;
    }
    AstModule *m = zirk_parse_source(st->arena, text, len, old, st->diag, st->diag_user);
    // Without both trees the check fails and compare is not run.
    bool ok = m && t->ast;
    if (ok) {
        SubRun r = {st, im, t->path, old, 0};
        compare(&r, m, t->ast);
        ok = r.differences == 0;
    }
    // Released only after compare, the last use of the tree parsed from this text.
    free(text);
    if (!ok) st->failure = "substitute does not keep the module's pub surface";
    return ok;
}
