// Source positions, diagnostics, the source manager and the default renderer.
#pragma once

#include "arena.h"

// A position by value: first byte of a token or construct. Lines and columns
// are 1-based; columns count bytes (a tab is one column).
struct SrcLoc {
    const char *file;  // not owned; null names no file
    u32 line;          // 0 names no line
    u32 col;
};

enum DiagSeverity : u32 {
    DIAG_NOTE = 0,
    DIAG_WARNING = 1,
    DIAG_ERROR = 2,
};

struct Diagnostic {
    u32 severity;         // DiagSeverity
    SrcLoc loc;
    const char *message;  // never null
    const char *note;     // null when there is none
};

// Receives one diagnostic; a receiver that keeps it copies what it needs.
typedef void (*DiagFn)(const Diagnostic *d, void *user);

struct SrcmgrSource {
    const char *path;  // caller's pointer, not copied
    const char *text;  // caller's pointer, need not be NUL-terminated
    u64 length;
    u32 *line_starts;  // byte offset of each line's start; entry 0 is 0
    u32 line_count;    // 1 + number of LF bytes
    u32 line_cap;
};

enum { ZIRK_SRCMGR_MAX = 256 };

struct ZirkSrcmgr {
    ZirkArena *arena;
    SrcmgrSource sources[ZIRK_SRCMGR_MAX];
    u32 count;
};

struct DiagRenderOptions {
    ZirkSrcmgr *srcmgr;  // null shows no source lines
    i32 default_source;  // source for a diagnostic naming no file; -1 for none
    u32 style;           // 1 rich, anything else plain
    bool color;          // ANSI colours (rich style only)
    u32 max_errors;      // 0 means no limit
    u32 error_count;     // errors seen so far
};

ZirkSrcmgr *zirk_srcmgr_create(ZirkArena *arena);
i32 zirk_srcmgr_add(ZirkSrcmgr *sm, const char *path, const char *text, u64 length);
const char *zirk_srcmgr_get_line(const ZirkSrcmgr *sm, i32 index, u32 line, u64 *out_len);
const char *zirk_srcmgr_path(const ZirkSrcmgr *sm, i32 index);
i32 zirk_srcmgr_find(const ZirkSrcmgr *sm, const char *path);

void zirk_diag_render(const Diagnostic *d, const DiagRenderOptions *opts);
void zirk_diag_render_fn(const Diagnostic *d, void *render_options);

// Builds a Diagnostic and hands it to fn (nothing when fn is null).
void zirk_diag_emit(DiagFn fn, void *user, u32 severity, SrcLoc loc, const char *message,
                    const char *note);
