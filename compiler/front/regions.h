// The regions of a source file: the splitter's input text and the regions it
// cuts it into. A region points into the caller's text; nothing is copied.
#pragma once

#include "base.h"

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
