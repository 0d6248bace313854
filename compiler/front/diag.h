// Source positions, diagnostics, the source manager and the default renderer.
//
// Every stage reports a problem by filling a Diagnostic and handing it to a
// DiagFn with its caller's user pointer. A command-line host installs
// zirk_diag_render_fn, which prints to standard error and finds the source
// lines it shows through a ZirkSrcmgr holding the texts of one compilation.
#pragma once

#include <cstdio>

#include "arena.h"

// A position by value: first byte of a token or construct. Lines and columns
// are 1-based; columns count bytes (a tab is one column; a UTF-8 byte-order
// mark at the start of a text is not counted).
// Eight bytes, one word: the file is an index into the process's table of
// file names (zirk_file_id), so that every syntax node and instruction pays
// for a name with two bytes. Make one with zirk_loc, which fills the whole
// word and saturates a line or column too large for its field.
struct SrcLoc {
    u64 line : 28;     // 0 names no line
    u64 col : 20;
    u64 file_id : 16;  // 0 names no file
};
static_assert(sizeof(SrcLoc) == 8, "a position is one word");

enum : u32 {
    ZIRK_LOC_LINE_MAX = (1u << 28) - 1,  // a later line is given as this one
    ZIRK_LOC_COL_MAX = (1u << 20) - 1,   // a later column is given as this one
    ZIRK_FILE_ID_MAX = (1u << 16) - 1,   // names the process can tell apart
};

// A position in the file known by `file_id` (0: none); a line or column past
// its field's maximum is given as that maximum, never wrapped.
inline SrcLoc zirk_loc(u32 file_id, u64 line, u64 col) {
    SrcLoc l;
    const u64 line_max = ZIRK_LOC_LINE_MAX, col_max = ZIRK_LOC_COL_MAX;
    l.line = line < line_max ? line : line_max;
    l.col = col < col_max ? col : col_max;
    l.file_id = file_id;
    return l;
}

// The index of a file name in the process's table, registering a copy of the
// text the first time it is seen (names are compared byte for byte, so the
// same text always gives the same index). 0 for a null name, and once
// ZIRK_FILE_ID_MAX names are registered or no memory is left for the copy.
// Thread-safe.
u32 zirk_file_id(const char *name);
// How many names are registered (at most ZIRK_FILE_ID_MAX). Thread-safe.
u32 zirk_file_count(void);
// The registered name of an index; null for 0 or an index never given out.
// Lock-free; the text lives as long as the process.
const char *zirk_file_name(u32 file_id);
// A position in the named file (registered as zirk_file_id does).
SrcLoc zirk_loc_in(const char *file, u64 line, u64 col);
// The file of a position; null when it names none.
inline const char *zirk_loc_file(SrcLoc l) { return zirk_file_name(static_cast<u32>(l.file_id)); }

enum DiagSeverity : u32 {
    DIAG_NOTE = 0,
    DIAG_WARNING = 1,
    DIAG_ERROR = 2,
};

// The record and its texts belong to the reporter (its stack or its arena).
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
    u32 *line_starts;  // byte offset of each line's start; entry 0 is 0 (null until tabled)
    u32 line_count;    // 1 + number of LF bytes (0 until tabled)
    u32 line_cap;      // entries the line table has room for
    // Set by zirk_srcmgr_release: the caller's text is gone and `text` is
    // null until the file, read again, is found to hold the same bytes.
    bool released;
    bool stale;        // the file read again differs (or is gone): no lines
    u64 hash;          // zirk_srcmgr_hash of the released text
};

enum { ZIRK_SRCMGR_MAX = 256 };

// Lives in the arena it was created in; registration only adds.
struct ZirkSrcmgr {
    ZirkArena *arena;  // where line tables are allocated
    SrcmgrSource sources[ZIRK_SRCMGR_MAX];
    u32 count;
};

// Owned by the host that installs zirk_diag_render_fn (its user pointer).
struct DiagRenderOptions {
    ZirkSrcmgr *srcmgr;  // null shows no source lines
    i32 default_source;  // source for a diagnostic naming no file; -1 for none
    u32 style;           // 1 rich, anything else plain
    bool color;          // ANSI colours (rich style only)
    u32 max_errors;      // 0 means no limit
    u32 error_count;     // errors seen so far; the host zeroes it and reads it after
};

// A new, empty source manager in the arena; null when the arena has no room.
ZirkSrcmgr *zirk_srcmgr_create(ZirkArena *arena);
// Registers a text (path and text are kept, not copied; the text is read
// only when a line of it is asked for). Index 0..255 of the new source, or -1
// with nothing changed when 256 are registered or the text cannot be tabled
// (a null text with a non-zero length, or one of 4 GiB or more, whose offsets
// would not fit the u32 table).
i32 zirk_srcmgr_add(ZirkSrcmgr *sm, const char *path, const char *text, u64 length);
// The caller is about to free a registered text: the manager keeps its
// length and hash, and when a line of it is asked for later reads the file
// at its path again into its arena, using it only when the length and the
// hash match (a file changed or removed shows no lines). A text already
// released or an unknown index is ignored.
void zirk_srcmgr_release(ZirkSrcmgr *sm, i32 index);
// The hash the manager compares a text read again by.
u64 zirk_srcmgr_hash(const char *text, u64 length);
// Builds a source's line table once, at the first line asked for: most
// compiles show no line, and the table of a long text is megabytes. True when
// the table is there; false, with nothing changed, for an unknown source or
// when the arena has no room. Not to be called from two threads at once (the
// renderer runs on the thread that reports).
bool zirk_srcmgr_table(ZirkSrcmgr *sm, i32 index);
// First byte of a 1-based line and its length without CR/LF bytes (line 1
// starts after a byte-order mark); null for an unknown source or line, or
// when its table cannot be had. out_len may be null.
const char *zirk_srcmgr_get_line(ZirkSrcmgr *sm, i32 index, u32 line, u64 *out_len);
// The path a source was registered with; null for an index not below the count.
const char *zirk_srcmgr_path(const ZirkSrcmgr *sm, i32 index);
// Index of the first source whose path equals `path` byte for byte; -1 when
// absent or when path is null.
i32 zirk_srcmgr_find(const ZirkSrcmgr *sm, const char *path);

// Prints one diagnostic to standard error; null options print the plain style
// without source lines.
void zirk_diag_render(const Diagnostic *d, const DiagRenderOptions *opts);
// The default DiagFn; its user pointer is a DiagRenderOptions. Counts errors
// and renders at most max_errors of them, then says once that the rest are
// suppressed; notes and warnings are always rendered and never counted.
void zirk_diag_render_fn(const Diagnostic *d, void *render_options);

// The two above writing to another stream (the tests capture their bytes).
void zirk_diag_render_to(FILE *out, const Diagnostic *d, const DiagRenderOptions *opts);
void zirk_diag_render_fn_to(FILE *out, const Diagnostic *d, DiagRenderOptions *opts);

// Builds a Diagnostic and hands it to fn (nothing when fn is null). A null
// message is passed on as the empty text, so receivers may rely on it.
void zirk_diag_emit(DiagFn fn, void *user, u32 severity, SrcLoc loc, const char *message,
                    const char *note);
