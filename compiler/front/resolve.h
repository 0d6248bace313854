// The module path resolver and the path helpers that go with it.
//
// An import's path becomes the file that holds the module: first relative to
// the importing file, then through an ordered list of search directories (the
// language server fills it with the workspace and standard-library
// directories). Resolution reports nothing: the caller reports a missing
// module. Paths are UTF-8; both "/" and "\" separate components. On Windows
// paths are joined with "\" and compared without regard to case, as its file
// systems do; elsewhere they are joined with "/" and compared with case.
#pragma once

#include "arena.h"

// Paths of this many bytes or more are not built, tried or normalised.
enum { ZIRK_PATH_MAX = 1024 };

// Allocated in an arena; the directory texts are the caller's, not copied.
struct ZirkResolver {
    ZirkArena *arena;  // where the directory array and resolved paths live
    const char **dirs; // search directories in the order added
    u32 count;
    u32 capacity;      // 0, then 16, then doubling
};

// An empty resolver in the arena; null when the arena has no room.
ZirkResolver *zirk_resolver_create(ZirkArena *arena);
// Appends a search directory unless one naming the same path is there; a null
// resolver or directory is ignored, and a failed allocation changes nothing.
void zirk_resolver_add_path(ZirkResolver *r, const char *dir);
// Number of search directories; 0 for a null resolver.
u32 zirk_resolver_path_count(const ZirkResolver *r);

// The module file for an import path (text and byte length, not necessarily
// NUL-terminated) found through the search directories in order: an arena
// copy of the normalised path, or null. Leading "./" and ".\" are dropped and
// ".zirk" appended unless the path ends in it. An import path holding a NUL
// byte names no file.
const char *zirk_resolve_module(ZirkResolver *r, const char *path, u32 len);
// The same, trying the directory of the importing file first ("." for a file
// path without a separator, or a null or empty one).
const char *zirk_resolve_relative(ZirkResolver *r, const char *importer, const char *path,
                                  u32 len);

// Folds "." and ".." components and doubled separators in place; the result
// uses the first separator of the path. On Windows a leading pair of
// separators (a network path) is kept. Paths of ZIRK_PATH_MAX bytes or more,
// or of more than 256 components, are left unchanged, and so is the empty path.
void zirk_path_normalize(char *path);
// Whether two paths name the same path: trailing separators ignored (a path
// of only a separator keeps it), "\" and "/" alike, and on Windows ASCII
// letters compared without case. Two nulls are equal; a null and a text not.
bool zirk_path_same(const char *a, const char *b);
// A hash under which every two paths zirk_path_same takes for one are equal
// (a null path hashes as the empty one).
u64 zirk_path_hash(const char *p);
