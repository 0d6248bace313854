// Name of the translation table of a translatable string: "__tr_" and the
// FNV-1a hash of the string's canonical text, so that the @t of a string and
// the #localization entry of the same text name the same table.
#include <cstdio>

#include "parser.h"

static const u64 k_fnv_offset = 0xcbf29ce484222325ull;
static const u64 k_fnv_prime = 0x100000001b3ull;

static u64 fnv_byte(u64 h, u8 b) { return (h ^ b) * k_fnv_prime; }

// Canonical text: the literal parts with every "{" and "}" doubled, and each
// placeholder written "{name}" between them. Hashed as it is produced.
static u64 hash_part(u64 h, const char *s, u32 len) {
    for (u32 i = 0; i < len; i++) {
        u8 c = (u8)s[i];
        h = fnv_byte(h, c);
        if (c == '{' || c == '}') h = fnv_byte(h, c);
    }
    return h;
}

u32 zirk_tr_table_name(const TrText *text, char *out) {
    u64 h = k_fnv_offset;
    for (u32 i = 0; i <= text->count; i++) {
        if (text->parts) h = hash_part(h, text->parts[i], text->part_lens[i]);
        if (i == text->count) break;
        h = fnv_byte(h, '{');
        const char *name = text->names[i];
        for (u32 k = 0; k < text->name_lens[i]; k++) h = fnv_byte(h, (u8)name[k]);
        h = fnv_byte(h, '}');
    }
    int n = snprintf(out, 22, "__tr_%016llx", (unsigned long long)h);
    return n > 0 ? (u32)n : 0;
}
