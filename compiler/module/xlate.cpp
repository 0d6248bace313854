// Translation of copied declarations into the importer's naming. Names that
// the importer can write become its stub names; a private const is copied by
// value; a private function gets a hidden stub; an array size must fold to an
// integer in the target.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "../front/diag.h"
#include "../front/fold.h"
#include "../front/name_index.h"
#include "xlate.h"

// Rewrites the types and expressions of declarations taken from a target module so that they read
// correctly inside the importer. Two recursive walkers, one for types and one for expressions,
// return the node they were given when nothing below it changed and an arena copy otherwise, so
// callers detect change by comparing pointers. Names are resolved in the target first, then mapped
// to the importer's spelling, a hidden stub or a copied value. The context passed to them carries
// a shared nesting depth, a failure flag, the tail of the function list that new stubs join, and
// an optional hash table that has to be built before lookups use it.
static bool same(const char *a, u32 al, const char *b, u32 bl) { return al == bl && (al == 0 || memcmp(a, b, al) == 0); }

// Shallow copy: children stay shared with the source node, so a caller replaces pointers in the
// copy and leaves what they point to alone. Returns null when the arena has no room.
template <class T> static T *dup(ZirkArena *a, const T *p) {
    T *n = (T *)zirk_arena_alloc(a, sizeof(T), alignof(T));
    if (n) memcpy((void *)n, (const void *)p, sizeof(T));
    return n;
}

// Linear probing with no bound on the loop: it ends because the table keeps free slots. A null
// name marks a free slot, so the name passed in must not be null.
static void dnh_put(DeclNameHash *h, const char *name, u32 len, u32 kind, void *decl) {
    // Masking replaces a modulo because the capacity is a power of two: with 64 slots the mask is
    // 63.
    u32 mask = h->capacity - 1;
    for (u32 s = zirk_name_hash(name, len) & mask;; s = (s + 1) & mask) {
        if (!h->slots[s].name) {
            h->slots[s] = {name, len, {kind, decl}};
            return;
        }
        if (same(h->slots[s].name, h->slots[s].len, name, len)) return;  // the first insertion wins
    }
}

// Counts first, then inserts, so the table never has to grow. The count is an upper bound, since
// methods, unnamed declarations and some imports are counted but not inserted. With 100
// declarations the capacity doubles from 64 to 256, the first power of two not below 200, which
// leaves at least half the slots free.
bool decl_name_hash_build(ZirkArena *arena, DeclNameHash *h, const AstModule *m) {
    u32 n = 0;
#define COUNT(list, T) for (T *d = m->list; d; d = d->next) n++;
    COUNT(consts, AstConst) COUNT(structs, AstStruct) COUNT(enums, AstEnum) COUNT(tagged, AstTagged)
    COUNT(unions, AstUnion) COUNT(aliases, AstTypeAlias) COUNT(components, AstComponent) COUNT(fns, AstFn)
    COUNT(vars, AstVar) COUNT(imports, AstImport)
#undef COUNT
    u32 cap = 64;
    while (cap < 2 * n) cap *= 2;
    // The memory must be zeroed, because a null name is what tells both insertion and lookup that
    // a slot is free.
    h->slots = (DeclNameSlot *)zirk_arena_zalloc(arena, sizeof(DeclNameSlot) * cap, 8);
    h->capacity = cap;
    if (!h->slots) return false;
// Unnamed declarations are skipped: a null name would look like a free slot.
#define PUT(list, T, kind) for (T *d = m->list; d; d = d->next) if (d->name) dnh_put(h, d->name, d->name_len, kind, d);
    // The order of these passes is the precedence between equal names: a const hides a struct of
    // the same name, and imports come last.
    PUT(consts, AstConst, DECL_CONST)
    PUT(structs, AstStruct, DECL_STRUCT)
    PUT(enums, AstEnum, DECL_ENUM)
    PUT(tagged, AstTagged, DECL_TAGGED)
    PUT(unions, AstUnion, DECL_UNION)
    PUT(aliases, AstTypeAlias, DECL_TYPE_ALIAS)
    PUT(components, AstComponent, DECL_COMPONENT)
#undef PUT
    for (AstFn *f = m->fns; f; f = f->next)
        if (!f->receiver && f->name) dnh_put(h, f->name, f->name_len, DECL_FN, f);
    for (AstVar *v = m->vars; v; v = v->next)
        if (v->name) dnh_put(h, v->name, v->name_len, DECL_VAR, v);
    // An import enters the table only when it binds an alias as a whole; selective and style
    // imports are left out.
    for (AstImport *im = m->imports; im; im = im->next)
        if (im->alias_len && !im->name_count && !im->style_import) dnh_put(h, im->alias, im->alias_len, DECL_IMPORT, im);
    return true;
}

// Follows the same probe sequence as the insertion, so the first free slot proves the name absent.
// This holds because entries are not removed from the table. A missing name gives DECL_NONE with a
// null declaration.
ModuleDeclRef xl_lookup(XlateCtx *x, const char *name, u32 len) {
    if (!x->names) return zirk_module_lookup(x->target, name, len);
    u32 mask = x->names->capacity - 1;
    for (u32 s = zirk_name_hash(name, len) & mask; x->names->slots[s].name; s = (s + 1) & mask)
        if (same(x->names->slots[s].name, x->names->slots[s].len, name, len)) return x->names->slots[s].ref;
    return {DECL_NONE, nullptr};
}

// An import without a name list yields false, so callers that must tell a whole-module import from
// an unlisted name check name_count themselves.
bool import_lists(const AstImport *im, const char *name, u32 len) {
    for (u32 i = 0; i < im->name_count; i++)
        if (same(im->names[i].name, im->names[i].name_len, name, len)) return true;
    return false;
}

// Joins alias and name with "." for a name the importer can write, or ".~" for a hidden one. Alias
// "ui" and name "Box" give "ui.Box" with length 6, or "ui.~Box" with length 7. The length excludes
// the terminating zero, and out_len stays unset when the allocation fails.
const char *stub_qname(ZirkArena *arena, const char *alias, u32 alias_len, const char *name, u32 len, bool plain,
                       u32 *out_len) {
    u32 n = alias_len + (plain ? 1 : 2) + len;
    char *s = (char *)zirk_arena_alloc(arena, n + 1, 1);
    if (!s) return nullptr;
    memcpy(s, alias, alias_len);
    memcpy(s + alias_len, plain ? "." : ".~", plain ? 1 : 2);
    // Counting back from the end puts the name right after the separator, whether that is one or
    // two bytes long.
    memcpy(s + n - len, name, len);
    s[n] = 0;
    *out_len = n;
    return s;
}

static bool has_char(const char *s, u32 len, char c) { return len && memchr(s, c, len) != nullptr; }

// Chooses between three spellings. A pub type listed by a selective import keeps its bare name, a
// pub type of a whole-module import becomes "alias.Name", and the rest get a hidden name. The bare
// name is returned as the same pointer, not a copy, so it must live as long as the node that
// receives it.
const char *stub_type_name(CompileState *st, const AstImport *im, const AstModule *from, const void *origin,
                           const char *name, u32 len, bool is_pub, bool *out_hidden, u32 *out_len) {
    bool selective = im->name_count != 0;
    if (selective && is_pub && import_lists(im, name, len) && !has_char(name, len, '~') && !has_char(name, len, '.')) {
        *out_hidden = false;
        *out_len = len;
        return name;
    }
    // A name that already holds "." or "~" is itself a stub name such as "geo.Point". Prefixing
    // the alias would yield "ui.geo.Point", so it is hidden even when pub.
    if (selective || !is_pub || has_char(name, len, '~') || has_char(name, len, '.')) {
        *out_hidden = true;
        return hidden_qname(st, from, origin, name, len, out_len);
    }
    *out_hidden = false;
    return stub_qname(st->arena, im->alias, im->alias_len, name, len, true, out_len);
}

// Indexed by the declaration kind's numeric value, so the words must stay in the order of the
// DECL_ constants. A value above 10 reads as "nothing".
static const char *kind_word(u32 k) {
    static const char *const words[] = {"nothing",      "a const",  "a function",    "a module var",
                                        "a struct",     "an enum",  "a tagged union", "a union",
                                        "a component",  "a type alias", "an import"};
    return k <= 10 ? words[k] : "nothing";
}

// The hidden name of a type declaration; the target's own stub of an
// import's type is reported as wanted, to be copied.
template <class T>
static const char *type_decl_name(XlateCtx *x, ModuleDeclRef ref, const char *name, u32 len, u32 *out_len) {
    const T *d = (const T *)ref.decl;
    bool hidden;
    // When the declaration is itself a stub, the declaration it stands for is passed as the
    // origin, not the stub.
    const char *n = stub_type_name(x->st, x->import, x->target, d->stub_origin ? (const void *)d->stub_origin : d, name,
                                   len, d->is_pub, &hidden, out_len);
    // Three things must hold before the stub is requested: its new name is hidden, it stands for
    // another module's type, and its own name is qualified. A stub with a bare name is not
    // reported.
    if (n && hidden && x->want && d->stub_origin && (has_char(d->name, d->name_len, '~') || has_char(d->name, d->name_len, '.')))
        x->want(x->want_user, ref);
    return n;
}

// Null with no error reported can mean that the importer has no name for this declaration: a
// private component, a private or stub alias, or a kind without a case here. Callers decide what
// follows; xl_type, for instance, expands such an alias.
const char *xl_decl_name(XlateCtx *x, ModuleDeclRef ref, const char *name, u32 len, u32 *out_len) {
    switch (ref.kind) {
    case DECL_STRUCT:
        return type_decl_name<AstStruct>(x, ref, name, len, out_len);
    case DECL_ENUM:
        return type_decl_name<AstEnum>(x, ref, name, len, out_len);
    case DECL_TAGGED:
        return type_decl_name<AstTagged>(x, ref, name, len, out_len);
    case DECL_COMPONENT: {
        // The name the component section gives the stub of a pub component:
        // a stub of the target's own of an import's component is hidden and
        // copied only when named; the others keep their listed or
        // `alias.Name` name.
        const AstComponent *d = (const AstComponent *)ref.decl;
        if (!d->is_pub) return nullptr;
        if (d->stub_origin && (has_char(d->name, d->name_len, '~') || has_char(d->name, d->name_len, '.'))) {
            const char *n = hidden_qname(x->st, x->target, d->stub_origin, d->name, d->name_len, out_len);
            if (n && x->want) x->want(x->want_user, ref);
            return n;
        }
        if (import_lists(x->import, name, len)) {
            *out_len = len;
            return name;
        }
        // Unlike stub_type_name, this gives the plain "alias.Name" even when a selective import
        // does not list the component.
        return stub_qname(x->st->arena, x->import->alias, x->import->alias_len, name, len, true, out_len);
    }
    case DECL_TYPE_ALIAS: {
        AstTypeAlias *d = (AstTypeAlias *)ref.decl;
        // Without a name of its own the alias is not lost: xl_type replaces it with the type it
        // stands for.
        if (d->stub_origin || !d->is_pub) return nullptr;
        if (import_lists(x->import, name, len)) {
            *out_len = len;
            return name;
        }
        // The separator depends on the import: a whole-module import gives "alias.Name", while a
        // selective one that does not list the alias gives the hidden "alias.~Name".
        return stub_qname(x->st->arena, x->import->alias, x->import->alias_len, name, len, x->import->name_count == 0,
                          out_len);
    }
    default:
        return nullptr;
    }
}

// Reports and returns; it does not unwind. Callers go on with the original node or null, so the
// failure flags, not the returned tree, tell whether a translation succeeded. Long details are cut
// to fit the buffers.
void xl_fail(XlateCtx *x, SrcLoc loc, const char *fmt, ...) {
    char detail[300], msg[600];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(detail, sizeof detail, fmt, ap);
    va_end(ap);
    snprintf(msg, sizeof msg, "internal error: a stub of \"%.*s\" for its importer: %s (module, xlate)",
             (int)x->import->path_len, x->import->path, detail);
    // Two scopes are marked: this translation context, and the compile state that outlives it.
    x->failed = 1;
    x->st->stub_failed = 1;
    zirk_diag_emit(x->st->diag, x->st->diag_user, DIAG_ERROR, loc, msg, nullptr);
}

static AstExpr *int_lit(ZirkArena *a, i64 v, SrcLoc loc) {
    AstExpr *e = (AstExpr *)zirk_arena_zalloc(a, sizeof(AstExpr), alignof(AstExpr));
    if (!e) return nullptr;
    e->kind = EXPR_INT;
    e->loc = loc;
    e->int_value = v;
    return e;
}

// The text is stored, not copied, so it must come from the arena or an existing node, not from a
// local buffer.
static AstExpr *xl_ident(ZirkArena *a, const char *text, u32 len, SrcLoc loc) {
    AstExpr *e = (AstExpr *)zirk_arena_zalloc(a, sizeof(AstExpr), alignof(AstExpr));
    if (!e) return nullptr;
    e->kind = EXPR_IDENT;
    e->loc = loc;
    e->name = text;
    e->name_len = len;
    return e;
}

// A null base gives null, which lets callers nest the construction of alias and field and test the
// final result once.
static AstExpr *xl_field(ZirkArena *a, AstExpr *base, const char *text, u32 len, SrcLoc loc) {
    AstExpr *e = (AstExpr *)zirk_arena_zalloc(a, sizeof(AstExpr), alignof(AstExpr));
    if (!e || !base) return nullptr;
    e->kind = EXPR_FIELD;
    e->loc = loc;
    e->base = base;
    e->name = text;
    e->name_len = len;
    return e;
}

// The array size of a copied type: an integer literal, or a name that folds
// to one in the target.
static AstExpr *xl_size(XlateCtx *x, AstExpr *size) {
    // A missing size and a plain literal hold no names and can be shared as they are.
    if (!size || size->kind == EXPR_INT) return size;
    i64 v;
    if (size->kind == EXPR_IDENT && zirk_const_int_value(x->target, size, &v)) return int_lit(x->st->arena, v, size->loc);
    char buf[512];
    u32 len, matched = 0;
    // Covers qualified sizes such as "cfg.MAX". The whole path has to match, since a remainder
    // would mean a member of the const and not the const itself.
    if (zirk_expr_dotted(size, buf, sizeof buf, &len)) {
        ModuleDeclRef r = zirk_module_resolve(x->target, buf, len, &matched);
        if (r.kind == DECL_CONST && matched == len && ((AstConst *)r.decl)->value &&
            ((AstConst *)r.decl)->value->kind == EXPR_INT)
            return int_lit(x->st->arena, ((AstConst *)r.decl)->value->int_value, size->loc);
    }
    xl_fail(x, size->loc, "an array size that is not an integer constant");
    return size;
}

// Returns a non-null type for a non-null input, even after an error or a failed copy, in which
// case it is the original node. Success therefore has to be read from x->failed.
AstTypeRef *xl_type(XlateCtx *x, AstTypeRef *t) {
    if (!t) return nullptr;
    // The depth is shared with xl_expr and admits 64 levels; the next one is refused. The early
    // return comes before the increment, so the counter stays balanced.
    if (x->depth + 1 >= 65) {
        xl_fail(x, t->loc, "a type nested too deep");
        return t;
    }
    x->depth++;
    ZirkArena *a = x->st->arena;
    AstTypeRef *out = t;
    switch (t->kind) {
    case TREF_POINTER:
    case TREF_SLICE:
    case TREF_OPTIONAL: {
        AstTypeRef *e = xl_type(x, t->elem);
        // The copy is assigned inside the condition, so a failed allocation leaves out null; the
        // last line of the function then falls back to the original.
        if (e != t->elem && (out = dup(a, t))) out->elem = e;
        break;
    }
    case TREF_ARRAY: {
        AstTypeRef *e = xl_type(x, t->elem);
        AstExpr *s = xl_size(x, t->size);
        if ((e != t->elem || s != t->size) && (out = dup(a, t))) out->elem = e, out->size = s;
        break;
    }
    case TREF_ERROR_UNION: {
        AstTypeRef *v = xl_type(x, t->value), *e = xl_type(x, t->err_type);
        if ((v != t->value || e != t->err_type) && (out = dup(a, t))) out->value = v, out->err_type = e;
        break;
    }
    case TREF_FN:
    case TREF_EVENT: {
        bool changed = false;
        AstTypeRef **ps = t->param_count ? (AstTypeRef **)zirk_arena_alloc(a, sizeof(AstTypeRef *) * t->param_count, 8)
                                         : nullptr;
        for (u32 i = 0; ps && i < t->param_count; i++) {
            ps[i] = xl_type(x, t->params[i]);
            changed |= ps[i] != t->params[i];
        }
        // An event has no result to translate, so its result field is neither compared nor
        // replaced.
        AstTypeRef *r = t->kind == TREF_FN ? xl_type(x, t->result) : nullptr;
        if (t->kind == TREF_FN) changed |= r != t->result;
        if (changed && (out = dup(a, t))) {
            if (ps) out->params = ps;
            if (t->kind == TREF_FN) out->result = r;
        }
        break;
    }
    case TREF_NAMED: {
        if (t->list_head) break;  // a template's list parameter
        ModuleDeclRef r = xl_lookup(x, t->name, t->name_len);
        if (r.kind == DECL_NONE) {
            xl_fail(x, t->loc, "the type '%.*s' names nothing of the target", (int)t->name_len, t->name);
            break;
        }
        u32 nl = 0;
        const char *n = xl_decl_name(x, r, t->name, t->name_len, &nl);
        if (n) {
            // When the name reads the same on both sides the node stays shared and nothing is
            // allocated.
            if (!same(n, nl, t->name, t->name_len) && (out = dup(a, t))) out->name = n, out->name_len = nl;
        } else if (r.kind == DECL_TYPE_ALIAS) {
            // An alias the importer cannot name disappears from the type. The expansion runs while
            // depth is still raised, so a chain of aliases that leads back to itself stops at the
            // nesting limit.
            out = xl_type(x, ((AstTypeAlias *)r.decl)->type);
        } else if (r.kind == DECL_COMPONENT && !((const AstComponent *)r.decl)->is_pub) {
            // Importers get stubs of pub components only.
            char msg[400];
            // This one is the user's to correct in the target's source, so it is worded as a
            // normal error instead of going through xl_fail, which would call it internal. The
            // same two flags are set by hand.
            snprintf(msg, sizeof msg,
                     "the pub declarations of this module name the component '%.*s', which is not pub: an importer "
                     "cannot name it; mark it pub",
                     (int)t->name_len, t->name);
            x->failed = 1;
            x->st->stub_failed = 1;
            zirk_diag_emit(x->st->diag, x->st->diag_user, DIAG_ERROR, t->loc, msg, nullptr);
        } else {
            xl_fail(x, t->loc, "the type '%.*s' is %s the importer has no stub of", (int)t->name_len, t->name,
                    kind_word(r.kind));
        }
        break;
    }
    case TREF_COMPONENT:
        // A constraint's members may name types of the target: a fresh node
        // so that the importer's copy can be rewritten without touching it.
        out = dup(a, t);
        if (!out) out = t;
        break;
    default:
        break;
    }
    x->depth--;
    return out ? out : t;
}

// Translates a list into a new array and sets changed when an element differs. The flag is not
// cleared here, so the caller starts it at false. Null elements are kept as null.
static AstExpr **xl_list(XlateCtx *x, AstExpr **list, u32 count, bool *changed) {
    if (!count) return list;
    AstExpr **out = (AstExpr **)zirk_arena_alloc(x->st->arena, sizeof(AstExpr *) * count, 8);
    if (!out) return list;
    for (u32 i = 0; i < count; i++) {
        out[i] = list[i] ? xl_expr(x, list[i]) : nullptr;
        if (out[i] != list[i]) *changed = true;
    }
    return out;
}

// Matches by the declaration the stub stands for, not by name, so a private function mentioned
// twice can share one hidden stub.
static AstFn *find_fn_stub_of(AstModule *m, const AstFn *origin) {
    for (AstFn *f = m->fns; f; f = f->next)
        if (f->is_stub && f->stub_origin == origin) return f;
    return nullptr;
}

// A range test that relies on the numeric type tokens being declared contiguously from TOK_I8 to
// TOK_F64.
static bool numeric_prim(const AstTypeRef *t) { return t && t->kind == TREF_PRIMITIVE && t->prim >= TOK_I8 && t->prim <= TOK_F64; }

// Resolves a dotted path to a declaration plus an unmatched remainder, then rebuilds it by kind:
// an enum or tagged member, a function, or a const with optional field accesses. Null means the
// path could not be translated.
static AstExpr *xl_name(XlateCtx *x, AstExpr *e) {
    char buf[512];
    u32 len = 0, matched = 0;
    if (!zirk_expr_dotted(e, buf, sizeof buf, &len)) {
        xl_fail(x, e->loc, "a name too long to look up");
        return nullptr;
    }
    ZirkArena *a = x->st->arena;
    ModuleDeclRef r = zirk_module_resolve(x->target, buf, len, &matched);
    // Bytes after the dot that follows the matched part: for "Color.Red" len is 9 and matched is
    // 5, which leaves 3.
    u32 rest = matched < len ? len - matched - 1 : 0;
    // Following the alias lets a member reached through it take the enum branch below. The text in
    // buf and matched stay as written, so the remainder is still found at the same place.
    if (rest && r.kind == DECL_TYPE_ALIAS) {
        const char *n = buf;
        u32 nl = matched;
        r = zirk_module_unalias(x->target, &r, &n, &nl);
    }
    bool selective = x->import->name_count != 0;
    if ((r.kind == DECL_ENUM || r.kind == DECL_TAGGED) && rest && !memchr(buf + matched + 1, '.', rest)) {
        // The declaration's own name is used because the written one may be that of an alias.
        const char *dn = r.kind == DECL_ENUM ? ((AstEnum *)r.decl)->name : ((AstTagged *)r.decl)->name;
        u32 dl = r.kind == DECL_ENUM ? ((AstEnum *)r.decl)->name_len : ((AstTagged *)r.decl)->name_len;
        u32 tl = 0;
        const char *t = xl_decl_name(x, r, dn, dl, &tl);
        if (!t) return nullptr;
        AstExpr *base;
        u32 al = x->import->alias_len;
        // "ui.Color" is rebuilt as field Color of identifier ui, while a hidden or further
        // qualified name stays one identifier. The length test comes first so that the comparison
        // and t[al] stay inside the string.
        if (!selective && tl > al + 1 && memcmp(t, x->import->alias, al) == 0 && t[al] == '.' &&
            !memchr(t + al + 1, '.', tl - al - 1) && !memchr(t, '~', tl))
            base = xl_field(a, xl_ident(a, x->import->alias, al, e->loc), t + al + 1, tl - al - 1, e->loc);
        else
            base = xl_ident(a, t, tl, e->loc);
        return xl_field(a, base, e->name, e->name_len, e->loc);
    }
    if (r.kind == DECL_FN && !rest) {
        AstFn *f = (AstFn *)r.decl;
        // Stubs, private functions and comptime functions skip this and are reached through a
        // hidden stub, as is a pub one that a selective import leaves out.
        if (!f->is_stub && f->is_pub && !f->is_comptime) {
            if (!selective) return xl_field(a, xl_ident(a, x->import->alias, x->import->alias_len, e->loc), f->name,
                                            f->name_len, e->loc);
            if (import_lists(x->import, f->name, f->name_len)) return xl_ident(a, f->name, f->name_len, e->loc);
        }
        AstFn *s = find_fn_stub_of(x->importer, f);
        if (!s) {
            u32 hl = 0;
            const char *hn = hidden_qname(x->st, x->target, f, f->name, f->name_len, &hl);
            // Defaults are not copied here. As parameter and result types do not lead back into
            // expressions, creating this stub cannot trigger further function stubs.
            if (!hn || !(s = xl_fn_stub(x, f, hn, hl, false))) return nullptr;
            // xl_fn_stub marks what it builds as pub; a hidden stub has to take that back.
            s->is_pub = 0;
        }
        return xl_ident(a, s->name, s->name_len, e->loc);
    }
    if (r.kind == DECL_CONST) {
        AstConst *c = (AstConst *)r.decl;
        AstExpr *out;
        // A const the importer can name is referred to by name; a private, stub, style or unlisted
        // one is replaced by its translated value.
        if (!c->is_stub && c->is_pub && !c->style_const && (!selective || import_lists(x->import, c->name, c->name_len))) {
            out = !selective ? xl_field(a, xl_ident(a, x->import->alias, x->import->alias_len, e->loc), c->name,
                                        c->name_len, e->loc)
                             : xl_ident(a, c->name, c->name_len, e->loc);
        } else {
            if (!c->value) {
                xl_fail(x, e->loc, "the const '%.*s' has no value to copy", (int)c->name_len, c->name);
                return nullptr;
            }
            // The value may name other consts, which are copied in the same way; the depth limit
            // in xl_expr ends a cycle among them.
            out = xl_expr(x, c->value);
            // A bare literal would lose the const's declared type, so an i8 const of value 5 is
            // copied as 5 cast to i8. The type node can be shared because a primitive holds no
            // name to translate.
            if (out && numeric_prim(c->type)) {
                AstExpr *as = (AstExpr *)zirk_arena_zalloc(a, sizeof(AstExpr), alignof(AstExpr));
                if (!as) return nullptr;
                as->kind = EXPR_AS;
                as->loc = e->loc;
                as->expr = out;
                as->type = c->type;
                out = as;
            }
        }
        // The remaining components become field accesses; their names come
        // from the expression's own field nodes, never from the scratch buffer.
        u32 comps = 0;
        // Starts at the dot after the match, so "theme.pad.left" with matched 5 counts two
        // components.
        for (u32 i = matched; i < len; i++) comps += buf[i] == '.';
        const AstExpr *fields[64];
        u32 nf = 0;
        // Walking from the outside in collects the fields in reverse: for "theme.pad.left" the
        // array holds left, then pad. The loop below counts down so that pad is applied first.
        for (const AstExpr *p = e; p->kind == EXPR_FIELD && nf < 64; p = p->base) fields[nf++] = p;
        for (u32 k = comps; k > 0 && out; k--)
            if (k <= nf) out = xl_field(a, out, fields[k - 1]->name, fields[k - 1]->name_len, e->loc);
        return out;
    }
    // An error already reported in this context suppresses this one, so a single cause does not
    // yield a string of messages.
    if (!x->failed)
        xl_fail(x, e->loc, "'%.*s' is %s of the target, which the importer can't name here", (int)len, buf,
                kind_word(r.kind));
    return nullptr;
}

// Returns a new node on success even if no name changed. The written name may be a struct, a
// tagged type, or an alias that leads to a named type.
static AstExpr *xl_struct_lit(XlateCtx *x, AstExpr *e) {
    ZirkArena *a = x->st->arena;
    ModuleDeclRef r = {DECL_NONE, nullptr};
    u32 consumed = 0;
    const char *lname = e->name;
    u32 llen = e->name_len;
    // A first field without a value may be the second half of a dotted type name: "geo" with field
    // "Point" is tried as "geo.Point". The limit of 255 keeps the joined text inside the buffer.
    if (e->field_count && !e->fields[0].value && e->name_len + 1 + e->fields[0].name_len <= 255) {
        char joined[256];
        memcpy(joined, e->name, e->name_len);
        joined[e->name_len] = '.';
        memcpy(joined + e->name_len + 1, e->fields[0].name, e->fields[0].name_len);
        u32 jl = e->name_len + 1 + e->fields[0].name_len;
        r = xl_lookup(x, joined, jl);
        if (r.kind == DECL_STRUCT || r.kind == DECL_TYPE_ALIAS) {
            consumed = 1;
            lname = zirk_arena_strndup(a, joined, jl);
            llen = jl;
        } else {
            // If the joined name is no type, the valueless field can still be a member of a tagged
            // type. Other kinds are dropped to DECL_NONE and reported below.
            r = xl_lookup(x, e->name, e->name_len);
            if (r.kind != DECL_TAGGED) r = {DECL_NONE, nullptr};
        }
    } else {
        r = xl_lookup(x, e->name, e->name_len);
    }
    const char *n = nullptr;
    u32 nl = 0;
    if (r.kind == DECL_TYPE_ALIAS) {
        // A temporary type node sends the alias through xl_type, which renames or expands it. The
        // result may be this stack node itself, so just its name pointer and length are kept.
        AstTypeRef tmp = {};
        tmp.kind = TREF_NAMED;
        tmp.loc = e->loc;
        tmp.name = lname;
        tmp.name_len = llen;
        AstTypeRef *t = xl_type(x, &tmp);
        if (t && t->kind == TREF_NAMED) n = t->name, nl = t->name_len;
        else {
            xl_fail(x, e->loc, "a literal of the alias '%.*s', which is not of a struct", (int)llen, lname);
            return nullptr;
        }
    } else if (r.kind == DECL_STRUCT || r.kind == DECL_TAGGED) {
        const char *dn = r.kind == DECL_STRUCT ? ((AstStruct *)r.decl)->name : ((AstTagged *)r.decl)->name;
        u32 dl = r.kind == DECL_STRUCT ? ((AstStruct *)r.decl)->name_len : ((AstTagged *)r.decl)->name_len;
        n = xl_decl_name(x, r, dn, dl, &nl);
        if (!n) {
            xl_fail(x, e->loc, "a literal of '%.*s', %s the importer has no stub of", (int)llen, lname, kind_word(r.kind));
            return nullptr;
        }
    } else {
        xl_fail(x, e->loc, "a literal of '%.*s', which is %s of the target", (int)llen, lname, kind_word(r.kind));
        return nullptr;
    }
    AstExpr *out = dup(a, e);
    if (!out) return nullptr;
    out->name = zirk_arena_strndup(a, n, nl);
    out->name_len = nl;
    u32 count = e->field_count - consumed;
    // The copied node still points at the target's fields, so a separate array is needed before
    // any value is replaced.
    AstLitField *fs = count ? (AstLitField *)zirk_arena_alloc(a, sizeof(AstLitField) * count, 8) : nullptr;
    if (count && !fs) return nullptr;
    for (u32 i = 0; i < count; i++) {
        // Skips the field that turned out to be part of the type name.
        fs[i] = e->fields[i + consumed];
        if (fs[i].value) fs[i].value = xl_expr(x, fs[i].value);
    }
    out->fields = fs;
    out->field_count = count;
    // The written count shrinks with the field list; the test keeps the unsigned subtraction from
    // wrapping.
    if (out->written_count >= consumed) out->written_count -= consumed;
    return out;
}

// Returns null for null and for a failed expression. A failed child differs from the original
// pointer, so its parent is copied with a null child: after an error even a non-null result may be
// incomplete.
AstExpr *xl_expr(XlateCtx *x, AstExpr *e) {
    if (!e) return nullptr;
    if (x->depth + 1 >= 65) {
        xl_fail(x, e->loc, "an expression nested too deep");
        return nullptr;
    }
    x->depth++;
    ZirkArena *a = x->st->arena;
    AstExpr *out = e;
    bool ch = false;
    switch (e->kind) {
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL:
        break;
    case EXPR_IDENT:
        out = xl_name(x, e);
        break;
    case EXPR_BINARY: {
        AstExpr *l = xl_expr(x, e->lhs), *r = xl_expr(x, e->rhs);
        if ((l != e->lhs || r != e->rhs) && (out = dup(a, e))) out->lhs = l, out->rhs = r;
        break;
    }
    case EXPR_INDEX: {
        AstExpr *b = xl_expr(x, e->base), *i = xl_expr(x, e->index);
        if ((b != e->base || i != e->index) && (out = dup(a, e))) out->base = b, out->index = i;
        break;
    }
    case EXPR_UNARY: {
        AstExpr *o = xl_expr(x, e->operand);
        if (o != e->operand && (out = dup(a, e))) out->operand = o;
        break;
    }
    case EXPR_UNWRAP: {
        AstExpr *o = xl_expr(x, e->expr);
        if (o != e->expr && (out = dup(a, e))) out->expr = o;
        break;
    }
    case EXPR_FIELD: {
        char buf[512];
        u32 len;
        // A pure dotted path is translated as one name, since its meaning depends on the longest
        // declaration it matches. Otherwise the base is some other expression, and the field name
        // stays as it is.
        if (zirk_expr_dotted(e, buf, sizeof buf, &len)) {
            out = xl_name(x, e);
        } else {
            AstExpr *b = xl_expr(x, e->base);
            if (b != e->base && (out = dup(a, e))) out->base = b;
        }
        break;
    }
    case EXPR_AS:
    case EXPR_IS: {
        AstExpr *v = xl_expr(x, e->expr);
        AstTypeRef *t = xl_type(x, e->type);
        if ((v != e->expr || t != e->type) && (out = dup(a, e))) out->expr = v, out->type = t;
        break;
    }
    case EXPR_STRUCT_LIT:
        out = xl_struct_lit(x, e);
        break;
    case EXPR_BUILTIN: {
        AstExpr **args = xl_list(x, e->args, e->arg_count, &ch);
        AstTypeRef *t = xl_type(x, e->type_arg);
        if ((ch || t != e->type_arg) && (out = dup(a, e))) out->args = args, out->type_arg = t;
        break;
    }
    case EXPR_INTERP: {
        AstExpr **parts = xl_list(x, e->parts, e->part_count, &ch);
        if (ch && (out = dup(a, e))) out->parts = parts;
        break;
    }
    case EXPR_ARRAY_LIT: {
        AstExpr **elems = xl_list(x, e->elems, e->elem_count, &ch);
        if (ch && (out = dup(a, e))) out->elems = elems;
        break;
    }
    case EXPR_IF: {
        // A missing branch stays null on both sides and so does not count as a change.
        AstExpr *c = xl_expr(x, e->cond), *t = xl_expr(x, e->then), *el = xl_expr(x, e->else_);
        if ((c != e->cond || t != e->then || el != e->else_) && (out = dup(a, e))) out->cond = c, out->then = t, out->else_ = el;
        break;
    }
    case EXPR_TYPE: {
        AstTypeRef *t = xl_type(x, e->type);
        if (t != e->type && (out = dup(a, e))) out->type = t;
        break;
    }
    default:
        xl_fail(x, e->loc, "an expression of kind %d, which a copied declaration does not hold", (int)e->kind);
        out = nullptr;
        break;
    }
    x->depth--;
    return out;
}

// Builds the stub completely before linking it, so an early null return leaves the function list
// untouched. The fn_tail member points at the caller's own tail pointer, which is moved to the new
// stub's next field for later appends.
AstFn *xl_fn_stub(XlateCtx *x, const AstFn *f, const char *name, u32 len, bool defaults) {
    ZirkArena *a = x->st->arena;
    // Zeroed memory leaves next null, which ends the list once the stub is appended.
    AstFn *s = (AstFn *)zirk_arena_zalloc(a, sizeof(AstFn), alignof(AstFn));
    if (!s) return nullptr;
    s->loc = f->loc;
    s->name = name;
    s->name_len = len;
    if (f->param_count) {
        s->params = (AstParam *)zirk_arena_alloc(a, sizeof(AstParam) * f->param_count, 8);
        if (!s->params) return nullptr;
        for (u32 i = 0; i < f->param_count; i++) {
            // Copying the whole parameter keeps its other properties; the type and the default are
            // then replaced in the copy, so the target's parameters do not change.
            s->params[i] = f->params[i];
            s->params[i].type = xl_type(x, f->params[i].type);
            s->params[i].default_ = defaults ? xl_expr(x, f->params[i].default_) : nullptr;
        }
        s->param_count = f->param_count;
    }
    s->result = xl_type(x, f->result);
    s->is_pub = 1;
    s->is_extern = 1;
    s->is_stub = 1;
    // This link is what find_fn_stub_of compares when it looks for an existing stub.
    s->stub_origin = (AstFn *)f;
    s->is_constant_time = f->is_constant_time;
    s->is_any_thread = f->is_any_thread;
    **x->fn_tail = s;
    *x->fn_tail = &s->next;
    return s;
}
