// The module API text and the writers of types and values it shares with the
// library manifest.

#include "api_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "modlookup.h"

// ---------------------------------------------------------------------------
// The growable text

void ab_put(ApiText *b, const char *p, u64 n) {
    // A failed allocation sticks: later appends do nothing, so a caller can write a whole text and
    // test oom once at the end.
    if (b->oom) return;
    // The extra byte is for the terminator. With length 4090 and n 10, 4101 exceeds 4096 and the
    // capacity doubles to 8192. On a fresh text even n = 0 allocates, since 1 > 0.
    if (b->length + n + 1 > b->capacity) {
        u64 cap = b->capacity ? b->capacity : 4096;
        while (b->length + n + 1 > cap) cap *= 2;
        // Kept apart from b->text until it is known to be good: when realloc fails the old block
        // is still owned by b and can be freed.
        char *nt = static_cast<char *>(realloc(b->text, cap));
        if (!nt) {
            b->oom = true;
            return;
        }
        b->text = nt;
        b->capacity = cap;
    }
    if (n) memcpy(b->text + b->length, p, n);
    b->length += n;
    b->text[b->length] = 0;
}

void ab_puts(ApiText *b, const char *z) { ab_put(b, z, strlen(z)); }

// One call writes at most 1023 bytes and cuts the rest, so callers limit the names they pass here
// and send text of open length through ab_put.
void ab_printf(ApiText *b, const char *fmt, ...) {
    char buf[1024];
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    if (n <= 0) return;
    // vsnprintf returns the length the text would have had, not what fits: for 1500 only the 1023
    // bytes in buf may be copied.
    ab_put(b, buf, (u64)(n > 1023 ? 1023 : n));
}

// ---------------------------------------------------------------------------
// Plain texts

// The API text spells `any` as "?" (no host value has that type).
static const char *prim_keyword(u32 tok) {
    // The range test relies on the token order: the primitive keywords have to stay between TOK_I8
    // and TOK_COLOR.
    const char *w = tok >= TOK_I8 && tok <= TOK_COLOR ? zirk_token_text(tok) : nullptr;
    return w ? w : "?";
}

static void type_out_d(ApiText *b, const AstTypeRef *t, const ApiScope *scope, u32 depth);

// A named size stays a name and is not replaced by its value, even when the element type is
// scoped; a size that is neither a name nor an integer literal becomes [?].
static void array_size(ApiText *b, const AstTypeRef *t) {
    if (t->size && t->size->kind == EXPR_IDENT) {
        ab_puts(b, "[");
        ab_put(b, t->size->name, t->size->name_len);
        ab_puts(b, "]");
    } else if (t->size && t->size->kind == EXPR_INT) {
        ab_printf(b, "[%lld]", (long long)t->size->int_value);
    } else {
        ab_puts(b, "[?]");
    }
}

// Written with scope for the parts that are scoped (array, optional, T or E).
static void type_out_d(ApiText *b, const AstTypeRef *t, const ApiScope *scope, u32 depth) {
    // An absent type is how a function without a result arrives here, so it has a text of its own
    // and is no error.
    if (!t) {
        ab_puts(b, "void");
        return;
    }
    // Bounds the recursion on deeply nested types; the rest of the type is given up as a single
    // "?".
    if (depth > 64) {
        ab_puts(b, "?");
        return;
    }
    switch (t->kind) {
    case TREF_PRIMITIVE: ab_puts(b, prim_keyword(t->prim)); break;
    case TREF_POINTER:
        ab_puts(b, t->is_nonnull ? "*!" : "*");
        if (t->is_const) ab_puts(b, "const ");
        if (t->is_volatile) ab_puts(b, "volatile ");
        // The pointee gets no scope, so a named type behind a pointer keeps the spelling of its
        // module: aliases are not followed and import prefixes not replaced. Slices, function
        // types and events do the same.
        type_out_d(b, t->elem, nullptr, depth + 1);
        break;
    case TREF_SLICE:
        ab_puts(b, t->is_const ? "[]const " : "[]");
        type_out_d(b, t->elem, nullptr, depth + 1);
        break;
    case TREF_ARRAY:
        array_size(b, t);
        // With a scope the element goes back through type_out_q, which resolves aliases and import
        // prefixes; without one it is written as spelled.
        if (scope) type_out_q(b, t->elem, scope);
        else type_out_d(b, t->elem, nullptr, depth + 1);
        break;
    case TREF_OPTIONAL:
        ab_puts(b, "?");
        if (scope) type_out_q(b, t->elem, scope);
        else type_out_d(b, t->elem, nullptr, depth + 1);
        break;
    case TREF_ERROR_UNION:
        if (scope) type_out_q(b, t->value, scope);
        else type_out_d(b, t->value, nullptr, depth + 1);
        ab_puts(b, " or ");
        if (scope) type_out_q(b, t->err_type, scope);
        else type_out_d(b, t->err_type, nullptr, depth + 1);
        break;
    case TREF_FN:
        ab_puts(b, t->is_extern ? "extern fn(" : "fn(");
        for (u32 i = 0; i < t->param_count; i++) {
            if (i) ab_puts(b, ", ");
            type_out_d(b, t->params[i], nullptr, depth + 1);
        }
        ab_puts(b, ")");
        // Inside a function type a missing result drops the arrow, whereas the fn lines of the API
        // text write "-> void".
        if (t->result) {
            ab_puts(b, " -> ");
            type_out_d(b, t->result, nullptr, depth + 1);
        }
        break;
    case TREF_NAMED: ab_put(b, t->name, t->name_len); break;
    case TREF_COMPONENT: ab_puts(b, "*component"); break;
    case TREF_EVENT:
        ab_puts(b, "event(");
        for (u32 i = 0; i < t->param_count; i++) {
            if (i) ab_puts(b, ", ");
            type_out_d(b, t->params[i], nullptr, depth + 1);
        }
        ab_puts(b, ")");
        break;
    default: ab_puts(b, "?"); break;
    }
}

void type_out(ApiText *b, const AstTypeRef *t) { type_out_d(b, t, nullptr, 0); }

// 17 significant digits are enough for a double to read back as the same value.
static void float_out(ApiText *b, double v) {
    char buf[64];
    snprintf(buf, sizeof buf, "%.17g", v);
    ab_puts(b, buf);
    // Keeps a whole number a float: 2 prints as "2" and gets ".0", while "0.5" and "1e+20" stay.
    // The n catches nan and inf, which must not get a fraction.
    if (!strpbrk(buf, ".eEn")) ab_puts(b, ".0");
}

// Writes nothing when it returns false, so the caller can still put "=expr" in its place.
static bool dotted_out(ApiText *b, const AstExpr *e) {
    char buf[256];
    u32 len = 0;
    if (!zirk_expr_dotted(e, buf, sizeof buf, &len)) return false;
    ab_put(b, buf, len);
    return true;
}

// Writes a value without looking up names. What has no plain text becomes the marker "=expr",
// which zirk_module_api_value_ok searches for, so the marker's spelling must stay the same in both
// writers and in that test.
static void value_out_d(ApiText *b, const AstExpr *e, u32 depth) {
    if (!e) {
        ab_puts(b, "?");
        return;
    }
    if (depth > 32) {
        ab_puts(b, "=expr");
        return;
    }
    switch (e->kind) {
    case EXPR_INT: ab_printf(b, "%lld", (long long)e->int_value); return;
    case EXPR_FLOAT: float_out(b, e->float_value); return;
    case EXPR_STRING:
        ab_puts(b, "\"");
        for (u32 i = 0; i < e->len; i++) {
            char c = e->bytes[i];
            // Newline, quote and backslash are escaped, so a quote inside cannot end the literal
            // and a newline cannot break the line it stands in; other bytes pass through
            // unchanged.
            if (c == '\n') ab_puts(b, "\\n");
            else if (c == '"' || c == '\\') {
                ab_put(b, "\\", 1);
                ab_put(b, &c, 1);
            } else ab_put(b, &c, 1);
        }
        ab_puts(b, "\"");
        return;
    case EXPR_COLOR: ab_printf(b, "#%08llX", (unsigned long long)e->color); return;
    case EXPR_BOOL: ab_puts(b, e->bool_value ? "true" : "false"); return;
    case EXPR_UNARY:
        // Only a minus directly before a number literal has a text here; other unary expressions
        // leave the switch and end as "=expr".
        if (e->op == TOK_MINUS && e->operand && e->operand->kind == EXPR_INT) {
            ab_printf(b, "-%lld", (long long)e->operand->int_value);
            return;
        }
        if (e->op == TOK_MINUS && e->operand && e->operand->kind == EXPR_FLOAT) {
            ab_puts(b, "-");
            float_out(b, e->operand->float_value);
            return;
        }
        break;
    case EXPR_FIELD:
        if (dotted_out(b, e)) return;
        break;
    case EXPR_ARRAY_LIT:
        ab_puts(b, "[");
        for (u32 i = 0; i < e->elem_count; i++) {
            if (i) ab_puts(b, ", ");
            // An element without a text leaves its marker inside the list, as in [1, =expr], so a
            // test for the marker has to search the whole text.
            value_out_d(b, e->elems[i], depth + 1);
        }
        ab_puts(b, "]");
        return;
    default: break;
    }
    ab_puts(b, "=expr");
}

void value_out(ApiText *b, const AstExpr *e) { value_out_d(b, e, 0); }

// ---------------------------------------------------------------------------
// Scoped texts

static void named_q(ApiText *b, const char *name, u32 len, const ApiScope *scope) {
    // Swaps an import alias for the name the host gives that module. With alias g and a host name
    // of "gfx/geo", "g.Point" becomes "gfx/geo.Point". A name without a dot, without a qualify
    // callback or without a matching import is written as spelled.
    const char *dot = static_cast<const char *>(memchr(name, '.', len));
    if (dot && scope->qualify) {
        u32 al = (u32)(dot - name);
        for (AstImport *im = scope->module->imports; im; im = im->next) {
            // Lengths are compared before bytes, so alias "g" does not match the prefix "geo". An
            // unresolved import has no module to ask the host about.
            if (!im->resolved || im->alias_len != al || memcmp(im->alias, name, al) != 0) continue;
            u32 ql = 0;
            const char *q = scope->qualify(scope->qualify_user, im->resolved, &ql);
            // The host has no name for this module: stop searching and keep the source spelling.
            if (!q) break;
            ab_put(b, q, ql);
            // Copies from the dot onwards, so the separator comes along with the member name.
            ab_put(b, dot, len - al);
            return;
        }
    }
    ab_put(b, name, len);
}

// Writes a type as seen from scope's module, with aliases followed and import prefixes replaced.
// It and type_out_d call each other: this one decides on names, the other writes the punctuation
// around them.
void type_out_q(ApiText *b, const AstTypeRef *t, const ApiScope *scope) {
    if (!scope || !t) {
        type_out(b, t);
        return;
    }
    if (t->kind == TREF_NAMED) {
        const AstTypeRef *cur = t;
        // Follows a chain of aliases: with A = B and B = []T, A is written as []T. The limit of 16
        // steps ends a chain that loops back on itself; the name reached by then is written.
        for (u32 step = 0; step < 16 && cur->kind == TREF_NAMED; step++) {
            ModuleDeclRef r = zirk_module_lookup(scope->module, cur->name, cur->name_len);
            if (r.kind != DECL_TYPE_ALIAS) break;
            const AstTypeAlias *a = static_cast<const AstTypeAlias *>(r.decl);
            if (!a->type) break;
            cur = a->type;
        }
        if (cur->kind != TREF_NAMED) {
            // The alias stood for a built-up type, which is written in its place; cur is no longer
            // a name, so this call does not enter the alias loop again.
            type_out_q(b, cur, scope);
            return;
        }
        named_q(b, cur->name, cur->name_len, scope);
        return;
    }
    // These three hold their parts by value, so the names inside are scoped too. Other kinds fall
    // through to the unscoped writer.
    if (t->kind == TREF_ARRAY || t->kind == TREF_OPTIONAL || t->kind == TREF_ERROR_UNION) {
        type_out_d(b, t, scope, 0);
        return;
    }
    type_out(b, t);
}

// A null result means the operator has no text in the API, comparisons for example; value_out_q
// then falls through to value_out, which writes "=expr".
static const char *bin_op(u32 op) {
    switch (op) {
    case TOK_PLUS: return "+";
    case TOK_MINUS: return "-";
    case TOK_STAR: return "*";
    case TOK_SLASH: return "/";
    case TOK_PERCENT: return "%";
    case TOK_AMP: return "&";
    case TOK_PIPE: return "|";
    case TOK_CARET: return "^";
    case TOK_SHL: return "<<";
    case TOK_SHR: return ">>";
    default: return nullptr;
    }
}

// Like value_out, but constants are replaced by their values, enum variants get their module's
// name, and arithmetic and casts are written out. With SIZE = 8, the default SIZE * 2 becomes (8 *
// 2).
void value_out_q(ApiText *b, const AstExpr *e, const ApiScope *scope, u32 depth) {
    // A missing value gives the marker here, not the "?" of value_out, so it counts as a value
    // that cannot be written.
    if (!e || depth > 32) {
        ab_puts(b, "=expr");
        return;
    }
    if (!scope) {
        value_out(b, e);
        return;
    }
    char buf[256];
    u32 len = 0;
    if ((e->kind == EXPR_IDENT || e->kind == EXPR_FIELD) && zirk_expr_dotted(e, buf, sizeof buf, &len)) {
        u32 matched = 0;
        // matched receives how many bytes of the dotted name the lookup consumed; what is left
        // over decides between a constant and an enum variant.
        ModuleDeclRef r = zirk_module_resolve(scope->module, buf, len, &matched);
        // Only a name consumed in full stands for the constant itself. The raised depth ends
        // constants that refer to each other in a circle.
        if (r.kind == DECL_CONST && matched == len && static_cast<AstConst *>(r.decl)->value) {
            value_out_q(b, static_cast<AstConst *>(r.decl)->value, scope, depth + 1);
            return;
        }
        // Exactly one more part may follow the match. For "g.Mode.fast" with "g.Mode" matched,
        // matched is 6 and the rest is ".fast"; a second dot in the rest rules out a variant.
        if (matched < len && buf[matched] == '.' && !memchr(buf + matched + 1, '.', len - matched - 1)) {
            const char *en = buf;
            u32 el = matched;
            // Unaliasing can point en and el at the enum's real name, while the variant is still
            // taken from buf, where matched remains a valid offset.
            if (r.kind == DECL_TYPE_ALIAS) r = zirk_module_unalias(scope->module, &r, &en, &el);
            if (r.kind == DECL_ENUM) {
                named_q(b, en, el, scope);
                ab_put(b, buf + matched, len - matched);
                return;
            }
        }
    }
    // Each operation gets its own parentheses, so a reader needs no precedence rules: a + b * c
    // becomes (a + (b * c)).
    if (e->kind == EXPR_BINARY && e->lhs && e->rhs && bin_op(e->op)) {
        ab_puts(b, "(");
        value_out_q(b, e->lhs, scope, depth + 1);
        ab_printf(b, " %s ", bin_op(e->op));
        value_out_q(b, e->rhs, scope, depth + 1);
        ab_puts(b, ")");
        return;
    }
    // Takes any operand, unlike value_out, so a negated constant works: -SIZE with SIZE = 8 gives
    // -8.
    if (e->kind == EXPR_UNARY && e->op == TOK_MINUS) {
        ab_puts(b, "-");
        value_out_q(b, e->operand, scope, depth + 1);
        return;
    }
    if (e->kind == EXPR_AS) {
        ab_puts(b, "(");
        value_out_q(b, e->expr, scope, depth + 1);
        ab_puts(b, " as ");
        type_out_q(b, e->type, scope);
        ab_puts(b, ")");
        return;
    }
    if (e->kind == EXPR_ARRAY_LIT) {
        ab_puts(b, "[");
        for (u32 i = 0; i < e->elem_count; i++) {
            if (i) ab_puts(b, ", ");
            value_out_q(b, e->elems[i], scope, depth + 1);
        }
        ab_puts(b, "]");
        return;
    }
    // Literals end here, and so do names that did not resolve: a plain identifier becomes "=expr",
    // a dotted one is written as spelled.
    value_out(b, e);
}

// ---------------------------------------------------------------------------
// Member lists

void fields_full_out(ApiText *b, const AstField *fields, u32 count, const ApiScope *scope) {
    // Gives "{ x: T; y: T = 0 }", with semicolons between the fields and none after the last; an
    // empty list leaves just the braces and two spaces.
    ab_puts(b, "{ ");
    for (u32 i = 0; i < count; i++) {
        if (i) ab_puts(b, "; ");
        ab_put(b, fields[i].name, fields[i].name_len);
        ab_puts(b, ": ");
        type_out_q(b, fields[i].type, scope);
        // The default as written in the source wins; the folded one is used only where the source
        // expression is absent.
        const AstExpr *d = fields[i].default_ ? fields[i].default_ : fields[i].folded_default;
        if (d) {
            ab_puts(b, " = ");
            value_out_q(b, d, scope, 0);
        }
    }
    ab_puts(b, " }");
}

// Wraps raw bytes in a temporary string expression so that doc text gets the same quoting and
// escaping as a string value. The bytes are only borrowed for the call.
static void string_lit(ApiText *b, const char *p, u32 n) {
    AstExpr e;
    memset(&e, 0, sizeof e);
    e.kind = EXPR_STRING;
    e.bytes = p;
    e.len = n;
    value_out(b, &e);
}

// Continues a line whose "enum NAME : " the caller has written, and ends it with the newline. A
// variant reads "name = 3", followed by its doc text as a quoted string if it has one.
void enum_out(ApiText *b, const AstEnum *e) {
    type_out(b, e->backing);
    ab_puts(b, " { ");
    for (u32 i = 0; i < e->variant_count; i++) {
        const AstEnumVariant *v = &e->variants[i];
        if (i) ab_puts(b, "; ");
        // The cut at 900 leaves room in ab_printf's buffer for " = " and a 64-bit number of at
        // most 20 characters, so a long name cannot push its value out.
        ab_printf(b, "%.*s = %lld", (int)(v->name_len > 900 ? 900 : v->name_len), v->name, (long long)v->value);
        if (v->doc) {
            ab_puts(b, " : ");
            string_lit(b, v->doc, v->doc_len);
        }
    }
    ab_puts(b, " }\n");
}

// The caller has written the opening brace; this adds the variants, the closing brace and the
// newline. A variant without fields is its name alone.
void tagged_out(ApiText *b, const AstTagged *t, const ApiScope *scope) {
    for (u32 i = 0; i < t->variant_count; i++) {
        const AstTaggedVariant *v = &t->variants[i];
        if (i) ab_puts(b, "; ");
        ab_put(b, v->name, v->name_len);
        if (v->field_count) {
            ab_puts(b, " ");
            fields_full_out(b, v->fields, v->field_count, scope);
        }
    }
    ab_puts(b, " }\n");
}

// ---------------------------------------------------------------------------
// Reachability

struct ReachEntry {
    // A declaration found in another module. The type behind decl is known only from kind, so the
    // two must be set together: readers cast by it.
    AstModule *module;
    const void *decl;
    u32 kind;  // 1 struct, 2 enum, 3 tagged union
};
// Declarations the API needs from modules other than the described one, without duplicates and in
// the order found, which is also the order they are written in. Beyond 256 entries reach_decl adds
// no more.
struct ReachSet {
    AstModule *described;
    ReachEntry entries[256];
    u32 count;
};

static void reach_type(ReachSet *r, AstModule *m, const AstTypeRef *t, u32 depth);

static void reach_decl(ReachSet *r, AstModule *m, const char *name, u32 len, u32 depth) {
    // The described module's own declarations are left out, because zirk_module_api has separate
    // loops for those.
    if (m == r->described || r->count >= 256) return;
    const void *decl = nullptr;
    u32 kind = 0;
    // The three searches share decl, so the first match ends them: structs come before enums, and
    // enums before tagged unions. Stubs with an origin elsewhere are passed over.
    for (AstStruct *x = m->structs; x && !decl; x = x->next)
        if (!x->stub_origin && x->name_len == len && memcmp(x->name, name, len) == 0) decl = x, kind = 1;
    for (AstEnum *x = m->enums; x && !decl; x = x->next)
        if (!x->stub_origin && x->name_len == len && memcmp(x->name, name, len) == 0) decl = x, kind = 2;
    for (AstTagged *x = m->tagged; x && !decl; x = x->next)
        if (!x->stub_origin && x->name_len == len && memcmp(x->name, name, len) == 0) decl = x, kind = 3;
    if (!decl) return;
    for (u32 i = 0; i < r->count; i++)
        if (r->entries[i].module == m && r->entries[i].decl == decl) return;
    // Recorded before its fields are walked: a type that leads back to itself then meets its own
    // entry in the check above and stops, where otherwise the recursion would go on.
    r->entries[r->count++] = ReachEntry{m, decl, kind};
    if (kind == 1) {
        const AstStruct *st = static_cast<const AstStruct *>(decl);
        for (u32 i = 0; i < st->field_count; i++) reach_type(r, m, st->fields[i].type, depth + 1);
    } else if (kind == 3) {
        const AstTagged *tg = static_cast<const AstTagged *>(decl);
        for (u32 v = 0; v < tg->variant_count; v++)
            for (u32 i = 0; i < tg->variants[v].field_count; i++) reach_type(r, m, tg->variants[v].fields[i].type, depth + 1);
    }
}

static void reach_type(ReachSet *r, AstModule *m, const AstTypeRef *t, u32 depth) {
    // Unwraps one layer per round until a name is found. Loop rounds and recursive calls raise the
    // same depth, so circular aliases and deep nesting both end at 33.
    for (; t && depth < 33; depth++) {
        if (t->kind == TREF_ARRAY || t->kind == TREF_OPTIONAL) {
            t = t->elem;
            continue;
        }
        if (t->kind == TREF_ERROR_UNION) {
            // Two types to follow: the value goes through a recursive call and the error type
            // continues in this loop.
            reach_type(r, m, t->value, depth + 1);
            t = t->err_type;
            continue;
        }
        // Pointers, slices and function types end the walk, so the types behind them are not
        // collected; this agrees with type_out_q, which writes those parts unscoped.
        if (t->kind != TREF_NAMED) return;
        ModuleDeclRef d = zirk_module_lookup(m, t->name, t->name_len);
        if (d.kind == DECL_TYPE_ALIAS && static_cast<AstTypeAlias *>(d.decl)->type) {
            t = static_cast<AstTypeAlias *>(d.decl)->type;
            continue;
        }
        const char *dot = static_cast<const char *>(memchr(t->name, '.', t->name_len));
        // A name without a prefix belongs to m itself, which matters only when m is not the
        // described module.
        if (!dot) {
            if (m != r->described) reach_decl(r, m, t->name, t->name_len, depth);
            return;
        }
        // For "g.Point" al is 1, and the name searched for in the imported module starts after the
        // dot and has 7 - 1 - 1 = 5 bytes.
        u32 al = (u32)(dot - t->name);
        for (AstImport *im = m->imports; im; im = im->next)
            if (im->alias_len == al && memcmp(im->alias, t->name, al) == 0) {
                if (im->resolved) reach_decl(r, im->resolved, dot + 1, t->name_len - al - 1, depth);
                return;
            }
        return;
    }
}

// ---------------------------------------------------------------------------
// The text

bool zirk_module_api_generator(const AstFn *f) {
    // Generators take no parameters and are handed over as source text, so one without its text
    // does not qualify.
    return f->is_pub && f->is_comptime && !f->is_stub && f->param_count == 0 && f->source_text;
}

// An empty list lets every function through. The filter applies to plain functions only; types,
// generators and components are written regardless.
static bool listed(const AstFn *f, const char *const *names, const u32 *lens, u32 count) {
    if (!count) return true;
    for (u32 i = 0; i < count; i++)
        if (lens[i] == f->name_len && memcmp(names[i], f->name, f->name_len) == 0) return true;
    return false;
}

// Methods, extern functions, stubs and comptime functions get no fn line. The collecting and the
// writing loop both use this test, which keeps the types gathered in step with the functions
// written.
static bool api_fn(const AstFn *f) {
    return f->is_pub && !f->is_stub && !f->is_extern && !f->is_comptime && !f->receiver;
}

// Names a module for the text: the host's answer if there is one, else the file name without its
// directory and extension. The result is borrowed from the host or from m->path and need not end
// in a zero byte, so it must be used with its length.
static void qualifier(AstModule *m, ApiQualifyFn qualify, void *user, const char **q, u32 *ql) {
    *q = "";
    *ql = 0;
    if (qualify) {
        const char *t = qualify(user, m, ql);
        if (t) {
            *q = t;
            return;
        }
        *ql = 0;
    }
    if (!m->path) return;
    const char *p = m->path;
    u32 len = m->path_len ? m->path_len : (u32)strlen(p);
    u32 start = 0;
    for (u32 i = 0; i < len; i++)
        if (p[i] == '/' || p[i] == '\\') start = i + 1;
    u32 n = len - start;
    // For "src/geo.zirk" start is 4 and n is 8, which leaves the 3 bytes "geo". Requiring 6 keeps
    // a file called just ".zirk" from getting an empty name.
    if (n >= 6 && memcmp(p + len - 5, ".zirk", 5) == 0) n -= 5;
    *q = p + start;
    *ql = n;
}

// Two names cut to 400 bytes take at most 800 of the 1023 that ab_printf can write, leaving room
// for the fixed words at the head of a line.
static int cutq(u32 n) { return (int)(n > 400 ? 400 : n); }

// Builds the text in two passes: first the types reached in other modules are collected, then the
// lines are written. Returns a heap block the caller must free, or null when memory ran out;
// out_len may be null and does not count the terminator. A module with nothing public gives an
// empty string, not null.
char *zirk_module_api(AstModule *m, const char *name, u32 name_len, const char *const *names, const u32 *lens,
                      u32 count, ApiQualifyFn qualify, void *qualify_user, ApiComponentFn component,
                      void *component_user, u64 *out_len) {
    ApiText b{nullptr, 0, 0, false};
    // Forces the first allocation, so that success returns a terminated string even if nothing
    // else is written.
    ab_put(&b, "", 0);
    ReachSet *reach = static_cast<ReachSet *>(calloc(1, sizeof(ReachSet)));
    if (!reach) {
        free(b.text);
        return nullptr;
    }
    reach->described = m;
    ApiScope scope{m, qualify, qualify_user};
    int nl = cutq(name_len);

    // What the API reaches, collected before any line is written.
    for (AstStruct *x = m->structs; x; x = x->next)
        if (x->is_pub && !x->stub_origin && !x->is_opaque)
            for (u32 i = 0; i < x->field_count; i++) reach_type(reach, m, x->fields[i].type, 1);
    for (AstTagged *x = m->tagged; x; x = x->next)
        if (x->is_pub && !x->stub_origin)
            for (u32 v = 0; v < x->variant_count; v++)
                for (u32 i = 0; i < x->variants[v].field_count; i++) reach_type(reach, m, x->variants[v].fields[i].type, 1);
    // Only functions that pass the filter contribute types, so a shorter name list also shortens
    // the list of reached declarations.
    for (AstFn *f = m->fns; f; f = f->next)
        if (api_fn(f) && listed(f, names, lens, count)) {
            for (u32 i = 0; i < f->param_count; i++) reach_type(reach, m, f->params[i].type, 0);
            reach_type(reach, m, f->result, 0);
        }
    char reason[256];
    // The callback is asked here and again when the components are written. It has to give the
    // same answer both times, or a component line could name types that were not collected.
    if (component)
        for (AstComponent *c = m->components; c; c = c->next)
            if (c->is_pub && !c->is_stub && component(component_user, c, reason, sizeof reason)) {
                for (u32 i = 0; i < c->prop_count; i++) reach_type(reach, m, c->props[i].type, 0);
                for (u32 i = 0; i < c->event_count; i++)
                    for (u32 k = 0; k < c->events[i].param_count; k++) reach_type(reach, m, c->events[i].params[k].type, 0);
            }

    for (AstStruct *x = m->structs; x; x = x->next) {
        if (!x->is_pub || x->stub_origin || x->is_opaque) continue;
        ab_printf(&b, "struct %.*s.%.*s ", nl, name, cutq(x->name_len), x->name);
        fields_full_out(&b, x->fields, x->field_count, &scope);
        ab_puts(&b, "\n");
    }
    for (AstEnum *x = m->enums; x; x = x->next) {
        if (!x->is_pub || x->stub_origin) continue;
        ab_printf(&b, "enum %.*s.%.*s : ", nl, name, cutq(x->name_len), x->name);
        enum_out(&b, x);
    }
    for (AstTagged *x = m->tagged; x; x = x->next) {
        if (!x->is_pub || x->stub_origin) continue;
        ab_printf(&b, "tagged %.*s.%.*s { ", nl, name, cutq(x->name_len), x->name);
        tagged_out(&b, x, &scope);
    }
    for (u32 i = 0; i < reach->count; i++) {
        ReachEntry *r = &reach->entries[i];
        const char *q;
        u32 ql;
        qualifier(r->module, qualify, qualify_user, &q, &ql);
        // Names in a reached declaration are those of its own module, so aliases and imports must
        // be looked up there and not in m.
        ApiScope own{r->module, qualify, qualify_user};
        if (r->kind == 2) {
            const AstEnum *x = static_cast<const AstEnum *>(r->decl);
            ab_printf(&b, "enum %.*s.%.*s : ", cutq(ql), q, cutq(x->name_len), x->name);
            enum_out(&b, x);
        } else if (r->kind == 1) {
            const AstStruct *x = static_cast<const AstStruct *>(r->decl);
            ab_printf(&b, "struct %.*s.%.*s ", cutq(ql), q, cutq(x->name_len), x->name);
            fields_full_out(&b, x->fields, x->field_count, &own);
            ab_puts(&b, "\n");
        } else {
            const AstTagged *x = static_cast<const AstTagged *>(r->decl);
            ab_printf(&b, "tagged %.*s.%.*s { ", cutq(ql), q, cutq(x->name_len), x->name);
            tagged_out(&b, x, &own);
        }
    }
    for (AstFn *f = m->fns; f; f = f->next) {
        if (!zirk_module_api_generator(f)) continue;
        // The number is the byte length of the source that follows on the next line. The source
        // may span lines, so a reader has to take it by count and not by searching for its end.
        ab_printf(&b, "gen %.*s.%.*s %u\n", nl, name, cutq(f->name_len), f->name, f->source_len);
        ab_put(&b, f->source_text, f->source_len);
        ab_puts(&b, "\n");
    }
    if (component)
        for (AstComponent *c = m->components; c; c = c->next) {
            if (!c->is_pub || c->is_stub) continue;
            // Cleared first, so a callback that refuses without a reason does not leave the text
            // of an earlier component here.
            reason[0] = 0;
            if (!component(component_user, c, reason, sizeof reason)) {
                reason[sizeof reason - 1] = 0;
                // Each entry of this kind is one line, so newlines in the reason become spaces.
                for (char *p = reason; *p; p++)
                    if (*p == '\n') *p = ' ';
                ab_printf(&b, "nocomp %.*s.%.*s %s\n", nl, name, cutq(c->name_len), c->name, reason);
                continue;
            }
            // Every member ends in a semicolon, the last one included: "component ui.Button { prop
            // label: T; event click(x: T); slot body; }".
            ab_printf(&b, "component %.*s.%.*s {", nl, name, cutq(c->name_len), c->name);
            for (u32 i = 0; i < c->prop_count; i++) {
                ab_puts(&b, " prop ");
                ab_put(&b, c->props[i].name, c->props[i].name_len);
                ab_puts(&b, ": ");
                type_out_q(&b, c->props[i].type, &scope);
                if (c->props[i].default_) {
                    ab_puts(&b, " = ");
                    value_out_q(&b, c->props[i].default_, &scope, 0);
                }
                ab_puts(&b, ";");
            }
            for (u32 i = 0; i < c->event_count; i++) {
                ab_puts(&b, " event ");
                ab_put(&b, c->events[i].name, c->events[i].name_len);
                ab_puts(&b, "(");
                for (u32 k = 0; k < c->events[i].param_count; k++) {
                    if (k) ab_puts(&b, ", ");
                    ab_put(&b, c->events[i].params[k].name, c->events[i].params[k].name_len);
                    ab_puts(&b, ": ");
                    type_out_q(&b, c->events[i].params[k].type, &scope);
                }
                ab_puts(&b, ");");
            }
            for (u32 i = 0; i < c->slot_count; i++) {
                ab_puts(&b, " slot ");
                ab_put(&b, c->slots[i].name, c->slots[i].name_len);
                ab_puts(&b, ";");
            }
            ab_puts(&b, " }\n");
        }
    for (AstFn *f = m->fns; f; f = f->next) {
        if (!api_fn(f) || !listed(f, names, lens, count)) continue;
        ab_printf(&b, "fn %.*s.%.*s(", nl, name, cutq(f->name_len), f->name);
        for (u32 i = 0; i < f->param_count; i++) {
            const AstParam *p = &f->params[i];
            if (i) ab_puts(&b, ", ");
            if (p->keeps) ab_puts(&b, "@keeps ");
            ab_put(&b, p->name, p->name_len);
            ab_puts(&b, ": ");
            type_out_q(&b, p->type, &scope);
            if (p->default_) {
                ab_puts(&b, " = ");
                value_out_q(&b, p->default_, &scope, 0);
            }
        }
        ab_puts(&b, ") -> ");
        // The arrow is written even without a result, since a null type comes out as "void".
        type_out_q(&b, f->result, &scope);
        ab_puts(&b, "\n");
    }
    free(reach);
    // The one place where a failed append shows: a text with a gap in it is dropped whole and not
    // returned in part.
    if (b.oom) {
        free(b.text);
        return nullptr;
    }
    if (out_len) *out_len = b.length;
    return b.text;
}

// Tries the value out by writing it and looking for the marker at any depth, so one element
// without a text fails a whole array. No qualify callback is needed, as module names do not affect
// the answer; a null expression gives false.
bool zirk_module_api_value_ok(AstModule *m, const AstExpr *e) {
    ApiText b{nullptr, 0, 0, false};
    ApiScope scope{m, nullptr, nullptr};
    value_out_q(&b, e, &scope, 0);
    bool ok = !b.oom && b.text && !strstr(b.text, "=expr");
    free(b.text);
    return ok;
}
