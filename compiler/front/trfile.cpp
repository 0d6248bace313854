// Translation files (see trfile.h).
#include "trfile.h"

#include <cstdio>
#include <cstring>

#include "name_index.h"
#include "sys.h"

// Turns JSON bytes into a tree of objects and strings, then stores the tree's strings in a key
// table as texts or plural forms. Loading reads the file, notes its path in the module and hands
// the bytes to a recursive-descent parser, which gives up at its first error through a flag shared
// in the reader. The functions that walk the finished tree instead report a bad member and go on
// with the next one. Nodes, decoded strings and joined keys come from the context's arena, so
// nothing here frees them one by one.
static const char JSON_NOTE[] = "%s (a translation file is JSON of objects and strings)";

static void ctx_report(LocCtx *ctx, SrcLoc at, const char *msg) { zirk_loc_report(ctx, at, DIAG_ERROR, msg); }

// The column is counted in bytes from 1: with the line starting at offset 40, offset 44 is column
// 5.
static SrcLoc loc_at(const TrJsonReader *r, u32 off) {
    // Offsets on the current line only: the reader never reports behind it.
    SrcLoc l = zirk_loc_in(r->path, r->line, off - r->line_start + 1);
    return l;
}

// Only the first error is reported, since the callers unwind with null or false after it. The
// message goes in as an argument of the format, so a '%' in it stays plain text.
static void jr_fail(TrJsonReader *r, u32 off, const char *message) {
    if (r->failed) return;
    r->failed = true;
    char msg[768];
    snprintf(msg, sizeof msg, JSON_NOTE, message);
    ctx_report(r->ctx, loc_at(r, off), msg);
}

static void jr_oom(TrJsonReader *r) {
    if (r->failed) return;
    r->failed = true;
    ctx_report(r->ctx, loc_at(r, r->pos), zirk_arena_oom_message());
}

// The one place that moves the line number on. That is enough because a raw newline inside a
// string is refused as a control character, so line breaks can only lie between tokens.
static void jr_ws(TrJsonReader *r) {
    while (r->pos < r->size) {
        char c = r->data[r->pos];
        if (c == '\n') {
            r->pos++;
            r->line++;
            r->line_start = r->pos;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            r->pos++;
        } else {
            break;
        }
    }
}

// Four hex digits at the position (advanced past them), or -1.
static i32 jr_hex4(TrJsonReader *r) {
    // Subtraction keeps the test free of overflow, as the position never exceeds the size here. On
    // failure the position stays where it was, and the caller reports at the start of the escape.
    if (r->size - r->pos < 4) return -1;
    i32 v = 0;
    for (u32 i = 0; i < 4; i++) {
        char c = r->data[r->pos + i];
        i32 d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else return -1;
        v = v * 16 + d;
    }
    r->pos += 4;
    return v;
}

// Length of the well-formed UTF-8 sequence at p (n bytes left), or 0.
static u32 utf8_len(const u8 *p, u32 n) {
    u8 c = p[0];
    u32 len;
    u8 lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) len = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0) lo = 0xA0;        // no overlong forms
        else if (c == 0xED) hi = 0x9F;   // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0) lo = 0x90;
        else if (c == 0xF4) hi = 0x8F;   // nothing above U+10FFFF
    } else return 0;
    // Must come before the reads of p[1] and beyond, which could otherwise run past the data when
    // a sequence is cut off at the end.
    if (n < len) return 0;
    if (p[1] < lo || p[1] > hi) return 0;
    for (u32 i = 2; i < len; i++)
        if (p[i] < 0x80 || p[i] > 0xBF) return 0;
    return len;
}

// The string at the opening quote. A first scan finds where decoding stops
// (the closing quote, or a control character it reports); the decoded text is
// never longer than the bytes before it, so one buffer of that size holds it.
static bool jr_string(TrJsonReader *r, const char **out, u32 *out_len) {
    u32 open = r->pos++;
    u32 end = r->pos;
    // A backslash skips the byte after it, so an escaped quote does not end the scan. The skip can
    // carry end one past the size, which the test below treats as not closed.
    while (end < r->size && r->data[end] != '"' && static_cast<u8>(r->data[end]) >= 0x20)
        end += r->data[end] == '\\' ? 2 : 1;
    if (end >= r->size) {
        jr_fail(r, open, "a string is not closed");
        return false;
    }
    // The extra byte is for the terminating NUL, so even an empty string gets a buffer of one
    // byte.
    char *buf = static_cast<char *>(zirk_arena_alloc(r->ctx->arena, end - r->pos + 1, 1));
    if (!buf) {
        jr_oom(r);
        return false;
    }
    u32 n = 0;
    for (;;) {
        // No bounds test is needed in this loop: the scan proved that a quote or a control
        // character lies ahead, and decoding stops there. Multi-byte sequences and hex digits
        // cannot swallow that byte, as it is neither a continuation byte nor a hex digit.
        u8 c = static_cast<u8>(r->data[r->pos]);
        if (c == '"') break;
        if (c < 0x20) {
            jr_fail(r, r->pos, "a control character in a string (write it as an escape)");
            return false;
        }
        if (c >= 0x80) {
            u32 len = utf8_len(reinterpret_cast<const u8 *>(r->data + r->pos), r->size - r->pos);
            if (!len) {
                jr_fail(r, r->pos, "the file is not UTF-8 here");
                return false;
            }
            memcpy(buf + n, r->data + r->pos, len);
            n += len;
            r->pos += len;
            continue;
        }
        if (c != '\\') {
            buf[n++] = static_cast<char>(c);
            r->pos++;
            continue;
        }
        u32 esc = r->pos;
        char e = r->data[r->pos + 1];  // the scan above found a closing quote after it
        r->pos += 2;
        switch (e) {
        case '"': buf[n++] = '"'; break;
        case '/': buf[n++] = '/'; break;
        case '\\': buf[n++] = '\\'; break;
        case 'b': buf[n++] = '\b'; break;
        case 'f': buf[n++] = '\f'; break;
        case 'n': buf[n++] = '\n'; break;
        case 'r': buf[n++] = '\r'; break;
        case 't': buf[n++] = '\t'; break;
        case 'u': {
            i32 cp = jr_hex4(r);
            if (cp < 0) {
                jr_fail(r, esc, "\\u takes four hex digits");
                return false;
            }
            // A high surrogate takes its low half along in the step below, so a low one met here
            // has no partner.
            if (cp >= 0xDC00 && cp <= 0xDFFF) {
                jr_fail(r, esc, "a low surrogate \\u escape without a high one before it");
                return false;
            }
            if (cp >= 0xD800 && cp <= 0xDBFF) {
                i32 low = -1;
                if (r->size - r->pos >= 2 && r->data[r->pos] == '\\' && r->data[r->pos + 1] == 'u') {
                    r->pos += 2;
                    low = jr_hex4(r);
                }
                if (low < 0xDC00 || low > 0xDFFF) {
                    jr_fail(r, esc, "a high surrogate \\u escape without its low one");
                    return false;
                }
                cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
            }
            // An escape takes six bytes or twelve for a pair: more than the
            // UTF-8 it gives, so the buffer holds it.
            n += zirk_utf8_put(buf + n, static_cast<u32>(cp));
            break;
        }
        default:
            jr_fail(r, esc, "an unknown escape in a string");
            return false;
        }
    }
    r->pos++;  // the closing quote
    buf[n] = 0;
    *out = buf;
    *out_len = n;
    return true;
}

static TrJsonValue *jr_value(TrJsonReader *r, u32 depth);

// Fills v, which the caller allocated, and returns it, or null after a report. The position must
// be on the '{' at entry and is just past the matching '}' on success.
static TrJsonValue *jr_object(TrJsonReader *r, u32 depth, TrJsonValue *v) {
    r->pos++;  // '{'
    jr_ws(r);
    // Points at the link the next member goes into, so appending keeps file order without walking
    // the list.
    TrJsonMember **tail = &v->members;
    if (r->pos < r->size && r->data[r->pos] == '}') {
        r->pos++;
        return v;
    }
    for (;;) {
        if (r->pos >= r->size || r->data[r->pos] != '"') {
            jr_fail(r, r->pos, "expected a key, a string");
            return nullptr;
        }
        TrJsonMember *m = zirk_arena_new<TrJsonMember>(r->ctx->arena);
        if (!m) {
            jr_oom(r);
            return nullptr;
        }
        m->loc = loc_at(r, r->pos);
        if (!jr_string(r, &m->name, &m->name_len)) return nullptr;
        jr_ws(r);
        if (r->pos >= r->size || r->data[r->pos] != ':') {
            jr_fail(r, r->pos, "expected ':' after the key");
            return nullptr;
        }
        r->pos++;
        m->value = jr_value(r, depth + 1);
        if (!m->value) return nullptr;
        *tail = m;
        tail = &m->next;
        jr_ws(r);
        if (r->pos < r->size && r->data[r->pos] == '}') {
            r->pos++;
            return v;
        }
        if (r->pos >= r->size || r->data[r->pos] != ',') {
            jr_fail(r, r->pos, "expected ',' or '}'");
            return nullptr;
        }
        r->pos++;
        jr_ws(r);
        // After a comma the loop would ask for a key; testing here gives the trailing comma a
        // message of its own.
        if (r->pos < r->size && r->data[r->pos] == '}') {
            jr_fail(r, r->pos, "a ',' before '}'");
            return nullptr;
        }
    }
}

static TrJsonValue *jr_value(TrJsonReader *r, u32 depth) {
    jr_ws(r);
    const char *kind = nullptr;
    char c = r->pos < r->size ? r->data[r->pos] : 0;
    if (r->pos >= r->size) {
        jr_fail(r, r->pos, "expected a string or an object");
        return nullptr;
    }
    if (c == '"' || c == '{') {
        // The top level is depth 0 and the test is "greater than", so 65 objects inside one
        // another pass and the 66th is refused. This bounds the recursion here and in the walk
        // over the tree.
        if (c == '{' && depth > TRFILE_MAX_DEPTH) {
            jr_fail(r, r->pos, "objects nested too deep");
            return nullptr;
        }
        TrJsonValue *v = zirk_arena_new<TrJsonValue>(r->ctx->arena);
        if (!v) {
            jr_oom(r);
            return nullptr;
        }
        v->loc = loc_at(r, r->pos);
        if (c == '{') {
            v->object = true;
            v->text = "";
            return jr_object(r, depth, v);
        }
        return jr_string(r, &v->text, &v->length) ? v : nullptr;
    }
    // The first character is enough to name the kind of value for the message; the rest of the
    // value is not read.
    if (c == '-' || (c >= '0' && c <= '9')) kind = "a number";
    else if (c == '[') kind = "an array";
    else if (c == 't' || c == 'f') kind = "a boolean";
    else if (c == 'n') kind = "null";
    if (!kind) {
        jr_fail(r, r->pos, "expected a string or an object");
        return nullptr;
    }
    char msg[96];
    snprintf(msg, sizeof msg, "a value here is a string or an object, not %s", kind);
    jr_fail(r, r->pos, msg);
    return nullptr;
}

TrJsonValue *zirk_trfile_parse(LocCtx *ctx, const char *path, const char *data, u32 size) {
    TrJsonReader r = {ctx, path, data, size, 0, 1, 0, false};
    u32 bom = zirk_bom_len(data, size);
    // Starting the line after the byte-order mark keeps the first visible character at column 1.
    r.pos = r.line_start = bom;
    TrJsonValue *v = jr_value(&r, 0);
    if (!v) return nullptr;
    if (!v->object) {
        // Only a string can get here. It cannot span lines, so the start of the current line is
        // never behind the reader's line.
        jr_fail(&r, r.line_start, "a translation file's top level is an object");
        return nullptr;
    }
    jr_ws(&r);
    if (r.pos < r.size) {
        jr_fail(&r, r.pos, "more after the top-level object");
        return nullptr;
    }
    return v;
}

TrJsonValue *zirk_trfile_load(LocCtx *ctx, AstModule *module, const char *path, SrcLoc at, const char *lang,
                              u32 lang_len) {
    FILE *f = zirk_fopen(path, "rb");
    char *data = nullptr;
    u64 size = 0;
    bool ok = false;
    // The size limit comes before the allocation and also makes the later cast of size to u32
    // lossless.
    if (f && zirk_file_stat(path, &size) >= 0 && size <= TRFILE_MAX_SIZE) {
        data = static_cast<char *>(zirk_arena_alloc(ctx->arena, size + 1, 1));
        ok = data && fread(data, 1, size, f) == size && !ferror(f);
        // Reading one byte more must hit the end of the file. An empty file passes these checks
        // and is then reported by the parser.
        if (ok) {
            // A file that grew after the size was taken is refused, not cut.
            ok = fgetc(f) == EOF;
        }
    }
    if (f) fclose(f);
    if (!ok) {
        char msg[1200];
        if (lang)
            snprintf(msg, sizeof msg, "cannot read '%s', the '%.*s' file of this import", path,
                     static_cast<int>(lang_len), lang);
        else
            snprintf(msg, sizeof msg, "cannot read '%s'", path);
        ctx_report(ctx, at, msg);
        return nullptr;
    }
    data[size] = 0;
    if (module) {
        // The list grows by doubling: its room is 4, then the next power of
        // two at or above the count, so it is full at 0 and at each power of
        // two from 4 (growing one by one would copy it at every file).
        u32 n = module->tr_file_count;
        const char **files = module->tr_files;
        // With n = 4 the room becomes 8, and the counts 5 to 7 then append without a copy.
        if (n == 0 || (n >= 4 && (n & (n - 1)) == 0)) {
            u64 room = n == 0 ? 4 : 2ull * n;
            files = room <= UINT32_MAX ? static_cast<const char **>(zirk_arena_realloc(
                                             ctx->arena, module->tr_files, sizeof(char *) * (u64)n,
                                             sizeof(char *) * room, alignof(const char *)))
                                       : nullptr;
            if (files) zirk_work_add(n);  // the copy
        }
        char *copy = zirk_arena_strndup(ctx->arena, path, strlen(path));
        if (!files || !copy) {
            ctx_report(ctx, at, zirk_arena_oom_message());
            return nullptr;
        }
        // The path is recorded before parsing, so a file that was read but holds bad JSON is still
        // on the module's list.
        files[module->tr_file_count++] = copy;
        module->tr_files = files;
    }
    return zirk_trfile_parse(ctx, path, data, static_cast<u32>(size));
}

static bool ident_start(u8 c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// A dotted path of identifiers: segments separated by single dots.
static bool is_key(const char *p, u32 n) {
    bool start = true;
    for (u32 i = 0; i < n; i++) {
        u8 c = static_cast<u8>(p[i]);
        if (start) {
            if (!ident_start(c)) return false;
            start = false;
        } else if (c == '.') {
            start = true;
        } else if (!ident_start(c) && !(c >= '0' && c <= '9')) {
            return false;
        }
    }
    return !start;
}

static void report_not_key(LocCtx *ctx, const TrJsonMember *m) {
    char msg[768];
    // The name is cut at 500 bytes so that the explanation after it still fits in the buffer.
    snprintf(msg, sizeof msg, "'%.*s' is not a key: a key is a dotted path of identifiers (onboarding.continue)",
             static_cast<int>(m->name_len > 500 ? 500 : m->name_len), m->name);
    ctx_report(ctx, m->loc, msg);
}

// Descends into nested objects with the joined key as the new prefix, so {"menu": {"open":
// "Open"}} and {"menu.open": "Open"} name the same key. lang indexes the record's slots and must
// be one the table knows. A name that is not a key is reported and skipped with everything below
// it.
void zirk_trfile_walk_texts(LocCtx *ctx, KeyTable *t, const TrJsonValue *obj, const char *prefix, u32 prefix_len,
                            u32 lang) {
    for (const TrJsonMember *m = obj->members; m; m = m->next) {
        if (!is_key(m->name, m->name_len)) {
            report_not_key(ctx, m);
            continue;
        }
        // The prefix, a dot and the name: "menu" and "open" give 4 + 1 + 4 = 9 bytes, plus one for
        // the NUL.
        u32 len = prefix ? prefix_len + 1 + m->name_len : m->name_len;
        char *key = static_cast<char *>(zirk_arena_alloc(ctx->arena, len + 1, 1));
        if (!key) {
            ctx_report(ctx, m->loc, zirk_arena_oom_message());
            return;
        }
        if (prefix) {
            memcpy(key, prefix, prefix_len);
            key[prefix_len] = '.';
            memcpy(key + prefix_len + 1, m->name, m->name_len);
        } else {
            memcpy(key, m->name, m->name_len);
        }
        key[len] = 0;
        if (m->value->object) {
            zirk_trfile_walk_texts(ctx, t, m->value, key, len, lang);
            continue;
        }
        KeyRecord *k = zirk_key_get(ctx, t, key, len, false, m->loc);
        if (!k) continue;
        TextSlot *slot = &k->slots[lang];
        // A text already stored, from this file or an earlier one, is not overwritten here; the
        // second one goes to the duplicate handling.
        if (slot->text) {
            zirk_key_dup_text(ctx, t, k, lang, "texts", slot, m->value->loc);
            continue;
        }
        zirk_trfile_text_of_printf(ctx, slot, m->value->text, m->value->length, m->value->loc);
    }
}

i32 zirk_trfile_lang_of_member(LocCtx *ctx, const KeyTable *t, const TrJsonMember *m) {
    i32 lang = zirk_key_table_lang(t, m->name, m->name_len);
    if (lang >= 0) return lang;
    char msg[256];
    snprintf(msg, sizeof msg, "'%.*s' is not one of the region's languages (its `source` and `languages`)",
             static_cast<int>(m->name_len > 64 ? 64 : m->name_len), m->name);
    ctx_report(ctx, m->loc, msg);
    return -1;
}

// Rewrites printf placeholders as numbered ones counted from 0: "%2$s has %1$d" becomes "{1} has
// {0}", with marks 3, 's' in conversions[1] and 'd' in conversions[0]. The slot is filled only
// after the whole text has passed.
void zirk_trfile_text_of_printf(LocCtx *ctx, TextSlot *slot, const char *text, u32 len, SrcLoc at) {
    // Twice the length is enough: a '{' grows from one byte to two, and the shortest placeholder,
    // "%s", from two to three.
    char *out = static_cast<char *>(zirk_arena_alloc(ctx->arena, 2ull * len + 1, 1));
    if (!out) {
        ctx_report(ctx, at, zirk_arena_oom_message());
        return;
    }
    u32 n = 0, seq = 0;
    u16 marks = 0;
    u8 conv[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    char msg[256];
    for (u32 i = 0; i < len; i++) {
        char c = text[i];
        if (c == '{') {
            out[n++] = '{';
            out[n++] = '{';
            continue;
        }
        if (c != '%') {
            out[n++] = c;
            continue;
        }
        if (i + 1 < len && text[i + 1] == '%') {
            out[n++] = '%';
            i++;
            continue;
        }
        u32 j = i + 1, num = 0;
        bool positional = false;
        if (j < len && text[j] >= '0' && text[j] <= '9') {
            while (j < len && text[j] >= '0' && text[j] <= '9' && num <= 999) num = num * 10 + static_cast<u32>(text[j++] - '0');
            positional = j < len && text[j] == '$';
            if (positional) j++;
        }
        // Digits without a '$' are a printf width, as in "%5d", which has no meaning here.
        bool bad_number = j > i + 1 && !positional;
        if (bad_number || j >= len || (text[j] != 's' && text[j] != 'd')) {
            u32 show = len - i < 6 ? len - i : 6;
            snprintf(msg, sizeof msg,
                     "'%.*s' is not a placeholder: a text has %%s, %%d, %%1$s, %%1$d and %%%% (a literal %%)",
                     static_cast<int>(show), text + i);
            ctx_report(ctx, at, msg);
            return;
        }
        // Plain placeholders have their own counter, which numbered ones do not move: in "%2$s %s"
        // the second one is number 1.
        if (!positional) num = ++seq;
        // Also catches "%0$s", where num - 1 would wrap round as an array index. The limit of 8
        // matches the size of conv and keeps the written index to one digit.
        if (num < 1 || num > 8) {
            ctx_report(ctx, at, "a keyed text has placeholders 1 to 8");
            return;
        }
        u8 cv = static_cast<u8>(text[j]);
        // Using one argument twice is fine as long as both uses agree on the conversion.
        if (conv[num - 1] && conv[num - 1] != cv) {
            snprintf(msg, sizeof msg, "placeholder %u is both %%%u$s and %%%u$d in one text", num, num, num);
            ctx_report(ctx, at, msg);
            return;
        }
        conv[num - 1] = cv;
        marks = static_cast<u16>(marks | (1u << (num - 1)));
        out[n++] = '{';
        out[n++] = static_cast<char>('0' + num - 1);
        out[n++] = '}';
        // Leaves i on the conversion letter, and the loop's own step moves past it.
        i = j;
    }
    out[n] = 0;
    slot->text = out;
    slot->length = n;
    slot->placeholders = marks;
    memcpy(slot->conversions, conv, 8);
    slot->printf_form = true;
    slot->loc = at;
}

// Each top-level name must be a known language whose value is an object; other members are
// reported and skipped, so one bad entry does not hide the rest. The keys below start without a
// prefix.
void zirk_trfile_read_languages(LocCtx *ctx, KeyTable *t, const TrJsonValue *top) {
    for (const TrJsonMember *m = top->members; m; m = m->next) {
        i32 lang = zirk_trfile_lang_of_member(ctx, t, m);
        if (lang < 0) continue;
        if (!m->value->object) {
            ctx_report(ctx, m->value->loc, "this file's top level is language \xE2\x86\x92 (an object of key \xE2\x86\x92 text)");
            continue;
        }
        zirk_trfile_walk_texts(ctx, t, m->value, nullptr, 0, static_cast<u32>(lang));
    }
}

// Here the key comes first, so it is checked once and reused for each language's forms. Unlike the
// texts, objects are not joined into longer keys; a nested key has to be written with dots.
void zirk_trfile_read_plurals(LocCtx *ctx, KeyTable *t, const TrJsonValue *top) {
    for (const TrJsonMember *key = top->members; key; key = key->next) {
        if (!is_key(key->name, key->name_len)) {
            report_not_key(ctx, key);
            continue;
        }
        if (!key->value->object) {
            ctx_report(ctx, key->value->loc,
                       "a plurals file is key \xE2\x86\x92 language \xE2\x86\x92 (an object of plural category \xE2\x86\x92 text)");
            continue;
        }
        for (const TrJsonMember *lm = key->value->members; lm; lm = lm->next) {
            i32 lang = zirk_trfile_lang_of_member(ctx, t, lm);
            if (lang < 0) continue;
            if (!lm->value->object) {
                ctx_report(ctx, lm->value->loc, "a language's forms are an object of plural category \xE2\x86\x92 text");
                continue;
            }
            for (const TrJsonMember *form = lm->value->members; form; form = form->next) {
                // The category name is passed on unchecked here; only the shape of the value is
                // tested.
                if (form->value->object) {
                    ctx_report(ctx, form->value->loc, "a plural form is a string");
                    continue;
                }
                zirk_key_add_form(ctx, t, key->name, key->name_len, key->loc, static_cast<u32>(lang), form->name,
                                  form->name_len, form->loc, form->value->text, form->value->length, false,
                                  form->value->loc);
            }
        }
    }
}

// With source "src/app", path "text/", byte 1, ".json" and lang "de", dir_len is 4 and the result
// is "src/text/de.json".
char *zirk_trfile_path(ZirkArena *arena, const char *source_file, const char *path, const char *lang, u32 lang_len) {
    u64 dir_len = 0;
    // A leading slash, a backslash or a drive such as "C:" makes the path absolute. path[0] is
    // tested before path[1] so that an empty path is not read past its NUL.
    bool absolute = path[0] == '/' || path[0] == '\\' || (path[0] && path[1] == ':');
    if (source_file && !absolute) {
        for (u64 i = 0; source_file[i]; i++)
            if (source_file[i] == '/' || source_file[i] == '\\') dir_len = i + 1;
    }
    u64 marks = 0, plen = strlen(path);
    for (u64 i = 0; i < plen; i++) marks += path[i] == 1;
    // The mark's own byte stays counted in plen, so each replaced mark leaves one byte spare.
    // Without lang the marks are copied as they are and need no extra room.
    u64 size = dir_len + plen + (lang ? marks * lang_len : 0) + 1;
    char *out = static_cast<char *>(zirk_arena_alloc(arena, size, 1));
    if (!out) return nullptr;
    if (dir_len) memcpy(out, source_file, dir_len);
    u64 n = dir_len;
    for (u64 i = 0; i < plen; i++) {
        if (path[i] == 1 && lang) {
            memcpy(out + n, lang, lang_len);
            n += lang_len;
        } else {
            out[n++] = path[i];
        }
    }
    out[n] = 0;
    return out;
}
