// The module's localisation pass (see localize.h): string entries and their
// tables, then the key table from the region's languages, its translation
// files and its keyed entries.
#include "localize.h"

#include <cstdio>
#include <cstring>

#include "trfile.h"

namespace {

// Turns a module's parsed #localization data into generated constants and a key table.
// zirk_merge_localization_region parses a region into the module first, then hands over to
// zirk_localize_module, which runs the steps in a fixed order. String entries are checked before
// their tables are emitted, because emission relies on the limits the check enforces. Keyed texts
// follow: the table is made from the region's languages, filled from translation files, then from
// keyed entries, and checked last, when it is complete. The steps share one LocCtx, whose ok flag
// carries an earlier error to the final result.
enum : u32 { MAX_PLACEHOLDERS = 8 };

void report(LocCtx *ctx, SrcLoc at, const char *msg) { zirk_loc_report(ctx, at, DIAG_ERROR, msg); }

void oom(LocCtx *ctx, SrcLoc at) { report(ctx, at, zirk_arena_oom_message()); }

// FNV-1a of a text's canonical form (literal braces doubled, placeholders as
// {name}), as zirk_tr_table_name hashes it.
u64 canon_hash(const TrText *t) {
    u64 h = zirk_fnv1a(nullptr, 0);
    // A text of count placeholders has count + 1 literal parts, so the loop runs one step past the
    // last name and leaves in the middle. A null part array stands for parts that are all empty.
    for (u32 i = 0; i <= t->count; i++) {
        if (t->parts) {
            for (u32 j = 0; j < t->part_lens[i]; j++) {
                char c = t->parts[i][j];
                h = zirk_fnv1a_more(h, &c, 1);
                // Doubling keeps a literal brace apart from a placeholder's: the literal text {x}
                // hashes as {{x}}, the placeholder x as {x}.
                if (c == '{' || c == '}') h = zirk_fnv1a_more(h, &c, 1);
            }
        }
        if (i == t->count) break;
        h = zirk_fnv1a_more(h, "{", 1);
        h = zirk_fnv1a_more(h, t->names[i], t->name_lens[i]);
        h = zirk_fnv1a_more(h, "}", 1);
    }
    return h;
}

const char *part_of(const TrText *t, u32 i, u32 *len) {
    *len = t->parts ? t->part_lens[i] : 0;
    return t->parts ? t->parts[i] : "";
}

// Equal placeholder counts, literal parts and placeholder names.
bool text_eq(const TrText *a, const TrText *b) {
    if (a->count != b->count) return false;
    for (u32 i = 0; i <= a->count; i++) {
        u32 al, bl;
        const char *ap = part_of(a, i, &al), *bp = part_of(b, i, &bl);
        if (!zirk_same_bytes(ap, al, bp, bl)) return false;
        if (i < a->count && !zirk_same_bytes(a->names[i], a->name_lens[i], b->names[i], b->name_lens[i])) return false;
    }
    return true;
}

// The distinct placeholder names of a text in order of first appearance;
// returns their number, MAX_PLACEHOLDERS + 1 when there are more.
u32 distinct_names(const TrText *t, const char **names, u32 *lens) {
    u32 n = 0;
    for (u32 i = 0; i < t->count; i++) {
        u32 k = 0;
        while (k < n && !zirk_same_bytes(names[k], lens[k], t->names[i], t->name_lens[i])) k++;
        if (k < n) continue;
        // The caller's arrays hold MAX_PLACEHOLDERS elements, so a ninth distinct name ends the
        // count before it is stored. A caller that gets 9 back must not index the arrays up to it.
        if (n == MAX_PLACEHOLDERS) return MAX_PLACEHOLDERS + 1;
        names[n] = t->names[i];
        lens[n] = t->name_lens[i];
        n++;
    }
    return n;
}

bool has_name(const TrText *t, const char *name, u32 len) {
    for (u32 i = 0; i < t->count; i++)
        if (zirk_same_bytes(t->names[i], t->name_lens[i], name, len)) return true;
    return false;
}

// Inserts a code into a list sorted by code_cmp. A code equal to a listed one
// without regard to case is not inserted; when it differs from it in case and
// `at` is given, that is reported there. False when the arena is exhausted.
bool lang_insert(LocCtx *ctx, LangNode **list, const char *code, u32 len, const SrcLoc *at) {
    // The search for a twin ignores case and is separate from the ordered walk further down. The
    // spelling inserted first is the one that stays: with de_AT listed, de_at is not added.
    for (LangNode *n = *list; n; n = n->next) {
        if (!zirk_code_ieq(n->code, n->code_len, code, len)) continue;
        if (at && !zirk_same_bytes(n->code, n->code_len, code, len)) {
            char msg[256];
            snprintf(msg, sizeof msg, "language codes '%.*s' and '%.*s' differ only in case",
                     static_cast<int>(n->code_len), n->code, static_cast<int>(len), code);
            report(ctx, *at, msg);
        }
        return true;
    }
    LangNode *node = zirk_arena_new<LangNode>(ctx->arena);
    if (!node) return false;
    // The node keeps the caller's pointer, so the code's bytes must live as long as the list.
    node->code = code;
    node->code_len = len;
    LangNode **pos = list;
    while (*pos && zirk_code_cmp((*pos)->code, (*pos)->code_len, code, len) <= 0) pos = &(*pos)->next;
    node->next = *pos;
    *pos = node;
    return true;
}

// One text of a string entry's table: each placeholder as {position} (its
// position among the source's distinct names) and, when the source has
// placeholders, every '{' doubled.
AstExpr *text_lit(ZirkArena *arena, const TrText *text, const TrText *source, const char *const *order,
                  const u32 *order_lens, u32 count, SrcLoc at) {
    // The choice follows the source, not the text being written, so that the texts of one table
    // treat '{' alike even if a translation differs.
    bool doubled = source->count > 0;
    u64 size = 1;
    for (u32 i = 0; i <= text->count; i++) {
        u32 len;
        part_of(text, i, &len);
        // An upper bound: a literal byte may double, a mark takes three bytes, and the initial 1
        // is for the closing zero. The parts "Hi " and "" around one name give 1 + 10 + 4 = 15,
        // while "Hi {0}" needs 7.
        size += 2ull * len + 4;
    }
    if (size > UINT32_MAX) return nullptr;
    char *buf = static_cast<char *>(zirk_arena_alloc(arena, size, 1));
    if (!buf) return nullptr;
    u32 n = 0;
    for (u32 i = 0; i <= text->count; i++) {
        u32 len;
        const char *part = part_of(text, i, &len);
        for (u32 j = 0; j < len; j++) {
            buf[n++] = part[j];
            if (doubled && part[j] == '{') buf[n++] = '{';
        }
        if (i == text->count) break;
        u32 pos = 0;
        while (pos < count && !zirk_same_bytes(order[pos], order_lens[pos], text->names[i], text->name_lens[i])) pos++;
        buf[n++] = '{';
        // One digit is enough because count is at most 8. With the source order user, file, the
        // translation "{file}: {user}" becomes "{1}: {0}". A name missing from the order would
        // give 0, but check_string_entries refuses such a translation before tables are made.
        buf[n++] = static_cast<char>('0' + (pos < count ? pos : 0));
        buf[n++] = '}';
    }
    buf[n] = 0;
    return zirk_tr_string_lit(arena, buf, n, at);
}

// The translation of an entry for a code: the same code (letters without
// regard to case), else the code's part before its first '_', else none.
const TrText *translation_for(const TrEntry *e, const char *code, u32 len) {
    // This pass covers the whole list before the base code is tried, so the order of translations
    // does not matter: for pt_BR, a pt_BR text wins over a pt text listed ahead of it.
    for (const TrTranslation *t = e->translations; t; t = t->next)
        if (zirk_code_ieq(t->code, t->code_len, code, len)) return &t->text;
    const char *us = static_cast<const char *>(memchr(code, '_', len));
    if (!us) return nullptr;
    u32 base = static_cast<u32>(us - code);
    for (const TrTranslation *t = e->translations; t; t = t->next)
        if (zirk_code_ieq(t->code, t->code_len, code, base)) return &t->text;
    return nullptr;
}

// Facts about one string entry, in an array parallel to m->tr_entries: element i belongs to the
// i-th entry of the list, so a loop over the entries must step its index even past an entry it
// skips.
struct EntryInfo {
    u64 hash;
    // Set when an @t("...") matches the entry. emit_string_tables makes no table for an entry
    // where it stays false.
    bool used;
};

// Checks the string entries (duplicates, placeholders, translations), builds
// the language list of their translations and matches every @t("...") with
// its entry; false after an error or when memory ran out (reported).
bool check_string_entries(LocCtx *ctx, AstModule *m, EntryInfo *info, u32 entries) {
    char canon[160], msg[512];
    // Entry number + 1 by hash, linear probing: entries of one hash are met
    // in entry order, and a region of many entries is checked in linear time.
    u64 size = 16;
    while (size < 2ull * entries) size *= 2;
    // The size is a power of two, so that a mask can replace a remainder, and at least twice the
    // number of entries, so that a probe reaches an empty slot: 20 entries give 64 slots. Without
    // entries there are still 16, which lets an @t be looked up and reported.
    u32 *index = size <= UINT32_MAX ? zirk_arena_array<u32>(ctx->arena, size) : nullptr;
    TrEntry **by_num = entries ? zirk_arena_array<TrEntry *>(ctx->arena, entries) : nullptr;
    if (!index || (entries && !by_num)) {
        oom(ctx, m->tr_entries ? m->tr_entries->text.loc : SrcLoc{});
        return false;
    }
    u64 mask = size - 1;
    u32 i = 0;
    for (TrEntry *e = m->tr_entries; e; e = e->next, i++) {
        info[i].hash = canon_hash(&e->text);
        info[i].used = false;
        by_num[i] = e;
        zirk_tr_key_text(&e->text, canon);
        u64 pos = info[i].hash & mask;
        // The probe does not stop at a match: it runs on to the empty slot where this entry goes
        // and reports the earlier entries of equal hash on the way. Different texts with one hash
        // are an error too, since the table name is made from the hash.
        for (; index[pos]; pos = (pos + 1) & mask) {
            u32 j = index[pos] - 1;
            const TrEntry *o = by_num[j];
            if (info[j].hash != info[i].hash) continue;
            if (text_eq(&o->text, &e->text))
                snprintf(msg, sizeof msg, "duplicate #localization entry \"%s\" (the first is at line %u)", canon,
                         o->text.loc.line);
            else
                snprintf(msg, sizeof msg,
                         "#localization entries \"%s\" and the one at line %u have the same table hash: reword one",
                         canon, o->text.loc.line);
            report(ctx, e->text.loc, msg);
        }
        index[pos] = i + 1;
        const char *names[MAX_PLACEHOLDERS];
        u32 lens[MAX_PLACEHOLDERS];
        u32 distinct = distinct_names(&e->text, names, lens);
        // names and lens have no ninth element, so the loops below that run up to distinct must be
        // skipped. The entry is already in the index, so its uses are still found.
        if (distinct > MAX_PLACEHOLDERS) {
            report(ctx, e->text.loc, "a translatable string has at most 8 different placeholders");
            continue;
        }
        for (TrTranslation *t = e->translations; t; t = t->next) {
            // Looks only at the translations before this one, so a clash is reported at the later
            // of the two, and the break limits it to one report for each translation.
            for (TrTranslation *o = e->translations; o != t; o = o->next) {
                if (!zirk_code_ieq(o->code, o->code_len, t->code, t->code_len)) continue;
                snprintf(msg, sizeof msg, "two '%.*s' translations of \"%s\"", static_cast<int>(t->code_len),
                         t->code, canon);
                report(ctx, t->text.loc, msg);
                break;
            }
            // Each name once, in order of first appearance.
            for (u32 k = 0; k < t->text.count; k++) {
                const char *name = t->text.names[k];
                u32 nl = t->text.name_lens[k];
                bool seen = false;
                for (u32 q = 0; q < k && !seen; q++)
                    seen = zirk_same_bytes(t->text.names[q], t->text.name_lens[q], name, nl);
                if (seen || has_name(&e->text, name, nl)) continue;
                snprintf(msg, sizeof msg, "the '%.*s' translation uses {%.*s}, which \"%s\" does not have",
                         static_cast<int>(t->code_len), t->code, static_cast<int>(nl), name, canon);
                report(ctx, t->text.loc, msg);
            }
            // The other direction: source names that the translation lacks. Together with the loop
            // above this makes the two sets of names equal, while their order and repetition may
            // differ.
            for (u32 k = 0; k < distinct; k++) {
                if (has_name(&t->text, names[k], lens[k])) continue;
                snprintf(msg, sizeof msg, "the '%.*s' translation of \"%s\" leaves out {%.*s}",
                         static_cast<int>(t->code_len), t->code, canon, static_cast<int>(lens[k]), names[k]);
                report(ctx, t->text.loc, msg);
            }
        }
    }

    // The language list of the translations.
    for (TrEntry *e = m->tr_entries; e; e = e->next)
        for (TrTranslation *t = e->translations; t; t = t->next)
            if (!lang_insert(ctx, &m->tr_langs, t->code, t->code_len, &t->text.loc)) {
                oom(ctx, t->text.loc);
                return false;
            }

    // Every @t("...") has its entry; an entry no @t uses is only warned of.
    for (TrUse *u = m->tr_uses; u; u = u->next) {
        if (u->key) continue;
        u64 h = canon_hash(&u->text);
        bool found = false;
        // The lookup starts at the same slot as the insertion did and follows the same steps, so
        // meeting an empty slot proves that there is no such entry. Texts are compared only when
        // the full hashes agree.
        for (u64 pos = h & mask; index[pos] && !found; pos = (pos + 1) & mask) {
            u32 k = index[pos] - 1;
            if (info[k].hash != h || !text_eq(&by_num[k]->text, &u->text)) continue;
            info[k].used = true;
            found = true;
        }
        if (found) continue;
        zirk_tr_key_text(&u->text, canon);
        snprintf(msg, sizeof msg, "no #localization entry for @t(\"%s\")", canon);
        report(ctx, u->text.loc, msg);
    }
    i = 0;
    for (TrEntry *e = m->tr_entries; e; e = e->next, i++) {
        if (info[i].used) continue;
        zirk_tr_key_text(&e->text, canon);
        snprintf(msg, sizeof msg, "#localization entry \"%s\" is not used by any @t", canon);
        zirk_loc_report(ctx, e->text.loc, DIAG_WARNING, msg);
    }
    // ok belongs to the whole pass, so an error reported above stops it here, before any table is
    // made.
    return ctx->ok;
}

// __tr_langs and one __tr_ table per used entry, all at the first @t("...").
bool emit_string_tables(LocCtx *ctx, AstModule *m, const EntryInfo *info, SrcLoc at) {
    ZirkArena *a = ctx->arena;
    AstConst **tail = nullptr;
    u32 langs = 0;
    for (LangNode *n = m->tr_langs; n; n = n->next) langs++;
    // One element more than there are languages, for the source text that ends each entry's table.
    // __tr_langs itself passes just the first langs elements.
    AstExpr **elems = zirk_arena_array<AstExpr *>(a, langs + 1);
    if (!elems) return false;
    u32 i = 0;
    for (LangNode *n = m->tr_langs; n; n = n->next, i++) {
        elems[i] = zirk_tr_string_lit(a, n->code, n->code_len, at);
        if (!elems[i]) return false;
    }
    if (!zirk_tr_add_table(a, m, "__tr_langs", 10, elems, langs, at, &tail)) return false;
    u32 k = 0;
    for (const TrEntry *e = m->tr_entries; e; e = e->next, k++) {
        if (!info[k].used) continue;
        const char *names[MAX_PLACEHOLDERS];
        u32 lens[MAX_PLACEHOLDERS];
        // check_string_entries has refused entries with more than 8 names, so count stays within
        // the two arrays here.
        u32 count = distinct_names(&e->text, names, lens);
        i = 0;
        for (LangNode *n = m->tr_langs; n; n = n->next, i++) {
            const TrText *t = translation_for(e, n->code, n->code_len);
            // A language without a translation gets the source text, so each table has an element
            // for each language, in the order of __tr_langs. With languages de and fr and only an
            // fr translation, the table holds source, fr, source.
            elems[i] = text_lit(a, t ? t : &e->text, &e->text, names, lens, count, at);
            if (!elems[i]) return false;
        }
        elems[langs] = text_lit(a, &e->text, &e->text, names, lens, count, at);
        if (!elems[langs]) return false;
        char name[22];
        u32 name_len = zirk_tr_table_name(&e->text, name);
        if (!zirk_tr_add_table(a, m, name, name_len, elems, langs + 1, at, &tail)) return false;
    }
    return true;
}

// The written path for messages, with each {lang} mark spelled out.
void path_for_message(const char *path, char *out, u32 size) {
    u32 n = 0;
    // The margin of 8 leaves room for the longest step, the six bytes of {lang}, and for the
    // closing zero. A path that does not fit is cut short.
    for (const char *p = path; *p && n + 8 < size; p++) {
        // A byte of value 1 is how the parsed path stores a {lang} mark.
        if (*p == 1) {
            memcpy(out + n, "{lang}", 6);
            n += 6;
        } else {
            out[n++] = *p;
        }
    }
    out[n] = 0;
}

// Both separators count on any platform, so a path gets the same verdict wherever the module is
// compiled.
bool is_sep(char c) { return c == '/' || c == '\\'; }

// A script's import may only name a file in its own folder or below it: the
// path is relative, and no ".." climbs above its start once "." and ".." are
// resolved. A segment of dots and spaces alone other than "." and ".." is
// refused as well: Windows drops trailing dots and spaces from names, so such
// a segment could climb there.
bool path_stays_inside(const char *path) {
    // The number of folders below the start after the segments read so far. Dropping below zero
    // refuses the path even if later segments would lead back: "a/../b" runs through 1, 0, 1 and
    // passes, "a/../../b" reaches -1. Leading separators are skipped, so an absolute path has to
    // be caught by path_is_absolute.
    int depth = 0;
    const char *p = path;
    while (*p) {
        while (is_sep(*p)) p++;
        const char *seg = p;
        while (*p && !is_sep(*p)) p++;
        u64 len = static_cast<u64>(p - seg);
        if (len == 0) break;
        if (len == 1 && seg[0] == '.') continue;
        if (len == 2 && seg[0] == '.' && seg[1] == '.') {
            if (--depth < 0) return false;
            continue;
        }
        bool only_dots = true;
        for (u64 i = 0; i < len && only_dots; i++) only_dots = seg[i] == '.' || seg[i] == ' ';
        if (only_dots) return false;
        depth++;
    }
    return true;
}

// A colon in second place marks a Windows drive, and it counts with or without a separator after
// it, as in C:x. path[1] is read only when path[0] is not the closing zero.
bool path_is_absolute(const char *path) { return is_sep(path[0]) || (path[0] && path[1] == ':'); }

// A segment Windows reads as a device (CON, NUL, COM1, ... with any
// extension, CONIN$ and CONOUT$): the console would be read, not a file.
bool is_device_segment(const char *seg, u64 len) {
    static const char *const names[] = {"con", "prn", "aux", "nul", "conin$", "conout$"};
    // base becomes the length of the name up to its first dot, less the spaces before that dot:
    // "nul .txt" gives 3, and "con.a.b" is read as con.
    u64 base = 0;
    while (base < len && seg[base] != '.') base++;
    while (base > 0 && seg[base - 1] == ' ') base--;
    // The bounds are the lengths of "con" and "conout$". The lower one also keeps the three-byte
    // comparisons with com and lpt within the segment.
    if (base < 3 || base > 7) return false;
    u32 n = static_cast<u32>(base);
    for (const char *name : names)
        if (zirk_code_ieq(seg, n, name, static_cast<u32>(strlen(name)))) return true;
    if (!zirk_code_ieq(seg, 3, "com", 3) && !zirk_code_ieq(seg, 3, "lpt", 3)) return false;
    if (base == 4) return seg[3] >= '0' && seg[3] <= '9';
    // COM and LPT with a superscript 1, 2 or 3 (U+00B9, U+00B2, U+00B3) too.
    u8 b = static_cast<u8>(seg[4]);
    return base == 5 && static_cast<u8>(seg[3]) == 0xC2 && (b == 0xB9 || b == 0xB2 || b == 0xB3);
}

// Tests each segment, not just the last, so "nul/de.json" is refused at its first one.
bool path_names_device(const char *path) {
    const char *p = path;
    while (*p) {
        while (is_sep(*p)) p++;
        const char *seg = p;
        while (*p && !is_sep(*p)) p++;
        if (p > seg && is_device_segment(seg, static_cast<u64>(p - seg))) return true;
    }
    return false;
}

// For a confined module: false after reporting an import path that leaves
// the folder of the source file. `path` is the written path, {lang} replaced
// when the language is known.
bool confined_path_ok(LocCtx *ctx, const AstModule *m, const LocImport *imp, const char *path) {
    if (!m->confined) return true;
    const char *why = nullptr;
    // The absolute test must come first: path_stays_inside skips leading separators and would
    // accept "/x". The first reason that applies is the one reported.
    if (path_is_absolute(path)) why = "is an absolute path";
    else if (!path_stays_inside(path)) why = "climbs out of it";
    else if (path_names_device(path)) why = "names a device";
    if (!why) return true;
    char shown[320], msg[512];
    path_for_message(imp->path, shown, sizeof shown);
    snprintf(msg, sizeof msg, "a script's translation file lies in its own folder: '%s' %s", shown, why);
    report(ctx, imp->loc, msg);
    return false;
}

void read_imports(LocCtx *ctx, AstModule *m, KeyTable *t) {
    for (const LocImport *imp = m->loc_imports; imp; imp = imp->next) {
        // The mark decides what a file holds: with it, there is one file per language with that
        // language's texts; without it, a single file covers several languages or the plural
        // forms.
        bool per_lang = memchr(imp->path, 1, imp->path_len) != nullptr;
        const char *src = zirk_loc_file(imp->loc);
        if (per_lang && imp->plurals) {
            report(ctx, imp->loc, "a plurals file is one file, of key \xE2\x86\x92 language \xE2\x86\x92 forms: no {lang} in its path");
            continue;
        }
        if (!per_lang) {
            // A refused path or a file that does not load skips to the next import, so errors in
            // several imports show up in one run. Running out of memory ends the reading.
            if (!confined_path_ok(ctx, m, imp, imp->path)) continue;
            char *path = zirk_trfile_path(ctx->arena, src, imp->path, nullptr, 0);
            if (!path) {
                oom(ctx, imp->loc);
                return;
            }
            TrJsonValue *top = zirk_trfile_load(ctx, m, path, imp->loc, nullptr, 0);
            if (!top) continue;
            if (imp->plurals) zirk_trfile_read_plurals(ctx, t, top);
            else zirk_trfile_read_languages(ctx, t, top);
            continue;
        }
        for (u32 lang = 0; lang < t->lang_count; lang++) {
            const char *code = t->codes[lang];
            u32 len = t->code_lens[lang];
            // The import's path with the code filled in, made without the source file's name.
            // Confinement is judged on this form because the code becomes part of the path that is
            // opened.
            char *written = zirk_trfile_path(ctx->arena, nullptr, imp->path, code, len);
            char *path = zirk_trfile_path(ctx->arena, src, imp->path, code, len);
            if (!written || !path) {
                oom(ctx, imp->loc);
                return;
            }
            // Leaves the loop instead of trying the next language: the message shows the import
            // with its {lang} mark, so further languages would only repeat it.
            if (!confined_path_ok(ctx, m, imp, written)) break;
            TrJsonValue *top = zirk_trfile_load(ctx, m, path, imp->loc, code, len);
            if (top) zirk_trfile_walk_texts(ctx, t, top, nullptr, 0, lang);
        }
    }
}

void read_keyed_entries(LocCtx *ctx, AstModule *m, KeyTable *t) {
    char msg[256];
    for (const KeyedEntry *e = m->loc_keyed; e; e = e->next) {
        // An entry without texts just declares its key. check_keys still wants a source text for
        // it, which a translation file may have supplied.
        if (!e->texts) {
            KeyRecord *k = zirk_key_get(ctx, t, e->key, e->key_len, e->plural, e->loc);
            if (k) k->declared = true;
            continue;
        }
        for (const KeyedText *kt = e->texts; kt; kt = kt->next) {
            i32 lang = zirk_key_table_lang(t, kt->code, kt->code_len);
            if (lang < 0) {
                // The code is cut to 64 bytes so that the sentence around it still fits into msg.
                snprintf(msg, sizeof msg, "'%.*s' is not one of the region's languages (its `source` and `languages`)",
                         static_cast<int>(kt->code_len > 64 ? 64 : kt->code_len), kt->code);
                report(ctx, kt->loc, msg);
                continue;
            }
            if (e->plural) {
                for (const KeyedForm *f = kt->forms; f; f = f->next) {
                    TextSlot *s = zirk_key_add_form(ctx, t, e->key, e->key_len, e->loc, static_cast<u32>(lang), f->cat,
                                                    f->cat_len, f->loc, nullptr, 0, true, f->text->loc);
                    if (s) zirk_loc_text_of_region(ctx, s, f->text);
                }
                continue;
            }
            KeyRecord *k = zirk_key_get(ctx, t, e->key, e->key_len, false, e->loc);
            if (!k) continue;
            TextSlot *s = &k->slots[lang];
            // The files have been read by now, so the text found here may come from a file or from
            // an earlier entry. It stays, and the newcomer is reported.
            if (s->text) {
                zirk_key_dup_text(ctx, t, k, static_cast<u32>(lang), "texts", s, kt->text->loc);
                continue;
            }
            k->declared = true;
            zirk_loc_text_of_region(ctx, s, kt->text);
        }
    }
}

void no_text(LocCtx *ctx, const KeyTable *t, const KeyRecord *k) {
    char msg[768];
    snprintf(msg, sizeof msg, "key %.*s has no '%.*s' text (the region's source language: every key has one)",
             static_cast<int>(k->length), k->key, static_cast<int>(t->code_lens[0]), t->codes[0]);
    report(ctx, k->loc, msg);
}

void no_other(LocCtx *ctx, const KeyTable *t, const KeyRecord *k, u32 lang, SrcLoc at) {
    char msg[768];
    snprintf(msg, sizeof msg, "the '%.*s' forms of %.*s have no `other`", static_cast<int>(t->code_lens[lang]),
             t->codes[lang], static_cast<int>(k->length), k->key);
    report(ctx, at, msg);
}

void check_keys(LocCtx *ctx, const AstModule *m, const KeyTable *t) {
    char msg[768];
    for (u32 i = 0; i < t->key_count; i++) {
        const KeyRecord *k = &t->keys[i];
        // The first segment, or the whole key when it has no dot, is compared with the aliases:
        // menu.open clashes with an import named menu, menubar.open does not. A clash does not end
        // the key's checks, since the break leaves only the alias loop.
        const char *dot = static_cast<const char *>(memchr(k->key, '.', k->length));
        u32 seg = dot ? static_cast<u32>(dot - k->key) : k->length;
        for (const AstImport *imp = m->imports; imp; imp = imp->next) {
            if (!zirk_same_bytes(imp->alias, imp->alias_len, k->key, seg)) continue;
            snprintf(msg, sizeof msg,
                     "key %.*s begins with '%.*s', an import alias of this module: @t(%.*s...) names that module's keys",
                     static_cast<int>(k->length), k->key, static_cast<int>(seg), k->key, static_cast<int>(seg), k->key);
            report(ctx, k->loc, msg);
            break;
        }
        if (!k->plural) {
            // Slot 0 is the source language, whose text is required. Another language may lack one
            // without a report here; where it has one, that is compared with the source's.
            if (!k->slots[0].text) {
                no_text(ctx, t, k);
                continue;
            }
            for (u32 l = 1; l < t->lang_count; l++)
                if (k->slots[l].text) zirk_key_check_against(ctx, t, k, &k->slots[l], l, nullptr, &k->slots[0]);
            continue;
        }
        // Plural slots lie language by language, TK_CAT_COUNT to each, so form c of language l is
        // at l * TK_CAT_COUNT + c, and the source's `other` is at TK_OTHER itself. It is the
        // reference for the key's remaining forms.
        const TextSlot *ref = &k->slots[TK_OTHER];
        if (!ref->text) {
            // Source forms without an `other` and no source form at all are different mistakes, so
            // they get different messages.
            bool any = false;
            for (u32 c = 0; c < TK_CAT_COUNT; c++) any = any || k->slots[c].text;
            if (any) no_other(ctx, t, k, 0, k->loc);
            else no_text(ctx, t, k);
            continue;
        }
        // Starts at 0, unlike the loop for plain keys, because the source's remaining forms are
        // compared with its `other` too.
        for (u32 l = 0; l < t->lang_count; l++) {
            const TextSlot *forms = &k->slots[l * TK_CAT_COUNT];
            const TextSlot *first = nullptr;
            for (u32 c = 0; c < TK_CAT_COUNT; c++) {
                if (!forms[c].text) continue;
                if (!first) first = &forms[c];
                if (l == 0 && c == TK_OTHER) continue;
                zirk_key_check_against(ctx, t, k, &forms[c], l, TK_CAT_NAMES[c], ref);
            }
            // first gives the report a place. A language with no forms leaves it null and is
            // passed over.
            if (first && !forms[TK_OTHER].text) no_other(ctx, t, k, l, first->loc);
        }
    }
}

// Keyed translations without `source`: reported at the first languages code,
// import or keyed entry, worded for an entry that comes before any import.
void missing_source(LocCtx *ctx, const AstModule *m) {
    // The caller has made sure that at least one of the three lists has an element, so the last
    // choice is not null.
    SrcLoc at = m->loc_languages ? m->loc_languages->loc
                : m->loc_imports ? m->loc_imports->loc
                                 : m->loc_keyed->loc;
    bool entry_first = m->loc_keyed && (!m->loc_imports || m->loc_keyed->loc.line < m->loc_imports->loc.line);
    report(ctx, at,
           entry_first ? "a keyed entry needs the region's source language: `source <code>;` before the entries"
                       : "keyed translations need the region's source language: `source <code>;`");
}

KeyTable *make_key_table(LocCtx *ctx, AstModule *m) {
    // An upper bound: a code named twice is left out below, so count may end up smaller.
    u32 n = 1;
    for (const LocLangDecl *d = m->loc_languages; d; d = d->next) n++;
    const char **codes = zirk_arena_array<const char *>(ctx->arena, n);
    u32 *lens = zirk_arena_array<u32>(ctx->arena, n);
    if (!codes || !lens) return nullptr;
    // The source must be language 0, since check_keys and no_text take that number for it. As the
    // search for repeats starts there, naming the source again under `languages` is reported as
    // well.
    codes[0] = m->loc_source->code;
    lens[0] = m->loc_source->code_len;
    u32 count = 1;
    for (const LocLangDecl *d = m->loc_languages; d; d = d->next) {
        bool twice = false;
        for (u32 i = 0; i < count && !twice; i++) twice = zirk_code_ieq(codes[i], lens[i], d->code, d->code_len);
        if (twice) {
            char msg[256];
            snprintf(msg, sizeof msg, "'%.*s' is named twice (codes compare ignoring case)",
                     static_cast<int>(d->code_len), d->code);
            report(ctx, d->loc, msg);
            continue;
        }
        codes[count] = d->code;
        lens[count] = d->code_len;
        count++;
    }
    const char *path = zirk_loc_file(m->loc_source->loc) ? zirk_loc_file(m->loc_source->loc) : "";
    KeyTable *t = zirk_key_table_new(ctx, path, codes, lens, count);
    if (!t) return nullptr;
    // With a null place, a code that differs in case from a string translation's is passed over
    // silently and the listed spelling stays. zirk_localize_module gets here after
    // emit_string_tables, so codes added now are not in the __tr_langs it wrote.
    for (u32 i = 0; i < count; i++)
        if (!lang_insert(ctx, &m->tr_langs, codes[i], lens[i], nullptr)) return nullptr;
    return t;
}

}  // namespace

void zirk_loc_text_of_region(LocCtx *ctx, TextSlot *slot, const AstExpr *e) {
    // The slot's fields are written only at the end, so the early returns leave it as it was.
    if (!e || (e->kind != EXPR_STRING && e->kind != EXPR_INTERP)) {
        report(ctx, e ? e->loc : slot->loc, "a keyed text is a string literal");
        return;
    }
    u32 pieces = e->kind == EXPR_STRING ? 1 : e->part_count;
    u64 size = 1;
    for (u32 i = 0; i < pieces; i++) {
        const AstExpr *x = e->kind == EXPR_STRING ? e : e->parts[i];
        // Pieces alternate, literals at even places and placeholders at odd ones. A literal byte
        // may double, and a placeholder takes three bytes.
        size += (i % 2 == 0 && x) ? 2ull * x->len : 3;
    }
    if (size > UINT32_MAX) {
        oom(ctx, e->loc);
        return;
    }
    char *buf = static_cast<char *>(zirk_arena_alloc(ctx->arena, size, 1));
    if (!buf) {
        oom(ctx, e->loc);
        return;
    }
    u32 n = 0;
    u16 marks = 0;
    u8 conv[8] = {};
    // Starts from the conversions the slot already has: an 's' or 'd' stays, while another value
    // becomes 'a' once its placeholder is used.
    memcpy(conv, slot->conversions, sizeof conv);
    for (u32 i = 0; i < pieces; i++) {
        const AstExpr *x = e->kind == EXPR_STRING ? e : e->parts[i];
        if (i % 2 == 0) {
            for (u32 j = 0; x && j < x->len; j++) {
                buf[n++] = x->bytes[j];
                if (x->bytes[j] == '{') buf[n++] = '{';
            }
            continue;
        }
        if (!x || x->kind != EXPR_INT || x->int_value < 1 || x->int_value > 8) {
            // Reported and left out: the rest of the text is kept so that the
            // key does not also look as if it had no text.
            report(ctx, x ? x->loc : e->loc, "a keyed text's placeholders are its arguments by position, {1} to {8}");
            continue;
        }
        u32 k = static_cast<u32>(x->int_value);
        buf[n++] = '{';
        // The region counts arguments from 1, the stored text from 0: "{2} of {1}" is kept as "{1}
        // of {0}", and marks gets bits 1 and 0, the value 3.
        buf[n++] = static_cast<char>('0' + k - 1);
        buf[n++] = '}';
        marks = static_cast<u16>(marks | (1u << (k - 1)));
        if (conv[k - 1] != 's' && conv[k - 1] != 'd') conv[k - 1] = 'a';
    }
    buf[n] = 0;
    // buf is not null even for an empty literal, so "" counts as a text where check_keys tests the
    // pointer.
    slot->text = buf;
    slot->length = n;
    slot->placeholders = marks;
    memcpy(slot->conversions, conv, sizeof conv);
    slot->printf_form = false;
    slot->loc = e->loc;
}

bool zirk_localize_module(ZirkArena *arena, AstModule *m, DiagFn diag, void *user) {
    if (!m || m->localized) return true;
    // Set before the work, because the pass adds constants to the module and a second run would
    // add them again. A later call returns true even if this one failed, so a failure shows only
    // in this call's result.
    m->localized = 1;
    LocCtx ctx = {arena, diag, user, true};
    bool keyed = m->loc_source || m->loc_languages || m->loc_imports || m->loc_keyed;
    if (!m->tr_uses && !m->tr_entries && !keyed) return true;
    if (m->profile == AST_PROFILE_T0) {
        // The place is chosen by kind, in this order, not by which comes first in the source. The
        // test above guarantees that one of them exists.
        SrcLoc at = m->tr_uses       ? m->tr_uses->text.loc
                    : m->tr_entries  ? m->tr_entries->text.loc
                    : m->loc_source  ? m->loc_source->loc
                    : m->loc_languages ? m->loc_languages->loc
                    : m->loc_imports ? m->loc_imports->loc
                                     : m->loc_keyed->loc;
        report(&ctx, at, "@t and #localization are not available in t0: there is no runtime to choose a locale");
        return false;
    }

    u32 entries = 0;
    for (TrEntry *e = m->tr_entries; e; e = e->next) entries++;
    // Without entries info stays null, and the loops that index it run zero times.
    EntryInfo *info = entries ? zirk_arena_array<EntryInfo>(arena, entries) : nullptr;
    if (entries && !info) {
        oom(&ctx, m->tr_entries->text.loc);
        return false;
    }
    if (!check_string_entries(&ctx, m, info, entries)) return false;
    // Uses by key need no string tables. The first @t with a text calls for them and lends its
    // place to the generated constants.
    const TrUse *first_text = m->tr_uses;
    while (first_text && first_text->key) first_text = first_text->next;
    if (first_text && !emit_string_tables(&ctx, m, info, first_text->text.loc)) {
        oom(&ctx, first_text->text.loc);
        return false;
    }
    if (!keyed) return ctx.ok;

    if (!m->loc_source) {
        missing_source(&ctx, m);
        return false;
    }
    KeyTable *t = make_key_table(&ctx, m);
    if (!t) {
        // The memory message is added only if nothing has been reported so far; the result is
        // false either way.
        if (ctx.ok) oom(&ctx, m->loc_source->loc);
        return false;
    }
    // Files come before entries, so a plain text given in both is reported at the entry. The check
    // has to wait for both, because one key's texts may be spread over them.
    read_imports(&ctx, m, t);
    read_keyed_entries(&ctx, m, t);
    check_keys(&ctx, m, t);
    m->key_table = t;
    // arena->oom catches an allocation that failed without a report, which ok alone would miss.
    // The table is attached to the module even when the result is false.
    return ctx.ok && !arena->oom;
}

bool zirk_merge_localization_region(ZirkArena *arena, AstModule *module, const SourceRegion *region,
                                    const char *path, i32 line_adjust, DiagFn diag, void *user) {
    if (!module) return false;
    // A null or empty region skips the parse but not the pass. For a module already localized the
    // parse is skipped too, since the pass would no longer process what it added.
    if (region && region->length > 0 && !module->localized) {
        ZirkScanner *s = arena ? zirk_scanner_create(arena, region->text, region->length, path) : nullptr;
        if (!s) {
            if (diag) {
                Diagnostic d = {DIAG_ERROR, zirk_loc_in(path, region->first_line, 1), zirk_arena_oom_message(), nullptr};
                diag(&d, user);
            }
            return false;
        }
        // Signed 64-bit arithmetic lets the difference fall below 1 without wrapping. A first line
        // of 40 with an adjustment of 5 sets 35; a first line of 3 gives -2, and the scanner's own
        // line is left alone.
        i64 line = static_cast<i64>(region->first_line) - line_adjust;
        if (line >= 1) zirk_scanner_set_line(s, static_cast<u32>(line));
        if (!zirk_parse_localization(arena, module, s, diag, user)) return false;
    }
    return zirk_localize_module(arena, module, diag, user);
}
