// Translation files: the JSON reader (objects and strings only), the walk of
// a key -> text object into a key table, and the printf-like placeholders of
// file texts.
#pragma once

#include "localize_tables.h"

struct TrJsonMember;

struct TrJsonValue {
    bool object;              // false: a string
    const char *text;         // the decoded string, NUL-terminated
    u32 length;
    SrcLoc loc;               // the value's first byte
    TrJsonMember *members;    // an object's members in file order
};

struct TrJsonMember {
    const char *name;         // decoded
    u32 name_len;
    SrcLoc loc;               // the name's opening quote
    TrJsonValue *value;
    TrJsonMember *next;       // duplicate names stay, in file order
};

struct TrJsonReader {
    LocCtx *ctx;
    const char *path;
    const char *data;
    u32 size;
    u32 pos;
    u32 line;                 // 1-based
    u32 line_start;           // offset of the current line's first byte
    bool failed;
};

enum { TRFILE_MAX_SIZE = 67108864, TRFILE_MAX_DEPTH = 64 };

// The top-level object of a file's bytes (a leading byte-order mark skipped),
// or null after one reported error.
TrJsonValue *zirk_trfile_parse(LocCtx *ctx, const char *path, const char *data, u32 size);
// Reads and parses a file, appending its path to the module's tr_files when
// it was read (module may be null). A file that cannot be read, or is larger
// than 64 MiB, is reported at `at`, naming lang when it is given.
TrJsonValue *zirk_trfile_load(LocCtx *ctx, AstModule *module, const char *path, SrcLoc at, const char *lang,
                              u32 lang_len);
// Stores the texts of a key -> text object for one language.
void zirk_trfile_walk_texts(LocCtx *ctx, KeyTable *t, const TrJsonValue *obj, const char *prefix, u32 prefix_len,
                            u32 lang);
// The language a member names, or -1 after a report.
i32 zirk_trfile_lang_of_member(LocCtx *ctx, const KeyTable *t, const TrJsonMember *m);
// Stores a file text (%s, %d, %1$s, %1$d, %%) into a slot; the slot stays
// empty after a reported error.
void zirk_trfile_text_of_printf(LocCtx *ctx, TextSlot *slot, const char *text, u32 len, SrcLoc at);
// The one-file form: language -> (object of key -> text).
void zirk_trfile_read_languages(LocCtx *ctx, KeyTable *t, const TrJsonValue *top);
// The plurals form: key -> language -> (object of plural category -> text).
void zirk_trfile_read_plurals(LocCtx *ctx, KeyTable *t, const TrJsonValue *top);
// The path of an import's file (arena, NUL-terminated): relative paths are
// taken from the directory of source_file (null: the path unchanged); each
// byte 1 (the {lang} mark) is replaced by lang when it is given. Null when the
// arena is exhausted.
char *zirk_trfile_path(ZirkArena *arena, const char *source_file, const char *path, const char *lang, u32 lang_len);
