// The embedding API's OS layer: one exclusive lock per context and one for
// compiles, the monotonic clock, the current instance of a thread, and the
// file checks of the import rules. POSIX side in vmapi_sys_posix.cpp, Win32
// side in vmapi_sys_win32.cpp.
#pragma once

#include "front/base.h"

struct VmapiLock {
    alignas(8) unsigned char bytes[64];
};

void vmapi_lock_init(VmapiLock *l);
void vmapi_lock_fini(VmapiLock *l);
void vmapi_lock(VmapiLock *l);
void vmapi_unlock(VmapiLock *l);
// The process-wide lock around compiles: the driver's state is process-wide.
void vmapi_compile_lock();
void vmapi_compile_unlock();
i64 vmapi_now_us();
bool vmapi_is_dir(const char *path);
bool vmapi_can_read(const char *path);
// The final path (links resolved) into out (size bytes); false on failure.
bool vmapi_final_path(const char *path, char *out, u32 size);
// The folder of the file that holds this library (no trailing separator; ""
// when it cannot be told), found once per process: runs load the libraries
// scripts link from it.
const char *vmapi_home_dir();
// The platform's rule for comparing path bytes (case-sensitive on Linux).
bool vmapi_path_prefix(const char *path, const char *dir, u32 dir_len);
