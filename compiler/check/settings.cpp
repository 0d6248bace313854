// Build settings: recording and checking `--set` arguments, classifying a
// constant's type, and writing each setting's literal into its constant.
#include "settings.h"

#include <cstdio>
#include <cstring>

// The checking thread's own: a check marks the settings it used.
static thread_local Setting g_sets[ZIRK_MAX_SETTINGS];
// Entries below this count are live. Each one holds pointers into its argument text rather than
// copies, so that text must outlive the list and every list adopted from it.
static thread_local u32 g_set_count;
// Set by zirk_settings_arm and cleared by the next zirk_settings_apply. While it is set, that
// apply reports the settings that matched no constant; otherwise they pass silently.
static thread_local bool g_armed;

// One integer type a setting may have: classify finds the row by token and copies the width and
// signedness that parse_int and the range message work from.
struct IntRow {
    u32 tok;
    u32 bits;
    bool is_signed;
    const char *name;
};

static const IntRow ints[8] = {
    {TOK_I8, 8, true, "i8"},   {TOK_I16, 16, true, "i16"},   {TOK_I32, 32, true, "i32"},   {TOK_I64, 64, true, "i64"},
    {TOK_U8, 8, false, "u8"},  {TOK_U16, 16, false, "u16"},  {TOK_U32, 32, false, "u32"},  {TOK_U64, 64, false, "u64"},
};

static bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
static bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }
// An empty name fails here, which is how `=5` and `gfx.=5` are refused.
static bool is_ident(const char *p, u32 n) {
    if (!n || !ident_start(p[0])) return false;
    for (u32 i = 1; i < n; i++)
        if (!ident_char(p[i])) return false;
    return true;
}

// Splits the argument in place, refuses a malformed or repeated name, and appends the entry only
// once every check has passed, so a failure leaves the list as it was. The value is not judged
// here, because its type is unknown until zirk_settings_apply finds the constant.
bool zirk_settings_add(const char *arg, char *err, u32 err_size) {
    const char *eq = strchr(arg, '=');
    if (!eq) {
        snprintf(err, err_size, "--set takes NAME=VALUE (or module.NAME=VALUE), not '%s'", arg);
        return false;
    }
    u32 left = (u32)(eq - arg);
    // The search stops at the first '=', so a dot in the value, as in `SCALE=1.5`, is not taken
    // for a module separator.
    const char *dot = static_cast<const char *>(memchr(arg, '.', left));
    Setting st;
    memset(&st, 0, sizeof st);
    st.arg = arg;
    // For `gfx.QUALITY=2` the '=' is at 11 and the dot at 3, so module_len is 3 and name_len is 11
    // - 3 - 1 = 7. A second dot would land in the name, where is_ident rejects it.
    if (dot) {
        st.module = arg;
        st.module_len = (u32)(dot - arg);
        st.name = dot + 1;
        st.name_len = left - st.module_len - 1;
    } else {
        st.name = arg;
        st.name_len = left;
    }
    if ((dot && !is_ident(st.module, st.module_len)) || !is_ident(st.name, st.name_len)) {
        snprintf(err, err_size, "--set %s: NAME is a setting's name as declared, or module.NAME for another module's", arg);
        return false;
    }
    st.value = eq + 1;
    // An empty value is accepted here: it is a valid string setting, and the other kinds refuse it
    // in zirk_settings_apply.
    st.value_len = (u32)strlen(eq + 1);
    for (u32 i = 0; i < g_set_count; i++) {
        Setting *o = &g_sets[i];
        // Two settings clash only if both lack a module or both name the same one, so `A=1` and
        // `gfx.A=1` can stand together.
        bool same_mod = (!o->module && !st.module) ||
                        (o->module && st.module && zirk_same_bytes(o->module, o->module_len, st.module, st.module_len));
        if (same_mod && zirk_same_bytes(o->name, o->name_len, st.name, st.name_len)) {
            snprintf(err, err_size, "--set %.*s is given twice (%s and %s): one value per setting", (int)left, arg, o->value,
                     st.value);
            return false;
        }
    }
    // Tested after the duplicate search, so a repeated name gets its own message even when the
    // list is full.
    if (g_set_count >= ZIRK_MAX_SETTINGS) {
        snprintf(err, err_size, "--set: at most %d settings per build", (int)ZIRK_MAX_SETTINGS);
        return false;
    }
    g_sets[g_set_count++] = st;
    return true;
}

u32 zirk_settings_count(void) { return g_set_count; }
const char *zirk_settings_arg(u32 index) { return index < g_set_count ? g_sets[index].arg : nullptr; }
void zirk_settings_clear(void) {
    g_set_count = 0;
    g_armed = false;
}
// Pairs with zirk_settings_adopt to carry the list to another thread. The entries are copied but
// their text is shared, so the argument strings must live as long as the adopting thread uses
// them.
u32 zirk_settings_copy(Setting *out, bool *out_armed) {
    memcpy(out, g_sets, sizeof(Setting) * g_set_count);
    *out_armed = g_armed;
    return g_set_count;
}
void zirk_settings_adopt(const Setting *sets, u32 count, bool armed) {
    // Clamped so that a larger count cannot write past the fixed array; the surplus entries are
    // dropped.
    if (count > ZIRK_MAX_SETTINGS) count = ZIRK_MAX_SETTINGS;
    memcpy(g_sets, sets, sizeof(Setting) * count);
    g_set_count = count;
    g_armed = armed;
}
void zirk_settings_arm(void) {
    g_armed = true;
    // The marks of an earlier check are wiped, or a setting used then would not be reported if it
    // matches nothing now.
    for (u32 i = 0; i < g_set_count; i++) g_sets[i].used = false;
}

// Reduces a type reference to one of the kinds a setting can hold, leaving SETTING_NONE for
// everything else. Aliases declared in the same module are followed by recursion; a dotted name is
// looked up only among the enums of the import it names.
void classify(SettingClass *out, const AstModule *m, const AstTypeRef *t, u32 depth) {
    memset(out, 0, sizeof *out);
    // Aliases are followed through depth 8 at most, which also ends a cycle of aliases naming each
    // other; either way the result is SETTING_NONE.
    if (!t || depth >= 9) return;
    if (t->kind == TREF_PRIMITIVE) {
        for (const IntRow &r : ints)
            if (r.tok == t->prim) {
                out->kind = SETTING_INT;
                out->bits = r.bits;
                out->is_signed = r.is_signed;
                out->type_name = r.name;
                return;
            }
        if (t->prim == TOK_BOOL) out->kind = SETTING_BOOL;
        return;
    }
    if (t->kind == TREF_SLICE) {
        // Only `[]const u8` counts as a string; a mutable slice or another element type stays
        // SETTING_NONE.
        if (t->is_const && t->elem && t->elem->kind == TREF_PRIMITIVE && t->elem->prim == TOK_U8) out->kind = SETTING_STRING;
        return;
    }
    if (t->kind != TREF_NAMED || !m) return;
    const char *dot = static_cast<const char *>(memchr(t->name, '.', t->name_len));
    if (dot) {
        u32 al = (u32)(dot - t->name);
        for (AstImport *im = m->imports; im; im = im->next) {
            if (!im->alias || !zirk_same_bytes(im->alias, im->alias_len, t->name, al)) continue;
            if (!im->resolved) return;
            // Another module's enum must be public and declared there, not a stub. The alias and
            // enum name are kept as slices of the type's own text, so the literal can be spelled
            // the way the constant's type is.
            for (AstEnum *e = im->resolved->enums; e; e = e->next)
                if (!e->stub_origin && e->is_pub && zirk_same_bytes(e->name, e->name_len, dot + 1, t->name_len - al - 1)) {
                    out->kind = SETTING_ENUM;
                    out->enum_decl = e;
                    out->module_alias = t->name;
                    out->module_alias_len = al;
                    out->enum_name = dot + 1;
                    out->enum_name_len = t->name_len - al - 1;
                }
            return;
        }
        // A dotted name whose prefix matches no import ends here and is not tried against this
        // module's own enums and aliases.
        return;
    }
    for (AstEnum *e = m->enums; e; e = e->next)
        if (!e->stub_origin && zirk_same_bytes(e->name, e->name_len, t->name, t->name_len)) {
            out->kind = SETTING_ENUM;
            out->enum_decl = e;
            out->enum_name = e->name;
            out->enum_name_len = e->name_len;
            return;
        }
    for (AstTypeAlias *a = m->aliases; a; a = a->next)
        if (!a->stub_origin && zirk_same_bytes(a->name, a->name_len, t->name, t->name_len)) {
            // The recursive call clears `out` again and fills it from the aliased type, so callers
            // see the final kind and not the alias.
            classify(out, m, a->type, depth + 1);
            return;
        }
}

bool zirk_setting_type_ok(const AstModule *m, const AstTypeRef *t) {
    SettingClass c;
    classify(&c, m, t, 0);
    return c.kind != SETTING_NONE;
}

static void report(DiagFn diag, void *user, const char *msg) {
    SrcLoc none{};
    zirk_diag_emit(diag, user, DIAG_ERROR, none, msg, nullptr);
}

// Accepts an optional '-' and decimal digits only: no '+', spaces, base prefix or separators. The
// magnitude is built unsigned and checked against the type's range before it is given its sign.
static bool parse_int(const Setting *st, const SettingClass *c, i64 *out) {
    const char *p = st->value;
    u32 n = st->value_len;
    bool neg = false;
    if (n && p[0] == '-') {
        neg = true;
        p++;
        n--;
    }
    // Catches both an empty value and a lone '-'.
    if (!n) return false;
    u64 mag = 0;
    for (u32 i = 0; i < n; i++) {
        if (p[i] < '0' || p[i] > '9') return false;
        u64 d = (u64)(p[i] - '0');
        // Tested before multiplying, since unsigned arithmetic would wrap silently. mag * 10 + d
        // fits exactly when mag is at most (UINT64_MAX - d) / 10.
        if (mag > (UINT64_MAX - d) / 10) return false;
        mag = mag * 10 + d;
    }
    if (c->is_signed) {
        // The negative side reaches one further than the positive. For i8, lim is 128: `-128` has
        // magnitude 128 and passes, while `128` exceeds 127 and fails.
        u64 lim = (u64)1 << (c->bits - 1);
        if (neg ? mag > lim : mag > lim - 1) return false;
        *out = neg ? (i64)(0 - mag) : (i64)mag;
        return true;
    }
    // `-0` is allowed for an unsigned type. The width test below skips 64 bits because a shift by
    // 64 is undefined; a u64 above INT64_MAX is kept as the same bits in the i64, so
    // 18446744073709551615 is stored as -1.
    if (neg && mag) return false;
    if (c->bits < 64 && mag >= ((u64)1 << c->bits)) return false;
    *out = (i64)mag;
    return true;
}

// Joins the module's own setting names with commas for an error message. It returns 0 when there
// are none, which callers use to drop the list from the sentence.
static u32 setting_list(const AstModule *m, char *buf, u32 cap) {
    u32 n = 0;
    buf[0] = 0;
    for (AstConst *c = m->consts; c; c = c->next) {
        if (!c->is_setting || c->is_stub) continue;
        // The 3 covers the two-byte separator and the closing zero, so a name is written whole or
        // the list stops before it.
        if (n + c->name_len + 3 >= cap) break;
        n += (u32)snprintf(buf + n, cap - n, "%s%.*s", n ? ", " : "", (int)c->name_len, c->name);
    }
    return n;
}

// For each setting constant of each module, finds the matching entry, checks its value against the
// constant's type and replaces the constant's initializer with a new literal. An error is recorded
// and the loops go on, so one run reports every bad setting. The result is false if anything
// failed.
bool zirk_settings_apply(ZirkArena *arena, AstModule **modules, const char **names, const u32 *name_lens, u32 count,
                         DiagFn diag, void *user) {
    if (!g_set_count) {
        g_armed = false;
        return true;
    }
    bool failed = false;
    char msg[1024];
    for (u32 w = 0; w < count; w++) {
        AstModule *m = modules[w];
        if (!m) continue;
        for (AstConst *k = m->consts; k; k = k->next) {
            if (!k->is_setting || k->is_stub) continue;
            for (u32 i = 0; i < g_set_count; i++) {
                Setting *st = &g_sets[i];
                if (!zirk_same_bytes(st->name, st->name_len, k->name, k->name_len)) continue;
                // The root module, index 0, is reached only by a bare name and the others only by
                // module.NAME. Naming the root module explicitly therefore matches nothing here
                // and gets its own message at the end.
                bool match = st->module ? (w != 0 && zirk_same_bytes(st->module, st->module_len, names[w], name_lens[w])) : w == 0;
                if (!match) continue;
                // Marked before the type and value are checked, so a setting with a bad value is
                // not reported a second time as undeclared.
                st->used = true;
                SettingClass c;
                classify(&c, m, k->type, 0);
                if (c.kind == SETTING_NONE) continue;
                AstExpr *e = zirk_arena_new<AstExpr>(arena);
                if (!e) {
                    failed = true;
                    continue;
                }
                // The new literal takes the place of the old initializer, or of the constant
                // itself if it had none, so it carries a location in the source.
                e->loc = k->value ? k->value->loc : k->loc;
                if (c.kind == SETTING_BOOL) {
                    bool t = zirk_same_bytes(st->value, st->value_len, "true", 4);
                    bool f = zirk_same_bytes(st->value, st->value_len, "false", 5);
                    if (!t && !f) {
                        snprintf(msg, sizeof msg, "--set %s: %.*s is a bool: true or false", st->arg, (int)k->name_len, k->name);
                        report(diag, user, msg);
                        failed = true;
                        continue;
                    }
                    zirk_ast_expr_rekind(e, EXPR_BOOL);
                    e->bool_value = t;
                } else if (c.kind == SETTING_INT) {
                    i64 v;
                    if (!parse_int(st, &c, &v)) {
                        char range[80];
                        if (c.is_signed)
                            snprintf(range, sizeof range, "%lld to %lld", (long long)(c.bits == 64 ? INT64_MIN : -((i64)1 << (c.bits - 1))),
                                     (long long)(c.bits == 64 ? INT64_MAX : ((i64)1 << (c.bits - 1)) - 1));
                        else
                            snprintf(range, sizeof range, "0 to %llu",
                                     (unsigned long long)(c.bits == 64 ? UINT64_MAX : ((u64)1 << c.bits) - 1));
                        snprintf(msg, sizeof msg, "--set %s: %.*s is %s %s: a decimal integer from %s", st->arg,
                                 (int)k->name_len, k->name, c.is_signed ? "an" : "a", c.type_name, range);
                        report(diag, user, msg);
                        failed = true;
                        continue;
                    }
                    zirk_ast_expr_rekind(e, EXPR_INT);
                    e->int_value = v;
                } else if (c.kind == SETTING_STRING) {
                    // The string bytes are copied into the arena with their length; the text is
                    // taken as it stands, with no escapes or quotes interpreted.
                    char *copy = zirk_arena_strndup(arena, st->value, st->value_len);
                    if (!copy) {
                        failed = true;
                        continue;
                    }
                    zirk_ast_expr_rekind(e, EXPR_STRING);
                    e->bytes = copy;
                    e->len = st->value_len;
                } else {
                    AstEnum *en = c.enum_decl;
                    bool found = false;
                    for (u32 v = 0; v < en->variant_count; v++)
                        if (zirk_same_bytes(en->variants[v].name, en->variants[v].name_len, st->value, st->value_len)) found = true;
                    if (!found) {
                        // The rejected value is cut to 64 bytes so that it leaves room for the
                        // variant names. snprintf returns the untruncated length, so n may pass
                        // the buffer size, and the loop condition guards against that.
                        u32 n = (u32)snprintf(msg, sizeof msg, "--set %s: %.*s has no variant '%.*s'; its variants are ",
                                              st->arg, (int)k->name_len, k->name,
                                              (int)(st->value_len > 64 ? 64 : st->value_len), st->value);
                        for (u32 v = 0; v < en->variant_count && n < sizeof msg; v++) {
                            u32 need = en->variants[v].name_len + (v ? 2 : 0);
                            if (n + need >= sizeof msg) break;
                            n += (u32)snprintf(msg + n, sizeof msg - n, "%s%.*s", v ? ", " : "",
                                               (int)en->variants[v].name_len, en->variants[v].name);
                        }
                        report(diag, user, msg);
                        failed = true;
                        continue;
                    }
                    // Builds the expression the source would use: `Mode.Fast` is a field access on
                    // an identifier, and `gfx.Mode.Fast` wraps one more field access around the
                    // alias. The constant changes only after every node has been allocated.
                    AstExpr *base = zirk_arena_new<AstExpr>(arena);
                    if (!base) {
                        failed = true;
                        continue;
                    }
                    base->kind = EXPR_IDENT;
                    base->loc = e->loc;
                    base->name = c.enum_name;
                    base->name_len = c.enum_name_len;
                    if (c.module_alias) {
                        AstExpr *alias = zirk_arena_new<AstExpr>(arena);
                        if (!alias) {
                            failed = true;
                            continue;
                        }
                        alias->kind = EXPR_IDENT;
                        alias->loc = e->loc;
                        alias->name = c.module_alias;
                        alias->name_len = c.module_alias_len;
                        base->kind = EXPR_FIELD;
                        base->base = alias;
                    }
                    zirk_ast_expr_rekind(e, EXPR_FIELD);
                    e->base = base;
                    // Unlike a string value, the variant's name is not copied: it points into the
                    // argument, which must live as long as the tree.
                    e->name = st->value;
                    e->name_len = st->value_len;
                }
                k->value = e;
            }
        }
    }
    if (g_armed) {
        // Disarmed before reporting, so a later apply on this thread does not repeat these
        // messages unless it is armed again.
        g_armed = false;
        for (u32 i = 0; i < g_set_count; i++) {
            Setting *st = &g_sets[i];
            if (st->used) continue;
            failed = true;
            char list[512];
            if (!st->module) {
                // When n is 0 the list may never have been written, so the message below uses it
                // only if n is nonzero.
                u32 n = count && modules[0] ? setting_list(modules[0], list, sizeof list) : 0;
                snprintf(msg, sizeof msg, "--set %s: the root file's module (%.*s) declares no @setting %.*s%s%s%s", st->arg,
                         count ? (int)name_lens[0] : 0, count ? names[0] : "", (int)st->name_len, st->name,
                         n ? "; its settings are " : "", n ? list : "", n ? "" : "; another module's setting is module.NAME");
            } else {
                // The search starts at 1, so w stays -1 both for the root module and for an
                // unknown one; the branches below tell those two apart.
                i32 w = -1;
                for (u32 k = 1; k < count; k++)
                    if (modules[k] && zirk_same_bytes(st->module, st->module_len, names[k], name_lens[k])) w = (i32)k;
                if (w > 0) {
                    u32 n = setting_list(modules[w], list, sizeof list);
                    snprintf(msg, sizeof msg, "--set %s: module %.*s declares no @setting %.*s%s%s", st->arg,
                             (int)st->module_len, st->module, (int)st->name_len, st->name, n ? "; its settings are " : "",
                             n ? list : "");
                } else if (count && zirk_same_bytes(st->module, st->module_len, names[0], name_lens[0])) {
                    snprintf(msg, sizeof msg,
                             "--set %s: %.*s is the root file's module, whose settings are set by name alone: --set %.*s=%s",
                             st->arg, (int)st->module_len, st->module, (int)st->name_len, st->name, st->value);
                } else {
                    snprintf(msg, sizeof msg,
                             "--set %s: no module %.*s in this build (a module is named as its file is, the way `import` "
                             "names it)",
                             st->arg, (int)st->module_len, st->module);
                }
            }
            report(diag, user, msg);
        }
    }
    return !failed;
}
