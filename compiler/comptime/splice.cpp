// Splices and the copies of templates: the replay never changes a template,
// it builds a deep copy in the compile's arena in which every `$` splice is
// its logged value (a name, a type, a literal) and every comptime if, for
// and match of the template is resolved from the log. Copies keep the
// template's positions, so the checker's messages point into the template.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../front/arena.h"
#include "../front/scanner.h"
#include "ct_emit.h"

// Two empty names are equal, and memcmp is not reached for them, so their pointers may be null.
static bool name_eq(const char *a, u32 an, const char *b, u32 bn) { return an == bn && (an == 0 || memcmp(a, b, an) == 0); }

// Failure is a flag on the compile state that stays set. The cloning functions test it between
// steps, because a null result can also mean that there was nothing to copy.
bool rp_failed(CtReplay *r) { return r->st->failed != 0; }

// Reported through the state, which adds the call-site note inside a
// generator call.
void rp_error(CtReplay *r, SrcLoc at, const char *message) {
    if (!zirk_loc_file(at)) at = r->emit->loc;
    ct_error(r->st, at, message);
}

// The copy is shallow: its pointers still lead into the template. A caller has to replace each
// child that may hold a splice, and must not write through a child it has not replaced.
template <class T> static T *dup(CtReplay *r, const T *n) {
    T *c = static_cast<T *>(zirk_arena_alloc(r->arena, sizeof(T), alignof(T)));
    if (!c) {
        r->st->failed = 1;
        return nullptr;
    }
    memcpy(c, n, sizeof(T));
    r->es->work++;
    return c;
}

// The array is zeroed, and a count of zero still allocates one element, so null means failure and
// nothing else.
template <class T> static T *arr(CtReplay *r, u32 n) {
    T *c = static_cast<T *>(zirk_arena_alloc(r->arena, sizeof(T) * (n ? n : 1), alignof(T)));
    if (!c) r->st->failed = 1;
    else memset(c, 0, sizeof(T) * (n ? n : 1));
    return c;
}

// Looks up what the generator logged for this point of the template, with the syntax node's
// address as the key. If there is no value, out still gets a defined state, kind 4, which rp_whole
// treats as no value.
bool rp_value(CtReplay *r, CtFrame *f, const void *key, SrcLoc at, CtValue *out) {
    CtValue *v = ct_frame_get(f, key);
    if (!v) {
        r->log->missing++;
        rp_error(r, at, "internal error: the generator computed no value for this compile-time point of its @emit template");
        memset(out, 0, sizeof *out);
        out->kind = 4;
        return false;
    }
    *out = *v;
    return true;
}

// False comes with the error already reported, so callers can give up without a message of their
// own.
bool rp_iters(CtReplay *r, CtFrame *f, const void *key, SrcLoc at, CtFrame ***iters, u32 *count) {
    if (ct_frame_iters(f, key, iters, count)) return true;
    rp_error(r, at, "internal error: the generator ran no loop for this comptime for of its @emit template");
    return false;
}

// Accepts ASCII letters, digits and `_`, with no digit first: `x1` passes, while `1x` and an empty
// name do not.
bool rp_ident_ok(const char *n, u32 len) {
    if (!len) return false;
    auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
    if (!alpha(n[0])) return false;
    for (u32 i = 1; i < len; i++)
        if (!alpha(n[i]) && !(n[i] >= '0' && n[i] <= '9')) return false;
    return true;
}

// The point N of a `${#N}` at text (after "${#"); -1 when it is none.
static i64 point_at(const char *p, const char *end, const char **after) {
    // For "12}" the result is 12, with after set just past the brace. Digits stop being read once
    // n reaches a million, so n cannot overflow: an eighth digit is left where the brace should
    // be, and the answer is -1.
    i64 n = 0;
    const char *q = p;
    while (q < end && *q >= '0' && *q <= '9' && n < 1000000) n = n * 10 + (*q++ - '0');
    if (q == p || q >= end || *q != '}') return -1;
    *after = q + 1;
    return n;
}

// Returns null for the -1 of point_at and for a number past the template's splice count, so
// callers need just one test.
static const AstSplice *splice_of(CtReplay *r, i64 n) {
    return n >= 0 && static_cast<u64>(n) < r->emit->emit_info->splice_count ? &r->emit->splices[n] : nullptr;
}

// The text a value stands as in a name; false for a value that has none.
static bool value_text(CtReplay *r, const CtValue *v, char *buf, u32 size, const char **text, u32 *len) {
    // Integers, booleans, strings and types have a text here; floats, arrays and records do not.
    // An integer's text lies in the caller's buffer and is valid only as long as that buffer.
    switch (v->kind) {
    case 0: *len = static_cast<u32>(snprintf(buf, size, "%" PRId64, static_cast<int64_t>(v->i))); *text = buf; return true;
    case 2: *text = v->i ? "true" : "false"; *len = v->i ? 4 : 5; return true;
    case 3: *text = v->text; *len = v->count; return true;
    case 5: {
        *text = ct_type_name(r->st, v->i, len);
        if (*len && (*text)[0] == '~') {
            (*text)++;
            (*len)--;
        }
        return *len > 0;
    }
    default: return false;
    }
}

// True only if the whole name is one splice: "${#3}" qualifies, while "${#3}x" leaves text after
// the brace and does not. False can also follow a reported error, so callers look at rp_failed to
// tell the two apart.
bool rp_whole(CtReplay *r, CtFrame *f, const char *name, u32 len, CtValue *out) {
    const char *after = nullptr;
    if (len < 5 || memcmp(name, "${#", 3) != 0) return false;
    i64 n = point_at(name + 3, name + len, &after);
    const AstSplice *sp = splice_of(r, n);
    if (!sp || after != name + len) return false;
    return rp_value(r, f, sp->expr, sp->loc, out) && out->kind != 4;
}

// Builds a name from fixed text and spliced values: "get_${#0}" with the string "x" at point 0
// becomes "get_x". A name without `$` comes back as the same pointer, with nothing allocated.
const char *rp_name(CtReplay *r, CtFrame *f, const char *name, u32 len, u32 *out_len) {
    *out_len = len;
    if (!name || !memchr(name, '$', len)) return name;
    char buf[CT_MAX_SPLICE_NAME + 1];
    u32 n = 0;
    bool over = false;
    auto put = [&](const char *s, u32 k) {
        // Compares with the room that is left instead of adding first, so a very long value cannot
        // wrap the sum.
        if (k > CT_MAX_SPLICE_NAME - n) {
            over = true;
            return;
        }
        memcpy(buf + n, s, k);
        n += k;
    };
    const char *end = name + len;
    for (const char *p = name; p < end && !over;) {
        const char *after = nullptr;
        if (p + 3 < end && memcmp(p, "${#", 3) == 0) {
            i64 k = point_at(p + 3, end, &after);
            if (const AstSplice *sp = splice_of(r, k)) {
                CtValue v;
                char num[32];
                const char *t;
                u32 tl;
                // The error is already reported by rp_value. Callers find out through rp_failed,
                // not from the returned text.
                if (!rp_value(r, f, sp->expr, sp->loc, &v)) return "";
                if (value_text(r, &v, num, sizeof num, &t, &tl)) put(t, tl);
                else {
                    // A value with no text keeps the splice as written.
                    put("$", 1);
                    put(sp->text, sp->text_len);
                }
                p = after;
                continue;
            }
        }
        // Anything that is not a valid splice, a lone `$` included, is copied as it stands.
        put(p, 1);
        p++;
    }
    if (over) {
        rp_error(r, r->emit->loc, "$ splice name exceeds 255 characters");
        *out_len = 0;
        return "";
    }
    char *c = static_cast<char *>(zirk_arena_alloc(r->arena, n + 1, 1));
    if (!c) {
        r->st->failed = 1;
        *out_len = 0;
        return "";
    }
    memcpy(c, buf, n);
    c[n] = 0;
    *out_len = n;
    return c;
}

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------

static const struct {
    // Maps the spelling of a built-in type to its token. Both named_or_prim and prim_tok read it.
    const char *name;
    u32 tok;
} k_prims[] = {{"i8", TOK_I8},   {"i16", TOK_I16}, {"i32", TOK_I32}, {"i64", TOK_I64},       {"u8", TOK_U8},
               {"u16", TOK_U16}, {"u32", TOK_U32}, {"u64", TOK_U64}, {"f32", TOK_F32},       {"f64", TOK_F64},
               {"bool", TOK_BOOL}, {"string", TOK_STRING}, {"color", TOK_COLOR}, {"void", TOK_VOID}};

// A name that comes out of a splice may spell a built-in type. "i32" therefore becomes a primitive
// reference, while a name that is not in the table stays a named type for the checker to resolve.
static AstTypeRef *named_or_prim(CtReplay *r, const AstTypeRef *t, const char *name, u32 len) {
    AstTypeRef *c = dup(r, t);
    if (!c) return nullptr;
    for (const auto &p : k_prims)
        if (name_eq(p.name, static_cast<u32>(strlen(p.name)), name, len)) {
            zirk_ast_tref_rekind(c, TREF_PRIMITIVE);
            c->prim = p.tok;
            return c;
        }
    c->name = name;
    c->name_len = len;
    return c;
}

// The type a value stands for in a type position.
static AstTypeRef *value_type(CtReplay *r, const AstTypeRef *t, const CtValue *v) {
    // The type found by index is copied before its position is changed, since the original can be
    // reached again through the same index. The copy takes the template's position.
    if (v->kind == 5) {
        AstTypeRef *reg = ct_type_at(r->st, v->i);
        if (!reg) return nullptr;
        AstTypeRef *c = dup(r, reg);
        if (c) c->loc = t->loc;
        return c;
    }
    // A string stands for the type it names. Other kinds give null, and the caller decides what
    // that means.
    if (v->kind == 3) return named_or_prim(r, t, v->text, v->count);
    return nullptr;
}

// A type an imported generator names by its own module's name: the caller
// names it through the alias it imports the module under.
template <class T> static bool declares_pub(T *list, const char *n, u32 len) {
    for (T *d = list; d; d = d->next)
        if (d->is_pub && name_eq(d->name, d->name_len, n, len)) return true;
    return false;
}

template <class T> static bool declares(T *list, const char *n, u32 len) {
    for (T *d = list; d; d = d->next)
        if (name_eq(d->name, d->name_len, n, len)) return true;
    return false;
}

// Makes a new node named `q.name` and leaves t alone: "ui" and "Point" give "ui.Point", 2 + 1 + 5
// = 8 characters.
static AstTypeRef *renamed_type(CtReplay *r, AstTypeRef *t, const char *q, u32 ql, const char *name, u32 len) {
    u32 n = ql + 1 + len;
    char *text = static_cast<char *>(zirk_arena_alloc(r->arena, n + 1, 1));
    AstTypeRef *c = text ? dup(r, t) : nullptr;
    if (!c) return t;
    memcpy(text, q, ql);
    text[ql] = '.';
    memcpy(text + ql + 1, name, len);
    text[n] = 0;
    c->name = text;
    c->name_len = n;
    return c;
}

// Rewrites a type name written in the generator's module into one that is valid where the
// generator was called. It returns t itself when no change is needed, and callers compare pointers
// to see that.
static AstTypeRef *qualified(CtReplay *r, AstTypeRef *t) {
    AstModule *g = r->gen_module;
    if (!g || g == r->st->module) return t;
    if (const char *dot = static_cast<const char *>(memchr(t->name, '.', t->name_len))) {
        // q.T of an import of the generator's module: the caller's alias of
        // that module.
        u32 ql = static_cast<u32>(dot - t->name), nl = t->name_len - ql - 1;
        bool imported = false;
        for (const AstImport *im = g->imports; im && !imported; im = im->next)
            imported = !im->name_count && name_eq(im->alias, im->alias_len, t->name, ql);
        // A dotted name whose first part is not a whole-module import of the generator's module is
        // left as it is.
        if (!imported) return t;
        u32 al = 0;
        const char *a = ct_gen_import_alias(r->st, g, t->name, ql, &al);
        if (!a) {
            rp_error(r, t->loc,
                     ct_fmt(r->arena, "type '%.*s.%.*s' comes from a relative import of the generator's module, which the call site cannot name",
                            static_cast<int>(ql), t->name, static_cast<int>(nl), dot + 1));
            return t;
        }
        return renamed_type(r, t, a, al, dot + 1, nl);
    }
    // A type of that name in the caller's own module wins over one in the generator's module, so
    // this test has to come before the searches below.
    if (ct_declares_type(r->st->module, t->name, t->name_len)) return t;
    if (declares_pub(g->structs, t->name, t->name_len) || declares_pub(g->enums, t->name, t->name_len) ||
        declares_pub(g->tagged, t->name, t->name_len) || declares_pub(g->unions, t->name, t->name_len) ||
        declares_pub(g->aliases, t->name, t->name_len))
        return renamed_type(r, t, r->gen_alias, r->gen_alias_len, t->name, t->name_len);
    // The type exists in the generator's module but is not pub, so the caller has no way to name
    // it. A name found in neither module passes through unchanged.
    if (declares(g->structs, t->name, t->name_len) || declares(g->enums, t->name, t->name_len) ||
        declares(g->tagged, t->name, t->name_len) || declares(g->unions, t->name, t->name_len) ||
        declares(g->aliases, t->name, t->name_len))
        rp_error(r, t->loc,
                 ct_fmt(r->arena,
                        "type '%.*s' of the generator's module cannot be named at the call site (it must be pub, and the generator "
                        "called as `module.generator(...)`)",
                        static_cast<int>(t->name_len), t->name));
    return t;
}

// Returns the template's own node when nothing below it changed, so unchanged types are shared and
// not copied. After a failure it also returns t, so the result counts only while rp_failed is
// false.
AstTypeRef *rp_type(CtReplay *r, CtFrame *f, AstTypeRef *t) {
    if (!t || rp_failed(r)) return t;
    switch (t->kind) {
    case TREF_POINTER: case TREF_SLICE: case TREF_OPTIONAL: {
        AstTypeRef *e = rp_type(r, f, t->elem);
        if (e == t->elem) return t;
        AstTypeRef *c = dup(r, t);
        if (c) c->elem = e;
        return c;
    }
    case TREF_ARRAY: {
        AstTypeRef *e = rp_type(r, f, t->elem);
        AstExpr *size = t->size;
        if (size && size->kind == EXPR_IDENT && memchr(size->name, '$', size->name_len)) {
            CtValue v;
            // An array size can be spliced only as a whole and only as an integer of zero or more.
            // The test inside avoids a second message when the lookup has already reported one.
            if (!rp_whole(r, f, size->name, size->name_len, &v) || v.kind != 0 || v.i < 0) {
                if (!rp_failed(r)) rp_error(r, size->loc, "an array size spliced in emitted code must be a compile-time integer");
                return t;
            }
            size = ct_x_int(r->arena, v.i, size->loc);
        }
        // Both parts have to be the originals before the node can be shared, as the size may
        // change while the element type does not.
        if (e == t->elem && size == t->size) return t;
        AstTypeRef *c = dup(r, t);
        if (c) {
            c->elem = e;
            c->size = size;
        }
        return c;
    }
    case TREF_ERROR_UNION: {
        AstTypeRef *a = rp_type(r, f, t->value), *b = rp_type(r, f, t->err_type);
        if (a == t->value && b == t->err_type) return t;
        AstTypeRef *c = dup(r, t);
        if (c) {
            c->value = a;
            c->err_type = b;
        }
        return c;
    }
    case TREF_FN: {
        // Function types are copied without comparing, because a list parameter can change the
        // number of parameters.
        AstTypeRef *c = dup(r, t);
        if (!c) return t;
        AstTypeRef **ps = arr<AstTypeRef *>(r, t->param_count + AST_MAX_FN_TYPE_PARAMS);
        if (!ps) return t;
        u32 n = 0;
        for (u32 i = 0; i < t->param_count && !rp_failed(r); i++) {
            AstTypeRef *p = t->params[i];
            // A named parameter with a list head stands for a `comptime for` list. Its types are
            // cloned once per iteration, each time with that iteration's own frame: two types over
            // three iterations give six parameters.
            if (p && p->kind == TREF_NAMED && p->list_head) {
                CtFrame **it;
                u32 cnt;
                if (!rp_iters(r, f, p->list_head, p->loc, &it, &cnt)) return t;
                for (u32 k = 0; k < cnt; k++)
                    for (u32 q = 0; q < p->list_head->item_count; q++) {
                        if (n == t->param_count + AST_MAX_FN_TYPE_PARAMS) break;
                        ps[n++] = rp_type(r, it[k], p->list_head->types[q]);
                    }
                continue;
            }
            ps[n++] = rp_type(r, f, p);
        }
        c->params = ps;
        c->param_count = n;
        c->result = rp_type(r, f, t->result);
        return c;
    }
    case TREF_NAMED: {
        // Names written in the template go through qualified. Spliced names do not: they are used
        // as the generator computed them.
        if (!memchr(t->name, '$', t->name_len)) return qualified(r, t);
        CtValue v;
        // If the name is a single splice holding a type or a string, that value decides. Other
        // names, such as fixed text joined to a splice, are put together by rp_name below.
        if (rp_whole(r, f, t->name, t->name_len, &v)) {
            if (AstTypeRef *c = value_type(r, t, &v)) return c;
        }
        if (rp_failed(r)) return t;
        u32 len;
        const char *n = rp_name(r, f, t->name, t->name_len, &len);
        return rp_failed(r) ? t : named_or_prim(r, t, n, len);
    }
    default: return t;
    }
}

// ---------------------------------------------------------------------------
// Values as expressions
// ---------------------------------------------------------------------------

static AstExpr *new_expr(CtReplay *r, u32 kind, SrcLoc at) {
    // The node is zeroed, so fields that the caller does not fill in are null or zero.
    AstExpr *e = static_cast<AstExpr *>(zirk_arena_alloc(r->arena, sizeof(AstExpr), alignof(AstExpr)));
    if (!e) {
        r->st->failed = 1;
        return nullptr;
    }
    memset(e, 0, sizeof *e);
    e->kind = kind;
    e->loc = at;
    r->es->work++;
    return e;
}

// Gives 0 when the type is not a built-in one. A named reference that spells a built-in type
// counts as that type.
static u32 prim_tok(const AstTypeRef *t) {
    if (!t) return 0;
    if (t->kind == TREF_PRIMITIVE) return t->prim;
    if (t->kind != TREF_NAMED) return 0;
    for (const auto &p : k_prims)
        if (name_eq(p.name, static_cast<u32>(strlen(p.name)), t->name, t->name_len)) return p.tok;
    return 0;
}

// An integer emitted as an enum: the variant of that value, else the
// integer converted to the enum.
static AstExpr *enum_value(CtReplay *r, const AstEnum *en, i64 x, SrcLoc at) {
    // With variants N = 0 and E = 1 in an enum Dir, the value 1 becomes `Dir.E` and 7 becomes `7
    // as Dir`. If two variants share a value, the first one is taken.
    AstExpr *base = new_expr(r, EXPR_IDENT, at), *e = base ? new_expr(r, EXPR_FIELD, at) : nullptr;
    if (!e) return nullptr;
    base->name = en->name;
    base->name_len = en->name_len;
    for (u32 i = 0; i < en->variant_count; i++)
        if (en->variants[i].value == x) {
            e->base = base;
            e->name = en->variants[i].name;
            e->name_len = en->variants[i].name_len;
            return e;
        }
    AstExpr *lit = new_expr(r, EXPR_INT, at), *as = lit ? new_expr(r, EXPR_AS, at) : nullptr;
    AstTypeRef *t = as ? static_cast<AstTypeRef *>(zirk_arena_alloc(r->arena, sizeof(AstTypeRef), alignof(AstTypeRef))) : nullptr;
    if (!t) return r->st->failed = 1, nullptr;
    memset(t, 0, sizeof *t);
    t->kind = TREF_NAMED;
    t->name = en->name;
    t->name_len = en->name_len;
    t->loc = at;
    lit->int_value = x;
    as->expr = lit;
    as->type = t;
    return as;
}

// Turns a logged value into a literal, using the wanted type to pick an enum variant, an integer
// width or float precision. Null means either no literal form for this kind or lack of memory, and
// rp_failed separates the two.
AstExpr *rp_value_expr(CtReplay *r, const CtValue *v, SrcLoc at, AstTypeRef *type) {
    u32 prim = prim_tok(type);
    // Enums are tested before plain integers, and only those the compiled module itself declares
    // are searched.
    if (v->kind == 0 && type && type->kind == TREF_NAMED)
        for (const AstEnum *en = r->st->module->enums; en; en = en->next)
            if (name_eq(en->name, en->name_len, type->name, type->name_len)) return enum_value(r, en, v->i, at);
    switch (v->kind) {
    case 0: {
        i64 x = v->i;
        // An integer narrows to the width of the integer type it is emitted as.
        switch (prim) {
        // The casts keep the low bits: 300 emitted as i8 becomes 44, and -1 emitted as u8 becomes
        // 255. The 64-bit types and the rest leave the value alone.
        case TOK_I8: x = static_cast<i8>(x); break;
        case TOK_I16: x = static_cast<i16>(x); break;
        case TOK_I32: x = static_cast<i32>(x); break;
        case TOK_U8: x = static_cast<u8>(x); break;
        case TOK_U16: x = static_cast<u16>(x); break;
        case TOK_U32: x = static_cast<u32>(x); break;
        default: break;
        }
        AstExpr *e = new_expr(r, EXPR_INT, at);
        if (e) e->int_value = x;
        return e;
    }
    case 1: {
        // An f32 is rounded to single precision first, so the literal holds the value that the
        // type can store.
        double x = prim == TOK_F32 ? static_cast<double>(static_cast<float>(v->f)) : v->f;
        char buf[40];
        // Seventeen significant digits are enough for any finite double to be read back unchanged.
        snprintf(buf, sizeof buf, "%.17g", x);
        // A value such as 3 prints without a point and would read as an integer, so it becomes
        // "3.0". Text with a point or an exponent, and nan or inf, stays as printed.
        if (!strpbrk(buf, ".eni")) strcat(buf, ".0");
        u32 n = static_cast<u32>(strlen(buf));
        char *text = static_cast<char *>(zirk_arena_alloc(r->arena, n + 1, 1));
        AstExpr *e = text ? new_expr(r, EXPR_FLOAT, at) : nullptr;
        if (!e) return nullptr;
        memcpy(text, buf, n + 1);
        e->float_value = x;
        e->text = text;
        e->text_len = n;
        return e;
    }
    case 2: {
        AstExpr *e = new_expr(r, EXPR_BOOL, at);
        if (e) e->bool_value = v->i != 0;
        return e;
    }
    case 3: {
        AstExpr *e = new_expr(r, EXPR_STRING, at);
        if (e) {
            e->bytes = v->text;
            e->len = v->count;
        }
        return e;
    }
    case 7: {
        AstExpr *e = new_expr(r, EXPR_ARRAY_LIT, at);
        AstExpr **items = e ? arr<AstExpr *>(r, v->count) : nullptr;
        if (!items) return nullptr;
        // The element type is passed down, so elements are narrowed like single values: in an
        // array of u8, 300 becomes 44.
        AstTypeRef *el = type && type->kind == TREF_ARRAY ? type->elem : nullptr;
        for (u32 i = 0; i < v->count; i++)
            if (!(items[i] = rp_value_expr(r, &v->items[i], at, el))) return nullptr;
        e->elems = items;
        e->elem_count = v->count;
        return e;
    }
    default: return nullptr;
    }
}

// A type value in an expression: its name, or a type expression for a
// constructed type.
static AstExpr *type_expr(CtReplay *r, i64 t, SrcLoc at) {
    AstTypeRef *reg = ct_type_at(r->st, t);
    if (!reg) return nullptr;
    // Named and built-in types become a plain identifier. A constructed type, such as a pointer or
    // a slice, has no single name and needs a type expression.
    if (reg->kind == TREF_NAMED || reg->kind == TREF_PRIMITIVE) {
        u32 len;
        const char *n = ct_type_name(r->st, t, &len);
        if (len && n[0] == '~') n++, len--;
        AstExpr *e = new_expr(r, EXPR_IDENT, at);
        if (e) {
            e->name = n;
            e->name_len = len;
        }
        return e;
    }
    AstExpr *e = new_expr(r, EXPR_TYPE, at);
    if (e) e->type = reg;
    return e;
}

// ---------------------------------------------------------------------------
// Expressions
// ---------------------------------------------------------------------------

static bool renamed(CtReplay *r, const char *n, u32 len, const char **out, u32 *out_len) {
    CtEmitState *es = r->es;
    // Searches from the newest entry back, so an inner declaration hides an outer one of the same
    // name: after t became t__ct1 and later t__ct2, a use of t gives t__ct2.
    for (u32 i = es->rename_count; i > 0; i--)
        if (name_eq(es->renames_old[i - 1], es->renames_old_len[i - 1], n, len)) {
            *out = es->renames_new[i - 1];
            *out_len = es->renames_new_len[i - 1];
            return true;
        }
    return false;
}

// Replaces the array behind items with a cloned one. The pointer passed in must belong to a copied
// node, since writing to the template's field would change the template.
static bool clone_array(CtReplay *r, CtFrame *f, AstExpr ***items, u32 n) {
    if (!*items || !n) return true;
    AstExpr **a = arr<AstExpr *>(r, n);
    if (!a) return false;
    for (u32 i = 0; i < n; i++) a[i] = rp_expr(r, f, (*items)[i]);
    *items = a;
    return !rp_failed(r);
}

// An interpolated string: a part after a text ending in `$` is a splice,
// written into the text; the rest stays interpolated.
static AstExpr *clone_interp(CtReplay *r, CtFrame *f, AstExpr *e) {
    // Even parts are text and odd parts are expressions. Text gathers in buf until an expression
    // stays interpolated. "a$", x, "b" with x logged as 5 gives the plain string "a5b".
    AstExpr *c = dup(r, e);
    if (!c) return nullptr;
    u64 cap = 64, len = 0;
    char *buf = static_cast<char *>(malloc(cap));
    AstExpr **parts = arr<AstExpr *>(r, e->part_count);
    u32 n = 0;
    if (!buf || !parts) {
        // buf comes from malloc, unlike the rest, so each way out has to free it.
        free(buf);
        r->st->failed = 1;
        return nullptr;
    }
    auto put = [&](const char *s, u64 k) {
        if (len + k + 1 > cap) {
            while (len + k + 1 > cap) cap *= 2;
            char *nb = static_cast<char *>(realloc(buf, cap));
            // After a failed realloc the old block is still valid. It stays in buf and is freed at
            // the end.
            if (!nb) {
                r->st->failed = 1;
                return;
            }
            buf = nb;
        }
        if (k) memcpy(buf + len, s, k);
        len += k;
    };
    // Writes a text part even when buf is empty. This keeps text and expressions alternating in
    // the copy, as in the template.
    auto flush = [&](SrcLoc at) {
        AstExpr *s = new_expr(r, EXPR_STRING, at);
        char *t = static_cast<char *>(zirk_arena_alloc(r->arena, len + 1, 1));
        if (!s || !t) {
            r->st->failed = 1;
            return;
        }
        memcpy(t, buf, len);
        t[len] = 0;
        s->bytes = t;
        s->len = static_cast<u32>(len);
        parts[n++] = s;
        len = 0;
    };
    for (u32 i = 0; i < e->part_count && !rp_failed(r); i++) {
        AstExpr *p = e->parts[i];
        if (!(i & 1)) {
            if (p) put(p->bytes, p->len);
            continue;
        }
        // The `$` at the end of the text marks the next expression as a splice. It is removed
        // first, so that the value's text takes its place.
        if (len && buf[len - 1] == '$') {
            CtValue v;
            char num[32];
            const char *t;
            u32 tl;
            len--;
            if (!rp_value(r, f, p, p ? p->loc : e->loc, &v)) break;
            if (value_text(r, &v, num, sizeof num, &t, &tl)) put(t, tl);
            continue;
        }
        flush(e->loc);
        parts[n++] = rp_expr(r, f, p);
    }
    // The text after the last expression goes out here, so the list ends with a text part.
    if (!rp_failed(r)) flush(e->loc);
    free(buf);
    if (rp_failed(r)) return nullptr;
    if (n == 1) return parts[0];  // every part was a splice: a plain string
    c->parts = parts;
    c->part_count = n;
    return c;
}

// The name of the function a generator's function parameter of that name
// was given, when the generator logged it for this template.
static bool fn_param_name(CtReplay *r, CtFrame *f, const char *n, u32 len, const char **out, u32 *out_len) {
    // Finds which parameter of the generator has this name, then asks the log which function it
    // received. The result may be a dotted name, which rp_expr splits.
    const AstFn *g = r->generator;
    for (u32 i = 0; g && i < g->param_count; i++) {
        const AstParam *q = &g->params[i];
        // (A copy holds a handle parameter as an i64: only the log decides.)
        if (!name_eq(q->name, q->name_len, n, len)) continue;
        const CtValue *v = ct_frame_get(f, q->name);
        // A matching parameter with no logged value ends the search, and the name is then treated
        // like any other.
        if (!v) return false;
        // A function can be logged as a string with its name (kind 3) or as a function value (kind
        // 9). Other kinds give no name.
        const char *t = v->kind == 3 ? v->text : v->kind == 9 && v->fn ? v->fn->name : nullptr;
        u32 tl = v->kind == 3 ? v->count : v->kind == 9 && v->fn ? v->fn->name_len : 0;
        if (!t || !tl) return false;
        // The text lives with the image, which goes before the code is checked.
        char *copy = static_cast<char *>(zirk_arena_alloc(r->arena, tl + 1, 1));
        if (!copy) {
            rp_error(r, SrcLoc{}, "@zirk block exhausted compiler memory");
            return false;
        }
        memcpy(copy, t, tl);
        copy[tl] = 0;
        *out = copy;
        *out_len = tl;
        return true;
    }
    return false;
}

AstExpr *rp_expr(CtReplay *r, CtFrame *f, AstExpr *e) {
    // Null is both the copy of a missing expression and the sign of a failure, so callers test
    // rp_failed instead of the pointer.
    if (!e || rp_failed(r)) return nullptr;
    switch (e->kind) {
    case EXPR_IDENT: {
        if (memchr(e->name, '$', e->name_len)) {
            CtValue v;
            // A splice that is the whole identifier turns into what its value is: a type becomes a
            // type expression, and an integer, float or boolean becomes a literal. A string is not
            // among them: it goes on to rp_name and becomes an identifier.
            if (rp_whole(r, f, e->name, e->name_len, &v)) {
                if (v.kind == 5) return type_expr(r, v.i, e->loc);
                if (v.kind <= 2) {
                    if (AstExpr *lit = rp_value_expr(r, &v, e->loc, nullptr)) return lit;
                }
            }
            if (rp_failed(r)) return nullptr;
            AstExpr *c = dup(r, e);
            if (c) c->name = rp_name(r, f, e->name, e->name_len, &c->name_len);
            return c;
        }
        AstExpr *c = dup(r, e);
        const char *n;
        u32 len;
        // The order follows scope: a renamed local hides a function parameter of the generator,
        // and that in turn hides a name of the generator's module.
        if (c && renamed(r, e->name, e->name_len, &n, &len)) {
            c->name = n;
            c->name_len = len;
        } else if (c && fn_param_name(r, f, e->name, e->name_len, &n, &len)) {
            // The generator's function parameter: the function passed, a
            // method or a function of another module as `a.b`.
            const char *dot = static_cast<const char *>(memchr(n, '.', len));
            // The name "io.read" becomes a field access with base "io" and field "read". A name
            // without a dot just replaces the identifier.
            if (!dot) {
                c->name = n;
                c->name_len = len;
                return c;
            }
            AstExpr *base = dup(r, e);
            if (!base) return nullptr;
            base->name = n;
            base->name_len = static_cast<u32>(dot - n);
            // c is still a copy of the identifier, so it is cleared before being filled in as a
            // field access. Otherwise old fields would remain in the new kind of node.
            memset(c, 0, sizeof *c);
            c->kind = EXPR_FIELD;
            c->loc = e->loc;
            c->base = base;
            c->name = dot + 1;
            c->name_len = static_cast<u32>(n + len - dot - 1);
        } else if (c && r->gen_names && !ct_gen_template_declares(r, e->name, e->name_len)) {
            // A name of the generator's module, as the caller names it.
            const char *why;
            // ct_gen_name_at gets the copy, not the template's node. A negative result is an error
            // whose reason may be null, hence the fallback text.
            if (ct_gen_name_at(r->st, r->gen_module, r->gen_alias, r->gen_alias_len, c, &why) < 0)
                rp_error(r, e->loc, why ? why : "@zirk block exhausted compiler memory");
        }
        return c;
    }
    case EXPR_INTERP: return clone_interp(r, f, e);
    // Kept as written: literals, method calls, if expressions, async calls.
    case EXPR_INT: case EXPR_FLOAT: case EXPR_STRING: case EXPR_COLOR: case EXPR_BOOL: case EXPR_NULL: case EXPR_METHOD_CALL:
    case EXPR_IF: case EXPR_ASYNC_CALL:
        return dup(r, e);
    default: break;
    }
    // From here on the copy starts with the template's children, and each case replaces the ones
    // it handles. Children are read from e and written to c, so the template does not change.
    AstExpr *c = dup(r, e);
    if (!c) return nullptr;
    switch (e->kind) {
    case EXPR_BINARY: case EXPR_PIPE:
        c->lhs = rp_expr(r, f, e->lhs);
        c->rhs = rp_expr(r, f, e->rhs);
        break;
    case EXPR_UNARY: c->operand = rp_expr(r, f, e->operand); break;
    case EXPR_CALL: {
        c->callee = rp_expr(r, f, e->callee);
        // A `comptime for` argument list expands once per iteration.
        u32 cap = e->arg_count + 8, n = 0;
        AstExpr **a = arr<AstExpr *>(r, cap);
        if (!a) return nullptr;
        bool expanded = false;
        for (u32 i = 0; i < e->arg_count && !rp_failed(r); i++) {
            AstExpr *x = e->args[i];
            // A `comptime for` in an argument list arrives as a builtin whose type argument
            // carries the loop head. Two items over three iterations become six arguments, each
            // cloned with the frame of its own iteration.
            if (x && x->kind == EXPR_BUILTIN && x->type_arg && x->type_arg->kind == TREF_NAMED &&
                x->type_arg->list_head) {
                AstListFor *h = x->type_arg->list_head;
                CtFrame **it;
                u32 cnt;
                expanded = true;
                if (!rp_iters(r, f, h, x->loc, &it, &cnt)) return nullptr;
                for (u32 k = 0; k < cnt; k++)
                    for (u32 q = 0; q < x->arg_count; q++) {
                        if (n == cap) {
                            // The arena array cannot grow in place, so a larger one is made and
                            // the pointers copied over. The old array stays in the arena.
                            AstExpr **b = arr<AstExpr *>(r, cap * 2);
                            if (!b) return nullptr;
                            memcpy(b, a, sizeof(AstExpr *) * n);
                            a = b;
                            cap *= 2;
                        }
                        a[n++] = rp_expr(r, it[k], x->args[q]);
                    }
                continue;
            }
            a[n++] = rp_expr(r, f, x);
        }
        // An expansion shifts the arguments after it, so names given for the written list would no
        // longer match by position.
        if (expanded && e->arg_names) {
            rp_error(r, e->loc, "a list splice and named arguments do not mix in one call");
            return nullptr;
        }
        if (n > AST_MAX_CALL_NODE_ARGS) {
            rp_error(r, e->loc, "a list splice makes more than 65535 arguments of one call");
            return nullptr;
        }
        c->args = a;
        c->arg_count = n;
        break;
    }
    case EXPR_INDEX:
        c->base = rp_expr(r, f, e->base);
        c->index = rp_expr(r, f, e->index);
        break;
    case EXPR_FIELD:
        c->base = rp_expr(r, f, e->base);
        c->name = rp_name(r, f, e->name, e->name_len, &c->name_len);
        break;
    case EXPR_AS: case EXPR_IS:
        c->expr = rp_expr(r, f, e->expr);
        c->type = rp_type(r, f, e->type);
        break;
    case EXPR_STRUCT_LIT: {
        if (memchr(e->name, '$', e->name_len)) {
            CtValue v;
            if (rp_whole(r, f, e->name, e->name_len, &v) && v.kind == 5) {
                c->name = ct_type_name(r->st, v.i, &c->name_len);
                if (c->name_len && c->name[0] == '~') c->name++, c->name_len--;
            } else if (!rp_failed(r)) {
                c->name = rp_name(r, f, e->name, e->name_len, &c->name_len);
            }
        } else if (r->gen_module && e->name_len) {
            // `T { ... }` and `q.T { ... }` of the generator's module, as the
            // caller names the type.
            const AstImport *gi = nullptr;
            // If the literal's name is itself an import alias, `q.T { ... }` has arrived with q as
            // the name and T as the first field, which has no value. The tests below look for that
            // shape.
            for (const AstImport *im = r->gen_module->imports; im && !gi; im = im->next)
                if (!im->name_count && name_eq(im->alias, im->alias_len, e->name, e->name_len)) gi = im;
            u32 al = 0;
            const char *a = gi && e->fields && e->field_count && !e->fields[0].value
                                ? ct_gen_import_alias(r->st, r->gen_module, e->name, e->name_len, &al)
                                : nullptr;
            if (gi && a) {
                // `q.T { ... }`: the caller's alias of the module q names.
                c->name = a;
                c->name_len = al;
            } else if (gi && e->fields && e->field_count && !e->fields[0].value) {
                rp_error(r, e->loc,
                         ct_fmt(r->arena, "type '%.*s.%.*s' comes from a relative import of the generator's module, which the call site cannot name",
                                static_cast<int>(e->name_len), e->name, static_cast<int>(e->fields[0].name_len), e->fields[0].name));
            }
            // A type reference on the stack lets qualified do the renaming for literals too. Only
            // the name is taken from the result, and only if it is a new node, so the address of
            // this local does not get into the copy.
            AstTypeRef named = {};
            named.kind = TREF_NAMED;
            named.name = e->name;
            named.name_len = e->name_len;
            named.loc = e->loc;
            AstTypeRef *q = gi ? &named : qualified(r, &named);
            if (q != &named) {
                c->name = q->name;
                c->name_len = q->name_len;
            }
        }
        if (e->fields && e->field_count) {
            AstLitField *fl = arr<AstLitField>(r, e->field_count);
            if (!fl) return nullptr;
            // The fields are copied whole and then given their new names and values, so whatever
            // else a field holds is kept.
            memcpy(fl, e->fields, sizeof(AstLitField) * e->field_count);
            for (u32 i = 0; i < e->field_count; i++) {
                fl[i].name = rp_name(r, f, e->fields[i].name, e->fields[i].name_len, &fl[i].name_len);
                fl[i].value = rp_expr(r, f, e->fields[i].value);
            }
            c->fields = fl;
        }
        break;
    }
    case EXPR_UNWRAP: c->expr = rp_expr(r, f, e->expr); break;
    case EXPR_OR_RETURN:
        c->expr = rp_expr(r, f, e->expr);
        c->value = rp_expr(r, f, e->value);
        break;
    case EXPR_OR_BLOCK:
        c->expr = rp_expr(r, f, e->expr);
        c->block = rp_stmts(r, f, e->block);
        break;
    case EXPR_BUILTIN:
        // `@host_entry(m.f)` becomes the call of its adapter's address function.
        if (e->name_len == 10 && memcmp(e->name, "host_entry", 10) == 0)
            return ct_host_entry_expr(r->st, e, r->gen_module && r->gen_alias_len ? r->gen_alias : "vm",
                                      r->gen_module && r->gen_alias_len ? r->gen_alias_len : 2);
        c->type_arg = rp_type(r, f, e->type_arg);
        // The count stays that of the template: `comptime for` lists are expanded for calls, not
        // here.
        clone_array(r, f, &c->args, c->arg_count);
        break;
    case EXPR_ARRAY_LIT: clone_array(r, f, &c->elems, c->elem_count); break;
    case EXPR_TYPE: c->type = rp_type(r, f, e->type); break;
    default: break;
    }
    // A failure anywhere below makes the whole expression null, so a half-built copy is not passed
    // up.
    return rp_failed(r) ? nullptr : c;
}

// ---------------------------------------------------------------------------
// Statements
// ---------------------------------------------------------------------------

static bool add_rename(CtReplay *r, const char *old, u32 ol, const char *nw, u32 nl) {
    CtEmitState *es = r->es;
    if (es->rename_count == es->rename_cap) {
        u32 n = es->rename_cap ? es->rename_cap * 2 : 16;
        // The four arrays grow one by one, and each new pointer is stored at once because realloc
        // may have freed the old block. The capacity goes up only if all four succeeded, so it
        // never exceeds the smallest of them.
        const char **a = static_cast<const char **>(realloc(es->renames_old, sizeof(char *) * n));
        if (a) es->renames_old = a;
        const char **b = static_cast<const char **>(realloc(es->renames_new, sizeof(char *) * n));
        if (b) es->renames_new = b;
        u32 *c = static_cast<u32 *>(realloc(es->renames_old_len, sizeof(u32) * n));
        if (c) es->renames_old_len = c;
        u32 *d = static_cast<u32 *>(realloc(es->renames_new_len, sizeof(u32) * n));
        if (d) es->renames_new_len = d;
        if (!a || !b || !c || !d) return false;
        es->rename_cap = n;
    }
    es->renames_old[es->rename_count] = old;
    es->renames_old_len[es->rename_count] = ol;
    es->renames_new[es->rename_count] = nw;
    es->renames_new_len[es->rename_count] = nl;
    es->rename_count++;
    return true;
}

// The final name of a local a template declares.
static void local_name(CtReplay *r, CtFrame *f, SrcLoc at, const char **name, u32 *len) {
    // A spliced name is the generator's choice. It must be a valid identifier and is used as it
    // is, with no fresh suffix and no rename entry.
    if (memchr(*name, '$', *len)) {
        u32 n;
        const char *s = rp_name(r, f, *name, *len, &n);
        if (rp_failed(r)) return;
        if (!rp_ident_ok(s, n)) {
            rp_error(r, at, ct_fmt(r->arena, "@emit local: the name `%.*s` is not an identifier", static_cast<int>(n > 200 ? 200 : n), s));
            return;
        }
        *name = s;
        *len = n;
        return;
    }
    // With fresh names off the local keeps its written name.
    if (!r->fresh) return;
    char buf[CT_MAX_LOCAL_NAME + 16];
    // The counter goes up before use, so the first local x becomes x__ct1. It is shared through
    // the emit state, and a number is therefore not used twice while that state lasts.
    int n = snprintf(buf, sizeof buf, "%.*s__ct%u", static_cast<int>(*len), *name, ++r->es->fresh_counter);
    // snprintf returns the length it wanted, even when the buffer was too small. This test
    // therefore also rejects a name that was cut.
    if (n < 0 || n >= static_cast<int>(CT_MAX_LOCAL_NAME)) {
        rp_error(r, at,
                 ct_fmt(r->arena, "@emit local: the fresh name of `%.*s` would be %d bytes: a generated name is shorter than %u",
                        static_cast<int>(*len > 200 ? 200 : *len), *name, n, CT_MAX_LOCAL_NAME));
        return;
    }
    char *c = static_cast<char *>(zirk_arena_alloc(r->arena, static_cast<u64>(n) + 1, 1));
    if (!c) {
        r->st->failed = 1;
        return;
    }
    memcpy(c, buf, static_cast<size_t>(n) + 1);
    // From this point on, later uses of the old name in the template resolve to the fresh one
    // through renamed.
    if (!add_rename(r, *name, *len, c, static_cast<u32>(n))) {
        r->st->failed = 1;
        return;
    }
    *name = c;
    *len = static_cast<u32>(n);
}

static AstStmt *clone_one(CtReplay *r, CtFrame *f, AstStmt *s);

// A nested body: fresh names off.
static AstStmt *body(CtReplay *r, CtFrame *f, AstStmt *s) {
    // The old setting is saved and put back, since bodies and comptime branches can nest in either
    // order.
    u8 fresh = r->fresh;
    r->fresh = 0;
    AstStmt *c = s ? clone_one(r, f, s) : nullptr;
    r->fresh = fresh;
    return c;
}

// The statements of a chosen branch (a block's list, or one statement).
static AstStmt *branch_stmts(CtReplay *r, CtFrame *f, AstStmt *b) {
    if (!b) return nullptr;
    u8 fresh = r->fresh;
    // The chosen statements join the surrounding list without a block of their own, so their
    // locals could clash. Two iterations with `let t` give t__ct1 and t__ct2 side by side.
    r->fresh = 1;
    AstStmt *c = b->kind == STMT_BLOCK ? rp_stmts(r, f, b->stmts) : clone_one(r, f, b);
    r->fresh = fresh;
    return c;
}

static AstStmt *tail_of(AstStmt *s) {
    while (s && s->next) s = s->next;
    return s;
}

// One statement of a list; the copy may be a chain (a resolved comptime
// construct) or null (nothing).
static AstStmt *clone_one(CtReplay *r, CtFrame *f, AstStmt *s) {
    if (rp_failed(r)) return nullptr;
    if (s->kind == STMT_COMPTIME_MATCH) {
        CtValue v;
        if (!rp_value(r, f, s, s->loc, &v)) return nullptr;
        // The logged value is the index of the chosen arm. An index outside the arms yields no
        // statement.
        if (v.kind != 0 || v.i < 0 || static_cast<u64>(v.i) >= s->arm_count) return nullptr;
        return branch_stmts(r, f, s->comptime_arms[v.i].body);
    }
    if (s->kind == STMT_FOR && s->is_comptime) {
        CtFrame **it;
        u32 cnt;
        if (!rp_iters(r, f, s, s->loc, &it, &cnt)) return nullptr;
        AstStmt *head = nullptr, **link = &head;
        for (u32 k = 0; k < cnt && !rp_failed(r); k++) {
            // Renames made in one iteration are dropped after it, so neither the next iteration
            // nor the code after the loop sees them.
            u32 saved = r->es->rename_count;
            AstStmt *b = branch_stmts(r, it[k], s->body);
            r->es->rename_count = saved;
            if (!b) continue;
            *link = b;
            // An iteration may give several statements, so the next one is linked behind the last
            // of them.
            link = &tail_of(b)->next;
        }
        return head;
    }
    if (s->kind == STMT_IF && s->is_comptime) {
        CtValue v;
        if (!rp_value(r, f, s, s->loc, &v)) return nullptr;
        // A boolean or an integer that is not zero picks the then branch. Other kinds of value
        // pick the else branch, which may be absent and then gives nothing.
        bool then = (v.kind == 2 || v.kind == 0) && v.i != 0;
        return branch_stmts(r, f, then ? s->then : s->else_);
    }
    AstStmt *c = dup(r, s);
    if (!c) return nullptr;
    // The copied link still points to the template's next statement. Left in place, it would lead
    // tail_of and the new list back into the template.
    c->next = nullptr;
    switch (s->kind) {
    case STMT_EXPR: case STMT_RETURN: c->expr = rp_expr(r, f, s->expr); break;
    case STMT_LET: case STMT_VAR: case STMT_CONST:
        c->type = rp_type(r, f, s->type);
        // The initialiser is cloned before the local is renamed, so in `let x = x + 1` the x on
        // the right still means the outer one.
        c->init = rp_expr(r, f, s->init);
        local_name(r, f, s->loc, &c->var_name, &c->var_name_len);
        break;
    case STMT_IF:
        c->cond = rp_expr(r, f, s->cond);
        c->then = body(r, f, s->then);
        c->else_ = body(r, f, s->else_);
        break;
    case STMT_WHILE:
        c->cond = rp_expr(r, f, s->cond);
        c->body = body(r, f, s->body);
        break;
    case STMT_FOR:
        c->iter = rp_expr(r, f, s->iter);
        c->body = body(r, f, s->body);
        break;
    case STMT_MATCH: {
        c->subject = rp_expr(r, f, s->subject);
        AstMatchArm *arms = s->arm_count ? arr<AstMatchArm>(r, s->arm_count) : nullptr;
        if (s->arm_count && !arms) return nullptr;
        for (u32 i = 0; i < s->arm_count; i++) {
            arms[i] = s->arms[i];
            // If this allocation fails, the failure flag is set and the statement is dropped at
            // the end, so an arm left with the template's patterns does not get out.
            AstPattern *pats = s->arms[i].pattern_count ? arr<AstPattern>(r, s->arms[i].pattern_count) : nullptr;
            for (u32 k = 0; pats && k < s->arms[i].pattern_count; k++) {
                pats[k] = s->arms[i].patterns[k];
                pats[k].name = rp_name(r, f, pats[k].name, pats[k].name_len, &pats[k].name_len);
                pats[k].expr = rp_expr(r, f, pats[k].expr);
            }
            if (pats) {
                arms[i].patterns = pats;
                // An arm also holds the name of its first pattern. It is set again here so that it
                // agrees with the spliced pattern.
                arms[i].name = pats[0].name;
                arms[i].name_len = pats[0].name_len;
            }
            arms[i].body = body(r, f, s->arms[i].body);
        }
        c->arms = arms;
        break;
    }
    case STMT_BLOCK: {
        u8 fresh = r->fresh;
        // A written block has its own scope, so its locals can keep their names.
        r->fresh = 0;
        c->stmts = rp_stmts(r, f, s->stmts);
        r->fresh = fresh;
        break;
    }
    case STMT_DEFER: case STMT_ERRDEFER: c->stmt = body(r, f, s->stmt); break;
    case STMT_ASSIGN:
        c->target = rp_expr(r, f, s->target);
        c->value = rp_expr(r, f, s->value);
        break;
    default: break;  // break, continue, yield, @emit and @zirk blocks as written
    }
    return rp_failed(r) ? nullptr : c;
}

AstStmt *rp_stmts(CtReplay *r, CtFrame *f, AstStmt *s) {
    // Builds the new list through a pointer to the last link, which needs no special case for the
    // first statement. A null copy means that a comptime construct left nothing, and it is
    // skipped.
    AstStmt *head = nullptr, **link = &head;
    for (; s && !rp_failed(r); s = s->next) {
        AstStmt *c = clone_one(r, f, s);
        if (!c) continue;
        *link = c;
        link = &tail_of(c)->next;
    }
    return rp_failed(r) ? nullptr : head;
}

// ---------------------------------------------------------------------------
// Declarations' parts
// ---------------------------------------------------------------------------

AstAttrUse *rp_attrs(CtReplay *r, CtFrame *f, const AstAttrUse *attrs, u32 count) {
    if (!attrs || !count) return nullptr;
    AstAttrUse *a = arr<AstAttrUse>(r, count);
    if (!a) return nullptr;
    for (u32 i = 0; i < count; i++) {
        // The use is copied whole, and then its arguments are replaced by clones. An attribute
        // without arguments needs no more than the copy.
        a[i] = attrs[i];
        if (attrs[i].arg_count) {
            a[i].args = arr<AstExpr *>(r, attrs[i].arg_count);
            if (!a[i].args) return nullptr;
            for (u32 k = 0; k < attrs[i].arg_count; k++) a[i].args[k] = rp_expr(r, f, attrs[i].args[k]);
        }
    }
    return a;
}

AstField *rp_fields(CtReplay *r, CtFrame *f, const AstField *fields, u32 count) {
    AstField *c = arr<AstField>(r, count);
    if (!c) return nullptr;
    for (u32 i = 0; i < count && !rp_failed(r); i++) {
        c[i] = fields[i];
        c[i].name = rp_name(r, f, fields[i].name, fields[i].name_len, &c[i].name_len);
        c[i].type = rp_type(r, f, fields[i].type);
        c[i].default_ = rp_expr(r, f, fields[i].default_);
        c[i].attrs = rp_attrs(r, f, fields[i].attrs, fields[i].attr_count);
        // The folded value was computed for the template's default. The copy's default may hold
        // another spliced value, so the old result must not be kept.
        c[i].folded_default = nullptr;
    }
    return c;
}

static void clone_param(CtReplay *r, CtFrame *f, const AstParam *p, AstParam *out) {
    *out = *p;
    out->type = rp_type(r, f, p->type);
    out->name = rp_name(r, f, p->name, p->name_len, &out->name_len);
    out->default_ = rp_expr(r, f, p->default_);
    if (p->keeps_cond) {
        out->keeps_cond = rp_expr(r, f, p->keeps_cond);
        // Once splicing has turned the condition into a plain true or false, keeps takes that
        // value. A condition still open stays on the parameter unevaluated.
        if (out->keeps_cond && out->keeps_cond->kind == EXPR_BOOL) out->keeps = out->keeps_cond->bool_value;
    }
}

// `$params`: a list of {name, type} records, each a parameter.
static u32 list_params(CtReplay *r, CtFrame *f, const AstParam *p, AstParam *out, u32 room) {
    // Turns one spliced parameter into as many as the logged array holds, written from out onward.
    // Returns how many were written, which is at most room.
    CtValue v;
    if (!rp_whole(r, f, p->name, p->name_len, &v) || v.kind != 7) {
        if (!rp_failed(r))
            rp_error(r, r->emit->loc,
                     ct_fmt(r->arena, "a parameter list splice takes a compile-time array of {name, type} (a ParamInfo): `%.*s` is not one",
                            static_cast<int>(p->name_len), p->name));
        return 0;
    }
    u32 n = 0;
    for (u32 i = 0; i < v.count && n < room; i++) {
        const CtValue *e = &v.items[i];
        const CtValue *name = nullptr, *type = nullptr, *keeps = nullptr;
        // Members are matched by name, so their order does not matter, and unknown members are
        // ignored. An element that is not a record leaves all three null and ends in the error
        // below.
        for (u32 k = 0; e->kind == 6 && k < e->count; k++) {
            const CtMember *m = &e->members[k];
            if (name_eq(m->name, m->name_len, "name", 4)) name = m->value;
            else if (name_eq(m->name, m->name_len, "type", 4)) type = m->value;
            else if (name_eq(m->name, m->name_len, "keeps", 5)) keeps = m->value;
        }
        AstTypeRef *t = nullptr;
        if (type && p->type) t = value_type(r, p->type, type);
        else if (type) {
            // A parameter without a written type still needs a node for value_type to work from.
            // The stack node is enough, because value_type returns a copy and not the node it was
            // given.
            AstTypeRef probe;
            memset(&probe, 0, sizeof probe);
            probe.kind = TREF_NAMED;
            probe.loc = r->emit->loc;
            t = value_type(r, &probe, type);
        }
        if (!name || name->kind != 3 || !t) {
            rp_error(r, r->emit->loc, "a parameter list splice takes elements with a `name` string and a `type` (a ParamInfo)");
            return n;
        }
        // A parameter made this way starts zeroed, with no default value, attributes or list head.
        memset(&out[n], 0, sizeof out[n]);
        out[n].name = name->text;
        out[n].name_len = name->count;
        out[n].type = t;
        out[n].keeps = keeps && keeps->kind == 2 && keeps->i;
        n++;
    }
    return n;
}

// Builds a function from its template: names first, then parameters with their lists expanded,
// then result, attributes and body. Returns null if any part failed.
AstFn *rp_fn(CtReplay *r, CtFrame *f, const AstFn *t) {
    AstFn *c = dup(r, t);
    if (!c) return nullptr;
    c->next = nullptr;
    c->name = rp_name(r, f, t->name, t->name_len, &c->name_len);
    if (t->receiver) c->receiver = rp_name(r, f, t->receiver, t->receiver_len, &c->receiver_len);
    // The room is larger than the limit on purpose. When an expansion is cut off at room, n is
    // still above AST_MAX_PARAMS, so the test after the loop reports it and no parameter is lost
    // in silence.
    u32 room = t->param_count + AST_MAX_PARAMS;
    AstParam *ps = arr<AstParam>(r, room);
    if (!ps) return nullptr;
    u32 n = 0;
    for (u32 i = 0; i < t->param_count && !rp_failed(r); i++) {
        const AstParam *p = &t->params[i];
        if (p->list_head) {
            CtFrame **it;
            u32 cnt;
            if (!rp_iters(r, f, p->list_head, t->loc, &it, &cnt)) return nullptr;
            for (u32 k = 0; k < cnt; k++)
                for (u32 q = 0; q < p->list_head->item_count && n < room; q++) clone_param(r, it[k], &p->list_head->params[q], &ps[n++]);
            continue;
        }
        if (p->is_list_splice) {
            // The list is written behind the parameters already there and is told how much room is
            // left.
            n += list_params(r, f, p, ps + n, room - n);
            continue;
        }
        if (n < room) clone_param(r, f, p, &ps[n++]);
    }
    if (n > AST_MAX_PARAMS && !rp_failed(r))
        rp_error(r, t->loc, ct_fmt(r->arena, "an emitted fn takes at most %u parameters", AST_MAX_PARAMS));
    c->params = ps;
    c->param_count = n;
    c->result = rp_type(r, f, t->result);
    c->attrs = rp_attrs(r, f, t->attrs, t->attr_count);
    // The body of a comptime function is not cloned, so the copy keeps pointing at the template's
    // body.
    if (t->body && !t->is_comptime) {
        u8 fresh = r->fresh;
        // A function body is a scope of its own, so its locals keep their names. The setting is
        // put back afterwards for the code around the function.
        r->fresh = 0;
        AstStmt *b = dup(r, t->body);
        if (b) {
            b->next = nullptr;
            b->stmts = rp_stmts(r, f, t->body->stmts);
        }
        c->body = b;
        r->fresh = fresh;
    }
    return rp_failed(r) ? nullptr : c;
}
