// Translation tables: the key table that holds a module's keyed translations,
// the stored form of a text, the cardinal plural-rule table and the hashes
// that name generated tables.
#pragma once

#include "ast.h"
#include "diag.h"
#include "parser.h"

// What the key-table operations report through: a failed operation reports
// once, clears ok and returns null or nothing.
struct LocCtx {
    ZirkArena *arena;
    DiagFn diag;
    void *user;
    bool ok;
};

// Reports msg (copied into the arena) at `at`; an error clears ctx->ok.
void zirk_loc_report(LocCtx *ctx, SrcLoc at, u32 severity, const char *msg);

// Plural categories by number; TK_CAT_NAMES holds their names in that order.
enum { TK_ZERO = 0, TK_ONE, TK_TWO, TK_FEW, TK_MANY, TK_OTHER, TK_CAT_COUNT };
extern const char *const TK_CAT_NAMES[TK_CAT_COUNT];

// One row of the cardinal plural rules: a rules text is one run
// "category:condition;" per category other than other, in category order;
// empty when the locale has only other.
struct TkRule {
    const char *locale;
    const char *rules;
};
extern const TkRule TK_RULES[];
extern const u32 TK_RULE_COUNT;

// One text of a key for one language (or one plural form). Stored texts write
// placeholder k (1..8) as {k-1} and a literal '{' twice.
struct TextSlot {
    const char *text;    // null: empty slot
    u32 length;
    u16 placeholders;    // bit k-1: placeholder k occurs
    u8 conversions[8];   // 's', 'd', 'a' or 0, per placeholder
    bool printf_form;    // came from a translation file
    SrcLoc loc;
};

struct KeyRecord {
    const char *key;
    u32 length;
    u64 hash;            // FNV-1a of the key
    bool plural;
    bool declared;       // written in the module's #localization region
    bool used;
    SrcLoc loc;          // first seen
    TextSlot *slots;     // language L: slot L, or L*6 + category for a plural key
};

struct KeyTable {
    const char *path;    // file that declares the source language, or ""
    u64 hash;            // FNV-1a of path
    const char **codes;  // index 0 the source language, then the languages list
    u32 *code_lens;
    u32 *sorted;         // language indexes ordered by code
    u32 lang_count;
    u8 cat_flags;        // bit c: category c used by some language; other always set
    KeyRecord *keys;
    u32 key_count, key_cap;
    i32 *index;          // key number + 1 per entry, 0 empty; linear probing
    u32 index_size;
};

struct LangNode {
    const char *code;
    u32 code_len;
    LangNode *next;
};

// Language codes: equal when of one length and equal but for the case of
// ASCII letters; ordered by bytes over the shorter length, then the shorter
// first.
bool zirk_code_ieq(const char *a, u32 an, const char *b, u32 bn);
int zirk_code_cmp(const char *a, u32 an, const char *b, u32 bn);

// 64-bit FNV-1a; zirk_fnv1a_more continues a hash over more bytes.
u64 zirk_fnv1a(const char *p, u64 n);
u64 zirk_fnv1a_more(u64 h, const char *p, u64 n);

// The rules text for a language code: the first row equal to the code
// (letters without regard to case, '_' matching '-'), else to its part before
// the first '-' or '_'; "" (only other) without a match.
const char *zirk_rules_of(const char *code, u32 len);
// Bits of the categories a rules text names, plus other.
u8 zirk_rules_categories(const char *rules);

// A key table over the given languages (codes[0] the source language; the
// arrays are kept), with its sorted order and category flags; null and ok
// cleared when the arena is exhausted.
KeyTable *zirk_key_table_new(LocCtx *ctx, const char *path, const char **codes, u32 *code_lens,
                             u32 lang_count);
// The index of the table's language whose code equals `code` (letters
// without regard to case), or -1.
i32 zirk_key_table_lang(const KeyTable *t, const char *code, u32 len);
// Slots a key of the table has: languages, times six for a plural key.
u32 zirk_key_slot_count(const KeyTable *t, const KeyRecord *k);
// The key record (created empty when new); null after the plural/text
// mismatch report or when the arena is exhausted.
KeyRecord *zirk_key_get(LocCtx *ctx, KeyTable *t, const char *key, u32 len, bool plural, SrcLoc at);
// The key record of a table, or null (nothing reported, nothing created).
const KeyRecord *zirk_key_find(const KeyTable *t, const char *key, u32 len);
// Reports a second text for one slot: what names it ("texts", "'one' forms").
void zirk_key_dup_text(LocCtx *ctx, const KeyTable *t, const KeyRecord *k, u32 lang, const char *what,
                       const TextSlot *first, SrcLoc at);
// The language whose text serves slot s (of lang_count + 1 slots; the last is
// the source language).
u32 zirk_key_slot_lang(const KeyTable *t, const KeyRecord *k, u32 slot);
// The category number of a name (exact bytes), or -1.
i32 zirk_plural_category(const char *name, u32 len);
// The hash naming one key's tables: the table hash continued over LF and the key.
u64 zirk_key_name_hash(const KeyTable *t, const KeyRecord *k);
// One plural form of a key for one language. The category must be one of
// TK_CAT_NAMES (reported at cat_at otherwise); a second form for one slot
// is a duplicate. A file form (from_region false) is stored here from its
// printf-like text; a region form marks the key declared and its empty slot
// is returned for the caller to fill. Null when nothing is to be stored.
TextSlot *zirk_key_add_form(LocCtx *ctx, KeyTable *t, const char *key, u32 len, SrcLoc key_at, u32 lang,
                            const char *cat, u32 cat_len, SrcLoc cat_at, const char *text, u32 text_len,
                            bool from_region, SrcLoc text_at);
// Placeholder consistency of one slot of language lang against the reference
// slot (the source text, or its other form): the first placeholder 1..8 that
// one has and the other not, or whose 's'/'d' conversions differ, is
// reported at the slot's position. cat names the form, null for a text.
void zirk_key_check_against(LocCtx *ctx, const KeyTable *t, const KeyRecord *k, const TextSlot *slot, u32 lang,
                            const char *cat, const TextSlot *ref);
// The number of keys in the module's key table; 0 without a module or table.
u32 zirk_tr_key_count(const AstModule *module);
// The canonical text of a translatable string for messages (literal braces
// doubled, placeholders as {name}) in a 160-byte buffer, cut at 159 bytes;
// returns out.
char *zirk_tr_key_text(const TrText *text, char *out);

// Appends to the module's constants a table `name` (copied into the arena)
// of type []const []const u8 whose value is an array literal of the given
// string literals, positioned at `at`; false when the arena is exhausted.
// *tail (tail may be null; *tail null at first) remembers where the list
// ended, so that adding many tables to one module does not walk the list
// each time; the walk goes on from there when more was appended since.
bool zirk_tr_add_table(ZirkArena *arena, AstModule *module, const char *name, u32 len, AstExpr **elems,
                       u32 count, SrcLoc at, AstConst ***tail);
// A string literal of the bytes (null: the empty text) positioned at `at`,
// as the generated tables and calls hold them; null when the arena fails.
AstExpr *zirk_tr_string_lit(ZirkArena *arena, const char *bytes, u32 len, SrcLoc at);
