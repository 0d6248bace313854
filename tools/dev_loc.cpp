// zirk-dev plural-rules: the cardinal plural-rule table, one "locale<TAB>rules"
// line per row in table order.
// zirk-dev trfile FILE: one translation file read with the compiler's reader;
// prints "key<TAB>text" per string (nested object names joined with '.'), or
// the reader's diagnostic with exit 1.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "dev.h"
#include "front/trfile.h"

int dev_plural_rules(int argc, char **argv);
int dev_trfile(int argc, char **argv);

int dev_plural_rules(int argc, char **) {
    if (argc != 1) {
        fprintf(stderr, "usage: zirk-dev plural-rules\n");
        return 2;
    }
    for (u32 i = 0; i < TK_RULE_COUNT; i++) printf("%s\t%s\n", TK_RULES[i].locale, TK_RULES[i].rules);
    return fflush(stdout) == 0 ? 0 : 1;
}

static void print_diag(const Diagnostic *d, void *) {
    fprintf(stderr, "%s:%u:%u: %s: %s\n", zirk_loc_file(d->loc) ? zirk_loc_file(d->loc) : "?", d->loc.line, d->loc.col,
            d->severity == DIAG_ERROR ? "error" : d->severity == DIAG_WARNING ? "warning" : "note", d->message);
}

// Each string of an object, prefixed by the member names above it. The key
// buffer holds the path so far; its size bounds the printed nesting, which
// the reader's depth limit keeps far below.
static void print_texts(const TrJsonValue *obj, char *key, u64 key_len, u64 key_cap) {
    for (const TrJsonMember *m = obj->members; m; m = m->next) {
        u64 len = key_len + (key_len ? 1 : 0) + m->name_len;
        if (len >= key_cap) {
            fprintf(stderr, "zirk-dev: a key longer than %llu bytes\n", static_cast<unsigned long long>(key_cap));
            continue;
        }
        if (key_len) key[key_len] = '.';
        memcpy(key + len - m->name_len, m->name, m->name_len);
        if (m->value->object) {
            print_texts(m->value, key, len, key_cap);
        } else {
            dev_put_escaped(key, len);
            fputc('\t', stdout);
            dev_put_escaped(m->value->text, m->value->length);
            fputc('\n', stdout);
        }
    }
}

int dev_trfile(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: zirk-dev trfile FILE\n");
        return 2;
    }
    ZirkArena *arena = zirk_arena_create(1 << 16);
    if (!arena) {
        fprintf(stderr, "zirk-dev: %s\n", zirk_arena_oom_message());
        return 1;
    }
    // Read here, so that an unreadable file is a usage fault (exit 2) as in
    // every other subcommand; the reader's own limit then applies.
    u64 len = 0;
    char *text = dev_read_file(argv[1], &len);
    if (!text) {
        zirk_arena_destroy(arena);
        return 2;
    }
    if (len > TRFILE_MAX_SIZE) {
        fprintf(stderr, "zirk-dev: '%s' is too large to read (a translation file is at most %u bytes)\n",
                argv[1], static_cast<unsigned>(TRFILE_MAX_SIZE));
        free(text);
        zirk_arena_destroy(arena);
        return 2;
    }
    LocCtx ctx = {arena, print_diag, nullptr, true};
    TrJsonValue *top = zirk_trfile_parse(&ctx, argv[1], text, static_cast<u32>(len));
    int rc = 1;
    if (top) {
        static char key[1 << 20];
        print_texts(top, key, 0, sizeof key);
        rc = fflush(stdout) == 0 ? 0 : 1;
    }
    free(text);
    zirk_arena_destroy(arena);
    return rc;
}
