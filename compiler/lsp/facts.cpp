// The facts index: what the type checker reported about every identifier
// occurrence of a checked document, recorded during the check, kept under
// the document's URI afterwards and looked up by cursor offset for
// definition, references, rename and hover.
//
// Entries are positions in the text that was checked. Lookups always get the
// document's current text and accept an entry only where that text still
// holds the entry's name, so a set left stale by later edits goes on
// answering where nothing moved and falls silent elsewhere.
#include <cstdlib>
#include <cstring>

#include "check/check.h"
#include "front/sys.h"
#include "front/scanner.h"
#include "lsp.h"

// ---- Helpers ----

char *lsp_dup_n(const char *s, u64 n) {
    if (!s) return nullptr;
    char *c = (char *)malloc(n + 1);
    if (!c) return nullptr;
    memcpy(c, s, n);
    c[n] = 0;
    return c;
}

char *lsp_dup_s(const char *s) { return s ? lsp_dup_n(s, strlen(s)) : nullptr; }

// The entries' strings live in blocks the set owns and frees together: a
// check records tens of thousands of facts, and a malloc and a free for
// each of their strings cost more than the rest of the recording.
struct FactBlock {
    FactBlock *next;
    u64 used, size;
    char bytes[1];
};

enum : u64 { FACT_BLOCK = 65536 - 64 };

static char *pool_dup(LspFacts *f, const char *s, u64 n) {
    if (!s) return nullptr;
    FactBlock *b = f->pool;
    if (!b || b->size - b->used < n + 1) {
        u64 size = n + 1 > FACT_BLOCK ? n + 1 : FACT_BLOCK;
        FactBlock *nb = (FactBlock *)malloc(sizeof(FactBlock) + size);
        if (!nb) return nullptr;
        nb->next = b;
        nb->used = 0;
        nb->size = size;
        f->pool = b = nb;
    }
    char *c = b->bytes + b->used;
    memcpy(c, s, n);
    c[n] = 0;
    b->used += n + 1;
    return c;
}

// File names: the checker passes the same few names again and again, so
// the copy of the last one of each role is reused while it is equal.
static char *pool_file(LspFacts *f, u32 role, const char *s) {
    if (!s) return nullptr;
    if (f->file_src[role] == s && f->file_copy[role] && strcmp(f->file_copy[role], s) == 0) return f->file_copy[role];
    char *c = pool_dup(f, s, strlen(s));
    f->file_src[role] = s;
    f->file_copy[role] = c;
    return c;
}

static bool ident_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

static bool is_local_kind(u32 kind) { return kind >= 1 && kind <= 4; }

static bool is_member_kind(u32 kind) { return kind == 9 || kind == 10 || kind == 13 || kind == 14 || kind == 15; }

// Line starts of a text (element 0 is 0); null when it cannot be allocated.
static u32 *line_starts(const char *text, u64 len, u32 *out_count) {
    *out_count = 0;
    if (!text) return nullptr;
    u64 n = 1;
    for (u64 i = 0; i < len; i++) n += text[i] == '\n';
    if (n >= 0xFFFFFFFFu) return nullptr;
    u32 *t = (u32 *)malloc(n * sizeof(u32));
    if (!t) return nullptr;
    u32 k = 0;
    t[k++] = 0;
    for (u64 i = 0; i < len; i++)
        if (text[i] == '\n') t[k++] = (u32)(i + 1);
    *out_count = k;
    return t;
}

// The byte offset in the document of n checker bytes at p: inside the
// checked text directly; inside the repaired copy at the same line and
// column, when the document holds the same bytes there; else -1.
static i64 text_offset(const LspFacts *f, const char *p, u64 n) {
    if (!p) return -1;
    if (f->text && p >= f->text && p <= f->text + f->text_len && n <= (u64)(f->text + f->text_len - p))
        return p - f->text;
    if (f->repaired && f->repaired_lines && f->repaired_line_count && p >= f->repaired &&
        p <= f->repaired + f->repaired_len && n <= (u64)(f->repaired + f->repaired_len - p)) {
        u64 d = (u64)(p - f->repaired);
        u32 lo = 0, hi = f->repaired_line_count;
        while (lo + 1 < hi) {
            u32 mid = (lo + hi) / 2;
            if (d < f->repaired_lines[mid]) hi = mid;
            else lo = mid;
        }
        if (lo >= f->line_count || !f->lines || !f->text) return -1;
        u64 cand = d - f->repaired_lines[lo] + f->lines[lo];
        if (cand + n > f->text_len || memcmp(f->text + cand, p, n) != 0) return -1;
        return (i64)cand;
    }
    return -1;
}

// The last part of a qualified name: after its last `~` or `.`.
static u32 last_part(const char *name, u32 len) {
    u32 at = 0;
    for (u32 i = 0; i < len; i++)
        if (name[i] == '~' || name[i] == '.') at = i + 1;
    return at;
}

static bool entry_matches_text(const FactEntry *e, const char *text, u64 text_len) {
    if ((u64)e->offset + e->length > text_len) return false;
    return !e->name || memcmp(text + e->offset, e->name, e->length) == 0;
}

// The 1-based line of a byte offset: a bisection over the line table that
// line_offset keeps for the text, so that the references of a name declared
// many times do not count the newlines of the text again for each one.
static u32 lines_before(const char *text, u64 len, u64 upto) {
    if (upto >= len) {
        u32 line = 1;
        for (u64 i = 0; i < len; i++) line += text[i] == '\n';
        return line;
    }
    u64 lo = 1, hi = upto + 2 < 0xFFFFFFFFu ? upto + 2 : 0xFFFFFFFFu;  // line_offset(lo) <= upto < line_offset(hi)
    while (lo + 1 < hi) {
        u64 mid = (lo + hi) / 2;
        if (line_offset(text, len, (u32)mid) <= upto) lo = mid;
        else hi = mid;
    }
    return (u32)lo;
}

// ---- Sets ----

static bool grow_to(LspFacts *f, u32 cap);

LspFacts *lsp_facts_begin(const char *path, const char *text, u64 text_len) {
    LspFacts *f = (LspFacts *)calloc(1, sizeof(LspFacts));
    if (!f) return nullptr;
    f->path = lsp_dup_s(path);
    f->text = text;
    f->text_len = text_len;
    f->lines = line_starts(text, text_len, &f->line_count);
    // A check reports about one fact per ten bytes of code: sized for that
    // at once, the set does not copy its entries over and over as it grows.
    u64 want = text_len / 10, cap = 256;
    while (cap < want && cap < 65536) cap *= 2;
    if (cap > 256) grow_to(f, (u32)cap);
    return f;
}

void lsp_facts_repaired(LspFacts *facts, const char *repaired, u64 repaired_len) {
    if (!facts) return;
    free(facts->repaired_lines);
    facts->repaired = repaired;
    facts->repaired_len = repaired_len;
    facts->repaired_lines = line_starts(repaired, repaired_len, &facts->repaired_line_count);
}

static void facts_free(LspFacts *f) {
    if (!f) return;
    for (FactBlock *b = f->pool, *next; b; b = next) {
        next = b->next;
        free(b);
    }
    free(f->entries);
    free(f->slots);
    free(f->lines);
    free(f->repaired_lines);
    free(f->name);
    free(f->path);
    free(f);
}

void lsp_facts_discard(LspFacts *facts) { facts_free(facts); }

// ---- Recording ----

// A full avalanche of offset and length: occurrences sit at close, regular
// offsets, and a hash whose low bits follow the offset's low bits lines
// them up in long runs of taken slots that every insertion walks.
static u32 slot_hash(u32 offset, u32 length) {
    u32 h = offset ^ (length * 0x9E3779B1u);
    h ^= h >> 16;
    h *= 0x85EBCA6Bu;
    h ^= h >> 13;
    h *= 0xC2B2AE35u;
    return h ^ (h >> 16);
}

// The slot of an entry at offset and length: the one naming it, or the
// first empty one (the index is never more than half full).
static FactSlot *slot_for(LspFacts *f, u32 offset, u32 length) {
    u32 mask = f->slot_count - 1;
    for (u32 i = slot_hash(offset, length) & mask;; i = (i + 1) & mask) {
        FactSlot *s = &f->slots[i];
        if (s->entry == 0 || (s->offset == offset && s->length == length)) return s;
    }
}

static bool grow_to(LspFacts *f, u32 cap) {
    if (cap > 0x40000000u) return false;
    FactSlot *slots = (FactSlot *)calloc((size_t)cap * 2, sizeof(FactSlot));
    if (!slots) return false;
    FactEntry *e = (FactEntry *)realloc(f->entries, (size_t)cap * sizeof(FactEntry));
    if (!e) {
        free(slots);
        return false;
    }
    f->entries = e;
    f->capacity = cap;
    free(f->slots);
    f->slots = slots;
    f->slot_count = cap * 2;
    for (u32 i = 0; i < f->count; i++)
        if (!f->entries[i].shorthand) {
            FactSlot *s = slot_for(f, f->entries[i].offset, f->entries[i].length);
            s->offset = f->entries[i].offset;
            s->length = f->entries[i].length;
            s->entry = i + 1;
        }
    return true;
}

static bool grow(LspFacts *f) { return grow_to(f, f->capacity ? f->capacity * 2 : 256); }

// The offset of a fact the checker reported at a position rather than with
// a pointer into the checked text: its file must be the document, and the
// document must hold the name there; else -1.
static i64 offset_of_position(const LspFacts *f, const SymbolFact *fact) {
    const SrcLoc *at = &fact->loc;
    if (!zirk_loc_file(*at) || !at->line || !at->col || !f->lines || !f->path || !f->text) return -1;
    if (at->line > f->line_count || !lsp_same_path(zirk_loc_file(*at), f->path)) return -1;
    u64 off = (u64)f->lines[at->line - 1] + at->col - 1;
    if (at->line == 1) off += zirk_bom_len(f->text, f->text_len);
    if (off + fact->name_len > f->text_len || memcmp(f->text + off, fact->name, fact->name_len) != 0) return -1;
    return (i64)off;
}

void lsp_facts_observe(const SymbolFact *fact, void *user) {
    LspFacts *f = (LspFacts *)user;
    if (!f || !fact || !fact->name || fact->name_len == 0) return;
    u32 len = fact->name_len;
    i64 off = text_offset(f, fact->name, len);
    if (off < 0) off = offset_of_position(f, fact);
    if (off < 0 || off > 0x7FFFFFFF) return;
    // A report for part of a longer identifier is not an occurrence.
    if (off > 0 && ident_byte(f->text[off - 1])) return;
    if ((u64)off + len < f->text_len && ident_byte(f->text[off + len])) return;
    if (f->count == f->capacity && !grow(f)) return;
    FactSlot *slot = nullptr;
    if (!fact->shorthand) {
        slot = slot_for(f, (u32)off, len);
        if (slot->entry) return;  // the first report of an occurrence wins
    }
    FactEntry *e = &f->entries[f->count];
    memset(e, 0, sizeof *e);
    e->shorthand = fact->shorthand;
    e->decl_offset = text_offset(f, fact->decl_name, len);
    e->offset = (u32)off;
    e->length = len;
    e->name = pool_dup(f, fact->name, len);
    e->kind = fact->kind;
    e->is_decl = fact->is_decl;
    e->is_mutable = fact->is_mutable;
    e->text = fact->text ? pool_dup(f, fact->text, strlen(fact->text)) : nullptr;
    e->container = pool_dup(f, fact->container, fact->container_len);
    e->decl_path = pool_file(f, 0, zirk_loc_file(fact->decl_loc));
    e->decl_line = fact->decl_loc.line;
    e->decl_col = fact->decl_loc.col;
    e->type_path = pool_file(f, 1, zirk_loc_file(fact->type_decl_loc));
    e->type_line = fact->type_decl_loc.line;
    e->type_col = fact->type_decl_loc.col;
    e->extra_doc = pool_dup(f, fact->desc, fact->desc_len);
    e->exact_decl = fact->decl_is_member;
    if (fact->generator_loc.line) {
        e->gen_path = pool_file(f, 2, zirk_loc_file(fact->generator_loc));
        e->gen_line = fact->generator_loc.line;
        e->gen_col = fact->generator_loc.col;
    }
    f->count++;
    if (slot) {
        slot->offset = (u32)off;
        slot->length = len;
        slot->entry = f->count;
    }
}

// ---- The kept sets ----

static LspFacts **kept;
static u32 kept_count, kept_cap;

void lsp_facts_keep(const char *uri, LspFacts *facts) {
    if (!facts) return;
    // The texts belong to the check and end with it.
    facts->text = nullptr;
    facts->text_len = 0;
    facts->repaired = nullptr;
    facts->repaired_len = 0;
    free(facts->name);
    facts->name = lsp_dup_s(uri);
    if (!facts->name) {
        facts_free(facts);
        return;
    }
    for (u32 i = 0; i < kept_count; i++)
        if (strcmp(kept[i]->name, uri) == 0) {
            if (facts->count == 0) {
                facts_free(facts);  // a check that saw nothing keeps what the last one saw
                return;
            }
            facts_free(kept[i]);
            kept[i] = facts;
            return;
        }
    if (kept_count == kept_cap) {
        u32 cap = kept_cap ? kept_cap * 2 : 64;
        LspFacts **k = (LspFacts **)realloc(kept, cap * sizeof(LspFacts *));
        if (!k) {
            facts_free(facts);
            return;
        }
        kept = k;
        kept_cap = cap;
    }
    kept[kept_count++] = facts;
}

void lsp_facts_forget(const char *uri) {
    if (!uri) return;
    for (u32 i = 0; i < kept_count; i++)
        if (strcmp(kept[i]->name, uri) == 0) {
            facts_free(kept[i]);
            kept[i] = kept[--kept_count];
            return;
        }
}

LspFacts *lsp_facts_of(const char *uri) {
    if (!uri) return nullptr;
    for (u32 i = 0; i < kept_count; i++)
        if (strcmp(kept[i]->name, uri) == 0) return kept[i];
    return nullptr;
}

// ---- Lookups ----

// The span of the function whose declaration holds the cursor: from its
// `fn` to the brace that closes its body (the text's end when none does).
static bool method_span(const char *text, u64 len, u64 cursor, u64 *from, u64 *to) {
    TokenList tl = {};
    scan_tokens(text, 0, len, &tl);
    bool found = false;
    for (u32 i = 0; i < tl.count && !found; i++) {
        if (tl.items[i].kind != TOK_FN || tl.items[i].offset > cursor) continue;
        u32 k = i + 1, paren = 0;
        for (; k < tl.count; k++) {
            u32 kd = tl.items[k].kind;
            if (kd == TOK_LPAREN) paren++;
            else if (kd == TOK_RPAREN && paren > 0) paren--;
            else if (paren == 0 && (kd == TOK_LBRACE || kd == TOK_SEMI || kd == TOK_FN)) break;
        }
        if (k >= tl.count || tl.items[k].kind != TOK_LBRACE) continue;
        u32 depth = 0, e = k;
        for (; e < tl.count; e++) {
            if (tl.items[e].kind == TOK_LBRACE) depth++;
            else if (tl.items[e].kind == TOK_RBRACE && --depth == 0) break;
        }
        u64 end = e < tl.count ? tl.items[e].offset + 1 : len;
        if (cursor < end) {
            *from = tl.items[i].offset;
            *to = end;
            found = true;
        }
    }
    token_list_free(&tl);
    return found;
}

const FactEntry *fact_at(const LspFacts *facts, const char *text, u64 text_len, u64 cursor, u64 word_start,
                         u64 word_end) {
    if (!facts || !text) return nullptr;
    const FactEntry *best = nullptr;
    for (u32 i = 0; i < facts->count; i++) {
        const FactEntry *e = &facts->entries[i];
        if (e->shorthand || e->offset > cursor || cursor >= (u64)e->offset + e->length) continue;
        if (!entry_matches_text(e, text, text_len)) continue;
        if (!best || e->length < best->length) best = e;
    }
    if (best && best->offset <= word_start && (u64)best->offset + best->length >= word_end) return best;
    // `self` where its own occurrence has no fact (the receiver in the
    // signature, which the checker does not report, or a use the last check
    // did not see): another `self` of the enclosing method, whose facts all
    // name its receiver. Only that method's span is searched, so a `self`
    // of the next method is never taken.
    u64 from = 0, to = 0;
    if (word_end - word_start == 4 && memcmp(text + word_start, "self", 4) == 0 && facts->count &&
        method_span(text, text_len, cursor, &from, &to)) {
        const FactEntry *self = nullptr;
        for (u32 i = 0; i < facts->count; i++) {
            const FactEntry *e = &facts->entries[i];
            if (e->kind != 2 || e->length != 4 || e->offset < from || (u64)e->offset + 4 > to ||
                !entry_matches_text(e, text, text_len))
                continue;
            if (memcmp(text + e->offset, "self", 4) != 0) continue;
            if (!self || e->offset < self->offset) self = e;
        }
        return self;
    }
    return nullptr;
}

// The location of a word of a declaration file's text at a start offset.
static int located(const char *path, const char *src, u64 n, u32 line, u64 start, u64 length,
                   DefinitionLocation *out) {
    location_of(path, src, n, line, start, length, out);
    return 2;
}

int fact_decl(const FactEntry *e, const char *doc_path, const char *text, u64 text_len, bool type_definition,
              bool reference_mode, DefinitionLocation *out) {
    if (!e) return 0;
    bool local = is_local_kind(e->kind);
    if (local && !type_definition) {
        if (e->decl_offset >= 0 && (u64)e->decl_offset + e->length <= text_len)
            return located(doc_path, text, text_len, lines_before(text, text_len, (u64)e->decl_offset), (u64)e->decl_offset,
                           e->length, out);
        if (reference_mode && e->is_decl && !e->decl_path) {
            u64 upto = e->offset < text_len ? e->offset : text_len;
            return located(doc_path, text, text_len, lines_before(text, text_len, upto), e->offset, e->length, out);
        }
    }
    if (type_definition) {
        if (e->type_path) {
            u64 n = 0;
            const char *src = decl_source(e->type_path, doc_path, text, text_len, &n);
            if (!src || e->type_line == 0) return 1;
            u64 start = line_offset(src, n, e->type_line);
            if (e->type_line == 1) start += zirk_bom_len(src, n);
            if (e->type_col) start += e->type_col - 1;
            if (start > n) start = n;
            u64 end = start;
            while (end < n && ident_byte(src[end])) end++;
            return located(e->type_path, src, n, e->type_line, start, end - start, out);
        }
        if (e->kind != 11) return 1;
    }
    if (!e->decl_path) return local ? 0 : 1;
    u64 n = 0;
    const char *src = decl_source(e->decl_path, doc_path, text, text_len, &n);
    if (!src) return 1;
    if (e->kind == 12) {
        location_of(e->decl_path, src, n, 1, 0, 0, out);
        out->line = 0;
        out->start = out->end = 0;
        return 2;
    }
    if (e->decl_line == 0 || e->length == 0 || !e->name) return 1;
    u32 at = last_part(e->name, e->length);
    const char *part = e->name + at;
    u32 part_len = e->length - at;
    if (part_len == 0) return 1;
    u32 line = e->decl_line, col = e->decl_col;
    if (is_member_kind(e->kind) && !e->exact_decl) {
        const char *dot = e->container ? strchr(e->container, '.') : nullptr;
        line = member_line(src, n, e->decl_line, dot ? dot + 1 : nullptr, part, part_len);
        if (line == 0) return 1;
        col = 0;
    }
    i64 found = word_on_line(src, n, line, col, part, part_len);
    u32 found_len = part_len;
    if (found < 0 && e->exact_decl && e->kind == 8 && part_len > 4 && memcmp(part, "set_", 4) == 0) {
        // A generated setter is declared by its field.
        found = word_on_line(src, n, line, col, part + 4, part_len - 4);
        found_len = part_len - 4;
    }
    if (found < 0) {
        // A declaration generated from a template: the templated name.
        u64 ls = line_offset(src, n, line), le = ls;
        while (le < n && src[le] != '\n') le++;
        u64 dollar = ls;
        while (dollar < le && src[dollar] != '$') dollar++;
        if (dollar == le) return 1;
        u64 s = dollar, z = dollar;
        while (s > ls && ident_byte(src[s - 1])) s--;
        while (z < le && (ident_byte(src[z]) || src[z] == '$' || src[z] == '{' || src[z] == '}')) z++;
        return located(e->decl_path, src, n, line, s, z - s, out);
    }
    return located(e->decl_path, src, n, line, (u64)found, found_len, out);
}

// The identifier around a cursor; false when there is none.
static bool word_around(const char *text, u64 text_len, u64 cursor, u64 *ws, u64 *we) {
    u64 s = cursor, z = cursor;
    while (s > 0 && ident_byte(text[s - 1])) s--;
    while (z < text_len && ident_byte(text[z])) z++;
    *ws = s;
    *we = z;
    return z > s;
}

static const FactEntry *entry_under(const char *uri, const char *text, u64 text_len, u64 cursor, u64 *ws,
                                    u64 *we) {
    if (!text || cursor > text_len || !lsp_offset_is_code(text, text_len, cursor)) return nullptr;
    if (!word_around(text, text_len, cursor, ws, we)) return nullptr;
    return fact_at(lsp_facts_of(uri), text, text_len, cursor, *ws, *we);
}

int lsp_definition_at(const char *uri, const char *doc_path, const char *text, u64 text_len, u64 cursor,
                      bool type_definition, DefinitionLocation *out) {
    u64 ws = 0, we = 0;
    const FactEntry *e = entry_under(uri, text, text_len, cursor, &ws, &we);
    if (!e) return 0;
    return fact_decl(e, doc_path, text, text_len, type_definition, false, out);
}

int lsp_reference_target(const char *uri, const char *doc_path, const char *text, u64 text_len, u64 cursor,
                         ReferenceTarget *out, u64 *word_start, u64 *word_end) {
    memset(out, 0, sizeof *out);
    u64 ws = 0, we = 0;
    const FactEntry *e = entry_under(uri, text, text_len, cursor, &ws, &we);
    if (!e || !e->name) return 0;
    u32 at = last_part(e->name, e->length);
    u32 part_len = e->length - at;
    // Only the entry's last name part stands for its declaration: on
    // `Point` of `Point.new` this entry says nothing.
    if (ws != (u64)e->offset + at || part_len < 1 || part_len > 255 || we != ws + part_len) return 0;
    if (e->kind == 12) return 1;
    int r = fact_decl(e, doc_path, text, text_len, false, true, &out->decl);
    if (r != 2) return r;
    memcpy(out->name, e->name + at, part_len);
    out->name[part_len] = 0;
    out->name_len = part_len;
    out->kind = e->kind;
    out->local = is_local_kind(e->kind);
    out->start = ws;
    out->end = we;
    if (word_start) *word_start = ws;
    if (word_end) *word_end = we;
    return 2;
}

void lsp_facts_references(const LspFacts *facts, const char *doc_path, const char *text, u64 text_len,
                          const ReferenceTarget *target, FactRefFn fn, void *user) {
    if (!facts || !text || !target || !fn) return;
    if (target->local && !lsp_same_path(doc_path, target->decl.path)) return;  // locals stay in their file
    for (u32 i = 0; i < facts->count; i++) {
        const FactEntry *e = &facts->entries[i];
        if (!e->name || !entry_matches_text(e, text, text_len)) continue;
        u32 at = last_part(e->name, e->length);
        u32 part_len = e->length - at;
        if (part_len != target->name_len || memcmp(e->name + at, target->name, part_len) != 0) continue;
        if (e->kind == 12 || is_local_kind(e->kind) != (target->local != 0)) continue;
        DefinitionLocation loc;
        if (fact_decl(e, doc_path, text, text_len, false, true, &loc) != 2) continue;
        if (loc.line != target->decl.line || loc.start != target->decl.start ||
            !lsp_same_path(loc.path, target->decl.path))
            continue;
        u32 mark = 0;
        if (e->shorthand) mark = 1;
        else if (e->kind == 4 && e->is_decl) {
            for (u32 k = 0; k < facts->count && !mark; k++) {
                const FactEntry *o = &facts->entries[k];
                if (o->shorthand && o->offset == e->offset && o->length == e->length) mark = 2;
            }
        }
        fn(user, (u64)e->offset + at, part_len, mark);
    }
}
