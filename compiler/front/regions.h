// The regions of a source file: the splitter that cuts a text into its
// regions at the marker lines ("#code", "#view", ...), and the entry that
// parses a whole source text into one module. A region points into the
// caller's text; nothing is copied.
#pragma once

#include "base.h"
#include "diag.h"

struct AstModule;

// A region's rank in the fixed order in which regions must appear.
enum RegionKind : u32 {
    REGION_CODE = 0,          // "#code"
    REGION_VIEW = 1,          // "#view"
    REGION_STYLE = 2,         // "#style"
    REGION_SHADER = 3,        // "#shader"
    REGION_LOCALIZATION = 4,  // "#localization"
    REGION_RESOURCE = 5,      // "#resource"
    REGION_TEST = 6,          // "#test"
    REGION_BYTECODE = 7,      // "#bytecode"
};

struct SourceText {
    const char *path;  // the file's path: the `file` of diagnostics
    const char *text;  // the whole file, possibly starting with a UTF-8 byte-order mark
    u64 length;
};

struct SourceRegion {
    u32 kind;          // RegionKind
    u32 first_line;    // 1-based line in the file of the region's first line
    const char *text;  // the byte after the marker line's LF
    u64 length;        // bytes up to, not including, the next marker line (or the end)
};

struct SourceRegions {
    SourceRegion regions[8];                  // in file order
    u32 count;                                // 1 to 8 after a successful split
    const char *preamble;                     // text before an explicit #code marker, or null
    u64 preamble_len;                         // 0 when there is none
};

// One row per marker, in kind order: the marker word without its "#".
struct RegionMarker {
    const char *word;
    u64 length;
    u64 kind;  // RegionKind
};

extern const RegionMarker region_table[8];

// Cuts src into regions in *out (cleared first). It follows strings, raw
// strings, interpolations and nested block comments, so a "#" line inside
// them is no marker. 0 on success; -1 after one error diagnostic (file =
// src->path, column 1), silently when diag is null, or for a null src or out.
i32 zirk_split_regions(const SourceText *src, SourceRegions *out, DiagFn diag, void *user);

// The module of a whole source text: its code region parsed, then the #view,
// #shader, #bytecode, #localization, #resource and #style regions merged into
// it (#test regions are left alone). Positions are those of the file. Null
// when anything was reported or the arena failed.
AstModule *zirk_parse_source(ZirkArena *arena, const char *text, u64 length, const char *path,
                             DiagFn diag, void *user);
// A script of an embedding context: as zirk_parse_source, with the module
// marked `confined` before its other regions are merged, so that its
// #localization imports may not name files outside the script's folder.
AstModule *zirk_parse_script_source(ZirkArena *arena, const char *text, u64 length, const char *path,
                                    DiagFn diag, void *user);
