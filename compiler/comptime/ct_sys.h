// The engine's one operating-system service: the final path of a file, its
// links resolved, so `@embed` in an embedding context can be confined.
#pragma once

#include "../front/base.h"

// The absolute path with every link resolved, NUL-terminated in out; false
// when the file does not exist or the path does not fit.
bool ct_sys_real_path(const char *path, char *out, u32 cap);
// True for an absolute path of this system.
bool ct_sys_is_absolute(const char *path, u32 len);
