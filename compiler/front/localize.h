// The #localization region reader: a file's localisation region merged into
// its module, followed by the module's localisation pass (string entries
// checked against the module's @t("...") and turned into tables, the key table
// built from the region's languages, translation files and keyed entries).
#pragma once

#include "ast.h"
#include "localize_tables.h"
#include "parser.h"
#include "regions.h"
#include "scanner.h"

// One translation of a string entry: `lang: "translation";`.
struct TrTranslation {
    const char *code;          // the language identifier as written
    u32 code_len;
    TrText text;               // positioned at the translation string
    TrTranslation *next;
};

// A string entry `"text" { lang: "translation"; ... }`.
struct TrEntry {
    TrText text;               // the source text, positioned at its string
    TrTranslation *translations;  // source order
    TrEntry *next;
};

// A language code of `source` (one record) or of `languages` (one per code).
struct LocLangDecl {
    const char *code;
    u32 code_len;
    SrcLoc loc;                // the code
    LocLangDecl *next;
};

// `import [plurals] "path";`.
struct LocImport {
    SrcLoc loc;                // the path string
    const char *path;          // NUL-terminated; every {lang} is the byte 1
    u32 path_len;
    bool plurals;
    LocImport *next;
};

// One plural form `category: "text";`.
struct KeyedForm {
    const char *cat;           // the category name as written
    u32 cat_len;
    SrcLoc loc;                // the name
    AstExpr *text;             // a string or interpolated-string literal
    KeyedForm *next;
};

// One language's value in a keyed entry: a text, or (plural entries) forms.
struct KeyedText {
    const char *code;
    u32 code_len;
    SrcLoc loc;                // the code
    AstExpr *text;             // null for a plural entry
    KeyedForm *forms;          // plural entries only
    KeyedText *next;
};

// A keyed entry `key.path { lang: "text"; ... }` or its plural form.
struct KeyedEntry {
    SrcLoc loc;                // the key's first token
    const char *key;           // dotted, at most 500 bytes
    u32 key_len;
    bool plural;               // the texts are forms
    KeyedText *texts;          // source order
    KeyedEntry *next;
};

// False for a null module. A given, non-empty region of a module not yet
// localised is read with a scanner for path whose first line is the
// region's first line minus line_adjust (the source-text parser passes 0);
// then, and in every other case, the result is that of the localisation
// pass. False when anything failed.
bool zirk_merge_localization_region(ZirkArena *arena, AstModule *module, const SourceRegion *region,
                                    const char *path, i32 line_adjust, DiagFn diag, void *user);

// Reads a #localization region into the module's loc_source, loc_languages,
// loc_imports, loc_keyed and tr_entries lists. Stops at the first syntax
// error (reported at the current token); true when none was reported.
bool zirk_parse_localization(ZirkArena *arena, AstModule *module, ZirkScanner *scanner, DiagFn diag,
                             void *user);

// The module's localisation pass, run once (it sets `localized`): checks the
// string entries and matches them with the @t("...") uses, emits their
// tables, then builds `key_table` from the region's languages, translation
// files and keyed entries and checks every key. Reports every problem it
// finds; false when any error was reported (true for a null module).
bool zirk_localize_module(ZirkArena *arena, AstModule *module, DiagFn diag, void *user);

// A region text (a string or interpolated-string literal whose
// interpolations are the integer literals 1 to 8) stored into a slot: braces
// doubled, {k} written as {k-1}. Any other interpolation is reported and
// left out of the text; any other expression is reported and leaves the slot
// empty.
void zirk_loc_text_of_region(LocCtx *ctx, TextSlot *slot, const AstExpr *text);
