// The region splitter and the parse of a whole source text.
//
// The splitter reads the text once, line by line, with just enough lexical
// state (comments, strings, raw strings, interpolations) to tell a marker
// line from a "#" line inside a string or comment. A line can only be a
// marker when it starts in plain code outside any interpolation.
#include "regions.h"

#include "ast_check.h"

#include <cstdio>

#include <cstring>

#include "localize.h"
#include "merge.h"
#include "parse.h"
#include "scanner.h"
#include "style.h"

const RegionMarker region_table[8] = {
    {"code", 4, REGION_CODE},
    {"view", 4, REGION_VIEW},
    {"style", 5, REGION_STYLE},
    {"shader", 6, REGION_SHADER},
    {"localization", 12, REGION_LOCALIZATION},
    {"resource", 8, REGION_RESOURCE},
    {"test", 4, REGION_TEST},
    {"bytecode", 8, REGION_BYTECODE},
};

static const char msg_unknown[] = "unknown region marker";
static const char msg_duplicate[] = "duplicate region marker";
static const char msg_order[] =
    "region out of order (must be: #code, #view, #style, #shader, #localization, #resource, #test, "
    "#bytecode)";
static const char msg_comment[] =
    "unterminated block comment: the comment opened on this line never ends. Block comments nest, so a "
    "'/*' inside one opens another, which needs its own '*/'";

enum SplitMode : u32 {
    SPLIT_CODE,
    SPLIT_COMMENT,
    SPLIT_RAW,
    SPLIT_STRING,  // one double quote
    SPLIT_TRIPLE,  // three double quotes
};

enum { SPLIT_MAX_FRAMES = 32 };

// An open interpolation: the kind of string it returns to and the braces
// opened inside it.
struct SplitFrame {
    bool triple;
    u32 brace_depth;
};

struct SplitState {
    u32 mode;           // SplitMode
    u32 comment_depth;
    u32 comment_line;   // where the outermost open comment began
    SplitFrame frames[SPLIT_MAX_FRAMES];
    u32 frame_count;
};

static bool is_word_byte(u8 c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

static bool three_quotes(const char *t, u64 i, u64 end) {
    return end - i >= 3 && t[i] == '"' && t[i + 1] == '"' && t[i + 2] == '"';
}

static void open_interpolation(SplitState *st, bool triple) {
    if (st->frame_count < SPLIT_MAX_FRAMES) st->frames[st->frame_count++] = SplitFrame{triple, 0};
    st->mode = SPLIT_CODE;
}

// Advances the lexical state over t[i..end), one line including its LF.
static void lex_line(SplitState *st, const char *t, u64 i, u64 end, u32 line) {
    while (i < end) {
        char c = t[i];
        switch (st->mode) {
        case SPLIT_CODE:
            if (c == '/' && i + 1 < end && t[i + 1] == '/') return;
            if (c == '/' && i + 1 < end && t[i + 1] == '*') {
                st->mode = SPLIT_COMMENT;
                st->comment_depth = 1;
                st->comment_line = line;
                i += 2;
            } else if (c == 'r' && three_quotes(t, i + 1, end) && (i == 0 || !is_word_byte((u8)t[i - 1]))) {
                st->mode = SPLIT_RAW;
                i += 4;
            } else if (three_quotes(t, i, end)) {
                st->mode = SPLIT_TRIPLE;
                i += 3;
            } else if (c == '"') {
                st->mode = SPLIT_STRING;
                i++;
            } else if (c == '{' && st->frame_count > 0) {
                st->frames[st->frame_count - 1].brace_depth++;
                i++;
            } else if (c == '}' && st->frame_count > 0) {
                SplitFrame *f = &st->frames[st->frame_count - 1];
                if (f->brace_depth == 0) {
                    st->mode = f->triple ? SPLIT_TRIPLE : SPLIT_STRING;
                    st->frame_count--;
                } else {
                    f->brace_depth--;
                }
                i++;
            } else {
                i++;
            }
            break;
        case SPLIT_COMMENT:
            if (c == '/' && i + 1 < end && t[i + 1] == '*') {
                st->comment_depth++;
                i += 2;
            } else if (c == '*' && i + 1 < end && t[i + 1] == '/') {
                if (--st->comment_depth == 0) st->mode = SPLIT_CODE;
                i += 2;
            } else {
                i++;
            }
            break;
        case SPLIT_RAW:
            if (three_quotes(t, i, end)) {
                st->mode = SPLIT_CODE;
                i += 3;
            } else {
                i++;
            }
            break;
        default: {  // a plain or triple-quoted string
            bool triple = st->mode == SPLIT_TRIPLE;
            if (c == '\\') {
                i += 2;  // the escaped byte; an LF here stays inside the line
            } else if (triple ? three_quotes(t, i, end) : c == '"') {
                st->mode = SPLIT_CODE;
                i += triple ? 3 : 1;
            } else if (c == '{') {
                open_interpolation(st, triple);
                i++;
            } else {
                i++;
            }
            break;
        }
        }
    }
}

static i32 split_error(const SourceText *src, DiagFn diag, void *user, u32 line, const char *message) {
    zirk_diag_emit(diag, user, DIAG_ERROR, zirk_loc_in(src->path, line, 1), message, nullptr);
    return -1;
}

static void add_region(SourceRegions *out, u32 kind, u32 first_line, const char *text, u64 length) {
    out->regions[out->count++] = SourceRegion{kind, first_line, text, length};
}

// The kind of a marker word (the bytes after "#"), or -1.
static i32 marker_kind(const char *w, u64 n) {
    for (const RegionMarker &m : region_table)
        if (m.length == n && memcmp(m.word, w, n) == 0) return (i32)m.kind;
    return -1;
}

// Whether t[pos..len) has a "#" at a line's start or a "/*" anywhere.
static bool may_hold_marker(const char *t, u64 pos, u64 len) {
    for (u64 i = pos; i < len;) {
        const char *h = static_cast<const char *>(memchr(t + i, '#', len - i));
        if (!h) break;
        u64 at = (u64)(h - t);
        if (at == pos || t[at - 1] == '\n') return true;
        i = at + 1;
    }
    for (u64 i = pos; i + 1 < len;) {
        const char *h = static_cast<const char *>(memchr(t + i, '/', len - i - 1));
        if (!h) break;
        u64 at = (u64)(h - t);
        if (t[at + 1] == '*') return true;
        i = at + 1;
    }
    return false;
}

i32 zirk_split_regions(const SourceText *src, SourceRegions *out, DiagFn diag, void *user) {
    if (!out) return -1;
    memset(out, 0, sizeof *out);
    if (!src) return -1;
    const char *t = src->text ? src->text : "";
    u64 len = src->text ? src->length : 0;
    u64 pos = 0;
    if (len >= 3 && (u8)t[0] == 0xEF && (u8)t[1] == 0xBB && (u8)t[2] == 0xBF) pos = 3;

    // Without a "#" at a line's start there is no marker, and without "/*"
    // no comment left open: the whole text is the code region, and the walk
    // over every line is skipped.
    if (!may_hold_marker(t, pos, len)) {
        add_region(out, REGION_CODE, 1, t + pos, len - pos);
        return 0;
    }

    SplitState st;
    memset(&st, 0, sizeof st);
    u32 line = 1;
    u32 seen = 0;           // one bit per kind whose marker appeared
    i32 prev_kind = -1;     // kind of the last marker
    u32 cur_kind = REGION_CODE;
    u64 region_start = pos;
    u32 region_line = 1;

    while (pos < len) {
        const char *lf = static_cast<const char *>(memchr(t + pos, '\n', len - pos));
        u64 end = lf ? (u64)(lf - t) + 1 : len;
        if (st.mode == SPLIT_CODE && st.frame_count == 0 && t[pos] == '#') {
            u64 e = end;
            while (e > pos + 1 && (t[e - 1] == ' ' || t[e - 1] == '\t' || t[e - 1] == '\r' || t[e - 1] == '\n'))
                e--;
            if (e > pos + 1) {
                i32 k = marker_kind(t + pos + 1, e - pos - 1);
                if (k < 0) return split_error(src, diag, user, line, msg_unknown);
                if (seen & (1u << k)) return split_error(src, diag, user, line, msg_duplicate);
                if (k <= prev_kind) return split_error(src, diag, user, line, msg_order);
                u64 before = pos - region_start;
                if (prev_kind >= 0) {
                    add_region(out, cur_kind, region_line, t + region_start, before);
                } else if (before > 0) {
                    if (k == REGION_CODE) {
                        out->preamble = t + region_start;
                        out->preamble_len = before;
                    } else {
                        add_region(out, REGION_CODE, 1, t + region_start, before);
                    }
                }
                seen |= 1u << k;
                prev_kind = k;
                cur_kind = (u32)k;
                region_start = end;
                region_line = line + 1;
                pos = end;
                line++;
                continue;
            }
        }
        lex_line(&st, t, pos, end, line);
        pos = end;
        line++;
    }
    if (st.mode == SPLIT_COMMENT) return split_error(src, diag, user, st.comment_line, msg_comment);
    add_region(out, cur_kind, region_line, t + region_start, len - region_start);
    return 0;
}

static const SourceRegion *first_region(const SourceRegions *rs, u32 kind) {
    for (u32 i = 0; i < rs->count; i++)
        if (rs->regions[i].kind == kind) return &rs->regions[i];
    return nullptr;
}

typedef bool (*ScannerMerge)(ZirkArena *arena, AstModule *module, ZirkScanner *scanner, DiagFn diag,
                             void *user);

// Merges every region of the kind, each through a scanner of its own that
// starts at the region's first line.
static bool merge_scanned(ZirkArena *arena, AstModule *m, const SourceRegions *rs, u32 kind,
                          ScannerMerge merge, const char *path, DiagFn diag, void *user) {
    for (u32 i = 0; i < rs->count; i++) {
        const SourceRegion *r = &rs->regions[i];
        if (r->kind != kind) continue;
        ZirkScanner *s = zirk_scanner_create(arena, r->text, r->length, path);
        if (!s) return false;
        zirk_scanner_set_line(s, r->first_line);
        if (!merge(arena, m, s, diag, user)) return false;
    }
    return true;
}

// confined marks a script of an embedding context (see zirk_parse_script_source).
static AstModule *parse_with_regions(ZirkArena *arena, const char *text, u64 length, const char *path,
                                     bool confined, DiagFn diag, void *user) {
    if (!arena) return nullptr;
    // Positions name their file by its index in the process's table of file
    // names: a file the table cannot take has none to give and is refused
    // by name, before any of its positions could read as no file's.
    if (path && !zirk_file_id(path)) {
        char msg[400];
        if (zirk_file_count() >= ZIRK_FILE_ID_MAX)
            snprintf(msg, sizeof msg,
                     "'%.200s': too many source files; positions tell at most %u file names apart in one process",
                     path, static_cast<u32>(ZIRK_FILE_ID_MAX));
        else
            snprintf(msg, sizeof msg, "'%.200s': %s", path, zirk_arena_oom_message());
        zirk_diag_emit(diag, user, DIAG_ERROR, zirk_loc(0, 0, 0), msg, nullptr);
        return nullptr;
    }
    SourceText src{path, text, length};
    SourceRegions rs;
    if (zirk_split_regions(&src, &rs, diag, user) != 0) return nullptr;

    // A file that begins with another region's marker has no code region:
    // the user is told what to write, not that the file needs splitting.
    const SourceRegion *code = first_region(&rs, REGION_CODE);
    if (!code && rs.count > 0) {
        const SourceRegion *first = &rs.regions[0];
        char msg[240];
        snprintf(msg, sizeof msg,
                 "a source file begins with its code: write '#code' on a line before '#%s' (the code may "
                 "stay empty)",
                 region_table[first->kind].word);
        zirk_diag_emit(diag, user, DIAG_ERROR, zirk_loc_in(path, first->first_line - 1, 1), msg, nullptr);
        return nullptr;
    }
    const char *ctext = text;
    u64 clen = length;
    u32 cline = 1;
    if (code && rs.preamble) {
        // The preamble, an LF for the #code line, then the region: every line
        // keeps its number in the file. Without the buffer the preamble's code
        // would be lost, so an arena failure fails the parse.
        char *joined = static_cast<char *>(zirk_arena_alloc(arena, rs.preamble_len + 1 + code->length + 1, 1));
        if (!joined) return nullptr;
        memcpy(joined, rs.preamble, rs.preamble_len);
        joined[rs.preamble_len] = '\n';
        if (code->length) memcpy(joined + rs.preamble_len + 1, code->text, code->length);
        clen = rs.preamble_len + 1 + code->length;
        joined[clen] = '\0';
        ctext = joined;
    } else if (code) {
        ctext = code->text;
        clen = code->length;
        cline = code->first_line;
    }
    ZirkScanner *s = zirk_scanner_create(arena, ctext, clen, path);
    if (!s) return nullptr;
    if (cline >= 2) zirk_scanner_set_line(s, cline);
    AstModule *m = zirk_parse(arena, s, diag, user);
    if (!m) return nullptr;
    m->confined = confined;

    if (!merge_scanned(arena, m, &rs, REGION_VIEW, zirk_merge_view_region, path, diag, user) ||
        !merge_scanned(arena, m, &rs, REGION_SHADER, zirk_merge_shader_region, path, diag, user) ||
        !merge_scanned(arena, m, &rs, REGION_BYTECODE, zirk_merge_bytecode_region, path, diag, user))
        return nullptr;
    if (!zirk_merge_localization_region(arena, m, first_region(&rs, REGION_LOCALIZATION), path, 0, diag,
                                        user))
        return nullptr;
    for (u32 i = 0; i < rs.count; i++)
        if (rs.regions[i].kind == REGION_RESOURCE &&
            !zirk_merge_resource_region(arena, m, &rs.regions[i], path, diag, user))
            return nullptr;
    for (u32 i = 0; i < rs.count; i++)
        if (rs.regions[i].kind == REGION_STYLE &&
            !zirk_merge_style_region(arena, m, &rs.regions[i], path, 0, diag, user))
            return nullptr;
    ZIRK_AST_CHECK_MODULE(m, "after parsing and merging the regions");
    return m;
}

AstModule *zirk_parse_source(ZirkArena *arena, const char *text, u64 length, const char *path,
                             DiagFn diag, void *user) {
    return parse_with_regions(arena, text, length, path, false, diag, user);
}

AstModule *zirk_parse_script_source(ZirkArena *arena, const char *text, u64 length, const char *path,
                                    DiagFn diag, void *user) {
    return parse_with_regions(arena, text, length, path, true, diag, user);
}
