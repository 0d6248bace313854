// Scans arbitrary bytes to TOK_EOF through a mix of next, peek and unget, and
// checks the scanner's invariants on every token it hands out.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "front/scanner.h"
#include "front/sys.h"

#define CHECK(cond)                                                              \
    do {                                                                         \
        if (!(cond)) {                                                           \
            fprintf(stderr, "scanner_fuzz: %s:%d: %s\n", __FILE__, __LINE__, #cond); \
            abort();                                                             \
        }                                                                        \
    } while (0)

namespace {

// Where the next fresh token may start, and the line and column of that
// offset counted independently of the scanner.
struct Expect {
    const char *data;
    u64 size;
    u64 pos;  // offset already counted
    u32 line, col;
};

void count_to(Expect *e, u64 off) {
    CHECK(off >= e->pos);
    for (; e->pos < off; e->pos++) {
        if (e->data[e->pos] == '\n') {
            e->line++;
            e->col = 1;
        } else {
            e->col++;
        }
    }
}

// A token just consumed from the stream, in order: it lies inside the input,
// starts no earlier than the previous one ended, and sits where its offset
// says it should.
void check_fresh(Expect *e, const Token &t, u64 *end_of_prev) {
    CHECK(t.kind < TOK_KIND_COUNT && t.kind != 28);
    CHECK(t.text >= e->data && t.text <= e->data + e->size);
    u64 off = static_cast<u64>(t.text - e->data);
    CHECK(t.len <= e->size - off);
    if (t.kind == TOK_ERROR && off < *end_of_prev) {
        // An interpolated string cut off by the end of the text: the error
        // token points back at the string's opening quote(s), and the text is done.
        CHECK(t.len == 1 || t.len == 3);
        for (u32 i = 0; i < t.len; i++) CHECK(e->data[off + i] == '"');
        Expect fresh{e->data, e->size, zirk_bom_len(e->data, e->size), 1, 1};
        count_to(&fresh, off);
        CHECK(t.loc.line == fresh.line && t.loc.col == fresh.col);
        CHECK(strcmp(zirk_token_error_message(&t), "invalid token") != 0);
        count_to(e, e->size);
        *end_of_prev = e->size;
        return;
    }
    CHECK(off >= *end_of_prev);
    count_to(e, off);
    CHECK(t.loc.line == e->line && t.loc.col == e->col);
    CHECK(strcmp(zirk_token_kind_name(t.kind), "TOK_?") != 0);
    switch (t.kind) {
    case TOK_EOF:
        CHECK(t.len == 0 && off == e->size);
        break;
    case TOK_ERROR: {
        const char *m = zirk_token_error_message(&t);
        CHECK(m && m[0]);
        break;
    }
    case TOK_INTERP_MID:
    case TOK_INTERP_TAIL:
        // Right after the "}" that closed the interpolation.
        CHECK(off > 0 && e->data[off - 1] == '}');
        CHECK(t.len > 0);
        break;
    default:
        CHECK(t.len > 0);
        break;
    }
    *end_of_prev = off + t.len;
}

bool same(const Token &a, const Token &b) {
    return a.kind == b.kind && a.text == b.text && a.len == b.len && a.loc.line == b.loc.line &&
           a.loc.col == b.loc.col && a.loc.file_id == b.loc.file_id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const u8 *bytes, size_t size) {
    // A private copy, so any read past the end is caught.
    char *data = static_cast<char *>(malloc(size ? size : 1));
    if (!data) return 0;
    if (size) memcpy(data, bytes, size);

    ZirkArena *arena = zirk_arena_create(0);
    if (!arena) {
        free(data);
        return 0;
    }
    const char *path = "fuzz.zirk";
    ZirkScanner *s = zirk_scanner_create(arena, data, size, path);
    const u32 path_id = zirk_file_id(path);
    CHECK(s);

    Expect e{data, size, zirk_bom_len(data, size), 1, 1};
    u64 end_of_prev = e.pos;
    // Which operations to mix comes from the input, so crashes replay.
    u32 rng = 2166136261u;
    for (size_t i = 0; i < size && i < 64; i++) rng = (rng ^ bytes[i]) * 16777619u;

    // Every token but the last consumes at least one byte, and a comment's
    // pending error follows at least two skipped bytes.
    u64 limit = size + 2, count = 0;
    Token t;
    for (;;) {
        rng = rng * 1103515245u + 12345u;
        u32 op = (rng >> 16) % 4;
        if (op == 0) {
            zirk_scanner_next(&t, s);
        } else if (op == 1) {
            // A peek is the same token the next call hands out.
            Token p, q;
            zirk_scanner_peek(&p, s);
            zirk_scanner_peek(&q, s);
            CHECK(same(p, q));
            zirk_scanner_next(&t, s);
            CHECK(same(p, t));
        } else if (op == 2) {
            // A token ungot into the empty slot comes back next.
            Token u;
            zirk_scanner_next(&u, s);
            zirk_scanner_unget(s, &u);
            zirk_scanner_next(&t, s);
            CHECK(same(u, t));
        } else {
            Token p;
            zirk_scanner_peek(&p, s);
            zirk_scanner_next(&t, s);
            CHECK(same(p, t));
        }
        CHECK(t.loc.file_id == path_id);
        CHECK(s->interp_depth <= ZIRK_INTERP_MAX);
        check_fresh(&e, t, &end_of_prev);
        count++;
        CHECK(count <= limit);
        if (t.kind == TOK_EOF) break;
    }

    // The end of text repeats, through peek and next alike.
    for (int i = 0; i < 3; i++) {
        Token again;
        if (i == 1) zirk_scanner_peek(&again, s);
        else zirk_scanner_next(&again, s);
        CHECK(same(again, t));
    }

    zirk_arena_destroy(arena);
    free(data);
    return 0;
}
