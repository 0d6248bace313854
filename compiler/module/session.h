// Check sessions: the language server's repeated check of one root file. The
// first (cold) run resolves and prepares every dependency; each later (warm)
// run re-resolves and prepares the root alone, against what the cold run
// left. `fits` tells whether a new parse of the root may reuse the session:
// the same imports, and no dependency changed on disk or in the editor.
#pragma once

#include "module.h"

struct ZirkCheckSession;

// Null when memory runs out.
ZirkCheckSession *zirk_check_session_create(const char *root_path, const char *const *include_dirs, u32 count);
// The arena in which the caller parses the root for the next run. Warm runs
// take turns between two arenas: asking for one empties the one the run
// before last used, so the last run's root stays readable until then and
// the session's memory stays the same however many runs it makes.
ZirkArena *zirk_check_session_arena(ZirkCheckSession *s);
// Checks the root; true when the run went through (resolved, prepared, no
// import stub failed). Errors in the program go to `diag` and do not make it
// false; a failure to resolve or prepare the dependencies breaks the session.
bool zirk_check_session_run(ZirkCheckSession *s, AstModule *root, DiagFn diag, void *user);
bool zirk_check_session_fits(ZirkCheckSession *s, const AstModule *root);
void zirk_check_session_destroy(ZirkCheckSession *s);
// For tests: module texts read so far, and the bytes the session's arenas hold.
u32 zirk_check_session_files_read(const ZirkCheckSession *s);
u64 zirk_check_session_bytes(const ZirkCheckSession *s);
// Blocks the two run arenas hold (one each once they are sized to their runs).
u32 zirk_check_session_run_blocks(const ZirkCheckSession *s);
// The change stamp of a path: the overlay's stamp when it has the text,
// otherwise one made of the file's nanosecond modification time and size
// (-1 when the file cannot be examined).
i64 zirk_file_stamp(const char *path);
