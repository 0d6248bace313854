// Names a broken compile-time function quotes in its errors that the module
// does not declare: a later `@zirk` block may emit them, and the report of
// the failure asks the say-later hook (which knows the blocks' emits) to
// explain the order instead of showing the bare errors.
#include <cstring>

#include "../check/modlookup.h"
#include "ct_local.h"

CtSayLaterFn ct_say_later_hook;

static bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
static bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9'); }

bool ct_module_declares(const AstModule *m, const char *name, u32 len) {
    SrcLoc at;
    if (zirk_module_decl_named(m, name, len, &at)) return true;
    for (const AstImport *im = m->imports; im; im = im->next) {
        if (im->alias_len == len && memcmp(im->alias, name, len) == 0) return true;
        for (u32 i = 0; i < im->name_count; i++)
            if (im->names[i].name_len == len && memcmp(im->names[i].name, name, len) == 0) return true;
    }
    return false;
}

u32 ct_quoted_missing(const AstModule *m, const char *message, const char **names, u32 *lens, u32 max) {
    static const char *const k_prims[] = {"i8",  "i16", "i32", "i64",  "u8",   "u16",    "u32",
                                          "u64", "f32", "f64", "bool", "void", "string", "color"};
    u32 n = 0;
    for (const char *p = message ? strchr(message, '\'') : nullptr; p && n < max;) {
        const char *q = strchr(p + 1, '\'');
        if (!q) break;
        const char *s = p + 1;
        u32 len = static_cast<u32>(q - s);
        bool ok = len > 0 && ident_start(s[0]);
        for (u32 i = 1; ok && i < len; i++) ok = ident_char(s[i]);
        for (const char *pr : k_prims) ok = ok && !(strlen(pr) == len && memcmp(pr, s, len) == 0);
        for (u32 i = 0; ok && i < n; i++) ok = !(lens[i] == len && memcmp(names[i], s, len) == 0);
        if (ok && !ct_module_declares(m, s, len)) {
            names[n] = s;
            lens[n++] = len;
            p = strchr(q + 1, '\'');
        } else {
            // The closing quote may open the next quoted text.
            p = ok ? strchr(q + 1, '\'') : q;
        }
    }
    return n;
}
