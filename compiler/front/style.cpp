// The style pass (see style.h): folds the #style region's constants and rule
// values, validates each rule against its component, then writes the picked
// values into view-tree instantiations and component struct literals.
//
// Walks over statements and expressions follow left-deep chains (a + b + c
// ..., a.b.c ..., f()() ...) and else-if ladders in loops, since the parser
// puts no nesting limit on them; only inner parts recurse, and the parser's
// nesting guard bounds their depth. Folding is bounded by its own depth.
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "style.h"

#include "name_index.h"
#include "walk.h"

// Constants folded cleanly, by constant and by the depth they were folded
// at. Without them a constant that names others many times (a tree of sums
// over constants that are sums themselves) is folded once per reference,
// which grows exponentially with the levels of constants. Keyed by depth, a
// kept value is reused only where folding afresh would reach exactly the
// same levels, so the depth limit still sees every one of them. Failures are
// not kept: they end the whole value at once. The values are dropped
// whenever the pass replaces a constant's expression (a new generation).
struct StyleFoldMemoEntry {
    const AstConst *k;
    u32 depth;
    u32 gen;  // the entry holds a value only in the memo's current generation
    StyleValue value;
};

struct StyleFoldMemo {
    StyleFoldMemoEntry *slots;  // open addressing; zeroed slots (generation 0) are free
    u32 cap;                    // a power of two, or 0 before the first value
    u32 used;                   // entries of the current generation
    u32 gen;                    // from 1
};

// A module's declarations by name, built on the first lookup in it (the
// first of each name, as a walk of its list finds). Without room for one the
// lookups walk the lists.
struct StyleModuleNames {
    const AstModule *m;
    NameIndex enums, consts, components, structs, tagged;
    StyleModuleNames *next;
};

// Expressions folded by every style pass of the process (a test counts the
// work with it).
static thread_local u64 g_fold_steps;

u64 zirk_style_fold_steps(void) { return g_fold_steps; }

namespace {

bool has_dot(const char *s, u32 len) { return len && memchr(s, '.', len) != nullptr; }

// ---------------------------------------------------------------------------
// Reports
// ---------------------------------------------------------------------------

__attribute__((format(printf, 3, 4))) void report(StyleContext *c, SrcLoc loc, const char *format, ...) {
    c->error = true;
    if (!c->diag) return;
    char buf[STYLE_MESSAGE_SIZE];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (n < 0) buf[0] = 0;
    const char *copy = zirk_arena_strndup(c->arena, buf, strlen(buf));
    Diagnostic d = {DIAG_ERROR, loc, copy ? copy : buf, nullptr};
    c->diag(&d, c->diag_user);
}

// The arena could not supply a node: the pass fails.
void out_of_memory(StyleContext *c, SrcLoc loc) { report(c, loc, "%s", zirk_arena_oom_message()); }

const char k_not_constant[] =
    "a style value is a constant: a literal, a const, an enum variant, or arithmetic on them";

// ---------------------------------------------------------------------------
// Declarations
// ---------------------------------------------------------------------------

// Stubs may stand for stubs; the chain ends at the declaration itself. The
// bound only guards against a malformed cycle.
AstEnum *enum_origin(AstEnum *e) {
    for (u32 i = 0; e && e->stub_origin && i < 64; i++) e = e->stub_origin;
    return e;
}


template <typename T>
bool index_list(ZirkArena *arena, NameIndex *index, T *list) {
    for (T *d = list; d; d = d->next) {
        zirk_work_add(1);
        if (!zirk_name_add(arena, index, d->name, d->name_len, d)) return false;
    }
    return true;
}

const StyleModuleNames *names_of(StyleContext *c, const AstModule *m) {
    for (StyleModuleNames *n = c->names; n; n = n->next)
        if (n->m == m) return n;
    StyleModuleNames *n = zirk_arena_new<StyleModuleNames>(c->arena);
    if (!n) return nullptr;
    n->m = m;
    if (!index_list(c->arena, &n->enums, m->enums) || !index_list(c->arena, &n->consts, m->consts) ||
        !index_list(c->arena, &n->components, m->components) || !index_list(c->arena, &n->structs, m->structs) ||
        !index_list(c->arena, &n->tagged, m->tagged))
        return nullptr;
    n->next = c->names;
    c->names = n;
    return n;
}

template <typename T>
T *walk_named(T *list, const char *name, u32 len) {
    for (T *d = list; d; d = d->next)
        if (zirk_same_bytes(d->name, d->name_len, name, len)) return d;
    return nullptr;
}

AstEnum *enum_named(StyleContext *c, const AstModule *m, const char *name, u32 len) {
    const StyleModuleNames *n = names_of(c, m);
    return n ? static_cast<AstEnum *>(zirk_name_find(&n->enums, name, len)) : walk_named(m->enums, name, len);
}

AstConst *const_named(StyleContext *c, const AstModule *m, const char *name, u32 len) {
    const StyleModuleNames *n = names_of(c, m);
    return n ? static_cast<AstConst *>(zirk_name_find(&n->consts, name, len)) : walk_named(m->consts, name, len);
}

AstComponent *component_named(StyleContext *c, const AstModule *m, const char *name, u32 len) {
    const StyleModuleNames *n = names_of(c, m);
    return n ? static_cast<AstComponent *>(zirk_name_find(&n->components, name, len))
             : walk_named(m->components, name, len);
}

bool struct_named(StyleContext *c, const AstModule *m, const char *name, u32 len) {
    const StyleModuleNames *n = names_of(c, m);
    return n ? zirk_name_find(&n->structs, name, len) != nullptr : walk_named(m->structs, name, len) != nullptr;
}

bool tagged_named(StyleContext *c, const AstModule *m, const char *name, u32 len) {
    const StyleModuleNames *n = names_of(c, m);
    return n ? zirk_name_find(&n->tagged, name, len) != nullptr : walk_named(m->tagged, name, len) != nullptr;
}

// The path entry of a component: its declaration position and the simple
// name of the declaration it stands for.
StylePathEntry component_entry(const AstComponent *k) {
    const AstComponent *origin = k->is_stub && k->stub_origin ? k->stub_origin : k;
    const char *name = origin->name;
    u32 len = origin->name_len;
    for (u32 i = len; i > 0; i--)
        if (name[i - 1] == '.') {
            name += i;
            len -= i;
            break;
        }
    return StylePathEntry{k->loc, name, len};
}

bool same_entry(const StylePathEntry &a, const StylePathEntry &b) {
    if (a.loc.line != b.loc.line || a.loc.col != b.loc.col) return false;
    if (zirk_loc_file(a.loc) != zirk_loc_file(b.loc) && (!zirk_loc_file(a.loc) || !zirk_loc_file(b.loc) || strcmp(zirk_loc_file(a.loc), zirk_loc_file(b.loc)) != 0))
        return false;
    return zirk_same_bytes(a.name, a.name_len, b.name, b.name_len);
}

// ---------------------------------------------------------------------------
// Types
// ---------------------------------------------------------------------------

const char *primitive_name(u32 prim) {
    static const char *const names[] = {"i8",  "i16", "i32", "i64",  "u8",     "u16",  "u32",
                                        "u64", "f32", "f64", "bool", "void", "string", "color"};
    if (prim >= TOK_I8 && prim <= TOK_COLOR) return names[prim - TOK_I8];
    return "?";
}

// What a declared type accepts; type aliases are followed at most 16 deep.
StyleCategory classify(StyleContext *c, const AstModule *m, const AstTypeRef *t) {
    StyleCategory cat = {STYLE_CAT_OTHER, 0, nullptr};
    for (u32 aliases = 0; t;) {
        switch (t->kind) {
        case TREF_PRIMITIVE:
            if (t->prim >= TOK_I8 && t->prim <= TOK_U64) {
                cat.kind = STYLE_CAT_INT;
                cat.int_kind = t->prim;
            } else if (t->prim == TOK_F32 || t->prim == TOK_F64) {
                cat.kind = STYLE_CAT_FLOAT;
            } else if (t->prim == TOK_BOOL) {
                cat.kind = STYLE_CAT_BOOL;
            } else if (t->prim == TOK_COLOR) {
                cat.kind = STYLE_CAT_COLOR;
            } else if (t->prim == TOK_STRING) {
                cat.kind = STYLE_CAT_STRING;
            }
            return cat;
        case TREF_POINTER:
        case TREF_OPTIONAL: cat.kind = STYLE_CAT_NULLABLE; return cat;
        case TREF_SLICE:
            if (t->is_const && t->elem && t->elem->kind == TREF_PRIMITIVE && t->elem->prim == TOK_U8)
                cat.kind = STYLE_CAT_STRING;
            return cat;
        case TREF_FN: cat.kind = STYLE_CAT_FN; return cat;
        case TREF_NAMED: {
            if (AstEnum *e = enum_named(c, m, t->name, t->name_len)) {
                cat.kind = STYLE_CAT_ENUM;
                cat.enum_ = e;
                return cat;
            }
            const AstTypeAlias *a = m->aliases;
            while (a && !zirk_same_bytes(a->name, a->name_len, t->name, t->name_len)) a = a->next;
            if (!a || aliases >= 16) return cat;
            aliases++;
            t = a->type;
            break;
        }
        default: return cat;
        }
    }
    return cat;
}

// A message text of at most 255 bytes being built.
struct TypeText {
    char buf[256];
    u32 n;
};

void put_text(TypeText *t, const char *s, u32 len) {
    if (len > sizeof t->buf - 1 - t->n) len = (u32)sizeof t->buf - 1 - t->n;
    memcpy(t->buf + t->n, s, len);
    t->n += len;
    t->buf[t->n] = 0;
}

void put_word(TypeText *t, const char *s) { put_text(t, s, (u32)strlen(s)); }

// The type as messages spell it. Prefixes (pointers, slices, optionals) are
// followed in a loop, so no nesting depth matters.
const char *type_text(const AstTypeRef *t, TypeText *out) {
    out->n = 0;
    out->buf[0] = 0;
    for (;;) {
        if (!t) {
            put_word(out, "this type");
            break;
        }
        if (t->kind == TREF_POINTER) {
            put_word(out, t->is_const ? "*const " : "*");
        } else if (t->kind == TREF_SLICE) {
            put_word(out, t->is_const ? "[]const " : "[]");
        } else if (t->kind == TREF_OPTIONAL) {
            put_word(out, "?");
        } else {
            if (t->kind == TREF_PRIMITIVE) put_word(out, primitive_name(t->prim));
            else if (t->kind == TREF_FN) put_word(out, "fn(...)");
            else if (t->kind == TREF_NAMED) put_text(out, t->name, t->name_len);
            else put_word(out, "this type");
            break;
        }
        if (out->n >= sizeof out->buf - 1) break;
        t = t->elem;
    }
    return out->buf;
}

// ---------------------------------------------------------------------------
// Folding
// ---------------------------------------------------------------------------

bool fold(StyleContext *c, AstModule *m, const AstExpr *e, u32 depth, StyleValue *out);
bool fold_node(StyleContext *c, AstModule *m, const AstExpr *e, u32 depth, StyleValue *out);

bool is_float_type(const StyleCategory &cat) { return cat.kind == STYLE_CAT_FLOAT; }

StyleFoldMemoEntry *memo_slot(const StyleFoldMemo *memo, const AstConst *k, u32 depth) {
    u32 mask = memo->cap - 1;
    u64 h = (u64)(uintptr_t)k * 0x9e3779b97f4a7c15ull ^ (u64)depth * 0xc2b2ae3d27d4eb4full;
    for (u32 i = (u32)(h >> 32) & mask;; i = (i + 1) & mask) {
        StyleFoldMemoEntry *e = &memo->slots[i];
        if (e->gen != memo->gen || (e->k == k && e->depth == depth)) return e;
    }
}

const StyleValue *memo_find(const StyleContext *c, const AstConst *k, u32 depth) {
    const StyleFoldMemo *memo = c->memo;
    if (!memo || !memo->cap) return nullptr;
    const StyleFoldMemoEntry *e = memo_slot(memo, k, depth);
    return e->gen == memo->gen ? &e->value : nullptr;
}

// Keeps a folded value; when the arena has no room for a larger table the
// value is just not kept (folding stays correct, only slower).
void memo_keep(StyleContext *c, const AstConst *k, u32 depth, const StyleValue &v) {
    StyleFoldMemo *memo = c->memo;
    if (!memo) return;
    if (((u64)memo->used + 1) * 2 > memo->cap) {
        u64 cap = memo->cap ? (u64)memo->cap * 2 : 64;
        if (cap > 0x80000000ull) return;
        StyleFoldMemoEntry *slots = zirk_arena_array<StyleFoldMemoEntry>(c->arena, cap);
        if (!slots) return;
        StyleFoldMemo grown = {slots, (u32)cap, 0, memo->gen};
        for (u32 i = 0; i < memo->cap; i++) {
            const StyleFoldMemoEntry &e = memo->slots[i];
            if (e.gen != memo->gen) continue;
            *memo_slot(&grown, e.k, e.depth) = e;
            grown.used++;
        }
        *memo = grown;
    }
    StyleFoldMemoEntry *e = memo_slot(memo, k, depth);
    if (e->gen != memo->gen) memo->used++;
    *e = StyleFoldMemoEntry{k, depth, memo->gen, v};
}

// A constant's expression was replaced: what was folded through it may now
// reach other levels.
void memo_forget(StyleContext *c) {
    StyleFoldMemo *memo = c->memo;
    if (!memo || !memo->used) return;
    memo->used = 0;
    if (++memo->gen == 0) *memo = StyleFoldMemo{nullptr, 0, 0, 1};
}

// A constant's value folded one level deeper, adjusted to its declared type.
bool fold_const(StyleContext *c, AstModule *m, const AstConst *k, u32 depth, SrcLoc named_at,
                StyleValue *out) {
    if (!k->value) {
        report(c, named_at, "'%.*s' has no value", (int)k->name_len, k->name);
        return false;
    }
    if (const StyleValue *kept = memo_find(c, k, depth)) {
        *out = *kept;
        return true;
    }
    if (!fold(c, m, k->value, depth + 1, out)) return false;
    if (k->type) {
        StyleCategory cat = classify(c, m, k->type);
        if (out->kind == STYLE_VALUE_INT && cat.kind == STYLE_CAT_COLOR) {
            out->kind = STYLE_VALUE_COLOR;
        } else if (out->kind == STYLE_VALUE_INT && is_float_type(cat)) {
            out->kind = STYLE_VALUE_FLOAT;
            out->float_ = (double)out->integer;
        } else if (out->kind == STYLE_VALUE_COLOR && cat.kind == STYLE_CAT_INT) {
            out->kind = STYLE_VALUE_INT;
        }
    }
    memo_keep(c, k, depth, *out);
    return true;
}

// An identifier or a field access as a dotted path (at most 511 bytes).
bool fold_path(StyleContext *c, AstModule *m, const AstExpr *e, u32 depth, StyleValue *out) {
    // Measure first: a chain longer than a path may be is refused before it
    // is copied, whatever its length.
    u32 len = 0;
    const AstExpr *x = e;
    for (; x && x->kind == EXPR_FIELD; x = x->base) {
        len += x->name_len + 1;
        if (len > STYLE_MAX_PATH) break;
    }
    if (!x || len > STYLE_MAX_PATH || x->kind != EXPR_IDENT || len + x->name_len > STYLE_MAX_PATH) {
        report(c, e->loc, "%s", k_not_constant);
        return false;
    }
    len += x->name_len;
    char path[STYLE_MAX_PATH + 1];
    u32 end = len;
    for (x = e; x->kind == EXPR_FIELD; x = x->base) {
        end -= x->name_len;
        memcpy(path + end, x->name, x->name_len);
        path[--end] = '.';
    }
    memcpy(path, x->name, x->name_len);
    path[len] = 0;

    const char *dot = nullptr;
    for (u32 i = len; i > 0 && !dot; i--)
        if (path[i - 1] == '.') dot = path + i - 1;
    if (!dot) {
        if (const AstConst *k = const_named(c, m, path, len)) return fold_const(c, m, k, depth, e->loc, out);
    } else {
        u32 head = (u32)(dot - path);
        const char *rest = dot + 1;
        u32 rest_len = len - head - 1;
        if (AstEnum *en = enum_named(c, m, path, head)) {
            for (u32 i = 0; i < en->variant_count; i++) {
                const AstEnumVariant &v = en->variants[i];
                if (!zirk_same_bytes(v.name, v.name_len, rest, rest_len)) continue;
                memset(out, 0, sizeof *out);
                out->kind = STYLE_VALUE_ENUM;
                out->integer = v.value;
                out->text = v.name;
                out->text_len = v.name_len;
                out->enum_ = enum_origin(en);
                out->enum_name = en->name;
                out->enum_name_len = en->name_len;
                return true;
            }
            report(c, e->loc, "enum '%.*s' has no variant '%.*s'", (int)head, path, (int)rest_len, rest);
            return false;
        }
        if (!memchr(path, '.', head)) {
            const AstImport *imp = m->imports;
            while (imp && !zirk_same_bytes(imp->alias, imp->alias_len, path, head)) imp = imp->next;
            AstModule *target = imp && c->lookup ? c->lookup(c->lookup_user, imp) : nullptr;
            if (target) {
                for (const AstConst *k = target->consts; k; k = k->next)
                    if (k->is_pub && k->style_const == imp->style_import &&
                        zirk_same_bytes(k->name, k->name_len, rest, rest_len))
                        return fold_const(c, target, k, depth, e->loc, out);
                report(c, e->loc, "'%.*s' is not a pub const of %s'%.*s'", (int)len, path,
                       imp->style_import ? "the #style region of " : "", (int)imp->path_len, imp->path);
                return false;
            }
        }
    }
    report(c, e->loc,
           "'%.*s' is not a constant: a style value is a literal, a const, an enum variant, or arithmetic on "
           "them",
           (int)len, path);
    return false;
}

bool fold_unary(StyleContext *c, AstModule *m, const AstExpr *e, u32 depth, StyleValue *out) {
    if (!fold(c, m, e->operand, depth, out)) return false;
    if (e->op == TOK_MINUS && out->kind == STYLE_VALUE_INT) {
        out->integer = (i64)(0 - (u64)out->integer);
        return true;
    }
    if (e->op == TOK_MINUS && out->kind == STYLE_VALUE_FLOAT) {
        out->float_ = -out->float_;
        return true;
    }
    if (e->op == TOK_TILDE && out->kind == STYLE_VALUE_INT) {
        out->integer = ~out->integer;
        return true;
    }
    if (e->op == TOK_BANG && out->kind == STYLE_VALUE_BOOL) {
        out->integer = !out->integer;
        return true;
    }
    report(c, e->loc, "%s", k_not_constant);
    return false;
}

// One operator applied to two folded values.
bool combine(StyleContext *c, const AstExpr *e, StyleValue l, StyleValue r, StyleValue *out) {
    memset(out, 0, sizeof *out);
    if (l.kind == STYLE_VALUE_INT && r.kind == STYLE_VALUE_INT) {
        u64 a = (u64)l.integer, b = (u64)r.integer;
        out->kind = STYLE_VALUE_INT;
        switch (e->op) {
        case TOK_PLUS: out->integer = (i64)(a + b); return true;
        case TOK_MINUS: out->integer = (i64)(a - b); return true;
        case TOK_STAR: out->integer = (i64)(a * b); return true;
        case TOK_AMP: out->integer = (i64)(a & b); return true;
        case TOK_PIPE: out->integer = (i64)(a | b); return true;
        case TOK_CARET: out->integer = (i64)(a ^ b); return true;
        case TOK_SHL: out->integer = (i64)(a << (b & 63)); return true;
        case TOK_SHR: {
            // Arithmetic shift written out, so it does not rest on how the
            // compiler shifts negative numbers.
            u32 n = (u32)(b & 63);
            u64 shifted = a >> n;
            if (l.integer < 0 && n) shifted |= ~(~0ull >> n);
            out->integer = (i64)shifted;
            return true;
        }
        case TOK_SLASH:
        case TOK_PERCENT:
            if (r.integer == 0) {
                report(c, e->loc, "division by zero in a style value");
                return false;
            }
            if (l.integer == INT64_MIN && r.integer == -1) {
                out->integer = e->op == TOK_SLASH ? INT64_MIN : 0;
                return true;
            }
            out->integer = e->op == TOK_SLASH ? l.integer / r.integer : l.integer % r.integer;
            return true;
        default: break;
        }
    } else if ((l.kind == STYLE_VALUE_INT || l.kind == STYLE_VALUE_FLOAT) &&
               (r.kind == STYLE_VALUE_INT || r.kind == STYLE_VALUE_FLOAT)) {
        double a = l.kind == STYLE_VALUE_INT ? (double)l.integer : l.float_;
        double b = r.kind == STYLE_VALUE_INT ? (double)r.integer : r.float_;
        out->kind = STYLE_VALUE_FLOAT;
        switch (e->op) {
        case TOK_PLUS: out->float_ = a + b; return true;
        case TOK_MINUS: out->float_ = a - b; return true;
        case TOK_STAR: out->float_ = a * b; return true;
        case TOK_SLASH: out->float_ = a / b; return true;
        default: break;
        }
    }
    report(c, e->loc, "%s", k_not_constant);
    return false;
}

// A chain of operators (a + b + c ...) is left-deep and has no nesting limit
// in the parser: its left spine is followed by a loop, its operators applied
// from the innermost out; only the right-hand sides recurse.
bool fold_binary(StyleContext *c, AstModule *m, const AstExpr *e, u32 depth, StyleValue *out) {
    const AstExpr *local[32];
    const AstExpr **spine = local;
    u64 cap = ZIRK_COUNTOF(local), n = 0;
    for (const AstExpr *cur = e; cur && cur->kind == EXPR_BINARY; cur = cur->lhs) {
        if (n == cap) {
            const AstExpr **bigger = zirk_arena_array<const AstExpr *>(c->arena, cap * 2);
            if (!bigger) {
                out_of_memory(c, e->loc);
                return false;
            }
            memcpy(static_cast<void *>(bigger), static_cast<const void *>(spine), n * sizeof *spine);
            spine = bigger;
            cap *= 2;
        }
        spine[n++] = cur;
    }
    StyleValue acc;
    if (!fold(c, m, spine[n - 1]->lhs, depth, &acc)) return false;
    for (u64 i = n; i-- > 0;) {
        StyleValue r;
        if (!fold(c, m, spine[i]->rhs, depth, &r) || !combine(c, spine[i], acc, r, &acc)) return false;
    }
    *out = acc;
    return true;
}

// Folds a value of module m to a constant; every failure is reported. Only a
// reference to a constant goes one level deeper (`depth`, which ends cycles);
// the expression's own nesting is bounded apart, so that no input runs the
// stack out.
bool fold(StyleContext *c, AstModule *m, const AstExpr *e, u32 depth, StyleValue *out) {
    if (!e) {
        report(c, SrcLoc{}, "%s", k_not_constant);
        return false;
    }
    if (depth >= STYLE_MAX_FOLD_DEPTH) {
        report(c, e->loc, "constants refer to each other too deeply (a cycle?)");
        return false;
    }
    if (c->fold_nest >= STYLE_MAX_FOLD_NEST) {
        report(c, e->loc, "this style value nests too deeply (its constants included)");
        return false;
    }
    g_fold_steps++;
    c->fold_nest++;
    bool ok = fold_node(c, m, e, depth, out);
    c->fold_nest--;
    return ok;
}

bool fold_node(StyleContext *c, AstModule *m, const AstExpr *e, u32 depth, StyleValue *out) {
    memset(out, 0, sizeof *out);
    switch (e->kind) {
    case EXPR_INT:
        out->kind = STYLE_VALUE_INT;
        out->integer = e->int_value;
        return true;
    case EXPR_FLOAT:
        out->kind = STYLE_VALUE_FLOAT;
        out->float_ = e->float_value;
        return true;
    case EXPR_STRING:
        out->kind = STYLE_VALUE_STRING;
        out->text = e->bytes;
        out->text_len = e->len;
        return true;
    case EXPR_COLOR:
        out->kind = STYLE_VALUE_COLOR;
        out->integer = (i64)e->color;
        return true;
    case EXPR_BOOL:
        out->kind = STYLE_VALUE_BOOL;
        out->integer = e->bool_value ? 1 : 0;
        return true;
    case EXPR_NULL: out->kind = STYLE_VALUE_NULL; return true;
    case EXPR_IDENT:
    case EXPR_FIELD: return fold_path(c, m, e, depth, out);
    case EXPR_BINARY: return fold_binary(c, m, e, depth, out);
    case EXPR_UNARY: return fold_unary(c, m, e, depth, out);
    default: report(c, e->loc, "%s", k_not_constant); return false;
    }
}

// ---------------------------------------------------------------------------
// Validating
// ---------------------------------------------------------------------------

bool int_fits(u32 kind, i64 v) {
    switch (kind) {
    case TOK_I8: return v == (i64)(i8)v;
    case TOK_I16: return v == (i64)(i16)v;
    case TOK_I32: return v == (i64)(i32)v;
    case TOK_U8: return v >= 0 && v < 256;
    case TOK_U16: return v >= 0 && v < 65536;
    case TOK_U32: return v >= 0 && v < 4294967296ll;
    default: return true;  // i64, u64
    }
}

// Whether a folded value may be set into a type of the category; `word` and
// the name say what is set in the message.
bool value_fits(StyleContext *c, const StyleCategory &cat, const StyleValue &v, const AstTypeRef *type,
                const char *word, const char *name, u32 name_len, SrcLoc loc) {
    bool ok = false;
    switch (cat.kind) {
    case STYLE_CAT_INT:
        if (v.kind == STYLE_VALUE_INT) {
            if (int_fits(cat.int_kind, v.integer)) return true;
            report(c, loc, "%s '%.*s' is '%s': %lld does not fit", word, (int)name_len, name,
                   primitive_name(cat.int_kind), (long long)v.integer);
            return false;
        }
        break;
    case STYLE_CAT_FLOAT: ok = v.kind == STYLE_VALUE_INT || v.kind == STYLE_VALUE_FLOAT; break;
    case STYLE_CAT_BOOL: ok = v.kind == STYLE_VALUE_BOOL; break;
    case STYLE_CAT_COLOR: ok = v.kind == STYLE_VALUE_COLOR; break;
    case STYLE_CAT_STRING: ok = v.kind == STYLE_VALUE_STRING; break;
    case STYLE_CAT_NULLABLE: ok = v.kind == STYLE_VALUE_NULL; break;
    case STYLE_CAT_ENUM: ok = v.kind == STYLE_VALUE_ENUM && enum_origin(cat.enum_) == v.enum_; break;
    case STYLE_CAT_FN:
        report(c, loc, "%s '%.*s' is a function: a style sets data, not behaviour (bind it at the instantiation)",
               word, (int)name_len, name);
        return false;
    default: {
        TypeText tt;
        report(c, loc, "%s '%.*s' is '%s', which a style can't set (numbers, bool, color, strings, enums and null)",
               word, (int)name_len, name, type_text(type, &tt));
        return false;
    }
    }
    if (ok) return true;
    static const char *const kinds[] = {"i64", "f64", "bool", "color", "string", "null"};
    TypeText tt;
    char got[256];
    if (v.kind == STYLE_VALUE_ENUM) snprintf(got, sizeof got, "%.*s", (int)v.enum_name_len, v.enum_name);
    else snprintf(got, sizeof got, "%s", v.kind < 6 ? kinds[v.kind] : "?");
    report(c, loc, "%s '%.*s' is '%s', got '%s'", word, (int)name_len, name, type_text(type, &tt), got);
    return false;
}

// ---------------------------------------------------------------------------
// Building literals
// ---------------------------------------------------------------------------

AstExpr *new_expr(StyleContext *c, u32 kind, SrcLoc loc) {
    AstExpr *e = zirk_arena_new<AstExpr>(c->arena);
    if (!e) {
        out_of_memory(c, loc);
        return nullptr;
    }
    e->kind = kind;
    e->loc = loc;
    return e;
}

AstExpr *negated(StyleContext *c, AstExpr *operand, SrcLoc loc) {
    if (!operand) return nullptr;
    AstExpr *neg = new_expr(c, EXPR_UNARY, loc);
    if (!neg) return nullptr;
    neg->op = TOK_MINUS;
    neg->operand = operand;
    return neg;
}

AstExpr *float_lit(StyleContext *c, double v, SrcLoc loc) {
    AstExpr *e = new_expr(c, EXPR_FLOAT, loc);
    if (e) e->float_value = v;
    return e;
}

AstExpr *int_lit(StyleContext *c, i64 v, SrcLoc loc) {
    AstExpr *e = new_expr(c, EXPR_INT, loc);
    if (e) e->int_value = v;
    return e;
}

// The literal a folded value stands as in a type of the category, at loc.
// Null either because an enum variant goes into a type that is no enum (the
// site then gets no value; *none is set) or because the arena failed (reported).
AstExpr *value_expr(StyleContext *c, const StyleValue &v, const StyleCategory &cat, SrcLoc loc, bool *none) {
    *none = false;
    switch (v.kind) {
    case STYLE_VALUE_INT:
        if (cat.kind == STYLE_CAT_FLOAT) return float_lit(c, (double)v.integer, loc);
        if (v.integer >= 0 || v.integer == INT64_MIN || (cat.kind == STYLE_CAT_INT && cat.int_kind == TOK_U64))
            return int_lit(c, v.integer, loc);
        return negated(c, int_lit(c, -v.integer, loc), loc);
    case STYLE_VALUE_FLOAT:
        if (v.float_ < 0) return negated(c, float_lit(c, -v.float_, loc), loc);
        return float_lit(c, v.float_, loc);
    case STYLE_VALUE_BOOL: {
        AstExpr *e = new_expr(c, EXPR_BOOL, loc);
        if (e) e->bool_value = v.integer ? 1 : 0;
        return e;
    }
    case STYLE_VALUE_COLOR: {
        AstExpr *e = new_expr(c, EXPR_COLOR, loc);
        if (e) e->color = (u64)v.integer;
        return e;
    }
    case STYLE_VALUE_STRING: {
        AstExpr *e = new_expr(c, EXPR_STRING, loc);
        if (e) {
            e->bytes = v.text;
            e->len = v.text_len;
        }
        return e;
    }
    case STYLE_VALUE_NULL: return new_expr(c, EXPR_NULL, loc);
    default: break;
    }
    if (cat.kind != STYLE_CAT_ENUM || !cat.enum_) {
        *none = true;
        return nullptr;
    }
    // The enum as this module spells it (an import stub is alias.Name),
    // split at each '.' into a name and field accesses, then the variant.
    const char *name = cat.enum_->name;
    u32 len = cat.enum_->name_len;
    u32 start = 0;
    AstExpr *e = nullptr;
    for (u32 i = 0; i <= len; i++) {
        if (i < len && name[i] != '.') continue;
        AstExpr *part = new_expr(c, e ? EXPR_FIELD : EXPR_IDENT, loc);
        if (!part) return nullptr;
        part->name = name + start;
        part->name_len = i - start;
        part->base = e;
        e = part;
        start = i + 1;
    }
    AstExpr *variant = new_expr(c, EXPR_FIELD, loc);
    if (!variant) return nullptr;
    variant->name = v.text;
    variant->name_len = v.text_len;
    variant->base = e;
    return variant;
}

// ---------------------------------------------------------------------------
// Constants and rules
// ---------------------------------------------------------------------------

void check_constants(StyleContext *c) {
    AstModule *m = c->module;
    for (AstConst *k = m->consts; k; k = k->next) {
        if (!k->style_const) continue;
        StyleValue v;
        if (!fold_const(c, m, k, 0, k->loc, &v)) continue;
        SrcLoc at = k->value ? k->value->loc : k->loc;
        StyleCategory cat = {STYLE_CAT_OTHER, 0, nullptr};
        if (k->type) {
            cat = classify(c, m, k->type);
            if (cat.kind == STYLE_CAT_NULLABLE || cat.kind == STYLE_CAT_ENUM) cat = {STYLE_CAT_OTHER, 0, nullptr};
            if (!value_fits(c, cat, v, k->type, "#style const", k->name, k->name_len, at)) continue;
        } else if (v.kind == STYLE_VALUE_NULL || v.kind == STYLE_VALUE_ENUM) {
            report(c, at, "a #style const is a number, bool, color or string");
            continue;
        }
        bool none;
        AstExpr *lit = value_expr(c, v, cat, at, &none);
        if (lit) {
            k->value = lit;
            memo_forget(c);
        }
    }
}

// Room for one more entry in the set being built (16 first, then doubling).
bool set_room(StyleContext *c, u32 more) {
    StyleRuleSet *set = c->set;
    if ((u64)set->count + more <= c->set_cap) return true;
    u64 cap = c->set_cap ? c->set_cap : 16;
    while (cap < (u64)set->count + more) cap *= 2;
    if (cap > UINT32_MAX) return false;
    StyleRuleEntry *grown = zirk_arena_array<StyleRuleEntry>(c->arena, cap);
    if (!grown) return false;
    if (set->count) memcpy(grown, set->entries, set->count * sizeof *grown);
    set->entries = grown;
    c->set_cap = (u32)cap;
    return true;
}

// One imported rule can arrive several times (two imports of one region, or
// regions that import a common one): each copy would double again at every
// level of such imports. Only the last copy of each rule is kept. The picks
// are the same, since a rule wins over an equally deep one by coming later,
// and the last copy keeps the latest position. A rule is known by its path
// array, which each validated rule has of its own.
void drop_repeated_entries(StyleContext *c) {
    StyleRuleSet *set = c->set;
    if (set->count < 2) return;
    u64 size = 16;
    while (size < (u64)set->count * 2) size *= 2;
    const StylePathEntry **seen = zirk_arena_array<const StylePathEntry *>(c->arena, size);
    if (!seen) return;  // the copies stay: the same picks, only a longer set
    memset(seen, 0, size * sizeof *seen);
    u32 kept = set->count;
    for (u32 i = set->count; i-- > 0;) {
        const StylePathEntry *key = set->entries[i].path;
        u64 pos = zirk_ptr_hash(key) & (size - 1);
        bool repeated = false;
        while (seen[pos]) {
            if (seen[pos] == key) {
                repeated = true;
                break;
            }
            pos = (pos + 1) & (size - 1);
        }
        if (repeated) continue;
        seen[pos] = key;
        set->entries[--kept] = set->entries[i];
    }
    if (kept) memmove(set->entries, set->entries + kept, (set->count - kept) * sizeof *set->entries);
    set->count -= kept;
}

void import_rules(StyleContext *c) {
    for (const AstImport *imp = c->module->imports; imp; imp = imp->next) {
        if (!imp->style_import) continue;
        AstModule *src = c->lookup ? c->lookup(c->lookup_user, imp) : nullptr;
        if (!src) {
            report(c, imp->loc, "cannot resolve module path '%.*s'", (int)imp->path_len, imp->path);
            continue;
        }
        if (!src->has_style) {
            report(c, imp->loc, "module '%.*s' has no #style region", (int)imp->path_len, imp->path);
            continue;
        }
        const StyleRuleSet *from = src->style_rule_set;
        if (!from || from->count == 0) continue;
        if (!set_room(c, from->count)) {
            out_of_memory(c, imp->loc);
            return;
        }
        memcpy(c->set->entries + c->set->count, from->entries, from->count * sizeof *from->entries);
        c->set->count += from->count;
    }
    drop_repeated_entries(c);
}

template <typename T>
bool member_named(const T *items, u32 count, const char *name, u32 len) {
    for (u32 i = 0; i < count; i++)
        if (zirk_same_bytes(items[i].name, items[i].name_len, name, len)) return true;
    return false;
}

// Validates one property against the rule's component; a StyleItem in *out
// when it is accepted.
bool check_property(StyleContext *c, const StyleRule *rule, const StyleProp *prop, const AstComponent *k,
                    StyleItem *out) {
    for (const StyleProp *q = rule->props; q != prop; q = q->next)
        if (zirk_same_bytes(q->name, q->name_len, prop->name, prop->name_len)) {
            report(c, prop->loc, "prop '%.*s' is set twice in this rule", (int)prop->name_len, prop->name);
            return false;
        }
    if (prop->state && !member_named(k->states, k->state_count, prop->state, prop->state_len)) {
        report(c, prop->loc,
               "':%.*s' is not a state of %.*s (a state selector names a `state` flag the component declares)",
               (int)prop->state_len, prop->state, (int)k->name_len, k->name);
        return false;
    }
    const AstProp *decl = nullptr;
    for (u32 i = 0; i < k->prop_count && !decl; i++)
        if (zirk_same_bytes(k->props[i].name, k->props[i].name_len, prop->name, prop->name_len)) decl = &k->props[i];
    if (!decl) {
        if (prop->state) {
            u32 own = prop->state_len + 1;
            report(c, prop->loc,
                   "%.*s has no prop '%.*s' for ':%.*s { %.*s }': a component gives the look of a state as props "
                   "named <state>_<prop>",
                   (int)k->name_len, k->name, (int)prop->name_len, prop->name, (int)prop->state_len, prop->state,
                   (int)(prop->name_len - own), prop->name + own);
            return false;
        }
        const char *what = nullptr;
        if (member_named(k->events, k->event_count, prop->name, prop->name_len)) what = "an event";
        else if (member_named(k->slots, k->slot_count, prop->name, prop->name_len)) what = "a slot";
        else if (member_named(k->states, k->state_count, prop->name, prop->name_len)) what = "a state flag";
        else if (member_named(k->vars, k->var_count, prop->name, prop->name_len)) what = "a var";
        if (what)
            report(c, prop->loc, "'%.*s' is %s of %.*s, not a prop: a style sets props", (int)prop->name_len,
                   prop->name, what, (int)k->name_len, k->name);
        else
            report(c, prop->loc, "unknown prop '%.*s' in %.*s", (int)prop->name_len, prop->name, (int)k->name_len,
                   k->name);
        return false;
    }
    StyleCategory cat = classify(c, c->module, decl->type);
    if (cat.kind == STYLE_CAT_FN) {
        report(c, prop->loc, "prop '%.*s' is a function: a style sets data, not behaviour (bind it at the instantiation)",
               (int)prop->name_len, prop->name);
        return false;
    }
    StyleValue v;
    if (!fold(c, c->module, prop->value, 0, &v)) return false;
    SrcLoc at = prop->value ? prop->value->loc : prop->loc;
    if (!value_fits(c, cat, v, decl->type, "prop", prop->name, prop->name_len, at)) return false;
    out->prop = decl->name;
    out->prop_len = decl->name_len;
    out->value = v;
    out->loc = at;
    return true;
}

void check_rules(StyleContext *c) {
    AstModule *m = c->module;
    for (const StyleRule *rule = m->style_rules; rule; rule = rule->next) {
        u32 depth = 0;
        for (const StyleRule *r = rule; r; r = r->parent) depth++;
        AstComponent *own = component_named(c, m, rule->name, rule->name_len);
        if (!own) {
            report(c, rule->loc,
                   "unknown component '%.*s' in #style (a component of this module, or alias.Name of an imported "
                   "one)",
                   (int)rule->name_len, rule->name);
            continue;
        }
        StylePathEntry *path = zirk_arena_array<StylePathEntry>(c->arena, depth);
        if (!path) {
            out_of_memory(c, rule->loc);
            return;
        }
        bool ancestors_ok = true;
        u32 at = depth;
        for (const StyleRule *r = rule; r; r = r->parent) {
            const AstComponent *k = r == rule ? own : component_named(c, m, r->name, r->name_len);
            if (!k) {
                ancestors_ok = false;  // that rule reports itself
                break;
            }
            path[--at] = component_entry(k);
        }
        if (!ancestors_ok) continue;

        u32 prop_count = 0;
        for (const StyleProp *p = rule->props; p; p = p->next) prop_count++;
        StyleItem *items = prop_count ? zirk_arena_array<StyleItem>(c->arena, prop_count) : nullptr;
        if (prop_count && !items) {
            out_of_memory(c, rule->loc);
            return;
        }
        u32 n = 0;
        bool failed = false;
        for (const StyleProp *p = rule->props; p; p = p->next) {
            if (check_property(c, rule, p, own, &items[n])) n++;
            else failed = true;
        }
        if (failed) continue;
        if (!set_room(c, 1)) {
            out_of_memory(c, rule->loc);
            return;
        }
        c->set->entries[c->set->count++] = StyleRuleEntry{path, depth, items, n};
    }
}

// ---------------------------------------------------------------------------
// Picking and applying
// ---------------------------------------------------------------------------

struct Picks {
    const StyleItem *item[STYLE_MAX_PROPS];
    u32 depth[STYLE_MAX_PROPS];
    bool given[STYLE_MAX_PROPS];  // written at the instantiation
    u32 count;                    // the component's props that can be styled
};

i32 prop_index(const AstComponent *k, u32 count, const char *name, u32 len) {
    for (u32 i = 0; i < count; i++)
        if (zirk_same_bytes(k->props[i].name, k->props[i].name_len, name, len)) return (i32)i;
    return -1;
}

void picks_init(Picks *p, const AstComponent *k) {
    memset(p, 0, sizeof *p);
    p->count = k->prop_count < STYLE_MAX_PROPS ? k->prop_count : STYLE_MAX_PROPS;
}

void mark_given(Picks *p, const AstComponent *k, const char *name, u32 len) {
    i32 i = prop_index(k, p->count, name, len);
    if (i >= 0) p->given[i] = true;
}

// Rule entries whose path fits the context: its last entry names the top of
// the stack and the others occur in order among the entries below it.
void pick(const StyleContext *c, const AstComponent *k, const StylePathEntry *stack, u32 height, Picks *p) {
    for (u32 r = 0; r < c->set->count; r++) {
        const StyleRuleEntry &rule = c->set->entries[r];
        if (rule.depth == 0 || rule.depth > height) continue;
        if (!same_entry(rule.path[rule.depth - 1], stack[height - 1])) continue;
        u32 want = 0;
        for (u32 s = 0; s + 1 < height && want + 1 < rule.depth; s++)
            if (same_entry(rule.path[want], stack[s])) want++;
        if (want + 1 < rule.depth) continue;
        for (u32 i = 0; i < rule.item_count; i++) {
            const StyleItem &item = rule.items[i];
            i32 at = prop_index(k, p->count, item.prop, item.prop_len);
            if (at < 0 || p->given[at]) continue;
            if (p->item[at] && rule.depth < p->depth[at]) continue;
            p->item[at] = &item;
            p->depth[at] = rule.depth;
        }
    }
}

// The picked values as literals, in the order of the component's props, into
// names/values (room for STYLE_MAX_PROPS); their count, or -1 when the arena
// failed.
i32 picked_values(StyleContext *c, const AstComponent *k, const Picks *p, AstExpr **values) {
    u32 n = 0;
    for (u32 i = 0; i < p->count; i++) {
        if (!p->item[i]) continue;
        bool none;
        StyleCategory cat = classify(c, c->module, k->props[i].type);
        AstExpr *e = value_expr(c, p->item[i]->value, cat, p->item[i]->loc, &none);
        if (!e && !none) return -1;
        values[i] = e;
        if (e) n++;
    }
    return (i32)n;
}

void style_instance(StyleContext *c, AstViewNode *node, const AstComponent *k, const StylePathEntry *stack,
                    u32 height) {
    Picks p;
    picks_init(&p, k);
    for (u32 i = 0; i < node->prop_count; i++) mark_given(&p, k, node->props[i].name, node->props[i].name_len);
    pick(c, k, stack, height, &p);
    AstExpr *values[STYLE_MAX_PROPS] = {};
    i32 n = picked_values(c, k, &p, values);
    if (n <= 0) return;
    if ((u64)node->prop_count + (u32)n > AST_MAX_VIEW_PROPS) {
        report(c, node->loc,
               "with its %u styled values this '%.*s' would have %llu props, more than a view instance may "
               "have (64)",
               (unsigned)n, (int)node->name_len, node->name,
               (unsigned long long)node->prop_count + (u32)n);
        return;
    }
    AstViewProp *props = zirk_arena_array<AstViewProp>(c->arena, (u64)node->prop_count + (u32)n);
    if (!props) {
        out_of_memory(c, node->loc);
        return;
    }
    if (node->prop_count) memcpy(props, node->props, node->prop_count * sizeof *props);
    u32 at = node->prop_count;
    for (u32 i = 0; i < p.count; i++)
        if (values[i]) props[at++] = AstViewProp{k->props[i].name, k->props[i].name_len, values[i], SrcLoc{}};
    node->props = props;
    node->prop_count = at;
}

void style_literal(StyleContext *c, AstExpr *lit) {
    AstModule *m = c->module;
    const AstComponent *k;
    u32 first = 0;  // entries that belong to the name
    if (lit->field_count && lit->fields && !lit->fields[0].value) {
        if (tagged_named(c, m, lit->name, lit->name_len)) return;
        char joined[256];
        const AstLitField &second = lit->fields[0];
        if ((u64)lit->name_len + 1 + second.name_len >= sizeof joined) return;
        memcpy(joined, lit->name, lit->name_len);
        joined[lit->name_len] = '.';
        memcpy(joined + lit->name_len + 1, second.name, second.name_len);
        u32 len = lit->name_len + 1 + second.name_len;
        if (struct_named(c, m, joined, len)) return;
        k = component_named(c, m, joined, len);
        first = 1;
    } else {
        if (struct_named(c, m, lit->name, lit->name_len)) return;
        k = component_named(c, m, lit->name, lit->name_len);
    }
    if (!k) return;
    Picks p;
    picks_init(&p, k);
    for (u32 i = first; i < lit->field_count && lit->fields; i++)
        mark_given(&p, k, lit->fields[i].name, lit->fields[i].name_len);
    StylePathEntry top = component_entry(k);
    pick(c, k, &top, 1, &p);
    AstExpr *values[STYLE_MAX_PROPS] = {};
    i32 n = picked_values(c, k, &p, values);
    if (n <= 0) return;
    AstLitField *fields = zirk_arena_array<AstLitField>(c->arena, (u64)lit->field_count + (u32)n);
    if (!fields) {
        out_of_memory(c, lit->loc);
        return;
    }
    if (lit->field_count) memcpy(fields, lit->fields, lit->field_count * sizeof *fields);
    u32 at = lit->field_count;
    for (u32 i = 0; i < p.count; i++)
        if (values[i]) fields[at++] = AstLitField{k->props[i].name, k->props[i].name_len, values[i], SrcLoc{}};
    lit->fields = fields;
    // As though written: the styled entries count among the written ones.
    lit->field_count = lit->written_count = at;
}

// ---------------------------------------------------------------------------
// Walking the module
// ---------------------------------------------------------------------------

// Component literals of the code get their styled values after their own
// values are seen, through the front end's walker (no recursion of its own).
u32 style_visit(void *user, u32 event, void *node) {
    AstExpr *e = static_cast<AstExpr *>(node);
    if (event == WALK_EXPR_LEAVE && e->kind == EXPR_STRUCT_LIT) style_literal(static_cast<StyleContext *>(user), e);
    return WALK_ENTER;
}

void walk_failed(StyleContext *c, const AstWalker &w, SrcLoc at) {
    if (w.oom) out_of_memory(c, at);
}

void walk_stmts(StyleContext *c, AstStmt *s) {
    if (!s) return;
    AstWalker w = {style_visit, c, true, 0, false, false};
    zirk_walk_stmts(&w, s);
    walk_failed(c, w, s->loc);
}

void walk_expr(StyleContext *c, AstExpr *e) {
    if (!e) return;
    AstWalker w = {style_visit, c, true, 0, false, false};
    zirk_walk_expr(&w, e);
    walk_failed(c, w, e->loc);
}

// The context stack of a view tree: the instantiations enclosing the node.
struct ViewWalk {
    StyleContext *c;
    StylePathEntry stack[STYLE_MAX_CONTEXT];
    u32 height;
};

void walk_view(ViewWalk *w, AstViewNode *n);

void walk_instance(ViewWalk *w, AstViewNode *n) {
    const AstComponent *k = component_named(w->c, w->c->module, n->name, n->name_len);
    bool pushed = k && w->height < STYLE_MAX_CONTEXT;
    if (pushed) {
        w->stack[w->height++] = component_entry(k);
        style_instance(w->c, n, k, w->stack, w->height);
    }
    walk_view(w, n->children);
    for (u32 i = 0; n->slot_fills && i < n->slot_fill_count; i++) walk_view(w, n->slot_fills[i].nodes);
    if (pushed) w->height--;
}

void walk_view(ViewWalk *w, AstViewNode *n) {
    for (; n; n = n->next) {
        switch (n->kind) {
        case VIEW_INSTANCE: walk_instance(w, n); break;
        case VIEW_FOR: walk_view(w, n->body); break;
        case VIEW_IF: {
            // An else-if ladder nests one VIEW_IF per rung: followed here.
            const AstViewNode *rung = n;
            for (;;) {
                walk_view(w, rung->then_nodes);
                AstViewNode *rest = rung->else_nodes;
                if (rest && rest->kind == VIEW_IF && !rest->next) {
                    rung = rest;
                    continue;
                }
                walk_view(w, rest);
                break;
            }
            break;
        }
        default: break;  // a bare `Name;` is not styled
        }
    }
}

void apply_to_sites(StyleContext *c) {
    AstModule *m = c->module;
    ViewWalk *w = zirk_arena_new<ViewWalk>(c->arena);
    if (!w) {
        out_of_memory(c, zirk_loc_in(m->path, 0, 0));
        return;
    }
    w->c = c;
    for (AstComponent *k = m->components; k; k = k->next) {
        if (k->is_stub || has_dot(k->name, k->name_len)) continue;
        if (k->view) {
            w->stack[0] = component_entry(k);
            w->height = 1;
            walk_view(w, k->view);
        }
        for (AstFn *f = k->methods; f; f = f->next) walk_stmts(c, f->body);
    }
    for (AstFn *f = m->fns; f; f = f->next)
        if (!f->is_extern && !f->is_stub && !f->is_comptime) walk_stmts(c, f->body);
    for (AstVar *v = m->vars; v; v = v->next)
        if (!v->is_stub) walk_expr(c, v->init);
}

}  // namespace

bool zirk_style_module(ZirkArena *arena, AstModule *module, StyleImportFn lookup, void *lookup_user,
                       DiagFn diag, void *user) {
    if (!module || module->styled) return true;
    module->styled = 1;
    if (!module->has_style) return true;
    if (!arena) return false;
    StyleContext c;
    memset(&c, 0, sizeof c);
    c.arena = arena;
    c.module = module;
    c.lookup = lookup;
    c.lookup_user = lookup_user;
    c.diag = diag;
    c.diag_user = user;
    // Without room for the memo every constant is folded at each use.
    c.memo = zirk_arena_new<StyleFoldMemo>(arena);
    if (c.memo) c.memo->gen = 1;
    c.set = zirk_arena_new<StyleRuleSet>(arena);
    if (!c.set) {
        out_of_memory(&c, zirk_loc_in(module->path, 0, 0));
        return false;
    }
    import_rules(&c);
    check_constants(&c);
    check_rules(&c);
    module->style_rule_set = c.set;
    if (c.error) return false;
    if (c.set->count == 0) return true;
    apply_to_sites(&c);
    return !c.error;
}
