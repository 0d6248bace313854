// Save and load methods of a host-driven component: `__save` writes every
// saved var through the `__serial` module's Writer, one loader `__lv<N>` per
// saved var reads it back through its Reader, and `__load(same)` runs the
// loaders. The methods are written as Zirk source inside a throw-away
// component `__Save`, parsed, and moved into the real component. Only vars
// are saved; a var is skipped with `@serial.skip` and saved under another
// key with `@serial.rename("key")`.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "../front/regions.h"
#include "../front/scanner.h"
#include "../lower/hx.h"
#include "ct_local.h"

namespace {
// The order carries meaning: kinds from SK_INT to SK_ENUM are single values that index k_rows, and
// sg_value picks that path with `kind <= SK_ENUM`. A new single-value kind has to be numbered
// before SK_STRUCT and get its row at the same index.
enum SaveKind : u32 {
    SK_NONE = 0,
    SK_INT = 1,
    SK_UINT = 2,
    SK_REAL = 3,
    SK_BOOL = 4,
    SK_TEXT = 5,
    SK_ENUM = 6,
    SK_STRUCT = 7,
    SK_ARRAY = 8,
    SK_OPTIONAL = 9,
    SK_FRAME = 10,
};

struct KindRow {
    const char *member;  // of Writer and Reader
    const char *slot;    // the type the value travels as
    const char *init;    // the loader's temporary starts here
};

// Indexed by SaveKind, so the blank first row stands for SK_NONE and keeps the others in place. A
// u16 var has kind 2 and travels as a u64 through `unsigned`; an enum has kind 6 and travels the
// same way. Kinds above SK_ENUM have no row and must not be looked up here.
const KindRow k_rows[] = {
    {"", "", ""},
    {"integer", "i64", "0"},
    {"unsigned", "u64", "0"},
    {"real", "f64", "0.0"},
    {"boolean", "bool", "false"},
    {"text", "string", "\"\""},
    {"unsigned", "u64", "0"},
};

// State of one ct_save_code call. The text of all generated methods gathers in `b`, whose `oom`
// flag also records failures of the small side buffers. `reported` means an error has already been
// given, so no second refusal is printed and the text is dropped.
struct SaveGen {
    ComptimeState *st;
    AstModule *m;
    AstComponent *c;
    HxBuffer b;
    bool reported;
    u32 open;     // reader groups entered and not yet left at this point
    u32 counter;  // numbers of __t, __s and __v temporaries
};
}  // namespace

static bool named(const char *a, u32 an, const char *b) { return an == strlen(b) && memcmp(a, b, an) == 0; }

static AstStruct *find_struct(AstModule *m, const char *name, u32 len) {
    for (AstStruct *s = m->structs; s; s = s->next)
        if (!s->stub_origin && s->name_len == len && memcmp(s->name, name, len) == 0) return s;
    return nullptr;
}

static bool has_field(const AstStruct *s, const char *name) {
    for (u32 i = 0; i < s->field_count; i++)
        if (named(s->fields[i].name, s->fields[i].name_len, name)) return true;
    return false;
}

// A null struct is accepted, so the result of find_struct can be passed straight in. The two field
// names alone are not enough: the struct must also be marked as generated.
static bool is_frame(const AstStruct *s) { return s && s->is_generated && has_field(s, "__state") && has_field(s, "__w"); }

// The save kind of a type, with the reason text of a type that has none.
static u32 sg_kind_of(SaveGen *g, const AstTypeRef *t, const char **reason) {
    *reason = "of a type with no saved form";
    if (!t) {
        *reason = "of a type the compiler could not tell";
        return SK_NONE;
    }
    switch (t->kind) {
    case TREF_PRIMITIVE:
        switch (t->prim) {
        case TOK_I8: case TOK_I16: case TOK_I32: case TOK_I64: return SK_INT;
        case TOK_U8: case TOK_U16: case TOK_U32: case TOK_U64: return SK_UINT;
        case TOK_F32: case TOK_F64: return SK_REAL;
        case TOK_BOOL: return SK_BOOL;
        case TOK_STRING: return SK_TEXT;
        default: return SK_NONE;
        }
    case TREF_POINTER: *reason = "a pointer"; return SK_NONE;
    case TREF_SLICE: *reason = "a slice"; return SK_NONE;
    case TREF_ARRAY:
        // sg_members writes separate code for each element, so the bound also limits how much text
        // an array produces. Later code reads `size->int_value` without a check of its own and
        // relies on the one made here.
        if (t->size && t->size->kind == EXPR_INT && t->size->int_value >= 1 && t->size->int_value <= 1024) return SK_ARRAY;
        *reason = "a fixed array without a literal length up to 1024";
        return SK_NONE;
    case TREF_OPTIONAL: return SK_OPTIONAL;
    case TREF_ERROR_UNION: *reason = "a T or E"; return SK_NONE;
    case TREF_FN: *reason = "a function pointer"; return SK_NONE;
    case TREF_COMPONENT: *reason = "a component"; return SK_NONE;
    case TREF_NAMED: {
        AstModule *m = g->m;
        // Frames are tried before the plain struct lookup below, which would otherwise find the
        // same struct and return SK_STRUCT.
        if (is_frame(find_struct(m, t->name, t->name_len))) return SK_FRAME;
        char own[600];
        int n = snprintf(own, sizeof own, "%.*s__%.*s", static_cast<int>(g->c->name_len), g->c->name,
                         static_cast<int>(t->name_len), t->name);
        // A frame may also be listed under its component's name: for type `Walk` in component
        // `Foo` the second name tried is `Foo__Walk`. A joined name that does not fit the buffer
        // is not looked up, since it would be cut short.
        if (n > 0 && static_cast<u32>(n) < sizeof own && is_frame(find_struct(m, own, static_cast<u32>(n)))) return SK_FRAME;
        for (const AstEnum *e = m->enums; e; e = e->next)
            if (e->name_len == t->name_len && memcmp(e->name, t->name, t->name_len) == 0) return SK_ENUM;
        for (const AstTagged *u = m->tagged; u; u = u->next)
            if (u->name_len == t->name_len && memcmp(u->name, t->name, t->name_len) == 0) {
                *reason = "a tagged union";
                return SK_NONE;
            }
        if (const AstStruct *s = find_struct(m, t->name, t->name_len)) {
            // A Vec is recognised by its shape, not by its name: exactly three fields, the first
            // two called `data` and `len`.
            if (s->field_count == 3 && named(s->fields[0].name, s->fields[0].name_len, "data") &&
                named(s->fields[1].name, s->fields[1].name_len, "len")) {
                *reason = "a Vec";
                return SK_NONE;
            }
            return SK_STRUCT;
        }
        // No declaration has this name, so the general reason set at the top stands.
        return SK_NONE;
    }
    default: return SK_NONE;
    }
}

// The type as generated source writes it; empty for the kinds without a text.
static void sg_type_text(const AstTypeRef *t, HxBuffer *out) {
    // Prefixes are written before recursing into the element, so an optional array of four i32
    // comes out as `?[4]i32`.
    if (!t) return;
    switch (t->kind) {
    case TREF_PRIMITIVE: zirk_hx_printf(out, "%s", zirk_token_text(t->prim)); return;
    case TREF_ARRAY:
        if (t->size && t->size->kind == EXPR_INT) {
            zirk_hx_printf(out, "[%lld]", static_cast<long long>(t->size->int_value));
            sg_type_text(t->elem, out);
        }
        return;
    case TREF_OPTIONAL: zirk_hx_printf(out, "?"); sg_type_text(t->elem, out); return;
    case TREF_NAMED: zirk_hx_printf(out, "%.*s", static_cast<int>(t->name_len), t->name); return;
    default: return;
    }
}

// The caller frees the result. A type without a text, or a buffer that ran out of memory, gives an
// empty string; if even that cannot be allocated the result is null, which is why callers test it
// before printing.
static char *type_text(const AstTypeRef *t) {
    HxBuffer b;
    memset(&b, 0, sizeof b);
    sg_type_text(t, &b);
    if (b.oom || !b.text) {
        free(b.text);
        return static_cast<char *>(calloc(1, 1));
    }
    return b.text;
}

// A key as the inside of a string literal: quotes, backslashes and braces
// (which would open an interpolation) escaped, control bytes as \xHH, so no
// key can end the literal or reach into the generated code.
static void escape_key(const char *key, u32 len, char *out) {
    static const char hex[] = "0123456789abcdef";
    u32 o = 0;
    for (u32 i = 0; i < len; i++) {
        // The unsigned cast keeps bytes from 0x80 up out of the control range and makes the shift
        // below a valid index into `hex`. Such bytes are copied unchanged, while a newline (0x0a)
        // becomes the four characters `\x0a`.
        u8 ch = static_cast<u8>(key[i]);
        if (ch == '"' || ch == '\\' || ch == '{' || ch == '}') {
            out[o++] = '\\';
            out[o++] = static_cast<char>(ch);
        } else if (ch < 0x20 || ch == 0x7f) {
            out[o++] = '\\';
            out[o++] = 'x';
            out[o++] = hex[ch >> 4];
            out[o++] = hex[ch & 15];
        } else {
            out[o++] = static_cast<char>(ch);
        }
    }
    out[o] = 0;
}

// The longest escape turns one byte into four characters, so a key of 127 bytes needs at most 127
// * 4 + 1 = 509 bytes with its terminator.
enum : u32 { KEY_MAX = 127, KEY_TEXT = KEY_MAX * 4 + 1 };

// The result is false in every case, so callers can return it directly. Only the first refusal
// prints an error; later ones just pass the failure on.
static bool sg_refuse(SaveGen *g, const char *var, const char *reason) {
    if (g->reported) return false;
    g->reported = true;
    ct_error(g->st, g->c->loc,
             ct_fmt(g->st->arena, "var '%s' of '%.*s' cannot be saved: %s has no saved form yet; mark it @serial.skip", var,
                    static_cast<int>(g->c->name_len), g->c->name, reason));
    return false;
}

// Writes the failure branch of a loader, which must leave each group entered so far before
// returning. With `open` at 2 it writes ` { __sr.leave(__sr.ctx); __sr.leave(__sr.ctx); return 1;
// }`.
static void sg_fail(SaveGen *g) {
    zirk_hx_printf(&g->b, " {");
    for (u32 i = 0; i < g->open; i++) zirk_hx_printf(&g->b, " __sr.leave(__sr.ctx);");
    zirk_hx_printf(&g->b, " return 1; }");
}

// The key and skip flag of a var from its attributes; false (reported) for
// any attribute but @serial.skip and @serial.rename("name").
static bool sg_var_attrs(SaveGen *g, const AstCompVar *v, const char *var, char *key, bool *skip) {
    // The var's own name is the key unless a rename below overwrites it; with several renames the
    // last one wins. A skip does not end the loop, so the attributes after it are still checked.
    escape_key(v->name, v->name_len, key);
    *skip = false;
    for (u32 i = 0; i < v->attr_count; i++) {
        const AstAttrUse *a = &v->attrs[i];
        bool serial = a->ns && named(a->ns, a->ns_len, "serial");
        if (serial && named(a->name, a->name_len, "skip") && a->arg_count == 0) {
            *skip = true;
            continue;
        }
        // Only a plain string literal of at most KEY_MAX bytes is taken, which keeps the escaped
        // key within KEY_TEXT. Anything else falls through to the error below.
        if (serial && named(a->name, a->name_len, "rename") && a->arg_count == 1 && a->args[0] &&
            a->args[0]->kind == EXPR_STRING && a->args[0]->source == AST_STRING_LITERAL && a->args[0]->len <= KEY_MAX) {
            escape_key(a->args[0]->bytes, a->args[0]->len, key);
            continue;
        }
        g->reported = true;
        ct_error(g->st, a->loc,
                 ct_fmt(g->st->arena, "var '%s' of '%.*s': a component var takes @serial.skip or @serial.rename(\"name\")", var,
                        static_cast<int>(g->c->name_len), g->c->name));
        return false;
    }
    return true;
}

// Declared ahead because sg_value and sg_members call each other to walk nested types.
static bool sg_value(SaveGen *g, bool saving, const char *value, const char *key, const AstTypeRef *t, const char *var,
                     u32 depth);

// The fields of a struct or the elements of an array, one level down.
static bool sg_members(SaveGen *g, bool saving, const char *value, const AstTypeRef *t, u32 kind, const char *var, u32 depth) {
    HxBuffer sub;
    if (kind == SK_STRUCT) {
        const AstStruct *s = find_struct(g->m, t->name, t->name_len);
        for (u32 i = 0; s && i < s->field_count; i++) {
            const AstField *f = &s->fields[i];
            // Fields whose names start with two underscores are neither written nor read.
            if (f->name_len >= 2 && f->name[0] == '_' && f->name[1] == '_') continue;
            memset(&sub, 0, sizeof sub);
            // The nested value is named by a path built on the outer one, such as `pos.x`.
            // sg_value prints that path into the main buffer, so the side buffer can be freed as
            // soon as it returns.
            zirk_hx_printf(&sub, "%s.%.*s", value, static_cast<int>(f->name_len), f->name);
            char key[KEY_TEXT];
            escape_key(f->name, f->name_len > KEY_MAX ? KEY_MAX : f->name_len, key);
            bool ok = !sub.oom && sg_value(g, saving, sub.text, key, f->type, var, depth + 1);
            if (sub.oom) g->b.oom = 1;
            free(sub.text);
            if (!ok) return false;
        }
        return true;
    }
    i64 n = t->size->int_value;
    for (i64 i = 0; i < n; i++) {
        memset(&sub, 0, sizeof sub);
        zirk_hx_printf(&sub, "%s[%lld]", value, static_cast<long long>(i));
        char key[32];
        // An element's key is its index in decimal: `grid[2]` is stored under "2" inside the group
        // of `grid`.
        snprintf(key, sizeof key, "%lld", static_cast<long long>(i));
        bool ok = !sub.oom && sg_value(g, saving, sub.text, key, t->elem, var, depth + 1);
        if (sub.oom) g->b.oom = 1;
        free(sub.text);
        if (!ok) return false;
    }
    return true;
}

static void open_group(SaveGen *g, bool saving, const char *key) {
    if (saving) {
        zirk_hx_printf(&g->b, "        __sw.begin(__sw.ctx, \"%s\");\n", key);
        return;
    }
    zirk_hx_printf(&g->b, "        if (!__sr.enter(__sr.ctx, \"%s\"))", key);
    sg_fail(g);
    zirk_hx_printf(&g->b, "\n");
    // Counted only after the failure branch is written: when `enter` itself fails, this group was
    // not entered and must not be left, while the groups around it must be.
    g->open++;
}

static void close_group(SaveGen *g, bool saving) {
    if (saving) {
        zirk_hx_printf(&g->b, "        __sw.end(__sw.ctx);\n");
        return;
    }
    zirk_hx_printf(&g->b, "        __sr.leave(__sr.ctx);\n");
    g->open--;
}

// Appends the code that saves or loads one value. `value` is the source expression for it, `key`
// is already escaped, `var` serves only the error text, and `depth` is 0 for the var itself. False
// means an error was reported or memory ran out; the caller then gives up the whole text.
static bool sg_value(SaveGen *g, bool saving, const char *value, const char *key, const AstTypeRef *t, const char *var,
                     u32 depth) {
    if (depth >= 17) return sg_refuse(g, var, "a type nested this deep");
    // Kept in a local because nested calls advance the counter. The temporaries of one value thus
    // share a number that no other value uses.
    u32 c = ++g->counter;
    const char *reason;
    u32 kind = sg_kind_of(g, t, &reason);
    HxBuffer *b = &g->b;
    if (kind == SK_NONE) return sg_refuse(g, var, reason);
    if (kind <= SK_ENUM) {
        const KindRow *r = &k_rows[kind];
        // Bools and strings are passed as they are; numbers and enums are widened first. An i32
        // var `hp` gives `__sw.integer(__sw.ctx, "hp", (hp) as i64);`.
        if (saving) {
            if (kind == SK_BOOL || kind == SK_TEXT) zirk_hx_printf(b, "        __sw.%s(__sw.ctx, \"%s\", %s);\n", r->member, key, value);
            else zirk_hx_printf(b, "        __sw.%s(__sw.ctx, \"%s\", (%s) as %s);\n", r->member, key, value, r->slot);
            return true;
        }
        // The value is read into a temporary and assigned only after the read succeeded, so a
        // failed read leaves the target alone. For an i32 `hp` numbered 1 this is `var __t1: i64 =
        // 0;`, the read with its failure branch, then `hp = __t1 as i32;`. The cast is left out
        // when the type already is the travelling type, as for i64.
        zirk_hx_printf(b, "        var __t%u: %s = %s;\n", c, r->slot, r->init);
        zirk_hx_printf(b, "        if (!__sr.%s(__sr.ctx, \"%s\", &__t%u))", r->member, key, c);
        sg_fail(g);
        zirk_hx_printf(b, "\n");
        char *tt = type_text(t);
        if (kind == SK_BOOL || kind == SK_TEXT || (tt && strcmp(tt, r->slot) == 0)) zirk_hx_printf(b, "        %s = __t%u;\n", value, c);
        else zirk_hx_printf(b, "        %s = __t%u as %s;\n", value, c, tt ? tt : "");
        free(tt);
        return true;
    }
    if (kind == SK_STRUCT || kind == SK_ARRAY) {
        open_group(g, saving, key);
        // Returning here leaves `open` one too high after a failed load, which does not matter
        // because no more loader text is made after a failure.
        if (!sg_members(g, saving, value, t, kind, var, depth)) return false;
        close_group(g, saving);
        return true;
    }
    if (kind == SK_OPTIONAL) {
        const char *inner_reason;
        u32 pk = sg_kind_of(g, t->elem, &inner_reason);
        if (pk == SK_NONE) return sg_refuse(g, var, inner_reason);
        // The payload must be a single value, a struct or an array; nested optionals and frames
        // stop here, before any text is written for them.
        if (pk == SK_OPTIONAL || pk == SK_FRAME) return sg_refuse(g, var, "an optional of that type");
        HxBuffer sub;
        memset(&sub, 0, sizeof sub);
        bool ok;
        // An optional is stored as a group holding the bool "some" and, only when that is true,
        // the payload under "value". The loader reads "some" first, so it never asks for a payload
        // that was not written.
        if (saving) {
            zirk_hx_printf(b, "        __sw.begin(__sw.ctx, \"%s\");\n", key);
            zirk_hx_printf(b, "        if (%s != null) {\n", value);
            zirk_hx_printf(b, "        __sw.boolean(__sw.ctx, \"some\", true);\n");
            zirk_hx_printf(&sub, "(%s)!", value);
            ok = !sub.oom && sg_value(g, true, sub.text, "value", t->elem, var, depth + 1);
            zirk_hx_printf(b, "        } else { __sw.boolean(__sw.ctx, \"some\", false); }\n");
            zirk_hx_printf(b, "        __sw.end(__sw.ctx);\n");
        } else {
            open_group(g, false, key);
            zirk_hx_printf(b, "        var __s%u: bool = false;\n", c);
            zirk_hx_printf(b, "        if (!__sr.boolean(__sr.ctx, \"some\", &__s%u))", c);
            sg_fail(g);
            zirk_hx_printf(b, "\n        if (__s%u) {\n", c);
            char *pt = type_text(t->elem);
            const char *p = pt ? pt : "";
            // The payload is built in its own temporary, whose starting value must suit its type.
            // Integers and enums share the default case, for instance `var __v3: u8 = 0 as u8;`.
            switch (pk) {
            case SK_REAL: zirk_hx_printf(b, "        var __v%u: %s = 0.0;\n", c, p); break;
            case SK_BOOL: zirk_hx_printf(b, "        var __v%u: bool = false;\n", c); break;
            case SK_TEXT: zirk_hx_printf(b, "        var __v%u: string = \"\";\n", c); break;
            case SK_STRUCT: zirk_hx_printf(b, "        var __v%u: %s = %s { .. };\n", c, p, p); break;
            case SK_ARRAY: zirk_hx_printf(b, "        var __v%u: %s;\n", c, p); break;
            default: zirk_hx_printf(b, "        var __v%u: %s = 0 as %s;\n", c, p, p); break;
            }
            free(pt);
            zirk_hx_printf(&sub, "__v%u", c);
            ok = !sub.oom && sg_value(g, false, sub.text, "value", t->elem, var, depth + 1);
            // The optional is set only once the whole payload has been read, or set to null when
            // "some" was false. Both branches end before the group is left, so one `leave` serves
            // them both.
            zirk_hx_printf(b, "        %s = __v%u;\n        } else { %s = null; }\n", value, c, value);
            close_group(g, false);
        }
        if (sub.oom) b->oom = 1;
        free(sub.text);
        return ok;
    }
    // A coroutine frame: only a var's own type.
    if (depth > 0) return sg_refuse(g, var, "a coroutine frame inside another value");
    if (saving) {
        zirk_hx_printf(b, "        __sw.begin(__sw.ctx, \"%s\");\n", key);
        zirk_hx_printf(b, "        @frame_save(&%s, &__sw) or { return 1; };\n", value);
        zirk_hx_printf(b, "        __sw.end(__sw.ctx);\n");
        return true;
    }
    // The frame is loaded in place, without a temporary. Its group is already open when sg_fail
    // writes the `or` block, so a failing load leaves the group before it returns 1.
    open_group(g, false, key);
    zirk_hx_printf(b, "        @frame_load(&%s, &__sr) or", value);
    sg_fail(g);
    zirk_hx_printf(b, ";\n");
    close_group(g, false);
    return true;
}

// Builds the text of `__save`, the loaders and `__load`, parses it, and appends the methods to
// `c`. On false either an error was reported or `st->failed` is set, and `c` is unchanged, since
// it is first modified after the parse succeeded.
bool ct_save_code(ComptimeState *st, AstComponent *c) {
    SaveGen g;
    memset(&g, 0, sizeof g);
    g.st = st;
    g.m = st->module;
    g.c = c;
    HxBuffer *b = &g.b;
    u32 n = c->var_count;
    // Per var: its name as a C text, its key, whether it is skipped.
    char(*keys)[KEY_TEXT] = static_cast<char(*)[KEY_TEXT]>(calloc(n ? n : 1, KEY_TEXT));
    // At least one entry is requested because calloc may return null for a size of zero, which
    // would look like running out of memory for a component without vars.
    char **names = static_cast<char **>(calloc(n ? n : 1, sizeof(char *)));
    bool *skip = static_cast<bool *>(calloc(n ? n : 1, sizeof(bool)));
    bool ok = keys && names && skip;
    for (u32 j = 0; ok && j < n; j++) {
        names[j] = static_cast<char *>(malloc(c->vars[j].name_len + 1u));
        if (!names[j]) ok = false;
        else {
            memcpy(names[j], c->vars[j].name, c->vars[j].name_len);
            names[j][c->vars[j].name_len] = 0;
        }
    }
    if (!ok) b->oom = 1;
    zirk_hx_printf(b, "component __Save {\n    fn __save() -> i64 {\n        var __sw: __serial.Writer = __serial.writer();\n");
    for (u32 j = 0; ok && j < n; j++) {
        // This pass fills `keys` and `skip`, which the loaders and `__load` reuse below; it
        // therefore has to finish without error before they are written.
        if (!sg_var_attrs(&g, &c->vars[j], names[j], keys[j], &skip[j])) {
            ok = false;
            break;
        }
        if (!skip[j] && !sg_value(&g, true, names[j], keys[j], c->vars[j].type, names[j], 0)) ok = false;
    }
    zirk_hx_printf(b, "        return 0;\n    }\n");
    if (ok && !g.reported) {
        for (u32 j = 0; ok && j < n; j++) {
            if (skip[j]) continue;
            // Loaders are numbered by the var's position in the component, so skipped vars leave
            // gaps: with the second of three vars skipped, only `__lv0` and `__lv2` exist.
            zirk_hx_printf(b, "    fn __lv%u() -> i64 {\n        var __sr: __serial.Reader = __serial.reader();\n", j);
            const char *reason;
            u32 kind = sg_kind_of(&g, c->vars[j].type, &reason);
            // A struct or array is read into a copy that is assigned back at the end, so a read
            // failing halfway does not leave the var partly loaded. The copy starts from the
            // current value, which preserves the fields that sg_members passes over.
            if (kind == SK_STRUCT || kind == SK_ARRAY) {
                char copy[32];
                snprintf(copy, sizeof copy, "__c%u", j);
                char *tt = type_text(c->vars[j].type);
                zirk_hx_printf(b, "        var %s: %s = %s;\n", copy, tt ? tt : "", names[j]);
                free(tt);
                ok = sg_value(&g, false, copy, keys[j], c->vars[j].type, names[j], 0);
                zirk_hx_printf(b, "        %s = %s;\n", names[j], copy);
            } else {
                ok = sg_value(&g, false, names[j], keys[j], c->vars[j].type, names[j], 0);
            }
            zirk_hx_printf(b, "        return 0;\n    }\n");
        }
        zirk_hx_printf(b, "    fn __load(same: bool) -> i64 {\n");
        for (u32 j = 0; ok && j < n; j++) {
            if (skip[j]) continue;
            // With `same` true the first failing loader ends the load with 1. Otherwise loading
            // goes on with the next var and finally returns 0; a failed var whose key is present
            // is passed to `__serial.retyped`, while one whose key is absent is passed over
            // silently. Frames get no such call.
            zirk_hx_printf(b, "        if (__lv%u() != 0) {\n            if (same) { return 1; }\n", j);
            const char *reason;
            if (sg_kind_of(&g, c->vars[j].type, &reason) != SK_FRAME)
                zirk_hx_printf(b, "            if (__serial.has(\"%s\")) { __serial.retyped(\"%s\"); }\n", keys[j], names[j]);
            zirk_hx_printf(b, "        }\n");
        }
        zirk_hx_printf(b, "        return 0;\n    }\n");
    }
    zirk_hx_printf(b, "}\n");
    for (u32 j = 0; names && j < n; j++) free(names[j]);
    free(names);
    free(keys);
    free(skip);
    // Printing does not stop when memory runs out, so the flag is tested once here, before the
    // text is used. Only that case sets `st->failed`; the other refusals have already gone through
    // ct_error.
    if (b->oom || !ok || g.reported) {
        free(b->text);
        if (b->oom) st->failed = 1;
        return false;
    }
    // The parser gets an arena copy, because the malloc'd buffer is freed before parsing.
    char *text = zirk_arena_strndup(st->arena, b->text, b->len);
    u64 len = b->len;
    free(b->text);
    if (!text) {
        st->failed = 1;
        return false;
    }
    const char *path = zirk_loc_file(c->loc) ? zirk_loc_file(c->loc) : "<save code>";
    AstModule *parsed = zirk_parse_source(st->arena, text, len, path, st->diag, st->user);
    if (!parsed || !parsed->components || !parsed->components->methods) {
        st->failed = 1;
        return false;
    }
    // Walking the links rather than the nodes lets the same assignment append to an empty list and
    // to a filled one.
    AstFn **tail = &c->methods;
    while (*tail) tail = &(*tail)->next;
    // The methods take the component's location, since positions inside the generated text match
    // nothing in the user's source.
    for (AstFn *f = parsed->components->methods; f; f = f->next) {
        f->is_generated = 1;
        f->loc = c->loc;
    }
    *tail = parsed->components->methods;
    // The serial attributes were this generator's to read (and it refused
    // any misuse): they name no module the checker should look for.
    for (u32 j = 0; j < n; j++) c->vars[j].attr_count = 0;
    // Saving glue is what makes a component one the host may spawn.
    c->spawnable = 1;
    return true;
}
