#include "diag.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "../codegen/pool.h"
#include "sys.h"

enum { LINE_TABLE_FIRST = 256 };

// ---------------------------------------------------------------------------
// Source manager

ZirkSrcmgr *zirk_srcmgr_create(ZirkArena *arena) {
    if (!arena) return nullptr;
    ZirkSrcmgr *sm = zirk_arena_new<ZirkSrcmgr>(arena);
    if (!sm) return nullptr;
    sm->arena = arena;
    return sm;
}

// The LF bytes of text[0..length), sixteen at a time where the machine
// compares a vector of bytes at once, else eight at a time in a word (each
// byte's top bit in `hits` set exactly where the byte is LF: no carry
// crosses bytes). With `after`, the offset past each one, plus `base`, is
// stored there in order. One pass over the text beats a search call per
// line, lines being short.
static u32 line_breaks(const char *text, u64 length, u32 *after, u64 base = 0) {
    u32 n = 0;
    u64 i = 0;
#if defined(__SSE2__)
    const __m128i lf16 = _mm_set1_epi8('\n');
    for (; i + 16 <= length; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(text + i));
        u32 hits = static_cast<u32>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf16)));
        for (; hits; hits &= hits - 1) {
            if (after) after[n] = static_cast<u32>(base + i + (u64)__builtin_ctz(hits) + 1);
            n++;
        }
    }
#endif
    const u64 lf = 0x0a0a0a0a0a0a0a0aull, low7 = 0x7f7f7f7f7f7f7f7full;
    for (; i + 8 <= length; i += 8) {
        u64 w;
        memcpy(&w, text + i, 8);
        u64 x = w ^ lf;
        u64 hits = ~(((x & low7) + low7) | x | low7);
        for (; hits; hits &= hits - 1) {
            if (after) after[n] = static_cast<u32>(base + i + (u64)(__builtin_ctzll(hits) >> 3) + 1);
            n++;
        }
    }
    for (; i < length; i++)
        if (text[i] == '\n') {
            if (after) after[n] = static_cast<u32>(base + i + 1);
            n++;
        }
    return n;
}

// A text from LINE_PARTS_FROM bytes on is tabled in parts of at least
// LINE_PART_MIN bytes on the worker pool: its lines counted per part, then
// each part's offsets written at the sum of the counts before it (the table
// is the one a single pass makes).
enum : u64 { LINE_PARTS_FROM = 4u << 20, LINE_PART_MIN = 1u << 20 };
enum : u32 { LINE_PARTS_MAX = 64 };

struct LineParts {
    const char *text;
    u64 cut[LINE_PARTS_MAX + 1];  // part k is text[cut[k], cut[k + 1])
    u32 first[LINE_PARTS_MAX];    // lines before part k's own
    u32 *after;                   // null while counting
};

static void line_part(void *user, u32 k) {
    LineParts *lp = static_cast<LineParts *>(user);
    u64 from = lp->cut[k], len = lp->cut[k + 1] - from;
    if (!lp->after) {
        lp->first[k] = line_breaks(lp->text + from, len, nullptr);
        return;
    }
    line_breaks(lp->text + from, len, lp->after + lp->first[k], from);
}

// The count of LF bytes, and with `after` their offsets, for a long text.
static u32 parts_count(LineParts *lp, u32 parts) {
    codegen_parallel_for(codegen_threads(), parts, line_part, lp);
    u32 n = 0;
    for (u32 k = 0; k < parts; k++) {
        u32 c = lp->first[k];
        lp->first[k] = n;
        n += c;
    }
    return n;
}

i32 zirk_srcmgr_add(ZirkSrcmgr *sm, const char *path, const char *text, u64 length) {
    if (!sm || sm->count >= ZIRK_SRCMGR_MAX) return -1;
    if (!text && length != 0) return -1;
    // Line starts are u32 offsets: a longer text would be tabled wrongly.
    if (length > UINT32_MAX) return -1;
    SrcmgrSource *s = &sm->sources[sm->count];
    s->path = path;
    s->text = text;
    s->length = length;
    s->line_starts = nullptr;
    s->line_count = 0;
    s->line_cap = 0;
    s->released = false;
    s->stale = false;
    s->hash = 0;
    return static_cast<i32>(sm->count++);
}

u64 zirk_srcmgr_hash(const char *text, u64 length) {
    // Sums of words and of the running sums, in two lanes, sixteen bytes a
    // step: the hash is taken of every text given back after parsing, so it
    // must cost little beside the parse. It tells a file read again from
    // the text it had (with the length, compared first); any change of
    // bytes within a word changes the first sum.
    u64 a0 = length, b0 = 0, a1 = 0, b1 = 0;
    u64 i = 0;
    for (; i + 16 <= length; i += 16) {
        u64 w0, w1;
        memcpy(&w0, text + i, 8);
        memcpy(&w1, text + i + 8, 8);
        a0 += w0;
        b0 += a0;
        a1 += w1;
        b1 += a1;
    }
    u64 tail[2] = {0, 0};
    if (i < length) memcpy(tail, text + i, length - i);
    a0 += tail[0];
    b0 += a0;
    a1 += tail[1];
    b1 += a1;
    u64 h = (a0 ^ (b0 * 0xff51afd7ed558ccdull)) + (a1 ^ (b1 * 0xc4ceb9fe1a85ec53ull)) * 0x9e3779b97f4a7c15ull;
    return h ^ (h >> 32);
}

void zirk_srcmgr_release(ZirkSrcmgr *sm, i32 index) {
    if (!sm || index < 0 || static_cast<u32>(index) >= sm->count) return;
    SrcmgrSource *s = &sm->sources[index];
    if (s->released) return;
    s->hash = s->text ? zirk_srcmgr_hash(s->text, s->length) : 0;
    s->text = nullptr;
    s->released = true;
}

// The released text of a source read again from its file; false (and the
// source marked stale, so the file is not read at every line) when the file
// cannot be read or no longer holds the text.
static bool reread(ZirkSrcmgr *sm, SrcmgrSource *s) {
    if (s->text || s->length == 0) return true;
    if (s->stale || !s->path) return false;
    s->stale = true;
    FILE *f = zirk_fopen(s->path, "rb");
    if (!f) return false;
    char *buf = static_cast<char *>(zirk_arena_alloc(sm->arena, s->length + 1, 1));
    bool same = false;
    if (buf) {
        u64 got = fread(buf, 1, s->length, f);
        char extra;
        same = got == s->length && fread(&extra, 1, 1, f) == 0 && zirk_srcmgr_hash(buf, got) == s->hash;
    }
    fclose(f);
    if (!same) return false;
    buf[s->length] = 0;
    s->text = buf;
    s->stale = false;
    return true;
}

bool zirk_srcmgr_table(ZirkSrcmgr *sm, i32 index) {
    if (!sm || index < 0 || static_cast<u32>(index) >= sm->count) return false;
    SrcmgrSource *s = &sm->sources[index];
    if (!reread(sm, s)) return false;
    if (s->line_starts) return true;
    const char *text = s->text;
    u64 length = s->length;
    // The lines are counted first, so the table is allocated once at its
    // size; the source's fields are written only once it is complete, so a
    // failed allocation leaves the manager as it was.
    // count < 2^32 since the text is shorter than 4 GiB.
    u32 threads = codegen_threads();
    u32 parts = 1;
    if (threads > 1 && length >= LINE_PARTS_FROM) {
        u64 n = length / LINE_PART_MIN;
        parts = static_cast<u32>(n < threads ? n : threads);
        if (parts > LINE_PARTS_MAX) parts = LINE_PARTS_MAX;
    }
    LineParts lp;
    lp.text = text;
    lp.after = nullptr;
    for (u32 k = 0; k <= parts; k++) lp.cut[k] = length / parts * k;
    lp.cut[parts] = length;
    u32 count = 1 + (parts > 1 ? parts_count(&lp, parts) : line_breaks(text, length, nullptr));
    u32 cap = count > (u32)LINE_TABLE_FIRST ? count : (u32)LINE_TABLE_FIRST;
    u32 *starts = zirk_arena_array<u32>(sm->arena, cap);
    if (!starts) return false;
    starts[0] = 0;
    if (parts > 1) {
        lp.after = starts + 1;
        codegen_parallel_for(threads, parts, line_part, &lp);
    } else {
        line_breaks(text, length, starts + 1);
    }
    s->line_starts = starts;
    s->line_count = count;
    s->line_cap = cap;
    return true;
}

static const SrcmgrSource *source_at(const ZirkSrcmgr *sm, i32 index) {
    if (!sm || index < 0 || static_cast<u32>(index) >= sm->count) return nullptr;
    return &sm->sources[index];
}

const char *zirk_srcmgr_get_line(ZirkSrcmgr *sm, i32 index, u32 line, u64 *out_len) {
    const SrcmgrSource *s = source_at(sm, index);
    if (!s || line == 0 || !zirk_srcmgr_table(sm, index) || line > s->line_count) return nullptr;
    u64 start = s->line_starts[line - 1];
    if (line == 1) start += zirk_bom_len(s->text, s->length);
    u64 end = line < s->line_count ? s->line_starts[line] : s->length;
    while (end > start && (s->text[end - 1] == '\n' || s->text[end - 1] == '\r')) end--;
    if (out_len) *out_len = end - start;
    // An empty text has no bytes to point at; its one line is still there.
    return s->text ? s->text + start : "";
}

const char *zirk_srcmgr_path(const ZirkSrcmgr *sm, i32 index) {
    const SrcmgrSource *s = source_at(sm, index);
    return s ? s->path : nullptr;
}

i32 zirk_srcmgr_find(const ZirkSrcmgr *sm, const char *path) {
    if (!sm || !path) return -1;
    for (u32 i = 0; i < sm->count; i++) {
        const char *p = sm->sources[i].path;
        if (p && strcmp(p, path) == 0) return static_cast<i32>(i);
    }
    return -1;
}

// ---------------------------------------------------------------------------
// Renderer
//
// One diagnostic is gathered in a local buffer and written in few calls:
// standard error is unbuffered, and a diagnostic should not interleave with
// other output byte by byte.

struct Out {
    FILE *f;
    u32 n;
    char buf[1024];
};

static void out_flush(Out *o) {
    if (o->n) fwrite(o->buf, 1, o->n, o->f);
    o->n = 0;
}

static void out_bytes(Out *o, const char *p, u64 len) {
    while (len) {
        if (o->n == sizeof o->buf) out_flush(o);
        u64 room = sizeof o->buf - o->n;
        u64 k = len < room ? len : room;
        memcpy(o->buf + o->n, p, static_cast<size_t>(k));
        o->n += static_cast<u32>(k);
        p += k;
        len -= k;
    }
}

static void out_str(Out *o, const char *s) { out_bytes(o, s, strlen(s)); }

static void out_ch(Out *o, char c) { out_bytes(o, &c, 1); }

static bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// A message or note: control bytes (a text a message quotes may hold them)
// are written as \xHH, so none reaches the terminal as a control code.
static void out_text(Out *o, const char *s) {
    static const char hex[] = "0123456789abcdef";
    const char *run = s;
    for (; *s; s++) {
        unsigned char c = static_cast<unsigned char>(*s);
        if (!is_control(c)) continue;
        out_bytes(o, run, static_cast<u64>(s - run));
        char esc[4] = {'\\', 'x', hex[c >> 4], hex[c & 15]};
        out_bytes(o, esc, 4);
        run = s + 1;
    }
    out_bytes(o, run, static_cast<u64>(s - run));
}

// A quoted source line: each control byte but a tab shows as '?', one column
// for one byte, so the caret stays aligned.
static void out_line(Out *o, const char *p, u64 len) {
    const char *run = p;
    for (u64 i = 0; i < len; i++) {
        if (!is_control(static_cast<unsigned char>(p[i]))) continue;
        out_bytes(o, run, static_cast<u64>(p + i - run));
        out_ch(o, '?');
        run = p + i + 1;
    }
    out_bytes(o, run, static_cast<u64>(p + len - run));
}


static void out_u32(Out *o, u32 v, int width) {
    char tmp[16];
    int k = snprintf(tmp, sizeof tmp, "%*u", width, v);
    if (k > 0) out_bytes(o, tmp, static_cast<u64>(k));
}

static const char *severity_name(u32 sev) {
    switch (sev) {
    case DIAG_NOTE: return "note";
    case DIAG_WARNING: return "warning";
    case DIAG_ERROR: return "error";
    default: return "???";
    }
}

static const char *severity_color(u32 sev) {
    switch (sev) {
    case DIAG_NOTE: return "\033[36m";
    case DIAG_WARNING: return "\033[33m";
    case DIAG_ERROR: return "\033[31m";
    default: return "";
    }
}

// The source line a diagnostic points into, or null when none can be shown.
static const char *diag_source_line(const Diagnostic *d, const DiagRenderOptions *opts,
                                    u64 *len) {
    if (!opts || !opts->srcmgr || d->loc.line == 0) return nullptr;
    i32 index = zirk_loc_file(d->loc) ? zirk_srcmgr_find(opts->srcmgr, zirk_loc_file(d->loc)) : opts->default_source;
    if (index < 0) return nullptr;
    return zirk_srcmgr_get_line(opts->srcmgr, index, d->loc.line, len);
}

static void out_position(Out *o, const SrcLoc &loc) {
    if (!zirk_loc_file(loc)) return;
    out_str(o, zirk_loc_file(loc));
    out_ch(o, ':');
    out_u32(o, loc.line, 0);
    out_ch(o, ':');
    out_u32(o, loc.col, 0);
    out_str(o, ": ");
}

enum {
    GUTTER_WIDTH = 4,
    // A quoted line longer than this is cut to a window around the caret
    // (half before it): a generated line of megabytes is not repeated whole
    // under every diagnostic on it.
    QUOTE_WIDTH = 160,
};

// The part of a line that is quoted for a caret at column col (1-based).
struct QuoteWindow {
    const char *text;
    u64 len;
    u64 caret;       // 0-based offset of the caret in the window (may be len)
    bool cut_left;   // "..." goes before the text
    bool cut_right;  // and after it
};

static bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

static QuoteWindow quote_window(const char *line, u64 len, u32 col) {
    u64 at = col ? col - 1 : 0;
    QuoteWindow w = {line, len, at, false, false};
    if (len <= QUOTE_WIDTH) return w;
    u64 start = at > QUOTE_WIDTH / 2 ? at - QUOTE_WIDTH / 2 : 0;
    if (start > len - QUOTE_WIDTH) start = len - QUOTE_WIDTH;  // a full window at the end
    u64 end = start + QUOTE_WIDTH;
    // Whole characters only.
    while (start < end && utf8_continuation(line[start])) start++;
    while (end < len && end > start && utf8_continuation(line[end])) end--;
    w.text = line + start;
    w.len = end - start;
    w.caret = at - start;
    if (w.caret > w.len) w.caret = w.len;  // past the end of a cut line: just after it
    w.cut_left = start > 0;
    w.cut_right = end < len;
    return w;
}

static void render_rich(Out *o, const Diagnostic *d, const DiagRenderOptions *opts) {
    bool color = opts->color;
    const char *message = d->message ? d->message : "";
    if (color) out_str(o, "\033[1m");
    out_position(o, d->loc);
    if (color) out_str(o, severity_color(d->severity));
    out_str(o, severity_name(d->severity));
    out_str(o, ": ");
    if (color) out_str(o, "\033[0m\033[1m");
    out_text(o, message);
    out_ch(o, '\n');
    if (color) out_str(o, "\033[0m");

    u64 len = 0;
    const char *line = diag_source_line(d, opts, &len);
    if (line) {
        if (color) out_str(o, "\033[36m");
        out_ch(o, ' ');
        out_u32(o, d->loc.line, GUTTER_WIDTH);
        out_str(o, " | ");
        if (color) out_str(o, "\033[0m");
        QuoteWindow w = quote_window(line, len, d->loc.col);
        if (w.cut_left) out_str(o, "...");
        out_line(o, w.text, w.len);
        if (w.cut_right) out_str(o, "...");
        out_ch(o, '\n');

        if (color) out_str(o, "\033[36m");
        out_str(o, "      | ");
        if (color) out_str(o, "\033[0m\033[32m");
        if (w.cut_left) out_str(o, "   ");
        // Tabs under tabs keep the caret aligned however the terminal
        // expands them; columns are bytes.
        for (u64 i = 0; i < w.caret; i++) out_ch(o, i < w.len && w.text[i] == '\t' ? '\t' : ' ');
        out_ch(o, '^');
        if (color) out_str(o, "\033[0m");
        out_ch(o, '\n');
    }

    if (d->note) {
        if (color) out_str(o, "\033[36m");
        out_str(o, "      = ");
        if (color) out_str(o, "\033[0m");
        out_text(o, d->note);
        out_ch(o, '\n');
    }
}

static void render_plain(Out *o, const Diagnostic *d, const DiagRenderOptions *opts) {
    out_position(o, d->loc);
    out_str(o, severity_name(d->severity));
    out_str(o, ": ");
    out_text(o, d->message ? d->message : "");
    u64 len = 0;
    const char *line = diag_source_line(d, opts, &len);
    if (line) {
        out_str(o, " | ");
        QuoteWindow w = quote_window(line, len, d->loc.col);
        if (w.cut_left) out_str(o, "...");
        out_line(o, w.text, w.len);
        if (w.cut_right) out_str(o, "...");
    }
    out_ch(o, '\n');
}

void zirk_diag_render_to(FILE *out, const Diagnostic *d, const DiagRenderOptions *opts) {
    if (!out || !d) return;
    Out o;
    o.f = out;
    o.n = 0;
    if (opts && opts->style == 1)
        render_rich(&o, d, opts);
    else
        render_plain(&o, d, opts);
    out_flush(&o);
    fflush(out);
}

void zirk_diag_render(const Diagnostic *d, const DiagRenderOptions *opts) {
    zirk_diag_render_to(stderr, d, opts);
}

void zirk_diag_render_fn_to(FILE *out, const Diagnostic *d, DiagRenderOptions *opts) {
    if (!d) return;
    if (opts && d->severity == DIAG_ERROR) {
        // Saturates: a wrapped count would start rendering again.
        if (opts->error_count != UINT32_MAX) opts->error_count++;
        if (opts->max_errors != 0 && opts->error_count > opts->max_errors) {
            if (static_cast<u64>(opts->error_count) == static_cast<u64>(opts->max_errors) + 1 && out) {
                fprintf(out, "... further errors suppressed (--max-errors %u)\n", opts->max_errors);
                fflush(out);
            }
            return;
        }
    }
    zirk_diag_render_to(out, d, opts);
}

void zirk_diag_render_fn(const Diagnostic *d, void *render_options) {
    zirk_diag_render_fn_to(stderr, d, static_cast<DiagRenderOptions *>(render_options));
}

void zirk_diag_emit(DiagFn fn, void *user, u32 severity, SrcLoc loc, const char *message,
                    const char *note) {
    if (!fn) return;
    Diagnostic d;
    d.severity = severity;
    d.loc = loc;
    d.message = message ? message : "";
    d.note = note;
    fn(&d, user);
}
