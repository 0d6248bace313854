// String deduplication, symbol-map display names and division magic.
#include "tac_util.h"

#include <cstring>

// ---- string deduplication ------------------------------------------------------

static u32 str_hash(const char *s, u32 len) {
    u32 h = 0x739D0383u;
    for (u32 i = 0; i < len; i++) h = (h ^ static_cast<u8>(s[i])) * 435u;
    return h;
}

static bool str_same(const TacModule *m, u32 x, u32 y) {
    u32 len = tac_module_string_len(m, x);
    if (len != tac_module_string_len(m, y)) return false;
    return len == 0 || memcmp(m->strings[x], m->strings[y], len) == 0;
}

// Points immediate string operands of const_str and trap at the kept copies.
static void remap_operands(TacModule *m, const u32 *map) {
    for (u32 f = 0; f < m->fn_count; f++) {
        TacFn *fn = &m->fns[f];
        for (u32 bi = 0; bi < fn->block_count; bi++) {
            TacBlock *b = &fn->blocks[bi];
            for (u32 k = 0; k < b->instr_count; k++) {
                TacInstr *ins = &b->instrs[k];
                if (ins->op != TAC_CONST_STR && ins->op != TAC_TRAP) continue;
                if (ins->a_kind != TAC_OPND_IMM) continue;
                if (ins->a.value < 0 || ins->a.value >= static_cast<i64>(m->str_count)) continue;
                ins->a.value = map[ins->a.value];
            }
        }
    }
}

void tac_dedupe_strings(TacModule *m) {
    // The hash table stores indexes as i32, -1 marking an empty slot.
    if (!m || m->str_count < 2 || m->str_count > 0x7FFFFFFFu || !m->strings) return;
    u32 count = m->str_count;
    u64 size = 16;
    while (size < 2ull * count) size *= 2;
    u32 *map = zirk_arena_array<u32>(m->arena, count);
    u8 *pinned = zirk_arena_array<u8>(m->arena, count);
    i32 *table = zirk_arena_array<i32>(m->arena, size);
    if (!map || !pinned || !table) return;
    memset(table, 0xFF, size * sizeof(i32));  // -1: empty slot

    // A string whose bytes or address matter on its own is never folded.
    for (u32 i = 0; i < m->reloc_count && m->relocs; i++) {
        const StrReloc &r = m->relocs[i];
        if (r.holder < count) pinned[r.holder] = 1;
        if (r.target < count) pinned[r.target] = 1;
    }

    bool folded = false;
    for (u32 j = 0; j < count; j++) {
        map[j] = j;
        if (pinned[j] || tac_module_string_align(m, j) >= 2) continue;
        u32 len = tac_module_string_len(m, j);
        if (!m->strings[j]) continue;  // a hand-built hole: leave it alone
        u64 slot = (str_hash(m->strings[j], len) ^ len) & (size - 1);
        while (table[slot] >= 0) {
            u32 other = static_cast<u32>(table[slot]);
            if (str_same(m, other, j)) {
                map[j] = other;
                folded = true;
                break;
            }
            slot = (slot + 1) & (size - 1);
        }
        if (map[j] == j) table[slot] = static_cast<i32>(j);
    }
    if (!folded) return;

    remap_operands(m, map);
    for (u32 j = 0; j < count; j++) {
        if (map[j] == j) continue;
        m->strings[j][0] = 0;
        if (m->str_lens) m->str_lens[j] = 0;
    }
}

// ---- display names ---------------------------------------------------------------

// Writes a '.' b into buf when that is shorter than size; returns its length,
// 0 when it does not fit.
static u32 join(char *buf, u32 size, const char *a, u32 alen, const char *b, u32 blen) {
    u64 len = static_cast<u64>(alen) + 1 + blen;
    if (!buf || len >= size) return 0;
    memcpy(buf, a, alen);
    buf[alen] = '.';
    if (blen) memcpy(buf + alen + 1, b, blen);
    return static_cast<u32>(len);
}

u32 tac_fn_display_name(const TacModule *m, u32 fn, char *buf, u32 size, const char **out) {
    const char *unused;
    if (!out) out = &unused;
    if (!m || fn >= m->fn_count) {
        *out = "";
        return 0;
    }
    const TacFn *f = &m->fns[fn];
    const char *name = f->name ? f->name : "";
    u32 name_len = f->name ? f->name_len : 0;
    // The body of a function returning a string, slice, struct or array,
    // "F$ret", is shown as F.
    if (name_len > 4 && memcmp(name + name_len - 4, "$ret", 4) == 0) name_len -= 4;
    *out = name;

    bool qualified = f->owner && f->owner_len > 0;
    bool in_root = fn >= m->root_fn_first && fn - m->root_fn_first < m->root_fn_count;
    if (!qualified && !in_root && f->module_index < m->module_count && m->module_names &&
        !memchr(name, '.', name_len)) {
        const char *mod = m->module_names[f->module_index];
        u32 mod_len = 0;
        if (mod) mod_len = m->module_name_lens ? m->module_name_lens[f->module_index] : static_cast<u32>(strlen(mod));
        if (mod_len > 0) {
            u32 len = join(buf, size, mod, mod_len, name, name_len);
            if (len) {
                *out = buf;
                return len;
            }
        }
    }
    if (qualified) {
        bool has_prefix = name_len > f->owner_len && memcmp(name, f->owner, f->owner_len) == 0 &&
                          name[f->owner_len] == '.';
        if (!has_prefix) {
            u32 len = join(buf, size, f->owner, f->owner_len, name, name_len);
            if (len) {
                *out = buf;
                return len;
            }
        }
    }
    return name_len;
}

// ---- division magic ----------------------------------------------------------------

// floor(2^n / d) and 2^n mod d for n < 128, bit by bit. The quotient must fit
// 64 bits, which holds for every n the callers pass.
static void pow2_divmod(u32 n, u64 d, u64 *q, u64 *r) {
    u64 quo = 0, rem = 0;
    for (i32 i = static_cast<i32>(n); i >= 0; i--) {
        // rem < d before the shift; a carry out of bit 63 means rem > d after.
        bool carry = (rem >> 63) != 0;
        rem = (rem << 1) | (static_cast<u32>(i) == n ? 1 : 0);
        quo <<= 1;
        if (carry || rem >= d) {
            rem -= d;
            quo |= 1;
        }
    }
    *q = quo;
    *r = rem;
}

bool tac_div_magic(u64 d, bool is_unsigned, u64 *magic, u32 *shift, u8 *add) {
    if (d <= 2 || (d & (d - 1)) == 0) return false;
    if (!is_unsigned && (d >> 63) != 0) return false;
    u32 e = 63;
    while (!((d >> e) & 1)) e--;
    u32 n = (is_unsigned ? 64 : 63) + e;
    u64 q, r;
    pow2_divmod(n, d, &q, &r);
    if (d - r < (1ull << e)) {
        *magic = q + 1;
        *add = 0;
        *shift = is_unsigned ? e : e - 1;
    } else {
        // One more bit of precision than a register holds: the top bit is
        // implied and the code generator adds n back in.
        *magic = 2 * q + 1 + (r >= d - r ? 1 : 0);
        *add = 1;
        *shift = e;
    }
    return true;
}
