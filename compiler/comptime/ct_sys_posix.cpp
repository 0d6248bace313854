// POSIX side of the engine's system layer.
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ct_sys.h"

// realpath allocates its result, so it is freed whether or not it fits; the check counts the NUL,
// so a 9-character path needs a cap of at least 10.
bool ct_sys_real_path(const char *path, char *out, u32 cap) {
    char *r = realpath(path, nullptr);
    if (!r) return false;
    size_t n = strlen(r);
    bool ok = n + 1 <= cap;
    if (ok) memcpy(out, r, n + 1);
    free(r);
    return ok;
}

bool ct_sys_is_absolute(const char *path, u32 len) { return len > 0 && path[0] == '/'; }
